/*
 * Compares the JSON and CSV from RecordWriter, byte for byte, with text built through the JSON
 * library. randomLogs and randomUsers draw records from a seeded engine, logOutputJson and
 * userOutputJson turn them into rows, and referenceOutput prints those rows as the expected text.
 * The written helper takes the same records through a RecordWriter: construct, write each record,
 * then finish. PunchList is checked against that helper too, since it must return the punches it
 * was given and print them identically.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_output.h"
#include "punch_list.h"

using nlohmann::ordered_json;
using vantrel::AttendanceLog;
using vantrel::CivilDateTime;
using vantrel::UserInfo;

namespace {

// What the tool printed before it had its own formatter: each record as a JSON value, printed by
// the JSON library with an indent of two inside the array, or as CSV fields from that value.
std::string referenceOutput(const std::vector<ordered_json> &rows, bool csv)
{
    std::string out;
    bool first = true;
    for (const ordered_json &row : rows) {
        if (csv) {
            if (first) {
                // Column names come from the first row's keys, and the separator is empty only
                // before the first. Without rows there is no header.
                const char *separator = "";
                for (auto it = row.begin(); it != row.end(); ++it, separator = ",")
                    out += separator + it.key();
                out += '\n';
            }
            const char *separator = "";
            for (auto it = row.begin(); it != row.end(); ++it, separator = ",") {
                out += separator;
                // Strings go through csvText, a null leaves its field empty, and other values
                // print as the library dumps them.
                if (it.value().is_string())
                    out += csvText(it.value().get<std::string>());
                else if (!it.value().is_null())
                    out += it.value().dump();
            }
            out += '\n';
        } else {
            out += first ? "[\n  " : ",\n  ";
            // A line break inside a string is dumped as an escape, so a real one here is layout
            // and can take two more spaces. A field indented by 2 in its row ends up at 4.
            for (const char c : row.dump(2)) {
                out += c;
                if (c == '\n')
                    out += "  ";
            }
        }
        first = false;
    }
    if (!csv)
        out += first ? "[]\n" : "\n]\n";
    return out;
}

template <typename Record> std::string written(const std::vector<Record> &records, const char *format)
{
    std::ostringstream out;
    RecordWriter writer(out, format);
    for (const Record &r : records)
        writer.write(r);
    // finish must run before the text is read: with no records, only this call can tell the writer
    // that the array is empty.
    writer.finish();
    return out.str();
}

// Texts built from pieces a terminal may send: plain words and digits, JSON and CSV specials,
// formula starts, control bytes, and two- and three-byte UTF-8.
std::string randomText(std::mt19937 &rng)
{
    // Each piece is complete UTF-8 by itself, so any sequence of them stays valid; malformed text
    // would make the JSON dump throw.
    static const std::vector<std::string> pieces = {
        "a",  "Zoe",  "0",    "42",   " ",        "\"",       "\\",
        ",",  "=",    "+",    "-",    "@",        "\t",       "\n",
        "\r", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xc2\x9b", "\xe2\x82\xac",
        "/",  "'",    "{",    "}"};
    std::uniform_int_distribution<int> length(0, 5);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::string text;
    for (int n = length(rng); n > 0; --n)
        text += pieces[piece(rng)];
    return text;
}

std::vector<AttendanceLog> randomLogs(std::mt19937 &rng, int count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> coin(0, 9);
    std::vector<AttendanceLog> logs;
    for (int i = 0; i < count; ++i) {
        AttendanceLog log;
        // One uid in ten is missing. The rest are multiples of 257 up to 255 * 257 = 65535, or lie
        // between -255 and 0.
        if (coin(rng) > 0)
            log.uid = coin(rng) > 1 ? byte(rng) * 257 : -byte(rng);
        log.id = coin(rng) > 3 ? std::to_string(byte(rng) * 1000) : randomText(rng);
        log.state = byte(rng);
        log.type = byte(rng);
        // The day stops at 28 so that it exists in every month. Years run from 2000 to 2127.
        log.timestamp = coin(rng) > 0
                            ? CivilDateTime{2000 + byte(rng) / 2, 1 + byte(rng) % 12, 1 + byte(rng) % 28,
                                            byte(rng) % 24,       byte(rng) % 60,     byte(rng) % 60}
                            // Fields no calendar holds still print as the date-time's text form.
                            : CivilDateTime{-byte(rng), 100 + byte(rng), 0, -1, 0, 9};
        logs.push_back(log);
    }
    return logs;
}

std::vector<UserInfo> randomUsers(std::mt19937 &rng, int count)
{
    std::uniform_int_distribution<int> coin(0, 9);
    auto maybeText = [&]() -> std::optional<std::string> {
        if (coin(rng) == 0)
            return std::nullopt;
        return randomText(rng);
    };
    std::vector<UserInfo> users;
    for (int i = 0; i < count; ++i) {
        UserInfo u;
        if (coin(rng) > 0)
            u.uid = i * 7;
        u.userId = maybeText();
        u.name = maybeText();
        if (coin(rng) > 0)
            u.role = coin(rng) > 4 ? vantrel::UserType::admin : vantrel::UserType::user;
        u.password = coin(rng) > 6 ? std::optional<std::string>("") : maybeText();
        // 4294967295 is 2^32 - 1, too large for a signed 32-bit integer, so narrowing on the way
        // to the output would show.
        if (coin(rng) > 0)
            u.cardNo = coin(rng) > 4 ? 4294967295ll : -12;
        u.groupId = maybeText();
        users.push_back(u);
    }
    return users;
}

} // namespace

TEST(CliOutputTest, WritesTheSameBytesAsTheJsonLibrary)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        // The counts cycle through 0 to 6 logs and 0 to 4 users, so round 0 tests both lists
        // empty.
        const auto logs = randomLogs(rng, round % 7);
        const auto users = randomUsers(rng, round % 5);
        std::vector<ordered_json> logRows;
        for (const auto &l : logs)
            logRows.push_back(logOutputJson(l));
        std::vector<ordered_json> userRows;
        for (const auto &u : users)
            userRows.push_back(userOutputJson(u));
        for (const bool csv : {false, true}) {
            const char *format = csv ? "csv" : "json";
            ASSERT_EQ(written(logs, format), referenceOutput(logRows, csv)) << "round " << round;
            ASSERT_EQ(written(users, format), referenceOutput(userRows, csv)) << "round " << round;
        }
    }
}

TEST(CliOutputTest, MalformedUtf8IsRefusedAsTheJsonLibraryRefusesIt)
{
    // The byte 0xff never occurs in UTF-8. The other fields keep their defaults, so the CSV row
    // below starts with an empty uid.
    AttendanceLog bad;
    bad.id = "a\xff";
    std::ostringstream out;
    RecordWriter writer(out, "json");
    EXPECT_THROW(writer.write(bad), nlohmann::json::type_error);
    // CSV replaces what it cannot print.
    EXPECT_EQ(written(std::vector<AttendanceLog>{bad}, "csv"),
              "uid,id,state,timestamp,type\n,a\uFFFD,0,2000-01-01 00:00:00,0\n");
}

TEST(CliOutputTest, LongListsComeOutWhole)
{
    // More than one block of output: nothing lost or repeated at the block edges.
    std::vector<AttendanceLog> logs(5000);
    // The ids 1000 to 5999 are distinct, so a lost or repeated record changes the text.
    for (int i = 0; i < 5000; ++i)
        logs[static_cast<std::size_t>(i)] = {
            i, std::to_string(1000 + i), i % 3, {2024, 6, 1, 9, 30, i % 60}, 1};
    std::vector<ordered_json> rows;
    for (const auto &l : logs)
        rows.push_back(logOutputJson(l));
    EXPECT_EQ(written(logs, "json"), referenceOutput(rows, false));
    EXPECT_EQ(written(logs, "csv"), referenceOutput(rows, true));
    // Without records JSON still needs its brackets, while CSV has no first record to bring a
    // header.
    EXPECT_EQ(written(std::vector<AttendanceLog>{}, "json"), "[]\n");
    EXPECT_EQ(written(std::vector<AttendanceLog>{}, "csv"), "");
}

TEST(PunchListTest, GivesBackEveryPunchAsItWasAdded)
{
    std::mt19937 rng(5);
    std::vector<AttendanceLog> logs = randomLogs(rng, 300);
    // Punches the packed form can't hold stay whole, in their place.
    logs[10].state = 300;
    logs[11].type = -1;
    logs[12].id = std::string(300, 'x');
    logs[13].timestamp.month = 1000;
    // The smallest 32-bit int, written as a subtraction because 2147483648 does not fit an int
    // before the minus applies.
    logs[14].uid = -2147483647 - 1;
    PunchList list;
    // Room for 100 with 300 punches to come makes the list grow past its reservation.
    list.reserve(100);
    for (const AttendanceLog &log : logs)
        list.add(log);
    ASSERT_EQ(list.size(), logs.size());
    for (std::size_t i = 0; i < logs.size(); ++i)
        ASSERT_EQ(list.at(i), logs[i]) << i;
    for (const char *format : {"json", "csv"}) {
        // writeTo leaves finish to the caller. It runs once per format on the same list, so it
        // must not use up the punches.
        std::ostringstream out;
        RecordWriter writer(out, format);
        list.writeTo(writer);
        writer.finish();
        EXPECT_EQ(out.str(), written(logs, format)) << format;
    }
}
