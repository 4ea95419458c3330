// The item table of the tree control, apart from its widget: handles that are never
// reused, the items' order, data, images and state bits, the caret and the selection
// marks, expansion and the visible-order walks. The widget (tree_ctrl.h) draws it and
// turns the changes these operations report into notifications.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/draw/gdi_types.h"

struct TreeItemTag;
using HTREEITEM = TreeItemTag*;

inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE));

inline constexpr UINT TVIS_SELECTED = 0x0002;
inline constexpr UINT TVIS_CUT = 0x0004;
inline constexpr UINT TVIS_DROPHILITED = 0x0008;
inline constexpr UINT TVIS_BOLD = 0x0010;
inline constexpr UINT TVIS_EXPANDED = 0x0020;

inline constexpr UINT TVGN_ROOT = 0x0;
inline constexpr UINT TVGN_NEXT = 0x1;
inline constexpr UINT TVGN_PREVIOUS = 0x2;
inline constexpr UINT TVGN_PARENT = 0x3;
inline constexpr UINT TVGN_CHILD = 0x4;
inline constexpr UINT TVGN_FIRSTVISIBLE = 0x5;
inline constexpr UINT TVGN_NEXTVISIBLE = 0x6;
inline constexpr UINT TVGN_PREVIOUSVISIBLE = 0x7;
inline constexpr UINT TVGN_DROPHILITE = 0x8;
inline constexpr UINT TVGN_CARET = 0x9;
inline constexpr UINT TVGN_LASTVISIBLE = 0xA;

inline constexpr UINT TVE_COLLAPSE = 0x1;
inline constexpr UINT TVE_EXPAND = 0x2;
inline constexpr UINT TVE_TOGGLE = 0x3;

// How the caret moved, as TVN_SELCHANGED tells it.
inline constexpr UINT TVC_UNKNOWN = 0x0;
inline constexpr UINT TVC_BYMOUSE = 0x1;
inline constexpr UINT TVC_BYKEYBOARD = 0x2;

class TreeItems {
public:
    struct Item {
        std::string text;
        std::uintptr_t data = 0;
        int image = 0;
        int selectedImage = 0;
        UINT state = 0;
        HTREEITEM parent = nullptr;  // null for a top-level item
        std::vector<HTREEITEM> children;
    };

    // A caret move: the items before and after (either may be null).
    struct CaretMove {
        bool moved = false;
        HTREEITEM oldItem = nullptr;
        HTREEITEM newItem = nullptr;
    };

    // parent TVI_ROOT or null for the top level; after TVI_FIRST, TVI_LAST or a sibling.
    // Null when the parent or the sibling is not an item.
    HTREEITEM Insert(const std::string& text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after);
    // Deletes the item and its branch (TVI_ROOT: everything). When the caret was in
    // the branch it moves to the next sibling, else the previous one, else the parent,
    // reported in *caret (not for deleting everything).
    bool Delete(HTREEITEM item, CaretMove* caret = nullptr);

    bool Contains(HTREEITEM item) const;
    const Item* Find(HTREEITEM item) const;
    Item* Find(HTREEITEM item);
    std::size_t Count() const { return m_items.size(); }

    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
    const std::vector<HTREEITEM>& Children(HTREEITEM parent) const;

    // Every item whose ancestors are all expanded, in display order.
    std::vector<HTREEITEM> VisibleOrder() const;
    bool IsVisible(HTREEITEM item) const;
    int Depth(HTREEITEM item) const;

    // Expanding a branch that the caret is inside of collapsing moves the caret to the
    // collapsed item (reported in *caret). False when nothing changed.
    bool Expand(HTREEITEM item, UINT code, CaretMove* caret = nullptr);

    // The caret (the focused item). Moving it clears the old caret's selection mark
    // and sets the new one's; moving it to where it is changes nothing.
    HTREEITEM Caret() const { return m_caret; }
    CaretMove SetCaret(HTREEITEM item);
    // The caret is shown: its hidden ancestors are expanded (as Win32 does on select).
    void EnsureVisible(HTREEITEM item);

    UINT GetState(HTREEITEM item, UINT mask) const;
    bool SetState(HTREEITEM item, UINT state, UINT mask);

    // The first visible item after `from` (or from the top when null), wrapping round,
    // whose text begins with prefix, compared without case; null when none.
    HTREEITEM FindByPrefix(HTREEITEM from, const std::string& prefix, bool includeFrom) const;

private:
    static HTREEITEM Handle(std::uint32_t id);
    static std::uint32_t Id(HTREEITEM item);
    std::vector<HTREEITEM>& SiblingsOf(HTREEITEM parent);
    void CollectBranch(HTREEITEM item, std::vector<HTREEITEM>* out) const;
    bool IsInBranch(HTREEITEM item, HTREEITEM branch) const;
    void AppendVisible(const std::vector<HTREEITEM>& level, std::vector<HTREEITEM>* out) const;

    std::uint32_t m_nextId = 1;  // never reused: a stale handle never names a new item
    std::unordered_map<std::uint32_t, Item> m_items;
    std::vector<HTREEITEM> m_top;
    HTREEITEM m_caret = nullptr;
};
