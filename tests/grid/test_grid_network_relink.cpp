// Frames of a link given up, arriving around the link that replaces it, on
// real libzmq under the set clock, against a scripted peer that numbers its
// links. The link is made again either because the peer gave its link up
// (the node holds its own Ready when the peer's new link speaks) or because
// the node gave its own up after a silence (its new link is Pending when the
// peer's new link speaks). A frame of the peer's old link (a ping, an answer
// to the node's latest ping, a request) comes before the peer's new link
// has said anything, between its first ping and the new link being Ready,
// or after, over the peer's old connection or its new one. Whatever the
// order:
// - the node ends Ready, paired with the peer's new link, after exactly one
//   loss of the link and one synchronisation;
// - the old link's ping and answer never count toward the new link;
// - the old link's request is taken only when it comes, over the old
//   connection, before anything tells the node the link was given up.
#include "grid_network_fixture.h"

#include "orvo/grid/grid_link.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <sstream>

namespace
{
using namespace grid_test;

const int PORT = 54790;
const u64 SECOND = 1000000;

enum relink_t
{
    PEER_GAVE_UP, // the node still holds its link Ready
    NODE_GAVE_UP, // the node gave its link up after a silence: Pending
};
enum old_frame_t
{
    OLD_PING,
    OLD_ANSWER,
    OLD_REQUEST,
};
enum when_t
{
    BEFORE,  // before the peer's new link has said anything
    BETWEEN, // after its first ping, before the node holds the new link Ready
    AFTER,   // once the new link is Ready
};

struct relink_case_t
{
    relink_t relink;
    old_frame_t frame;
    when_t when;
    bool old_connection; // else over the peer's new connection
    // The new link's first frame is its answer to the node's latest ping,
    // else its first ping.
    bool answer_first;
};

std::string Name(const ::testing::TestParamInfo<relink_case_t>& info)
{
    const relink_case_t& c = info.param;
    static const char* const relinks[] = {"PeerGaveUp", "NodeGaveUp"};
    static const char* const frames[] = {"OldPing", "OldAnswer", "OldRequest"};
    static const char* const whens[] = {"Before", "Between", "After"};
    std::ostringstream name;
    name << relinks[c.relink] << frames[c.frame] << whens[c.when]
         << (c.old_connection ? "OnOldConnection" : "OnNewConnection")
         << (c.answer_first ? "NewLinkAnswersFirst" : "NewLinkPingsFirst");
    return name.str();
}

struct GridRelink : NetworkFixture, SetClockRounds, ::testing::WithParamInterface<relink_case_t>
{
    // Whether the node has answered the peer's ping of this reference
    // number (the peer drains what reached it).
    static bool Answered(ScriptedPeer& peer, u32 ref)
    {
        peer.Drain();
        for (const msg_t* answer : peer.Pings(MSG_TYPE_RESPONSE))
            if (answer->ref_num == ref)
                return true;
        return false;
    }
    // A ping of no link (a probe's number, 0) sent behind a frame over the
    // same connection: once the node has answered it, it has read the frame
    // before it, frames of one connection arriving in order. The set clock
    // stands still meanwhile.
    bool Fence(ScriptedPeer& peer, bool old_connection)
    {
        const u32 ref = ++peer_ping_ref;
        const std::vector<u8> fence =
            peer.Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST,
                         {U64(MSGFIELD_NETWORK_TIMESTAMP, 1), U64(MSGFIELD_NODE_LINK_ID, 0)}, ref, MSG_FLAG_QUIET);
        if (!(old_connection ? peer.SendOnOld(fence) : peer.Send(fence)))
            return false;
        return TickUntil([&] { return Answered(peer, ref); }, Tick);
    }
};

