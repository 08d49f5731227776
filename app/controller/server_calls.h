#pragma once

#include "app/services/attendance_server_client.h"
#include "app/services/server_access.h"

namespace rollmere {

// What every call to the attendance server is made with: how long it may take, and the
// credentials and trust it carries. A new client serves each call.
struct ServerCalls
{
    ApiTimeouts timeouts;
    ServerAccess access;

    AttendanceServerClient client() const { return AttendanceServerClient(timeouts, access); }
};

} // namespace rollmere
