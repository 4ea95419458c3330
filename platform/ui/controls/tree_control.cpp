/*
 * Keeps a tree's items, scroll position and selection in step with a drawn view and tells the sink
 * about clicks and caret moves. m_items holds the items and the caret, while this code adds the
 * scroll row, row height, images and per-item colours. Input enters at DefaultInput, is resolved
 * by HitTest or from the caret, and goes on to Expand or to MoveCaretBy, which scrolls and then
 * sends TVN_SELCHANGED. Edits that alter the picture end in Changed, which clamps the scroll row
 * and repaints. HitTest, GetItemRect and PaintTo share ItemLeft, LabelWidth and m_rowHeight, so a
 * layout change must suit all three.
 */
#include "platform/ui/controls/tree_control.h"

#include <algorithm>
#include <cstring>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "platform/ui/res/styles.h"

namespace ui {

namespace {

constexpr COLORREF kWindow = RGB(255, 255, 255);
constexpr COLORREF kWindowText = RGB(0, 0, 0);
constexpr COLORREF kHighlight = RGB(0, 120, 215);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);
constexpr COLORREF kInactiveHighlight = RGB(204, 204, 204);
constexpr COLORREF kButtonLine = RGB(128, 128, 128);

// LabelWidth measures with this font while PaintTo builds its own, so the height of -12 and the
// two weights must stay the same in both places, or highlights and hit tests would miss the drawn
// text.
QFont TreeFont(bool bold)
{
    LOGFONT lf;
    lf.lfHeight = -12;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    return CFont::FromLogFont(lf);
}

}  // namespace

TreeControl::TreeControl() { m_rowHeight = std::max(18, QFontMetrics(TreeFont(false)).height() + 2); }

TreeControl::~TreeControl() = default;

void TreeControl::SetView(TreeView* view) { m_view = view; }

void TreeControl::Changed()
{
    if (m_view == nullptr)
        return;
    int rows = static_cast<int>(m_items.VisibleOrder().size());
    int page = static_cast<int>(GetVisibleCount());
    // With 10 rows and 4 to a page the last allowed top row is 6. The inner max keeps the upper
    // bound at 0 when all rows fit, as std::clamp is undefined if the upper bound is below the
    // lower.
    m_topRow = std::clamp(m_topRow, 0, std::max(0, rows - page));
    m_view->SyncScroll(m_topRow, rows, page);
    m_view->update();
}

void TreeControl::ScrollTo(int topRow)
{
    m_topRow = topRow;
    Changed();
}

LRESULT TreeControl::SendNotify(UINT code)
{
    // The double-click code takes 0 as leave to toggle the item, so a tree without a sink still
    // opens and closes.
    if (m_sink == nullptr)
        return 0;
    NMHDR h{nullptr, 0, code};
    return m_sink->Notify(&h);
}

// Refreshes even when the caret stayed put, but notifies only a real move. Call it after the caret
// has moved, since the item states for the message are read here.
void TreeControl::SendSelChanged(const TreeItems::CaretMove& move, UINT action)
{
    Changed();
    if (!move.moved || m_sink == nullptr)
        return;
    NMTREEVIEW nm{};
    nm.hdr.code = TVN_SELCHANGED;
    nm.action = action;
    auto fill = [&](TVITEM& t, HTREEITEM h) {
        t.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
        t.hItem = h;
        // An item that was just deleted is not found, so only its handle and mask are filled in
        // and the rest stays zero from nm{}.
        if (const TreeItems::Item* i = m_items.Find(h)) {
            t.state = i->state;
            t.lParam = static_cast<LPARAM>(i->data);
            t.iImage = i->image;
            t.iSelectedImage = i->selectedImage;
        }
    };
    fill(nm.itemOld, move.oldItem);
    fill(nm.itemNew, move.newItem);
    m_sink->Notify(&nm.hdr);
}

HTREEITEM TreeControl::InsertItem(const char* text, HTREEITEM parent, HTREEITEM after)
{
    return InsertItem(text, 0, 0, parent, after);
}

HTREEITEM TreeControl::InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    HTREEITEM h = m_items.Insert(text == nullptr ? "" : text, image, selectedImage, parent, after);
    Changed();
    return h;
}

