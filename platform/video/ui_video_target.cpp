/*
 * Adapts a window's video surface to CVideoTarget: Begin lends the surface writer's pixel buffer
 * and Commit publishes it, so a Commit belongs after a Begin that returned a buffer. The other
 * calls go to the ui layer by handle.
 */
#include "platform/video/ui_video_target.h"

#include "platform/ui/core/video_surface.h"

namespace {

class CWindowTarget final : public CVideoTarget {
public:
    explicit CWindowTarget(HWND handle) : m_handle(handle) {}
    ~CWindowTarget() override { ui::ClearVideo(m_handle); }

    bool Size(int* width, int* height) override { return ui::GetVideoSize(m_handle, width, height); }

    std::uint32_t* Begin(int width, int height, int* stride) override
    {
        int w = 0, h = 0;
        // The window may have been resized since the caller asked for Size; a picture scaled for
        // the old size is refused.
        if (!ui::GetVideoSize(m_handle, &w, &h) || w != width || h != height || width <= 0 || height <= 0)
            return nullptr;
        // The scaler writes straight into the surface's buffer: no copy of the
        // picture between scaling and painting.
        if (!m_writer.Begin(m_handle, width, height))
            return nullptr;
        *stride = m_writer.Stride() / 4;
        return reinterpret_cast<std::uint32_t*>(m_writer.Pixels());
    }

    void Commit() override { m_writer.Commit(); }

    void SetText(const std::string& text) override { ui::SetVideoText(m_handle, text.c_str()); }

private:
    HWND m_handle;
    ui::VideoFrameWriter m_writer; // from Begin to Commit
};

} // namespace

std::unique_ptr<CVideoTarget> MakeWindowTarget(KAVEX_HWND window)
{
    if (!window)
        return nullptr;
    return std::make_unique<CWindowTarget>(ui::HandleFromId(WindowHandleOf(window)));
}
