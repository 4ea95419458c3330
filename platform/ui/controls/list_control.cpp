/*
 * Runs a list view: its columns and rows, selection, check boxes, scrolling, painting and
 * notifications. The data lives in m_items; m_view supplies the size and takes the scroll
 * position, m_sink receives notifications, and either may be null. Changes to what is shown end in
 * Changed, which clamps m_topRow and repaints. Check, selection and focus changes are handed to
 * Tell, which reports them to the sink. Painting, hit testing and the rectangle queries share the
 * same height, width and column helpers, so what is drawn and what is clicked agree only while
 * they all use them.
 */
#include "platform/ui/controls/list_control.h"

#include <algorithm>
#include <cstring>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "platform/ui/res/styles.h"

namespace ui {

namespace {

// Room taken by the check box at the left of column 0. Painting, rectangles and hit testing all
// use it.
constexpr int kCheckWidth = 16;
constexpr COLORREF kHighlight = RGB(0, 120, 215);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);
constexpr COLORREF kInactiveHighlight = RGB(204, 204, 204);
constexpr COLORREF kHeaderFace = RGB(240, 240, 240);
constexpr COLORREF kGrid = RGB(210, 210, 210);
constexpr COLORREF kShadow = RGB(160, 160, 160);

}  // namespace

// Brings the scroll position back into range after a change and repaints. With 25 rows and 10 to a
// page the top row can be at most 15; when all rows fit it is 0.
void ListControl::Changed()
{
    if (m_view == nullptr)
        return;
    int page = GetCountPerPage();
    m_topRow = std::clamp(m_topRow, 0, std::max(0, m_items.RowCount() - page));
    m_view->SyncScroll(m_topRow, m_items.RowCount(), page);
    m_view->update();
}

// Takes any row number, since Changed clamps it while a view is attached.
void ListControl::ScrollTo(int topRow)
{
    m_topRow = topRow;
    Changed();
}

DWORD ListControl::SetExtendedStyle(DWORD exStyle)
{
    DWORD old = m_exStyle;
    m_exStyle = exStyle;
    bool checks = (exStyle & LVS_EX_CHECKBOXES) != 0;
    if (checks != m_items.CheckBoxes())
        m_items.SetCheckBoxes(checks);  // the first state of the boxes is no change
    Changed();
    return old;
}

// Only the small image list is kept; other kinds are refused with null. The previous list is
// handed back to the caller, not deleted.
CImageList* ListControl::SetImageList(CImageList* list, int which)
{
    if (which != LVSIL_SMALL)
        return nullptr;
    CImageList* old = m_small;
    m_small = list;
    Changed();
    return old;
}

int ListControl::InsertColumn(int at, const char* heading, int format, int width, int /*subItem*/)
{
    ListItems::Column c;
    c.text = heading == nullptr ? "" : heading;
    c.format = format;
    // A negative width stands for the default of 60, while 0 is kept and gives a hidden column.
    c.width = width < 0 ? 60 : width;
    int r = m_items.InsertColumn(at, c);
    Changed();
    return r;
}

BOOL ListControl::DeleteColumn(int at)
{
    BOOL r = m_items.DeleteColumn(at) ? TRUE : FALSE;
    Changed();
    return r;
}

int ListControl::GetColumnWidth(int at) const
{
    const ListItems::Column* c = m_items.GetColumn(at);
    return c == nullptr ? 0 : c->width;
}

BOOL ListControl::SetColumnWidth(int at, int width)
{
    ListItems::Column* c = m_items.GetColumn(at);
    if (c == nullptr)
        return FALSE;
    // Here a negative width becomes 0, which hides the column, unlike in InsertColumn.
    c->width = width < 0 ? 0 : width;
    Changed();
    return TRUE;
}

