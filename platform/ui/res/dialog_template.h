// Dialog templates as C++ tables. A program keeps one table per dialog beside the
// dialog's code and registers it; the window layer builds the dialog's children from
// it in table order (which is also the order of EnumChildWindows and of the tab keys).
//
// Rectangles are in dialog units. The layer's font has base units 6 x 13, so a unit is
// a quarter of 6 pixels across and an eighth of 13 pixels down; sizes of top-level
// windows are client sizes.
#pragma once

#include <span>
#include <string_view>

#include "platform/ui/draw/gdi_types.h"
#include "platform/ui/res/styles.h"

// The Win32 window class of a control, which decides which control the layer makes.
// Check boxes, radios, group boxes and owner-drawn buttons are buttons told apart by
// their style, as in the templates of the system.
enum class CtrlKind {
    Button,     // "Button"
    Static,     // "Static"
    Edit,       // "Edit"
    ComboBox,   // "ComboBox"
    IpAddress,  // "SysIPAddress32"
    Slider,     // "msctls_trackbar32"
    Tree,       // "SysTreeView32"
    List,       // "SysListView32"
};

// The Win32 class name of a kind, as GetClassName gives it.
const char* CtrlKindClassName(CtrlKind kind);

// A rectangle as resource scripts write it: origin and size in dialog units.
struct DluRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

// One control of a template. `items` are the initial list items of a combo box (in
// this order: where a position is stored as a code the order is part of the format).
struct DlgItemTemplate {
    CtrlKind kind;
    int id;          // control id; -1 (IDC_STATIC) for labels nobody addresses
    DluRect rect;    // in dialog units
    DWORD style;     // WS_* and the kind's own bits; WS_CHILD and WS_VISIBLE are implied
    const char* text;
    std::span<const char* const> items = {};
    DWORD exStyle = 0;
    bool hidden = false;  // "NOT WS_VISIBLE": shown otherwise, WS_VISIBLE implied
};

struct DialogTemplate {
    int id;                  // the dialog's resource id
    const char* name;        // "IDD_..." without the prefix stays the program's business
    DluRect rect;            // x, y and client size in dialog units
    DWORD style;             // WS_POPUP / WS_CHILD, WS_CAPTION, DS_* ...
    const char* caption;
    std::span<const DlgItemTemplate> items;
};

inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;

// Win32 MapDialogRect: each side scaled with rounding to the nearest pixel.
RECT MapDialogRect(const RECT& dialogUnits);
// A template rectangle in pixels, as dialog creation scales it: origin and size each
// scaled on their own, so equal sizes stay equal wherever they sit.
RECT DluRectToPixels(const DluRect& r);
int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);

// The registry of templates by resource id. Registering an id twice keeps the first
// table and returns false (two dialogs sharing an id is a build mistake worth seeing).
bool RegisterDialogTemplate(const DialogTemplate& tmpl);
const DialogTemplate* FindDialogTemplate(int id);

// A template's registration at start-up, for the table's own source file:
//   static const DialogTemplateRegistrar reg(kLoginDialog);
struct DialogTemplateRegistrar {
    explicit DialogTemplateRegistrar(const DialogTemplate& tmpl) { RegisterDialogTemplate(tmpl); }
};
