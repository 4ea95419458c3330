// The main window in account mode with the P2P peers on loopback: the account
// server's DEV0001 names the signalling simulator at 127.0.0.2:7100 (a device on
// an open network with its media side) and the simulated relay at
// 127.0.0.3:7200, both serving the test video. Fixtures that derive may shape
// DEV0001 before the signalling simulator starts.
#pragma once

#include <QApplication>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "platform/video/kavex_video_test.h"
#include "sim/camera/annexb.h"
#include "sim/camera/control_camera.h"
#include "sim/media/device_media.h"
#include "sim/signal_server.h"
#include "tests/platform/video/media_fixture.h"
#include "tests/platform/video/picture_check.h"
#include "tests/zelvaro/main/account_lab.h"
#include "tests/zelvaro/screens/pane_grab.h"
#include "zelvaro/camera/camera_messages.h"

namespace mainlab {

inline constexpr char kQuietConfig[] = "[ALARM_REMIND]\nENABLE=0\n";
inline constexpr const char* kOne = "DEV0001";
// Ruviru's login, NAT probe and connection take seconds in the namespace.
inline constexpr DWORD kP2pMs = 90000;

using vtest::JournalOf;
using vtest::Varied;

class AccountP2pLab : public AccountLab {
protected:
    void SetUp() override
    {
        AccountLab::SetUp();
        if (HasFatalFailure())
            return;
        KavexVideoTest_Reset();
        std::vector<std::uint8_t> h264;
        sim::ReadFileBytes(vtest::Media("testsrc.h264"), h264);
        const auto frames = sim::SplitAnnexB(h264);
        ASSERT_FALSE(frames.empty()) << "test media missing";
        sim::MediaScript script;
        script.deviceId = kOne;
        script.frameGapMs = 40;
        script.loop = true;
        for (const auto& f : frames)
            script.frames.emplace_back(f.begin(), f.end());
        // The device answers from its open network, straight over TCP; the relay
        // serves the same video, whichever way Ruviru goes.
        // The devices' text sides: the simulated cameras answer the parameter requests.
        for (const char* id : {kOne, "DEV0099"}) {
            sim::ControlCameraConfig c;
            c.address = id == std::string(kOne) ? "127.0.0.4" : "127.0.0.5";
            c.devId = id;
            c.httpPort = -1;
            c.announceMs = 60000;
            m_sims.push_back(std::make_unique<sim::ControlCamera>(c));
            std::string error;
            ASSERT_TRUE(m_sims.back()->Start(&error)) << error;
        }
        sim::SimDevice d;
        d.id = kOne;
        // The video requests stay with the media side.
        d.answerer = [cam = m_sims[0].get()](const std::string& request) {
            return request.find("MSG_P2P_GET_V") == std::string::npos ? cam->AnswerText(request) : std::string();
        };
        d.netType = 0;
        d.gip = d.lip = "127.0.0.1"; // where the media side listens
        d.media = true;
        d.mediaScript = script;
        ShapeDevice(d);
        m_signal.AddDevice(d);
        m_one = d;
        sim::SimDevice other;
        other.id = "DEV0099";
        other.answerer = [cam = m_sims[1].get()](const std::string& request) { return cam->AnswerText(request); };
        m_signal.AddDevice(other);
        ASSERT_TRUE(m_signal.Start("127.0.0.2", 7100));
        m_relay.SetPlace("127.0.0.3", "");
        m_relay.SetScript(script);
        ASSERT_TRUE(m_relay.ListenRelay(7200));
    }
    void TearDown() override
    {
        CloseWindow();
        m_relay.Stop();
        m_signal.Stop();
        m_sims.clear();
        KavexVideoTest_Reset();
        AccountLab::TearDown();
    }

    // DEV0001 as the signalling simulator will know it.
    virtual void ShapeDevice(sim::SimDevice&) {}

