// The WANAPI_ exports of libtirvane.so against the simulated account server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "sim/account/account_server.h"
#include "tests/tirvane/key_file.h"
#include "tirvane/wanapi.h"

namespace {

// One callback's data, copied while it is valid.
struct Reply {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    bool null = false;
    bool one = false;
    std::vector<std::vector<char>> records; // each record's bytes
    std::string file;
    ST_ALARM_FILE_T fileRec{};
    ST_DEV_STATE_T state{};
    std::size_t recordSize = 0;

    bool Wait(int ms = 5000)
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::milliseconds(ms), [&] { return calls > 0; });
    }
    template <class T> std::vector<T> As()
    {
        std::vector<T> out;
        for (auto& r : records) {
            T t;
            std::memcpy(&t, r.data(), sizeof t);
            out.push_back(t);
        }
        return out;
    }
};

void Finish(Reply* r, void* data)
{
    r->calls++;
    r->null = data == nullptr;
    r->one = data == reinterpret_cast<void*>(1);
}

template <class T> void OnList(void* data, void* user)
{
    auto* r = static_cast<Reply*>(user);
    std::lock_guard<std::mutex> hold(r->m);
    if (data && data != reinterpret_cast<void*>(1)) {
        auto* l = static_cast<ST_LIST_T*>(data);
        for (int i = 0; i < l->count; ++i) {
            const char* p = static_cast<const char*>(l->records) + i * sizeof(T);
            r->records.emplace_back(p, p + sizeof(T));
        }
    }
    Finish(r, data);
    r->cv.notify_all();
}

void OnState(void* data, void* user)
{
    auto* r = static_cast<Reply*>(user);
    std::lock_guard<std::mutex> hold(r->m);
    if (data && data != reinterpret_cast<void*>(1)) r->state = *static_cast<ST_DEV_STATE_T*>(data);
    Finish(r, data);
    r->cv.notify_all();
}

void OnFile(void* data, void* user)
{
    auto* r = static_cast<Reply*>(user);
    std::lock_guard<std::mutex> hold(r->m);
    if (data && data != reinterpret_cast<void*>(1)) {
        r->fileRec = *static_cast<ST_ALARM_FILE_T*>(data);
        r->file.assign(static_cast<const char*>(r->fileRec.pFile), r->fileRec.nLen);
    }
    Finish(r, data);
    r->cv.notify_all();
}

void OnDone(void* data, void* user)
{
    auto* r = static_cast<Reply*>(user);
    std::lock_guard<std::mutex> hold(r->m);
    Finish(r, data);
    r->cv.notify_all();
}

class Exports : public ::testing::Test {
protected:
    Exports() { Begin(5000); }
    void Begin(int ageMs)
    {
        dir = std::filesystem::temp_directory_path() / ("tirvane_exports_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        WriteRandomKeyFile(dir / "Tirvane.ini", &config,
                           "[TIMEOUTS]\nWAIT_MS=1000\nAGE_MS=" + std::to_string(ageMs) + "\nCONNECT_MS=2000\n");
        setenv("TIRVANE_HOME", dir.c_str(), 1);
        WANAPI_UnLoadDll(); // settings are read at load
        server = std::make_unique<sim::AccountServer>(config);
        EXPECT_TRUE(server->Start());
        EXPECT_EQ(WANAPI_LoadDll(), 1);
    }
    ~Exports() override
    {
        WANAPI_UnLoadDll();
        server.reset();
        std::filesystem::remove_all(dir);
    }
    bool LoginDemo()
    {
        Reply r;
        int ok = WANAPI_Login("127.0.0.1", server->Port(), "demo", "demo123", OnDone, &r);
        // The login callback has run on this thread before the export returned.
        return ok == 1 && r.calls == 1 && r.one;
    }
    std::filesystem::path dir;
    sim::AccountServerConfig config;
    std::unique_ptr<sim::AccountServer> server;
};

