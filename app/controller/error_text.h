#pragma once

#include <exception>
#include <string>

namespace rollmere {

// The printed form of what a step threw, for a message or a debug line.
inline std::string errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace rollmere
