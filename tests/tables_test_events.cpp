/*
 * Checks how event payloads become attendance punches. A payload has no header: the bytes left
 * decide the size of the next record, and a remainder below 10 bytes is dropped. The decoder cuts
 * the id at its first NUL, replaces broken UTF-8 and takes the uid from the first user with that
 * id, or else from the number in the id. Payloads are built by hand or with the record encoder.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/codec/event_records.h"
#include "vantrel/codec/table_text.h"

using namespace vantrel;

namespace {

UserInfo makeUser(std::optional<int> uid, std::string userId)
{
    UserInfo u;
    u.uid = uid;
    u.userId = std::move(userId);
    return u;
}

TEST(EventRecords, DecodesWideRecord)
{
    Bytes payload(52, 0);
    const std::string id = "1234";
    std::copy(id.begin(), id.end(), payload.begin());
    // State is at 24 and type at 25, then come six time bytes: year less 2000, month, day, hour,
    // minute, second.
    payload[24] = 1;
    payload[25] = 15;
    const std::uint8_t time[] = {24, 6, 1, 9, 30, 0};
    std::copy(std::begin(time), std::end(time), payload.begin() + 26);
    std::fill(payload.begin() + 32, payload.end(), 0xEE); // unread tail

    const AttendanceLog expected{1234, "1234", 1, CivilDateTime{2024, 6, 1, 9, 30, 0}, 15};
    EXPECT_EQ(decodeEventPayload(payload, {}), std::vector<AttendanceLog>{expected});

    AttendanceLog known = expected;
    known.uid = 8;
    // The first exact match gives uid 8; "12" is a mere prefix, and the user with uid 9 comes
    // later.
    EXPECT_EQ(decodeEventPayload(payload, {makeUser(3, "12"), makeUser(8, "1234"), makeUser(9, "1234")}),
              std::vector<AttendanceLog>{known});
}

TEST(EventRecords, RecordSizesFollowRemainingBytes)
{
    struct Case
    {
        std::size_t payloadSize;
        std::vector<int> recordSizes; // what the payload decodes as, in order
    };
    // The largest size that fits is taken each time: 51 bytes give 37 and then 14, 40 give 37 and
    // leave three unread, and 9 hold no record.
    const std::vector<Case> cases = {
        {52, {52}}, {104, {52, 52}}, {40, {37}},     {51, {37, 14}}, {37, {37}},     {36, {36}},
        {35, {32}}, {32, {32}},      {28, {14, 14}}, {14, {14}},     {13, {12}},     {12, {12}},
        {11, {10}}, {10, {10}},      {9, {}},        {0, {}},        {66, {52, 14}}, {88, {52, 36}},
    };
    for (const Case &c : cases) {
        Bytes payload;
        std::vector<AttendanceLog> expected;
        int n = 0;
        for (const int size : c.recordSizes) {
            // Ids that fit every id field: 2 bytes in 10- and 14-byte records.
            const AttendanceLog log{10 + n, std::to_string(10 + n), n, CivilDateTime{2024, 1, 2 + n, 3, 4, 5},
                                    7};
            const Bytes record = encodeEventRecord(log, size);
            payload.insert(payload.end(), record.begin(), record.end());
            expected.push_back(log);
            ++n;
        }
        payload.resize(c.payloadSize, 0); // bytes that no record reads
        EXPECT_EQ(decodeEventPayload(payload, {}), expected) << c.payloadSize;
    }
}

TEST(EventRecords, ResolvesUid)
{
    struct Case
    {
        const char *id;
        std::vector<UserInfo> users;
        int uid;
    };
    // A match without a uid ends the search, so "77" falls back to its number 77, not to the later
    // user's 5. Text that is no number, or one too large for int such as 99999999999, gives 0.
    const std::vector<Case> cases = {
        {"77", {makeUser(5, "77")}, 5},
        {"77", {makeUser(std::nullopt, "77"), makeUser(5, "77")}, 77},
        {"77", {makeUser(5, "770")}, 77},
        {"ABC", {makeUser(5, "77")}, 0},
        {"ABC", {makeUser(6, "ABC")}, 6},
        {"-12", {}, -12},
        {"+12", {}, 12},
        {"99999999999", {}, 0},
        {"", {}, 0},
    };
    for (const Case &c : cases) {
        const AttendanceLog log{0, c.id, 0, CivilDateTime{2024, 1, 1}, 0};
        const auto logs = decodeEventPayload(encodeEventRecord(log, 52), c.users);
        ASSERT_EQ(logs.size(), 1u) << c.id;
        EXPECT_EQ(logs[0].uid, c.uid) << c.id;
    }
}

TEST(EventRecords, ReplacesMalformedUtf8)
{
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    const std::string bad = "\uFFFD";
    // Two literals are split on purpose: the hex escape \xFF would swallow the c and d after it,
    // and \0 followed by 3 and 4 would be read as one octal escape.
    const std::vector<Case> cases = {
        {"ab\xFF"
         "cd",
         "ab" + bad + "cd"},
        {"\xC3\xA9t\xC3\xA9", "\u00E9t\u00E9"},
        {"\xF0\x9F\x98\x80", "\U0001F600"},
        {"\xE2\x82", bad},                 // cut short
        {"\xE2\x82x", bad + "x"},          // one replacement for the whole broken sequence
        {"\xED\xA0\x80", bad + bad + bad}, // surrogate
        {"\xC0\xAF", bad + bad},           // overlong
        {"\xF5\x80", bad + bad},           // beyond U+10FFFF
        {std::string("12\0"
                     "34",
                     5),
         "12"}, // cut at the first NUL
        {std::string("\xE2\x82\0x", 4), bad},
    };
    for (const Case &c : cases) {
        Bytes payload(52, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), payload.begin());
        payload[26] = 24;
        payload[27] = 1;
        payload[28] = 1;
        const auto logs = decodeEventPayload(payload, {});
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].id, c.text);
        // Without a NUL, find returns npos and substr takes the whole text.
        EXPECT_EQ(sanitizeUtf8(std::string_view(c.bytes).substr(0, c.bytes.find('\0'))), c.text);
    }
}

TEST(EventRecords, EncoderCutsIdsToTheirField)
{
    struct Case
    {
        int size;
        std::string id;
        std::string decoded;
    };
    const std::vector<Case> cases = {
        {52, "\u00E9-1234", "\u00E9-1234"},
        {32, std::string(30, 'x'), std::string(24, 'x')},
        {12, "123456", "1234"},
        {10, "12", "12"},
        {14, "1\u00E9", "1"}, // the two-byte character does not fit after "1"
    };
    for (const Case &c : cases) {
        const AttendanceLog log{0, c.id, 3, CivilDateTime{2031, 12, 31, 23, 59, 58}, 4};
        const Bytes record = encodeEventRecord(log, c.size);
        ASSERT_EQ(record.size(), static_cast<std::size_t>(c.size));
        const auto logs = decodeEventPayload(record, {});
        ASSERT_EQ(logs.size(), 1u) << c.size;
        EXPECT_EQ(logs[0].id, c.decoded) << c.size;
        EXPECT_EQ(logs[0].timestamp, log.timestamp) << c.size;
        EXPECT_EQ(logs[0].state, 3);
        EXPECT_EQ(logs[0].type, 4);
    }
    const AttendanceLog log{0, "1", 0, CivilDateTime{2024, 1, 1}, 0};
    // 40 is an attendance table layout but not an event record size.
    for (const int size : {40, 13, 9, 0, -1, 53})
        EXPECT_THROW(encodeEventRecord(log, size), std::invalid_argument) << size;
    // A year before 2000 raises invalid_argument here, whereas the attendance table encoder raises
    // out_of_range.
    EXPECT_THROW(encodeEventRecord({0, "1", 0, CivilDateTime{1999, 1, 1}, 0}, 52), std::invalid_argument);
}

} // namespace
