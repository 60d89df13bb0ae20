// The distributor on one thread that owns several hubs: node ids and names,
// delivery across hubs only on pump, same-hub delivery at once, broadcast,
// invalid destinations, the automatic error reply, client release, the
// 16-hub limit and records in a channel that are not messages.
#include "orvo/core/core_msghub.h"
#include "orvo/core/core_msgthread.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;
using lumivane_test::LogCapture;

namespace
{
// A node that keeps the header and first TestString of everything it gets.
struct Node
{
    // The msgnode_t handed to the distributor; the tests read its id, hub, pending and
    // next_ref_num fields directly to check what the distributor did.
    msgnode_t node;
    // Copies of every delivered header, kept by value so that checks after the callback do not
    // read the delivered buffer.
    std::vector<msg_t> headers;
    // One entry per delivered message, parallel to headers; an empty string stands in when the
    // message has no TestString field.
    std::vector<std::string> texts;
    std::function<void(const msg_t*)> then; // runs inside the callback

    // The node keeps this as its user pointer and Node::Receive as its callback, so a Node must
    // stay at one address while it is registered.
    explicit Node(i32 type) { msgnode_initialise(node, type, this, &Node::Receive); }
    // Releasing in the destructor takes the node off its hub and frees its id; the checks at the
    // end of NodeIdsAndTheirNames rely on this.
    ~Node() { msgnode_release(node); }

    // Static so that it fits the plain callback signature; the Node comes back through the void*
    // user pointer given at initialise.
    static void Receive(void* user, const msg_t* msg)
    {
        Node* self = static_cast<Node*>(user);
        self->headers.push_back(*msg);
        const msgdata_t* data = msg_find(msg, MSGFIELD_TEST_STRING, nullptr);
        // The payload is read as a NUL-terminated C string and copied into std::string.
        self->texts.push_back(data ? reinterpret_cast<const char*>(msgdata_payload(data)) : "");
        // Runs after the message is recorded, so a reply, removal or pump made from inside then
        // sees this delivery already counted.
        if (self->then)
            self->then(msg);
    }
};

// Each test gets a fresh distributor, with MAIN attached for the test thread, and a log capture
// that Contains and Lines search.
struct MsgHub : ::testing::Test
{
    LogCapture capture;
    // A single builder shared by every build() call; it is reset before each message.
    msgbuilder_t b;
    msghub_t* main_hub = nullptr;

    void SetUp() override
    {
        msgbuilder_initialise(b);
        // SetUp stops the test if the distributor cannot start, since every test needs the calling
        // thread's hub.
        ASSERT_TRUE(distributor_initialise());
        main_hub = distributor_get_hub();
        ASSERT_NE(main_hub, nullptr);
    }
    void TearDown() override
    {
        // The builder is released before the distributor; afterwards the thread must have no hub,
        // which the EXPECT below checks.
        msgbuilder_release(b);
        distributor_release();
        EXPECT_EQ(distributor_get_hub(), nullptr);
    }

    // A second hub "LOAD" on this thread, the server on it and the client on MAIN.
    msghub_t* attach_load(Node& client, Node& server)
    {
        // LOAD is attached on this same thread, so nothing reaches it until it is pumped
        // explicitly.
        msghub_t* load = distributor_attach_hub(string_make("LOAD"));
        EXPECT_NE(load, nullptr);
        EXPECT_TRUE(distributor_add_node(main_hub, &client.node));
        // The load && guard keeps a failed attach from passing null, which would add the server to
        // this thread's hub, MAIN.
        EXPECT_TRUE(load && distributor_add_node(load, &server.node));
        return load;
    }

    // Returns a message whose top field is id (TestMsg by default) and which carries one
    // TestString field holding text.
    msg_t* build(const char* text, msgfield_t id = MSGFIELD_TEST_MSG)
    {
        msgbuilder_reset(b);
        msgbuilder_begin(b, id);
        msgbuilder_add(b, MSGFIELD_TEST_STRING, string_make(text));
        return msgbuilder_end(b);
    }
};
} // namespace

