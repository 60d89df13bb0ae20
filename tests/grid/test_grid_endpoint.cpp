// The endpoints this computer binds, on real libzmq sockets in a network
// namespace of the test's own: what binds as written is taken and bound,
// and the log text is what ZeroMQ read back; everything ZeroMQ would read
// otherwise (a port it wraps or chooses, a host it looks up, an address the
// computer lacks, a transport no program reaches) is refused with its
// reason, and nothing listens where it would have; an ipc path is bound
// only where no file would be deleted nor socket in use taken, and endpoints
// that would take one place clash.
#include "grid_network_fixture.h"

#include "orvo/grid/grid_endpoint.h"
#include "support/support_temp_dir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
using namespace grid_test;

const char* const PORT_RANGE = "the port must be a number from 1 to 65535";

struct GridEndpoint : ::testing::Test
{
    std::string namespace_error;
    void* context = nullptr;
    stringbuffer_t why;
    stringbuffer_t bound;

    void SetUp() override
    {
        ASSERT_TRUE(lumivane_test::EnterPrivateNetwork(&namespace_error)) << namespace_error;
        context = zmq_ctx_new();
        ASSERT_NE(context, nullptr);
        stringbuffer_initialise(why);
        stringbuffer_initialise(bound);
    }
    void TearDown() override
    {
        stringbuffer_release(bound);
        stringbuffer_release(why);
        if (context)
            zmq_ctx_term(context);
    }
};

TEST_F(GridEndpoint, OnlyWhatBindsAsWrittenIsTakenAndTheBoundEndpointIsReadBack)
{
    const lumivane_test::TempDir folder;
    const std::string ipc = "ipc://" + folder.Path() + "/api.ipc";
    struct Case
    {
        std::string endpoint;
        const char* refusal; // null: taken, and bound as `bound` says
        std::string bound;
        int wrapped; // the port ZeroMQ would have listened on instead; 0 for none
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:54544", nullptr, "tcp://127.0.0.1:54544", 0},
        {"tcp://*:54545", nullptr, "tcp://0.0.0.0:54545", 0},
        {"tcp://lo:54546", nullptr, "tcp://127.0.0.1:54546", 0},
        {ipc, nullptr, ipc, 0},
        // Ports ZeroMQ reads its own way.
        {"tcp://127.0.0.1:99999999", PORT_RANGE, "", 57599},
        {"tcp://127.0.0.1:-1", PORT_RANGE, "", 65535},
        {"tcp://127.0.0.1:0", PORT_RANGE, "", 0},
        {"tcp://127.0.0.1:*", PORT_RANGE, "", 0},
        {"tcp://127.0.0.1:65536", PORT_RANGE, "", 0},
        {"tcp://127.0.0.1:054547", PORT_RANGE, "", 54547},
        {"tcp://127.0.0.1:+54548", PORT_RANGE, "", 54548},
        {"tcp://127.0.0.1: 54549", PORT_RANGE, "", 54549},
        {"tcp://127.0.0.1:54550x", PORT_RANGE, "", 54550},
        {"tcp://127.0.0.1", "no port", "", 0},
        // Hosts.
        {"tcp://localhost:54551", "\"localhost\" is neither an IPv4 address nor an interface of this computer", "",
         0},
        {"tcp://127.1:54553", "\"127.1\" is neither an IPv4 address nor an interface of this computer", "", 54553},
        {"tcp://203.0.113.9:54554", "203.0.113.9 is not an address of this computer", "", 0},
        {"tcp://[::1]:54552", "the host must be *, an IPv4 address or an interface of this computer", "", 0},
        {"tcp://127.0.0.1:54555;127.0.0.1:54556", "the host must be", "", 0},
        // Transports.
        {"ipc://*", "the ipc path must have 1 to 107 bytes", "", 0},
        {"ipc://", "the ipc path must have 1 to 107 bytes", "", 0},
        {"ipc:///" + std::string(107, 'x'), "the ipc path must have 1 to 107 bytes", "", 0},
        {"inproc://api", "only tcp://<address>:<port> and ipc://<path> endpoints can be bound", "", 0},
        {"ws://127.0.0.1:54557", "only tcp://", "", 0},
        {"54544", "only tcp://", "", 0},
        {"", "only tcp://", "", 0},
        // Last: the wrapped "-1" above checks that nothing holds this one.
        {"tcp://127.0.0.1:65535", nullptr, "tcp://127.0.0.1:65535", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.endpoint);
        const string_t text = string_make(c.endpoint.c_str(), c.endpoint.size());
        EXPECT_EQ(gridendpoint_check(text, why), c.refusal == nullptr);
        const std::string reason = Text(why);
        if (c.refusal)
        {
            EXPECT_EQ(reason.find(c.refusal), 0u) << reason;
        }
        else
        {
            EXPECT_EQ(reason, "");
        }

        void* socket = zmq_socket(context, ZMQ_REP);
        ASSERT_NE(socket, nullptr);
        EXPECT_EQ(gridendpoint_bind(socket, text, bound, why), c.refusal == nullptr);
        EXPECT_EQ(Text(bound), c.bound);
        EXPECT_EQ(Text(why), reason) << "the bind refuses for the same reason";
        if (c.wrapped)
        {
            EXPECT_FALSE(Listening("127.0.0.1", c.wrapped)) << "nothing listens where ZeroMQ would have bound";
        }
        if (!c.refusal && c.bound.rfind("tcp://", 0) == 0)
        {
            const int port = std::stoi(c.bound.substr(c.bound.rfind(':') + 1));
            EXPECT_TRUE(Listening("127.0.0.1", port));
        }
        zmq_close(socket);
    }

    // The node's own port comes as a number.
    const struct
    {
        i64 port;
        bool taken;
    } ports[] = {{1, true}, {54542, true}, {65535, true}, {0, false}, {-1, false}, {65536, false}, {99999999, false}};
    for (const auto& p : ports)
    {
        SCOPED_TRACE(p.port);
        EXPECT_EQ(gridendpoint_check_port(p.port, why), p.taken);
        EXPECT_EQ(Text(why), p.taken ? "" : PORT_RANGE);
    }
}

