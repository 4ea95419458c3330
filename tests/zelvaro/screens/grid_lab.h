// What the grid's stream tests share: a recording main window that owns the
// grid, simulated LAN cameras on loopback played into its panes through their
// cameras, and grabs of a pane's place in the grid.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/qt/ui.h"
#include "platform/video/kavex_video.h"
#include "tests/platform/video/picture_check.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/ruviru.h"
#include "sim/camera/annexb.h"
#include "sim/camera/lan_camera.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "tests/platform/video/media_fixture.h"
#include "tests/zelvaro/screens/pane_grab.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/screens/video_screen.h"

namespace gridlab {

struct Posted {
    UINT message;
    WPARAM w;
    LPARAM l;
};

// The main window as the grid and its panes see it: it records the commands
// the panes post and the layouts the grid tells.
class COwner : public CWnd, public IRollPlayFlag {
public:
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override
    {
        if ((message >= 0x0413 && message <= 0x0422) || message == WM_LAYOUT_CHANGED)
            m_posted.push_back({message, w, l});
        return CWnd::OnWndMsg(message, w, l, result);
    }
    BOOL IsRollPlay() const override { return m_bRollPlay; }
    std::size_t Count(UINT message) const
    {
        std::size_t n = 0;
        for (const Posted& p : m_posted)
            n += p.message == message;
        return n;
    }
    std::vector<Posted> m_posted;
    BOOL m_bRollPlay = FALSE;
};

inline KavexVideoJournal Journal(int playId) { return vtest::JournalOf(playId); }

using vtest::Varied;

// Pixels (sampled every 4) that differ between two images of one size.
inline int Differing(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); y += 4)
        for (int x = 0; x < a.width(); x += 4)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

using panes::RectIn;

// Sim cameras streaming the test media, a camera for each as discovery fills
// it, a grid in a recording owner.
class Lab {
public:
    Lab()
    {
        ui::SetGuiThread();
        KavexVideoTest_Reset();
        Kavex_Multicast_Init("234.10.10.73", 13073);
        sim::ReadFileBytes(vtest::Media("testsrc.h264"), m_h264);
        m_frames = sim::SplitAnnexB(m_h264);
    }
    ~Lab()
    {
        m_cameras.clear();
        if (IsWindow(grid.m_hWnd))
            grid.DestroyWindow();
        Kavex_Multicast_Terminal();
        for (auto& s : m_sims)
            s->Stop();
        CCamera::SetMainWindow(nullptr);
        KavexVideoTest_Reset();
        ui::ProcessPending();
        if (IsWindow(owner.m_hWnd))
            owner.DestroyWindow();
    }
    // The owner and the grid at w x h, shown, its first layout pass done.
    bool Open(int w, int h)
    {
        if (!owner.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, CRect(0, 0, w + 20, h + 20), nullptr, 0))
            return false;
        CCamera::SetMainWindow(owner.m_hWnd);
        if (!grid.Create(IDD_DLG_VIDEO_SCREEN, &owner))
            return false;
        grid.MoveWindow(0, 0, w, h);
        grid.ShowWindow(SW_SHOW);
        ui::ProcessPending();
        return true;
    }
    bool HasMedia() const { return !m_frames.empty(); }
    sim::LanCamera& StartSim(const std::string& address, const std::string& id, bool hold = false)
    {
        sim::LanCameraConfig config;
        config.address = address;
        config.safeLoginPort = 0;
        config.puaId = id;
        config.holdLive = hold;
        config.frames = m_frames;
        m_sims.push_back(std::make_unique<sim::LanCamera>(config));
        m_sims.back()->Start();
        return *m_sims.back();
    }
    // A camera as discovery fills it from the sim camera's record: online, at its port.
    CCommonCamera* MakeCamera(const std::string& id, const std::string& ip, int port)
    {
        auto camera = std::make_unique<CCommonCamera>();
        camera->SetOwner(owner.m_hWnd);
        LanDevInfo info{};
        std::snprintf(info.devId, sizeof info.devId, "%s", id.c_str());
        info.type = 0x10101;
        std::snprintf(info.ip, sizeof info.ip, "%s", ip.c_str());
        info.videoPort = static_cast<std::uint32_t>(port);
        std::snprintf(info.user, sizeof info.user, "admin");
        std::snprintf(info.password, sizeof info.password, "secret");
        camera->InitFromLanInfo(&info);
        CCommonCamera* raw = camera.get();
        m_cameras.push_back(std::move(camera));
        return raw;
    }
    // Sim camera and camera number i (0-based) on 127.0.0.(2 + i).
    CCommonCamera* Camera(int i, bool hold = false)
    {
        const std::string ip = "127.0.0." + std::to_string(2 + i);
        // Ids new to the process: the LAN library keeps a stopped key's node for a while.
        static int serial = 0;
        const std::string id = "GRIDCAM" + std::to_string(++serial);
        sim::LanCamera& s = StartSim(ip, id, hold);
        return MakeCamera(id, ip, s.VideoPort());
    }
    sim::LanCamera& Sim(int i) { return *m_sims[static_cast<size_t>(i)]; }

    QImage PaneImage(CWndVideoPanel* pane) { return panes::PaneImage(grid, pane); }
    // The pane draws pictures of its play id: the journal counts more drawn than
    // `after` and its place is not one colour.
    bool ShowsPicture(CWndVideoPanel* pane, std::int64_t after = 0, int ms = 30000)
    {
        return WaitFor([&] {
            return pane->m_nPlayId >= 0 && Journal(pane->m_nPlayId).drawn > after && Varied(PaneImage(pane));
        }, ms);
    }

    COwner owner;
    CDlgVideoScreen grid;

private:
    std::vector<std::uint8_t> m_h264;
    std::vector<sim::Frame> m_frames;
    std::vector<std::unique_ptr<sim::LanCamera>> m_sims;
    std::vector<std::unique_ptr<CCamera>> m_cameras;
};

} // namespace gridlab