TEST_F(MsgHub, NodeIdsAndTheirNames)
{
    // Both log lines were written during SetUp, before this test body ran.
    EXPECT_TRUE(capture.Contains("Initialised message distributor"));
    EXPECT_TRUE(capture.Contains("Attached message hub: MAIN"));
    EXPECT_STREQ(msghub_get_name(main_hub).str, "MAIN");
    EXPECT_EQ(msghub_get_index(main_hub), 0);

    msgclient_t client;
    // Null user and callback: this client only needs its id and its name.
    ASSERT_TRUE(msgclient_initialise(client, MSGNODE_TYPE_IMAGE_CLIENT, MSGNODE_TYPE_IMAGE_SERVER, nullptr, nullptr));
    EXPECT_EQ(client.node.id, 9); // ids 0 to 8 belong to the types
    EXPECT_TRUE(capture.Contains("Registered new msg client: 9 - Image"));
    Node plain(MSGNODE_TYPE_UNKNOWN);
    Node server(MSGNODE_TYPE_IMAGE_SERVER);
    Node second_server(MSGNODE_TYPE_IMAGE_SERVER);
    Node events(MSGNODE_TYPE_TCL_EVENT);
    // A null hub means the calling thread's hub, here MAIN.
    ASSERT_TRUE(distributor_add_node(nullptr, &plain.node));
    ASSERT_TRUE(distributor_add_node(main_hub, &server.node));
    ASSERT_TRUE(distributor_add_node(nullptr, &second_server.node));
    ASSERT_TRUE(distributor_add_node(nullptr, &events.node));
    // Servers and event nodes take their type's id, so both image servers share id 4 and the TCL
    // event node gets 2, while plain gets the next fresh id, 10.
    EXPECT_EQ(plain.node.id, 10);
    EXPECT_EQ(server.node.id, 4);
    EXPECT_EQ(second_server.node.id, 4);
    EXPECT_EQ(events.node.id, 2);
    EXPECT_FALSE(distributor_add_node(nullptr, &events.node)); // already on a hub
    EXPECT_TRUE(capture.Contains("Failed to add msg node: already on a hub"));

    struct Name
    {
        i32 id;
        const char* type;
        const char* klass;
    };
    // Ids outside every range give "Unknown" twice; unregistered ids above the type range, such as
    // 11 and 5000, still class as CLIENT with type "Unknown".
    const Name names[] = {
        {-3, "Unknown", "Unknown"}, {0, "Unknown", "CLIENT"}, {1, "Unknown", "EVENT"}, {2, "TCL", "EVENT"},
        {3, "Unknown", "SERVER"},   {4, "Image", "SERVER"},   {9, "Image", "CLIENT"},  {10, "Unknown", "CLIENT"},
        {11, "Unknown", "CLIENT"},  {5000, "Unknown", "CLIENT"},
    };
    for (const Name& n : names)
    {
        SCOPED_TRACE(n.id);
        EXPECT_STREQ(distributor_id_to_str(n.id).str, n.type);
        EXPECT_STREQ(distributor_id_type_to_str(n.id).str, n.klass);
    }
    // These predicates agree with the class names in the table: 0 and 6 are clients, 5 is not, 3
    // is a server and 1 is an event.
    EXPECT_TRUE(distributor_id_is_client(0));
    EXPECT_TRUE(distributor_id_is_client(6));
    EXPECT_FALSE(distributor_id_is_client(5));
    EXPECT_TRUE(distributor_id_is_server(3));
    EXPECT_TRUE(distributor_id_is_event(1));

    // Ids are never reused, and the table outgrows its first 1033 entries.
    msgclient_release(client);
    // Releasing the client clears the name of id 9 at once.
    EXPECT_STREQ(distributor_id_to_str(9).str, "Unknown");
    std::vector<Node*> many;
    // Released id 9 is not handed out again and 10 is held by plain, so the first new node gets 11
    // and the 1100th gets 11 + 1099 = 1110.
    for (int i = 0; i < 1100; ++i)
    {
        many.push_back(new Node(MSGNODE_TYPE_FONT_CLIENT));
        ASSERT_TRUE(distributor_add_node(nullptr, &many.back()->node));
    }
    EXPECT_EQ(many.front()->node.id, 11);
    EXPECT_EQ(many.back()->node.id, 1110);
    EXPECT_STREQ(distributor_id_to_str(1110).str, "Font");
    // Id 10 is the live plain node, whose type is unknown, so it prints "Unknown" even though it
    // is registered.
    EXPECT_STREQ(distributor_id_to_str(10).str, "Unknown");
    for (Node* node : many)
        delete node;
    EXPECT_STREQ(distributor_id_to_str(1110).str, "Unknown");
}

