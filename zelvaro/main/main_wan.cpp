// Account mode: its start and end, and the Tirvane callbacks that keep the
// cameras, their groups and their online states in step with the account server.
//
// Every request names the window by its handle (WanContext); a callback enters
// through CCallbackGate, so one that comes after the exit closed the gate, or
// after the window is gone, returns without touching anything.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/local/records/text_field.h"
#include "platform/win/message_box.h"
#include "platform/win/sync.h"
#include "ruviru/ruviru.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/account_messages.h"
#include "zelvaro/main/callback_gate.h"
#include "zelvaro/main/zelvaro_dlg.h"

namespace {

constexpr int kTextAddDeviceFailed = 10075;
constexpr int kModeOnline = 0x40000000;

// The records of a list reply; the pointer value 1 (success without data) is an empty list.
template <class Record>
const Record* Records(const ST_LIST_T* list, int* count)
{
    *count = 0;
    if (!list || reinterpret_cast<std::uintptr_t>(list) == 1 || list->count <= 0 || !list->records)
        return nullptr;
    *count = list->count;
    return static_cast<const Record*>(list->records);
}

std::string Text(const char (&field)[128]) { return std::string(local::FieldText(field)); }

} // namespace

void* CZelvaroDlg::WanContext() const
{
    return CCallbackGate::ContextOf(m_hWnd);
}

const char* CZelvaroDlg::User() const
{
    return m_pApp ? m_pApp->m_szUser : "";
}

void CZelvaroDlg::StartAccountMode()
{
    // All zero: Ruviru takes its own defaults; each device request names its server.
    S_P2P_INIT_PARAM init;
    std::memset(&init, 0, sizeof init);
    KavexRuviru_InitP2p(init);
    KavexRuviru_SetP2pParameter(User(), &CZelvaroDlg::OnWanCommNotify, WanContext());
    WANAPI_GetGroupList(&CZelvaroDlg::OnGetGroupList, WanContext());
    WANAPI_GetDevList(User(), &CZelvaroDlg::OnGetDevList, WanContext());
    m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hWanThread = BeginThread(&CZelvaroDlg::WANThread, this);
    m_hAlarmEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hAlarmThread = BeginThread(&CZelvaroDlg::RefreshAlarmThread, this);
}

