// Posting a copy of a record: the message carries a copy the loop owns, so the
// sender's record may change or go at once. The copy lives until the receiving
// handler returns (a handler that sends it on keeps it valid for the send) and is
// freed then, or when the post is dropped; a handler never frees it.
#pragma once

#include <cstddef>

#include "platform/ui/core/ui_types.h"

namespace ui {

// Posts (wParam, copy of size bytes at data) to handle; FALSE when refused (the
// copy is then freed already).
BOOL PostMessageCopy(HWND handle, UINT message, WPARAM wParam, const void* data, std::size_t size);

template <class T>
BOOL PostMessageCopy(HWND handle, UINT message, WPARAM wParam, const T& record)
{
    return PostMessageCopy(handle, message, wParam, &record, sizeof record);
}

}  // namespace ui
