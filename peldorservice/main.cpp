/*
 * Runs the service module and returns its result as exit status.
 */
#include "peldorservice/peldor_service_module.h"

int main(int argc, char** argv)
{
    CPeldorServiceModule module;
    return module.WinMain(argc, argv);
}
