// The login dialog run modally, typed into and clicked, against the simulated
// account server on 127.0.0.6; the sqlite3 tool reads the login history.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/skin/skin.h"
#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/controls/control_factory.h"
#include "platform/win/message_box.h"
#include "sim/account/account_server.h"
#include "tests/tirvane/key_file.h"
#include "tests/zelvaro/app/app_test_util.h"
#include "tirvane/wanapi.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/db/my_ado_opt.h"
#include "zelvaro/dialogs/login_dlg.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/res/templates.h"

using apptest::ReadFile;
using apptest::WaitFor;
using apptest::WriteFile;
namespace fs = std::filesystem;

namespace {

// An unusual text, because a test searches all the program's files for it and a chance match would
// fail that test.
constexpr const char* kPassword = "Pw-7f3a-secret";

// Returns what the command writes to standard output. The exit status is dropped, and a command
// that cannot be started gives an empty text.
std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The log writes nothing more (every line is below the threshold).
void StopLog()
{
    // Naming another file also takes the log out of the program folder that FilesHolding scans.
    QoSetLogFile("/tmp/zelvaro_login_test_quiet", false, false, 1000, 0);
}

QLineEdit* UserEdit(CDlgLogin& dlg)
{
    auto* combo = qobject_cast<QComboBox*>(dlg.GetDlgItem(IDC_COMBO_USER)->GetWidget());
    // Null when the control is not a combo box, or when the box is not editable and so has no line
    // edit.
    return combo ? combo->lineEdit() : nullptr;
}

QLineEdit* PasswordEdit(CDlgLogin& dlg)
{
    return qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_EDIT_PASSWORD)->GetWidget());
}

void Click(CDlgLogin& dlg, int id)
{
    // The click goes to the widget's centre as a real mouse event. Events it queued are handled
    // before returning, so callers can look at the result directly.
    QWidget* w = dlg.GetDlgItem(id)->GetWidget();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QApplication::processEvents();
}