// Only the parts named in the mask are changed. Text is also skipped when its pointer is null.
BOOL ListControl::SetColumn(int at, const LVCOLUMN* col)
{
    ListItems::Column* c = m_items.GetColumn(at);
    if (c == nullptr || col == nullptr)
        return FALSE;
    if (col->mask & LVCF_FMT)
        c->format = col->fmt;
    if (col->mask & LVCF_WIDTH)
        c->width = col->cx;
    if ((col->mask & LVCF_TEXT) && col->pszText != nullptr)
        c->text = col->pszText;
    if (col->mask & LVCF_IMAGE)
        c->image = col->iImage;
    Changed();
    return TRUE;
}

BOOL ListControl::GetColumn(int at, LVCOLUMN* col) const
{
    const ListItems::Column* c = m_items.GetColumn(at);
    if (c == nullptr || col == nullptr)
        return FALSE;
    if (col->mask & LVCF_FMT)
        col->fmt = c->format;
    if (col->mask & LVCF_WIDTH)
        col->cx = c->width;
    if ((col->mask & LVCF_TEXT) && col->pszText != nullptr && col->cchTextMax > 0) {
        // cchTextMax counts the terminator, so "Name" with room for 4 is returned as "Nam".
        size_t n = std::min(c->text.size(), static_cast<size_t>(col->cchTextMax - 1));
        std::memcpy(col->pszText, c->text.data(), n);
        col->pszText[n] = '\0';
    }
    if (col->mask & LVCF_IMAGE)
        col->iImage = c->image;
    return TRUE;
}

int ListControl::InsertItem(int at, const char* text) { return InsertItem(at, text, -1); }

int ListControl::InsertItem(int at, const char* text, int image)
{
    int r = m_items.InsertRow(at, text == nullptr ? "" : text, image);
    Changed();
    return r;
}

BOOL ListControl::DeleteItem(int at)
{
    if (m_items.GetRow(at) == nullptr)
        return FALSE;
    // Sent before the row goes, so the sink still gets the row's data in lParam and can release
    // what it points to.
    NotifyItem(LVN_DELETEITEM, at, 0, POINT{0, 0});
    m_items.DeleteRow(at);
    Changed();
    return TRUE;
}

BOOL ListControl::DeleteAllItems()
{
    // A TRUE answer to LVN_DELETEALLITEMS spares the per-row notifications.
    LRESULT quiet = NotifyItem(LVN_DELETEALLITEMS, -1, 0, POINT{0, 0});
    if (quiet == 0)
        for (int i = 0; i < m_items.RowCount(); ++i)
            NotifyItem(LVN_DELETEITEM, i, 0, POINT{0, 0});
    // The rows are removed only after the notifications, so each one carries a valid index and the
    // row's data.
    m_items.DeleteAll();
    m_topRow = 0;
    Changed();
    return TRUE;
}

BOOL ListControl::SetItemText(int row, int subItem, const char* text)
{
    BOOL r = m_items.SetText(row, subItem, text == nullptr ? "" : text) ? TRUE : FALSE;
    Changed();
    return r;
}

std::string ListControl::GetItemText(int row, int subItem) const { return m_items.GetText(row, subItem); }

BOOL ListControl::SetItem(int row, int subItem, UINT mask, const char* text, int image, UINT state, UINT stateMask,
                          LPARAM lParam)
{
    // Checked first because the data branch below uses the row pointer without testing it.
    if (m_items.GetRow(row) == nullptr)
        return FALSE;
    if ((mask & LVIF_TEXT) && !m_items.SetText(row, subItem, text == nullptr ? "" : text))
        return FALSE;
    if ((mask & LVIF_IMAGE) && !m_items.SetImage(row, subItem, image))
        return FALSE;
    // The data belongs to the whole row, so it is stored whatever the sub-item.
    if (mask & LVIF_PARAM)
        m_items.GetRow(row)->data = static_cast<std::uintptr_t>(lParam);
    // State also belongs to the row and is taken only with sub-item 0; for other sub-items it is
    // ignored.
    if ((mask & LVIF_STATE) && subItem == 0)
        Tell(m_items.SetState(row, state, stateMask));
    Changed();
    return TRUE;
}

