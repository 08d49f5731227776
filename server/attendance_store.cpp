/*
 * Keeps users, shift settings and attendance rows in SQLite and lets one thread at a time reach
 * them. Each public method holds the mutex while it works, directly or through the overload it
 * forwards to; writes run inside a Transaction that is undone unless it reaches its commit. A
 * submission flows from the caller's reader into an UpsertingSink, which checks the user, then
 * compares the record's digest with that of the stored row and skips SQLite when they match. Those
 * digests are filled at the first submission and afterwards change only once a commit has
 * succeeded.
 */
#include "server/attendance_store.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "server/invalid_submission.h"
#include "server/sqlite_statement.h"

namespace rollmere::server {

namespace {

using Json = nlohmann::ordered_json;

// Runs at each opening, so each statement has to tolerate tables that already exist. The profile
// column holds a user's JSON as text, which page() parses again; users() reads only the plain
// columns.
constexpr const char *schema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    name TEXT,
    card_no TEXT,
    user_type INTEGER,
    shift INTEGER,
    department_id INTEGER,
    session_id INTEGER,
    semester_id INTEGER,
    profile TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
    id INTEGER PRIMARY KEY,
    first_shift_start TEXT,
    first_shift_late TEXT,
    first_shift_absent TEXT,
    first_shift_end TEXT,
    second_shift_start TEXT,
    second_shift_late TEXT,
    second_shift_absent TEXT,
    second_shift_end TEXT,
    created_at TEXT,
    updated_at TEXT
);
-- One unique index serves both the page order and the one row per user and date. Rows are never
-- deleted, so ids count up without AUTOINCREMENT, which rewrote its counter on every insert.
-- Files made before keep their own definitions, which work alike.
CREATE TABLE IF NOT EXISTS attendances (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    date TEXT NOT NULL,
    card_no TEXT,
    check_in TEXT NOT NULL,
    check_out TEXT NOT NULL,
    department_id INTEGER,
    semester_id INTEGER,
    session_id INTEGER,
    status INTEGER NOT NULL,
    shift INTEGER,
    user_type INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS attendances_by_date ON attendances (date DESC, user_id);
)sql";

// An SQL expression to splice into statement text, not a value: bound as a parameter, it would be
// stored as these very characters. It yields UTC in whole seconds, in the form
// 2024-01-08T09:00:00Z.
constexpr const char *now = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

// Rolls back unless committed, so an exception anywhere in a store leaves no trace.
class Transaction
{
public:
    // IMMEDIATE takes SQLite's write lock at once, so a wait for another connection happens here,
    // before any work, and not at the first write after rows have been read.
    explicit Transaction(SqliteDatabase &db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        // Calls SQLite directly and ignores the result, because a destructor that runs during an
        // exception must not throw. The flag is set only after COMMIT returns, so a commit that
        // throws also ends here.
        if (!committed_)
            sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit()
    {
        db_.execute("COMMIT");
        committed_ = true;
    }

private:
    SqliteDatabase &db_;
    bool committed_ = false;
};

// sqlite3_exec runs the whole script and stops at the first statement that fails; the message is
// read from the connection before another call can replace it.
void runSchema(SqliteDatabase &db)
{
    if (sqlite3_exec(db.handle(), schema, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("cannot create the tables: ") + sqlite3_errmsg(db.handle()));
}

} // namespace

AttendanceStore::AttendanceStore(const std::string &path) : db_(path)
{
    // Waits up to five seconds for a lock held by another connection before reporting busy. It is
    // set before the schema runs, so that creating the tables waits too.
    sqlite3_busy_timeout(db_.handle(), 5000);
    runSchema(db_);
}

void AttendanceStore::seed(const SeedData &seed)
{
    // Declaration order matters: on leaving, the statements are finalised first, then the
    // transaction rolls back if needed, and the mutex is released last, so no other thread can use
    // the connection in mid-transaction.
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    // An existing user is updated in place, not deleted and inserted anew, so attendance rows that
    // refer to the id keep their user.
    SqliteStatement user = db_.prepare(
        "INSERT INTO users (id, name, card_no, user_type, shift, department_id, session_id, semester_id, "
        "profile) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT (id) DO UPDATE SET name = excluded.name, card_no = excluded.card_no, "
        "user_type = excluded.user_type, shift = excluded.shift, department_id = excluded.department_id, "
        "session_id = excluded.session_id, semester_id = excluded.semester_id, profile = excluded.profile");
    for (const SeedUser &u : seed.users) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset; in the
        // first round this does nothing.
        user.reset();
        user.bind(1, u.user.id)
            .bind(2, u.user.name)
            .bind(3, u.user.cardNo)
            .bind(4, u.user.userType)
            .bind(5, u.user.shift)
            .bind(6, u.user.departmentId)
            .bind(7, u.user.sessionId)
            .bind(8, u.user.semesterId)
            .bind(9, std::optional<std::string>(u.profile.toJson().dump()));
        user.step();
    }
    // A missing time becomes the present one through coalesce. As excluded holds the filled-in
    // value, seeding an existing row again without times moves both created_at and updated_at to
    // now.
    SqliteStatement setting = db_.prepare(
        std::string("INSERT INTO settings (id, first_shift_start, first_shift_late, first_shift_absent, "
                    "first_shift_end, second_shift_start, second_shift_late, second_shift_absent, "
                    "second_shift_end, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, coalesce(?10, ") +
        now + "), coalesce(?11, " + now +
        ")) "
        "ON CONFLICT (id) DO UPDATE SET first_shift_start = excluded.first_shift_start, "
        "first_shift_late = excluded.first_shift_late, first_shift_absent = excluded.first_shift_absent, "
        "first_shift_end = excluded.first_shift_end, second_shift_start = excluded.second_shift_start, "
        "second_shift_late = excluded.second_shift_late, second_shift_absent = excluded.second_shift_absent, "
        "second_shift_end = excluded.second_shift_end, created_at = excluded.created_at, "
        "updated_at = excluded.updated_at");
    for (const SettingDataModel &s : seed.settings) {
        setting.reset();
        setting.bind(1, s.id)
            .bind(2, s.firstShiftStart)
            .bind(3, s.firstShiftLate)
            .bind(4, s.firstShiftAbsent)
            .bind(5, s.firstShiftEnd)
            .bind(6, s.secondShiftStart)
            .bind(7, s.secondShiftLate)
            .bind(8, s.secondShiftAbsent)
            .bind(9, s.secondShiftEnd)
            .bind(10, s.createdAt)
            .bind(11, s.updatedAt);
        setting.step();
    }
    // Users and settings become visible together; an exception in either loop leaves both tables
    // as they were.
    transaction.commit();
}

// Column numbers follow the SELECT list from 0, so a change to the list must be matched below.
// Nullable columns stay optional: a null shift is not turned into shift 0.
std::vector<UserDataModel> AttendanceStore::users()
{
    std::lock_guard lock(mutex_);
    SqliteStatement query =
        db_.prepare("SELECT id, name, card_no, user_type, shift, department_id, session_id, "
                    "semester_id FROM users ORDER BY id");
    std::vector<UserDataModel> users;
    while (query.step()) {
        UserDataModel u;
        u.id = query.integer(0);
        u.name = query.text(1);
        u.cardNo = query.text(2);
        u.userType = query.integer(3);
        u.shift = query.integer(4);
        u.departmentId = query.integer(5);
        u.sessionId = query.integer(6);
        u.semesterId = query.integer(7);
        users.push_back(std::move(u));
    }
    return users;
}

std::vector<SettingDataModel> AttendanceStore::settings()
{
    std::lock_guard lock(mutex_);
    SqliteStatement query = db_.prepare("SELECT id, first_shift_start, first_shift_late, first_shift_absent, "
                                        "first_shift_end, second_shift_start, "
                                        "second_shift_late, second_shift_absent, second_shift_end, "
                                        "created_at, updated_at FROM settings ORDER BY id");
    std::vector<SettingDataModel> settings;
    while (query.step()) {
        SettingDataModel s;
        s.id = query.integer(0);
        s.firstShiftStart = query.text(1);
        s.firstShiftLate = query.text(2);
        s.firstShiftAbsent = query.text(3);
        s.firstShiftEnd = query.text(4);
        s.secondShiftStart = query.text(5);
        s.secondShiftLate = query.text(6);
        s.secondShiftAbsent = query.text(7);
        s.secondShiftEnd = query.text(8);
        s.createdAt = query.text(9);
        s.updatedAt = query.text(10);
        settings.push_back(std::move(s));
    }
    return settings;
}

// Takes no lock itself, since the overload it calls locks the same non-recursive mutex. Each
// record is copied because the sink takes an rvalue and the caller's vector is const.
std::size_t AttendanceStore::store(const std::vector<SubmittedAttendance> &records)
{
    return store([&records](RecordSink &sink) {
        for (const SubmittedAttendance &record : records)
            sink.add(SubmittedAttendance(record));
    });
}

namespace {

// Upserts each record as it arrives; remembers the first whose user does not exist, after which
// nothing more is written, since the whole submission will be refused.
class UpsertingSink : public RecordSink
{
public:
    // Must be built inside an open transaction: the savepoint then nests in it, and the outer
    // COMMIT or ROLLBACK ends both.
    UpsertingSink(SqliteDatabase &db, const RowDigests &digests, std::string now)
        : db_(db), digests_(digests), now_(std::move(now)),
          exists_(db.prepare("SELECT 1 FROM users WHERE id = ?1")),
          upsert_(db.prepare(
              "INSERT INTO attendances (user_id, date, card_no, check_in, check_out, department_id, "
              "semester_id, session_id, status, shift, user_type, created_at, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12) "
              "ON CONFLICT (user_id, date) DO UPDATE SET card_no = excluded.card_no, "
              "check_in = excluded.check_in, check_out = excluded.check_out, "
              "department_id = excluded.department_id, semester_id = excluded.semester_id, "
              "session_id = excluded.session_id, status = excluded.status, shift = excluded.shift, "
              "user_type = excluded.user_type, updated_at = excluded.updated_at "
              // Clients post every day they hold again with each punch: a row that would not
              // change is not written, and keeps the time it last changed.
              "WHERE card_no IS NOT excluded.card_no OR check_in IS NOT excluded.check_in "
              "OR check_out IS NOT excluded.check_out OR department_id IS NOT excluded.department_id "
              "OR semester_id IS NOT excluded.semester_id OR session_id IS NOT excluded.session_id "
              "OR status IS NOT excluded.status OR shift IS NOT excluded.shift "
              "OR user_type IS NOT excluded.user_type"))
    {
        db_.execute("SAVEPOINT submission");
    }

