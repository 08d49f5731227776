/*
 * Wraps the life of one prepared statement: compile, bind, step through rows, read columns, then
 * reset for another round. Failures of preparing, binding and stepping become SqliteError with the
 * connection's message, so the connection must outlive the statement. Column values may be read
 * only while the latest step() has returned true.
 */
#include "server/sqlite_statement.h"

#include <utility>

#include <sqlite3.h>

#include "server/sqlite_error.h"

namespace rollmere::server {

SqliteStatement::SqliteStatement(sqlite3 *db, const std::string &sql) : db_(db)
{
    // On failure SQLite leaves stmt_ null, so throwing here leaks nothing although the destructor
    // will not run.
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
        throw SqliteError("cannot prepare \"" + sql + "\"", db_);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

// The source is left with a null statement, which its destructor finalizes as a no-op, so the
// statement is finalized once.
SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr))
{}

SqliteStatement &SqliteStatement::bind(int index, const std::optional<std::int64_t> &value)
{
    // SQLite rejects binding on a statement that has been stepped and not reset, which ends in the
    // throw below.
    const int rc = value ? sqlite3_bind_int64(stmt_, index, *value) : sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK)
        throw SqliteError("cannot bind parameter " + std::to_string(index), db_);
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, const std::optional<std::string> &value)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may go away right
    // after the call.
    const int rc = value ? sqlite3_bind_text(stmt_, index, value->data(), static_cast<int>(value->size()),
                                             SQLITE_TRANSIENT)
                         : sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK)
        throw SqliteError("cannot bind parameter " + std::to_string(index), db_);
    return *this;
}

SqliteStatement &SqliteStatement::bindView(int index, std::string_view text)
{
    // SQLITE_STATIC keeps only the pointer, which saves the copy for large text.
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) !=
        SQLITE_OK)
        throw SqliteError("cannot bind parameter " + std::to_string(index), db_);
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other result ends up here, including a busy database or a broken constraint.
    throw SqliteError("statement failed", db_);
}

void SqliteStatement::reset()
{
    // The return value only repeats an error that step() has already thrown. Resetting keeps the
    // bindings, so they are cleared separately and a parameter not bound again is NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::optional<std::int64_t> SqliteStatement::integer(int column) const
{
    // The type is asked first because sqlite3_column_int64() returns 0 for NULL, which could not
    // be told from a stored 0.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
}

std::optional<std::string> SqliteStatement::text(int column) const
{
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return std::nullopt;
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form.
    // Using the count keeps embedded zero bytes, and the copy outlives the next step(), which
    // invalidates the pointer.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

} // namespace rollmere::server
