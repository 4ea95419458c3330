// The main window's device map: look-ups as the camera keeps its id, tree items of
// single- and multi-channel cameras, replacement, and a map shared by threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/local/records/text_field.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/dev_map.h"

namespace {

template <class Camera>
Camera* MakeCamera(const std::string& id, std::uint32_t type = 0)
{
    LanDevInfo info{};
    local::SetFieldText(info.devId, id);
    info.type = type;
    auto* camera = new Camera();
    camera->InitFromLanInfo(&info);
    return camera;
}

HTREEITEM Item(std::uintptr_t n) { return reinterpret_cast<HTREEITEM>(n); }

TEST(DevMap, LooksUpByTheIdTheCameraKeeps)
{
    CDevMap map;
    const std::string longId(80, 'a');
    auto* plain = MakeCamera<CCommonCamera>("CAM1");
    auto* cut = MakeCamera<CCommonCamera>(longId);
    map.AddDev(plain);
    map.AddDev(cut);
    EXPECT_EQ(map.FindDevById("CAM1"), plain);
    EXPECT_EQ(map.FindDevById(longId.c_str()), cut);          // 80 bytes find the 63 kept
    EXPECT_EQ(map.FindDevById(longId.substr(0, 63).c_str()), cut);
    EXPECT_EQ(map.FindDevById("CAM2"), nullptr);
    EXPECT_EQ(map.FindDevById(""), nullptr);
    EXPECT_EQ(map.FindDevById(nullptr), nullptr);
    EXPECT_EQ(map.GetCount(), 2);
}

TEST(DevMap, TreeItemsFindDeviceAndChannelNodes)
{
    CDevMap map;
    auto* single = MakeCamera<CCommonCamera>("ONE");
    auto* multi = MakeCamera<CMulCamera>("FOUR", 0xA1008);
    single->SetTreeItem(Item(0x10));
    multi->SetTreeItem(Item(0x20));
    multi->SetChnTreeItem(2, Item(0x23));
    map.AddDev(single);
    map.AddDev(multi);
    EXPECT_EQ(map.FindDevByTreeItem(Item(0x10)), single);
    EXPECT_EQ(map.FindDevByTreeItem(Item(0x20)), multi);
    EXPECT_EQ(map.FindDevByTreeItem(Item(0x23)), multi);
    // A single-channel camera answers channel 0 for any item: it must not claim one.
    EXPECT_EQ(map.FindDevByTreeItem(Item(0x99)), nullptr);
    EXPECT_EQ(map.FindDevByTreeItem(nullptr), nullptr);
}

TEST(DevMap, ReplacingKeepsTheOldCameraUntilTheEnd)
{
    CDevMap map;
    auto* first = MakeCamera<CCommonCamera>("CAM1");
    auto* second = MakeCamera<CCommonCamera>("CAM1");
    map.AddDev(first);
    map.AddDev(second);
    map.AddDev(second);                       // the same object again changes nothing
    EXPECT_EQ(map.FindDevById("CAM1"), second);
    EXPECT_EQ(map.Snapshot().size(), 1u);
    EXPECT_EQ(first->GetDevId(), "CAM1");     // still alive (ASan would object otherwise)
    map.DeleteAll();
    EXPECT_EQ(map.GetCount(), 0);
}

TEST(DevMap, InsertionsAndSnapshotsFromSeveralThreads)
{
    CDevMap map;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load())
            for (CCamera* camera : map.Snapshot())
                ASSERT_EQ(map.FindDevById(camera->GetDevId().c_str()), camera);
    });
    for (int i = 0; i < 200; ++i)
        map.AddDev(MakeCamera<CCommonCamera>("CAM" + std::to_string(i)));
    done = true;
    reader.join();
    EXPECT_EQ(map.GetCount(), 200);
}

} // namespace
