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
// - a reply is written whatever allocation fails;
// - what the API refuses: a request that names no message the grid's
//   dispatch routes, a request of several frames (refused whole with one
//   reply, none of its frames acted on), text after the JSON document, a
//   request over the socket's size limit; and the buffers that a large
//   request grew are given back after it;
// - a SetOptionsMsg is taken whole or answered false with nothing changed:
//   a member of another JSON type (null included) and each field the
//   options refuse, logged with its reason;
// - the log: one short line per request, at Debug for one carried out, at
//   Info for one refused; the whole texts at Trace.
#include "grid_network_fixture.h"

#include "orvo/core/core_json_reader.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "support/support_failing_allocator.h"
#include "support/support_folder_cases.h"
#include "support/support_temp_dir.h"
#include "support/support_validation_cases.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
using namespace grid_test;

const char* const SERVER = "tcp://127.0.0.1:54544";
const char* const PUBLISHER = "tcp://127.0.0.1:54543";
const std::string BOM = "\xEF\xBB\xBF";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A client's socket of the type, closed at once when the test ends.
void* ClientSocket(void* context, int type)
{
    void* socket = zmq_socket(context, type);
    const int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
    return socket;
}

// A client program of the API: a REQ socket for requests, a SUB socket for
// everything published.
class Client
{
public:
    Client()
    {
        m_context = zmq_ctx_new();
        m_req = ClientSocket(m_context, ZMQ_REQ);
        m_sub = ClientSocket(m_context, ZMQ_SUB);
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

    // Sends the request, after a pause (its refusal has a line of its own),
    // and ticks the node until the reply is in.
    bool Ask(const std::string& request, std::string& reply)
    {
        ApiPaused();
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

// A client on a DEALER socket, which the REP socket serves as it serves a
// REQ one (after an empty delimiter frame) but which may send anything,
// several frames and several requests at once, and sees every reply; a
// monitor tells when the node has closed its connection.
class RawClient
{
public:
    RawClient()
    {
        static int clients = 0;
        const std::string monitor = "inproc://api-client-monitor-" + std::to_string(++clients);
        m_context = zmq_ctx_new();
        m_dealer = ClientSocket(m_context, ZMQ_DEALER);
        m_monitor = ClientSocket(m_context, ZMQ_PAIR);
        zmq_socket_monitor(m_dealer, monitor.c_str(), ZMQ_EVENT_DISCONNECTED);
        zmq_connect(m_monitor, monitor.c_str());
        zmq_connect(m_dealer, SERVER);
    }
    ~RawClient()
    {
        zmq_socket_monitor(m_dealer, nullptr, 0);
        zmq_close(m_monitor);
        zmq_close(m_dealer);
        zmq_ctx_term(m_context);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // One request of these frames.
    bool Send(const std::vector<std::string>& frames)
    {
        ApiPaused();
        if (zmq_send(m_dealer, "", 0, ZMQ_SNDMORE) < 0)
            return false;
        for (size_t i = 0; i < frames.size(); ++i)
            if (zmq_send(m_dealer, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0) < 0)
                return false;
        return true;
    }
    // One message of exactly these frames, no delimiter put first.
    bool SendBare(const std::vector<std::string>& frames)
    {
        ApiPaused();
        for (size_t i = 0; i < frames.size(); ++i)
            if (zmq_send(m_dealer, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0) < 0)
                return false;
        return true;
    }
    // Ticks the node until the next reply is in: its frames after the
    // delimiter.
    bool Reply(std::vector<std::string>& frames)
    {
        return NetworkFixture::Until([&] { return Take(frames); });
    }
    // Ticks the node until it has closed this client's connection.
    bool Disconnected()
    {
        return NetworkFixture::Until([&] {
            zmq_msg_t event;
            zmq_msg_init(&event);
            bool disconnected = false;
            while (zmq_msg_recv(&event, m_monitor, ZMQ_DONTWAIT) >= 0)
            {
                u16 id = 0;
                if (!zmq_msg_more(&event))
                    continue; // the endpoint frame
                if (zmq_msg_size(&event) >= sizeof(id))
                    std::memcpy(&id, zmq_msg_data(&event), sizeof(id));
                disconnected = disconnected || id == ZMQ_EVENT_DISCONNECTED;
            }
            zmq_msg_close(&event);
            return disconnected;
        });
    }

private:
    bool Take(std::vector<std::string>& frames)
    {
        frames.clear();
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, m_dealer, ZMQ_DONTWAIT) < 0)
        {
            zmq_msg_close(&frame);
            return false;
        }
        // A message's parts arrive together: the rest is there.
        bool delimiter = true;
        do
        {
            if (!delimiter)
                frames.emplace_back(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
            delimiter = false;
            if (!zmq_msg_more(&frame))
                break;
        } while (zmq_msg_recv(&frame, m_dealer, ZMQ_DONTWAIT) >= 0);
        zmq_msg_close(&frame);
        return true;
    }

    void* m_context = nullptr;
    void* m_dealer = nullptr;
    void* m_monitor = nullptr;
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

typedef std::vector<std::pair<std::string, std::string>> members_t;

// The reply to whatever did not become a message the grid handles.
const members_t REFUSED = {{"msg_type", "Response"}, {"msg_id", "Unknown"}, {"msg_ref_num", "-1"}, {"Result", "false"}};

const std::string SHOOT_ALL =
    R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 7, "CameraSelection": "All"})";

// A ShootMsg for all cameras padded to about num_bytes with a member that
// names no field (which the builder leaves out), as one string or as an
// array of many small numbers (a value node each).
std::string PaddedShoot(size_t num_bytes, bool as_numbers)
{
    std::string padding;
    if (as_numbers)
    {
        padding = "[1";
        while (padding.size() + 2 < num_bytes)
            padding += ",1";
        padding += "]";
    }
    else
        padding = "\"" + std::string(num_bytes, 'x') + "\"";
    return R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 12, "CameraSelection": "All", "Padding": )" +
           padding + "}";
}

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
        {"unknown name", "an unknown name becomes id 0, which the grid would ignore: refused",
         R"({"msg_type": "Request", "msg_id": "NoSuchMsg", "msg_ref_num": 3})", "Unknown", "-1", false},
        {"a second document", "what follows the first would be ignored: the whole text is refused",
         SHOOT_ALL + R"({"msg_type": "Request", "msg_id": "FormatAllMsg"})", "Unknown", "-1", false},
        {"a zero byte and more", "the text must end with its document", SHOOT_ALL + std::string("\0{}", 3),
         "Unknown", "-1", false},
        {"blanks after the document", "a client may end its text with a line break", SHOOT_ALL + " \r\n\t",
         "ShootMsg", "7", true},
        {"event", "a program asks: anything but a Request is refused under its own id",
         R"({"msg_type": "Event", "msg_id": "ShootMsg", "msg_ref_num": 4})", "ShootMsg", "4", false},
        {"response", "a response copied from a reply asks nothing",
         R"({"msg_type": "Response", "msg_id": "SetPropertyMsg", "msg_ref_num": 5})", "SetPropertyMsg", "5", false},
        {"no type", "a request without its type is no Request", R"({"msg_id": "ShootMsg", "msg_ref_num": 6})",
         "ShootMsg", "6", false},
        {"a type no message has", "a misspelt type is no Request",
         R"({"msg_type": "request", "msg_id": "ShootMsg", "msg_ref_num": 6})", "ShootMsg", "6", false},
        {"field of the wrong type", "a selection that is a number cannot be built",
         R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": 5})", "Unknown", "-1", false},
        {"byte-order mark", "a request may begin with one", BOM + R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 5})",
         "ShootMsg", "5", true},
        {"no reference number", "a missing number is 0", R"({"msg_type": "Request", "msg_id": "CheckClocksMsg"})",
         "CheckClocksMsg", "0", true},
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