TEST_F(MsgHub, AnotherHubGetsMessagesOnlyWhenPumped)
{
    Node client(MSGNODE_TYPE_IMAGE_CLIENT);
    Node server(MSGNODE_TYPE_IMAGE_SERVER);
    msghub_t* load = attach_load(client, server);
    ASSERT_NE(load, nullptr);

    // Both requests are queued in the MAIN to LOAD channel; pending counts requests still awaiting
    // a response.
    ASSERT_TRUE(msgnode_send_request(client.node, MSGNODE_TYPE_IMAGE_SERVER, build("first")));
    ASSERT_TRUE(msgnode_send_request(client.node, MSGNODE_TYPE_IMAGE_SERVER, build("second")));
    EXPECT_EQ(client.node.pending, 2);
    EXPECT_TRUE(server.headers.empty());
    // Pumping MAIN handles only messages addressed to MAIN and leaves LOAD's queue alone.
    distributor_pump(main_hub);
    EXPECT_TRUE(server.headers.empty());
    distributor_pump(load);
    ASSERT_EQ(server.texts, (std::vector<std::string>{"first", "second"})); // in the order sent
    // Ref numbers count up from 0 on each node, so the second request carries 1.
    const msg_t request = server.headers[1];
    EXPECT_EQ(request.ref_num, 1u);
    EXPECT_EQ(request.src_id, client.node.id);
    // The request stays addressed to the server's type id rather than to a node id.
    EXPECT_EQ(request.dst_id, MSGNODE_TYPE_IMAGE_SERVER);
    EXPECT_EQ(request.type, MSG_TYPE_REQUEST);

    // The response reuses the request's ref_num and goes back to its src_id, so it is queued on
    // MAIN.
    ASSERT_TRUE(msgnode_send_response(server.node, &request, build("answer")));
    distributor_pump(load);
    EXPECT_TRUE(client.headers.empty());
    distributor_pump(main_hub);
    ASSERT_EQ(client.texts, std::vector<std::string>{"answer"});
    EXPECT_EQ(client.headers[0].ref_num, 1u);
    EXPECT_EQ(client.headers[0].src_id, MSGNODE_TYPE_IMAGE_SERVER);
    EXPECT_EQ(client.headers[0].dst_id, client.node.id);
    EXPECT_EQ(client.headers[0].type, MSG_TYPE_RESPONSE);
    // Only one of the two requests has been answered, so pending falls from 2 to 1.
    EXPECT_EQ(client.node.pending, 1);
    distributor_pump(main_hub);
    EXPECT_EQ(client.headers.size(), 1u); // each message once
    // LOAD is detached before the Nodes go out of scope and release themselves.
    distributor_detach_hub(load);
}

TEST_F(MsgHub, AMessageFromAnotherHubWakesTheOwnersWait)
{
    Node client(MSGNODE_TYPE_IMAGE_CLIENT);
    Node server(MSGNODE_TYPE_IMAGE_SERVER);
    msghub_t* load = attach_load(client, server);
    ASSERT_NE(load, nullptr);

    // Nothing sent: the wait runs out.
    EXPECT_FALSE(msghub_wait(load, 1000));
    // Two messages sent before the wait end it at once, one wait for both.
    ASSERT_TRUE(msgnode_send_request(client.node, MSGNODE_TYPE_IMAGE_SERVER, build("first")));
    ASSERT_TRUE(msgnode_send_request(client.node, MSGNODE_TYPE_IMAGE_SERVER, build("second")));
    // A zero timeout returns at once; it returns true here because the two sends left one pending
    // wake on LOAD.
    EXPECT_TRUE(msghub_wait(load, 0));
    EXPECT_FALSE(msghub_wait(load, 0)) << "the news was taken by the wait that heard it";
    distributor_pump(load);
    EXPECT_EQ(server.texts, (std::vector<std::string>{"first", "second"}));
    // The sender's own hub is not woken by what it sent, nor by what it
    // delivered to itself.
    EXPECT_FALSE(msghub_wait(main_hub, 0));
    // A wake without a message (a thread asked to stop) ends a wait too.
    msghub_wake(load);
    msghub_wake(nullptr);
    EXPECT_TRUE(msghub_wait(load, 0));

    // Only the owner waits: another thread returns at once, news untouched.
    ASSERT_TRUE(msgnode_send_request(client.node, MSGNODE_TYPE_IMAGE_SERVER, build("third")));
    // Starting at true makes a false result show that the other thread's wait really returned
    // false.
    bool other = true;
    // Had the foreign thread waited, join would block for the whole timeout.
    std::thread([&] { other = msghub_wait(load, 20000000); }).join();
    EXPECT_FALSE(other);
    // The wake left by "third" is still there for the owning thread.
    EXPECT_TRUE(msghub_wait(load, 0));

    // A sender on another thread wakes a wait already under way.
    msghub_t* waiter = main_hub;
    bool woken = false;
    std::thread sender([&] {
        msghub_t* own = distributor_attach_hub(string_make("SENDER"));
        // If the thread cannot attach a hub, nothing is sent and the wait below times out, so
        // woken stays false.
        if (!own)
            return;
        msgnode_t node;
        msgnode_initialise(node, MSGNODE_TYPE_TCL_CLIENT, nullptr, nullptr);
        msgbuilder_t builder;
        msgbuilder_initialise(builder);
        msgbuilder_begin(builder, MSGFIELD_TEST_MSG);
        // The event is sent only if the node joined the sender's hub; a send from a node with no
        // hub is refused.
        if (distributor_add_node(own, &node))
            msgnode_send_event(node, client.node.id, msgbuilder_end(builder));
        msgbuilder_release(builder);
        // The node is released before its hub is detached, and the thread ends with no hub
        // attached.
        msgnode_release(node);
        distributor_detach_hub(own);
    });
    woken = msghub_wait(waiter, 20000000);
    sender.join();
    EXPECT_TRUE(woken);
    // The wait only reports that something arrived; the event is still queued until MAIN is
    // pumped.
    distributor_pump(main_hub);
    ASSERT_EQ(client.headers.size(), 1u);
    EXPECT_EQ(client.headers[0].type, MSG_TYPE_EVENT);
    distributor_detach_hub(load);
}

