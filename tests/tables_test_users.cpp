/*
 * Checks the decoding and encoding of user tables and the choice of the next free user id. A table
 * is a 32-bit total followed by records; the total divided by the user count, rounded half up,
 * must come to 28 or 72 for users to be read. Tests of single fields start from tableOf, which
 * writes a matching total before zeroed records, and then set bytes with put or by offset;
 * round-trip tests compare whole users.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantrel/codec/next_user_id.h"
#include "vantrel/codec/terminal_errors.h"
#include "vantrel/codec/user_table.h"

using namespace vantrel;
using testing::HasSubstr;

namespace {

UserInfo makeUser(int uid, std::string userId, std::string name, UserType role = UserType::user)
{
    UserInfo u;
    u.uid = uid;
    u.userId = std::move(userId);
    u.name = std::move(name);
    u.role = role;
    return u;
}

Bytes tableOf(std::size_t recordSize, std::size_t count)
{
    Bytes table(4 + recordSize * count, 0);
    writeU32(table.data(), static_cast<std::uint32_t>(recordSize * count));
    return table;
}

void put(Bytes &table, std::size_t offset, std::string_view text)
{
    // Offsets count from the first record, hence the 4 for the total. Nothing checks the length,
    // so the text must fit; the table does not grow, so pointers into it stay valid.
    std::copy(text.begin(), text.end(), table.begin() + static_cast<std::ptrdiff_t>(4 + offset));
}

TEST(UserTable, RecordSizeRoundsHalfUp)
{
    struct Case
    {
        std::uint32_t total;
        int count;
        int size;
    };
    // 285 / 10 is 28.5 and becomes 29, 284 becomes 28, and 3 / 2 becomes 2, where attendance
    // tables would truncate. A zero total gives 0 even for count 0, while 28 bytes for no users
    // throw.
    for (const Case &c : std::vector<Case>{
             {280, 10, 28}, {720, 10, 72}, {290, 10, 29}, {285, 10, 29}, {284, 10, 28}, {0, 0, 0}, {3, 2, 2}})
        EXPECT_EQ(userRecordSize(c.total, c.count), c.size) << c.total << "/" << c.count;
    EXPECT_THROW(userRecordSize(28, 0), TerminalNetworkError);
}

TEST(UserTable, OtherRecordSizesDecodeNoUser)
{
    // These totals give sizes 29, 29 and 50, which match neither layout; the result is an empty
    // list, not an error.
    for (const std::size_t total : {290u, 285u, 500u}) {
        Bytes table(4 + total, 0x31);
        writeU32(table.data(), static_cast<std::uint32_t>(total));
        EXPECT_TRUE(decodeUserTable(table, 10).empty()) << total;
    }
}

TEST(UserTable, ReadsNarrowRecordFields)
{
    Bytes table = tableOf(28, 1);
    std::uint8_t *r = table.data() + 4;
    // Narrow records hold the uid at 0, privilege at 2, password at 3 to 7, Latin-1 name at 8 to
    // 15, card number at 16, group at 20 and the user id as a number at 24.
    writeU16(r, 300);
    put(table, 3, "12345"); // password fills its field
    put(table, 8, " Ren\xE9  ");
    writeU32(r + 16, 4000000000u);
    r[20] = 7;
    r[21] = 0xEE; // unread
    writeU32(r + 24, 1007);
    const auto users = decodeUserTable(table, 1);
    ASSERT_EQ(users.size(), 1u);
    const UserInfo &u = users[0];
    EXPECT_EQ(u.uid, 300);
    EXPECT_EQ(u.password, "12345");
    EXPECT_EQ(u.name, "Ren\u00E9");
    EXPECT_EQ(u.cardNo, 4000000000ll);
    EXPECT_EQ(u.groupId, "7");
    EXPECT_EQ(u.userId, "1007");
    EXPECT_EQ(u.role, UserType::user);
}

TEST(UserTable, PrivilegeFourteenIsAdmin)
{
    // 15 contains all the bits of 14 and still gives a plain user, so the value is compared as a
    // whole, not tested bit by bit.
    for (const auto &[privilege, role] : std::vector<std::pair<int, UserType>>{
             {14, UserType::admin}, {0, UserType::user}, {3, UserType::user}, {15, UserType::user}}) {
        for (const std::size_t size : {28u, 72u}) {
            Bytes table = tableOf(size, 1);
            table[4 + 2] = static_cast<std::uint8_t>(privilege);
            EXPECT_EQ(decodeUserTable(table, 1).at(0).role, role) << privilege << " in " << size;
        }
    }
}

TEST(UserTable, EmptyNamesBecomePlaceholders)
{
    struct Case
    {
        std::string nameBytes;
        std::string expected;
    };
    // Names are cut at the first NUL and trimmed, with the Latin-1 no-break space 0xA0 counted as
    // blank; if nothing is left, "NN-" plus the user id stands in.
    const std::vector<Case> cases = {{"", "NN-1007"},
                                     {"        ", "NN-1007"},
                                     {"\t \xA0", "NN-1007"},
                                     {" Al ", "Al"},
                                     {std::string("A\0B", 3), "A"}};
    for (const Case &c : cases) {
        Bytes narrow = tableOf(28, 1);
        put(narrow, 8, c.nameBytes);
        writeU32(narrow.data() + 4 + 24, 1007);
        EXPECT_EQ(decodeUserTable(narrow, 1).at(0).name, c.expected) << "28: '" << c.nameBytes << "'";

        Bytes wide = tableOf(72, 1);
        put(wide, 11, c.nameBytes);
        put(wide, 68, "1007");
        EXPECT_EQ(decodeUserTable(wide, 1).at(0).name, c.expected) << "72: '" << c.nameBytes << "'";
    }
}

TEST(UserTable, ReadsWideRecordFields)
{
    Bytes table = tableOf(72, 1);
    std::uint8_t *r = table.data() + 4;
    // Wide records have the name at 11, the card number at 35, the group as text at 44 and the
    // user id at 68, where it is text of at most four bytes.
    writeU16(r, 65535);
    put(table, 3, "pw");
    put(table, 11, "Ana Lima");
    writeU32(r + 35, 99);
    put(table, 39, "zzzzz"); // unread
    put(table, 44, "  Night shift ");
    put(table, 68, "12");
    const auto users = decodeUserTable(table, 1);
    ASSERT_EQ(users.size(), 1u);
    const UserInfo &u = users[0];
    EXPECT_EQ(u.uid, 65535);
    EXPECT_EQ(u.password, "pw");
    EXPECT_EQ(u.name, "Ana Lima");
    EXPECT_EQ(u.cardNo, 99);
    EXPECT_EQ(u.groupId, "Night shift");
    EXPECT_EQ(u.userId, "12");

    // The user id is not trimmed.
    put(table, 68, " 7 ");
    EXPECT_EQ(decodeUserTable(table, 1).at(0).userId, " 7 ");
}

TEST(UserTable, RoundTripsBothLayouts)
{
    std::vector<UserInfo> users = {makeUser(1, "1", "Ann", UserType::admin),
                                   makeUser(2, "4294967295", "\u00C9lo"), makeUser(65535, "77", "Bo")};
    users[0].password = "123";
    users[0].cardNo = 4294967295ll;
    users[1].password = "";
    users[1].cardNo = 0;
    users[2].password = "9";
    users[2].cardNo = 5;
    for (UserInfo &u : users)
        u.groupId = "1";
    // The four-byte id field cannot hold "4294967295", so the wide copy shortens it; in return the
    // group may be text, where the narrow layout has a single byte for a number.
    std::vector<UserInfo> wide = users;
    wide[1].userId = "4294";
    wide[2].groupId = "Day \u00FC";

    EXPECT_EQ(decodeUserTable(encodeUserTable(users, 28), 3), users);
    EXPECT_EQ(decodeUserTable(encodeUserTable(wide, 72), 3), wide);
    EXPECT_EQ(encodeUserTable(users, 28).size(), 4u + 3 * 28);
}

TEST(UserTable, RejectsShortTablesAndUnrepresentableUsers)
{
    Bytes table = encodeUserTable({makeUser(1, "1", "A"), makeUser(2, "2", "B")}, 28);
    EXPECT_EQ(decodeUserTable(table, 2).size(), 2u);
    table.push_back(0x55); // beyond the total
    EXPECT_EQ(decodeUserTable(table, 2).size(), 2u);
    // From 61 bytes down to 59: 55 remain after the total, which announces 56.
    table.resize(table.size() - 2);
    try {
        decodeUserTable(table, 2);
        ADD_FAILURE() << "a table shorter than its total decoded";
    } catch (const TerminalNetworkError &e) {
        EXPECT_THAT(e.message, HasSubstr("56"));
        EXPECT_THAT(e.message, HasSubstr("55"));
    }
    // Unlike an attendance table, one too short to hold its total is an error here.
    EXPECT_THROW(decodeUserTable(Bytes{28, 0}, 1), TerminalNetworkError);

    EXPECT_THROW(encodeUserTable({makeUser(1, "A1", "A")}, 28), std::invalid_argument);
    UserInfo bigGroup = makeUser(1, "1", "A");
    bigGroup.groupId = "256";
    EXPECT_THROW(encodeUserTable({bigGroup}, 28), std::invalid_argument);
    EXPECT_THROW(encodeUserTable({}, 40), std::invalid_argument);
}

TEST(UserTable, HostileCountsDecodeNoMoreThanCountedOrFail)
{
    struct Case
    {
        const char *name;
        std::uint32_t total;
        std::size_t present;
        int count;
        std::size_t decoded;
        bool fails;
    };
    // 2849 / 100 rounds to 28 and 101 records would fit, but the count stops at 100. 2750 / 100
    // rounds up to 28, so just 98 whole records fit, and fewer than counted are returned without
    // an error.
    const std::vector<Case> cases = {
        {"count equals byte count", 4096, 4096, 4096, 0, false},
        {"count above what the bytes hold", 280, 280, 20, 0, false},
        {"rounding leaves room for one record more", 2849, 2849, 100, 100, false},
        {"rounding leaves room for one record less", 2750, 2750, 100, 98, false},
        {"count 0 with bytes", 280, 280, 0, 0, true},
        {"total 0 with counted users and bytes", 0, 3 * 72, 3, 0, true},
        {"total 0 with a negative count and bytes", 0, 72, -1, 0, true},
        {"total 0, nothing after it", 0, 0, 3, 0, false},
        {"bytes beyond the total", 144, 300, 2, 2, false},
    };
    for (const Case &c : cases) {
        Bytes table(4 + c.present, 0x31);
        writeU32(table.data(), c.total);
        if (!c.fails) {
            EXPECT_EQ(decodeUserTable(table, c.count).size(), c.decoded) << c.name;
            continue;
        }
        try {
            decodeUserTable(table, c.count);
            ADD_FAILURE() << c.name << " decoded";
        } catch (const TerminalNetworkError &e) {
            EXPECT_THAT(e.message, HasSubstr(std::to_string(c.total))) << c.name;
            EXPECT_THAT(e.message, HasSubstr(std::to_string(c.count))) << c.name;
        }
    }
}

TEST(NextFreeUserId, CountsUpFromHighestUidPastTakenIds)
{
    struct Case
    {
        const char *name;
        std::vector<UserInfo> users;
        std::string expected;
    };
    // The search starts one above the highest uid, or at 1 without uids, and steps past taken ids:
    // uid 5 leads to 6 and 7, both taken, so 8. Ids compare as text, so "010" does not block 10.
    const std::vector<Case> cases = {
        {"no users", {}, "1"},
        {"uids 1 2 5, ids 6 7 3", {makeUser(1, "6", ""), makeUser(2, "7", ""), makeUser(5, "3", "")}, "8"},
        {"ids equal uids", {makeUser(1, "1", ""), makeUser(2, "2", "")}, "3"},
        {"taken ids out of order", {makeUser(1, "4", ""), makeUser(3, "6", ""), makeUser(2, "5", "")}, "7"},
        {"non-numeric ids", {makeUser(9, "A10", ""), makeUser(4, "010", "")}, "10"},
        {"no uids", {UserInfo{std::nullopt, "1", {}, {}, {}, {}, {}}}, "2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nextFreeUserId(c.users), c.expected) << c.name;
}

} // namespace
