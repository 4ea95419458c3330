// The main window in account mode against the simulated account server on
// loopback: Tirvane loaded with a key file made for the test and logged in as the
// start-up does, recorder windows lent to the roles before the window starts (its
// first posts come from Tirvane's worker at once), and helpers over what the
// server recorded.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/account/account_server.h"
#include "tests/tirvane/key_file.h"
#include "tests/zelvaro/main/main_lab.h"
#include "tirvane/wanapi.h"

namespace mainlab {

// Account server commands.
inline constexpr std::uint8_t kCmdDevList = 7;
inline constexpr std::uint8_t kCmdDevState = 8;
inline constexpr std::uint8_t kCmdAlarmList = 9;
inline constexpr std::uint8_t kCmdDevsState = 22;
inline constexpr std::uint8_t kCmdGroupList = 26;

class AccountLab : public MainLab {
protected:
    void SetUp() override
    {
        MainLab::SetUp();
        if (HasFatalFailure())
            return;
        WriteRandomKeyFile(m_dir + "/Tirvane.ini", &m_config, "[TIMEOUTS]\nWAIT_MS=1000\nCONNECT_MS=2000\n");
        setenv("TIRVANE_HOME", m_dir.c_str(), 1);
        WANAPI_UnLoadDll();
        m_server = std::make_unique<sim::AccountServer>(m_config);
        ASSERT_TRUE(m_server->Start("127.0.0.1", 0));
        ASSERT_EQ(WANAPI_LoadDll(), 1);
    }
    void TearDown() override
    {
        CloseWindow();
        WANAPI_UnLoadDll();
        m_server.reset();
        unsetenv("TIRVANE_HOME");
        MainLab::TearDown();
    }

    static void OnLogin(void* data, void* user) { *static_cast<bool*>(user) = data != nullptr; }

    // config.ini, the login, then the window in account mode as user demo.
    bool OpenAccount(const std::string& config)
    {
        WriteConfig(config);
        bool loggedIn = false;
        if (WANAPI_Login("127.0.0.1", m_server->Port(), "demo", "demo123", &OnLogin, &loggedIn) != 1 || !loggedIn)
            return false;
        m_app = std::make_unique<CZelvaroApp>();
        m_app->LoadConfig();
        m_app->m_nLoginMode = 1;
        std::snprintf(m_app->m_szUser, sizeof m_app->m_szUser, "demo");
        std::snprintf(m_app->m_szClientId, sizeof m_app->m_szClientId, "demo");
        m_dlg = MakeWindow();
        m_dlg->m_nAlarmWaitMs = m_alarmWaitMs;
        m_app->m_pMainWnd = m_dlg.get();
        for (MainRole role : {MainRole::DevList, MainRole::TopBar, MainRole::DevParam})
            m_roleWnds[static_cast<int>(role)] = Lend(role);
        if (!m_dlg->Create(IDD_ZELVARO_DIALOG, nullptr))
            return false;
        m_dlg->ShowWindow(SW_SHOW);
        ui::ProcessPending();
        return true;
    }
    // A top-level recorder in the role, there before the window's first post.
    CRecorder* Lend(MainRole role)
    {
        auto rec = std::make_unique<CRecorder>();
        EXPECT_TRUE(rec->Create(nullptr, "recorder", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
        m_dlg->SetRole(role, rec.get());
        m_recorders.push_back(std::move(rec));
        return m_recorders.back().get();
    }
    CRecorder& Role(MainRole role) { return *m_roleWnds[static_cast<int>(role)]; }

    std::vector<sim::RecordedRequest> Requests(std::uint8_t command)
    {
        std::vector<sim::RecordedRequest> out;
        for (const sim::RecordedRequest& r : m_server->Requests())
            if (r.command == command)
                out.push_back(r);
        return out;
    }
    bool PumpUntil(const std::function<bool()>& done, DWORD ms = 10000) { return ui::PumpUntil(done, ms); }

    // The three cameras known and DEV0001's detailed state applied.
    bool WaitStarted()
    {
        return PumpUntil([&] {
            CCamera* one = m_dlg->FindDevById("DEV0001");
            return m_dlg->m_mapDev.GetCount() == 3 && one && one->GetState2() == 1;
        });
    }

    static std::string RunTool(const std::string& command)
    {
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p)
            return out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
        return out;
    }

    // Alarm passes every `interval` seconds: the first stores the server's three
    // alarms, every column as sent, and tells the top bar; the second asks DEV0001
    // from its newest stored time and stores nothing.
    void CheckAlarmPasses(int interval)
    {
        ASSERT_TRUE(OpenAccount("[ALARM_REMIND]\nENABLE=1\nREFRESH_INTERVAL=" + std::to_string(interval) + "\n"));
        ASSERT_TRUE(WaitStarted());
        // Two passes over the three cameras, the first request of a third.
        ASSERT_TRUE(PumpUntil([&] { return Requests(kCmdAlarmList).size() >= 7; }, 30000 + 3000 * interval));
        ui::ProcessPending();
        std::vector<std::string> dev1;
        for (const sim::RecordedRequest& r : Requests(kCmdAlarmList))
            if (r.body.find("DEV0001") != std::string::npos)
                dev1.push_back(r.body);
        ASSERT_GE(dev1.size(), 2u);
        EXPECT_NE(dev1[0].find("1900-01-01 00:00"), std::string::npos) << dev1[0];
        EXPECT_NE(dev1[1].find("2026-12-18 21:30:12"), std::string::npos) << dev1[1];
        const std::string rows =
            RunTool("sqlite3 -separator '|' " + m_dir +
                    "/player_data.db \"SELECT dev_id, dev_sn, alarmtime, wtype, ftype, areaname, recycle "
                    "FROM alarm WHERE dev_user = 'demo' ORDER BY alarmtime, ftype\"");
        EXPECT_EQ(rows, "DEV0001|SN0001|2026-12-18 21:00:00|1|16|Hall|0\n"
                        "DEV0001|SN0001|2026-12-18 21:00:00|1|32|Hall|0\n"
                        "DEV0001|SN0001|2026-12-18 21:30:12|2|16|Yard|1\n");
        EXPECT_EQ(Role(MainRole::TopBar).Count(WM_NEW_ALARMS), 1u);
    }

    sim::AccountServerConfig m_config;
    std::unique_ptr<sim::AccountServer> m_server;
    CRecorder* m_roleWnds[static_cast<int>(MainRole::Count)] = {};
    DWORD m_alarmWaitMs = 30000;
};


} // namespace mainlab