BOOL ListControl::SetItemData(int row, DWORD_PTR data)
{
    ListItems::Row* r = m_items.GetRow(row);
    if (r == nullptr)
        return FALSE;
    r->data = data;
    return TRUE;
}

DWORD_PTR ListControl::GetItemData(int row) const
{
    const ListItems::Row* r = m_items.GetRow(row);
    return r == nullptr ? 0 : r->data;
}

// The search starts after start, so -1 covers the whole list. LVFI_PARAM wins over LVFI_STRING
// when both are set, and text must match column 0 exactly, including case.
int ListControl::FindItem(const LVFINDINFO* find, int start) const
{
    if (find == nullptr)
        return -1;
    if (find->flags & LVFI_PARAM)
        return m_items.FindByData(static_cast<std::uintptr_t>(find->lParam), start);
    if ((find->flags & LVFI_STRING) && find->psz != nullptr)
        for (int i = start + 1; i < m_items.RowCount(); ++i)
            if (m_items.GetText(i, 0) == find->psz)
                return i;
    return -1;
}

BOOL ListControl::SetRowColours(int row, COLORREF text, COLORREF textBk)
{
    ListItems::Row* r = m_items.GetRow(row);
    if (r == nullptr)
        return FALSE;
    r->textColour = text;
    r->textBkColour = textBk;
    Changed();
    return TRUE;
}

// Reports changes that m_items has already made, one LVN_ITEMCHANGED for each. The view is brought
// up to date first and even without a sink; an empty list of changes does nothing.
void ListControl::Tell(const std::vector<ListItems::StateChange>& changes)
{
    if (!changes.empty())
        Changed();
    if (m_sink == nullptr)
        return;
    for (const ListItems::StateChange& c : changes) {
        NMLISTVIEW nm{};
        nm.hdr.code = LVN_ITEMCHANGED;
        nm.iItem = c.row;
        nm.uOldState = c.oldState;
        nm.uNewState = c.newState;
        nm.uChanged = LVIF_STATE;
        nm.lParam = static_cast<LPARAM>(GetItemData(c.row));
        m_sink->Notify(&nm.hdr);
    }
}

// Returns the sink's answer, which DeleteAllItems relies on. A negative row means no row and sends
// 0 as lParam; without a sink the answer is 0.
LRESULT ListControl::NotifyItem(UINT code, int row, int subItem, POINT pt)
{
    if (m_sink == nullptr)
        return 0;
    NMITEMACTIVATE nm{};
    nm.hdr.code = code;
    nm.iItem = row;
    nm.iSubItem = subItem;
    nm.ptAction = pt;
    nm.lParam = row >= 0 ? static_cast<LPARAM>(GetItemData(row)) : 0;
    return m_sink->Notify(&nm.hdr);
}

BOOL ListControl::SetCheck(int row, BOOL checked)
{
    // A negative row skips the existence check and is passed to m_items as it is. Without check
    // boxes the call is refused.
    if (!m_items.CheckBoxes() || (row >= 0 && m_items.GetRow(row) == nullptr))
        return FALSE;
    Tell(m_items.SetCheck(row, checked != FALSE));
    return TRUE;
}

BOOL ListControl::SetItemState(int row, UINT state, UINT mask)
{
    if (row >= 0 && m_items.GetRow(row) == nullptr)
        return FALSE;
    Tell(m_items.SetState(row, state, mask));
    return TRUE;
}

// Looks only at rows after start, so -1 begins at the top, and returns -1 when none is left. When
// both selected and focused are asked for, a row must have both.
int ListControl::GetNextItem(int start, UINT flags) const
{
    if (flags == LVNI_ALL)
        return start + 1 < m_items.RowCount() ? start + 1 : -1;
    UINT want = 0;
    if (flags & LVNI_SELECTED)
        want |= LVIS_SELECTED;
    if (flags & LVNI_FOCUSED)
        want |= LVIS_FOCUSED;
    for (int i = start + 1; i < m_items.RowCount(); ++i)
        if ((m_items.GetState(i, want) & want) == want)
            return i;
    return -1;
}