TEST_F(MsgHub, SameHubDeliversInsideTheSend)
{
    Node client(MSGNODE_TYPE_TCL_CLIENT);
    Node server(MSGNODE_TYPE_TCL_SERVER);
    // Both nodes are on MAIN, so a send calls the receiver's callback before the send returns.
    ASSERT_TRUE(distributor_add_node(nullptr, &client.node));
    ASSERT_TRUE(distributor_add_node(nullptr, &server.node));
    msgbuilder_t reply;
    msgbuilder_initialise(reply);
    // The server answers inside the request's own send: the client must not
    // count the request as pending after its answer has already arrived.
    server.then = [&](const msg_t* msg) {
        msgbuilder_reset(reply);
        msgbuilder_begin(reply, MSGFIELD_TCL_SERVER_MSG);
        msgbuilder_add(reply, MSGFIELD_TEST_STRING, string_make("done"));
        EXPECT_TRUE(msgnode_send_response(server.node, msg, msgbuilder_end(reply)));
    };
    ASSERT_TRUE(msgnode_send_request(client.node, MSGNODE_TYPE_TCL_SERVER, build("run")));
    // By the time the send returns, both callbacks have run, and pending shows the answered
    // request was never left counted.
    EXPECT_EQ(server.texts, std::vector<std::string>{"run"});
    EXPECT_EQ(client.texts, std::vector<std::string>{"done"});
    EXPECT_EQ(client.node.pending, 0);

    // The event goes to the client's node id on the same hub, so it also arrives during the send.
    ASSERT_TRUE(msgnode_send_event(server.node, client.node.id, build("event")));
    ASSERT_EQ(client.headers.size(), 2u);
    EXPECT_EQ(client.headers[1].type, MSG_TYPE_EVENT);
    EXPECT_EQ(client.headers[1].ref_num, 0u); // the server's own counter
    // Only the event advanced the server's counter; the response reused the request's ref number
    // instead.
    EXPECT_EQ(server.node.next_ref_num, 1u);
    msgbuilder_release(reply);
}

