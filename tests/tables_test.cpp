/*
 * Checks how 32-bit terminal times and attendance tables are encoded and decoded. A table is a
 * little-endian 32-bit total followed by records, and the total divided by the record count picks
 * the layout: 8 bytes keep the uid, 16 keep the id as a number, 32 or more keep both. Most table
 * tests encode punches, change the bytes, total or count, and decode the result; one writes the
 * fields by offset, so that encoder and decoder cannot share a mistake unnoticed. Another feeds
 * tables to the incremental decoder and demands the same records or error text.
 */
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantrel/codec/attendance_table.h"
#include "vantrel/codec/terminal_errors.h"
#include "vantrel/codec/terminal_time.h"

using namespace vantrel;
using testing::HasSubstr;

namespace {

CivilDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return CivilDateTime{y, mo, d, h, mi, s};
}

AttendanceLog punch(int uid, std::string id, int i)
{
    // The modulos keep the date valid for a non-negative i: the day stays within 1 to 28 and the
    // minute below 60, so i = 30 gives 3 March 2024, 08:30:15.
    return AttendanceLog{uid, std::move(id), i % 5, at(2024, 3, 1 + i % 28, 8, i % 60, 15), i % 3};
}

// Ten punches that the 8- and 16-byte layouts give back unchanged when no user is known.
std::vector<AttendanceLog> numericPunches(int count = 10)
{
    // The id is the uid in decimal because the 8-byte layout keeps just the uid and the 16-byte
    // one just the id; without users each is rebuilt from the other.
    std::vector<AttendanceLog> logs;
    for (int i = 0; i < count; ++i)
        logs.push_back(punch(100 + i, std::to_string(100 + i), i));
    return logs;
}

void setTotal(Bytes &table, std::uint32_t total)
{
    writeU32(table.data(), total);
}

