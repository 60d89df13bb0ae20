// A computer that is killed and started again, on real libzmq under the set
// clock, played by a scripted peer of this version. Started again, it may
// not know this node (its database was never saved): it then links to the
// node only once it has proven it, as every computer proves one it does not
// know, by a probe whose one ping must be answered, while it answers the
// node's pings through that probe. Until it has linked, it takes none of the
// node's requests or events; after, only once the node has answered its
// link. For the grid's default status period and a scaled one (whose probe
// deadline is many periods long), whether the peer knows the node or not,
// and whether the answer to its first probe is lost (as when the node's link
// that carried it closed):
// - the node answers every ping of the peer, its probes' included, and
//   never gives up the link of a peer that answers it;
// - a request the node answers true for the peer (a rename of it) is taken
//   by the peer: the node asks nothing of it until the peer has linked back
//   and its link has been answered;
// - the peer is usable again (a rename answered true and carried out)
//   within 15 s of set clock after it is back.
#include "grid_network_fixture.h"

#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_operations.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <memory>
#include <set>
#include <sstream>

namespace
{
using namespace grid_test;

const int PORT = 54770;
const u64 SECOND = 1000000;
const u64 PROBE_DEADLINE = 5 * SECOND; // as NETWORK_PROBE_TIMEOUT_TICKS

// A computer of this version as the node's pings find it: it answers them
// through its probe until it has proven the node, from its link after; its
// link is Ready once the node has answered a ping of it and it has answered
// one of the node's link.
class Computer
{
public:
    Computer(ScriptedPeer& sockets, bool knows_node) : m_sockets(sockets), m_knows_node(knows_node) {}

    // The answer to its next probe is lost on the way.
    bool lose_next_probe_answer = false;
    // Its answer to the node's next ping is lost on the way.
    bool lose_next_answer = false;
    // Its probe asks once and waits for its deadline, as a program of the
    // first version with link numbers does.
    bool probe_asks_once = false;
    // The node's requests and events, taken once the computer's link is
    // Ready, dropped before (as a computer of this version drops them).
    std::vector<std::string> renames_taken;
    size_t taken = 0;
    size_t dropped = 0;
    size_t probes = 0;        // probe pings sent
    size_t probe_answers = 0; // of them answered by the node (a lost answer included)
    size_t probes_proven = 0; // answers that proved the node
    bool Linked() const { return m_link != 0; }
    ScriptedPeer& Sockets() const { return m_sockets; }
    bool Ready() const { return m_heard && m_answered; }

    // Started, pinging once a period: knowing the node, it links to it at
    // once.
    void Start(u64 now, u64 period)
    {
        m_period = period;
        if (m_knows_node)
            MakeLink(now);
    }
    // A probe of the node, as when a datagram or another node names it.
    void Probe(u64 now)
    {
        m_probe_deadline = now + PROBE_DEADLINE;
        SendProbePing(now);
    }
    // Reads what reached it and answers; pings the node once a period over
    // its link.
    void Step(u64 now)
    {
        m_sockets.Drain();
        for (; m_read < m_sockets.received.size(); ++m_read)
        {
            const std::vector<u8>& bytes = m_sockets.received[m_read];
            if (bytes.size() < sizeof(msg_t))
                continue;
            Read(reinterpret_cast<const msg_t*>(bytes.data()), now);
        }
        if (m_link && now >= m_next_ping)
        {
            SendLinkPing(now);
            m_next_ping = now + m_period;
        }
    }
    // Words for the node over its link, said only once the link is Ready.
    bool Say(const std::string& words)
    {
        return Ready() && m_sockets.Send(m_sockets.Message(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT,
                                                           {Str(MSGFIELD_CUSTOM_TEXT, words)}, m_next_ref++));
    }

private:
    ScriptedPeer& m_sockets;
    bool m_knows_node;
    size_t m_read = 0;
    u64 m_link = 0; // its link's number; 0: no link yet
    bool m_heard = false;    // the node answered a ping of its link
    bool m_answered = false; // it answered a ping of the node's link
    u32 m_next_ref = 1000;   // its link's reference numbers
    u32 m_first_ref = 0;     // the first its link gave
    u32 m_probe_ref = 0;     // the probe's ping under way; 0: none
    std::set<u32> m_probe_pings; // sent and not answered yet
    u32 m_next_probe_ref = 0x80000000u;
    u64 m_probe_deadline = 0;
    u64 m_probe_sent_at = 0;
    u64 m_next_ping = 0;
    u64 m_period = GRID_PING_PERIOD_TICKS;
    // The node's last ping request, answered once more from a new link.
    u32 m_asked_ref = 0;
    u64 m_asked_timestamp = 0;
    u64 m_asked_link = 0;

