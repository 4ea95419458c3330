/*
 * Keeps the login history, the alarms and the auto-play tour in one SQLite file, reached through
 * the single connection m_db. Creating the object opens the file and adds missing tables; if
 * adding them fails, the connection is closed again. Writes that depend on a row count run in a
 * transaction with that count, so it still holds when the write follows. Values are bound to each
 * '?' by position, so an argument list follows its statement's order, not the method's.
 */
#include "zelvaro/db/my_ado_opt.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/win/module_path.h"
#include "util/log.h"
#include "zelvaro/db/statements.h"

using namespace zelvaro_sql;
using db::Param;

namespace {

// A count that did not answer a number writes nothing.
bool CountFailed(int count)
{
    return count < 0;
}

} // namespace

CMyAdoOpt::CMyAdoOpt()
{
    m_path = GetProgramFolder() + kFileName;
    struct stat st{};
    // Taken before the open, which can itself create the file. It only picks the log line in
    // CreateMissingTables.
    bool existed = ::stat(m_path.c_str(), &st) == 0;
    m_db.OpenDatabase(m_path.c_str());
    if (m_db.IsOpen())
        CreateMissingTables(existed);
}

CMyAdoOpt::~CMyAdoOpt()
{
    m_db.CloseDatabase();
}

void CMyAdoOpt::CreateMissingTables(bool fileExisted)
{
    // Only an exact 0 means missing. A failed count is negative, so it starts no creation here;
    // inside the transaction below it rolls everything back.
    auto missing = [&](const TableSchema& t) { return m_db.GetScalarInt(kTableExists, {t.name}) == 0; };
    bool any = false;
    for (const TableSchema& t : kTables)
        any = any || missing(t);
    if (!any)
        return; // nothing to write: a read-only file that has its tables stays usable

    // Another object may be creating them at the same moment: look again under
    // the write lock.
    bool ok = m_db.BeginTrans();
    std::string added;
    for (const TableSchema& t : kTables) {
        if (!ok)
            break;
        int count = m_db.GetScalarInt(kTableExists, {t.name});
        if (count < 0) {
            ok = false;
        } else if (count == 0) {
            for (const db::SqlText& sql : t.create)
                ok = ok && m_db.ExecuteSql(sql);
            added += added.empty() ? "" : ", ";
            added += t.name;
        }
    }
    ok = ok && m_db.CommitTrans();
    if (!ok) {
        m_db.RollbackTrans();
        QoWriteLog(QoLogE, "Database %s: the tables could not be created", m_path.c_str());
        // Closed so that later calls fail instead of running against missing tables.
        m_db.CloseDatabase();
        return;
    }
    if (!fileExisted)
        QoWriteLog(QoLogI, "Database %s created", m_path.c_str());
    else if (!added.empty())
        QoWriteLog(QoLogI, "Database %s: tables added: %s", m_path.c_str(), added.c_str());
}

// Counting and writing share a transaction, so two objects cannot both see 0 and insert the same
// user twice. A count of 0 runs L2 and 1 runs L3; a negative one is tested first because it would
// also pass count < 1 and insert.
bool CMyAdoOpt::RecordLogin(const char* user)
{
    if (!m_db.BeginTrans())
        return false;
    int count = m_db.GetScalarInt(L1, {user, kLoginModeAccount});
    bool ok = !CountFailed(count) &&
              (count < 1 ? m_db.ExecuteSql(L2, {user, kLoginModeAccount}) : m_db.ExecuteSql(L3, {user, kLoginModeAccount}));
    if (!ok) {
        m_db.RollbackTrans();
        return false;
    }
    return m_db.CommitTrans();
}

// The duplicate test ignores wtype and the serial number: a second alarm with the same user,
// device, time and ftype is refused even if those differ.
bool CMyAdoOpt::AddAlarm(const ST_ALARM_MSG_T* alarm, const char* user)
{
    if (!alarm)
        return false;
    if (!m_db.BeginTrans())
        return false;
    const Param devId = Param::Field(alarm->DevId, sizeof alarm->DevId);
    const Param time = Param::Field(alarm->Time, sizeof alarm->Time);
    const int ftype = alarm->FType;
    int count = m_db.GetScalarInt(A4, {user, devId, time, ftype});
    if (count != 0) { // stored already, or the count failed
        m_db.RollbackTrans();
        return false;
    }
    // A5 writes download as a literal 0 and leaves filename unset, so eight values fill nine
    // columns; SetAlarmFile supplies both later.
    bool ok = m_db.ExecuteSql(A5, {devId, Param::Field(alarm->DevSn, sizeof alarm->DevSn), time, alarm->WType, ftype,
                                   Param::Field(alarm->AreaName, sizeof alarm->AreaName),
                                   static_cast<int>(alarm->Recycle), user});
    if (!ok) {
        m_db.RollbackTrans();
        return false;
    }
    return m_db.CommitTrans();
}

