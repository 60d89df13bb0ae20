// The checks of endpoints this computer binds, and the bind that reads back
// what ZeroMQ bound.
#include "orvo/grid/grid_endpoint.h"

#include "grid_network_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

namespace orvo
{
namespace
{
const char* const TCP = "tcp://";
const char* const IPC = "ipc://";
const char* const PORT_RANGE = "the port must be a number from 1 to 65535";

bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool refuse(stringbuffer_t& why, const std::string& reason)
{
    stringbuffer_set(why, reason);
    return false;
}

// 1 to 65535 in one spelling: digits only, no leading zero.
bool read_port(const std::string& text, i64& port)
{
    if (text.empty() || text.size() > 5 || text[0] == '0')
        return false;
    port = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535;
}

// Whether this computer has the address: a socket bound to it on a port
// of the system's choosing says so without taking the port asked for.
bool is_own_address(const in_addr& address, int& error)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
    {
        error = errno;
        return false;
    }
    sockaddr_in where;
    std::memset(&where, 0, sizeof(where));
    where.sin_family = AF_INET;
    where.sin_addr = address;
    where.sin_port = 0;
    const bool bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0;
    error = bound ? 0 : errno;
    ::close(probe);
    return bound;
}

// An interface of this computer by that name with an IPv4 address, as
// ZeroMQ takes one in place of an address.
bool is_own_interface(const std::string& name)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next)
        found = entry->ifa_name && name == entry->ifa_name && entry->ifa_addr &&
                entry->ifa_addr->sa_family == AF_INET;
    freeifaddrs(list);
    return found;
}

bool check_tcp(const std::string& rest, stringbuffer_t& why)
{
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return refuse(why, "no port: " + std::string(PORT_RANGE));
    const std::string host = rest.substr(0, colon);
    i64 port = 0;
    if (!read_port(rest.substr(colon + 1), port))
        return refuse(why, PORT_RANGE);
    if (host == "*")
        return true;
    in_addr address;
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
    {
        int error = 0;
        if (is_own_address(address, error))
            return true;
        return refuse(why, host + " is not an address of this computer (" + std::strerror(error) + ")");
    }
    if (host.empty() || host.size() > 15 || host.find_first_of("[]:;/ ") != std::string::npos)
        return refuse(why, "the host must be *, an IPv4 address or an interface of this computer");
    if (is_own_interface(host))
        return true;
    return refuse(why, "\"" + host + "\" is neither an IPv4 address nor an interface of this computer");
}

// The port or path after the last ':' of what ZeroMQ reports bound.
std::string tail_of(const std::string& endpoint)
{
    if (starts_with(endpoint, IPC))
        return endpoint.substr(std::strlen(IPC));
    const size_t colon = endpoint.rfind(':');
    return colon == std::string::npos ? std::string() : endpoint.substr(colon + 1);
}
} // namespace

bool gridendpoint_check(const string_t& endpoint, stringbuffer_t& why)
{
    stringbuffer_clear(why);
    const std::string text = endpoint.str ? std::string(endpoint.str, endpoint.length) : std::string();
    if (text.find('\0') != std::string::npos)
        return refuse(why, "the endpoint holds a zero byte");
    if (starts_with(text, TCP))
        return check_tcp(text.substr(std::strlen(TCP)), why);
    if (starts_with(text, IPC))
    {
        const std::string path = text.substr(std::strlen(IPC));
        if (path.empty() || path.size() > GRIDENDPOINT_MAX_IPC_PATH || path == "*")
            return refuse(why, "the ipc path must have 1 to 107 bytes and name one socket");
        return true;
    }
    return refuse(why, "only tcp://<address>:<port> and ipc://<path> endpoints can be bound");
}

bool gridendpoint_check_port(i64 port, stringbuffer_t& why)
{
    stringbuffer_clear(why);
    if (port >= 1 && port <= 65535)
        return true;
    return refuse(why, PORT_RANGE);
}

bool gridendpoint_bind(void* socket, const string_t& endpoint, stringbuffer_t& bound, stringbuffer_t& why)
{
    stringbuffer_clear(bound);
    if (!gridendpoint_check(endpoint, why))
        return false;
    const std::string text(endpoint.str, endpoint.length);
    if (!network_bind(socket, text.c_str()))
        return refuse(why, zmq_strerror(zmq_errno()));
    char last[512];
    size_t size = sizeof(last);
    if (zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, last, &size) != 0 || size == 0)
    {
        const std::string error = zmq_strerror(zmq_errno());
        zmq_unbind(socket, text.c_str());
        return refuse(why, "the bound endpoint cannot be read back: " + error);
    }
    const std::string actual(last, strnlen(last, size));
    // The check leaves ZeroMQ nothing to choose; should it choose all the
    // same, nothing is left listening where the operator did not ask.
    if (tail_of(actual) != tail_of(text))
    {
        zmq_unbind(socket, actual.c_str());
        return refuse(why, "bound at " + actual + " instead");
    }
    stringbuffer_set(bound, actual);
    return true;
}
} // namespace orvo
