// Account mode with FWD forced and no forwarder answering: a card download of
// DEV0001 gets its file length from the device, then finds no way to the
// device's video (Ruviru serves card downloads over TCP only). The failed
// download channel shows its box once, from the GUI thread; the queue's entry
// ends failed, and the exit does not wait on the download. Every case of this
// program forces FWD.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/media/card_folder.h"
#include "tests/zelvaro/main/forced_mode_lab.h"
#include "zelvaro/camera/camera.h"

using namespace mainlab;

namespace {

constexpr int kTextP2pDownloadFailed = 10052;
constexpr char kRemote[] = "rec/a.bin";

class FwdForcedLab : public ForcedModeLab {
protected:
    FwdForcedLab() : ForcedModeLab("FWD") {}
    void SetUp() override
    {
        ForcedModeLab::SetUp();
        if (HasFatalFailure())
            return;
        m_relay.Stop(); // nothing forwards
        m_downloads = m_dir + "/downloads";
        fs::create_directories(m_downloads);
        CCamera::SetCardFolder(m_downloads.c_str());
    }
    void TearDown() override
    {
        ForcedModeLab::TearDown();
        CCamera::SetCardFolder("");
    }
    // The device's card holds the file; its text side is the simulator's own,
    // which answers the card requests from that folder.
    void ShapeDevice(sim::SimDevice& d) override
    {
        sim::CardFolderSettings card;
        card.dir = m_dir + "/card";
        fs::create_directories(card.dir + "/rec");
        std::ofstream(card.dir + "/" + kRemote) << std::string(70000, 'c');
        d.card = std::make_shared<sim::CardFolder>(card);
        d.answerer = nullptr;
    }

    // DEV0001's download queued as the card files window queues it, until the
    // failed channel's box shows.
    CCamera* StartFailingDownload()
    {
        CCamera* one = m_dlg->FindDevById(kOne);
        if (!one || one->SDDownLoadFile(kRemote, Local().c_str()) != 1)
            return nullptr;
        const bool boxed = PumpUntil([&] { return BoxCount() > 0; }, kP2pMs);
        return boxed ? one : nullptr;
    }
    std::string Local() const { return m_downloads + "/a.bin"; }
    static std::uint32_t StateOf(CCamera* camera)
    {
        const std::vector<ST_DOWNRECFILE> entries = camera->CopyDownloads();
        return entries.size() == 1 ? entries[0].nState : 0;
    }
    // The exit as the user asks it: the question answered yes, then the window
    // destroyed with its cameras. Each step must be quick; the entry is looked
    // at between the two, while the camera lives.
    void Exit(CCamera* one, std::uint32_t* state)
    {
        m_answer = IDYES;
        auto begun = std::chrono::steady_clock::now();
        m_dlg->OnCancel();
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
        *state = StateOf(one);
        begun = std::chrono::steady_clock::now();
        CloseWindow();
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
        EXPECT_EQ(m_log->Count("Exit WANThread!"), 1u);
        EXPECT_EQ(m_log->Count("Exit RefreshAlarmThread!"), 1u);
        EXPECT_EQ(BoxCount(), 2u); // the exit's question, nothing more
    }

    std::string m_downloads;
};

TEST_F(FwdForcedLab, DownloadChannelFailureShowsItsBoxOnceFromTheGuiThreadAndTheEntryFails)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    CCamera* one = StartFailingDownload();
    ASSERT_NE(one, nullptr) << Diagnose() << "\n" << RuviruLog();
    // Ruviru gives the download up after its wait for the connection.
    ASSERT_TRUE(PumpUntil([&] { return StateOf(one) == DOWN_FAILED; }, kP2pMs)) << StateOf(one);
    ui::ProcessPending();
    {
        std::lock_guard<std::mutex> hold(m_boxLock);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, m_app->GetText(kTextP2pDownloadFailed));
        EXPECT_EQ(m_boxThreads[0], std::this_thread::get_id());
    }
    EXPECT_FALSE(fs::exists(Local()));
    EXPECT_GE(RuviruLogCount("强制转发"), 1u) << RuviruLog();
    EXPECT_GE(RuviruLogCount("card download is not served in connection mode 6"), 1u) << RuviruLog();
    // The device was asked for the file; no video request followed.
    std::size_t asked = 0, video = 0;
    for (const sim::SignalFrame& f : m_signal.Frames())
        if (f.fromClient) {
            asked += f.InnerType() == "MSG_DOWN_REC_VIDEO_REQ";
            video += f.InnerType() == "MSG_P2P_GET_VIDEO_REQ";
        }
    EXPECT_EQ(asked, 1u) << Diagnose();
    EXPECT_EQ(video, 0u) << Diagnose();
    std::uint32_t state = 0;
    Exit(one, &state);
    EXPECT_EQ(state, DOWN_FAILED);
}

// The exit right after the box, while Ruviru still waits for the download's
// connection: the exit does not wait that out, and the entry still ends failed.
TEST_F(FwdForcedLab, ExitWhileTheFailedDownloadStillWaitsEndsPromptly)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    CCamera* one = StartFailingDownload();
    ASSERT_NE(one, nullptr) << Diagnose() << "\n" << RuviruLog();
    EXPECT_EQ(StateOf(one), DOWN_RUNNING);
    std::uint32_t state = 0;
    Exit(one, &state);
    // Ruviru's closing stack ends the waiting start as failed.
    EXPECT_EQ(state, DOWN_FAILED);
    EXPECT_FALSE(fs::exists(Local()));
}

} // namespace
