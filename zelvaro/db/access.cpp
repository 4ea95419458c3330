/*
 * Runs SQL on one owned connection and turns engine exceptions into return values plus a kept
 * error. ConnectDatabase must succeed first: m_bOpen becomes 1 only then, and Attempt tests it
 * before running the caller's step. Statements, scalar reads, begin and commit go through Attempt,
 * while the column getters catch errors themselves because they work on a recordset and not on the
 * connection.
 */
#include "zelvaro/db/access.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "util/log.h"

namespace {

std::atomic<int> g_busyTimeoutMs{db::Connection::kDefaultBusyTimeoutMs};

// Copies at most size - 1 bytes of text, cut back to a UTF-8 character boundary;
// the buffer is terminated. Returns the bytes copied.
int CopyCut(char* buffer, int size, const std::string& text)
{
    // size must be at least 1. The zeroes also supply the terminator, as n never exceeds size - 1.
    std::memset(buffer, 0, static_cast<size_t>(size));
    size_t n = text.size();
    if (n > static_cast<size_t>(size - 1)) {
        n = static_cast<size_t>(size - 1);
        // text[n] is the first byte left out; while it is a continuation byte, the cut lies inside
        // a character. With size 4 and the bytes 61 62 C3 A9, n goes from 3 to 2 and only 61 62
        // are copied.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(buffer, text.data(), n);
    return static_cast<int>(n);
}

std::string FieldAsText(const db::Field& f)
{
    switch (f.type) {
    case db::FieldType::Null:
        return {};
    case db::FieldType::Double: {
        // The longest results, such as -1.23456789012345e-308, have 22 characters, so 32 bytes
        // suffice.
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", f.real);
        return text;
    }
    case db::FieldType::Text:
    case db::FieldType::Binary:
        return f.text;
    default:
        return std::to_string(f.integer);
    }
}

// A file that cannot be opened is named once per run, not at every object that
// tries it again (each dialog and each refresh pass opens the database).
bool FirstOpenFailure(const std::string& key)
{
    static std::mutex lock;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> hold(lock);
    return seen.insert(key).second;
}

} // namespace

Qo_Access::Qo_Access() = default;

Qo_Access::~Qo_Access()
{
    CloseDatabase();
}

void Qo_Access::SetBusyTimeout(int ms)
{
    g_busyTimeoutMs = ms;
}

int Qo_Access::GetBusyTimeout()
{
    return g_busyTimeoutMs;
}

void Qo_Access::OpenDatabase(const char* path)
{
    // No fixed buffer: a cut path would open another file.
    std::string connection = "Data Source=";
    connection += path ? path : "";
    ConnectDatabase(connection.c_str());
}

void Qo_Access::ConnectDatabase(const char* connectionString)
{
    // The old connection goes first, so a failed attempt leaves the object closed, not on its
    // former database.
    CloseDatabase();
    try {
        m_Connection = std::make_unique<db::Connection>();
    } catch (const std::bad_alloc&) {
        QoWriteLog(QoLogE, "m_Connection.CreateInstance  failed!");
        return;
    }
    m_Connection->SetBusyTimeout(GetBusyTimeout());
    try {
        m_Connection->Open(connectionString);
        m_bOpen = 1;
    } catch (const db::Error& e) {
        m_nLastError = e.Code();
        m_strLastError = e.Description();
        const char* source = connectionString ? connectionString : "";
        // The key joins source and reason, so the same file failing for another reason is logged
        // again.
        if (FirstOpenFailure(std::string(source) + '\n' + e.Description()))
            QoWriteLog(QoLogE, "Qo_Access Error %d : %s\r\n\t%s", e.Code(), e.Description().c_str(), source);
        m_Connection.reset();
    }
}

void Qo_Access::CloseDatabase()
{
    if (m_Connection) {
        // An Open that threw something other than db::Error leaves a connection with m_bOpen 0; it
        // is dropped without Close.
        if (m_bOpen)
            m_Connection->Close();
        m_Connection.reset();
    }
    m_bOpen = 0;
}

bool Qo_Access::IsNoConn()
{
    if (m_bOpen && m_Connection)
        return false;
    QoWriteLog(QoLogE, "Qo_Access::IsNoConn() 数据库还没有打开！");
    return true;
}

void Qo_Access::LogComError(const char* sql, const db::Error& error)
{
    m_nLastError = error.Code();
    m_strLastError = error.Description();
    if (sql)
        QoWriteLog(QoLogE, "Qo_Access SQL Error %d : %s\r\n\tSQL=%s", m_nLastError, m_strLastError.c_str(), sql);
    else
        QoWriteLog(QoLogE, "Qo_Access Error %d : %s", m_nLastError, m_strLastError.c_str());
}

template <class Step>
bool Qo_Access::Attempt(const char* sql, Step&& step)
{
    if (IsNoConn())
        return false;
    // sql serves the log line alone; what runs is step. Exceptions other than db::Error pass on to
    // the caller.
    try {
        step();
        return true;
    } catch (const db::Error& e) {
        LogComError(sql, e);
        return false;
    }
}

bool Qo_Access::ExecuteSql(db::SqlText sql, db::Params params)
{
    return Attempt(sql.c_str(), [&] { m_Connection->Execute(sql, params); });
}

db::RecordsetPtr Qo_Access::OpenRecordset(db::SqlText sql, db::Params params)
{
    db::RecordsetPtr rs;
    // rs is assigned only when the call returns, so after an error it is still null.
    Attempt(sql.c_str(), [&] { rs = m_Connection->OpenRecordset(sql, params); });
    return rs;
}

int Qo_Access::OpenScalar(db::SqlText sql, db::Params params, db::RecordsetPtr* rs)
{
    // Tested here so that a closed database gives kNotOpen and not kNoRow; IsNoConn is called just
    // for its log line.
    if (!IsOpen()) {
        IsNoConn();
        return kNotOpen;
    }
    *rs = OpenRecordset(sql, params);
    if (!*rs || (*rs)->IsEOF() || (*rs)->GetFieldCount() < 1)
        return kNoRow;
    return 0;
}

int Qo_Access::GetScalarInt(db::SqlText sql, db::Params params)
{
    db::RecordsetPtr rs;
    if (int rc = OpenScalar(sql, params, &rs))
        return rc;
    const db::Field& f = rs->GetField(0);
    if (f.type != db::FieldType::SmallInt && f.type != db::FieldType::Integer)
        return kNotInteger;
    return static_cast<int>(f.integer);
}

int Qo_Access::GetScalarText(db::SqlText sql, db::Params params, char (&buffer)[kScalarTextSize])
{
    std::memset(buffer, 0, sizeof buffer);
    db::RecordsetPtr rs;
    if (int rc = OpenScalar(sql, params, &rs))
        return rc;
    CopyCut(buffer, kScalarTextSize, FieldAsText(rs->GetField(0)));
    return 0;
}

bool Qo_Access::BeginTrans()
{
    return Attempt("BEGIN IMMEDIATE", [&] { m_Connection->BeginTrans(); });
}

bool Qo_Access::CommitTrans()
{
    if (Attempt("COMMIT", [&] { m_Connection->CommitTrans(); }))
        return true;
    // Ends the transaction that a failed commit may have left open. If this fails too, its error
    // replaces the commit's in m_nLastError.
    RollbackTrans();
    return false;
}

void Qo_Access::RollbackTrans()
{
    // IsOpen is used instead of IsNoConn, so a rollback on a closed database writes no log line.
    if (!IsOpen())
        return;
    try {
        m_Connection->RollbackTrans();
    } catch (const db::Error& e) {
        LogComError("ROLLBACK", e);
    }
}

int Qo_Access::GetFieldInt(db::Recordset* recordset, const char* column)
{
    if (!recordset || !column)
        return 0;
    try {
        const db::Field& f = recordset->GetField(column);
        if (f.type == db::FieldType::SmallInt || f.type == db::FieldType::Integer)
            return static_cast<int>(f.integer);
    } catch (const db::Error& e) {
        // The null sql selects the log form without a statement; the caller gets 0, as for NULL.
        LogComError(nullptr, e);
    }
    return 0;
}

int Qo_Access::GetFieldText(db::Recordset* recordset, const char* column, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = 0;
    if (!recordset || !column) {
        std::memset(buffer, 0, static_cast<size_t>(size));
        return 0;
    }
    try {
        return CopyCut(buffer, size, FieldAsText(recordset->GetField(column)));
    } catch (const db::Error& e) {
        // The error came before CopyCut ran, so only the first byte had been cleared until now.
        std::memset(buffer, 0, static_cast<size_t>(size));
        LogComError(nullptr, e);
        return 0;
    }
}