TEST_P(GridRelink, AFrameOfTheOldLinkNeverCountsForTheNewOneAndTheLinkIsLostAndSynchronisedOnce)
{
    const relink_case_t& c = GetParam();
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PeerAddress(0), PORT);
    peer.link = ScriptedPeer::NextLinkNumber();
    const u64 old_link = peer.link;
    gridnode_t* node = LinkPeer(peer);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->pair.paired, old_link);
    const u64 first_own = node->pair.own;
    ASSERT_TRUE(Rounds(peer, [&] { return peer.NodeLink() == first_own; }, 0));
    log.Clear();

    if (c.relink == NODE_GAVE_UP)
    {
        // Silent both ways: the node gives its link up by its own clock and
        // links again at once, under a new number.
        for (u64 second = 0; second < 30 && node->pair.own == first_own; ++second)
        {
            clock.advance_us(SECOND);
            Tick();
        }
        ASSERT_NE(node->pair.own, first_own);
        ASSERT_EQ(node->status, GRIDNODE_STATUS_PENDING);
    }
    // The peer gives its link up too (hearing the node's new number, or by
    // its own rule) and makes a new one; nothing said over it yet.
    ASSERT_TRUE(peer.NewLink(NodeEndpoint()));
    const std::string words = "said over the old link";
    const auto send_old = [&] {
        std::vector<u8> frame;
        switch (c.frame)
        {
        case OLD_PING:
            frame = peer.Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST,
                                 {U64(MSGFIELD_NETWORK_TIMESTAMP, 1), U64(MSGFIELD_NODE_LINK_ID, old_link)},
                                 ++peer_ping_ref, MSG_FLAG_QUIET);
            break;
        case OLD_ANSWER:
        {
            // The answer to the node's latest ping, which the new link would
            // take for its answer had it no number.
            peer.Drain();
            const std::vector<const msg_t*> pings = peer.Pings(MSG_TYPE_REQUEST);
            ASSERT_FALSE(pings.empty());
            frame = peer.Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE,
                                 {U64(MSGFIELD_NETWORK_TIMESTAMP, 1), U64(MSGFIELD_NODE_LINK_ID, old_link)},
                                 pings.back()->ref_num, MSG_FLAG_QUIET);
            break;
        }
        case OLD_REQUEST:
            frame = peer.Message(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_REQUEST, {Str(MSGFIELD_CUSTOM_TEXT, words)});
            break;
        }
        ASSERT_TRUE(c.old_connection ? peer.SendOnOld(frame) : peer.Send(frame));
        ASSERT_TRUE(Fence(peer, c.old_connection)) << "the node read the old frame";
    };

    if (c.when == BEFORE)
        send_old();
    // The new link's first frame, read before the set clock moves on.
    if (c.answer_first)
    {
        peer.Drain();
        const std::vector<const msg_t*> pings = peer.Pings(MSG_TYPE_REQUEST);
        ASSERT_FALSE(pings.empty());
        ASSERT_TRUE(peer.Send(peer.Answer(pings.back())));
        ASSERT_TRUE(Fence(peer, false)) << "the node read the new link's answer";
    }
    else
    {
        const u32 first_ref = ++peer_ping_ref;
        ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, first_ref)));
        ASSERT_TRUE(TickUntil([&] { return Answered(peer, first_ref); }, Tick)) << "the new link's ping answered";
    }
    if (c.when == BETWEEN)
    {
        EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
        send_old();
    }
    next_peer_ping = clock.ticks() + GRID_PING_PERIOD_TICKS;
    const auto state = [&] {
        return "status " + std::to_string(node->status) + ", paired " + std::to_string(node->pair.paired) +
               " (new " + std::to_string(peer.link) + ", old " + std::to_string(old_link) + "), heard " +
               std::to_string(node->pair.heard) + ", answered " + std::to_string(node->pair.answered);
    };
    ASSERT_TRUE(Rounds(peer, [&] { return node->status == GRIDNODE_STATUS_READY; })) << state();
    if (c.when == AFTER)
        send_old();
    // A period and more, the peer pinging from its new link: a link paired
    // with the old number would be given up at that ping.
    const u64 until = clock.ticks() + GRID_PING_PERIOD_TICKS + 400000;
    ASSERT_TRUE(Rounds(peer, [&] { return clock.ticks() >= until; }, 200000));

    EXPECT_EQ(node->status, GRIDNODE_STATUS_READY) << state();
    EXPECT_EQ(node->pair.paired, peer.link) << state();
    // Every link the node closes says so once, whatever the reason.
    const size_t losses = log.Count("Disconnecting GRID node: ");
    const auto lines = [&] {
        std::string text;
        for (const std::string& line : log.Lines())
            text += line + "\n";
        return text;
    };
    EXPECT_EQ(losses, 1u) << "one loss of the link:\n" << lines();
    EXPECT_EQ(log.Count("Synchronising node: "), 1u) << "one synchronisation:\n" << lines();
    EXPECT_NE(node->pair.own, first_own);
    EXPECT_EQ(peer.NodeLink(), node->pair.own) << "the node made one new link, which the peer heard";
    if (c.frame == OLD_REQUEST)
    {
        // Taken only over the connection that answers for the link the node
        // holds Ready: the old one while nothing has told the node that the
        // peer gave it up, the new one once the new link is Ready (a request
        // carries no link number: over the new connection it is the new
        // link's).
        const bool taken = (c.relink == PEER_GAVE_UP && c.when == BEFORE && c.old_connection) ||
                           (c.when == AFTER && !c.old_connection);
        EXPECT_EQ(Dispatch::Heard(words), taken ? 1u : 0u);
    }
}

std::vector<relink_case_t> Cases()
{
    std::vector<relink_case_t> cases;
    for (relink_t relink : {PEER_GAVE_UP, NODE_GAVE_UP})
        for (old_frame_t frame : {OLD_PING, OLD_ANSWER, OLD_REQUEST})
            for (when_t when : {BEFORE, BETWEEN, AFTER})
                for (bool old_connection : {true, false})
                    for (bool answer_first : {false, true})
                        cases.push_back({relink, frame, when, old_connection, answer_first});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, GridRelink, ::testing::ValuesIn(Cases()), Name);
} // namespace
