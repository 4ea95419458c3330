// The media layer itself, with its windows replaced by targets in memory: the
// pictures against ffmpeg's own decode, and bad input.
#include "platform/video/decoding_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <map>
#include <random>

#include "tests/platform/video/media_fixture.h"
#include "tests/platform/video/memory_target.h"

namespace {

using vtest::Bytes;

// Runs a CDecodingMedia whose windows are MemoryTarget objects in targets. A test calls Window
// before it passes the matching Hwnd to OpenDisplay, since a number that is not in the map gives
// no target.
class Media : public ::testing::Test {
protected:
    void SetUp() override
    {
        VideoTargets() = [this](KAVEX_HWND w) -> std::unique_ptr<CVideoTarget> {
            auto it = targets.find(WindowHandleOf(w));
            if (it == targets.end())
                return nullptr;
            // The wrapper refers to the target and does not own it, so a test can go on reading
            // commits and pictures through the reference that Window gave it.
            return std::make_unique<vtest::TargetRef>(*it->second);
        };
    }
    void TearDown() override
    {
        // Drop is called for ids 0 to 7 whether or not the test opened them; a test with a higher
        // id needs a longer loop.
        for (int i = 0; i < 8; ++i)
            media.Drop(i);
        VideoTargets() = nullptr;
    }
    vtest::MemoryTarget& Window(int handle, int w, int h)
    {
        auto& t = targets[static_cast<std::uint32_t>(handle)];
        // A second call with the same handle destroys the earlier target, so nothing may still
        // refer to that one.
        t = std::make_unique<vtest::MemoryTarget>(w, h);
        return *t;
    }
    static KAVEX_HWND Hwnd(int handle) { return reinterpret_cast<KAVEX_HWND>(static_cast<std::uintptr_t>(handle)); }
    KavexVideoJournal Journal(int id)
    {
        KavexVideoJournal j{};
        media.FillJournal(id, &j);
        return j;
    }
    void Feed(int id, const Bytes& frame) { media.VideoFrame(id, frame.data(), static_cast<int>(frame.size())); }

    // Declared before media and so destroyed after it, as the wrappers given to media refer to
    // these targets.
    std::map<std::uint32_t, std::unique_ptr<vtest::MemoryTarget>> targets;
    CDecodingMedia media;
};

// Psnr gets one pixel count for both buffers, so sizes that differ must not reach it: they fail
// the test and give 0 dB. At 352 x 288 there are 101,376 pixels, and ref must hold 405,504 bytes.
double PsnrOf(vtest::MemoryTarget& t, const Bytes& ref)
{
    std::vector<std::uint32_t> pic = t.Picture();
    EXPECT_EQ(pic.size() * 4, ref.size());
    if (pic.size() * 4 != ref.size())
        return 0;
    return vtest::Psnr(reinterpret_cast<const std::uint8_t*>(pic.data()), ref.data(), pic.size());
}

TEST_F(Media, FirstKeyFrameMatchesFfmpeg)
{
    struct Case {
        const char* name;
        const char* file;
        bool h265;
        bool rtp;
    };
    const Case cases[] = {
        {"H.264 whole", "testsrc.h264", false, false},
        {"H.264 as RTP payloads", "testsrc.h264", false, true},
        {"H.265 whole", "testsrc.h265", true, false},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::MemoryTarget& t = Window(100 + id, 352, 288);
        ASSERT_TRUE(media.OpenDisplay(id, Hwnd(100 + id)));
        EXPECT_FALSE(media.HasPicture(id));
        const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media(c.file)), c.h265);
        ASSERT_FALSE(frames.empty());
        if (c.rtp) {
            // Pieces of 1000 bytes with the marker on the last one alone: a frame of 2500 bytes
            // goes as 1000, 1000 and 500, and only at 2000 does at + n equal the size.
            for (size_t at = 0; at < frames[0].size(); at += 1000) {
                const size_t n = std::min<size_t>(1000, frames[0].size() - at);
                media.RtpPayload(id, 96, at + n == frames[0].size(), frames[0].data() + at, static_cast<int>(n));
            }
        } else {
            Feed(id, frames[0]);
        }
        ASSERT_TRUE(vtest::Eventually([&] { return t.commits.load() >= 1; }));
        EXPECT_TRUE(media.HasPicture(id));
        EXPECT_GE(PsnrOf(t, vtest::Reference(vtest::Media(c.file), 352, 288, 0)), 30.0);
        KavexVideoJournal j = Journal(id);
        EXPECT_EQ(j.decoded, 1);
        EXPECT_EQ(j.drawn, 1);
        EXPECT_EQ(j.width, 320);
        EXPECT_EQ(j.height, 240);
        EXPECT_EQ(j.codec, c.h265 ? 2 : 1);

