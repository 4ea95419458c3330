// Drives one WANAPI_ export of libtirvane.so against an account server and prints
// the records it gets back, for checks from a shell:
//   WANAPI_PASSWORD=... wanprobe HOST PORT ACCOUNT EXPORT [ARGS...]
// The password comes from WANAPI_PASSWORD or, when that is unset, the first line of
// standard input, so that it never shows in a process list. The field keys come from
// Tirvane.ini beside the library (or in $TIRVANE_HOME).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tirvane/wanapi.h"

namespace {

// Guards g_done and keeps the output of a reply in one piece; g_cv is waited on with it.
std::mutex g_lock;
std::condition_variable g_cv;
bool g_done = false;
// Must be set before the request goes out: OnReply gets an untyped pointer and picks its cast from
// this value. It stays kNone for operations that expect a bare success or failure.
int g_kind = 0; // which record type the reply holds
std::string g_outFile;

enum Kind { kNone, kDevInfo, kDevState, kAlarm, kFile, kService, kGroup };

void PrintDev(const ST_DEV_INFO_T& d)
{
    std::printf("device id=%s sn=%s locat=\"%s\" group=%d state=%d type=%d p2p=%s:%u relay=%s:%u", d.DevId, d.DevSn,
                d.Locat, d.Group, d.state, d.Type, d.P2PSvr, d.P2PPort, d.RelaySvr, d.RelayPort);
    // Channels without a name are skipped, but the others keep their index: names in slots 0 and 2
    // print as c0 and c2.
    for (int c = 0; c < 4; ++c)
        if (d.ChnName[c][0]) std::printf(" c%d=\"%s\"", c, d.ChnName[c]);
    std::printf("\n");
}

// Tells the reply apart in order: null is failure, the pointer value 1 is success, and anything
// else points to a record or a list whose type g_kind names. The two markers must be tested first,
// since neither may be dereferenced.
void OnReply(void* data, void*)
{
    // Held until the function returns, so main cannot leave its wait before the whole reply is
    // printed.
    std::lock_guard<std::mutex> hold(g_lock);
    if (!data) {
        std::printf("result: failure\n");
    } else if (data == reinterpret_cast<void*>(1)) {
        std::printf("result: success\n");
    } else if (g_kind == kDevState) {
        auto* s = static_cast<ST_DEV_STATE_T*>(data);
        std::printf("state id=%s sn=%s last=%s online=%u mode=%d hver=%s sver=%s ip=%s web=%u rtsp=%u ctrl=%u "
                    "areas=%d,%d,%d,%d police=%u\n",
                    s->DevId, s->DevSn, s->Last, s->Online, s->Mode, s->HVer, s->SVer, s->Ip, s->Web, s->Rtsp,
                    s->Ctrl, s->Are1, s->Are2, s->Are3, s->Are4, s->AllowPolice);
    } else if (g_kind == kFile) {
        auto* f = static_cast<ST_ALARM_FILE_T*>(data);
        std::printf("file tag=%d ftype=%d bytes=%d\n", f->tag, f->FType, f->nLen);
        // The content is saved only when OUTFILE was given and the reply carries data; binary mode
        // keeps the bytes unchanged.
        if (!g_outFile.empty() && f->pFile) {
            std::ofstream out(g_outFile, std::ios::binary);
            out.write(static_cast<const char*>(f->pFile), f->nLen);
            std::printf("written to %s\n", g_outFile.c_str());
        }
    } else {
        // What is left is a list whose records member is an untyped array. It has to be cast to
        // the right record type before indexing, because the step between elements is the size of
        // that type.
        auto* l = static_cast<ST_LIST_T*>(data);
        std::printf("records: %d\n", l->count);
        for (int i = 0; i < l->count; ++i) {
            switch (g_kind) {
            case kDevInfo: PrintDev(static_cast<ST_DEV_INFO_T*>(l->records)[i]); break;
            case kAlarm: {
                auto& m = static_cast<ST_ALARM_MSG_T*>(l->records)[i];
                std::printf("alarm id=%s sn=%s time=%s wtype=%d ftype=%d area=\"%s\" recycle=%u\n", m.DevId, m.DevSn,
                            m.Time, m.WType, m.FType, m.AreaName, m.Recycle);
                break;
            }
            case kService: {
                auto& s = static_cast<ST_DEV_SERVICE*>(l->records)[i];
                std::printf("service id=%s sn=%s tid=%d target=%s type=%d state=%d\n", s.DevId, s.DevSn, s.Tid,
                            s.Target, s.Type, s.State);
                break;
            }
            case kGroup: {
                auto& g = static_cast<ST_GROUP_INFO_T*>(l->records)[i];
                std::printf("group id=%d name=\"%s\"\n", g.Id, g.Name);
                break;
            }
            // With g_kind at kNone only the count above is printed.
            default: break;
            }
        }
    }
    std::fflush(stdout);
    // Set under g_lock before the notify, so a reply that arrives before main starts to wait is
    // still seen by the wait's predicate.
    g_done = true;
    g_cv.notify_all();
}

// Returns 2 so that a caller can tell a wrong command line from a failed request, which gives 1.
int Usage()
{
    std::fprintf(stderr,
                 "usage: wanprobe HOST PORT ACCOUNT EXPORT [ARGS...]\n"
                 "  login | devlist [ACCOUNT] | subuserlist [ACCOUNT] | devstate ID SN | devsstate\n"
                 "  alarmlist ID SN TIME | downfile ID SN TIME DELETE FTYPE TAG [OUTFILE]\n"
                 "  delalarm ID SN TIME WTYPE FTYPE | addsubuser SUBUSER ID SN | getservice ID SN\n"
                 "  setservice ID SN TARGET TYPE | delservice TID | grouplist\n"
                 "password: $WANAPI_PASSWORD or the first line of standard input\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The program name and four fixed arguments make five.
    if (argc < 5) return Usage();
    const char* host = argv[1];
    int port = std::atoi(argv[2]);
    std::string account = argv[3], op = argv[4];
    // Holds what follows EXPORT, so a[0] is argv[5]. The need(n) tests in the chain below guard
    // the indexing.
    std::vector<std::string> a(argv + 5, argv + argc);
    auto need = [&](std::size_t n) { return a.size() >= n; };

    std::string password;
    if (const char* p = std::getenv("WANAPI_PASSWORD")) password = p;
    else std::getline(std::cin, password);

    WANAPI_LoadDll();
    int ok = WANAPI_Login(host, port, account.c_str(), password.c_str(), nullptr, nullptr);
    // The login call has returned, so the characters are overwritten here and do not stay in this
    // string during the request and the wait.
    std::fill(password.begin(), password.end(), '\0');
    std::printf("login: %s\n", ok ? "ok" : "failed");
    if (!ok) {
        // From WANAPI_LoadDll on, each way out of main calls WANAPI_UnLoadDll first.
        WANAPI_UnLoadDll();
        return 1;
    }
    int sent = -1;
    // Declared outside the delalarm branch so that the record whose address is passed there stays
    // alive until main ends, through the wait for the reply.
    ST_ALARM_MSG_T item{};
    if (op == "login") {
        // The login above was the whole test, so there is no request to wait for.
        WANAPI_UnLoadDll();
        return 0;
    } else if (op == "devlist" || op == "subuserlist") {
        g_kind = kDevInfo;
        // Without an argument the list is asked for the account that logged in.
        std::string who = need(1) ? a[0] : account;
        sent = op == "devlist" ? WANAPI_GetDevList(who.c_str(), OnReply, nullptr)
                               : WANAPI_GetSubUserList(who.c_str(), OnReply, nullptr);
    } else if (op == "devstate" && need(2)) {
        // This reply is a single record, not a list, and OnReply handles it before its list
        // branch.
        g_kind = kDevState;
        sent = WANAPI_GetDevState(a[0].c_str(), a[1].c_str(), OnReply, nullptr);
    } else if (op == "devsstate") {
        // The reply is read as a list of device records, unlike the single state record of
        // devstate.
        g_kind = kDevInfo;
        sent = WANAPI_GetDevsState(OnReply, nullptr);
    } else if (op == "alarmlist" && need(3)) {
        g_kind = kAlarm;
        sent = WANAPI_GetDevAlarmList(a[0].c_str(), a[1].c_str(), a[2].c_str(), OnReply, nullptr);
    } else if (op == "downfile" && need(6)) {
        g_kind = kFile;
        // OUTFILE is the optional seventh argument; with six, only the tag, type and size are
        // printed.
        if (need(7)) g_outFile = a[6];
        sent = WANAPI_DownAlarmFile(a[0].c_str(), a[1].c_str(), a[2].c_str(), std::atoi(a[3].c_str()),
                                    std::atoi(a[4].c_str()), std::atoi(a[5].c_str()), OnReply, nullptr);
    } else if (op == "delalarm" && need(5)) {
        // snprintf cuts an overlong argument to the array and always terminates it; the fields not
        // set here keep the zeros from item{}.
        std::snprintf(item.DevId, sizeof item.DevId, "%s", a[0].c_str());
        std::snprintf(item.DevSn, sizeof item.DevSn, "%s", a[1].c_str());
        std::snprintf(item.Time, sizeof item.Time, "%s", a[2].c_str());
        item.WType = std::atoi(a[3].c_str());
        item.FType = std::atoi(a[4].c_str());
        sent = WANAPI_DelAlarmFile(&item, 1, OnReply, nullptr);
    } else if (op == "addsubuser" && need(3)) {
        sent = WANAPI_AddSubUserDevice(a[0].c_str(), a[1].c_str(), a[2].c_str(), OnReply, nullptr);
    } else if (op == "getservice" && need(2)) {
        g_kind = kService;
        sent = WANAPI_GetDevService(a[0].c_str(), a[1].c_str(), OnReply, nullptr);
    } else if (op == "setservice" && need(4)) {
        sent = WANAPI_SetDevService(a[0].c_str(), a[1].c_str(), a[2].c_str(), std::atoi(a[3].c_str()), OnReply,
                                    nullptr);
    } else if (op == "delservice" && need(1)) {
        sent = WANAPI_DelDevService(std::atoi(a[0].c_str()), OnReply, nullptr);
    } else if (op == "grouplist") {
        g_kind = kGroup;
        sent = WANAPI_GetGroupList(OnReply, nullptr);
    } else {
        // Reached for an unknown name and also for a known one with too few arguments: "devstate
        // 12" fails need(2), matches none of the later branches and ends here.
        WANAPI_UnLoadDll();
        return Usage();
    }
    std::printf("request: %s\n", sent ? "sent" : "not sent");
    // Flushed before the wait, so a reader on a pipe sees the request line at once and not up to
    // 15 seconds later.
    std::fflush(stdout);
    bool answered = false;
    if (sent) {
        std::unique_lock<std::mutex> hold(g_lock);
        // wait_for releases g_lock while it sleeps, which lets OnReply in. The predicate covers
        // early replies and spurious wake-ups, and the result is false when 15 seconds pass
        // without a reply.
        answered = g_cv.wait_for(hold, std::chrono::seconds(15), [] { return g_done; });
        if (!answered) std::printf("no reply\n");
    }
    // The wait's lock is released by now, so an OnReply that comes late can still take it.
    WANAPI_UnLoadDll();
    // Any reply gives 0, even one printed as "result: failure"; 1 means that nothing was sent or
    // nothing came back in time.
    return sent && answered ? 0 : 1;
}
