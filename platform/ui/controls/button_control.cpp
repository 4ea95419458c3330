/*
 * Gives Qt button widgets the behaviour of Win32 buttons: CreateWidget picks the Qt class from the
 * style, and the widget reports back to its ButtonControl. A click runs through nextCheckState,
 * which sets the mark, then Qt's clicked signal, then OnUserClick, which clears the rest of an
 * auto radio's group and sends BN_CLICKED to the sink. The check state is held only by the Qt
 * widget, so GetCheck and SetCheck work on it directly.
 */
#include "platform/ui/controls/button_control.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QPainter>
#include <QRadioButton>

#include "platform/ui/controls/control_host.h"
#include "platform/ui/qt/peer.h"
#include "platform/ui/qt/wnd.h"

namespace ui {

namespace {

// Check state follows the platform: only the auto kinds change it on a click, and
// an auto radio is never cleared by clicking it.
template <class QtBase>
class Win32Button : public qt::CPeer<QtBase>, public IControlHost {
    using Base = qt::CPeer<QtBase>;

public:
    Win32Button(ButtonControl* owner, DWORD style, const QString& text, QWidget* parent)
        : Base(text, parent), m_owner(owner), m_style(style)
    {
        // Qt emits clicked for the mouse, the keyboard and click() alike, so BM_CLICK arrives here
        // too. The owner is a plain pointer and has to outlive this widget.
        QObject::connect(this, &QAbstractButton::clicked, [this] { m_owner->OnUserClick(); });
    }
    bool CapturesMouse() const override { return true; }
    bool DefaultProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == BM_GETCHECK || message == BM_SETCHECK || message == BM_CLICK) {
            *result = m_owner->DefaultInput(message, wParam, lParam);
            return true;
        }
        return Base::DefaultProc(message, wParam, lParam, result);
    }
    void SetPeerText(const QString& text) override { this->setText(text); }
    QString PeerText() const override { return this->text(); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        qt::IPeer* self = this;
        // Once a window is attached, its style decides how to paint; the copy taken at
        // construction serves until then.
        DWORD style = self->m_hWnd != nullptr ? self->m_style : m_style;
        if (ButtonType(style) != BS_OWNERDRAW || self->m_hWnd == nullptr) {
            QtBase::paintEvent(e);
            return;
        }
        // The parent draws it (WM_DRAWITEM), and what it leaves goes back to the button.
        QPainter p(this);
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = static_cast<UINT>(self->m_id);
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = (this->isDown() ? ODS_SELECTED : 0) | (this->hasFocus() ? ODS_FOCUS : 0) |
                        (this->isEnabled() ? 0 : ODS_DISABLED) | (this->isChecked() ? ODS_CHECKED : 0);
        dis.hwndItem = self->m_hWnd;
        // The HDC is the address of the local painter, and dis lives on the stack too: a handler
        // may use both only while SendMessage runs and must not keep them.
        dis.hDC = reinterpret_cast<HDC>(&p);
        dis.rcItem = RECT{0, 0, this->width(), this->height()};
        ::SendMessage(::GetParent(self->m_hWnd), WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID),
                      reinterpret_cast<LPARAM>(&dis));
    }
    // The platform's buttons take a click anywhere in their window; Qt's check boxes
    // and radios only on the mark and the text, which without a skin is a corner
    // of a picture button.
    bool hitButton(const QPoint& pos) const override { return this->rect().contains(pos); }
    void nextCheckState() override
    {
        // Qt calls this before it emits clicked, so the new mark is in place when OnUserClick
        // runs. BS_CHECKBOX and BS_RADIOBUTTON fail both tests and keep their mark until SetCheck.
        DWORD type = ButtonType(m_style);
        if (type == BS_AUTOCHECKBOX)
            Base::nextCheckState();
        else if (type == BS_AUTORADIOBUTTON)
            this->setChecked(true);
    }

private:
    ButtonControl* m_owner;
    DWORD m_style;
};

// A group box only frames; the mouse goes through it, as through the platform's.
class GroupBox : public qt::CPeer<QGroupBox>, public IControlHost {
public:
    GroupBox(const QString& text, QWidget* parent) : qt::CPeer<QGroupBox>(text, parent) {}
    void SetPeerText(const QString& text) override { setTitle(text); }
    QString PeerText() const override { return title(); }
};

}  // namespace

ButtonControl::~ButtonControl() = default;

