/*
 * Passes pictures from any thread to the GUI thread through three buffers whose indices are
 * swapped, so no pixels are copied under the swap lock. A writer fills the back buffer under the
 * write lock, Commit swaps it with ready, and AcquireVideoPicture swaps ready with front for
 * painting. Text and the clear state share the swap lock. Each change then asks for a repaint, and
 * requests merge while one is queued. When both locks are needed, the write lock is taken first.
 */
#include "platform/ui/core/video_surface.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/messages.h"
#include "platform/ui/core/window_table.h"

namespace ui::detail {

struct VideoBuffer {
    std::vector<std::uint8_t> data;
    int width = 0;
    int height = 0;
    std::uint64_t serial = 0;
};

struct VideoSurface {
    std::mutex writeLock;  // serialises writers; guards buffers[back]
    std::mutex swapLock;   // guards the indices, the flags and text
    VideoBuffer buffers[3];
    // The three indices stay a permutation of 0, 1, 2. From 0, 1, 2 a commit gives back 1, ready
    // 0; an acquire then gives ready 2, front 0. A second commit before the acquire would instead
    // make the unseen picture the next back buffer, to be overwritten.
    int back = 0;   // the writer's
    int ready = 1;  // the newest complete picture
    int front = 2;  // the GUI thread's
    bool readyFresh = false;  // ready holds a picture the GUI has not taken
    bool showing = false;     // a picture is to be painted (false after a clear)
    bool frontValid = false;
    std::string text;
    std::atomic<bool> repaintPending{false};
    std::atomic<std::uint64_t> puts{0};
    std::atomic<std::uint64_t> repaintPosts{0};
    std::atomic<std::uint64_t> growths{0};
};

std::shared_ptr<VideoSurface> NewVideoSurface() { return std::make_shared<VideoSurface>(); }

namespace {
void RequestRepaint(HWND handle, VideoSurface& s)
{
    // Only the caller that turns the flag from false to true posts, so a burst of puts leaves one
    // message in the queue.
    if (s.repaintPending.exchange(true))
        return;
    if (PostMessage(handle, WM_UI_VIDEO_REPAINT, 0, 0))
        ++s.repaintPosts;
    else
        s.repaintPending = false;  // queue full: the next put tries again
}
}  // namespace

void VideoRepaintDelivered(HWND handle)
{
    // Has to happen before the picture is read for painting: a put falling between the read and a
    // later reset would post nothing and stay unpainted.
    if (auto s = SurfaceOf(handle))
        s->repaintPending = false;
}

}  // namespace ui::detail

