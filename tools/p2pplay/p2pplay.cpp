// p2pplay: plays one device through Ruviru's exports (libruviru.so), as the
// client does: login to the signalling server, connect, play into the video
// library; then says which notifies came and how many frames the library took.
//
//   p2pplay --server A --port P --device ID [--relay A --relay-port P]
//           [--frames N] [--seconds N] [--stun A --stun-port P]
//
// It waits until N frames (default 1) reached the video library or N seconds
// (default 30) passed. The STUN host defaults to 127.0.0.1 so that nothing is
// asked of a server outside. Exit code 0 when the N frames came.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/ruviru.h"

namespace {
int Usage()
{
    std::fprintf(stderr, "usage: p2pplay --server A --port P --device ID [--relay A --relay-port P] [--frames N] "
                         "[--seconds N] [--stun A --stun-port P]\n");
    return 2;
}

std::mutex g_printing;

void OnNotify(const char* text, int code, int success, void*)
{
    std::lock_guard<std::mutex> hold(g_printing);
    std::printf("p2pplay: notify %s code %d success %d\n", text ? text : "", code, success & 0xFF);
    std::fflush(stdout);
}
}

int main(int argc, char** argv)
{
    std::string server, device, relay, stun = "127.0.0.1";
    int port = -1, relayPort = 0, frames = 1, seconds = 30, stunPort = 3478;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--server")
            server = v;
        else if (a == "--port")
            port = std::atoi(v);
        else if (a == "--device")
            device = v;
        else if (a == "--relay")
            relay = v;
        else if (a == "--relay-port")
            relayPort = std::atoi(v);
        else if (a == "--frames")
            frames = std::atoi(v);
        else if (a == "--seconds")
            seconds = std::atoi(v);
        else if (a == "--stun")
            stun = v;
        else if (a == "--stun-port")
            stunPort = std::atoi(v);
        else
            return Usage();
    }
    S_P2P_INIT_PARAM param{};
    if (argc % 2 == 0 || server.empty() || device.empty() || port <= 0 || port > 65535 || frames <= 0 ||
        seconds <= 0 || relayPort < 0 || relayPort > 65535 || server.size() >= sizeof param.serverHost ||
        stun.size() >= sizeof param.stunHost)
        return Usage();

    const std::string key = device + ":0";
    const int screen = KavexVideo_GetFreeId(key.c_str());
    if (screen < 0 || KavexVideo_PlayWaitInputStreamX(screen, nullptr) != 1) {
        std::fprintf(stderr, "p2pplay: the video library refused a play id\n");
        return 1;
    }
    std::snprintf(param.stunHost, sizeof param.stunHost, "%s", stun.c_str());
    param.stunPort = stunPort;
    std::snprintf(param.serverHost, sizeof param.serverHost, "%s", server.c_str());
    param.serverPort = port;
    KavexRuviru_SetP2pParameter("P2PPLAY", &OnNotify, nullptr);
    if (KavexRuviru_InitP2p(param) != 1) {
        std::fprintf(stderr, "p2pplay: InitP2p failed\n");
        KavexVideo_Stop(screen);
        return 1;
    }
    const auto begin = std::chrono::steady_clock::now();
    const int asked = KavexRuviru_PlayDevice(screen, nullptr, device.c_str(), server.c_str(), port, relay.c_str(),
                                             relayPort, 0, 1);
    KavexVideoJournal j{};
    if (asked == 1) {
        {
            std::lock_guard<std::mutex> hold(g_printing);
            std::printf("p2pplay: playing %s through %s:%d as play id %d\n", device.c_str(), server.c_str(), port,
                        screen);
            std::fflush(stdout);
        }
        const auto end = begin + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            KavexVideoTest_GetJournal(screen, &j);
            if (j.wholeFrames >= frames)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        KavexRuviru_StopVideo(screen);
    } else {
        std::fprintf(stderr, "p2pplay: PlayDevice refused %s\n", device.c_str());
    }
    KavexRuviru_LogoutServer();
    KavexVideoTest_GetJournal(screen, &j);
    KavexVideo_Stop(screen);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::lock_guard<std::mutex> hold(g_printing);
    std::printf("p2pplay: the video library got %lld frames (%lld bytes, %lld key frames) in %.1f s\n",
                static_cast<long long>(j.wholeFrames), static_cast<long long>(j.wholeBytes),
                static_cast<long long>(j.keyFrames), took);
    return asked == 1 && j.wholeFrames >= frames ? 0 : 1;
}