TEST_F(Exports, RequestsBeforeLoginReturnZeroWithoutCallback)
{
    Reply r;
    ST_ALARM_MSG_T item{};
    EXPECT_EQ(WANAPI_GetDevList("demo", OnList<ST_DEV_INFO_T>, &r), 0);
    EXPECT_EQ(WANAPI_GetSubUserList("demo", OnList<ST_DEV_INFO_T>, &r), 0);
    EXPECT_EQ(WANAPI_GetDevState("D", "S", OnState, &r), 0);
    EXPECT_EQ(WANAPI_GetDevsState(OnList<ST_DEV_INFO_T>, &r), 0);
    EXPECT_EQ(WANAPI_GetDevAlarmList("D", "S", "T", OnList<ST_ALARM_MSG_T>, &r), 0);
    EXPECT_EQ(WANAPI_DownAlarmFile("D", "S", "T", 0, 16, 1, OnFile, &r), 0);
    EXPECT_EQ(WANAPI_DelAlarmFile(&item, 1, OnDone, &r), 0);
    EXPECT_EQ(WANAPI_AddSubUserDevice("u", "D", "S", OnDone, &r), 0);
    EXPECT_EQ(WANAPI_GetDevService("D", "S", OnList<ST_DEV_SERVICE>, &r), 0);
    EXPECT_EQ(WANAPI_SetDevService("D", "S", "t", 1, OnDone, &r), 0);
    EXPECT_EQ(WANAPI_DelDevService(1, OnDone, &r), 0);
    EXPECT_EQ(WANAPI_GetGroupList(OnList<ST_GROUP_INFO_T>, &r), 0);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(server->Accepted(), 0);
}

TEST_F(Exports, LoginFailsWithoutCallback)
{
    Reply r;
    EXPECT_EQ(WANAPI_Login("127.0.0.1", server->Port(), "demo", "wrong", OnDone, &r), 0);
    EXPECT_EQ(WANAPI_Login(nullptr, server->Port(), "demo", "demo123", OnDone, &r), 0);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(WANAPI_GetDevsState(OnList<ST_DEV_INFO_T>, &r), 0); // still no identity
}

