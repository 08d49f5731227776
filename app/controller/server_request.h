#pragma once

namespace rollmere {

// The requests of the attendance server whose failures are reported as they happen.
enum class ServerRequest {
    Users,
    Settings,
};

} // namespace rollmere
