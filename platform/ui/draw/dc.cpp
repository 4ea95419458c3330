/*
 * Carries out GDI-style drawing calls on a QPainter. The painter is either attached from outside
 * or owned, made when a bitmap is selected into a memory DC; with no painter, drawing calls paint
 * nothing. Pen, brush and font are held as raw pointers and pushed into the painter on selection,
 * while the text colours and background mode are read when text is drawn. CMemDC builds on this:
 * it selects its own bitmap, shifts the origin, collects the painting and copies it to its target
 * on destruction.
 */
#include "platform/ui/draw/dc.h"

#include <QFontMetrics>

namespace {

// The right and bottom of a RECT are exclusive: {2, 3, 10, 8} becomes a QRect at (2, 3) that is 8
// wide and 5 high.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

}  // namespace

CDC::~CDC()
{
    // An owned painter must end while the bitmap's image still exists; an attached one is left to
    // its owner. Clearing the back pointer then keeps the bitmap's destructor from calling into a
    // dead DC.
    EndOwned();
    if (m_bitmap != nullptr)
        m_bitmap->m_selectedIn = nullptr;
}

void CDC::Attach(QPainter* painter)
{
    m_painter = painter;
    if (m_painter != nullptr && m_painter->isActive()) {
        m_painter->setRenderHint(QPainter::Antialiasing, false);
        m_painter->setRenderHint(QPainter::TextAntialiasing, true);
        ApplySelection();
    }
}

void CDC::BeginOwned(QPaintDevice* device)
{
    // The old painter ends first, since Qt allows only one active painter on a device.
    EndOwned();
    m_owned = std::make_unique<QPainter>(device);
    Attach(m_owned.get());
    // A new QPainter starts without a translation, so the origin kept in m_origin has to be
    // applied again.
    m_painter->translate(m_origin.x, m_origin.y);
}

void CDC::EndOwned()
{
    if (m_owned) {
        m_owned->end();
        m_owned.reset();
        // Cleared so that later drawing calls see no painter instead of a dangling pointer.
        m_painter = nullptr;
    }
}

BOOL CDC::CreateCompatibleDC(CDC* /*like*/)
{
    EndOwned();
    m_painter = nullptr;
    m_memory = true;
    m_bitmap = nullptr;
    return TRUE;
}

QFont CDC::CurrentFont() const
{
    // A selected font that was deleted or never created counts as no font at all.
    if (m_font != nullptr && !m_font->IsNull())
        return m_font->Font();
    LOGFONT lf;  // the system font of dialogs: 12 pixels
    lf.lfHeight = -12;
    return CFont::FromLogFont(lf);
}

// Missing or deleted objects are replaced by a black one-pixel pen, a white brush and the 12-pixel
// font. The painter receives copies, so a pen or brush changed after its selection shows only when
// this runs again.
void CDC::ApplySelection()
{
    if (m_painter == nullptr)
        return;
    m_painter->setPen(m_pen != nullptr && !m_pen->IsNull() ? m_pen->Pen() : QPen(Qt::black, 1));
    m_painter->setBrush(m_brush != nullptr && !m_brush->IsNull() ? m_brush->Brush() : QBrush(Qt::white));
    m_painter->setFont(CurrentFont());
}

// Returns null when nothing was selected before; selecting that null again brings the default pen
// back.
CPen* CDC::SelectObject(CPen* pen)
{
    CPen* old = m_pen;
    m_pen = pen;
    ApplySelection();
    return old;
}

CBrush* CDC::SelectObject(CBrush* brush)
{
    CBrush* old = m_brush;
    m_brush = brush;
    ApplySelection();
    return old;
}

CFont* CDC::SelectObject(CFont* font)
{
    CFont* old = m_font;
    m_font = font;
    ApplySelection();
    return old;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    CBitmap* old = m_bitmap;
    if (!m_memory)
        return nullptr;  // only a memory DC takes a bitmap
    // The painter on the old image ends before any pointer changes. A bitmap held by another DC is
    // then taken out of it, which ends that DC's painter as well, so the image never has two.
    EndOwned();
    if (old != nullptr)
        old->m_selectedIn = nullptr;
    if (bitmap != nullptr && bitmap->m_selectedIn != nullptr && bitmap->m_selectedIn != this)
        bitmap->m_selectedIn->SelectObject(static_cast<CBitmap*>(nullptr));  // one DC at a time
    m_bitmap = bitmap;
    if (m_bitmap != nullptr) {
        m_bitmap->m_selectedIn = this;
        // An empty bitmap is recorded but gets no painter, so create the image before selecting
        // it.
        if (!m_bitmap->IsNull())
            BeginOwned(&m_bitmap->Image());
    }
    return old;
}

