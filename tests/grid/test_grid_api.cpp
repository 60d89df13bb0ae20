// The external API with a real libzmq REQ and SUB client on 127.0.0.1, in a
// namespace of the test's own:
// - every request gets one reply, an empty frame and text that is not JSON
//   included, and the socket takes the next request after each; replies
//   hold exactly "msg_type", "msg_id", "msg_ref_num" and "Result";
// - every reply and every published event starts with a byte-order mark;
// - 64-bit fields sent as JSON numbers reach the grid whole, and go out whole;
// - a ShootMsg for all cameras is answered and, through the grid's dispatch,
//   the grid's ShootMsg to the other nodes is published;
// - publishing goes on while the network is switched off and on; switching
//   the API off unlinks its node and ends the relaying; a new publisher
//   endpoint re-binds only that socket;
// - a reply is written whatever allocation fails.
#include "grid_network_fixture.h"

#include "orvo/core/core_json_reader.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "support/support_failing_allocator.h"

namespace
{
using namespace grid_test;

const char* const SERVER = "tcp://127.0.0.1:54544";
const char* const PUBLISHER = "tcp://127.0.0.1:54543";
const std::string BOM = "\xEF\xBB\xBF";

// A client program of the API: a REQ socket for requests, a SUB socket for
// everything published.
class Client
{
public:
    Client()
    {
        m_context = zmq_ctx_new();
        m_req = zmq_socket(m_context, ZMQ_REQ);
        m_sub = zmq_socket(m_context, ZMQ_SUB);
        const int linger = 0;
        zmq_setsockopt(m_req, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(m_sub, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(m_sub, ZMQ_SUBSCRIBE, "", 0);
        zmq_connect(m_req, SERVER);
        zmq_connect(m_sub, PUBLISHER);
    }
    ~Client()
    {
        zmq_close(m_req);
        zmq_close(m_sub);
        zmq_ctx_term(m_context);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and ticks the node until the reply is in.
    bool Ask(const std::string& request, std::string& reply)
    {
        if (zmq_send(m_req, request.data(), request.size(), 0) < 0)
            return false;
        return NetworkFixture::Until([&] { return Take(m_req, reply); });
    }
    // Everything published since the last call.
    std::vector<std::string> Published()
    {
        std::vector<std::string> texts;
        std::string text;
        while (Take(m_sub, text))
            texts.push_back(text);
        return texts;
    }
    // Publishes probes through the API's node until the subscription is in
    // place (a SUB socket joins a moment after it connects), then a fence:
    // everything up to it is taken, so later calls see only what follows.
    bool Subscribed(gridnode_t* api)
    {
        if (!NetworkFixture::Until([&] {
                gridnode_send(api, gridmsg_relay_custom_text_event(S("probe")));
                return !Published().empty();
            }))
            return false;
        gridnode_send(api, gridmsg_relay_custom_text_event(S("fence")));
        return NetworkFixture::Until([&] {
            for (const std::string& text : Published())
                if (text.find("\"fence\"") != std::string::npos)
                    return true;
            return false;
        });
    }
    // What is published until a message with the id has come (others too).
    std::vector<std::string> PublishedUntil(const std::string& id)
    {
        std::vector<std::string> texts;
        NetworkFixture::Until([&] {
            for (const std::string& text : Published())
                texts.push_back(text);
            for (const std::string& text : texts)
                if (text.find("\"msg_id\": \"" + id + "\"") != std::string::npos)
                    return true;
            return false;
        });
        return texts;
    }

private:
    static bool Take(void* socket, std::string& text)
    {
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, socket, ZMQ_DONTWAIT) < 0)
        {
            zmq_msg_close(&frame);
            return false;
        }
        text.assign(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
        zmq_msg_close(&frame);
        return true;
    }

    void* m_context = nullptr;
    void* m_req = nullptr;
    void* m_sub = nullptr;
};

// A reply or event read back: its members in order, as texts.
struct Parsed
{
    bool bom = false;
    bool json = false;
    std::vector<std::pair<std::string, std::string>> members;

    explicit Parsed(const std::string& text)
    {
        bom = text.compare(0, BOM.size(), BOM) == 0;
        json_reader_t reader;
        json_initialise(reader);
        const std::string body = bom ? text.substr(BOM.size()) : text;
        json = json_load(reader, S(body)) && json_get_root_object(reader);
        const json_object_t* root = json_get_root_object(reader);
        for (const json_value_t* m = json_get_next_member(root, nullptr); m; m = json_get_next_member(root, m))
        {
            std::string value;
            switch (m->type)
            {
            case JSON_TYPE_STRING: value = Text(m->string); break;
            case JSON_TYPE_NUMBER:
                value = (m->number_negative ? "-" : "") + std::to_string(m->number.magnitude);
                break;
            case JSON_TYPE_TRUE: value = "true"; break;
            case JSON_TYPE_FALSE: value = "false"; break;
            default: value = "(other)"; break;
            }
            members.emplace_back(Text(m->name), value);
        }
        json_release(reader);
    }
    std::string Get(const std::string& name) const
    {
        for (const auto& member : members)
            if (member.first == name)
                return member.second;
        return "(absent)";
    }
};

struct GridApi : NetworkFixture
{
    void SetUp() override
    {
        NetworkFixture::SetUp();
        networkoptions_t& options = *network_get_options();
        options.enable_api = true;
        stringbuffer_set(options.api_server_endpoint, S(SERVER));
        stringbuffer_set(options.api_publisher_endpoint, S(PUBLISHER));
        externalapi_check_status();
        ASSERT_TRUE(externalapi_is_open());
        // Counted as a node besides the local one, so remote halves run.
        grid_update();
    }
    static gridnode_t* Api() { return Node("api"); }
};

TEST_F(GridApi, EveryRequestGetsOneReplyAndTheSocketTakesTheNext)
{
    Client client;
    struct case_t
    {
        const char* name;
        const char* why;
        std::string request;
        const char* id;
        const char* ref;
        bool result;
    };
    const std::vector<case_t> cases = {
        {"shoot all", "the plain request of a studio's program",
         R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 7, "CameraSelection": "All"})", "ShootMsg",
         "7", true},
        {"not JSON", "text that is no JSON is refused", "hello", "Unknown", "-1", false},
        {"empty frame", "an empty request is a request: unanswered, the socket would take no other", "", "Unknown",
         "-1", false},
        {"after the empty frame", "the socket still serves",
         R"({"msg_type": "Request", "msg_id": "SynchroniseMsg", "msg_ref_num": 8})", "SynchroniseMsg", "8", true},
        {"root array", "a message is an object", R"([{"msg_id": "ShootMsg"}])", "Unknown", "-1", false},
        {"unknown name", "an unknown name becomes id 0, which the grid ignores",
         R"({"msg_type": "Request", "msg_id": "NoSuchMsg", "msg_ref_num": 3})", "Unknown", "3", true},
        {"event", "the type is the grid's business", R"({"msg_type": "Event", "msg_id": "ShootMsg", "msg_ref_num": 4})",
         "ShootMsg", "4", true},
        {"field of the wrong type", "a selection that is a number cannot be built",
         R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": 5})", "Unknown", "-1", false},
        {"byte-order mark", "a request may begin with one", BOM + R"({"msg_id": "ShootMsg", "msg_ref_num": 5})",
         "ShootMsg", "5", true},
        {"no reference number", "a missing number is 0", R"({"msg_id": "CheckClocksMsg"})", "CheckClocksMsg", "0",
         true},
        {"binary", "bytes that are no text at all", std::string("\x00\xff\x01{", 4), "Unknown", "-1", false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        Dispatch::List().clear();
        std::string reply;
        ASSERT_TRUE(client.Ask(c.request, reply)) << "no reply";
        const Parsed parsed(reply);
        EXPECT_TRUE(parsed.bom);
        ASSERT_TRUE(parsed.json) << reply;
        EXPECT_EQ(parsed.members, (std::vector<std::pair<std::string, std::string>>{
                                      {"msg_type", "Response"},
                                      {"msg_id", c.id},
                                      {"msg_ref_num", c.ref},
                                      {"Result", c.result ? "true" : "false"}}));
        ASSERT_EQ(Dispatch::List().size(), c.result ? 1u : 0u) << "only what became a message reaches the grid";
        if (c.result)
        {
            EXPECT_EQ(Dispatch::List()[0].sender, Api()) << "as coming from the API's node";
        }
        EXPECT_EQ(reply.back(), '}') << "no terminating zero is sent";
    }
}

// The grid's own dispatch, recording what it is handed as the fixture's
// stand-in does.
void RecordAndHandle(gridnode_t* sender, const msg_t* msg)
{
    Dispatch::Record(sender, msg);
    gridmsg_handle(sender, msg);
}

TEST_F(GridApi, AShootForAllIsAnsweredAndTheShootToTheOtherNodesIsPublished)
{
    grid.hooks.dispatch = RecordAndHandle;
    Client client;
    ASSERT_TRUE(client.Subscribed(Api()));
    std::string reply;
    ASSERT_TRUE(client.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 7, "CameraSelection": "All"})",
                           reply));
    EXPECT_EQ(Parsed(reply).Get("Result"), "true");
    std::vector<std::string> shoots;
    for (const std::string& text : client.PublishedUntil("ShootMsg"))
        if (Parsed(text).Get("msg_id") == "ShootMsg")
            shoots.push_back(text);
    ASSERT_EQ(shoots.size(), 1u);
    const Parsed event(shoots[0]);
    EXPECT_TRUE(event.bom);
    EXPECT_EQ(event.Get("msg_type"), "Request");
    EXPECT_EQ(event.Get("msg_id"), "ShootMsg");
    EXPECT_EQ(event.Get("CameraSelection"), "All");
    EXPECT_EQ(event.Get("NetworkAddress"), "") << "this node's address: none while the network is off";
    EXPECT_GT(Api()->bytes_out, 0);
}

