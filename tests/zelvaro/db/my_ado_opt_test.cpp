/*
 * Exercises the database classes through real files: a test runs CMyAdoOpt or its base calls on a
 * player_data.db in a private folder, then has the sqlite3 tool read the file back, so that
 * expected rows do not depend on the code under test. The fixture sets the home folder variable
 * before a database object is built, because the object finds its path there. Log lines and the
 * busy time-out belong to the whole process and are reset between tests. Helpers build alarms and
 * tour items from zeroed structures and turn a stored tour into text to compare. Database objects
 * sit in a block of their own where the test needs them closed before the next step.
 */
#include "zelvaro/db/my_ado_opt.h"

#include <atomic>
#include <ctime>
#include <tuple>
#include <cstring>
#include <thread>

#include "tests/zelvaro/db/db_test_util.h"

using dbtest::LogLines;
using dbtest::Sqlite;

namespace {

// The message a call logs when no database is open. Tests count it to tell how many calls got as
// far as needing a connection.
const char kNoConn[] = "Qo_Access::IsNoConn() 数据库还没有打开！";

// The fixture is built anew for each test, so home makes the folder and sets its variable before
// SetUp runs and before a test can construct a CMyAdoOpt.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The collector is one object for the whole program. Without this, lines of earlier tests
        // would be counted in this one's exact counts.
        LogLines::Get().Clear();
        Qo_Access::SetBusyTimeout(db::Connection::kDefaultBusyTimeoutMs);
    }
    // The time-out is set on the class and not on an object, so a test that shortens it would
    // otherwise hand its value on to the next one.
    void TearDown() override { Qo_Access::SetBusyTimeout(db::Connection::kDefaultBusyTimeoutMs); }

    std::string Db() const { return home.DbPath(); }
    dbtest::HomeFolder home;
};

