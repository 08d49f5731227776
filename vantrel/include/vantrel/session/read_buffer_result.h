#pragma once

#include "vantrel/codec/bytes.h"

namespace vantrel {

// A table read from a terminal: its bytes and the size the terminal announced.
struct ReadBufferResult
{
    Bytes data;
    int size = 0;
};

} // namespace vantrel
