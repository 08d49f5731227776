// The user table: the input is the terminal's user count and the table as downloaded (4-byte total,
// then the records). The first byte picks how the count is chosen, so both layouts are reached often.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vantrel/codec/terminal_errors.h"
#include "vantrel/codec/user_table.h"

namespace {

using vantrel::Bytes;
using vantrel::UserInfo;

std::vector<UserInfo> decode(const Bytes &table, int count)
{
    // Copied to exactly its size, so that a read past the table is caught.
    const Bytes exact(table.begin(), table.end());
    return vantrel::decodeUserTable(exact, count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    rollmere::fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.u8();
    const std::uint32_t rawCount = in.u32();
    const Bytes table = in.rest();
    const std::uint32_t total = table.size() >= 4 ? vantrel::readU32(table.data()) : 0;
    int count = static_cast<int>(rawCount);
    if (mode % 3 == 1)
        count = static_cast<int>(total / 28);
    else if (mode % 3 == 2)
        count = static_cast<int>(total / 72);

    std::vector<UserInfo> users;
    try {
        users = decode(table, count);
    } catch (const vantrel::TerminalNetworkError &) {
        // Documented refusals only: a short table, a count that can't size the records, or a total of
        // 0 followed by bytes while users are counted.
        FUZZ_CHECK(table.size() < 4 || total > table.size() - 4 || (total > 0 && count <= 0) ||
                   (total == 0 && count != 0 && table.size() > 4));
        return 0;
    }
    FUZZ_CHECK(table.size() >= 4 && total <= table.size() - 4);
    const int recordSize = vantrel::userRecordSize(total, count);
    if (recordSize != 28 && recordSize != 72) {
        FUZZ_CHECK(users.empty());
        return 0;
    }
    // Never more users than the terminal counted, whatever the rounding of the record size.
    FUZZ_CHECK(users.size() == std::min<std::size_t>(total / static_cast<std::uint32_t>(recordSize),
                                                     static_cast<std::size_t>(count)));
    for (const UserInfo &u : users)
        FUZZ_CHECK(u.uid && u.userId && u.name && !u.name->empty() && u.role && u.password && u.cardNo &&
                   u.groupId);

    // Re-encoded, the table decodes to the same users, and after a second round to the same bytes. The
    // encodings differ from the input only where a record is not canonical (bytes after a text's end,
    // a placeholder name, white space around names, unused bytes).
    const Bytes once = vantrel::encodeUserTable(users, recordSize);
    FUZZ_CHECK(once.size() == 4 + users.size() * static_cast<std::size_t>(recordSize));
    const std::vector<UserInfo> again = decode(once, static_cast<int>(users.size()));
    FUZZ_CHECK(again.size() == users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        FUZZ_CHECK(again[i].uid == users[i].uid && again[i].role == users[i].role);
        FUZZ_CHECK(again[i].cardNo == users[i].cardNo && again[i].password == users[i].password);
        FUZZ_CHECK(again[i].userId == users[i].userId && again[i].groupId == users[i].groupId);
        // A placeholder name ("NN-" and the user id) may be cut to its field or lose white space at
        // its end; a name read from the record comes back as it was.
        if (users[i].name->rfind("NN-", 0) != 0)
            FUZZ_CHECK(again[i].name == users[i].name);
    }
    const Bytes twice = vantrel::encodeUserTable(again, recordSize);
    FUZZ_CHECK(vantrel::encodeUserTable(decode(twice, static_cast<int>(again.size())), recordSize) == twice);

    // Each record encodes on its own as it does within the table.
    const auto rs = static_cast<std::size_t>(recordSize);
    for (std::size_t i = 0; i < again.size(); ++i) {
        Bytes single;
        vantrel::appendUserRecord(single, again[i], recordSize);
        FUZZ_CHECK(std::equal(single.begin(), single.end(),
                              twice.begin() + 4 + static_cast<std::ptrdiff_t>(i * rs)));
    }
    return 0;
}