TEST_F(GridApi, AShootForAllIsAnsweredAndTheShootToTheOtherNodesIsPublished)
{
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    ASSERT_NE(GridFixture::AddCamera("Nikon", "Z 9", "1", grid.local_node), nullptr); // one that can shoot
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
// validation text the bounded engine refuses (no ERE, or too large) is
// answered false and never becomes the grid's option (the dispatch refuses
// it, logged with its reason); one it takes is taken, the slow texts of
// glibc among them, each over the node's real sockets.
TEST_F(GridApi, AFilenameValidationTheCamerasWouldRefuseIsNotTakenFromAProgram)
{
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    Client client;
    struct Case
    {
        std::string why;
        std::string decoded; // the text the member's value stands for
        const char* refusal; // null: taken
    };
    const char* const BACK_REFERENCE = "back-references are not supported";
    std::vector<Case> cases = {
        {"an ordinary pattern", "^LVP_[0-9]+", nullptr},
        {"a back-reference over an empty group", "(|)(\\1\\1)*", BACK_REFERENCE},
        {"a back-reference behind greedy groups", "(.*)(.*)(.*)(.*)(.*)\\5x", BACK_REFERENCE},
        // Fifteen characters that the old guard refused by their shape.
        {"stacked quantifiers", "^a+*+++++", nullptr},
        {"a literal backslash before a digit", "LVP\\\\1", nullptr},
    };
    for (const lumivane_test::SlowValidation& slow : lumivane_test::SlowValidations())
        cases.push_back({slow.why, slow.expression, slow.refusal});
    std::string kept;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why + ": " + c.decoded);
        log.Clear();
        std::string reply;
        // The text as a JSON string: only '"' and '\\' need escaping here.
        std::string json;
        for (char ch : c.decoded)
        {
            if (ch == '"' || ch == '\\')
                json += '\\';
            json += ch;
        }
        const std::string request =
            std::string(R"({"msg_type": "Request", "msg_id": "SetOptionsMsg", "GridFilenameValidation": ")") + json +
            "\"}";
        ASSERT_TRUE(client.Ask(request, reply));
        EXPECT_EQ(Parsed(reply).Get("Result"), c.refusal ? "false" : "true");
        if (!c.refusal)
            kept = c.decoded;
        EXPECT_EQ(Text(grid.options.filename_validation), kept);
        EXPECT_EQ(log.Count("Options not applied, GridFilenameValidation refused: \""), c.refusal ? 1u : 0u);
        if (c.refusal)
            EXPECT_EQ(log.Count(std::string("\" - ") + c.refusal), 1u);
    }
}

// The download folder a program names in a SetOptionsMsg is taken as the
// options file takes it ("~/Photos" became a folder named "~" under the
// working folder, and a line feed part of the folder's name): trimmed, "~/"
// this computer's home folder; a relative path, a control character or
// blanks (which would save no photo) refused, logged and answered false,
// with the folder kept. Another
// computer's SetOptionsMsg, as a master sends it over its link, never moves
// this computer's folder, whatever the text; its other options are taken.
TEST_F(GridApi, ADownloadFolderFromAProgramIsAFullPathAndAnotherComputersIsNeverTaken)
{
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    lumivane_test::TempDir home;
    const std::string home_path = std::filesystem::canonical(home.Path()).string();
    lumivane_test::HomeFolder home_folder(home_path);
    Client client;
    const std::string REFUSED = "Options not applied, GridPhotoPath refused: \"";
    const std::vector<lumivane_test::FolderText> cases = lumivane_test::FolderTexts(home_path, home_path);
    for (const lumivane_test::FolderText& c : cases)
    {
        SCOPED_TRACE(c.why);
        log.Clear();
        stringbuffer_set(grid.options.photo_path, S("/srv/before"));
        std::string reply;
        ASSERT_TRUE(client.Ask(std::string(R"({"msg_type": "Request", "msg_id": "SetOptionsMsg", "GridPhotoPath": )") +
                                   lumivane_test::JsonQuoted(c.text) + "}",
                               reply));
        // No folder at all is refused as the options dialog refuses it.
        const char* refusal = c.refusal                ? c.refusal
                              : c.taken.empty() ? "no folder is given, and without one no photo is saved"
                                                : nullptr;
        EXPECT_EQ(Parsed(reply).Get("Result"), refusal ? "false" : "true");
        EXPECT_EQ(Text(grid.options.photo_path), refusal ? "/srv/before" : c.taken);
        EXPECT_EQ(log.Count(REFUSED), refusal ? 1u : 0u);
        if (refusal)
            EXPECT_EQ(log.Count(std::string("\" - ") + refusal), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "~")) << "nothing named \"~\"";

    // A master's over its link.
    ASSERT_TRUE(Open());
    ScriptedPeer master(PeerAddress(0), 54600);
    ASSERT_NE(LinkPeer(master), nullptr);
    stringbuffer_set(grid.options.photo_path, S("/srv/own"));
    i32 limit = 30;
    for (const lumivane_test::FolderText& c : cases)
    {
        SCOPED_TRACE(c.why);
        Dispatch::List().clear();
        ++limit; // a change each time, which the node takes
        ASSERT_TRUE(master.Send(master.Message(MSGFIELD_SET_OPTIONS_MSG, MSG_TYPE_REQUEST,
                                               {Str(MSGFIELD_GRID_PHOTO_PATH, c.text),
                                                I32(MSGFIELD_GRID_LIVEVIEW_DATALIMIT, limit)})));
        ASSERT_TRUE(Until([&] { return Dispatch::Count(MSGFIELD_SET_OPTIONS_MSG) == 1; }));
        EXPECT_EQ(Text(grid.options.photo_path), "/srv/own");
        EXPECT_EQ(grid.options.liveview_data_limit, limit) << "the rest is taken";
    }
}

