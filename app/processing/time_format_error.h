#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace rollmere {

// A time-of-day text (a shift threshold or a check-in) that cannot be read.
class TimeFormatError : public std::runtime_error
{
public:
    TimeFormatError(std::string field, std::string text)
        : std::runtime_error("format error: " + field + " \"" + text + "\" is not a time of day (HH:mm)"),
          field_(std::move(field)), text_(std::move(text))
    {}

    const std::string &field() const { return field_; }
    const std::string &text() const { return text_; }

private:
    std::string field_;
    std::string text_;
};

} // namespace rollmere
