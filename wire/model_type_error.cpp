/*
 * Composes the error text and rebuilds it with a longer path as the error passes outwards.
 */
#include "wire/model_type_error.h"

#include <utility>

namespace rollmere {

// The base class is initialised before the members, so the message is complete before the strings
// are moved.
ModelTypeError::ModelTypeError(std::string path, std::string expected, std::string actual)
    : std::runtime_error("type error: " + (path.empty() ? std::string("the document") : "\"" + path + "\"") +
                         " must be " + expected + ", got " + actual),
      path_(std::move(path)), expected_(std::move(expected)), actual_(std::move(actual))
{}

ModelTypeError ModelTypeError::within(const std::string &outer) const
{
    // An index attaches without a dot: "[2].id" within "data" gives "data[2].id", but "id" within
    // "user" gives "user.id".
    const bool index = !path_.empty() && path_.front() == '[';
    return ModelTypeError(path_.empty() ? outer : outer + (index ? "" : ".") + path_, expected_, actual_);
}

} // namespace rollmere