// A program's SetOptionsMsg is taken whole or not at all. A member of
// another JSON type than its field's (null, a number, a list or an object
// for a text; null, a number, a text or a list for a flag or a number) never
// becomes a message: answered as a request the grid does not act on, with
// the member named in the log. A field the options refuse is answered false
// under the request's own id, with one line per refused field and its
// reason. Either way no option changes, not even the fields beside it that
// were fine; a request whose every field is fine is taken and answered true.
TEST_F(GridApi, ASetOptionsMsgIsTakenWholeOrAnsweredFalseWithNothingChanged)
{
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    Client client;
    stringbuffer_set(grid.options.photo_path, S("/srv/before"));
    stringbuffer_set(grid.options.unique_tag, S("Before"));
    grid.options.auto_connect = false;
    grid.options.liveview_data_limit = 10;
    const auto options = [] {
        const gridoptions_t& o = grid.options;
        return Text(o.photo_path) + "|" + Text(o.filename_expression) + "|" + Text(o.filename_validation) + "|" +
               Text(o.unique_tag) + "|" + Text(o.barcode) + "|" + Text(o.default_storage) + "|" +
               Text(o.default_focus_mode) + "|" + std::to_string(o.generate_filename) +
               std::to_string(o.auto_connect) + std::to_string(o.auto_synchronise_time) +
               std::to_string(o.scan_sequence_num) + std::to_string(o.scan_batch_num) + "|" +
               std::to_string(o.liveview_data_limit);
    };
    const std::string NOT_BUILT = "Failed to build msg SetOptionsMsg from JSON: member ";
    const std::string long_text(4097, 'x');
    struct Case
    {
        std::string members; // beside a flag and a limit that are fine
        bool built;          // else refused before the grid
        std::vector<std::string> logged; // one line each
    };
    const std::vector<Case> cases = {
        {R"("GridPhotoPath": null)", false, {NOT_BUILT + "\"GridPhotoPath\" is null, not a value of its type"}},
        {R"("GridPhotoPath": 5)", false, {NOT_BUILT + "\"GridPhotoPath\" is not a string"}},
        {R"("GridPhotoPath": ["/srv/x"])", false, {NOT_BUILT + "\"GridPhotoPath\" is not a string"}},
        {R"("GridPhotoPath": {})", false, {NOT_BUILT + "\"GridPhotoPath\" is not a string"}},
        {R"("GridUniqueTag": null)", false, {NOT_BUILT + "\"GridUniqueTag\" is null"}},
        {R"("GridFilenameValidation": 1)", false, {NOT_BUILT + "\"GridFilenameValidation\" is not a string"}},
        {R"("GridScanBatchNum": null)", false, {NOT_BUILT + "\"GridScanBatchNum\" is null"}},
        {R"("GridScanBatchNum": 1)", false, {NOT_BUILT + "\"GridScanBatchNum\" is not true or false"}},
        {R"("GridScanBatchNum": "true")", false, {NOT_BUILT + "\"GridScanBatchNum\" is not true or false"}},
        {R"("GridScanBatchNum": [true])", false, {NOT_BUILT + "\"GridScanBatchNum\" is not true or false"}},
        {R"("GridScanBatchNum": {})", false, {NOT_BUILT + "\"GridScanBatchNum\" is not true or false"}},
        {R"("GridLiveviewDatalimit": null)", false, {NOT_BUILT + "\"GridLiveviewDatalimit\" is null"}},
        {R"("GridLiveviewDatalimit": "12")", false, {NOT_BUILT + "\"GridLiveviewDatalimit\" is not a whole number"}},
        {R"("GridLiveviewDatalimit": 1.5)", false, {NOT_BUILT + "\"GridLiveviewDatalimit\" is not a whole number"}},
        {R"("GridLiveviewDatalimit": [12])", false, {NOT_BUILT + "\"GridLiveviewDatalimit\" is not a whole number"}},
        {R"("GridLiveviewDatalimit": {})", false, {NOT_BUILT + "\"GridLiveviewDatalimit\" is not a whole number"}},
        {R"("GridFilenameValidation": "(a")", true,
         {"Options not applied, GridFilenameValidation refused: \"(a\" - a '(' without its ')'"}},
        {R"("GridFilenameValidation": "(.|..|...)*a(.|..|...){250}x")", true,
         {"Options not applied, GridFilenameValidation refused: \"(.|..|...)*a(.|..|...){250}x\" - too large"}},
        {R"("GridPhotoPath": "relative/x")", true,
         {"Options not applied, GridPhotoPath refused: \"relative/x\" - it is not a full path"}},
        {R"("GridPhotoPath": "/srv/a\nb")", true,
         {"Options not applied, GridPhotoPath refused: \"/srv/a\\x0Ab\" - the path holds a control character"}},
        {R"("GridPhotoPath": "/)" + std::string(4096, 'a') + "\"", true,
         {"Options not applied, GridPhotoPath refused: \"/aaaa"}},
        {R"("GridPhotoPath": " ")", true,
         {"Options not applied, GridPhotoPath refused: \" \" - no folder is given, and without one no photo is saved"}},
        {R"("GridBarcode": ")" + long_text + "\"", true,
         {"Options not applied, GridBarcode refused: \"xxx"}},
        {R"("GridUniqueTag": "Studio", "GridFilenameValidation": "(a", "GridDefaultFocusMode": ")" + long_text + "\"",
         true,
         {"GridFilenameValidation refused: \"(a\"",
          "GridDefaultFocusMode refused: \"xxx"}},
        {R"("GridPhotoPath": "/srv/after", "GridUniqueTag": "After", "GridFilenameValidation": "^LVP_[0-9]+")", true,
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.members.substr(0, 120));
        log.Clear();
        const std::string before = options();
        std::string reply;
        ASSERT_TRUE(client.Ask(R"({"msg_type": "Request", "msg_id": "SetOptionsMsg", "msg_ref_num": 9, )"
                               R"("GridAutoConnect": true, "GridLiveviewDatalimit": 20, )" +
                                   c.members + "}",
                               reply));
        const Parsed parsed(reply);
        const bool taken = c.built && c.logged.empty();
        EXPECT_EQ(parsed.Get("msg_id"), c.built ? "SetOptionsMsg" : "Unknown");
        EXPECT_EQ(parsed.Get("msg_ref_num"), c.built ? "9" : "-1");
        EXPECT_EQ(parsed.Get("Result"), taken ? "true" : "false");
        // The program's first refused field has the line of the period; the
        // others are counted into its next line.
        for (size_t i = 0; i < c.logged.size(); ++i)
            EXPECT_EQ(log.Count(c.logged[i]), i == 0 ? 1u : 0u) << c.logged[i];
        EXPECT_EQ(log.Count(" not applied, "), c.built && !c.logged.empty() ? 1u : 0u);
        EXPECT_EQ(refusalline_quiet(externalapi_ctx.node->refusals, LOGLEVEL_WARNING), c.built && !c.logged.empty() ? c.logged.size() - 1 : 0u);
        if (!taken)
        {
            EXPECT_EQ(options(), before) << "nothing of it applied";
            continue;
        }
        EXPECT_EQ(Text(grid.options.photo_path), "/srv/after");
        EXPECT_EQ(Text(grid.options.unique_tag), "After");
        EXPECT_EQ(Text(grid.options.filename_validation), "^LVP_[0-9]+");
        EXPECT_TRUE(grid.options.auto_connect);
        EXPECT_EQ(grid.options.liveview_data_limit, 20);
    }
}

// A null member never reaches the grid, whatever the message: left out, it
// would have carried the request out as if it had not named the field (a
// Single selection with no key, a switch with no side). Every kind the
// dispatch routes, with a null text, flag and number member each.
TEST_F(GridApi, ANullMemberRefusesARequestOfEveryKind)
{
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    Client client;
    const char* const members[] = {R"("CameraKey": null)", R"("Enable": null)", R"("GridSequenceNum": null)"};
    size_t kinds = 0;
    for (i32 id = 1; id < MSGFIELD_COUNT; ++id)
    {
        if (!gridmsg_is_routed(id))
            continue;
        ++kinds;
        const std::string name = Text(msgfield_to_str(id));
        for (const char* member : members)
        {
            SCOPED_TRACE(name + " " + member);
            Dispatch::List().clear();
            log.Clear();
            std::string reply;
            ASSERT_TRUE(client.Ask(R"({"msg_type": "Request", "msg_id": ")" + name +
                                       R"(", "msg_ref_num": 4, "CameraSelection": "Single", )" + member + "}",
                                   reply));
            EXPECT_EQ(Parsed(reply).members, REFUSED);
            EXPECT_TRUE(Dispatch::List().empty()) << "nothing reaches the grid";
            EXPECT_EQ(log.Count(std::string("Failed to build msg ") + name + " from JSON: member "), 1u);
            EXPECT_EQ(log.Count(" is null, not a value of its type"), 1u);
        }
    }
    EXPECT_GT(kinds, 30u) << "the grid's requests and events";
}

// An endpoint option that cannot be bound as written opens no socket: the
// log says which and why, nothing listens where ZeroMQ would have bound (a
// port it wraps or chooses), and the other socket stays. What binds is
// logged as ZeroMQ reads it back.
TEST_F(GridApi, AnEndpointThatCannotBeBoundAsWrittenOpensNothing)
{
    struct Case
    {
        bool server; // else the publisher
        const char* endpoint;
        std::string log;
        int listening; // the port that listens afterwards; 0: none
        int wrapped;   // a port nothing may listen on; 0: none
    };
    const Case cases[] = {
        {true, "tcp://127.0.0.1:99999999",
         "External API server endpoint refused, nothing opened: tcp://127.0.0.1:99999999 - the port must be a number "
         "from 1 to 65535",
         0, 57599},
        {false, "tcp://127.0.0.1:99999999",
         "External API publisher endpoint refused, nothing opened: tcp://127.0.0.1:99999999 - the port must be a "
         "number from 1 to 65535",
         0, 57599},
        {true, "tcp://127.0.0.1:0", "External API server endpoint refused, nothing opened: tcp://127.0.0.1:0 - the port",
         0, 0},
        {false, "tcp://203.0.113.9:54570",
         "External API publisher endpoint refused, nothing opened: tcp://203.0.113.9:54570 - 203.0.113.9 is not an "
         "address of this computer",
         0, 0},
        {true, "inproc://api", "External API server endpoint refused, nothing opened: inproc://api - only tcp://", 0,
         0},
        {true, "tcp://*:54571", "Opened External API req/rep server on:  tcp://0.0.0.0:54571", 54571, 0},
        {false, "tcp://lo:54572", "Opened External API event publisher on: tcp://127.0.0.1:54572", 54572, 0},
    };
    networkoptions_t& options = *network_get_options();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.endpoint);
        stringbuffer_set(options.api_server_endpoint, S(c.server ? c.endpoint : SERVER));
        stringbuffer_set(options.api_publisher_endpoint, S(c.server ? PUBLISHER : c.endpoint));
        log.Clear();
        externalapi_check_status();
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
        EXPECT_TRUE(externalapi_is_open());
        void* socket = c.server ? externalapi_ctx.server : externalapi_ctx.publisher;
        EXPECT_EQ(socket != nullptr, c.listening != 0);
        if (c.listening)
        {
            EXPECT_TRUE(Listening("127.0.0.1", c.listening));
        }
        if (c.wrapped)
        {
            EXPECT_FALSE(Listening("127.0.0.1", c.wrapped));
        }
        EXPECT_EQ(log.Count("Opened External API"), c.listening ? 1u : 0u) << "only the changed socket";
        // Put back for the next case: both sockets on their own endpoints.
        stringbuffer_set(options.api_server_endpoint, S(SERVER));
        stringbuffer_set(options.api_publisher_endpoint, S(PUBLISHER));
        externalapi_check_status();
        ASSERT_NE(externalapi_ctx.server, nullptr);
        ASSERT_NE(externalapi_ctx.publisher, nullptr);
    }
    // The sockets still serve.
    Client client;
    std::string reply;
    ASSERT_TRUE(client.Ask(SHOOT_ALL, reply));
    EXPECT_EQ(Parsed(reply).Get("Result"), "true");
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
    ScriptedPeer peer(PeerAddress(0), 54600);
    ASSERT_TRUE(peer.Bound());
    gridnode_t* remote = grid_find_node(S(PeerAddress(0)));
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

    // A publisher on an address this computer lacks gets no socket and is
    // logged; publishing drops its messages and the server goes on.
    stringbuffer_set(network_get_options()->api_publisher_endpoint, S("tcp://198.51.100.99:1"));
    externalapi_check_status();
    EXPECT_TRUE(log.Contains("External API publisher endpoint refused, nothing opened: tcp://198.51.100.99:1 - "
                             "198.51.100.99 is not an address of this computer"));
    EXPECT_EQ(externalapi_ctx.publisher, nullptr);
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

