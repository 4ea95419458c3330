/*
 * Keeps the tree as a map from numeric ids to items, with the order held in separate handle lists:
 * m_top for the top level and each item's children below it. Callers hold only handles, which are
 * ids dressed as pointers and are looked up through Find on each use. Parent links serve the
 * upward walks, child lists the downward ones, so Insert and Delete must keep both in step. Caret
 * changes go through SetCaret, except that Delete first clears the caret itself; the resulting
 * CaretMove is handed back for the caller to report.
 */
#include "platform/ui/controls/tree_items.h"

#include <algorithm>
#include <cctype>

namespace {

// Children returns a reference, so the empty answer for an unknown parent needs an object that
// outlives the call.
const std::vector<HTREEITEM> kNone;

// Compares byte by byte. The casts matter: tolower is undefined for a negative char, which bytes
// above 127 can be.
bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

// The pointer is only a number in disguise and must never be dereferenced.
HTREEITEM TreeItems::Handle(std::uint32_t id)
{
    return reinterpret_cast<HTREEITEM>(static_cast<std::uintptr_t>(id));
}

std::uint32_t TreeItems::Id(HTREEITEM item)
{
    auto v = reinterpret_cast<std::uintptr_t>(item);
    // On a 64-bit build the TVI_ constants are sign-extended far above 32 bits, so they become 0,
    // as null does. No item has id 0, so Find fails on all of them.
    return v > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(v);
}

bool TreeItems::Contains(HTREEITEM item) const { return Find(item) != nullptr; }

const TreeItems::Item* TreeItems::Find(HTREEITEM item) const
{
    auto it = m_items.find(Id(item));
    return it == m_items.end() ? nullptr : &it->second;
}

// The pointer survives later inserts, since unordered_map does not move its elements, but dies
// when that item is erased.
TreeItems::Item* TreeItems::Find(HTREEITEM item)
{
    auto it = m_items.find(Id(item));
    return it == m_items.end() ? nullptr : &it->second;
}

// parent must be null or an existing item: the lookup is not checked, and TVI_ROOT has to be
// turned into null beforehand.
std::vector<HTREEITEM>& TreeItems::SiblingsOf(HTREEITEM parent)
{
    return parent == nullptr ? m_top : Find(parent)->children;
}

const std::vector<HTREEITEM>& TreeItems::Children(HTREEITEM parent) const
{
    if (parent == nullptr || parent == TVI_ROOT)
        return m_top;
    const Item* p = Find(parent);
    return p == nullptr ? kNone : p->children;
}

HTREEITEM TreeItems::Insert(const std::string& text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    if (parent == TVI_ROOT)
        parent = nullptr;
    if (parent != nullptr && !Contains(parent))
        return nullptr;
    std::vector<HTREEITEM>& level = SiblingsOf(parent);
    auto at = level.end();
    if (after == TVI_FIRST) {
        at = level.begin();
    } else if (after != TVI_LAST && after != nullptr && after != TVI_ROOT) {
        // The sibling must be in this very level; an item from another branch is refused. With A,
        // B, C and after = B, the new item lands at index 2, before C.
        auto it = std::find(level.begin(), level.end(), after);
        if (it == level.end())
            return nullptr;
        at = it + 1;
    }
    // After id 0xFFFFFFFF is handed out the counter wraps to 0 and stays there, so every later
    // insert fails.
    if (m_nextId == 0)
        return nullptr;  // 4 billion items made: the table is spent rather than reuse a handle
    HTREEITEM h = Handle(m_nextId++);
    Item item;
    item.text = text;
    item.image = image;
    item.selectedImage = selectedImage;
    item.parent = parent;
    level.insert(at, h);
    m_items.emplace(Id(h), std::move(item));
    return h;
}

// Lists the item before its descendants. Delete needs the full list before erasing, because the
// child lists vanish with their items.
void TreeItems::CollectBranch(HTREEITEM item, std::vector<HTREEITEM>* out) const
{
    out->push_back(item);
    for (HTREEITEM c : Children(item))
        CollectBranch(c, out);
}

// Climbs the parent links; an item counts as inside its own branch.
bool TreeItems::IsInBranch(HTREEITEM item, HTREEITEM branch) const
{
    for (HTREEITEM p = item; p != nullptr;) {
        if (p == branch)
            return true;
        const Item* i = Find(p);
        p = i == nullptr ? nullptr : i->parent;
    }
    return false;
}

bool TreeItems::Delete(HTREEITEM item, CaretMove* caret)
{
    if (caret != nullptr)
        *caret = CaretMove{};
    // Null empties the table just as TVI_ROOT does. m_nextId is left alone, so old handles stay
    // dead.
    if (item == TVI_ROOT || item == nullptr) {
        m_items.clear();
        m_top.clear();
        m_caret = nullptr;
        return true;
    }
    const Item* it = Find(item);
    if (it == nullptr)
        return false;
    HTREEITEM parent = it->parent;
    std::vector<HTREEITEM>& level = SiblingsOf(parent);
    auto pos = std::find(level.begin(), level.end(), item);
    // The neighbours and the caret test are taken before anything is erased: erasing invalidates
    // pos, and IsInBranch needs the parent links intact.
    HTREEITEM next = pos + 1 != level.end() ? *(pos + 1) : nullptr;
    HTREEITEM prev = pos != level.begin() ? *(pos - 1) : nullptr;
    bool caretGone = m_caret != nullptr && IsInBranch(m_caret, item);
    std::vector<HTREEITEM> branch;
    CollectBranch(item, &branch);
    level.erase(pos);
    for (HTREEITEM h : branch)
        m_items.erase(Id(h));
    if (caretGone) {
        HTREEITEM old = m_caret;
        // The old caret's item is gone, so SetCaret starts from none and cannot know the old
        // handle. If no heir is left, it sees null to null and reports no move; hence oldItem and
        // moved are filled in by hand.
        m_caret = nullptr;
        HTREEITEM heir = next != nullptr ? next : prev != nullptr ? prev : parent;
        CaretMove move = SetCaret(heir);
        move.oldItem = old;  // a deleted handle: only its value is reported
        move.moved = true;
        if (caret != nullptr)
            *caret = move;
    }
    return true;
}

HTREEITEM TreeItems::GetNextItem(HTREEITEM item, UINT code) const
{
    switch (code) {
    case TVGN_ROOT: return m_top.empty() ? nullptr : m_top.front();
    case TVGN_CARET: return m_caret;
    // The table knows no scroll position, so this is the first top-level item, not the first row
    // on screen.
    case TVGN_FIRSTVISIBLE: return m_top.empty() ? nullptr : m_top.front();
    case TVGN_LASTVISIBLE: {
        std::vector<HTREEITEM> v = VisibleOrder();
        return v.empty() ? nullptr : v.back();
    }
    // Searches the whole map, whose order is unspecified; if several items carry the mark, any of
    // them may be returned.
    case TVGN_DROPHILITE:
        for (const auto& [id, i] : m_items)
            if (i.state & TVIS_DROPHILITED)
                return Handle(id);
        return nullptr;
    default: break;
    }
    if (item == TVI_ROOT && code == TVGN_CHILD)
        return m_top.empty() ? nullptr : m_top.front();
    const Item* it = Find(item);
    if (it == nullptr)
        return nullptr;
    switch (code) {
    case TVGN_CHILD: return it->children.empty() ? nullptr : it->children.front();
    case TVGN_PARENT: return it->parent;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
        const std::vector<HTREEITEM>& level = Children(it->parent);
        auto pos = std::find(level.begin(), level.end(), item);
        if (code == TVGN_NEXT)
            return pos + 1 != level.end() ? *(pos + 1) : nullptr;
        return pos != level.begin() ? *(pos - 1) : nullptr;
    }
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
        std::vector<HTREEITEM> v = VisibleOrder();
        auto pos = std::find(v.begin(), v.end(), item);
        // An item under a collapsed ancestor has no place in the order, hence no visible
        // neighbours.
        if (pos == v.end())
            return nullptr;
        if (code == TVGN_NEXTVISIBLE)
            return pos + 1 != v.end() ? *(pos + 1) : nullptr;
        return pos != v.begin() ? *(pos - 1) : nullptr;
    }
    default: return nullptr;
    }
}