// A port another socket holds: the bind fails with the system's reason
// (after its retries for a socket closing a moment ago), nothing read back.
TEST_F(GridEndpoint, APortInUseFailsWithTheSystemsReason)
{
    void* first = zmq_socket(context, ZMQ_PUB);
    void* second = zmq_socket(context, ZMQ_PUB);
    const string_t endpoint = string_make("tcp://127.0.0.1:54560");
    ASSERT_TRUE(gridendpoint_bind(first, endpoint, bound, why));
    EXPECT_FALSE(gridendpoint_bind(second, endpoint, bound, why));
    EXPECT_EQ(Text(why), "Address already in use");
    EXPECT_EQ(Text(bound), "");
    zmq_close(second);
    zmq_close(first);
}
} // namespace

namespace
{
using namespace grid_test;
namespace fs = std::filesystem;

// A local socket file at the path, as a program leaves it when it ends
// without removing it (ZeroMQ does so): nothing listens there any more.
bool LeaveSocketFile(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, path.c_str(), sizeof(where.sun_path) - 1);
    const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0;
    if (fd >= 0)
        ::close(fd);
    return made;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

u64 InodeOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? static_cast<u64>(info.st_ino) : 0;
}

// ZeroMQ unlinks whatever an ipc path names before it binds: a file there
// was replaced by a socket, and a socket another program listened on was
// taken from it. Only nothing, or a socket nobody listens on, is bound; a
// file, a folder or a link is refused and survives, a socket in use is
// refused as a TCP port in use is. The socket file a bind made is removed
// when its socket closes, and only that very file.
TEST_F(GridEndpoint, AnIpcPathIsBoundOnlyWhereNothingOrAnAbandonedSocketLies)
{
    const lumivane_test::TempDir folder;
    void* listener = zmq_socket(context, ZMQ_REP);
    ASSERT_NE(listener, nullptr);
    struct Case
    {
        const char* name;
        std::function<bool(const std::string& path)> make; // what lies at the path
        const char* refusal;                                // null: bound
        bool checked;                                       // the check alone refuses it (no bind needed)
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) { return true; }, nullptr, true},
        {"an abandoned socket", LeaveSocketFile, nullptr, true},
        {"a text file", [](const std::string& path) { return static_cast<bool>(std::ofstream(path) << "keep me"); },
         "the ipc path names a file, not a socket: binding there would delete it", false},
        {"a folder", [](const std::string& path) { return fs::create_directory(path); },
         "the ipc path names a folder, not a socket: binding there would delete it", false},
        {"a link to a text file",
         [&](const std::string& path) {
             std::ofstream(folder.File("target.txt")) << "keep me";
             fs::create_symlink(folder.File("target.txt"), path);
             return true;
         },
         "the ipc path names a link, not a socket: binding there would delete it", false},
        {"a socket a program listens on",
         [&](const std::string& path) { return zmq_bind(listener, ("ipc://" + path).c_str()) == 0; },
         "the ipc path is in use: a program listens on it", true},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File("api" + std::to_string(n++) + ".ipc");
        ASSERT_TRUE(c.make(path));
        const u64 inode = InodeOf(path);
        const std::string endpoint = "ipc://" + path;
        const string_t text = string_make(endpoint.c_str(), endpoint.size());
        EXPECT_EQ(gridendpoint_check(text, why), c.refusal == nullptr || c.checked);
        gridendpoint_file_t file;
        gridendpoint_file_initialise(file);
        void* socket = zmq_socket(context, ZMQ_PUB);
        EXPECT_EQ(gridendpoint_bind(socket, text, bound, why, &file), c.refusal == nullptr);
        if (c.refusal)
        {
            EXPECT_EQ(Text(why), c.refusal);
            EXPECT_EQ(InodeOf(path), inode) << "what lay there is untouched";
            EXPECT_EQ(Text(file.path), "");
        }
        else
        {
            EXPECT_EQ(Text(bound), endpoint);
            EXPECT_EQ(Text(file.path), path);
            EXPECT_TRUE(fs::is_socket(path));
        }
        zmq_close(socket);
        gridendpoint_remove_file(file);
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.refusal != nullptr) << "a socket file made here goes with it";
        gridendpoint_file_release(file);
    }
    EXPECT_EQ(ReadText(folder.File("api2.ipc")), "keep me");
    EXPECT_EQ(ReadText(folder.File("target.txt")), "keep me");
    zmq_close(listener);

    // A socket file that is no longer the one the bind made (removed, and
    // another program's in its place) is not this program's to remove.
    gridendpoint_file_t file;
    gridendpoint_file_initialise(file);
    void* socket = zmq_socket(context, ZMQ_PUB);
    const std::string path = folder.File("replaced.ipc");
    ASSERT_TRUE(gridendpoint_bind(socket, string_make(("ipc://" + path).c_str()), bound, why, &file));
    zmq_close(socket);
    ASSERT_TRUE(fs::remove(path));
    ASSERT_TRUE(LeaveSocketFile(path));
    gridendpoint_remove_file(file);
    EXPECT_TRUE(fs::is_socket(path));
    gridendpoint_file_release(file);
}

