/*
 * Brings the program up, runs its main window and takes it down. InitInstance loads the settings
 * first, because the video, skin and login steps after it use them, then runs the login and main
 * dialogs modally, so the program's working life passes inside that one call. ExitInstance
 * releases what was started and writes the settings back. The members are the settings store:
 * LoadConfig and SaveConfig move them from and to the ini file under the same sections and keys. A
 * global pointer lets other code reach the object, and the crash handler works from a folder name
 * stored beforehand.
 */
#include "zelvaro/app/zelvaro_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "platform/skin/skin.h"
#include "platform/ui/controls/control_factory.h"
#include "platform/video/kavex_video.h"
#include "platform/win/autostart.h"
#include "platform/win/module_path.h"
#include "platform/win/profile.h"
#include "tirvane/wanapi.h"
#include "util/log.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/dialogs/login_dlg.h"
#include "zelvaro/main/zelvaro_dlg.h"
#include "zelvaro/res/resource.h"
#include "zelvaro/res/string_table.h"
#include "zelvaro/res/templates.h"

namespace {

// Not an owner: the constructor sets it and the destructor clears it.
CZelvaroApp* g_app = nullptr;

// Where the crash filter writes, fixed when it is installed so that the handler
// builds the name without allocating.
char g_dumpExeDir[1024];

constexpr const char* kServerHost = "localhost";

void CopyText(char* dst, size_t size, const std::string& src)
{
    // The "%s" keeps percent signs in a setting from being read as a format. Text longer than size
    // - 1 is cut and still terminated.
    std::snprintf(dst, size, "%s", src.c_str());
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/tmp";
}

// A file name from the settings stays a name inside its folder.
std::string BaseNameOnly(const char* name)
{
    // "..\lang\a.ini" becomes "a.ini". A name ending in a separator, or one that is "." or "..",
    // becomes empty, which GetText takes as having no language file.
    std::string s = name;
    size_t cut = s.find_last_of("/\\");
    if (cut != std::string::npos)
        s = s.substr(cut + 1);
    if (s == "." || s == "..")
        s.clear();
    return s;
}

std::string ReadText(const char* section, const char* key, const char* def, size_t size, const std::string& file)
{
    // As large as the member the text is meant for, so the read is cut to what fits there.
    // Returning c_str() drops the unused zeros behind the text.
    std::string buf(size, '\0');
    GetPrivateProfileStringA(section, key, def, buf.data(), static_cast<DWORD>(size), file.c_str());
    return buf.c_str();
}

int ReadInt(const char* section, const char* key, int def, const std::string& file)
{
    // The profile call returns an unsigned value; the cast brings a stored negative number back.
    return static_cast<int>(GetPrivateProfileIntA(section, key, def, file.c_str()));
}

BOOL ReadBool(const char* section, const char* key, int def, const std::string& file)
{
    // Any nonzero number becomes TRUE, so a stored 5 is written back as 1.
    return ReadInt(section, key, def, file) != 0 ? TRUE : FALSE;
}

void WriteText(const char* section, const char* key, const char* value, const std::string& file)
{
    WritePrivateProfileStringA(section, key, value, file.c_str());
}

void WriteInt(const char* section, const char* key, int value, const std::string& file)
{
    // The longest int, "-2147483648", needs 11 characters and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    WritePrivateProfileStringA(section, key, buf, file.c_str());
}

} // namespace

CZelvaroApp* GetZelvaroApp()
{
    return g_app;
}

std::string LocalPathFromStored(const std::string& stored)
{
    std::string path = stored;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Backslashes are already '/' here, so one kind of separator is left to strip. The drive
    // letter itself is dropped: the same folder on C: and D: gives one path, and a bare "D:\"
    // gives the home folder. A path without a drive letter changes only in its separators.
    bool drive = path.size() >= 2 && path[1] == ':' &&
                 ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) {
        std::string rest = path.substr(2);
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        path = HomeFolder() + (rest.empty() ? "" : "/" + rest);
    }
    return path;
}