TEST(TerminalTime, DecodesKnownValues)
{
    struct Case
    {
        std::uint32_t t;
        CivilDateTime expected;
    };
    // Little-endian 777976245: 9004 days of 86400 seconds leave 30645 seconds, or 08:30:45. With
    // 31 days to a month, 9004 is month 290 and day index 14, and month 290 is year 24, month
    // index 2: 15 March 2024.
    const std::uint8_t example[] = {0xb5, 0xf9, 0x5e, 0x2e};
    // 30 February 2023 and 31 April 2023 exist only in the terminal's calendar.
    const std::uint32_t feb30 = ((23u * 12 + 1) * 31 + 29) * 86400 + 12 * 3600;
    // Days the real calendar lacks roll over into the next month: 30 February lands on 2 March in
    // 2023 but on 1 March in leap year 2024, and 31 April on 1 May.
    const std::uint32_t apr31 = ((23u * 12 + 3) * 31 + 30) * 86400;
    const std::uint32_t leapFeb30 = ((24u * 12 + 1) * 31 + 29) * 86400;
    const std::vector<Case> cases = {
        {0, at(2000, 1, 1)},
        {readU32(example), at(2024, 3, 15, 8, 30, 45)},
        {0xFFFFFFFFu, at(2133, 8, 18, 6, 28, 15)},
        {feb30, at(2023, 3, 2, 12)},
        {apr31, at(2023, 5, 1)},
        {leapFeb30, at(2024, 3, 1)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeTerminalTime(c.t), c.expected) << c.t;
}

TEST(TerminalTime, EncodesInverseOfDecode)
{
    for (const CivilDateTime &t : {at(2000, 1, 1), at(2024, 3, 15, 8, 30, 45), at(2024, 2, 29, 23, 59, 59),
                                   at(2133, 8, 18, 6, 28, 15)})
        EXPECT_EQ(decodeTerminalTime(encodeTerminalTime(t)), t) << t.toString();
    EXPECT_EQ(encodeTerminalTime(at(2133, 8, 18, 6, 28, 15)), 0xFFFFFFFFu);

    // Each of these breaks one rule: a year before 2000, one second past 0xFFFFFFFF, 29 February
    // in a common year, month 13 and hour 24. Encoding has to throw, not wrap or roll over.
    for (const CivilDateTime &t : {at(1999, 12, 31, 23, 59, 59), at(2133, 8, 18, 6, 28, 16), at(2023, 2, 29),
                                   at(2024, 13, 1), at(2024, 1, 1, 24)})
        EXPECT_THROW(encodeTerminalTime(t), std::out_of_range) << t.toString();
}

TEST(AttendanceTable, RecordSizeIsTotalOverCount)
{
    struct Case
    {
        std::uint32_t total;
        int count;
        int size;
    };
    // Integer division drops the remainder, so 85 / 10 is still 8. A total of 0 gives size 0 even
    // for count 0, which rules out a plain division.
    for (const Case &c : std::vector<Case>{
             {80, 10, 8}, {160, 10, 16}, {400, 10, 40}, {85, 10, 8}, {360, 10, 36}, {0, 10, 0}, {0, 0, 0}})
        EXPECT_EQ(attendanceRecordSize(c.total, c.count), c.size) << c.total << "/" << c.count;
}

TEST(AttendanceTable, ImpossibleRecordSizesFailNamingTheNumbers)
{
    struct Case
    {
        std::uint32_t total;
        int count;
        std::vector<std::string> named;
    };
    // 5 bytes for 10 records divide to size 0 although bytes are present, and a count of 0 or
    // below cannot divide 400 bytes; the error must carry the numbers.
    for (const Case &c : std::vector<Case>{{5, 10, {"5", "10"}}, {400, 0, {"400", "0"}}, {400, -3, {"-3"}}}) {
        try {
            attendanceRecordSize(c.total, c.count);
            ADD_FAILURE() << c.total << "/" << c.count << " did not fail";
        } catch (const TerminalNetworkError &e) {
            for (const std::string &n : c.named)
                EXPECT_THAT(e.message, HasSubstr(n));
        }
    }
}

TEST(AttendanceTable, LayoutFollowsRecordSize)
{
    // Every table holds ten records; the 85-byte one has five stray bytes after the 8-byte records.
    struct Case
    {
        int layout;
        std::size_t strayBytes;
    };
    const auto logs = numericPunches();
    for (const Case &c : std::vector<Case>{{8, 0}, {16, 0}, {40, 0}, {8, 5}, {36, 0}, {44, 0}, {32, 0}}) {
        Bytes table = encodeAttendanceTable(logs, c.layout);
        table.insert(table.end(), c.strayBytes, 0xEE);
        // The total is rewritten after the insert so that it counts the stray bytes: 85 / 10 still
        // selects 8-byte records. Left at 80, the strays would lie beyond the total, which is a
        // different case.
        setTotal(table, static_cast<std::uint32_t>(table.size() - 4));
        EXPECT_EQ(decodeAttendanceTable(table, 10, {}), logs)
            << "layout " << c.layout << " + " << c.strayBytes;
    }
}

TEST(AttendanceTable, ReadsWideRecordFields)
{
    Bytes table(4 + 40, 0);
    setTotal(table, 40);
    // Within the record the uid is at 0, the id at 2 to 25, the state at 26, the time at 27 to 30
    // and the type at 31. 513 is 0x0201, so swapped uid bytes would show up as 258.
    std::uint8_t *r = table.data() + 4;
    writeU16(r, 513);
    const std::string id = "J\xE9-42"; // one byte per character: J, e acute, -, 4, 2
    std::copy(id.begin(), id.end(), r + 2);
    r[26] = 1;
    writeU32(r + 27, 0xFFFFFFFFu);
    r[31] = 15;
    std::fill(r + 32, r + 40, 0xAB);
    EXPECT_EQ(decodeAttendanceTable(table, 1, {}),
              (std::vector<AttendanceLog>{{513, "J\u00E9-42", 1, at(2133, 8, 18, 6, 28, 15), 15}}));

    // An id filling all 24 bytes has no terminating zero.
    std::fill(r + 2, r + 26, 'x');
    EXPECT_EQ(decodeAttendanceTable(table, 1, {}).at(0).id, std::string(24, 'x'));
}

TEST(AttendanceTable, ResolvesIdsThroughUsers)
{
    struct Case
    {
        const char *name;
        int layout;
        AttendanceLog stored;
        std::vector<UserInfo> users;
        std::optional<int> uid;
        std::string id;
    };
    const auto user = [](std::optional<int> uid, std::optional<std::string> userId) {
        UserInfo u;
        u.uid = uid;
        u.userId = std::move(userId);
        return u;
    };
    const CivilDateTime t = at(2024, 3, 15);
    // The first match decides even when it is of no help: a user with uid 7 and no id ends the
    // search, and the id falls back to "7", not to the later "second". The 16-byte layout looks
    // users up by exact id text and otherwise uses the id's number as uid.
    const std::vector<Case> cases = {
        {"8: user with the uid", 8, {7, "", 0, t, 0}, {user(3, "x"), user(7, "1007")}, 7, "1007"},
        {"8: no user", 8, {7, "", 0, t, 0}, {user(8, "1007")}, 7, "7"},
        {"8: first user wins", 8, {7, "", 0, t, 0}, {user(7, "first"), user(7, "second")}, 7, "first"},
        {"8: first user has no id", 8, {7, "", 0, t, 0}, {user(7, std::nullopt), user(7, "second")}, 7, "7"},
        {"16: user with the id", 16, {0, "1007", 0, t, 0}, {user(7, "1007")}, 7, "1007"},
        {"16: no user", 16, {0, "1007", 0, t, 0}, {user(7, "1008")}, 1007, "1007"},
        {"16: first user wins", 16, {0, "1007", 0, t, 0}, {user(7, "1007"), user(9, "1007")}, 7, "1007"},
        {"16: text must match exactly",
         16,
         {0, "1007", 0, t, 0},
         {user(7, "01007"), user(8, "1007 ")},
         1007,
         "1007"},
        {"16: highest id", 16, {0, "4294967295", 0, t, 0}, {user(5, "4294967295")}, 5, "4294967295"},
        {"40: users ignored", 40, {3, "42", 0, t, 0}, {user(9, "42")}, 3, "42"},
    };
    for (const Case &c : cases) {
        const auto logs = decodeAttendanceTable(encodeAttendanceTable({c.stored}, c.layout), 1, c.users);
        ASSERT_EQ(logs.size(), 1u) << c.name;
        EXPECT_EQ(logs[0].uid, c.uid) << c.name;
        EXPECT_EQ(logs[0].id, c.id) << c.name;
    }
}

TEST(AttendanceTable, KeepsLastWideRecordOfShortRecordSize)
{
    // 36-byte records: the last one holds only 36 bytes, of which 32 are read.
    auto logs = numericPunches(3);
    logs.back().id = "last";
    const Bytes table = encodeAttendanceTable(logs, 36);
    // The last record starts at byte 76 and ends with the table at 112; reading 40 bytes there
    // would need 116.
    ASSERT_EQ(table.size(), 4u + 3 * 36);
    const auto decoded = decodeAttendanceTable(table, 3, {});
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded.back().id, "last");
}

TEST(AttendanceTable, HonoursTheAnnouncedTotal)
{
    const auto logs = numericPunches();
    const Bytes whole = encodeAttendanceTable(logs, 8);

    Bytes longer = whole;
    longer.insert(longer.end(), 40, 0x11);
    EXPECT_EQ(decodeAttendanceTable(longer, 10, {}), logs);

    // One byte less leaves 79 bytes of records while the total still announces 80, and the error
    // has to name both.
    Bytes shorter(whole.begin(), whole.end() - 1);
    try {
        decodeAttendanceTable(shorter, 10, {});
        ADD_FAILURE() << "a table shorter than its total decoded";
    } catch (const TerminalNetworkError &e) {
        EXPECT_THAT(e.message, HasSubstr("80"));
        EXPECT_THAT(e.message, HasSubstr("79"));
    }

    // Fewer than four bytes cannot hold a total and count as an empty table, without an error. A
    // total of 5 for ten records, or 80 bytes with a count of 0, is refused.
    EXPECT_TRUE(decodeAttendanceTable(Bytes{0x50, 0, 0}, 10, {}).empty());
    EXPECT_TRUE(decodeAttendanceTable(Bytes{0, 0, 0, 0}, 10, {}).empty());
    EXPECT_THROW(decodeAttendanceTable(Bytes{5, 0, 0, 0, 1, 2, 3, 4, 5}, 10, {}), TerminalNetworkError);
    EXPECT_THROW(decodeAttendanceTable(whole, 0, {}), TerminalNetworkError);
}