    void add(SubmittedAttendance &&r) override
    {
        // Counts records received, not rows changed: three records of which two match what is
        // stored still give 3.
        ++count_;
        if (missing_)
            return;
        if (!userExists(r.userId)) {
            missing_ = "No user with id " + std::to_string(r.userId) + " exists (date " + r.date + ").";
            return;
        }
        // A record for which there is no key cannot be looked up among the digests, so it goes to
        // SQLite each time, where the WHERE clause still prevents a needless write.
        const std::optional<RowDigests::Key> key = RowDigests::keyOf(r.userId, r.date);
        const std::uint64_t digest = RowDigests::digestOf(r);
        if (key && digests_.holds(*key, digest))
            return;
        upsert_.reset();
        // The numbers, not the order of the calls, decide where a value goes. ?12 fills both times
        // of a new row, while the conflict branch takes only updated_at, so created_at keeps the
        // time of the first insert.
        upsert_.bind(1, std::optional<std::int64_t>(r.userId))
            .bindView(2, r.date)
            .bind(6, r.departmentId)
            .bind(7, r.semesterId)
            .bind(8, r.sessionId)
            .bind(9, std::optional<std::int64_t>(r.status))
            .bind(10, r.shift)
            .bind(11, r.userType)
            .bindView(4, r.checkIn)
            .bindView(5, r.checkOut)
            .bindView(12, now_);
        // Null is bound explicitly because SQLite itself keeps bindings across a reset; otherwise
        // the slot could still point at the card number of the previous record.
        if (r.cardNo)
            upsert_.bindView(3, *r.cardNo);
        else
            upsert_.bind(3, std::optional<std::string>());
        upsert_.step();
        // The views bound above end with the record.
        upsert_.reset();
        // Noted even when the WHERE clause left the row alone, since the row then equals the
        // record and the digest is right for it.
        if (key)
            written_.emplace_back(*key, digest);
    }

