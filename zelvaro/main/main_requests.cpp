// The device requests the trees, panes and menus post to the main window, the
// one-channel rule for listening and talk-back, and the web page.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win/shell_execute.h"
#include "platform/ui/qt/wnd.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/main/bottom_menu.h"
#include "zelvaro/main/zelvaro_dlg.h"

namespace {
// Turns requests into calls on a camera, whose pointer travels in wParam with the channel in
// lParam; the tree handlers get a tree item instead and look the camera up. CheckRequest judges
// camera and channel before a channel is used, and playing also needs a pane from ChooseScreen.
// Listening and speaking share m_pTalkDev and m_nTalkChn, the one channel that holds the sound. A
// negative result means the request was refused.
CCamera* CameraOf(WPARAM w) { return reinterpret_cast<CCamera*>(w); }

// A dotted IPv4 address and nothing else: the text goes into a URL handed to the
// opener, so it must not carry a path, a query or another host.
bool IsDottedIpv4(const std::string& text)
{
    in_addr a{};
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &a) == 1;
}
} // namespace

int CZelvaroDlg::ChannelCount(CCamera* camera) const
{
    return camera && camera->IsMulChnDev() ? 4 : 1;
}

// Gives 0 to go ahead, -1 without a camera and -2 for a bad channel. The upper limit holds for
// multi-channel cameras only: there 3 passes and 4 gives -2.
int CZelvaroDlg::CheckRequest(CCamera* camera, LPARAM chn) const
{
    if (!camera)
        return -1;
    if (chn < 0 || (camera->IsMulChnDev() && chn >= ChannelCount(camera)))
        return -2;
    return 0;
}

// May return null, without a grid or when the grid offers no pane; callers must test it before
// taking m_hWnd.
CWndVideoPanel* CZelvaroDlg::ChooseScreen() const
{
    if (!m_pVideoScreen)
        return nullptr;
    return m_bRollPlay ? m_pVideoScreen->GetAnyFreeScreen() : m_pVideoScreen->GetAFreeScreen();
}

// Uses the camera untested, so callers run CheckRequest first. The literals apply only when there
// is no app object.
int CZelvaroDlg::RecordChn(CCamera* camera, int chn, int stream)
{
    const char* folder = m_pApp ? m_pApp->m_szRecPath : "";
    const int length = m_pApp ? m_pApp->m_nRecTime : 25;
    const int maxSize = m_pApp ? m_pApp->m_nMaxSize : 5000;
    return camera->Record(folder, length, maxSize, chn, stream);
}

LRESULT CZelvaroDlg::OnDblickOnDev(WPARAM item, LPARAM)
{
    CCamera* camera = FindDevByTreeItem(reinterpret_cast<HTREEITEM>(item));
    if (!camera)
        return -1;
    const int chn = camera->GetChnByTreeItem(reinterpret_cast<HTREEITEM>(item));
    if (chn < 0) {
        QoWriteLog(5, "OnDblickOnDev  multicamera nChn=%d", chn);
        return -3;
    }
    // Stopping comes before the online test, so a channel that still plays can be stopped on an
    // offline camera. Starting one there does nothing and returns 0, before a pane is looked for.
    if (camera->IsPlaying(chn)) {
        camera->StopPlay(chn);
        return 0;
    }
    if (camera->GetOnline() == 0)
        return 0;
    CWndVideoPanel* pane = ChooseScreen();
    if (!pane) {
        QoWriteLog(3, "GetAFreeScreen = NULL Devid=%s", camera->GetDevId().c_str());
        return -4;
    }
    camera->Play(pane->m_hWnd, chn, DefaultStream());
    return 0;
}

// The camera must not be null, since the failure log reads its id. A negative channel skips the
// search for a pane and ends in the same -4 as having none.
int CZelvaroDlg::PlayOn(CCamera* camera, int chn, int stream)
{
    CWndVideoPanel* pane = chn >= 0 ? ChooseScreen() : nullptr;
    if (!pane) {
        QoWriteLog(3, "GetAFreeScreen = %d nChn = %d Devid=%s", 0, chn, camera->GetDevId().c_str());
        return -4;
    }
    camera->Play(pane->m_hWnd, chn, stream);
    return 0;
}

// Both refusals of CheckRequest come back as -1 here, unlike in OnDevPlaySub. Stream 1 is asked
// for.
LRESULT CZelvaroDlg::OnDevPlayMain(WPARAM w, LPARAM chn)
{
    CCamera* camera = CameraOf(w);
    const int check = CheckRequest(camera, chn);
    if (check < 0)
        return -1;
    return PlayOn(camera, static_cast<int>(chn), 1);
}

// Channel 4 on a multi-channel camera fails CheckRequest, goes to PlayOn as -1 and returns -4;
// OnDevPlayMain answers -1 to the same request.
LRESULT CZelvaroDlg::OnDevPlaySub(WPARAM w, LPARAM chn)
{
    CCamera* camera = CameraOf(w);
    if (!camera)
        return -1;
    // A bad channel finds no screen, as the log line says.
    return PlayOn(camera, CheckRequest(camera, chn) < 0 ? -1 : static_cast<int>(chn), 0);
}

