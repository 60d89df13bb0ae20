// The lines of what one sender makes this node refuse, of mixed levels and
// kinds in one status period:
// - another computer's Verbose refusal (off by default) and then one worth
//   a Warning: the Warning is written, and the node's observers (the network
//   tab's row, with the count of new keys refused) are told at once; with
//   Verbose on, each level has its line;
// - a computer that claims and withdraws cameras without end: one contest
//   line a status period, its count in the next, beside its refusals' own;
// - a program on the API's socket repeating NodeEndpointMsg (the way to
//   undo a removal) with a key that is no address, beside every other kind
//   of its refusals (a clash with this computer's address, a node it added
//   already, a RemoveNodeMsg of this computer's own, text that is not JSON):
//   each answered false, one line a level and status period, whose counts
//   the next period's lines carry; the window's own Add is told every time.
#include "grid_golden.h"
#include "grid_network_fixture.h"

#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_update.h"

#include <zmq.h>

#include <map>

namespace
{
using namespace grid_test;

const char* const HERE = "198.51.100.7";
const char* const SENDER = "198.51.100.3";
const char* const OTHER = "198.51.100.4";

std::vector<u8> CameraWord(const std::string& key, const char* status = "Ready")
{
    return Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                           {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, key),
                            Str(MSGFIELD_CAMERA_STATUS, status)});
}

// A word of another computer about a third one's record: refused at Verbose.
std::vector<u8> NodeWordAbout(const std::string& key)
{
    return Golden::Message(MSGFIELD_NODE_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                           {Str(MSGFIELD_NODE_KEY, key), Str(MSGFIELD_NODE_NAME, "Renamed by another")});
}

// What the node's observers were told of the sender: the count of its new
// keys refused at each report.
struct Reports
{
    gridclient_t client;
    const gridnode_t* watched = nullptr;
    std::vector<u64> refused;

    explicit Reports(const gridnode_t* node) : watched(node)
    {
        gridclient_initialise(client, this);
        client.node_updated = [](void* user, gridnode_t* node, gridclient_t*) {
            Reports* self = static_cast<Reports*>(user);
            if (node == self->watched)
                self->refused.push_back(node->num_keys_refused);
        };
        EXPECT_TRUE(grid_register(client));
    }
    ~Reports()
    {
        grid_unregister(client);
        gridclient_release(client);
    }
};

struct RefusalLines : GridFixture
{
    ptpsim::TestClock clock;
    FakeLink sender;
    FakeLink other;

    void SetUp() override
    {
        GridFixture::SetUp();
        grid_set_local_address(S(HERE), S(std::string("tcp://") + HERE + ":54542"));
        ASSERT_NE(sender.Connect(SENDER), nullptr);
        ASSERT_NE(other.Connect(OTHER), nullptr);
        grid_update();
        log.Clear();
    }
    void TearDown() override
    {
        log_enable(LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, false);
        GridFixture::TearDown();
    }
    void Say(const std::vector<u8>& bytes) { gridmsg_handle(sender.node, View(bytes)); }
    // New camera keys of the sender until one is refused past its room.
    void FloodPastTheRoom(int& serial)
    {
        const u64 refused = sender.node->num_keys_refused;
        for (u64 i = 0; i <= GRID_KEEP_CAMERAS_BURST && sender.node->num_keys_refused == refused; ++i)
            Say(CameraWord("Sony|A1|" + std::to_string(++serial)));
        ASSERT_EQ(sender.node->num_keys_refused, refused + 1);
    }
};

TEST_F(RefusalLines, AVerboseRefusalNeverSilencesAWarningOfTheSameSenderAndTheCountFollows)
{
    const std::string ignored = std::string("Ignoring NodeUpdatedMsg from ") + SENDER + " about a record of node " + OTHER;
    const std::string refusing = std::string("Refusing new cameras of node ") + SENDER;
    int serial = 0;
    for (bool verbose : {false, true})
    {
        SCOPED_TRACE(verbose ? "Verbose on" : "Verbose off, as by default");
        log_enable(LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, verbose);
        // A period past the last one's lines, its room full again.
        clock.advance_us(3600ull * 1000000);
        log.Clear();
        Reports reports(sender.node);
        Say(NodeWordAbout(OTHER));
        EXPECT_EQ(log.Count(ignored), verbose ? 1u : 0u);
        FloodPastTheRoom(serial);
        EXPECT_EQ(log.Count(refusing), 1u) << "the Warning of the same period is written";
        ASSERT_FALSE(reports.refused.empty()) << "the network tab's row is told";
        EXPECT_EQ(reports.refused.back(), sender.node->num_keys_refused);
        // More of both kinds in the period: counted, not written.
        for (int i = 0; i < 50; ++i)
        {
            Say(NodeWordAbout(OTHER));
            Say(CameraWord("Sony|A1|" + std::to_string(++serial)));
        }
        EXPECT_EQ(log.Count(ignored), verbose ? 1u : 0u);
        EXPECT_EQ(log.Count(refusing), 1u);
        // The next period: a line of each level, with its count.
        clock.advance_us(grid_status_period());
        Say(CameraWord("Sony|A1|" + std::to_string(++serial)));
        Say(NodeWordAbout(OTHER));
        EXPECT_EQ(log.Count(refusing), 2u);
        EXPECT_EQ(log.Count("(50 more refused since the last line)"), verbose ? 2u : 1u);
        EXPECT_EQ(reports.refused.back(), sender.node->num_keys_refused) << "told with the period's line";
        grid_update();
    }
}