TEST_F(Exports, EveryExportGetsItsRecords)
{
    ASSERT_TRUE(LoginDemo());
    auto bodies = sim::AccountServer::DefaultBodies();

    Reply devs;
    ASSERT_EQ(WANAPI_GetDevList("demo", OnList<ST_DEV_INFO_T>, &devs), 1);
    ASSERT_TRUE(devs.Wait());
    auto list = devs.As<ST_DEV_INFO_T>();
    ASSERT_EQ(list.size(), 3u);
    std::map<std::string, ST_DEV_INFO_T> byId;
    for (auto& d : list) byId[d.DevId] = d;
    EXPECT_STREQ(byId["DEV0001"].P2PSvr, "127.0.0.2");
    EXPECT_EQ(+byId["DEV0001"].P2PPort, 7100);
    EXPECT_STREQ(byId["DEV0001"].RelaySvr, "127.0.0.3");
    EXPECT_EQ(+byId["DEV0001"].RelayPort, 7200);
    EXPECT_STREQ(byId["DEV0002"].Locat, "Garage");
    EXPECT_STREQ(byId["DEV0002"].ChnName[0], "Gate");
    EXPECT_EQ(+byId["DEV0002"].Type, 659464);
    EXPECT_STREQ(byId["DEV0003"].Locat, "Shop & office");
    EXPECT_STREQ(byId["DEV0003"].RelaySvr, "");

    Reply sub;
    ASSERT_EQ(WANAPI_GetSubUserList("demo", OnList<ST_DEV_INFO_T>, &sub), 1);
    ASSERT_TRUE(sub.Wait());
    EXPECT_EQ(sub.records, devs.records);

    Reply state;
    ASSERT_EQ(WANAPI_GetDevState("DEV0001", "SN0001", OnState, &state), 1);
    ASSERT_TRUE(state.Wait());
    EXPECT_STREQ(state.state.SVer, "V3.4.7");
    EXPECT_EQ(+state.state.Online, 1);
    EXPECT_EQ(+state.state.Ctrl, 7000);

    Reply online;
    ASSERT_EQ(WANAPI_GetDevsState(OnList<ST_DEV_INFO_T>, &online), 1);
    ASSERT_TRUE(online.Wait());
    auto states = online.As<ST_DEV_INFO_T>();
    ASSERT_EQ(states.size(), 2u);
    for (auto& d : states) EXPECT_EQ(+d.state, std::string(d.DevId) == "DEV0001" ? WAN_DEV_ONLINE : WAN_DEV_OFFLINE);

    Reply alarms;
    ASSERT_EQ(WANAPI_GetDevAlarmList("DEV0001", "SN0001", "2026-12-18 00:00:00", OnList<ST_ALARM_MSG_T>, &alarms), 1);
    ASSERT_TRUE(alarms.Wait());
    EXPECT_EQ(alarms.As<ST_ALARM_MSG_T>().size(), 3u);

    Reply file;
    ASSERT_EQ(WANAPI_DownAlarmFile("DEV0001", "SN0001", "2026-12-18 21:00:00", 0, 16, 1234, OnFile, &file), 1);
    ASSERT_TRUE(file.Wait());
    ASSERT_FALSE(file.null);
    EXPECT_EQ(file.file, bodies[10]); // byte for byte
    EXPECT_EQ(+file.fileRec.tag, 1234);
    EXPECT_EQ(+file.fileRec.FType, 16);

    ST_ALARM_MSG_T items[1]{};
    std::strcpy(items[0].DevId, "DEV0001");
    std::strcpy(items[0].Time, "2026-12-18 21:00:00");
    Reply del, none, add, services, set, unbind, groups;
    ASSERT_EQ(WANAPI_DelAlarmFile(items, 1, OnDone, &del), 1);
    ASSERT_TRUE(del.Wait());
    EXPECT_TRUE(del.one);
    ASSERT_EQ(WANAPI_DelAlarmFile(nullptr, 0, OnDone, &none), 1);
    ASSERT_TRUE(none.Wait());
    EXPECT_TRUE(none.one);
    ASSERT_EQ(WANAPI_AddSubUserDevice("child", "DEV0001", "SN0001", OnDone, &add), 1);
    ASSERT_TRUE(add.Wait());
    EXPECT_TRUE(add.one);
    ASSERT_EQ(WANAPI_GetDevService("DEV0001", "SN0001", OnList<ST_DEV_SERVICE>, &services), 1);
    ASSERT_TRUE(services.Wait());
    auto svc = services.As<ST_DEV_SERVICE>();
    ASSERT_EQ(svc.size(), 2u); // the Type 110 entry is left out
    EXPECT_EQ(+svc[0].Tid, 41);
    EXPECT_STREQ(svc[1].Target, "owner@example.org");
    ASSERT_EQ(WANAPI_SetDevService("DEV0001", "SN0001", "13800000001", 1, OnDone, &set), 1);
    ASSERT_TRUE(set.Wait());
    EXPECT_TRUE(set.one);
    ASSERT_EQ(WANAPI_DelDevService(41, OnDone, &unbind), 1);
    ASSERT_TRUE(unbind.Wait());
    EXPECT_TRUE(unbind.one);
    ASSERT_EQ(WANAPI_GetGroupList(OnList<ST_GROUP_INFO_T>, &groups), 1);
    ASSERT_TRUE(groups.Wait());
    EXPECT_EQ(groups.As<ST_GROUP_INFO_T>().size(), 2u);

    // What went over the wire.
    auto reqs = server->Requests();
    ASSERT_EQ(reqs.size(), 13u);
    EXPECT_EQ(reqs[0].command, 7);
    EXPECT_EQ(reqs[1].command, 7);
    EXPECT_EQ(reqs[0].body, reqs[1].body); // GetDevList and GetSubUserList send the same bytes
    EXPECT_EQ(reqs[3].command, 22);
    EXPECT_EQ(reqs[3].body, "");
    EXPECT_EQ(reqs[7].body, "<Msgs/>");
    EXPECT_EQ(reqs[12].body, "<GetDevGroup><User>demo</User></GetDevGroup>");
    // A callback runs while its connection is still busy, so a request made from the
    // wake-up may open another connection; every one of them logged in.
    EXPECT_EQ(server->SuccessfulLogins(), server->Accepted());
}

TEST_F(Exports, GroupListSendsTheStoredAccountAndCutsLongTexts)
{
    ASSERT_TRUE(LoginDemo());
    Reply devs, groups;
    std::string longAccount(200, 'a');
    ASSERT_EQ(WANAPI_GetDevList(longAccount.c_str(), OnList<ST_DEV_INFO_T>, &devs), 1);
    ASSERT_TRUE(devs.Wait());
    ASSERT_EQ(WANAPI_GetGroupList(OnList<ST_GROUP_INFO_T>, &groups), 1);
    ASSERT_TRUE(groups.Wait());
    auto reqs = server->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, "<user><Account>" + std::string(127, 'a') + "</Account></user>");
    EXPECT_EQ(reqs[1].body, "<GetDevGroup><User>demo</User></GetDevGroup>");
}

