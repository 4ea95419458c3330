/*
 * Gives Qt's single-line and multi-line editors the behaviour of a Win32 edit control.
 * CreateWidget makes one of them and sets either m_line or m_multi; the other methods choose by
 * which is not null. A key press goes from the widget to KeyFromWidget, out through the sink as
 * WM_KEYDOWN and WM_CHAR, and returns to DefaultInput, which does the editing. Typed, pasted and
 * input-method text has to pass Admit, while text set by code does not. Qt's textChanged signal
 * becomes EN_CHANGE, except in SetText, which mutes it and sends its own.
 */
#include "platform/ui/controls/edit_control.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/widget_input.h"
#include "platform/ui/qt/peer.h"

namespace ui {

namespace {

// One template serves both editors. It holds no editing state and passes its events to the
// EditControl, which it also owns through IControlHost.
template <class QtBase>
class Win32Edit : public qt::CPeer<QtBase>, public IControlHost {
    using Base = qt::CPeer<QtBase>;

public:
    Win32Edit(EditControl* owner, QWidget* parent) : Base(parent), m_owner(owner)
    {
        // A drop or a paste from Qt's own menu would put text in without going through Admit.
        this->setAcceptDrops(false);
        this->setContextMenuPolicy(Qt::NoContextMenu);
    }
    // Names QtBase so that the call skips the override below, which would send the key back to
    // KeyFromWidget and loop.
    void BaseKey(QKeyEvent* e) { QtBase::keyPressEvent(e); }
    bool CapturesMouse() const override { return true; }  // a selection drag keeps the mouse
    bool DefaultProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        // The character the window's map passed on (maybe changed) is the one typed.
        if (message == WM_CHAR) {
            *result = m_owner->DefaultInput(WM_CHAR, wParam, lParam);
            return true;
        }
        // For a WM_KEYDOWN the base comes first, and the edit sees only what it leaves; WM_CHAR
        // above is taken before the base can have it.
        if (Base::DefaultProc(message, wParam, lParam, result))
            return true;
        if (message == WM_KEYDOWN) {  // a typing key's own handling waits for its WM_CHAR
            *result = m_owner->DefaultInput(WM_KEYDOWN, wParam, lParam);
            return true;
        }
        return false;
    }
    // Ends in SetText, so setting the window's text also sends EN_CHANGE.
    void SetPeerText(const QString& text) override { m_owner->SetText(text.toUtf8().constData()); }
    QString PeerText() const override { return QString::fromStdString(m_owner->GetText()); }

protected:
    void keyPressEvent(QKeyEvent* e) override { m_owner->KeyFromWidget(e); }
    void inputMethodEvent(QInputMethodEvent* e) override
    {
        // An input method commits text without key presses, so limit and digits are checked here.
        // Only the commit string is cut; the text still being composed is kept. An event with
        // nothing to commit compares equal to the empty result and passes unchanged.
        QString admitted = m_owner->Admit(e->commitString());
        if (admitted != e->commitString()) {
            QInputMethodEvent cut(e->preeditString(), e->attributes());
            cut.setCommitString(admitted);
            Base::inputMethodEvent(&cut);
            return;
        }
        Base::inputMethodEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override
    {
        Base::focusInEvent(e);
        m_owner->FocusFromWidget(true);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        Base::focusOutEvent(e);
        m_owner->FocusFromWidget(false);
    }

private:
    EditControl* m_owner;
};

using LineEdit = Win32Edit<QLineEdit>;
using MultiEdit = Win32Edit<QPlainTextEdit>;

}  // namespace

QWidget* EditControl::CreateWidget(DWORD style, const char* text, QWidget* parent)
{
    m_style = style;
    if (style & ES_MULTILINE) {
        auto* m = new MultiEdit(this, parent);
        // Tab moves to the next control instead of typing a tab.
        m->setTabChangesFocus(true);
        m->setLineWrapMode((style & WS_HSCROLL) || (style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap
                                                                            : QPlainTextEdit::WidgetWidth);
        QObject::connect(m, &QPlainTextEdit::textChanged, [this] { TextChangedFromWidget(); });
        m_multi = m;
        m_widget = m;
    } else {
        auto* l = new LineEdit(this, parent);
        l->setFrame((style & WS_BORDER) != 0);
        // The alignment is a value in the two low bits, not separate flags, so it is masked and
        // compared whole; what is neither centre nor right is left.
        DWORD align = style & 0x3;
        l->setAlignment(align == ES_CENTER ? Qt::AlignHCenter : align == ES_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
        if (style & ES_PASSWORD)
            l->setEchoMode(QLineEdit::Password);
        QObject::connect(l, &QLineEdit::textChanged, [this] { TextChangedFromWidget(); });
        m_line = l;
        m_widget = l;
    }
    // Has to follow the creation above, as it acts through m_line or m_multi.
    SetReadOnly((style & ES_READONLY) ? TRUE : FALSE);
    if (text != nullptr && *text != '\0') {
        QSignalBlocker quiet(m_widget);  // the template's text is no change
        if (m_line != nullptr)
            m_line->setText(QString::fromUtf8(text));
        else
            m_multi->setPlainText(QString::fromUtf8(text));
    }
    return m_widget;
}

// Counts UTF-16 units, not the UTF-8 bytes of GetText: "é" is 1 here and 2 bytes there.
// CreateWidget must have run.
int EditControl::Length() const
{
    return m_line != nullptr ? static_cast<int>(m_line->text().size())
                             : static_cast<int>(m_multi->toPlainText().size());
}

int EditControl::SelectionLength() const
{
    if (m_line != nullptr)
        return static_cast<int>(m_line->selectedText().size());
    // Qt puts a paragraph separator where a line breaks, still one unit each, so the count fits
    // with Length.
    return static_cast<int>(m_multi->textCursor().selectedText().size());
}

void EditControl::SetText(const char* text)
{
    QString t = QString::fromUtf8(text == nullptr ? "" : text);
    {
        // The inner block ends the muting before the notification. With the signal left on, a
        // changed text would be told twice.
        QSignalBlocker quiet(m_widget);
        if (m_line != nullptr)
            m_line->setText(t);
        else if (m_multi != nullptr)
            m_multi->setPlainText(t);
    }
    // Text set by code is told at once, same text or not, and is never cut to the limit.
    if (m_sink != nullptr)
        m_sink->Command(EN_CHANGE);
}

std::string EditControl::GetText() const
{
    if (m_line != nullptr)
        return m_line->text().toStdString();
    return m_multi != nullptr ? m_multi->toPlainText().toStdString() : std::string();
}

// 0 stands for 30000. A text already longer stays as it is; the limit counts for what is admitted
// later.
void EditControl::SetLimitText(UINT limit) { m_limit = limit == 0 ? 30000 : limit; }

void EditControl::SetSel(int start, int end, BOOL)
{
    int n = Length();
    if (start < 0) {  // -1 removes the selection
        if (m_line != nullptr)
            m_line->deselect();
        else if (m_multi != nullptr) {
            // textCursor returns a copy, so the change shows only after setTextCursor.
            QTextCursor c = m_multi->textCursor();
            c.clearSelection();
            m_multi->setTextCursor(c);
        }
        return;
    }
    // With 5 characters, (0, -1) selects all of them, (2, 99) becomes 2 to 5, and (9, 9) puts the
    // caret at 5 with nothing selected.
    if (end < 0 || end > n)
        end = n;
    if (start > n)
        start = n;
    if (m_line != nullptr) {
        m_line->setSelection(start, end - start);  // the caret ends at `end`, scrolled into view
    } else if (m_multi != nullptr) {
        QTextCursor c = m_multi->textCursor();
        c.setPosition(start);
        // KeepAnchor leaves the other end at start; without it the second call would only move the
        // caret.
        c.setPosition(end, QTextCursor::KeepAnchor);
        m_multi->setTextCursor(c);
        m_multi->ensureCursorVisible();
    }
}

void EditControl::GetSel(int& start, int& end) const
{
    if (m_line != nullptr) {
        // QLineEdit reports -1 as the start when nothing is selected, so the caret position is
        // given for both ends instead.
        if (m_line->hasSelectedText()) {
            start = m_line->selectionStart();
            end = m_line->selectionEnd();
        } else {
            start = end = m_line->cursorPosition();
        }
    } else if (m_multi != nullptr) {
        QTextCursor c = m_multi->textCursor();
        start = c.selectionStart();
        end = c.selectionEnd();
    } else {
        start = end = 0;
    }
}

// Skips Admit: limit, ES_NUMBER and read-only state do not restrain text from code. The selection
// is replaced, or the text goes in at the caret.
void EditControl::ReplaceSel(const char* text)
{
    Insert(QString::fromUtf8(text == nullptr ? "" : text));
}

void EditControl::SetReadOnly(BOOL readOnly)
{
    if (m_line != nullptr)
        m_line->setReadOnly(readOnly != FALSE);
    else if (m_multi != nullptr)
        m_multi->setReadOnly(readOnly != FALSE);
    // The style bit must follow the widget's flag, because Admit and DefaultInput read m_style
    // while Qt's own key handling reads the widget.
    if (readOnly)
        m_style |= ES_READONLY;
    else
        m_style &= ~ES_READONLY;
}

// Only zero or not matters: zero shows the text, and for other values Qt picks the mask character.
// A multi-line edit ignores the call.
void EditControl::SetPasswordChar(char c)
{
    if (m_line != nullptr)
        m_line->setEchoMode(c == 0 ? QLineEdit::Normal : QLineEdit::Password);
}

// Returns the part of typed that may go in. One character that is no digit refuses the whole
// string under ES_NUMBER, but a string that is too long is cut.
QString EditControl::Admit(const QString& typed) const
{
    if (typed.isEmpty() || (m_style & ES_READONLY))
        return {};
    if (m_style & ES_NUMBER)
        for (QChar c : typed)
            if (!c.isDigit())
                return {};
    // The selection will be replaced, so it counts as free: limit 10, length 8 and 3 selected
    // leave 10 - (8 - 3) = 5. The wide type keeps a large UINT limit from turning negative.
    long long room = static_cast<long long>(m_limit) - (Length() - SelectionLength());
    if (room <= 0)
        return {};
    return typed.left(static_cast<int>(room));
}

void EditControl::Insert(const QString& s)
{
    if (m_line != nullptr)
        m_line->insert(s);
    else if (m_multi != nullptr)
        m_multi->insertPlainText(s);
}

LRESULT EditControl::DefaultInput(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_CHAR: {
        if (m_style & ES_READONLY)
            return 0;
        // Backspace removes the selection if there is one. A copied cursor is enough here, as it
        // edits the document itself.
        if (wParam == 0x08) {
            if (m_line != nullptr)
                m_line->backspace();
            else if (m_multi != nullptr)
                m_multi->textCursor().deletePreviousChar();
            return 0;
        }
        if (wParam == 0x0D) {
            // The line break counts against the limit like other characters, and ES_NUMBER refuses
            // it.
            if (WantsReturn() && m_multi != nullptr && !Admit(QStringLiteral("\n")).isEmpty())
                m_multi->insertPlainText(QStringLiteral("\n"));
            return 0;
        }
        switch (wParam) {  // the editing keys that type control characters
        // KeyFromWidget sends Ctrl combinations as WM_KEYDOWN only, so these cases serve a WM_CHAR
        // that code sends or a handler has changed.
        case 0x01: if (m_line) m_line->selectAll(); else if (m_multi) m_multi->selectAll(); return 0;
        case 0x03: if (m_line) m_line->copy(); else if (m_multi) m_multi->copy(); return 0;
        case 0x16: PasteFromWidget(); return 0;
        case 0x18:
            if (!(m_style & ES_READONLY)) {
                if (m_line) m_line->cut(); else if (m_multi) m_multi->cut();
            }
            return 0;
        case 0x1A: if (m_line) m_line->undo(); else if (m_multi) m_multi->undo(); return 0;
        default: break;
        }
        if (wParam < 0x20 || wParam == 0x7F)
            return 0;
        QString typed = QString(QChar(static_cast<char16_t>(wParam)));
        QString admitted = Admit(typed);
        if (admitted.isEmpty()) {
            // EN_MAXTEXT means the text is full. A letter refused by ES_NUMBER only beeps, while a
            // digit refused there for lack of room does send it.
            if (m_sink != nullptr && !(m_style & ES_NUMBER && !typed.at(0).isDigit()))
                m_sink->Command(EN_MAXTEXT);
            QApplication::beep();
            return 0;
        }
        Insert(admitted);
        return 0;
    }
    case WM_KEYDOWN:
        // A held key event is replayed to Qt as it came, so a handler that alters wParam does not
        // change what the key does. Without one, the message belongs to a typing key or was sent
        // by code, and only Delete acts.
        if (m_currentKey != nullptr) {
            if (m_line != nullptr)
                static_cast<LineEdit*>(m_line)->BaseKey(m_currentKey);
            else if (m_multi != nullptr)
                static_cast<MultiEdit*>(m_multi)->BaseKey(m_currentKey);
        } else if (wParam == 0x2E && !(m_style & ES_READONLY)) {  // Delete, whose text is a DEL
            if (m_line != nullptr)
                m_line->del();
            else if (m_multi != nullptr)
                m_multi->textCursor().deleteChar();
        }
        return 0;
    default: return 0;
    }
}

void EditControl::KeyFromWidget(QKeyEvent* e)
{
    // Qt's own paste would bypass Admit, so the shortcut is taken here, before the window's map
    // sees a message.
    if (e->matches(QKeySequence::Paste)) {
        PasteFromWidget();
        return;
    }
    QString text = e->text();
    // "a" is typing: WM_KEYDOWN goes out with no key held, then WM_CHAR 97 inserts it. An arrow
    // key has no text, so its WM_KEYDOWN carries the event and Qt moves the caret.
    bool typing = !text.isEmpty() && (text.at(0).isPrint() || text.at(0).unicode() == 0x08 ||
                                      text.at(0).unicode() == 0x0D) &&
                  !(e->modifiers() & Qt::ControlModifier);
    UINT vk = VirtualKeyOf(e->key());
    m_currentKey = typing ? nullptr : e;  // typing goes in as WM_CHAR, not through Qt's keys
    // A key without a virtual code is still sent when it is not typing, or Qt would never get it.
    if (vk != 0 || !typing)
        RouteInput(m_sink, this, WM_KEYDOWN, vk, 0);
    // Qt owns the event only for this call; a pointer left behind would be replayed by the next
    // WM_KEYDOWN from code.
    m_currentKey = nullptr;
    if (typing) {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !WantsReturn()) {
            // An ignored event passes on to the parent widget. The WM_KEYDOWN has gone out by
            // then, so the edit's handlers have seen the key.
            e->ignore();  // Enter belongs to the dialog
            return;
        }
        for (QChar c : text)
            RouteInput(m_sink, this, WM_CHAR, c.unicode(), 0);
    }
}

void EditControl::PasteFromWidget()
{
    QString clip = QApplication::clipboard()->text();
    // A single line shows no breaks, so "12\n34" becomes "12 34". Under ES_NUMBER the space then
    // makes Admit refuse it all.
    if (m_line != nullptr)
        clip.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString admitted = Admit(clip);
    if (!admitted.isEmpty())
        Insert(admitted);
}

void EditControl::FocusFromWidget(bool in)
{
    if (m_sink != nullptr)
        m_sink->Command(in ? EN_SETFOCUS : EN_KILLFOCUS);
}

// Runs for each change Qt reports, whether typed, pasted or inserted by ReplaceSel.
void EditControl::TextChangedFromWidget()
{
    if (m_sink != nullptr)
        m_sink->Command(EN_CHANGE);
}

}  // namespace ui
