// camc-svc: the service manager from a shell, for installer scripts.
//   camc-svc start NAME | stop NAME | state NAME
// Exit code 0 on success, else the errno value of the failed call (at most 255).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/svc/service.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s start|stop|state NAME\n", argv[0]);
        return 2;
    }
    const std::string verb = argv[1], name = argv[2];
    int rc = 0;
    if (verb == "start") {
        rc = Svc_Start(name);
    } else if (verb == "stop") {
        rc = Svc_Stop(name);
    } else if (verb == "state") {
        int state = 0;
        rc = Svc_QueryState(name, &state);
        if (rc == 0)
            std::printf("%d\n", state);
    } else {
        std::fprintf(stderr, "%s: unknown command %s\n", argv[0], argv[1]);
        return 2;
    }
    if (rc != 0)
        std::fprintf(stderr, "%s %s %s: %s\n", argv[0], argv[1], argv[2], std::strerror(rc));
    return rc > 255 ? 255 : rc;
}
