// Settings, language texts, the autostart entry and the crash dump of the
// application object.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/win/autostart.h"
#include "tests/zelvaro/app/app_test_util.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/res/string_table.h"

// POSIX leaves it to the program to declare this; the spawn test copies it for its child.
extern char** environ;

using apptest::IniEntries;
using apptest::ReadFile;
using apptest::WriteFile;

namespace {

class Settings : public apptest::ProgramHome {};

// The order is part of the expectation, since tests compare the whole list with the file. "<home>"
// stands for the user's folder and is filled in by DefaultKeys.
const std::vector<std::string> kDefaultKeys = {
    "QMX_SERVER/IP=localhost", "QMX_SERVER/PORT=7005", "QMX_MULTI/GIP=234.10.10.1", "QMX_MULTI/GPORT=13000",
    "QMX_MULTI/GVPORT=13001", "MUL_LANG/AUTO=1", "MUL_LANG/LANG_ID=1033", "MUL_LANG/LANG_RES=chs.ini",
    "LOGFILE/ENABLE=1", "SKIN/USE=1", "SKIN/FILE=skin_blue.smf", "QMX_CONFIG/CHECKTIME=1",
    "QMX_CONFIG/USEDDRAW=1", "SPEAK/ENCODETYPE=0", "FWDSTREAM/MAIN=0", "ALARM_REMIND/ENABLE=1",
    "ALARM_REMIND/REFRESH_INTERVAL=600", "QMX_WAN/REFRESH=60", "QMX_PATH/PATH_REC=<home>/PlayerRecord/Record",
    "QMX_PATH/RECTIME=25", "QMX_PATH/MAXSIZE=5000", "QMX_PATH/PATH_ALARM=<home>/PlayerRecord/Alarm",
    "QMX_PATH/PATH_SD=<home>/PlayerRecord/SDCard", "AUTOPLAY/ENABLE=0", "AUTOSTART/ENABLE=0",
    "SWITCHPLAY/INTERVAL=10000", "LOGIN_MODE/MODE=0"};

// Works on a copy and puts HOME in place of the 6 characters of "<home>". HOME has to be set in
// the environment.
std::vector<std::string> DefaultKeys()
{
    std::vector<std::string> keys = kDefaultKeys;
    for (std::string& k : keys) {
        size_t at = k.find("<home>");
        if (at != std::string::npos)
            k.replace(at, 6, std::getenv("HOME"));
    }
    return keys;
}

TEST_F(Settings, EmptyFileGivesTheDefaultsWrittenInTableOrder)
{
    WriteFile(Config(), "");
    CZelvaroApp app;
    EXPECT_EQ(app.GetConfigPath(), dir_ + "config.ini");
    // The values come from the defaults, as the file is empty, and SaveConfig then writes every
    // key, not just changed ones.
    EXPECT_EQ(app.LoadConfig(), 1);
    EXPECT_EQ(app.SaveConfig(), 1);
    EXPECT_EQ(IniEntries(Config()), DefaultKeys());
}

TEST_F(Settings, BoolKeysBecomeOneUseStaysAndDrivePathsMoveHome)
{
    // The three numbers show two rules: AUTO=5 and MAIN=-3 become 1, while USE=5 stays 5. Of the
    // paths, the drive "E:" gives way to the home folder, an absolute path stays as it is, and the
    // quoted relative one loses its quotes. Backslashes become slashes.
    WriteFile(Config(), "[MUL_LANG]\nAUTO=5\n[SKIN]\nUSE=5\n[FWDSTREAM]\nMAIN=-3\n"
                        "[QMX_PATH]\nPATH_REC=E:\\Video\\Rec\nPATH_ALARM=/srv/alarm\nPATH_SD=\"sd\\cards\"\n");
    CZelvaroApp app;
    app.LoadConfig();
    EXPECT_EQ(app.m_bLangAuto, 1);
    EXPECT_EQ(app.m_bSkinUse, 5);
    EXPECT_EQ(app.m_bFwdMainStream, 1);
    EXPECT_EQ(std::string(app.m_szRecPath), std::string(std::getenv("HOME")) + "/Video/Rec");
    EXPECT_STREQ(app.m_szAlarmPath, "/srv/alarm");
    EXPECT_STREQ(app.m_szSDPath, "sd/cards");
    app.SaveConfig();
    std::vector<std::string> keys = IniEntries(Config());
    // Saving writes the values as loaded, so 5 and -3 do not return to the file.
    EXPECT_NE(std::find(keys.begin(), keys.end(), "MUL_LANG/AUTO=1"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "SKIN/USE=5"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "FWDSTREAM/MAIN=1"), keys.end());
}

// The text of id 1000 in the built-in table of the test's language.
std::string Builtin(int id)
{
    const char* s = FindBuiltinString(id);
    // An id missing from the table gives null, which becomes an empty text here.
    return s ? s : "";
}

// One application object goes through the stages in turn, and several of them build on the file or
// the mode left by the stage before. Keep their order when adding a case.
TEST_F(Settings, LanguageTexts)
{
    CZelvaroApp app;
    app.LoadConfig();
    const std::string lang = dir_ + "chs.ini";
    ASSERT_FALSE(Builtin(1000).empty());

    // Before the program's folder is known: built-in texts, nothing written.
    EXPECT_EQ(app.GetText(1000), Builtin(1000));
    EXPECT_FALSE(std::filesystem::exists(lang));

    app.m_strExeDir = app.GetExeDir();
    // Automatic mode, no file: the first text creates the file with that one key.
    EXPECT_EQ(app.GetText(1000), Builtin(1000));
    // Comparing the whole list also shows that no other key was written.
    EXPECT_EQ(IniEntries(lang), std::vector<std::string>{"LANG_TRANSLATE/1000=" + Builtin(1000)});
    // An id without a text anywhere: empty, nothing written.
    EXPECT_EQ(app.GetText(4242), "");
    EXPECT_EQ(IniEntries(lang).size(), 1u);

    // A hand translation survives automatic mode, which still shows the built-in text.
    WriteFile(lang, "[LANG_TRANSLATE]\r\n1000=hand made\r\n1001=\r\n");
    EXPECT_EQ(app.GetText(1000), Builtin(1000));
    // The search includes the line end, so the hand-made value must stand there unaltered.
    EXPECT_NE(ReadFile(lang).find("1000=hand made\r\n"), std::string::npos);

    // File first: its text, and an empty key is filled from the table.
    app.m_bLangAuto = 0;
    EXPECT_EQ(app.GetText(1000), "hand made");
    // Key 1001 is present but empty. That counts as no text: the built-in one is shown and also
    // written back into the file.
    EXPECT_EQ(app.GetText(1001), Builtin(1001));
    EXPECT_NE(ReadFile(lang).find("1001=" + Builtin(1001)), std::string::npos);
}

// The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES, LANG. So
// "C" in LC_ALL beats a Chinese LANG, zh_TW in LC_MESSAGES beats en_GB, an empty LC_ALL is passed
// over, and with none set the language is English.
TEST(BuiltinTable, LanguageFollowsTheLocale)
{
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        bool chinese;
    } cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", true},   {nullptr, nullptr, "en_US.UTF-8", false},
        {"C", nullptr, "zh_CN.UTF-8", false},      {nullptr, "zh_TW", "en_GB", true},
        {"", nullptr, "zh_CN", true},              {nullptr, nullptr, nullptr, false},
    };
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[3];
    // Keeps unset apart from set but empty, so the environment can be put back exactly.
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    for (const Case& c : cases) {
        const char* values[] = {c.lcAll, c.lcMessages, c.lang};
        // A null value has to remove the variable, or the one from the case before would still
        // count.
        for (int i = 0; i < 3; ++i)
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        EXPECT_EQ(BuiltinLanguageIsChinese(), c.chinese) << (c.lang ? c.lang : "-");
        // The language is looked up at each call: the answer changes between cases within one
        // process.
        EXPECT_STREQ(FindBuiltinString(124), c.chinese ? "确定退出客户端？" : "Quit?");
    }
    for (int i = 0; i < 3; ++i)
        had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
    // The second argument picks the table directly, whatever the environment says.
    EXPECT_STREQ(FindBuiltinString(103, false), "Windows socket initial failed.");
    EXPECT_STREQ(FindBuiltinString(101, true), "关于 Zelvaro(&A)...");
    EXPECT_EQ(FindBuiltinString(99999, false), nullptr);
}