        // ReSize scales the last picture to the new size.
        t.Resize(176, 144);
        media.Resize(id);
        // No frame is fed after the resize, so the second commit has to come from the picture
        // already decoded.
        ASSERT_TRUE(vtest::Eventually([&] { return t.commits.load() >= 2; }));
        EXPECT_GE(PsnrOf(t, vtest::Reference(vtest::Media(c.file), 176, 144, 0)), 30.0);
        ++id;
    }
}

TEST_F(Media, HiddenDecodesWithoutDrawingAndStatusTextReachesTheWindow)
{
    vtest::MemoryTarget& t = Window(7, 160, 120);
    ASSERT_TRUE(media.OpenDisplay(0, Hwnd(7)));
    media.ShowText(0, "Connecting to device.");
    EXPECT_EQ(t.Text(), "Connecting to device.");
    media.SetVisible(0, false);
    const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc.h264")), false);
    for (int i = 0; i < 10; ++i)
        Feed(0, frames[static_cast<size_t>(i)]);
    // Waits for the tenth decode, so that the zero below covers all ten frames and not just those
    // decoded so far.
    ASSERT_TRUE(vtest::Eventually([&] { return Journal(0).decoded == 10; }));
    EXPECT_EQ(Journal(0).drawn, 0);
    media.SetVisible(0, true);
    ASSERT_TRUE(vtest::Eventually([&] { return t.commits.load() == 1; })) << "shown again: the last picture";
    media.ShowText(0, "");
    EXPECT_EQ(t.Text(), "");
}

TEST_F(Media, BadInput)
{
    const auto h264 = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc.h264")), false);
    const auto h265 = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc.h265")), true);
    const auto grow = vtest::SplitFrames(vtest::ReadAll(vtest::Media("grow.h264")), false);
    // A fixed seed gives the same sizes, bytes and cuts in each run, so a failure can be repeated.
    std::mt19937 rng(22);

    // 10,000 random frames, half of them behind a real start code.
    {
        vtest::MemoryTarget& t = Window(1, 64, 48);
        ASSERT_TRUE(media.OpenDisplay(0, Hwnd(1)));
        for (int i = 0; i < 10000; ++i) {
            Bytes b(rng() % 300 + 1);
            for (auto& x : b)
                x = static_cast<std::uint8_t>(rng());
            // Odd i get a prefix if at least two bytes are left behind it. i = 1, 5, 9 give 00 00
            // 00 01, a start code; i = 3, 7, 11 give 00 00 00 0C, which also opens the private
            // header built further down.
            if (i % 2 && b.size() > 5) {
                b[0] = b[1] = b[2] = 0;
                b[3] = i % 4 == 1 ? 1 : 0x0C;
            }
            Feed(0, b);
            if (i % 3 == 0)
                media.RtpPayload(0, 96, static_cast<int>(rng() % 2), b.data(), static_cast<int>(b.size()));
        }
        EXPECT_FALSE(media.HasPicture(0));
        EXPECT_GT(Journal(0).errors, 0);
        (void)t;
    }
    // Every fixture frame cut short, one after the other: no crash, and the whole
    // stream decodes afterwards.
    {
        vtest::MemoryTarget& t = Window(2, 64, 48);
        ASSERT_TRUE(media.OpenDisplay(1, Hwnd(2)));
        for (const auto* frames : {&h264, &h265})
            for (const Bytes& f : *frames) {
                // The remainder runs from 0 to size - 1, so a cut frame is at least one byte
                // short; a cut to nothing is not fed.
                Bytes cut(f.begin(), f.begin() + static_cast<long>(rng() % f.size()));
                if (!cut.empty())
                    Feed(1, cut);
            }
        media.NewStream(1);
        for (const Bytes& f : h264)
            Feed(1, f);
        ASSERT_TRUE(vtest::Eventually([&] { return t.commits.load() > 0 && media.HasPicture(1); }));
    }
    // P frames first: no picture until the key frame.
    {
        vtest::MemoryTarget& t = Window(3, 64, 48);
        ASSERT_TRUE(media.OpenDisplay(2, Hwnd(3)));
        for (size_t i = 1; i < 25; ++i)
            Feed(2, h264[i]);
        Feed(2, h264[0]); // settles the codec; the P frames before it are not even queued
        ASSERT_TRUE(vtest::Eventually([&] { return media.HasPicture(2); }));
        EXPECT_EQ(Journal(2).decoded, 1) << "nothing before the key frame was decoded";
        (void)t;
    }
    // 320 x 240 turning 640 x 480: the picture follows.
    {
        vtest::MemoryTarget& t = Window(4, 352, 288);
        ASSERT_TRUE(media.OpenDisplay(3, Hwnd(4)));
        // Paced, so that the queue never fills.
        for (size_t i = 0; i < grow.size(); ++i) {
            Feed(3, grow[i]);
            // Each frame must give its decoded picture before the next goes in; one that gave none
            // would stop the test at its index.
            ASSERT_TRUE(vtest::Eventually([&] { return Journal(3).decoded == static_cast<std::int64_t>(i + 1); }));
        }
        EXPECT_EQ(Journal(3).dropped, 0);
        EXPECT_EQ(Journal(3).width, 640);
        EXPECT_EQ(Journal(3).height, 480);
        EXPECT_GE(PsnrOf(t, vtest::Reference(vtest::Media("grow.h264"), 352, 288, static_cast<int>(grow.size()) - 1)),
                  30.0);
    }
    // Frames behind the 36-byte private header.
    {
        vtest::MemoryTarget& t = Window(5, 64, 48);
        ASSERT_TRUE(media.OpenDisplay(4, Hwnd(5)));
        for (size_t i = 0; i < 5; ++i) {
            // 36 bytes with 00 00 00 0C in front and 0x33 after it; the H.264 frame begins at
            // offset 36.
            Bytes b(36, 0x33);
            b[0] = b[1] = b[2] = 0;
            b[3] = 0x0C;
            b.insert(b.end(), h264[i].begin(), h264[i].end());
            Feed(4, b);
        }
        ASSERT_TRUE(vtest::Eventually([&] { return Journal(4).decoded == 5; }));
        EXPECT_EQ(Journal(4).errors, 0);
        (void)t;
    }
}

