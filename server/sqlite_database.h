#pragma once

#include <string>

struct sqlite3;

namespace rollmere::server {

class SqliteStatement;

// One SQLite connection. Not thread-safe: the owner serialises access.
class SqliteDatabase
{
public:
    // An empty path opens a private in-memory database.
    explicit SqliteDatabase(const std::string &path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // For fixed statements without parameters (schema, transactions).
    void execute(const std::string &sql);
    SqliteStatement prepare(const std::string &sql);

    sqlite3 *handle() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

} // namespace rollmere::server
