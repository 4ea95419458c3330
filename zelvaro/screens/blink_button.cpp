#include "zelvaro/screens/blink_button.h"

#include <QImage>

#include "platform/ui/res/resources.h"

BEGIN_MESSAGE_MAP(CBlinkButton, CButton)
    ON_WM_CREATE()
    ON_WM_SHOWWINDOW()
    ON_WM_TIMER()
    ON_WM_LBUTTONDOWN()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CBlinkButton::CBlinkButton() = default;
CBlinkButton::~CBlinkButton() = default;

int CBlinkButton::OnCreate(LPCREATESTRUCT cs)
{
    if (CButton::OnCreate(cs) == -1)
        return -1;
    Shape((cs->style & WS_VISIBLE) != 0);
    return 0;
}

// A button taken over from a template missed its WM_CREATE.
void CBlinkButton::PreSubclassWindow()
{
    CButton::PreSubclassWindow();
    Shape((GetStyle() & WS_VISIBLE) != 0);
}

void CBlinkButton::Shape(bool visible)
{
    ModifyStyle(0, BS_OWNERDRAW, SWP_FRAMECHANGED);
    // The window class's parent-DC bit has no counterpart here: every window paints
    // on its own surface.
    RECT r;
    GetClientRect(&r);
    const QImage lit = LoadBitmapResource(IDB_BLINK_LIT);
    if (!lit.isNull() && r.right > 0 && r.bottom > 0) {
        // Over the window's size: what lies beyond the bitmap is not magenta and stays.
        QImage over(r.right, r.bottom, QImage::Format_RGB32);
        over.fill(Qt::black);
        for (int y = 0; y < r.bottom && y < lit.height(); ++y)
            for (int x = 0; x < r.right && x < lit.width(); ++x)
                over.setPixel(x, y, lit.pixel(x, y));
        SetWindowRgn(CreateRegionFromImage(over), TRUE);
    }
    // The layer reports explicit shows only: a button made visible blinks at once.
    if (visible)
        SetTimer(kBlinkTimer, 500);
}

void CBlinkButton::OnShowWindow(BOOL show, UINT)
{
    if (show)
        SetTimer(kBlinkTimer, 500);
}

void CBlinkButton::OnTimer(UINT_PTR id)
{
    if (id != kBlinkTimer)
        return;
    m_bBlink = !m_bBlink;
    Invalidate(TRUE);
}

void CBlinkButton::OnLButtonDown(UINT, CPoint)
{
    ShowWindow(SW_HIDE);
    KillTimer(kBlinkTimer);
    // The release never reaches a hidden button, so the press is the click.
    SendCommandToParent(BN_CLICKED);
}

BOOL CBlinkButton::OnEraseBkgnd(CDC* dc)
{
    const QImage image = LoadBitmapResource(m_bBlink ? IDB_BLINK_LIT : IDB_BLINK_DARK);
    if (!image.isNull()) {
        RECT r;
        GetClientRect(&r);
        dc->DrawImage(r, image, RECT{0, 0, r.right, r.bottom});
    }
    return TRUE;
}

void CBlinkButton::DrawItem(LPDRAWITEMSTRUCT) {}
