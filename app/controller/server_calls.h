#pragma once

#include <memory>
#include <utility>

#include "app/services/api_methods.h"
#include "app/services/operator_messages.h"

namespace rollmere {

// What every call to the attendance server is made with: where its messages for the operator go
// and how long it may take. A new ApiMethods serves each call.
struct ServerCalls
{
    std::shared_ptr<OperatorMessages> messages;
    ApiTimeouts timeouts;

    ApiMethods api() const { return ApiMethods(messages, timeouts); }
};

} // namespace rollmere
