// The exit sequence and the children's end (the account mode's own end is in
// main_wan.cpp).
#include "platform/local/qmx_local.h"
#include "platform/win/message_box.h"
#include "platform/ui/qt/wnd.h"
#include "ruviru/ruviru.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/main/callback_gate.h"
#include "zelvaro/main/zelvaro_dlg.h"

namespace {
constexpr int kTextQuit = 124;
constexpr int kCaptionExit = 125;
} // namespace

void CZelvaroDlg::OnCancel()
{
    const std::string text = m_pApp ? m_pApp->GetText(kTextQuit) : std::string("Quit?");
    const std::string caption = m_pApp ? m_pApp->GetText(kCaptionExit) : std::string("exit");
    if (MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    m_bExiting = TRUE;
    SaveScreenType();
    EndModes();
    // The cameras are deleted by OnDestroy, after the children that name them.
    EndDialog(IDCANCEL);
}

void CZelvaroDlg::EndModes()
{
    KillTimer(kTimerTimeSync);
    KillTimer(kTimerRollPlay);
    m_bRollPlay = FALSE;
    // Kind 6 returns only when no local callback runs any more; the gate then
    // keeps out the account mode's callbacks too and waits for any inside, so
    // nothing reads the auto-play list or the map while it changes below.
    QMX_SetCallBack(6, nullptr, CCallbackGate::ContextOf(m_hWnd));
    CCallbackGate::Close(m_hWnd);
    m_autoPlay.clear();
    for (CCamera* camera : m_mapDev.Snapshot())
        camera->StopAll();
    if (m_bLanStarted) {
        Kavex_Multicast_Terminal();
        QoWriteLog(3, "Kavex_Multicast_Terminal()");
        QMX_StopDescover();
        QoWriteLog(3, "QMX_StopDescover()");
        m_bLanStarted = false;
    }
    if (m_bAccountStarted) {
        EndAccountMode();
        m_bAccountStarted = false;
    }
}

void CZelvaroDlg::OnDestroy()
{
    // A window destroyed without the exit (a failed start, the program's end)
    // still ends its modes first, so no callback or stream outlives it.
    if (!m_bExiting) {
        m_bExiting = TRUE;
        EndModes();
    }
    for (MainRole role : {MainRole::TopBar, MainRole::LeftPanel, MainRole::BottomBar, MainRole::AlarmView,
                          MainRole::RecordView, MainRole::SDView, MainRole::ConfigView, MainRole::DevParam,
                          MainRole::Grid}) {
        Role& r = m_roles[Index(role)];
        CWnd* wnd = r.wnd;
        const bool owned = r.owned;
        SetRole(role, nullptr);  // destroys and deletes an owned child
        if (!owned && wnd && ::IsWindow(wnd->m_hWnd))
            wnd->DestroyWindow();
    }
    // The panels' children (device list, image panel) went with the left panel.
    SetRole(MainRole::DevList, nullptr);
    SetRole(MainRole::ImagePanel, nullptr);
    if (m_pVideoScreen) {
        if (::IsWindow(m_pVideoScreen->m_hWnd))
            m_pVideoScreen->DestroyWindow();
        delete m_pVideoScreen;
        m_pVideoScreen = nullptr;
    }
    m_pTalkDev = nullptr;
    m_mapDev.DeleteAll();  // the cameras and the account groups
    if (CCamera::GetMainWindow() == m_hWnd)
        CCamera::SetMainWindow(nullptr);
    CPublicDlg::OnDestroy();
}