namespace
{
using namespace grid_test;

// The grid's own dispatch behind the recording one, with a link to another
// node: an operation that reached the grid goes out to it.
struct GridApiOnTheGrid : GridApi
{
    FakeLink other;

    gridcamera_t* camera = nullptr; // the other node's, Ready: a shot has one to fire

    void SetUp() override
    {
        GridApi::SetUp();
        grid.hooks.dispatch = Dispatch::RecordAndHandle;
        ASSERT_NE(other.Connect("198.51.100.2"), nullptr);
        camera = GridFixture::AddCamera("Nikon", "Z 9", "2", other.node);
        ASSERT_NE(camera, nullptr);
        grid_update();
        other.sent.clear();
        Dispatch::List().clear();
    }
    size_t SentToOther(i32 id) const
    {
        const std::vector<i32> ids = other.Ids();
        return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
    }
};

// A program asks with a Request, and with nothing else: every message the
// grid routes, sent as an event, a response, a type misspelt or none, is
// answered false under its own id and number, reaches nothing, and is said
// in one line. So it is through the computer that owns the camera named
// (this one) and through another (the other node's), whether its owner is
// linked or away; the same shot as a Request is taken where it can be.
TEST_F(GridApiOnTheGrid, OnlyARequestIsTakenWhateverItAsksAndWhereverItsOwnerIs)
{
    Client client;
    gridcamera_t* here = GridFixture::AddCamera("Canon", "EOS R5", "5", grid.local_node);
    ASSERT_NE(here, nullptr);
    ASSERT_NE(GridFixture::AddPhoto("their-photo", camera, other.node), nullptr);
    const std::vector<i32> ids = {
        MSGFIELD_SHOOT_MSG, MSGFIELD_SET_PROPERTY_MSG, MSGFIELD_RENAME_CAMERA_MSG, MSGFIELD_SET_CAMERA_GROUP_MSG,
        MSGFIELD_RENAME_NODE_MSG, MSGFIELD_RENAME_PHOTO_MSG, MSGFIELD_DELETE_MSG, MSGFIELD_DOWNLOAD_MSG,
        MSGFIELD_RESHOOT_MSG, MSGFIELD_ENABLE_LIVEVIEW_MSG, MSGFIELD_ENABLE_LIVEVIEW_ZOOM_MSG,
        MSGFIELD_ENABLE_LIVEVIEW_DOF_MSG, MSGFIELD_ENABLE_LIVEVIEW_RECORD_MSG, MSGFIELD_ENABLE_VIDEO_MSG,
        MSGFIELD_LIVEVIEW_FOCUS_MSG, MSGFIELD_LIVEVIEW_POSITION_MSG, MSGFIELD_LIVEVIEW_FPS_MSG,
        MSGFIELD_SET_SHUTTER_BUTTON_MSG, MSGFIELD_AUTOFOCUS_MSG, MSGFIELD_IDENTIFY_MSG, MSGFIELD_CONNECT_MSG,
        MSGFIELD_DISCONNECT_MSG, MSGFIELD_SET_OPTIONS_MSG, MSGFIELD_SET_SEQUENCE_NUM_MSG, MSGFIELD_SET_BATCH_NUM_MSG,
        MSGFIELD_SYNC_BATCH_NUM_MSG, MSGFIELD_DETECT_CAMERAS_MSG, MSGFIELD_FORMAT_ALL_MSG, MSGFIELD_SYNC_CLOCKS_MSG,
        MSGFIELD_CHECK_CLOCKS_MSG, MSGFIELD_REMOVE_NODE_MSG, MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSGFIELD_SYNCHRONISE_MSG,
        MSGFIELD_NETWORK_PING_MSG, MSGFIELD_TRANSFER_PHOTO_MSG, MSGFIELD_CAMERA_UPDATED_MSG,
    };
    // The type members a program may get wrong, and how the log names each.
    const std::vector<std::pair<std::string, std::string>> types = {
        {R"("msg_type": "Event", )", "Event"},
        {R"("msg_type": "Response", )", "Response"},
        {R"("msg_type": "request", )", "missing or unknown"},
        {"", "missing or unknown"},
    };
    for (bool away : {false, true})
    {
        other.node->status = away ? GRIDNODE_STATUS_DISCONNECTED : GRIDNODE_STATUS_READY;
        const std::vector<const gridcamera_t*> targets = {here, camera};
        for (const gridcamera_t* target : targets)
        {
            const bool owner = target == here;
            const std::string fields = R"("CameraSelection": "Single", "CameraKey": ")" + Key(target) +
                                       R"(", "PhotoSelection": "Single", "PhotoKey": "their-photo", )"
                                       R"("NodeKey": "198.51.100.2", "CameraName": "Front", "CameraGroup": "Wall", )"
                                       R"("NodeName": "Annex", "PhotoComputedName": "A.JPG", "Enable": true, )"
                                       R"("CameraPropertyType": "ISO", "CameraPropertyValue": "400", )"
                                       R"("CustomText": "take 3", "NetworkTimestamp": 1)";
            for (i32 id : ids)
            {
                const std::string name = Text(msgfield_to_str(id));
                for (const auto& type : types)
                {
                    SCOPED_TRACE(name + " sent " + (type.first.empty() ? "without a type" : type.first) +
                                 (owner ? " through its owner" : " through another computer") +
                                 (away ? ", the other computer away" : ", the other computer linked"));
                    Dispatch::List().clear();
                    other.sent.clear();
                    log.Clear();
                    const std::string request =
                        "{" + type.first + R"("msg_id": ")" + name + R"(", "msg_ref_num": 9, )" + fields + "}";
                    std::string reply;
                    ASSERT_TRUE(client.Ask(request, reply));
                    EXPECT_EQ(Parsed(reply).members, (members_t{{"msg_type", "Response"},
                                                                {"msg_id", name},
                                                                {"msg_ref_num", "9"},
                                                                {"Result", "false"}}));
                    EXPECT_TRUE(Dispatch::List().empty()) << "nothing reaches the grid";
                    EXPECT_TRUE(other.sent.empty()) << "nothing reaches the owner";
                    EXPECT_EQ(log.Count("API request " + name + " ref 9 refused (" + std::to_string(request.size()) +
                                        " bytes, its msg_type is " + type.second + ", not Request): Result false"),
                              1u);
                }
            }
            // The same shot as a Request reaches the grid, and fires where it can.
            SCOPED_TRACE(std::string("a shot as a Request") + (owner ? " through its owner" : " through another") +
                         (away ? ", the other computer away" : ", the other computer linked"));
            Dispatch::List().clear();
            other.sent.clear();
            std::string reply;
            ASSERT_TRUE(client.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 9, )"
                                   R"("CameraSelection": "Single", "CameraKey": ")" +
                                       Key(target) + "\"}",
                                   reply));
            EXPECT_EQ(Dispatch::Count(MSGFIELD_SHOOT_MSG), 1u);
            if (!owner)
            {
                EXPECT_EQ(SentToOther(MSGFIELD_SHOOT_MSG), away ? 0u : 1u);
                EXPECT_EQ(Parsed(reply).Get("Result"), away ? "false" : "true")
                    << "the other computer's camera fires while it is linked";
            }
        }
    }
}