    std::vector<u8> Ping(u32 ref, u64 timestamp) const
    {
        return m_sockets.Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST,
                                 {U64(MSGFIELD_NETWORK_TIMESTAMP, timestamp), U64(MSGFIELD_NODE_LINK_ID, m_link)}, ref,
                                 MSG_FLAG_QUIET);
    }
    // Its answer to a ping: from a link, with its number and the count of
    // its links to the node; from a probe, with neither.
    std::vector<u8> Answer(u32 ref, u64 timestamp) const
    {
        std::vector<V> fields = {Bool(MSGFIELD_RESULT, true), U64(MSGFIELD_NETWORK_TIMESTAMP, timestamp)};
        if (m_link)
            fields.push_back(I32(MSGFIELD_NODE_SYNC_VERSION, 1));
        fields.push_back(U64(MSGFIELD_NODE_LINK_ID, m_link));
        return m_sockets.Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE, fields, ref, MSG_FLAG_QUIET);
    }
    void SendProbePing(u64 now)
    {
        m_probe_sent_at = now;
        m_probe_ref = m_next_probe_ref++;
        m_probe_pings.insert(m_probe_ref);
        ++probes;
        m_sockets.Send(Ping(m_probe_ref, now));
    }
    void SendLinkPing(u64 now) { m_sockets.Send(Ping(m_next_ref++, now)); }
    void MakeLink(u64 now)
    {
        m_link = ScriptedPeer::NextLinkNumber();
        m_first_ref = m_next_ref;
        m_heard = m_answered = false;
        SendLinkPing(now);
        m_next_ping = now + m_period;
    }
    // Answered from its link: a ping of the node's link makes its own Ready
    // once the node has answered it; until then it is asked at once.
    void AnsweredLink(u64 id, u64 now)
    {
        if (!m_link || id == 0 || m_answered)
            return;
        m_answered = true;
        if (!m_heard)
            SendLinkPing(now);
    }
    void Read(const msg_t* msg, u64 now)
    {
        u64 timestamp = 0;
        gridmsg_get(msg, MSGFIELD_NETWORK_TIMESTAMP, timestamp);
        u64 link = 0;
        gridmsg_get(msg, MSGFIELD_NODE_LINK_ID, link);
        if (msg->field == MSGFIELD_NETWORK_PING_MSG && msg->type == MSG_TYPE_REQUEST)
        {
            m_asked_ref = msg->ref_num;
            m_asked_timestamp = timestamp;
            m_asked_link = link;
            // A computer it does not know: proven first, by a probe whose
            // ping goes ahead of the answer on the same socket, and once
            // more with an answer half a period after it last went, the
            // deadline starting again.
            const bool under_way = m_probe_ref != 0 && now < m_probe_deadline;
            if (!m_link && !under_way)
                Probe(now);
            if (lose_next_answer)
            {
                lose_next_answer = false;
                return;
            }
            m_sockets.Send(Answer(msg->ref_num, timestamp));
            if (!m_link && under_way && !probe_asks_once && now - m_probe_sent_at >= m_period / 2)
            {
                m_probe_deadline = now + PROBE_DEADLINE;
                SendProbePing(now);
            }
            AnsweredLink(link, now);
            return;
        }
        if (msg->field == MSGFIELD_NETWORK_PING_MSG && msg->type == MSG_TYPE_RESPONSE)
        {
            probe_answers += m_probe_pings.erase(msg->ref_num);
            if (!m_link && m_probe_ref != 0 && msg->ref_num == m_probe_ref)
            {
                if (lose_next_probe_answer)
                {
                    // Never arrives.
                    lose_next_probe_answer = false;
                    return;
                }
                m_probe_ref = 0;
                // Proven: the probe's socket becomes its link, and the
                // node's last ping is answered once more from it.
                ++probes_proven;
                MakeLink(now);
                m_sockets.Send(Answer(m_asked_ref, m_asked_timestamp));
                AnsweredLink(m_asked_link, now);
            }
            else if (m_link && msg->ref_num >= m_first_ref && msg->ref_num < m_next_ref)
                m_heard = true;
            return;
        }
        // A synchronise request is answered on any link (this computer's
        // own state does not matter here).
        if (msg->field == MSGFIELD_SYNCHRONISE_MSG && msg->type == MSG_TYPE_REQUEST && m_link)
            return;
        if (!Ready())
        {
            ++dropped;
            return;
        }
        ++taken;
        string_t name;
        if (msg->field == MSGFIELD_RENAME_NODE_MSG && gridmsg_get(msg, MSGFIELD_NODE_NAME, name))
            renames_taken.push_back(Text(name));
    }
};

