#include "vantrel/codec/user_table.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

#include "vantrel/codec/table_text.h"
#include "vantrel/codec/terminal_errors.h"

namespace vantrel {
namespace {

constexpr int adminPrivilege = 14;

std::string text(const std::uint8_t *field, std::size_t width)
{
    return latin1ToUtf8(fieldBytes(field, width));
}

std::string trimmedText(const std::uint8_t *field, std::size_t width)
{
    return latin1ToUtf8(trimLatin1(fieldBytes(field, width)));
}

UserInfo decodeCommon(const std::uint8_t *p)
{
    UserInfo u;
    u.uid = readU16(p);
    u.role = p[2] == adminPrivilege ? UserType::admin : UserType::user;
    return u;
}

void nameOrPlaceholder(UserInfo &u, std::string name)
{
    u.name = name.empty() ? "NN-" + *u.userId : std::move(name);
}

UserInfo decodeNarrow(const std::uint8_t *p)
{
    UserInfo u = decodeCommon(p);
    u.password = text(p + 3, 5);
    u.cardNo = readU32(p + 16);
    u.groupId = std::to_string(p[20]);
    u.userId = std::to_string(readU32(p + 24));
    nameOrPlaceholder(u, trimmedText(p + 8, 8));
    return u;
}

UserInfo decodeWide(const std::uint8_t *p)
{
    UserInfo u = decodeCommon(p);
    u.password = text(p + 3, 8);
    u.cardNo = readU32(p + 35);
    u.groupId = trimmedText(p + 44, 24);
    u.userId = text(p + 68, 4);
    nameOrPlaceholder(u, trimmedText(p + 11, 24));
    return u;
}

void putText(std::uint8_t *field, std::size_t width, const std::optional<std::string> &value)
{
    if (!value)
        return;
    const std::string bytes = utf8ToLatin1(*value);
    std::copy_n(bytes.begin(), std::min(bytes.size(), width), field);
}

std::uint32_t parseNumber(const std::optional<std::string> &text, std::uint32_t max, const char *what)
{
    if (!text)
        return 0;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (text->empty() || ec != std::errc() || end != text->data() + text->size() || v > max)
        throw std::invalid_argument(std::string(what) + " \"" + *text +
                                    "\" does not fit the 28-byte user layout");
    return v;
}

std::uint32_t cardNumber(const UserInfo &user)
{
    const long long card = user.cardNo.value_or(0);
    if (card < 0 || card > 0xFFFFFFFFll)
        throw std::invalid_argument("Card number " + std::to_string(card) + " does not fit a user record");
    return static_cast<std::uint32_t>(card);
}

} // namespace

int userRecordSize(std::uint32_t total, int userCount)
{
    if (total == 0)
        return 0;
    if (userCount <= 0)
        throw TerminalNetworkError("User table holds " + std::to_string(total) +
                                   " bytes but the terminal counts " + std::to_string(userCount) + " users");
    // total / count rounded half up, in integers: floor((2 total + count) / (2 count)).
    const auto count = static_cast<std::uint64_t>(userCount);
    return static_cast<int>((2 * static_cast<std::uint64_t>(total) + count) / (2 * count));
}

std::vector<UserInfo> decodeUserTable(const Bytes &table, int userCount, const BlockAdvice *advice)
{
    if (table.size() < 4)
        throw TerminalNetworkError("User table of " + std::to_string(table.size()) +
                                   " bytes is shorter than its 4-byte total");
    const std::uint32_t total = readU32(table.data());
    const std::size_t present = table.size() - 4;
    if (total > present)
        throw TerminalNetworkError("User table announces " + std::to_string(total) + " bytes but only " +
                                   std::to_string(present) + " arrived");
    if (total == 0 && userCount != 0 && present > 0)
        throw TerminalNetworkError("User table announces 0 bytes but the terminal counts " +
                                   std::to_string(userCount) + " users and " + std::to_string(present) +
                                   " bytes follow");
    const int recordSize = userRecordSize(total, userCount);
    if (recordSize != 28 && recordSize != 72)
        return {};
    const auto size = static_cast<std::size_t>(recordSize);
    // Rounding lets the table hold a few records more than the terminal counted; those are not users.
    const std::size_t count = std::min(total / size, static_cast<std::size_t>(userCount));
    std::vector<UserInfo> users;
    reserveAdvised(users, count, advice);
    for (std::size_t offset = 0; offset < count * size; offset += size) {
        const std::uint8_t *p = table.data() + 4 + offset;
        users.push_back(recordSize == 28 ? decodeNarrow(p) : decodeWide(p));
    }
    return users;
}

void appendUserRecord(Bytes &out, const UserInfo &user, int layout)
{
    if (layout != 28 && layout != 72)
        throw std::invalid_argument("No user layout has records of " + std::to_string(layout) + " bytes");
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(layout), 0);
    std::uint8_t *p = out.data() + start;
    writeU16(p, static_cast<std::uint32_t>(user.uid.value_or(0)));
    p[2] = user.role == UserType::admin ? adminPrivilege : 0;
    if (layout == 28) {
        const std::uint32_t userId = parseNumber(user.userId, 0xFFFFFFFFu, "User id");
        const std::uint32_t group = parseNumber(user.groupId, 0xFF, "Group id");
        putText(p + 3, 5, user.password);
        putText(p + 8, 8, user.name);
        writeU32(p + 16, cardNumber(user));
        p[20] = static_cast<std::uint8_t>(group);
        writeU32(p + 24, userId);
    } else {
        putText(p + 3, 8, user.password);
        putText(p + 11, 24, user.name);
        writeU32(p + 35, cardNumber(user));
        putText(p + 44, 24, user.groupId);
        putText(p + 68, 4, user.userId);
    }
}

Bytes encodeUserTable(const std::vector<UserInfo> &users, int layout)
{
    if (layout != 28 && layout != 72)
        throw std::invalid_argument("No user layout has records of " + std::to_string(layout) + " bytes");
    Bytes out(4, 0);
    out.reserve(4 + users.size() * static_cast<std::size_t>(layout));
    for (const UserInfo &user : users)
        appendUserRecord(out, user, layout);
    writeU32(out.data(), static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

} // namespace vantrel