// A program's SetOptionsMsg is handled as one from this computer: a
// validation text whose matching has no bound is answered as handed to the
// grid, but never becomes the grid's option (the dispatch refuses it, logged).
TEST_F(GridApi, AFilenameValidationWithABackReferenceIsNotTakenFromAProgram)
{
    grid.hooks.dispatch = RecordAndHandle;
    Client client;
    struct Case
    {
        const char* json;    // the member's value as the program writes it
        const char* decoded; // the text it stands for
        bool refused;
    };
    const Case cases[] = {
        {R"(^LVP_[0-9]+)", "^LVP_[0-9]+", false},
        {R"((|)(\\1\\1)*)", "(|)(\\1\\1)*", true},
        {R"((.*)(.*)(.*)(.*)(.*)\\5x)", "(.*)(.*)(.*)(.*)(.*)\\5x", true},
        {R"(LVP\\\\1)", "LVP\\\\1", false},
    };
    std::string kept;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.decoded);
        log.Clear();
        std::string reply;
        const std::string request =
            std::string(R"({"msg_type": "Request", "msg_id": "SetOptionsMsg", "GridFilenameValidation": ")") + c.json +
            "\"}";
        ASSERT_TRUE(client.Ask(request, reply));
        EXPECT_EQ(Parsed(reply).Get("Result"), "true") << "handed to the grid";
        if (!c.refused)
            kept = c.decoded;
        EXPECT_EQ(Text(grid.options.filename_validation), kept);
        EXPECT_EQ(log.Contains("Failed to compile filename validation (back-references are not supported)"),
                  c.refused);
    }
}

