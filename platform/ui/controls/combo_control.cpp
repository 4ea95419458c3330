/*
 * Keeps a QComboBox in step with a ComboItems list. The list owns the strings and item data and
 * decides positions, so each change goes to it first and then to the widget at the same index;
 * lookups are answered from the list. The selection and the edit text live in the widget. The
 * user's typing and choices reach the sink as commands, while changes made by code are kept quiet.
 */
#include "platform/ui/controls/combo_control.h"

#include <QLineEdit>
#include <QValidator>

#include "platform/ui/controls/control_host.h"
#include "platform/ui/qt/peer.h"

namespace ui {

namespace {

// The typing limit of the edit field: a validator is asked about the user's edits
// only, so text set by code is never cut.
class LimitValidator : public QValidator {
public:
    LimitValidator(int limit, QObject* parent) : QValidator(parent), m_limit(limit) {}
    State validate(QString& input, int&) const override
    {
        // With a limit of 3, "abc" is accepted and a keystroke making it "abcd" is refused. The
        // count is in QString's UTF-16 units, not UTF-8 bytes.
        return m_limit > 0 && input.size() > m_limit ? Invalid : Acceptable;
    }

private:
    int m_limit;
};

// Window text goes through the owner, so setting it on a drop list selects the matching item
// instead of writing text.
class Win32Combo : public qt::CPeer<QComboBox>, public IControlHost {
public:
    Win32Combo(ComboControl* owner, QWidget* parent) : qt::CPeer<QComboBox>(parent), m_owner(owner) {}
    bool CapturesMouse() const override { return true; }
    void SetPeerText(const QString& text) override { m_owner->SetText(text.toUtf8().constData()); }
    QString PeerText() const override { return QString::fromStdString(m_owner->GetText()); }

private:
    ComboControl* m_owner;
};

}  // namespace

QComboBox* ComboControl::CreateWidget(DWORD style, std::span<const char* const> items, QWidget* parent)
{
    m_style = style;
    // Must come before the items are added below, because AddString chooses each position by this
    // flag.
    m_items.SetSorted((style & CBS_SORT) != 0);
    m_combo = new Win32Combo(this, parent);
    // The low two bits hold the kind. A drop list gets no line edit, and the other methods tell
    // the kinds apart by lineEdit() being null.
    m_combo->setEditable((style & 0x3) == CBS_DROPDOWN || (style & 0x3) == CBS_SIMPLE);
    // By default Enter in the edit field would add the typed text to the widget alone, and its
    // indexes would no longer match m_items.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    if (m_combo->lineEdit() != nullptr) {
        QObject::connect(m_combo->lineEdit(), &QLineEdit::textEdited, [this] {
            if (m_sink != nullptr)
                m_sink->Command(CBN_EDITCHANGE);
        });
    }
    // activated is the user's choice only; setCurrentIndex never emits it.
    QObject::connect(m_combo, &QComboBox::activated, [this] {
        if (m_sink != nullptr)
            m_sink->Command(CBN_SELCHANGE);
    });
    for (const char* s : items)
        AddString(s);
    // QComboBox selects the first item put into an empty box; this returns it to no selection.
    m_combo->setCurrentIndex(-1);
    return m_combo;
}

int ComboControl::AddString(const char* text)
{
    int at = m_items.AddString(text == nullptr ? "" : text);
    if (m_combo != nullptr && at >= 0) {
        QSignalBlocker quiet(m_combo);
        m_combo->insertItem(at, QString::fromUtf8(text == nullptr ? "" : text));
    }
    return at;
}

int ComboControl::InsertString(int at, const char* text)
{
    int r = m_items.InsertString(at, text == nullptr ? "" : text);
    if (m_combo != nullptr && r >= 0) {
        QSignalBlocker quiet(m_combo);
        m_combo->insertItem(r, QString::fromUtf8(text == nullptr ? "" : text));
    }
    return r;
}