struct restart_case_t
{
    u32 status_period_ms; // 0: the default, 5 s
    bool knows_node;
    bool first_probe_answer_lost;
    bool probe_asks_once;
};

std::string Name(const ::testing::TestParamInfo<restart_case_t>& info)
{
    const restart_case_t& c = info.param;
    std::ostringstream name;
    name << (c.status_period_ms ? "Period" + std::to_string(c.status_period_ms) + "ms" : std::string("DefaultPeriod"))
         << (c.knows_node ? "KnowsTheNode" : "DoesNotKnowTheNode")
         << (c.first_probe_answer_lost ? "FirstProbeAnswerLost" : "") << (c.probe_asks_once ? "ProbeAsksOnce" : "");
    return name.str();
}

struct GridRestartedPeer : NetworkFixture, ::testing::WithParamInterface<restart_case_t>
{
    ptpsim::TestClock clock;
    std::vector<std::string> answered_true; // renames of the peer the node answered true

    // One tick of the node, the computer reading and answering, and the set
    // clock on by the step once no frame is waiting for either (a few
    // milliseconds' wait): frames on their way between the two take no set
    // time, however loaded the machine, so the set times of a return are
    // those of the rules alone.
    void Round(Computer& computer, u64 step_us = 50000)
    {
        zmq_pollitem_t waiting[] = {{networkctx.router, 0, ZMQ_POLLIN, 0},
                                    {computer.Sockets().RouterSocket(), 0, ZMQ_POLLIN, 0}};
        const bool busy = zmq_poll(waiting, 2, 5) > 0;
        Tick();
        computer.Step(clock.ticks());
        if (!busy)
            clock.advance_us(step_us);
    }
    // A rename of the peer's node as a program asks it: answered true when
    // the node hands it on.
    void AskRename(gridnode_t* node, const std::string& name)
    {
        grid.request_refused = false;
        grid_rename_node(node, S(name));
        if (!grid.request_refused)
            answered_true.push_back(name);
    }
};

TEST_P(GridRestartedPeer, IsLinkedBackPromptlyAndNothingAnsweredTrueForItIsDropped)
{
    const restart_case_t& c = GetParam();
    grid.options.status_period_ms = c.status_period_ms;
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    ASSERT_TRUE(Open());

    // Its first run: it sends first, the node proves it and links.
    auto sockets = std::make_unique<ScriptedPeer>(PeerAddress(0), PORT);
    auto computer = std::make_unique<Computer>(*sockets, false);
    ASSERT_TRUE(Reaches(*sockets));
    const std::string endpoint = sockets->Endpoint();
    computer->Start(clock.ticks(), grid_status_period());
    computer->Probe(clock.ticks());
    gridnode_t* node = nullptr;
    ASSERT_TRUE(TickUntil(
        [&] {
            node = Node(PeerAddress(0));
            return node && gridnode_is_linked(node) && computer->Ready();
        },
        [&] { Round(*computer); }))
        << (node ? "node link status " + std::to_string(node->status) : std::string("no node"))
        << "; the computer linked " << computer->Linked() << ", Ready " << computer->Ready() << ", probes "
        << computer->probes << ", answered " << computer->probe_answers;
    AskRename(node, "first run");
    ASSERT_EQ(answered_true.size(), 1u);
    ASSERT_TRUE(TickUntil([&] { return computer->renames_taken.size() == 1; }, [&] { Round(*computer, 0); }));

    // Killed: its connections close, and the node loses the link at once.
    computer.reset();
    sockets.reset();
    ASSERT_TRUE(TickUntil([&] { return node->status == GRIDNODE_STATUS_DISCONNECTED; }, Tick));
    EXPECT_TRUE(log.Contains("GRID node closed its link: " + endpoint));

    // Started again at once, before the node makes its link again.
    sockets = std::make_unique<ScriptedPeer>(PeerAddress(0), PORT);
    ASSERT_TRUE(sockets->Bound());
    ASSERT_TRUE(Reaches(*sockets));
    computer = std::make_unique<Computer>(*sockets, c.knows_node);
    computer->lose_next_probe_answer = c.first_probe_answer_lost;
    computer->probe_asks_once = c.probe_asks_once;
    const u64 back_at = clock.ticks();
    computer->Start(back_at, grid_status_period());
    log.Clear();
    answered_true.clear();

    // A rename asked every half second of set clock until one answered
    // true has been carried out.
    u64 next_ask = back_at;
    int asked = 0;
    const auto state = [&] {
        return "node link status " + std::to_string(node->status) + ", linked " +
               std::to_string(gridnode_is_linked(node)) + "; the computer linked " +
               std::to_string(computer->Linked()) + ", Ready " + std::to_string(computer->Ready()) + ", probes " +
               std::to_string(computer->probes) + ", " + std::to_string(computer->probes_proven) + " proven; " +
               std::to_string(answered_true.size()) + " renames answered true, " +
               std::to_string(computer->renames_taken.size()) + " taken, " + std::to_string(computer->dropped) +
               " requests and events dropped, at " + std::to_string((clock.ticks() - back_at) / 1000) +
               " ms of set clock";
    };
    const bool back = TickUntil(
        [&] { return !computer->renames_taken.empty(); },
        [&] {
            if (clock.ticks() >= next_ask)
            {
                AskRename(node, "back " + std::to_string(asked++));
                next_ask += SECOND / 2;
            }
            Round(*computer);
        },
        30000);
    ASSERT_TRUE(back) << state();
    // A program whose probe asks once waits out its probe's deadline after
    // the lost answer, and then the node's next ping: the node's link made
    // again 5 s after the other's process ended, the probe's 5 s, a period
    // and the frames' way.
    const u64 limit = c.probe_asks_once
                          ? GRIDNODE_RECONNECT_DELAY_TICKS + PROBE_DEADLINE + grid_status_period() + SECOND
                          : 15 * SECOND;
    EXPECT_LE(clock.ticks() - back_at, limit) << "usable soon after its return: " << state();
    // What is on the way settles.
    for (int i = 0; i < 20; ++i)
        Round(*computer);

    EXPECT_EQ(computer->dropped, 0u) << "nothing asked of it before it could take it: " << state();
    EXPECT_EQ(computer->renames_taken, answered_true) << "every rename answered true was carried out";
    EXPECT_FALSE(log.Contains("Disconnecting")) << "a computer that answers is never given up: " << state();
    EXPECT_EQ(computer->probe_answers, computer->probes) << "its pings are answered, its probes' included";
    if (!c.knows_node)
        EXPECT_EQ(computer->probes_proven, 1u) << "proven by the first probe it sent after a lost answer";
    EXPECT_TRUE(gridnode_is_linked(node));
    EXPECT_TRUE(computer->Ready());
}

