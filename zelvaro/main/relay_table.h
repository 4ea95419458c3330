// The main window's relay table: which reply goes to which child, posted or sent,
// and under which id (0: its own).
#pragma once

#include <cstddef>

#include "zelvaro/main/zelvaro_dlg.h"

enum class RelayHow { Post, Send };

struct RelayRow {
    UINT message;
    MainRole target;
    RelayHow how;
    UINT renamed;  // 0: passed on as it came; else this id, with lParam 0
};

extern const RelayRow kRelayTable[];
extern const std::size_t kRelayCount;
