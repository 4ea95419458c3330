/*
 * Makes the Qt pens, brushes, fonts and images behind the GDI-style objects that a CDC selects.
 * Successful creation stores the Qt value and sets m_valid; DeleteObject clears only that flag,
 * after which the CDC uses its defaults when it next applies its selection. The font creators all
 * end in FromLogFont, which turns a LOGFONT into a QFont. A CBitmap also points back at the DC
 * holding it, so that whichever goes first can detach from the other.
 */
#include "platform/ui/draw/gdi_objects.h"

#include <cstdlib>
#include <cstring>

#include <QStringList>

#include "platform/ui/draw/dc.h"
#include "platform/ui/res/resources.h"

BOOL CPen::CreatePen(int style, int width, COLORREF colour)
{
    m_pen = QPen(ToQColor(colour));
    m_pen.setWidth(width < 1 ? 1 : width);  // width 0 is the one-pixel cosmetic pen
    // CDC::LineTo relies on flat caps to leave out its end pixel. Qt's default square caps would
    // also lengthen each dash into the gap after it.
    m_pen.setCapStyle(Qt::FlatCap);
    m_pen.setJoinStyle(Qt::MiterJoin);
    switch (style) {
    // The pen still becomes valid, so the CDC draws no outline instead of using its default black
    // pen.
    case PS_NULL: m_pen.setStyle(Qt::NoPen); break;
    // Qt counts dash lengths in pen widths, so the pattern means single pixels only at width 1.
    case PS_DOT: m_pen.setDashPattern({1, 1}); break;  // every other pixel
    case PS_DASH: m_pen.setDashPattern({6, 2}); break;
    default: m_pen.setStyle(Qt::SolidLine); break;
    }
    m_valid = true;
    return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF colour)
{
    m_colour = colour;
    m_brush = QBrush(ToQColor(colour));
    m_valid = true;
    return TRUE;
}

QFont CFont::FromLogFont(const LOGFONT& lf)
{
    QFont f;
    // The length is bounded because a caller's LOGFONT may fill the whole array without a
    // terminator.
    QString face = QString::fromUtf8(lf.lfFaceName, static_cast<int>(strnlen(lf.lfFaceName, LF_FACESIZE)));
    QStringList families;
    if (!face.trimmed().isEmpty())
        families << face;
    // Added last, so it serves characters the chosen face lacks; with a blank face name it is the
    // only family.
    families << QString::fromUtf8(kCjkFallbackFace);
    f.setFamilies(families);
    // A cell height includes the internal leading, which is about a fifth of the
    // em for the faces in use; a negative height is the em itself.
    int px = lf.lfHeight < 0 ? -lf.lfHeight : (lf.lfHeight * 4 + 2) / 5;
    // Only height 0 ends up as 0 here, from 2 / 5. A cell height of 15 gives 62 / 5 = 12, the same
    // size as a height of -12.
    if (px == 0)
        px = 12;
    f.setPixelSize(px);
    f.setWeight(lf.lfWeight >= 600 ? QFont::Bold : QFont::Normal);
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    f.setStyleStrategy(QFont::PreferDefault);
    return f;
}

BOOL CFont::CreateFontIndirect(const LOGFONT* lf)
{
    if (lf == nullptr)
        return FALSE;
    m_lf = *lf;
    // Forces a terminator into the stored copy, which GetLogFont later hands out.
    m_lf.lfFaceName[LF_FACESIZE - 1] = '\0';
    m_font = FromLogFont(m_lf);
    m_valid = true;
    return TRUE;
}

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                       BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                       BYTE quality, BYTE pitchAndFamily, const char* face)
{
    LOGFONT lf;
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight == 0 ? FW_NORMAL : weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    lf.lfStrikeOut = strikeOut;
    lf.lfCharSet = charSet;
    lf.lfOutPrecision = outPrecision;
    lf.lfClipPrecision = clipPrecision;
    lf.lfQuality = quality;
    lf.lfPitchAndFamily = pitchAndFamily;
    if (face != nullptr) {
        // Cut at a character boundary: a UTF-8 face never ends in half a character.
        size_t n = strnlen(face, LF_FACESIZE - 1);
        // Bytes of the form 10xxxxxx continue a character. Eleven three-byte characters take 33
        // bytes: n starts at 31, inside the last one, and steps back to 30, which keeps ten whole
        // characters.
        while (n > 0 && n < strlen(face) && (static_cast<unsigned char>(face[n]) & 0xC0) == 0x80)
            --n;
        std::memcpy(lf.lfFaceName, face, n);
        lf.lfFaceName[n] = '\0';
    }
    return CreateFontIndirect(&lf);
}

BOOL CFont::CreatePointFont(int pointSizeTenths, const char* face)
{
    // At 96 pixels per inch: pixels = points * 96 / 72, rounded.
    int px = (pointSizeTenths * 96 + 360) / 720;
    // The height is negative so that it is taken as the em size. For 9 points, 90 gives (8640 +
    // 360) / 720 = 12 pixels.
    return CreateFont(-px, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
}

int CFont::GetLogFont(LOGFONT* lf) const
{
    if (!m_valid || lf == nullptr)
        return 0;
    *lf = m_lf;
    return static_cast<int>(sizeof(LOGFONT));
}

CBitmap::~CBitmap()
{
    // This runs before m_image is destroyed, so the DC's painter ends while its image still
    // exists.
    if (m_selectedIn != nullptr)
        m_selectedIn->SelectObject(static_cast<CBitmap*>(nullptr));
}

BOOL CBitmap::LoadBitmap(UINT id)
{
    QImage img = LoadBitmapResource(static_cast<int>(id));
    if (img.isNull())
        return FALSE;
    return Attach(img);
}

BOOL CBitmap::CreateBitmap(int width, int height)
{
    // A refused size leaves the previous image and validity as they were.
    if (width <= 0 || height <= 0)
        return FALSE;
    m_image = QImage(width, height, QImage::Format_RGB32);
    m_image.fill(Qt::black);  // a new compatible bitmap is black, as in GDI
    m_valid = true;
    return TRUE;
}

BOOL CBitmap::Attach(const QImage& image)
{
    if (image.isNull())
        return FALSE;
    // Both formats have 32 bits a pixel, which GetBitmap relies on; the alpha channel is kept only
    // where the source has one.
    m_image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    m_valid = true;
    return TRUE;
}

int CBitmap::GetBitmap(BITMAP* bm) const
{
    if (!m_valid || bm == nullptr)
        return 0;
    bm->bmType = 0;
    bm->bmWidth = m_image.width();
    bm->bmHeight = m_image.height();
    bm->bmWidthBytes = static_cast<LONG>(m_image.bytesPerLine());
    bm->bmPlanes = 1;
    bm->bmBitsPixel = 32;
    // The pixels are not exposed through this structure; Image() gives access to them.
    bm->bmBits = nullptr;
    return static_cast<int>(sizeof(BITMAP));
}
