// Everything of the window layer's toolkit-free core in one include.
#pragma once

#include "platform/ui/core/clock.h"
#include "platform/ui/core/geometry.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/message_map.h"
#include "platform/ui/core/messages.h"
#include "platform/ui/core/timer.h"
#include "platform/ui/core/ui_types.h"
#include "platform/ui/core/video_surface.h"
#include "platform/ui/core/window_table.h"
