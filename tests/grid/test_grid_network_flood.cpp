// A linked computer that sends a node 4,096 of its costliest frames at once
// (grid_flood.h), on real libzmq in a namespace of the test's own, beside a
// healthy computer that pings and answers as a node does. Time is the set
// clock: each tick moves it by the 30 ms period, and each frame of the flood
// by what the table says it costs, plus the slowest compile measured of a
// costly validation text (18.5 ms) for each text the node compiles to judge
// it. So:
// - the read of the links and the external API's read stop at their budgets:
//   no read takes longer than the budget and the one frame under way; the
//   rest waits in ZeroMQ's queues for the next tick;
// - the healthy computer's link stays Ready at every tick, every ping it
//   sends is answered, and it answers the node's, through floods of options
//   with a refused and with taken costly texts, renames and claims, and
//   through one whose frames cost 10 ms each for longer than the silence
//   limit; the API flooded the same way answers every request;
// - each costly text is compiled once for its sender, not once a frame.
// The node's own records are made by the flood's fill (grid_flood.h).
#include "grid_flood.h"
#include "grid_network_fixture.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_link.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_temp_dir.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using namespace grid_test;

const std::string HEALTHY = PeerAddress(0);
const std::string HOSTILE = PeerAddress(1);
const int HEALTHY_PORT = 54800;
const int HOSTILE_PORT = 54810;
const u64 TICK_US = 30000;
// The slowest compile of a costly validation text measured on a loaded node.
const u64 COMPILE_US = 18500;
const u32 FRAMES = 4096;
const char* const API_SERVER = "tcp://127.0.0.1:54544";
const char* const API_PUBLISHER = "tcp://127.0.0.1:54543";

FloodSize Size()
{
    FloodSize size;
    size.cameras = 4;
    size.photos = 16;
    size.peer_cameras = 4;
    size.file_bytes = 2u << 20;
    return size;
}

struct GridFlood : NetworkFixture
{
    ptpsim::TestClock clock;
    lumivane_test::TempDir dir;
    std::unique_ptr<ScriptedPeer> healthy;
    std::unique_ptr<ScriptedPeer> hostile;
    gridnode_t* healthy_node = nullptr;
    gridnode_t* hostile_node = nullptr;

    // What the frames of the flood cost: those of `payer` with the message
    // id `id`, each frame_us and COMPILE_US for each text compiled.
    struct Cost
    {
        gridnode_t* payer = nullptr;
        i32 id = 0;
        u64 frame_us = 0;
        u64 frames = 0;      // handled so far
        u64 longest_us = 0;  // the costliest one
    } cost;
    // What the ticks saw.
    u64 longest_read = 0;     // of the links, on the set clock
    u64 longest_api_read = 0; // of the external API
    std::string healthy_lost; // when the healthy link first was not Ready
    u32 healthy_pings = 0;
    u64 healthy_pinged_at = 0;
    u64 num_ticks = 0;
    std::vector<u64> healthy_ping_ticks; // the tick each ping of the healthy computer was sent in, by number - 1
    u64 healthy_ping_wait = 0;           // the most ticks one of its pings waited to be read

    static GridFlood*& Self()
    {
        static GridFlood* self = nullptr;
        return self;
    }

    void SetUp() override
    {
        NetworkFixture::SetUp();
        Self() = this;
        grid.hooks.dispatch = Costly;
        ASSERT_TRUE(Open());
        healthy = std::make_unique<ScriptedPeer>(HEALTHY, HEALTHY_PORT);
        hostile = std::make_unique<ScriptedPeer>(HOSTILE, HOSTILE_PORT);
        hostile->SetSendLimit(0);
        healthy_node = LinkPeer(*healthy);
        hostile_node = LinkPeer(*hostile);
        ASSERT_TRUE(healthy_node && hostile_node);
        ASSERT_TRUE(Until([&] {
            healthy->AnswerPings();
            hostile->AnswerPings();
            return healthy_node->status == GRIDNODE_STATUS_READY && hostile_node->status == GRIDNODE_STATUS_READY;
        }));
        ASSERT_TRUE(FloodFill(Size(), healthy_node, hostile_node, dir.File("photo.CR3")));
        healthy_pinged_at = clock.ticks();
    }
    void TearDown() override
    {
        Self() = nullptr;
        healthy.reset();
        hostile.reset();
        NetworkFixture::TearDown();
    }