// The fields are zero-padded and run from year to second, so comparing two of these texts as
// strings also compares the times. RecordLogin's test relies on that.
std::string LocalNow()
{
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

// An alarm with fixed serial number, type and recycle flag. The default area name holds quotes and
// multi-byte characters, so a value pasted into SQL instead of bound would show up. Nothing here
// checks lengths: the texts passed must fit their fields.
ST_ALARM_MSG_T Alarm(const char* devId, const char* time, int ftype = 16, const char* area = "前门 'north' 区")
{
    ST_ALARM_MSG_T a{};
    std::strcpy(a.DevId, devId);
    std::strcpy(a.DevSn, "SN-0001");
    std::strcpy(a.Time, time);
    a.WType = 3;
    a.FType = ftype;
    std::strcpy(a.AreaName, area);
    a.Recycle = 1;
    return a;
}

// The structure starts as zeroes and at most size minus one bytes are copied, so both texts stay
// terminated even when they are cut.
AutoPlayItem Item(const char* devId, int channel, const char* location, unsigned play = 1, unsigned record = 0,
                  unsigned stream = 1)
{
    AutoPlayItem it{};
    it.enable = 1;
    std::strncpy(it.dev_id, devId, sizeof it.dev_id - 1);
    std::strncpy(it.dev_location, location, sizeof it.dev_location - 1);
    it.channel = static_cast<std::uint16_t>(channel);
    it.play = play;
    it.record = record;
    it.stream = static_cast<std::uint16_t>(stream);
    return it;
}

// The tour as "dev_id|channel|location|play|record|stream" lines.
std::string Tour(CMyAdoOpt& db)
{
    std::vector<AutoPlayItem> items;
    EXPECT_TRUE(db.GetAutoPlayList(&items));
    std::string text;
    for (const AutoPlayItem& it : items) {
        // Only enabled rows belong to the tour. A row switched off by a save must not come back
        // from GetAutoPlayList.
        EXPECT_EQ(it.enable, 1u);
        text += std::string(it.dev_id) + "|" + std::to_string(it.channel) + "|" + it.dev_location + "|" +
                std::to_string(it.play) + "|" + std::to_string(it.record) + "|" + std::to_string(it.stream) + "\n";
    }
    return text;
}

TEST_F(DbTest, NewFileGetsTheSchemaWithTheExactNames)
{
    {
        // The block closes the connection before the tool reads the schema, and before the second
        // object opens the file.
        CMyAdoOpt db;
        ASSERT_TRUE(db.IsOpen());
        EXPECT_EQ(db.GetPath(), Db());
    }
    // The comparison covers table order, column order, collations and the index, so any change to
    // the schema text has to be made here too.
    EXPECT_EQ(Sqlite(Db(), ".schema"),
              "CREATE TABLE userlogin (id INTEGER PRIMARY KEY, username TEXT COLLATE NOCASE, loginmode INTEGER, "
              "logintime TEXT COLLATE NOCASE);\n"
              "CREATE TABLE alarm (dev_id TEXT COLLATE NOCASE, dev_sn TEXT COLLATE NOCASE, alarmtime TEXT COLLATE "
              "NOCASE, wtype INTEGER, ftype INTEGER, areaname TEXT COLLATE NOCASE, download INTEGER, recycle "
              "INTEGER, dev_user TEXT COLLATE NOCASE, filename TEXT COLLATE NOCASE);\n"
              "CREATE INDEX alarm_user_dev_time ON alarm (dev_user, dev_id, alarmtime);\n"
              "CREATE TABLE auto_play (dev_id TEXT COLLATE NOCASE, channel INTEGER, enable INTEGER, dev_location "
              "TEXT COLLATE NOCASE, play INTEGER, record INTEGER, stream INTEGER);\n");
    // One "created" line comes from the first object. The later count of "Database " is still 1,
    // which shows that the second object reported neither a creation nor added tables.
    EXPECT_EQ(LogLines::Get().Count("Database " + Db() + " created"), 1);

    // A second object finds the tables and writes nothing.
    std::string before = dbtest::ReadFile(Db());
    { CMyAdoOpt again; EXPECT_TRUE(again.IsOpen()); }
    // The whole file is compared byte for byte, so even a write that left the rows alone would be
    // noticed.
    EXPECT_EQ(dbtest::ReadFile(Db()), before);
    EXPECT_EQ(LogLines::Get().Count("Database "), 1);
}

TEST_F(DbTest, ExistingFileKeepsItsRowsAndGainsOnlyTheMissingTables)
{
    // This userlogin lacks the NOCASE collations, and notes is a table the program does not know.
    // Neither may be replaced or dropped when the missing tables are added.
    Sqlite(Db(), "CREATE TABLE userlogin (id INTEGER PRIMARY KEY, username TEXT, loginmode INTEGER, logintime TEXT);"
                 "INSERT INTO userlogin VALUES (7, 'kept', 1, '2020-01-01 00:00:00');"
                 "CREATE TABLE notes (x);");
    {
        CMyAdoOpt db;
        ASSERT_TRUE(db.IsOpen());
    }
    EXPECT_EQ(Sqlite(Db(), "SELECT * FROM userlogin"), "7|kept|1|2020-01-01 00:00:00\n");
    EXPECT_EQ(Sqlite(Db(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              "alarm\nauto_play\nnotes\nuserlogin\n");
    // The line names just the two tables that were absent, so userlogin was recognised although
    // its definition differs.
    EXPECT_EQ(LogLines::Get().Count("tables added: alarm, auto_play"), 1);
}

TEST_F(DbTest, FileThatIsNotADatabaseFailsEveryCallAndStaysAsItWas)
{
    // A fixed seed gives the same 8192 bytes in each run, so the result does not vary with the
    // content.
    std::string junk(8192, 0);
    unsigned seed = 12345;
    for (char& c : junk)
        c = static_cast<char>(rand_r(&seed));
    { std::ofstream(Db(), std::ios::binary) << junk; }

    // Both outputs start out filled. An empty text and an empty list after the failed calls then
    // prove that the calls cleared them, not that they were never touched.
    char text[Qo_Access::kScalarTextSize] = "x";
    std::vector<AutoPlayItem> items{Item("A", 0, "a")};
    ST_ALARM_MSG_T alarm = Alarm("DEV1", "2013-08-01 12:30:05");
    AutoPlayItem one = Item("A", 0, "a");
    int calls = 0;
    for (int pass = 0; pass < 2; ++pass) { // a second object does not name the file again
        CMyAdoOpt db;
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(db.RecordLogin("u"));
        EXPECT_FALSE(db.AddAlarm(&alarm, "u"));
        EXPECT_FALSE(db.GetAlarmFileName("DEV1", "SN", 3, "t", "u", 16, text));
        EXPECT_STREQ(text, "");
        EXPECT_EQ(db.OpenRecordset("SELECT count(*) FROM alarm"), nullptr);
        EXPECT_EQ(db.OpenLoginHistory(), nullptr);
        EXPECT_EQ(db.OpenAlarms("u"), nullptr);
        EXPECT_EQ(db.OpenAlarmsSorted("u", 1, true), nullptr);
        // A query without a connection answers kNotOpen, which callers can tell apart from kNoRow,
        // the answer for an open database with no matching row.
        EXPECT_EQ(db.GetNewestAlarmTime("DEV1", "u", text), Qo_Access::kNotOpen);
        EXPECT_FALSE(db.DeleteAlarms("DEV1", "SN", 16, "a", "b", "u"));
        EXPECT_FALSE(db.SetAlarmFile("DEV1", "SN", "t", 16, 1, "f"));
        EXPECT_FALSE(db.GetAutoPlayList(&items));
        EXPECT_TRUE(items.empty());
        EXPECT_FALSE(db.SaveAutoPlayList(&one, 1));
        // Must equal the number of calls above that need a connection, from RecordLogin to
        // SaveAutoPlayList. Two passes give 24 and the raw query below makes 25; a call added to
        // the loop has to be added here as well.
        calls += 12;
    }
    // The base class is tried directly as a third opener of the same file, and it must not log the
    // file's path again either.
    Qo_Access raw;
    raw.OpenDatabase(Db().c_str());
    EXPECT_EQ(raw.GetScalarInt("SELECT count(*) FROM alarm"), Qo_Access::kNotOpen);
    EXPECT_EQ(raw.GetLastErrorCode(), 26); // not a database
    calls += 1;

    // Three objects tried the file, yet the reason and the path are logged once each, while the
    // refusal line appears for each of the 25 calls.
    EXPECT_EQ(LogLines::Get().Count("file is not a database"), 1) << LogLines::Get().All();
    EXPECT_EQ(LogLines::Get().Count("Data Source=" + Db()), 1);
    EXPECT_EQ(LogLines::Get().Count(kNoConn), calls);
    // No call may have repaired, truncated or replaced the file.
    EXPECT_EQ(dbtest::ReadFile(Db()), junk);
}

TEST_F(DbTest, FolderWhereTheFileCannotBeCreatedIsReported)
{
    std::string missing = home.Dir() + "/no/such/folder";
    // The variable is changed before the object is built, since the path is taken from it. The
    // folder that home removes at the end is still the original one.
    home.Set(missing);
    CMyAdoOpt db;
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(LogLines::Get().Count("Data Source=" + missing + "/player_data.db"), 1);
    EXPECT_FALSE(db.RecordLogin("u"));
    // Opening must not create the missing folders on the way.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(DbTest, RecordLoginKeepsOneRowPerUserWithTheLocalTime)
{
    CMyAdoOpt db;
    // Times taken before and after bracket the stored one, so the test needs no fixed clock.
    std::string before = LocalNow();
    ASSERT_TRUE(db.RecordLogin("o'brien"));
    // The second login of the same user must leave one row, hence the count of 1 below. The quote
    // in the name would break a statement that pasted it in.
    ASSERT_TRUE(db.RecordLogin("o'brien"));
    std::string after = LocalNow();

    std::string row = Sqlite(Db(), "SELECT count(*), username, loginmode, logintime FROM userlogin");
    // Only the length of the sample row counts here, not its date. It guarantees that the two
    // substr calls below are in range: 12 characters of "1|o'brien|1|", then 19 of time.
    ASSERT_EQ(row.size(), std::string("1|o'brien|1|2026-12-19 05:14:26\n").size()) << row;
    EXPECT_EQ(row.substr(0, 12), "1|o'brien|1|");
    std::string time = row.substr(12, 19);
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);
    // The bracket alone would accept other texts that happen to sort between the two, so the
    // layout is parsed as well.
    tm parsed{};
    EXPECT_NE(strptime(time.c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr) << time;
}

TEST_F(DbTest, LoginHistoryListsTheNewestLoginFirst)
{
    { CMyAdoOpt create; }
    // The rows go in out of order, and two of them lie one second apart: 用户 at 10:00:01 must come
    // before mid at 10:00:00.
    Sqlite(Db(), "INSERT INTO userlogin (username, loginmode, logintime) VALUES "
                 "('mid', 1, '2024-05-02 10:00:00'), ('old', 1, '2023-12-31 23:59:59'),"
                 "('new', 1, '2025-01-01 00:00:00'), ('用户', 1, '2024-05-02 10:00:01')");
    CMyAdoOpt db;
    db::RecordsetPtr rs = db.OpenLoginHistory();
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetRecordCount(), 4);
    std::string names;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        char name[128];
        db.GetFieldText(rs.get(), "username", name, sizeof name);
        names += std::string(name) + ",";
        EXPECT_EQ(db.GetFieldInt(rs.get(), "loginmode"), 1);
        EXPECT_GT(db.GetFieldInt(rs.get(), "id"), 0);
    }
    EXPECT_EQ(names, "new,用户,mid,old,");
}

TEST_F(DbTest, AddAlarmStoresEachAlarmOncePerUser)
{
    CMyAdoOpt db;
    ST_ALARM_MSG_T a = Alarm("DEV1", "2013-08-01 12:30:05");
    EXPECT_TRUE(db.AddAlarm(&a, "alice"));
    // Storing the same alarm again for the same user returns false and adds no row. Bob's copy is
    // accepted because the user is part of what makes an alarm a duplicate.
    EXPECT_FALSE(db.AddAlarm(&a, "alice"));
    EXPECT_TRUE(db.AddAlarm(&a, "bob"));
    // quote() prints NULL for a missing file name and '' for an empty one, which plain output
    // would show alike.
    EXPECT_EQ(Sqlite(Db(), "SELECT dev_id, dev_sn, alarmtime, wtype, ftype, areaname, download, recycle, dev_user, "
                           "quote(filename) FROM alarm ORDER BY dev_user"),
              "DEV1|SN-0001|2013-08-01 12:30:05|3|16|前门 'north' 区|0|1|alice|NULL\n"
              "DEV1|SN-0001|2013-08-01 12:30:05|3|16|前门 'north' 区|0|1|bob|NULL\n");
}

TEST_F(DbTest, EightObjectsOnEightThreadsStoreTheSameAlarmsOnce)
{
    { CMyAdoOpt create; }
    // The schema exists before the threads start, so they compete over rows and not over creating
    // tables. The times run from 10:00:00 to 10:03:19, all different.
    std::vector<ST_ALARM_MSG_T> alarms;
    for (int i = 0; i < 200; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "2024-03-01 10:%02d:%02d", i / 60, i % 60);
        alarms.push_back(Alarm("DEV9", time));
    }
    std::atomic<int> added{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each thread opens its own connection, so the check for an existing alarm and the
            // insert must hold together across connections.
            CMyAdoOpt db;
            for (const ST_ALARM_MSG_T& a : alarms)
                (db.AddAlarm(&a, "alice") ? added : failed)++;
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Each of the 200 alarms is won by exactly one thread and refused to the other seven, which
    // makes 1400 refusals.
    EXPECT_EQ(added, 200);
    EXPECT_EQ(failed, 7 * 200);
    EXPECT_EQ(Sqlite(Db(), "SELECT count(*), count(DISTINCT alarmtime) FROM alarm"), "200|200\n");
    // A refusal must mean "already stored". A save that failed on a lock would also return false,
    // but it would log an error.
    EXPECT_EQ(LogLines::Get().Count("Error"), 0) << LogLines::Get().All();
}

// The parameters are the list column's number, the SQL column it should sort by, and whether the
// order is ascending.
class AlarmSort : public DbTest, public ::testing::WithParamInterface<std::tuple<int, const char*, bool>> {};

TEST_P(AlarmSort, GivesTheOrderOfTheToolsOwnOrderBy)
{
    auto [listColumn, column, ascending] = GetParam();
    { CMyAdoOpt create; }
    // Distinct values in every sorted column, in an order no column shares.
    Sqlite(Db(), "INSERT INTO alarm (dev_id, dev_sn, alarmtime, wtype, ftype, areaname, download, recycle, dev_user) "
                 "VALUES ('C', 's', '2024-01-03 00:00:00', 2, 34, 'x', 0, 0, 'u'),"
                 "('a', 's', '2024-01-01 00:00:00', 4, 32, 'x', 0, 0, 'u'),"
                 "('D', 's', '2024-01-04 00:00:00', 1, 16, 'x', 0, 0, 'u'),"
                 "('b', 's', '2024-01-02 00:00:00', 3, 99, 'x', 0, 0, 'u'),"
                 "('E', 's', '2024-01-05 00:00:00', 5, 7, 'x', 0, 0, 'other')");
    // The tool sorts the same rows by the column's name. With wtype ascending both must give D, C,
    // b, a; with ftype ascending D, a, C, b. The row of user "other" has the lowest ftype, so a
    // missing user filter would put E first.
    std::string expected = Sqlite(Db(), std::string("SELECT dev_id FROM alarm WHERE dev_user = 'u' ORDER BY ") +
                                            column + (ascending ? " ASC" : " DESC"));
    CMyAdoOpt db;
    db::RecordsetPtr rs = db.OpenAlarmsSorted("u", listColumn, ascending);
    ASSERT_NE(rs, nullptr);
    std::string got;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        char id[128];
        db.GetFieldText(rs.get(), "dev_id", id, sizeof id);
        got += std::string(id) + "\n";
    }
    EXPECT_EQ(got, expected);
}

// Numbers 1, 2, 3 and 5 are the ones with a sort column. The next test covers the gap at 4 and the
// values outside the range.
INSTANTIATE_TEST_SUITE_P(EveryColumnAndDirection, AlarmSort,
                         ::testing::Values(std::make_tuple(1, "alarmtime", true), std::make_tuple(1, "alarmtime", false),
                                           std::make_tuple(2, "dev_id", true), std::make_tuple(2, "dev_id", false),
                                           std::make_tuple(3, "wtype", true), std::make_tuple(3, "wtype", false),
                                           std::make_tuple(5, "ftype", true), std::make_tuple(5, "ftype", false)));

TEST_F(DbTest, UnmappedSortColumnRunsNothing)
{
    // Closed on purpose: a statement that ran would log that it found no database.
    home.Set(home.Dir() + "/missing");
    CMyAdoOpt db;
    // Cleared after construction, so only the lines of the calls below are counted.
    LogLines::Get().Clear();
    for (int column : {0, 4, 6, 7, -1})
        EXPECT_EQ(db.OpenAlarmsSorted("u", column, true), nullptr);
    EXPECT_EQ(LogLines::Get().Count(kNoConn), 0);
    EXPECT_EQ(LogLines::Get().Count("has no sort order"), 5);
    // The counter-check: a mapped column does reach the closed database and logs the line. Without
    // it, the zero above could also mean that the message was worded differently.
    EXPECT_EQ(db.OpenAlarmsSorted("u", 1, true), nullptr);
    EXPECT_EQ(LogLines::Get().Count(kNoConn), 1);
}

TEST_F(DbTest, DeleteRemovesTheCheckedRowOnly)
{
    CMyAdoOpt db;
    // The three alarms differ from one another in type or time, and each is stored for two users.
    // A delete that ignored type, time or user would take too many rows.
    ST_ALARM_MSG_T picture = Alarm("DEV1", "2024-02-02 08:00:00", 16);
    ST_ALARM_MSG_T video = Alarm("DEV1", "2024-02-02 08:00:00", 32);
    ST_ALARM_MSG_T later = Alarm("DEV1", "2024-02-02 08:00:01", 16);
    for (const char* user : {"alice", "bob"}) {
        ASSERT_TRUE(db.AddAlarm(&picture, user));
        ASSERT_TRUE(db.AddAlarm(&video, user));
        ASSERT_TRUE(db.AddAlarm(&later, user));
    }
    // The start and end are the same moment, so the range must include its bounds for the row to
    // be found at all.
    ASSERT_TRUE(db.DeleteAlarms("DEV1", "SN-0001", 16, picture.Time, picture.Time, "alice"));
    EXPECT_EQ(Sqlite(Db(), "SELECT dev_user, alarmtime, ftype FROM alarm ORDER BY dev_user, alarmtime, ftype"),
              "alice|2024-02-02 08:00:00|32\nalice|2024-02-02 08:00:01|16\n"
              "bob|2024-02-02 08:00:00|16\nbob|2024-02-02 08:00:00|32\nbob|2024-02-02 08:00:01|16\n");
}

TEST_F(DbTest, NewestAlarmTimeAndStoredFileNameArePerUser)
{
    CMyAdoOpt db;
    char text[Qo_Access::kScalarTextSize];
    // An open database without a matching alarm gives kNoRow and an empty text.
    EXPECT_EQ(db.GetNewestAlarmTime("DEV1", "alice", text), Qo_Access::kNoRow);
    EXPECT_STREQ(text, "");
    ST_ALARM_MSG_T older = Alarm("DEV1", "2024-02-02 08:00:00");
    ST_ALARM_MSG_T newer = Alarm("DEV1", "2024-02-03 08:00:00");
    // This alarm is newer than alice's other one but belongs to another device, so it must not
    // answer for DEV1.
    ST_ALARM_MSG_T other = Alarm("DEV2", "2025-01-01 00:00:00");
    ASSERT_TRUE(db.AddAlarm(&older, "alice"));
    ASSERT_TRUE(db.AddAlarm(&other, "alice"));
    ASSERT_TRUE(db.AddAlarm(&newer, "bob"));
    EXPECT_EQ(db.GetNewestAlarmTime("DEV1", "alice", text), 0);
    EXPECT_STREQ(text, "2024-02-02 08:00:00"); // bob's newer alarm does not hide alice's
    EXPECT_EQ(db.GetNewestAlarmTime("dev1", "ALICE", text), 0); // texts compare without case
    EXPECT_STREQ(text, "2024-02-02 08:00:00");

    // Found but not downloaded: an empty name.
    EXPECT_TRUE(db.GetAlarmFileName("DEV1", "SN-0001", 3, older.Time, "alice", 16, text));
    EXPECT_STREQ(text, "");
    // The type is part of the lookup: the same alarm asked for with 32 instead of 16 is not found,
    // which differs from found with an empty name.
    EXPECT_FALSE(db.GetAlarmFileName("DEV1", "SN-0001", 3, older.Time, "alice", 32, text));
    // SetAlarmFile takes no user. The 1 is the download flag that is read back below.
    ASSERT_TRUE(db.SetAlarmFile("DEV1", "SN-0001", older.Time, 16, 1, "DEV1_20240202080000_16"));
    EXPECT_TRUE(db.GetAlarmFileName("DEV1", "SN-0001", 3, older.Time, "alice", 16, text));
    EXPECT_STREQ(text, "DEV1_20240202080000_16");
    db::RecordsetPtr rs = db.OpenAlarms("alice");
    ASSERT_NE(rs, nullptr);
    // Alice has two alarms; bob's must not be in her list.
    ASSERT_EQ(rs->GetRecordCount(), 2);
    rs->MoveNext(); // newest first: DEV2, then DEV1
    EXPECT_EQ(db.GetFieldInt(rs.get(), "download"), 1);
}

TEST_F(DbTest, SaveWhileTheToolHoldsTheFileFailsAndKeepsThePreviousTour)
{
    const AutoPlayItem first[] = {Item("CAM1", 0, "hall"), Item("CAM2", 3, "yard 'east'", 0, 1, 0)};
    {
        CMyAdoOpt db;
        ASSERT_TRUE(db.SaveAutoPlayList(first, 2));
    }
    const std::string previous = "CAM1|0|hall|1|0|1\nCAM2|3|yard 'east'|0|1|0\n";

    // Shortens the wait for the save that has to fail. It is set before the object that saves is
    // built.
    Qo_Access::SetBusyTimeout(300);
    dbtest::Child tool({"sqlite3", "-batch", Db()});
    ASSERT_TRUE(tool.Started());
    // The tool waits out the probes' brief read locks below (without a busy
    // time-out of its own its BEGIN fails at once when one is held).
    tool.Send(".timeout 10000\nBEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    // Locked when a connection that does not wait gets a busy answer.
    bool locked = false;
    // The tool takes its lock at a time the test cannot see, so it is probed for. A probe that
    // succeeds sleeps 10 ms and tries again, which bounds the wait at 3000 rounds; each round's
    // connection ends with the round and gives its read lock back.
    for (int i = 0; i < 3000 && !locked; ++i) {
        db::Connection probe;
        probe.SetBusyTimeout(0);
        try {
            probe.Open(("Data Source=" + Db()).c_str());
            probe.OpenRecordset("SELECT count(*) FROM auto_play");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } catch (const db::Error& e) {
            // SQLite keeps the primary result in the low byte and details above it. Extended code
            // 261, for example, is 256 + 5 and still means busy.
            locked = (e.Code() & 0xff) == 5;
        }
    }
    ASSERT_TRUE(locked);

    const AutoPlayItem second[] = {Item("CAM3", 0, "gate")};
    {
        CMyAdoOpt db;
        // The count below must cover this save alone, without lines from opening the locked file.
        LogLines::Get().Clear();
        EXPECT_FALSE(db.SaveAutoPlayList(second, 1));
        EXPECT_EQ(LogLines::Get().Count("Qo_Access SQL Error 5 : database is locked"), 1) << LogLines::Get().All();
    }
    // Ends the lock. Wait then closes the tool's input, which ends the tool, and its output shows
    // that the SELECT after BEGIN EXCLUSIVE ran.
    tool.Send("COMMIT;\n");
    std::string out;
    EXPECT_EQ(tool.Wait(&out), 0);
    EXPECT_EQ(out, "locked\n");

    CMyAdoOpt db;
    // The failed save must not have switched off or changed any row of the earlier tour.
    EXPECT_EQ(Tour(db), previous);
    // CAM4 appears with two channels and needs two rows, because device and channel together
    // identify an entry. CAM2 comes back with other texts and flags, to show that its row is
    // updated.
    const AutoPlayItem four[] = {Item("CAM2", 3, "yard"), Item("CAM4", 0, "roof", 1, 1, 0), Item("CAM4", 1, "roof"),
                                 Item("CAM5", 0, "库房 'B'", 0, 0, 1)};
    ASSERT_TRUE(db.SaveAutoPlayList(four, 4));
    // CAM2 keeps its row (and its place); CAM1 drops out of the tour but stays stored.
    EXPECT_EQ(Tour(db), "CAM2|3|yard|1|0|1\nCAM4|0|roof|1|1|0\nCAM4|1|roof|1|0|1\nCAM5|0|库房 'B'|0|0|1\n");
    EXPECT_EQ(Sqlite(Db(), "SELECT dev_id, enable FROM auto_play WHERE dev_id = 'CAM1'"), "CAM1|0\n");
}

TEST_F(DbTest, SaveLeavesAChannelStoredTwiceAlone)
{
    { CMyAdoOpt create; }
    // Two rows for the same device and channel leave open which one the item means.
    Sqlite(Db(), "INSERT INTO auto_play VALUES ('DUP', 0, 1, 'one', 0, 0, 0), ('DUP', 0, 1, 'two', 0, 0, 0)");
    CMyAdoOpt db;
    const AutoPlayItem items[] = {Item("DUP", 0, "new"), Item("NEW", 2, "n")};
    ASSERT_TRUE(db.SaveAutoPlayList(items, 2));
    // Both rows are out of the tour but keep their own locations, and "new" is written to neither.
    // The other item in the same save is still stored.
    EXPECT_EQ(Sqlite(Db(), "SELECT dev_id, enable, dev_location FROM auto_play ORDER BY rowid"),
              "DUP|0|one\nDUP|0|two\nNEW|1|n\n");
}

TEST_F(DbTest, TourTextsFillTheirFieldsAndAreCutAtACharacterBoundary)
{
    CMyAdoOpt db;
    AutoPlayItem full{};
    full.enable = 1;
    std::memset(full.dev_id, 'D', sizeof full.dev_id); // no terminator: the field's width ends it
    std::string location;
    while (location.size() < 130)
        location += "区";
    // The loop stops at 132 bytes, 44 characters of 3 bytes. The 128 copied are 42 whole
    // characters and two bytes of the next, without a terminator.
    std::memcpy(full.dev_location, location.data(), sizeof full.dev_location);
    ASSERT_TRUE(db.SaveAutoPlayList(&full, 1));
    // Lengths are taken from blobs to count bytes and not characters: both fields are stored at
    // full width.
    EXPECT_EQ(Sqlite(Db(), "SELECT length(CAST(dev_id AS BLOB)), length(CAST(dev_location AS BLOB)) FROM auto_play"),
              "64|128\n");
    std::vector<AutoPlayItem> items;
    ASSERT_TRUE(db.GetAutoPlayList(&items));
    ASSERT_EQ(items.size(), 1u);
    // Reading back needs room for a terminator. 63 of the 64 letters fit, and of the 127 bytes
    // left for the location 126 are used, so as not to split a character.
    EXPECT_EQ(std::string(items[0].dev_id), std::string(63, 'D'));
    EXPECT_EQ(std::string(items[0].dev_location), location.substr(0, 126)); // 42 whole characters of 3 bytes
}

TEST_F(DbTest, ScalarsAndFieldsOfEdgeValues)
{
    { CMyAdoOpt create; }
    CMyAdoOpt db;
    Qo_Access raw;
    raw.OpenDatabase(Db().c_str());
    ASSERT_TRUE(raw.IsOpen());
    EXPECT_EQ(raw.GetScalarInt("SELECT count(*) FROM alarm"), 0);
    EXPECT_EQ(raw.GetScalarInt("SELECT 32767"), 32767);
    // The lowest 32-bit value is still accepted, while 2147483648, one past the highest, is
    // reported as kNotInteger and not wrapped.
    EXPECT_EQ(raw.GetScalarInt("SELECT -2147483648"), INT32_MIN);
    EXPECT_EQ(raw.GetScalarInt("SELECT 2147483648"), Qo_Access::kNotInteger);
    EXPECT_EQ(raw.GetScalarInt("SELECT 'x'"), Qo_Access::kNotInteger);
    EXPECT_EQ(raw.GetScalarInt("SELECT NULL"), Qo_Access::kNotInteger);
    EXPECT_EQ(raw.GetScalarInt("SELECT 1 WHERE 0"), Qo_Access::kNoRow);

    std::string longText(509, 'a');
    longText += "区区"; // 515 bytes: the cut falls inside the first of them
    char text[Qo_Access::kScalarTextSize];
    EXPECT_EQ(raw.GetScalarText("SELECT ?", {longText}, text), 0);
    EXPECT_EQ(std::string(text), longText.substr(0, 509));
    // As text, NULL is a success with an empty result, unlike GetScalarInt, which answers
    // kNotInteger.
    EXPECT_EQ(raw.GetScalarText("SELECT NULL", {}, text), 0);
    EXPECT_STREQ(text, "");

    // Aliases supply the edge values without storing rows.
    db::RecordsetPtr rs = db.OpenRecordset("SELECT NULL AS n, 5000000000 AS big, 12 AS small, ? AS t", {"ab区"});
    ASSERT_NE(rs, nullptr);
    // Five bytes leave four for text. "ab区" has five, so a plain cut would keep two bytes of the
    // last character. The z filling makes a missing terminator visible.
    char small[5] = "zzzz";
    EXPECT_EQ(db.GetFieldText(rs.get(), "n", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(db.GetFieldText(rs.get(), "t", small, sizeof small), 2); // "ab" and not half of the character
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(db.GetFieldText(rs.get(), "big", text, sizeof text), 10);
    // 5000000000 does not fit an int and reads as 0, although its text above comes out in full.
    EXPECT_EQ(db.GetFieldInt(rs.get(), "big"), 0);
    // Column names match without regard to case. An unknown name gives 0, like an unreadable
    // number, and is told apart only by its log line.
    EXPECT_EQ(db.GetFieldInt(rs.get(), "SMALL"), 12);
    EXPECT_EQ(db.GetFieldInt(rs.get(), "nothing"), 0);
    EXPECT_EQ(LogLines::Get().Count("no column nothing"), 1);
}

TEST_F(DbTest, ErrorLinesNameTheStatementButNoValue)
{
    CMyAdoOpt db;
    // The table is dropped behind the open object's back, so AddAlarm's first query fails.
    Sqlite(Db(), "DROP TABLE alarm");
    ST_ALARM_MSG_T a = Alarm("SECRET-DEVICE", "2024-01-01 00:00:00");
    EXPECT_FALSE(db.AddAlarm(&a, "secret-user"));
    std::string all = LogLines::Get().All();
    // The logged statement still shows question marks where the values were bound.
    EXPECT_NE(all.find("Qo_Access SQL Error 1 : no such table: alarm\r\n\tSQL=SELECT count(*) FROM alarm WHERE "
                       "dev_user = ? AND dev_id = ?"),
              std::string::npos)
        << all;
    // Device and user use different capitals, so each search can only match its own value.
    EXPECT_EQ(all.find("SECRET"), std::string::npos);
    EXPECT_EQ(all.find("secret-user"), std::string::npos);
}

} // namespace