COLORREF CDC::SetTextColor(COLORREF c)
{
    COLORREF old = m_textColour;
    m_textColour = c;
    return old;
}

COLORREF CDC::SetBkColor(COLORREF c)
{
    COLORREF old = m_bkColour;
    m_bkColour = c;
    return old;
}

int CDC::SetBkMode(int mode)
{
    int old = m_bkMode;
    m_bkMode = mode == TRANSPARENT ? TRANSPARENT : OPAQUE;
    return old;
}

void CDC::FillSolidRect(const RECT& r, COLORREF c)
{
    if (m_painter == nullptr)
        return;
    m_painter->fillRect(ToQRect(r), ToQColor(c));
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF c)
{
    FillSolidRect(RECT{x, y, x + cx, y + cy}, c);
}

void CDC::FillRect(const RECT& r, const CBrush* brush)
{
    if (m_painter == nullptr || brush == nullptr || brush->IsNull())
        return;
    m_painter->fillRect(ToQRect(r), brush->Brush());
}

void CDC::FrameRect(const RECT& r, const CBrush* brush)
{
    if (m_painter == nullptr || brush == nullptr || brush->IsNull() || r.right <= r.left || r.bottom <= r.top)
        return;
    // The last row and column lie one inside the exclusive edges: {0, 0, 10, 5} paints rows 0 and
    // 4 and columns 0 and 9.
    const QBrush& b = brush->Brush();
    int w = r.right - r.left;
    int h = r.bottom - r.top;
    m_painter->fillRect(QRect(r.left, r.top, w, 1), b);
    m_painter->fillRect(QRect(r.left, r.bottom - 1, w, 1), b);
    m_painter->fillRect(QRect(r.left, r.top, 1, h), b);
    m_painter->fillRect(QRect(r.right - 1, r.top, 1, h), b);
}

void CDC::Draw3dRect(const RECT& r, COLORREF topLeft, COLORREF bottomRight)
{
    int w = r.right - r.left;
    int h = r.bottom - r.top;
    // The top and left strips stop one pixel short, which leaves the top right and bottom left
    // corners to the bottomRight colour. In a 10 by 5 rectangle the top strip covers x 0 to 8 and
    // the right strip is the whole of column 9.
    FillSolidRect(r.left, r.top, w - 1, 1, topLeft);
    FillSolidRect(r.left, r.top, 1, h - 1, topLeft);
    FillSolidRect(r.right - 1, r.top, 1, h, bottomRight);
    FillSolidRect(r.left, r.bottom - 1, w, 1, bottomRight);
}

BOOL CDC::Rectangle(int l, int t, int r, int b)
{
    if (m_painter == nullptr || r <= l || b <= t)
        return FALSE;
    // A one-pixel outline in Qt reaches one pixel beyond the given width and height, hence the -
    // 1. With l = 0 and r = 10 the width is 9 and the sides fall on columns 0 and 9.
    m_painter->drawRect(QRect(l, t, r - l - 1, b - t - 1));
    return TRUE;
}

POINT CDC::MoveTo(int x, int y)
{
    POINT old = m_pos;
    m_pos = POINT{x, y};
    return old;
}

BOOL CDC::LineTo(int x, int y)
{
    if (m_painter == nullptr)
        return FALSE;
    // With flat caps Qt leaves out the end pixel of a one-pixel line, as GDI does.
    m_painter->drawLine(m_pos.x, m_pos.y, x, y);
    m_pos = POINT{x, y};
    return TRUE;
}

BOOL CDC::Polyline(const POINT* points, int count)
{
    if (m_painter == nullptr || points == nullptr || count < 2)
        return FALSE;
    POINT saved = m_pos;
    // LineTo draws from m_pos, so the position is borrowed here. With a flat-capped one-pixel pen
    // each segment omits its end pixel and the next one starts on it, so joints are painted once
    // and the last point stays unpainted.
    m_pos = points[0];
    for (int i = 1; i < count; ++i)
        LineTo(points[i].x, points[i].y);
    m_pos = saved;  // Polyline leaves the current position alone
    return TRUE;
}

