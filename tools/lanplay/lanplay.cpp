// lanplay: plays one LAN camera's live stream through the LAN channel, its frame
// ring and the play threads into the video library, then says what arrived.
//
//   lanplay --ip A --port P [--seconds N] [--out FILE] [--log PREFIX]
//
// --out writes the video the library took to FILE (Annex-B); --log writes the
// channel's log lines to PREFIX_yymmdd.txt.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/frames/frame_list.h"
#include "ruviru/lan/lan_play.h"
#include "ruviru/frames/play_thread_pool.h"
#include "util/log.h"

namespace {
// Returns 2 for main to pass on as the exit code, apart from the 1 that a failed run gives.
int Usage()
{
    std::fprintf(stderr, "usage: lanplay --ip A --port P [--seconds N] [--out FILE] [--log PREFIX]\n");
    return 2;
}
}

int main(int argc, char** argv)
{
    std::string ip, out, log;
    int port = -1, seconds = 10;
    // Options are taken in name and value pairs, so a last name without a value is never looked at
    // here; the parity test below refuses it.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--ip")
            ip = v;
        else if (a == "--port")
            port = std::atoi(v);
        else if (a == "--seconds")
            seconds = std::atoi(v);
        else if (a == "--out")
            out = v;
        else if (a == "--log")
            log = v;
        else
            return Usage();
    }
    // The program name plus whole pairs makes argc odd. atoi gives 0 for text that is not a
    // number, so such a port or duration ends here too.
    if (argc % 2 == 0 || ip.empty() || port <= 0 || seconds <= 0)
        return Usage();
    if (!log.empty())
        QoSetLogFile(log.c_str(), true, true, 0, 0);

    const int playId = KavexVideo_GetFreeId("lanplay:0");
    if (playId < 0 || KavexVideo_PlayWaitInputStreamX(playId, nullptr) != 1) {
        std::fprintf(stderr, "lanplay: the video library refused a play id\n");
        return 1;
    }
    // Set before the channel starts, so that the file can hold the stream from its first frame.
    if (!out.empty() && KavexVideoTest_SetVideoDump(playId, out.c_str()) != 1) {
        std::fprintf(stderr, "lanplay: cannot write %s\n", out.c_str());
        return 1;
    }

    CFrameList ring; // outlives the play threads
    CPlayThreadPool threads(CPlayThreadPool::kLan);
    threads.StartPlayThread(&LanFrameSink, nullptr, nullptr);
    ring.Attach(1, playId);
    threads.AddToPlayThread(&ring);
    // Declared after the ring and the threads, so it is destroyed before them on every return from
    // here on.
    CLanPlay channel;
    channel.InitPlay(&ring, playId, ip.c_str(), port, "admin", "", 0, 1);
    // Taken before the start, so the time printed includes connecting and shutting down: 250
    // frames in 10.5 s print as 23.8 per second even when the run was set to 10 s.
    const auto begin = std::chrono::steady_clock::now();
    if (!channel.Start(&CLanPlay::Start_Process)) {
        std::fprintf(stderr, "lanplay: cannot start the channel\n");
        threads.StopPlayThread();
        return 1;
    }
    std::printf("lanplay: playing %s:%d as play id %d for %d s\n", ip.c_str(), port, playId, seconds);
    // Without the flush a piped output could hold this line back until the run is over.
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Stopped from the source onwards: first the channel that was given the ring, then the ring's
    // tie to the play id, then the threads that serve it.
    channel.Stop();
    ring.Detach();
    threads.StopPlayThread();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!out.empty())
        KavexVideoTest_SetVideoDump(playId, nullptr);

    KavexVideoJournal j{};
    // Read while the play id is still held; KavexVideo_Stop comes after.
    KavexVideoTest_GetJournal(playId, &j);
    KavexVideo_Stop(playId);
    std::printf("lanplay: %lld frames in %.1f s (%.1f frames per second), %lld bytes, %lld key frames, "
                "%lld audio frames\n",
                static_cast<long long>(j.wholeFrames), took, j.wholeFrames / took,
                static_cast<long long>(j.wholeBytes), static_cast<long long>(j.keyFrames),
                static_cast<long long>(j.audioFrames));
    if (!out.empty())
        std::printf("lanplay: video written to %s\n", out.c_str());
    // One whole frame is enough for success; a run that brought only audio exits with 1.
    return j.wholeFrames > 0 ? 0 : 1;
}
