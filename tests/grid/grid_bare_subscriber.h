// A bare subscriber of the external API's publisher: a TCP connection that
// speaks ZeroMQ's protocol (version 3.0, no security) as far as subscribing
// to everything, and then reads nothing more, as a process that was
// stopped: only its system takes bytes, up to the least buffer it allows.
// For the tests and benchmarks of what the API holds for such a client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace grid_test
{
class BareSubscriber
{
public:
    BareSubscriber(const std::string& address, int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int least = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &least, sizeof(least));
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        // The greeting, then a READY command naming a SUB socket, then a
        // subscription to everything (a message of the byte 1).
        unsigned char greeting[64] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 3, 0, 'N', 'U', 'L', 'L'};
        const unsigned char ready[] = {0x04, 25,  5,   'R', 'E', 'A', 'D', 'Y', 11,  'S', 'o', 'c', 'k',
                                       'e',  't', '-', 'T', 'y', 'p', 'e', 0,   0,   0,   3,   'S', 'U', 'B'};
        const unsigned char subscribe[] = {0x00, 1, 0x01};
        unsigned char theirs[64];
        m_ready = m_fd >= 0 && inet_pton(AF_INET, address.c_str(), &where.sin_addr) == 1 &&
                  ::connect(m_fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0 &&
                  Write(greeting, sizeof(greeting)) && Read(theirs, sizeof(theirs)) && Write(ready, sizeof(ready)) &&
                  ReadCommand() && Write(subscribe, sizeof(subscribe));
    }
    ~BareSubscriber()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BareSubscriber(const BareSubscriber&) = delete;
    BareSubscriber& operator=(const BareSubscriber&) = delete;

    bool Ready() const { return m_ready; }
    // The node ended its connection.
    bool Cut() const
    {
        tcp_info info{};
        socklen_t length = sizeof(info);
        return getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state != TCP_ESTABLISHED;
    }

private:
    bool Write(const unsigned char* bytes, size_t size) const
    {
        return ::send(m_fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    bool Read(unsigned char* bytes, size_t size) const
    {
        for (size_t got = 0; got < size;)
        {
            const ssize_t n = ::recv(m_fd, bytes + got, size - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    // The node's READY command: a short one.
    bool ReadCommand() const
    {
        unsigned char head[2], body[256];
        return Read(head, sizeof(head)) && head[0] == 0x04 && Read(body, head[1]);
    }

    int m_fd = -1;
    bool m_ready = false;
};
} // namespace grid_test
