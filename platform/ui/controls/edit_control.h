// Edits on QLineEdit (QPlainTextEdit for the multi-line kind) with the platform's
// rules: the text limit binds typing and pasting only, never text set by code;
// EN_CHANGE is sent at once for typing and for text set by code; typed characters
// pass as WM_CHAR through the window's map first (a subclass may swallow them);
// ES_NUMBER refuses anything but digits; EN_SETFOCUS and EN_KILLFOCUS.
#pragma once

#include <string>

#include <QWidget>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_sink.h"
#include "platform/ui/res/styles.h"

class QLineEdit;
class QPlainTextEdit;

namespace ui {

class EditControl : public ControlInput {
public:
    QWidget* CreateWidget(DWORD style, const char* text, QWidget* parent);
    QWidget* Widget() const { return m_widget; }
    void SetSink(ControlSink* sink) { m_sink = sink; }
    ControlSink* Sink() const { return m_sink; }
    DWORD GetEditStyle() const { return m_style; }
    bool WantsReturn() const { return (m_style & ES_MULTILINE) && (m_style & ES_WANTRETURN); }

    void SetText(const char* text);  // EN_CHANGE, no limit
    std::string GetText() const;
    // Characters (not bytes); 0 restores the platform's default of 30,000.
    void SetLimitText(UINT limit);
    void LimitText(UINT limit) { SetLimitText(limit); }
    UINT GetLimitText() const { return m_limit; }
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    void ReplaceSel(const char* text);
    void SetReadOnly(BOOL readOnly);
    void SetPasswordChar(char c);

    // The typed text that fits: the limit and ES_NUMBER applied to an insertion that
    // replaces the selection. Empty when nothing may go in.
    QString Admit(const QString& typed) const;

    // WM_CHAR inserts (Backspace removes); WM_KEYDOWN runs the widget's own key handling.
    LRESULT DefaultInput(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Input seen by the widget (for the widget classes).
    void KeyFromWidget(QKeyEvent* e);
    void PasteFromWidget();
    void FocusFromWidget(bool in);
    void TextChangedFromWidget();

private:
    int Length() const;
    int SelectionLength() const;
    void Insert(const QString& s);

    QWidget* m_widget = nullptr;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_multi = nullptr;
    ControlSink* m_sink = nullptr;
    DWORD m_style = 0;
    UINT m_limit = 30000;
    QKeyEvent* m_currentKey = nullptr;
};

}  // namespace ui