    // The grid's dispatch, then the frame's cost on the set clock.
    static void Costly(gridnode_t* sender, const msg_t* msg)
    {
        const u64 judged = gridmsg_options_num_judged();
        gridmsg_handle(sender, msg);
        GridFlood* self = Self();
        if (!self)
            return;
        // How long the healthy computer's pings waited to be read, in ticks.
        if (sender == self->healthy_node && msg->field == MSGFIELD_NETWORK_PING_MSG &&
            msg->type == MSG_TYPE_REQUEST && msg->ref_num >= 1 && msg->ref_num <= self->healthy_ping_ticks.size())
            self->healthy_ping_wait =
                std::max(self->healthy_ping_wait, self->num_ticks - self->healthy_ping_ticks[msg->ref_num - 1]);
        if (sender != self->cost.payer || msg->field != self->cost.id)
            return;
        const u64 us = self->cost.frame_us + COMPILE_US * (gridmsg_options_num_judged() - judged);
        self->clock.advance_us(us);
        ++self->cost.frames;
        self->cost.longest_us = std::max(self->cost.longest_us, us);
    }

    void Pay(gridnode_t* payer, i32 id, u64 frame_us)
    {
        cost = Cost();
        cost.payer = payer;
        cost.id = id;
        cost.frame_us = frame_us;
        longest_read = 0;
        longest_api_read = 0;
    }

    // One tick of the node, as its program runs it, one period after the
    // last: the reads (each timed on the set clock), the grid's update; then
    // the two computers answer, and the healthy one pings once a period.
    void FloodTick()
    {
        ++num_ticks;
        clock.advance_us(TICK_US);
        u64 start = clock.ticks();
        network_update();
        longest_read = std::max(longest_read, clock.ticks() - start);
        start = clock.ticks();
        externalapi_update();
        longest_api_read = std::max(longest_api_read, clock.ticks() - start);
        grid_update();
        healthy->AnswerPings();
        hostile->AnswerPings();
        // Both ping as nodes do; the flooding computer's pings wait behind
        // its own flood.
        if (clock.ticks() - healthy_pinged_at >= grid_status_period())
        {
            healthy->Send(healthy->Ping(MSG_TYPE_REQUEST, ++healthy_pings));
            healthy_ping_ticks.push_back(num_ticks);
            hostile->Send(hostile->Ping(MSG_TYPE_REQUEST, healthy_pings));
            healthy_pinged_at = clock.ticks();
        }
        if (healthy_lost.empty() && healthy_node->status != GRIDNODE_STATUS_READY)
            healthy_lost = "the healthy link went " + Text(gridnode_status_to_str(healthy_node->status)) + " after " +
                           std::to_string(cost.frames) + " frames of the flood";
    }

    // Ticks until every ping the healthy computer sent has been answered.
    bool HealthyAnswered()
    {
        return TickUntil([&] { return healthy->Pings(MSG_TYPE_RESPONSE).size() >= healthy_pings; },
                         [&] { FloodTick(); }, 20000);
    }
};

