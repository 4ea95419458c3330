/*
 * Holds a decoded image and draws parts of it chosen in HIMETRIC units. Render turns the source
 * rectangle into pixel edges, mirrors a copy of the image when an edge pair is reversed, and
 * passes an ordered rectangle to the device context.
 */
#include "platform/ui/draw/picture.h"

namespace {

// 2540 HIMETRIC units to the inch, 96 pixels to the inch.
LONG PixelsToHimetric(int px) { return static_cast<LONG>((px * 2540LL + 48) / 96); }

}  // namespace

// The size limit is there because the length is passed on as an int.
bool CPicture::Load(const void* data, std::size_t size)
{
    m_image = QImage();
    if (data == nullptr || size == 0 || size > static_cast<std::size_t>(INT32_MAX))
        return false;
    return m_image.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size));
}

OLE_XSIZE_HIMETRIC CPicture::get_Width() const { return PixelsToHimetric(m_image.width()); }
OLE_YSIZE_HIMETRIC CPicture::get_Height() const { return PixelsToHimetric(m_image.height()); }

bool CPicture::Render(CDC* dc, int x, int y, int cx, int cy, OLE_XSIZE_HIMETRIC xSrc, OLE_YSIZE_HIMETRIC ySrc,
                      OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc) const
{
    if (dc == nullptr || m_image.isNull() || cxSrc == 0 || cySrc == 0)
        return false;
    // Dividing by the rounded HIMETRIC size makes the full width map to exactly the full pixel
    // width.
    const double sx = m_image.width() / static_cast<double>(get_Width());
    const double sy = m_image.height() / static_cast<double>(get_Height());
    // HIMETRIC y grows upwards from the bottom edge.
    double top = (get_Height() - ySrc) * sy;
    // For a 96-pixel-high image (2540 units), ySrc 2540 with cySrc -2540 gives top 0 and bottom
    // 96, which is upright.
    double bottom = (get_Height() - ySrc - cySrc) * sy;
    double left = xSrc * sx;
    double right = (xSrc + cxSrc) * sx;
    QImage src = m_image;
    if (bottom < top) {  // a positive source height is upside down
        src = src.mirrored(false, true);
        // Edges are measured from the opposite side after mirroring, so they still enclose the
        // same pixels.
        top = m_image.height() - top;
        bottom = m_image.height() - bottom;
    }
    if (right < left) {
        src = src.mirrored(true, false);
        left = m_image.width() - left;
        right = m_image.width() - right;
    }
    RECT s{static_cast<LONG>(left + 0.5), static_cast<LONG>(top + 0.5), static_cast<LONG>(right + 0.5),
           static_cast<LONG>(bottom + 0.5)};
    dc->DrawImage(RECT{x, y, x + cx, y + cy}, src, s);
    return true;
}
