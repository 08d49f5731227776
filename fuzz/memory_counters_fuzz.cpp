// The memory counters: the input is the payload of a cmdReadSizes reply.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "vantrel/codec/memory_counters.h"

// Decodes the payload, checks which bytes are left over, then encodes the counters and decodes
// them again to show that nothing read was lost.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const vantrel::Bytes payload(data, data + size);
    // Starts non-empty, so a decoder that appended to it instead of replacing its content would
    // fail the comparisons below.
    vantrel::Bytes rest{1, 2, 3};
    const auto counters = vantrel::Util::decodeMemoryCounters(payload, rest);
    if (size < 80) {
        FUZZ_CHECK(!counters && rest == payload);
        return 0;
    }
    FUZZ_CHECK(counters.has_value());
    // The rest starts at byte 80 even when the face words are present: a 92-byte payload leaves 12
    // bytes.
    FUZZ_CHECK(rest == vantrel::Bytes(payload.begin() + 80, payload.end()));
    FUZZ_CHECK(counters->faces.has_value() == (size >= 92));
    FUZZ_CHECK(counters->facesCap.has_value() == (size >= 92));

    // Re-encoded: the words that are read come back, every other byte is zero.
    const vantrel::Bytes encoded = vantrel::Util::encodeMemoryCounters(*counters);
    FUZZ_CHECK(encoded.size() == (size >= 92 ? 92u : 80u));
    // Indexes of 4-byte words: 19 covers bytes 76 to 79 and fits an 80-byte encoding, 20 ends at
    // 84 and needs the 92-byte one.
    static constexpr int words[] = {4, 6, 8, 10, 12, 14, 15, 16, 17, 18, 19, 20, 22};
    vantrel::Bytes expected(encoded.size(), 0);
    for (const int w : words)
        if (4u * w + 4 <= expected.size())
            std::copy_n(payload.begin() + 4 * w, 4, expected.begin() + 4 * w);
    FUZZ_CHECK(encoded == expected);

    vantrel::Bytes again;
    const auto decoded = vantrel::Util::decodeMemoryCounters(encoded, again);
    FUZZ_CHECK(decoded == counters);
    return 0;
}
