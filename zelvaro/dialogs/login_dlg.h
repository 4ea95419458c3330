// The login dialog (dialog 150), run modally at start: LAN mode or account mode,
// the account's user and password, the account server's host, and the server's
// registration and password-recovery pages.
//
// The account login runs on this (the GUI) thread and blocks it for Tirvane's
// connect, greeting and login waits; Login stays disabled until its result.
// The password is never logged or kept anywhere but the application object; the
// login history holds user names only.
//
// Thread: GUI thread only.
#pragma once

#include <cstddef>

#include "zelvaro/app/public_dlg.h"

class CMyAdoOpt;

inline constexpr UINT WM_LOGIN_RESULT = 0x1A00;

// "LAN_<user>_<process>_<time>" in at most size - 1 bytes: a long user name is cut
// at a character boundary so that both numbers stay whole.
void FormatClientId(char* out, size_t size, const char* user, unsigned process, unsigned seconds);

class CDlgLogin : public CPublicDlg {
public:
    explicit CDlgLogin(CWnd* parent = nullptr);
    ~CDlgLogin() override;

    int OnCreate(LPCREATESTRUCT cs);
    BOOL OnInitDialog() override;
    // Login is the dialog's IDOK button.
    void OnOK() override;

    void OnModeLan();
    void OnModeAccount();
    void OnLogin();
    LRESULT OnLoginResult(WPARAM wParam, LPARAM lParam);
    void OnServerSetting();
    void OnServerRefresh();
    void OnServerSave();
    void OnRegister();
    void OnRetrieve();
    // The login's callback; user is the dialog's window handle.
    static void OnWanLogin(void* data, void* user);
    // The first IPv4 address of the server setting's host as "%d.%d.%d.%d"
    // (empty when the lookup fails). Strips the setting to scheme and host.
    void ResolveServerHost(char* address, size_t size);
    void LoadLoginHistory();

    BOOL m_bServerPanelOpen = FALSE;
    CMyAdoOpt* m_pAdoOpt = nullptr;

protected:
    DECLARE_MESSAGE_MAP()

private:
    void Layout();
};