// The other way round: this node started again without knowing a computer
// that holds a link to it. It answers the computer's pings through its probe
// and links once the probe's ping is answered; the answer to its first is
// lost, and its probe asks again with its next answer rather than at its
// deadline, five seconds on. Then whatever the computer says once its link
// is Ready is taken.
struct GridStartedAgain : GridRestartedPeer
{
};

TEST_P(GridStartedAgain, ProvesTheComputerAtItsNextPingAndTakesWhatItSaysOnceReady)
{
    const restart_case_t& c = GetParam();
    grid.options.status_period_ms = c.status_period_ms;
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    ASSERT_TRUE(Open());
    ScriptedPeer sockets(PeerAddress(0), PORT);
    ASSERT_TRUE(Reaches(sockets));
    Computer computer(sockets, true);
    computer.lose_next_answer = c.first_probe_answer_lost; // the answer to the node's first probe ping
    const u64 start = clock.ticks();
    computer.Start(start, grid_status_period());
    gridnode_t* node = nullptr;
    int said = 0;
    ASSERT_TRUE(TickUntil(
        [&] {
            node = Node(PeerAddress(0));
            return node && gridnode_is_linked(node) && computer.Ready();
        },
        [&] { Round(computer, 10000); }));
    const u64 period = grid_status_period();
    EXPECT_LE(clock.ticks() - start, period + period / 2) << "proven at the computer's next ping";
    EXPECT_EQ(node->pair.paired, ScriptedPeer::NextLinkNumber() - 1) << "paired with the computer's link";
    for (int i = 0; i < 10; ++i)
    {
        said += computer.Say("said " + std::to_string(i));
        Round(computer);
    }
    ASSERT_EQ(said, 10);
    ASSERT_TRUE(TickUntil([&] { return Dispatch::Heard("said 9") == 1; }, [&] { Round(computer); }));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Dispatch::Heard("said " + std::to_string(i)), 1u) << i;
    EXPECT_EQ(computer.dropped, 0u);
    EXPECT_FALSE(log.Contains("Disconnecting"));
}

std::vector<restart_case_t> Cases()
{
    std::vector<restart_case_t> cases;
    for (u32 period : {0u, 300u})
    {
        cases.push_back({period, true, false, false});
        cases.push_back({period, false, false, false});
        cases.push_back({period, false, true, false});
        cases.push_back({period, false, true, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryWayBack, GridRestartedPeer, ::testing::ValuesIn(Cases()), Name);
INSTANTIATE_TEST_SUITE_P(AtEachPeriod, GridStartedAgain,
                         ::testing::Values(restart_case_t{0, true, true, false}, restart_case_t{300, true, true, false}),
                         Name);
} // namespace
