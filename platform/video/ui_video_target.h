// The video target of a window of the window layer (platform/ui): its video
// surface, by the 32-bit handle that KAVEX_HWND carries. Pictures are scaled
// straight into the surface's writer buffer (made again only when the picture
// grows) and published as its newest picture, which posts one coalesced repaint; the GUI
// thread paints it 1:1 with the status text over it. Puts to a dead or unknown
// handle are dropped by the surface.
//
// Threads: one writer at a time (the stream's decode worker, or its file
// player); Size and SetText from any thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/video/video_target.h"

std::unique_ptr<CVideoTarget> MakeWindowTarget(KAVEX_HWND window);
