// LAN mode: the local library's discovery callbacks that make and update the
// cameras, the auto-play list they apply, and timer 1's nightly time pass.
#include <string>

#include "platform/local/records/lan_dev_info.h"
#include "platform/local/records/text_field.h"
#include "platform/ui/core/clock.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/db/my_ado_opt.h"
#include "zelvaro/main/callback_gate.h"
#include "zelvaro/main/zelvaro_dlg.h"

namespace {
// Counted in ticks of OnTimeSyncTick.
constexpr int kTimeSyncMinutes = 60;
constexpr int kTimeSyncHour = 3;
} // namespace

int CZelvaroDlg::LoadAutoPlayList()
{
    // Written only while no callback can read it: before the gate opens to the
    // discovery callbacks, or after it closed.
    m_autoPlay.clear();
    CMyAdoOpt db;
    std::vector<AutoPlayItem> rows;
    // A failed query leaves the list empty, so rows from an earlier load are not applied.
    if (db.GetAutoPlayList(&rows))
        m_autoPlay = std::move(rows);
    return static_cast<int>(m_autoPlay.size());
}

// Posts the play and record commands of the rows that carry this camera's id, and returns how many
// posts succeeded. A row with play and record set, stream 1 and channel 2 posts WM_DEV_PLAY_MAIN
// and WM_DEV_RECORD_MAIN, both with lParam 2, and adds 2. A stream other than 1 selects the SUB
// messages.
int CZelvaroDlg::ApplyAutoPlay(CCamera* camera)
{
    if (!camera)
        return 0;
    const std::string id = camera->GetDevId();
    const WPARAM w = reinterpret_cast<WPARAM>(camera);
    int posted = 0;
    for (const AutoPlayItem& row : m_autoPlay) {
        if (id != local::FieldText(row.dev_id))
            continue;
        const LPARAM chn = row.channel;
        if (row.play)
            posted += ::PostMessage(m_hWnd, row.stream == 1 ? WM_DEV_PLAY_MAIN : WM_DEV_PLAY_SUB, w, chn) ? 1 : 0;
        if (row.record)
            posted += ::PostMessage(m_hWnd, row.stream == 1 ? WM_DEV_RECORD_MAIN : WM_DEV_RECORD_SUB, w, chn) ? 1 : 0;
    }
    return posted;
}

void CZelvaroDlg::OnLanDevOnline(void* data, void*, void* context)
{
    const auto* info = static_cast<const LanDevInfo*>(data);
    if (!info)
        return;
    const std::string id(local::FieldText(info->devId));
    const std::string ip(local::FieldText(info->ip));
    QoWriteLog(3, " + + + Local ON Line %s %s Type=%d", id.c_str(), ip.c_str(), static_cast<int>(info->type));
    if (id.empty()) {
        QoWriteLog(5, "A Device ID = null ,ip=%s,type=%d", ip.c_str(), static_cast<int>(info->type));
        return;
    }
    // The pass lives until this function returns, so the window's exit waits for
    // HandleLanDevOnline to finish.
    CCallbackGate::Pass pass = CCallbackGate::Enter(context);
    if (!pass)
        return;
    pass->HandleLanDevOnline(*info);
}

void CZelvaroDlg::HandleLanDevOnline(const LanDevInfo& info)
{
    if (m_bExiting)
        return;
    const std::string id(local::FieldText(info.devId));
    if (CCamera* known = FindDevById(id.c_str())) {
        // A known id with another type is left as it is and reported to the window; its address is
        // not updated from this announcement.
        if (known->GetType() != info.type) {
            QoWriteLog(5, "Dev type changed pre=%d,now=%d", static_cast<int>(known->GetType()),
                       static_cast<int>(info.type));
            ::PostMessage(m_hWnd, WM_DEV_TYPE_CHANGED, reinterpret_cast<WPARAM>(known), 0);
            return;
        }
        // Compared before InitFromLanInfo is given the new data, while the camera still has its
        // old address. A change of port alone counts as a move too.
        const bool moved = known->GetIp() != local::FieldText(info.ip) || known->GetPort() != info.videoPort;
        known->InitFromLanInfo(&info);
        if (moved)
            known->OnLanAddrChanged();
        return;
    }
    CCamera* camera = nullptr;
    if (CCamera::IsMulChnDev(info.type))
        camera = new CMulCamera();
    else
        camera = new CCommonCamera();
    // The camera is set up fully before AddDev: its device id is the map's key, and once stored,
    // other threads can find it.
    camera->SetOwner(m_hWnd);
    camera->InitFromLanInfo(&info);
    if (m_pApp)
        camera->SetClientId(m_pApp->m_szClientId);
    AddDev(camera);
    // Applied after AddDev, so the camera is already in the map when the GUI thread handles the
    // posted commands.
    if (m_pApp && m_pApp->m_bAutoPlay == 1)
        ApplyAutoPlay(camera);
    // The new node is announced just while the left panel exists; the count message is posted
    // either way.
    if (RoleHandle(MainRole::LeftPanel))
        PostToRole(MainRole::DevList, WM_DEV_ADDED, reinterpret_cast<WPARAM>(camera), 0);
    PostToRole(MainRole::DevList, WM_DEVLIST_COUNT, 0, 0);
}

void CZelvaroDlg::OnLanDevOffline(void* data, void*, void* context)
{
    const auto* info = static_cast<const LanDevInfo*>(data);
    if (!info)
        return;
    const std::string id(local::FieldText(info->devId));
    // The temporary string lasts until the end of the full expression, so its c_str() is valid
    // throughout the log call.
    QoWriteLog(3, " - - - Local OFF Line %s %s\r\n", id.c_str(), std::string(local::FieldText(info->ip)).c_str());
    CCallbackGate::Pass pass = CCallbackGate::Enter(context);
    if (!pass)
        return;
    pass->HandleLanDevOffline(*info);
}

void CZelvaroDlg::HandleLanDevOffline(const LanDevInfo& info)
{
    if (m_bExiting)
        return;
    const std::string id(local::FieldText(info.devId));
    // The camera stays in the map, marked offline, and a later announcement of the same id finds
    // it again. An unknown id changes no camera, but the count message is still posted.
    if (CCamera* camera = FindDevById(id.c_str()))
        camera->SetOnline(0);
    PostToRole(MainRole::DevList, WM_DEVLIST_COUNT, 0, 0);
}

void CZelvaroDlg::OnTimeSyncTick()
{
    if (!m_pApp || !m_pApp->m_bCheckTime)
        return;
    ++m_checktime;
    SYSTEMTIME now{};
    ui::GetClockLocalTime(&now);
    // Needs both 60 counted ticks and a local hour of 3. With the count at 200 when 3 o'clock
    // comes, the first tick in that hour runs the pass and resets the count to 0; another pass
    // then needs 60 more ticks, which at one tick a minute end after the hour is over.
    if (m_checktime < kTimeSyncMinutes || now.wHour != kTimeSyncHour)
        return;
    QoWriteLog(3, "设备内网校时服务 时间到 m_checktime=%d", m_checktime);
    m_checktime = 0;
    int all = 0, synced = 0;
    for (CCamera* camera : m_mapDev.Snapshot()) {
        ++all;
        if (camera->GetOnline() != 0) {
            camera->SyncDevTime();
            // Counts the cameras that were asked to sync, whatever came of it; offline ones appear
            // in the total alone.
            ++synced;
        }
    }
    QoWriteLog(3, "一共%d台设备,校时了%d台", all, synced);
}