BOOL TreeControl::DeleteItem(HTREEITEM item)
{
    TreeItems::CaretMove move;
    if (item == TVI_ROOT || item == nullptr)
        return DeleteAllItems();
    if (!m_items.Delete(item, &move))
        return FALSE;
    SendSelChanged(move, TVC_UNKNOWN);
    return TRUE;
}

BOOL TreeControl::DeleteAllItems()
{
    // No CaretMove is asked for, so clearing the tree sends no TVN_SELCHANGED. The colours go too,
    // as they are keyed by item handle.
    m_items.Delete(TVI_ROOT);
    m_colorFont.clear();
    m_topRow = 0;
    Changed();
    return TRUE;
}

HTREEITEM TreeControl::GetNextItem(HTREEITEM item, UINT code) const
{
    if (code == TVGN_FIRSTVISIBLE)
        return GetFirstVisibleItem();
    return m_items.GetNextItem(item, code);
}

HTREEITEM TreeControl::GetFirstVisibleItem() const
{
    std::vector<HTREEITEM> v = m_items.VisibleOrder();
    if (v.empty())
        return nullptr;
    // m_topRow can lie past the end while there is no view to clamp it for, so the last row is the
    // limit.
    return v[static_cast<size_t>(std::min<int>(m_topRow, static_cast<int>(v.size()) - 1))];
}

// Counts whole rows: 100 pixels at 18 a row give 5, and the cut-off sixth is left out. Without a
// view the answer is 0.
UINT TreeControl::GetVisibleCount() const
{
    int h = m_view != nullptr ? m_view->height() : 0;
    return static_cast<UINT>(h / m_rowHeight);
}

BOOL TreeControl::SelectItem(HTREEITEM item)
{
    if (item != nullptr && !m_items.Contains(item))
        return FALSE;
    MoveCaretBy(item, TVC_UNKNOWN);
    return TRUE;
}

BOOL TreeControl::Select(HTREEITEM item, UINT code)
{
    switch (code) {
    case TVGN_CARET: return SelectItem(item);
    case TVGN_FIRSTVISIBLE: {
        int row = RowOf(item);
        if (row < 0)
            return FALSE;
        m_topRow = row;
        Changed();
        return TRUE;
    }
    case TVGN_DROPHILITE:
        // The mark is first cleared from the rows in the visible order, so among them at most the
        // new target carries it. A null item just clears.
        for (HTREEITEM h : m_items.VisibleOrder())
            m_items.SetState(h, 0, TVIS_DROPHILITED);
        if (item != nullptr)
            m_items.SetState(item, TVIS_DROPHILITED, TVIS_DROPHILITED);
        Changed();
        return TRUE;
    default: return FALSE;
    }
}

void TreeControl::MoveCaretBy(HTREEITEM to, UINT action)
{
    TreeItems::CaretMove move = m_items.SetCaret(to);
    // Scrolling comes before the notification, so the sink's handler finds the tree already
    // scrolled.
    if (move.moved)
        EnsureVisible(to);
    SendSelChanged(move, action);
}

BOOL TreeControl::Expand(HTREEITEM item, UINT code)
{
    TreeItems::CaretMove move;
    // The call can report a caret move as well, which is told as TVC_UNKNOWN even when a click or
    // key led here.
    if (!m_items.Expand(item, code, &move))
        return FALSE;
    Changed();
    SendSelChanged(move, TVC_UNKNOWN);
    return TRUE;
}

BOOL TreeControl::EnsureVisible(HTREEITEM item)
{
    if (!m_items.Contains(item))
        return FALSE;
    m_items.EnsureVisible(item);
    // Looked up after m_items.EnsureVisible, because a row found before that call could be out of
    // date.
    int row = RowOf(item);
    int shown = static_cast<int>(GetVisibleCount());
    // Scrolls no further than needed: a row above becomes the top one, and with 5 rows shown from
    // 0, row 7 gives a top of 3 and so comes last. A view shorter than one row only scrolls
    // upwards.
    if (row < m_topRow)
        m_topRow = row;
    else if (shown > 0 && row >= m_topRow + shown)
        m_topRow = row - shown + 1;
    Changed();
    return TRUE;
}

std::string TreeControl::GetItemText(HTREEITEM item) const
{
    const TreeItems::Item* i = m_items.Find(item);
    return i == nullptr ? std::string() : i->text;
}