UINT ListControl::GetSelectedCount() const
{
    UINT n = 0;
    for (int i = 0; i < m_items.RowCount(); ++i)
        n += (m_items.GetState(i, LVIS_SELECTED) != 0);
    return n;
}

POSITION ListControl::GetFirstSelectedItemPosition() const
{
    int i = GetNextItem(-1, LVNI_SELECTED);
    // A position is the row index plus one, so that row 0 does not turn into null, which means no
    // selection.
    return i < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::intptr_t>(i + 1));
}

// Returns the row held in pos and moves pos to the next selected one. With rows 2 and 7 selected,
// a pos of 3 returns 2 and becomes 8; the next call returns 7 and sets pos to null, which ends the
// loop.
int ListControl::GetNextSelectedItem(POSITION& pos) const
{
    int i = static_cast<int>(reinterpret_cast<std::intptr_t>(pos)) - 1;
    int next = GetNextItem(i, LVNI_SELECTED);
    pos = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::intptr_t>(next + 1));
    return i;
}

// Zero outside report view, so the same row arithmetic serves views with and without a header.
int ListControl::HeaderHeight() const { return IsReport() && !(m_style & 0x4000) ? 20 : 0; }  // LVS_NOCOLUMNHEADER

// At least 18, or the image height plus 2: images 32 high give rows of 34.
int ListControl::RowHeight() const
{
    int h = 18;
    if (m_small != nullptr)
        h = std::max(h, static_cast<int>(m_small->GetImageSize().cy) + 2);
    return h;
}

// Outside report view a column spans the whole content width, with 200 as a stand-by while there
// is no view.
int ListControl::ColumnWidthShown(int column) const
{
    if (!IsReport())
        return m_view != nullptr ? m_view->ContentWidth() : 200;
    return GetColumnWidth(column);
}

// Adds up the widths before the column, so passing ColumnCount() gives the total width of the row.
int ListControl::ColumnLeft(int column) const
{
    int x = 0;
    for (int c = 0; c < column && c < m_items.ColumnCount(); ++c)
        x += ColumnWidthShown(c);
    return x;
}

// Counts whole rows only: a view 210 high with a header of 20 and rows of 18 gives 190 / 18 = 10.
int ListControl::GetCountPerPage() const
{
    int h = m_view != nullptr ? m_view->height() : 0;
    return std::max(0, (h - HeaderHeight()) / RowHeight());
}

BOOL ListControl::GetItemRect(int row, RECT* rect, int code) const
{
    if (rect == nullptr || m_items.GetRow(row) == nullptr)
        return FALSE;
    // Measured from the top row on screen: row 5 with top row 3, a header of 20 and rows of 18
    // starts at 56. Rows scrolled off still get a rectangle, outside the visible area.
    int top = HeaderHeight() + (row - m_topRow) * RowHeight();
    int width = IsReport() ? ColumnLeft(m_items.ColumnCount()) : ColumnWidthShown(0);
    RECT r{0, top, width, top + RowHeight()};
    int x = m_items.CheckBoxes() ? kCheckWidth : 0;
    if (code == LVIR_ICON) {
        r.left = x;
        r.right = x + (m_small != nullptr ? m_small->GetImageSize().cx : 0);
    } else if (code == LVIR_LABEL) {
        r.left = x + (m_small != nullptr ? m_small->GetImageSize().cx + 2 : 0);
        // Keeps the rectangle from turning inside out when column 0 is narrower than the box and
        // image.
        r.right = std::max(r.left, static_cast<LONG>(ColumnWidthShown(0)));
    }
    *rect = r;
    return TRUE;
}

BOOL ListControl::GetSubItemRect(int row, int subItem, int code, RECT& rect) const
{
    if (m_items.GetRow(row) == nullptr || subItem < 0 || (subItem > 0 && subItem >= m_items.ColumnCount()))
        return FALSE;
    if (subItem == 0)
        return GetItemRect(row, &rect, code);  // sub-item 0 with LVIR_BOUNDS is the whole row
    // Starts from the row's rectangle for top and bottom, then narrows left and right to the
    // column.
    RECT r;
    GetItemRect(row, &r, LVIR_BOUNDS);
    r.left = ColumnLeft(subItem);
    r.right = r.left + ColumnWidthShown(subItem);
    if (code == LVIR_LABEL && (m_exStyle & LVS_EX_SUBITEMIMAGES) && m_small != nullptr)
        r.left += m_small->GetImageSize().cx + 2;
    rect = r;
    return TRUE;
}

int ListControl::HitTest(POINT pt, UINT* flags) const
{
    LVHITTESTINFO info{pt, 0, -1, 0, 0};
    SubItemHitTest(&info);
    if (flags != nullptr)
        *flags = info.flags;
    return info.iItem;
}

// Resets the output fields, then finds row, column and part from info->pt. Returns the row, or -1
// for the header, the space right of the last column and the space below the last row.
int ListControl::SubItemHitTest(LVHITTESTINFO* info) const
{
    if (info == nullptr)
        return -1;
    info->iItem = -1;
    info->iSubItem = 0;
    info->flags = LVHT_NOWHERE;
    int y = info->pt.y - HeaderHeight();
    // Must come before the division, which rounds towards zero: a point 5 above the rows would
    // otherwise count as the top row.
    if (y < 0) {
        info->flags = LVHT_ABOVE;
        return -1;
    }
    // A y of 60 under a header of 20 leaves 40, and 40 / 18 = 2, so with top row 3 this is row 5.
    int row = m_topRow + y / RowHeight();
    int width = IsReport() ? ColumnLeft(m_items.ColumnCount()) : ColumnWidthShown(0);
    if (row >= m_items.RowCount() || info->pt.x < 0 || info->pt.x >= width)
        return -1;
    info->iItem = row;
    for (int c = 0; c < m_items.ColumnCount(); ++c) {
        int l = ColumnLeft(c);
        if (info->pt.x >= l && info->pt.x < l + ColumnWidthShown(c)) {
            info->iSubItem = c;
            break;
        }
    }
    int x = info->pt.x;
    // The box is tested before the image because the image test also covers the box's width.
    if (m_items.CheckBoxes() && x < kCheckWidth)
        info->flags = LVHT_ONITEMSTATEICON;
    else if (m_small != nullptr && x < (m_items.CheckBoxes() ? kCheckWidth : 0) + m_small->GetImageSize().cx)
        info->flags = LVHT_ONITEMICON;
    else
        info->flags = LVHT_ONITEMLABEL;
    return row;
}

BOOL ListControl::EnsureVisible(int row, BOOL partialOk)
{
    (void)partialOk;
    if (m_items.GetRow(row) == nullptr)
        return FALSE;
    // Scrolls by the least needed. With top row 0 and 10 rows to a page, row 12 makes 3 the top
    // row, so 12 becomes the last whole row shown.
    int page = GetCountPerPage();
    if (row < m_topRow)
        m_topRow = row;
    else if (page > 0 && row >= m_topRow + page)
        m_topRow = row - page + 1;
    Changed();
    return TRUE;
}

