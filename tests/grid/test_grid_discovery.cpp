// Discovery, in a namespace of the test's own:
// - the datagram built byte for byte as the independent encoder writes it;
// - datagrams parsed as one table: the sender probed whatever the version (a
//   mismatch logged), and linked once it answers; a known node linked at
//   once; this node's own ignored, senders that name no proper address or
//   endpoint, or another computer than the datagram's source, ignored; a
//   node already linked or probed there left alone; nothing while the
//   network is not ready;
// - a datagram is framed and validated whole before it is parsed;
// - the Discovery object on a real QUdpSocket: who listens and who sends in
//   each mode, the 5-second period, and its own datagram heard and ignored.
// Two node processes finding each other by broadcast and by multicast are
// in test_grid_rig.cpp.
#include "grid_network_fixture.h"

#include "orvo/core/core_msgframer.h"
#include "orvo/grid/grid_discovery.h"
#include "orvo/grid/grid_link.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace
{
using namespace grid_test;

struct GridDiscovery : NetworkFixture
{
    ptpsim::TestClock clock;
    msgbuilder_t builder;
    msgframer_t framer;

    void SetUp() override
    {
        NetworkFixture::SetUp();
        msgbuilder_initialise(builder);
        msgframer_initialise(framer);
        ASSERT_TRUE(Open());
    }
    void TearDown() override
    {
        msgbuilder_release(builder);
        msgframer_release(framer);
        NetworkFixture::TearDown();
    }
    static std::vector<u8> Datagram(const std::vector<V>& fields, i32 id = MSGFIELD_NETWORK_DISCOVERY_MSG)
    {
        return Golden::Message(id, MSG_TYPE_EVENT, MSG_FLAG_QUIET, fields, 0);
    }
    static std::vector<V> From(const std::string& address, const std::string& endpoint, const char* version)
    {
        std::vector<V> fields = {U64(MSGFIELD_NETWORK_TIMESTAMP, 1), Str(MSGFIELD_NETWORK_ADDRESS, address),
                                 Str(MSGFIELD_NETWORK_ENDPOINT, endpoint)};
        if (version)
            fields.push_back(Str(MSGFIELD_NETWORK_VERSION, version));
        return fields;
    }
    // From the source address given, else from the address it names.
    void Receive(const std::vector<u8>& datagram, const std::string& source = std::string())
    {
        std::string from = source;
        string_t named;
        if (from.empty() && datagram.size() >= sizeof(msg_t) &&
            msg_validate(reinterpret_cast<const msg_t*>(datagram.data())) &&
            gridmsg_get(reinterpret_cast<const msg_t*>(datagram.data()), MSGFIELD_NETWORK_ADDRESS, named))
            from = Text(named);
        network_receive_discovery(framer, datagram.data(), datagram.size(), S(from));
    }
};

TEST_F(GridDiscovery, TheDatagramIsBuiltAsTheEncoderWritesIt)
{
    const msg_t* msg = network_build_discovery(builder);
    ASSERT_NE(msg, nullptr);
    const std::vector<u8> expected =
        Datagram({U64(MSGFIELD_NETWORK_TIMESTAMP, static_cast<u64>(clock.wallclock_us())),
                  Str(MSGFIELD_NETWORK_ADDRESS, NODE_ADDRESS), Str(MSGFIELD_NETWORK_ENDPOINT, NodeEndpoint()),
                  Str(MSGFIELD_NETWORK_VERSION, "v3.38")});
    const u8* bytes = reinterpret_cast<const u8*>(msg);
    EXPECT_EQ(std::vector<u8>(bytes, bytes + msg->num_bytes), expected);
}

TEST_F(GridDiscovery, DatagramsHaveTheirSendersProbedWhateverTheirVersion)
{
    const std::string other = "tcp://198.51.100.20:54542";
    // Known from the database: linked where it was, without a probe.
    gridnode_t* known = grid_find_node(S("198.51.100.29"));
    ASSERT_NE(known, nullptr);
    stringbuffer_set(known->endpoint, S("tcp://198.51.100.29:54542"));
    struct case_t
    {
        const char* name;
        const char* why;
        std::vector<u8> datagram;
        std::string source;   // empty: the address it names
        const char* probed;   // the endpoint probed afterwards for the address named, or null
        const char* linked;   // the node that has a link afterwards, or null
        const char* logged;   // a line that must be there, or null
        bool mismatch;
    };
    const std::vector<case_t> cases = {
        {"a master of this version", "the plain case", Datagram(From("198.51.100.20", other, "v3.38")), "",
         "tcp://198.51.100.20:54542", nullptr, "Discovered Lumivane GRID node at: tcp://198.51.100.20:54542 (version v3.38)",
         false},
        {"the same again", "a probe under way is left alone", Datagram(From("198.51.100.20", other, "v3.38")), "",
         "tcp://198.51.100.20:54542", nullptr, nullptr, false},
        {"another version", "a mismatch is logged, and the node probed all the same",
         Datagram(From("198.51.100.21", "tcp://198.51.100.21:54542", "v3.37")), "", "tcp://198.51.100.21:54542",
         nullptr, "GRID node version mismatch for: tcp://198.51.100.21:54542 - v3.37 (expected v3.38)", true},
        {"no version", "read as unknown, probed",
         Datagram(From("198.51.100.22", "tcp://198.51.100.22:54542", nullptr)), "", "tcp://198.51.100.22:54542",
         nullptr, "(version unknown)", true},
        {"a new port while its probe is under way", "one probe per computer at a time",
         Datagram(From("198.51.100.20", "tcp://198.51.100.20:6000", "v3.38")), "", "tcp://198.51.100.20:54542",
         nullptr, nullptr, false},
        {"a known node", "one the database or the user gave is linked where it was",
         Datagram(From("198.51.100.29", "tcp://198.51.100.29:54542", "v3.38")), "", nullptr, "198.51.100.29",
         "Discovered Lumivane GRID node at: tcp://198.51.100.29:54542", false},
        {"this node's own", "a node hears its own datagrams", Datagram(From(NODE_ADDRESS, NodeEndpoint(), "v3.38")),
         "", nullptr, nullptr, nullptr, false},
        {"no endpoint", "nowhere to link to",
         Datagram({Str(MSGFIELD_NETWORK_ADDRESS, "198.51.100.23"), Str(MSGFIELD_NETWORK_VERSION, "v3.38")}), "",
         nullptr, nullptr, nullptr, false},
        {"no address", "no key", Datagram({Str(MSGFIELD_NETWORK_ENDPOINT, "tcp://198.51.100.24:1")}), "198.51.100.24",
         nullptr, nullptr, nullptr, false},
        {"address api", "a datagram must not take over the external API's node",
         Datagram(From("api", "tcp://198.51.100.25:54542", "v3.38")), "198.51.100.25", nullptr, nullptr, nullptr,
         false},
        {"an ipc endpoint", "a sender chooses no transport but TCP",
         Datagram(From("198.51.100.26", "ipc:///tmp/x", "v3.38")), "", nullptr, nullptr, nullptr, false},
        {"an endpoint string list", "fields are read by their declared type",
         Datagram({Str(MSGFIELD_NETWORK_ADDRESS, "198.51.100.27"), List(MSGFIELD_NETWORK_ENDPOINT, {"tcp://x:1"})}), "",
         nullptr, nullptr, nullptr, false},
        {"a ping", "only discovery messages are parsed",
         Datagram(From("198.51.100.28", "tcp://198.51.100.28:54542", "v3.38"), MSGFIELD_NETWORK_PING_MSG), "", nullptr,
         nullptr, nullptr, false},
        {"another source", "anyone may send a datagram naming anyone: it speaks only for its source",
         Datagram(From("198.51.100.26", "tcp://198.51.100.26:54542", "v3.38")), "198.51.100.27", nullptr, nullptr,
         "Ignoring a discovery datagram naming GRID node 198.51.100.26 from 198.51.100.27", false},
        {"a loopback endpoint", "would point a DEALER at this computer's API socket",
         Datagram(From("198.51.100.26", "tcp://127.0.0.1:54544", "v3.38")), "", nullptr, nullptr, nullptr, false},
        {"an endpoint on another computer", "a computer is probed only where it is",
         Datagram(From("198.51.100.26", "tcp://198.51.100.28:54542", "v3.38")), "", nullptr, nullptr, nullptr, false},
        {"a zero byte after the address", "a second, dead record of the same computer",
         Datagram(From(std::string("198.51.100.26") + '\0', "tcp://198.51.100.26:54542", "v3.38")), "198.51.100.26",
         nullptr, nullptr, nullptr, false},
        {"this node with a zero byte after it", "a second, dead record of this computer",
         Datagram(From(std::string(NODE_ADDRESS) + '\0', NodeEndpoint(), "v3.38")), NODE_ADDRESS, nullptr, nullptr,
         nullptr, false},
    };
    const u64 nodes = grid_num_nodes();
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        log.Clear();
        const u32 probes = network_num_probes();
        Receive(c.datagram, c.source);
        EXPECT_EQ(grid_num_nodes(), nodes) << "a datagram makes no record";
        if (c.probed)
        {
            string_t named;
            ASSERT_TRUE(gridmsg_get(reinterpret_cast<const msg_t*>(c.datagram.data()), MSGFIELD_NETWORK_ADDRESS, named));
            EXPECT_TRUE(network_is_probing(named, S(c.probed)));
        }
        else
        {
            EXPECT_EQ(network_num_probes(), probes);
        }
        if (c.linked)
        {
            gridnode_t* node = Node(c.linked);
            ASSERT_NE(node, nullptr);
            EXPECT_NE(node->transport, nullptr);
            EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
        }
        if (c.logged)
        {
            EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
        }
        else
        {
            EXPECT_FALSE(log.Contains("Discovered")) << "nothing new: nothing logged";
        }
        EXPECT_EQ(log.Contains("GRID node version mismatch"), c.mismatch);
    }
    EXPECT_EQ(Node("api"), nullptr);

    // Nothing is parsed while the network is not ready.
    network_get_options()->enable_network = false;
    network_check_status();
    log.Clear();
    Receive(Datagram(From("198.51.100.29", "tcp://198.51.100.29:6000", "v3.38")));
    EXPECT_EQ(network_num_probes(), 0u);
    EXPECT_FALSE(log.Contains("Discovered"));
}