TEST_F(GridFlood, AHealthyLinkStaysReadyWhateverALinkedComputerFloodsItWith)
{
    struct case_t
    {
        const char* name;
        const char* why;
        int kind;
        i32 id;
        u64 frame_us;
        u64 judged; // texts compiled to judge the flood
        bool flooder_lost = false;
    };
    const case_t cases[] = {
        {"options with a costly text the node refuses", "compiled for every frame, one read held the node 27-76 s",
         FLOOD_OPTIONS_REFUSED, MSGFIELD_SET_OPTIONS_MSG, 50, 1},
        {"options with two costly texts the node takes, in turn", "0.2-0.33 ms a frame, 1.4 s a read",
         FLOOD_OPTIONS_TAKEN, MSGFIELD_SET_OPTIONS_MSG, 330, 2},
        {"renames of a camera", "each announced to every node", FLOOD_RENAME_CAMERA, MSGFIELD_RENAME_CAMERA_MSG, 100,
         0},
        {"renames of the node", "each an options change", FLOOD_RENAME_NODE, MSGFIELD_RENAME_NODE_MSG, 100, 0},
        {"renames of a photo", "each a camera layer's rename", FLOOD_RENAME_PHOTO, MSGFIELD_RENAME_PHOTO_MSG, 100, 0},
        {"claims of the healthy computer's camera", "each weighed against its owner", FLOOD_CLAIM,
         MSGFIELD_CAMERA_UPDATED_MSG, 100, 0},
        // Last: its own pings and answers wait behind its flood, so the
        // flooding computer loses its link here, and only it.
        {"frames of 10 ms each, 41 s of them", "past the silence limit: the pings must get through", FLOOD_CLAIM,
         MSGFIELD_CAMERA_UPDATED_MSG, 10000, 0, true},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        Pay(hostile_node, c.id, c.frame_us);
        const u64 judged = gridmsg_options_num_judged();
        const u64 refused = networkctx.num_refused;
        const u64 started = clock.ticks();
        const u64 first_tick = num_ticks;
        healthy_ping_wait = 0;
        for (u32 i = 0; i < FRAMES; ++i)
            ASSERT_TRUE(hostile->Send(FloodFrame(c.kind, HOSTILE, hostile->Endpoint(), i, Size())));
        // Read whole: handled, or dropped once its sender's link was given up.
        EXPECT_TRUE(TickUntil([&] { return cost.frames + (networkctx.num_refused - refused) >= FRAMES; },
                              [&] { FloodTick(); }, 120000))
            << cost.frames << " frames handled";
        EXPECT_LE(longest_read, NETWORK_READ_BUDGET_TICKS + cost.longest_us)
            << "a read stops at its budget once the frame under way is done";
        EXPECT_GT(cost.frames, 0u);
        EXPECT_EQ(gridmsg_options_num_judged() - judged, c.judged) << "a text is compiled once for its sender";
        EXPECT_TRUE(HealthyAnswered()) << healthy->Pings(MSG_TYPE_RESPONSE).size() << " of " << healthy_pings
                                       << " pings of the healthy computer answered";
        EXPECT_EQ(healthy_lost, "");
        EXPECT_EQ(healthy_node->status, GRIDNODE_STATUS_READY);
        // Its pings are read in their turn, within a few ticks (more on
        // loaded sockets), not after the flood.
        const u64 flood_ticks = num_ticks - first_tick;
        EXPECT_LT(healthy_ping_wait, std::max<u64>(flood_ticks / 2, 100))
            << "a ping of the healthy computer waited " << healthy_ping_wait << " of the flood's " << flood_ticks
            << " ticks";
        // The flooding computer's answers wait behind its own flood: past
        // the time the node waits for them, it alone loses its link.
        EXPECT_EQ(hostile_node->status != GRIDNODE_STATUS_READY, c.flooder_lost);
        if (c.flooder_lost)
            EXPECT_GT(clock.ticks() - started, GRIDNODE_SILENCE_LIMIT_TICKS - 2 * GRID_PING_PERIOD_TICKS)
                << "the node spent the time it waits for an answer on the flood";
    }
    EXPECT_FALSE(log.Contains("Disconnecting unresponsive node: " + healthy->Endpoint()));
    EXPECT_FALSE(log.Contains("Disconnecting node not answered for too long: " + healthy->Endpoint()));
    EXPECT_GE(networkctx.num_reads_cut, 1u);
}

