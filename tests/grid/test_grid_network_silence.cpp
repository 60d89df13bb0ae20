// What a silence does to a link on real libzmq, under the set clock, with
// scripted peers in a namespace of the test's own:
// - a link that goes down within one read, whether it stays down (given up,
//   its program ended), is linked again at once (Pending) or is made Ready
//   again on a new endpoint, leaves its computer's cameras Lost as soon as
//   the read is over, as does a link Removed or one made anew and not
//   answered yet: only a Ready link's cameras are shown connected;
// - a computer that was held (its clock ran on, its tick did not) takes
//   what waited while it was held only when it answered the peer no longer
//   than the silence limit less one status period ago; past that, the peer
//   may be about to give it up, so nothing of it is taken or answered, and
//   the link is given up once the peer is as long silent, after which the
//   peer is neither heard nor answered until it surely has given up its own.
#include "grid_network_fixture.h"

#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <functional>
#include <memory>

namespace
{
using namespace grid_test;

const int PORT_FIRST = 54700;

struct GridSilence : NetworkFixture
{
    ptpsim::TestClock clock;

    // Ticks of the transport alone: what holds after a read, before the
    // external API or the grid's own update has run.
    static bool Reads(const std::function<bool()>& done) { return TickUntil(done, network_update); }

    // Whether a frame waits on the transport's socket, unread (within the
    // limit): the next read then finds it.
    static bool Waiting(int limit_ms = 5000)
    {
        zmq_pollitem_t item{networkctx.router, 0, ZMQ_POLLIN, 0};
        return zmq_poll(&item, 1, limit_ms) > 0 && (item.revents & ZMQ_POLLIN);
    }
    static std::vector<u8> Words(const ScriptedPeer& peer, const std::string& words) { return peer.Words(words); }
    static size_t Heard(const std::string& words) { return Dispatch::Heard(words); }
    // Whether the peer's ping of that number was handed to the dispatch,
    // which answers it.
    static bool Answered(u32 ref)
    {
        for (const Dispatch::Entry& entry : Dispatch::List())
            if (entry.msg()->field == MSGFIELD_NETWORK_PING_MSG && entry.msg()->type == MSG_TYPE_REQUEST &&
                entry.msg()->ref_num == ref)
                return true;
        return false;
    }
};

TEST_F(GridSilence, ALinkThatWentDownWithinOneReadLeavesItsCamerasLostWhateverItsNextState)
{
    ASSERT_TRUE(Open());
    struct case_t
    {
        const char* name;
        const char* why;
        // Takes the link down its way; true once the read it was meant for
        // has happened.
        std::function<bool(std::unique_ptr<ScriptedPeer>&, gridnode_t*)> act;
        gridnode_status_t status; // after the read
    };
    const u64 limit = GRIDNODE_SILENCE_LIMIT_TICKS, period = GRID_PING_PERIOD_TICKS;
    std::unique_ptr<ScriptedPeer> moved; // the peer of the last case, on its new endpoint
    const std::vector<case_t> cases = {
        {"silent past the limit and its quiet, then a ping", "Ready, Disconnected and Pending within one read",
         [&](std::unique_ptr<ScriptedPeer>& peer, gridnode_t* node) {
             if (!peer->Send(peer->Ping(MSG_TYPE_REQUEST, 50)) || !Waiting())
                 return false;
             clock.advance_us(limit + period + 1);
             network_update();
             return node->status == GRIDNODE_STATUS_PENDING;
         },
         GRIDNODE_STATUS_PENDING},
        {"not answered for too long, then a ping", "the node may have been given up: quiet, Disconnected",
         [&](std::unique_ptr<ScriptedPeer>& peer, gridnode_t* node) {
             if (!peer->Send(peer->Ping(MSG_TYPE_REQUEST, 50)) || !Waiting())
                 return false;
             clock.advance_us(limit - period + 1);
             network_update();
             return gridnode_is_quiet(node);
         },
         GRIDNODE_STATUS_DISCONNECTED},
        {"removed, then a ping", "Removed, and its ping within the same read links nothing",
         [&](std::unique_ptr<ScriptedPeer>& peer, gridnode_t* node) {
             gridnode_remove(node);
             if (!peer->Send(peer->Ping(MSG_TYPE_REQUEST, 50)) || !Waiting())
                 return false;
             network_update();
             return node->status == GRIDNODE_STATUS_REMOVED && !node->transport;
         },
         GRIDNODE_STATUS_REMOVED},
        {"linked anew and not answered", "a Pending link's cameras are not shown connected",
         [&](std::unique_ptr<ScriptedPeer>&, gridnode_t* node) {
             gridnode_reconnect(node);
             clock.advance_us(GRIDNODE_RECONNECT_DELAY_TICKS + 1);
             network_update();
             return node->status == GRIDNODE_STATUS_PENDING;
         },
         GRIDNODE_STATUS_PENDING},
        {"a new endpoint of its address answers", "Ready, Disconnected and Ready again within one read",
         [&](std::unique_ptr<ScriptedPeer>& peer, gridnode_t* node) {
             const int port = std::stoi(peer->Endpoint().substr(peer->Endpoint().rfind(':') + 1)) + 50;
             moved = std::make_unique<ScriptedPeer>(peer->Address(), port);
             if (!Reaches(*moved) || !moved->Send(moved->Ping(MSG_TYPE_REQUEST, 1)))
                 return false;
             return Reads([&] {
                 moved->AnswerPings();
                 return Text(node->endpoint) == moved->Endpoint() && node->status == GRIDNODE_STATUS_READY;
             });
         },
         GRIDNODE_STATUS_READY},
        {"its program ended", "the connection closes: Disconnected at once, as a computer that left",
         [&](std::unique_ptr<ScriptedPeer>& peer, gridnode_t* node) {
             peer.reset();
             return Reads([&] { return node->status == GRIDNODE_STATUS_DISCONNECTED; });
         },
         GRIDNODE_STATUS_DISCONNECTED},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const case_t& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        auto peer = std::make_unique<ScriptedPeer>(PeerAddress(static_cast<int>(i)), PORT_FIRST + static_cast<int>(i));
        gridnode_t* node = LinkPeer(*peer);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->status, GRIDNODE_STATUS_READY);
        const std::string serial = std::to_string(i);
        gridcamera_t* ready = AddCamera("Nikon", "Z 9", serial + "a", node, GRIDCAMERA_STATUS_READY);
        gridcamera_t* busy = AddCamera("Nikon", "Z 9", serial + "b", node, GRIDCAMERA_STATUS_BUSY);
        ASSERT_TRUE(ready && busy);
        network_update();
        ASSERT_EQ(ready->status, GRIDCAMERA_STATUS_READY) << "a Ready link's cameras stay as its computer told";

        ASSERT_TRUE(c.act(peer, node));
        EXPECT_EQ(node->status, c.status);
        EXPECT_EQ(ready->status, GRIDCAMERA_STATUS_LOST);
        EXPECT_EQ(busy->status, GRIDCAMERA_STATUS_LOST);
        EXPECT_FALSE(gridcamera_is_connected(ready));
        EXPECT_EQ(node->num_connected_cameras, 0);
        EXPECT_FALSE(node->link_dropped) << "judged once";
    }
}

