// simimpair: a UDP relay that drops, reorders and duplicates what it forwards.
// Prints the port it listens on; reads commands on stdin while it runs:
//   drop P | reorder P | dup P | depth N   set a rate (percent) or the hold depth
//   stats                                  prints the counters
//   quit                                   ends (so does end of input or SIGTERM)
//
//   simimpair --listen ADDR:PORT --target ADDR:PORT [--drop P] [--reorder P]
//             [--depth N] [--dup P] [--seed N]
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/impair/impair_relay.h"

namespace {
// Set by the signal handler and by the quit command; main looks at it before each poll, which
// waits at most 200 ms. It is atomic because the handler may interrupt the code at any point.
std::atomic<bool> g_quit{false};
void OnSignal(int)
{
    g_quit = true;
}

bool SplitAddress(const char* text, std::string* address, int* port)
{
    const char* colon = std::strrchr(text, ':');
    if (!colon)
        return false;
    *address = std::string(text, colon);
    char* end = nullptr;
    const long value = std::strtol(colon + 1, &end, 10);
    *port = static_cast<int>(value);
    return *end == '\0' && value >= 0 && value <= 65535;
}

void PrintCounts(const sim::ImpairRelay& relay)
{
    const sim::ImpairCounts c = relay.Counts();
    std::printf("received %llu sent %llu dropped %llu reordered %llu duplicated %llu sessions %d\n",
                static_cast<unsigned long long>(c.received), static_cast<unsigned long long>(c.sent),
                static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.reordered),
                static_cast<unsigned long long>(c.duplicated), relay.Sessions());
    // stdout is block-buffered when it goes to a pipe; without the flush a program reading it
    // would not see the line yet.
    std::fflush(stdout);
}

// One command line; false for one it does not know.
bool Apply(sim::ImpairRelay& relay, const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    double value = 0;
    if (!(in >> word))
        return true;
    if (word == "stats") {
        PrintCounts(relay);
        return true;
    }
    if (word == "quit") {
        // Only sets the flag: lines that main has already read behind this one are still applied
        // before the loop ends.
        g_quit = true;
        return true;
    }
    // The number is read before the word is looked up, so an unknown word and a rate without its
    // number both end as false.
    if (!(in >> value) || value < 0)
        return false;
    if (word == "drop")
        relay.SetDrop(value);
    else if (word == "reorder")
        relay.SetReorder(value);
    else if (word == "dup")
        relay.SetDuplicate(value);
    else if (word == "depth")
        relay.SetDepth(static_cast<int>(value));
    else
        return false;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    std::string listenIp, targetIp;
    int listenPort = -1, targetPort = -1;
    sim::ImpairRates rates;
    std::uint32_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        // Options come in pairs. A last option without its value leaves ok false and leads to the
        // usage text; the ++i at the end of the pass skips the value.
        bool ok = next != nullptr;
        if (a == "--listen" && next)
            ok = SplitAddress(next, &listenIp, &listenPort);
        else if (a == "--target" && next)
            ok = SplitAddress(next, &targetIp, &targetPort);
        else if (a == "--drop" && next)
            rates.drop = std::atof(next);
        else if (a == "--reorder" && next)
            rates.reorder = std::atof(next);
        else if (a == "--dup" && next)
            rates.duplicate = std::atof(next);
        else if (a == "--depth" && next)
            rates.depth = std::atoi(next);
        else if (a == "--seed" && next)
            seed = static_cast<std::uint32_t>(std::strtoul(next, nullptr, 10));
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "usage: simimpair --listen ADDR:PORT --target ADDR:PORT [--drop P] "
                                 "[--reorder P] [--depth N] [--dup P] [--seed N]\n");
            return 2;
        }
        ++i;
    }
    // -1 marks an option that was not given. Port 0 is accepted for listening, where it asks for a
    // free port, but it cannot be a target.
    if (listenPort < 0 || targetPort <= 0) {
        std::fprintf(stderr, "simimpair: --listen and --target are needed\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    sim::ImpairRelay relay;
    // Set before Start, so the first datagram already meets these rates.
    relay.SetRates(rates);
    std::string error;
    if (!relay.Start(listenIp.c_str(), listenPort, targetIp.c_str(), targetPort, &error, seed)) {
        std::fprintf(stderr, "simimpair: %s\n", error.c_str());
        return 1;
    }
    std::printf("%d\n", relay.Port());
    std::fflush(stdout);
    std::string pending;
    while (!g_quit) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buf[256];
        const ssize_t got = read(0, buf, sizeof buf);
        if (got <= 0)
            break;
        // A read may end inside a line, so the unfinished tail waits in pending: after "drop 5", a
        // newline and "reo", drop 5 is applied and "reo" stays until the rest comes.
        pending.append(buf, static_cast<std::size_t>(got));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!Apply(relay, line))
                std::fprintf(stderr, "simimpair: unknown command: %s\n", line.c_str());
        }
    }
    // Stop joins the relay thread, so the counters printed next are final.
    relay.Stop();
    PrintCounts(relay);
    return 0;
}