TEST_F(GridDiscovery, ADiscoveredNodeThatAnswersItsProbeIsLinked)
{
    ScriptedPeer peer(PeerAddress(0), 54600);
    ASSERT_TRUE(Reaches(peer));
    Receive(Datagram(From(peer.Address(), peer.Endpoint(), "v3.38")));
    ASSERT_TRUE(network_is_probing(S(peer.Address()), S(peer.Endpoint())));
    ASSERT_TRUE(Until([&] {
        peer.AnswerPings();
        return Node(peer.Address()) && Node(peer.Address())->status == GRIDNODE_STATUS_READY;
    }));
    EXPECT_EQ(Text(Node(peer.Address())->endpoint), peer.Endpoint());
    EXPECT_EQ(network_num_probes(), 0u);
    // Its next datagram finds it linked there: nothing happens.
    log.Clear();
    Receive(Datagram(From(peer.Address(), peer.Endpoint(), "v3.38")));
    EXPECT_FALSE(log.Contains("Discovered"));
    EXPECT_EQ(network_num_probes(), 0u);
}

TEST_F(GridDiscovery, ADatagramIsFramedAndValidatedWholeBeforeItIsParsed)
{
    const std::vector<u8> good = Datagram(From("198.51.100.30", "tcp://198.51.100.30:54542", "v3.38"));
    std::vector<u8> cut(good.begin(), good.end() - 5);
    std::vector<u8> corrupt = good;
    const u32 past = static_cast<u32>(good.size() + 100);
    std::memcpy(&corrupt[12], &past, 4);
    std::vector<u8> trailing = good;
    trailing.insert(trailing.end(), 40, 0xAB);
    struct case_t
    {
        const char* name;
        const char* why;
        std::vector<u8> datagram;
        bool parsed;
    };
    const std::vector<case_t> cases = {
        {"cut", "shorter than the size it claims", cut, false},
        {"corrupt", "a field chain leaving the message is refused before any field is read", corrupt, false},
        {"empty", "nothing at all", {}, false},
        {"bytes after it", "one message per datagram: what follows it is not looked at", trailing, true},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        Receive(c.datagram, "198.51.100.30");
        EXPECT_EQ(network_is_probing(S("198.51.100.30"), S("tcp://198.51.100.30:54542")), c.parsed);
    }
}

