// rollmere-server storing one large submission, against floors measured in the same run: the same
// bytes sent over loopback to a reader that drops them, the same body read by a JSON parser that
// keeps nothing, and SQLite inserting the same rows with one prepared statement in one transaction.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "argument_reader.h"
#include "server_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace serverbench;

// With the defaults, 300,000 entries over 1000 users come to 300 days, each holding one row per
// user.
struct Options
{
    std::string rows;
    int entries = 300'000;
    int users = 1000;
    int repeats = 3;
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Works on its own sorted copy. The default three repeats give index 1, the true middle; an even
// count gives the upper of the two middle values, so four values yield the third smallest. An
// empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Index 0 becomes id 10001. The seed, the submission body and the SQLite rows must all take their
// ids from here, so that the posted entries belong to users the server was seeded with.
int userId(int index)
{
    return 10001 + index;
}

// The user's five group values, the way a school's users spread over them.
struct UserValues
{
    int userType, shift, department, session, semester;
};

// Depends on the index alone, so the seed file, the grouping and the SQLite floor agree on each
// user without sharing a table. Index 3 gives user type 2, shift 1, department 4, session 2024,
// semester 2. Semester follows user type, so the values form 2 x 2 x 5 = 20 distinct combinations.
UserValues valuesOf(int index)
{
    return {1 + index % 2, index % 3 == 0 ? 1 : 0, 1 + index % 5, 2024, 1 + index % 2};
}

// The id is padded to ten digits, so index 0 gives RFID-2024-0000010001: 20 characters, well
// inside the buffer.
std::string cardNo(int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "RFID-2024-%010d", userId(index));
    return text;
}

// Builds what the server is started with: the users that the submission refers to, with the same
// group values and card numbers, and the shift thresholds.
std::string seedJson(int users)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < users; ++i) {
        const UserValues v = valuesOf(i);
        list.push_back({{"id", userId(i)},
                        {"name", "User " + std::to_string(i)},
                        {"card_no", cardNo(i)},
                        {"user_type", v.userType},
                        {"shift", v.shift},
                        {"department_id", v.department},
                        {"session_id", v.session},
                        {"semester_id", v.semester}});
    }
    nlohmann::ordered_json settings = {{"first_shift_start", "08:00"},   {"first_shift_late", "08:15"},
                                       {"first_shift_absent", "10:00"},  {"first_shift_end", "14:00"},
                                       {"second_shift_start", "14:00"},  {"second_shift_late", "14:15"},
                                       {"second_shift_absent", "16:00"}, {"second_shift_end", "20:00"}};
    return nlohmann::ordered_json{{"users", list}, {"settings", settings}}.dump();
}

// One user's attendance on one day. It holds the user's index rather than the id; userId, valuesOf
// and cardNo derive the rest from it when the row is encoded or inserted.
struct Row
{
    int userIndex;
    std::string date;
    int status;
    std::string checkIn;
    std::string checkOut;
};

// Every user on consecutive days until `entries` rows are made, grouped the way the client groups
// them: one group per date and combination of the users' five values.
std::vector<Row> submissionRows(int entries, int users)
{
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(entries));
    // The outer loop ends because each day adds rows, which needs at least one user. The last day
    // stops as soon as the requested count is reached, so it may cover only the first users.
    for (int day = 0; static_cast<int>(rows.size()) < entries; ++day) {
        char date[16];
        // Every month counts as 28 days, so no date is invalid and none repeats: day 28 is
        // 2020-02-01, day 335 is 2020-12-28 and day 336 is 2021-01-01. A repeated date would break
        // the one row per user and date that the SQLite floor's table demands.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2020 + day / 336, 1 + day / 28 % 12, 1 + day % 28);
        for (int u = 0; u < users && static_cast<int>(rows.size()) < entries; ++u) {
            char in[8];
            char out[8];
            // Check-ins fall in hours 7 to 9 and check-outs in hours 15 to 18, so a check-out is
            // later than its check-in. User index 1 on day 0 gets 08:07 and 16:11.
            std::snprintf(in, sizeof in, "%02d:%02d", 7 + (u + day) % 3, (u * 7 + day) % 60);
            std::snprintf(out, sizeof out, "%02d:%02d", 15 + (u + day) % 4, (u * 11 + day) % 60);
            rows.push_back({u, date, 1 + (u + day) % 3, in, out});
        }
    }
    return rows;
}

