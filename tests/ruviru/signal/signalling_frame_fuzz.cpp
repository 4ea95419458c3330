// A byte stream from the signalling server cut into frames as the connection's
// receive loop cuts it (head, text and NUL, heartbeats), each text then through
// the dispatcher with a device record and a pending device-information request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_dispatch.h"
#include "ruviru/signal/signal_frame.h"

namespace {

class Refuse : public IP2PHandover {
public:
    bool OnVideoPorts(CP2PClientStack&, CPuaNode&) override { return false; }
    bool OpenVideoChannel(CP2PClientStack&, CPuaNode&) override { return false; }
    bool CloseVideoChannel(CP2PClientStack&, CPuaNode&) override { return false; }
    bool OnMemoryCardReply(CP2PClientStack&, int, const char*) override { return false; }
    void ShowStatus(CP2PClientStack&, CPuaNode&, const char*) override {}
};

int Info(const char*, const S_PUA_INFO* info, void*)
{
    return info->chnCount;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CP2PClientStack stack;
    Refuse handover;
    stack.SetHandover(&handover);
    To_P2P_Server* server = stack.GetP2PServer("127.0.0.1", 1);
    CPuaNode* node = stack.GetOrAddPua("D1:0");
    node->pServer = server;
    node->bGetPuaInfo = 1;
    node->fnPuaInfo = &Info;

    std::size_t at = 0;
    std::vector<char> buffer;
    while (at < size) {
        std::uint16_t length = 0;
        if (!ParseSignalHeader({data + at, size - at}, &length))
            break;
        at += kSignalHeaderSize;
        const std::size_t need = SignalBodySize(length);
        if (need == 0)
            continue; // heartbeat
        if (need > size - at)
            break; // the server went away mid-frame
        // Exactly the frame and the one byte the loop keeps behind it.
        buffer.assign(need + 1, 'x');
        std::memcpy(buffer.data(), data + at, need);
        at += need;
        const char* text = SignalBodyText(buffer, length);
        if (!text || std::strlen(text) > length)
            __builtin_trap();
        OnRecvP2PMessage(server, text, &stack);
    }
    return 0;
}
