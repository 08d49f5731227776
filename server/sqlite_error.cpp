/*
 * Copies SQLite's message at once, before a later call on the connection replaces it; a null
 * connection reads as "out of memory".
 */
#include "server/sqlite_error.h"

#include <sqlite3.h>

namespace rollmere::server {

SqliteError::SqliteError(const std::string &what, sqlite3 *db)
    : std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"))
{}

} // namespace rollmere::server
