// Buttons on Qt's buttons with the platform's rules: BN_CLICKED only for a user's
// click or BM_CLICK (never for SetCheck), check boxes and radios that change their
// state themselves only in their auto kinds, and auto radios grouped by the
// template's group flag (not by parent): clicking one clears the others of its group.
#pragma once

#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QIcon>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_sink.h"
#include "platform/ui/res/styles.h"

namespace ui {

class ButtonControl : public ControlInput {
public:
    ButtonControl() = default;
    ~ButtonControl() override;
    ButtonControl(const ButtonControl&) = delete;
    ButtonControl& operator=(const ButtonControl&) = delete;

    // Makes the widget for the style (push, default push, check box, radio, group box,
    // owner-drawn, bitmap); the caller parents and places it.
    QWidget* CreateWidget(DWORD style, const char* text, QWidget* parent);
    QWidget* Widget() const { return m_widget; }
    void SetSink(ControlSink* sink) { m_sink = sink; }
    ControlSink* Sink() const { return m_sink; }
    DWORD GetButtonStyle() const { return m_style; }
    bool IsRadio() const { return IsRadioStyle(m_style); }
    bool IsAutoRadio() const { return ButtonType(m_style) == BS_AUTORADIOBUTTON; }
    bool StartsGroup() const { return (m_style & WS_GROUP) != 0; }

    // The buttons of this one's group in template order (itself included), for auto
    // radios; the window base answers from the dialog's children.
    void SetGroupLookup(std::function<std::vector<ButtonControl*>()> lookup) { m_group = std::move(lookup); }

    int GetCheck() const;
    void SetCheck(int check);  // silent
    void Click();              // BM_CLICK: as the user's click, told
    void SetBitmapImage(const QIcon& icon);
    void SetText(const char* text);

    LRESULT DefaultInput(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Qt's click, reported by the widget.
    void OnUserClick();

private:
    QAbstractButton* Button() const;
    QWidget* m_widget = nullptr;
    ControlSink* m_sink = nullptr;
    DWORD m_style = 0;
    int m_indeterminate = 0;
    std::function<std::vector<ButtonControl*>()> m_group;
};

// The group of `clicked` among its siblings in template order: from the nearest
// button at or before it that starts a group, up to the next one that starts a group.
std::vector<ButtonControl*> RadioGroupOf(const std::vector<ButtonControl*>& siblingsInOrder,
                                         const ButtonControl* clicked);

}  // namespace ui
