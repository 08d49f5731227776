#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>

#include "vantrel/codec/codes.h"
#include "vantrel/codec/comm_key.h"
#include "vantrel/codec/memory_counters.h"
#include "vantrel/codec/packet.h"
#include "vantrel/codec/reply_checksum.h"

using namespace vantrel;
using vantrel::Util::TcpFrame;

namespace {

// Reads two digits at a time and skips spaces between pairs, so "FE FF" gives two bytes and an
// empty text gives none. A single digit left at the end is ignored.
Bytes hex(const std::string &text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

} // namespace

// Bytes are summed as little-endian words, folded by 65535 and inverted. In the third case 1000 +
// 65534 = 66534 folds to 999; inverting gives -1000, and adding 65535 makes 64535, which is FC17,
// stored as 17 FC.
TEST(Checksum, KnownVectors)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "FE FF"},
        {"01", "FD FF"},
        {"E8 03 00 00 00 00 FE FF", "17 FC"},
        // An odd trailing byte is added unshifted: 01 00 + 02 -> sum 3.
        {"01 00 02", "FB FF"},
        // A folded sum of 65535 gives 65534.
        {"FF FF", "FE FF"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(Util::createChkSum(hex(input)), hex(expected)) << input;
}

TEST(Checksum, SumsInOnePassAsTheTerminalFoldsThem)
{
    // The terminal's algorithm word by word: subtract 65535 whenever the running sum passes it.
    const auto stepwise = [](const Bytes &data) {
        long long n = 0;
        std::size_t i = 0;
        for (; i + 1 < data.size(); i += 2) {
            n += data[i] + 256 * data[i + 1];
            // The comparison is strict, so a sum of exactly 65535 stays. Inverted it is -65536,
            // which needs two additions of 65535 and ends at 65534, not 0.
            if (n > 65535)
                n -= 65535;
        }
        if (i < data.size())
            n += data[i];
        while (n > 65535)
            n -= 65535;
        n = ~n;
        while (n < 0)
            n += 65535;
        return Bytes{static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
    };
    // A fixed seed gives the same data on each run, so a reported round number is enough to repeat
    // a failure.
    std::mt19937 rng(3);
    // Zero words first, all-FF runs (sums landing on multiples of 65535) and random bytes, odd and
    // even lengths, up to a whole chunk packet.
    for (int round = 0; round < 400; ++round) {
        // The first 300 rounds use 0 to 36 bytes, the rest 65472 to 65474, so both odd and even
        // lengths occur in each range.
        const std::size_t size = round < 300 ? static_cast<std::size_t>(round % 37) : 65472 + round % 3;
        Bytes data(size);
        const int kind = round % 4;
        for (std::size_t i = 0; i < size; ++i)
            data[i] = kind == 0   ? 0
                      : kind == 1 ? 0xFF
                                  : static_cast<std::uint8_t>(rng() % (kind == 2 ? 256 : 2));
        // Puts one non-zero byte at the end of the zero data. Inputs of up to three bytes stay all
        // zero, to cover that case as well.
        if (kind == 0 && size > 3)
            data[size - 1] = static_cast<std::uint8_t>(round);
        ASSERT_EQ(Util::createChkSum(data), stepwise(data)) << "round " << round;
        // A packet is at least its 8-byte header, with the checksum in bytes 2 and 3. This also
        // keeps the byte flipped below, the last one, outside the checksum.
        if (size >= 8) {
            // The reply check takes the checksum word as zero and compares it with the one sent.
            Bytes packet = data;
            packet[2] = packet[3] = 0;
            const Bytes sum = stepwise(packet);
            packet[2] = sum[0];
            packet[3] = sum[1];
            EXPECT_TRUE(Util::replyChecksumValid(packet.data(), packet.size())) << "round " << round;
            // One changed bit alters the sum by 1 or by 256, less than 65535, so folding cannot
            // hide it.
            packet[size - 1] ^= 0x01;
            EXPECT_FALSE(Util::replyChecksumValid(packet.data(), packet.size())) << "round " << round;
        }
    }
}

// The caller passes the counter last used, and the packet carries the next one. 65534 + 1 = 65535
// is replaced by 0, so the value 65535 is not sent. The checksum 17 FC is the one from the known
// vectors, where the counter is still FE FF.
TEST(Header, WorkedConnectExampleAndCounterWrap)
{
    EXPECT_EQ(Util::createHeader(cmdConnect, 0, 65534), hex("E8 03 17 FC 00 00 00 00"));
    EXPECT_EQ(Util::createTcpTop(Util::createHeader(cmdConnect, 0, 65534)),
              hex("50 50 82 7D 08 00 00 00 E8 03 17 FC 00 00 00 00"));

    const std::vector<std::pair<int, int>> counters = {{65534, 0}, {65533, 65534}, {7, 8}, {0, 1}};
    for (const auto &[before, sent] : counters) {
        const Bytes packet = Util::createHeader(cmdEnable, 12, before, {1, 2, 3});
        EXPECT_EQ(readU16(packet.data() + 6), sent) << before;
        EXPECT_EQ(packet, Util::createHeader(cmdEnable, 12, before, {1, 2, 3}));
        // Eight header bytes plus three data bytes.
        ASSERT_EQ(packet.size(), 11u);
        // The checksum covers the header with the counter not yet advanced.
        Bytes provisional = packet;
        provisional[2] = provisional[3] = 0;
        provisional[6] = static_cast<std::uint8_t>(before & 0xFF);
        provisional[7] = static_cast<std::uint8_t>(before >> 8);
        EXPECT_EQ(Util::createChkSum(provisional), Bytes(packet.begin() + 2, packet.begin() + 4));
    }
}

// The result is the length stated after the four marker bytes, not the number of bytes present:
// nine bytes that announce 8 return 8 with just one of them there. Zero means no usable prefix.
TEST(TcpTop, TestTcpTop)
{
    EXPECT_EQ(Util::testTcpTop(hex("50 50 82 7D 08 00 00 00")), 0u) << "8 bytes are never enough";
    EXPECT_EQ(Util::testTcpTop(hex("50 50 82 7D 08 00 00 00 E8")), 8u);
    EXPECT_EQ(Util::testTcpTop(hex("50 51 82 7D 08 00 00 00 E8")), 0u);
    EXPECT_EQ(Util::testTcpTop(hex("50 50 82 7E 08 00 00 00 E8")), 0u);
    EXPECT_EQ(Util::createTcpTop(Bytes(8, 0)).size(), 16u);
}

TEST(TcpTop, FramesAStreamWholeSplitOrGarbage)
{
    // 8 bytes of prefix, 8 of header and 3 of data: 19 in all. The cases below measure against
    // that size.
    const Bytes packet = Util::createTcpTop(Util::createHeader(cmdEnable, 1, 1, {9, 9, 9}));
    struct Case
    {
        Bytes input;
        TcpFrame::Kind kind;
        std::size_t size;
    };
    Bytes joined = packet;
    joined.insert(joined.end(), packet.begin(), packet.end());
    // With needMore, size is the total the frame needs, not what is missing: 8 until the prefix is
    // complete, then 19. Two joined packets report only the first. A wrong marker is refused as
    // soon as two bytes show it, without waiting for all eight, while a lone 51 still asks for
    // more.
    const std::vector<Case> cases = {
        {packet, TcpFrame::Kind::packet, packet.size()},
        {joined, TcpFrame::Kind::packet, packet.size()},
        {Bytes(packet.begin(), packet.begin() + 5), TcpFrame::Kind::needMore, 8},
        {Bytes(packet.begin(), packet.end() - 1), TcpFrame::Kind::needMore, packet.size()},
        {{}, TcpFrame::Kind::needMore, 8},
        {hex("51"), TcpFrame::Kind::needMore, 8},
        {hex("51 50"), TcpFrame::Kind::malformed, 0},
        {hex("50 50 82 7E"), TcpFrame::Kind::malformed, 0},
        // A length below a header, or far above any packet, is garbage, not an allocation.
        {hex("50 50 82 7D 04 00 00 00"), TcpFrame::Kind::malformed, 0},
        {hex("50 50 82 7D FF FF FF 7F"), TcpFrame::Kind::malformed, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TcpFrame frame = Util::inspectTcpFrame(cases[i].input.data(), cases[i].input.size());
        EXPECT_EQ(frame.kind, cases[i].kind) << "case " << i;
        EXPECT_EQ(frame.size, cases[i].size) << "case " << i;
    }
}

TEST(CommKey, ScramblesKeyWithSessionId)
{
    struct Case
    {
        std::string key;
        std::uint32_t sessionId;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"0", 0, "61 7D 32 79"},
        {"1", 0, "61 FD 32 79"},
        // Reversed key 0x80000000 plus 0x80000000 wraps to 0.
        {"1", 0x80000000u, "61 7D 32 79"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Util::makeCommKey(c.key, c.sessionId), hex(c.expected)) << c.key;
    for (const std::string key : {"5", "123456", "4294967295"})
        EXPECT_EQ(Util::makeCommKey(key, 77)[2], 0x32) << key;
    for (const std::string bad : {"", "abc", "12a", "1.5", " 5", "+5", "-1", "4294967296"})
        EXPECT_THROW(Util::makeCommKey(bad, 1), std::invalid_argument) << bad;
    // A key is a secret: the error says what is wrong without repeating it.
    try {
        Util::makeCommKey("hunter2", 1);
        ADD_FAILURE() << "a key that is not a number was accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "Invalid comm key: it is not a decimal number");
    }
}

// The one rule every key obeys, wherever it comes from: ASCII digits, at most 4294967295. No other
// digit, sign, space or larger number, and no message quotes the key.
TEST(CommKey, OneRuleWithItsMessages)
{
    const std::string notNumber = "Invalid comm key: it is not a decimal number";
    const std::string tooLarge = "Invalid comm key: it is larger than 4294967295";
    const struct
    {
        std::string key;
        std::optional<std::string> problem;
        std::uint32_t value;
    } cases[] = {
        {"0", std::nullopt, 0},
        {"73519", std::nullopt, 73519},
        {"0042", std::nullopt, 42},
        {"4294967295", std::nullopt, 4294967295u},
        {"000000000000004294967295", std::nullopt, 4294967295u},
        {"", "Invalid comm key: it is empty", 0},
        {"4294967296", tooLarge, 0},
        {"4295040815", tooLarge, 0}, // 2^32 + 73519: its low 32 bits would open a terminal of key 73519
        {"99999999999999999999999999", tooLarge, 0},
        {"+5", notNumber, 0},
        {"-5", notNumber, 0},
        {" 5", notNumber, 0},
        {"5 ", notNumber, 0},
        {"5\n", notNumber, 0},
        {"1.5", notNumber, 0},
        {"0x1F", notNumber, 0},
        {"1e5", notNumber, 0},
        {"\xD9\xA3", notNumber, 0},            // ARABIC-INDIC DIGIT THREE
        {"1\xEF\xBC\x95", notNumber, 0},       // 1 and FULLWIDTH DIGIT FIVE
        {std::string("5\0", 2), notNumber, 0}, // a NUL after the digits
        {"99999999999x", notNumber, 0},        // too large and not a number: not a number
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.key));
        EXPECT_EQ(Util::commKeyProblem(c.key), c.problem);
        if (c.problem) {
            EXPECT_THROW(Util::commKeyValue(c.key), std::invalid_argument);
            try {
                Util::makeCommKey(c.key, 1);
                ADD_FAILURE() << "no comm key, but scrambled";
            } catch (const std::invalid_argument &e) {
                EXPECT_EQ(e.what(), *c.problem);
            }
        } else {
            EXPECT_EQ(Util::commKeyValue(c.key), c.value);
            EXPECT_EQ(Util::makeCommKey(c.key, 9), Util::makeCommKey(std::to_string(c.value), 9));
        }
    }
}

