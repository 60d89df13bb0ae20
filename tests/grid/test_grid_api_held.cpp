// What the external API holds for clients that do not read, with real
// libzmq clients (and a bare one) on 127.0.0.1 and an ipc path, in a
// namespace of the test's own, while a program asks the grid's synchronise
// answer (some hundred KB here) without pause:
// - a subscriber that reads nothing (SUB and XSUB over TCP, SUB over ipc,
//   a bare ZeroMQ peer that stops reading, as a stopped process does): the
//   bytes ZeroMQ holds for the publisher stay within the allowance (the
//   budget beyond the largest answer), the subscriber is cut with one line,
//   a healthy subscriber beside it takes every answer, and what was held
//   is given back;
// - a SUB that connects again after its cut is cut again, its line one a
//   status period for all subscribers;
// - a subscriber sent only part of what is published (it subscribed to
//   part, or to nothing) is not counted behind by the rest;
// - a program that reads no replies (DEALER) holds its budget at most, its
//   next replies dropped with one line, and is answered again once it
//   reads; 200 such sockets of one program, with the longest envelopes,
//   hold 200 budgets at most.
#include "grid_bare_subscriber.h"
#include "grid_network_fixture.h"

#include "orvo/grid/grid_api_held.h"
#include "support/support_temp_dir.h"

#include <algorithm>
#include <cstring>