// Walks the rows once and keeps only the current date's groups open. This relies on the rows of a
// date standing next to each other, as submissionRows makes them; a date that came back later
// would get a second set of groups.
std::string submissionBody(const std::vector<Row> &rows)
{
    using Json = nlohmann::ordered_json;
    Json groups = Json::array();
    std::string currentDate;
    std::vector<std::pair<std::string, Json>> open;
    // Moves the open groups into the result in the order they were first met, then empties the
    // list for the next date.
    const auto flush = [&] {
        for (auto &[key, group] : open)
            groups.push_back(std::move(group));
        open.clear();
    };
    for (const Row &row : rows) {
        // The first row also lands here, since currentDate starts empty; its flush finds nothing
        // to move.
        if (row.date != currentDate) {
            flush();
            currentDate = row.date;
        }
        const UserValues v = valuesOf(row.userIndex);
        // The date is left out of the key because only one date is open at a time. User index 3
        // gives 2_1_4_2024_2.
        const std::string key = std::to_string(v.userType) + "_" + std::to_string(v.shift) + "_" +
                                std::to_string(v.department) + "_" + std::to_string(v.session) + "_" +
                                std::to_string(v.semester);
        // A linear search is enough, as valuesOf allows at most 20 different keys per date.
        auto it = std::find_if(open.begin(), open.end(), [&](const auto &g) { return g.first == key; });
        if (it == open.end()) {
            open.emplace_back(key, Json{{"date", row.date},
                                        {"user_type", v.userType},
                                        {"shift", v.shift},
                                        {"department_id", v.department},
                                        {"session_id", v.session},
                                        {"semester_id", v.semester},
                                        {"attendance", Json::object()},
                                        {"remark", nullptr}});
            // Adding to the vector may have moved its elements, so the iterator is taken afresh
            // and points at the group just added.
            it = std::prev(open.end());
        }
        // Entries are keyed by the user id as text. A user occurs once per date, so no entry
        // overwrites another.
        it->second["attendance"][std::to_string(userId(row.userIndex))] =
            Json{{"status", row.status},
                 {"check_in", row.checkIn},
                 {"check_out", row.checkOut},
                 {"card_no", cardNo(row.userIndex)}};
    }
    // No date change follows the last row, so its groups are still open and would be missing from
    // the body without this.
    flush();
    return Json{{"attendance_groups", std::move(groups)}}.dump();
}

// The outcome of one submission. A status of 0 means that no HTTP answer came back.
struct Posted
{
    double seconds = 0;
    double serverCpu = 0;
    int status = 0;
    std::string answer;
};

// Times one submission from the client's side and takes the server's CPU time as the difference
// between two readings of its process. A failed exchange does not throw here: the status stays 0,
// which main rejects along with everything else that is not 200.
Posted post(pid_t server, int port, const std::string &body)
{
    const double cpuStart = cpuSeconds(server);
    httplib::Client client("127.0.0.1", port);
    // Two minutes each way, so that a slow store is measured rather than cut off by the client's
    // timeout.
    client.set_read_timeout(120, 0);
    client.set_write_timeout(120, 0);
    const auto start = Clock::now();
    const auto result = client.Post("/api/attendance-store", body, "application/json; charset=utf-8");
    Posted posted;
    posted.seconds = secondsSince(start);
    posted.serverCpu = cpuSeconds(server) - cpuStart;
    if (result) {
        posted.status = result->status;
        // Only the start of the answer is kept, enough for the run's output line and for an error
        // message.
        posted.answer = result->body.substr(0, 300);
    }
    return posted;
}

