// The drawing layer's geometry and colour types are the window core's.
#pragma once

#include "platform/ui/core/geometry.h"
#include "platform/ui/core/ui_types.h"
