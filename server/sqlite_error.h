#pragma once

#include <stdexcept>
#include <string>

struct sqlite3;

namespace rollmere::server {

// A failure of the storage engine; the message carries SQLite's own text.
class SqliteError : public std::runtime_error
{
public:
    SqliteError(const std::string &what, sqlite3 *db);
};

} // namespace rollmere::server
