// The tree control: its Win32 operations and default handling over the item table
// (tree_items.h), drawn by a plain widget (TreeView). The window class CTreeCtrl
// (tree_ctrl.h) is this plus the window base; a test may drive it alone.
//
// Notifications, all sent (synchronously) through the sink:
//   a click: NM_CLICK, then TVN_SELCHANGED when the caret moved, once each;
//   SelectItem by code: TVN_SELCHANGED (action TVC_UNKNOWN) when the caret moved;
//   re-selecting the caret: nothing.
#pragma once

#include <string>
#include <unordered_map>

#include <QWidget>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/control_sink.h"
#include "platform/ui/controls/row_view.h"
#include "platform/ui/qt/peer.h"
#include "platform/ui/draw/dc.h"
#include "platform/ui/draw/gdi_objects.h"
#include "platform/ui/draw/image_list.h"

// The colour that stands for the system's default (Win32's value).
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

namespace ui {

class TreeView;

class TreeControl : public ControlInput {
public:
    TreeControl();
    ~TreeControl() override;
    TreeControl(const TreeControl&) = delete;
    TreeControl& operator=(const TreeControl&) = delete;

    // The widget it draws in and the sink it reports to (either may be null).
    TreeView* View() const { return m_view; }
    void SetView(TreeView* view);
    void SetSink(ControlSink* sink) { m_sink = sink; }
    ControlSink* Sink() const { return m_sink; }
    void SetTreeStyle(DWORD style) { m_style = style; }
    DWORD GetTreeStyle() const { return m_style; }

    HTREEITEM InsertItem(const char* text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    UINT GetCount() const { return static_cast<UINT>(m_items.Count()); }

    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
    HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
    HTREEITEM GetFirstVisibleItem() const;
    HTREEITEM GetNextVisibleItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXTVISIBLE); }
    HTREEITEM GetPrevVisibleItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUSVISIBLE); }
    HTREEITEM GetSelectedItem() const { return m_items.Caret(); }
    HTREEITEM GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
    BOOL ItemHasChildren(HTREEITEM item) const { return GetChildItem(item) != nullptr; }
    UINT GetVisibleCount() const;

    // Moves the caret (TVGN_CARET; null removes it), with TVN_SELCHANGED when it moved.
    BOOL SelectItem(HTREEITEM item);
    BOOL Select(HTREEITEM item, UINT code);
    BOOL Expand(HTREEITEM item, UINT code);
    BOOL EnsureVisible(HTREEITEM item);

    std::string GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, const char* text);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    // Marks only: TVIS_SELECTED set here leaves the caret where it is.
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    BOOL GetItem(TVITEM* item) const;

    // An item's own text colour and font, as custom drawing gives them on Win32.
    // color CLR_DEFAULT: the window-text colour; font null: the tree's font (bold
    // still follows TVIS_BOLD, also over a font of its own). The control's highlight
    // wins while the item is marked and the tree has the focus; elsewhere the item
    // is drawn in its colour on the window colour.
    BOOL SetItemColorFont(HTREEITEM item, COLORREF color, const LOGFONT* font);
    BOOL RemoveItemColorFont(HTREEITEM item);
    // False when the item has no colour of its own.
    bool GetItemColorFont(HTREEITEM item, COLORREF* color, LOGFONT* font, bool* ownFont) const;

    CImageList* SetImageList(CImageList* list, int which);
    CImageList* GetImageList(int which) const { return which == TVSIL_NORMAL ? m_images : nullptr; }

    // Client coordinates. Flags TVHT_*; 0x46 (TVHT_ONITEM) covers icon, label and state icon.
    HTREEITEM HitTest(POINT pt, UINT* flags) const;
    HTREEITEM HitTest(TVHITTESTINFO* info) const;
    BOOL GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const;

    // Paints the items into dc (the control's own WM_PAINT, also into a memory DC).
    void PaintTo(CDC* dc, const RECT& client, bool focused) const;
    int RowHeight() const { return m_rowHeight; }
    // The first row shown (the scroll bar's position), kept within the rows.
    void ScrollTo(int topRow);
    int GetTopRow() const { return m_topRow; }

    // Mouse and key defaults: WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
    // WM_KEYDOWN, WM_CHAR.
    LRESULT DefaultInput(UINT message, WPARAM wParam, LPARAM lParam) override;

    const TreeItems& Items() const { return m_items; }

protected:
    LRESULT SendNotify(UINT code);
    void SendSelChanged(const TreeItems::CaretMove& move, UINT action);
    void Changed();

private:
    int RowOf(HTREEITEM item) const;  // index in visible order, -1 when hidden
    int ItemLeft(HTREEITEM item) const;
    int LabelWidth(HTREEITEM item) const;
    void MoveCaretBy(HTREEITEM to, UINT action);

    struct ColorFont {
        COLORREF color = CLR_DEFAULT;
        bool ownFont = false;
        LOGFONT font;
    };

    TreeItems m_items;
    std::unordered_map<HTREEITEM, ColorFont> m_colorFont;  // handles are never reused
    TreeView* m_view = nullptr;
    ControlSink* m_sink = nullptr;
    CImageList* m_images = nullptr;
    DWORD m_style = 0;
    int m_rowHeight = 18;
    int m_indent = 19;
    int m_topRow = 0;
    std::string m_search;
};

// The type-ahead search also wants the typed character (WM_CHAR).
class TreeView : public RowView<TreeControl> {
public:
    explicit TreeView(TreeControl* control, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

}  // namespace ui