TEST_F(GridApiOnTheGrid, ARequestThatNamesNoGridMessageIsRefusedAndActsOnNothing)
{
    Client client;
    // The fields of a shoot for every camera, under names the dispatch does
    // not route.
    const std::string fields = R"("msg_type": "Request", "msg_ref_num": 3, "CameraSelection": "All")";
    struct case_t
    {
        const char* name;
        const char* why;
        std::string id_member; // empty: none
        // How the log says it: a name that is no text is refused as a
        // member of the wrong type, before it is looked up.
        const char* refused = "names no grid message";
    };
    const std::vector<case_t> cases = {
        {"a typo", "\"ShotMsg\" for \"ShootMsg\"", R"("msg_id": "ShotMsg")"},
        {"no such name", "a name the grid never had", R"("msg_id": "NoSuchMsg")"},
        {"another case", "names are compared exactly", R"("msg_id": "shootmsg")"},
        {"no msg_id", "a client that forgot it", ""},
        {"an empty name", "", R"("msg_id": "")"},
        {"a number", "a name must be a string", R"("msg_id": 44)", "cannot be built"},
        {"null", "no name at all, written out", R"("msg_id": null)", "cannot be built"},
        {"id 0's own name", "\"Unknown\" is no message", R"("msg_id": "Unknown")"},
        {"a field's name", "CameraSelection is a field, not a message", R"("msg_id": "CameraSelection")"},
        {"a part of a message", "property parts travel inside PropertyUpdatedMsg",
         "\"msg_id\": \"" + Text(msgfield_to_str(MSGFIELD_PROPERTY_INFO_MSG)) + "\""},
        {"a message of another service", "discovery is not the grid's dispatch",
         "\"msg_id\": \"" + Text(msgfield_to_str(MSGFIELD_NETWORK_DISCOVERY_MSG)) + "\""},
        {"a message of the script service", "nor are the script thread's messages",
         "\"msg_id\": \"" + Text(msgfield_to_str(MSGFIELD_TCL_SERVER_MSG)) + "\""},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        Dispatch::List().clear();
        other.sent.clear();
        log.Clear();
        const std::string request = "{" + (c.id_member.empty() ? "" : c.id_member + ", ") + fields + "}";
        std::string reply;
        ASSERT_TRUE(client.Ask(request, reply));
        EXPECT_EQ(Parsed(reply).members, REFUSED);
        EXPECT_TRUE(Dispatch::List().empty()) << "nothing reaches the grid";
        EXPECT_TRUE(other.sent.empty());
        EXPECT_EQ(log.Count("API request refused (" + std::to_string(request.size()) + " bytes, " + c.refused + ")"),
                  1u);
    }

    // Its neighbours: the names the dispatch routes are handed over and
    // answered true, whatever the message then does.
    const std::vector<std::pair<std::string, i32>> routed = {
        {R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 3, "CameraSelection": "All"})",
         MSGFIELD_SHOOT_MSG},
        {R"({"msg_type": "Request", "msg_id": "RelayCustomTextMsg", "msg_ref_num": 3, "CustomText": "take 2"})",
         MSGFIELD_RELAY_CUSTOM_TEXT_MSG},
        {R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": 3, "NetworkTimestamp": 1})",
         MSGFIELD_NETWORK_PING_MSG},
        {R"({"msg_type": "Request", "msg_id": "PropertyUpdatedMsg", "msg_ref_num": 3})", MSGFIELD_PROPERTY_UPDATED_MSG},
    };
    for (const auto& request : routed)
    {
        SCOPED_TRACE(request.first);
        Dispatch::List().clear();
        other.sent.clear();
        std::string reply;
        ASSERT_TRUE(client.Ask(request.first, reply));
        const Parsed parsed(reply);
        EXPECT_EQ(parsed.Get("msg_id"), Text(msgfield_to_str(request.second)));
        EXPECT_EQ(parsed.Get("msg_ref_num"), "3");
        EXPECT_EQ(parsed.Get("Result"), "true");
        EXPECT_EQ(Dispatch::Count(request.second), 1u);
    }
    EXPECT_EQ(SentToOther(MSGFIELD_SHOOT_MSG), 0u) << "the last request was no shoot";
}

// What the grid cannot carry out is answered false: a shot that no camera
// can take (none connected, or their computer not answering) fires
// nothing, and a rename, a group, a node's rename or a photo's rename for a
// computer whose link is not Ready (Disconnected, Pending as it links again,
// Removed) changes nothing and asks nothing of it (it would take the
// request late, or never, and its word would undo it when it returns). The
// same requests with the camera Ready and its computer's link Ready are
// true.
TEST_F(GridApiOnTheGrid, AnOperationTheGridRefusesIsAnsweredFalse)
{
    Client client;
    gridphoto_t* photo = GridFixture::AddPhoto("their-photo", camera, other.node);
    ASSERT_NE(photo, nullptr);
    stringbuffer_set(photo->computed_name, S("BEFORE.JPG"));
    const std::string key = Key(camera);
    const std::string single = R"("CameraSelection": "Single", "CameraKey": ")" + key + "\"";
    const auto request = [](const std::string& id, const std::string& fields) {
        return R"({"msg_type": "Request", "msg_id": ")" + id + R"(", "msg_ref_num": 3, )" + fields + "}";
    };
    const std::string rename = request("RenameCameraMsg", single + R"(, "CameraName": "Front")");
    const std::string group = request("SetCameraGroupMsg", single + R"(, "CameraGroup": "Rig")");
    const std::string node_rename = request("RenameNodeMsg", R"("NodeKey": "198.51.100.2", "NodeName": "Annex")");
    const std::string photo_rename =
        request("RenamePhotoMsg", R"("PhotoSelection": "Single", "PhotoKey": "their-photo", "PhotoComputedName": "A.JPG")");
    struct operation_t
    {
        const char* name;
        std::string request;
        i32 sent;         // the message the other node is asked for when it is true
        const char* line; // the cause logged when its computer is not linked
    };
    const operation_t operations[] = {
        {"shot", SHOOT_ALL, MSGFIELD_SHOOT_MSG, "SHOOT: no camera can shoot"},
        {"rename", rename, MSGFIELD_RENAME_CAMERA_MSG, "Camera not renamed, its computer 198.51.100.2 is not linked"},
        {"group", group, MSGFIELD_SET_CAMERA_GROUP_MSG,
         "Camera group not set for 1 of the cameras, their computer is not linked"},
        {"node rename", node_rename, MSGFIELD_RENAME_NODE_MSG, "Node not renamed, it is not linked: 198.51.100.2"},
        {"photo rename", photo_rename, MSGFIELD_RENAME_PHOTO_MSG,
         "Photo not renamed, its computer 198.51.100.2 is not linked: BEFORE.JPG"},
    };
    struct state_t
    {
        const char* name;
        std::function<void()> set;
        bool linked;
    };
    const state_t states[] = {
        {"Ready", [&] { ASSERT_NE(other.Connect("198.51.100.2"), nullptr); }, true},
        {"Pending: linked again, not answered yet", [&] { ASSERT_NE(other.Connect("198.51.100.2", false), nullptr); },
         false},
        {"Disconnected", [&] { gridnode_disconnect(other.node); }, false},
        {"Removed", [&] { gridnode_remove(other.node); }, false},
    };
    for (const state_t& state : states)
    {
        for (const operation_t& operation : operations)
        {
            SCOPED_TRACE(std::string(operation.name) + ", its computer's link " + state.name);
            state.set();
            camera->status = GRIDCAMERA_STATUS_READY;
            stringbuffer_set(camera->name, S("Before"));
            stringbuffer_set(camera->group, S("Before"));
            stringbuffer_set(other.node->name, S("Before"));
            other.sent.clear();
            log.Clear();
            std::string reply;
            ASSERT_TRUE(client.Ask(operation.request, reply));
            EXPECT_EQ(Parsed(reply).Get("Result"), state.linked ? "true" : "false");
            EXPECT_EQ(SentToOther(operation.sent), state.linked ? 1u : 0u);
            EXPECT_EQ(log.Contains(operation.line), !state.linked) << operation.line;
            // Nothing changes here: another computer's records take its word.
            EXPECT_EQ(Text(camera->name), "Before");
            EXPECT_EQ(Text(camera->group), "Before");
            EXPECT_EQ(Text(other.node->name), "Before");
            EXPECT_EQ(Text(photo->computed_name), "BEFORE.JPG");
        }
    }
    // A shot at a camera that is not connected, its computer linked.
    for (gridcamera_status_t status : {GRIDCAMERA_STATUS_LOST, GRIDCAMERA_STATUS_DISCONNECTED})
    {
        SCOPED_TRACE(gridcamera_status_to_str(status).str);
        ASSERT_NE(other.Connect("198.51.100.2"), nullptr);
        camera->status = status;
        other.sent.clear();
        std::string reply;
        ASSERT_TRUE(client.Ask(SHOOT_ALL, reply));
        EXPECT_EQ(Parsed(reply).Get("Result"), "false");
        EXPECT_EQ(SentToOther(MSGFIELD_SHOOT_MSG), 0u);
    }
}