// Collects standard output until the command ends and stores the status from pclose, or -1 if the
// command could not be started. Callers add 2>&1 to see error messages too.
std::string RunCommand(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = p ? pclose(p) : -1;
    return out;
}

TEST_F(Settings, AutoStartEntryFollowsTheSetting)
{
    // Sends the entry into the test folder, so the user's own autostart folder is not touched.
    setenv("XDG_CONFIG_HOME", (dir_ + "xdg").c_str(), 1);
    // The global log is set up because the failure at the end is checked through its text.
    QoSetLogFile((dir_ + "log/Play").c_str(), true, true, 0, 0);
    CZelvaroApp app;
    app.m_bAutoStart = 1;
    EXPECT_EQ(app.SetAutoStart(), 0);
    const std::string entry = dir_ + "xdg/autostart/Zelvaro.desktop";
    int status = 0;
    // Needs desktop-file-validate installed; without it the shell's status is not 0 and the check
    // fails.
    std::string out = RunCommand("desktop-file-validate '" + entry + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // The entry must name the real executable, not the program folder that the fixture sets up.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_NE(ReadFile(entry).find("Exec=\"" + self + "\"\n"), std::string::npos) << ReadFile(entry);
    app.m_bAutoStart = 0;
    app.SetAutoStart();
    EXPECT_FALSE(std::filesystem::exists(entry));
    app.SetAutoStart(); // nothing to remove: no error

    std::filesystem::remove_all(dir_ + "xdg/autostart");
    // A plain file where the folder belongs makes creating the entry fail, even for root.
    WriteFile(dir_ + "xdg/autostart", "not a folder");
    app.m_bAutoStart = 1;
    app.SetAutoStart();
    std::string log;
    // The log's name carries the date, so all files in the folder are read instead of one by name.
    for (auto& f : std::filesystem::directory_iterator(dir_ + "log"))
        log += ReadFile(f.path());
    EXPECT_NE(log.find("添加开机启动错误！"), std::string::npos);
    // No removal message may appear, which also covers the earlier call that had nothing to
    // remove.
    EXPECT_EQ(log.find("取消开机启动错误！"), std::string::npos);
    unsetenv("XDG_CONFIG_HOME");
}

// Run as a child from a folder whose name has a space: writes its entry and ends.
const bool kAutoStartChild = [] {
    // This runs while the namespace's constants are initialised, before main. The child therefore
    // writes its entry and leaves by _exit without starting a test, and the normal program goes on
    // with false.
    if (!std::getenv("ZELVARO_AUTOSTART_CHILD"))
        return false;
    CZelvaroApp app;
    app.m_bAutoStart = 1;
    app.SetAutoStart();
    _exit(0);
}();

// Exec's one argument, unquoted by the desktop-entry rules: the string value's
// escapes first, then the quoting of arguments.
std::string UnquoteExec(const std::string& exec)
{
    // The order of the two passes matters. Four backslashes in the file become two in the first
    // pass and one in the second; a single combined pass would leave two.
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            char c = exec[++i];
            // \s stands for a space; any other escaped character is taken as itself.
            value += c == 's' ? ' ' : c;
        } else {
            value += exec[i];
        }
    }
    std::string arg;
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash escapes inside quotes only. Spaces are kept and nothing is split, so the
        // result is the path when Exec holds one argument.
        if (value[i] == '"')
            quoted = !quoted;
        else if (quoted && value[i] == '\\' && i + 1 < value.size())
            arg += value[++i];
        else
            arg += value[i];
    }
    return arg;
}

