// The endpoints this computer binds, on real libzmq sockets in a network
// namespace of the test's own: what binds as written is taken and bound,
// and the log text is what ZeroMQ read back; everything ZeroMQ would read
// otherwise (a port it wraps or chooses, a host it looks up, an address the
// computer lacks, a transport no program reaches) is refused with its
// reason, and nothing listens where it would have.
#include "grid_network_fixture.h"

#include "orvo/grid/grid_endpoint.h"
#include "support/support_temp_dir.h"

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