BOOL TreeControl::SetItemText(HTREEITEM item, const char* text)
{
    TreeItems::Item* i = m_items.Find(item);
    if (i == nullptr)
        return FALSE;
    i->text = text == nullptr ? "" : text;
    Changed();
    return TRUE;
}

DWORD_PTR TreeControl::GetItemData(HTREEITEM item) const
{
    const TreeItems::Item* i = m_items.Find(item);
    return i == nullptr ? 0 : i->data;
}

BOOL TreeControl::SetItemData(HTREEITEM item, DWORD_PTR data)
{
    TreeItems::Item* i = m_items.Find(item);
    if (i == nullptr)
        return FALSE;
    // The data is not drawn, so no Changed is needed.
    i->data = data;
    return TRUE;
}

BOOL TreeControl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const
{
    const TreeItems::Item* i = m_items.Find(item);
    if (i == nullptr)
        return FALSE;
    image = i->image;
    selectedImage = i->selectedImage;
    return TRUE;
}

BOOL TreeControl::SetItemImage(HTREEITEM item, int image, int selectedImage)
{
    TreeItems::Item* i = m_items.Find(item);
    if (i == nullptr)
        return FALSE;
    i->image = image;
    i->selectedImage = selectedImage;
    Changed();
    return TRUE;
}

UINT TreeControl::GetItemState(HTREEITEM item, UINT mask) const { return m_items.GetState(item, mask); }

BOOL TreeControl::SetItemState(HTREEITEM item, UINT state, UINT mask)
{
    // Expansion goes through Expand, so that a caret move is told and the rows are refreshed; the
    // bit then leaves the mask so that SetState doesn't write it again.
    if (mask & TVIS_EXPANDED) {
        Expand(item, (state & TVIS_EXPANDED) ? TVE_EXPAND : TVE_COLLAPSE);
        mask &= ~TVIS_EXPANDED;
    }
    if (!m_items.SetState(item, state, mask))
        return FALSE;
    Changed();
    return TRUE;
}

BOOL TreeControl::GetItem(TVITEM* out) const
{
    if (out == nullptr)
        return FALSE;
    const TreeItems::Item* i = m_items.Find(out->hItem);
    if (i == nullptr)
        return FALSE;
    if (out->mask & TVIF_TEXT) {
        if (out->pszText != nullptr && out->cchTextMax > 0) {
            // The terminator is counted in cchTextMax, so with 5 the text Folder comes back as
            // Fold. The length is in bytes.
            size_t n = std::min(i->text.size(), static_cast<size_t>(out->cchTextMax - 1));
            std::memcpy(out->pszText, i->text.data(), n);
            out->pszText[n] = '\0';
        }
    }
    if (out->mask & TVIF_IMAGE)
        out->iImage = i->image;
    if (out->mask & TVIF_SELECTEDIMAGE)
        out->iSelectedImage = i->selectedImage;
    if (out->mask & TVIF_PARAM)
        out->lParam = static_cast<LPARAM>(i->data);
    if (out->mask & TVIF_STATE)
        out->state = i->state & (out->stateMask == 0 ? 0xFFFFFFFFu : out->stateMask);
    return TRUE;
}

BOOL TreeControl::SetItemColorFont(HTREEITEM item, COLORREF color, const LOGFONT* font)
{
    if (!m_items.Contains(item))
        return FALSE;
    ColorFont& cf = m_colorFont[item];
    cf.color = color;
    cf.ownFont = font != nullptr;
    cf.font = font != nullptr ? *font : LOGFONT{};
    Changed();
    return TRUE;
}

BOOL TreeControl::RemoveItemColorFont(HTREEITEM item)
{
    if (m_colorFont.erase(item) == 0)
        return FALSE;
    Changed();
    return TRUE;
}

bool TreeControl::GetItemColorFont(HTREEITEM item, COLORREF* color, LOGFONT* font, bool* ownFont) const
{
    auto it = m_colorFont.find(item);
    // An entry for an item no longer in the tree is treated as absent.
    if (it == m_colorFont.end() || !m_items.Contains(item))
        return false;
    if (color != nullptr)
        *color = it->second.color;
    if (font != nullptr)
        *font = it->second.font;
    if (ownFont != nullptr)
        *ownFont = it->second.ownFont;
    return true;
}

