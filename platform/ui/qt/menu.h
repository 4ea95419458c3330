// Menus with the window system's rules, on a small model of our own: items by
// position or by command id (a command search goes into pop-ups), removal that
// shifts the later items, check and enable states, and TrackPopupMenu, which shows
// the menu as a QMenu at a screen point and posts the chosen command as WM_COMMAND
// (or returns it with TPM_RETURNCMD). Menus load from tables registered by id.
//
// HMENU is a live menu of this model; a CMenu object owns the menu it created or
// loaded (destroyed with it), FromHandle gives a non-owning one.
//
// Thread: GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/core/ui_core.h"

class CWnd;

inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_END = 0x0080;
inline constexpr UINT MF_SEPARATOR = 0x0800;

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// One row of a menu table: MF_POPUP opens a sub-menu that the rows after it fill
// until a row {MF_END}; other rows are items (MF_SEPARATOR, or a command with text).
struct MenuTemplateItem {
    UINT flags;
    UINT id;
    const char* text;
};
// Registering an id twice keeps the first table.
bool RegisterMenuTemplate(UINT id, std::span<const MenuTemplateItem> rows);

class CMenu {
public:
    CMenu() = default;
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;

    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    BOOL LoadMenu(UINT id);
    BOOL DestroyMenu();
    BOOL Attach(HMENU menu);
    HMENU Detach();
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }
    // A non-owning object for the menu (kept by the menu itself).
    static CMenu* FromHandle(HMENU menu);

    UINT GetMenuItemCount() const;
    // The command id at a position; -1 (as UINT) for a pop-up, 0 for a separator or a bad position.
    UINT GetMenuItemID(int position) const;
    CMenu* GetSubMenu(int position) const;
    int GetMenuString(UINT item, LPSTR buffer, int size, UINT flags) const;
    int GetMenuString(UINT item, std::string& text, UINT flags) const;
    // MF_CHECKED / MF_GRAYED / MF_DISABLED bits (and MF_POPUP); -1 when there is no such item.
    UINT GetMenuState(UINT item, UINT flags) const;

    BOOL AppendMenu(UINT flags, UINT_PTR idOrPopup = 0, LPCTSTR text = nullptr);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR idOrPopup = 0, LPCTSTR text = nullptr);
    BOOL ModifyMenu(UINT item, UINT flags, UINT_PTR idOrPopup = 0, LPCTSTR text = nullptr);
    // RemoveMenu keeps a removed pop-up alive (its handle stays the caller's);
    // DeleteMenu destroys it.
    BOOL RemoveMenu(UINT item, UINT flags);
    BOOL DeleteMenu(UINT item, UINT flags);
    // The previous MF_CHECKED state, or -1 when there is no such item.
    UINT CheckMenuItem(UINT item, UINT check);
    UINT EnableMenuItem(UINT item, UINT enable);

    // Shows the menu; without TPM_RETURNCMD posts WM_COMMAND(id) to the window and
    // returns TRUE when a command was chosen; with it, returns the command (0: none).
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* window, LPCRECT ignored = nullptr);

private:
    bool m_owns = false;
};

BOOL DestroyMenu(HMENU menu);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND window, LPCRECT ignored);

namespace ui::qt {
// Tests: answers every TrackPopupMenu with a command id (0: dismissed) and sees the
// call. Empty removes it.
struct PopupMenuCall {
    HMENU menu;
    UINT flags;
    int x;
    int y;
    HWND window;
    int left;  // where the menu's top-left corner went after alignment
    int top;
};
void SetPopupMenuHook(std::function<UINT(const PopupMenuCall&)> hook);
}  // namespace ui::qt