// Replaces a line edit's text as a user would: erase it, then type each
// character (any script: a key event carrying the character).
void Type(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    // Backspace erases to the left, so the cursor must be at the end first. The guard ends the
    // loop if the edit refuses to become empty.
    QTest::keyClick(edit, Qt::Key_End);
    for (int guard = 0; !edit->text().isEmpty() && guard < 1000; ++guard)
        QTest::keyClick(edit, Qt::Key_Backspace);
    for (QChar ch : text) {
        QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Standard error (where the debugger output goes) into a file while it lives.
class CaptureStderr {
public:
    // Swaps the descriptor and not the FILE, so output that libraries write straight to descriptor
    // 2 is caught too. If the file cannot be opened, standard error stays as it was.
    explicit CaptureStderr(const std::string& path)
    {
        std::fflush(stderr);
        m_saved = dup(2);
        FILE* f = std::fopen(path.c_str(), "w");
        if (f) {
            dup2(fileno(f), 2);
            // Descriptor 2 is a duplicate by now and stays open when the file's own descriptor is
            // closed.
            std::fclose(f);
        }
    }
    ~CaptureStderr()
    {
        // Flushed before the descriptor goes back, so that buffered text still lands in the file.
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
    }

private:
    int m_saved = -1;
};

// Sets up the whole program around the dialog: resources, templates, settings, skin, log, then a
// simulated account server and the client library that talks to it. Message boxes are answered by
// a hook and kept in boxes_, so none stops a test. RunDialog runs the modal loop and hands control
// to the test's function inside it.
class Login : public apptest::ProgramHome {
protected:
    void SetUp() override
    {
        ProgramHome::SetUp();
        ui::InstallResources();
        RegisterViewerTemplates();
        app_ = std::make_unique<CZelvaroApp>();
        app_->LoadConfig();
        app_->m_strExeDir = app_->GetExeDir();
        InitSkin(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(LoadSkinFile((dir_ + "skin/skin_blue.smf").c_str()));
        fs::create_directories(dir_ + "log");
        QoSetLogFile((dir_ + "log/Play").c_str(), true, true, 0, 0);
        // A known line in the log. The password test looks for it to prove that its file search
        // really reads the log.
        QoWriteLog(3, "login test");

        const fs::path tirvane = fs::path(dir_) / "tirvane";
        fs::create_directories(tirvane);
        config_.password = kPassword;
        // The server below is built from the same config_, so the key file and the password must
        // be in place first for both sides to agree.
        WriteRandomKeyFile(tirvane / "Tirvane.ini", &config_, "[TIMEOUTS]\nWAIT_MS=2000\nAGE_MS=5000\nCONNECT_MS=2000\n");
        setenv("TIRVANE_HOME", tirvane.c_str(), 1);
        // A library left loaded by an earlier test is dropped. It is loaded again further down,
        // when TIRVANE_HOME names this test's settings and the server is listening.
        WANAPI_UnLoadDll();
        server_ = std::make_unique<sim::AccountServer>(config_);
        // Port 0 lets the system pick a free port. The application gets the real number from
        // Port() below.
        ASSERT_TRUE(server_->Start("127.0.0.6", 0));
        ASSERT_EQ(WANAPI_LoadDll(), 1);
        app_->m_nServerPort = server_->Port();
        std::snprintf(app_->m_szServerIP, sizeof app_->m_szServerIP, "127.0.0.6");
        // Stands in for the user at each message box and answers OK. It also notes whether the
        // Login button was enabled at that moment, which cannot be seen afterwards; with no dialog
        // running, the note is false.
        SetMessageBoxHook([this](const MessageBoxCall& c) {
            CWnd* login = dlg_ ? dlg_->GetDlgItem(IDOK) : nullptr;
            boxes_.push_back({c, login && login->IsWindowEnabled()});
            return IDOK;
        });
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, so it goes first, before the members it uses.
        SetMessageBoxHook({});
        WANAPI_UnLoadDll();
        server_.reset();
        unsetenv("TIRVANE_HOME");
        StopLog();
        ExitSkin();
        app_.reset();
        ProgramHome::TearDown();
    }
    // Runs the dialog; act runs once it shows, inside its modal loop.
    INT_PTR RunDialog(const std::function<void(CDlgLogin&)>& act)
    {
        CDlgLogin dlg;
        // Lets the message box hook find the dialog while it runs.
        dlg_ = &dlg;
        bool ran = false;
        // DoModal does not return until the dialog ends, so the test's actions are queued
        // beforehand and fire from its event loop. If the window never shows, the dialog is ended
        // with -1 and ran stays false.
        QTimer::singleShot(0, [&] {
            if (!WaitFor([&] { return dlg.GetSafeHwnd() && dlg.IsWindowVisible(); }))
                return dlg.EndDialog(-1);
            ran = true;
            act(dlg);
        });
        // Bounded: a dialog the test left open ends after the deadline.
        QTimer::singleShot(120000, [&] {
            if (IsWindow(dlg.GetSafeHwnd()))
                dlg.EndDialog(-2);
        });
        const INT_PTR rc = dlg.DoModal();
        dlg_ = nullptr;
        // Catches a dialog that closed before the test's actions could run; its return code alone
        // might look right.
        EXPECT_TRUE(ran);
        return rc;
    }
    // Account mode, the user and password typed, Login pressed.
    void LogIn(CDlgLogin& dlg, const char* user, const char* password)
    {
        // The mode is chosen first, and the Login press comes last. A result that arrives later
        // has to be waited for by the caller.
        Click(dlg, IDC_BTN_MODE_ACCOUNT);
        Type(UserEdit(dlg), QString::fromUtf8(user));
        Type(PasswordEdit(dlg), QString::fromUtf8(password));
        Click(dlg, IDOK);
    }
    std::string Sql(const std::string& query) const
    {
        // The query stands in double quotes for the shell, so it may hold single quotes but no
        // double quotes, dollar signs or backquotes.
        return RunCommand("sqlite3 '" + dir_ + "player_data.db' \"" + query + "\"");
    }
    // Every file below the program folder that holds the text.
    std::vector<std::string> FilesHolding(const std::string& text) const
    {
        // The files are searched as raw bytes, so the text is found in the database and in logs
        // alike, provided it is stored unencoded.
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.is_regular_file() && ReadFile(e.path()).find(text) != std::string::npos)
                found.push_back(e.path());
        return found;
    }
    struct Box {
        MessageBoxCall call;
        bool loginEnabled;
    };
    std::unique_ptr<CZelvaroApp> app_;
    sim::AccountServerConfig config_;
    std::unique_ptr<sim::AccountServer> server_;
    CDlgLogin* dlg_ = nullptr;
    std::vector<Box> boxes_;
};

TEST_F(Login, RightPasswordEndsTheDialogAndRecordsTheUser)
{
    // A setting with scheme and path: the login must still reach the host, and the checks below
    // expect the path to be gone.
    std::snprintf(app_->m_szServerIP, sizeof app_->m_szServerIP, "http://127.0.0.6/x/y");
    bool masked = false;
    INT_PTR rc;
    {
        // The block puts standard error back before the files are searched.
        CaptureStderr capture(dir_ + "log/stderr.txt");
        rc = RunDialog([&](CDlgLogin& dlg) {
            // Noted here and checked later, because the edit no longer exists once the dialog has
            // ended.
            masked = PasswordEdit(dlg)->echoMode() == QLineEdit::Password;
            LogIn(dlg, config_.account.c_str(), kPassword);
        });
    }
    EXPECT_EQ(rc, IDOK);
    EXPECT_TRUE(masked);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(server_->SuccessfulLogins(), 1);
    EXPECT_EQ(app_->m_nLoginMode, 1);
    EXPECT_STREQ(app_->m_szUser, config_.account.c_str());
    EXPECT_STREQ(app_->m_szPassword, kPassword);
    EXPECT_EQ(std::string(app_->m_szClientId).rfind("LAN_" + config_.account + "_", 0), 0u) << app_->m_szClientId;
    // The setting keeps its scheme and host only, and is saved so.
    EXPECT_STREQ(app_->m_szServerIP, "http://127.0.0.6");
    // Written explicitly so that the settings file is part of the password search below.
    app_->SaveConfig();
    EXPECT_NE(ReadFile(Config()).find("IP=http://127.0.0.6\n"), std::string::npos);
    EXPECT_EQ(Sql("SELECT username, loginmode FROM userlogin"), config_.account + "|1\n");
    // The password is nowhere in the program's files: logs (its own and the
    // libraries' debugger output), settings, database.
    StopLog();
    // Without a hit for the known line, the empty result for the password would prove nothing.
    EXPECT_FALSE(FilesHolding("login test").empty());
    EXPECT_TRUE(FilesHolding(kPassword).empty());
}

TEST_F(Login, WrongPasswordShowsTheFailureAndKeepsTheDialogOpen)
{
    // A value set beforehand shows that a failed login does not overwrite the user.
    std::snprintf(app_->m_szUser, sizeof app_->m_szUser, "before");
    const std::string wrong = "wrong-Qz81";
    bool openAfter = false, enabledAfter = false;
    INT_PTR rc;
    {
        CaptureStderr capture(dir_ + "log/stderr.txt");
        rc = RunDialog([&](CDlgLogin& dlg) {
            LogIn(dlg, config_.account.c_str(), wrong.c_str());
            // The box marks the end of the failed login. Only then can the state of the dialog and
            // its button be judged.
            WaitFor([&] { return !boxes_.empty(); });
            openAfter = dlg.IsWindowVisible();
            enabledAfter = dlg.GetDlgItem(IDOK)->IsWindowEnabled();
            Click(dlg, IDCANCEL);
        });
    }
    EXPECT_EQ(rc, IDCANCEL);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].call.text, app_->GetText(10009));
    EXPECT_EQ(boxes_[0].call.caption, app_->GetText(114));
    EXPECT_EQ(boxes_[0].call.type & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_FALSE(boxes_[0].loginEnabled);  // still disabled while the result is shown
    EXPECT_TRUE(openAfter);
    EXPECT_TRUE(enabledAfter);
    EXPECT_STREQ(app_->m_szUser, "before");
    // A refused user must not enter the login history.
    EXPECT_EQ(Sql("SELECT count(*) FROM userlogin"), "0\n");
    StopLog();
    EXPECT_FALSE(FilesHolding("login refused").empty());  // the debugger output was caught
    // The mistyped password must stay out of the files as well.
    EXPECT_TRUE(FilesHolding(wrong).empty());
}

TEST_F(Login, UnresolvableHostFailsLikeAnyOtherFailure)
{
    // No host left after the stripping: nothing to look up (and no name server asked).
    std::snprintf(app_->m_szServerIP, sizeof app_->m_szServerIP, "http:///x");
    const INT_PTR rc = RunDialog([&](CDlgLogin& dlg) {
        LogIn(dlg, config_.account.c_str(), kPassword);
        WaitFor([&] { return !boxes_.empty(); });
        Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(rc, IDCANCEL);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].call.text, app_->GetText(10009));
    // The login failed before a connection was made, yet the user sees the same text as for a
    // wrong password.
    EXPECT_EQ(server_->Accepted(), 0);
}

TEST_F(Login, LanModeWithEmptyFieldsEndsAtOnce)
{
    // Starting from account mode makes the LAN click responsible for the 0 checked below.
    app_->m_nLoginMode = 1;
    const INT_PTR rc = RunDialog([&](CDlgLogin& dlg) {
        Click(dlg, IDC_BTN_MODE_LAN);
        Click(dlg, IDOK);
    });
    EXPECT_EQ(rc, IDOK);
    EXPECT_EQ(app_->m_nLoginMode, 0);
    // LAN mode contacts no server, shows no box and records no login.
    EXPECT_EQ(server_->Accepted(), 0);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(Sql("SELECT count(*) FROM userlogin"), "0\n");
}

TEST_F(Login, LongUserNameKeepsBothNumbersOfTheClientId)
{
    // Three names: 60 one-byte letters, 60 two-byte letters making 120 bytes, and one short enough
    // to stay whole. The long ones must be cut so that the process number and the time still fit.
    struct Case {
        std::string user;
    } cases[] = {{std::string(60, 'u')}, {[] {
                     std::string s;
                     for (int i = 0; i < 60; ++i)
                         s += "ж";
                     return s;
                 }()},
                 {"ab"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const INT_PTR rc = RunDialog([&](CDlgLogin& dlg) {
            Click(dlg, IDC_BTN_MODE_LAN);
            Type(UserEdit(dlg), QString::fromUtf8(c.user.c_str()));
            Click(dlg, IDOK);
        });
        ASSERT_EQ(rc, IDOK);
        const std::string id = app_->m_szClientId;
        EXPECT_LE(id.size(), 63u);
        char pid[16];
        // The process number in hexadecimal, with its underscores, separates the name before it
        // from the seconds after it. The last match is taken, since a name could contain the same
        // characters.
        std::snprintf(pid, sizeof pid, "_%x_", static_cast<unsigned>(getpid()));
        const size_t at = id.rfind(pid);
        ASSERT_NE(at, std::string::npos) << id;
        const std::string seconds = id.substr(at + std::strlen(pid));
        const long long now = static_cast<long long>(time(nullptr));
        // The seconds are the low 32 bits of the time in hexadecimal. A minute's difference is
        // allowed between the login and this check.
        EXPECT_LE(std::llabs(std::stoll(seconds, nullptr, 16) - (now & 0xFFFFFFFF)), 60) << id;
        // The user part is a whole-character prefix of the name.
        const std::string userPart = id.substr(4, at - 4);
        EXPECT_EQ(c.user.rfind(userPart, 0), 0u) << id;
        // Qt replaces broken UTF-8 while decoding, so a name cut inside a character would not
        // survive the round trip.
        EXPECT_TRUE(QString::fromUtf8(userPart.c_str()).toUtf8().toStdString() == userPart) << id;
        // Applies to "ab" alone: a name with room to spare must not be shortened.
        if (c.user.size() < 40) {
            EXPECT_EQ(userPart, c.user);
        }
    }
}

TEST_F(Login, HistoryShowsTheSixteenNewestNames)
{
    { CMyAdoOpt create; }
    std::string insert;
    // Seventeen names on seventeen successive days, one more than the list shows.
    for (int i = 1; i <= 17; ++i) {
        char row[160];
        std::snprintf(row, sizeof row,
                      "INSERT INTO userlogin (username, loginmode, logintime) VALUES ('user%02d', 1, "
                      "'2026-01-%02d 10:00:00');",
                      i, i);
        insert += row;
    }
    // An empty name is added as the oldest entry, and it must not appear among the items.
    insert += "INSERT INTO userlogin (username, loginmode, logintime) VALUES ('', 1, '2025-01-01 10:00:00');";
    Sql(insert);
    std::vector<std::string> items;
    std::string shown;
    RunDialog([&](CDlgLogin& dlg) {
        auto* combo = qobject_cast<QComboBox*>(dlg.GetDlgItem(IDC_COMBO_USER)->GetWidget());
        for (int i = 0; i < combo->count(); ++i)
            items.push_back(combo->itemText(i).toStdString());
        shown = UserEdit(dlg)->text().toStdString();
        Click(dlg, IDCANCEL);
    });
    ASSERT_EQ(items.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        char want[16];
        // Index 0 is the newest, user17, and index 15 is user02, so user01 is the one left out.
        std::snprintf(want, sizeof want, "user%02d", 17 - i);
        EXPECT_EQ(items[i], want);
    }
    // The edit is filled with the newest user before anything is typed.
    EXPECT_EQ(shown, "user17");
}

TEST_F(Login, ServerPanelOpensClosesAndSavesTheHost)
{
    std::vector<QSize> sizes;
    std::string shownHost;
    RunDialog([&](CDlgLogin& dlg) {
        QWidget* w = dlg.GetWidget();
        // Kept to check that the panel changes the window's height without moving it.
        const QPoint at = w->pos();
        sizes.push_back(w->size());
        // Four clicks open and close the panel twice, so a size that drifted from one round to the
        // next would show.
        for (int i = 0; i < 4; ++i) {
            Click(dlg, IDC_BTN_SERVER_SETTING);
            sizes.push_back(w->size());
        }
        EXPECT_EQ(w->pos(), at);
        auto* host = qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_EDIT_SERVER)->GetWidget());
        Type(host, "example.test");
        Click(dlg, IDC_BTN_SERVER_REFRESH);  // back to the setting
        shownHost = host->text().toStdString();
        Type(host, "saved.example.test");
        Click(dlg, IDC_BTN_SERVER_SAVE);
        // Cancelling after Save does not take the saved host back.
        Click(dlg, IDCANCEL);
    });
    const std::vector<QSize> want = {{525, 363}, {525, 479}, {525, 363}, {525, 479}, {525, 363}};
    EXPECT_EQ(sizes, want);
    EXPECT_EQ(shownHost, "127.0.0.6");
    EXPECT_STREQ(app_->m_szServerIP, "saved.example.test");
    EXPECT_NE(ReadFile(Config()).find("IP=saved.example.test"), std::string::npos);
}