bool CMyAdoOpt::GetAlarmFileName(const char* devId, const char* devSn, int wtype, const char* alarmTime,
                                 const char* user, int ftype, char (&fileName)[Qo_Access::kScalarTextSize])
{
    return m_db.GetScalarText(A8, {devId, devSn, wtype, alarmTime, user, ftype}, fileName) == 0;
}

db::RecordsetPtr CMyAdoOpt::OpenRecordset(db::SqlText sql, db::Params params)
{
    return m_db.OpenRecordset(sql, params);
}

db::RecordsetPtr CMyAdoOpt::OpenLoginHistory()
{
    return m_db.OpenRecordset(L4);
}

db::RecordsetPtr CMyAdoOpt::OpenAlarms(const char* user)
{
    return m_db.OpenRecordset(A1, {user});
}

db::RecordsetPtr CMyAdoOpt::OpenAlarmsSorted(const char* user, int listColumn, bool ascending)
{
    // listColumn is searched for, not used as an index: column 5 is the fourth entry and column 4
    // has none.
    for (const SortStatement& s : A2) {
        if (s.listColumn == listColumn)
            return m_db.OpenRecordset(ascending ? s.ascending : s.descending, {user});
    }
    QoWriteLog(QoLogW, "CMyAdoOpt::OpenAlarmsSorted: list column %d has no sort order", listColumn);
    return nullptr;
}

int CMyAdoOpt::GetNewestAlarmTime(const char* devId, const char* user, char (&alarmTime)[Qo_Access::kScalarTextSize])
{
    return m_db.GetScalarText(A3, {devId, user}, alarmTime);
}

bool CMyAdoOpt::DeleteAlarms(const char* devId, const char* devSn, int ftype, const char* fromTime,
                             const char* toTime, const char* user)
{
    return m_db.ExecuteSql(A6, {devId, devSn, user, ftype, fromTime, toTime});
}

// A7 has no user condition, so each user's row for this alarm gets the file name.
bool CMyAdoOpt::SetAlarmFile(const char* devId, const char* devSn, const char* alarmTime, int ftype, int download,
                             const char* fileName)
{
    return m_db.ExecuteSql(A7, {download, fileName, devId, devSn, alarmTime, ftype});
}

bool CMyAdoOpt::GetAutoPlayList(std::vector<AutoPlayItem>* items)
{
    if (!items)
        return false;
    items->clear();
    db::RecordsetPtr rs = m_db.OpenRecordset(P1);
    if (!rs)
        return false;
    items->reserve(static_cast<size_t>(rs->GetRecordCount()));
    for (; !rs->IsEOF(); rs->MoveNext()) {
        AutoPlayItem item{};
        item.enable = 1;
        m_db.GetFieldText(rs.get(), "dev_id", item.dev_id, sizeof item.dev_id);
        m_db.GetFieldText(rs.get(), "dev_location", item.dev_location, sizeof item.dev_location);
        item.channel = static_cast<std::uint16_t>(m_db.GetFieldInt(rs.get(), "channel"));
        item.play = static_cast<std::uint32_t>(m_db.GetFieldInt(rs.get(), "play"));
        item.record = static_cast<std::uint32_t>(m_db.GetFieldInt(rs.get(), "record"));
        item.stream = static_cast<std::uint16_t>(m_db.GetFieldInt(rs.get(), "stream"));
        items->push_back(item);
    }
    return true;
}

// Rows missing from items stay in the table, disabled, and keep their place in P1's rowid order.
// With A, B and C stored, saving D and C with enable 1 disables A and B, updates C and appends D,
// so GetAutoPlayList then returns C, D. A count of 0 clears the tour and accepts a null items.
bool CMyAdoOpt::SaveAutoPlayList(const AutoPlayItem* items, int count)
{
    if (count < 0 || (count > 0 && !items))
        return false;
    if (!m_db.BeginTrans())
        return false;
    // Must run before the loop, or it would switch off the rows just saved.
    bool ok = m_db.ExecuteSql(P2);
    for (int i = 0; ok && i < count; ++i) {
        const AutoPlayItem& it = items[i];
        const Param devId = Param::Field(it.dev_id, sizeof it.dev_id);
        const Param location = Param::Field(it.dev_location, sizeof it.dev_location);
        const int channel = it.channel;
        const unsigned enable = it.enable, play = it.play, record = it.record;
        const int stream = it.stream;
        // This sees the transaction's own inserts, so a new item listed twice is added once and
        // then updated: the last one wins.
        int rows = m_db.GetScalarInt(P3, {devId, channel});
        if (CountFailed(rows))
            ok = false;
        else if (rows == 1)
            ok = m_db.ExecuteSql(P4, {enable, location, play, record, stream, devId, channel});
        else if (rows == 0)
            ok = m_db.ExecuteSql(P5, {devId, channel, enable, location, play, record, stream});
        // Several rows for one channel: left as they are.
    }
    if (!ok) {
        m_db.RollbackTrans();
        QoWriteLog(QoLogE, "CMyAdoOpt::SaveAutoPlayList: the tour was not saved");
        return false;
    }
    return m_db.CommitTrans();
}
