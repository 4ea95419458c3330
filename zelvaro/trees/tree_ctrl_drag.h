// The base of the device trees: the tree icons (bitmap 553), per-item text colour
// and font, tooltips naming an item's device, and the notifications that tell the
// main window of clicks, double clicks and caret moves.
//
// Thread: GUI thread only; the notifications to the main window are posted.
#pragma once

#include <map>
#include <string>

#include "platform/ui/draw/gdi_objects.h"
#include "platform/ui/draw/image_list.h"
#include "zelvaro/trees/multi_sel_tree.h"

class CCamera;
class CDevMap;
class CMenu;

class CTreeCtrlDrag : public CMultiSelTree {
public:
    struct Color_Font {
        COLORREF color;  // -1: the window-text colour
        LOGFONT logfont; // face " ": the tree's own font
    };

    CTreeCtrlDrag();
    ~CTreeCtrlDrag() override;

    void PreSubclassWindow() override;
    INT_PTR OnToolHitTest(CPoint point, TOOLINFO* info) const override;
    BOOL PreTranslateMessage(MSG* msg) override;
    virtual std::string GetTipFromText(const char* text);
    // 1 when it wrote a text into buffer (terminated, cut at a character), else 0.
    virtual int GetItemTip(HTREEITEM item, char* buffer, int size);
    // The device id of the item's camera; empty for none.
    virtual std::string GetItemDevId(HTREEITEM item);

    void SetItemColor(HTREEITEM item, COLORREF color);
    void SelectOnly(HTREEITEM item);
    int TranslateMenu(CMenu* menu);
    // The number of marked items in visible order.
    int CountSelected() const;

    CDevMap* m_pDevMap = nullptr;
    BOOL m_bFiltered = FALSE;
    std::map<HTREEITEM, Color_Font*> m_mapColorFont;
    CImageList m_imgList;

    void OnRButtonDown(UINT flags, CPoint point);
    BOOL OnEraseBkgnd(CDC* dc);

protected:
    // The colours and fonts of items that are gone (a rebuild).
    void ClearColorFonts();
    void OnDblClick(NMHDR* header, LRESULT* result);
    void OnClick(NMHDR* header, LRESULT* result);
    void OnSelChanged(NMHDR* header, LRESULT* result);
    BOOL OnToolTipText(UINT id, NMHDR* header, LRESULT* result);
    // The item under the cursor of the mouse message being handled when it is a
    // device or channel node; null otherwise.
    HTREEITEM DeviceNodeUnderCursor() const;
    // The item whose label or icon is under the cursor, or null; *screen gets the
    // cursor's screen position (menus open there).
    HTREEITEM ItemUnderCursor(POINT* screen = nullptr) const;

    DECLARE_MESSAGE_MAP()
};

// Posts to the application's main window when there is one.
void PostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam);
