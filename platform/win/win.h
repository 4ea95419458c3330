// Everything of the Windows kernel stand-in in one include.
#pragma once

#include "platform/win/debug_output.h"
#include "platform/win/message_box.h"
#include "platform/win/module_path.h"
#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "platform/win/win_types.h"
