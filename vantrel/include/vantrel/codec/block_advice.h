#pragma once

#include <cstddef>
#include <vector>

namespace vantrel {

// How a decoder reserves the storage of a large table's records. The codec knows nothing of the
// system; the session layer fills these in (fresh_memory.h).
struct BlockAdvice
{
    // Elements to reserve for at least `count` elements of `elementSize` bytes.
    std::size_t (*capacity)(std::size_t count, std::size_t elementSize) = nullptr;
    // Called with the reserved storage before anything is written to it.
    void (*advise)(const void *data, std::size_t bytes) = nullptr;
};

template <typename T> void reserveAdvised(std::vector<T> &v, std::size_t count, const BlockAdvice *advice)
{
    if (!advice || count == 0) {
        v.reserve(count);
        return;
    }
    v.reserve(advice->capacity ? advice->capacity(count, sizeof(T)) : count);
    if (advice->advise)
        advice->advise(v.data(), v.capacity() * sizeof(T));
}

} // namespace vantrel