TEST_F(Settings, AutoStartNamesTheProgramInAFolderWithASpace)
{
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    // Beside the build's libraries (a hard link needs the same file system).
    std::filesystem::path folder = self.parent_path() / ("autostart test " + std::to_string(getpid())) / "my programs";
    std::filesystem::create_directories(folder);
    // The file name stays the same because the name of the home variable is made from it, and the
    // child gets that variable as var_.
    std::filesystem::path program = folder / self.filename();
    std::error_code ec;
    // A hard link or a copy makes /proc/self/exe name the new path in the child. A symbolic link
    // would lead back to the original.
    std::filesystem::create_hard_link(self, program, ec);
    if (ec)
        std::filesystem::copy_file(self, program);
    std::string xdg = "XDG_CONFIG_HOME=" + dir_ + "xdg";
    std::string libs = "LD_LIBRARY_PATH=" + self.parent_path().string();
    std::vector<std::string> env = {xdg, libs, "ZELVARO_AUTOSTART_CHILD=1", var_ + "=" + dir_};
    // The inherited values of these two are left out, so the child finds just the ones set above.
    // 16 is the length of either name with its "=".
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0 && std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            env.push_back(*e);
    // The pointers lead into the strings of env, so env must not change from here until the spawn.
    // The list has to end with a null.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, 0 on success.
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Done after the child has ended. The entry lies in the fixture's folder and survives this.
    std::filesystem::remove_all(folder.parent_path());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string entry = dir_ + "xdg/autostart/Zelvaro.desktop";
    int rc = 0;
    std::string out = RunCommand("desktop-file-validate '" + entry + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    std::istringstream in(ReadFile(entry));
    std::string line, exec;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
    // The path has to come back whole, with the spaces of both folder names.
    EXPECT_EQ(UnquoteExec(exec), path);
}

TEST(CrashDumpName, IsTheLocalTimeInTheLogFolder)
{
    // The 4 does not enter the name. Hours, minutes and seconds are padded to two digits and the
    // last value to three, so 5, 9 and 7 become 05, 09 and 007.
    DumpTime t{2013, 8, 4, 1, 14, 5, 9, 7};
    char name[512];
    CZelvaroApp::FormatCrashDumpName(name, sizeof name, "/opt/zelvaro/", t);
    EXPECT_STREQ(name, "/opt/zelvaro/log/Err_2013-08-01 14-05-09-007.dmp");
}

} // namespace