// A request that names a camera, a photo or a node that no node knows is
// answered false with one line of the log naming it, makes no record and
// sends nothing for what it names; what else it names is acted on. The same
// requests naming what is known are answered true.
TEST_F(GridApiOnTheGrid, ARequestNamingWhatNoNodeKnowsIsAnsweredFalseWithOneLine)
{
    Client client;
    const std::string known = Key(camera);
    const auto request = [](const std::string& id, const std::string& fields) {
        return R"({"msg_type": "Request", "msg_id": ")" + id + R"(", "msg_ref_num": 4, )" + fields + "}";
    };
    const auto single = [](const std::string& key) {
        return R"("CameraSelection": "Single", "CameraKey": ")" + key + R"(")";
    };
    const auto photo = [](const std::string& key) { return R"("PhotoSelection": "Single", "PhotoKey": ")" + key + R"(")"; };
    struct case_t
    {
        const char* name;
        std::string request;
        std::string line; // "": answered true, nothing logged of it
        i32 sent;         // the message the other node gets for what is known
        size_t times;     // how often
        std::string unknown_camera, unknown_photo, unknown_node; // never made a record
    };
    const std::vector<case_t> cases = {
        {"a shot of a key nobody has", request("ShootMsg", single("nope|x|1")),
         "ShootMsg names a camera that no node knows: \"nope|x|1\"", MSGFIELD_SHOOT_MSG, 0, "nope|x|1", "", ""},
        {"a shot of a simulated camera that is not there", request("ShootMsg", single("TEST mac|TEST Camera|9")),
         "ShootMsg names a camera that no node knows: \"TEST mac|TEST Camera|9\"", MSGFIELD_SHOOT_MSG, 0,
         "TEST mac|TEST Camera|9", "", ""},
        {"a shot of no key at all", request("ShootMsg", single("")), "ShootMsg names a camera that no node knows: \"\"",
         MSGFIELD_SHOOT_MSG, 0, "", "", ""},
        {"a shot of a known camera and an unknown one: the known one fires",
         request("ShootMsg", R"("CameraSelection": "Multiple", "CameraKeys": [")" + known + R"(", "nope|x|2"])"),
         "ShootMsg names a camera that no node knows: \"nope|x|2\"", MSGFIELD_SHOOT_MSG, 1, "nope|x|2", "", ""},
        {"a shot of two unknown cameras",
         request("ShootMsg", R"("CameraSelection": "Multiple", "CameraKeys": ["nope|x|3", "nope|x|4"])"),
         "ShootMsg names 2 cameras that no node knows, the first: \"nope|x|3\"", MSGFIELD_SHOOT_MSG, 0, "nope|x|4", "",
         ""},
        {"a rename", request("RenameCameraMsg", single("nope|x|5") + R"(, "CameraName": "Front")"),
         "RenameCameraMsg names a camera that no node knows: \"nope|x|5\"", MSGFIELD_RENAME_CAMERA_MSG, 0, "nope|x|5",
         "", ""},
        {"a group", request("SetCameraGroupMsg", single("nope|x|6") + R"(, "CameraGroup": "Rig")"),
         "SetCameraGroupMsg names a camera that no node knows: \"nope|x|6\"", MSGFIELD_SET_CAMERA_GROUP_MSG, 0,
         "nope|x|6", "", ""},
        {"a photo's rename", request("RenamePhotoMsg", photo("no-such-photo") + R"(, "PhotoComputedName": "A.JPG")"),
         "RenamePhotoMsg names a photo that no node knows: \"no-such-photo\"", MSGFIELD_RENAME_PHOTO_MSG, 0, "",
         "no-such-photo", ""},
        {"a photo's delete", request("DeleteMsg", photo("no-such-photo")),
         "DeleteMsg names a photo that no node knows: \"no-such-photo\"", MSGFIELD_DELETE_MSG, 0, "", "no-such-photo",
         ""},
        {"a node's rename", request("RenameNodeMsg", R"("NodeKey": "198.51.100.77", "NodeName": "Annex")"),
         "RenameNodeMsg names a node that no node knows: \"198.51.100.77\"", MSGFIELD_RENAME_NODE_MSG, 0, "", "",
         "198.51.100.77"},
        {"a node's removal", request("RemoveNodeMsg", R"("NodeKey": "198.51.100.77")"),
         "RemoveNodeMsg names a node that no node knows: \"198.51.100.77\"", MSGFIELD_REMOVE_NODE_MSG, 0, "", "",
         "198.51.100.77"},
        {"a shot of the known camera", request("ShootMsg", single(known)), "", MSGFIELD_SHOOT_MSG, 1, "", "", ""},
        {"a rename of the known camera", request("RenameCameraMsg", single(known) + R"(, "CameraName": "Front")"), "",
         MSGFIELD_RENAME_CAMERA_MSG, 1, "", "", ""},
        {"a rename of the known node", request("RenameNodeMsg", R"("NodeKey": "198.51.100.2", "NodeName": "Annex")"),
         "", MSGFIELD_RENAME_NODE_MSG, 1, "", "", ""},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        camera->status = GRIDCAMERA_STATUS_READY;
        other.sent.clear();
        log.Clear();
        const u64 nodes = grid_num_nodes();
        std::string reply;
        ASSERT_TRUE(client.Ask(c.request, reply));
        EXPECT_EQ(Parsed(reply).Get("Result"), c.line.empty() ? "true" : "false");
        EXPECT_EQ(SentToOther(c.sent), c.times);
        EXPECT_EQ(log.Count("that no node knows"), c.line.empty() ? 0u : 1u);
        if (!c.line.empty())
        {
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        }
        EXPECT_EQ(grid_lookup_camera(S(c.unknown_camera)), nullptr);
        EXPECT_EQ(grid_lookup_photo(S(c.unknown_photo)), nullptr);
        EXPECT_EQ(grid_lookup_node(S(c.unknown_node)), nullptr);
        EXPECT_EQ(grid_num_nodes(), nodes) << "a request makes no record";
    }
}

TEST_F(GridApiOnTheGrid, AMultiFrameRequestIsRefusedWholeWithOneReply)
{
    struct case_t
    {
        const char* name;
        const char* why;
        std::vector<std::string> frames;
    };
    const std::vector<case_t> cases = {
        {"a shoot, then text that is not JSON", "the shoot must not fire while the whole is refused",
         {SHOOT_ALL, "not json"}},
        {"two shoots", "either alone would fire", {SHOOT_ALL, SHOOT_ALL}},
        {"fifty shoots", "one reply, and no failed send for the other forty-nine", std::vector<std::string>(50, SHOOT_ALL)},
        {"an empty frame, then a shoot", "an empty frame is a request only when it is the whole message",
         {"", SHOOT_ALL}},
        {"a shoot, then an empty frame", "", {SHOOT_ALL, ""}},
    };
    RawClient client;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        Dispatch::List().clear();
        other.sent.clear();
        log.Clear();
        ASSERT_TRUE(client.Send(c.frames));
        // A plain request right behind it: every reply to the first comes
        // before the reply to the second.
        ASSERT_TRUE(client.Send({R"({"msg_type": "Request", "msg_id": "CheckClocksMsg", "msg_ref_num": 11})"}));
        std::vector<std::string> first, second;
        ASSERT_TRUE(client.Reply(first));
        ASSERT_TRUE(client.Reply(second));
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(Parsed(first[0]).members, REFUSED);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(Parsed(second[0]).Get("msg_ref_num"), "11") << "the next reply answers the next request";
        EXPECT_EQ(Dispatch::Count(MSGFIELD_SHOOT_MSG), 0u) << "no frame reached the grid";
        EXPECT_EQ(Dispatch::List().size(), 1u) << "only the plain request did";
        EXPECT_EQ(SentToOther(MSGFIELD_SHOOT_MSG), 0u) << "no camera of the other node was asked to shoot";
        EXPECT_EQ(SentToOther(MSGFIELD_CHECK_CLOCKS_MSG), 1u);
        EXPECT_EQ(log.Count(std::to_string(c.frames.size()) + " frames): Result false"), 1u);
        EXPECT_FALSE(log.Contains("Failed to send External API message"));
    }

    // The same shoot in a frame of its own fires, through the same path.
    Dispatch::List().clear();
    ASSERT_TRUE(client.Send({SHOOT_ALL}));
    std::vector<std::string> reply;
    ASSERT_TRUE(client.Reply(reply));
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(Parsed(reply[0]).Get("Result"), "true");
    EXPECT_EQ(SentToOther(MSGFIELD_SHOOT_MSG), 1u);
}