CZelvaroApp::CZelvaroApp()
{
    // The log object is built before the application object and so ends after it.
    QoGlobalLog();
    // The class gives these members no initial values. Zeroing them means that code running before
    // LoadConfig, such as GetText reading the language file name, finds empty strings and not
    // random bytes.
    std::memset(m_szUser, 0, sizeof m_szUser);
    std::memset(m_szPassword, 0, sizeof m_szPassword);
    std::memset(m_szClientId, 0, sizeof m_szClientId);
    m_nLoginMode = 0;
    std::memset(m_szServerIP, 0, sizeof m_szServerIP);
    m_nServerPort = 0;
    std::memset(m_szGroupIP, 0, sizeof m_szGroupIP);
    m_nGroupPort = 0;
    m_nGroupVideoPort = 0;
    m_bLangAuto = 0;
    m_nLangId = 0;
    std::memset(m_szLangRes, 0, sizeof m_szLangRes);
    m_bLogFile = 0;
    m_bSkinUse = 0;
    std::memset(m_szSkinFile, 0, sizeof m_szSkinFile);
    m_bCheckTime = 0;
    m_bUseDDraw = 0;
    m_nSpeakEncodeType = 0;
    m_bFwdMainStream = 0;
    m_bAlarmRemind = 0;
    m_nAlarmRefreshInterval = 0;
    m_nWanRefresh = 0;
    std::memset(m_szRecPath, 0, sizeof m_szRecPath);
    m_nRecTime = 0;
    m_nMaxSize = 0;
    std::memset(m_szAlarmPath, 0, sizeof m_szAlarmPath);
    std::memset(m_szSDPath, 0, sizeof m_szSDPath);
    m_bAutoPlay = 0;
    m_bAutoStart = 0;
    m_nSwitchPlayInterval = 0;
    m_bSkinLoaded = 0;
    // Published last, when every member has a value.
    g_app = this;
}

CZelvaroApp::~CZelvaroApp()
{
    // If a later object has taken over the pointer, the end of this one must not clear it.
    if (g_app == this)
        g_app = nullptr;
}

std::string CZelvaroApp::GetExeDir()
{
    return GetProgramFolder();
}

std::string CZelvaroApp::GetConfigPath()
{
    // No separator is added, so the folder must end in one; the other paths built from it rely on
    // the same.
    return GetExeDir() + "config.ini";
}

