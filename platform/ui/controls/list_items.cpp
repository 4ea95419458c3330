/*
 * Stores the columns and rows of a list and the state bits of each row. A row holds texts and
 * images only as far as they were set, so it may be shorter than the column count, and the column
 * edits and GetText allow for that. SetState returns the changes for the caller to announce;
 * SetCheckBoxes and InsertRow write the state directly and report nothing. Inserting or deleting
 * rows also moves the selection mark, so that it stays on its row.
 */
#include "platform/ui/controls/list_items.h"

void ListItems::SetCheckBoxes(bool on)
{
    m_checkBoxes = on;
    // Only the check image is replaced; selection and focus stay. A checked, selected row 0x2002
    // becomes 0x1002 when boxes are switched on and 0x0002 when they are switched off.
    for (Row& r : m_rows) {
        r.state &= ~LVIS_STATEIMAGEMASK;
        if (on)
            r.state |= kStateUnchecked;
    }
}

int ListItems::InsertColumn(int at, const Column& c)
{
    if (at < 0 || at > ColumnCount())
        at = ColumnCount();
    m_columns.insert(m_columns.begin() + at, c);
    // Cells move along with their columns, or texts would end up under the wrong heading. A row
    // that ends before the new column needs no cell: with one text, inserting at 2 leaves it
    // alone, while inserting at 1 adds an empty one.
    for (Row& r : m_rows) {
        if (static_cast<int>(r.texts.size()) >= at)
            r.texts.insert(r.texts.begin() + at, std::string());
        if (static_cast<int>(r.images.size()) >= at)
            r.images.insert(r.images.begin() + at, -1);
    }
    return at;
}

bool ListItems::DeleteColumn(int at)
{
    if (at < 0 || at >= ColumnCount())
        return false;
    m_columns.erase(m_columns.begin() + at);
    for (Row& r : m_rows) {
        if (at < static_cast<int>(r.texts.size()))
            r.texts.erase(r.texts.begin() + at);
        if (at < static_cast<int>(r.images.size()))
            r.images.erase(r.images.begin() + at);
    }
    return true;
}

ListItems::Column* ListItems::GetColumn(int at)
{
    // The pointer leads into the vector, so inserting or deleting columns can invalidate it; the
    // same holds for GetRow and rows.
    return at < 0 || at >= ColumnCount() ? nullptr : &m_columns[static_cast<size_t>(at)];
}

const ListItems::Column* ListItems::GetColumn(int at) const
{
    return at < 0 || at >= ColumnCount() ? nullptr : &m_columns[static_cast<size_t>(at)];
}

int ListItems::InsertRow(int at, const std::string& text, int image)
{
    if (at < 0 || at > RowCount())
        at = RowCount();
    Row r;
    r.texts.push_back(text);
    r.images.push_back(image);
    if (m_checkBoxes)
        r.state = kStateUnchecked;
    m_rows.insert(m_rows.begin() + at, std::move(r));
    // With the mark on 3, a row inserted at 3 pushes it to 4, and one inserted at 4 leaves it. A
    // mark of -1 never moves, as at is not negative here.
    if (m_selectionMark >= at)
        ++m_selectionMark;
    return at;
}

bool ListItems::DeleteRow(int at)
{
    if (at < 0 || at >= RowCount())
        return false;
    m_rows.erase(m_rows.begin() + at);
    if (m_selectionMark == at)
        m_selectionMark = -1;
    else if (m_selectionMark > at)
        --m_selectionMark;
    return true;
}

void ListItems::DeleteAll()
{
    m_rows.clear();
    m_selectionMark = -1;
}

ListItems::Row* ListItems::GetRow(int at)
{
    return at < 0 || at >= RowCount() ? nullptr : &m_rows[static_cast<size_t>(at)];
}

const ListItems::Row* ListItems::GetRow(int at) const
{
    return at < 0 || at >= RowCount() ? nullptr : &m_rows[static_cast<size_t>(at)];
}

bool ListItems::SetText(int row, int column, const std::string& text)
{
    Row* r = GetRow(row);
    // Column 0 is accepted even when no columns exist, because every row has a first text.
    if (r == nullptr || column < 0 || (column > 0 && column >= ColumnCount()))
        return false;
    if (static_cast<int>(r->texts.size()) <= column)
        r->texts.resize(static_cast<size_t>(column) + 1);
    r->texts[static_cast<size_t>(column)] = text;
    return true;
}

std::string ListItems::GetText(int row, int column) const
{
    const Row* r = GetRow(row);
    if (r == nullptr || column < 0 || column >= static_cast<int>(r->texts.size()))
        return {};
    return r->texts[static_cast<size_t>(column)];
}

bool ListItems::SetImage(int row, int column, int image)
{
    Row* r = GetRow(row);
    if (r == nullptr || column < 0 || (column > 0 && column >= ColumnCount()))
        return false;
    // Skipped cells get -1 for no image; the default fill of 0 would be an image index.
    if (static_cast<int>(r->images.size()) <= column)
        r->images.resize(static_cast<size_t>(column) + 1, -1);
    r->images[static_cast<size_t>(column)] = image;
    return true;
}

std::vector<ListItems::StateChange> ListItems::SetState(int row, UINT state, UINT mask)
{
    std::vector<StateChange> changes;
    // On an empty list, row -1 gives last = -1 and the loop does not run. A row past the end stops
    // at the null check, so both return no changes.
    int first = row < 0 ? 0 : row;
    int last = row < 0 ? RowCount() - 1 : row;
    for (int i = first; i <= last; ++i) {
        Row* r = GetRow(i);
        if (r == nullptr)
            break;
        // Bits of state outside mask are ignored: 0x1003 with state 0x2000 and mask 0xF000 becomes
        // 0x2003.
        UINT now = (r->state & ~mask) | (state & mask);
        if (now != r->state) {
            changes.push_back(StateChange{i, r->state, now});
            r->state = now;
        }
    }
    return changes;
}

UINT ListItems::GetState(int row, UINT mask) const
{
    const Row* r = GetRow(row);
    return r == nullptr ? 0 : (r->state & mask);
}

std::vector<ListItems::StateChange> ListItems::SetCheck(int row, bool checked)
{
    return SetState(row, checked ? kStateChecked : kStateUnchecked, LVIS_STATEIMAGEMASK);
}

bool ListItems::GetCheck(int row) const
{
    return GetState(row, LVIS_STATEIMAGEMASK) == kStateChecked;
}

int ListItems::FindByData(std::uintptr_t data, int start) const
{
    for (int i = start + 1; i < RowCount(); ++i)
        if (m_rows[static_cast<size_t>(i)].data == data)
            return i;
    return -1;
}

int ListItems::NextWithState(int start, UINT state) const
{
    // One shared bit is enough. Passing the last hit as start walks through all matches.
    for (int i = start + 1; i < RowCount(); ++i)
        if (m_rows[static_cast<size_t>(i)].state & state)
            return i;
    return -1;
}

int ListItems::SetSelectionMark(int row)
{
    int old = m_selectionMark;
    m_selectionMark = row;
    return old;
}
