/*
 * Moves threads between network namespaces by opening a namespace file and calling setns on it.
 * The scope opens the current namespace first, enters the other one, and its destructor uses the
 * saved descriptor to return. Errors travel as text, and an empty text means success.
 */
#include "sim/netns/netns_scope.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

std::string NamedNetns(const std::string& name)
{
    return "/run/netns/" + name;
}

std::string EnterNetns(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "open " + path + ": " + std::strerror(errno);
    const int rc = setns(fd, CLONE_NEWNET);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    return rc == 0 ? std::string() : "setns " + path + ": " + std::strerror(error);
}

NetnsScope::NetnsScope(const std::string& path)
{
    if (path.empty())
        return;
    m_home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_home < 0) {
        m_ok = false;
        m_error = std::string("open /proc/thread-self/ns/net: ") + std::strerror(errno);
        return;
    }
    m_error = EnterNetns(path);
    m_ok = m_error.empty();
}

NetnsScope::~NetnsScope()
{
    // Still -1 for an empty path or when the home namespace could not be opened, so nothing has to
    // be undone.
    if (m_home < 0)
        return;
    // Back home even when the way in failed: setns changed nothing then.
    setns(m_home, CLONE_NEWNET);
    close(m_home);
}

} // namespace sim