LRESULT CZelvaroDlg::OnDevStop(WPARAM w, LPARAM chn)
{
    CCamera* camera = CameraOf(w);
    if (!camera)
        return -1;
    if (!camera->IsMulChnDev()) {
        // lParam is not read for a single-channel camera, so no channel value can make this stop
        // fail.
        camera->StopChn(0);
        return 0;
    }
    if (CheckRequest(camera, chn) < 0)
        return -2;
    camera->StopChn(static_cast<int>(chn));
    return 0;
}

LRESULT CZelvaroDlg::OnDevStopPlay(WPARAM w, LPARAM chn)
{
    CCamera* camera = CameraOf(w);
    if (!camera)
        return -1;
    if (!camera->IsMulChnDev()) {
        camera->StopPlayAllChn();
        return 0;
    }
    if (CheckRequest(camera, chn) < 0)
        return -2;
    camera->StopPlay(static_cast<int>(chn));
    return 0;
}

LRESULT CZelvaroDlg::OnDevRecordMain(WPARAM w, LPARAM chn)
{
    CCamera* camera = CameraOf(w);
    const int check = CheckRequest(camera, chn);
    if (check < 0)
        return check;
    RecordChn(camera, static_cast<int>(chn), 1);
    return 0;
}

LRESULT CZelvaroDlg::OnDevRecordSub(WPARAM w, LPARAM chn)
{
    CCamera* camera = CameraOf(w);
    const int check = CheckRequest(camera, chn);
    if (check < 0)
        return check;
    RecordChn(camera, static_cast<int>(chn), 0);
    return 0;
}

LRESULT CZelvaroDlg::OnDevStopRecord(WPARAM w, LPARAM chn)
{
    CCamera* camera = CameraOf(w);
    if (!camera)
        return -1;
    if (!camera->IsMulChnDev()) {
        camera->StopRecordAllChn();
        return 0;
    }
    if (CheckRequest(camera, chn) < 0)
        return -2;
    camera->StopRecord(static_cast<int>(chn));
    return 0;
}

LRESULT CZelvaroDlg::OnDevListen(WPARAM w, LPARAM chn)
{
    CCamera* camera = CameraOf(w);
    const int check = CheckRequest(camera, chn);
    if (check < 0)
        return check;
    const int c = static_cast<int>(chn);
    // The direction comes from the camera's own state on this channel, so the same request starts
    // and stops the sound.
    ToggleListen(camera->IsListening(c) ? FALSE : TRUE, camera, c);
    return 0;
}

LRESULT CZelvaroDlg::OnDevSpeak(WPARAM w, LPARAM chn)
{
    CCamera* camera = CameraOf(w);
    const int check = CheckRequest(camera, chn);
    if (check < 0)
        return check;
    const int c = static_cast<int>(chn);
    ToggleSpeak(camera->IsSpeaking(c) ? FALSE : TRUE, camera, c);
    return 0;
}

int CZelvaroDlg::ToggleListen(BOOL on, CCamera* camera, int chn)
{
    if (!camera)
        return 1;
    if (on) {
        if (m_pTalkDev) {
            // Only a channel that is already listening is left alone. If it holds the sound for
            // speaking, the test fails, the speech is ended below and listening starts.
            if (m_pTalkDev == camera && m_nTalkChn == chn && camera->IsListening(chn))
                return 1;
            // One channel of one camera has the sound: the held one ends first.
            m_pTalkDev->StopListenAllChn();
            // Both kinds are stopped because m_pTalkDev does not tell whether its camera was
            // listening or speaking.
            m_pTalkDev->StopSpeakAllChn();
        }
        camera->Listen(chn);
        m_pTalkDev = camera;
        m_nTalkChn = chn;
    } else {
        if (camera->IsMulChnDev())
            camera->StopListen(chn);
        else
            camera->StopListenAllChn();
        // m_nTalkChn keeps its old value, which is harmless: it is compared only after m_pTalkDev
        // has matched.
        m_pTalkDev = nullptr;
    }
    return 1;
}

int CZelvaroDlg::ToggleSpeak(BOOL on, CCamera* camera, int chn)
{
    if (!camera)
        return 1;
    if (on) {
        if (m_pTalkDev) {
            // Mirrors ToggleListen: a channel that is only listening falls through, so speaking
            // replaces listening even on the same channel.
            if (m_pTalkDev == camera && m_nTalkChn == chn && camera->IsSpeaking(chn))
                return 1;
            m_pTalkDev->StopListenAllChn();
            m_pTalkDev->StopSpeakAllChn();
        }
        camera->Speak(chn, m_pApp ? m_pApp->m_nSpeakEncodeType : 0);
        m_pTalkDev = camera;
        m_nTalkChn = chn;
    } else {
        camera->StopSpeak(camera->IsMulChnDev() ? chn : 0);
        m_pTalkDev = nullptr;
    }
    return 1;
}

