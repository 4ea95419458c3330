/*
 * Runs the login from listing the recent users to handing the accepted name, password and client
 * id to the application object. Both modes meet in OnLoginResult: OnLogin posts WM_LOGIN_RESULT
 * itself in LAN mode or when the login call fails, otherwise the library's callback posts it, and
 * a wParam of 1 closes the dialog with IDOK. The application's server setting is shared by the
 * edit panel, the address lookup and the web pages, and the lookup shortens it in place.
 */
#include "zelvaro/dialogs/login_dlg.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/local/records/text_field.h"
#include "platform/skin/skin.h"
#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/controls/combo_ctrl.h"
#include "platform/ui/qt/wnd_map.h"
#include "platform/win/message_box.h"
#include "tirvane/wanapi.h"
#include "util/log.h"
#include "zelvaro/app/web_page.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/db/my_ado_opt.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/res/resource.h"

namespace {

constexpr int kWidth = 525;
constexpr int kHeightClosed = 363;
constexpr int kHeightOpen = 479;
constexpr int kHistoryRows = 16;
constexpr int kTextSize = 128;  // user and password: 127 characters

} // namespace

// The numbers are formatted first and the name gets the space they leave. With size 64, process
// 6699 and seconds 0x65000000 they are "_1a2b_65000000", 14 characters; "LAN_" makes that 18,
// leaving 45 bytes for the name. A null user counts as empty.
void FormatClientId(char* out, size_t size, const char* user, unsigned process, unsigned seconds)
{
    if (!out || size == 0)
        return;
    char numbers[32];
    const int tail = std::snprintf(numbers, sizeof numbers, "_%x_%x", process, seconds);
    const std::string name = user ? user : "";
    const size_t fixed = 4 + static_cast<size_t>(tail);  // "LAN_" and the numbers
    // Compared before subtracting, because size_t would wrap to a huge room. If even the fixed
    // part does not fit, the name is dropped and snprintf cuts the numbers.
    size_t room = size - 1 > fixed ? size - 1 - fixed : 0;
    const size_t n = local::Utf8CutLength(name, room);
    std::snprintf(out, size, "LAN_%.*s%s", static_cast<int>(n), name.c_str(), numbers);
}

BEGIN_MESSAGE_MAP(CDlgLogin, CPublicDlg)
    ON_WM_CREATE()
    ON_BN_CLICKED(IDC_BTN_MODE_LAN, OnModeLan)
    ON_BN_CLICKED(IDC_BTN_MODE_ACCOUNT, OnModeAccount)
    ON_BN_CLICKED(IDC_BTN_SERVER_SETTING, OnServerSetting)
    ON_BN_CLICKED(IDC_BTN_SERVER_REFRESH, OnServerRefresh)
    ON_BN_CLICKED(IDC_BTN_SERVER_SAVE, OnServerSave)
    ON_BN_CLICKED(IDC_BTN_REGISTER, OnRegister)
    ON_BN_CLICKED(IDC_BTN_RETRIEVE, OnRetrieve)
    ON_MESSAGE(WM_LOGIN_RESULT, OnLoginResult)
END_MESSAGE_MAP()

CDlgLogin::CDlgLogin(CWnd* parent) : CPublicDlg(IDD_DLG_LOGIN, parent) {}

CDlgLogin::~CDlgLogin()
{
    delete m_pAdoOpt;
}

int CDlgLogin::OnCreate(LPCREATESTRUCT cs)
{
    if (CPublicDlg::OnCreate(cs) == -1)
        return -1;
    CenterWindow();
    return 0;
}

BOOL CDlgLogin::OnInitDialog()
{
    CPublicDlg::OnInitDialog();
    SetWindowSkin(m_hWnd, "IDD_DLG_LOGIN");
    const bool account = m_pApp && m_pApp->m_nLoginMode != 0;
    if (auto* mode = static_cast<CButton*>(GetDlgItem(account ? IDC_BTN_MODE_ACCOUNT : IDC_BTN_MODE_LAN)))
        mode->SetCheck(BST_CHECKED);
    if (m_pApp) {
        SetDlgItemText(IDC_EDIT_SERVER, m_pApp->m_szServerIP);
        const struct {
            int control;
            int text;
        } texts[] = {
            {IDC_STATIC_USER, 10001},   {IDC_STATIC_PASSWORD, 10002},     {IDOK, 10004},
            {IDCANCEL, 10005},          {IDC_BTN_REGISTER, 126},          {IDC_BTN_RETRIEVE, 127},
            {IDC_BTN_SERVER_SETTING, 10003}, {IDC_STATIC_SERVER, 10006},  {IDC_BTN_SERVER_REFRESH, 10007},
            {IDC_BTN_SERVER_SAVE, 10008},
        };
        for (const auto& t : texts) {
            const std::string s = m_pApp->GetText(t.text);
            // An id without a text keeps the caption the control already has.
            if (!s.empty())
                SetDlgItemText(t.control, s.c_str());
        }
    }
    SetDlgItemText(IDC_VERSION, kVersionText);
    Layout();
    // At height 363 the server row at y 370 lies below the window's edge; OnServerSetting uncovers
    // it by growing to 479, past the server buttons that end at y 436.
    SetWindowPos(nullptr, 0, 0, kWidth, kHeightClosed, SWP_NOMOVE | SWP_NOZORDER);
    if (!m_pAdoOpt)
        m_pAdoOpt = new CMyAdoOpt;
    LoadLoginHistory();
    return TRUE;
}

