// Where a play id's pictures go: one window's video surface, reached through the
// window layer by the 32-bit handle that KAVEX_HWND carries. The decode workers
// ask its size, scale into a buffer it lends and hand the buffer back; painting
// happens on the GUI thread. A target for a dead or unknown handle takes nothing.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/video/kavex_video.h"

class CVideoTarget {
public:
    virtual ~CVideoTarget() = default;
    // The surface's size now; false when the window is gone.
    virtual bool Size(int* width, int* height) = 0;
    // A buffer of width x height 32-bit RGB pixels (stride in pixels) to fill with
    // the next picture; null when the window is gone or the size changed since Size.
    virtual std::uint32_t* Begin(int width, int height, int* stride) = 0;
    // Publishes the buffer of the last Begin as the newest picture and asks for a
    // repaint.
    virtual void Commit() = 0;
    // Status text drawn over the picture; "" clears it.
    virtual void SetText(const std::string& text) = 0;
};

// Makes the target of a window handle; null for window 0. Replaced by tests.
using VideoTargetFactory = std::function<std::unique_ptr<CVideoTarget>(KAVEX_HWND window)>;
VideoTargetFactory& VideoTargets();

// The window layer's 32-bit handle inside a KAVEX_HWND.
inline std::uint32_t WindowHandleOf(KAVEX_HWND window)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
}
