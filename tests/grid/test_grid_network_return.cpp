// A computer that comes back after a silence, on real libzmq under the set
// clock, against a scripted peer that numbers its links as this version
// does. For every silence length, whether this node was the one held (the
// owner of the cameras) or the one left waiting (the asker), whether the
// peer comes back over a new link (it gave its link up) or over the old one,
// and with frames of the old link arriving late:
// - the node gives its link up by its own clock only past the limit less one
//   period (once it has not answered the peer for 25 s, it takes nothing
//   of the peer's until then, within a period of its return), and then makes
//   it again at once, under a new number, without keeping quiet;
// - a ping of a newer link of the peer makes the node declare the link it
//   holds lost at once ("GRID node gave up its link") and link again;
// - words of the old link are taken only while neither side has given it
//   up, never once it is given up (those still on the way are dropped);
// - the node is linked again, Ready and paired with the peer's current link,
//   and takes the peer's words, within 15 s of set clock after the return.
#include "grid_network_fixture.h"

#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <sstream>

namespace
{
using namespace grid_test;

const int PORT = 54760;
const u64 SECOND = 1000000;

struct return_case_t
{
    u64 silence_s;
    bool held;          // the node was held (its clock ran on, it read nothing); else the peer fell silent
    bool peer_new_link; // the peer comes back over a new link: it gave its own up
    bool late_words;    // words sent over the old link once a new one answers
    // The one that falls silent last answered the other this long before
    // the silence began, though the other answered it just before. Held, the
    // node may then come back not answered in time, yet not silent for long
    // enough to give its link up at once; left waiting, it answers the
    // peer, which comes back in that state and answers nothing, until it is
    // silent past the limit (the stops of 22 to 24 s, either way).
    u64 answered_before_s;
};

std::string Name(const ::testing::TestParamInfo<return_case_t>& info)
{
    const return_case_t& c = info.param;
    std::ostringstream name;
    name << (c.held ? "Held" : "PeerSilent") << c.silence_s << "s";
    if (c.answered_before_s)
        name << "Answered" << c.answered_before_s << "sBefore";
    name << (c.peer_new_link ? "PeerNewLink" : "PeerOldLink") << (c.late_words ? "LateOldWords" : "");
    return name.str();
}

struct GridReturn : NetworkFixture, SetClockRounds, ::testing::WithParamInterface<return_case_t>
{
};

TEST_P(GridReturn, TheLinkIsMadeAgainAtOnceAndNothingOfTheOldLinkIsTakenOnceEitherSideGaveItUp)
{
    const return_case_t& c = GetParam();
    const u64 limit_s = GRIDNODE_SILENCE_LIMIT_TICKS / SECOND;
    const u64 given_up_s = limit_s - GRID_PING_PERIOD_TICKS / SECOND; // 25 s
    // The one that falls silent comes back not answered in time when it last
    // answered the other more than 25 s before (the limit less a period):
    // then it takes nothing of the other's, answers included. Held, the node
    // gives its link up by its own clock once it has heard nothing for 25 s
    // too (at its return when the silence was longer, else within a period
    // of it; silent past 30 s, as unresponsive). Left waiting, it gives the
    // link up during a silence longer than 25 s, or, the peer coming back
    // answering nothing, once it has heard nothing for 30 s. The peer may
    // also come back over a new link, whatever the silence.
    const u64 s = c.silence_s, before = c.answered_before_s;
    const bool comes_back_unanswered = s + before > given_up_s;
    const bool node_gives_up = comes_back_unanswered;
    const bool given_up = node_gives_up || c.peer_new_link;
    const char* const unresponsive_line = "Disconnecting unresponsive node: ";
    const char* const unanswered_line = "Disconnecting node not answered for too long: ";
    const char* const expected_line =
        node_gives_up ? (c.held ? (s > limit_s ? unresponsive_line : unanswered_line)
                                : (s > given_up_s ? unanswered_line : unresponsive_line))
        : c.peer_new_link ? "GRID node gave up its link: "
                          : nullptr;
    // What the peer said over the old link is taken while the node holds the
    // link and has answered the peer in time.
    const bool during_taken = c.held ? !comes_back_unanswered : s <= given_up_s;

    // The grid's own dispatch answers the peer's pings, as a running node does.
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PeerAddress(0), PORT);
    peer.link = ScriptedPeer::NextLinkNumber();
    gridnode_t* node = LinkPeer(peer);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->status, GRIDNODE_STATUS_READY);
    EXPECT_TRUE(node->pair.numbered);
    EXPECT_EQ(node->pair.paired, peer.link) << "paired with the link that answered";
    ASSERT_EQ(node->answered_timeout.timer.start, clock.ticks());
    ASSERT_EQ(node->silence_timeout.timer.start, clock.ticks());
    const u64 first_link = node->pair.own;
    ASSERT_NE(first_link, 0u);
    ASSERT_TRUE(Rounds(peer, [&] { return peer.NodeLink() == first_link; }, 0)) << "the peer heard the node's number";
    if (before && c.held)
    {
        // The peer answers the node's ping later than the node last answered
        // the peer.
        clock.advance_us(before * SECOND);
        gridtask_ping();
        ASSERT_TRUE(Rounds(peer, [&] { return node->silence_timeout.timer.start == clock.ticks(); }, 0));
    }
    else if (before)
    {
        // The node answers the peer's ping later than the peer last answered
        // the node.
        clock.advance_us(before * SECOND);
        ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, ++peer_ping_ref)));
        ASSERT_TRUE(TickUntil([&] { return node->answered_timeout.timer.start == clock.ticks(); }, network_update));
    }
    log.Clear();

    const std::string during = "said during the silence";
    if (c.held)
    {
        // The peer, still holding its link, speaks and pings; the node reads
        // none of it until it is let go.
        if (!c.peer_new_link)
        {
            ASSERT_TRUE(peer.Send(peer.Words(during)));
            ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, ++peer_ping_ref)));
            // Waiting at the node when it is let go.
            zmq_pollitem_t item{networkctx.router, 0, ZMQ_POLLIN, 0};
            ASSERT_EQ(zmq_poll(&item, 1, 5000), 1);
        }
        clock.advance_us(s * SECOND);
    }
    else
    {
        // The node ticks on through the silence, the peer answering nothing.
        for (u64 second = 0; second < s; ++second)
        {
            clock.advance_us(SECOND);
            Tick();
            EXPECT_FALSE(gridnode_is_quiet(node)) << "never quiet toward a computer that numbers its links";
            if (node->pair.own != first_link)
            {
                // Given up by its own clock and linked again in the same
                // look, under a new number.
                EXPECT_GE(second + 1, given_up_s);
                EXPECT_TRUE(node->transport);
                EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
                EXPECT_GT(node->pair.own, first_link);
            }
        }
        EXPECT_EQ(node->pair.own != first_link, s > given_up_s);
        if (!c.peer_new_link)
            ASSERT_TRUE(peer.Send(peer.Words(during)));
    }
    // The return: the peer pings at once and once a period from now on.
    const u64 returned_at = clock.ticks();
    next_peer_ping = returned_at;
    peer.deaf = !c.held && comes_back_unanswered && !c.peer_new_link;
    if (c.peer_new_link)
    {
        // Its new link's first ping, read before the set clock moves on (a
        // new connection takes real time to open).
        ASSERT_TRUE(peer.NewLink(NodeEndpoint()));
        const u32 ref = ++peer_ping_ref;
        ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, ref)));
        ASSERT_TRUE(TickUntil(
            [&] {
                for (const Dispatch::Entry& entry : Dispatch::List())
                    if (entry.msg()->field == MSGFIELD_NETWORK_PING_MSG && entry.msg()->ref_num == ref)
                        return true;
                return false;
            },
            network_update));
    }
    Round(peer, 0);
    if (c.held && s > given_up_s)
    {
        // Given up on its first look, before anything was read, and linked
        // again in the same look under a new number.
        EXPECT_TRUE(node->transport);
        EXPECT_GT(node->pair.own, first_link);
    }
    // Linked again, Ready and paired with the peer's current link, taking
    // the peer's words over it.
    // Usable both ways: the node takes what the peer says, and the peer
    // (answering since the return) takes what the node asks.
    const auto state = [&] {
        return "status " + std::to_string(node->status) + ", link " + std::to_string(node->pair.own - first_link) +
               " past the first, paired " + std::to_string(node->pair.paired) + " of the peer's " +
               std::to_string(peer.link) + ", unanswered " + std::to_string(gridnode_is_unanswered(node)) +
               ", heard from " + std::to_string(static_cast<i64>(node->silence_timeout.timer.start - returned_at)) +
               " after the return";
    };
    ASSERT_TRUE(Rounds(peer, [&] {
        return gridnode_is_linked(node) && !gridnode_is_unanswered(node) && node->pair.paired == peer.link &&
               node->silence_timeout.timer.start >= returned_at;
    })) << state();
    const std::string back = "said once back";
    ASSERT_TRUE(peer.Send(peer.Words(back)));
    ASSERT_TRUE(Rounds(peer, [&] { return Dispatch::Heard(back) == 1; })) << state();
    EXPECT_LE(clock.ticks() - returned_at, 15 * SECOND) << "usable within 15 s of the return";
    EXPECT_FALSE(gridnode_is_quiet(node));
    EXPECT_EQ(node->pair.own != first_link, given_up) << "a new link exactly when either side gave the old one up";
    if (!c.peer_new_link)
        EXPECT_EQ(Dispatch::Heard(during), during_taken ? 1u : 0u);
    if (expected_line)
        EXPECT_TRUE(log.Contains(expected_line + peer.Endpoint()));
    else
    {
        EXPECT_FALSE(log.Contains("Disconnecting"));
        EXPECT_FALSE(log.Contains("GRID node gave up its link"));
    }
    EXPECT_EQ(peer.NodeLink(), node->pair.own) << "the peer was told the node's current link";

    if (c.late_words)
    {
        // Frames of the old link that arrive once the new one answers (the
        // system sends again what it held while a cable was out): dropped
        // when either side gave that link up, taken while it is the link.
        const std::string late = "said late over the old link";
        const u64 before = networkctx.num_refused;
        ASSERT_TRUE(given_up ? peer.SendOnOld(peer.Words(late)) : peer.Send(peer.Words(late)));
        ASSERT_TRUE(Rounds(peer, [&] { return Dispatch::Heard(late) == 1 || networkctx.num_refused > before; }));
        EXPECT_EQ(Dispatch::Heard(late), given_up ? 0u : 1u);
        EXPECT_EQ(node->status, GRIDNODE_STATUS_READY) << "a late frame does not touch the new link";
    }
}

std::vector<return_case_t> Cases()
{
    std::vector<return_case_t> cases;
    for (u64 silence : {5, 15, 20, 22, 24, 26, 32})
        for (bool held : {true, false})
            for (bool peer_new_link : {false, true})
                for (bool late : {false, true})
                    cases.push_back({silence, held, peer_new_link, late, 0});
    for (u64 silence : {5, 15, 20, 22, 24, 26, 32})
        for (bool held : {true, false})
            for (bool late : {false, true})
                cases.push_back({silence, held, false, late, 4});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EverySilence, GridReturn, ::testing::ValuesIn(Cases()), Name);
} // namespace