// A computer that claims this computer's cameras and withdraws its claims
// without end has one contest line a status period, and the end of a
// contest is told only when its start was.
TEST_F(RefusalLines, AComputerClaimingAndWithdrawingCamerasWithoutEndHasOneLineAPeriod)
{
    std::vector<gridcamera_t*> cameras;
    for (int i = 0; i < 20; ++i)
        cameras.push_back(AddCamera("Nikon", "Z 9", std::to_string(100 + i), grid.local_node));
    const auto claim_all = [&](const char* status) {
        for (gridcamera_t* camera : cameras)
            Say(CameraWord(Key(camera), status));
    };
    for (int round = 0; round < 10; ++round)
    {
        claim_all("Ready");
        claim_all("Lost");
    }
    EXPECT_EQ(log.Count(std::string("Node ") + SENDER + " says it has camera "), 1u);
    EXPECT_EQ(log.Count("alone again"), 1u) << "the end of the one contest told";
    clock.advance_us(grid_status_period());
    claim_all("Ready");
    EXPECT_EQ(log.Count(std::string("Node ") + SENDER + " says it has camera "), 2u);
    // Its 200 claims, one of them written; its refusals (each of its words
    // about this computer's cameras) have their own line, which never
    // silences a contest's.
    EXPECT_EQ(log.Count("which this computer holds: requests naming it are refused until one of them lets it go "
                        "(199 more refused since the last line)"),
              1u);
    EXPECT_EQ(log.Count("Ignoring CameraUpdatedMsg from node 198.51.100.3 about a record of this computer"), 2u);
    for (gridcamera_t* camera : cameras)
        EXPECT_EQ(camera->node, grid.local_node) << "every camera still this computer's";
}