// The node is held (the clock runs on, nothing is read) while a peer that
// holds its link Ready sends words and a ping. Held for no longer than the
// silence limit less one period since the node last answered it, the words
// are taken late and the ping answered. Held longer, the peer may be about
// to give the node up: nothing waiting is taken or answered; and once the
// peer has been as long silent too (it takes nothing more of the node's
// either), or silent past the limit, the link is given up, and nothing is
// read from or said to the peer until it surely has given up its own.
TEST_F(GridSilence, WhatWaitedForAHeldComputerIsTakenOnlyBeforeTheOtherSideCanHaveGivenItUp)
{
    ASSERT_TRUE(Open());
    const u64 second = 1000000;
    struct case_t
    {
        const char* name;
        u64 held_us;
        u64 peer_answered_at_us; // the peer answered a ping of the node this far into the hold; 0: never
        bool taken;
        const char* logged; // "": the link holds
    };
    const char* const unanswered = "Disconnecting node not answered for too long: ";
    const case_t cases[] = {
        {"held 8 s", 8 * second, 0, true, ""},
        {"held 20 s", 20 * second, 0, true, ""},
        {"held 25 s: exactly the limit less a period", 25 * second, 0, true, ""},
        {"held 25 s and a tick", 25 * second + 1, 0, false, unanswered},
        {"held 29.9 s, just before the limit", 29900000, 0, false, unanswered},
        {"held 31 s", 31 * second, 0, false, "Disconnecting unresponsive node: "},
        {"not answered for 26 s, the peer's answer 6 s old", 26 * second, 20 * second, false, ""},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const case_t& c = cases[i];
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(PeerAddress(static_cast<int>(i)), PORT_FIRST + static_cast<int>(i));
        gridnode_t* node = LinkPeer(peer);
        ASSERT_NE(node, nullptr);
        // Linked on the set clock, which has not moved since: the node
        // answered the peer's ping, and the peer the node's, just now.
        ASSERT_EQ(node->status, GRIDNODE_STATUS_READY);
        ASSERT_EQ(node->answered_timeout.timer.start, clock.ticks());
        ASSERT_EQ(node->silence_timeout.timer.start, clock.ticks());
        if (c.peer_answered_at_us)
        {
            clock.advance_us(c.peer_answered_at_us);
            gridtask_ping();
            ASSERT_TRUE(Reads([&] {
                peer.AnswerPings();
                return node->silence_timeout.timer.start == clock.ticks();
            }));
        }
        log.Clear();

        clock.advance_us(c.held_us - c.peer_answered_at_us);
        const std::string words = "asked while held " + std::to_string(i);
        const u32 ref = 60 + static_cast<u32>(i);
        const u64 refused = networkctx.num_refused;
        ASSERT_TRUE(peer.Send(Words(peer, words)));
        ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, ref)));
        ASSERT_TRUE(Reads([&] { return Answered(ref) || networkctx.num_refused >= refused + 2; }));
        EXPECT_EQ(Heard(words), c.taken ? 1u : 0u);
        EXPECT_EQ(Answered(ref), c.taken);
        if (!*c.logged)
        {
            EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);
            EXPECT_FALSE(gridnode_is_quiet(node));
            EXPECT_FALSE(log.Contains("Disconnecting GRID node: " + peer.Endpoint()));
            continue;
        }
        EXPECT_TRUE(log.Contains(c.logged + peer.Endpoint()));
        EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED);
        EXPECT_TRUE(gridnode_is_quiet(node));
        EXPECT_FALSE(network_connect_node(node, S(peer.Endpoint())))
            << "not linked while quiet, whatever names it (its datagram, another node's word)";
        EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED);
        // Quiet until one period past the limit after its last answer, and
        // linked again by the peer's next ping from then on.
        const u64 quiet_end = GRIDNODE_SILENCE_LIMIT_TICKS + GRID_PING_PERIOD_TICKS;
        clock.advance_us(quiet_end - c.held_us);
        EXPECT_TRUE(gridnode_is_quiet(node)) << "exactly its end is not past it";
        clock.advance_us(1);
        EXPECT_FALSE(gridnode_is_quiet(node));
        ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, ref + 100)));
        ASSERT_TRUE(Reads([&] { return Answered(ref + 100); }));
        EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
        EXPECT_EQ(Heard(words), 0u) << "what waited was never taken";
    }
}
} // namespace
