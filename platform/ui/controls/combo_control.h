// Combo boxes on QComboBox with the platform's rules: drop list, editable and sorted
// kinds (AddString inserts in order and returns the position, which callers store as
// a code); CBN_SELCHANGE only for the user's choice, never for SetCurSel; -1 is no
// selection; the edit field's limit binds typing only.
#pragma once

#include <span>
#include <string>

#include <QComboBox>

#include "platform/ui/controls/combo_items.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_sink.h"
#include "platform/ui/res/styles.h"

namespace ui {

class ComboControl : public ControlInput {
public:
    QComboBox* CreateWidget(DWORD style, std::span<const char* const> items, QWidget* parent);
    QComboBox* Widget() const { return m_combo; }
    void SetSink(ControlSink* sink) { m_sink = sink; }
    ControlSink* Sink() const { return m_sink; }

    int AddString(const char* text);
    int InsertString(int at, const char* text);
    int DeleteString(int at);
    void ResetContent();
    int GetCount() const { return m_items.GetCount(); }
    int GetCurSel() const;
    int SetCurSel(int at);  // silent; -1 clears; CB_ERR when out of range
    int GetLBText(int at, std::string& out) const;
    int GetLBTextLen(int at) const;
    int FindString(int start, const char* prefix) const;
    int FindStringExact(int start, const char* text) const;
    int SelectString(int start, const char* prefix);  // silent as SetCurSel
    int SetItemData(int at, DWORD_PTR data);
    DWORD_PTR GetItemData(int at) const;
    BOOL LimitText(int limit);  // 0: no limit
    std::string GetText() const;  // the edit field, or the chosen item's text
    void SetText(const char* text);

    LRESULT DefaultInput(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Rebuild();

    QComboBox* m_combo = nullptr;
    ControlSink* m_sink = nullptr;
    ComboItems m_items;
    DWORD m_style = 0;
    int m_limit = 0;
};

}  // namespace ui