// The Discovery object on a real socket. Qt needs its application object
// for the event loop that delivers readyRead.
struct GridDiscoveryObject : GridDiscovery
{
    int argc = 1;
    char name[16] = "orvo_grid_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;

    void SetUp() override
    {
        GridDiscovery::SetUp();
        // Broadcasts leave by the default route.
        std::string error;
        ASSERT_EQ(lumivane_test::RunCommand({"ip", "route", "add", "default", "dev", "lvtest0"}, &error), 0) << error;
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override
    {
        application.reset();
        GridDiscovery::TearDown();
    }
    static void Configure(const char* mode, bool master)
    {
        networkoptions_t& options = *network_get_options();
        stringbuffer_set(options.discovery_mode, mode);
        options.master = master;
    }
    static bool Events(const std::function<bool()>& done)
    {
        return TickUntil(done, [] { QCoreApplication::processEvents(); }, 5000);
    }
};

TEST_F(GridDiscoveryObject, EachModeListensAndSendsAsItShould)
{
    struct case_t
    {
        const char* name;
        const char* why;
        const char* mode;
        bool master;
        bool listening;
        int sent;
    };
    const case_t cases[] = {
        {"manual master", "Manual neither listens nor sends", "Manual", true, false, 0},
        {"broadcast listener", "a node that is not master listens but never sends", "Broadcast", false, true, 0},
        {"broadcast master", "a master sends at once", "broadcast", true, true, 1},
        {"multicast master", "the group is joined and sent to", "Multicast", true, true, 1},
        {"unknown mode", "any other text is Manual", "Carrier pigeon", true, false, 0},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        Configure(c.mode, c.master);
        log.Clear();
        Discovery discovery;
        discovery.handleUpdate();
        EXPECT_EQ(discovery.isListening(), c.listening);
        EXPECT_EQ(discovery.nextMessageNumber(), c.sent);
        EXPECT_FALSE(log.Contains("Failed")) << "nothing failed on the way";
    }
}

// A port outside 1-65535 is refused where discovery would bind it: cast to
// 16 bits, 70000 would listen on 4464.
TEST_F(GridDiscoveryObject, APortOutsideItsRangeIsRefusedNotWrapped)
{
    Configure("Broadcast", true);
    for (int port : {70000, 0, -1})
    {
        SCOPED_TRACE(port);
        network_get_options()->port = port;
        log.Clear();
        Discovery discovery;
        discovery.handleUpdate();
        EXPECT_FALSE(discovery.isListening());
        EXPECT_TRUE(log.Contains("Refusing port " + std::to_string(port) +
                                 " for node discovery: the port must be a number from 1 to 65535"));
        QUdpSocket wrapped;
        EXPECT_TRUE(wrapped.bind(QHostAddress::AnyIPv4, static_cast<quint16>(port))) << "nothing took the port it wraps to";
    }
}

TEST_F(GridDiscoveryObject, AMasterSendsEveryFiveSecondsAndIgnoresItsOwnDatagram)
{
    for (const char* mode : {"Broadcast", "Multicast"})
    {
        SCOPED_TRACE(mode);
        Configure(mode, true);
        // A second listener on the port sees what goes out.
        QUdpSocket witness;
        ASSERT_TRUE(witness.bind(QHostAddress::AnyIPv4, NODE_PORT, QUdpSocket::ShareAddress));
        if (std::string(mode) == "Multicast")
        {
            ASSERT_TRUE(witness.joinMulticastGroup(QHostAddress(QString(NETWORK_DEFAULT_MULTICAST_GROUP))));
        }
        Discovery discovery;
        const u64 nodes = grid_num_nodes();
        log.Clear();
        discovery.handleUpdate();
        EXPECT_EQ(discovery.nextMessageNumber(), 1);
        ASSERT_TRUE(Events([&] { return witness.hasPendingDatagrams(); }));
        QByteArray datagram(static_cast<int>(witness.pendingDatagramSize()), Qt::Uninitialized);
        witness.readDatagram(datagram.data(), datagram.size());
        const msg_t* msg = reinterpret_cast<const msg_t*>(datagram.constData());
        ASSERT_GE(datagram.size(), 32);
        ASSERT_TRUE(msg_validate(msg));
        EXPECT_EQ(msg->field, MSGFIELD_NETWORK_DISCOVERY_MSG);
        EXPECT_EQ(msg->ref_num, 0u);
        EXPECT_EQ(msg->flags, MSG_FLAG_QUIET);
        // The object has heard it too, and found itself.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(grid_num_nodes(), nodes);
        EXPECT_FALSE(log.Contains("Discovered"));

        discovery.handleUpdate();
        EXPECT_EQ(discovery.nextMessageNumber(), 1) << "within the period";
        clock.advance_us(NETWORK_DISCOVERY_PERIOD_TICKS);
        discovery.handleUpdate();
        EXPECT_EQ(discovery.nextMessageNumber(), 1) << "exactly the period is not past it";
        clock.advance_us(1);
        discovery.handleUpdate();
        EXPECT_EQ(discovery.nextMessageNumber(), 2);

        // The network off: listening stops.
        network_get_options()->enable_network = false;
        network_check_status();
        discovery.handleOptions();
        EXPECT_FALSE(discovery.isListening());
        EXPECT_TRUE(log.Contains("Stopped listener for GRID node broadcast"));
        ASSERT_TRUE(Open());
    }
}

// Anyone may send datagrams faster than they are read. A read ends at its
// budget (here the set clock moves by 20 us for each datagram sent, as the
// reading of one would cost) or its count, while the flood goes on; the
// rest is read at the next ticks.
TEST_F(GridDiscoveryObject, AFloodOfDatagramsIsReadWithinTheBudgetAndTheRestAtTheNextTicks)
{
    Configure("Broadcast", false);
    Discovery discovery;
    discovery.handleUpdate();
    ASSERT_TRUE(discovery.isListening());
    // From the peer's address, naming another computer: read and refused.
    const std::vector<u8> datagram = Datagram(From("198.51.100.99", "tcp://198.51.100.99:54542", "v3.38"));
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(out, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    to.sin_port = htons(NODE_PORT);
    ASSERT_EQ(inet_pton(AF_INET, PeerAddress(0).c_str(), &from.sin_addr), 1);
    ASSERT_EQ(inet_pton(AF_INET, NODE_ADDRESS, &to.sin_addr), 1);
    ASSERT_EQ(::bind(out, reinterpret_cast<const sockaddr*>(&from), sizeof(from)), 0);
    std::atomic<bool> stop{false};
    std::atomic<u64> sent{0};
    // It stops by itself after a while: a read that waited for the flood to
    // end would end then, having read far more than its count.
    std::thread flood([&] {
        for (u64 i = 0; i < 2000000 && !stop; ++i)
        {
            if (::sendto(out, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof(to)) > 0)
                ++sent;
            clock.advance_us(20);
        }
    });
    while (sent < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const u64 refused = networkctx.num_refused;
    discovery.processPendingDatagrams();
    const u64 read = networkctx.num_refused - refused;
    const bool flooding = sent < 2000000 && !stop;
    stop = true;
    flood.join();
    EXPECT_TRUE(flooding) << "the read ended while the flood went on";
    EXPECT_GE(read, 1u);
    EXPECT_LT(read, u64(NETWORK_MAX_FRAMES_PER_TICK)) << "its budget ended it";
    // What a read leaves is read by the next tick, which Qt does not signal:
    // a datagram that waits is read by the tick alone.
    for (int tick = 0; tick < 100; ++tick)
        discovery.handleUpdate();
    const u64 before = networkctx.num_refused;
    ASSERT_GT(::sendto(out, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
              0);
    EXPECT_TRUE(TickUntil([&] { return networkctx.num_refused > before; }, [&] { discovery.handleUpdate(); }, 5000));
    ::close(out);
    EXPECT_LE(log.Count("Ignoring a discovery datagram naming GRID node 198.51.100.99 from 198.51.100.20"), 22u)
        << "logged sparingly";
}
} // namespace