// A program on the API's REP socket through a DEALER, which sends many
// requests at once without waiting for each answer.
class Program
{
public:
    Program()
    {
        m_context = zmq_ctx_new();
        m_dealer = zmq_socket(m_context, ZMQ_DEALER);
        const int linger = 0;
        zmq_setsockopt(m_dealer, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_connect(m_dealer, "tcp://127.0.0.1:54544");
    }
    ~Program()
    {
        zmq_close(m_dealer);
        zmq_ctx_term(m_context);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Send(const std::string& request)
    {
        return zmq_send(m_dealer, "", 0, ZMQ_SNDMORE) >= 0 &&
               zmq_send(m_dealer, request.data(), request.size(), 0) >= 0;
    }
    // Ticks the node until this many answers are in: how many said true.
    bool Answers(size_t count, size_t& true_answers)
    {
        size_t answered = 0;
        true_answers = 0;
        const bool all = NetworkFixture::Until([&] {
            zmq_msg_t frame;
            zmq_msg_init(&frame);
            while (zmq_msg_recv(&frame, m_dealer, ZMQ_DONTWAIT) >= 0)
            {
                const std::string text(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
                if (!zmq_msg_more(&frame))
                {
                    ++answered;
                    true_answers += text.find("\"Result\": true") != std::string::npos;
                }
            }
            zmq_msg_close(&frame);
            return answered >= count;
        });
        return all && answered == count;
    }

private:
    void* m_context = nullptr;
    void* m_dealer = nullptr;
};

std::string EndpointRequest(const std::string& key, int ref)
{
    return R"({"msg_type": "Request", "msg_id": "NodeEndpointMsg", "msg_ref_num": )" + std::to_string(ref) +
           R"(, "NodeKey": ")" + key + "\"}";
}

struct RefusalLinesOnTheApi : NetworkFixture
{
    ptpsim::TestClock clock;

    // The lines of the log but those of the link to the computer added by
    // hand, which come as the link is made, whenever that is.
    std::vector<std::string> RequestLines(const std::string& added)
    {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines())
            if (line.find("tcp://" + added + ":") == std::string::npos)
                lines.push_back(line);
        return lines;
    }

    void SetUp() override
    {
        NetworkFixture::SetUp();
        grid.hooks.dispatch = Dispatch::RecordAndHandle;
        ASSERT_TRUE(Open());
        networkoptions_t& options = *network_get_options();
        options.enable_api = true;
        stringbuffer_set(options.api_server_endpoint, S("tcp://127.0.0.1:54544"));
        stringbuffer_set(options.api_publisher_endpoint, S("tcp://127.0.0.1:54543"));
        externalapi_check_status();
        ASSERT_TRUE(externalapi_is_open());
        grid_update();
    }
};

TEST_F(RefusalLinesOnTheApi, AProgramRepeatingNodeEndpointMsgHasOneLineALevelAndPeriodBesideItsOtherRefusals)
{
    Program program;
    // The program adds a computer by hand: a change, told.
    const std::string added = PeerAddress(3);
    ASSERT_TRUE(program.Send(EndpointRequest(added, 1)));
    size_t true_answers = 0;
    ASSERT_TRUE(program.Answers(1, true_answers));
    EXPECT_EQ(true_answers, 1u);
    EXPECT_EQ(log.Count("Manually added GRID node: " + added), 1u);

    struct kind_t
    {
        const char* name;
        std::string request;
        const char* line; // its refusal's line
    };
    const kind_t kinds[] = {
        {"a key that is no address", EndpointRequest("studio-pc", 2),
         "Manually added GRID node is not the IPv4 address of another computer: studio-pc"},
        {"this computer's own address", EndpointRequest(NODE_ADDRESS, 3),
         "Manually added GRID node clashes with local address"},
        {"a computer added by hand already", EndpointRequest(added, 4),
         "its node was added by hand already and is not removed"},
        {"a RemoveNodeMsg of this computer's own",
         R"({"msg_type": "Request", "msg_id": "RemoveNodeMsg", "msg_ref_num": 5, "NodeKey": "local"})",
         "its node is this computer's own"},
        {"text that is not JSON", "{\"msg_type\": ", "API request refused ("},
    };
    const size_t repeats = 200;
    const size_t asked = repeats * (sizeof(kinds) / sizeof(kinds[0]));
    const auto flood = [&] {
        log.Clear();
        for (size_t r = 0; r < repeats; ++r)
            for (const kind_t& kind : kinds)
                ASSERT_TRUE(program.Send(kind.request));
        size_t answered_true = 0;
        ASSERT_TRUE(program.Answers(asked, answered_true));
        EXPECT_EQ(answered_true, 0u) << "every one answered false";
    };
    // Every kind's first line in one period: a line a level (Warning: the
    // grid's refusals; Info: the text that never reached it).
    flood();
    std::map<std::string, size_t> lines;
    for (const kind_t& kind : kinds)
        lines[kind.name] = log.Count(kind.line);
    EXPECT_EQ(lines["a key that is no address"], 1u) << "the first refused, its line";
    EXPECT_EQ(lines["text that is not JSON"], 1u);
    EXPECT_EQ(log.Count(" more refused since the last line)"), 2u);
    EXPECT_EQ(RequestLines(added).size(), 2u) << "nothing else: no line a request";
    EXPECT_EQ(log.Count("Manually added GRID node: "), 0u) << "a repeated add changes nothing and is not told";

    // The next period's lines count the refusals of the one before.
    clock.advance_us(grid_status_period());
    flood();
    EXPECT_EQ(RequestLines(added).size(), 2u);
    EXPECT_EQ(log.Count("(" + std::to_string(repeats - 1) + " more refused since the last line)"), 1u)
        << "not JSON, the one Info kind";
    EXPECT_EQ(log.Count("(" + std::to_string(asked - repeats - 1) + " more refused since the last line)"), 1u)
        << "the grid's four Warning kinds";

    // The window's Add is the user's: told every time, refused or not.
    log.Clear();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(grid_add_node(S("studio-pc")), NETWORK_ADD_REFUSED);
        EXPECT_EQ(grid_add_node(S(added)), NETWORK_ADD_UNCHANGED);
    }
    EXPECT_EQ(log.Count("is not the IPv4 address of another computer: studio-pc"), 3u);
    EXPECT_EQ(log.Count("Manually added GRID node: " + added), 3u);
}
} // namespace