// The bytes are year since 2000, month, day, hour, minute and second: 18 06 01 09 1E 00 is 24, 6,
// 1, 9, 30, 0. Values out of range carry over into the next unit instead of failing, and bytes
// after the sixth are ignored.
TEST(TimeHex, DecodesWithCalendarRollOver)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"18 06 01 09 1E 00", "2024-06-01 09:30:00"},
        {"17 0D 01 00 00 00", "2024-01-01 00:00:00"}, // month 13
        {"18 03 00 00 00 00", "2024-02-29 00:00:00"}, // day 0: last day of February, leap year
        {"17 02 1E 00 00 00", "2023-03-02 00:00:00"}, // 30 February 2023
        {"18 0C 1F 17 3B 3C", "2025-01-01 00:00:00"}, // second 60 rolls the year
        {"18 06 01 09 1E 00 AA BB CC DD EE FF 11 22", "2024-06-01 09:30:00"},
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(Util::decodeTimeHex(hex(bytes)).toString(), expected) << bytes;

    try {
        Util::decodeTimeHex(hex("18 06 01 09 1E"));
        FAIL() << "5 bytes must fail";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Invalid timehex length: 5");
    }
}

// The first block takes 80 bytes and an optional one for faces 12 more. The input is not required
// to end there; what follows the first block is handed back in rest.
TEST(MemoryCounters, DecodesBothBlocksAndLeavesTheRest)
{
    MemoryReader counters;
    counters.users = 5;
    counters.fingers = 3;
    counters.records = 120;
    counters.cards = -2; // high bit set reads as negative
    counters.recAv = 99;
    Bytes rest;

    const Bytes short79(79, 0);
    // One byte short of a block: no counters come back, and rest receives the whole input.
    EXPECT_FALSE(Util::decodeMemoryCounters(short79, rest));
    EXPECT_EQ(rest.size(), 79u);

    const auto plain = Util::decodeMemoryCounters(Util::encodeMemoryCounters(counters), rest);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, counters);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(plain->toString(), "{users: 5, fingers: 3, records: 120, dummy: 0, cards: -2, fingersCap: 0, "
                                 "usersCap: 0, recCap: 0, fingersAv: 0, usersAv: 0, recAv: 99, faces: null, "
                                 "facesCap: null}");

    const MemoryReader withFaces = counters.copyWith(7, 400);
    const auto full = Util::decodeMemoryCounters(Util::encodeMemoryCounters(withFaces), rest);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->faces, 7);
    EXPECT_EQ(full->facesCap, 400);
    // The face block has been decoded but is still in rest: only the first 80 of the 92 bytes are
    // taken off.
    EXPECT_EQ(rest.size(), 12u);

    Bytes partial = Util::encodeMemoryCounters(counters);
    // Adds 11 bytes of value 1, one too few for the face block. Faces must stay unset rather than
    // be read from an incomplete block.
    partial.resize(91, 1);
    EXPECT_FALSE(Util::decodeMemoryCounters(partial, rest)->faces);

    // copyWith: a left-out argument keeps the value, an explicit empty one clears it.
    EXPECT_EQ(withFaces.copyWith(std::nullopt, std::optional<int>{}).faces, 7);
    EXPECT_FALSE(withFaces.copyWith(std::nullopt, std::optional<int>{}).facesCap);
    EXPECT_EQ(withFaces.toJson().begin().key(), "users");
}
