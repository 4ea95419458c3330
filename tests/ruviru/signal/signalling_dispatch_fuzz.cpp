// Any text through the dispatcher, with a device record, a hand-over and a
// pending device-information request in place.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_dispatch.h"

namespace {

// Turns down each request that can be refused, so the dispatcher takes its failure branches after
// a hand-over call.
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
    // Reads through the record pointer, so a bad one shows up here.
    return info->chnCount;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size); // terminated, as the receive buffer is
    // A new stack for each input: no login flag or record carries over, and a failing input fails
    // again on its own.
    CP2PClientStack stack;
    Refuse handover;
    stack.SetHandover(&handover);
    To_P2P_Server* server = stack.GetP2PServer("127.0.0.1", 1);
    // Channel 2 has no record, so a reply can name a device channel that is unknown as well as one
    // that is known.
    for (const char* key : {"D1:0", "D1:1", "D1:3"}) {
        CPuaNode* node = stack.GetOrAddPua(key);
        node->pServer = server;
        node->bGetPuaInfo = 1;
        node->fnPuaInfo = &Info;
    }
    // Either result is fine; the run looks for crashes and sanitizer reports.
    OnRecvP2PMessage(server, text.c_str(), &stack);
    return 0;
}