TEST_F(MsgHub, BroadcastReachesEveryNodeOnceAndSurvivesRemovalInACallback)
{
    msghub_t* load = distributor_attach_hub(string_make("LOAD"));
    ASSERT_NE(load, nullptr);
    Node sender(MSGNODE_TYPE_UNKNOWN);
    Node neighbour(MSGNODE_TYPE_UNKNOWN);
    Node removed(MSGNODE_TYPE_UNKNOWN);
    Node far(MSGNODE_TYPE_UNKNOWN);
    ASSERT_TRUE(distributor_add_node(load, &sender.node));
    ASSERT_TRUE(distributor_add_node(load, &neighbour.node));
    ASSERT_TRUE(distributor_add_node(load, &removed.node));
    ASSERT_TRUE(distributor_add_node(main_hub, &far.node));
    // A callback takes a later node off the hub while the hub delivers.
    neighbour.then = [&](const msg_t*) { distributor_remove_node(&removed.node); };

    // A destination of 0 is a broadcast: LOAD's nodes get it during the send, in the order they
    // were added, so removed is taken off before its turn.
    ASSERT_TRUE(msgnode_send_event(sender.node, 0, build("all")));
    EXPECT_EQ(sender.texts.size(), 1u); // the sender's own node too
    EXPECT_EQ(neighbour.texts.size(), 1u);
    EXPECT_TRUE(removed.texts.empty());
    EXPECT_TRUE(far.texts.empty());
    // far is on MAIN and receives the broadcast on the first pump; the second pump shows it is not
    // delivered again.
    distributor_pump(main_hub);
    distributor_pump(main_hub);
    EXPECT_EQ(far.texts, std::vector<std::string>{"all"});
    // A broadcast keeps dst_id 0 in the delivered header rather than the receiver's id.
    EXPECT_EQ(far.headers[0].dst_id, 0);

    // A callback that pumps its own hub again does not get the record twice.
    far.then = [&](const msg_t*) { distributor_pump(main_hub); };
    ASSERT_TRUE(msgnode_send_event(sender.node, 0, build("again")));
    // The pump inside far's callback re-enters MAIN while it is delivering, yet "again" is
    // recorded only once.
    distributor_pump(main_hub);
    EXPECT_EQ(far.texts, (std::vector<std::string>{"all", "again"}));
    distributor_detach_hub(load);
}

TEST_F(MsgHub, InvalidDestinationsAreRefusedAndLogged)
{
    Node node(MSGNODE_TYPE_UNKNOWN);
    ASSERT_TRUE(distributor_add_node(nullptr, &node.node));
    // Clearing the capture makes every Contains below match only lines from this test.
    capture.Clear();
    // No node has id 77, so the send fails, and both the refusal and a dump of the message are
    // logged.
    EXPECT_FALSE(msgnode_send_event(node.node, 77, build("lost")));
    EXPECT_TRUE(capture.Contains("Message destination invalid: 77 - Unknown CLIENT"));
    EXPECT_TRUE(capture.Contains("Failed to send message:"));
    EXPECT_TRUE(capture.Contains("dst_id:    77 - Unknown CLIENT"));

    // A request that could not be sent is not left pending.
    EXPECT_FALSE(msgnode_send_request(node.node, MSGNODE_TYPE_FONT_SERVER, build("lost")));
    EXPECT_EQ(node.node.pending, 0);
    EXPECT_EQ(node.node.next_ref_num, 2u);

    Node loose(MSGNODE_TYPE_UNKNOWN); // never added
    // The refusal happens before any delivery, so the target node gets nothing.
    EXPECT_FALSE(msgnode_send_event(loose.node, node.node.id, build("loose")));
    EXPECT_TRUE(capture.Contains("Message send refused: the node is not on a hub"));
    EXPECT_TRUE(node.headers.empty());

    // A byte array that is not a built message; distributor_send refuses it and null alike,
    // logging "not a msg".
    u8 foreign[32] = {'n', 'o', 'p', 'e', 32};
    EXPECT_FALSE(distributor_send(nullptr, reinterpret_cast<const msg_t*>(foreign)));
    EXPECT_FALSE(distributor_send(nullptr, nullptr));
    EXPECT_TRUE(capture.Contains("Message send refused: not a msg"));

    bool sent = true;
    msg_t* msg = build("stranger");
    // This thread never attached a hub, so the null hub argument has nothing to resolve to and the
    // send is refused.
    std::thread stranger([&] { sent = distributor_send(nullptr, msg); });
    stranger.join();
    EXPECT_FALSE(sent);
    EXPECT_TRUE(capture.Contains("Message send refused: the thread has no message hub"));
}

