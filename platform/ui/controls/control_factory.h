// Making the controls: a widget with its control and the sink to its parent, for a
// template's item or a run-time Create, and the window object in front of it. The
// dialog builder (registered once, InstallResources) makes a dialog's children
// from its table in template order, each with an auto-deleting front object that a
// program's object may take over (DDX_Control, SubclassDlgItem).
#pragma once

#include <span>

#include <QWidget>

#include "platform/ui/res/dialog_template.h"
#include "platform/ui/qt/wnd.h"

namespace ui {

// The widget of one control (its control and sink adopted by it); null for an
// unknown kind.
QWidget* MakeControlWidget(CtrlKind kind, DWORD style, const char* text, std::span<const char* const> items,
                           QWidget* parent);

// Creates the window of a control for front (a CButton, CTreeCtrl...): the widget,
// then the window on it. rect in the parent's client pixels.
BOOL CreateControl(CWnd* front, CtrlKind kind, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                   const char* text = nullptr, std::span<const char* const> items = {}, DWORD exStyle = 0);

// One template item as a child of parent, with a front object of its kind.
CWnd* CreateTemplateControl(CWnd* parent, const DlgItemTemplate& item);

// Registers the builder that makes dialogs from the registered templates and the
// look-up of bitmaps, icons and cursors by id (idempotent; done when the library loads).
void InstallResources();

}  // namespace ui
