/*
 * Feeds made-up frames and calls in right and wrong order to the play ids of the video library,
 * then checks the answers against the journal the library keeps for each id. A key reserves an id,
 * a wait call makes it ready for input, and Stop ends it while its journal stays readable. The
 * fixture resets the library before and after each test, so ids and counts start afresh. Talk
 * tests pass a sink as the cookie and count what arrives; they shorten the library's talk interval
 * and put 40 back at their end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "tests/platform/video/no_sound_server.h"

namespace {

// The talk tests expect silence: no sound server, whatever runs on the machine.
[[maybe_unused]] ::testing::Environment* const g_noSound =
    ::testing::AddGlobalTestEnvironment(new vtest::NoSoundServerEnvironment);

using Bytes = std::vector<unsigned char>;

class Video : public ::testing::Test {
protected:
    void SetUp() override { KavexVideoTest_Reset(); }
    void TearDown() override { KavexVideoTest_Reset(); }

    static KavexVideoJournal Journal(int id)
    {
        // Zeroed first, so a failed read compares against zeros and not against garbage. The check
        // is an EXPECT because GoogleTest's ASSERT macros can only be used in functions that
        // return void.
        KavexVideoJournal j{};
        EXPECT_EQ(KavexVideoTest_GetJournal(id, &j), 1);
        return j;
    }

    // An id that is ready to take input.
    static int Ready(const char* key)
    {
        // Goes through both steps input needs, reserving the id and waiting. The window handle is
        // a made-up number that belongs to no window, so nothing sent to such an id can be drawn.
        int id = KavexVideo_GetFreeId(key);
        EXPECT_GE(id, 0);
        EXPECT_EQ(KavexVideo_PlayWaitInputStreamX(id, reinterpret_cast<KAVEX_HWND>(0x1234)), 1);
        return id;
    }

    // The process id in the name keeps test runs going on at the same time from writing to one
    // file.
    static std::string TempPath(const char* name)
    {
        return std::string(::testing::TempDir()) + name + std::to_string(getpid());
    }
};

// Three H.264 units behind 4-byte start codes. The low five bits of the byte after a start code
// give the type: 0x67 is 7 (SPS), 0x68 is 8 (PPS) and 0x65 is 5 (IDR).
const Bytes kKeyFrame = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, 0x84};
// One unit of type 1, since 0x41 & 0x1F = 1: a slice of a picture that is not a key frame.
const Bytes kPFrame = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
// Begins almost like a start code, but with a 2 in place of the 1, so a search for units must not
// stop here.
const Bytes kAudio = {0, 0, 0, 2, 0x11, 0x22, 0x33};

// Waits (bounded) until the predicate holds; never a fixed sleep.
template <class F> bool Eventually(F f)
{
    // Up to 5000 pauses of at least 1 ms, so it gives up after five seconds or somewhat more. The
    // check after the loop catches a predicate that came true during the last pause.
    for (int i = 0; i < 5000; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
}

TEST_F(Video, PlayIdsByKey)
{
    EXPECT_EQ(KavexVideo_GetFreeId(nullptr), -1);
    EXPECT_EQ(KavexVideo_GetFreeId(""), -1);
    std::vector<int> ids;
    // Takes every id there is. They are handed out from 0 upwards, which holds here because SetUp
    // has just reset the library.
    for (int i = 0; i < KAVEXVIDEO_MAX_ID; ++i) {
        std::string key = "DEV" + std::to_string(i) + ":0";
        ids.push_back(KavexVideo_GetFreeId(key.c_str()));
        EXPECT_EQ(ids.back(), i);
    }
    // With no id left, a known key is still answered, so a live key has to be looked up before a
    // free id is sought.
    EXPECT_EQ(KavexVideo_GetFreeId("DEV5:0"), 5) << "a live key keeps its id";
    EXPECT_EQ(KavexVideo_GetFreeId("one too many"), -1);

    // Makes 7 the one free id, so the next new key must be given it.
    EXPECT_EQ(KavexVideo_Stop(7), 1);
    EXPECT_EQ(KavexVideo_Stop(7), 0) << "stopped twice";
    EXPECT_EQ(Journal(7).state, KAVEXVIDEO_STOPPED);
    EXPECT_STREQ(Journal(7).key, "DEV7:0") << "the journal stays readable after Stop";
    EXPECT_EQ(KavexVideo_GetFreeId("PLAY_AVI"), 7);
    EXPECT_STREQ(Journal(7).key, "PLAY_AVI");
    // Reuse starts a new journal: the count is 0 although this id was stopped a moment ago.
    EXPECT_EQ(Journal(7).stops, 0);

    EXPECT_EQ(KavexVideo_Stop(-1), 0);
    EXPECT_EQ(KavexVideo_Stop(128), 0);
    KavexVideoJournal j;
    EXPECT_EQ(KavexVideoTest_GetJournal(128, &j), 0);
}

TEST_F(Video, CallOrder)
{
    int id = KavexVideo_GetFreeId("A:1");
    // This call and the next are refused because no wait has been made yet. They count as order
    // errors and not as inputs, so the total of 5 below leaves them out.
    EXPECT_EQ(KavexVideo_InputStreamData1(id, kPFrame.data(), kPFrame.size()), 0) << "input before a wait";
    EXPECT_EQ(KavexVideo_OpenStreamX(id), 0);
    EXPECT_EQ(Journal(id).orderErrors, 2);

    EXPECT_EQ(KavexVideo_PlayWaitInputStreamX(id, reinterpret_cast<KAVEX_HWND>(0x99)), 1);
    EXPECT_EQ(KavexVideo_OpenStreamX(id), 1);
    EXPECT_EQ(KavexVideo_OpenStreamX(id), 1) << "each reconnect opens again";
    EXPECT_EQ(KavexVideo_InputStreamData1(id, kKeyFrame.data(), kKeyFrame.size()), 1);
    EXPECT_EQ(KavexVideo_InputStreamData1(id, kPFrame.data(), kPFrame.size()), 1);
    // The first five bytes go in as a payload without the marker, then all eight with it, which
    // gives 13 RTP bytes and one marker.
    EXPECT_EQ(KavexVideo_InputStreamData2(id, 96, 0, kPFrame.data(), 5), 1);
    EXPECT_EQ(KavexVideo_InputStreamData2(id, 96, 1, kPFrame.data(), kPFrame.size()), 1);
    EXPECT_EQ(KavexVideo_AudioInputStreamData(id, kAudio.data(), kAudio.size()), 1);
    // Missing data and a length of 0 are refused on a ready id too, and neither shows in the
    // counts below.
    EXPECT_EQ(KavexVideo_InputStreamData1(id, nullptr, 5), 0);
    EXPECT_EQ(KavexVideo_InputStreamData1(id, kPFrame.data(), 0), 0);

    KavexVideoJournal j = Journal(id);
    EXPECT_EQ(j.state, KAVEXVIDEO_WAITING);
    EXPECT_EQ(j.waitKind, KAVEXVIDEO_WAIT_X);
    EXPECT_EQ(j.window, 0x99u);
    EXPECT_EQ(j.opens, 2);
    EXPECT_EQ(j.wholeFrames, 2);
    // 21 + 8 = 29 bytes; the RTP payloads are counted apart from whole frames.
    EXPECT_EQ(j.wholeBytes, static_cast<std::int64_t>(kKeyFrame.size() + kPFrame.size()));
    EXPECT_EQ(j.rtpPayloads, 2);
    EXPECT_EQ(j.rtpBytes, static_cast<std::int64_t>(5 + kPFrame.size()));
    EXPECT_EQ(j.rtpMarkers, 1);
    EXPECT_EQ(j.audioFrames, 1);
    EXPECT_EQ(j.audioBytes, static_cast<std::int64_t>(kAudio.size()));
    EXPECT_EQ(j.inputs, 5);

    // The time of each input, in order.
    KavexVideoInput in[8];
    // The array has room for 8, so the 5 answered is the number of inputs recorded and not a limit
    // of the buffer.
    ASSERT_EQ(KavexVideoTest_GetInputs(id, 0, in, 8), 5);
    const int kinds[5] = {KAVEXVIDEO_IN_WHOLE, KAVEXVIDEO_IN_WHOLE, KAVEXVIDEO_IN_RTP, KAVEXVIDEO_IN_RTP,
                          KAVEXVIDEO_IN_AUDIO};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(in[i].index, i);
        EXPECT_EQ(in[i].kind, kinds[i]);
        // The first input has none before it. Equal ticks are allowed, since two calls can fall
        // within the same tick.
        if (i) {
            EXPECT_GE(in[i].tick, in[i - 1].tick);
        }
    }
    EXPECT_EQ(in[3].marker, 1);
    EXPECT_EQ(in[3].payloadType, 96);
    EXPECT_EQ(in[0].key, 1);
    // Starting at index 3 of 5 leaves the inputs 3 and 4.
    EXPECT_EQ(KavexVideoTest_GetInputs(id, 3, in, 8), 2);

    EXPECT_EQ(KavexVideo_Stop(id), 1);
    // After the Stop this input and the message below are refused and counted as late calls, while
    // the count of whole frames stays at 2.
    EXPECT_EQ(KavexVideo_InputStreamData1(id, kPFrame.data(), kPFrame.size()), 0);
    EXPECT_EQ(KavexVideo_ShowMessage(id, "late"), 0);
    j = Journal(id);
    EXPECT_EQ(j.lateCalls, 2);
    EXPECT_EQ(j.wholeFrames, 2);
}

// Made-up frames: the journal tells key frames by their units, though none of
// them decodes to a picture.
TEST_F(Video, KeyFramesInTheJournal)
{
    struct Case {
        const char* name;
        bool rtp;
        Bytes bytes;
        bool key;
    };
    // The last rows probe the edges of the search. In 9, 0, 1, 0, 0, 1, 0x65 the first 1 has a
    // single zero before it, and the real start code begins at index 3. A type byte in the very
    // last place must still be read, and a start code with nothing behind it must not make the
    // search read past the end.
    const Case cases[] = {
        {"P frame", false, kPFrame, false},
        {"SPS frame", false, kKeyFrame, true},
        {"IDR after 3-byte start code", false, {0, 0, 1, 0x65, 0x88}, true},
        {"private 36-byte header, then SPS", false,
         [] {
             Bytes b(44, 0);
             b[3] = 0x0C;
             // The start code lies at 36 to 39 and the SPS type byte at 40, so the search must go
             // on past the header and not judge the frame by its first bytes.
             b[36] = 0, b[37] = 0, b[38] = 0, b[39] = 1, b[40] = 0x67;
             return b;
         }(),
         true},
        {"RTP single unit, non-key", true, {0, 0, 0, 1, 0x41, 1}, false},
        {"RTP rebuilt IDR fragment start", true, {0, 0, 0, 1, 0x65, 1, 2}, true},
        {"audio-like start code", false, kAudio, false},
        {"IDR after a 1 with one zero before it", false, {9, 0, 1, 0, 0, 1, 0x65}, true},
        {"SPS as the last byte", false, {9, 9, 9, 9, 0, 0, 1, 0x67}, true},
        {"start code ending the input", false, {0x41, 9, 9, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A reset for each case lets the same key be used again and starts the counts at 0, so
        // what is found below comes from this case's single input.
        KavexVideoTest_Reset();
        int id = Ready("K:0");
        EXPECT_NE(KavexVideo_ShowIsRegular(id), 0);
        if (c.rtp)
            KavexVideo_InputStreamData2(id, 96, 1, c.bytes.data(), c.bytes.size());
        else
            KavexVideo_InputStreamData1(id, c.bytes.data(), c.bytes.size());
        // Any answer but 0 means there is no picture. It stays so after a key frame, because none
        // of these bytes can be decoded.
        EXPECT_NE(KavexVideo_ShowIsRegular(id), 0);
        EXPECT_EQ(Journal(id).keyFrames, c.key ? 1 : 0);
        // This is the index of the first key input: 0, as a case sends just one input, or -1 if no
        // key frame came.
        EXPECT_EQ(Journal(id).firstKeyInput, c.key ? 0 : -1);
    }
    EXPECT_NE(KavexVideo_ShowIsRegular(-1), 0);
    EXPECT_NE(KavexVideo_ShowIsRegular(100), 0) << "a free id has no picture";
}

TEST_F(Video, StatusText)
{
    int id = KavexVideo_GetFreeId("S:0");
    EXPECT_EQ(KavexVideo_ShowMessage(id, "Logging on to server."), 1);
    EXPECT_STREQ(Journal(id).message, "Logging on to server.");
    // Text outside ASCII, trailing space included, must come back byte for byte.
    EXPECT_EQ(KavexVideo_ShowMessage(id, "等待视频流 ... "), 1);
    EXPECT_STREQ(Journal(id).message, "等待视频流 ... ");
    EXPECT_EQ(KavexVideo_ShowMessage(id, ""), 1);
    EXPECT_STREQ(Journal(id).message, "");
    // Text that is too long is cut and not refused: of 400 characters the journal keeps the first
    // 255.
    std::string longText(400, 'x');
    EXPECT_EQ(KavexVideo_ShowMessage(id, longText.c_str()), 1);
    EXPECT_EQ(std::string(Journal(id).message), std::string(255, 'x'));
}

TEST_F(Video, DumpHoldsTheVideoAsItCame)
{
    int id = Ready("D:0");
    std::string path = TempPath("video_dump");
    ASSERT_EQ(KavexVideoTest_SetVideoDump(id, path.c_str()), 1);
    Bytes expected;
    // Both helpers send the bytes and append them to the expected content in the same step, so the
    // file is checked for order as well as for content.
    auto whole = [&](const Bytes& b) {
        KavexVideo_InputStreamData1(id, b.data(), b.size());
        expected.insert(expected.end(), b.begin(), b.end());
    };
    auto rtp = [&](const Bytes& b, int marker) {
        KavexVideo_InputStreamData2(id, 96, marker, b.data(), b.size());
        expected.insert(expected.end(), b.begin(), b.end());
    };
    whole(kKeyFrame);
    KavexVideo_AudioInputStreamData(id, kAudio.data(), kAudio.size()); // audio is not video
    whole(kPFrame);
    rtp({0, 0, 0, 1, 0x65, 0x10, 0x11}, 0); // rebuilt start fragment
    rtp({0x12, 0x13, 0x14}, 1);             // its continuation
    KavexVideo_Stop(id);                    // closes the file
    // Read only after the Stop, since bytes still buffered in an open file could be missing here.
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    Bytes got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, expected);
    std::remove(path.c_str());
}

TEST_F(Video, RefusalsTheCallersHandle)
{
    int id = KavexVideo_GetFreeId("R:0");
    // The switch makes the waits refuse. The handle is null both here and in the wait that
    // succeeds further down, so the null is not the reason for the refusal.
    KavexVideoTest_RefuseWindows(1);
    EXPECT_EQ(KavexVideo_PlayWaitInputStreamX(id, nullptr), 0);
    EXPECT_EQ(KavexVideo_PlayWaitInputStream_OLD(id, nullptr), 0);
    EXPECT_EQ(Journal(id).refusedWaits, 2);
    // A refused wait leaves the id reserved, so the caller can try again on the same id, as
    // happens below.
    EXPECT_EQ(Journal(id).state, KAVEXVIDEO_RESERVED);
    KavexVideoTest_RefuseWindows(0);
    EXPECT_EQ(KavexVideo_PlayWaitInputStream_OLD(id, nullptr), 1);
    EXPECT_EQ(Journal(id).waitKind, KAVEXVIDEO_WAIT_OLD);

    // An absolute record folder is refused: the folder lies below the record root.
    int rec = KavexVideo_GetFreeId("DEV");
    EXPECT_EQ(KavexVideo_JustKinescopeWaitInputStream(rec, "DEV", "/tmp", 0, 0), 0);
    EXPECT_EQ(KavexVideo_JustKinescopeWaitInputStream_Ex(rec, "DEV", "/tmp", 0), 0);
    EXPECT_EQ(KavexVideo_Kinescope_Ex(id, "DEV", "/tmp", 0), 0);
    EXPECT_EQ(KavexVideo_PlayJustKinescopeKavexDevice(rec, nullptr), 0);
    // The refused record calls must not move the id on: it is still reserved and has not become a
    // waiting one.
    EXPECT_EQ(Journal(rec).state, KAVEXVIDEO_RESERVED);
}

// Receives talk frames through the cookie. The counter is atomic, so a test can poll it without
// the lock, and it goes up after the frame is stored: a count of 3 means that at least three
// frames are in the vector.
struct TalkSink {
    std::mutex lock;
    std::vector<Bytes> frames;
    std::atomic<int> count{0};
    static int Send(void* cookie, const unsigned char* data, int len)
    {
        auto* self = static_cast<TalkSink*>(cookie);
        std::lock_guard<std::mutex> hold(self->lock);
        self->frames.emplace_back(data, data + len);
        ++self->count;
        return 0;
    }
};

TEST_F(Video, TalkFramesUntilSpeakClose)
{
    // An interval of 2 instead of 40 brings the three frames quickly; the last line of the test
    // sets 40 again for the tests that follow.
    KavexVideoTest_SetTalkInterval(2);
    int id = Ready("T:0");
    TalkSink sink;
    EXPECT_EQ(KavexVideo_SpeakOpen(id, "T", nullptr, nullptr, &sink, 0), 0) << "no send callback";
    ASSERT_EQ(KavexVideo_SpeakOpen(id, "T", nullptr, &TalkSink::Send, &sink, 1), 1);
    ASSERT_TRUE(Eventually([&] { return sink.count >= 3; }));
    EXPECT_EQ(KavexVideo_SpeakClose(id), 1);
    // Read once SpeakClose has returned, because frames may still arrive until then. The pause
    // below gives a talk that is still running time to betray itself.
    const int after = sink.count;
    EXPECT_EQ(KavexVideo_SpeakClose(id), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink.count, after) << "no frame after SpeakClose";
    KavexVideoJournal j = Journal(id);
    EXPECT_EQ(j.talkFrames, after);
    // The last argument of SpeakOpen comes back here; the refused open before it passed 0.
    EXPECT_EQ(j.speakEncoding, 1);
    EXPECT_EQ(j.speaking, 0);
    // No sound server: silence, as talk packets of 40 ms of A-law.
    std::lock_guard<std::mutex> hold(sink.lock);
    for (const Bytes& f : sink.frames) {
        // The header is 27 bytes, so 27 + 320 = 347. A wrong size ends the test here, before the
        // bytes below are indexed. Numbers are stored low byte first: 8000 is 0x40, 0x1F at
        // offsets 15 and 16.
        ASSERT_EQ(f.size(), 347u);
        EXPECT_EQ(f[0], 0x02);
        EXPECT_EQ(f[1] | f[2] << 8, 344);
        EXPECT_EQ(f[11] | f[12] << 8, 320);
        EXPECT_EQ(f[15] | f[16] << 8, 8000);
        EXPECT_EQ(f[27], 0xD5) << "A-law silence";
        EXPECT_EQ(Bytes(f.begin() + 27, f.end()), Bytes(320, 0xD5));
    }
    KavexVideoTest_SetTalkInterval(40);
}

TEST_F(Video, StopEndsTalk)
{
    KavexVideoTest_SetTalkInterval(2);
    int id = Ready("T:1");
    TalkSink sink;
    ASSERT_EQ(KavexVideo_SpeakOpen(id, "T", nullptr, &TalkSink::Send, &sink, 0), 1);
    ASSERT_TRUE(Eventually([&] { return sink.count >= 1; }));
    // Stop alone has to end the talk, with no SpeakClose before it. The sink is a local, so a
    // frame sent after the test returns would write to a destroyed object.
    KavexVideo_Stop(id);
    const int after = sink.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink.count, after);
    KavexVideoTest_SetTalkInterval(40);
}

// A Stop landing while SpeakOpen starts the talk: whatever SpeakOpen answers, once
// both have returned nothing may call the sender (whose cookie the caller frees).
TEST_F(Video, StopRacingSpeakOpenLeavesNoTalk)
{
    KavexVideoTest_SetTalkInterval(1);
    for (int round = 0; round < 300; ++round) {
        const std::string key = "R:" + std::to_string(round);
        const int id = Ready(key.c_str());
        TalkSink sink;
        std::atomic<bool> go{false};
        // Stops land at a spread of moments through SpeakOpen.
        const auto delay = std::chrono::microseconds(round % 60);
        // Spins and does not sleep, because a sleep could overshoot a delay of 0 to 59
        // microseconds by far. Waiting for the flag keeps the time it takes to start the thread
        // out of the delay. Over 300 rounds each delay is tried five times.
        std::thread stopper([&] {
            while (!go.load()) {
            }
            const auto until = std::chrono::steady_clock::now() + delay;
            while (std::chrono::steady_clock::now() < until) {
            }
            KavexVideo_Stop(id);
        });
        go.store(true);
        // The answer is ignored: the Stop may land before, during or after this call, so both
        // success and refusal are right.
        KavexVideo_SpeakOpen(id, "R", nullptr, &TalkSink::Send, &sink, 0);
        // After the join both calls have returned, and from here on the count must stand still.
        // The sink is destroyed at the end of the round, so a later call would touch a dead
        // object.
        stopper.join();
        const int after = sink.count;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(sink.count, after) << "talk still running after Stop, round " << round;
    }
    KavexVideoTest_SetTalkInterval(40);
}

TEST_F(Video, StartUpSetters)
{
    EXPECT_EQ(KavexVideo_InitLog(), 1);
    EXPECT_EQ(KavexVideo_SetRecPathlistStr("/home/u/PlayerRecord/Record"), 1);
    EXPECT_EQ(KavexVideo_SetRecBasicFreeSpace(2048), 1);
    EXPECT_EQ(KavexVideo_SetUseDDraw(1), 1);
    KavexVideoSetup s{};
    ASSERT_EQ(KavexVideoTest_GetSetup(&s), 1);
    // Counts the four setters above and no others, which relies on the reset in SetUp.
    EXPECT_EQ(s.calls, 4);
    // The journal numbers the setters 1 to 4 in the order they were called, so swapping two of the
    // calls above would fail here.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.order[i], i + 1);
    EXPECT_STREQ(s.recordFolder, "/home/u/PlayerRecord/Record");
    EXPECT_EQ(s.freeSpace, 2048);
    EXPECT_EQ(s.useDDraw, 1);
}

} // namespace