TEST_F(MsgHub, ServerAnswersAFailedRequestWithAnErrorMsg)
{
    msghub_t* load = distributor_attach_hub(string_make("LOAD"));
    ASSERT_NE(load, nullptr);
    // Counts the requests it receives and keeps the result of its last response call.
    struct Server
    {
        msgserver_t server;
        int requests = 0;
        bool answered = true;
        static void Receive(void* user, const msg_t* msg)
        {
            Server* self = static_cast<Server*>(user);
            self->requests++;
            self->answered = msgserver_send_response(self->server, msg, nullptr); // its handler built nothing
        }
    } s;
    // The Server is passed as user data and Server::Receive as a callback; every other callback
    // stays null.
    msgserver_initialise(s.server, MSGNODE_TYPE_IMAGE_SERVER, &s, nullptr, nullptr, nullptr, &Server::Receive, nullptr);
    // Opening on LOAD means requests reach the server only when LOAD is pumped.
    ASSERT_TRUE(msgserver_open(s.server, load));
    EXPECT_TRUE(capture.Contains("Server opened: Image"));

    // Records each reply's header, plus its RequestType int32 and its Result boolean when those
    // fields can be read.
    struct Client
    {
        msgclient_t client;
        std::vector<msg_t> headers;
        std::vector<i32> request_types;
        std::vector<int> results;
        static void Receive(void* user, const msg_t* msg)
        {
            Client* self = static_cast<Client*>(user);
            self->headers.push_back(*msg);
            msgdata_helper_t h;
            msgdata_helper_initialise(h);
            // helper_get returns false when the field is missing or cannot be decoded, so these
            // vectors grow only for replies that have the field.
            if (msgdata_helper_get(msg_find(msg, MSGFIELD_REQUEST_TYPE, nullptr), h))
                self->request_types.push_back(h.int32);
            if (msgdata_helper_get(msg_find(msg, MSGFIELD_RESULT, nullptr), h))
                self->results.push_back(h.boolean);
            msgdata_helper_release(h);
        }
    } c;
    ASSERT_TRUE(msgclient_initialise(c.client, MSGNODE_TYPE_IMAGE_CLIENT, MSGNODE_TYPE_IMAGE_SERVER, &c, &Client::Receive));
    // The client's own builder is used, so the request is built in the client's buffer.
    msgbuilder_t& rb = c.client.builder;
    msgbuilder_begin(rb, MSGFIELD_IMAGE_SERVER_MSG);
    msgbuilder_add(rb, MSGFIELD_REQUEST_TYPE, 5);
    msgbuilder_add(rb, MSGFIELD_FILENAME, string_make("/tmp/x.jpg"));
    // msgclient_send returns the request's ref number: 0 here, 1 for the next send.
    EXPECT_EQ(msgclient_send(c.client, msgbuilder_end(rb)), 0);
    EXPECT_TRUE(msgclient_pending(c.client));
    distributor_pump(load);
    EXPECT_EQ(s.requests, 1);
    // Even with a null message, the response call succeeds: the server replies on its handler's
    // behalf.
    EXPECT_TRUE(s.answered);
    distributor_pump(main_hub);
    ASSERT_EQ(c.headers.size(), 1u);
    // The reply's top field is ERROR_MSG; it keeps the request's ref 0, echoes RequestType 5 and
    // carries Result false.
    EXPECT_EQ(c.headers[0].field, MSGFIELD_ERROR_MSG);
    EXPECT_EQ(c.headers[0].type, MSG_TYPE_RESPONSE);
    EXPECT_EQ(c.headers[0].ref_num, 0u);
    EXPECT_EQ(c.request_types, std::vector<i32>{5});
    EXPECT_EQ(c.results, std::vector<int>{0});
    // The error reply counts as the answer, so nothing is left pending.
    EXPECT_FALSE(msgclient_pending(c.client));

    // Without a RequestType there is nothing to answer with: logged, no reply.
    capture.Clear();
    msgbuilder_reset(rb);
    msgbuilder_begin(rb, MSGFIELD_IMAGE_SERVER_MSG);
    msgbuilder_add(rb, MSGFIELD_FILENAME, string_make("/tmp/y.jpg"));
    EXPECT_EQ(msgclient_send(c.client, msgbuilder_end(rb)), 1);
    distributor_pump(load);
    distributor_pump(main_hub);
    // The response call failed, the failure logged the request's fields, and the client got no
    // second reply.
    EXPECT_FALSE(s.answered);
    EXPECT_TRUE(capture.Contains("Failed to handle request msg:"));
    EXPECT_TRUE(capture.Contains("field 0: Filename = '/tmp/y.jpg'"));
    EXPECT_EQ(c.headers.size(), 1u);

    // A RequestType that does not hold an int32 is no RequestType either.
    capture.Clear();
    msgbuilder_reset(rb);
    msgbuilder_begin(rb, MSGFIELD_IMAGE_SERVER_MSG);
    // A RequestType of two raw bytes, not an int32.
    msgbuilder_add(rb, MSGFIELD_REQUEST_TYPE, "ab", 2);
    msgclient_send(c.client, msgbuilder_end(rb));
    distributor_pump(load);
    EXPECT_FALSE(s.answered);
    EXPECT_TRUE(capture.Contains("Failed to handle request msg:"));

    c.client.release_limit = 1; // the two unanswered requests: give up at once
    msgclient_release(c.client);
    msgserver_close(s.server);
    EXPECT_TRUE(capture.Contains("Server closed: Image"));
    // Closing the server takes its node off LOAD.
    EXPECT_EQ(s.server.node.hub, nullptr);
    msgserver_release(s.server);
    distributor_detach_hub(load);
}