TEST_F(Exports, CallerErrorsAreRefused)
{
    ASSERT_TRUE(LoginDemo());
    Reply r;
    EXPECT_EQ(WANAPI_GetDevList(nullptr, OnList<ST_DEV_INFO_T>, &r), 0);
    EXPECT_EQ(WANAPI_GetDevState(nullptr, "S", OnState, &r), 0);
    EXPECT_EQ(WANAPI_GetDevAlarmList("D", "S", nullptr, OnList<ST_ALARM_MSG_T>, &r), 0);
    EXPECT_EQ(WANAPI_DownAlarmFile("D", nullptr, "T", 0, 16, 1, OnFile, &r), 0);
    EXPECT_EQ(WANAPI_DelAlarmFile(nullptr, 2, OnDone, &r), 0);
    EXPECT_EQ(WANAPI_DelAlarmFile(nullptr, -1, OnDone, &r), 0);
    EXPECT_EQ(WANAPI_AddSubUserDevice(nullptr, "D", "S", OnDone, &r), 0);
    EXPECT_EQ(WANAPI_SetDevService("D", "S", nullptr, 1, OnDone, &r), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(r.calls, 0);
    EXPECT_TRUE(server->Requests().empty());
}

// Connections age out after 300 ms instead of 10 s.
class ExportsShortAge : public Exports {
protected:
    ExportsShortAge() { Begin(300); }
};

TEST_F(ExportsShortAge, LateRequestLogsInAgain)
{
    ASSERT_TRUE(LoginDemo());
    // Wait past the connection's age: it is dropped and the next request logs in anew.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 300 && server->ClosedByClient() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return server->ClosedByClient() == 1;
    }());
    Reply r;
    ASSERT_EQ(WANAPI_GetDevsState(OnList<ST_DEV_INFO_T>, &r), 1);
    ASSERT_TRUE(r.Wait());
    EXPECT_FALSE(r.null);
    EXPECT_EQ(server->SuccessfulLogins(), 2);
    EXPECT_EQ(server->Accepted(), 2);
}

TEST_F(Exports, TwoRequestsAtOnceUseTwoConnections)
{
    ASSERT_TRUE(LoginDemo());
    server->SetReplyDelay(150);
    Reply a, b;
    ASSERT_EQ(WANAPI_GetDevsState(OnList<ST_DEV_INFO_T>, &a), 1);
    ASSERT_EQ(WANAPI_GetDevsState(OnList<ST_DEV_INFO_T>, &b), 1);
    ASSERT_TRUE(a.Wait());
    ASSERT_TRUE(b.Wait());
    EXPECT_FALSE(a.null);
    EXPECT_FALSE(b.null);
    EXPECT_EQ(server->Accepted(), 2);
}

TEST_F(Exports, ANewLoginDropsTheConnectionsOfTheOldOne)
{
    ASSERT_TRUE(LoginDemo());
    ASSERT_TRUE(LoginDemo());
    for (int i = 0; i < 200 && server->ClosedByClient() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server->ClosedByClient(), 1);
    Reply r;
    ASSERT_EQ(WANAPI_GetDevsState(OnList<ST_DEV_INFO_T>, &r), 1);
    ASSERT_TRUE(r.Wait());
    EXPECT_EQ(server->Accepted(), 2); // the request used the second login's connection
}

TEST_F(Exports, FailureRepliesGiveNull)
{
    ASSERT_TRUE(LoginDemo());
    server->QueueMisbehaviour(sim::Misbehaviour::Failure);
    server->QueueMisbehaviour(sim::Misbehaviour::CutBody);
    Reply failed, cut;
    ASSERT_EQ(WANAPI_DownAlarmFile("DEV0001", "SN0001", "T", 1, 32, 9, OnFile, &failed), 1);
    ASSERT_TRUE(failed.Wait());
    EXPECT_TRUE(failed.null);
    for (int i = 0; i < 100 && WANAPI_DownAlarmFile("DEV0001", "SN0001", "T", 0, 32, 9, OnFile, &cut) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(cut.Wait());
    EXPECT_TRUE(cut.null);
    EXPECT_NE(server->Requests()[0].body.find("<Delete>true</Delete>"), std::string::npos);
}

} // namespace
