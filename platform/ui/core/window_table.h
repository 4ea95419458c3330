// The table of live windows. A handle is a 32-bit id handed out once and never
// again, so a handle kept by a library callback or a queued message cannot reach a
// later window. Lookups of state are safe from any thread; the target object is
// only touched on the GUI thread.
#pragma once

#include "platform/ui/core/message_map.h"

namespace ui {

// Registers a window object and gives it a new handle (GUI thread).
HWND RegisterWindow(CCmdTarget* target);
// Ends the handle: queued posts to it are dropped (their payloads freed), waiting
// senders get 0, its timers and video surface go (GUI thread).
void UnregisterWindow(HWND handle);
// Another object takes the window over (subclassing); same handle (GUI thread).
void RetargetWindow(HWND handle, CCmdTarget* target);
// The object of a live handle, or null (GUI thread).
CCmdTarget* TargetFromHandle(HWND handle);

// State the back end keeps current for readers on other threads.
void SetHandleVisible(HWND handle, bool visible);  // the window's own show state
void SetHandleParent(HWND handle, HWND parent);    // null: top level
HWND GetHandleParent(HWND handle);
void SetHandleClientSize(HWND handle, int width, int height);
bool GetHandleClientSize(HWND handle, int* width, int* height);
// The control id (-1: none set), readable from any thread.
void SetHandleControlId(HWND handle, int id);
int GetHandleControlId(HWND handle);
// Live windows, for leak checks in tests.
int LiveWindowCount();

}  // namespace ui

BOOL IsWindow(HWND handle);
// TRUE when the window and every ancestor are shown.
BOOL IsWindowVisible(HWND handle);
