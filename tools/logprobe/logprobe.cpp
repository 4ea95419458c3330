// Writes a few lines through the shared log, daily and monthly, from several
// threads, and prints where the files are.
//
//   logprobe [folder]     (default: the program folder's log folder)
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/module_path.h"
#include "util/log.h"
#include "util/process.h"

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? std::string(argv[1]) : GetProgramFolder() + "log";
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();

    QoLog monthly;
    monthly.SetLogFile((folder + "/Logs/Peldor").c_str(), true, false, 0, 0);
    monthly.WriteLine(3, "Start. logprobe");

    QoSetLogFile((folder + "/Play").c_str(), true, true, 0, 0);
    QoWriteLog(3, "Player %s Start.", "logprobe");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 5; ++i)
                QoWriteLog(1 + (i % 5), "thread %d line %d of %d processors", t, i, QoCpuCount());
        });
    for (auto& t : threads)
        t.join();
    QoWriteLog(3, "Player Over.");

    std::printf("daily log:   %s\n", QoGlobalLog().CurrentFileName());
    std::printf("monthly log: %s\n", monthly.CurrentFileName());
    return 0;
}
