// The bottom bar's commands and roll play.
#include "platform/win/message_box.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/main/zelvaro_dlg.h"

namespace {
constexpr int kTextNoFullScreenInRollPlay = 10092;
constexpr int kCaptionError = 114;
// Roll intervals are in milliseconds, as SetTimer takes them.
constexpr int kMinRollInterval = 5000;
constexpr int kDefaultRollInterval = 10000;
} // namespace

// Gives each channel of the online cameras a pane from ChooseScreen, in device id order, until
// none is available. Returns -1 when there are no cameras at all, otherwise 0, even if nothing
// could be played.
LRESULT CZelvaroDlg::OnBottomPlayall(WPARAM, LPARAM)
{
    const std::vector<CCamera*> cameras = m_mapDev.Snapshot();
    if (cameras.empty())
        return -1;
    for (CCamera* camera : cameras) {
        if (camera->GetOnline() == 0)
            continue;
        const bool multi = camera->IsMulChnDev();
        for (int chn = 0; chn < ChannelCount(camera); ++chn) {
            CWndVideoPanel* pane = ChooseScreen();
            if (!pane) {
                // Without a pane, a single-channel camera ends the whole pass, while a
                // multi-channel one gives up just its remaining channels and the loop goes on to
                // the next camera.
                if (!multi) {
                    QoWriteLog(3, "OnBottomPlayall GetAShowedScreen = NULL Devid=%s", camera->GetDevId().c_str());
                    return 0;
                }
                QoWriteLog(3, "OnBottomPlayall GetAShowedScreen = NULL Devid=%s chn=%d", camera->GetDevId().c_str(),
                           chn);
                break;
            }
            camera->Play(pane->m_hWnd, chn, DefaultStream());
        }
    }
    return 0;
}

LRESULT CZelvaroDlg::OnBottomStopall(WPARAM, LPARAM)
{
    const std::vector<CCamera*> cameras = m_mapDev.Snapshot();
    if (cameras.empty())
        return -1;
    // Offline cameras are included here, unlike when playing.
    for (CCamera* camera : cameras)
        camera->StopPlayAllChn();
    return 0;
}

LRESULT CZelvaroDlg::OnBottomRecordall(WPARAM, LPARAM)
{
    const std::vector<CCamera*> cameras = m_mapDev.Snapshot();
    if (cameras.empty())
        return -1;
    for (CCamera* camera : cameras) {
        if (camera->GetOnline() == 0)
            continue;
        // Recording takes no pane, so the number of free screens does not limit it as it does in
        // OnBottomPlayall.
        for (int chn = 0; chn < ChannelCount(camera); ++chn)
            RecordChn(camera, chn, DefaultStream());
    }
    return 0;
}

LRESULT CZelvaroDlg::OnBottomStopRecordall(WPARAM, LPARAM)
{
    const std::vector<CCamera*> cameras = m_mapDev.Snapshot();
    if (cameras.empty())
        return -1;
    for (CCamera* camera : cameras)
        camera->StopRecordAllChn();
    return 0;
}

namespace {
// The first selected pane among the layout's panes, in the grid's order (on a
// later roll-play page, the panes of that page).
CWndVideoPanel* SelectedPane(CDlgVideoScreen* grid)
{
    if (!grid)
        return nullptr;
    // Bounded by the current layout as well as kScreenCount, so a pane still marked as selected
    // outside a smaller layout is not picked.
    for (int i = 0; i < grid->m_nScreenNum && i < kScreenCount; ++i)
        if (CWndVideoPanel* pane = grid->PaneAt(i); pane && pane->m_bSelected)
            return pane;
    return nullptr;
}
} // namespace

LRESULT CZelvaroDlg::OnBottomListen(WPARAM on, LPARAM)
{
    // Both requests are set before the pane is looked up, so they are kept even when the call
    // returns -1 (no selected pane) or -2 (a pane without a camera). Switching listen on or off
    // clears the speak request, and OnBottomSpeak does the reverse, so the two are not requested
    // together.
    m_bListenReq = on ? TRUE : FALSE;
    m_bSpeakReq = FALSE;
    CWndVideoPanel* pane = SelectedPane(m_pVideoScreen);
    if (!pane)
        return -1;
    if (!pane->m_pCamera)
        return -2;
    ToggleListen(m_bListenReq, pane->m_pCamera, pane->m_nChannel);
    return 0;
}

