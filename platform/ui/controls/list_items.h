// The rows and columns of the list control, apart from its widget: item texts per
// column, images, data, colours and the state bits with their check-box image. Every
// change of an item's state is reported with its old and new state, so that the
// widget sends LVN_ITEMCHANGED exactly for the real changes, whoever made them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/draw/gdi_types.h"

inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
inline constexpr UINT kStateUnchecked = INDEXTOSTATEIMAGEMASK(1);
inline constexpr UINT kStateChecked = INDEXTOSTATEIMAGEMASK(2);

inline constexpr int LVCFMT_LEFT = 0x0;
inline constexpr int LVCFMT_RIGHT = 0x1;
inline constexpr int LVCFMT_CENTER = 0x2;
inline constexpr int LVCFMT_IMAGE = 0x0800;
inline constexpr int LVCFMT_BITMAP_ON_RIGHT = 0x1000;

class ListItems {
public:
    struct Column {
        std::string text;
        int format = LVCFMT_LEFT;
        int width = 0;
        int image = -1;  // header image, -1 none
    };
    struct Row {
        std::vector<std::string> texts;  // per column
        std::vector<int> images;         // per column, -1 none
        std::uintptr_t data = 0;
        UINT state = 0;
        std::optional<COLORREF> textColour;
        std::optional<COLORREF> textBkColour;
    };
    // One real change of a row's state.
    struct StateChange {
        int row;
        UINT oldState;
        UINT newState;
    };

    // Rows start unchecked when check boxes are on; that first state is no change.
    void SetCheckBoxes(bool on);
    bool CheckBoxes() const { return m_checkBoxes; }

    int InsertColumn(int at, const Column& c);
    bool DeleteColumn(int at);
    int ColumnCount() const { return static_cast<int>(m_columns.size()); }
    Column* GetColumn(int at);
    const Column* GetColumn(int at) const;

    int InsertRow(int at, const std::string& text, int image);
    bool DeleteRow(int at);
    void DeleteAll();
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    Row* GetRow(int at);
    const Row* GetRow(int at) const;

    bool SetText(int row, int column, const std::string& text);
    std::string GetText(int row, int column) const;
    bool SetImage(int row, int column, int image);

    // The state bits under mask become those of state; the change, when there is one,
    // is returned. Row -1 applies to every row (one change per row that changes).
    std::vector<StateChange> SetState(int row, UINT state, UINT mask);
    UINT GetState(int row, UINT mask) const;
    std::vector<StateChange> SetCheck(int row, bool checked);
    bool GetCheck(int row) const;

    // The row whose data is data, searching from start + 1 (-1: from the first).
    int FindByData(std::uintptr_t data, int start = -1) const;
    // The next row after start (-1: from the first) with any of the state bits.
    int NextWithState(int start, UINT state) const;

    int SelectionMark() const { return m_selectionMark; }
    int SetSelectionMark(int row);

private:
    bool m_checkBoxes = false;
    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    int m_selectionMark = -1;
};