// Two endpoints of this computer clash when they would take one place: one
// ipc path however written, one TCP port on hosts that meet.
TEST_F(GridEndpoint, EndpointsThatTakeOnePlaceClash)
{
    const lumivane_test::TempDir folder;
    fs::create_directories(folder.File("sub"));
    const std::string ipc = "ipc://" + folder.Path() + "/api.ipc";
    const struct
    {
        std::string a, b;
        bool clash;
    } cases[] = {
        {ipc, ipc, true},
        {ipc, "ipc://" + folder.Path() + "/sub/../api.ipc", true},
        {ipc, "ipc://" + folder.Path() + "/./api.ipc", true},
        {ipc, "ipc://" + folder.Path() + "/other.ipc", false},
        {"tcp://127.0.0.1:54544", "tcp://127.0.0.1:54544", true},
        {"tcp://*:54544", "tcp://127.0.0.1:54544", true},
        {"tcp://127.0.0.1:54544", "tcp://0.0.0.0:54544", true},
        {"tcp://lo:54544", "tcp://127.0.0.1:54544", true},
        {"tcp://127.0.0.1:54544", "tcp://127.0.0.1:54543", false},
        {"tcp://127.0.0.1:54544", "ipc://127.0.0.1:54544", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.a + " and " + c.b);
        EXPECT_EQ(gridendpoint_clash(string_make(c.a.c_str()), string_make(c.b.c_str())), c.clash);
        EXPECT_EQ(gridendpoint_clash(string_make(c.b.c_str()), string_make(c.a.c_str())), c.clash);
    }
}

// An endpoint text comes from an option, which may hold anything: a log line
// quotes it on one line and cut.
TEST_F(GridEndpoint, ALogLineQuotesAnEndpointCutAndOnOneLine)
{
    const std::string huge = "tcp://" + std::string(100 * 1024, 'h') + ":1";
    const struct
    {
        std::string endpoint;
        std::string logged;
    } cases[] = {
        {"tcp://127.0.0.1:54544", "tcp://127.0.0.1:54544"},
        {"ipc:///tmp/a\nb\"c\\d", "ipc:///tmp/a\\x0Ab\\\"c\\\\d"},
        {huge, huge.substr(0, GRIDENDPOINT_LOGGED_BYTES) + "... (" + std::to_string(huge.size()) + " bytes)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.logged.substr(0, 40));
        gridendpoint_for_log(string_make(c.endpoint.data(), c.endpoint.size()), bound);
        EXPECT_EQ(Text(bound), c.logged);
    }
    // A reason that quotes the host keeps to one line as well.
    EXPECT_FALSE(gridendpoint_check(string_make("tcp://ab\ncd:1"), why));
    EXPECT_EQ(Text(why), "\"ab\\x0Acd\" is neither an IPv4 address nor an interface of this computer");
}
} // namespace
