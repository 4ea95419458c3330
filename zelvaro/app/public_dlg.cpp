/*
 * Translates a dialog's controls and filters its keys. Initialisation fetches the application
 * object and walks the child windows, replacing captions by control id; tooltip requests look up
 * the same texts later, on demand. The key filters see a message before the base class does, and
 * the layout function applies a caller's table to child windows.
 */
#include "zelvaro/app/public_dlg.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "zelvaro/app/zelvaro_app.h"

BEGIN_MESSAGE_MAP(CPublicDlg, CDialog)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFF, OnToolTipNotify)
END_MESSAGE_MAP()

CPublicDlg::CPublicDlg(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {}

CPublicDlg::~CPublicDlg() = default;

BOOL CPublicDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Must come before the enumeration: the callback leaves every caption alone while m_pApp is
    // null.
    m_pApp = GetZelvaroApp();
    EnumChildWindows(m_hWnd, &CPublicDlg::SetChildTextProc, reinterpret_cast<LPARAM>(this));
    return TRUE;
}

BOOL CPublicDlg::SetChildTextProc(HWND child, LPARAM dialog)
{
    auto* dlg = reinterpret_cast<CPublicDlg*>(dialog);
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    // Other classes, such as edit fields, hold content rather than a caption. TRUE lets the
    // enumeration go on to the next child.
    if (std::strcmp(className, "Button") != 0 && std::strcmp(className, "Static") != 0)
        return TRUE;
    int id = ::GetDlgCtrlID(child);
    char text[256] = {};
    GetWindowTextA(child, text, sizeof text);
    // Empty template texts stay empty (picture buttons), and labels without an id
    // keep what the template says.
    if (!text[0] || id < 1 || !dlg || !dlg->m_pApp)
        return TRUE;
    std::string s = dlg->m_pApp->GetText(id);
    if (!s.empty())
        SetWindowTextA(child, s.c_str());
    return TRUE;
}

BOOL CPublicDlg::OnToolTipNotify(UINT, NMHDR* header, LRESULT*)
{
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
    UINT_PTR id = header->idFrom;
    // With this flag idFrom carries the tool's window handle, so the control id has to be asked
    // from that window.
    if (info->uFlags & TTF_IDISHWND)
        id = static_cast<UINT_PTR>(::GetDlgCtrlID(reinterpret_cast<HWND>(id)));
    if (id == 0)
        return FALSE;
    CZelvaroApp* app = m_pApp ? m_pApp : GetZelvaroApp();
    std::string s = app ? app->GetText(static_cast<int>(id)) : std::string();
    if (!s.empty()) {
        // The notification's own buffer holds 79 characters and the terminator;
        // a cut never splits a character.
        size_t n = std::min(s.size(), sizeof info->szText - 1);
        // Steps back while the first byte left out is a UTF-8 continuation byte. For 90 bytes of
        // three-byte characters n starts at 79, inside a character, and drops to 78, which keeps
        // 26 whole ones.
        while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        std::memcpy(info->szText, s.data(), n);
        info->szText[n] = 0;
        info->lpszText = info->szText;
    }
    return TRUE;
}

BOOL CPublicDlg::PreTranslateMessage(MSG* msg)
{
    if (msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_RETURN)
            return TRUE;
        if (msg->wParam == VK_ESCAPE) {
            // Posted, not sent, so the dialog reacts after this key message is finished; returning
            // TRUE keeps the key from the base class.
            PostMessage(WM_ESCAPE_KEY, reinterpret_cast<WPARAM>(this), 0);
            return TRUE;
        }
    }
    return CDialog::PreTranslateMessage(msg);
}

BOOL CPublicPanelDlg::PreTranslateMessage(MSG* msg)
{
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
        return TRUE;
    return CDialog::PreTranslateMessage(msg);
}

int LayoutCtrls(CWnd*, int count, const LayoutRow* rows)
{
    for (int i = 0; i < count && rows; ++i) {
        const LayoutRow& r = rows[i];
        if (!r.window || !IsWindow(r.window->GetSafeHwnd()))
            continue;
        if (r.flags & LAYOUT_MOVE)
            r.window->MoveWindow(r.x, r.y, r.width, r.height, TRUE);
        if (r.flags & LAYOUT_SHOW)
            r.window->ShowWindow(r.show == 1 ? SW_SHOW : SW_HIDE);
    }
    return 1;
}
