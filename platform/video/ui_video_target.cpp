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
        if (!ui::GetVideoSize(m_handle, &w, &h) || w != width || h != height || width <= 0 || height <= 0)
            return nullptr;
        m_pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        m_width = width;
        m_height = height;
        *stride = width;
        return m_pixels.data();
    }

    void Commit() override
    {
        ui::PutVideoFrame(m_handle, m_pixels.data(), m_width, m_height, m_width * 4);
    }

    void SetText(const std::string& text) override { ui::SetVideoText(m_handle, text.c_str()); }

private:
    HWND m_handle;
    std::vector<std::uint32_t> m_pixels; // the writer's
    int m_width = 0, m_height = 0;
};

} // namespace

std::unique_ptr<CVideoTarget> MakeWindowTarget(KAVEX_HWND window)
{
    if (!window)
        return nullptr;
    return std::make_unique<CWindowTarget>(ui::HandleFromId(WindowHandleOf(window)));
}
