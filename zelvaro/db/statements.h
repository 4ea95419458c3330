// The viewer's tables and statements. Every value is a '?' bound at run time;
// the only identifiers chosen at run time (A2's sort column) come from a fixed
// table of whole statements.
#pragma once

#include <span>

#include "platform/db/sql_text.h"

namespace zelvaro_sql {

// Texts compare without case, as the file's first engine compared them.
inline constexpr db::SqlText kUserLoginSchema[] = {
    "CREATE TABLE userlogin (id INTEGER PRIMARY KEY, username TEXT COLLATE NOCASE, loginmode INTEGER, "
    "logintime TEXT COLLATE NOCASE)"};
inline constexpr db::SqlText kAlarmSchema[] = {
    "CREATE TABLE alarm (dev_id TEXT COLLATE NOCASE, dev_sn TEXT COLLATE NOCASE, alarmtime TEXT COLLATE NOCASE, "
    "wtype INTEGER, ftype INTEGER, areaname TEXT COLLATE NOCASE, download INTEGER, recycle INTEGER, "
    "dev_user TEXT COLLATE NOCASE, filename TEXT COLLATE NOCASE)",
    "CREATE INDEX alarm_user_dev_time ON alarm (dev_user, dev_id, alarmtime)"};
inline constexpr db::SqlText kAutoPlaySchema[] = {
    "CREATE TABLE auto_play (dev_id TEXT COLLATE NOCASE, channel INTEGER, enable INTEGER, "
    "dev_location TEXT COLLATE NOCASE, play INTEGER, record INTEGER, stream INTEGER)"};

struct TableSchema {
    const char* name;
    std::span<const db::SqlText> create; // the table, then its indexes
};
inline constexpr TableSchema kTables[] = {
    {"userlogin", kUserLoginSchema},
    {"alarm", kAlarmSchema},
    {"auto_play", kAutoPlaySchema},
};

inline constexpr db::SqlText kTableExists = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?";

// Login history. logintime is the local time text "YYYY-MM-DD HH:MM:SS".
inline constexpr db::SqlText L1 = "SELECT count(*) FROM userlogin WHERE username = ? AND loginmode = ?";
inline constexpr db::SqlText L2 =
    "INSERT INTO userlogin (username, loginmode, logintime) VALUES (?, ?, datetime('now', 'localtime'))";
inline constexpr db::SqlText L3 =
    "UPDATE userlogin SET logintime = datetime('now', 'localtime') WHERE username = ? AND loginmode = ?";
inline constexpr db::SqlText L4 = "SELECT id, username, loginmode, logintime FROM userlogin ORDER BY logintime DESC";

// Alarms. alarmtime is the server's text, year first, so text order is time order.
#define ZELVARO_ALARM_COLUMNS "SELECT dev_id, dev_sn, alarmtime, wtype, ftype, areaname, download, recycle FROM alarm "
inline constexpr db::SqlText A1 = ZELVARO_ALARM_COLUMNS "WHERE dev_user = ? ORDER BY alarmtime DESC";

struct SortStatement {
    int listColumn;
    db::SqlText ascending;
    db::SqlText descending;
};
#define ZELVARO_ALARM_SORT(listColumn, column)                                  \
    {listColumn, ZELVARO_ALARM_COLUMNS "WHERE dev_user = ? ORDER BY " column " ASC", \
     ZELVARO_ALARM_COLUMNS "WHERE dev_user = ? ORDER BY " column " DESC"}
inline constexpr SortStatement A2[] = {
    ZELVARO_ALARM_SORT(1, "alarmtime"),
    ZELVARO_ALARM_SORT(2, "dev_id"),
    ZELVARO_ALARM_SORT(3, "wtype"),
    ZELVARO_ALARM_SORT(5, "ftype"),
};
#undef ZELVARO_ALARM_SORT
#undef ZELVARO_ALARM_COLUMNS

inline constexpr db::SqlText A3 =
    "SELECT alarmtime FROM alarm WHERE dev_id = ? AND dev_user = ? ORDER BY alarmtime DESC LIMIT 1";
inline constexpr db::SqlText A4 =
    "SELECT count(*) FROM alarm WHERE dev_user = ? AND dev_id = ? AND alarmtime = ? AND ftype = ?";
inline constexpr db::SqlText A5 =
    "INSERT INTO alarm (dev_id, dev_sn, alarmtime, wtype, ftype, areaname, download, recycle, dev_user) "
    "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)";
inline constexpr db::SqlText A6 =
    "DELETE FROM alarm WHERE dev_id = ? AND dev_sn = ? AND dev_user = ? AND ftype = ? AND alarmtime BETWEEN ? AND ?";
inline constexpr db::SqlText A7 =
    "UPDATE alarm SET download = ?, filename = ? WHERE dev_id = ? AND dev_sn = ? AND alarmtime = ? AND ftype = ?";
inline constexpr db::SqlText A8 =
    "SELECT filename FROM alarm WHERE dev_id = ? AND dev_sn = ? AND wtype = ? AND alarmtime = ? AND dev_user = ? "
    "AND ftype = ?";

// Auto-play tour; rows come back in the order they were first stored.
inline constexpr db::SqlText P1 =
    "SELECT dev_id, channel, dev_location, play, record, stream FROM auto_play WHERE enable = 1 ORDER BY rowid";
inline constexpr db::SqlText P2 = "UPDATE auto_play SET enable = 0";
inline constexpr db::SqlText P3 = "SELECT count(*) FROM auto_play WHERE dev_id = ? AND channel = ?";
inline constexpr db::SqlText P4 =
    "UPDATE auto_play SET enable = ?, dev_location = ?, play = ?, record = ?, stream = ? WHERE dev_id = ? AND "
    "channel = ?";
inline constexpr db::SqlText P5 =
    "INSERT INTO auto_play (dev_id, channel, enable, dev_location, play, record, stream) VALUES (?, ?, ?, ?, ?, ?, ?)";

} // namespace zelvaro_sql
