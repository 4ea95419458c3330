// The memory-card texts and readings: request classification, the texts
// Ruviru writes (byte for byte where the device reads them), refused file
// names, the reply readings and the download stream's receive loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ruviru/p2p/card_texts.h"

namespace {

// Puts an inner message into an envelope whose own type is MSG_TCP_P2P_REQ. The classifier has to
// look past that type to the one inside P2P_MSGS, so an inner text without a type gives -2, not
// the envelope's type.
std::string Wrap(const std::string& inner)
{
    return "<?xml version=\"1.0\"?><Message><QMX_HEADER><MessageType>MSG_TCP_P2P_REQ</MessageType></QMX_HEADER>"
           "<PUA_ID>D1</PUA_ID><P2P_MSGS>" + inner + "</P2P_MSGS></Message>";
}

// The smallest text that carries a type. Used without Wrap it is a direct request, classified by
// this type itself.
std::string Inner(const std::string& type)
{
    return "<Message><QMX_HEADER><MessageType>" + type + "</MessageType></QMX_HEADER></Message>";
}

TEST(CardRequestType, ClassifiesByTheInnerTypeAndRefusesTheRest)
{
    // Expected results: 12 to 18 for the card requests, -3 when a type was found but is no card
    // request, -2 when there is no type to judge. The found name is handed out for -3 as well; for
    // -2 it is empty.
    struct Case {
        std::string text;
        int type;
        const char* inner;
    } cases[] = {
        {Wrap(Inner("MSG_SD_DIRLIST_REQ")), 12, "MSG_SD_DIRLIST_REQ"},
        {Wrap(Inner("MSG_SD_FILELIST_REQ")), 13, "MSG_SD_FILELIST_REQ"},
        {Wrap(Inner("MSG_GET_REC_VIDEO_REQ")), 14, "MSG_GET_REC_VIDEO_REQ"},
        {Wrap(Inner("MSG_SET_REC_VIDEO_SPD_REQ")), 15, "MSG_SET_REC_VIDEO_SPD_REQ"},
        {Wrap(Inner("MSG_SET_REC_VIDEO_POS_REQ")), 16, "MSG_SET_REC_VIDEO_POS_REQ"},
        {Wrap(Inner("MSG_STOP_REC_VIDEO_REQ")), 17, "MSG_STOP_REC_VIDEO_REQ"},
        {Wrap(Inner("MSG_DOWN_REC_VIDEO_REQ")), 18, "MSG_DOWN_REC_VIDEO_REQ"},
        {Inner("MSG_SD_FILELIST_REQ"), 13, "MSG_SD_FILELIST_REQ"},       // not wrapped: its own type
        {Wrap(Inner("MSG_SD_FORMAT_REQ")), -3, "MSG_SD_FORMAT_REQ"},     // unknown inner type
        {Inner("MSG_PUA_GET_PARAM_REQ"), -3, "MSG_PUA_GET_PARAM_REQ"},   // no card request
        {Wrap(Inner("MSG_SD_DIRLIST_REQX")), -3, "MSG_SD_DIRLIST_REQX"}, // exact names only
        {"<Message><QMX_HEADER><MessageType>MSG_TCP_P2P_REQ</MessageType></QMX_HEADER></Message>", -2, ""},
        {Wrap("<Message>no type</Message>"), -2, ""},
        {"<Message></Message>", -2, ""},
        {"", -2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows with -2 expect an empty name, so this leftover shows that the call clears the
        // string and does not just leave it alone.
        std::string inner = "stale";
        EXPECT_EQ(SdRequestType(c.text.c_str(), &inner), c.type);
        EXPECT_EQ(inner, c.inner);
    }
    // A null text counts as one without a type, and the caller may pass null when it does not want
    // the name.
    EXPECT_EQ(SdRequestType(nullptr, nullptr), -2);
}

TEST(CardTexts, AnswersAndStopAreWrittenByteForByte)
{
    // The last arguments, 2 and 0, become SPEED and CHN. The whole text is compared, so even a
    // line break added between SOCK_TYPE, FILE, SPEED and CHN fails here.
    EXPECT_EQ(BuildRecReportIdResp("PUC1", "rec/a.h264", 2, 0),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
              "<MessageType>MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n<ErrorCode>0"
              "</ErrorCode>\r\n<PUC_ID>PUC1</PUC_ID>\r\n<SOCK_TYPE>REC</SOCK_TYPE><FILE>rec/a.h264</FILE><SPEED>2"
              "</SPEED><CHN>0</CHN>\r\n</QMX_RESULT>\r\n</Message>");
    // The download answer has no SPEED element; its last argument, 3, is the channel.
    EXPECT_EQ(BuildDownReportIdResp("PUC1", "rec/a.h264", 3),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
              "<MessageType>MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n<ErrorCode>0"
              "</ErrorCode>\r\n<PUC_ID>PUC1</PUC_ID>\r\n<SOCK_TYPE>DOWN</SOCK_TYPE><FILE>rec/a.h264</FILE><CHN>3"
              "</CHN>\r\n</QMX_RESULT>\r\n</Message>");
    EXPECT_EQ(BuildStopRecVideoReq("D1", "PUC1", "f.h264"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
              "<MessageType>MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>D1</PUA_ID>\r\n<P2P_MSGS>\r\n"
              "<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_STOP_REC_VIDEO_REQ</MessageType>\r\n"
              "</QMX_HEADER>\r\n<QMX_REMOTE><PUC_ID>PUC1</PUC_ID></QMX_REMOTE><QMX_REC><FILE>f.h264</FILE></QMX_REC>"
              "</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n");
    const CardVideoForm tcpS{"TCP", 'S', false};
    // This text has a space before the closing ?> and keeps its outer header on one line, unlike
    // the stop request above, so the two cannot share one prefix.
    EXPECT_EQ(BuildDownGetVideoReq("D1", "10.0.0.2", 3000, "PUC1", tcpS, 0),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>"
              "MSG_TCP_P2P_REQ</MessageType></QMX_HEADER>\r\n<PUA_ID>D1</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version="
              "\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_P2P_GET_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n"
              "<QMX_REMOTE>\r\n<IP>10.0.0.2</IP>\r\n<PORT>3000</PORT>\r\n<PUC_ID>PUC1</PUC_ID>\r\n<PROTO>TCP</PROTO>"
              "\r\n<MODE>S</MODE>\r\n<CHN>0</CHN>\r\n</QMX_REMOTE>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n");
    // This builder is given no CardVideoForm, so TCP and mode S must come from the builder itself.
    const std::string down = BuildDownRecVideoReq("D1", "1.2.3.4", 3000, "PUC1", "r.bin");
    EXPECT_NE(down.find("<PROTO>TCP</PROTO>\r\n<MODE>S</MODE>"), std::string::npos);
    EXPECT_NE(down.find("<QMX_REC>\r\n<FILE>r.bin</FILE>\r\n</QMX_REC>"), std::string::npos);
    // The key D1:0 goes in whole as PUA_ID, and the last arguments, 0 and 1, become CHN and
    // STREAM.
    const std::string play = BuildCardGetVideoReq("D1", "1.2.3.4", 3000, "PUC1", tcpS, "D1:0", 0, 1);
    EXPECT_NE(play.find("<MODE>S</MODE>\r\n<PUA_ID>D1:0</PUA_ID><CHN>0</CHN><STREAM>1</STREAM></QMX_REMOTE>"),
              std::string::npos);
}

TEST(CardTexts, FileNamesWithMarkupAreRefusedByEveryBuilder)
{
    // The builders refuse markup instead of escaping it: "&amp;" fails too, because it contains an
    // ampersand. An empty text is how each builder reports the refusal.
    for (const char* name : {"a&b", "<a", "a>", "&amp;"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CardFileNameAllowed(name));
        EXPECT_EQ(BuildGetRecVideoReq("D1", "1.2.3.4", 1, "P", "TCP", "S", name, 1), "");
        EXPECT_EQ(BuildStopRecVideoReq("D1", "P", name), "");
        EXPECT_EQ(BuildDownRecVideoReq("D1", "1.2.3.4", 1, "P", name), "");
        EXPECT_EQ(BuildRecReportIdResp("P", name, 1, 0), "");
        EXPECT_EQ(BuildDownReportIdResp("P", name, 0), "");
    }
    EXPECT_FALSE(CardFileNameAllowed(nullptr));
    // Quotes, spaces, semicolons and slashes pass, since they cannot open or close an element in
    // element text.
    EXPECT_TRUE(CardFileNameAllowed("2026-12-19/rec 08;00\"x'.h264"));
}

TEST(CardTexts, OnlyTheTcpModesCarryCardVideo)
{
    CardVideoForm f{};
    ASSERT_TRUE(CardVideoFormOf(1, &f));
    EXPECT_STREQ(f.proto, "TCP");
    EXPECT_EQ(f.mode, 'C');
    EXPECT_TRUE(f.localAddress);
    // The same form is reused, so each accepted mode must write its fields anew: after mode 1 left
    // 'C' and true, mode 2 must give 'S' and false. Modes 1 and 3 differ in localAddress.
    ASSERT_TRUE(CardVideoFormOf(2, &f));
    EXPECT_EQ(f.mode, 'S');
    EXPECT_FALSE(f.localAddress);
    ASSERT_TRUE(CardVideoFormOf(3, &f));
    EXPECT_EQ(f.mode, 'C');
    EXPECT_FALSE(f.localAddress);
    for (int mode : {0, 4, 5, 6, -1, 99})
        EXPECT_FALSE(CardVideoFormOf(mode, &f)) << mode;
}

TEST(CardTexts, RepliesAreReadWithTheirKeyAndFileLength)
{
    // The key is PUA_ID, a colon and CHN, with channel 0 when CHN is absent, and empty without a
    // PUA_ID. A negative length is passed on as read (-4), while text or a number too large for
    // long long gives -1, still with hasFileLength set.
    struct Case {
        const char* xml;
        bool hasError;
        int error;
        const char* key;
        bool hasLength;
        long long length;
    } cases[] = {
        {"<ErrorCode>0</ErrorCode><PUA_ID>D1</PUA_ID><FILELEN>5242880</FILELEN>", true, 0, "D1:0", true, 5242880},
        {"<ErrorCode>0</ErrorCode><PUA_ID>D1</PUA_ID><CHN>2</CHN>", true, 0, "D1:2", false, 0},
        {"<ErrorCode>7</ErrorCode><PUA_ID>D1</PUA_ID><FILELEN>-4</FILELEN>", true, 7, "D1:0", true, -4},
        {"<ErrorCode>0</ErrorCode><PUA_ID>D1</PUA_ID><FILELEN>many</FILELEN>", true, 0, "D1:0", true, -1},
        {"<ErrorCode>0</ErrorCode><PUA_ID>D1</PUA_ID><FILELEN>99999999999999999999</FILELEN>", true, 0, "D1:0", true,
         -1},
        {"<PUA_ID>D1</PUA_ID>", false, -1, "D1:0", false, 0},
        {"<ErrorCode>0</ErrorCode>", true, 0, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const CardReply r = ReadCardReply(c.xml);
        EXPECT_EQ(r.hasError, c.hasError);
        // Without an ErrorCode the table's error value is only a filler, so it is not compared.
        if (c.hasError) {
            EXPECT_EQ(r.error, c.error);
        }
        EXPECT_STREQ(r.key, c.key);
        EXPECT_EQ(r.hasFileLength, c.hasLength);
        if (c.hasLength) {
            EXPECT_EQ(r.fileLength, c.length);
        }
    }
}

// A download stream from memory.
struct Stream {
    std::string bytes;
    std::size_t at = 0;
    int fileLength = 0;
    // The count of blocks never equals -1, so by default nothing is cancelled.
    int cancelAfterBlocks = -1;
    std::vector<std::uint32_t> blocks;
    DownEnd Run(long long* received)
    {
        DownStream s;
        s.recvAll = [this](void* b, int n) {
            // All or nothing: a read longer than what is left fails and leaves the position
            // unchanged, which keeps the subtraction from wrapping.
            if (bytes.size() - at < static_cast<std::size_t>(n))
                return false;
            std::memcpy(b, bytes.data() + at, static_cast<std::size_t>(n));
            at += static_cast<std::size_t>(n);
            return true;
        };
        // Asked through a callback, so a length changed during a block is seen by the loop.
        s.fileLength = [this] { return fileLength; };
        s.running = [] { return true; };
        s.block = [this](const std::uint8_t*, std::uint32_t n, long long) {
            blocks.push_back(n);
            if (static_cast<int>(blocks.size()) == cancelAfterBlocks)
                fileLength = 0;
            return true;
        };
        return ReceiveDownStream(s, received);
    }
};

// One block as sent: a four-byte length, low byte first, then the payload. Block(100) starts 64 00
// 00 00 in hex. Above 4096 the payload is left out, as the oversized header alone must end the
// download.
std::string Block(std::uint32_t n)
{
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
    return b + std::string(n <= 4096 ? n : 0, 'z');
}

TEST(CardDownStream, BlockLengthsOutsideEightToTwoMebibytesEndTheDownload)
{
    // The received count covers payload only: blocks of 8 and 16 give 24, though the stream holds
    // 32 bytes. A failure keeps the total of the whole blocks before it, so the block cut to 26 of
    // its 64 bytes adds nothing to the 8.
    struct Case {
        std::string stream;
        int fileLength;
        DownEnd end;
        long long received;
    } cases[] = {
        {Block(8) + Block(16), 24, DownEnd::Complete, 24},
        {Block(7), 7, DownEnd::BadHeader, 0},
        {Block(0), 8, DownEnd::BadHeader, 0},
        {Block(8) + Block(2097153), 100, DownEnd::BadHeader, 8},
        {Block(8) + "\x08\0", 100, DownEnd::BadHeader, 8},         // cut header
        {Block(8) + Block(64).substr(0, 30), 100, DownEnd::ShortBlock, 8}, // cut block
        {Block(8) + Block(8), 8, DownEnd::Complete, 8},             // the length reached: the rest stays unread
        {"", 0, DownEnd::Complete, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream.size());
        Stream s;
        s.bytes = c.stream;
        s.fileLength = c.fileLength;
        // Starting at -1 shows that the count is written even when no block arrives.
        long long received = -1;
        EXPECT_EQ(s.Run(&received), c.end);
        EXPECT_EQ(received, c.received);
    }
    // The upper limit is inclusive.
    EXPECT_TRUE(DownBlockLengthOk(2097152));
    EXPECT_FALSE(DownBlockLengthOk(2097153));
    // The buffer is 1024 bytes larger than the block: 10240 + 1024 = 11264.
    EXPECT_EQ(DownBufferFor(10240), 11264u);
    EXPECT_EQ(DownBufferFor(2097152), 2098176u);
}

TEST(CardDownStream, ACancelEndsTheLoopAfterTheBlockInProgress)
{
    Stream s;
    s.bytes = Block(100) + Block(100) + Block(100);
    s.fileLength = 300;
    s.cancelAfterBlocks = 1;
    long long received = 0;
    // A cancel sets the length to 0 inside the first block's callback, so the 100 bytes received
    // already reach it. The result is Complete, as for a finished download; only the zero length
    // tells them apart.
    EXPECT_EQ(s.Run(&received), DownEnd::Complete);
    EXPECT_EQ(received, 100);
    EXPECT_EQ(s.blocks.size(), 1u);
    EXPECT_EQ(s.fileLength, 0) << "the thread reports state 4 from this";
}

} // namespace
