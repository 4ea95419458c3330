/*
 * Builds a control in layers: a control object, the Qt widget that shows it, a sink that carries
 * its notifications to the parent window, and a window object in front. MakeControlWidget makes
 * the first three and hands ownership of control and sink to the widget, so deleting the widget
 * frees them all. CreateControl then puts a window on that widget, and CreateTemplateControl does
 * both for a dialog item with a front object of its own. InstallResources registers the functions
 * through which dialogs reach this code, and runs during static initialisation.
 */
#include "platform/ui/controls/control_factory.h"

#include <memory>

#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/controls/combo_ctrl.h"
#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/edit_ctrl.h"
#include "platform/ui/controls/ip_address_ctrl.h"
#include "platform/ui/controls/list_ctrl.h"
#include "platform/ui/controls/slider_ctrl.h"
#include "platform/ui/controls/static_ctrl.h"
#include "platform/ui/controls/tree_ctrl.h"
#include "platform/ui/qt/dialog.h"
#include "platform/ui/qt/peer.h"
#include "platform/ui/qt/win_app.h"
#include "platform/ui/res/resources.h"

namespace ui {

namespace {

// Carries a control's notifications to its parent through the window on its widget;
// input reaching it has been through the window's map already.
class ParentSink : public ControlSink {
public:
    // Both pointers are borrowed. The widget owns the control and this sink, so neither pointer
    // may be used once the widget is gone.
    ParentSink(ControlInput* control, QWidget* widget) : m_control(control), m_widget(widget) {}
    LRESULT Input(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Goes straight to the control; sending it to the window again would run the message map a
        // second time and come back here.
        return m_control->DefaultInput(message, wParam, lParam);
    }
    void Command(UINT code) override
    {
        // The window is looked up on each call, since the object in front may have been replaced.
        // With none there, as while the widget is still being built, the code is dropped.
        if (CWnd* w = Window())
            w->SendCommandToParent(code);
    }
    LRESULT Notify(NMHDR* header) override
    {
        CWnd* w = Window();
        // Without a window the answer is 0, which under Win32 rules lets a change asked about go
        // ahead.
        return w != nullptr ? w->SendNotifyToParent(*header) : 0;
    }
    void Scroll(UINT message, UINT code, int pos) override
    {
        // Code and position share wParam with 16 bits each: position 70000 would arrive as 4464,
        // and -1 as 65535. The control's handle in lParam tells the parent which control moved.
        HWND self = Handle();
        if (self == nullptr)
            return;
        ::SendMessage(::GetParent(self), message, MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(pos)),
                      reinterpret_cast<LPARAM>(self));
    }

private:
    HWND Handle() const
    {
        // A cross-cast, as QWidget and IPeer are separate bases of the widget; a widget that is no
        // peer gives a null handle.
        auto* p = dynamic_cast<qt::IPeer*>(m_widget);
        return p == nullptr ? nullptr : p->m_hWnd;
    }
    CWnd* Window() const { return CWnd::FromHandle(Handle()); }
    ControlInput* m_control;
    QWidget* m_widget;
};

// Joins control and widget and takes ownership of both, even on failure: a widget that cannot host
// is deleted here, and the control dies on return, after the widget that may point to it. A null
// widget takes the same path harmlessly, since both the cast and delete accept null.
template <class Control>
QWidget* Host(std::unique_ptr<Control> control, QWidget* widget)
{
    auto* host = dynamic_cast<IControlHost*>(widget);
    if (host == nullptr) {
        delete widget;
        return nullptr;
    }
    // The raw pointers are taken before the moves, which leave control and sink empty. Moving a
    // unique_ptr does not move its object, so they stay valid.
    auto sink = std::make_unique<ParentSink>(control.get(), widget);
    control->SetSink(sink.get());
    host->AdoptSink(std::move(sink));
    host->Adopt(std::move(control));
    return widget;
}

// Includes the button asked about, in the order of the parent's children. Children of other kinds
// yield a null control and are passed over. Without a window or a parent the list is empty.
std::vector<ButtonControl*> SiblingButtons(HWND self)
{
    std::vector<ButtonControl*> out;
    CWnd* me = CWnd::FromHandle(self);
    CWnd* parent = me != nullptr ? me->GetParent() : nullptr;
    if (parent == nullptr)
        return out;
    for (CWnd* child : parent->GetChildren())
        if (auto* b = ControlOf<ButtonControl>(child->GetWidget()))
            out.push_back(b);
    return out;
}

// The caller owns the new object, which has no window yet.
CWnd* MakeFront(CtrlKind kind)
{
    switch (kind) {
    case CtrlKind::Button: return new CButton;
    case CtrlKind::Static: return new CStatic;
    case CtrlKind::Edit: return new CEdit;
    case CtrlKind::ComboBox: return new CComboBox;
    case CtrlKind::IpAddress: return new CIPAddressCtrl;
    case CtrlKind::Slider: return new CSliderCtrl;
    case CtrlKind::Tree: return new CTreeCtrl;
    case CtrlKind::List: return new CListCtrl;
    }
    return nullptr;
}

// On an unknown id it returns false and leaves *out untouched. Width and height come from the
// converted edges, not from converting the sizes, so they agree with the pixel rectangle.
bool Describe(UINT templateId, DialogTemplateInfo* out)
{
    const DialogTemplate* t = FindDialogTemplate(static_cast<int>(templateId));
    if (t == nullptr)
        return false;
    RECT r = DluRectToPixels(t->rect);
    out->style = t->style;
    out->x = r.left;
    out->y = r.top;
    out->width = r.right - r.left;
    out->height = r.bottom - r.top;
    out->caption = t->caption == nullptr ? "" : t->caption;
    return true;
}

bool CreateChildren(CDialog* dialog, UINT templateId)
{
    const DialogTemplate* t = FindDialogTemplate(static_cast<int>(templateId));
    if (t == nullptr)
        return false;
    // &= does not short-circuit, so one failed item does not keep the later ones from being made;
    // the result is false if at least one failed.
    bool all = true;
    for (const DlgItemTemplate& item : t->items)
        all &= CreateTemplateControl(dialog, item) != nullptr;
    return all;
}

}  // namespace

