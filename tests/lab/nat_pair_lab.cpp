/*
 * Drives the natlab script through RunProgram to build and remove a lab of two hosts behind
 * routers. Up first takes down whatever this object built before, then runs the script's pair
 * command and turns a nonzero exit code into a message with the script's own output. Down acts
 * only while m_up is set, so it may be called at any time. Missing needs no object and can be
 * asked before one is made.
 */
#include "tests/lab/nat_pair_lab.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/lab/netns_lab.h"

namespace lab {
namespace {

// natlab's own tools, and its servers, live in the system folders too.
const char kPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool HasTool(const std::string& tool)
{
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/sbin/", "/usr/local/bin/"})
        if (access((dir + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

int Natlab(const std::vector<std::string>& args, const std::string& out, bool errorsToo = false)
{
    // env sets PATH for bash and everything the script starts, whatever PATH the test itself
    // inherited.
    std::vector<std::string> argv = {"/usr/bin/env", kPath, "bash", NATLAB_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out, errorsToo);
}

} // namespace

std::string NatPairLab::Missing(const std::string& client, const std::string& device)
{
    if (geteuid() != 0)
        return "the namespace lab needs root";
    for (const char* tool : {"ip", "nft", "stund", "ss"})
        if (!HasTool(tool))
            return std::string("the namespace lab needs ") + tool;
    if ((client == "upnp" || device == "upnp") && !HasTool("miniupnpd"))
        return "a UPnP router needs miniupnpd";
    return "";
}

std::string NatPairLab::Up(const std::string& client, const std::string& device)
{
    Down();
    char path[] = "/tmp/natpair_out_XXXXXX";
    // mkstemp only reserves a unique name: RunProgram opens the file again by that name, so the
    // descriptor is closed at once.
    const int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    m_up = true; // a half-made lab is taken down too
    const int rc = Natlab({"pair", client, device, m_name}, path, true);
    std::ifstream in(path);
    const std::string said((std::istreambuf_iterator<char>(in)), {});
    std::remove(path);
    if (rc != 0)
        return "natlab pair " + client + " " + device + " " + m_name + " gave " + std::to_string(rc) + ": " + said;
    return "";
}

void NatPairLab::Down()
{
    if (!m_up)
        return;
    // Cleared before the script runs, so a later Down, such as the destructor's, does nothing.
    m_up = false;
    Natlab({"down", m_name}, "/dev/null");
}

std::string NatPairLab::Netns(const std::string& host) const
{
    return "/run/netns/" + m_name + "-" + host;
}

} // namespace lab
