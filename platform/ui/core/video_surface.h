// The video surface of a window: any thread puts the newest picture (RGB32) or a
// status text by handle; the GUI thread paints the newest picture over the
// window's own painting, then the text, until the surface is cleared. It belongs
// to the handle, so it stays across reparenting (full screen and back).
//
// Built for many live panes: the size is readable from any thread without the GUI
// thread; each surface keeps three buffers (the writer's, the newest, the GUI's)
// reused frame after frame, so a put allocates only when the picture grows; a put
// posts one repaint message at most until the GUI takes it. Puts to a dead handle
// are dropped.
//
// Threads: writers serialise on the surface's write lock; the buffer swap takes a
// short swap lock; the GUI's buffer is touched by the GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/core/ui_types.h"

namespace ui {

struct VideoPicture {
    const std::uint8_t* data;  // rows of width 32-bit pixels (0xAARRGGBB in memory order B, G, R, A)
    int width;
    int height;
    int stride;  // bytes per row
    std::uint64_t serial;  // counts puts; a repaint can tell a new picture
};

struct VideoSurfaceStats {
    std::uint64_t puts;
    std::uint64_t repaintPosts;
    std::uint64_t bufferGrowths;  // allocations: at most three per picture size increase
};

// Any thread. False for a dead handle or a bad picture (no data, size <= 0 or over
// 8192, stride under width * 4).
bool PutVideoFrame(HWND handle, const void* rgb32, int width, int height, int stride);
// Any thread; "" removes the text.
bool SetVideoText(HWND handle, const char* utf8);
// Any thread: drops picture and text; the window's own painting shows again.
bool ClearVideo(HWND handle);
// Any thread: the window's client size as the back end last set it.
bool GetVideoSize(HWND handle, int* width, int* height);
bool GetVideoStats(HWND handle, VideoSurfaceStats* out);

// GUI thread, while painting: the newest picture (false: none). The data stays
// valid until the next call for this handle or the handle's end.
bool AcquireVideoPicture(HWND handle, VideoPicture* out);
std::string GetVideoText(HWND handle);
// True when the surface has a picture or a text to paint.
bool HasVideoContent(HWND handle);

}  // namespace ui