TEST_F(MsgHub, ClientReleaseWaitsForAnswersWithinItsLimit)
{
    msghub_t* load = distributor_attach_hub(string_make("LOAD"));
    ASSERT_NE(load, nullptr);
    Node server(MSGNODE_TYPE_FONT_SERVER);
    ASSERT_TRUE(distributor_add_node(load, &server.node));
    msgclient_t client;
    ASSERT_TRUE(msgclient_initialise(client, MSGNODE_TYPE_FONT_CLIENT, MSGNODE_TYPE_FONT_SERVER, nullptr, nullptr));
    // The id is saved so that it can be checked after the release frees it.
    const i32 id = client.node.id;

    // An answer already queued on MAIN is collected by the release's pump.
    ASSERT_EQ(msgclient_send(client, build("q")), 0);
    // Pumping LOAD hands the request to the server; the response it sends next is queued on MAIN.
    distributor_pump(load);
    ASSERT_EQ(server.headers.size(), 1u);
    ASSERT_TRUE(msgnode_send_response(server.node, &server.headers[0], build("a")));
    capture.Clear();
    // The release pumps MAIN, finds the answer, and returns without forcing termination.
    msgclient_release(client);
    EXPECT_FALSE(capture.Contains("Forcing client termination"));
    EXPECT_EQ(client.node.hub, nullptr);
    // The client's id no longer names anything.
    EXPECT_STREQ(distributor_id_to_str(id).str, "Unknown");
    msgclient_release(client); // safe twice

    // A server that never answers: the release gives up after its limit.
    msgclient_t waiting;
    ASSERT_TRUE(msgclient_initialise(waiting, MSGNODE_TYPE_FONT_CLIENT, MSGNODE_TYPE_FONT_SERVER, nullptr, nullptr));
    waiting.release_limit = 50000; // 50 ms instead of 5 s
    ASSERT_GE(msgclient_send(waiting, build("never answered")), 0);
    // LOAD is never pumped, so the request is never answered and the release hits its limit.
    msgclient_release(waiting);
    EXPECT_TRUE(capture.Contains("Forcing client termination: Font"));
    EXPECT_EQ(waiting.node.hub, nullptr);
    // The forced release still frees the client's builder buffer.
    EXPECT_EQ(waiting.builder.buffer, nullptr);

    // A zero-filled client that was never initialised; releasing it is expected to return without
    // effect.
    msgclient_t zeroed = {};
    msgclient_release(zeroed);
    distributor_detach_hub(load);
}

