#include "platform/ui/draw/parent_dc.h"

#include <QBitmap>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <cstring>
#include <vector>

namespace ui {

namespace {

class Overlay : public QWidget {
public:
    explicit Overlay(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("ui_parent_drawing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(parent->rect());
        parent->installEventFilter(this);
        show();
    }

    void Store(QObject* source, const QPicture& picture)
    {
        for (Entry& e : m_entries)
            if (e.source == source) {
                // A pane draws its frame on every paint of its own: the same
                // drawing again must not repaint the whole parent (and with it
                // every pane, each drawing its frame again).
                if (Same(e.picture, picture))
                    return;
                e.picture = picture;
                e.drawn = DrawnRegion(picture);
                Refresh();
                return;
            }
        m_entries.push_back(Entry{source, picture, DrawnRegion(picture)});
        connect(source, &QObject::destroyed, this, [this, source] { Clear(source); });
        Refresh();
    }

    void Clear(QObject* source)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->source == source) {
                disconnect(source, nullptr, this, nullptr);
                m_entries.erase(it);
                update();
                return;
            }
    }

    int Count() const { return static_cast<int>(m_entries.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == parentWidget()) {
            if (e->type() == QEvent::Resize)
                setGeometry(parentWidget()->rect());
            else if (e->type() == QEvent::ChildAdded)
                raise();  // stays above children made later
        }
        return false;
    }
    void paintEvent(QPaintEvent* event) override
    {
        // A pane's repaint repaints the overlay over it: only the drawings
        // with pixels in it are replayed (no frame in the gap, for a pane's
        // new picture).
        QPainter p(this);
        const QRegion& region = event->region();
        for (const Entry& e : m_entries)
            if (region.intersects(e.drawn))
                p.drawPicture(0, 0, e.picture);
    }

private:
    // Where the picture draws, to the pixel: its recorded bounding rectangle is
    // the whole parent, and a frame's box holds the pane it frames, which
    // repaints for every picture. Measured once a change (a replay into a
    // measuring picture, then into an image of that box for its painted pixels).
    static QRegion DrawnRegion(const QPicture& picture)
    {
        QPicture probe;
        {
            QPainter p(&probe);
            p.drawPicture(0, 0, picture);
        }
        if (probe.boundingRect().isEmpty())
            return {};
        const QRect box = probe.boundingRect().adjusted(-2, -2, 2, 2);
        QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.translate(-box.topLeft());
            p.drawPicture(0, 0, picture);
        }
        QRegion region(QBitmap::fromImage(image.createAlphaMask()));
        region.translate(box.topLeft());
        return region;
    }
    static bool Same(const QPicture& a, const QPicture& b)
    {
        return a.size() == b.size() && a.boundingRect() == b.boundingRect() &&
               (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }
    void Refresh()
    {
        raise();
        update();
    }
    struct Entry {
        QObject* source;
        QPicture picture;
        QRegion drawn;  // its painted pixels, in the parent's coordinates
    };
    std::vector<Entry> m_entries;
};

Overlay* OverlayOf(QWidget* parent, bool make)
{
    if (parent == nullptr)
        return nullptr;
    auto* o = parent->findChild<Overlay*>(QStringLiteral("ui_parent_drawing"), Qt::FindDirectChildrenOnly);
    if (o == nullptr && make)
        o = new Overlay(parent);
    return o;
}

}  // namespace

CParentDC::CParentDC(QWidget* parent, QObject* source) : m_parent(parent), m_source(source)
{
    if (m_parent != nullptr && m_source != nullptr) {
        m_picture.setBoundingRect(m_parent->rect());
        BeginOwned(&m_picture);
    }
}

CParentDC::~CParentDC()
{
    EndOwned();
    StoreParentDrawing(m_parent, m_source, m_picture);
}

void StoreParentDrawing(QWidget* parent, QObject* source, const QPicture& picture)
{
    if (parent != nullptr && source != nullptr)
        OverlayOf(parent, true)->Store(source, picture);
}

void ClearParentDrawing(QWidget* parent, QObject* source)
{
    if (Overlay* o = OverlayOf(parent, false))
        o->Clear(source);
}

int ParentDrawingCount(QWidget* parent)
{
    Overlay* o = OverlayOf(parent, false);
    return o == nullptr ? 0 : o->Count();
}

}  // namespace ui