TEST(AttendanceTable, EncoderRejectsWhatLayoutsCannotHold)
{
    const AttendanceLog ok{1, "12", 0, at(2024, 1, 1), 0};
    EXPECT_THROW(encodeAttendanceTable({ok}, 20), std::invalid_argument);
    EXPECT_THROW(encodeAttendanceTable({}, 20), std::invalid_argument);
    EXPECT_THROW(encodeAttendanceTable({{1, "A12", 0, at(2024, 1, 1), 0}}, 16), std::invalid_argument);
    // A time before 2000 surfaces as out_of_range, while layout and id problems raise
    // invalid_argument; neither type derives from the other, so catching one misses the other.
    EXPECT_THROW(encodeAttendanceTable({{1, "12", 0, at(1999, 1, 1), 0}}, 40), std::out_of_range);
    EXPECT_EQ(encodeAttendanceTable({}, 40), (Bytes{0, 0, 0, 0}));
}

TEST(AttendanceTable, RoundTripsLatin1Ids)
{
    const std::vector<AttendanceLog> logs = {{1, "Zo\u00EB", 4, at(2030, 12, 31, 23, 59, 59), 255},
                                             {65535, "", 255, at(2000, 1, 1), 0},
                                             {2, "\u00FF\u00A0x", 1, at(2024, 2, 29, 12), 1}};
    for (const int layout : {40, 36, 32})
        EXPECT_EQ(decodeAttendanceTable(encodeAttendanceTable(logs, layout), 3, {}), logs) << layout;
}

TEST(AttendanceTable, HostileCountsDecodeNoMoreThanCountedOrFail)
{
    struct Case
    {
        const char *name;
        std::uint32_t total;
        std::size_t present;
        int count;
        std::size_t decoded;
        std::vector<std::string> named; // empty: the table decodes
    };
    // Truncated division drives the outcomes: 80 / 11 is 7, 95 / 10 is 9 and 310 / 10 is 31, none
    // of them 8, 16 or at least 32, so they fail. 80 / 9 is 8 and decodes nine records, leaving
    // eight bytes unread. A zero total passes with nothing after it but fails when bytes follow.
    const std::vector<Case> cases = {
        {"count equals byte count", 4096, 4096, 4096, 0, {"4096", "1 bytes"}},
        {"count above what 8-byte records hold", 80, 80, 11, 0, {"80", "11", "7 bytes"}},
        {"count far above the bytes", 80, 80, 20, 0, {"80", "20", "4 bytes"}},
        {"count above the byte count", 5, 5, 10, 0, {"5", "10"}},
        {"size between layouts", 95, 95, 10, 0, {"95", "10", "9 bytes"}},
        {"size just below the wide fields", 310, 310, 10, 0, {"310", "31 bytes"}},
        {"count 0 with bytes", 80, 80, 0, 0, {"80", "0"}},
        {"total 0 with counted records and bytes", 0, 3 * 40, 3, 0, {"0", "3 records", "120"}},
        {"total 0 with a negative count and bytes", 0, 80, -3, 0, {"0", "-3 records", "80"}},
        {"total 0, nothing after it", 0, 0, 3, 0, {}},
        {"count below what the bytes hold", 80, 80, 9, 9, {}},
        {"bytes beyond the total", 80, 200, 10, 10, {}},
        {"short wide records", 320, 320, 10, 10, {}},
        {"one record in a large table", 4000, 4000, 1, 1, {}},
    };
    for (const Case &c : cases) {
        Bytes table(4 + c.present, 0x11);
        setTotal(table, c.total);
        if (c.named.empty()) {
            EXPECT_EQ(decodeAttendanceTable(table, c.count, {}).size(), c.decoded) << c.name;
            continue;
        }
        try {
            decodeAttendanceTable(table, c.count, {});
            ADD_FAILURE() << c.name << " decoded";
        } catch (const TerminalNetworkError &e) {
            for (const std::string &n : c.named)
                EXPECT_THAT(e.message, HasSubstr(n)) << c.name;
        }
    }
}

