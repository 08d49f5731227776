#pragma once

#include <stdexcept>
#include <string>

namespace rollmere::server {

// A submission body that is refused as a whole; the message names the first problem.
class InvalidSubmission : public std::runtime_error
{
public:
    explicit InvalidSubmission(const std::string &message) : std::runtime_error(message) {}
};

} // namespace rollmere::server
