// Image lists: images of one size cut from a strip, the mask colour made transparent.
#pragma once

#include <vector>

#include <QImage>

#include "platform/ui/draw/dc.h"

inline constexpr UINT ILC_MASK = 0x1;
inline constexpr UINT ILC_COLOR24 = 0x18;
inline constexpr UINT ILC_COLOR32 = 0x20;
inline constexpr UINT ILD_NORMAL = 0x0;
inline constexpr UINT ILD_TRANSPARENT = 0x1;

class CImageList {
public:
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    // A strip from the program's bitmaps: its width gives the count.
    BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
    // Appends the images of a strip; returns the index of the first, -1 on failure.
    int Add(const CBitmap* strip, COLORREF mask);
    int Add(const QImage& strip, COLORREF mask);
    BOOL Draw(CDC* dc, int image, POINT at, UINT style) const;
    int GetImageCount() const { return static_cast<int>(m_images.size()); }
    SIZE GetImageSize() const { return SIZE{m_cx, m_cy}; }
    // The image with its mask colour transparent; a null image out of range.
    QImage GetImage(int image) const;
    BOOL DeleteImageList();
    bool IsValid() const { return m_created; }

private:
    bool m_created = false;
    int m_cx = 0;
    int m_cy = 0;
    std::vector<QImage> m_images;
};

// The image with every pixel of the key colour made transparent.
QImage KeyOutColour(const QImage& image, COLORREF key);
