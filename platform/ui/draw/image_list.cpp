/*
 * Cuts a strip of equally sized images into separate pictures with one colour made transparent,
 * and draws them by index. A successful Create fixes the cell size and empties the list; until
 * then Add refuses strips. Each later Add appends, so indices already handed out stay valid until
 * the next Create or DeleteImageList.
 */
#include "platform/ui/draw/image_list.h"

#include "platform/ui/res/resources.h"

QImage KeyOutColour(const QImage& image, COLORREF key)
{
    // The loop below treats each pixel as a 32-bit value with alpha, so other formats are
    // converted first.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // COLORREF keeps red in its low byte and QRgb keeps blue there, so the channels are repacked,
    // not copied.
    QRgb k = qRgb(GetRValue(key), GetGValue(key), GetBValue(key));
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0x00FFFFFFu) == (k & 0x00FFFFFFu))
                line[x] = 0;
    }
    return out;
}

BOOL CImageList::Create(int cx, int cy, UINT /*flags*/, int initial, int /*grow*/)
{
    if (cx <= 0 || cy <= 0)
        return FALSE;
    m_cx = cx;
    m_cy = cy;
    m_images.clear();
    m_images.reserve(initial > 0 ? static_cast<size_t>(initial) : 0);
    m_created = true;
    return TRUE;
}

BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask)
{
    QImage strip = LoadBitmapResource(static_cast<int>(bitmapId));
    if (strip.isNull() || cx <= 0)
        return FALSE;
    Create(cx, strip.height(), ILC_MASK, strip.width() / cx, grow);
    return Add(strip, mask) >= 0 ? TRUE : FALSE;
}

int CImageList::Add(const CBitmap* strip, COLORREF mask)
{
    return strip == nullptr ? -1 : Add(strip->Image(), mask);
}

int CImageList::Add(const QImage& strip, COLORREF mask)
{
    if (!m_created || strip.isNull() || strip.width() < m_cx)
        return -1;
    int first = GetImageCount();
    QImage keyed = KeyOutColour(strip, mask);
    // Only whole cells are kept: a 70-pixel strip with 16-pixel cells gives x = 0, 16, 32 and 48,
    // and the last 6 pixels are dropped.
    for (int x = 0; x + m_cx <= strip.width(); x += m_cx)
        m_images.push_back(keyed.copy(x, 0, m_cx, m_cy));
    return first;
}

QImage CImageList::GetImage(int image) const
{
    if (image < 0 || image >= GetImageCount())
        return {};
    return m_images[static_cast<size_t>(image)];
}

BOOL CImageList::Draw(CDC* dc, int image, POINT at, UINT /*style*/) const
{
    if (dc == nullptr || image < 0 || image >= GetImageCount())
        return FALSE;
    dc->DrawImage(at.x, at.y, m_images[static_cast<size_t>(image)]);
    return TRUE;
}

BOOL CImageList::DeleteImageList()
{
    BOOL was = m_created ? TRUE : FALSE;
    m_images.clear();
    m_created = false;
    return was;
}