// The caller frees the data callback's cookie once AudioClose (or Drop) returns, so
// neither may return while a callback still runs; a close from inside the callback
// itself must not wait for itself.
TEST_F(Media, AudioCloseWaitsForARunningDataCallback)
{
    // The callback's cookie. When held, Data sets inside, waits for release and writes left last,
    // so left tells whether the callback was done with the cookie.
    struct Held {
        std::atomic<int> inside{0}, release{0}, left{0};
        bool closeFromInside = false;
        CDecodingMedia* media = nullptr;
        static int Data(void* cookie, const unsigned char*, int)
        {
            auto* h = static_cast<Held*>(cookie);
            if (h->closeFromInside) {
                h->media->AudioClose(1);
                h->left = 1;
                return 0;
            }
            h->inside = 1;
            while (!h->release.load())
                std::this_thread::yield();
            h->left = 1;
            return 0;
        }
    };
    std::uint8_t alaw[320] = {};
    const Bytes frame = kavex::BuildAudioFrame(0, alaw, sizeof alaw);
    for (const char* close : {"AudioClose", "Drop"}) {
        SCOPED_TRACE(close);
        Held held;
        held.media = &media;
        ASSERT_TRUE(media.AudioOpen(1, &Held::Data, &held));
        // The callback is held while the frame is being fed, so that needs a thread of its own; on
        // this one the release below might never be reached.
        std::thread feeder([&] { media.AudioFrame(1, frame.data(), static_cast<int>(frame.size())); });
        ASSERT_TRUE(vtest::Eventually([&] { return held.inside.load() == 1; }));
        std::atomic<int> returned{0}, leftAtReturn{-1};
        std::thread closer([&] {
            if (std::string(close) == "Drop")
                media.Drop(1);
            else
                media.AudioClose(1);
            // Copied as soon as the close has returned: 1 if the callback had ended by then, 0 if
            // it was still held.
            leftAtReturn = held.left.load();
            returned = 1;
        });
        // A close that does not wait returns while the callback is held; the bound
        // only ends the wait of one that does.
        vtest::Eventually([&] { return returned.load() == 1; }, 2000);
        // Set before the joins, as closer waits for the callback and the callback waits for
        // release.
        held.release = 1;
        closer.join();
        feeder.join();
        EXPECT_EQ(leftAtReturn.load(), 1) << "returned while the callback ran";
    }
    Held self;
    self.media = &media;
    self.closeFromInside = true;
    ASSERT_TRUE(media.AudioOpen(1, &Held::Data, &self));
    // Runs on the test's own thread, so a nested close that waited for its own callback would hang
    // here.
    media.AudioFrame(1, frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(self.left.load(), 1) << "a close from inside the callback returns";
}

TEST_F(Media, NoWindowNoDecoder)
{
    ASSERT_TRUE(media.OpenDisplay(0, nullptr));
    const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc.h264")), false);
    Feed(0, frames[0]);
    EXPECT_EQ(Journal(0).decoded, 0);
    EXPECT_FALSE(media.HasPicture(0));
}

TEST(MediaFolders, RootAndRecordFolders)
{
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
    // The drive letter goes and the rest is put under the home folder, while a path that starts
    // with a slash keeps its place and loses only the slash at its end.
    EXPECT_EQ(CDecodingMedia::MapRoot("D:\\PlayerRecord\\Record"), home + "/PlayerRecord/Record");
    EXPECT_EQ(CDecodingMedia::MapRoot("/srv/rec/"), "/srv/rec");
    struct Case {
        const char* in;
        const char* out;
    };
    // A name with . or .. as a part, an absolute path or a drive letter is refused whole and not
    // trimmed, so a/./b does not become a/b. In names that pass, backslashes turn into slashes,
    // double ones become one and the last one goes.
    const Case cases[] = {
        {"12345-Gate 1\\channel2", "12345-Gate 1/channel2"},
        {"DEV0001", "DEV0001"},
        {"a\\\\b\\", "a/b"},
        {"..\\x", ""},
        {"a\\..\\..\\x", ""},
        {".", ""},
        {"a/./b", ""},
        {"\\abs", ""},
        {"/abs", ""},
        {"C:\\x", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDecodingMedia::RelativeFolder(c.in), c.out) << c.in;
}

} // namespace

namespace {

// Holds the only worker of a pool until released.
struct BlockingJob : CDecodeJob {
    std::mutex m;
    std::condition_variable cv;
    // running tells Hold that the worker is inside Run; go tells Run to end. Both are guarded by
    // m.
    bool go = false, running = false;
    bool Run() override
    {
        std::unique_lock<std::mutex> hold(m);
        running = true;
        cv.notify_all();
        cv.wait(hold, [&] { return go; });
        running = false;
        // Cleared for the next Hold. If go stayed set, Run would pass straight through, and Hold
        // could wait for a running that is already false again.
        go = false;
        return false;
    }
    // Returns once the pool's worker is inside Run. With a pool of one, nothing fed after that is
    // decoded until Release.
    void Hold(CDecodePool& pool, const std::shared_ptr<BlockingJob>& self)
    {
        pool.Schedule(self);
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return running; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(m);
        go = true;
        cv.notify_all();
    }
};

TEST(VideoStreamQueue, AFullQueueDropsToTheNextKeyFrameCounted)
{
    CDecodePool pool(1);
    auto block = std::make_shared<BlockingJob>();
    vtest::MemoryTarget t(64, 48);
    auto stream = std::make_shared<CVideoStream>(pool);
    stream->SetTarget(std::make_unique<vtest::TargetRef>(t));
    const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc.h264")), false);
    ASSERT_EQ(frames.size(), 100u);
    kavex::Codec codec = kavex::Codec::None;
    auto feed = [&](size_t i) {
        kavex::VideoFrameInfo info;
        ASSERT_EQ(kavex::ParseVideoFrame(frames[i].data(), frames[i].size(), codec, &info), kavex::FrameError::None);
        codec = info.codec;
        stream->Input(frames[i].data(), frames[i].size(), info);
    };

    // 50 queued; the key frame at 50 finds the queue full: the 50 go, it stays.
    block->Hold(pool, block);
    for (size_t i = 0; i < 60; ++i)
        feed(i);
    EXPECT_EQ(stream->Counts().dropped, 50);
    block->Release();
    // The ten are frames 50 to 59, left in the queue when 0 to 49 were dropped.
    ASSERT_TRUE(vtest::Eventually([&] { return stream->Counts().decoded == 10; }));

    // Full at a P frame: the queue and every frame up to the next key frame go.
    block->Hold(pool, block);
    // Frames 60 to 99 put 40 in the queue and 0 to 9 fill it to 50, so frame 10, a P frame, finds
    // it full. The 50 queued and the 15 from 10 to 24 take the count from 50 to 115.
    for (size_t i = 60; i < 100; ++i)
        feed(i);
    for (size_t i = 0; i < 25; ++i)
        feed(i); // 100 frames since the key frame at 50: the next key is frame 0 again
    EXPECT_EQ(stream->Counts().dropped, 50 + 50 + 15) << "the 50 queued when frame 10 came, it, and 11 .. 24";
    block->Release();
    stream->Close();
}

} // namespace
