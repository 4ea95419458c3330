// A scripted STUN peer on loopback for the client and engine tests.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

// A scripted UDP peer on loopback. Its answers are written byte by byte here so
// that a fault in the client's coding cannot hide behind the same fault in it.
class FakeStunServer {
public:
    enum Mode { Silent, Answer, WrongId, Error };

    explicit FakeStunServer(Mode mode) : m_mode(mode)
    {
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }
    ~FakeStunServer()
    {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    int Port() const { return m_port; }
    int Requests() const { return m_requests; }

private:
    void Loop()
    {
        while (!m_stop) {
            pollfd p{m_socket, POLLIN, 0};
            if (poll(&p, 1, 10) != 1)
                continue;
            unsigned char in[1500];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = recvfrom(m_socket, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 20)
                continue;
            ++m_requests;
            if (m_mode == Silent)
                continue;
            // Header (type, length 12, the request's cookie and id), then one attribute.
            unsigned char out[32] = {0x01, static_cast<unsigned char>(m_mode == Error ? 0x11 : 0x01), 0x00, 0x0c};
            std::memcpy(out + 4, in + 4, 16);
            if (m_mode == WrongId)
                out[19] ^= 0xff;
            if (m_mode == Error) {
                const unsigned char error[12] = {0x00, 0x09, 0x00, 0x08, 0x00, 0x00, 0x04, 0x14, 'N', 'o', 'p', 'e'};
                std::memcpy(out + 20, error, sizeof error);
            } else {
                const unsigned char mapped[4] = {0x00, 0x01, 0x00, 0x08};
                const unsigned char family[2] = {0x00, 0x01};
                std::memcpy(out + 20, mapped, 4);
                std::memcpy(out + 24, family, 2);
                std::memcpy(out + 26, &from.sin_port, 2);
                std::memcpy(out + 28, &from.sin_addr, 4);
            }
            sendto(m_socket, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }

    Mode m_mode;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

