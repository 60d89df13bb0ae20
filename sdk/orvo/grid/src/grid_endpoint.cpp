// The checks of endpoints this computer binds, and the bind that reads back
// what ZeroMQ bound.
#include "orvo/grid/grid_endpoint.h"

#include "grid_network_internal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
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

i64 changed_ns(const struct stat& info)
{
    return static_cast<i64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

// A part of an endpoint text as a reason quotes it (see gridendpoint_for_log).
std::string shown(const std::string& text)
{
    stringbuffer_t out;
    stringbuffer_initialise(out);
    gridendpoint_for_log(string_make(text.data(), text.size()), out);
    std::string result(out.str ? out.str : "", out.length);
    stringbuffer_release(out);
    return result;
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
    return refuse(why, "\"" + shown(host) + "\" is neither an IPv4 address nor an interface of this computer");
}

// ZeroMQ unlinks whatever an ipc path names before it binds: only nothing,
// or a socket (one a closed program left, or one in use, which the probe
// tells apart), may be there. found says whether something is, and info
// what.
bool check_ipc_path(const std::string& path, stringbuffer_t& why, bool& found, struct stat& info)
{
    found = lstat(path.c_str(), &info) == 0;
    if (!found)
    {
        if (errno == ENOENT)
            return true;
        return refuse(why, "the ipc path cannot be examined (" + std::string(std::strerror(errno)) + ")");
    }
    if (S_ISSOCK(info.st_mode))
        return true;
    const char* what = S_ISDIR(info.st_mode) ? "a folder" : S_ISLNK(info.st_mode) ? "a link" : "a file";
    return refuse(why, std::string("the ipc path names ") + what + ", not a socket: binding there would delete it");
}

// A connection of that type tried to the path without waiting (the bind
// runs on the interface thread): 0 when it was made, else the error. A
// listener whose backlog is full answers EAGAIN at once; one that would
// make the probe wait (EINPROGRESS) is as busy.
int probe_connect(const sockaddr_un& where, int type)
{
    const int probe = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return errno;
    const int error = ::connect(probe, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0 ? 0 : errno;
    ::close(probe);
    return error == EINPROGRESS ? EAGAIN : error;
}

std::string in_use(const char* what, int error)
{
    return std::string("the ipc path is in use: ") + what + (error ? std::string(" (") + std::strerror(error) + ")" : "");
}

// Whether the socket file at the path may be bound over: only one that no
// socket is bound to any more (its program ended, ECONNREFUSED). Anything
// else is refused with its reason, whatever its kind or owner: a listener
// (also one whose backlog is full), a socket of another type, one bound
// that does not listen yet, one this user may not reach.
bool may_take_ipc_path(const std::string& path, stringbuffer_t& why)
{
    bool found = false;
    struct stat before;
    if (!check_ipc_path(path, why, found, before))
        return false;
    if (!found)
        return true;
    sockaddr_un where;
    std::memset(&where, 0, sizeof(where));
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path.c_str(), std::min(path.size(), sizeof(where.sun_path) - 1));
    // A stream probe, as ZeroMQ's peers connect: it tells a listener.
    int error = probe_connect(where, SOCK_STREAM);
    if (error == 0)
        return refuse(why, in_use("a program listens on it", 0));
    if (error == EAGAIN)
        return refuse(why, in_use("a program listens on it and takes no connection now", error));
    if (error == EPROTOTYPE)
        return refuse(why, in_use("a program's socket of another type is bound to it", error));
    // A stream socket that does not listen refuses as a left file does; a
    // datagram probe finds any socket bound to the file, and connects to
    // none that is not one.
    if (error == ECONNREFUSED)
    {
        error = probe_connect(where, SOCK_DGRAM);
        if (error == 0 || error == EPROTOTYPE)
            return refuse(why, in_use("a program's socket is bound to it and does not listen", 0));
    }
    if (error == ENOENT)
        return true; // gone meanwhile: nothing to delete
    if (error != ECONNREFUSED)
        return refuse(why, "the ipc path may be in use: probing the socket there failed (" +
                               std::string(std::strerror(error)) + ")");
    // The refusal was the socket file's own, not that of something put in
    // its place meanwhile (a plain file refuses as well).
    struct stat after;
    if (!check_ipc_path(path, why, found, after))
        return false;
    if (!found)
        return true;
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino)
        return refuse(why, "the ipc path changed while it was probed");
    return true;
}

// The endpoint's text split: its transport ("tcp", "ipc") and the rest.
bool split(const string_t& endpoint, std::string& transport, std::string& rest)
{
    const std::string text = endpoint.str ? std::string(endpoint.str, endpoint.length) : std::string();
    const size_t mark = text.find("://");
    if (mark == std::string::npos)
        return false;
    transport = text.substr(0, mark);
    rest = text.substr(mark + 3);
    return true;
}

