#pragma once

#include <memory>
#include <utility>

#include "app/services/api_methods.h"
#include "app/services/operator_messages.h"
#include "app/services/server_access.h"

namespace rollmere {

// What every call to the attendance server is made with: where its messages for the operator go,
// how long it may take, and the credentials and trust it carries. A new ApiMethods serves each call.
struct ServerCalls
{
    std::shared_ptr<OperatorMessages> messages;
    ApiTimeouts timeouts;
    ServerAccess access;

    ApiMethods api() const { return ApiMethods(messages, timeouts, access); }
};

} // namespace rollmere
