// Account mode's own threads: WANThread asks for the device list every [QMX_WAN]
// REFRESH seconds; RefreshAlarmThread runs an alarm pass every [ALARM_REMIND]
// REFRESH_INTERVAL seconds while ENABLE is on. Both wait on the window's stop
// event instead of sleeping, so the exit ends them at once; the settings are
// read on every turn, so a change on the settings page takes effect at once.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/db/my_ado_opt.h"
#include "zelvaro/main/callback_gate.h"
#include "zelvaro/main/zelvaro_dlg.h"

namespace {

constexpr std::int64_t kDefaultWanRefreshS = 60;
constexpr std::int64_t kDefaultAlarmIntervalS = 600;
constexpr DWORD kWanTurnMs = 1000;
constexpr DWORD kAlarmTurnOnMs = 500;
constexpr DWORD kAlarmTurnOffMs = 5000;
constexpr char kNoAlarmYet[] = "1900-01-01 00:00";

// A setting of 0 or less would ask without pause: it is taken as its default.
std::int64_t PeriodMs(int seconds, std::int64_t fallbackS)
{
    return (seconds > 0 ? static_cast<std::int64_t>(seconds) : fallbackS) * 1000;
}

std::int64_t Now() { return static_cast<std::int64_t>(GetTickCount64()); }

} // namespace

unsigned CZelvaroDlg::WANThread(void* arg)
{
    auto* self = static_cast<CZelvaroDlg*>(arg);
    std::int64_t last = Now();
    QoWriteLog(3, "Start WANThread!\n");
    while (!self->m_bExiting) {
        const int setting = self->m_pApp ? self->m_pApp->m_nWanRefresh.load() : 0;
        const std::int64_t period = PeriodMs(setting, kDefaultWanRefreshS);
        const std::int64_t now = Now();
        if (now - last > period) {
            WANAPI_GetDevList(self->User(), &CZelvaroDlg::OnGetDevList, self->WanContext());
            last = Now();
            continue;
        }
        const std::int64_t left = period - (now - last) + 1;
        WaitForSingleObject(self->m_hStopEvent, static_cast<DWORD>(left < kWanTurnMs ? left : kWanTurnMs));
    }
    QoWriteLog(3, "Exit WANThread!\n");
    return 0;
}

unsigned CZelvaroDlg::RefreshAlarmThread(void* arg)
{
    auto* self = static_cast<CZelvaroDlg*>(arg);
    std::int64_t last = Now();
    while (!self->m_bExiting) {
        const bool enabled = self->m_pApp && self->m_pApp->m_bAlarmRemind.load();
        if (enabled) {
            const std::int64_t period = PeriodMs(self->m_pApp->m_nAlarmRefreshInterval.load(), kDefaultAlarmIntervalS);
            if (Now() - last > period) {
                self->RefreshAlarmPass();
                last = Now();
            }
        }
        WaitForSingleObject(self->m_hStopEvent, enabled ? kAlarmTurnOnMs : kAlarmTurnOffMs);
    }
    QoWriteLog(3, "Exit RefreshAlarmThread!\n");
    return 0;
}

void CZelvaroDlg::RefreshAlarmPass()
{
    CMyAdoOpt db;
    m_bNewAlarm = FALSE;
    const std::string user = User();
    for (CCamera* camera : m_mapDev.Snapshot()) {
        if (m_bExiting)
            break;
        const std::string id = camera->GetDevId();
        const std::string sn = camera->GetSerial();
        char newest[Qo_Access::kScalarTextSize] = {};
        const char* since = db.GetNewestAlarmTime(id.c_str(), user.c_str(), newest) == 0 && newest[0]
                                ? newest
                                : kNoAlarmYet;
        ResetEvent(m_hAlarmEvent);
        const int handed = WANAPI_GetDevAlarmList(id.c_str(), sn.c_str(), since, &CZelvaroDlg::OnGetDevAlarmList,
                                                  WanContext());
        QoWriteLog(1, "[%s] = WANAPI_GetDevAlarmList : %s %s %s Clock=%d", handed == 1 ? " OK " : "FAIL", id.c_str(),
                   sn.c_str(), since, static_cast<int>(std::clock()));
        if (!handed)
            continue;
        // The list's callback sets the alarm event; the exit sets both. A lost
        // reply ends the pass: the other cameras wait for the next one.
        const HANDLE events[2] = {m_hAlarmEvent, m_hStopEvent};
        const DWORD got = WaitForMultipleObjects(2, events, FALSE, m_nAlarmWaitMs.load());
        if (got != WAIT_OBJECT_0)
            break;
    }
    if (m_bNewAlarm && !m_bExiting)
        ::PostMessage(m_hWnd, WM_NEW_ALARMS, 0, 0);
}

void CZelvaroDlg::OnGetDevAlarmList(void* data, void* user)
{
    CCallbackGate::Pass pass = CCallbackGate::Enter(user);
    if (!pass)
        return;
    pass->HandleDevAlarmList(static_cast<const ST_LIST_T*>(data));
}

void CZelvaroDlg::HandleDevAlarmList(const ST_LIST_T* list)
{
    if (list && reinterpret_cast<std::uintptr_t>(list) != 1 && list->count > 0 && list->records) {
        CMyAdoOpt db;
        const auto* alarms = static_cast<const ST_ALARM_MSG_T*>(list->records);
        for (int i = 0; i < list->count && !m_bExiting; ++i) {
            if (!alarms[i].DevId[0])
                continue;
            if (db.AddAlarm(&alarms[i], User()))
                m_bNewAlarm = TRUE;
        }
    }
    // Also for a failed request: the pass waits for this.
    SetEvent(m_hAlarmEvent);
}
