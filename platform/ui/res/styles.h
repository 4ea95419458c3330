// Control style bits with their Win32 values, as the templates and the windows' code
// combine them; window and dialog styles are the window base's.
#pragma once

#include "platform/ui/qt/window_styles.h"

// Buttons: the low four bits are the kind.
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_OWNERDRAW = 0xB;
// Kinds are numbers, not separate flags, so mask first and then compare: BS_AUTORADIOBUTTON (0x9)
// shares bit 0x1 with BS_DEFPUSHBUTTON.
inline constexpr DWORD BS_TYPEMASK = 0xF;
// Lies above the kind bits, so it combines with a kind without changing it: 0x89 masks to 0x9.
inline constexpr DWORD BS_BITMAP = 0x80;
inline constexpr DWORD BS_FLAT = 0x8000;

// Statics.
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_GRAYRECT = 0x5;
inline constexpr DWORD SS_BITMAP = 0xE;
// SS_BITMAP | SS_CENTERIMAGE is 0x20E; the mask gives 0xE back.
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOTIFY = 0x100;
inline constexpr DWORD SS_CENTERIMAGE = 0x200;
inline constexpr DWORD SS_SUNKEN = 0x1000;

// Edits.
inline constexpr DWORD ES_LEFT = 0x0;
// ES_LEFT is zero, so left alignment shows as the lack of this bit and of ES_RIGHT.
inline constexpr DWORD ES_CENTER = 0x1;
inline constexpr DWORD ES_RIGHT = 0x2;
inline constexpr DWORD ES_MULTILINE = 0x4;
inline constexpr DWORD ES_PASSWORD = 0x20;
inline constexpr DWORD ES_AUTOVSCROLL = 0x40;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;
inline constexpr DWORD ES_READONLY = 0x800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;

// Combo boxes: the low two bits are the kind.
inline constexpr DWORD CBS_SIMPLE = 0x1;
inline constexpr DWORD CBS_DROPDOWN = 0x2;
// Equals CBS_SIMPLE | CBS_DROPDOWN, so a test for one of those bits also matches this kind;
// compare both bits together.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x40;
inline constexpr DWORD CBS_SORT = 0x100;

// Sliders (trackbars).
inline constexpr DWORD TBS_AUTOTICKS = 0x1;
inline constexpr DWORD TBS_VERT = 0x2;
// Zero: a horizontal slider is one without TBS_VERT.
inline constexpr DWORD TBS_HORZ = 0x0;
inline constexpr DWORD TBS_BOTH = 0x8;
inline constexpr DWORD TBS_NOTICKS = 0x10;
inline constexpr DWORD TBS_TOOLTIPS = 0x100;

// Trees.
inline constexpr DWORD TVS_HASBUTTONS = 0x1;
inline constexpr DWORD TVS_HASLINES = 0x2;
inline constexpr DWORD TVS_LINESATROOT = 0x4;
inline constexpr DWORD TVS_EDITLABELS = 0x8;
inline constexpr DWORD TVS_DISABLEDRAGDROP = 0x10;
inline constexpr DWORD TVS_SHOWSELALWAYS = 0x20;
inline constexpr DWORD TVS_TRACKSELECT = 0x200;
inline constexpr DWORD TVS_FULLROWSELECT = 0x1000;

// Lists.
inline constexpr DWORD LVS_ICON = 0x0;
inline constexpr DWORD LVS_REPORT = 0x1;
inline constexpr DWORD LVS_SMALLICON = 0x2;
inline constexpr DWORD LVS_LIST = 0x3;
// LVS_LIST equals the mask, so style & LVS_LIST is also nonzero for report and small icon lists;
// compare the masked value instead.
inline constexpr DWORD LVS_TYPEMASK = 0x3;
inline constexpr DWORD LVS_SINGLESEL = 0x4;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x8;
inline constexpr DWORD LVS_NOSORTHEADER = 0x8000;
// The LVS_EX_ values are a set apart from LVS_: 0x1 means grid lines here but LVS_REPORT there, so
// the two must not share one word.
inline constexpr DWORD LVS_EX_GRIDLINES = 0x1;
inline constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x2;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x4;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;

// The kind of a button from its style bits.
inline DWORD ButtonType(DWORD style) { return style & BS_TYPEMASK; }
inline bool IsRadioStyle(DWORD style)
{
    // Compares the whole kind, since testing bit 0x4 would match BS_GROUPBOX (0x7) and miss 0x9. A
    // style of 0x50010009 masks to 0x9, a radio button.
    return ButtonType(style) == BS_RADIOBUTTON || ButtonType(style) == BS_AUTORADIOBUTTON;
}
