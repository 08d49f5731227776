/*
 * Opens and configures one SQLite connection, then hands it to short-lived statements. The
 * constructor either leaves a usable connection with foreign keys on or closes the handle and
 * throws. Every statement made by prepare() must be destroyed before the database object, since
 * sqlite3_close() refuses to close a connection with unfinalized statements.
 */
#include "server/sqlite_database.h"

#include <sqlite3.h>

#include "server/sqlite_error.h"
#include "server/sqlite_statement.h"

namespace rollmere::server {

SqliteDatabase::SqliteDatabase(const std::string &path)
{
    // SQLite would take an empty name as a temporary on-disk database, so the in-memory name is
    // put in its place.
    const std::string name = path.empty() ? std::string(":memory:") : path;
    const int rc = sqlite3_open_v2(name.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually supplies a handle even when opening fails. The error is built first
        // because its text is read from that handle, which must then still be closed.
        const SqliteError error("cannot open database " + name, db_);
        sqlite3_close(db_);
        throw error;
    }
    sqlite3_extended_result_codes(db_, 1);
    try {
        // SQLite keeps this setting per connection, so it is made on each open.
        execute("PRAGMA foreign_keys = ON");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle is closed here. The
        // statement inside execute() is already finalized by then.
        sqlite3_close(db_);
        throw;
    }
}

SqliteDatabase::~SqliteDatabase()
{
    sqlite3_close(db_);
}

void SqliteDatabase::execute(const std::string &sql)
{
    // Only the first statement in the text is compiled, so pass one at a time.
    SqliteStatement statement(db_, sql);
    // Rows are discarded, but stepping to the end is what completes the statement.
    while (statement.step()) {
    }
}

SqliteStatement SqliteDatabase::prepare(const std::string &sql)
{
    return SqliteStatement(db_, sql);
}

} // namespace rollmere::server
