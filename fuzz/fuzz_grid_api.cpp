// One request of the external API through one serve step, without the
// socket: whatever the bytes, exactly one reply comes back, beginning with
// the byte-order mark and holding a JSON object of "msg_type" "Response",
// "msg_id", "msg_ref_num" and "Result", Result true exactly when a message
// of an id the grid's dispatch routes reached the grid (whose dispatch here
// reads every field), which only a Request does. The API is open (its
// request socket on a socket file of its own), so that its node is linked;
// the buffers a request grew are given back by the update that follows it.
// The same bytes, cut into frames at each 0x1F byte, then go through the
// server socket as one message of a DEALER client: it is answered once,
// with its envelope (the frames up to the first empty one that has more
// after it) first and in order, exactly when it has one the server keeps,
// and not at all otherwise.
#include "fuzz_grid_network.h"
#include "fuzz_msg_input.h"
#include "orvo/core/core_json_reader.h"
#include "orvo/core/core_thread.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_state.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zmq.h>

using namespace orvo;

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

int dispatched = 0;
stringbuffer_t reply;
json_reader_t reader;
void* client = nullptr; // a DEALER on the server's endpoint

// The frames of the next message on the client, or none.
std::vector<std::string> receive()
{
    std::vector<std::string> frames;
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    while (zmq_msg_recv(&frame, client, ZMQ_DONTWAIT) >= 0)
    {
        frames.emplace_back(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
        if (!zmq_msg_more(&frame))
            break;
    }
    zmq_msg_close(&frame);
    return frames;
}

// The bytes as one message through the socket, checked as above. A plain
// request follows it on the same connection, whose reply, the last to come,
// tells that everything before it was served.
void serve_frames(const uint8_t* data, size_t size)
{
    std::vector<std::string> frames(1);
    for (size_t i = 0; i < size; ++i)
        if (data[i] == 0x1F)
            frames.emplace_back();
        else
            frames.back().push_back(static_cast<char>(data[i]));
    for (size_t i = 0; i < frames.size(); ++i)
        check(zmq_send(client, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0) >= 0);
    const std::string probe = R"({"msg_type": "Request", "msg_id": "CheckClocksMsg", "msg_ref_num": 424242})";
    check(zmq_send(client, "", 0, ZMQ_SNDMORE) >= 0);
    check(zmq_send(client, probe.data(), probe.size(), 0) >= 0);
    // The routing id the server puts first counts among the frames kept.
    size_t envelope = 0;
    for (size_t i = 0; i + 1 < frames.size() && envelope == 0; ++i)
        if (frames[i].empty())
            envelope = i + 1;
    const bool answered = envelope > 0 && envelope + 1 <= size_t(EXTERNALAPI_MAX_ENVELOPE_FRAMES);
    std::vector<std::vector<std::string>> replies;
    for (int waited = 0; replies.size() < (answered ? 2u : 1u); ++waited)
    {
        check(waited < 10000); // ten seconds
        externalapi_update();
        for (std::vector<std::string> got = receive(); !got.empty(); got = receive())
            replies.push_back(got);
        if (replies.size() < (answered ? 2u : 1u))
            thread_sleep(1, TIMEUNIT_MILLISECONDS);
    }
    check(replies.size() == (answered ? 2u : 1u));
    const std::vector<std::string>& last = replies.back();
    check(last.size() == 2 && last[0].empty() && last[1].find("\"msg_ref_num\": 424242") != std::string::npos);
    if (!answered)
        return;
    const std::vector<std::string>& got = replies.front();
    check(got.size() == envelope + 1);
    for (size_t i = 0; i < envelope; ++i)
        check(got[i] == frames[i]);
    check(got.back().compare(0, 3, "\xEF\xBB\xBF") == 0);
}

// At exit the API is let go of as the program does, before the globals'
// destructors run: a program's reply ledger is owned through its record,
// and a record still there (its last reply freed after the last sweep) would
// otherwise be lost with the map that held it.
void release_api()
{
    externalapi_release();
}

void dispatch(gridnode_t* sender, const msg_t* msg)
{
    ++dispatched;
    check(sender && sender == externalapi_ctx.node);
    check(gridmsg_is_routed(msg->field));
    fuzz_grid_network::read_fields(sender, msg);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_grid_network::private_network();
    fuzz_msg::quiet_log();
    grid_initialise();
    grid.hooks.dispatch = dispatch;
    network_initialise();
    externalapi_initialise();
    std::atexit(release_api);
    networkoptions_t& options = *network_get_options();
    options.enable_api = true;
    // A socket file of its own: the server takes no in-process endpoint.
    static char folder[] = "/tmp/fuzz-grid-api-XXXXXX";
    check(mkdtemp(folder) != nullptr);
    const std::string server = std::string("ipc://") + folder + "/server";
    stringbuffer_set(options.api_server_endpoint, server.c_str());
    stringbuffer_set(options.api_publisher_endpoint, "inproc://fuzz-api-publisher");
    externalapi_check_status();
    client = zmq_socket(network_get_zeromq(), ZMQ_DEALER);
    const int linger = 0;
    zmq_setsockopt(client, ZMQ_LINGER, &linger, sizeof(linger));
    check(externalapi_ctx.server != nullptr);
    check(zmq_connect(client, server.c_str()) == 0);
    stringbuffer_initialise(reply);
    json_initialise(reader);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_msg::shifted_t shifted;
    fuzz_msg::shift(data, size, shifted);
    dispatched = 0;
    const string_t text = externalapi_handle_request(shifted.begin, size, reply);
    check(text.length > 3 && std::memcmp(text.str, "\xEF\xBB\xBF", 3) == 0);
    check(json_load_whole(reader, string_make(text.str + 3, text.length - 3)));
    const json_object_t* root = json_get_root_object(reader);
    check(root != nullptr);
    int members = 0;
    for (const json_value_t* member = json_get_next_member(root, nullptr); member;
         member = json_get_next_member(root, member))
        ++members;
    check(members == 4);
    check(std::strcmp(json_get_member_string(root, string_make("msg_type")).str, "Response") == 0);
    const json_value_t* result = json_get_member(root, string_make("Result"));
    check(result && (result->type == JSON_TYPE_TRUE || result->type == JSON_TYPE_FALSE));
    check((result->type == JSON_TYPE_TRUE) == (dispatched == 1));
    // A refusal is "Unknown" with no number, but for a grid message sent as
    // anything but a Request: that is refused under its own id and number.
    if (result->type == JSON_TYPE_FALSE)
    {
        const string_t id = json_get_member_string(root, string_make("msg_id"));
        if (std::strcmp(id.str, "Unknown") == 0)
            check(json_get_member_int(root, string_make("msg_ref_num")) == -1);
        else
            check(gridmsg_is_routed(msgfield_from_str(id)));
    }
    externalapi_update();
    check(externalapi_ctx.text.storage.capacity <= EXTERNALAPI_KEPT_BUFFER_BYTES);
    check(externalapi_ctx.reader.text.storage.capacity <= EXTERNALAPI_KEPT_BUFFER_BYTES);
    check(static_cast<u64>(externalapi_ctx.builder.capacity) <= EXTERNALAPI_KEPT_BUFFER_BYTES);
    serve_frames(data, size);
    return 0;
}
