#pragma once

namespace vantrel {

// Result of one command exchange.
struct CommandReply {
    bool status = false; // the reply code means success
    int code = 0;        // the reply code
};

} // namespace vantrel