QWidget* MakeControlWidget(CtrlKind kind, DWORD style, const char* text, std::span<const char* const> items,
                           QWidget* parent)
{
    switch (kind) {
    case CtrlKind::Button: {
        auto c = std::make_unique<ButtonControl>();
        // Kept as a statement of its own: inside the Host call, std::move(c) could empty c before
        // CreateWidget is called on it, as the order of arguments is not fixed.
        QWidget* w = c->CreateWidget(style, text, parent);
        return Host(std::move(c), w);
    }
    case CtrlKind::Static: {
        auto c = std::make_unique<StaticControl>();
        QWidget* w = c->CreateWidget(style, text, parent);
        return Host(std::move(c), w);
    }
    case CtrlKind::Edit: {
        auto c = std::make_unique<EditControl>();
        QWidget* w = c->CreateWidget(style, text, parent);
        return Host(std::move(c), w);
    }
    case CtrlKind::ComboBox: {
        auto c = std::make_unique<ComboControl>();
        // A combo takes the item strings; text is not used for it.
        QWidget* w = c->CreateWidget(style, items, parent);
        return Host(std::move(c), w);
    }
    case CtrlKind::IpAddress: {
        auto c = std::make_unique<IpAddressControl>();
        QWidget* w = c->CreateWidget(style, parent);
        // Set before Host installs the sink, so the parent is not told of the initial address.
        if (text != nullptr && *text != '\0')
            c->SetText(text);
        return Host(std::move(c), w);
    }
    case CtrlKind::Slider: {
        auto c = std::make_unique<SliderControl>();
        QWidget* w = c->CreateWidget(style, parent);
        return Host(std::move(c), w);
    }
    case CtrlKind::Tree: {
        auto c = std::make_unique<TreeControl>();
        // The style goes in before the view is built on the control, so the view's constructor can
        // already rely on it.
        c->SetTreeStyle(style);
        auto* w = new TreeView(c.get(), parent);
        return Host(std::move(c), w);
    }
    case CtrlKind::List: {
        auto c = std::make_unique<ListControl>();
        c->SetListStyle(style);
        auto* w = new ListView(c.get(), parent);
        return Host(std::move(c), w);
    }
    }
    return nullptr;
}

// Does not take ownership of front, which the caller must free on FALSE.
BOOL CreateControl(CWnd* front, CtrlKind kind, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                   const char* text, std::span<const char* const> items, DWORD exStyle)
{
    if (front == nullptr || parent == nullptr || parent->GetWidget() == nullptr)
        return FALSE;
    style |= WS_CHILD;
    QWidget* w = MakeControlWidget(kind, style, text, items, parent->GetWidget());
    if (w == nullptr)
        return FALSE;
    // The widget holds its text already: the window's creation sets none (no change told).
    if (!front->CreateFromWidget(w, CtrlKindClassName(kind), style, rect, parent, id, exStyle, nullptr)) {
        // Frees the adopted control and sink as well.
        delete w;
        return FALSE;
    }
    if (auto* b = ControlOf<ButtonControl>(w)) {
        // The lookup keeps the handle, not front, because a program's object may take the window
        // over and front is then deleted. It runs anew at each use, so buttons added to the parent
        // later are found.
        HWND self = front->m_hWnd;
        b->SetGroupLookup([self, b] { return RadioGroupOf(SiblingButtons(self), b); });
    }
    return TRUE;
}

CWnd* CreateTemplateControl(CWnd* parent, const DlgItemTemplate& item)
{
    CWnd* front = MakeFront(item.kind);
    if (front == nullptr)
        return nullptr;
    RECT r = DluRectToPixels(item.rect);
    // The hidden flag decides visibility both ways, whatever WS_VISIBLE says in the item's style.
    DWORD style = item.hidden ? (item.style & ~WS_VISIBLE) : (item.style | WS_VISIBLE);
    if (!CreateControl(front, item.kind, style, r, parent, static_cast<UINT>(item.id), item.text, item.items,
                       item.exStyle)) {
        delete front;
        return nullptr;
    }
    // Set only once the window exists. Until then the failure path above is the one that deletes
    // front.
    front->SetAutoDelete(true);
    return front;
}

void InstallResources()
{
    static bool installed = false;
    if (installed)
        return;
    // Set before the registration, so a repeated call returns at once.
    installed = true;
    DialogBuilder b;
    b.describe = &Describe;
    b.createChildren = &CreateChildren;
    CDialog::SetDialogBuilder(b);
    qt::ResourceHooks hooks;
    hooks.icon = &LoadIconResource;
    hooks.cursor = &LoadCursorResource;
    hooks.bitmap = &LoadBitmapResource;
    qt::SetResourceHooks(hooks);
}

namespace {
// Loaded with the controls: a program that links them has its templates served.
[[maybe_unused]] const bool g_templatesInstalled = (InstallResources(), true);
}  // namespace

}  // namespace ui
