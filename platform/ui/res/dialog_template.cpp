/*
 * Scales dialog units to pixels with integer arithmetic and keeps a process-wide, mutex-guarded
 * map from resource id to dialog template. Tables are registered first, then looked up by id when
 * a dialog is built; the map holds pointers, never copies.
 */
#include "platform/ui/res/dialog_template.h"

#include <map>
#include <mutex>

namespace {

// Win32 MulDiv: a * b / c rounded half away from zero.
int MulDivRound(int a, int b, int c)
{
    // Widened before multiplying so that the product cannot overflow int.
    long long p = static_cast<long long>(a) * b;
    // Half the divisor is added away from zero before the truncating division: 5 units across give
    // (30 + 2) / 4 = 8, and -5 give -8.
    long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

struct Registry {
    std::mutex lock;
    std::map<int, const DialogTemplate*> byId;
};

Registry& TheRegistry()
{
    // Constructed on first use, so registrars running during static initialization in other source
    // files find it ready whatever their order.
    static Registry r;
    return r;
}

}  // namespace

const char* CtrlKindClassName(CtrlKind kind)
{
    switch (kind) {
    case CtrlKind::Button: return "Button";
    case CtrlKind::Static: return "Static";
    case CtrlKind::Edit: return "Edit";
    case CtrlKind::ComboBox: return "ComboBox";
    case CtrlKind::IpAddress: return "SysIPAddress32";
    case CtrlKind::Slider: return "msctls_trackbar32";
    case CtrlKind::Tree: return "SysTreeView32";
    case CtrlKind::List: return "SysListView32";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

int DialogUnitsToPixelsX(int units) { return MulDivRound(units, kDialogBaseUnitX, 4); }
int DialogUnitsToPixelsY(int units) { return MulDivRound(units, kDialogBaseUnitY, 8); }

RECT MapDialogRect(const RECT& du)
{
    return RECT{DialogUnitsToPixelsX(du.left), DialogUnitsToPixelsY(du.top),
                DialogUnitsToPixelsX(du.right), DialogUnitsToPixelsY(du.bottom)};
}

RECT DluRectToPixels(const DluRect& r)
{
    LONG x = DialogUnitsToPixelsX(r.x);
    LONG y = DialogUnitsToPixelsY(r.y);
    // With x = 1 and cx = 1 the right edge is 2 + 2 = 4, whereas MapDialogRect scales a right side
    // of 2 to 3.
    return RECT{x, y, x + DialogUnitsToPixelsX(r.cx), y + DialogUnitsToPixelsY(r.cy)};
}

bool RegisterDialogTemplate(const DialogTemplate& tmpl)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    // Only the address is stored, so the table must outlive every lookup; emplace leaves an
    // existing entry alone and reports false.
    return r.byId.emplace(tmpl.id, &tmpl).second;
}

const DialogTemplate* FindDialogTemplate(int id)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.byId.find(id);
    return it == r.byId.end() ? nullptr : it->second;
}
