#pragma once

#include <optional>

#include "vantrel/codec/bytes.h"
#include "vantrel/codec/memory_reader.h"

namespace vantrel::Util {

// Decodes the payload of a cmdReadSizes reply. Returns nothing when it holds fewer than 80 bytes
// (then `rest` is the payload unchanged); otherwise `rest` is what follows the first 80 bytes.
std::optional<MemoryReader> decodeMemoryCounters(const Bytes &payload, Bytes &rest);

// The reply payload a terminal sends for these counters: 80 bytes, or 92 with the face block.
Bytes encodeMemoryCounters(const MemoryReader &counters);

} // namespace vantrel::Util
