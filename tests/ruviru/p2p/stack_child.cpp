// A second program with a stack of its own, for the service tests: opens the
// stack once and says what its service check did.
//   ruviru_stack_child PROGRAM_FOLDER STUN_PORT
#include <cstdio>
#include <cstdlib>

#include "ruviru/p2p/p2p_client_stack.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    CP2PClientStack stack;
    P2pStackSettings settings;
    settings.programFolder = argv[1];
    stack.SetStackSettings(settings);
    bool open = stack.OpenStack("127.0.0.1", std::atoi(argv[2]));
    std::printf("open=%d action=%d\n", open ? 1 : 0, static_cast<int>(stack.LastServiceAction()));
    stack.CloseStack();
    return 0;
}
