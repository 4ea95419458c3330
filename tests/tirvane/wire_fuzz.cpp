// A byte stream from the account server as the client reads it: the greeting
// (header and key), then replies framed by their headers, each whole body
// handed to the catalogue's parser for its command.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tirvane/message_catalogue.h"
#include "tirvane/wire.h"

namespace {
void Ignore(void*, void*) {}
// Server names are never looked up here.
bool NoLookup(const std::string&, std::string*) { return false; }
// The commands whose replies the client hands to the catalogue.
bool Parsed(std::uint8_t command)
{
    for (std::uint8_t c : {0x87, 0x88, 0x96, 0x89, 0x8A, 0x8B, 0x9A})
        if (command == c) return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tirvane;
    static CTirvaneCatalogue* catalogue = [] {
        auto* c = new CTirvaneCatalogue;
        c->SetResolver(NoLookup);
        return c;
    }();
    std::span<const std::uint8_t> rest(data, size);
    SkHeader h;
    if (!DecodeHeader(rest, &h))
        return 0;
    rest = rest.subspan(kHeaderSize);
    std::size_t keep = 0;
    if (!GreetingKeyLength(h, &keep))
        return 0;
    if (keep > kMaxGreetingKey || keep > h.length)
        __builtin_trap();
    if (h.length > rest.size())
        return 0;
    std::uint8_t key[kMaxGreetingKey];
    std::memcpy(key, rest.data(), keep);
    rest = rest.subspan(h.length);

    const std::vector<std::uint8_t> noCopy;
    std::vector<std::uint8_t> body;
    while (DecodeHeader(rest, &h)) {
        rest = rest.subspan(kHeaderSize);
        if (!ReplyHeaderOk(h))
            break; // the connection is dropped
        const bool complete = h.length <= rest.size();
        if (complete) {
            // A copy of exactly the body, so that a read past it is caught.
            body.assign(rest.begin(), rest.begin() + h.length);
            rest = rest.subspan(h.length);
        }
        if (h.type == kRequestType && Parsed(h.command))
            catalogue->DeliverReply(h.command, complete ? body.data() : nullptr, complete ? body.size() : 0, noCopy,
                                    Ignore, nullptr);
        if (!complete)
            break;
    }
    return 0;
}
