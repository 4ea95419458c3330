/*
 * Copies a record to the heap and posts its address twice, as the message's lParam and as the
 * argument with which FreeCopy later releases it.
 */
#include "platform/ui/core/posted_copy.h"

#include <cstdlib>
#include <cstring>

#include "platform/ui/core/message_loop.h"

namespace ui {

namespace {
void FreeCopy(LPARAM p) { std::free(reinterpret_cast<void*>(p)); }
}  // namespace

BOOL PostMessageCopy(HWND handle, UINT message, WPARAM wParam, const void* data, std::size_t size)
{
    // malloc(0) may return null, which would look like a failed allocation.
    void* copy = std::malloc(size ? size : 1);
    if (!copy)
        return FALSE;
    if (size)
        std::memcpy(copy, data, size);
    return PostMessageLent(handle, message, wParam, reinterpret_cast<LPARAM>(copy), reinterpret_cast<LPARAM>(copy),
                           &FreeCopy);
}

}  // namespace ui
