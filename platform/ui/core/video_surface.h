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
#include <memory>
#include <string>

#include "platform/ui/core/ui_types.h"

namespace ui {

namespace detail {
struct VideoSurface;
}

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

// A picture written in place into the surface's writer buffer (a scaler's
// output, with no copy of a whole picture after it): Begin, fill Pixels() (rows
// of Stride() bytes), Commit, as PutVideoFrame does with a copy. The writer
// lock is held from Begin until Commit or the writer's end; an uncommitted
// buffer is not shown.
class VideoFrameWriter {
public:
    VideoFrameWriter() = default;
    ~VideoFrameWriter() { End(); }
    VideoFrameWriter(const VideoFrameWriter&) = delete;
    VideoFrameWriter& operator=(const VideoFrameWriter&) = delete;

    // Any thread. False (nothing held) for a dead handle or a size <= 0 or over 8192.
    bool Begin(HWND handle, int width, int height);
    std::uint8_t* Pixels() const { return m_pixels; }
    int Stride() const { return m_width * 4; }
    // Publishes the picture and asks for one repaint; false when not begun.
    bool Commit();
    // Gives the buffer back unpublished.
    void End();

private:
    std::shared_ptr<detail::VideoSurface> m_surface;
    HWND m_handle = nullptr;
    std::uint8_t* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
};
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
