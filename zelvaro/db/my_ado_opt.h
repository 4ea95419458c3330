// CMyAdoOpt: the viewer's database, "player_data.db" in the program folder
// (ZELVARO_HOME overrides), opened for the lifetime of the object. It holds every
// statement the viewer runs: callers pass values, never SQL.
//
// A missing file is created with the tables; an existing file is never rewritten,
// only the tables it lacks are added. A file that cannot be opened as a database
// leaves the object closed: every call then fails with its failure value.
//
// Threads: one object per thread and task (a dialog, a refresh pass, a save).
// Objects on separate threads wait for each other's writes up to the busy time-out.
#pragma once

#include <string>
#include <vector>

#include "tirvane/wanapi.h"
#include "zelvaro/db/access.h"
#include "zelvaro/db/auto_play_item.h"

class CMyAdoOpt {
public:
    static constexpr char kFileName[] = "player_data.db";
    static constexpr int kLoginModeAccount = 1;

    CMyAdoOpt();
    virtual ~CMyAdoOpt();
    CMyAdoOpt(const CMyAdoOpt&) = delete;
    CMyAdoOpt& operator=(const CMyAdoOpt&) = delete;

    bool IsOpen() const { return m_db.IsOpen(); }
    const std::string& GetPath() const { return m_path; }

    // The user's login history entry with mode 1: added, or its time renewed.
    bool RecordLogin(const char* user);
    // Stores the alarm for the user; false when that user already has it (same
    // device, time and file kind) or on an error.
    bool AddAlarm(const ST_ALARM_MSG_T* alarm, const char* user);
    // The stored file name of one alarm; true when the alarm's row was found (its
    // name may be empty: not downloaded yet).
    bool GetAlarmFileName(const char* devId, const char* devSn, int wtype, const char* alarmTime, const char* user,
                          int ftype, char (&fileName)[Qo_Access::kScalarTextSize]);
    db::RecordsetPtr OpenRecordset(db::SqlText sql, db::Params params = {});

    // L4: id, username, loginmode, logintime of every login, newest first.
    db::RecordsetPtr OpenLoginHistory();
    // A1: the user's alarms (dev_id, dev_sn, alarmtime, wtype, ftype, areaname,
    // download, recycle), newest first.
    db::RecordsetPtr OpenAlarms(const char* user);
    // A2: the same, ordered by the alarm list's column 1 (time), 2 (device id),
    // 3 (alarm kind) or 5 (file kind); null, without touching the database, for
    // any other column.
    db::RecordsetPtr OpenAlarmsSorted(const char* user, int listColumn, bool ascending);
    // A3: the newest alarm time stored for the user's device; 0, or
    // Qo_Access::kNoRow when none is stored, or Qo_Access::kNotOpen.
    int GetNewestAlarmTime(const char* devId, const char* user, char (&alarmTime)[Qo_Access::kScalarTextSize]);
    // A6: deletes the user's alarms of one device and file kind whose time lies
    // in [fromTime, toTime].
    bool DeleteAlarms(const char* devId, const char* devSn, int ftype, const char* fromTime, const char* toTime,
                      const char* user);
    // A7: marks an alarm's file as stored under fileName (no folder, no extension).
    bool SetAlarmFile(const char* devId, const char* devSn, const char* alarmTime, int ftype, int download,
                      const char* fileName);
    // P1: the enabled tour rows, in the order first stored; false (and no rows)
    // when the database cannot be read.
    bool GetAutoPlayList(std::vector<AutoPlayItem>* items);
    // P2-P5 in one transaction: every row disabled, then each item updated or
    // added. On any failure nothing changes and the previous tour stays.
    bool SaveAutoPlayList(const AutoPlayItem* items, int count);

    // Readers of the recordsets above.
    int GetFieldInt(db::Recordset* recordset, const char* column) { return m_db.GetFieldInt(recordset, column); }
    int GetFieldText(db::Recordset* recordset, const char* column, char* buffer, int size)
    {
        return m_db.GetFieldText(recordset, column, buffer, size);
    }

private:
    void CreateMissingTables(bool fileExisted);

    Qo_Access m_db;
    std::string m_path;
};
