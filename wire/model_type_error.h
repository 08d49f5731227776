#pragma once

#include <stdexcept>
#include <string>

namespace rollmere {

// A JSON value of the wrong type in a server document. The whole parse fails; `path` names the key
// (with the enclosing keys and list indices, e.g. "data[2].id").
class ModelTypeError : public std::runtime_error
{
public:
    ModelTypeError(std::string path, std::string expected, std::string actual);

    const std::string &path() const { return path_; }
    const std::string &expected() const { return expected_; }
    const std::string &actual() const { return actual_; }

    // The same error seen from one level further out: `outer` is prefixed to the path.
    ModelTypeError within(const std::string &outer) const;

private:
    std::string path_;
    std::string expected_;
    std::string actual_;
};

} // namespace rollmere
