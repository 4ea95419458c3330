// The database connection kit on SQLite: a connection to one file, transactions,
// statements of fixed text with bound values, and client-side recordsets.
//
// Every failure throws Error with the engine's extended result code and message;
// the connection also keeps them as its last error. Bound values never appear in
// an error.
//
// Threads: one connection is used by one thread at a time. Separate connections
// to the same file may be used from separate threads at once; the busy time-out
// says how long one waits for another's lock.
#pragma once

#include <chrono>
#include <exception>
#include <string>

#include "platform/db/recordset.h"
#include "platform/db/sql_text.h"

struct sqlite3;

namespace db {

class Error : public std::exception {
public:
    Error(int code, std::string description) : m_code(code), m_description(std::move(description)) {}
    int Code() const { return m_code; }
    const std::string& Description() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    int m_code;
    std::string m_description;
};

class Connection {
public:
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // connectionString is "Data Source=" followed by the file's path, which runs
    // to the end of the text. A missing file is created (empty); an existing one
    // is read once here, so a file that is not a database fails now and is left
    // as it was. A file that another connection keeps locked past the busy
    // time-out opens all the same; its statements fail while the lock lasts.
    void Open(const char* connectionString);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    // How long a statement waits for a lock another connection holds before it
    // fails with a busy error. Applies from the next statement.
    void SetBusyTimeout(int ms);

    // A write transaction: the write lock is taken at once, so two connections
    // that read and then write do not both read before either writes.
    void BeginTrans();
    void CommitTrans();
    // Harmless when no transaction is open (the engine may have ended it itself).
    void RollbackTrans();

    // A statement without result rows; returns the number of rows it changed.
    int Execute(SqlText sql, Params params = {});
    // A statement with result rows, all read before it returns.
    RecordsetPtr OpenRecordset(SqlText sql, Params params = {});

    int GetLastErrorCode() const { return m_lastCode; }
    const std::string& GetLastErrorText() const { return m_lastText; }

private:
    struct Statement;
    [[noreturn]] void Fail(int code, const std::string& text);
    [[noreturn]] void FailFromEngine(int code);
    static int OnBusy(void* self, int count);

    sqlite3* m_db = nullptr;
    int m_busyTimeoutMs = kDefaultBusyTimeoutMs;
    std::chrono::steady_clock::time_point m_busySince;
    int m_lastCode = 0;
    std::string m_lastText;
};

} // namespace db