// Goes depth first: with A expanded over a collapsed B that holds C, followed by D, the result is
// A, B, D.
void TreeItems::AppendVisible(const std::vector<HTREEITEM>& level, std::vector<HTREEITEM>* out) const
{
    for (HTREEITEM h : level) {
        out->push_back(h);
        const Item* i = Find(h);
        if (i != nullptr && (i->state & TVIS_EXPANDED))
            AppendVisible(i->children, out);
    }
}

// Rebuilt on each call, so its cost grows with the number of visible items.
std::vector<HTREEITEM> TreeItems::VisibleOrder() const
{
    std::vector<HTREEITEM> out;
    out.reserve(m_items.size());
    AppendVisible(m_top, &out);
    return out;
}

bool TreeItems::IsVisible(HTREEITEM item) const
{
    const Item* i = Find(item);
    if (i == nullptr)
        return false;
    for (HTREEITEM p = i->parent; p != nullptr;) {
        // Unchecked because a parent always outlives its children: Delete removes whole branches.
        const Item* pi = Find(p);
        if (!(pi->state & TVIS_EXPANDED))
            return false;
        p = pi->parent;
    }
    return true;
}

int TreeItems::Depth(HTREEITEM item) const
{
    // Starting at -1 gives 0 for a top-level item and leaves -1 for an unknown handle.
    int d = -1;
    for (const Item* i = Find(item); i != nullptr; i = Find(i->parent))
        ++d;
    return d;
}

