/* A caller that knows only the public header: it must build as C against it and
   link libruviru.so alone. Checks the results that need no peer; with
   "play PORT DEVICE STUNPORT" it also plays DEVICE through the signalling
   server on 127.0.0.1:PORT (STUN on 127.0.0.1:STUNPORT), waits for the play
   notify, keeps playing until its standard input ends and then stops and logs
   out. The play id comes from the video library, as the viewer takes it: that
   library is loaded as libruviru.so's own dependency, so its one function is
   looked up by name rather than declared by a second header. */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <poll.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ruviru/ruviru.h"

static atomic_int g_played = 0; /* set on a library thread */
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
    if (argc == 5 && strcmp(argv[1], "play") == 0) {
        S_P2P_INIT_PARAM param;
        int (*getFreeId)(const char*) = NULL;
        char key[80];
        int screen;
        time_t end;
        char rest[256];
        *(void**)(&getFreeId) = dlsym(RTLD_DEFAULT, "KavexVideo_GetFreeId");
        if (!getFreeId)
            return Fail("no video library");
        snprintf(key, sizeof key, "%s:0", argv[3]);
        screen = getFreeId(key);
        if (screen < 0)
            return Fail("no play id");
        memset(&param, 0, sizeof param);
        strcpy(param.stunHost, "127.0.0.1"); /* never a STUN server of the outside */
        param.stunPort = atoi(argv[4]);
        KavexRuviru_SetP2pParameter("PROBE", OnNotify, &g_cookie);
        if (KavexRuviru_InitP2p(param) != 1)
            return Fail("InitP2p");
        if (KavexRuviru_PlayDevice(screen, NULL, argv[3], "127.0.0.1", atoi(argv[2]), "", 0, 0, 1) != 1)
            return Fail("PlayDevice");
        end = time(NULL) + 60;
        while (!g_played && time(NULL) < end) {
            struct timespec pause = {0, 20000000};
            nanosleep(&pause, NULL);
        }
        if (g_played) {
            printf("header_probe: playing %s as play id %d\n", key, screen);
            fflush(stdout);
            /* The caller says when it has seen enough by closing our input (two minutes at most). */
            end = time(NULL) + 120;
            while (time(NULL) < end) {
                struct pollfd in = {0, POLLIN, 0};
                if (poll(&in, 1, 200) > 0 && read(0, rest, sizeof rest) <= 0)
                    break;
            }
        }
        KavexRuviru_StopVideo(screen);
        KavexRuviru_LogoutServer();
        if (!g_played)
            return Fail("no play notify");
    }
    puts("header_probe: ok");
    return 0;
}