void CDlgLogin::Layout()
{
    constexpr int kBoth = LAYOUT_MOVE | LAYOUT_SHOW;
    const struct {
        int id, x, y, w, h;
    } places[] = {
        {IDC_BTN_MODE_LAN, 100, 50, 135, 87},      {IDC_BTN_MODE_ACCOUNT, 290, 50, 135, 87},
        {IDC_STATIC_USER, 70, 160, 90, 30},        {IDC_COMBO_USER, 160, 160, 230, 20},
        {IDC_STATIC_PASSWORD, 70, 210, 90, 30},    {IDC_EDIT_PASSWORD, 160, 210, 230, 20},
        {IDOK, 400, 160, 69, 78},                  {IDC_BTN_REGISTER, 70, 278, 93, 26},
        {IDC_BTN_RETRIEVE, 180, 278, 93, 26},      {IDC_BTN_SERVER_SETTING, 300, 278, 93, 26},
        {IDCANCEL, 410, 278, 93, 26},              {IDC_VERSION, 10, 328, 100, 20},
        {IDC_STATIC_SERVER, 70, 370, 120, 30},     {IDC_EDIT_SERVER, 190, 370, 200, 20},
        {IDC_BTN_SERVER_REFRESH, 220, 410, 93, 26}, {IDC_BTN_SERVER_SAVE, 330, 410, 93, 26},
    };
    LayoutRow rows[std::size(places)];
    for (size_t i = 0; i < std::size(places); ++i)
        rows[i] = {GetDlgItem(places[i].id), places[i].x, places[i].y, places[i].w, places[i].h, 1, kBoth};
    LayoutCtrls(this, static_cast<int>(std::size(rows)), rows);
}

void CDlgLogin::OnModeLan()
{
    if (m_pApp)
        m_pApp->m_nLoginMode = 0;
}

void CDlgLogin::OnModeAccount()
{
    if (m_pApp)
        m_pApp->m_nLoginMode = 1;
}

void CDlgLogin::OnOK()
{
    OnLogin();
}

// LAN mode has no server to ask and goes straight to a result of 1. Without an application object
// the same 1 is posted, but OnLoginResult then takes its failure branch with built-in texts.
void CDlgLogin::OnLogin()
{
    if (!m_pApp || m_pApp->m_nLoginMode == 0) {
        PostMessage(WM_LOGIN_RESULT, 1, 0);
        return;
    }
    // Disabled only after the LAN exit. OnLoginResult enables it again whatever the outcome, so
    // each path from here has to end in a WM_LOGIN_RESULT.
    if (CWnd* login = GetDlgItem(IDOK))
        login->EnableWindow(FALSE);
    char user[kTextSize] = {};
    char password[kTextSize] = {};
    GetDlgItemText(IDC_COMBO_USER, user, sizeof user);
    GetDlgItemText(IDC_EDIT_PASSWORD, password, sizeof password);
    char address[32] = {};
    ResolveServerHost(address, sizeof address);
    // An unresolved host goes nowhere: the login fails as any other failure.
    const int ok = address[0] ? WANAPI_Login(address, m_pApp->m_nServerPort, user, password, &CDlgLogin::OnWanLogin,
                                             reinterpret_cast<void*>(m_hWnd))
                              : 0;
    std::memset(password, 0, sizeof password);
    // A non-zero return leaves the result to OnWanLogin; posting here as well would handle one
    // login twice.
    if (ok)
        return;
    PostMessage(WM_LOGIN_RESULT, 0, 0);
}

// The context is a window handle rather than an object pointer, so IsWindow can notice a dialog
// already gone and the result is dropped. Posting lets the callback return before the result is
// handled. data is the result itself, not an address to read: 1 means success.
void CDlgLogin::OnWanLogin(void* data, void* user)
{
    const HWND dialog = reinterpret_cast<HWND>(user);
    if (::IsWindow(dialog))
        ::PostMessage(dialog, WM_LOGIN_RESULT, reinterpret_cast<WPARAM>(data), 0);
}

