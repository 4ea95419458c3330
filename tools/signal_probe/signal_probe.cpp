// signal_probe: logs in to a signalling server, sends one catalogue message,
// prints what comes back and logs out.
//
//   signal_probe -s HOST:PORT -c CLIENT_ID -m MESSAGE [-d DEVICE:CHN] [-x FILE] [-w MS]
//
// MESSAGE: login (log in and out only), connect, getpua, vport, stop, xml (the
// text of FILE, sent unchanged to the device). Device messages connect the device
// first. Log lines and notify calls are printed as they happen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/win/module_path.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_requests.h"
#include "util/log.h"

namespace {

void PrintNotify(const char* text, int code, int success, void*)
{
    std::printf("notify code=%d success=%d text=%s\n", code, success & 0xFF, text);
    std::fflush(stdout);
}

void PrintLine(const char* line, void*)
{
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::printf("log %s\n", text.c_str());
    std::fflush(stdout);
}

int Usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s -s HOST:PORT -c CLIENT_ID -m login|connect|getpua|vport|stop|xml [-d DEVICE:CHN] "
                 "[-x FILE] [-w MS]\n",
                 self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string server, client, message, device = "DEV1:0", file;
    int waitMs = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        if (o == "-s")
            server = argv[i + 1];
        else if (o == "-c")
            client = argv[i + 1];
        else if (o == "-m")
            message = argv[i + 1];
        else if (o == "-d")
            device = argv[i + 1];
        else if (o == "-x")
            file = argv[i + 1];
        else if (o == "-w")
            waitMs = std::atoi(argv[i + 1]);
    }
    size_t colon = server.rfind(':');
    if (colon == std::string::npos || client.empty() || message.empty())
        return Usage(argv[0]);
    std::string host = server.substr(0, colon);
    int port = std::atoi(server.c_str() + colon + 1);

    std::string xml;
    if (message == "xml") {
        std::ifstream in(file);
        if (!in)
            return Usage(argv[0]);
        std::stringstream all;
        all << in.rdbuf();
        xml = all.str();
    }

    // Log lines go to log/SignalProbe_*.txt beside the program and to standard output.
    QoSetLogFile((GetProgramFolder() + "log/SignalProbe").c_str(), true, true, 0, 0);
    QoGlobalLog().SetLineHook(&PrintLine, nullptr);

    CP2PClientStack stack;
    stack.SetNotify(&PrintNotify, nullptr);
    stack.SetClientId(client.c_str());
    To_P2P_Server* s = stack.GetP2PServer(host.c_str(), port);
    if (!s || !s->conn.Connect(host.c_str(), port, client.c_str(), s, &stack)) {
        std::printf("login failed\n");
        return 1;
    }
    auto pause = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(waitMs)); };
    bool sent = true;
    if (message != "login") {
        sent = SendTcpCntReq(s, device.c_str());
        pause();
        if (message == "getpua")
            sent = SendGetPuaReq(s, device.c_str());
        else if (message == "vport")
            sent = SendGetVPortReq(s, device.c_str());
        else if (message == "stop")
            sent = SendStopVideoReq(s, device.c_str(), 1);
        else if (message == "xml")
            sent = SendXmlToDevice(xml.c_str(), device.c_str(), &stack);
        else if (message != "connect")
            return Usage(argv[0]);
        if (message != "connect")
            pause();
    }
    PUCLogout(&stack);
    pause();
    std::printf("%s\n", sent ? "sent" : "send failed");
    return sent ? 0 : 1;
}
