#pragma once

#include "vantrel/codec/bytes.h"

namespace vantrel {

// Result of one command exchange.
struct CommandReply
{
    bool status = false; // the reply code means success
    int code = 0;        // the reply code
    Bytes payload;       // what follows the reply's header
    int replyId = 0;     // the reply's reply id
};

} // namespace vantrel
