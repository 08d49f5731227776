// The attendance table: the input is the terminal's record count, a few users (as the user table gave
// them) and the table as downloaded (4-byte total, then the records). The first byte picks how the
// count is chosen, so that the 8-, 16- and 40-byte layouts and the sizes between them are all reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vantrel/codec/attendance_table.h"
#include "vantrel/codec/terminal_errors.h"

namespace {

using vantrel::AttendanceLog;
using vantrel::Bytes;
using vantrel::UserInfo;

std::vector<AttendanceLog> decode(const Bytes &table, int count, const std::vector<UserInfo> &users)
{
    // Copied to exactly its size, so that a read past the table is caught.
    const Bytes exact(table.begin(), table.end());
    return vantrel::decodeAttendanceTable(exact, count, users);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    rollmere::fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.u8();
    const std::uint32_t rawCount = in.u32();
    std::vector<UserInfo> users(in.u8() % 5);
    for (UserInfo &u : users) {
        const std::uint8_t fields = in.u8();
        if (fields & 1)
            u.uid = in.u16();
        if (fields & 2)
            u.userId = (fields & 4) ? std::to_string(in.u32()) : std::string(3, static_cast<char>(in.u8()));
    }
    const Bytes table = in.rest();
    const std::uint32_t total = table.size() >= 4 ? vantrel::readU32(table.data()) : 0;
    static constexpr int sizes[] = {8, 16, 40, 32, 36, 37, 52};
    int count = static_cast<int>(rawCount);
    if (mode % 4 == 1)
        count = static_cast<int>(total / static_cast<std::uint32_t>(sizes[rawCount % 7]));
    else if (mode % 4 == 2)
        count = static_cast<int>(total / (1 + rawCount % 80)); // sizes between the layouts too

    std::vector<AttendanceLog> logs;
    try {
        logs = decode(table, count, users);
    } catch (const vantrel::TerminalNetworkError &) {
        // Documented refusals only: a total beyond the bytes, a total of 0 followed by bytes while
        // records are counted, or a count that gives no record size a layout has.
        FUZZ_CHECK(table.size() >= 4);
        const bool sized = total > 0 && count > 0 && total >= static_cast<std::uint32_t>(count);
        const std::uint32_t recordSize = sized ? total / static_cast<std::uint32_t>(count) : 0;
        FUZZ_CHECK(total > table.size() - 4 || (total == 0 && count != 0 && table.size() > 4) ||
                   (total > 0 && !sized) ||
                   (sized && recordSize != 8 && recordSize != 16 && recordSize < 32));
        return 0;
    }
    if (table.size() < 4 || total == 0) {
        FUZZ_CHECK(logs.empty());
        return 0;
    }
    FUZZ_CHECK(total <= table.size() - 4);
    const int recordSize = vantrel::attendanceRecordSize(total, count);
    // Exactly the records the terminal counted, none overlapping the next.
    FUZZ_CHECK(recordSize == 8 || recordSize == 16 || recordSize >= 32);
    FUZZ_CHECK(logs.size() == static_cast<std::size_t>(count));
    for (const AttendanceLog &log : logs)
        FUZZ_CHECK(log.uid.has_value());

    // Re-encoded, the table decodes to the same records and encodes to the same bytes again.
    const Bytes once = vantrel::encodeAttendanceTable(logs, recordSize);
    FUZZ_CHECK(once.size() == 4 + logs.size() * static_cast<std::size_t>(recordSize));
    const std::vector<AttendanceLog> again = decode(once, static_cast<int>(logs.size()), users);
    FUZZ_CHECK(again == logs);
    FUZZ_CHECK(vantrel::encodeAttendanceTable(again, recordSize) == once);

    // The fields every layout keeps whole come back byte for byte (times may roll over, texts end at
    // their first zero byte, unused bytes become zero).
    const auto rs = static_cast<std::size_t>(recordSize);
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const std::uint8_t *original = table.data() + 4 + i * rs;
        const std::uint8_t *record = once.data() + 4 + i * rs;
        auto same = [&](std::size_t from, std::size_t to) {
            return std::equal(original + from, original + to, record + from);
        };
        if (recordSize == 8)
            FUZZ_CHECK(same(0, 3) && same(7, 8));
        else if (recordSize == 16)
            FUZZ_CHECK(same(0, 4) && same(8, 10));
        else
            FUZZ_CHECK(same(0, 2) && same(26, 27) && same(31, 32));
    }
    return 0;
}
