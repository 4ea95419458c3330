/*
 * Keeps menus as a tree of heap-allocated MenuData nodes and presents them as HMENU handles, which
 * are the node addresses. Every use of a handle goes through Data(), which accepts only addresses
 * in the live set, so a destroyed menu's handle makes calls fail instead of being read. The
 * editing calls locate an item with Find and change the tree directly. Qt enters only in
 * TrackPopupMenu, which builds a temporary QMenu from the tree, gets the chosen command and
 * returns or posts it.
 */
#include "platform/ui/qt/menu.h"

#include <QAction>
#include <QMenu>
#include <map>
#include <set>
#include <vector>

#include "platform/ui/qt/wnd.h"

namespace {

struct MenuData;

// A pop-up item carries its child menu and id 0. A command carries its id and a null popup.
struct Item {
    UINT flags;  // MF_* state and kind bits, never MF_BYPOSITION
    UINT id;
    std::string text;
    MenuData* popup;  // owned through the live set
};

struct MenuData {
    std::vector<Item> items;
    bool popup = false;
    std::unique_ptr<CMenu> wrapper;  // FromHandle's object
};

// Allocated once and never deleted, so a CMenu with static storage can still look up its menu
// while the program exits.
std::set<MenuData*>& Live()
{
    static std::set<MenuData*>* live = new std::set<MenuData*>;
    return *live;
}

std::map<UINT, std::vector<MenuTemplateItem>>& Templates()
{
    static std::map<UINT, std::vector<MenuTemplateItem>>* t = new std::map<UINT, std::vector<MenuTemplateItem>>;
    return *t;
}

std::function<UINT(const ui::qt::PopupMenuCall&)>& Hook()
{
    static std::function<UINT(const ui::qt::PopupMenuCall&)> hook;
    return hook;
}

// Compares the address with the live set without dereferencing it, so null, foreign and already
// destroyed handles all give null.
MenuData* Data(HMENU h)
{
    auto* d = reinterpret_cast<MenuData*>(h);
    return Live().count(d) ? d : nullptr;
}

HMENU Handle(MenuData* d) { return reinterpret_cast<HMENU>(d); }

MenuData* NewMenu(bool popup)
{
    auto* d = new MenuData;
    d->popup = popup;
    Live().insert(d);
    return d;
}

// Takes the node out of the live set before it visits the children, so a menu reached a second
// time is skipped. The pointer passed in may already be dead, since it is only compared until the
// set confirms it.
void Destroy(MenuData* d)
{
    if (d == nullptr || !Live().count(d))
        return;
    Live().erase(d);
    for (Item& i : d->items)
        Destroy(i.popup);
    // The wrapper dies with the node. It does not own the menu, so its destructor does nothing
    // more here.
    if (d->wrapper)
        d->wrapper->m_hMenu = nullptr;
    delete d;
}

// The menu and index of an item by position, or by command searching pop-ups depth first.
bool Find(MenuData* d, UINT item, UINT flags, MenuData** owner, std::size_t* index)
{
    if (d == nullptr)
        return false;
    if (flags & MF_BYPOSITION) {
        if (item >= d->items.size())
            return false;
        *owner = d;
        *index = item;
        return true;
    }
    // Pop-up items are entered but never match by their own id, so only MF_BYPOSITION can address
    // them. With File{10, 11} followed by 20, a search for 11 gives the File menu as owner and
    // index 1. The outputs are written only on a hit.
    for (std::size_t i = 0; i < d->items.size(); ++i) {
        Item& it = d->items[i];
        if (it.popup != nullptr) {
            if (Find(it.popup, item, flags, owner, index))
                return true;
        } else if (!(it.flags & MF_SEPARATOR) && it.id == item) {
            *owner = d;
            *index = i;
            return true;
        }
    }
    return false;
}

// Fails only for MF_POPUP with a handle that is not live. The lookup bits are stripped, so the
// stored flags hold just kind and state. MF_POPUP is tested before MF_SEPARATOR and wins if both
// are set.
bool MakeItem(UINT flags, UINT_PTR idOrPopup, LPCTSTR text, Item* out)
{
    out->flags = flags & ~(MF_BYPOSITION | MF_END);
    out->popup = nullptr;
    out->id = 0;
    out->text = text ? text : "";
    if (flags & MF_POPUP) {
        out->popup = Data(reinterpret_cast<HMENU>(idOrPopup));
        if (out->popup == nullptr)
            return false;
    } else if (!(flags & MF_SEPARATOR)) {
        out->id = static_cast<UINT>(idOrPopup);
    } else {
        out->text.clear();
    }
    return true;
}

// Copies the tree into Qt objects, so later changes to the model do not reach a menu already on
// screen. Submenus made by addMenu belong to their parent QMenu and go with the root.
void Build(QMenu* q, MenuData* d)
{
    for (const Item& i : d->items) {
        if (i.flags & MF_SEPARATOR) {
            q->addSeparator();
            continue;
        }
        // Qt reads "&x" as the mnemonic and "&&" as a plain ampersand, as menus here do.
        const QString text = QString::fromUtf8(i.text.c_str());
        if (i.popup) {
            QMenu* sub = q->addMenu(text);
            sub->setEnabled(!(i.flags & (MF_GRAYED | MF_DISABLED)));
            Build(sub, i.popup);
            continue;
        }
        QAction* a = q->addAction(text);
        // TrackPopupMenu reads the command id back from this data after the user's choice.
        a->setData(i.id);
        // A QAction shows a check mark only when it is checkable, so this is switched on just for
        // checked items.
        a->setCheckable(i.flags & MF_CHECKED);
        a->setChecked(i.flags & MF_CHECKED);
        a->setEnabled(!(i.flags & (MF_GRAYED | MF_DISABLED)));
    }
}

}  // namespace

