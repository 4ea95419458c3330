// The list control (report and list styles): its Win32 operations and default
// handling over the rows (list_items.h), drawn by a plain widget (ListView). The
// window class CListCtrl (list_ctrl.h) is this plus the window base.
//
// Every real change of a row's state (check box, selection, focus) is told with
// LVN_ITEMCHANGED carrying old and new state, whether a click, a key or code
// (SetCheck, SetItemState) made it; filling rows and setting a state a row already
// has tell nothing.
#pragma once

#include <string>

#include <QWidget>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/control_sink.h"
#include "platform/ui/controls/row_view.h"
#include "platform/ui/qt/peer.h"
#include "platform/ui/draw/dc.h"
#include "platform/ui/draw/image_list.h"
#include "platform/ui/res/styles.h"

struct LVFINDINFO {
    UINT flags;
    LPCSTR psz;
    LPARAM lParam;
    POINT pt;
    UINT vkDirection;
};

using POSITION = void*;

namespace ui {

class ListView;

class ListControl : public ControlInput {
public:
    ListControl() = default;
    ListControl(const ListControl&) = delete;
    ListControl& operator=(const ListControl&) = delete;

    void SetView(ListView* view) { m_view = view; }
    ListView* View() const { return m_view; }
    void SetSink(ControlSink* sink) { m_sink = sink; }
    ControlSink* Sink() const { return m_sink; }
    void SetListStyle(DWORD style) { m_style = style; Changed(); }
    DWORD GetListStyle() const { return m_style; }

    DWORD SetExtendedStyle(DWORD exStyle);
    DWORD GetExtendedStyle() const { return m_exStyle; }
    CImageList* SetImageList(CImageList* list, int which);
    CImageList* GetImageList(int which) const { return which == LVSIL_SMALL ? m_small : nullptr; }
    void SetHeaderImageList(CImageList* list) { m_headerImages = list; Changed(); }
    // Columns: format LVCFMT_*, width 0 hides a column; the header image is -1 for none.
    int InsertColumn(int at, const char* heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int at);
    int GetColumnWidth(int at) const;
    BOOL SetColumnWidth(int at, int width);
    BOOL SetColumn(int at, const LVCOLUMN* col);
    BOOL GetColumn(int at, LVCOLUMN* col) const;
    int GetColumnCount() const { return m_items.ColumnCount(); }
    // A header that the user cannot resize (the layer never resizes them: kept for callers).
    void LockHeader(bool locked) { m_headerLocked = locked; }

    int InsertItem(int at, const char* text);
    int InsertItem(int at, const char* text, int image);
    BOOL DeleteItem(int at);
    BOOL DeleteAllItems();
    int GetItemCount() const { return m_items.RowCount(); }
    BOOL SetItemText(int row, int subItem, const char* text);
    std::string GetItemText(int row, int subItem) const;
    BOOL SetItem(int row, int subItem, UINT mask, const char* text, int image, UINT state, UINT stateMask,
                 LPARAM lParam);
    BOOL SetItemData(int row, DWORD_PTR data);
    DWORD_PTR GetItemData(int row) const;
    int FindItem(const LVFINDINFO* find, int start = -1) const;
    // Colours of one row's texts (the layer's stand-in for per-row custom drawing).
    BOOL SetRowColours(int row, COLORREF text, COLORREF textBk);

    BOOL SetCheck(int row, BOOL checked = TRUE);
    BOOL GetCheck(int row) const { return m_items.GetCheck(row) ? TRUE : FALSE; }
    BOOL SetItemState(int row, UINT state, UINT mask);
    UINT GetItemState(int row, UINT mask) const { return m_items.GetState(row, mask); }
    int GetNextItem(int start, UINT flags) const;
    UINT GetSelectedCount() const;
    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& pos) const;
    int GetSelectionMark() const { return m_items.SelectionMark(); }
    int SetSelectionMark(int row) { return m_items.SetSelectionMark(row); }

    COLORREF SetTextColor(COLORREF c) { COLORREF o = m_text; m_text = c; Changed(); return o; }
    COLORREF SetTextBkColor(COLORREF c) { COLORREF o = m_textBk; m_textBk = c; Changed(); return o; }
    COLORREF SetBkColor(COLORREF c) { COLORREF o = m_bk; m_bk = c; Changed(); return o; }
    COLORREF GetTextColor() const { return m_text; }
    COLORREF GetTextBkColor() const { return m_textBk; }

    // Geometry in client coordinates.
    int HitTest(POINT pt, UINT* flags) const;
    int SubItemHitTest(LVHITTESTINFO* info) const;
    BOOL GetItemRect(int row, RECT* rect, int code) const;
    BOOL GetSubItemRect(int row, int subItem, int code, RECT& rect) const;
    BOOL EnsureVisible(int row, BOOL partialOk);
    int GetTopIndex() const { return m_topRow; }
    int GetCountPerPage() const;
    int HeaderHeight() const;
    int RowHeight() const;

    void PaintTo(CDC* dc, const RECT& client, bool focused) const;
    void ScrollTo(int topRow);
    int GetTopRow() const { return m_topRow; }
    LRESULT DefaultInput(UINT message, WPARAM wParam, LPARAM lParam) override;

    const ListItems& Items() const { return m_items; }

private:
    bool IsReport() const { return (m_style & LVS_TYPEMASK) == LVS_REPORT; }
    int ColumnLeft(int column) const;
    int ColumnWidthShown(int column) const;
    void Changed();
    void Tell(const std::vector<ListItems::StateChange>& changes);
    LRESULT NotifyItem(UINT code, int row, int subItem, POINT pt);
    void ClickRow(int row, WPARAM keys);

    ListItems m_items;
    ListView* m_view = nullptr;
    ControlSink* m_sink = nullptr;
    CImageList* m_small = nullptr;
    CImageList* m_headerImages = nullptr;
    DWORD m_style = LVS_REPORT;
    DWORD m_exStyle = 0;
    bool m_headerLocked = false;
    COLORREF m_text = RGB(0, 0, 0);
    COLORREF m_textBk = RGB(255, 255, 255);
    COLORREF m_bk = RGB(255, 255, 255);
    int m_topRow = 0;
};

class ListView : public RowView<ListControl> {
public:
    explicit ListView(ListControl* control, QWidget* parent = nullptr) : RowView(control, parent) { control->SetView(this); }
};

}  // namespace ui
