// Every decoder of the local library over the same bytes, taken as a frame and
// as a bare text: nothing may crash, and list decoders never write past their
// capacity (the entries array is exactly that large).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/local/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace local;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view framed;
    std::size_t used = 0;
    if (ParseFrame({data, size}, &framed, &used) == DecodeError::None)
        text = framed;
    Announcement a;
    (void)DecodeAnnouncement(text, &a);
    auto record = std::make_unique<DevParamRecord>();
    ParamMask mask{};
    (void)DecodeParamReply(text, record.get(), &mask);
    auto entries = std::make_unique<SDListEntry[]>(3);
    SDDirList dir{};
    (void)DecodeDirList(text, &dir, entries.get(), 3);
    SDFileList files{};
    (void)DecodeFileList(text, &files, entries.get(), 3);
    SDPlayResp play{};
    (void)DecodePlayResp(text, &play);
    SDPlaySpeedResp speed{};
    (void)DecodeSpeedResp(text, &speed);
    SDPlayPosResp pos{};
    (void)DecodePosResp(text, &pos);
    SDDownResp down{};
    (void)DecodeDownResp(text, &down);
    ReplyHead head;
    (void)DecodeReplyHead(text, &head);
    return 0;
}