int ComboControl::DeleteString(int at)
{
    int r = m_items.DeleteString(at);
    if (m_combo != nullptr && r >= 0) {
        QSignalBlocker quiet(m_combo);
        // Here r is the count left, not a position: deleting item 0 of 3 gives 2, so the row to
        // remove is at.
        m_combo->removeItem(at);
    }
    return r;
}

void ComboControl::ResetContent()
{
    m_items.ResetContent();
    if (m_combo != nullptr) {
        QSignalBlocker quiet(m_combo);
        m_combo->clear();
        if (m_combo->lineEdit() != nullptr)
            m_combo->lineEdit()->clear();
    }
}

int ComboControl::GetCurSel() const
{
    return m_combo == nullptr || m_combo->currentIndex() < 0 ? CB_ERR : m_combo->currentIndex();
}

int ComboControl::SetCurSel(int at)
{
    if (m_combo == nullptr)
        return CB_ERR;
    QSignalBlocker quiet(m_combo);
    // CB_ERR does not mean nothing happened: with 3 items, SetCurSel(3) clears the selection and
    // the edit field, just as -1 does.
    if (at < 0 || at >= GetCount()) {
        m_combo->setCurrentIndex(-1);
        if (m_combo->lineEdit() != nullptr)
            m_combo->lineEdit()->clear();
        return CB_ERR;
    }
    m_combo->setCurrentIndex(at);
    return at;
}

int ComboControl::GetLBText(int at, std::string& out) const
{
    if (!m_items.GetText(at, &out))
        return CB_ERR;
    // The length is in UTF-8 bytes, without a terminator; on failure out is left as it was.
    return static_cast<int>(out.size());
}

int ComboControl::GetLBTextLen(int at) const
{
    const std::string* t = m_items.Text(at);
    return t == nullptr ? CB_ERR : static_cast<int>(t->size());
}

int ComboControl::FindString(int start, const char* prefix) const
{
    return m_items.FindString(start, prefix == nullptr ? "" : prefix);
}

int ComboControl::FindStringExact(int start, const char* text) const
{
    return m_items.FindStringExact(start, text == nullptr ? "" : text);
}

int ComboControl::SelectString(int start, const char* prefix)
{
    int at = FindString(start, prefix);
    // Without the test, a failed search would pass -1 to SetCurSel and clear the present
    // selection.
    return at < 0 ? CB_ERR : SetCurSel(at);
}

int ComboControl::SetItemData(int at, DWORD_PTR data) { return m_items.SetItemData(at, data) ? 0 : CB_ERR; }

DWORD_PTR ComboControl::GetItemData(int at) const { return m_items.GetItemData(at); }

BOOL ComboControl::LimitText(int limit)
{
    m_limit = limit < 0 ? 0 : limit;
    if (m_combo != nullptr && m_combo->lineEdit() != nullptr)
        m_combo->lineEdit()->setValidator(new LimitValidator(m_limit, m_combo));
    return TRUE;
}

std::string ComboControl::GetText() const
{
    if (m_combo == nullptr)
        return {};
    if (m_combo->lineEdit() != nullptr)
        return m_combo->lineEdit()->text().toStdString();
    std::string s;
    // With nothing selected the index is CB_ERR, the lookup fails and s stays empty.
    m_items.GetText(GetCurSel(), &s);
    return s;
}

void ComboControl::SetText(const char* text)
{
    if (m_combo == nullptr)
        return;
    if (m_combo->lineEdit() != nullptr) {
        QSignalBlocker quiet(m_combo->lineEdit());
        m_combo->lineEdit()->setText(QString::fromUtf8(text == nullptr ? "" : text));
    } else {
        // The match ignores case, so "red" selects "Red" and GetText then returns "Red". Text that
        // matches no item clears the selection.
        SetCurSel(FindStringExact(-1, text));  // a drop list shows only its items
    }
}

LRESULT ComboControl::DefaultInput(UINT, WPARAM, LPARAM) { return 0; }

}  // namespace ui
