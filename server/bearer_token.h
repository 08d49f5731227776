#pragma once

#include <string_view>

namespace rollmere::server {

// Whether an Authorization header value is "Bearer " followed by exactly `token` (the scheme in any
// case). The token's bytes are compared in a time that depends only on the length of what the
// client sent, never on where the first difference lies or on the token's own length.
bool isBearerToken(std::string_view authorization, std::string_view token);

} // namespace rollmere::server