void CZelvaroDlg::EndAccountMode()
{
    // The gate is already closed (EndModes): no callback is inside or can enter.
    KavexRuviru_SetP2pParameter(User(), nullptr, WanContext());
    // Both threads end at once: their waits and an alarm pass's wait end on these.
    if (m_hStopEvent)
        SetEvent(m_hStopEvent);
    if (m_hAlarmEvent)
        SetEvent(m_hAlarmEvent);
    for (HANDLE* thread : {&m_hWanThread, &m_hAlarmThread}) {
        if (*thread) {
            WaitForSingleObject(*thread, INFINITE);
            CloseHandle(*thread);
            *thread = nullptr;
        }
    }
    for (HANDLE* event : {&m_hAlarmEvent, &m_hStopEvent}) {
        if (*event) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
    KavexRuviru_LogoutServer();
}

void CZelvaroDlg::OnGetGroupList(void* data, void* user)
{
    if (!data || !user)
        return;
    CCallbackGate::Pass pass = CCallbackGate::Enter(user);
    if (!pass)
        return;
    pass->HandleGroupList(static_cast<const ST_LIST_T*>(data));
}

void CZelvaroDlg::HandleGroupList(const ST_LIST_T* list)
{
    if (m_bExiting)
        return;
    int count = 0;
    const ST_GROUP_INFO_T* groups = Records<ST_GROUP_INFO_T>(list, &count);
    {
        std::lock_guard hold(m_mapDev.Lock());
        for (int i = 0; i < count; ++i) {
            m_mapDev.AddGroup(GroupKey(User(), groups[i].Id), groups[i]);
        }
    }
    PostToRole(MainRole::DevList, WM_GROUP_LIST, reinterpret_cast<WPARAM>(&m_mapDev), 0);
}

void CZelvaroDlg::OnGetDevList(void* data, void* user)
{
    QoWriteLog(1, "OnGetDevList");
    if (!data)
        return;
    CCallbackGate::Pass pass = CCallbackGate::Enter(user);
    if (!pass)
        return;
    pass->HandleDevList(static_cast<const ST_LIST_T*>(data));
}

void CZelvaroDlg::HandleDevList(const ST_LIST_T* list)
{
    if (m_bExiting || !::IsWindow(m_hWnd))
        return;
    int count = 0;
    const ST_DEV_INFO_T* devs = Records<ST_DEV_INFO_T>(list, &count);
    for (int i = 0; i < count && !m_bExiting; ++i) {
        const ST_DEV_INFO_T& info = devs[i];
        const std::string id = Text(info.DevId);
        if (id.empty())
            continue;
        // A known camera refreshes under its own lock; a play reading its
        // servers on the GUI thread waits for it.
        if (CCamera* known = FindDevById(id.c_str())) {
            known->InitFromWanInfo(&info);
            continue;
        }
        CCamera* camera = nullptr;
        if (CCamera::IsMulChnDev(static_cast<std::uint32_t>(info.Type)))
            camera = new (std::nothrow) CMulCamera();
        else
            camera = new (std::nothrow) CCommonCamera();
        if (!camera)
            continue;
        camera->SetOwner(m_hWnd);
        if (m_pApp)
            camera->SetClientId(m_pApp->m_szClientId);
        camera->InitFromWanInfo(&info);
        AddDev(camera);
        QoWriteLog(3, "Devid = %s  location = %s \n", camera->GetDevId().c_str(), camera->GetLocation().c_str());
    }
    if (m_bExiting)
        return;
    ::PostMessage(m_hWnd, WM_QUERY_DEVS_STATE, 0, 0);
    ::PostMessage(m_hWnd, WM_REFRESH_DEV_TREES, 0, 0);
}

LRESULT CZelvaroDlg::OnQueryDevsState(WPARAM, LPARAM)
{
    if (!m_bExiting)
        WANAPI_GetDevsState(&CZelvaroDlg::OnGetDevsState, WanContext());
    return 0;
}

LRESULT CZelvaroDlg::OnRefreshDevTrees(WPARAM, LPARAM)
{
    PostToRole(MainRole::DevList, WM_DEVLIST_MAPS, reinterpret_cast<WPARAM>(&m_mapDev),
               reinterpret_cast<LPARAM>(&m_mapDev));
    return 0;
}

void CZelvaroDlg::OnGetDevsState(void* data, void* user)
{
    if (!data)
        return;
    CCallbackGate::Pass pass = CCallbackGate::Enter(user);
    if (!pass)
        return;
    pass->HandleDevsState(static_cast<const ST_LIST_T*>(data));
}

void CZelvaroDlg::HandleDevsState(const ST_LIST_T* list)
{
    // Device records whose state is WAN_DEV_ONLINE (bit 0) or WAN_DEV_OFFLINE (bit 1).
    int count = 0;
    const ST_DEV_INFO_T* devs = Records<ST_DEV_INFO_T>(list, &count);
    for (int i = 0; i < count && !m_bExiting; ++i) {
        const std::string id = Text(devs[i].DevId);
        if (id.empty())
            continue;
        if (CCamera* camera = FindDevById(id.c_str()))
            camera->SetOnline((devs[i].state & WAN_DEV_ONLINE) ? 1 : 0);
    }
    for (int i = 0; i < count && !m_bExiting; ++i) {
        const std::string id = Text(devs[i].DevId);
        if (id.empty() || (devs[i].state & WAN_DEV_OFFLINE))
            continue;
        WANAPI_GetDevState(id.c_str(), Text(devs[i].DevSn).c_str(), &CZelvaroDlg::OnGetDevState, WanContext());
    }
}

void CZelvaroDlg::OnGetDevState(void* data, void* user)
{
    if (!data || reinterpret_cast<std::uintptr_t>(data) == 1)
        return;
    CCallbackGate::Pass pass = CCallbackGate::Enter(user);
    if (!pass)
        return;
    pass->HandleDevState(static_cast<const ST_DEV_STATE_T*>(data));
}

void CZelvaroDlg::HandleDevState(const ST_DEV_STATE_T* state)
{
    if (m_bExiting)
        return;
    const std::string id = Text(state->DevId);
    CCamera* camera = id.empty() ? nullptr : FindDevById(id.c_str());
    if (!camera)
        return;
    camera->SetOnline(state->Online == 1 ? 1 : 0);
    camera->SetState2((state->Mode & kModeOnline) ? 1 : 0);
}

void CZelvaroDlg::OnAddDeviceResult(void* data, void* user)
{
    CCallbackGate::Pass pass = CCallbackGate::Enter(user);
    if (!pass)
        return;
    pass->HandleAddDeviceResult(data);
}

void CZelvaroDlg::HandleAddDeviceResult(void* data)
{
    if (m_bExiting)
        return;
    if (data)
        WANAPI_GetDevList(User(), &CZelvaroDlg::OnGetDevList, WanContext());
    else
        ::PostMessage(m_hWnd, WM_ACCOUNT_NOTICE, kTextAddDeviceFailed, 0);
}

LRESULT CZelvaroDlg::OnAccountNotice(WPARAM textId, LPARAM)
{
    if (m_bExiting || !m_pApp)
        return 0;
    const std::string text = m_pApp->GetText(static_cast<int>(textId));
    MessageBox(m_hWnd, text.c_str(), nullptr, MB_OK);
    return 0;
}
