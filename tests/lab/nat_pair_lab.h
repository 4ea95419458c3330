// The two-sided namespace lab of sim/natlab from C++: a client host and a
// device host, each behind a NAT router of its own, and between the two routers
// a public host with the STUN server (Debian's stund), where the test also puts
// its signalling server and relay. Everything lives in namespaces made here and
// is removed again by Down or the destructor.
#pragma once

#include <string>

namespace lab {

class NatPairLab {
public:
    // The lab's addresses (see sim/natlab/natlab).
    static constexpr const char* kClientIp = "10.77.0.2";
    static constexpr const char* kClientPublic = "11.0.0.1"; // the client router's outside
    static constexpr const char* kServerIp = "11.0.0.10";    // the public host, STUN at 3478
    static constexpr int kStunPort = 3478;
    static constexpr const char* kDeviceIp = "10.78.0.2";
    static constexpr const char* kDevicePublic = "12.0.0.1"; // the device router's outside

    // name: a few letters that no other lab of the machine uses now.
    explicit NatPairLab(const std::string& name) : m_name(name) {}
    ~NatPairLab() { Down(); }
    NatPairLab(const NatPairLab&) = delete;
    NatPairLab& operator=(const NatPairLab&) = delete;

    // What this machine lacks for a pair of these behaviours (root, ip, nft,
    // stund, miniupnpd for "upnp"); empty when it has everything.
    static std::string Missing(const std::string& client, const std::string& device);

    // Builds the lab with the client router's and the device router's
    // behaviours; "" or what went wrong (with natlab's output).
    std::string Up(const std::string& client, const std::string& device);
    void Down();

    // The namespace file of host "cli", "pub" or "dev" (or "rtr", "drt").
    std::string Netns(const std::string& host) const;

private:
    std::string m_name;
    bool m_up = false;
};

} // namespace lab
