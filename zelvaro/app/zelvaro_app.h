// The viewer's application object: the start-up sequence, every setting of
// "config.ini", the language texts, the start-with-the-system entry and the crash
// dump writer.
//
// Threads: the GUI thread owns every member. The worker threads of the main
// window read the refresh settings, which are atomics for that reason; every
// other member is touched on the GUI thread only. WriteCrashDump runs on the
// thread that faulted.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/ui/qt/win_app.h"
#include "platform/win/crash_dump.h"

class CZelvaroApp : public CWinApp {
public:
    CZelvaroApp();
    ~CZelvaroApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    std::string GetExeDir();
    std::string GetConfigPath();
    int LoadConfig();
    int SaveConfig();
    std::string GetText(int id);
    int SetAutoStart();

    // Installs WriteCrashDump over the fatal signals, writing into exeDir's "log".
    static void InstallCrashFilter(const std::string& exeDir);
    static long WriteCrashDump(EXCEPTION_POINTERS* info);
    static void WriteMiniDump(const char* fileName, EXCEPTION_POINTERS* info);
    // The dump's file name for a moment: "<folder>log/Err_YYYY-MM-DD HH-MM-SS-mmm.dmp".
    static size_t FormatCrashDumpName(char* out, size_t size, const char* exeDir, const DumpTime& t);

    // Stands in for the start-up's login dialog (run modally; IDCANCEL ends the
    // program), for tests that start the program without it. Empty: CDlgLogin.
    std::function<INT_PTR(CZelvaroApp* app)> m_pfnLoginDialog;

    char m_szUser[128];
    char m_szPassword[128];
    char m_szClientId[128];
    int m_nLoginMode;
    char m_szServerIP[256];
    int m_nServerPort;
    char m_szGroupIP[256];
    int m_nGroupPort;
    int m_nGroupVideoPort;
    BOOL m_bLangAuto;
    int m_nLangId;
    char m_szLangRes[64];
    BOOL m_bLogFile;
    int m_bSkinUse;
    char m_szSkinFile[260];
    BOOL m_bCheckTime;
    BOOL m_bUseDDraw;
    int m_nSpeakEncodeType;
    BOOL m_bFwdMainStream;
    std::atomic<BOOL> m_bAlarmRemind;
    std::atomic<int> m_nAlarmRefreshInterval;
    std::atomic<int> m_nWanRefresh;
    char m_szRecPath[1024];
    int m_nRecTime;
    int m_nMaxSize;
    char m_szAlarmPath[260];
    char m_szSDPath[260];
    BOOL m_bAutoPlay;
    BOOL m_bAutoStart;
    std::atomic<int> m_nSwitchPlayInterval;
    BOOL m_bSkinLoaded;
    std::string m_strExeDir;
};

// The one application object of the program (zelvaro/main.cpp defines it; tests
// make their own). Null before it is built.
CZelvaroApp* GetZelvaroApp();

// A Windows path as stored by the system's settings, made a path here: a drive
// letter's folder moves under $HOME ("D:\PlayerRecord\Record" becomes
// "$HOME/PlayerRecord/Record"), backslashes become '/'.
std::string LocalPathFromStored(const std::string& stored);