bool TreeItems::Expand(HTREEITEM item, UINT code, CaretMove* caret)
{
    if (caret != nullptr)
        *caret = CaretMove{};
    Item* i = Find(item);
    if (i == nullptr)
        return false;
    bool open = (i->state & TVIS_EXPANDED) != 0;
    bool want = code == TVE_EXPAND ? true : code == TVE_COLLAPSE ? false : !open;
    if ((code & 0x3) == 0 || want == open)
        return false;
    if (want)
        i->state |= TVIS_EXPANDED;
    else
        i->state &= ~TVIS_EXPANDED;
    // A caret inside the closing branch would be hidden, so it moves up to the item. SetCaret
    // opens only the item's ancestors, so the branch itself stays closed.
    if (!want && m_caret != nullptr && m_caret != item && IsInBranch(m_caret, item)) {
        CaretMove move = SetCaret(item);
        if (caret != nullptr)
            *caret = move;
    }
    return true;
}

// Null removes the caret; an unknown handle leaves it where it was and reports no move.
TreeItems::CaretMove TreeItems::SetCaret(HTREEITEM item)
{
    CaretMove move;
    if (item != nullptr && !Contains(item))
        return move;
    if (item == m_caret)
        return move;  // re-selecting the caret changes and tells nothing
    move.moved = true;
    move.oldItem = m_caret;
    move.newItem = item;
    if (Item* old = Find(m_caret))
        old->state &= ~TVIS_SELECTED;
    m_caret = item;
    if (Item* now = Find(item)) {
        now->state |= TVIS_SELECTED;
        EnsureVisible(item);
    }
    return move;
}

void TreeItems::EnsureVisible(HTREEITEM item)
{
    const Item* i = Find(item);
    for (HTREEITEM p = i == nullptr ? nullptr : i->parent; p != nullptr;) {
        Item* pi = Find(p);
        pi->state |= TVIS_EXPANDED;
        p = pi->parent;
    }
}

UINT TreeItems::GetState(HTREEITEM item, UINT mask) const
{
    const Item* i = Find(item);
    return i == nullptr ? 0 : (i->state & mask);
}

bool TreeItems::SetState(HTREEITEM item, UINT state, UINT mask)
{
    Item* i = Find(item);
    if (i == nullptr)
        return false;
    // Only bits in mask change: state 0x22 set with state 0x10 and mask 0x12 becomes 0x30.
    i->state = (i->state & ~mask) | (state & mask);
    return true;
}

HTREEITEM TreeItems::FindByPrefix(HTREEITEM from, const std::string& prefix, bool includeFrom) const
{
    std::vector<HTREEITEM> v = VisibleOrder();
    if (v.empty() || prefix.empty())
        return nullptr;
    size_t start = 0;
    auto pos = std::find(v.begin(), v.end(), from);
    // With A, B, C and from = B, start is 2 and the order tried is C, A, B, so from itself comes
    // last. includeFrom tries it first instead. A hidden or null from starts at the top.
    if (pos != v.end())
        start = static_cast<size_t>(pos - v.begin()) + (includeFrom ? 0 : 1);
    for (size_t k = 0; k < v.size(); ++k) {
        HTREEITEM h = v[(start + k) % v.size()];
        if (StartsWithNoCase(Find(h)->text, prefix))
            return h;
    }
    return nullptr;
}
