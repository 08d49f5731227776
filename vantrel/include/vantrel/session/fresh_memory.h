#pragma once

#include <cstddef>

#include "vantrel/codec/block_advice.h"

namespace vantrel {

// A table lands in fresh memory, and on some machines (virtual machines above all) the first touch
// of every 4 KiB page costs 10 to 30 microseconds; a huge page takes one fault for 512 of them.
// Large blocks are therefore sized to fill whole huge pages (their own mapping, which the system
// aligns to huge pages) and advised to use them. Small blocks and systems without the feature are
// left as they are; where the advice can't be followed the memory works as before.
const BlockAdvice &hugePageAdvice();

// The advice alone, for a block already reserved.
void preferHugePages(const void *data, std::size_t bytes);

} // namespace vantrel