CImageList* TreeControl::SetImageList(CImageList* list, int which)
{
    if (which != TVSIL_NORMAL)
        return nullptr;
    CImageList* old = m_images;
    m_images = list;
    // Rows only grow here: images 32 high need at least 34, and a smaller list or null later
    // leaves the height as it is. The old list is handed back, not deleted.
    if (m_images != nullptr)
        m_rowHeight = std::max(m_rowHeight, static_cast<int>(m_images->GetImageSize().cy) + 2);
    Changed();
    return old;
}

// The index counts from the first row of the tree, not from the top of the view; -1 means the item
// is not in the visible order.
int TreeControl::RowOf(HTREEITEM item) const
{
    std::vector<HTREEITEM> v = m_items.VisibleOrder();
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == item)
            return static_cast<int>(i);
    return -1;
}

int TreeControl::ItemLeft(HTREEITEM item) const
{
    int depth = m_items.Depth(item);
    bool atRoot = (m_style & TVS_LINESATROOT) != 0;
    // With m_indent 20 an item at depth 1 starts at 22, or at 42 with TVS_LINESATROOT, which
    // reserves one more step for the top items' buttons.
    return 2 + (depth + (atRoot ? 1 : 0)) * m_indent;
}

int TreeControl::LabelWidth(HTREEITEM item) const
{
    const TreeItems::Item* i = m_items.Find(item);
    if (i == nullptr)
        return 0;
    QFontMetrics fm(TreeFont((i->state & TVIS_BOLD) != 0));
    // The 4 is the 2 pixels PaintTo leaves before the text and as much after it.
    return fm.horizontalAdvance(QString::fromStdString(i->text)) + 4;
}

BOOL TreeControl::GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const
{
    int row = RowOf(item);
    if (rect == nullptr || row < 0)
        return FALSE;
    // Negative for a row scrolled off the top: row 2 with top row 5 and height 18 gives -54. Such
    // rows still count as success.
    int top = (row - m_topRow) * m_rowHeight;
    if (!textOnly) {
        int w = m_view != nullptr ? m_view->ContentWidth() : 0;
        *rect = RECT{0, top, w, top + m_rowHeight};
        return TRUE;
    }
    int x = ItemLeft(item);
    if (m_images != nullptr)
        x += m_images->GetImageSize().cx + 3;
    *rect = RECT{x, top, x + LabelWidth(item), top + m_rowHeight};
    return TRUE;
}

HTREEITEM TreeControl::HitTest(POINT pt, UINT* flags) const
{
    UINT f = 0;
    HTREEITEM hit = nullptr;
    int w = m_view != nullptr ? m_view->ContentWidth() : 1 << 20;
    int h = m_view != nullptr ? m_view->height() : 1 << 20;
    if (pt.y < 0) {
        f = TVHT_ABOVE;
    } else if (pt.y >= h) {
        f = TVHT_BELOW;
    } else if (pt.x < 0) {
        f = TVHT_TOLEFT;
    } else if (pt.x >= w) {
        f = TVHT_TORIGHT;
    } else {
        std::vector<HTREEITEM> v = m_items.VisibleOrder();
        // With top row 5 and height 18, y 40 falls in row 5 + 2 = 7.
        int row = m_topRow + pt.y / m_rowHeight;
        if (row >= static_cast<int>(v.size())) {
            f = TVHT_NOWHERE;
        } else {
            hit = v[static_cast<size_t>(row)];
            int x = ItemLeft(hit);
            int iconW = m_images != nullptr ? m_images->GetImageSize().cx + 3 : 0;
            if (pt.x < x) {
                // The same condition as in PaintTo, so rows drawn without a button don't answer as
                // one.
                bool hasButton = (m_style & TVS_HASBUTTONS) && !m_items.Children(hit).empty() &&
                                 (m_items.Depth(hit) > 0 || (m_style & TVS_LINESATROOT));
                // The button answers over the whole indent step left of the item, not just the 9
                // pixel box.
                f = hasButton && pt.x >= x - m_indent ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
            } else if (pt.x < x + iconW) {
                f = TVHT_ONITEMICON;
            } else if (pt.x < x + iconW + LabelWidth(hit)) {
                f = TVHT_ONITEMLABEL;
            } else {
                f = TVHT_ONITEMRIGHT;
            }
        }
    }
    if (flags != nullptr)
        *flags = f;
    return hit;
}

