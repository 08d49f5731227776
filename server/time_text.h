#pragma once

#include <string_view>

namespace rollmere::server {

// "yyyy-MM-dd" naming a real calendar day.
bool isDateText(std::string_view text);

// "HH:mm" on the 24-hour clock; with `allowSeconds` also "HH:mm:ss".
bool isTimeText(std::string_view text, bool allowSeconds = false);

} // namespace rollmere::server
