/* A caller that knows only the public header: it must build as C against it and
   link libruviru.so alone. Checks the results that need no peer; with
   "play PORT DEVICE" it also plays DEVICE through the signalling server on
   127.0.0.1:PORT and waits for the play notify. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ruviru/ruviru.h"

static volatile int g_played = 0;
static int g_cookie = 0;

static void OnNotify(const char* text, int code, int success, void* cookie)
{
    (void)text;
    (void)cookie;
    if (code == Device_Play && (success & 0xFF))
        g_played = 1;
}

static int Fail(const char* what)
{
    fprintf(stderr, "header_probe: %s\n", what);
    return 1;
}

int main(int argc, char** argv)
{
    char id[64];
    void* out = &g_cookie;
    if (sizeof(S_P2P_INIT_PARAM) != 72 || sizeof(S_PUA_INFO) != 1300)
        return Fail("record sizes");
    if (KavexRuviru_Test(2, 3) != 5)
        return Fail("Test(2, 3)");
    if (KavexRuviru_GetPUCid(id, sizeof id, "NOBODY") != -2)
        return Fail("GetPUCid before login");
    if (KavexRuviru_SetCallBackKbps(256, NULL, NULL) != 1)
        return Fail("SetCallBackKbps(256)");
    if (DllGetClassObject(NULL, NULL, &out) != RUVIRU_CLASS_E_CLASSNOTAVAILABLE || out != NULL)
        return Fail("DllGetClassObject");
    if (argc == 4 && strcmp(argv[1], "play") == 0) {
        S_P2P_INIT_PARAM param;
        time_t end;
        memset(&param, 0, sizeof param);
        strcpy(param.stunHost, "127.0.0.1"); /* never a STUN server of the outside */
        param.stunPort = 3478;
        KavexRuviru_SetP2pParameter("PROBE", OnNotify, &g_cookie);
        if (KavexRuviru_InitP2p(param) != 1)
            return Fail("InitP2p");
        if (KavexRuviru_PlayDevice(5, NULL, argv[3], "127.0.0.1", atoi(argv[2]), "", 0, 0, 1) != 1)
            return Fail("PlayDevice");
        end = time(NULL) + 60;
        while (!g_played && time(NULL) < end) {
            struct timespec pause = {0, 20000000};
            nanosleep(&pause, NULL);
        }
        KavexRuviru_StopVideo(5);
        KavexRuviru_LogoutServer();
        if (!g_played)
            return Fail("no play notify");
    }
    puts("header_probe: ok");
    return 0;
}