TEST_F(Login, RegisterAndRetrieveOpenTheServersPages)
{
    const std::string bin = dir_ + "opener/";
    fs::create_directories(bin);
    const std::string log = dir_ + "opened.txt";
    WriteFile(bin + "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + log + "'\n");
    chmod((bin + "xdg-open").c_str(), 0755);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    struct Case {
        const char* setting;
        int button;
    } cases[] = {
        {"127.0.0.6", IDC_BTN_REGISTER},
        {"http://127.0.0.6/x", IDC_BTN_RETRIEVE},
        {"bad host;rm", IDC_BTN_REGISTER},  // refused: only logged
        {"999.1.1.1", IDC_BTN_RETRIEVE},    // refused
        {"Server.example.test", IDC_BTN_REGISTER},
    };
    RunDialog([&](CDlgLogin& dlg) {
        for (const Case& c : cases) {
            // Changed while the dialog is open, so each click must use the current setting and not
            // a copy from when the dialog opened.
            std::snprintf(app_->m_szServerIP, sizeof app_->m_szServerIP, "%s", c.setting);
            Click(dlg, c.button);
        }
        Click(dlg, IDCANCEL);
    });
    setenv("PATH", path.c_str(), 1);
    const std::string want =
        "1:http://127.0.0.6/register.jsp\n1:http://127.0.0.6/findpassword.jsp\n1:http://Server.example.test/register.jsp\n";
    std::set<std::string> lines;
    // The pages are opened by separate processes that may finish late and in any order. The test
    // waits for the total size first, then looks for each line by itself.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).size() >= want.size(); }));
    // Equal size leaves no room for a fourth line from one of the two refused settings.
    EXPECT_EQ(ReadFile(log).size(), want.size()) << ReadFile(log);
    for (const char* line : {"1:http://127.0.0.6/register.jsp\n", "1:http://127.0.0.6/findpassword.jsp\n",
                             "1:http://Server.example.test/register.jsp\n"})
        EXPECT_NE(ReadFile(log).find(line), std::string::npos) << line;
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(Login, ModeButtonsShowTheirPictures)
{
    std::vector<QImage> shots;
    RunDialog([&](CDlgLogin& dlg) {
        for (int id : {IDC_BTN_MODE_LAN, IDC_BTN_MODE_ACCOUNT}) {
            Click(dlg, id);
            // Both buttons are drawn after each click: shots 0 and 1 with LAN chosen, 2 and 3 with
            // the account chosen. One pixel format makes the images comparable.
            for (int shot : {IDC_BTN_MODE_LAN, IDC_BTN_MODE_ACCOUNT})
                shots.push_back(dlg.GetDlgItem(shot)->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32));
        }
        Click(dlg, IDCANCEL);
    });
    ASSERT_EQ(shots.size(), 4u);
    // LAN chosen, account not; then the other way round: four different pictures.
    for (size_t a = 0; a < shots.size(); ++a) {
        std::set<QRgb> colours;
        for (int y = 0; y < shots[a].height(); ++y)
            for (int x = 0; x < shots[a].width(); ++x)
                colours.insert(shots[a].pixel(x, y));
        // More than one colour means that something was drawn on the button, not just a fill.
        EXPECT_GT(colours.size(), 1u) << a;
        for (size_t b = a + 1; b < shots.size(); ++b)
            EXPECT_NE(shots[a], shots[b]) << a << " " << b;
    }
    // The last click chose the account, and cancelling the dialog leaves that mode in place.
    EXPECT_EQ(app_->m_nLoginMode, 1);
}

TEST(ClientId, CutAtACharacterBoundary)
{
    // The size counts the terminator. "LAN_" and "_1f_a" take 9 characters, so size 64 leaves 63 -
    // 9 = 54 for the name, size 13 leaves 3, size 14 leaves 4 and size 10 none. "abж" needs 4
    // bytes: it fits at 14, and at 13 it drops to "ab".
    struct Case {
        std::string user;
        size_t size;
        std::string want;
    } cases[] = {
        {"demo", 64, "LAN_demo_1f_a"},
        {std::string(60, 'x'), 64, "LAN_" + std::string(54, 'x') + "_1f_a"},
        {"ab\xD0\xB6", 13, "LAN_ab_1f_a"},  // "ж" does not fit whole
        {"ab\xD0\xB6", 14, "LAN_ab\xD0\xB6_1f_a"},
        {"abc", 10, "LAN__1f_a"},           // no room for a name: the numbers first
    };
    for (const Case& c : cases) {
        // Has to be as large as the largest size in the cases, since FormatClientId is told that
        // size and not the array's.
        char out[64];
        FormatClientId(out, c.size, c.user.c_str(), 0x1f, 0xa);
        EXPECT_EQ(std::string(out), c.want) << c.user;
    }
}

} // namespace