// Copies the rows but not the strings they point to, so the texts must stay valid for as long as
// LoadMenu may use the table.
bool RegisterMenuTemplate(UINT id, std::span<const MenuTemplateItem> rows)
{
    return Templates().emplace(id, std::vector<MenuTemplateItem>(rows.begin(), rows.end())).second;
}

CMenu::~CMenu()
{
    if (m_owns)
        DestroyMenu();
}

BOOL CMenu::CreateMenu()
{
    if (m_hMenu)
        return FALSE;
    m_hMenu = Handle(NewMenu(false));
    m_owns = true;
    return TRUE;
}

BOOL CMenu::CreatePopupMenu()
{
    if (m_hMenu)
        return FALSE;
    m_hMenu = Handle(NewMenu(true));
    m_owns = true;
    return TRUE;
}

// Builds the tree in one pass, with the innermost open pop-up on top of a stack. Rows {popup
// File}, {10}, {MF_END}, {20} give a root with two items, File and 20, and File holds 10. Item
// texts are copied, so the loaded menu does not depend on the table.
BOOL CMenu::LoadMenu(UINT id)
{
    if (m_hMenu)
        return FALSE;
    auto it = Templates().find(id);
    if (it == Templates().end())
        return FALSE;
    MenuData* root = NewMenu(false);
    std::vector<MenuData*> stack{root};
    for (const MenuTemplateItem& row : it->second) {
        if (row.flags & MF_END) {
            // The root is never popped, so a surplus MF_END row has no effect.
            if (stack.size() > 1)
                stack.pop_back();
            continue;
        }
        Item item{row.flags & ~MF_END, row.id, row.text ? row.text : "", nullptr};
        if (row.flags & MF_POPUP) {
            item.popup = NewMenu(true);
            item.id = 0;
            // The parent gets its copy of the item before the child goes on the stack. The child
            // is a separate allocation, so its pointer survives when the item vector grows.
            stack.back()->items.push_back(item);
            stack.push_back(item.popup);
            continue;
        }
        stack.back()->items.push_back(item);
    }
    m_hMenu = Handle(root);
    m_owns = true;
    return TRUE;
}

BOOL CMenu::DestroyMenu()
{
    MenuData* d = Data(m_hMenu);
    // The members are cleared before Destroy, because this object may be the wrapper that
    // FromHandle made. Destroy then deletes it together with the menu, so nothing after that call
    // may touch a member.
    m_hMenu = nullptr;
    m_owns = false;
    if (d == nullptr)
        return FALSE;
    Destroy(d);
    return TRUE;
}

// Takes ownership: the menu is destroyed with this object unless Detach is called first. Refused
// while another menu is held.
BOOL CMenu::Attach(HMENU menu)
{
    if (m_hMenu || Data(menu) == nullptr)
        return FALSE;
    m_hMenu = menu;
    m_owns = true;
    return TRUE;
}

// The menu stays alive, and the caller must now destroy it or hand it to a parent menu.
HMENU CMenu::Detach()
{
    HMENU h = m_hMenu;
    m_hMenu = nullptr;
    m_owns = false;
    return h;
}

