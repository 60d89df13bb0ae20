// Discovery, in a namespace of the test's own:
// - the datagram built byte for byte as the independent encoder writes it;
// - datagrams parsed as one table: linked whatever the version (a mismatch
//   logged), this node's own ignored, senders that name no proper address or
//   endpoint ignored, a node already linked there left alone, a new endpoint
//   replacing the stale one, nothing while the network is not ready;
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
    void Receive(const std::vector<u8>& datagram)
    {
        network_receive_discovery(framer, datagram.data(), datagram.size());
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

TEST_F(GridDiscovery, DatagramsLinkTheirSendersWhateverTheirVersion)
{
    const std::string other = "tcp://198.51.100.20:54542";
    struct case_t
    {
        const char* name;
        const char* why;
        std::vector<u8> datagram;
        const char* linked; // the node that has a link afterwards, or null
        const char* logged; // a line that must be there, or null
        bool mismatch;
    };
    const std::vector<case_t> cases = {
        {"a master of this version", "the plain case", Datagram(From("198.51.100.20", other, "v3.38")), "198.51.100.20",
         "Discovered Lumivane GRID node at: tcp://198.51.100.20:54542 (version v3.38)", false},
        {"the same again", "a node linked to that endpoint is left alone",
         Datagram(From("198.51.100.20", other, "v3.38")), "198.51.100.20", nullptr, false},
        {"another version", "a mismatch is logged, and the node linked all the same",
         Datagram(From("198.51.100.21", "tcp://198.51.100.21:54542", "v3.37")), "198.51.100.21",
         "GRID node version mismatch for: tcp://198.51.100.21:54542 - v3.37 (expected v3.38)", true},
        {"no version", "read as unknown, linked", Datagram(From("198.51.100.22", "tcp://198.51.100.22:54542", nullptr)),
         "198.51.100.22", "(version unknown)", true},
        {"a new port", "the same computer restarted elsewhere: the stale link goes",
         Datagram(From("198.51.100.20", "tcp://198.51.100.20:6000", "v3.38")), "198.51.100.20",
         "Removing stale GRID node endpoint: tcp://198.51.100.20:54542", false},
        {"this node's own", "a node hears its own datagrams", Datagram(From(NODE_ADDRESS, NodeEndpoint(), "v3.38")),
         nullptr, nullptr, false},
        {"no endpoint", "nowhere to link to",
         Datagram({Str(MSGFIELD_NETWORK_ADDRESS, "198.51.100.23"), Str(MSGFIELD_NETWORK_VERSION, "v3.38")}), nullptr,
         nullptr, false},
        {"no address", "no key", Datagram({Str(MSGFIELD_NETWORK_ENDPOINT, "tcp://198.51.100.24:1")}), nullptr, nullptr,
         false},
        {"address api", "a datagram must not take over the external API's node",
         Datagram(From("api", "tcp://198.51.100.25:54542", "v3.38")), nullptr, nullptr, false},
        {"an ipc endpoint", "a sender chooses no transport but TCP",
         Datagram(From("198.51.100.26", "ipc:///tmp/x", "v3.38")), nullptr, nullptr, false},
        {"an endpoint string list", "fields are read by their declared type",
         Datagram({Str(MSGFIELD_NETWORK_ADDRESS, "198.51.100.27"), List(MSGFIELD_NETWORK_ENDPOINT, {"tcp://x:1"})}),
         nullptr, nullptr, false},
        {"a ping", "only discovery messages are parsed",
         Datagram(From("198.51.100.28", "tcp://198.51.100.28:54542", "v3.38"), MSGFIELD_NETWORK_PING_MSG), nullptr,
         nullptr, false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        log.Clear();
        const u64 nodes = grid_num_nodes();
        std::vector<std::string> linked_before;
        for (u64 i = 0; i < grid_num_nodes(); ++i)
            if (grid_get_node(i)->transport)
                linked_before.push_back(Text(grid_get_node(i)->header.id));
        Receive(c.datagram);
        if (c.linked)
        {
            gridnode_t* node = Node(c.linked);
            ASSERT_NE(node, nullptr);
            EXPECT_NE(node->transport, nullptr);
            EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
        }
        else
        {
            EXPECT_EQ(grid_num_nodes(), nodes) << "no record for a datagram that is ignored";
            EXPECT_FALSE(log.Contains("Discovered"));
        }
        if (c.logged)
        {
            EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
        }
        else if (c.linked)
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
    Receive(Datagram(From("198.51.100.29", "tcp://198.51.100.29:54542", "v3.38")));
    EXPECT_EQ(Node("198.51.100.29"), nullptr);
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
        Receive(c.datagram);
        EXPECT_EQ(Node("198.51.100.30") != nullptr, c.parsed);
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
} // namespace