LRESULT CZelvaroDlg::OnBottomSpeak(WPARAM on, LPARAM)
{
    m_bSpeakReq = on ? TRUE : FALSE;
    m_bListenReq = FALSE;
    CWndVideoPanel* pane = SelectedPane(m_pVideoScreen);
    if (!pane)
        return -1;
    if (!pane->m_pCamera)
        return -2;
    ToggleSpeak(m_bSpeakReq, pane->m_pCamera, pane->m_nChannel);
    return 0;
}

LRESULT CZelvaroDlg::OnBottomFullScreen(WPARAM, LPARAM)
{
    // Roll play refuses full screen for a single pane with a message; full screen for the whole
    // grid has no such check.
    if (m_bRollPlay) {
        const std::string text = m_pApp ? m_pApp->GetText(kTextNoFullScreenInRollPlay) : std::string();
        const std::string caption = m_pApp ? m_pApp->GetText(kCaptionError) : std::string();
        MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
        return 0;
    }
    if (m_pVideoScreen && m_pVideoScreen->IsWindowVisible())
        m_pVideoScreen->FullScreenSelected();
    return 0;
}

LRESULT CZelvaroDlg::OnBottomFullScreenAll(WPARAM, LPARAM)
{
    if (m_pVideoScreen && m_pVideoScreen->IsWindowVisible())
        m_pVideoScreen->ToggleGridFullScreen();
    return 0;
}

LRESULT CZelvaroDlg::OnBottomRollPlay(WPARAM on, LPARAM)
{
    if (on)
        StartRollPlay();
    else
        StopRollPlay();
    return 0;
}

LRESULT CZelvaroDlg::OnBottomLayout(WPARAM count, LPARAM)
{
    if (!m_pVideoScreen)
        return 0;
    const int n = static_cast<int>(count);
    // The count goes to a different grid call during roll play, and the grid's own result is
    // returned; without a grid the result is 0.
    return m_bRollPlay ? m_pVideoScreen->SetRollPlayLayout(n) : m_pVideoScreen->SetLayout(n);
}

int CZelvaroDlg::StartRollPlay()
{
    if (m_bRollPlay)
        return 0;
    // An interval below the minimum becomes the default, not the minimum: 3000 turns into 10000,
    // while 5000 is kept. The new value is written back to the application, so later readers see
    // it too.
    if (m_pApp && m_pApp->m_nSwitchPlayInterval < kMinRollInterval)
        m_pApp->m_nSwitchPlayInterval = kDefaultRollInterval;
    const int interval = m_pApp ? m_pApp->m_nSwitchPlayInterval.load() : kDefaultRollInterval;
    SetTimer(kTimerRollPlay, static_cast<UINT>(interval));
    m_bRollPlay = TRUE;
    SendToRole(MainRole::BottomBar, WM_BOTTOM_ROLLPLAY, 1, 0);
    // 1 means the state changed, 0 that roll play was already running; StopRollPlay reports in the
    // same way.
    return 1;
}

int CZelvaroDlg::StopRollPlay()
{
    if (!m_bRollPlay)
        return 0;
    // The timer and the flag go first, so roll play is already off when the bottom bar is told and
    // the grid returns to its first page.
    KillTimer(kTimerRollPlay);
    m_bRollPlay = FALSE;
    SendToRole(MainRole::BottomBar, WM_BOTTOM_ROLLPLAY, 0, 0);
    if (m_pVideoScreen)
        m_pVideoScreen->ShowFirstPage();
    return 1;
}

LRESULT CZelvaroDlg::OnRollPlayNext(WPARAM w, LPARAM l)
{
    // Passed on to the grid with both parameters unchanged, and the grid's answer is returned.
    return SendToRole(MainRole::Grid, WM_ROLLPLAY_NEXT, w, l);
}

LRESULT CZelvaroDlg::OnNewAlarms(WPARAM w, LPARAM l)
{
    return SendToRole(MainRole::TopBar, WM_NEW_ALARMS, w, l);
}