// What a REP socket does with a message's envelope, the server does: a
// message without an empty delimiter frame has no one to answer and is
// dropped, none of it acted on, and the next request is answered as ever;
// the frames before the delimiter (a proxy's labels) come back with the
// reply, in order; an envelope longer than the server keeps, or with a
// label longer than a routing id, is dropped too.
TEST_F(GridApiOnTheGrid, AMessageWithoutItsEnvelopeIsDroppedAndLabelsComeBackWithTheReply)
{
    struct case_t
    {
        const char* name;
        std::vector<std::string> frames; // as sent, no delimiter added
        std::vector<std::string> reply;  // the reply's frames before its text; none: no reply
        bool answered;
    };
    std::vector<std::string> too_long(size_t(EXTERNALAPI_MAX_ENVELOPE_FRAMES), "hop");
    too_long.push_back("");
    too_long.push_back(SHOOT_ALL);
    const std::vector<case_t> cases = {
        {"a request without the delimiter", {SHOOT_ALL}, {}, false},
        {"an empty frame alone", {""}, {}, false},
        {"a label and a request, no delimiter", {"hop", SHOOT_ALL}, {}, false},
        {"two empty frames, the second the last", {"hop", ""}, {}, false},
        {"a label before the delimiter", {"hop", "", SHOOT_ALL}, {"hop", ""}, true},
        {"two labels", {"a", "b", "", SHOOT_ALL}, {"a", "b", ""}, true},
        {"more labels than are kept", too_long, {}, false},
        {"a label of 255 bytes, the longest routing id", {std::string(255, 'l'), "", SHOOT_ALL},
         {std::string(255, 'l'), ""}, true},
        {"a label longer than any routing id", {std::string(256, 'l'), "", SHOOT_ALL}, {}, false},
    };
    RawClient client;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dispatch::List().clear();
        other.sent.clear();
        ASSERT_TRUE(client.SendBare(c.frames));
        ASSERT_TRUE(client.Send({R"({"msg_type": "Request", "msg_id": "CheckClocksMsg", "msg_ref_num": 11})"}));
        std::vector<std::string> reply;
        ASSERT_TRUE(client.Reply(reply));
        if (c.answered)
        {
            // RawClient takes the first frame for the delimiter: here a label.
            std::vector<std::string> envelope(reply.begin(), reply.end() - 1);
            std::vector<std::string> expected(c.reply.begin() + 1, c.reply.end());
            EXPECT_EQ(envelope, expected);
            EXPECT_EQ(Parsed(reply.back()).Get("msg_ref_num"), "7");
            EXPECT_EQ(Parsed(reply.back()).Get("Result"), "true");
            EXPECT_EQ(Dispatch::Count(MSGFIELD_SHOOT_MSG), 1u);
            ASSERT_TRUE(client.Reply(reply));
        }
        else
            EXPECT_EQ(Dispatch::Count(MSGFIELD_SHOOT_MSG), 0u) << "nothing of it reached the grid";
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(Parsed(reply[0]).Get("msg_ref_num"), "11") << "the next request is answered";
        EXPECT_EQ(SentToOther(MSGFIELD_CHECK_CLOCKS_MSG), 1u);
    }
}

// The capacities of every buffer of the API's record.
struct Capacities
{
    u64 text, reader_text, reader_values, builder, writer_scratch, writer_own;

    static Capacities Now()
    {
        const externalapi_state_t& api = externalapi_ctx;
        return {api.text.storage.capacity,
                api.reader.text.storage.capacity,
                api.reader.values.capacity * sizeof(json_value_t),
                static_cast<u64>(api.builder.capacity),
                api.writer.scratch.storage.capacity,
                api.writer.own.storage.capacity};
    }
    // Each buffer by name.
    std::vector<std::pair<const char*, u64>> Named() const
    {
        return {{"request and reply text", text}, {"reader's text", reader_text},   {"reader's values", reader_values},
                {"message builder", builder},     {"writer's scratch", writer_scratch}, {"writer's own text", writer_own}};
    }
    // Each buffer that holds more than the API keeps.
    std::vector<std::string> Large() const
    {
        std::vector<std::string> large;
        for (const auto& buffer : Named())
            if (buffer.second > EXTERNALAPI_KEPT_BUFFER_BYTES)
                large.push_back(std::string(buffer.first) + ": " + std::to_string(buffer.second));
        return large;
    }
};

// What the buffers held while the last request was dispatched.
Capacities& AtDispatch()
{
    static Capacities capacities;
    return capacities;
}

void MeasureAndHandle(gridnode_t* sender, const msg_t* msg)
{
    AtDispatch() = Capacities::Now();
    Dispatch::RecordAndHandle(sender, msg);
}

TEST_F(GridApiOnTheGrid, ARequestOverTheLimitEndsItsConnectionAndLargeBuffersAreGivenBack)
{
    grid.hooks.dispatch = MeasureAndHandle;

    // Over the limit: ZeroMQ closes the client's connection, and nothing of
    // the request reaches this node.
    {
        RawClient client;
        ASSERT_TRUE(client.Send({PaddedShoot(static_cast<size_t>(EXTERNALAPI_MAX_REQUEST_BYTES), false)}));
        EXPECT_TRUE(client.Disconnected());
    }
    EXPECT_TRUE(Dispatch::List().empty());
    EXPECT_EQ(SentToOther(MSGFIELD_SHOOT_MSG), 0u);
    EXPECT_EQ(Capacities::Now().Large(), std::vector<std::string>{});

    // Under it: served, and afterwards every buffer is small again.
    const std::string long_text(1 << 20, 't');
    struct case_t
    {
        const char* name;
        std::string request;
        u64 grew;                        // at least this, while it was handled
        u64 Capacities::*buffer;         // in this buffer
        bool taken = true;               // else refused by the grid: a text longer than the cameras take
    };
    const std::vector<case_t> cases = {
        {"a long text member, just under the limit",
         PaddedShoot(static_cast<size_t>(EXTERNALAPI_MAX_REQUEST_BYTES) - 200, false), 3u << 20,
         &Capacities::reader_text},
        {"many small values", PaddedShoot(256 << 10, true), 100000 * sizeof(json_value_t),
         &Capacities::reader_values},
        {"a custom text longer than the cameras take, built and refused",
         R"({"msg_type": "Request", "msg_id": "RelayCustomTextMsg", "msg_ref_num": 12, "CustomText": ")" + long_text +
             "\"}",
         1u << 20, &Capacities::builder, false},
    };
    Client client;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dispatch::List().clear();
        std::string reply;
        ASSERT_TRUE(client.Ask(c.request, reply));
        EXPECT_EQ(Parsed(reply).Get("msg_ref_num"), "12");
        EXPECT_EQ(Parsed(reply).Get("Result"), c.taken ? "true" : "false");
        ASSERT_EQ(Dispatch::List().size(), 1u);
        EXPECT_GE(AtDispatch().*c.buffer, c.grew) << "the request did grow the buffer";
        EXPECT_EQ(Capacities::Now().Large(), std::vector<std::string>{}) << "every buffer is small again";
    }
    // The shrunk buffers serve the next request as before.
    other.sent.clear();
    std::string reply;
    ASSERT_TRUE(client.Ask(SHOOT_ALL, reply));
    EXPECT_EQ(Parsed(reply).Get("Result"), "true");
    EXPECT_EQ(SentToOther(MSGFIELD_SHOOT_MSG), 1u);
}

