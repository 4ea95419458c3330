// The simulated device media side or relay server as a program:
//   simmedia listen PORT ID CHN FRAMES     the device listens (the client connects)
//   simmedia connect IP PORT ID CHN FRAMES the device connects to the client
//   simmedia udp PORT CLIENTIP CLIENTPORT ID CHN FRAMES
//   simmedia relay PORT ERRORCODE FRAMES
// FRAMES small key frames are streamed; it runs until killed or stdin ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "sim/media/device_media.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: see the head of simmedia_main.cpp\n");
        return 2;
    }
    const std::string mode = argv[1];
    sim::MediaScript script;
    auto frames = [&](const char* count) {
        for (int i = 0, n = std::atoi(count); i < n; ++i)
            script.frames.push_back(std::string("\0\0\0\x01\x67", 5) + std::to_string(i));
        script.frameGapMs = 40;
    };
    sim::DeviceMedia media;
    bool ok = false;
    if (mode == "listen" && argc == 6) {
        script.deviceId = argv[3];
        script.channel = std::atoi(argv[4]);
        frames(argv[5]);
        media.SetScript(script);
        ok = media.ListenTcp(std::atoi(argv[2]));
    } else if (mode == "connect" && argc == 7) {
        script.deviceId = argv[4];
        script.channel = std::atoi(argv[5]);
        frames(argv[6]);
        media.SetScript(script);
        ok = media.ConnectTcp(argv[2], std::atoi(argv[3]));
    } else if (mode == "udp" && argc == 8) {
        script.deviceId = argv[5];
        script.channel = std::atoi(argv[6]);
        frames(argv[7]);
        media.SetScript(script);
        ok = media.StartUdp("127.0.0.1", std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
    } else if (mode == "relay" && argc == 5) {
        script.relayErrorCode = std::atoi(argv[3]);
        frames(argv[4]);
        media.SetScript(script);
        ok = media.ListenRelay(std::atoi(argv[2]));
    }
    if (!ok) {
        std::fprintf(stderr, "simmedia: bad arguments or the socket failed\n");
        return 1;
    }
    std::printf("port %d\n", mode == "udp" ? media.UdpPort() : media.TcpPort());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::printf("answered %d, received %zu bytes, keep-alives %d\n", media.Answered() ? 1 : 0,
                media.Received().size(), media.KeepAlives());
    return 0;
}