TEST_F(MsgHub, SixteenHubsAtMost)
{
    static const char* names[] = {"H1", "H2", "H3", "H4", "H5", "H6", "H7", "H8",
                                  "H9", "H10", "H11", "H12", "H13", "H14", "H15", "H16"};
    std::vector<msghub_t*> hubs;
    std::vector<Node*> nodes;
    // MAIN has index 0, so these 15 hubs take indices 1 to 15, 16 hubs in all.
    for (int i = 0; i < 15; ++i)
    {
        msghub_t* hub = distributor_attach_hub(string_make(names[i]));
        ASSERT_NE(hub, nullptr) << i;
        EXPECT_EQ(msghub_get_index(hub), i + 1);
        hubs.push_back(hub);
        nodes.push_back(new Node(MSGNODE_TYPE_UNKNOWN));
        ASSERT_TRUE(distributor_add_node(hub, &nodes.back()->node));
    }
    capture.Clear();
    // With all 16 slots in use, a 17th attach fails and is logged.
    EXPECT_EQ(distributor_attach_hub(string_make(names[15])), nullptr);
    EXPECT_TRUE(capture.Contains("Failed to attach message hub: H16"));

    // Every ordered pair has its channel: a broadcast from MAIN reaches all.
    Node sender(MSGNODE_TYPE_UNKNOWN);
    ASSERT_TRUE(distributor_add_node(main_hub, &sender.node));
    // The broadcast from MAIN is queued for each of the 15 hubs, and the second send goes from
    // H15's node to H4's node.
    ASSERT_TRUE(msgnode_send_event(sender.node, 0, build("hello")));
    ASSERT_TRUE(msgnode_send_event(nodes[14]->node, nodes[3]->node.id, build("across")));
    for (size_t i = 0; i < hubs.size(); ++i)
        distributor_pump(hubs[i]);
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i]->texts, i == 3 ? (std::vector<std::string>{"hello", "across"}) : std::vector<std::string>{"hello"});
    }
    // A message thread that finds no free slot ends without opening its
    // servers, and its start says so.
    struct Counts
    {
        int opened = 0;
        int destroyed = 0;
    } counts;
    msgserver_t server;
    msgserver_initialise(
        server, MSGNODE_TYPE_TCL_SERVER, &counts, [](void* user) { return ++static_cast<Counts*>(user)->opened > 0; },
        nullptr, [](void* user) { static_cast<Counts*>(user)->destroyed++; }, nullptr, nullptr);
    msgthread_t t;
    // The thread will try to attach a hub named "TCL" when started, which fails with every slot
    // taken.
    ASSERT_TRUE(msgthread_initialise(t, "TCL"));
    ASSERT_TRUE(msgthread_add_server(t, &server));
    EXPECT_FALSE(msgthread_start(t));
    EXPECT_TRUE(capture.Contains("Failed to attach message hub: TCL"));
    EXPECT_EQ(counts.opened, 0);
    // The server was never opened, yet the thread still lists it, so releasing the thread calls
    // its destroy callback once.
    msgthread_stop(t, nullptr, nullptr);
    msgthread_release(t);
    EXPECT_EQ(counts.destroyed, 1); // still listed, so released with the thread
    msgserver_release(server);

    // A detached hub's slot is not given out again.
    distributor_detach_hub(hubs[0]);
    EXPECT_EQ(distributor_attach_hub(string_make(names[15])), nullptr);
    // The nodes are deleted before the remaining hubs detach.
    for (Node* node : nodes)
        delete node;
    for (msghub_t* hub : hubs)
        distributor_detach_hub(hub);
}

TEST_F(MsgHub, RecordsThatAreNotMessagesAreDroppedSilently)
{
    msghub_t* load = distributor_attach_hub(string_make("LOAD"));
    ASSERT_NE(load, nullptr);
    Node node(MSGNODE_TYPE_UNKNOWN);
    ASSERT_TRUE(distributor_add_node(load, &node.node));
    msg_t* good = build("good");
    // A destination of 0 lets a message pushed straight into a channel reach every node on LOAD.
    good->dst_id = 0;
    u8 foreign[40] = {'n', 'o', 'p', 'e', 40};
    u8 short_size[32] = {'o', 'r', 'v', 'o', 16}; // only 16 bytes go into the channel
    u8 empty[32] = {'o', 'r', 'v', 'o', 0};
    capture.Clear();
    // msghub_send accepts all four records; the three byte arrays that are not messages are
    // dropped when LOAD is pumped.
    ASSERT_TRUE(msghub_send(main_hub, load, reinterpret_cast<const msg_t*>(foreign)));
    ASSERT_TRUE(msghub_send(main_hub, load, reinterpret_cast<const msg_t*>(short_size)));
    ASSERT_TRUE(msghub_send(main_hub, load, reinterpret_cast<const msg_t*>(empty)));
    ASSERT_TRUE(msghub_send(main_hub, load, good));
    distributor_pump(load);
    EXPECT_EQ(node.texts, std::vector<std::string>{"good"});
    // Nothing at all was logged: the dropped records cause no warning.
    EXPECT_TRUE(capture.Lines().empty());

    // After its hub detaches, the node is off every hub and senders find no
    // destination.
    distributor_detach_hub(load);
    EXPECT_EQ(node.node.hub, nullptr);
    Node sender(MSGNODE_TYPE_UNKNOWN);
    ASSERT_TRUE(distributor_add_node(main_hub, &sender.node));
    // The node's id is no longer on any hub, so the send is refused as an invalid destination.
    EXPECT_FALSE(msgnode_send_event(sender.node, node.node.id, build("gone")));
    EXPECT_TRUE(capture.Contains("Message destination invalid"));
}