namespace ui {

using detail::SurfaceOf;

bool VideoFrameWriter::Begin(HWND handle, int width, int height)
{
    // Lets go of a picture still open in this writer; locking the same surface again would
    // otherwise block on its own mutex.
    End();
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return false;
    auto s = SurfaceOf(handle);
    if (!s)
        return false;
    // Held beyond this call, until Commit or End. The mutex is not recursive and belongs to the
    // locking thread, so that thread must finish the picture and must not open a second writer on
    // the surface.
    s->writeLock.lock();
    detail::VideoBuffer& b = s->buffers[s->back];
    const std::size_t need = static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
    if (b.data.capacity() < need)
        ++s->growths;
    // Old pixels are not cleared, so the caller has to fill every row or parts of an earlier
    // picture show.
    b.data.resize(need);
    m_surface = std::move(s);
    m_handle = handle;
    m_pixels = b.data.data();
    m_width = width;
    m_height = height;
    return true;
}

bool VideoFrameWriter::Commit()
{
    if (!m_surface)
        return false;
    detail::VideoSurface& s = *m_surface;
    detail::VideoBuffer& b = s.buffers[s.back];
    b.width = m_width;
    b.height = m_height;
    // Numbered under the write lock, so serials rise in publishing order, starting at 1.
    b.serial = ++s.puts;
    {
        std::lock_guard<std::mutex> swap(s.swapLock);
        // Changes back under both locks, which is why Begin may read it under the write lock
        // alone.
        std::swap(s.back, s.ready);
        s.readyFresh = true;
        s.showing = true;
    }
    s.writeLock.unlock();
    detail::RequestRepaint(m_handle, s);
    // Released only after the repaint request, since s refers to the object this pointer keeps
    // alive.
    m_surface.reset();
    m_pixels = nullptr;
    return true;
}

void VideoFrameWriter::End()
{
    if (!m_surface)
        return;
    m_surface->writeLock.unlock();
    m_surface.reset();
    m_pixels = nullptr;
}

bool PutVideoFrame(HWND handle, const void* rgb32, int width, int height, int stride)
{
    if (rgb32 == nullptr || width <= 0 || height <= 0 || width > 8192 || height > 8192 || stride < width * 4)
        return false;
    VideoFrameWriter w;
    if (!w.Begin(handle, width, height))
        return false;
    // Rows are packed in the buffer whatever the source stride: for width 100 and stride 512, row
    // 2 is read at offset 1024 and written at 800, 400 bytes long.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const auto* src = static_cast<const std::uint8_t*>(rgb32);
    for (int y = 0; y < height; ++y)
        std::memcpy(w.Pixels() + row * y, src + static_cast<std::size_t>(stride) * y, row);
    return w.Commit();
}

bool SetVideoText(HWND handle, const char* utf8)
{
    auto s = SurfaceOf(handle);
    if (!s)
        return false;
    {
        std::lock_guard<std::mutex> swap(s->swapLock);
        s->text = utf8 ? utf8 : "";
    }
    detail::RequestRepaint(handle, *s);
    return true;
}

bool ClearVideo(HWND handle)
{
    auto s = SurfaceOf(handle);
    if (!s)
        return false;
    {
        std::lock_guard<std::mutex> swap(s->swapLock);
        s->showing = false;
        // Without this, the next put's showing flag could not be told from a picture left over
        // from before the clear. A writer already begun is not stopped; its commit shows again.
        s->readyFresh = false;
        s->text.clear();
    }
    detail::RequestRepaint(handle, *s);
    return true;
}

bool GetVideoSize(HWND handle, int* width, int* height) { return GetHandleClientSize(handle, width, height); }

bool GetVideoStats(HWND handle, VideoSurfaceStats* out)
{
    auto s = SurfaceOf(handle);
    if (!s || out == nullptr)
        return false;
    // The counters are read one by one, so a put in between can make them differ slightly.
    out->puts = s->puts;
    out->repaintPosts = s->repaintPosts;
    out->bufferGrowths = s->growths;
    return true;
}

bool AcquireVideoPicture(HWND handle, VideoPicture* out)
{
    auto s = SurfaceOf(handle);
    if (!s || out == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> swap(s->swapLock);
        if (!s->showing) {
            s->frontValid = false;
            return false;
        }
        // With nothing new, front stays as it is and the same picture is painted again, as when
        // the window is uncovered.
        if (s->readyFresh) {
            std::swap(s->ready, s->front);
            s->readyFresh = false;
            s->frontValid = true;
        }
        if (!s->frontValid)
            return false;
    }
    // The front buffer is the GUI thread's own until its next acquire.
    const detail::VideoBuffer& b = s->buffers[s->front];
    *out = VideoPicture{b.data.data(), b.width, b.height, b.width * 4, b.serial};
    return true;
}

std::string GetVideoText(HWND handle)
{
    auto s = SurfaceOf(handle);
    if (!s)
        return {};
    std::lock_guard<std::mutex> swap(s->swapLock);
    // The copy is made while the lock is held, so a concurrent SetVideoText cannot change it
    // midway.
    return s->text;
}

bool HasVideoContent(HWND handle)
{
    auto s = SurfaceOf(handle);
    if (!s)
        return false;
    std::lock_guard<std::mutex> swap(s->swapLock);
    return s->showing || !s->text.empty();
}

}  // namespace ui