TEST_F(GridApi, SixtyFourBitFieldsArriveAndLeaveWhole)
{
    Client client;
    std::string reply;
    ASSERT_TRUE(client.Ask(R"({"msg_type": "Request", "msg_id": "SyncClocksMsg", "msg_ref_num": 2,
                               "CameraDateTimeOffset": -9007199254740993, "NetworkTimestamp": 18446744073709551615})",
                           reply));
    EXPECT_EQ(Parsed(reply).Get("Result"), "true");
    ASSERT_EQ(Dispatch::List().size(), 1u);
    i64 offset = 0;
    u64 timestamp = 0;
    ASSERT_TRUE(gridmsg_get(Dispatch::List()[0].msg(), MSGFIELD_CAMERA_DATE_TIME_OFFSET, offset));
    ASSERT_TRUE(gridmsg_get(Dispatch::List()[0].msg(), MSGFIELD_NETWORK_TIMESTAMP, timestamp));
    EXPECT_EQ(offset, -9007199254740993ll) << "beyond a double's whole numbers";
    EXPECT_EQ(timestamp, 18446744073709551615ull);

    // And published: the digits as the grid holds them.
    ASSERT_TRUE(client.Subscribed(Api()));
    gridnode_send(Api(), gridmsg_sync_clocks_request(-9007199254740993ll));
    const std::vector<std::string> published = client.PublishedUntil("SyncClocksMsg");
    ASSERT_FALSE(published.empty());
    EXPECT_NE(published.back().find("\"CameraDateTimeOffset\": -9007199254740993"), std::string::npos)
        << published.back();
}