// Gives the same object on each call until the menu is destroyed, after which the pointer dangles.
// Its m_owns stays false.
CMenu* CMenu::FromHandle(HMENU menu)
{
    MenuData* d = Data(menu);
    if (d == nullptr)
        return nullptr;
    if (!d->wrapper) {
        d->wrapper = std::make_unique<CMenu>();
        d->wrapper->m_hMenu = menu;
    }
    return d->wrapper.get();
}

UINT CMenu::GetMenuItemCount() const
{
    MenuData* d = Data(m_hMenu);
    return d ? static_cast<UINT>(d->items.size()) : static_cast<UINT>(-1);
}

UINT CMenu::GetMenuItemID(int position) const
{
    MenuData* d = Data(m_hMenu);
    if (d == nullptr || position < 0 || static_cast<std::size_t>(position) >= d->items.size())
        return 0;
    const Item& i = d->items[static_cast<std::size_t>(position)];
    return i.popup ? static_cast<UINT>(-1) : i.id;
}

CMenu* CMenu::GetSubMenu(int position) const
{
    MenuData* d = Data(m_hMenu);
    if (d == nullptr || position < 0 || static_cast<std::size_t>(position) >= d->items.size())
        return nullptr;
    MenuData* p = d->items[static_cast<std::size_t>(position)].popup;
    // FromHandle checks the live set again, so a pop-up destroyed elsewhere gives null.
    return p ? FromHandle(Handle(p)) : nullptr;
}

// Without a usable buffer, returns the full length. Otherwise it returns the bytes copied, leaving
// room for the terminator: "Hello" with size 4 gives "Hel" and 3. A missing item gives an empty
// string and 0.
int CMenu::GetMenuString(UINT item, LPSTR buffer, int size, UINT flags) const
{
    std::string text;
    int n = GetMenuString(item, text, flags);
    if (buffer == nullptr || size <= 0)
        return n;
    n = std::min<int>(n, size - 1);
    text.copy(buffer, static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

int CMenu::GetMenuString(UINT item, std::string& text, UINT flags) const
{
    MenuData* owner;
    std::size_t index;
    text.clear();
    if (!Find(Data(m_hMenu), item, flags, &owner, &index))
        return 0;
    text = owner->items[index].text;
    return static_cast<int>(text.size());
}

// 0 means an enabled, unchecked command. Compare with -1 before testing bits, since -1 has all of
// them set.
UINT CMenu::GetMenuState(UINT item, UINT flags) const
{
    MenuData* owner;
    std::size_t index;
    if (!Find(Data(m_hMenu), item, flags, &owner, &index))
        return static_cast<UINT>(-1);
    const Item& i = owner->items[index];
    return i.flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_POPUP | MF_SEPARATOR);
}

// With MF_POPUP the child is destroyed along with this menu. A CMenu that owns the child keeps its
// ownership flag, so it must Detach it first, or its destructor destroys the child while this item
// still points to it.
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrPopup, LPCTSTR text)
{
    MenuData* d = Data(m_hMenu);
    Item item;
    if (d == nullptr || !MakeItem(flags, idOrPopup, text, &item))
        return FALSE;
    d->items.push_back(item);
    return TRUE;
}

// Inserts before the item found. By command, that can be inside a pop-up. With three items,
// position 1 moves the old item 1 to 2, and position 7 appends at index 3.
BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR idOrPopup, LPCTSTR text)
{
    MenuData* d = Data(m_hMenu);
    Item item;
    if (d == nullptr || !MakeItem(flags, idOrPopup, text, &item))
        return FALSE;
    MenuData* owner = d;
    std::size_t index = d->items.size();
    // Past the end (or a command not found by position) appends, as the window system does.
    if (flags & MF_BYPOSITION) {
        if (position < d->items.size())
            index = position;
    } else if (!Find(d, position, flags, &owner, &index)) {
        owner = d;
        index = d->items.size();
    }
    owner->items.insert(owner->items.begin() + static_cast<std::ptrdiff_t>(index), item);
    return TRUE;
}

// Replaces the whole item, state included: a check mark is lost unless flags has MF_CHECKED again.
// Passing the same pop-up handle keeps that pop-up and changes only its text and state.
BOOL CMenu::ModifyMenu(UINT itemId, UINT flags, UINT_PTR idOrPopup, LPCTSTR text)
{
    MenuData* owner;
    std::size_t index;
    Item item;
    if (!Find(Data(m_hMenu), itemId, flags, &owner, &index) || !MakeItem(flags, idOrPopup, text, &item))
        return FALSE;
    Item& old = owner->items[index];
    if (old.popup != nullptr && old.popup != item.popup)
        Destroy(old.popup);  // a replaced pop-up goes, as with the window system
    old = item;
    return TRUE;
}

