/*
 * Shows a static as a QLabel and reports clicks on it as STN_CLICKED and STN_DBLCLK. A mouse event
 * reaches StaticLabel::event first, which leaves it to the parent without SS_NOTIFY; otherwise
 * Route turns it into a window message for RouteInput, and DefaultInput makes the notification for
 * the sink. CreateWidget has to run before SetText or SetBitmap, as both do nothing without a
 * label.
 */
#include "platform/ui/controls/static_control.h"

#include <QMouseEvent>

#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/widget_input.h"

namespace ui {

namespace {

class StaticLabel : public qt::CPeer<QLabel>, public IControlHost {
public:
    StaticLabel(StaticControl* owner, QWidget* parent) : qt::CPeer<QLabel>(parent), m_owner(owner) {}
    void SetPeerText(const QString& text) override { m_owner->SetText(text.toUtf8().constData()); }
    QString PeerText() const override { return text(); }

protected:
    bool event(QEvent* e) override
    {
        // Without SS_NOTIFY the platform's static is transparent to the mouse: the
        // window below gets it. The style is read now, as a subclass may add it later.
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            if (!(m_owner->GetStaticStyle() & SS_NOTIFY)) {
                // Ignoring the event and returning false makes Qt offer it to the parent widget.
                e->ignore();
                return false;
            }
            break;
        default: break;
        }
        return qt::CPeer<QLabel>::event(e);
    }
    void mousePressEvent(QMouseEvent* e) override { Route(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { Route(e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Route(e); }

private:
    void Route(QMouseEvent* e)
    {
        UINT msg;
        WPARAM w;
        LPARAM l;
        if (MouseMessage(e, &msg, &w, &l))
            RouteInput(m_owner->Sink(), m_owner, msg, w, l);
    }
    StaticControl* m_owner;
};

}  // namespace

QWidget* StaticControl::CreateWidget(DWORD style, const char* text, QWidget* parent)
{
    // The label comes first because the next two calls need it, and the style before the text
    // because SetText reads the type from m_style.
    m_label = new StaticLabel(this, parent);
    SetStaticStyle(style);
    SetText(text);
    return m_label;
}

DWORD StaticControl::GetStaticStyle() const
{
    // Read from the window while it has a handle, since the style there can change without
    // SetStaticStyle being called.
    auto* peer = dynamic_cast<const qt::IPeer*>(m_label);
    return peer != nullptr && peer->m_hWnd != nullptr ? peer->m_style : m_style;
}

void StaticControl::SetStaticStyle(DWORD style)
{
    m_style = style;
    if (m_label == nullptr)
        return;
    DWORD type = style & SS_TYPEMASK;
    Qt::Alignment align = type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
    // SS_CENTERIMAGE centres on both axes whatever the type; a bitmap without it sits at the top
    // left.
    if (type == SS_BITMAP || (style & SS_CENTERIMAGE))
        align = (style & SS_CENTERIMAGE) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop;
    else
        align |= Qt::AlignTop;
    m_label->setAlignment(align);
    m_label->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
    if (type == SS_GRAYRECT) {
        // A label doesn't fill its background by itself, so the grey would not show without this.
        m_label->setAutoFillBackground(true);
        QPalette p = m_label->palette();
        p.setColor(QPalette::Window, QColor(128, 128, 128));
        m_label->setPalette(p);
    }
    if (style & SS_SUNKEN)
        m_label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
}

void StaticControl::SetText(const char* text)
{
    // Bitmap and grey rectangle types ignore text; on a QLabel it would also replace the pixmap.
    if (m_label == nullptr || (m_style & SS_TYPEMASK) == SS_BITMAP || (m_style & SS_TYPEMASK) == SS_GRAYRECT)
        return;
    m_label->setText(QString::fromUtf8(text == nullptr ? "" : text));
}

void StaticControl::SetBitmap(const CBitmap* bitmap)
{
    if (m_label == nullptr)
        return;
    m_label->setPixmap(bitmap == nullptr ? QPixmap() : QPixmap::fromImage(bitmap->Image()));
}

LRESULT StaticControl::DefaultInput(UINT message, WPARAM, LPARAM)
{
    if (!(GetStaticStyle() & SS_NOTIFY) || m_sink == nullptr)
        return 0;
    // Clicks are told on the press, not on the release.
    if (message == WM_LBUTTONDOWN)
        m_sink->Command(STN_CLICKED);
    else if (message == WM_LBUTTONDBLCLK)
        m_sink->Command(STN_DBLCLK);
    return 0;
}

}  // namespace ui