    CWndVideoPanel* PaneOf(const char* id, int chn) { return panes::PaneOf(*m_dlg->m_pVideoScreen, id, chn); }
    QImage PaneImage(CWndVideoPanel* pane) { return panes::PaneImage(*m_dlg->m_pVideoScreen, pane); }
    // DEV0001's sub stream asked as the tree asks it, until its pane shows pictures.
    CWndVideoPanel* PlaySub()
    {
        CCamera* one = m_dlg->FindDevById(kOne);
        if (!one)
            return nullptr;
        m_dlg->PostMessage(WM_DEV_PLAY_SUB, reinterpret_cast<WPARAM>(one), 0);
        CWndVideoPanel* pane = nullptr;
        const bool shown = PumpUntil([&] {
            pane = PaneOf(kOne, 0);
            return pane && pane->m_nPlayId >= 0 && JournalOf(pane->m_nPlayId).drawn > 0 && Varied(PaneImage(pane));
        }, kP2pMs);
        return shown ? pane : nullptr;
    }
    std::string Diagnose()
    {
        std::string s;
        if (CWndVideoPanel* pane = PaneOf(kOne, 0)) {
            const KavexVideoJournal j = JournalOf(pane->m_nPlayId);
            s += "play id " + std::to_string(pane->m_nPlayId) + ": inputs " + std::to_string(j.inputs) +
                 ", decoded " + std::to_string(j.decoded) + ", drawn " + std::to_string(j.drawn) + "; ";
        } else {
            s += "no pane; ";
        }
        std::uint64_t frames = 0;
        m_signal.MediaSent(kOne, &frames, nullptr);
        s += "device frames " + std::to_string(frames) + ", relay frames " + std::to_string(m_relay.SentFrames()) +
             "; media:";
        for (const std::string& m : m_signal.MediaLog())
            s += " [" + m + "]";
        s += "; requests:";
        for (const sim::SignalFrame& f : m_signal.Frames())
            if (f.fromClient && !f.IsHeartbeat())
                s += " " + (f.InnerType().empty() ? f.Type() : f.InnerType());
        return s;
    }
    std::vector<sim::SignalFrame> ClientFrames(const std::string& type)
    {
        std::vector<sim::SignalFrame> out;
        for (const sim::SignalFrame& f : m_signal.Frames())
            if (f.fromClient && f.Type() == type)
                out.push_back(f);
        return out;
    }

    std::unique_ptr<CZelvaroDlg> MakeWindow() override
    {
        auto dlg = std::make_unique<CRecordingDlg>();
        m_posts = dlg.get();
        return dlg;
    }
    // DEV0001 answering its file-list requests itself: a list of `count` names.
    void AnswerFileList(int count)
    {
        std::string items;
        for (int i = 0; i < count; ++i)
            items += "<ITEM>rec_" + std::to_string(1000 + i) + ".avi</ITEM>\r\n";
        sim::SimDevice d = m_one;
        d.answerer = [cam = m_sims[0].get()](const std::string& request) {
            const bool own = request.find("MSG_P2P_GET_V") != std::string::npos ||
                             request.find("MSG_SD_FILELIST_REQ") != std::string::npos;
            return own ? std::string() : cam->AnswerText(request);
        };
        d.bodies["MSG_SD_FILELIST_REQ"] = "<COUNT>" + std::to_string(count) + "</COUNT><NEXT>0</NEXT>\r\n" + items;
        m_signal.AddDevice(d);
    }
    std::size_t DevListRequests() { return Requests(kCmdDevList).size(); }
    // As the start-up ends: the window is destroyed, then ExitInstance runs.
    void EndApplication()
    {
        m_dlg->DestroyWindow();
        ui::ProcessPending();
        m_app->ExitInstance();
        CloseWindow();
    }
    // Every peer stopped, its threads joined, and started again as it was.
    void RestartPeers()
    {
        m_signal.Stop();
        m_signal.ClearFrames();
        ASSERT_TRUE(m_signal.Start("127.0.0.2", 7100));
        m_server = std::make_unique<sim::AccountServer>(m_config);
        ASSERT_TRUE(m_server->Start("127.0.0.1", 0));
    }

    sim::SignalServer m_signal;
    sim::SimDevice m_one;
    CRecordingDlg* m_posts = nullptr;
    sim::DeviceMedia m_relay;
    std::vector<std::unique_ptr<sim::ControlCamera>> m_sims;
};

} // namespace mainlab