QWidget* ButtonControl::CreateWidget(DWORD style, const char* text, QWidget* parent)
{
    m_style = style;
    QString t = QString::fromUtf8(text == nullptr ? "" : text);
    DWORD type = ButtonType(style);
    switch (type) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case 0x5:  // BS_3STATE
    case 0x6:  // BS_AUTO3STATE
        m_widget = new Win32Button<QCheckBox>(this, style, t, parent);
        break;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
        auto* r = new Win32Button<QRadioButton>(this, style, t, parent);
        r->setAutoExclusive(false);  // groups come from the template, not the parent
        m_widget = r;
        break;
    }
    case BS_GROUPBOX:
        m_widget = new GroupBox(t, parent);
        m_widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        break;
    // Owner-drawn buttons land here as well; paintEvent gives them their look.
    default: {
        auto* b = new Win32Button<QPushButton>(this, style, t, parent);
        b->setDefault(type == BS_DEFPUSHBUTTON);
        // An auto-default button in a QDialog becomes the default when focused, which would take
        // Enter away from the BS_DEFPUSHBUTTON one.
        b->setAutoDefault(false);
        if (style & BS_FLAT)
            b->setFlat(true);
        m_widget = b;
        break;
    }
    }
    return m_widget;
}

// Null for a group box, which is no QAbstractButton, and before CreateWidget; callers test for it.
QAbstractButton* ButtonControl::Button() const { return qobject_cast<QAbstractButton*>(m_widget); }

int ButtonControl::GetCheck() const
{
    // Partial is tested first because Qt's isChecked is also true for a partially checked box,
    // which would then read as BST_CHECKED.
    auto* cb = qobject_cast<QCheckBox*>(m_widget);
    if (cb != nullptr && cb->checkState() == Qt::PartiallyChecked)
        return BST_INDETERMINATE;
    QAbstractButton* b = Button();
    return b != nullptr && b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void ButtonControl::SetCheck(int check)
{
    // setChecked never emits clicked: code that sets a state tells nobody.
    if (auto* cb = qobject_cast<QCheckBox*>(m_widget)) {
        if (check == BST_INDETERMINATE) {
            cb->setTristate(true);
            cb->setCheckState(Qt::PartiallyChecked);
            return;
        }
    }
    // Radios have no third state: BST_INDETERMINATE gets here for them and clears the mark.
    if (QAbstractButton* b = Button(); b != nullptr && b->isCheckable())
        b->setChecked(check == BST_CHECKED);
}

void ButtonControl::Click()
{
    if (QAbstractButton* b = Button(); b != nullptr && b->isEnabled())
        b->click();
}

void ButtonControl::SetBitmapImage(const QIcon& icon)
{
    if (QAbstractButton* b = Button()) {
        b->setIcon(icon);
        // Takes the icon's first own size, since Qt would otherwise fit the picture to the style's
        // default icon size.
        if (!icon.availableSizes().isEmpty())
            b->setIconSize(icon.availableSizes().front());
        if (m_style & BS_BITMAP)
            b->setText(QString());
    }
}

void ButtonControl::SetText(const char* text)
{
    QString t = QString::fromUtf8(text == nullptr ? "" : text);
    if (QAbstractButton* b = Button())
        b->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(m_widget))
        g->setTitle(t);
}

void ButtonControl::OnUserClick()
{
    // The others are cleared before the sink is told, so a BN_CLICKED handler that reads the group
    // finds one mark. With A checked and B clicked, B is already set, A is cleared here, then the
    // command goes out once, as SetCheck is silent.
    if (IsAutoRadio() && m_group) {
        for (ButtonControl* other : m_group())
            if (other != this && other->IsAutoRadio())
                other->SetCheck(BST_UNCHECKED);
    }
    if (m_sink != nullptr)
        m_sink->Command(BN_CLICKED);
}

LRESULT ButtonControl::DefaultInput(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case BM_GETCHECK: return GetCheck();
    case BM_SETCHECK: SetCheck(static_cast<int>(wParam)); return 0;
    case BM_CLICK: Click(); return 0;
    default: return 0;
    }
}

// For A (starts a group), B, C (starts a group), D, clicking D gives at = 3, first = 2 and the
// result C, D; clicking B gives A, B. If no button before it starts a group, the walk ends at
// index 0. A button not among the siblings gives an empty group.
std::vector<ButtonControl*> RadioGroupOf(const std::vector<ButtonControl*>& siblings, const ButtonControl* clicked)
{
    std::vector<ButtonControl*> group;
    size_t at = 0;
    while (at < siblings.size() && siblings[at] != clicked)
        ++at;
    if (at == siblings.size())
        return group;
    size_t first = at;
    while (first > 0 && !siblings[first]->StartsGroup())
        --first;
    for (size_t i = first; i < siblings.size(); ++i) {
        if (i > first && siblings[i]->StartsGroup())
            break;
        group.push_back(siblings[i]);
    }
    return group;
}

}  // namespace ui
