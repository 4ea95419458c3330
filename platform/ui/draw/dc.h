// The device context of the drawing layer: a QPainter with the GDI state that the
// windows' paint code expects (selected pen, brush and font, text and background
// colours, background mode, current position, saved states).
//
// A paint handler gets a CDC on the widget's painter (CPaintDC, made by the window
// layer). A memory DC (CreateCompatibleDC) paints into the bitmap selected into it,
// and BitBlt/StretchBlt copy from such a DC.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QPainter>

#include "platform/ui/draw/gdi_objects.h"

// DrawText formats.
inline constexpr UINT DT_TOP = 0x0;
inline constexpr UINT DT_LEFT = 0x0;
inline constexpr UINT DT_CENTER = 0x1;
inline constexpr UINT DT_RIGHT = 0x2;
inline constexpr UINT DT_VCENTER = 0x4;
inline constexpr UINT DT_BOTTOM = 0x8;
inline constexpr UINT DT_WORDBREAK = 0x10;
inline constexpr UINT DT_SINGLELINE = 0x20;
inline constexpr UINT DT_NOCLIP = 0x100;
inline constexpr UINT DT_CALCRECT = 0x400;
inline constexpr UINT DT_NOPREFIX = 0x800;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

inline constexpr DWORD SRCCOPY = 0x00CC0020;

class CDC {
public:
    CDC() = default;
    // A DC on a painter that someone else owns (a paint event's painter).
    explicit CDC(QPainter* painter) { Attach(painter); }
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    void Attach(QPainter* painter);
    QPainter* Painter() { return m_painter; }
    // A device context's handle is its painter (WM_PAINT's and WM_ERASEBKGND's wParam).
    HDC GetSafeHdc() const { return reinterpret_cast<HDC>(m_painter); }
    operator HDC() const { return GetSafeHdc(); }
    bool IsValid() const { return m_painter != nullptr && m_painter->isActive(); }

    // A memory DC: it paints once a bitmap is selected into it.
    BOOL CreateCompatibleDC(CDC* like);

    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    CBitmap* GetSelectedBitmap() const { return m_bitmap; }

    COLORREF SetTextColor(COLORREF c);
    COLORREF GetTextColor() const { return m_textColour; }
    COLORREF SetBkColor(COLORREF c);
    COLORREF GetBkColor() const { return m_bkColour; }
    int SetBkMode(int mode);
    int GetBkMode() const { return m_bkMode; }

    void FillSolidRect(const RECT& r, COLORREF c);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF c);
    void FillRect(const RECT& r, const CBrush* brush);
    // A one-pixel border just inside r, in the brush's colour.
    void FrameRect(const RECT& r, const CBrush* brush);
    void Draw3dRect(const RECT& r, COLORREF topLeft, COLORREF bottomRight);
    // Outline with the pen, inside filled with the brush; right and bottom excluded.
    BOOL Rectangle(int l, int t, int r, int b);
    BOOL Rectangle(const RECT& r) { return Rectangle(r.left, r.top, r.right, r.bottom); }
    POINT MoveTo(int x, int y);
    // The end point itself is not drawn, as in GDI.
    BOOL LineTo(int x, int y);
    BOOL Polyline(const POINT* points, int count);
    POINT GetCurrentPosition() const { return m_pos; }

    // UTF-8 text. Returns the height of the text drawn (0 on failure); with
    // DT_CALCRECT only measures and widens or lowers rect.
    int DrawText(const char* text, int length, RECT* rect, UINT format);
    int DrawText(const std::string& text, RECT* rect, UINT format)
    {
        return DrawText(text.c_str(), static_cast<int>(text.size()), rect, format);
    }
    BOOL TextOut(int x, int y, const char* text, int length);
    SIZE GetTextExtent(const char* text, int length) const;

    BOOL BitBlt(int x, int y, int cx, int cy, CDC* src, int xSrc, int ySrc, DWORD rop);
    BOOL StretchBlt(int x, int y, int cx, int cy, CDC* src, int xSrc, int ySrc, int cxSrc, int cySrc, DWORD rop);
    // Draws an image at its own size (helper for the image list and pictures).
    void DrawImage(int x, int y, const QImage& image);
    void DrawImage(const RECT& dest, const QImage& image, const RECT& src);

    // SaveDC gives the level (1, 2, ...); RestoreDC(-1) pops one, RestoreDC(n) back to n.
    int SaveDC();
    BOOL RestoreDC(int level);

    POINT SetViewportOrg(int x, int y);
    POINT OffsetViewportOrg(int dx, int dy);
    POINT GetViewportOrg() const { return m_origin; }
    int IntersectClipRect(int l, int t, int r, int b);
    // The bounds of what may be painted, in logical coordinates.
    int GetClipBox(RECT* r) const;

protected:
    // A surface bound by a subclass (a bitmap, a recording) becomes the DC's painter.
    void BeginOwned(QPaintDevice* device);
    void EndOwned();

private:
    struct State {
        CPen* pen;
        CBrush* brush;
        CFont* font;
        COLORREF textColour;
        COLORREF bkColour;
        int bkMode;
        POINT pos;
        POINT origin;
    };
    void ApplySelection();
    QFont CurrentFont() const;

    QPainter* m_painter = nullptr;
    std::unique_ptr<QPainter> m_owned;
    bool m_memory = false;
    CBitmap* m_bitmap = nullptr;
    CPen* m_pen = nullptr;
    CBrush* m_brush = nullptr;
    CFont* m_font = nullptr;
    COLORREF m_textColour = RGB(0, 0, 0);
    COLORREF m_bkColour = RGB(255, 255, 255);
    int m_bkMode = OPAQUE;
    POINT m_pos{};
    POINT m_origin{};
    std::vector<State> m_saved;
};

// A memory DC with its own bitmap over a rectangle of another DC, filled with the
// target's background colour: paint into it, and the destructor copies the result
// back (the flicker-free painting of charts).
class CMemDC : public CDC {
public:
    CMemDC(CDC* target, const RECT& r);
    ~CMemDC() override;

private:
    CDC* m_target;
    RECT m_rect{};
    CBitmap m_bmp;
};