HTREEITEM TreeControl::HitTest(TVHITTESTINFO* info) const
{
    if (info == nullptr)
        return nullptr;
    info->hItem = HitTest(info->pt, &info->flags);
    return info->hItem;
}

void TreeControl::PaintTo(CDC* dc, const RECT& client, bool focused) const
{
    dc->FillSolidRect(client, kWindow);
    std::vector<HTREEITEM> v = m_items.VisibleOrder();
    CBrush line(kButtonLine);
    CFont normal;
    CFont bold;
    LOGFONT lf;
    lf.lfHeight = -12;
    normal.CreateFontIndirect(&lf);
    lf.lfWeight = FW_BOLD;
    bold.CreateFontIndirect(&lf);
    CFont* oldFont = dc->SelectObject(&normal);
    int oldMode = dc->SetBkMode(TRANSPARENT);
    for (int row = m_topRow; row < static_cast<int>(v.size()); ++row) {
        int top = (row - m_topRow) * m_rowHeight;
        if (top >= client.bottom)
            break;
        HTREEITEM h = v[static_cast<size_t>(row)];
        const TreeItems::Item* it = m_items.Find(h);
        int x = ItemLeft(h);
        bool hasButton = (m_style & TVS_HASBUTTONS) && !it->children.empty() &&
                         (m_items.Depth(h) > 0 || (m_style & TVS_LINESATROOT));
        if (hasButton) {
            // Centres a 9 pixel box in the indent step: for x 22, m_indent 20 and height 18, bx is
            // 7 and by is top + 4.
            int bx = x - m_indent + (m_indent - 9) / 2;
            int by = top + (m_rowHeight - 9) / 2;
            dc->FrameRect(RECT{bx, by, bx + 9, by + 9}, &line);
            dc->FillSolidRect(bx + 2, by + 4, 5, 1, kWindowText);
            // The horizontal bar alone is a minus; a closed item gets the upright too, which makes
            // it a plus.
            if (!(it->state & TVIS_EXPANDED))
                dc->FillSolidRect(bx + 4, by + 2, 1, 5, kWindowText);
        }
        bool marked = (it->state & (TVIS_SELECTED | TVIS_DROPHILITED)) != 0;
        if (m_images != nullptr) {
            // A drop target is marked as well but keeps its normal image unless it is the caret.
            int img = marked && h == m_items.Caret() ? it->selectedImage : it->image;
            int iy = top + (m_rowHeight - m_images->GetImageSize().cy) / 2;
            m_images->Draw(dc, img, POINT{x, iy}, ILD_TRANSPARENT);
            x += m_images->GetImageSize().cx + 3;
        }
        dc->SelectObject((it->state & TVIS_BOLD) ? &bold : &normal);
        RECT label{x, top, x + LabelWidth(h), top + m_rowHeight};
        // Without focus the selection shows only under TVS_SHOWSELALWAYS, while a drop target
        // shows regardless.
        bool show = marked && (focused || (m_style & TVS_SHOWSELALWAYS) || (it->state & TVIS_DROPHILITED));
        auto own = m_colorFont.find(h);
        CFont itemFont;
        if (own != m_colorFont.end() && !(marked && focused)) {
            // Its own colour and font; the highlight of a focused tree stays the control's.
            show = false;
            if (own->second.ownFont) {
                LOGFONT olf = own->second.font;
                // The bold state wins over the weight in the item's own font.
                if (it->state & TVIS_BOLD)
                    olf.lfWeight = FW_BOLD;
                itemFont.CreateFontIndirect(&olf);
                dc->SelectObject(&itemFont);
            }
        }
        if (own != m_colorFont.end() && !(marked && focused)) {
            // CLR_DEFAULT gives the normal text colour, so an entry can change only the font.
            COLORREF c = own->second.color;
            dc->SetTextColor(c == CLR_DEFAULT ? kWindowText : c);
        } else if (show) {
            dc->FillSolidRect(label, focused ? kHighlight : kInactiveHighlight);
            dc->SetTextColor(focused ? kHighlightText : kWindowText);
        } else {
            dc->SetTextColor(kWindowText);
        }
        RECT text{label.left + 2, label.top, label.right, label.bottom};
        dc->DrawText(it->text, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        dc->SelectObject(&normal);  // itemFont ends with this row
    }
    // The caller's dc gets its text mode and font back here, before normal and bold are destroyed
    // on return.
    dc->SetBkMode(oldMode);
    dc->SelectObject(oldFont);
}

LRESULT TreeControl::DefaultInput(UINT message, WPARAM wParam, LPARAM lParam)
{
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_LBUTTONDOWN: {
        if (m_view != nullptr)
            m_view->setFocus(Qt::MouseFocusReason);
        UINT flags = 0;
        HTREEITEM hit = HitTest(pt, &flags);
        // A click on the button only toggles: no NM_CLICK is sent, and the caret moves only if
        // Expand reports a move.
        if (flags & TVHT_ONITEMBUTTON) {
            Expand(hit, TVE_TOGGLE);
            return 0;
        }
        // The click is told before the caret moves, once.
        SendNotify(NM_CLICK);
        bool onItem = (flags & TVHT_ONITEM) != 0 || ((m_style & TVS_FULLROWSELECT) && hit != nullptr);
        // Asked again because the NM_CLICK handler may have deleted the item.
        if (onItem && m_items.Contains(hit))
            MoveCaretBy(hit, TVC_BYMOUSE);
        return 0;
    }
    case WM_LBUTTONDBLCLK: {
        UINT flags = 0;
        HTREEITEM hit = HitTest(pt, &flags);
        if (SendNotify(NM_DBLCLK) == 0 && hit != nullptr && (flags & TVHT_ONITEM))
            Expand(hit, TVE_TOGGLE);
        return 0;
    }
    case WM_RBUTTONDOWN:
        SendNotify(NM_RCLICK);
        return 0;
    // HIWORD is unsigned, so the cast to short restores the sign: 120 scrolls 3 rows up, -120
    // scrolls 3 rows down.
    case WM_MOUSEWHEEL: {
        // Three rows a notch, within the rows there are.
        ScrollTo(m_topRow - static_cast<short>(HIWORD(wParam)) / 40);
        return 0;
    }
    case WM_KEYDOWN: {
        HTREEITEM caret = m_items.Caret();
        HTREEITEM to = nullptr;
        switch (wParam) {
        case 0x26: to = caret == nullptr ? GetRootItem() : GetPrevVisibleItem(caret); break;
        case 0x28: to = caret == nullptr ? GetRootItem() : GetNextVisibleItem(caret); break;
        case 0x24: to = GetRootItem(); break;
        case 0x23: to = GetNextItem(nullptr, TVGN_LASTVISIBLE); break;
        // Left closes an open item first and goes to the parent on the next press.
        case 0x25:
            if (caret != nullptr && (GetItemState(caret, TVIS_EXPANDED) & TVIS_EXPANDED))
                Expand(caret, TVE_COLLAPSE);
            else if (caret != nullptr)
                to = GetParentItem(caret);
            break;
        // Right opens a closed item first and goes to its child on the next press.
        case 0x27:
            if (caret != nullptr && ItemHasChildren(caret)) {
                if (GetItemState(caret, TVIS_EXPANDED) & TVIS_EXPANDED)
                    to = GetChildItem(caret);
                else
                    Expand(caret, TVE_EXPAND);
            }
            break;
        default: break;
        }
        if (to != nullptr)
            MoveCaretBy(to, TVC_BYKEYBOARD);
        return 0;
    }
    case WM_CHAR: {
        if (wParam < 0x20)
            return 0;
        // Each character is a search of its own; nothing is kept between key presses.
        std::string prefix(1, static_cast<char>(wParam));
        HTREEITEM to = m_items.FindByPrefix(m_items.Caret(), prefix, false);
        if (to != nullptr)
            MoveCaretBy(to, TVC_BYKEYBOARD);
        return 0;
    }
    default: return 0;
    }
}

TreeView::TreeView(TreeControl* control, QWidget* parent) : RowView(control, parent) { control->SetView(this); }

void TreeView::keyPressEvent(QKeyEvent* e)
{
    RowView::keyPressEvent(e);
    // The base class has had the key first, so a caret move by WM_KEYDOWN comes before the WM_CHAR
    // search. Only the first UTF-16 unit of the text is passed on.
    if (!e->text().isEmpty() && e->text().at(0).unicode() >= 0x20)
        Route(WM_CHAR, e->text().at(0).unicode(), 0);
}

}  // namespace ui