int CZelvaroApp::LoadConfig()
{
    // A missing key yields the default given here, so the program starts without a settings file,
    // and SaveConfig later writes those defaults out.
    const std::string f = GetConfigPath();
    CopyText(m_szServerIP, sizeof m_szServerIP, ReadText("QMX_SERVER", "IP", kServerHost, sizeof m_szServerIP, f));
    m_nServerPort = ReadInt("QMX_SERVER", "PORT", 7005, f);
    CopyText(m_szGroupIP, sizeof m_szGroupIP, ReadText("QMX_MULTI", "GIP", "234.10.10.1", sizeof m_szGroupIP, f));
    m_nGroupPort = ReadInt("QMX_MULTI", "GPORT", 13000, f);
    m_nGroupVideoPort = ReadInt("QMX_MULTI", "GVPORT", 13001, f);
    m_bLangAuto = ReadBool("MUL_LANG", "AUTO", 1, f);
    m_nLangId = ReadInt("MUL_LANG", "LANG_ID", 1033, f);
    CopyText(m_szLangRes, sizeof m_szLangRes, ReadText("MUL_LANG", "LANG_RES", "chs.ini", sizeof m_szLangRes, f));
    m_bLogFile = ReadBool("LOGFILE", "ENABLE", 1, f);
    // Read as a number, unlike the switches around it, so a value other than 0 or 1 survives
    // loading and saving.
    m_bSkinUse = ReadInt("SKIN", "USE", 1, f);
    CopyText(m_szSkinFile, sizeof m_szSkinFile, ReadText("SKIN", "FILE", "skin_blue.smf", sizeof m_szSkinFile, f));
    m_bCheckTime = ReadBool("QMX_CONFIG", "CHECKTIME", 1, f);
    m_bUseDDraw = ReadBool("QMX_CONFIG", "USEDDRAW", 1, f);
    m_nSpeakEncodeType = ReadInt("SPEAK", "ENCODETYPE", 0, f);
    m_bFwdMainStream = ReadBool("FWDSTREAM", "MAIN", 0, f);
    m_bAlarmRemind = ReadBool("ALARM_REMIND", "ENABLE", 1, f);
    m_nAlarmRefreshInterval = ReadInt("ALARM_REMIND", "REFRESH_INTERVAL", 600, f);
    m_nWanRefresh = ReadInt("QMX_WAN", "REFRESH", 60, f);
    // The stored text is converted after reading and can grow, as the home folder replaces the
    // drive; CopyText cuts it again to the member. With HOME set to "/home/u" the default becomes
    // "/home/u/PlayerRecord/Record".
    CopyText(m_szRecPath, sizeof m_szRecPath,
             LocalPathFromStored(ReadText("QMX_PATH", "PATH_REC", "D:\\PlayerRecord\\Record", sizeof m_szRecPath, f)));
    m_nRecTime = ReadInt("QMX_PATH", "RECTIME", 25, f);
    m_nMaxSize = ReadInt("QMX_PATH", "MAXSIZE", 5000, f);
    CopyText(m_szAlarmPath, sizeof m_szAlarmPath,
             LocalPathFromStored(ReadText("QMX_PATH", "PATH_ALARM", "D:\\PlayerRecord\\Alarm", sizeof m_szAlarmPath, f)));
    CopyText(m_szSDPath, sizeof m_szSDPath,
             LocalPathFromStored(ReadText("QMX_PATH", "PATH_SD", "D:\\PlayerRecord\\SDCard", sizeof m_szSDPath, f)));
    m_bAutoPlay = ReadBool("AUTOPLAY", "ENABLE", 0, f);
    m_bAutoStart = ReadBool("AUTOSTART", "ENABLE", 0, f);
    m_nSwitchPlayInterval = ReadInt("SWITCHPLAY", "INTERVAL", 10000, f);
    m_nLoginMode = ReadInt("LOGIN_MODE", "MODE", 0, f);
    return 1;
}

// The folders are written in their converted form. They no longer start with a drive letter, so
// the next LoadConfig takes them over as they are.
int CZelvaroApp::SaveConfig()
{
    const std::string f = GetConfigPath();
    WriteText("QMX_SERVER", "IP", m_szServerIP, f);
    WriteInt("QMX_SERVER", "PORT", m_nServerPort, f);
    WriteText("QMX_MULTI", "GIP", m_szGroupIP, f);
    WriteInt("QMX_MULTI", "GPORT", m_nGroupPort, f);
    WriteInt("QMX_MULTI", "GVPORT", m_nGroupVideoPort, f);
    WriteInt("MUL_LANG", "AUTO", m_bLangAuto, f);
    WriteInt("MUL_LANG", "LANG_ID", m_nLangId, f);
    WriteText("MUL_LANG", "LANG_RES", m_szLangRes, f);
    WriteInt("LOGFILE", "ENABLE", m_bLogFile, f);
    WriteInt("SKIN", "USE", m_bSkinUse, f);
    WriteText("SKIN", "FILE", m_szSkinFile, f);
    WriteInt("QMX_CONFIG", "CHECKTIME", m_bCheckTime, f);
    WriteInt("QMX_CONFIG", "USEDDRAW", m_bUseDDraw, f);
    WriteInt("SPEAK", "ENCODETYPE", m_nSpeakEncodeType, f);
    WriteInt("FWDSTREAM", "MAIN", m_bFwdMainStream, f);
    WriteInt("ALARM_REMIND", "ENABLE", m_bAlarmRemind, f);
    WriteInt("ALARM_REMIND", "REFRESH_INTERVAL", m_nAlarmRefreshInterval, f);
    WriteInt("QMX_WAN", "REFRESH", m_nWanRefresh, f);
    WriteText("QMX_PATH", "PATH_REC", m_szRecPath, f);
    WriteInt("QMX_PATH", "RECTIME", m_nRecTime, f);
    WriteInt("QMX_PATH", "MAXSIZE", m_nMaxSize, f);
    WriteText("QMX_PATH", "PATH_ALARM", m_szAlarmPath, f);
    WriteText("QMX_PATH", "PATH_SD", m_szSDPath, f);
    WriteInt("AUTOPLAY", "ENABLE", m_bAutoPlay, f);
    WriteInt("AUTOSTART", "ENABLE", m_bAutoStart, f);
    WriteInt("SWITCHPLAY", "INTERVAL", m_nSwitchPlayInterval, f);
    WriteInt("LOGIN_MODE", "MODE", m_nLoginMode, f);
    return 1;
}

