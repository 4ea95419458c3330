/*
 * Tests the database connection on real SQLite files: typed values, refused statements, error
 * codes, transactions between two connections, and opens that fail. The fixture makes a new folder
 * for each test and builds the source string from it, so no table carries over. Data goes in
 * through Execute and comes back through OpenRecordset, while failures are expected as db::Error
 * with an SQLite result code.
 */
#include "platform/db/connection.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X letters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/camc_dbkit_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/t.db";
        source = "Data Source=" + path;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir, path, source;
};

TEST_F(ConnectionTest, BoundValuesComeBackWithTheirTypes)
{
    db::Connection c;
    c.Open(source.c_str());
    c.Execute("CREATE TABLE t (v)");
    // The numbers sit at the edges of the types: 32767 is the largest 16-bit value, -32769 lies
    // one below the smallest, and 2147483648 is one above the largest 32-bit value. The last text
    // has 5 bytes, three for the character, a NUL and an x, so its length is given; taken as a C
    // string it would end after 3.
    const db::Params values = {nullptr, (const char*)nullptr, 32767, -32769, 2147483647, 2147483648LL,
                               "o'brien; DROP TABLE t; --", std::string_view("区\0x", 5)};
    for (const db::Param& p : values)
        EXPECT_EQ(c.Execute("INSERT INTO t VALUES (?)", {p}), 1);
    // Ordering by rowid keeps the order of insertion, which lets the rows be matched to the
    // expected ones by position.
    db::RecordsetPtr rs = c.OpenRecordset("SELECT v AS Value FROM t ORDER BY rowid");
    ASSERT_EQ(rs->GetRecordCount(), 8);
    struct Row {
        db::FieldType type;
        long long integer;
        std::string text;
    };
    const Row expected[] = {{db::FieldType::Null, 0, ""},
                            {db::FieldType::Null, 0, ""},
                            {db::FieldType::SmallInt, 32767, ""},
                            {db::FieldType::Integer, -32769, ""},
                            {db::FieldType::Integer, 2147483647, ""},
                            {db::FieldType::BigInt, 2147483648LL, ""},
                            {db::FieldType::Text, 0, "o'brien; DROP TABLE t; --"},
                            {db::FieldType::Text, 0, std::string("区\0x", 5)}};
    for (const Row& want : expected) {
        ASSERT_FALSE(rs->IsEOF());
        const db::Field& f = rs->GetField("value"); // names compare without case
        EXPECT_EQ(f.type, want.type);
        EXPECT_EQ(f.integer, want.integer);
        EXPECT_EQ(f.text, want.text);
        rs->MoveNext();
    }
    EXPECT_TRUE(rs->IsEOF());
    EXPECT_THROW(rs->GetField("value"), db::Error);
    // Brings back a current row. Without it the next call would throw for being at the end, and
    // the unknown name would not be tested.
    rs->MoveFirst();
    EXPECT_THROW(rs->GetField("other"), db::Error);
}

TEST_F(ConnectionTest, RefusesTextsThatWouldRunMoreOrOtherThanWritten)
{
    db::Connection c;
    c.Open(source.c_str());
    c.Execute("CREATE TABLE t (a, b)");
    struct Case {
        db::SqlText sql;
        std::initializer_list<db::Param> params;
        int code;
    };
    const Case cases[] = {
        {"INSERT INTO t VALUES (?, ?); DELETE FROM t", {1, 2}, SQLITE_MISUSE},
        {"INSERT INTO t VALUES (?, ?)", {1}, SQLITE_RANGE},
        {"INSERT INTO t VALUES (?, ?)", {1, 2, 3}, SQLITE_RANGE},
        {"INSERT INTO nowhere VALUES (?)", {1}, SQLITE_ERROR},
        {"   ", {}, SQLITE_MISUSE},
    };
    for (const Case& k : cases) {
        try {
            c.Execute(k.sql, k.params);
            // ADD_FAILURE does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << k.sql.c_str();
        } catch (const db::Error& e) {
            EXPECT_EQ(e.Code(), k.code) << k.sql.c_str();
            EXPECT_EQ(c.GetLastErrorCode(), k.code);
            EXPECT_EQ(c.GetLastErrorText(), e.Description());
        }
    }
    // A count of 0 shows that the text with two statements was refused before its first INSERT
    // ran.
    EXPECT_EQ(c.OpenRecordset("SELECT count(*) FROM t")->GetField(0).integer, 0);
}

TEST_F(ConnectionTest, ErrorsCarryTheExtendedCodeAndNoValue)
{
    db::Connection c;
    c.Open(source.c_str());
    c.Execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    c.Execute("INSERT INTO t VALUES (1, 'a')");
    try {
        // Key 1 is taken, so the insert fails on the primary key. The extended code names that
        // constraint, where the plain SQLITE_CONSTRAINT would not.
        c.Execute("INSERT INTO t VALUES (?, ?)", {1, "hidden-value"});
        FAIL();
    } catch (const db::Error& e) {
        EXPECT_EQ(e.Code(), SQLITE_CONSTRAINT_PRIMARYKEY);
        EXPECT_EQ(e.Description().find("hidden-value"), std::string::npos);
    }
}

TEST_F(ConnectionTest, RollbackDiscardsAndATransactionWaitsForAnother)
{
    db::Connection a, b;
    a.Open(source.c_str());
    a.Execute("CREATE TABLE t (v)");
    a.BeginTrans();
    a.Execute("INSERT INTO t VALUES (1)");
    a.RollbackTrans();
    a.RollbackTrans(); // none open: nothing happens
    EXPECT_EQ(a.OpenRecordset("SELECT count(*) FROM t")->GetField(0).integer, 0);

    b.Open(source.c_str());
    b.SetBusyTimeout(50);
    // The lock must be taken by BeginTrans itself: the second connection is expected to fail at
    // its own BeginTrans, after waiting 50 ms, and not at its first write.
    a.BeginTrans();
    try {
        b.BeginTrans();
        FAIL();
    } catch (const db::Error& e) {
        EXPECT_EQ(e.Code(), SQLITE_BUSY);
    }
    a.CommitTrans();
    b.BeginTrans();
    b.Execute("INSERT INTO t VALUES (2)");
    b.CommitTrans();
    // The rolled-back 1 is gone and the other connection's committed 2 is seen, so the count is 1.
    EXPECT_EQ(a.OpenRecordset("SELECT count(*) FROM t")->GetField(0).integer, 1);
}

TEST_F(ConnectionTest, OpenFailsForAFileThatIsNotADatabaseAndLeavesIt)
{
    const std::string junk = "this is not a database file, only text that is long enough to hold a header.....";
    { std::ofstream(path, std::ios::binary) << junk; }
    db::Connection c;
    try {
        c.Open(source.c_str());
        FAIL();
    } catch (const db::Error& e) {
        EXPECT_EQ(e.Code(), SQLITE_NOTADB);
    }
    // A failed open must leave the connection closed, since the same object is used for the next
    // attempts.
    EXPECT_FALSE(c.IsOpen());
    std::ostringstream now;
    now << std::ifstream(path, std::ios::binary).rdbuf();
    EXPECT_EQ(now.str(), junk);

    EXPECT_THROW(c.Open("Provider=x"), db::Error);
    EXPECT_THROW(c.Open(("Data Source=" + dir + "/none/t.db").c_str()), db::Error);
    EXPECT_THROW(c.Execute("SELECT 1"), db::Error); // not open
}

} // namespace