TEST_F(GridApi, PublishingGoesOnWhileTheNetworkIsSwitchedOffAndOn)
{
    Client client;
    ASSERT_TRUE(Open());
    ScriptedPeer peer("127.0.0.2", 54600);
    ASSERT_TRUE(peer.Bound());
    gridnode_t* remote = grid_find_node(S("127.0.0.2"));
    ASSERT_TRUE(network_connect_node(remote, S(peer.Endpoint())));
    ASSERT_TRUE(client.Subscribed(Api()));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round ? "switched on again" : "switched off");
        network_get_options()->enable_network = round == 1;
        network_check_status();
        EXPECT_EQ(network_get_status(), round ? NETWORK_STATUS_READY : NETWORK_STATUS_CLOSED);
        EXPECT_EQ(Api()->status, GRIDNODE_STATUS_READY) << "the API's node has no transport to close";
        EXPECT_EQ(grid.relay_node, Api());
        if (!round)
        {
            EXPECT_EQ(remote->transport, nullptr) << "the network's own links are closed";
        }
        gridnode_send(Api(), gridmsg_relay_custom_text_event(S("still here")));
        const std::vector<std::string> published = client.PublishedUntil("RelayCustomTextMsg");
        ASSERT_FALSE(published.empty());
        EXPECT_EQ(Parsed(published.back()).Get("CustomText"), "still here");
    }
}

TEST_F(GridApi, SwitchingTheApiOffUnlinksItsNodeAndOnLinksTheSameRecord)
{
    gridnode_t* api = Api();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(Text(api->name), "API");
    EXPECT_TRUE(api->is_private);
    EXPECT_FALSE(api->is_remote);
    network_get_options()->enable_api = false;
    externalapi_check_status();
    EXPECT_FALSE(externalapi_is_open());
    EXPECT_EQ(api->status, GRIDNODE_STATUS_DISCONNECTED);
    EXPECT_EQ(api->send, nullptr);
    EXPECT_EQ(grid.relay_node, nullptr) << "events from other computers are no longer relayed";
    EXPECT_TRUE(log.Contains("Closed External API"));

    network_get_options()->enable_api = true;
    externalapi_check_status();
    EXPECT_EQ(Api(), api);
    EXPECT_EQ(api->status, GRIDNODE_STATUS_READY);
    EXPECT_EQ(grid.relay_node, api);
    Client client;
    std::string reply;
    EXPECT_TRUE(client.Ask(R"({"msg_id": "ShootMsg"})", reply)) << "bound anew";
}

TEST_F(GridApi, ANewPublisherEndpointRebindsOnlyThePublisher)
{
    gridnode_t* api = Api();
    log.Clear();
    stringbuffer_set(network_get_options()->api_publisher_endpoint, S("tcp://127.0.0.1:54545"));
    externalapi_check_status();
    EXPECT_TRUE(log.Contains("Opened External API event publisher on: tcp://127.0.0.1:54545"));
    EXPECT_FALSE(log.Contains("req/rep server"));
    EXPECT_EQ(Api(), api);
    Client client;
    std::string reply;
    EXPECT_TRUE(client.Ask(R"({"msg_id": "ShootMsg"})", reply));

    // A publisher that cannot bind is kept and logged; the server goes on.
    stringbuffer_set(network_get_options()->api_publisher_endpoint, S("tcp://198.51.100.99:1"));
    externalapi_check_status();
    EXPECT_TRUE(log.Contains("Failed to bind External API publisher socket: tcp://198.51.100.99:1"));
    gridnode_send(api, gridmsg_relay_custom_text_event(S("into the void")));
    EXPECT_TRUE(client.Ask(R"({"msg_id": "ShootMsg"})", reply));
}

TEST_F(GridApi, AReplyIsWrittenWhateverAllocationFails)
{
    const std::string request = R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 9, "CameraSelection": "All"})";
    bool reached_success = false;
    for (long fail_after = 0; fail_after < 200 && !reached_success; ++fail_after)
    {
        SCOPED_TRACE("allocation " + std::to_string(fail_after) + " fails");
        // Every buffer starts empty, so each failure point is reached.
        stringbuffer_release(externalapi_ctx.text);
        json_release(externalapi_ctx.reader);
        jsonwriter_release(externalapi_ctx.writer);
        msgbuilder_release(externalapi_ctx.builder);
        Dispatch::List().clear();
        stringbuffer_t reply;
        stringbuffer_initialise(reply);
        std::string text;
        bool copied = false;
        {
            lumivane_test::FailingAllocator failing(fail_after);
            const string_t sent = externalapi_handle_request(request.data(), request.size(), reply, &copied);
            text = Text(sent);
            reached_success = failing.Failures() == 0;
        }
        stringbuffer_release(reply);
        const Parsed parsed(text);
        EXPECT_TRUE(parsed.bom);
        ASSERT_TRUE(parsed.json) << text;
        EXPECT_EQ(parsed.members.size(), 4u);
        const bool result = parsed.Get("Result") == "true";
        EXPECT_EQ(result, !Dispatch::List().empty()) << "true exactly when the grid was handed the message";
        if (result)
        {
            EXPECT_EQ(parsed.Get("msg_ref_num"), "9");
        }
    }
    EXPECT_TRUE(reached_success);
}
} // namespace