std::string CZelvaroApp::GetText(int id)
{
    // Null for an unknown id, hence the checks before each use; the caller then gets the file's
    // text or an empty string.
    const char* builtin = FindBuiltinString(id);
    // Before the program's folder is known there is no language file to use.
    const std::string name = BaseNameOnly(m_szLangRes);
    if (m_strExeDir.empty() || name.empty())
        return builtin ? builtin : "";
    const std::string file = m_strExeDir + name;
    char key[16];
    std::snprintf(key, sizeof key, "%d", id);
    char stored[256];
    // The empty default makes a missing key and an empty value look alike: both leave stored[0] at
    // 0.
    GetPrivateProfileStringA("LANG_TRANSLATE", key, "", stored, sizeof stored, file.c_str());
    // With m_bLangAuto clear the file's text wins and the built-in one fills gaps. With it set the
    // built-in text is returned even if the file has another, and the file is only completed.
    if (!m_bLangAuto && stored[0])
        return stored;
    std::string result = builtin ? builtin : "";
    // Only an id the file lacks is written: a hand translation stays.
    if (!result.empty() && !stored[0])
        WritePrivateProfileStringA("LANG_TRANSLATE", key, result.c_str(), file.c_str());
    return result;
}

int CZelvaroApp::SetAutoStart()
{
    char program[4096];
    ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    // readlink writes no terminator, which is why one byte was held back. On failure n is -1 and
    // the path becomes empty.
    program[n > 0 ? n : 0] = 0;
    if (m_bAutoStart) {
        if (!SetAutoStartEntry("Zelvaro", program))
            QoWriteLog(5, "添加开机启动错误！");
    } else if (!RemoveAutoStartEntry("Zelvaro")) {
        QoWriteLog(5, "取消开机启动错误！");
    }
    return 0;
}