// A removed pop-up no longer has a parent to destroy it, so get its handle before this call and
// destroy it later.
BOOL CMenu::RemoveMenu(UINT itemId, UINT flags)
{
    MenuData* owner;
    std::size_t index;
    if (!Find(Data(m_hMenu), itemId, flags, &owner, &index))
        return FALSE;
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
    return TRUE;
}

BOOL CMenu::DeleteMenu(UINT itemId, UINT flags)
{
    MenuData* owner;
    std::size_t index;
    if (!Find(Data(m_hMenu), itemId, flags, &owner, &index))
        return FALSE;
    // Read before the erase, which invalidates the item. For a command it is null and Destroy
    // ignores it.
    MenuData* popup = owner->items[index].popup;
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
    Destroy(popup);
    return TRUE;
}

namespace {
// Sets the item's bits of mask to those of value; the old bits, or -1 without such an item.
UINT SetItemBits(HMENU menu, UINT item, UINT flags, UINT mask, UINT value)
{
    MenuData* owner;
    std::size_t index;
    if (!Find(Data(menu), item, flags, &owner, &index))
        return static_cast<UINT>(-1);
    Item& i = owner->items[index];
    // With flags MF_CHECKED | MF_GRAYED (9) and the enable mask 3, a value of 0 returns 1 and
    // leaves 8, so the check mark survives.
    const UINT old = i.flags & mask;
    i.flags = (i.flags & ~mask) | (value & mask);
    return old;
}
}  // namespace

// The argument serves as both lookup flags and new state. The mask keeps MF_BYPOSITION out of the
// stored bits.
UINT CMenu::CheckMenuItem(UINT itemId, UINT check) { return SetItemBits(m_hMenu, itemId, check, MF_CHECKED, check); }

UINT CMenu::EnableMenuItem(UINT itemId, UINT enable)
{
    return SetItemBits(m_hMenu, itemId, enable, MF_GRAYED | MF_DISABLED, enable);
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* window, LPCRECT)
{
    MenuData* d = Data(m_hMenu);
    if (d == nullptr)
        return FALSE;
    QMenu menu;
    Build(&menu, d);
    // The size is needed before the menu is shown, to turn the anchor point into a top-left
    // corner. With x 500 and width 120, centering gives left 440 and right alignment 380.
    const QSize size = menu.sizeHint();
    int left = x, top = y;
    if (flags & TPM_CENTERALIGN)
        left -= size.width() / 2;
    else if (flags & TPM_RIGHTALIGN)
        left -= size.width();
    if (flags & TPM_VCENTERALIGN)
        top -= size.height() / 2;
    else if (flags & TPM_BOTTOMALIGN)
        top -= size.height();
    UINT chosen = 0;
    if (Hook()) {
        chosen = Hook()(ui::qt::PopupMenuCall{m_hMenu, flags, x, y, window ? window->m_hWnd : nullptr, left, top});
    } else {
        // Blocks in a nested event loop until the menu closes, and gives null when it is
        // dismissed.
        QAction* a = menu.exec(QPoint(left, top));
        chosen = a ? a->data().toUInt() : 0;
    }
    // Returns the command id itself in place of TRUE, and posts nothing.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    if (chosen == 0)
        return FALSE;
    // Posted, not sent, so the command runs after this call has returned. The id travels in the
    // low 16 bits, and the high word 0 marks a menu command.
    if (window && !(flags & TPM_NONOTIFY))
        window->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
    return TRUE;
}

// CMenu objects other than the wrapper keep the dead handle, and their later calls fail in Data().
BOOL DestroyMenu(HMENU menu)
{
    MenuData* d = Data(menu);
    if (d == nullptr)
        return FALSE;
    Destroy(d);
    return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND window, LPCRECT rect)
{
    CMenu* m = CMenu::FromHandle(menu);
    return m ? m->TrackPopupMenu(flags, x, y, CWnd::FromHandle(window), rect) : FALSE;
}

namespace ui::qt {
void SetPopupMenuHook(std::function<UINT(const PopupMenuCall&)> hook) { Hook() = std::move(hook); }
}  // namespace ui::qt