void CDlgLogin::ResolveServerHost(char* address, size_t size)
{
    if (!address || size == 0)
        return;
    // Emptied first, so each early return below reads as not found in OnLogin.
    address[0] = 0;
    if (!m_pApp)
        return;
    // The setting itself keeps only its scheme and host.
    char* setting = m_pApp->m_szServerIP;
    char* scheme = std::strstr(setting, "://");
    char* host = scheme ? scheme + 3 : setting;
    if (char* slash = std::strchr(host, '/'))
        *slash = 0;
    if (char* backslash = std::strchr(host, '\\'))
        *backslash = 0;
    addrinfo hints{};
    // Asking for AF_INET only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (!*host || getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
    std::snprintf(address, size < 32 ? size : 32, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    freeaddrinfo(found);
}

LRESULT CDlgLogin::OnLoginResult(WPARAM wParam, LPARAM)
{
    if (wParam == 1 && m_pApp) {
        // Read again from the controls, since the result message carries neither text.
        char user[kTextSize] = {};
        char password[kTextSize] = {};
        GetDlgItemText(IDC_COMBO_USER, user, sizeof user);
        GetDlgItemText(IDC_EDIT_PASSWORD, password, sizeof password);
        local::SetFieldText(m_pApp->m_szUser, user);
        local::SetFieldText(m_pApp->m_szPassword, password);
        std::memset(password, 0, sizeof password);
        // The cameras keep 63 bytes of it.
        FormatClientId(m_pApp->m_szClientId, 64, user, static_cast<unsigned>(getpid()),
                       static_cast<unsigned>(static_cast<std::uint64_t>(time(nullptr))));
        // LAN logins leave no history. RecordLogin's answer is ignored, so a database that cannot
        // be written does not stop the login.
        if (m_pApp->m_nLoginMode == 1 && m_pAdoOpt && m_pAdoOpt->IsOpen())
            m_pAdoOpt->RecordLogin(user);
        EndDialog(IDOK);
    } else {
        const std::string text = m_pApp ? m_pApp->GetText(10009) : std::string("Login failed");
        const std::string caption = m_pApp ? m_pApp->GetText(114) : std::string("error");
        MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
    }
    if (CWnd* login = GetDlgItem(IDOK))
        login->EnableWindow(TRUE);
    return 0;
}

void CDlgLogin::OnServerSetting()
{
    m_bServerPanelOpen = !m_bServerPanelOpen;
    SetWindowPos(nullptr, 0, 0, kWidth, m_bServerPanelOpen ? kHeightOpen : kHeightClosed, SWP_NOMOVE | SWP_NOZORDER);
}

// Typing not yet saved is replaced. After an account login attempt the text may be shorter than
// what was saved, as ResolveServerHost has cut it.
void CDlgLogin::OnServerRefresh()
{
    if (m_pApp)
        SetDlgItemText(IDC_EDIT_SERVER, m_pApp->m_szServerIP);
}

void CDlgLogin::OnServerSave()
{
    if (!m_pApp)
        return;
    char host[256] = {};
    GetDlgItemText(IDC_EDIT_SERVER, host, sizeof host);
    local::SetFieldText(m_pApp->m_szServerIP, host);
    m_pApp->SaveConfig();
}

void CDlgLogin::OnRegister()
{
    if (!OpenWebPage(ServerPageUrl(m_pApp ? m_pApp->m_szServerIP : "", "/register.jsp")))
        QoWriteLog(5, "Open the register page failed.");
}

void CDlgLogin::OnRetrieve()
{
    if (!OpenWebPage(ServerPageUrl(m_pApp ? m_pApp->m_szServerIP : "", "/findpassword.jsp")))
        QoWriteLog(5, "Open the find password page failed.");
}

// The query is newest first and inserting at added++ keeps that order, so index 0, selected at the
// end, is the latest user. An empty name uses up one of the 16 rows read but no list position:
// with 3 empty among 16, 13 names are listed.
void CDlgLogin::LoadLoginHistory()
{
    if (!m_pAdoOpt || !m_pAdoOpt->IsOpen())
        return;
    db::RecordsetPtr rows = m_pAdoOpt->OpenLoginHistory();
    auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_COMBO_USER));
    if (!rows || !combo)
        return;
    int added = 0;
    for (int read = 0; read < kHistoryRows && !rows->IsEOF(); ++read, rows->MoveNext()) {
        char name[kTextSize] = {};
        m_pAdoOpt->GetFieldText(rows.get(), "username", name, sizeof name);
        if (!name[0])
            continue;
        combo->InsertString(added++, name);
    }
    if (added > 0)
        combo->SetCurSel(0);
}