// What a decode gives: the records, or the error's message.
struct DecodeOutcome
{
    std::vector<AttendanceLog> logs;
    std::string error;
    bool operator==(const DecodeOutcome &) const = default;
};

template <typename Decode> DecodeOutcome outcome(Decode decode)
{
    try {
        return {decode(), {}};
    } catch (const TerminalNetworkError &e) {
        return {{}, e.message};
    }
}

TEST(AttendanceTable, DecodesPieceByPieceAsWhole)
{
    // Tables as a download hands them over, chunk by chunk: every layout with users to resolve, the
    // refusals, a table cut short, bytes beyond the total, and tables too short for their total.
    UserInfo known;
    // Punches run from 100 to 124, so uid 103 changes one id in the 8-byte layout, and id 105
    // changes one uid in the 16-byte layout.
    known.uid = 103;
    known.userId = "2103";
    UserInfo numbered;
    numbered.uid = 7;
    numbered.userId = "105";
    const std::vector<UserInfo> users{known, numbered};
    struct Case
    {
        Bytes table;
        int count;
    };
    std::vector<Case> cases;
    for (const int layout : {8, 16, 40, 36}) {
        const Bytes whole = encodeAttendanceTable(numericPunches(25), layout);
        cases.push_back({whole, 25});
        cases.push_back({Bytes(whole.begin(), whole.end() - 3), 25});
        cases.push_back({Bytes(whole.begin(), whole.begin() + 3), 25});
        cases.push_back({whole, 24});
        // One record too many acts differently per layout: 200 / 26 is 7 and refused, while 1000 /
        // 26 is 38, still a wide size, so records are read at a shifted stride. Both decoders must
        // agree on that too.
        cases.push_back({whole, 26});
        cases.push_back({whole, 0});
        Bytes longer = whole;
        longer.insert(longer.end(), 9, 0xEE);
        cases.push_back({longer, 25});
    }
    cases.push_back({Bytes{0, 0, 0, 0}, 3});
    cases.push_back({Bytes{0, 0, 0, 0, 1}, 3});
    cases.push_back({Bytes{}, 3});

    std::mt19937 rng(11);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const Case &k = cases[c];
        const DecodeOutcome whole = outcome([&] { return decodeAttendanceTable(k.table, k.count, users); });
        for (int round = 0; round < 20; ++round) {
            const DecodeOutcome pieces = outcome([&] {
                // The decoder runs inside the callable so that errors from append and from finish
                // both become an outcome. Records handed over before an error vanish with the
                // local vector, matching the whole-table decode, which returns none.
                AttendanceTableDecoder decoder(k.count, users);
                // Every other round the records are handed over one by one instead of kept.
                std::vector<AttendanceLog> handed;
                std::size_t expected = 0;
                if (round % 2 == 1)
                    decoder.handOver([&handed](AttendanceLog &&log) { handed.push_back(std::move(log)); },
                                     [&expected](std::size_t count) { expected = count; });
                std::size_t at = 0;
                while (at < k.table.size()) {
                    // One byte at a time in the first round, then random pieces.
                    const std::size_t piece =
                        round == 0 ? 1 : std::min<std::size_t>(1 + rng() % 50, k.table.size() - at);
                    decoder.append(k.table.data() + at, piece);
                    at += piece;
                }
                EXPECT_EQ(decoder.size(), k.table.size());
                std::vector<AttendanceLog> kept = decoder.finish();
                if (round % 2 == 0)
                    return kept;
                EXPECT_TRUE(kept.empty());
                // The count given to the second callback is an upper bound on the records handed
                // over; while it is still 0 the check passes trivially.
                EXPECT_LE(handed.size(), expected == 0 ? handed.size() : expected);
                return handed;
            });
            ASSERT_EQ(pieces, whole) << "case " << c << ", round " << round;
        }
    }
}

TEST(AttendanceTable, CountBelowTheRecordsKeepsTheFirstOnes)
{
    // 80 / 9 still gives 8-byte records, so it is the count that keeps the tenth out.
    const auto logs = numericPunches();
    const auto decoded = decodeAttendanceTable(encodeAttendanceTable(logs, 8), 9, {});
    EXPECT_EQ(decoded, std::vector<AttendanceLog>(logs.begin(), logs.begin() + 9));
}

} // namespace