LRESULT CZelvaroDlg::OnDevParam(WPARAM w, LPARAM)
{
    CCamera* camera = CameraOf(w);
    if (!camera)
        return -1;
    // The view must have a live window before the post below, or the camera pointer would reach
    // nobody.
    if (ShowView(MainRole::DevParam) < 0)
        return -1;
    PostToRole(MainRole::DevParam, WM_DEVPARAM_SETDEV, w, 0);
    return 0;
}

LRESULT CZelvaroDlg::OnDevSDCard(WPARAM w, LPARAM)
{
    CCamera* camera = CameraOf(w);
    if (!camera)
        return -1;
    if (ShowView(MainRole::SDView) < 0)
        return -1;
    PostToRole(MainRole::SDView, WM_SDFILE_SETDEV, w, 0);
    return 0;
}

LRESULT CZelvaroDlg::OnDevOpenWeb(WPARAM w, LPARAM)
{
    CCamera* camera = CameraOf(w);
    if (!camera)
        return -1;
    const std::string ip = camera->GetIp();
    char url[128];
    // Built before the check so that both log lines can show it. An accepted address has at most
    // 15 characters, giving 7 + 15 + 11 = 33, well within the buffer; longer text is cut, but only
    // logged.
    std::snprintf(url, sizeof url, "%s%s%s", "http://", ip.c_str(), "/index.html");
    if (!IsDottedIpv4(ip)) {
        QoWriteLog(5, "Open Web fault！url=%s", url);
        return 0;
    }
    HINSTANCE result = ShellExecute(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success by a value above 32; the handle is just a number here.
    if (reinterpret_cast<std::intptr_t>(result) <= 32)
        QoWriteLog(5, "Open Web fault！url=%s", url);
    return 0;
}

LRESULT CZelvaroDlg::OnDevAlarmBind(WPARAM w, LPARAM)
{
    if (!CameraOf(w))
        return -1;
    // The service binding dialog (account mode) runs here: the dialogs' issue.
    return 0;
}

LRESULT CZelvaroDlg::OnWanAddDevice(WPARAM, LPARAM)
{
    // The add-device dialog and its WANAPI_AddSubUserDevice call: the dialogs' issue.
    return 0;
}

LRESULT CZelvaroDlg::OnDevTreeSelChanged(WPARAM item, LPARAM)
{
    CCamera* camera = FindDevByTreeItem(reinterpret_cast<HTREEITEM>(item));
    if (!camera)
        return -1;
    const WPARAM w = reinterpret_cast<WPARAM>(camera);
    // The parameter view is told only while visible, as OnDevParam gives it a camera when it
    // opens. The card view is told even while hidden.
    if (RoleIsWindow(MainRole::DevParam) && ::IsWindowVisible(RoleHandle(MainRole::DevParam)))
        PostToRole(MainRole::DevParam, WM_DEVPARAM_CHANGEDEV, w, 0);
    if (RoleIsWindow(MainRole::SDView))
        PostToRole(MainRole::SDView, WM_SDFILE_SETDEV, w, 0);
    int chn = 0;
    if (camera->IsMulChnDev()) {
        chn = camera->GetChnByTreeItem(reinterpret_cast<HTREEITEM>(item));
        // The views already have the camera by now; an item without a channel only ends the
        // channel selection.
        if (chn < 0)
            return -2;
    }
    // Posted, so OnChannelSelected runs after this handler has returned.
    PostMessage(WM_CHANNEL_SELECTED, w, chn);
    return 0;
}

LRESULT CZelvaroDlg::OnChannelSelected(WPARAM w, LPARAM chn)
{
    // The panels hear of the selection before the check, so they also get one that CheckRequest
    // refuses.
    if (RoleIsWindow(MainRole::LeftPanel))
        PostToRole(MainRole::LeftPanel, WM_CHANNEL_SELECTED, w, chn);
    if (RoleIsWindow(MainRole::Grid))
        PostToRole(MainRole::Grid, WM_CHANNEL_SELECTED, w, chn);
    CCamera* camera = CameraOf(w);
    if (CheckRequest(camera, chn) < 0)
        return 0;
    // While the request flag is set, sound follows the selection: ToggleListen ends the previous
    // channel and starts this one.
    if (m_bListenReq)
        ToggleListen(TRUE, camera, static_cast<int>(chn));
    if (m_bSpeakReq)
        ToggleSpeak(TRUE, camera, static_cast<int>(chn));
    return 0;
}

LRESULT CZelvaroDlg::OnPtzCommand(WPARAM action, LPARAM l)
{
    PostToRole(MainRole::Grid, WM_PTZ_COMMAND, action, l);
    return 0;
}

LRESULT CZelvaroDlg::OnLayoutChanged(WPARAM count, LPARAM)
{
    if (m_pVideoScreen)
        m_pVideoScreen->SetLayout(static_cast<int>(count));
    // The cast gives null for an empty role as well as for a window of another class, so both skip
    // the marking.
    if (auto* bottom = dynamic_cast<CDlgBottonMenu*>(RoleWnd(MainRole::BottomBar)))
        bottom->MarkLayoutButton(static_cast<int>(count));
    return 0;
}
