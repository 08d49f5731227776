#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace rollmere::server {

// A prepared statement; values only ever enter through bind(), never through the SQL text.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const std::string &sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&) = delete;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Parameters are numbered from 1; an absent value binds NULL.
    SqliteStatement &bind(int index, const std::optional<std::int64_t> &value);
    SqliteStatement &bind(int index, const std::optional<std::string> &value);
    // Binds text without copying it: it must stay unchanged until the statement is reset.
    SqliteStatement &bindView(int index, std::string_view text);

    // True while a row is available; false when the statement is done.
    bool step();
    void reset();

    // Columns are numbered from 0; NULL reads as absent.
    std::optional<std::int64_t> integer(int column) const;
    std::optional<std::string> text(int column) const;

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

} // namespace rollmere::server
