/*
 * Builds the IP address control from four line edits in a frame and moves addresses in and out of
 * them. Setters fill an IpFields and hand it to Write; getters start from Read, so the field texts
 * are the only stored state. CreateWidget must run before the fields can hold anything: until then
 * Read reports blanks and Write does nothing. User edits reach the sink as EN_CHANGE, values set
 * by code do not.
 */
#include "platform/ui/controls/ip_address_control.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include "platform/ui/controls/control_host.h"
#include "platform/ui/qt/peer.h"

namespace ui {

namespace {

class FieldValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        // An empty field is valid because blank is a state of its own, distinct from 0.
        if (input.isEmpty())
            return Acceptable;
        if (input.size() > 3)
            return Invalid;
        for (QChar c : input)
            if (!c.isDigit())
                return Invalid;
        // Rewriting input changes what the line edit shows, so typing 300 leaves 255 in the field.
        if (input.toInt() > 255)
            input = QStringLiteral("255");  // as the platform's control clamps
        return Acceptable;
    }
};

class IpField : public QLineEdit {
public:
    IpField(QWidget* parent) : QLineEdit(parent) {}
    QLineEdit* next = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // The separator is swallowed even when the field is empty, in which case the focus stays
        // put. The last field has no next, so there the key goes on to the line edit and its
        // validator.
        if ((e->text() == QLatin1String(".") || e->key() == Qt::Key_Space) && next != nullptr) {
            if (!text().isEmpty()) {
                next->setFocus();
                next->selectAll();
            }
            return;
        }
        QLineEdit::keyPressEvent(e);
        // Tested after the base class has inserted the digit: typing 5 after "12" gives "125" with
        // the cursor at 3, and the focus moves on. Requiring a typed digit keeps arrow keys from
        // jumping fields.
        if (next != nullptr && text().size() == 3 && cursorPosition() == 3 && e->text().size() == 1 &&
            e->text().at(0).isDigit()) {
            next->setFocus();
            next->selectAll();
        }
    }
};

// Routes the window text of the frame to the control, so text set on the window is parsed as an
// address. The owner is only pointed to and must outlive these calls.
class IpFrame : public qt::CPeer<QWidget>, public IControlHost {
public:
    IpFrame(IpAddressControl* owner, QWidget* parent) : qt::CPeer<QWidget>(parent), m_owner(owner) {}
    void SetPeerText(const QString& text) override { m_owner->SetText(text.toUtf8().constData()); }
    QString PeerText() const override { return QString::fromStdString(m_owner->GetText()); }

private:
    IpAddressControl* m_owner;
};

}  // namespace

QWidget* IpAddressControl::CreateWidget(DWORD, QWidget* parent)
{
    m_widget = new IpFrame(this, parent);
    m_widget->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(m_widget);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(0);
    IpField* prev = nullptr;
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0)
            row->addWidget(new QLabel(QStringLiteral("."), m_widget));
        auto* f = new IpField(m_widget);
        f->setFrame(false);
        f->setAlignment(Qt::AlignCenter);
        f->setValidator(new FieldValidator(f));
        // The sink is read when the signal fires, so SetSink may be called after the widget is
        // built.
        QObject::connect(f, &QLineEdit::textEdited, [this] {
            if (m_sink != nullptr)
                m_sink->Command(EN_CHANGE);
        });
        row->addWidget(f, 1);
        if (prev != nullptr)
            prev->next = f;
        prev = f;
        m_fields[i] = f;
    }
    // Focus given to the frame lands in the first field.
    m_widget->setFocusProxy(m_fields[0]);
    return m_widget;
}

IpFields IpAddressControl::Read() const
{
    IpFields f;
    for (size_t i = 0; i < 4; ++i) {
        QString t = m_fields[i] == nullptr ? QString() : m_fields[i]->text();
        // An empty field becomes -1, which keeps it apart from a typed 0.
        f.field[i] = t.isEmpty() ? -1 : std::min(255, t.toInt());
    }
    return f;
}

void IpAddressControl::Write(const IpFields& f)
{
    for (size_t i = 0; i < 4; ++i)
        if (m_fields[i] != nullptr) {
            // Keeps the field's signals quiet while code sets its text.
            QSignalBlocker quiet(m_fields[i]);
            m_fields[i]->setText(f.field[i] < 0 ? QString() : QString::number(f.field[i]));
        }
}

void IpAddressControl::SetAddress(BYTE f0, BYTE f1, BYTE f2, BYTE f3)
{
    IpFields f;
    f.field = {f0, f1, f2, f3};
    Write(f);
}

void IpAddressControl::SetAddress(DWORD address)
{
    IpFields f;
    f.SetAddress(address);
    Write(f);
}

int IpAddressControl::GetAddress(BYTE& f0, BYTE& f1, BYTE& f2, BYTE& f3) const
{
    IpFields f = Read();
    int filled = 0;
    DWORD a = f.Address(&filled);
    f0 = static_cast<BYTE>(a >> 24);
    f1 = static_cast<BYTE>(a >> 16);
    f2 = static_cast<BYTE>(a >> 8);
    f3 = static_cast<BYTE>(a);
    return filled;
}

int IpAddressControl::GetAddress(DWORD& address) const
{
    int filled = 0;
    address = Read().Address(&filled);
    return filled;
}

void IpAddressControl::ClearAddress() { Write(IpFields{}); }

BOOL IpAddressControl::IsBlank() const { return Read().IsBlank() ? TRUE : FALSE; }

// The result of Parse can be ignored: on failure f is left blank, and writing it clears the
// control. Null is treated as empty text, which also clears it.
void IpAddressControl::SetText(const char* text)
{
    IpFields f;
    f.Parse(text == nullptr ? "" : text);
    Write(f);
}

std::string IpAddressControl::GetText() const { return Read().Text(); }

LRESULT IpAddressControl::DefaultInput(UINT, WPARAM, LPARAM) { return 0; }

}  // namespace ui
