// Pictures loaded from a file's bytes (JPEG, and any other format Qt reads), with the
// picture object's HIMETRIC sizes and its bottom-up source rectangle.
#pragma once

#include <cstddef>

#include <QImage>

#include "platform/ui/draw/dc.h"

using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

class CPicture {
public:
    // False when the bytes are no picture; the old picture is dropped either way.
    bool Load(const void* data, std::size_t size);
    bool IsNull() const { return m_image.isNull(); }
    // Sizes in hundredths of a millimetre at 96 pixels per inch.
    OLE_XSIZE_HIMETRIC get_Width() const;
    OLE_YSIZE_HIMETRIC get_Height() const;
    SIZE PixelSize() const { return SIZE{m_image.width(), m_image.height()}; }
    // As IPicture::Render: the source rectangle in HIMETRIC, y counted from the bottom,
    // so (0, height, width, -height) is the whole picture upright.
    bool Render(CDC* dc, int x, int y, int cx, int cy, OLE_XSIZE_HIMETRIC xSrc, OLE_YSIZE_HIMETRIC ySrc,
                OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc) const;
    const QImage& Image() const { return m_image; }

private:
    QImage m_image;
};