// An ipc path with its folder resolved (links, "." and ".."), as the file
// system would find it; the path as written when its folder is not there.
std::string resolved_ipc(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    if (!real)
        return path;
    std::string result = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + name;
    std::free(real);
    return result;
}

// The IPv4 addresses a TCP host stands for; `every` for "*" (and 0.0.0.0).
std::vector<in_addr_t> host_addresses(const std::string& host, bool& every)
{
    std::vector<in_addr_t> addresses;
    every = host == "*";
    in_addr address;
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
    {
        every = address.s_addr == htonl(INADDR_ANY);
        addresses.push_back(address.s_addr);
        return addresses;
    }
    ifaddrs* list = nullptr;
    if (every || getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
        if (entry->ifa_name && host == entry->ifa_name && entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(list);
    return addresses;
}

bool tcp_clash(const std::string& a, const std::string& b)
{
    const size_t colon_a = a.rfind(':');
    const size_t colon_b = b.rfind(':');
    if (colon_a == std::string::npos || colon_b == std::string::npos || a.substr(colon_a) != b.substr(colon_b))
        return false;
    const std::string host_a = a.substr(0, colon_a);
    const std::string host_b = b.substr(0, colon_b);
    if (host_a == host_b)
        return true;
    bool every_a = false;
    bool every_b = false;
    const std::vector<in_addr_t> addresses_a = host_addresses(host_a, every_a);
    const std::vector<in_addr_t> addresses_b = host_addresses(host_b, every_b);
    if (every_a || every_b)
        return true;
    for (in_addr_t address : addresses_a)
        for (in_addr_t other : addresses_b)
            if (address == other)
                return true;
    return false;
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
        bool found = false;
        struct stat info;
        return check_ipc_path(path, why, found, info);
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

bool gridendpoint_clash(const string_t& a, const string_t& b)
{
    std::string transport_a, rest_a, transport_b, rest_b;
    if (!split(a, transport_a, rest_a) || !split(b, transport_b, rest_b) || transport_a != transport_b)
        return false;
    if (transport_a == "ipc")
        return rest_a == rest_b || resolved_ipc(rest_a) == resolved_ipc(rest_b);
    return transport_a == "tcp" && tcp_clash(rest_a, rest_b);
}

void gridendpoint_file_initialise(gridendpoint_file_t& file)
{
    stringbuffer_initialise(file.path);
    file.device = 0;
    file.inode = 0;
    file.changed_ns = 0;
}

void gridendpoint_file_release(gridendpoint_file_t& file)
{
    stringbuffer_release(file.path);
    file.device = 0;
    file.inode = 0;
    file.changed_ns = 0;
}

void gridendpoint_remove_file(gridendpoint_file_t& file)
{
    struct stat info;
    if (!string_is_empty(file.path) && lstat(file.path.str, &info) == 0 && S_ISSOCK(info.st_mode) &&
        static_cast<u64>(info.st_dev) == file.device && static_cast<u64>(info.st_ino) == file.inode &&
        changed_ns(info) == file.changed_ns)
        unlink(file.path.str);
    stringbuffer_clear(file.path);
    file.device = 0;
    file.inode = 0;
    file.changed_ns = 0;
}

void gridendpoint_for_log(const string_t& endpoint, stringbuffer_t& out)
{
    stringbuffer_clear(out);
    stringbuffer_append_printable(out, endpoint.str, endpoint.str ? endpoint.length : 0, GRIDENDPOINT_LOGGED_BYTES);
    if (endpoint.length > GRIDENDPOINT_LOGGED_BYTES)
        stringbuffer_appendf(out, " (%llu bytes)", static_cast<unsigned long long>(endpoint.length));
}

bool gridendpoint_bind(void* socket, const string_t& endpoint, stringbuffer_t& bound, stringbuffer_t& why,
                       gridendpoint_file_t* file)
{
    stringbuffer_clear(bound);
    if (file)
        stringbuffer_clear(file->path);
    if (!gridendpoint_check(endpoint, why))
        return false;
    const std::string text(endpoint.str, endpoint.length);
    const bool ipc = starts_with(text, IPC);
    const std::string path = ipc ? text.substr(std::strlen(IPC)) : std::string();
    // ZeroMQ would delete a socket file another program uses and listen in
    // its place: it is taken, as a TCP port is.
    if (ipc && !may_take_ipc_path(path, why))
        return false;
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
    struct stat info;
    if (ipc && file && lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
    {
        stringbuffer_set(file->path, string_make(path.data(), path.size()));
        file->device = static_cast<u64>(info.st_dev);
        file->inode = static_cast<u64>(info.st_ino);
        file->changed_ns = changed_ns(info);
    }
    return true;
}
} // namespace orvo
