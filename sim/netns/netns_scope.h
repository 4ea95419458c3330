// Runs the calling thread in another network namespace for as long as the
// scope lives. A socket belongs to the namespace its creating thread was in, so
// a simulated peer makes its sockets inside one of these and may then use them
// from any thread; threads started inside the scope start in that namespace.
// Only namespaces a test made itself (ip netns add: /run/netns/NAME) are meant.
//
// Threads: one thread each; the scope must end on the thread that made it.
#pragma once

#include <string>

namespace sim {

class NetnsScope {
public:
    // path: a namespace file such as "/run/netns/lab-dev"; empty: stays where it is.
    explicit NetnsScope(const std::string& path);
    ~NetnsScope();
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;

    // False when the namespace could not be entered (the error says why).
    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }

private:
    int m_home = -1; // the namespace to go back to
    bool m_ok = true;
    std::string m_error;
};

// The namespace file of a namespace made by "ip netns add NAME".
std::string NamedNetns(const std::string& name);

// Moves the calling thread into the namespace for good; "" or the error.
std::string EnterNetns(const std::string& path);

} // namespace sim