// The same bytes over a loopback TCP connection to a thread that reads and drops them.
double transferFloor(const std::string &body)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is 0, so the system picks a free one; getsockname then writes it
    // back into the address, which the connect below uses.
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    // The thread gets the descriptor and the byte count by value. A connection made before it
    // reaches accept waits in the listen queue.
    std::thread reader([listener, total = body.size()] {
        const int peer = accept(listener, nullptr, nullptr);
        std::vector<char> buffer(256 * 1024);
        std::size_t got = 0;
        // Counts up to the known total instead of waiting for end of file, because the sender
        // keeps its side open until it has the acknowledgement.
        while (got < total) {
            const ssize_t n = read(peer, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // This byte tells the sender that the whole body has been read.
        const char ok = 'k';
        (void)!write(peer, &ok, 1);
        close(peer);
    });
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    const auto start = Clock::now();
    if (connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect on loopback");
    std::size_t sent = 0;
    // A write may take only part of what is left, so each one continues where the last stopped.
    while (sent < body.size()) {
        const ssize_t n = write(sock, body.data() + sent, body.size() - sent);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // Without this wait the clock would stop once the last bytes were in the kernel's buffers,
    // before the reader had them.
    char ack = 0;
    (void)!read(sock, &ack, 1);
    const double took = secondsSince(start);
    close(sock);
    // The thread accepts on the listener, so it is joined before that descriptor is closed.
    reader.join();
    close(listener);
    return took;
}

// A SAX reader that keeps nothing: the cost of reading the JSON text at all.
struct DroppingSax : nlohmann::json_sax<nlohmann::json>
{
    // Every handler returns the incremented count, which as a bool is true and tells the parser to
    // go on.
    std::size_t events = 0;
    bool null() override { return ++events; }
    bool boolean(bool) override { return ++events; }
    bool number_integer(number_integer_t) override { return ++events; }
    bool number_unsigned(number_unsigned_t) override { return ++events; }
    bool number_float(number_float_t, const string_t &) override { return ++events; }
    bool string(string_t &) override { return ++events; }
    bool binary(binary_t &) override { return ++events; }
    bool start_object(std::size_t) override { return ++events; }
    bool key(string_t &) override { return ++events; }
    bool end_object() override { return ++events; }
    bool start_array(std::size_t) override { return ++events; }
    bool end_array() override { return ++events; }
    // Returning false makes sax_parse report failure, which parseFloor turns into an exception.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }
};

struct Timing
{
    double wall = 0;
    double cpu = 0;
};

// Parses on the calling thread, so the thread's CPU clock covers the whole of the work.
Timing parseFloor(const std::string &body)
{
    DroppingSax sax;
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    if (!nlohmann::json::sax_parse(body, &sax))
        throw std::runtime_error("the body does not parse");
    return {secondsSince(start), threadCpuSeconds() - cpuStart};
}

struct SqliteFloor
{
    double seconds = 0;
    double cpu = 0;
    double megabytes = 0;
};

// The rows inserted into the server's table shape (one row per user and date) with one prepared
// statement in one transaction, in memory like the server's default store.
SqliteFloor sqliteFloor(const std::vector<Row> &rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    // The counter covers all SQLite use in this process, so only its growth from here on is
    // attributed to the table, its index and its rows.
    const std::int64_t memoryBefore = sqlite3_memory_used();
    sqlite3_exec(db,
                 "CREATE TABLE attendances (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, "
                 "date TEXT NOT NULL, card_no TEXT, check_in TEXT NOT NULL, check_out TEXT NOT NULL, "
                 "department_id INTEGER, semester_id INTEGER, session_id INTEGER, status INTEGER NOT NULL, "
                 "shift INTEGER, user_type INTEGER, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
                 "UNIQUE (user_id, date))",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    // Parameter 12 appears twice, so one bound timestamp fills both created_at and updated_at.
    sqlite3_prepare_v2(db,
                       "INSERT INTO attendances (user_id, date, card_no, check_in, check_out, department_id, "
                       "semester_id, session_id, status, shift, user_type, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)",
                       -1, &insert, nullptr);
    const std::string now = "2026-01-01T00:00:00Z";
    // The clocks start after the table and the statement are ready and stop after the commit, so
    // setup is left out.
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    // Without an explicit transaction SQLite would commit after every insert, and the floor would
    // measure that instead.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Row &row : rows) {
        const UserValues v = valuesOf(row.userIndex);
        const std::string card = cardNo(row.userIndex);
        sqlite3_bind_int64(insert, 1, userId(row.userIndex));
        sqlite3_bind_text(insert, 2, row.date.data(), static_cast<int>(row.date.size()), SQLITE_STATIC);
        // The card is local to this pass, so SQLite is told to copy it. The row's own strings and
        // the timestamp outlive the statement's use of them and are bound without a copy.
        sqlite3_bind_text(insert, 3, card.data(), static_cast<int>(card.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, row.checkIn.data(), static_cast<int>(row.checkIn.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, row.checkOut.data(), static_cast<int>(row.checkOut.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(insert, 6, v.department);
        sqlite3_bind_int64(insert, 7, v.semester);
        sqlite3_bind_int64(insert, 8, v.session);
        sqlite3_bind_int64(insert, 9, row.status);
        sqlite3_bind_int64(insert, 10, v.shift);
        sqlite3_bind_int64(insert, 11, v.userType);
        sqlite3_bind_text(insert, 12, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            throw std::runtime_error(std::string("insert failed: ") + sqlite3_errmsg(db));
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    SqliteFloor floor;
    floor.seconds = secondsSince(start);
    floor.cpu = threadCpuSeconds() - cpuStart;
    // Read while the database is still open, since closing an in-memory database frees the rows
    // being measured.
    floor.megabytes = static_cast<double>(sqlite3_memory_used() - memoryBefore) / (1024.0 * 1024.0);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return floor;
}

Options parse(int argc, char **argv)
{
    Options o;
    benchargs::ArgumentReader args(argc, argv);
    while (args.next()) {
        const std::string &arg = args.name();
        if (arg == "--rows")
            o.rows = args.value();
        else if (arg == "--entries")
            o.entries = args.number();
        else if (arg == "--users")
            o.users = args.number();
        else if (arg == "--repeats")
            o.repeats = std::max(1, args.number());
        else
            throw std::runtime_error("unknown argument " + arg +
                                     " (--rows FILE, --entries N, --users N, --repeats N)");
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const Options o = parse(argc, argv);
        TempDir dir;
        const std::string seedFile = dir.write("seed.json", seedJson(o.users));
        const std::vector<Row> rows = submissionRows(o.entries, o.users);
        const std::string body = submissionBody(rows);
        const double bodyMiB = static_cast<double>(body.size()) / (1024.0 * 1024.0);
        std::cout << "submission: " << rows.size() << " entries, " << fixed(bodyMiB, 1) << " MiB, " << o.users
                  << " users\n";

        std::vector<double> firstTimes, againTimes, firstCpu, againCpu, peaks, idles, floors, cpuFloors;
        std::vector<double> transfers, parses, inserts, sqliteMb;
        // Each repeat measures the floors and the server close together, so a change in the
        // machine's load tends to touch both. It also starts its own server process, so its first
        // post is not a repeat of an earlier round's.
        for (int r = 0; r < o.repeats; ++r) {
            transfers.push_back(transferFloor(body));
            const Timing parse = parseFloor(body);
            parses.push_back(parse.wall);
            const SqliteFloor sql = sqliteFloor(rows);
            inserts.push_back(sql.seconds);
            sqliteMb.push_back(sql.megabytes);
            floors.push_back(transfers.back() + parses.back() + inserts.back());
            // The transfer has no CPU reading, so this floor is parse and insert alone.
            cpuFloors.push_back(parse.cpu + sql.cpu);

            ServerProcess server(SERVER_BENCH_PROGRAM, seedFile);
            // Taken before the first post, as the idle part of the memory floor.
            idles.push_back(rssMb(server.pid()));
            const Posted first = post(server.pid(), server.port(), body);
            if (first.status != 200)
                throw std::runtime_error("the server answered " + std::to_string(first.status) + ": " +
                                         first.answer);
            firstTimes.push_back(first.seconds);
            firstCpu.push_back(first.serverCpu);
            // Read before the second post, so the reported peak belongs to the first store alone;
            // the run's output line reads it again after both.
            peaks.push_back(peakRssMb(server.pid()));
            // The same body again: every user and date in it has already been stored, so this
            // times replacing rows instead of adding them.
            const Posted again = post(server.pid(), server.port(), body);
            if (again.status != 200)
                throw std::runtime_error("the server answered " + std::to_string(again.status) +
                                         " to the second post: " + again.answer);
            againTimes.push_back(again.seconds);
            againCpu.push_back(again.serverCpu);
            std::cout << "run " << r + 1 << ": store " << fixed(first.seconds, 3) << " s (server CPU "
                      << fixed(first.serverCpu, 3) << " s), again " << fixed(again.seconds, 3) << " s (CPU "
                      << fixed(again.serverCpu, 3) << " s), server peak " << fixed(peaks.back(), 1)
                      << " MB (idle " << fixed(idles.back(), 1) << " MB, after both posts "
                      << fixed(peakRssMb(server.pid()), 1) << " MB); floor: transfer "
                      << fixed(transfers.back(), 3) << " s + parse " << fixed(parses.back(), 3) << " s (CPU "
                      << fixed(parse.cpu, 3) << ") + SQLite insert " << fixed(inserts.back(), 3) << " s (CPU "
                      << fixed(sql.cpu, 3) << ", " << fixed(sqliteMb.back(), 1)
                      << " MB of SQLite memory); answer " << first.answer << std::endl;
        }

        const double first = median(firstTimes);
        const double again = median(againTimes);
        // The median of each repeat's sum. The parts printed below are medians of their own,
        // possibly from different repeats, so they need not add up to it.
        const double floor = median(floors);
        const double cpu = median(firstCpu);
        const double cpuFloor = median(cpuFloors);
        const double peak = median(peaks);
        // What storing the body has to hold at the least by this reckoning: the idle process, one
        // copy of the text and SQLite's rows.
        const double memoryFloor = median(idles) + bodyMiB + median(sqliteMb);
        std::cout << "median: store " << fixed(first, 3) << " s (server CPU " << fixed(cpu, 3)
                  << " s), again " << fixed(again, 3) << " s (CPU " << fixed(median(againCpu), 3)
                  << " s), floor " << fixed(floor, 3) << " s (transfer " << fixed(median(transfers), 3)
                  << ", parse " << fixed(median(parses), 3) << ", insert " << fixed(median(inserts), 3)
                  << "; CPU of parse and "
                  << "insert " << fixed(cpuFloor, 3) << " s); peak " << fixed(peak, 1) << " MB, memory floor "
                  << fixed(memoryFloor, 1) << " MB (idle server + body + SQLite's rows)\n";

        const std::string what = "rollmere-server storing a " + fixed(bodyMiB, 0) + " MiB submission (" +
                                 std::to_string(rows.size()) + " entries)";
        // The verdict tests the measured time against the fixed target; the floor only enters the
        // ratio. Rows are added after the last repeat, so a run that fails earlier adds none.
        addRow(o.rows, "server", what + ", new rows", fixed(first, 2) + " s", fixed(floor, 2) + " s",
               ratioText(first / floor), "<= 1 s", verdictText(first <= 1.0));
        addRow(o.rows, "server", "the same, server CPU against parse + insert CPU", fixed(cpu, 2) + " s",
               fixed(cpuFloor, 2) + " s", ratioText(cpu / cpuFloor), "-", "info");
        // Set against the same floor as the first store, whose inserts go into an empty table.
        addRow(o.rows, "server", "the same submission again, every row replaced", fixed(again, 2) + " s",
               fixed(floor, 2) + " s", ratioText(again / floor), "<= 1 s", verdictText(again <= 1.0));
        addRow(o.rows, "server", "server peak memory storing it", fixed(peak, 0) + " MB",
               fixed(memoryFloor, 0) + " MB", ratioText(peak / memoryFloor), "<= 150 MB",
               verdictText(peak <= 150.0));
        return 0;
    } catch (const std::exception &e) {
        // Bad arguments, a failed floor and a server answer other than 200 all end here, with exit
        // status 1.
        std::cerr << "server_bench: " << e.what() << '\n';
        return 1;
    }
}
