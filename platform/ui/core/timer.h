// Window timers on the layer's clock. One timer per window and id: setting an id
// again restarts it; KillTimer also drops a tick that is due but not delivered.
// WM_TIMER is delivered after the posted messages, as with the real window system.
#pragma once

#include "platform/ui/core/ui_types.h"

using TIMERPROC = void (*)(HWND handle, UINT message, UINT_PTR id, DWORD tick);

// The id, or 0 for a dead or null handle. An elapse under 10 ms counts as 10.
UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND handle, UINT_PTR id);

namespace ui {
// Milliseconds until the next timer is due (0: due now); false when none is set.
bool NextTimerDue(DWORD* ms);
}  // namespace ui
