// Qo_Access: the generic wrapper around one database connection. Every operation
// tests the open flag first and catches every engine error: the error's code and
// text are kept, a level-5 line names the statement (with its placeholders, never
// the bound values), and the operation returns its failure value.
//
// Threads: one Qo_Access is used by one thread at a time; separate objects have
// separate connections and wait for each other's locks up to the busy time-out.
#pragma once

#include <memory>
#include <string>

#include "platform/db/connection.h"

class Qo_Access {
public:
    static constexpr int kScalarTextSize = 512;
    // GetScalarInt's answers that are not values.
    static constexpr int kNotInteger = -21;
    static constexpr int kNoRow = -321;
    static constexpr int kNotOpen = -54321;

    Qo_Access();
    virtual ~Qo_Access();
    Qo_Access(const Qo_Access&) = delete;
    Qo_Access& operator=(const Qo_Access&) = delete;

    void OpenDatabase(const char* path);
    void ConnectDatabase(const char* connectionString);
    void CloseDatabase();
    bool IsOpen() const { return m_bOpen != 0; }

    // A statement without result rows.
    bool ExecuteSql(db::SqlText sql, db::Params params = {});
    // All result rows, or null when not open or on an error.
    db::RecordsetPtr OpenRecordset(db::SqlText sql, db::Params params = {});
    // First column of the first row when it is a 16- or 32-bit integer; kNotInteger
    // for any other type (NULL, text, an integer beyond 32 bits), kNoRow when there
    // is no row or the statement failed, kNotOpen when the database is not open.
    int GetScalarInt(db::SqlText sql, db::Params params = {});
    // First column of the first row as text, cut to 511 bytes at a character
    // boundary (NULL: empty); 0, kNoRow (also on an error) or kNotOpen. The buffer
    // is cleared first.
    int GetScalarText(db::SqlText sql, db::Params params, char (&buffer)[kScalarTextSize]);

    // A write transaction around several statements: BeginTrans, then CommitTrans,
    // or RollbackTrans when any step failed. CommitTrans rolls back itself when
    // the commit fails.
    bool BeginTrans();
    bool CommitTrans();
    void RollbackTrans();

    void LogComError(const char* sql, const db::Error& error);

    // The named column of the recordset's current row: the value of a 16- or 32-bit
    // integer, else 0.
    int GetFieldInt(db::Recordset* recordset, const char* column);
    // Clears the buffer, then copies the column's text cut to size - 1 bytes at a
    // character boundary (NULL: empty); returns the bytes copied.
    int GetFieldText(db::Recordset* recordset, const char* column, char* buffer, int size);

    int GetLastErrorCode() const { return m_nLastError; }
    const std::string& GetLastErrorText() const { return m_strLastError; }

    // The busy time-out of connections opened from now on (default 5,000 ms).
    static void SetBusyTimeout(int ms);
    static int GetBusyTimeout();

private:
    // True, with the level-5 line, when the database is not open.
    bool IsNoConn();
    // Runs step when open; an engine error is logged with sql and gives false.
    template <class Step>
    bool Attempt(const char* sql, Step&& step);
    // Runs a statement for its first value, left as rs's current row; 0, or
    // kNoRow or kNotOpen.
    int OpenScalar(db::SqlText sql, db::Params params, db::RecordsetPtr* rs);

    std::unique_ptr<db::Connection> m_Connection;
    std::string m_strLastError;
    int m_nLastError = 0;
    unsigned char m_bOpen = 0;
};
