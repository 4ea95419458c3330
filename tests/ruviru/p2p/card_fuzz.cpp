// The memory-card replies and the download stream as outside input. The first
// byte picks the reply kind (play, stop, download) or the download stream; a
// reply goes to the stack's reply handling (one record known, so both the
// known and the unknown key paths run), the stream through the receive loop
// with a file length taken from the next four bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ruviru/p2p/card_texts.h"
#include "ruviru/p2p/p2p_client_stack.h"

namespace {
CP2PClientStack& Stack()
{
    static CP2PClientStack* stack = [] {
        auto* s = new CP2PClientStack; // lives for the whole run
        s->AddPuaLocked("D1:0");
        return s;
    }();
    return *stack;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int kind = data[0] % 4;
    if (kind < 3) {
        static const int kCodes[] = {MsgCode_GetRecVideoResp, MsgCode_StopRecVideoResp, MsgCode_DownRecVideoResp};
        const std::string xml(reinterpret_cast<const char*>(data + 1), size - 1);
        CP2PClientStack& stack = Stack();
        stack.OnMemoryCardReply(stack, kCodes[kind], xml.c_str());
        ReadCardReply(xml.c_str());
        std::string inner;
        SdRequestType(xml.c_str(), &inner);
        return 0;
    }
    if (size < 5)
        return 0;
    int fileLength = 0;
    std::memcpy(&fileLength, data + 1, 4);
    const std::uint8_t* p = data + 5;
    std::size_t left = size - 5;
    DownStream s;
    s.recvAll = [&](void* b, int n) {
        if (n < 0 || left < static_cast<std::size_t>(n))
            return false;
        std::memcpy(b, p, static_cast<std::size_t>(n));
        p += n;
        left -= static_cast<std::size_t>(n);
        return true;
    };
    s.fileLength = [&] { return fileLength; };
    s.running = [] { return true; };
    s.block = [](const std::uint8_t*, std::uint32_t n, long long) { return DownBlockLengthOk(n); };
    long long received = 0;
    ReceiveDownStream(s, &received);
    return 0;
}
