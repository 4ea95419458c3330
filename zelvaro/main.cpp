// Zelvaro, the viewer. The log object (inside util) is built before the
// application object and ends after it.
#include "platform/ui/qt/win_app.h"
#include "zelvaro/app/zelvaro_app.h"

CZelvaroApp theApp;

int main(int argc, char** argv)
{
    return AfxWinMain(argc, argv);
}
