// Links between the parts of the core; not for callers outside it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/core/ui_types.h"

namespace ui::detail {

struct VideoSurface;

std::shared_ptr<VideoSurface> NewVideoSurface();
std::shared_ptr<VideoSurface> SurfaceOf(HWND handle);
// The repaint message for the surface reached the GUI thread: later puts post again.
void VideoRepaintDelivered(HWND handle);

// Called by UnregisterWindow after the handle left the table.
void DropPostsFor(std::uint32_t id);
void CancelSendsFor(std::uint32_t id);
void KillTimersFor(std::uint32_t id);

// The clock moved or a timer changed: the pump should look again.
void WakeLoop();
// Delivers the ticks that are due; returns how many.
int DeliverDueTimers();

}  // namespace ui::detail