// The API's endpoints, with real sockets and files: ZeroMQ deletes whatever
// an ipc path names before it binds, and lets a second socket take the first
// one's file without a word. A file there is refused and survives; an
// endpoint that takes the place of the other API socket's or of the node's
// own is refused (whichever opens second), and the one that holds it goes on
// serving; the socket files the API made go when it closes; and a long
// endpoint text is quoted cut, on one line.
TEST_F(GridApi, EndpointsThatWouldDeleteAFileOrTakeAnotherSocketsPlaceAreRefused)
{
    const lumivane_test::TempDir folder;
    const std::string victim = folder.File("victim.txt");
    std::ofstream(victim) << "keep me";
    const std::string shared = "ipc://" + folder.File("api.ipc");
    const std::string huge = "tcp://127.0.0.1:" + std::string(100 * 1024, '5');
    networkoptions_t& options = *network_get_options();
    struct case_t
    {
        const char* name;
        std::string publisher, server;
        bool network; // the node listens on its own endpoint first
        const char* refused; // the line of the endpoint refused; null: none
        bool publisher_open, server_open;
    };
    const std::vector<case_t> cases = {
        {"a text file", "ipc://" + victim, SERVER, false,
         "External API publisher endpoint refused, nothing opened: ipc://", false, true},
        {"one ipc path for both", shared, shared, false,
         "it takes the place of the External API publisher's endpoint", true, false},
        {"one port for both", "tcp://*:54547", "tcp://127.0.0.1:54547", false,
         "it takes the place of the External API publisher's endpoint", true, false},
        {"the node's own port", PUBLISHER, "tcp://*:" + std::to_string(NODE_PORT), true,
         "it takes the place of the node's own endpoint", true, false},
        {"a 100 kB endpoint", PUBLISHER, huge, false, "External API server endpoint refused, nothing opened: ", true,
         false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        options.enable_api = false;
        externalapi_check_status();
        if (c.network)
            ASSERT_TRUE(Open());
        stringbuffer_set(options.api_publisher_endpoint, S(c.publisher));
        stringbuffer_set(options.api_server_endpoint, S(c.server));
        options.enable_api = true;
        log.Clear();
        externalapi_check_status();
        EXPECT_EQ(externalapi_ctx.publisher != nullptr, c.publisher_open);
        EXPECT_EQ(externalapi_ctx.server != nullptr, c.server_open);
        size_t refusals = 0;
        for (const std::string& line : log.Lines())
        {
            if (line.find("refused, nothing opened") == std::string::npos)
                continue;
            ++refusals;
            EXPECT_NE(line.find(c.refused), std::string::npos) << line.substr(0, 300);
            EXPECT_LT(line.size(), 600u) << "an endpoint is quoted cut";
            EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
        }
        EXPECT_EQ(refusals, 1u);
        EXPECT_EQ(ReadText(victim), "keep me") << "the file survives";
        if (c.network)
        {
            options.enable_network = false;
            network_check_status();
        }
    }

    // The one on the shared path goes on publishing, and the API's socket
    // files go with it when it closes.
    stringbuffer_set(options.api_publisher_endpoint, S(shared));
    stringbuffer_set(options.api_server_endpoint, S("ipc://" + folder.File("server.ipc")));
    options.enable_api = false;
    externalapi_check_status();
    options.enable_api = true;
    externalapi_check_status();
    ASSERT_TRUE(std::filesystem::is_socket(folder.File("api.ipc")));
    ASSERT_TRUE(std::filesystem::is_socket(folder.File("server.ipc")));
    void* context = zmq_ctx_new();
    void* subscriber = ClientSocket(context, ZMQ_SUB);
    zmq_setsockopt(subscriber, ZMQ_SUBSCRIBE, "", 0);
    ASSERT_EQ(zmq_connect(subscriber, shared.c_str()), 0);
    bool heard = false;
    EXPECT_TRUE(NetworkFixture::Until([&] {
        gridnode_send(Api(), gridmsg_relay_custom_text_event(S("on the shared path")));
        char buffer[4096];
        const int n = zmq_recv(subscriber, buffer, sizeof(buffer), ZMQ_DONTWAIT);
        heard = n > 0 && std::string(buffer, static_cast<size_t>(std::min<int>(n, sizeof(buffer))))
                                 .find("on the shared path") != std::string::npos;
        return heard;
    }));
    zmq_close(subscriber);
    zmq_ctx_term(context);
    options.enable_api = false;
    externalapi_check_status();
    EXPECT_FALSE(std::filesystem::exists(folder.File("api.ipc")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("server.ipc")));

    // The node's own endpoint opened after the API holds its port: refused.
    stringbuffer_set(options.api_publisher_endpoint, S("tcp://*:54549"));
    stringbuffer_set(options.api_server_endpoint, S(SERVER));
    options.enable_api = true;
    externalapi_check_status();
    ASSERT_NE(externalapi_ctx.publisher, nullptr);
    log.Clear();
    EXPECT_FALSE(Open(NODE_ADDRESS, 54549));
    EXPECT_TRUE(log.Contains(std::string("Network endpoint refused, nothing opened: tcp://") + NODE_ADDRESS +
                             ":54549 - it takes the place of the External API publisher's endpoint"));
    EXPECT_TRUE(Open(NODE_ADDRESS, NODE_PORT)) << "its own port is its own";
}

// A request carried out is routine work: its short line is at Debug (off
// by default), one a request; a refused one's at Info (once a status period
// for the program); the whole texts at Trace.
TEST_F(GridApi, EachRequestIsOneShortLineAtInfoOrDebugAndWholeAtTrace)
{
    const std::string padding(64 << 10, 'p');
    struct case_t
    {
        const char* name;
        std::vector<std::string> frames;
        const char* summary;
        bool carried_out = false; // its line at Debug
    };
    const std::vector<case_t> cases = {
        {"a shoot", {SHOOT_ALL}, "API request ShootMsg Request ref 7 (", true},
        {"a long request", {PaddedShoot(padding.size(), false)}, "API request ShootMsg Request ref 12 (", true},
        {"an event", {R"({"msg_type": "Event", "msg_id": "ShootMsg", "msg_ref_num": 4})"},
         "API request ShootMsg ref 4 refused ("},
        {"text that is not JSON", {"hello " + padding},
         "bytes, not JSON at line 1, column 1: not an object or an array (JSON error 2)): Result false"},
        {"a misspelt word on the second line", {"{\"msg_id\": \"ShootMsg\",\n \"x\": tru}"},
         "bytes, not JSON at line 2, column 10: not true, false or null (JSON error 126)): Result false"},
        {"a request cut short", {"{\"msg_id\": \"ShootMsg\", "},
         "bytes, not JSON at line 1, column 24: the text ends inside the document (JSON error 3)): Result false"},
        {"a root that is no object", {"[" + SHOOT_ALL + "]"}, "bytes, not a JSON object): Result false"},
        {"a field of the wrong type", {R"({"msg_id": "ShootMsg", "CameraSelection": 5})"},
         "bytes, cannot be built): Result false"},
        {"no grid message", {R"({"msg_id": "ShotMsg"})"}, "bytes, names no grid message): Result false"},
        {"text after the document", {SHOOT_ALL + "{}"}, "bytes, not JSON at line 1, column "},
        {"several frames", {SHOOT_ALL, padding}, "bytes, 2 frames): Result false"},
    };
    enum mode_t
    {
        BY_DEFAULT,
        WITH_DEBUG,
        WITH_TRACE,
    };
    for (mode_t mode : {BY_DEFAULT, WITH_DEBUG, WITH_TRACE})
    {
        const bool trace = mode == WITH_TRACE;
        log_enable(LOGLEVEL_DEBUG, LOGMODULE_APP, mode != BY_DEFAULT);
        log_enable(LOGLEVEL_TRACE, LOGMODULE_APP, trace);
        RawClient client;
        for (const case_t& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (mode == BY_DEFAULT ? "" : trace ? ", with Trace" : ", with Debug"));
            log.Clear();
            ASSERT_TRUE(client.Send(c.frames));
            std::vector<std::string> reply;
            ASSERT_TRUE(client.Reply(reply));
            ASSERT_EQ(reply.size(), 1u);
            std::string all;
            for (const std::string& line : log.Lines())
                all += line + "\n";
            const size_t lines = mode == BY_DEFAULT && c.carried_out ? 0u : 1u;
            EXPECT_EQ(log.Count("): Result "), lines) << "one summary line\n" << all;
            EXPECT_EQ(log.Count(c.summary), lines) << all;
            if (!trace)
            {
                // Every line whole, with its header: no bare code of the
                // JSON reader, no empty line.
                for (const std::string& line : log.Lines())
                {
                    EXPECT_EQ(line.compare(0, 1, "["), 0) << all;
                    EXPECT_EQ(line.find("JSON error ("), std::string::npos) << all;
                }
                // Nothing of the client's text.
                EXPECT_LT(all.size(), 600u) << all;
                EXPECT_EQ(all.find(std::string(100, 'p')), std::string::npos);
                EXPECT_FALSE(log.Contains("Sending API response"));
                continue;
            }
            // Whole, on one line: the log escapes their line breaks.
            const auto escaped = [](const std::string& text) {
                stringbuffer_t out;
                stringbuffer_initialise(out);
                EXPECT_TRUE(log_escape_append(out, string_make(text.data(), text.size())));
                const std::string result(out.str, out.length);
                stringbuffer_release(out);
                return result;
            };
            for (const std::string& frame : c.frames)
                EXPECT_NE(all.find(escaped(frame)), std::string::npos) << "the whole request";
            EXPECT_NE(all.find(escaped(reply[0])), std::string::npos) << "the whole reply";
            for (const std::string& line : log.Lines())
                EXPECT_EQ(line.compare(0, 1, "["), 0) << "one line each";
        }
    }
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_APP, false);
    log_enable(LOGLEVEL_TRACE, LOGMODULE_APP, false);
}
} // namespace