// Kept out of line and exported so that the dump can show this function by name, which the fault
// test looks for.
extern "C" __attribute__((noinline, visibility("default"))) void ZelvaroCrashTestFault()
{
    // Being volatile, the address must be read at run time and the store really made. Address 8
    // lies in the unmapped first page, so it raises SIGSEGV.
    static volatile std::uintptr_t bad = 8;
    *reinterpret_cast<volatile int*>(bad) = 1;
    _exit(3); // not reached; keeps the store from being the last call
}

namespace {

TEST_F(Settings, FaultWritesTheDumpIntoTheLogFolderAndEndsByTheSignal)
{
    std::filesystem::create_directories(dir_ + "log");
    // The first round has a log folder and expects a dump. The second removes it and expects a
    // message on standard error, with the same signal at the end.
    for (bool folderThere : {true, false}) {
        if (!folderThere)
            std::filesystem::remove_all(dir_ + "log");
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        time_t before = time(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The filter is installed in the child alone, so the test process keeps its own signal
        // handling. If the fault does not end the child, _exit(0) does, and the WIFSIGNALED check
        // fails.
        if (pid == 0) {
            dup2(errPipe[1], 2);
            CZelvaroApp::InstallCrashFilter(dir_);
            ZelvaroCrashTestFault();
            _exit(0);
        }
        // The parent's copy of the write end has to be closed, or the read loop would not see the
        // end of the stream.
        close(errPipe[1]);
        std::string err;
        char buf[4096];
        ssize_t n;
        // Reading comes before waitpid: a child blocked on a full pipe would otherwise never end.
        while ((n = read(errPipe[0], buf, sizeof buf)) > 0)
            err.append(buf, static_cast<size_t>(n));
        close(errPipe[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        time_t after = time(nullptr);
        ASSERT_TRUE(WIFSIGNALED(status));
        // After writing the dump the process must still die by the original signal, so that its
        // parent sees a crash and not an ordinary exit.
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        if (!folderThere) {
            EXPECT_NE(err.find("crash dump: cannot create " + dir_ + "log/Err_"), std::string::npos) << err;
            continue;
        }
        // The default-made iterator marks the end, so the vector takes in the whole folder; one
        // crash must leave one file.
        std::vector<std::filesystem::path> dumps{std::filesystem::directory_iterator(dir_ + "log"),
                                                 std::filesystem::directory_iterator()};
        ASSERT_EQ(dumps.size(), 1u);
        bool named = false;
        // The crash happened at some second between "before" and "after", so each one is tried.
        // The prefix stops ahead of the milliseconds, which cannot be known.
        for (time_t s = before; s <= after; ++s) {
            struct tm lt{};
            localtime_r(&s, &lt);
            char prefix[64];
            strftime(prefix, sizeof prefix, "Err_%Y-%m-%d %H-%M-%S-", &lt);
            named = named || dumps[0].filename().string().rfind(prefix, 0) == 0;
        }
        EXPECT_TRUE(named) << dumps[0];
        std::string dump = ReadFile(dumps[0]);
        EXPECT_NE(dump.find("signal 11 SIGSEGV"), std::string::npos);
        EXPECT_NE(dump.find("ZelvaroCrashTestFault"), std::string::npos) << dump.substr(0, 1500);
    }
}

} // namespace
