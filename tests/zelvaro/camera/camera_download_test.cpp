// The download queue's rules that need no device: where a local path may point,
// which names are refused before anything is queued, and the account path's
// download reply reaching its camera.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "tests/zelvaro/camera/log_lines.h"
#include "tests/platform/ui/core/test_window.h"
#include "util/log.h"
#include "zelvaro/camera/camera_download.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/main/wan_down_resp.h"

namespace {

// Checks return values, the queue copy, the window's received messages and captured log text, with
// no lab or simulator started. The path test calls the checker directly from a table. The queue
// test sends bad requests through a real camera and then looks for traces in its queue and its
// owner window. The reply test builds XML by hand and passes it to the handler with a lookup that
// knows one camera. The card folder is set on the class, not on a camera, so the test that sets it
// also clears it.
struct LogLines : camtest::LogLines {
    LogLines() : camtest::LogLines("camera_download_test") {}
};

TEST(CardDownloadPath, LocalPathsStayBelowTheCardFolder)
{
    const std::string folder = "/data/SDCard";
    // The folder has 12 characters, so 259 - 12 - 1 = 246 and folder, slash and name make exactly
    // 259. That row is kept; the next adds one "x", makes 260 and is refused whole, not cut.
    const std::string longName(259 - folder.size() - 1, 'n');
    struct Row {
        std::string cardFolder;
        std::string local;
        // A kept path comes back with forward slashes, so the backslash rows expect a different
        // spelling from their input. Only a whole ".." component is refused: "rec..x/a..b" passes.
        std::string kept; // empty: refused
    } rows[] = {
        {folder, "/data/SDCard/rec/a.bin", "/data/SDCard/rec/a.bin"},
        {folder, "\\data\\SDCard\\rec\\a.bin", "/data/SDCard/rec/a.bin"},
        {"\\data\\SDCard\\", "/data/SDCard/a.bin", "/data/SDCard/a.bin"},
        {folder, "/data/SDCard/" + longName, "/data/SDCard/" + longName},
        {folder, "/data/SDCard/" + longName + "x", ""},
        {folder, "/data/SDCard/rec/../../etc/passwd", ""},
        {folder, "/data/SDCard/../a.bin", ""},
        {folder, "/data/SDCard\\..\\a.bin", ""},
        {folder, "/data/SDCard/./a.bin", ""},
        {folder, "/data/SDCard/rec/..", ""},
        {folder, "/data/SDCardX/a.bin", ""},
        {folder, "/data/SDCard", ""},
        {folder, "/data/SDCard/", ""},
        {folder, "/data/SDCard/rec/", ""},
        {folder, "/tmp/a.bin", ""},
        {folder, "rec/a.bin", ""},
        {"", "/data/SDCard/a.bin", ""},
        {folder, "/data/SDCard/rec..x/a..b", "/data/SDCard/rec..x/a..b"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(carddown::CheckLocalPath(r.cardFolder, r.local.c_str()), r.kept) << r.cardFolder << " " << r.local;
    EXPECT_EQ(carddown::CheckLocalPath(folder, nullptr), "");
}

TEST(CardDownloadQueue, RefusedRequestsQueueNothingAndSayWhy)
{
    ui::SetGuiThread();
    CTestWindow owner;
    CCamera::SetCardFolder("/data/SDCard");
    // Declared after the window, so it is destroyed first and never outlives the handle it is
    // given.
    CCommonCamera camera;
    camera.SetOwner(owner.m_hWnd);
    const std::string longRemote(128, 'r');
    struct Row {
        const char* remote;
        std::string local;
    } rows[] = {
        {nullptr, "/data/SDCard/a"},
        {"", "/data/SDCard/a"},
        {"rec/a", ""},
        {longRemote.c_str(), "/data/SDCard/a"},
        {"rec/../../x", "/data/SDCard/rec/../../x"},
        {"rec/a", "/elsewhere/a"},
    };
    LogLines log;
    for (const Row& r : rows)
        EXPECT_EQ(camera.SDDownLoadFile(r.remote, r.local.empty() ? nullptr : r.local.c_str()), 0) << r.local;
    EXPECT_TRUE(camera.CopyDownloads().empty());
    EXPECT_NE(log.Text().find("E SDDownLoadFile local path refused: /elsewhere/a"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("E SDDownLoadFile remote name too long"), std::string::npos);
    // "rec/a" was refused above, so cancelling it finds no entry and gives 0.
    EXPECT_EQ(camera.SDCancelDownLoadFile("rec/a"), 0);
    EXPECT_EQ(camera.SDCancelDownLoadFile(nullptr), 0);
    // Deliver what is pending first, or a posted message could still be waiting when the window is
    // checked.
    ui::ProcessPending();
    EXPECT_TRUE(owner.m_received.empty());
    CCamera::SetCardFolder(nullptr);
}

// The length is text so that a caller can send one that is no number, such as "x".
std::string DownReply(const std::string& id, const std::string& length)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
           "<MessageType>MSG_DOWN_REC_VIDEO_RESP</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>" +
           id + "</PUA_ID>\r\n<ErrorCode>0</ErrorCode>\r\n<FILELEN>" + length + "</FILELEN>\r\n</Message>\r\n";
}

TEST(CardDownloadQueue, AccountDownloadReplyReachesItsCamera)
{
    CCommonCamera camera;
    ST_DEV_INFO_T info{};
    std::strcpy(info.DevId, "WANDOWN");
    camera.InitFromWanInfo(&info);
    const CameraLookup find = [&](const char* id) -> CCamera* {
        return std::strcmp(id, "WANDOWN") == 0 ? &camera : nullptr;
    };
    LogLines log;
    EXPECT_EQ(OnWanSDDownRecResp(DownReply("WANDOWN", "4096").c_str(), find), 1);
    EXPECT_EQ(OnWanSDDownRecResp(DownReply("OTHER", "4096").c_str(), find), 0);
    // The id matches here, so the 0 comes from the length and not from the lookup.
    EXPECT_EQ(OnWanSDDownRecResp(DownReply("WANDOWN", "x").c_str(), find), 0);
    EXPECT_EQ(OnWanSDDownRecResp(nullptr, find), 0);
    const std::string lines = log.Text();
    EXPECT_NE(lines.find("E OnWanSDDownRecResp did not find pNode !"), std::string::npos) << lines;
    EXPECT_NE(lines.find("E OnWanSDDownRecResp Notify_SD_DwnRecVd QMX_Decode_SD false"), std::string::npos);
}

}  // namespace