// Draws the header, then the rows from m_topRow down, each cell as background, box, image, text
// and grid lines, in that order so that later parts lie on top. The background mode is put back at
// the end.
void ListControl::PaintTo(CDC* dc, const RECT& client, bool focused) const
{
    dc->FillSolidRect(client, m_bk);
    int oldMode = dc->SetBkMode(TRANSPARENT);
    CBrush grid(kGrid);
    CBrush shadow(kShadow);
    int header = HeaderHeight();
    // At least one pass, so that a list without columns still shows its first text outside report
    // view. In report view the missing column has width 0 and is skipped.
    int columns = std::max(1, m_items.ColumnCount());
    if (header > 0) {
        dc->FillSolidRect(RECT{client.left, 0, client.right, header}, kHeaderFace);
        for (int c = 0; c < m_items.ColumnCount(); ++c) {
            const ListItems::Column* col = m_items.GetColumn(c);
            if (col->width <= 0)
                continue;  // a hidden column
            RECT r{ColumnLeft(c), 0, ColumnLeft(c) + col->width, header};
            dc->FillSolidRect(r.right - 1, 0, 1, header, kShadow);
            int x = r.left + 4;
            if (m_headerImages != nullptr && col->image >= 0) {
                m_headerImages->Draw(dc, col->image, POINT{x, (header - m_headerImages->GetImageSize().cy) / 2}, 0);
                x += m_headerImages->GetImageSize().cx + 2;
            }
            RECT t{x, 0, r.right - 4, header};
            dc->SetTextColor(RGB(0, 0, 0));
            // Only the two lowest bits of the format hold the alignment; other flags in it must
            // not disturb the comparison.
            UINT align = (col->format & 0x3) == LVCFMT_CENTER ? DT_CENTER
                         : (col->format & 0x3) == LVCFMT_RIGHT ? DT_RIGHT : DT_LEFT;
            dc->DrawText(col->text, &t, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
        dc->FillSolidRect(client.left, header - 1, client.right - client.left, 1, kShadow);
    }
    int rh = RowHeight();
    for (int row = m_topRow; row < m_items.RowCount(); ++row) {
        int top = header + (row - m_topRow) * rh;
        // Tests the top edge, so a last row that is only partly visible is still painted.
        if (top >= client.bottom)
            break;
        const ListItems::Row* r = m_items.GetRow(row);
        bool selected = (r->state & LVIS_SELECTED) != 0;
        // Without focus the selection is shown only under LVS_SHOWSELALWAYS, and then in grey.
        bool show = selected && (focused || (m_style & LVS_SHOWSELALWAYS));
        // A colour set on the row wins over the list's own colour.
        COLORREF text = r->textColour.value_or(m_text);
        COLORREF textBk = r->textBkColour.value_or(m_textBk);
        for (int c = 0; c < columns; ++c) {
            int w = ColumnWidthShown(c);
            if (w <= 0)
                continue;
            int left = ColumnLeft(c);
            RECT cell{left, top, left + w, top + rh};
            // Without full-row select only column 0 is highlighted.
            bool full = (m_exStyle & LVS_EX_FULLROWSELECT) || c == 0;
            dc->FillSolidRect(cell, show && full ? (focused ? kHighlight : kInactiveHighlight) : textBk);
            int x = left + 2;
            if (c == 0 && m_items.CheckBoxes()) {
                // Centres the 13-pixel box: in a row of 18 it starts 2 below the top.
                int by = top + (rh - 13) / 2;
                dc->FillSolidRect(RECT{x, by, x + 13, by + 13}, RGB(255, 255, 255));
                dc->FrameRect(RECT{x, by, x + 13, by + 13}, &shadow);
                if ((r->state & LVIS_STATEIMAGEMASK) == kStateChecked) {
                    // The short stroke runs down over three pixels and the long one up over the
                    // next three; the rectangle after the loop adds the tip.
                    for (int k = 0; k < 3; ++k) {  // a tick
                        dc->FillSolidRect(x + 3 + k, by + 6 + k, 1, 2, RGB(0, 0, 0));
                        dc->FillSolidRect(x + 6 + k, by + 7 - k, 1, 2, RGB(0, 0, 0));
                    }
                    dc->FillSolidRect(x + 9, by + 4, 1, 2, RGB(0, 0, 0));
                }
                x = left + kCheckWidth;
            }
            // A row may hold fewer images than there are columns; a missing one counts as no
            // image.
            int image = c < static_cast<int>(r->images.size()) ? r->images[static_cast<size_t>(c)] : -1;
            bool images = c == 0 || (m_exStyle & LVS_EX_SUBITEMIMAGES);
            if (m_small != nullptr && images) {
                if (image >= 0)
                    m_small->Draw(dc, image, POINT{x, top + (rh - m_small->GetImageSize().cy) / 2}, 0);
                // Column 0 keeps the space even for a row without an image, so its texts line up.
                // Other columns shift only when an image is drawn.
                if (c == 0 || image >= 0)
                    x += m_small->GetImageSize().cx + 2;
            }
            const ListItems::Column* col = m_items.GetColumn(c);
            UINT align = DT_LEFT;
            // Column 0 stays left-aligned whatever its format says. The null test covers a list
            // without columns.
            if (col != nullptr && c > 0)
                align = (col->format & 0x3) == LVCFMT_CENTER ? DT_CENTER
                        : (col->format & 0x3) == LVCFMT_RIGHT ? DT_RIGHT : DT_LEFT;
            dc->SetTextColor(show && full ? (focused ? kHighlightText : text) : text);
            RECT t{x + 2, top, cell.right - 4, cell.bottom};
            std::string s = c < static_cast<int>(r->texts.size()) ? r->texts[static_cast<size_t>(c)] : "";
            dc->DrawText(s, &t, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
            if (m_exStyle & LVS_EX_GRIDLINES) {
                dc->FillRect(RECT{cell.right - 1, top, cell.right, cell.bottom}, &grid);
                dc->FillRect(RECT{cell.left, cell.bottom - 1, cell.right, cell.bottom}, &grid);
            }
        }
    }
    dc->SetBkMode(oldMode);
}

// Applies the selection rules for a click or key on an existing row. A plain click selects that
// row alone, Ctrl flips it, and Shift selects from the mark to it; Ctrl wins when both are held.
// With mark 2, a Shift click on 5 selects 2 to 5, and a further one on 1 selects 1 to 2.
void ListControl::ClickRow(int row, WPARAM keys)
{
    // In a single-selection list Ctrl and Shift are ignored. Shift without a mark also acts as a
    // plain click.
    bool single = (m_style & LVS_SINGLESEL) != 0;
    bool ctrl = !single && (keys & MK_CONTROL);
    bool shift = !single && (keys & MK_SHIFT) && m_items.SelectionMark() >= 0;
    int oldFocus = GetNextItem(-1, LVNI_FOCUSED);
    // The old focus is taken away first, so that two rows never hold it at once.
    if (oldFocus >= 0 && oldFocus != row)
        Tell(m_items.SetState(oldFocus, 0, LVIS_FOCUSED));
    if (ctrl) {
        // Flips the selected bit of this row only; other rows keep theirs.
        UINT sel = m_items.GetState(row, LVIS_SELECTED) ^ LVIS_SELECTED;
        Tell(m_items.SetState(row, sel | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));
        m_items.SetSelectionMark(row);
        return;
    }
    int lo = row;
    int hi = row;
    if (shift) {
        lo = std::min(row, m_items.SelectionMark());
        hi = std::max(row, m_items.SelectionMark());
    }
    // Rows outside the range are cleared before new ones are selected, and the clicked row comes
    // last, so the sink hears of deselections first.
    for (int i = 0; i < m_items.RowCount(); ++i)
        if ((i < lo || i > hi) && m_items.GetState(i, LVIS_SELECTED))
            Tell(m_items.SetState(i, 0, LVIS_SELECTED));
    for (int i = lo; i <= hi; ++i)
        if (i != row)
            Tell(m_items.SetState(i, LVIS_SELECTED, LVIS_SELECTED));
    Tell(m_items.SetState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));
    // Shift leaves the mark in place, so that the next Shift click extends from the same row.
    if (!shift)
        m_items.SetSelectionMark(row);
}

LRESULT ListControl::DefaultInput(UINT message, WPARAM wParam, LPARAM lParam)
{
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    LVHITTESTINFO hit{pt, 0, -1, 0, 0};
    switch (message) {
    case WM_LBUTTONDOWN: {
        if (m_view != nullptr)
            m_view->setFocus(Qt::MouseFocusReason);
        // Header clicks end here: they neither touch the selection nor send NM_CLICK.
        if (pt.y < HeaderHeight()) {
            for (int c = 0; c < m_items.ColumnCount(); ++c) {
                int l = ColumnLeft(c);
                if (pt.x >= l && pt.x < l + ColumnWidthShown(c) && !(m_style & LVS_NOSORTHEADER)) {
                    if (m_sink != nullptr) {
                        NMLISTVIEW nm{};
                        nm.hdr.code = LVN_COLUMNCLICK;
                        nm.iItem = -1;
                        nm.iSubItem = c;
                        m_sink->Notify(&nm.hdr);
                    }
                    break;
                }
            }
            return 0;
        }
        SubItemHitTest(&hit);
        if (hit.iItem >= 0 && hit.flags == LVHT_ONITEMSTATEICON) {
            // The box toggles; the selection stays as it is.
            Tell(m_items.SetCheck(hit.iItem, !m_items.GetCheck(hit.iItem)));
        } else if (hit.iItem >= 0) {
            ClickRow(hit.iItem, wParam);
        } else if (!(wParam & (MK_CONTROL | MK_SHIFT))) {
            // A click on empty space without Ctrl or Shift clears the selection but leaves the
            // focus where it is.
            for (int i = 0; i < m_items.RowCount(); ++i)
                if (m_items.GetState(i, LVIS_SELECTED))
                    Tell(m_items.SetState(i, 0, LVIS_SELECTED));
        }
        // Sent after the selection has changed, so the sink sees the new state. On empty space the
        // row is -1.
        NotifyItem(NM_CLICK, hit.iItem, hit.iSubItem, pt);
        return 0;
    }
    case WM_LBUTTONDBLCLK:
        if (pt.y < HeaderHeight())
            return 0;
        SubItemHitTest(&hit);
        NotifyItem(NM_DBLCLK, hit.iItem, hit.iSubItem, pt);
        return 0;
    case WM_RBUTTONDOWN:
        SubItemHitTest(&hit);
        // A row that is already selected keeps the whole selection; any other row is selected
        // alone before NM_RCLICK goes out.
        if (hit.iItem >= 0 && !m_items.GetState(hit.iItem, LVIS_SELECTED))
            ClickRow(hit.iItem, 0);
        NotifyItem(NM_RCLICK, hit.iItem, hit.iSubItem, pt);
        return 0;
    case WM_MOUSEWHEEL: {
        // The cast keeps the sign of the wheel movement. One notch of 120 gives 3 rows, and a
        // positive value scrolls towards the top.
        ScrollTo(m_topRow - static_cast<short>(HIWORD(wParam)) / 40);
        return 0;
    }
    case WM_KEYDOWN: {
        int focus = GetNextItem(-1, LVNI_FOCUSED);
        int to = -1;
        // 0x26 moves up and 0x28 down by one row, stopping at the ends; with no focused row both
        // go to row 0. 0x20 toggles the focused row's box and leaves to at -1, so nothing moves.
        if (wParam == 0x26)
            to = focus > 0 ? focus - 1 : 0;
        else if (wParam == 0x28)
            to = focus + 1 < m_items.RowCount() ? focus + 1 : focus;
        else if (wParam == 0x20 && focus >= 0 && m_items.CheckBoxes())
            Tell(m_items.SetCheck(focus, !m_items.GetCheck(focus)));
        // The upper bound matters for an empty list, where to can be 0 with no row to click.
        if (to >= 0 && to < m_items.RowCount()) {
            ClickRow(to, 0);
            EnsureVisible(to, FALSE);
        }
        return 0;
    }
    default: return 0;
    }
}

}  // namespace ui
