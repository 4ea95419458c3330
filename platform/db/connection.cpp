/*
 * Wraps one SQLite connection: opens it, runs statements with bound values and reads results into
 * memory. Execute and OpenRecordset both build a Statement, which prepares, checks and binds, then
 * step it until it is done; the transaction calls go through Execute. Errors are recorded in the
 * connection and then thrown as Error. The time stamp taken before each prepare and step is what
 * the busy handler measures its time-out from.
 */
#include "platform/db/connection.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <thread>

namespace db {

namespace {

constexpr char kSourceKey[] = "Data Source=";

// Types follow the stored value, not the column's declaration, so one column can give different
// types from row to row.
Field ReadField(sqlite3_stmt* stmt, int column)
{
    Field f;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
        f.integer = sqlite3_column_int64(stmt, column);
        // The narrowest fitting type wins: 40000 is above 32767 and becomes Integer, 3000000000
        // becomes BigInt.
        if (f.integer >= INT16_MIN && f.integer <= INT16_MAX)
            f.type = FieldType::SmallInt;
        else if (f.integer >= INT32_MIN && f.integer <= INT32_MAX)
            f.type = FieldType::Integer;
        else
            f.type = FieldType::BigInt;
        break;
    }
    case SQLITE_FLOAT:
        f.type = FieldType::Double;
        f.real = sqlite3_column_double(stmt, column);
        break;
    case SQLITE_TEXT: {
        f.type = FieldType::Text;
        // The text is fetched before its byte count, as fetching may convert the value and change
        // the count. Assigning by length keeps embedded zero bytes.
        const unsigned char* text = sqlite3_column_text(stmt, column);
        f.text.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
        break;
    }
    case SQLITE_BLOB: {
        f.type = FieldType::Binary;
        const void* data = sqlite3_column_blob(stmt, column);
        int n = sqlite3_column_bytes(stmt, column);
        // SQLite returns a null pointer for an empty blob; the field is then Binary with no bytes.
        if (data && n > 0)
            f.text.assign(static_cast<const char*>(data), static_cast<size_t>(n));
        break;
    }
    // SQL NULL ends here and leaves the field as it was constructed.
    default:
        break;
    }
    return f;
}