    // Lets the reader start over within the same transaction. ROLLBACK TO keeps the savepoint, so
    // this can happen repeatedly. The cache of users survives, as a submission never changes that
    // table.
    void restart() override
    {
        db_.execute("ROLLBACK TO submission");
        count_ = 0;
        missing_.reset();
        written_.clear();
    }

    // The rows written, in order, for the digests once the transaction is committed.
    const std::vector<std::pair<RowDigests::Key, std::uint64_t>> &written() const { return written_; }

    const std::optional<std::string> &missingUser() const { return missing_; }
    std::size_t count() const { return count_; }

private:
    // A submission names the same few users on every date: each is looked up once.
    bool userExists(std::int64_t id)
    {
        // try_emplace does the lookup and the insertion in one step; the false is a placeholder
        // until the query has answered.
        const auto [known, isNew] = users_.try_emplace(id, false);
        if (isNew) {
            exists_.reset();
            exists_.bind(1, std::optional<std::int64_t>(id));
            known->second = exists_.step();
        }
        return known->second;
    }

    SqliteDatabase &db_;
    const RowDigests &digests_;
    // Owned here because it is bound as a view for each record and must outlive them all.
    std::string now_;
    SqliteStatement exists_;
    SqliteStatement upsert_;
    std::unordered_map<std::int64_t, bool> users_;
    std::optional<std::string> missing_;
    std::size_t count_ = 0;
    std::vector<std::pair<RowDigests::Key, std::uint64_t>> written_;
};

} // namespace

std::size_t AttendanceStore::store(const std::function<void(RecordSink &)> &read)
{
    // Held while `read` runs, so `read` must not call back into this store, and other threads wait
    // until the submission ends.
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    // One moment for the whole submission, as it is one transaction.
    SqliteStatement clock = db_.prepare(std::string("SELECT ") + now);
    clock.step();
    // Loaded before the sink writes anything, so the digests describe committed rows and stay
    // valid if this submission is rolled back. They are not read again, so other writes to
    // attendances must update them too.
    if (!digests_.loaded())
        loadDigests();
    UpsertingSink sink(db_, digests_, clock.text(0).value_or(""));
    read(sink);
    // Throwing here leaves the transaction uncommitted, so the rows written before the unknown
    // user are undone as well.
    if (sink.missingUser())
        throw InvalidSubmission(*sink.missingUser());
    transaction.commit();
    // Only after the commit: set earlier, a rollback would leave digests of rows that were never
    // stored, and a repeat of the submission would be skipped as unchanged.
    for (const auto &[key, digest] : sink.written())
        digests_.set(key, digest);
    return sink.count();
}

// The caller must hold the mutex. The fields filled here have to be those of a submitted record,
// or unchanged rows would not be recognised; the defaults merely unwrap columns declared NOT NULL.
void AttendanceStore::loadDigests()
{
    SqliteStatement rows = db_.prepare("SELECT user_id, date, card_no, check_in, check_out, department_id, "
                                       "semester_id, session_id, status, shift, user_type FROM attendances");
    while (rows.step()) {
        SubmittedAttendance row;
        row.userId = rows.integer(0).value_or(0);
        row.date = rows.text(1).value_or("");
        row.cardNo = rows.text(2);
        row.checkIn = rows.text(3).value_or("");
        row.checkOut = rows.text(4).value_or("");
        row.departmentId = rows.integer(5);
        row.semesterId = rows.integer(6);
        row.sessionId = rows.integer(7);
        row.status = rows.integer(8).value_or(0);
        row.shift = rows.integer(9);
        row.userType = rows.integer(10);
        if (const auto key = RowDigests::keyOf(row.userId, row.date))
            digests_.set(*key, RowDigests::digestOf(row));
    }
    // Marked last, so that a load broken off by an exception is repeated at the next submission.
    digests_.markLoaded();
}

// With a limit of 15, offset 30 gives rows 31 to 45. An offset past the end gives no rows but
// still the full total; both queries run under one lock, so no store() falls between them.
AttendanceRows AttendanceStore::page(std::int64_t offset, std::int64_t limit)
{
    std::lock_guard lock(mutex_);
    AttendanceRows result;
    SqliteStatement count = db_.prepare("SELECT count(*) FROM attendances");
    count.step();
    result.total = count.integer(0).value_or(0);

    // Date and user id together are unique, so the order has no ties and pages neither overlap nor
    // skip rows while the data stands still. The index has the same order, which spares a sort.
    SqliteStatement query = db_.prepare(
        "SELECT a.id, a.user_id, a.date, a.card_no, a.check_in, a.check_out, a.department_id, a.semester_id, "
        "a.session_id, a.status, a.shift, a.user_type, a.created_at, a.updated_at, u.profile "
        "FROM attendances a JOIN users u ON u.id = a.user_id "
        "ORDER BY a.date DESC, a.user_id LIMIT ?1 OFFSET ?2");
    query.bind(1, std::optional<std::int64_t>(limit)).bind(2, std::optional<std::int64_t>(offset));
    while (query.step()) {
        AttendanceListPaginatedDataModel row;
        row.id = query.integer(0);
        row.userId = query.integer(1);
        row.date = query.text(2);
        row.cardNo = query.text(3);
        row.checkIn = query.text(4);
        row.checkOut = query.text(5);
        row.departmentId = query.integer(6);
        row.semesterId = query.integer(7);
        row.sessionId = query.integer(8);
        row.status = query.integer(9);
        row.shift = query.integer(10);
        row.userType = query.integer(11);
        row.createdAt = query.text(12);
        row.updatedAt = query.text(13);
        // The profile is joined at reading time, so a later seed also changes the user shown with
        // old rows, whereas department, shift and the like stay as submitted. Text that is not
        // JSON makes parse throw.
        row.user = AttendanceListPaginatedUserDataModel::fromJson(Json::parse(query.text(14).value_or("{}")));
        result.rows.push_back(std::move(row));
    }
    return result;
}

} // namespace rollmere::server