size_t CZelvaroApp::FormatCrashDumpName(char* out, size_t size, const char* exeDir, const DumpTime& t)
{
    // Runs on the faulting thread, where a formatter that allocates or takes a lock could hang.
    return SignalSafeFormat(out, size, "%slog/Err_%04d-%02d-%02d %02d-%02d-%02d-%03d.dmp", exeDir, t.wYear,
                            t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

void CZelvaroApp::InstallCrashFilter(const std::string& exeDir)
{
    // Filled before the filter is installed, because a fault right afterwards already needs the
    // folder.
    CopyText(g_dumpExeDir, sizeof g_dumpExeDir, exeDir);
    SetUnhandledExceptionFilter(&CZelvaroApp::WriteCrashDump);
}

long CZelvaroApp::WriteCrashDump(EXCEPTION_POINTERS* info)
{
    DumpTime t;
    GetDumpLocalTime(&t);
    // The stored folder has at most 1023 characters and the part added to it 35, so the whole name
    // fits.
    char name[MAX_PATH + 1024];
    FormatCrashDumpName(name, sizeof name, g_dumpExeDir, t);
    WriteMiniDump(name, info);
    return EXCEPTION_EXECUTE_HANDLER;
}

void CZelvaroApp::WriteMiniDump(const char* fileName, EXCEPTION_POINTERS* info)
{
    int fd = CreateDumpFile(fileName);
    // The ordinary log could need a lock or memory that the faulting thread holds, so the failure
    // is reported through the signal-safe output.
    if (fd < 0) {
        SignalSafeError("crash dump: cannot create ");
        SignalSafeError(fileName);
        SignalSafeError("\n");
        return;
    }
    // The descriptor stays this function's own: the dump is written through it and it is closed
    // afterwards.
    MiniDumpWriteDump(fd, GetCurrentThreadId(), info, MiniDumpNormal);
    close(fd);
}

BOOL CZelvaroApp::InitInstance()
{
    // 1. Common controls need no registration here; the QApplication exists (AfxWinMain).
    CWinApp::InitInstance();
    ui::InstallResources();
    RegisterViewerTemplates();
    // 2, 3. Sockets need no start-up and there is no registry key to name.
    // 4.
    LoadConfig();
    // 5.
    KavexVideo_InitLog();
    // Needs the settings loaded above; before LoadConfig the path is empty.
    KavexVideo_SetRecPathlistStr(m_szRecPath);
    KavexVideo_SetRecBasicFreeSpace(2048);
    KavexVideo_SetUseDDraw(m_bUseDDraw ? 1 : 0);
    // Card downloads are written below this folder only; without it every one is refused.
    CCamera::SetCardFolder(m_szSDPath);
    // 6. The result does not matter: account mode reports its own failures.
    WANAPI_LoadDll();
    // 7. Nothing to initialise. 8.
    InstallCrashFilter(GetExeDir());
    // 9, 10. The skin loads even when the kit did not start.
    m_bSkinLoaded = InitSkin(m_hInstance, nullptr, nullptr, nullptr) ? 1 : 0;
    // From here on GetText can use the language file; earlier calls get the built-in texts. The
    // skin and log paths below are built from this member too.
    m_strExeDir = GetExeDir();
    std::string skin = m_strExeDir + "skin/" + BaseNameOnly(m_szSkinFile);
    LoadSkinFile(skin.c_str());
    // 11.
    std::string prefix = m_strExeDir + "log/Play";
    QoSetLogFile(prefix.c_str(), true, true, 0, 0);
    QoWriteLog(3, "\r\n\r\n");
    QoWriteLog(3, "Player %s Start.", kVersionText);
    // 12.
    std::snprintf(m_szClientId, sizeof m_szClientId, "LAN_%x_%x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)),
                  static_cast<unsigned>(static_cast<std::uint64_t>(time(nullptr))));
    // 13.
    if (m_bAutoPlay) {
        // Starting without a login overrides the mode read from the settings, and SaveConfig
        // stores this 0 unless something changes it again.
        m_nLoginMode = 0;
    } else if (m_pfnLoginDialog) {
        if (m_pfnLoginDialog(this) == IDCANCEL)
            return FALSE;
    } else {
        CDlgLogin login;
        // Cancelling leaves before a main window exists. In MFC a FALSE result skips the message
        // loop and goes on to ExitInstance, so the clean-up still happens.
        if (login.DoModal() == IDCANCEL)
            return FALSE;
    }
    // 14.
    {
        // The block bounds the dialog's life. m_pMainWnd points at this local object and is
        // cleared before the block ends, so the framework never finds a pointer to a destroyed
        // window.
        CZelvaroDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        QoWriteLog(3, "Player Over.");
        m_pMainWnd = nullptr;
    }
    // 15.
    return FALSE;
}

int CZelvaroApp::ExitInstance()
{
    WANAPI_UnLoadDll();
    // Matches the InitSkin result kept at start-up: a kit that did not start is not shut down.
    if (m_bSkinLoaded)
        ExitSkin();
    // Stores whatever the members hold by now, including changes made while the program ran; this
    // also happens after a cancelled login.
    SaveConfig();
    return CWinApp::ExitInstance();
}