// The external API's REP socket, flooded by a DEALER that queues its
// requests without waiting for the replies.
TEST_F(GridFlood, TheApiFloodedTheSameWayAnswersEveryRequestWithinItsBudget)
{
    networkoptions_t& options = *network_get_options();
    options.enable_api = true;
    stringbuffer_set(options.api_server_endpoint, S(API_SERVER));
    stringbuffer_set(options.api_publisher_endpoint, S(API_PUBLISHER));
    externalapi_check_status();
    ASSERT_TRUE(externalapi_is_open());
    gridnode_t* api = Node("api");
    ASSERT_NE(api, nullptr);
    void* context = zmq_ctx_new();
    void* client = zmq_socket(context, ZMQ_DEALER);
    const int linger = 0, unlimited = 0;
    zmq_setsockopt(client, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(client, ZMQ_SNDHWM, &unlimited, sizeof(unlimited));
    ASSERT_EQ(zmq_connect(client, API_SERVER), 0);
    // The replies' reference numbers, in the order they came.
    std::vector<int> replies;
    const auto collect = [&] {
        for (;;)
        {
            zmq_msg_t frame;
            zmq_msg_init(&frame);
            if (zmq_msg_recv(&frame, client, ZMQ_DONTWAIT) < 0)
            {
                zmq_msg_close(&frame);
                return;
            }
            const std::string text(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
            const size_t at = text.find("\"msg_ref_num\"");
            if (at != std::string::npos)
                replies.push_back(std::atoi(text.c_str() + text.find(':', at) + 1));
            zmq_msg_close(&frame);
        }
    };
    struct case_t
    {
        const char* name;
        int kind;
        i32 field;
        u64 frame_us;
        u64 judged;
    };
    const case_t cases[] = {
        {"options with a costly text the node refuses", FLOOD_OPTIONS_REFUSED, MSGFIELD_SET_OPTIONS_MSG, 50, 1},
        {"options with two costly texts taken in turn", FLOOD_OPTIONS_TAKEN, MSGFIELD_SET_OPTIONS_MSG, 330, 2},
        {"renames of a camera", FLOOD_RENAME_CAMERA, MSGFIELD_RENAME_CAMERA_MSG, 100, 0},
        {"claims of another computer's camera", FLOOD_CLAIM, MSGFIELD_CAMERA_UPDATED_MSG, 100, 0},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Pay(api, c.field, c.frame_us);
        const u64 judged = gridmsg_options_num_judged();
        replies.clear();
        for (u32 i = 1; i <= FRAMES; ++i)
        {
            const std::string request = FloodRequest(c.kind, i);
            ASSERT_GE(zmq_send(client, "", 0, ZMQ_SNDMORE), 0);
            ASSERT_GE(zmq_send(client, request.data(), request.size(), 0), 0);
        }
        // Another program asks once, behind the flood: its request takes its
        // turn among the flood's.
        void* other = zmq_socket(context, ZMQ_REQ);
        zmq_setsockopt(other, ZMQ_LINGER, &linger, sizeof(linger));
        ASSERT_EQ(zmq_connect(other, API_SERVER), 0);
        const std::string ask = "{\"msg_type\": \"Request\", \"msg_id\": \"SyncBatchNumMsg\", \"msg_ref_num\": 1}";
        ASSERT_GE(zmq_send(other, ask.data(), ask.size(), 0), 0);
        size_t flood_replies_before_other = FRAMES;
        const auto other_answered = [&] {
            char reply[512];
            if (flood_replies_before_other == FRAMES && zmq_recv(other, reply, sizeof(reply), ZMQ_DONTWAIT) > 0)
                flood_replies_before_other = replies.size();
        };
        EXPECT_TRUE(TickUntil([&] { return collect(), other_answered(), replies.size() >= FRAMES; },
                              [&] { FloodTick(); }, 120000))
            << replies.size() << " replies";
        EXPECT_TRUE(TickUntil([&] { return other_answered(), flood_replies_before_other < FRAMES; },
                              [&] { FloodTick(); }, 10000));
        EXPECT_LT(flood_replies_before_other, FRAMES / 2) << "answered in its turn, not after the whole flood";
        zmq_close(other);
        std::vector<int> expected(FRAMES);
        for (u32 i = 0; i < FRAMES; ++i)
            expected[i] = static_cast<int>(i + 1);
        EXPECT_EQ(replies, expected) << "one reply for each request, in order";
        EXPECT_LE(longest_api_read, EXTERNALAPI_READ_BUDGET_TICKS + cost.longest_us)
            << "a read stops at its budget once the request under way is answered";
        EXPECT_EQ(gridmsg_options_num_judged() - judged, c.judged) << "a text is compiled once for its sender";
        EXPECT_TRUE(HealthyAnswered());
        EXPECT_EQ(healthy_lost, "");
    }
    zmq_close(client);
    zmq_ctx_term(context);
}
} // namespace