// Null counts as blank. A comment behind the statement's semicolon does not.
bool OnlySpace(const char* text)
{
    for (; text && *text; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

} // namespace

// A prepared statement with its values bound; finalised on every path.
struct Connection::Statement {
    Connection& owner;
    sqlite3_stmt* stmt = nullptr;

    Statement(Connection& c, SqlText sql, Params params) : owner(c)
    {
        // A constructor that throws gets no destructor call, so the statement is finalised here.
        // Finalising null does nothing.
        try {
            Prepare(sql, params);
        } catch (...) {
            sqlite3_finalize(stmt);
            throw;
        }
    }
    void Prepare(SqlText sql, Params params)
    {
        if (!owner.m_db)
            owner.Fail(SQLITE_MISUSE, "the connection is not open");
        const char* tail = nullptr;
        owner.m_busySince = std::chrono::steady_clock::now(); // preparing may read the schema
        int rc = sqlite3_prepare_v2(owner.m_db, sql.c_str(), -1, &stmt, &tail);
        if (rc != SQLITE_OK)
            owner.FailFromEngine(rc);
        // SQLite reports success with a null statement for text that is empty or just a comment.
        if (!stmt)
            owner.Fail(SQLITE_MISUSE, "the statement text is empty");
        if (!OnlySpace(tail))
            owner.Fail(SQLITE_MISUSE, "the statement text holds more than one statement");
        // Checked because SQLite treats an unbound placeholder as NULL, which would hide a missing
        // value.
        if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size()))
            owner.Fail(SQLITE_RANGE, "the statement has " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
                                         " placeholders and " + std::to_string(params.size()) + " values");
        // SQLite numbers placeholders from 1.
        int index = 1;
        for (const Param& p : params) {
            switch (p.GetKind()) {
            case Param::kNull:
                rc = sqlite3_bind_null(stmt, index);
                break;
            case Param::kInteger:
                rc = sqlite3_bind_int64(stmt, index, p.GetInteger());
                break;
            case Param::kText:
                // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on
                // the caller's string.
                rc = sqlite3_bind_text64(stmt, index, p.GetText().data(), p.GetText().size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            }
            if (rc != SQLITE_OK)
                owner.FailFromEngine(rc);
            ++index;
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_ROW or SQLITE_DONE; anything else throws.
    int Step()
    {
        // Restarted for each step, so the time-out limits one wait and not the whole statement.
        owner.m_busySince = std::chrono::steady_clock::now();
        int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            owner.FailFromEngine(rc);
        return rc;
    }
};

Connection::Connection() = default;

Connection::~Connection()
{
    Close();
}

// Stores code and text before throwing, so they can still be read from the connection after the
// catch.
void Connection::Fail(int code, const std::string& text)
{
    m_lastCode = code;
    m_lastText = text;
    throw Error(code, text);
}

void Connection::FailFromEngine(int code)
{
    // An extended code holds the primary one in its low byte: 2067, a unique violation, is 0x813,
    // and 0x13 is 19, SQLITE_CONSTRAINT. Hence the comparison of low bytes below.
    int extended = m_db ? sqlite3_extended_errcode(m_db) : code;
    const char* text = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    // The connection's error may belong to an earlier call when this code did not
    // come from it (a bind of a finished statement, for example).
    if ((extended & 0xff) != (code & 0xff)) {
        extended = code;
        text = sqlite3_errstr(code);
    }
    Fail(extended, text ? text : "");
}

// SQLite calls this while a lock is held elsewhere: 1 makes it try again, 0 makes the waiting call
// fail with SQLITE_BUSY.
int Connection::OnBusy(void* self, int count)
{
    auto* c = static_cast<Connection*>(self);
    (void)count;
    // Measured from the start of the call that waits (prepare or step).
    auto now = std::chrono::steady_clock::now();
    // A time-out of 0 gives up on the first call.
    if (now - c->m_busySince >= std::chrono::milliseconds(c->m_busyTimeoutMs))
        return 0;
    // Short sleeps: a waiter gets in soon after the holder lets go, so that one
    // connection among many writers is not starved of the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

void Connection::Open(const char* connectionString)
{
    // Comes first, so even a bad connection string leaves the earlier database closed.
    Close();
    // The key must match exactly, case included; sizeof counts the terminator, hence the minus 1.
    // All that follows is the path: "Data Source=a.db" opens a.db.
    if (!connectionString || std::strncmp(connectionString, kSourceKey, sizeof kSourceKey - 1) != 0)
        Fail(SQLITE_MISUSE, "the connection string has no Data Source");
    const char* path = connectionString + sizeof kSourceKey - 1;
    if (!*path)
        Fail(SQLITE_CANTOPEN, "the connection string names no file");

    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path, &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. Its message belongs to that
        // handle, so it is copied before the close.
        int code = handle ? sqlite3_extended_errcode(handle) : rc;
        std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        Fail(code, text);
    }
    m_db = handle;
    // From here on the engine's results may carry extended codes, so tests for a primary code mask
    // with 0xff.
    sqlite3_extended_result_codes(m_db, 1);
    // SQLite keeps this pointer, so the object must stay at its address while the database is
    // open.
    sqlite3_busy_handler(m_db, &Connection::OnBusy, this);
    try {
        // The engine reads the file's header on the first statement; make that
        // happen now, so that a file that is not a database fails the open.
        OpenRecordset("SELECT count(*) FROM sqlite_master");
    } catch (const Error& e) {
        // Locked by another connection for longer than the busy time-out: it is
        // in use, not broken, and the next statement may find it free.
        if ((e.Code() & 0xff) == SQLITE_BUSY || (e.Code() & 0xff) == SQLITE_LOCKED)
            return;
        // The probe's statement was finalised during unwinding, so nothing holds the handle open.
        // The caller gets the error and a closed connection.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

void Connection::Close()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void Connection::SetBusyTimeout(int ms)
{
    // Negative values mean no waiting.
    m_busyTimeoutMs = ms < 0 ? 0 : ms;
}

void Connection::BeginTrans()
{
    // IMMEDIATE takes the write lock now, so a wait for other writers happens here and not at the
    // first write inside the transaction.
    Execute("BEGIN IMMEDIATE");
}

void Connection::CommitTrans()
{
    Execute("COMMIT");
}

void Connection::RollbackTrans()
{
    // SQLite ends a transaction by itself after some errors, and a ROLLBACK without one is an
    // error. This check lets cleanup code call it at any time while no transaction is open.
    if (m_db && !sqlite3_get_autocommit(m_db))
        Execute("ROLLBACK");
}

int Connection::Execute(SqlText sql, Params params)
{
    Statement s(*this, sql, params);
    // Rows are dropped, but the statement has to be stepped to the end for its work to complete.
    while (s.Step() == SQLITE_ROW) {
    }
    // Counts the latest INSERT, UPDATE or DELETE; other statements leave the earlier count
    // standing.
    return sqlite3_changes(m_db);
}

// Copies every row before returning, so the recordset outlives the statement and a later Close, at
// the cost of memory for the whole result.
RecordsetPtr Connection::OpenRecordset(SqlText sql, Params params)
{
    Statement s(*this, sql, params);
    int columns = sqlite3_column_count(s.stmt);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        // The name belongs to the statement and can be null when memory runs out, so it is copied
        // and null becomes an empty name.
        const char* name = sqlite3_column_name(s.stmt, i);
        names.emplace_back(name ? name : "");
    }
    std::vector<std::vector<Field>> rows;
    while (s.Step() == SQLITE_ROW) {
        std::vector<Field> row;
        row.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i)
            row.push_back(ReadField(s.stmt, i));
        rows.push_back(std::move(row));
    }
    return std::make_unique<Recordset>(std::move(names), std::move(rows));
}

} // namespace db
