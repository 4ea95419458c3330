// What the main window's tests share: a private program folder (config.ini and
// the database), the log's lines, recorder windows for the roles, a camera that
// records what the window asks of it, and the window itself, opened modeless in
// LAN mode inside a network namespace the test program made.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/local/records/lan_dev_info.h"
#include "platform/ui/controls/control_factory.h"
#include "platform/ui/qt/ui.h"
#include "platform/win/message_box.h"
#include "platform/win/module_path.h"
#include "tests/lab/log_lines.h"
#include "tests/lab/netns_lab.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/res/resource.h"
#include "zelvaro/main/zelvaro_dlg.h"
#include "zelvaro/res/templates.h"

namespace mainlab {

namespace fs = std::filesystem;

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The process's threads by id, and the names of those not in `before` (for a
// failure's message).
inline std::set<std::string> ThreadIds()
{
    std::set<std::string> ids;
    for (const auto& e : fs::directory_iterator("/proc/self/task"))
        ids.insert(e.path().filename());
    return ids;
}
inline std::string NewThreads(const std::set<std::string>& before)
{
    std::string names;
    for (const std::string& id : ThreadIds())
        if (!before.count(id)) {
            std::string comm = ReadText("/proc/self/task/" + id + "/comm");
            if (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            names += comm + " ";
        }
    return names;
}

// Every log line, from any thread, into the lab's folder.
class LogLines : public lab::LogLines {
public:
    explicit LogLines(const std::string& dir) : lab::LogLines(dir + "/main") {}
};

struct Received {
    UINT message;
    WPARAM w;
    LPARAM l;
};
inline std::size_t CountOf(const std::vector<Received>& got, UINT message)
{
    std::size_t n = 0;
    for (const Received& r : got)
        n += r.message == message;
    return n;
}

// A child window standing in for a role: it records the messages it gets.
class CRecorder : public CWnd {
public:
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override
    {
        if (message >= 0x0400)
            m_got.push_back({message, w, l});
        return CWnd::OnWndMsg(message, w, l, result);
    }
    bool Open(CWnd* parent, int id)
    {
        return Create(nullptr, "recorder", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), parent, static_cast<UINT>(id));
    }
    std::size_t Count(UINT message) const { return CountOf(m_got, message); }
    std::vector<Received> m_got;
};

// The main window that also keeps every application message it receives, posted
// or sent, for the messages that have no row in its map (they end in its default
// handling, where no recorder role sees them). GUI thread only, as delivery is.
class CRecordingDlg : public CZelvaroDlg {
public:
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override
    {
        if (message >= 0x0400 && message < 0xC000)
            m_got.push_back({message, w, l});
        return CZelvaroDlg::OnWndMsg(message, w, l, result);
    }
    std::size_t Count(UINT message) const { return CountOf(m_got, message); }
    std::vector<Received> m_got;
};

// A camera that records the window's requests in one journal shared by all of
// them ("<id> <operation> <channel>"), shows itself in the pane it plays in and
// counts time sets.
class CFakeCamera : public CCamera {
public:
    CFakeCamera(std::vector<std::string>* journal, const std::string& id, std::uint32_t type,
                const std::string& ip = "127.0.0.2")
        : m_journal(journal)
    {
        LanDevInfo info{};
        std::snprintf(info.devId, sizeof info.devId, "%s", id.c_str());
        info.type = type;
        std::snprintf(info.ip, sizeof info.ip, "%s", ip.c_str());
        info.videoPort = 19000;
        InitFromLanInfo(&info);
        m_id = id;
    }
    ~CFakeCamera() override { Retire(); }
    int Play(HWND wnd, int chn, int stream) override
    {
        Note("play", chn, stream);
        m_playing[chn] = wnd;
        ::SendMessage(wnd, WM_VIDEO_ATTACH, static_cast<WPARAM>(chn), reinterpret_cast<LPARAM>(this));
        return 1;
    }
    int StopPlay(int chn) override
    {
        Note("stopplay", chn);
        auto it = m_playing.find(chn);
        if (it != m_playing.end()) {
            ::SendMessage(it->second, WM_VIDEO_DETACH, 0, 0);
            m_playing.erase(it);
        }
        return 1;
    }
    int StopPlayAllChn() override
    {
        Note("stopplayall", -1);
        for (auto& [chn, wnd] : m_playing)
            ::SendMessage(wnd, WM_VIDEO_DETACH, 0, 0);
        m_playing.clear();
        return 1;
    }
    int IsPlaying(int chn) override { return m_playing.count(chn) ? 1 : 0; }
    int Record(const char*, int, int, int chn, int stream) override { return Note("record", chn, stream); }
    int Listen(int chn) override { m_listen[chn] = true; return Note("listen", chn); }
    int StopListen(int chn) override { m_listen.erase(chn); return Note("stoplisten", chn); }
    int StopListenAllChn() override { m_listen.clear(); return Note("stoplistenall", -1); }
    int IsListening(int chn) override { return m_listen.count(chn) ? 1 : 0; }
    int Speak(int chn, int) override { m_speak[chn] = true; return Note("speak", chn); }
    int StopSpeak(int chn) override { m_speak.erase(chn); return Note("stopspeak", chn); }
    int StopSpeakAllChn() override { m_speak.clear(); return Note("stopspeakall", -1); }
    int IsSpeaking(int chn) override { return m_speak.count(chn) ? 1 : 0; }
    int StopChn(int chn) override { return Note("stopchn", chn); }
    int StopRecord(int chn) override { return Note("stoprecord", chn); }
    int StopRecordAllChn() override { return Note("stoprecordall", -1); }
    int StopAll() override { return Note("stopall", -1); }
    int GetChnByTreeItem(HTREEITEM item) override
    {
        for (int i = 0; i < 4; ++i)
            if (item == ChannelItem(i))
                return IsMulChnDev() ? i : 0;
        return IsMulChnDev() ? -1 : 0;
    }
    int LanSetParam(ParamMask, DevParamRecord*, int) override { return Note("timeset", -1); }
    HTREEITEM ChannelItem(int i) const { return reinterpret_cast<HTREEITEM>(const_cast<char*>(&m_items[i])); }

private:
    int Note(const char* what, int chn, int stream = -1)
    {
        std::string line = m_id + " " + what + " " + std::to_string(chn);
        if (stream >= 0)
            line += " s" + std::to_string(stream);
        m_journal->push_back(line);
        return 1;
    }
    std::vector<std::string>* m_journal;
    std::string m_id;
    std::map<int, HWND> m_playing;
    std::map<int, bool> m_listen, m_speak;
    char m_items[4] = {};
};

// The program folder moved to a fresh folder, an application object reading its
// config.ini, message boxes answered by a hook that records them.
class MainLab : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(geteuid(), 0u) << "the namespace needs root";
        ASSERT_TRUE(lab::EnterMulticastNamespace());
    }
    void SetUp() override
    {
        char tmpl[] = "/tmp/mainlabXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
        char self[4096];
        GetModuleFileNameA(nullptr, self, sizeof self);
        m_homeVar = HomeVariableFor(fs::path(self).filename());
        setenv(m_homeVar.c_str(), (m_dir + "/").c_str(), 1);
        std::ofstream(m_dir + "/local.ini") << "[timeouts]\nconnect_ms=1000\nreply_ms=4000\noffline_ms=4000\n";
        setenv("QMXLOCAL_HOME", m_dir.c_str(), 1);
        ui::SetGuiThread();
        ui::InstallResources();
        RegisterViewerTemplates();
        m_log = std::make_unique<LogLines>(m_dir);
        SetMessageBoxHook([this](const MessageBoxCall& c) {
            std::lock_guard<std::mutex> hold(m_boxLock);
            m_boxes.push_back(c);
            m_boxThreads.push_back(std::this_thread::get_id());
            return m_answer;
        });
    }
    void TearDown() override
    {
        CloseWindow();
        SetMessageBoxHook({});
        m_log.reset();
        unsetenv(m_homeVar.c_str());
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    void WriteConfig(const std::string& body) { std::ofstream(m_dir + "/config.ini") << body; }
    std::string Config() { return ReadText(m_dir + "/config.ini"); }

    // The window, modeless, in LAN mode, as the start-up makes it.
    bool OpenWindow()
    {
        m_app = std::make_unique<CZelvaroApp>();
        m_app->LoadConfig();
        m_app->m_nLoginMode = 0;
        std::snprintf(m_app->m_szClientId, sizeof m_app->m_szClientId, "LAN_test");
        m_dlg = MakeWindow();
        m_app->m_pMainWnd = m_dlg.get();
        if (!m_dlg->Create(IDD_ZELVARO_DIALOG, nullptr))
            return false;
        m_dlg->ShowWindow(SW_SHOW);
        ui::ProcessPending();
        return true;
    }
    // The window object; a fixture that watches the window's own messages makes a CRecordingDlg.
    virtual std::unique_ptr<CZelvaroDlg> MakeWindow() { return std::make_unique<CZelvaroDlg>(); }
    // A recorder in the role, made a child of the window.
    CRecorder& Fill(MainRole role)
    {
        auto rec = std::make_unique<CRecorder>();
        EXPECT_TRUE(rec->Open(m_dlg.get(), 3000 + static_cast<int>(role)));
        m_dlg->SetRole(role, rec.get());
        m_recorders.push_back(std::move(rec));
        return *m_recorders.back();
    }
    void CloseWindow()
    {
        if (m_dlg && IsWindow(m_dlg->m_hWnd))
            m_dlg->DestroyWindow();
        ui::ProcessPending();
        m_dlg.reset();
        m_recorders.clear();
        if (m_app)
            m_app->m_pMainWnd = nullptr;
        m_app.reset();
    }

    std::string m_dir;
    std::string m_homeVar;
    std::unique_ptr<LogLines> m_log;
    // The boxes shown and the thread that showed each (a box from a library
    // thread is a fault the tests look for).
    std::size_t BoxCount()
    {
        std::lock_guard<std::mutex> hold(m_boxLock);
        return m_boxes.size();
    }
    std::mutex m_boxLock;
    std::vector<MessageBoxCall> m_boxes;
    std::vector<std::thread::id> m_boxThreads;
    int m_answer = IDOK;
    std::unique_ptr<CZelvaroApp> m_app;
    std::unique_ptr<CZelvaroDlg> m_dlg;
    std::vector<std::unique_ptr<CRecorder>> m_recorders;
};

} // namespace mainlab
