// Pens, brushes, fonts and bitmaps of the drawing layer. Each wraps the Qt value it
// stands for; a device context (dc.h) selects them into its painter.
#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPen>

#include "platform/ui/draw/gdi_types.h"

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_NULL = 5;

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE GB2312_CHARSET = 134;
inline constexpr int LF_FACESIZE = 32;

// The face used for any character the chosen face lacks (Chinese texts above all:
// the system's faces are not installed here).
inline constexpr const char* kCjkFallbackFace = "WenQuanYi Micro Hei";

struct LOGFONT {
    LONG lfHeight = 0;  // < 0: character height in pixels; > 0: cell height
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = FW_NORMAL;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = DEFAULT_CHARSET;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    char lfFaceName[LF_FACESIZE] = {};  // UTF-8
};

struct BITMAP {
    LONG bmType = 0;
    LONG bmWidth = 0;
    LONG bmHeight = 0;
    LONG bmWidthBytes = 0;
    WORD bmPlanes = 1;
    WORD bmBitsPixel = 32;
    void* bmBits = nullptr;
};

class CGdiObject {
public:
    virtual ~CGdiObject() = default;
    bool IsNull() const { return !m_valid; }
    BOOL DeleteObject()
    {
        BOOL was = m_valid ? TRUE : FALSE;
        m_valid = false;
        return was;
    }

protected:
    bool m_valid = false;
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
    BOOL CreatePen(int style, int width, COLORREF colour);
    const QPen& Pen() const { return m_pen; }

private:
    QPen m_pen;
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    BOOL CreateSolidBrush(COLORREF colour);
    const QBrush& Brush() const { return m_brush; }
    COLORREF Colour() const { return m_colour; }

private:
    QBrush m_brush;
    COLORREF m_colour = 0;
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONT* lf);
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                    BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                    BYTE quality, BYTE pitchAndFamily, const char* face);
    // Height in tenths of a point at 96 pixels per inch, as the framework's helper.
    BOOL CreatePointFont(int pointSizeTenths, const char* face);
    int GetLogFont(LOGFONT* lf) const;
    const QFont& Font() const { return m_font; }

    // The Qt font of a LOGFONT, with the CJK fallback behind its face.
    static QFont FromLogFont(const LOGFONT& lf);

private:
    QFont m_font;
    LOGFONT m_lf;
};

class CDC;

// A device-independent bitmap: 32 bits a pixel, top-down. A bitmap destroyed while
// selected into a memory DC is taken out of it first.
class CBitmap : public CGdiObject {
public:
    CBitmap() = default;
    ~CBitmap() override;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;
    // From the bitmaps compiled into the program, by resource id.
    BOOL LoadBitmap(UINT id);
    BOOL CreateBitmap(int width, int height);
    BOOL Attach(const QImage& image);
    int GetBitmap(BITMAP* bm) const;
    SIZE GetSize() const { return SIZE{m_image.width(), m_image.height()}; }
    QImage& Image() { return m_image; }
    const QImage& Image() const { return m_image; }
    // The handle that SetBitmap takes is the object itself.
    operator HBITMAP() const { return reinterpret_cast<HBITMAP>(const_cast<CBitmap*>(this)); }
    static CBitmap* FromHandle(HBITMAP handle) { return reinterpret_cast<CBitmap*>(handle); }

private:
    friend class CDC;
    QImage m_image;
    CDC* m_selectedIn = nullptr;
};

// Qt colour of a COLORREF.
inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }
