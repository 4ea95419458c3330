// Window message numbers, command ids and the notification codes shared by the
// window base; a control's own codes sit with the control.
#pragma once

#include "platform/ui/core/ui_types.h"
#include "platform/win/message_box.h"

// Gives the window layer its own compile-time set of Win32 numbers, equal to those in the Windows
// headers. They are constants rather than macros, so #ifdef on a name is false, and a Windows
// header in the same translation unit would clash with them. The groups reuse small numbers: 0 is
// a scroll code, a button click and a static's click alike, so a code means something only beside
// the message and control that carried it. Timer delivery passes WM_TIMER to its receivers, and
// the video surface posts WM_UI_VIDEO_REPAINT to ask for a paint.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
// The seven colour requests run without a gap from 0x0132 to 0x0138, so one range test can cover
// them.
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
// Numbers from here up to 0x7FFF belong to the window class that receives them: two controls may
// use the same one for different things, so they must not be broadcast.
inline constexpr UINT WM_USER = 0x0400;
// An application's own messages start here. The layer's 0xBF00 is WM_APP + 0x3F00, so an
// application offset must stay clear of it.
inline constexpr UINT WM_APP = 0x8000;

// Private messages of the layer itself, above the range programs use.
inline constexpr UINT WM_UI_VIDEO_REPAINT = 0xBF00;  // a new picture or text on the video surface

// Key state bits of mouse messages' wParam.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
// The MK_ values are separate bits, to be tested with & and not ==: a left drag with Shift held
// arrives as 0x0001 | 0x0004 = 0x0005. WM_MOUSEWHEEL has its distance in the high word, so take
// LOWORD first there.
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;

// WM_SIZE kinds.
inline constexpr UINT SIZE_RESTORED = 0;
inline constexpr UINT SIZE_MINIMIZED = 1;
inline constexpr UINT SIZE_MAXIMIZED = 2;

// Dialog and message box results (IDOK...IDNO) come with the message box.

// Scroll codes (WM_HSCROLL, WM_VSCROLL).
inline constexpr UINT SB_LINELEFT = 0;
inline constexpr UINT SB_LINERIGHT = 1;
inline constexpr UINT SB_PAGELEFT = 2;
inline constexpr UINT SB_PAGERIGHT = 3;
inline constexpr UINT SB_THUMBPOSITION = 4;
// Sent repeatedly while the thumb is dragged, whereas SB_THUMBPOSITION comes once when it is let
// go. Both carry the position in the high word of wParam, which limits it to 16 bits.
inline constexpr UINT SB_THUMBTRACK = 5;
inline constexpr UINT SB_LEFT = 6;
inline constexpr UINT SB_RIGHT = 7;
inline constexpr UINT SB_ENDSCROLL = 8;
// The vertical names repeat the horizontal numbers, so one handler can serve both bars, but a
// switch listing both SB_LINELEFT and SB_LINEUP fails to compile on a duplicate case.
inline constexpr UINT SB_LINEUP = 0;
inline constexpr UINT SB_LINEDOWN = 1;
inline constexpr UINT SB_PAGEUP = 2;
inline constexpr UINT SB_PAGEDOWN = 3;
inline constexpr UINT SB_TOP = 6;
inline constexpr UINT SB_BOTTOM = 7;

// System commands (WM_SYSCOMMAND wParam, low four bits masked off).
inline constexpr UINT SC_SIZE = 0xF000;
// The low four bits are used by the system, so a drag by the caption can arrive as 0xF012; 0xF012
// & 0xFFF0 gives SC_MOVE.
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;

// Common notification codes (WM_NOTIFY) and the control notifications of
// WM_COMMAND that the window base itself produces.
inline constexpr UINT NM_FIRST = 0u;
// The subtraction wraps in unsigned arithmetic: 0 - 2 is 0xFFFFFFFE. NMHDR::code is a UINT too, so
// they compare equal; widened to a signed 64-bit value the code is 4294967294, not -2.
inline constexpr UINT NM_CLICK = NM_FIRST - 2;
inline constexpr UINT NM_DBLCLK = NM_FIRST - 3;
inline constexpr UINT NM_RETURN = NM_FIRST - 4;
inline constexpr UINT NM_RCLICK = NM_FIRST - 5;
inline constexpr UINT NM_RDBLCLK = NM_FIRST - 6;
inline constexpr UINT NM_SETFOCUS = NM_FIRST - 7;
inline constexpr UINT NM_KILLFOCUS = NM_FIRST - 8;
inline constexpr UINT NM_CUSTOMDRAW = NM_FIRST - 12;
inline constexpr UINT NM_RELEASEDCAPTURE = NM_FIRST - 16;
// Wraps in the same way, to 0xFFFFFDF8, well clear of the NM_ codes.
inline constexpr UINT TTN_FIRST = 0u - 520;
inline constexpr UINT TTN_NEEDTEXTA = TTN_FIRST - 0;
// Resolves to the narrow form because TCHAR is char in this layer.
inline constexpr UINT TTN_NEEDTEXT = TTN_NEEDTEXTA;
// Arrives in the high word of WM_COMMAND's wParam. A menu choice has 0 there as well; lParam tells
// them apart, being the control's handle for a button and 0 for a menu.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BN_DOUBLECLICKED = 5;
inline constexpr UINT STN_CLICKED = 0;
inline constexpr UINT STN_DBLCLK = 1;