int CDC::DrawText(const char* text, int length, RECT* rect, UINT format)
{
    if (m_painter == nullptr || text == nullptr || rect == nullptr)
        return 0;
    // length counts UTF-8 bytes, not characters; a negative value means the text ends at its
    // terminator.
    QString s = length < 0 ? QString::fromUtf8(text) : QString::fromUtf8(text, length);
    int flags = 0;
    if (format & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (format & DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    // DT_VCENTER and DT_BOTTOM count only together with DT_SINGLELINE; other text starts at the
    // top.
    if (format & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        if (format & DT_VCENTER)
            flags |= Qt::AlignVCenter;
        else if (format & DT_BOTTOM)
            flags |= Qt::AlignBottom;
        else
            flags |= Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
        if (format & DT_WORDBREAK)
            flags |= Qt::TextWordWrap;
    }
    if (format & DT_NOCLIP)
        flags |= Qt::TextDontClip;
    if (!(format & DT_NOPREFIX)) {
        // "&x" underlines x in GDI; "&&" is a plain ampersand.
        flags |= Qt::TextShowMnemonic;
    }
    // Set again so that a CFont re-created while selected is measured and drawn with its present
    // value.
    m_painter->setFont(CurrentFont());
    QRect r = ToQRect(*rect);
    QRect bound = m_painter->boundingRect(r, flags, s);
    // Nothing is painted here, and left and top stay fixed. If {10, 20, 200, 100} holds text
    // measuring 50 by 14, it becomes {10, 20, 60, 34} and the result is 14.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + bound.width();
        rect->bottom = rect->top + bound.height();
        return bound.height();
    }
    if (format & DT_END_ELLIPSIS)
        s = QFontMetrics(CurrentFont()).elidedText(s, Qt::ElideRight, r.width());
    // bound was measured before any shortening with an ellipsis, so the background is cut to the
    // rectangle.
    if (m_bkMode == OPAQUE)
        m_painter->fillRect(bound.intersected(r), ToQColor(m_bkColour));
    // Qt draws text with the pen's colour, so the text colour is swapped in and the selected pen
    // put back for later lines.
    QPen old = m_painter->pen();
    m_painter->setPen(ToQColor(m_textColour));
    m_painter->drawText(r, flags, s);
    m_painter->setPen(old);
    return bound.height();
}

BOOL CDC::TextOut(int x, int y, const char* text, int length)
{
    if (m_painter == nullptr || text == nullptr)
        return FALSE;
    // The rectangle is exactly the measured size. DT_NOPREFIX keeps each ampersand as a plain
    // character, as the measuring counts it.
    SIZE ext = GetTextExtent(text, length);
    RECT r{x, y, x + ext.cx, y + ext.cy};
    DrawText(text, length, &r, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
    return TRUE;
}

// Works from the font alone, so it can measure before the DC has a painter. The height is that of
// the font, whatever the text.
SIZE CDC::GetTextExtent(const char* text, int length) const
{
    if (text == nullptr)
        return SIZE{};
    QString s = length < 0 ? QString::fromUtf8(text) : QString::fromUtf8(text, length);
    QFontMetrics fm(CurrentFont());
    return SIZE{fm.horizontalAdvance(s), fm.height()};
}

namespace {

const QImage* SourceImage(CDC* src)
{
    if (src == nullptr)
        return nullptr;
    if (src->GetSelectedBitmap() != nullptr && !src->GetSelectedBitmap()->IsNull())
        return &src->GetSelectedBitmap()->Image();
    // The device type is checked before the cast, because a painter may also be drawing on a
    // widget. Such a source gives null, and StretchBlt then returns FALSE.
    if (src->Painter() != nullptr && src->Painter()->device() != nullptr &&
        src->Painter()->device()->devType() == QInternal::Image)
        return static_cast<const QImage*>(src->Painter()->device());
    return nullptr;
}

}  // namespace

BOOL CDC::BitBlt(int x, int y, int cx, int cy, CDC* src, int xSrc, int ySrc, DWORD rop)
{
    return StretchBlt(x, y, cx, cy, src, xSrc, ySrc, cx, cy, rop);
}

BOOL CDC::StretchBlt(int x, int y, int cx, int cy, CDC* src, int xSrc, int ySrc, int cxSrc, int cySrc,
                     DWORD rop)
{
    const QImage* img = SourceImage(src);
    if (m_painter == nullptr || img == nullptr || rop != SRCCOPY || cx == 0 || cy == 0)
        return FALSE;
    // The source's own viewport origin applies to its coordinates too.
    POINT so = src->GetViewportOrg();
    // With a source origin of (-10, -20), source point (15, 25) reads pixel (5, 5). The
    // destination needs no such shift, as its painter is already translated.
    QImage part = img->copy(QRect(xSrc + so.x, ySrc + so.y, cxSrc, cySrc));
    // A memory DC that paints into its own bitmap must not read what it writes.
    m_painter->drawImage(QRect(x, y, cx, cy), part);
    return TRUE;
}

void CDC::DrawImage(int x, int y, const QImage& image)
{
    if (m_painter != nullptr && !image.isNull())
        m_painter->drawImage(QPoint(x, y), image);
}

void CDC::DrawImage(const RECT& dest, const QImage& image, const RECT& src)
{
    if (m_painter != nullptr && !image.isNull())
        m_painter->drawImage(ToQRect(dest), image, ToQRect(src));
}

int CDC::SaveDC()
{
    // The painter's own stack holds the clip and the translation, so it is pushed and popped in
    // step with m_saved. Keep the same painter between SaveDC and RestoreDC; the selected bitmap
    // is not part of the state.
    m_saved.push_back(State{m_pen, m_brush, m_font, m_textColour, m_bkColour, m_bkMode, m_pos, m_origin});
    if (m_painter != nullptr)
        m_painter->save();
    return static_cast<int>(m_saved.size());
}

BOOL CDC::RestoreDC(int level)
{
    int n = static_cast<int>(m_saved.size());
    // With three saved states, -1 gives 2 and pops one, and level 1 gives 0 and pops all three.
    // Levels 0 and 4 give -1 and 3, which are refused.
    int target = level < 0 ? n + level : level - 1;  // how many saved states stay
    if (n == 0 || target < 0 || target >= n)
        return FALSE;
    while (static_cast<int>(m_saved.size()) > target) {
        // s refers into m_saved, so its fields are copied out before pop_back destroys it.
        const State& s = m_saved.back();
        m_pen = s.pen;
        m_brush = s.brush;
        m_font = s.font;
        m_textColour = s.textColour;
        m_bkColour = s.bkColour;
        m_bkMode = s.bkMode;
        m_pos = s.pos;
        m_origin = s.origin;
        m_saved.pop_back();
        if (m_painter != nullptr)
            m_painter->restore();
    }
    ApplySelection();
    return TRUE;
}

POINT CDC::SetViewportOrg(int x, int y)
{
    // The painter's translation accumulates, so the new origin is turned into a difference: going
    // from (10, 5) to (0, 0) moves it by (-10, -5).
    return OffsetViewportOrg(x - m_origin.x, y - m_origin.y);
}

POINT CDC::OffsetViewportOrg(int dx, int dy)
{
    POINT old = m_origin;
    m_origin.x += dx;
    m_origin.y += dy;
    if (m_painter != nullptr)
        m_painter->translate(dx, dy);
    return old;
}

int CDC::IntersectClipRect(int l, int t, int r, int b)
{
    if (m_painter == nullptr)
        return 0;
    // The clip can only shrink here; to get the wider one back, call SaveDC before and RestoreDC
    // after.
    m_painter->setClipRect(QRect(l, t, r - l, b - t), Qt::IntersectClip);
    return 2;  // SIMPLEREGION
}

int CDC::GetClipBox(RECT* r) const
{
    if (m_painter == nullptr || r == nullptr)
        return 0;
    // Without a clip the box is the whole device seen from the origin: (-10, -20) on a 100 by 50
    // bitmap gives {10, 20, 110, 70}. The right edge is computed as left plus width because
    // QRect::right() is one less than the exclusive edge.
    QRect box;
    if (m_painter->hasClipping()) {
        box = m_painter->clipBoundingRect().toAlignedRect();
    } else if (m_painter->device() != nullptr) {
        QPaintDevice* d = m_painter->device();
        box = QRect(-m_origin.x, -m_origin.y, d->width(), d->height());
    }
    *r = RECT{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
    return 2;
}

CMemDC::CMemDC(CDC* target, const RECT& r) : m_target(target), m_rect(r)
{
    // This must come first, since SelectObject refuses a bitmap on a DC that is not a memory DC.
    // With an empty rectangle CreateBitmap fails, no painter is made, and neither the painting nor
    // the destructor has any effect.
    CreateCompatibleDC(target);
    m_bmp.CreateBitmap(r.right - r.left, r.bottom - r.top);
    SelectObject(&m_bmp);
    // Logical coordinates stay those of the target.
    OffsetViewportOrg(-r.left, -r.top);
    // What the painting leaves untouched keeps the target's background colour.
    if (target != nullptr)
        FillSolidRect(r, target->GetBkColor());
}

CMemDC::~CMemDC()
{
    // Deselecting ends the painter before the image is read. The target is a raw pointer and has
    // to outlive this object.
    if (m_target != nullptr && !m_bmp.IsNull()) {
        SelectObject(static_cast<CBitmap*>(nullptr));
        m_target->DrawImage(m_rect, m_bmp.Image(), RECT{0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top});
    }
}