namespace
{
using namespace grid_test;

const char* const SERVER = "tcp://127.0.0.1:54544";
const char* const PUBLISHER = "tcp://127.0.0.1:54543";
const std::string SYNCHRONISE = R"({"msg_type": "Request", "msg_id": "SynchroniseMsg", "msg_ref_num": 5})";
// Photos in the grid: a synchronise answer of some hundred KB.
const int PHOTOS = 600;
// The publisher's budget in these tests: a few answers.
const u64 BUDGET = 1024 * 1024;

void* Socket(void* context, int type, int receive_hwm = 1000, int receive_buffer = -1)
{
    void* socket = zmq_socket(context, type);
    const int linger = 0, no_reconnect = -1;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(socket, ZMQ_RCVHWM, &receive_hwm, sizeof(receive_hwm));
    zmq_setsockopt(socket, ZMQ_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    // Connecting again after a cut is a case of its own.
    zmq_setsockopt(socket, ZMQ_RECONNECT_IVL, &no_reconnect, sizeof(no_reconnect));
    return socket;
}

bool Take(void* socket, std::string& text)
{
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    const bool taken = zmq_msg_recv(&frame, socket, ZMQ_DONTWAIT) >= 0;
    if (taken)
        text.assign(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
    zmq_msg_close(&frame);
    return taken;
}

// A subscriber of the publisher in a ZeroMQ context of its own: a healthy
// one (takes everything its ZeroMQ reads), or one that reads nothing (a
// queue of one message and the least buffer its system allows), with a
// monitor that tells when the node cut it.
class Subscriber
{
public:
    Subscriber(const std::string& endpoint, int type, bool stalled, bool reconnect = false,
               const std::string& subscription = "")
    {
        static int count = 0;
        const std::string monitor = "inproc://held-subscriber-" + std::to_string(++count);
        m_context = zmq_ctx_new();
        m_socket = Socket(m_context, type, stalled ? 1 : 100000, stalled ? 1 : -1);
        if (reconnect)
        {
            const int interval = 10;
            zmq_setsockopt(m_socket, ZMQ_RECONNECT_IVL, &interval, sizeof(interval));
        }
        m_monitor = Socket(m_context, ZMQ_PAIR);
        zmq_socket_monitor(m_socket, monitor.c_str(), ZMQ_EVENT_DISCONNECTED);
        zmq_connect(m_monitor, monitor.c_str());
        if (type == ZMQ_SUB)
            zmq_setsockopt(m_socket, ZMQ_SUBSCRIBE, subscription.data(), subscription.size());
        zmq_connect(m_socket, endpoint.c_str());
        if (type == ZMQ_XSUB)
        {
            const std::string message = "\x01" + subscription;
            zmq_send(m_socket, message.data(), message.size(), 0);
        }
    }
    ~Subscriber()
    {
        zmq_socket_monitor(m_socket, nullptr, 0);
        zmq_close(m_monitor);
        zmq_close(m_socket);
        zmq_ctx_term(m_context);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // The synchronise answers among what arrived since the last call.
    size_t Answers()
    {
        size_t answers = 0;
        std::string text;
        while (Take(m_socket, text))
            answers += text.find("\"msg_id\": \"SynchroniseMsg\"") != std::string::npos;
        return answers;
    }
    // Takes one message, if one came.
    bool TakeText(std::string& text) { return Take(m_socket, text); }
    bool TakeOne()
    {
        std::string text;
        return TakeText(text);
    }
    // Times its connection ended since the last call. Its ZeroMQ tells
    // only once it reads again: a queue it does not read, ZeroMQ does not
    // fill, nor read the connection.
    int Cuts()
    {
        int cuts = 0;
        zmq_msg_t event;
        zmq_msg_init(&event);
        while (zmq_msg_recv(&event, m_monitor, ZMQ_DONTWAIT) >= 0)
            cuts += zmq_msg_more(&event) ? 1 : 0; // the event's first frame
        zmq_msg_close(&event);
        return cuts;
    }

private:
    void* m_context = nullptr;
    void* m_socket = nullptr;
    void* m_monitor = nullptr;
};

struct GridApiHeld : NetworkFixture
{
    void* context = nullptr;
    void* program = nullptr; // a REQ socket asking
    size_t asked = 0;

    void SetUp() override
    {
        NetworkFixture::SetUp();
        networkoptions_t& options = *network_get_options();
        options.enable_api = true;
        stringbuffer_set(options.api_server_endpoint, S(SERVER));
        stringbuffer_set(options.api_publisher_endpoint, S(PUBLISHER));
        externalapi_check_status();
        ASSERT_TRUE(externalapi_is_open());
        grid.hooks.dispatch = gridmsg_handle;
        grid_update();
        gridcamera_t* camera = GridFixture::AddCamera("Nikon", "Z 9", "1", grid.local_node);
        ASSERT_NE(camera, nullptr);
        for (int i = 0; i < PHOTOS; ++i)
        {
            char uuid[40];
            std::snprintf(uuid, sizeof(uuid), "0f8e2a4c-0000-4000-8000-%012d", i);
            gridphoto_t* photo = GridFixture::AddPhoto(uuid, camera, grid.local_node);
            ASSERT_NE(photo, nullptr);
            stringbuffer_set(photo->computed_name, S("LVP_" + std::to_string(i) + "_a_name_of_some_length"));
            stringbuffer_set(photo->original_name, S("DSC_" + std::to_string(i) + ".NEF"));
            stringbuffer_set(photo->hash, S(std::string(64, 'a')));
        }
        context = zmq_ctx_new();
        program = Socket(context, ZMQ_REQ);
        zmq_connect(program, SERVER);
    }
    void TearDown() override
    {
        zmq_close(program);
        zmq_ctx_term(context);
        NetworkFixture::TearDown();
    }

    static const apipublisher_t& Publishing() { return externalapi_ctx.publishing; }
    static u64 Held() { return apiledger_bytes(Publishing().ledger); }

    // The program asks the synchronise answer and waits for its reply (the
    // answer is published before it), ticking the node and taking what the
    // healthy subscriber reads.
    bool Ask(const std::function<void()>& meanwhile)
    {
        ApiPaused();
        if (zmq_send(program, SYNCHRONISE.data(), SYNCHRONISE.size(), 0) < 0)
            return false;
        std::string reply;
        const bool answered = Until([&] {
            meanwhile();
            return Take(program, reply);
        });
        asked += answered;
        return answered && reply.find("\"Result\": true") != std::string::npos;
    }
};

// A subscriber that reads nothing, of each kind, beside a healthy one: it
// is cut once behind by its allowance, in one line, while the bytes held
// for the publisher stay within it; the healthy one takes every answer.
TEST_F(GridApiHeld, ASubscriberThatReadsNothingIsCutAndAHealthyOneTakesEveryAnswer)
{
    const lumivane_test::TempDir folder;
    const std::string ipc = "ipc://" + folder.File("publisher.ipc");
    struct case_t
    {
        const char* name;
        const char* why;
        std::string endpoint; // the publisher's
        int type;             // 0: a bare peer
    };
    const std::vector<case_t> cases = {
        {"SUB over TCP", "a studio's program that stopped reading", PUBLISHER, ZMQ_SUB},
        {"XSUB over TCP", "it subscribes by a message of its own", PUBLISHER, ZMQ_XSUB},
        {"SUB over ipc", "its system counts nothing it took: what was sent since it last took all counts",
         ipc, ZMQ_SUB},
        {"bare peer", "a stopped process: only its system takes, and the node resets it", PUBLISHER, 0},
    };
    externalapi_ctx.publishing.budget = BUDGET;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        stringbuffer_set(network_get_options()->api_publisher_endpoint, S(c.endpoint));
        externalapi_check_status();
        externalapi_ctx.publishing.line = {};
        log.Clear();
        ASSERT_TRUE(Until([] { return Publishing().subscribers.empty(); })) << "the last case's are gone";
        Subscriber healthy(c.endpoint, ZMQ_SUB, false);
        std::unique_ptr<Subscriber> stalled;
        std::unique_ptr<BareSubscriber> bare;
        if (c.type)
            stalled.reset(new Subscriber(c.endpoint, c.type, true));
        else
        {
            bare.reset(new BareSubscriber("127.0.0.1", 54543));
            ASSERT_TRUE(bare->Ready());
        }
        // Both counted once their connections are in.
        ASSERT_TRUE(Until([] { return Publishing().subscribers.size() == 2; }));
        const u64 cut_before = Publishing().cut;
        const u64 published_before = Publishing().published;
        externalapi_ctx.publishing.most_held = 0;
        size_t answers = 0;
        u64 answer_bytes = 0;
        asked = 0;
        const auto meanwhile = [&] { answers += healthy.Answers(); };
        // Until it is cut, and as many answers again after.
        size_t until_cut = 0;
        for (; Publishing().cut == cut_before; ++until_cut)
        {
            ASSERT_LT(until_cut, 200u) << "never cut";
            ASSERT_TRUE(Ask(meanwhile));
        }
        for (size_t round = 0; round < until_cut; ++round)
            ASSERT_TRUE(Ask(meanwhile));
        answer_bytes = (Publishing().published - published_before) / asked;
        // As the node counted each event it sent.
        const u64 most_held = Publishing().most_held;
        EXPECT_GT(answer_bytes, 100u * 1024) << "each answer is some hundred KB";
        EXPECT_EQ(Publishing().cut, cut_before + 1);
        EXPECT_EQ(log.Count("External API subscriber"), 1u) << "said once";
        EXPECT_TRUE(log.Contains("may leave behind; it may connect again"));
        // Held at worst: the budget, the largest answer, one answer the cut
        // one's queue took before ZeroMQ let it go, and the one published
        // (at least half the budget: the system holds the rest).
        EXPECT_GE(most_held, BUDGET / 2) << "it did fall behind";
        EXPECT_LE(most_held, BUDGET + EXTERNALAPI_LARGE_EVENT_BYTES + 2 * (answer_bytes + EXTERNALAPI_FRAME_COST));
        EXPECT_TRUE(Until([&] {
            answers += healthy.Answers();
            return answers == asked && Held() == 0;
        })) << answers << " of " << asked << " answers taken, " << Held() << " bytes held";
        EXPECT_TRUE(Until([&] {
            if (!stalled)
                return bare->Cut();
            stalled->Answers();
            return stalled->Cuts() > 0;
        })) << "its connection ended";
        EXPECT_EQ(Publishing().subscribers.size(), 1u);
    }
}

// A SUB that reads slowly (an answer for every eight asked) falls behind,
// is cut, finds it when it reads, connects again and is counted anew, and is
// cut again: its second line waits for the next status period, counted in it.
TEST_F(GridApiHeld, ASlowSubscriberConnectingAgainIsCutAgainWithoutAnotherLine)
{
    externalapi_ctx.publishing.budget = BUDGET;
    Subscriber slow(PUBLISHER, ZMQ_SUB, true, true);
    ASSERT_TRUE(Until([] { return Publishing().subscribers.size() == 1; }));
    int cuts = 0;
    const auto meanwhile = [&] { cuts += slow.Cuts(); };
    for (size_t round = 0; Publishing().cut < 2; ++round)
    {
        ASSERT_LT(round, 400u) << "not cut twice";
        ASSERT_TRUE(Ask(meanwhile));
        if (round % 8 == 0)
            slow.TakeOne();
    }
    EXPECT_TRUE(Until([&] {
        slow.Answers();
        cuts += slow.Cuts();
        return cuts >= 2;
    })) << "both cuts reached it";
    EXPECT_EQ(log.Count("External API subscriber"), 1u);
}

// A subscriber sent part of what is published (it subscribed to one kind
// of event, or to none) reads all it gets: never counted behind by the
// rest, never cut.
TEST_F(GridApiHeld, ASubscriberSentPartOfTheEventsIsNotCountedBehindByTheRest)
{
    externalapi_ctx.publishing.budget = BUDGET;
    // The beginning of an event as the publisher writes it, up to its type.
    std::string event;
    {
        Subscriber all(PUBLISHER, ZMQ_SUB, false);
        ASSERT_TRUE(Until([&] {
            gridnode_send(Node("api"), gridmsg_relay_custom_text_event(S("probe")));
            return all.TakeText(event);
        }));
    }
    ASSERT_NE(event.find("\"Event\""), std::string::npos) << event;
    Subscriber events(PUBLISHER, ZMQ_SUB, false, false, event.substr(0, event.find("\"Event\"") + 7));
    Subscriber nothing(PUBLISHER, ZMQ_XSUB, false, false, "nothing begins so");
    ASSERT_TRUE(Until([] { return Publishing().subscribers.size() == 2; }));
    // Beside each answer (a Response) an event, which the first takes.
    size_t sent = 0, taken = 0;
    const auto meanwhile = [&] {
        while (events.TakeOne())
            ++taken;
        nothing.Answers();
    };
    for (int round = 0; Publishing().published < 4 * BUDGET; ++round)
    {
        ASSERT_LT(round, 200) << "the answers are not published";
        ASSERT_TRUE(Ask(meanwhile));
        gridnode_send(Node("api"), gridmsg_relay_custom_text_event(S("between answers")));
        ++sent;
    }
    EXPECT_TRUE(Until([&] {
        meanwhile();
        return taken == sent;
    })) << taken << " of " << sent << " events taken";
    EXPECT_EQ(Publishing().cut, 0u);
    EXPECT_EQ(Publishing().subscribers.size(), 2u);
    EXPECT_FALSE(log.Contains("External API subscriber"));
}

// Sockets of one program on DEALERs, closed when the case ends.
struct Dealers
{
    std::vector<void*> sockets;
    ~Dealers()
    {
        for (void* socket : sockets)
            zmq_close(socket);
    }
};

// A program that sends a thousand requests at once and reads their answers
// only then, or whose ZeroMQ is slow to take them: their replies wait in
// this node (its system's buffers and the program's own hold a few), within
// the room nobody else needs, and every one comes.
TEST_F(GridApiHeld, AProgramSendingAThousandRequestsBeforeItReadsGetsEveryAnswer)
{
    externalapi_ctx.programs.line = {};
    const u64 dropped_before = externalapi_ctx.programs.dropped;
    Dealers dealers;
    void* dealer = Socket(context, ZMQ_DEALER, 1, 16 * 1024);
    ASSERT_EQ(zmq_connect(dealer, SERVER), 0);
    dealers.sockets.push_back(dealer);
    // A thousand: ZeroMQ keeps no more replies for one connection. Each
    // comes through four proxies (labels of 255 bytes), so that their
    // replies are more than the systems' buffers take.
    const int requests = 1000;
    const std::string label(255, 'l');
    for (int n = 0; n < requests; ++n)
    {
        for (int l = 0; l < 4; ++l)
            zmq_send(dealer, label.data(), label.size(), ZMQ_SNDMORE);
        zmq_send(dealer, "", 0, ZMQ_SNDMORE);
        zmq_send(dealer, "x", 1, 0);
    }
    // Every request handled, the replies waiting (more than the program's own bytes).
    EXPECT_TRUE(Until([&] { return externalapi_ctx.programs.most_held > 2 * EXTERNALAPI_PROGRAM_REPLY_BYTES; }))
        << externalapi_ctx.programs.most_held;
    Until([] { return false; }, 200);
    int answered = 0;
    std::string text;
    EXPECT_TRUE(Until([&] {
        while (Take(dealer, text))
            answered += text.find("\"Result\"") != std::string::npos ? 1 : 0;
        return answered == requests;
    })) << answered << " of " << requests;
    EXPECT_EQ(externalapi_ctx.programs.dropped, dropped_before);
    EXPECT_EQ(log.Count("reads none of its replies"), 0u);
}

// A program on a DEALER that reads none of its replies: the node holds its
// share of the programs' room at most (alone, half the room: one part is
// kept for a newcomer), drops the next with one line, and answers again
// once the program reads. 200 sockets of one program, each reply carrying
// the longest envelope back, fill the room past its half each with its own
// bytes, and hold no more.
TEST_F(GridApiHeld, AProgramThatReadsNoRepliesHoldsItsBudgetAndIsAnsweredOnceItReads)
{
    struct case_t
    {
        const char* name;
        int sockets;
        int labels;  // frames before the delimiter, each of 255 bytes
        int each;    // requests each socket sends between ticks
        int buffer;  // its system's receive buffer (one whose reading opens it again at once)
        bool reads;  // and then it reads
    };
    const std::vector<case_t> cases = {
        {"one DEALER", 1, 0, 200, 256 * 1024, true},
        {"200 DEALERs of one program, the longest envelopes", 200, EXTERNALAPI_MAX_ENVELOPE_FRAMES - 2, 1,
         16 * 1024, false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        externalapi_ctx.programs.line = {};
        // A small room, so that a program alone fills its share before
        // ZeroMQ's own bound (a thousand replies a connection) drops them.
        const u64 room = 256 * 1024;
        externalapi_ctx.programs.room = room;
        log.Clear();
        const u64 dropped_before = externalapi_ctx.programs.dropped;
        Dealers dealers;
        const auto id = [&](int i) { return std::string(c.name, 3) + "-" + std::to_string(i); };
        for (int i = 0; i < c.sockets; ++i)
        {
            void* dealer = Socket(context, ZMQ_DEALER, 1, c.buffer);
            zmq_setsockopt(dealer, ZMQ_ROUTING_ID, id(i).data(), id(i).size());
            ASSERT_EQ(zmq_connect(dealer, SERVER), 0);
            dealers.sockets.push_back(dealer);
        }
        const std::string label(255, 'l');
        const auto send = [&](void* dealer) {
            for (int l = 0; l < c.labels; ++l)
                zmq_send(dealer, label.data(), label.size(), ZMQ_SNDMORE);
            zmq_send(dealer, "", 0, ZMQ_SNDMORE);
            zmq_send(dealer, "x", 1, 0);
        };
        const auto held = [&](int i) { return apiprograms_held(externalapi_ctx.programs, id(i).data(), id(i).size()); };
        // Requests until every socket's replies are dropped, and some more
        // rounds: what is held then stays, as nothing is read.
        externalapi_ctx.programs.most_held = 0;
        u64 total_most = 0;
        int rounds_after = 0;
        for (int round = 0; rounds_after < 3; ++round)
        {
            ASSERT_LT(round, 4000) << "no reply dropped";
            for (void* dealer : dealers.sockets)
                for (int n = 0; n < c.each; ++n)
                    send(dealer);
            Until([] { return false; }, 1);
            u64 total = 0;
            for (int i = 0; i < c.sockets; ++i)
                total += held(i);
            total_most = std::max(total_most, total);
            rounds_after += externalapi_ctx.programs.dropped - dropped_before >= static_cast<u64>(c.sockets) * 4;
        }
        const u64 reply = 120 + static_cast<u64>(c.labels) * 255 + (c.labels + 2) * EXTERNALAPI_FRAME_COST;
        // As the node counted each reply it sent.
        const u64 most = externalapi_ctx.programs.most_held;
        const u64 own = EXTERNALAPI_PROGRAM_REPLY_BYTES;
        const u64 fill = c.sockets == 1 ? std::max(own, room / 2) : own;
        EXPECT_GE(most, fill - reply) << "its replies filled its share";
        EXPECT_LE(most, fill + reply) << "each socket";
        EXPECT_LE(total_most, std::max(room, static_cast<u64>(c.sockets) * (own + reply)));
        EXPECT_EQ(log.Count("reads none of its replies"), 1u) << "one line a status period";
        if (c.reads)
        {
            // It reads everything: nothing is held, and it is answered again.
            std::string text;
            ASSERT_TRUE(Until([&] {
                while (Take(dealers.sockets[0], text))
                {
                }
                return held(0) == 0;
            }));
            send(dealers.sockets[0]);
            bool answered = false;
            ASSERT_TRUE(Until([&] {
                while (Take(dealers.sockets[0], text))
                    answered = answered || text.find("\"Result\"") != std::string::npos;
                return answered;
            }));
        }
        // The program goes: what was held for its sockets is given back once
        // ZeroMQ has ended their 200 connections (a while in a slow build).
        for (void* dealer : dealers.sockets)
            zmq_close(dealer);
        dealers.sockets.clear();
        EXPECT_TRUE(Until([] { return externalapi_ctx.programs.programs.empty(); }, 60000))
            << externalapi_ctx.programs.programs.size() << " programs hold replies";
    }
}
} // namespace
