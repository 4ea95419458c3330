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

// Builds the camera from a zeroed LanDevInfo with just the id and type filled in, so the id passes
// through the record's fixed-size field as a discovered device's would. The caller gets a raw
// pointer; these tests hand it to a map with AddDev and never delete it themselves.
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

// Turns a plain number into a tree handle. The tests only store and compare these handles, so no
// tree control has to exist.
HTREEITEM Item(std::uintptr_t n) { return reinterpret_cast<HTREEITEM>(n); }

TEST(DevMap, LooksUpByTheIdTheCameraKeeps)
{
    CDevMap map;
    // Longer than the 63 bytes the camera keeps, so the look-up succeeds only if the id asked for
    // is cut the same way as the stored one.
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
    // Only channel 2 gets an item of its own. A look-up of 0x23 must come back with the whole
    // camera, just as its device item 0x20 does.
    multi->SetChnTreeItem(2, Item(0x23));
    map.AddDev(single);
    map.AddDev(multi);
    EXPECT_EQ(map.FindDevByTreeItem(Item(0x10)), single);
    EXPECT_EQ(map.FindDevByTreeItem(Item(0x20)), multi);
    EXPECT_EQ(map.FindDevByTreeItem(Item(0x23)), multi);
    // A single-channel camera answers channel 0 for any item: it must not claim one.
    EXPECT_EQ(map.FindDevByTreeItem(Item(0x99)), nullptr);
    // The other channels of the multi-channel camera were given no item, and a null look-up must
    // not match one of those.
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
    // The replaced camera drops out of the snapshot as well as the id look-up, although its object
    // lives on for anyone still holding the pointer.
    EXPECT_EQ(map.Snapshot().size(), 1u);
    EXPECT_EQ(first->GetDevId(), "CAM1");     // still alive (ASan would object otherwise)
    map.DeleteAll();
    EXPECT_EQ(map.GetCount(), 0);
}

TEST(DevMap, InsertionsAndSnapshotsFromSeveralThreads)
{
    CDevMap map;
    std::atomic<bool> done{false};
    // The ids are all different, so no camera is replaced or deleted while this thread runs, and
    // every pointer in a snapshot must still be found under its own id. A failed ASSERT leaves
    // only the lambda, and the join below still works.
    std::thread reader([&] {
        while (!done.load())
            for (CCamera* camera : map.Snapshot())
                ASSERT_EQ(map.FindDevById(camera->GetDevId().c_str()), camera);
    });
    for (int i = 0; i < 200; ++i)
        map.AddDev(MakeCamera<CCommonCamera>("CAM" + std::to_string(i)));
    // Must come before the join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(map.GetCount(), 200);
}

ST_GROUP_INFO_T Group(int id, const char* name)
{
    ST_GROUP_INFO_T info{};
    info.Id = id;
    local::SetFieldText(info.Name, name);
    return info;
}

TEST(DevMap, GroupsByKeyRenewedInPlaceAndFreedWithTheMap)
{
    CDevMap map;
    EXPECT_EQ(GroupKey("alice", 3), "alice::3");
    // A null user name counts as empty, and a negative id is written with its sign.
    EXPECT_EQ(GroupKey(nullptr, -1), "::-1");
    GroupRecord* yard = map.AddGroup(GroupKey("alice", 3), Group(3, "Yard"));
    ASSERT_NE(yard, nullptr);
    GroupRecord* hall = map.AddGroup(GroupKey("alice", 10), Group(10, std::string(200, 'h').c_str()));
    // An empty key is refused and stores nothing, which is why the count further down is 2.
    EXPECT_EQ(map.AddGroup("", Group(4, "x")), nullptr);
    EXPECT_EQ(yard->nId, 3);
    EXPECT_EQ(map.GetGroupName(yard), "Yard");
    EXPECT_EQ(map.GetGroupName(hall).size(), 127u);  // the record's 128 bytes, terminated
    EXPECT_EQ(map.GetGroupName(nullptr), "");

    // A later list renews the record: the node it carries stays.
    yard->hTreeItem = Item(0x40);
    EXPECT_EQ(map.AddGroup("alice::3", Group(3, "Front yard")), yard);
    EXPECT_EQ(map.GetGroupName(yard), "Front yard");
    EXPECT_EQ(yard->hTreeItem, Item(0x40));

    EXPECT_EQ(map.FindGroup("alice::3"), yard);
    EXPECT_EQ(map.FindGroup("alice::4"), nullptr);
    EXPECT_EQ(map.GetGroupCount(), 2);
    // Keys compare as text, not by number: after "alice::" the '1' of 10 sorts before the '3'.
    EXPECT_EQ(map.GroupSnapshot(), (std::vector<GroupRecord*>{hall, yard}));  // key order: "alice::10" first
    map.DeleteAll();                                                          // ASan sees a leak otherwise
    EXPECT_EQ(map.GetGroupCount(), 0);
    // yard and hall dangle once DeleteAll has run, so the check goes by key and not through the
    // old pointers.
    EXPECT_EQ(map.FindGroup("alice::3"), nullptr);
}

TEST(DevMap, GroupsFilledWhileTheTreeSideReads)
{
    CDevMap map;
    std::atomic<bool> done{false};
    // Of the 1000 calls, the first 20 insert and the other 980 renew records in place, so the
    // reader meets names while they are being rewritten.
    std::thread worker([&] {
        for (int round = 0; round < 50; ++round)
            for (int id = 1; id <= 20; ++id)
                map.AddGroup(GroupKey("u", id), Group(id, ("group " + std::to_string(round)).c_str()));
        done = true;
    });
    // The round in a name is unpredictable here, so only the "group " prefix is checked; rfind
    // from position 0 returns 0 exactly when the text starts with it.
    while (!done.load())
        for (GroupRecord* g : map.GroupSnapshot())
            ASSERT_EQ(map.GetGroupName(g).rfind("group ", 0), 0u);
    worker.join();
    EXPECT_EQ(map.GetGroupCount(), 20);
    // Rounds run from 0 to 49, and after the join the last one's name must stand.
    EXPECT_EQ(map.GetGroupName(map.FindGroup("u::7")), "group 49");
}

} // namespace
