#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// A broken invariant is a finding just like a crash: print it and abort so that libFuzzer keeps the
// input and the replay test fails.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace rollmere::fuzz {

// Takes values from the front of a fuzz input; past its end every value is 0 and every byte run empty.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_size == 0; }
    std::size_t left() const { return m_size; }

    std::uint8_t u8()
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32()
    {
        return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16);
    }

    // Up to `count` bytes.
    std::vector<std::uint8_t> bytes(std::size_t count)
    {
        const std::size_t n = count < m_size ? count : m_size;
        std::vector<std::uint8_t> out(m_data, m_data + n);
        m_data += n;
        m_size -= n;
        return out;
    }
    std::vector<std::uint8_t> rest() { return bytes(m_size); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
};

} // namespace rollmere::fuzz
