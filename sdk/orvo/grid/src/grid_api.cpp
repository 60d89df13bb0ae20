// The external API: the status check that opens the server (ROUTER) and PUB sockets
// and links the node "api", serving requests, and publishing.
#include "orvo/grid/grid_api.h"

#include "grid_network_internal.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_msg_json.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_endpoint.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_read_budget.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_sender.h"
#include "orvo/grid/grid_state.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <zmq.h>

namespace orvo
{
externalapi_state_t externalapi_ctx;

namespace
{
const string_t MSG_TYPE = {"msg_type", 8};
const string_t MSG_ID = {"msg_id", 6};
const string_t MSG_REF_NUM = {"msg_ref_num", 11};
const string_t RESULT = {"Result", 6};
const string_t RESPONSE = {"Response", 8};
const string_t API_NAME = {"API", 3};

bool initialised = false;

// A length for "%.*s": a text's whole length, as far as an int reaches.
int logged(u64 length)
{
    return length > static_cast<u64>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// The reply used when the JSON writer fails: built without allocating.
char fallback_reply[256];

// Closes the socket and removes the socket file its ipc endpoint made:
// ZeroMQ leaves it behind.
void close_socket(void*& socket, gridendpoint_file_t& file)
{
    if (socket)
        zmq_close(socket);
    socket = nullptr;
    gridendpoint_remove_file(file);
}

// The endpoint the socket would take a place of: the other API socket's,
// while it is open, or the node's own, while the network listens. Its
// description, or null.
const char* clash_of(const stringbuffer_t& endpoint, void* other, const stringbuffer_t& other_endpoint,
                     const char* other_what)
{
    if (other && gridendpoint_clash(endpoint, other_endpoint))
        return other_what;
    if (network_get_status() == NETWORK_STATUS_READY && gridendpoint_clash(endpoint, networkctx.endpoint))
        return "the node's own";
    return nullptr;
}

// A socket of the type bound to the endpoint. An endpoint that cannot be
// bound as written (a port outside 1-65535, which ZeroMQ would wrap or
// choose itself, an address this computer does not have, an ipc path that
// names a file) or that takes the place of another endpoint of this node
// gets no socket: nothing listens where the operator did not ask, and no
// socket silently takes over another's. A socket whose bind failed is kept
// (it takes messages and drops them), so that only an option change
// retries. The log names the endpoint actually bound, and quotes a refused
// one only so far (an option may hold any text).
void open_socket(void*& socket, gridendpoint_file_t& file, int type, const stringbuffer_t& endpoint,
                 const char* what, void* other, const stringbuffer_t& other_endpoint, const char* other_what)
{
    if (type == ZMQ_PUB)
        apipublisher_unwatch(externalapi_ctx.publishing, socket);
    close_socket(socket, file);
    void* context = network_get_zeromq();
    if (!context)
        return;
    stringbuffer_t why;
    stringbuffer_t bound;
    stringbuffer_t shown;
    stringbuffer_initialise(why);
    stringbuffer_initialise(bound);
    stringbuffer_initialise(shown);
    gridendpoint_for_log(endpoint, shown);
    const char* clash = clash_of(endpoint, other, other_endpoint, other_what);
    if (clash)
        stringbuffer_format(why, "it takes the place of %s endpoint", clash);
    if (clash || !gridendpoint_check(endpoint, why))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "External API %s endpoint refused, nothing opened: %s - %s", what,
                   shown.str, why.str);
        stringbuffer_release(why);
        stringbuffer_release(shown);
        return;
    }
    socket = zmq_socket(context, type);
    if (!socket)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to open External API %s socket: %s - %s", what, shown.str,
                   zmq_strerror(zmq_errno()));
        stringbuffer_release(why);
        stringbuffer_release(shown);
        return;
    }
    const int linger = 0;
    if (zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger)) != 0)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Failed to set linger socket option: %d %s", zmq_errno(),
                   zmq_strerror(zmq_errno()));
    const int send_buffer =
        type == ZMQ_PUB ? EXTERNALAPI_PUBLISHER_SEND_BUFFER_BYTES : EXTERNALAPI_SERVER_SEND_BUFFER_BYTES;
    if (zmq_setsockopt(socket, ZMQ_SNDBUF, &send_buffer, sizeof(send_buffer)) != 0)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Failed to set send buffer socket option: %d %s", zmq_errno(),
                   zmq_strerror(zmq_errno()));
    // Its subscribers are known from their first connection on.
    if (type == ZMQ_PUB)
        apipublisher_watch(externalapi_ctx.publishing, socket, context);
    if (type == ZMQ_ROUTER)
    {
        const int64_t limit = EXTERNALAPI_MAX_REQUEST_BYTES;
        if (zmq_setsockopt(socket, ZMQ_MAXMSGSIZE, &limit, sizeof(limit)) != 0)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Failed to set message size limit: %d %s", zmq_errno(),
                       zmq_strerror(zmq_errno()));
    }
    if (!gridendpoint_bind(socket, endpoint, bound, why, &file))
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to bind External API %s socket: %s - %s", what, shown.str,
                   why.str);
    else if (type == ZMQ_ROUTER)
    {
        externalapi_ctx.last_read_error = 0;
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Opened External API req/rep server on:  %s", bound.str);
    }
    else
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Opened External API event publisher on: %s", bound.str);
    stringbuffer_release(bound);
    stringbuffer_release(why);
    stringbuffer_release(shown);
}

void open_node()
{
    externalapi_ctx.open = true;
    if (!externalapi_ctx.node)
        externalapi_ctx.node = grid_find_node(string_make(GRIDNODE_API_KEY));
    gridnode_t* node = externalapi_ctx.node;
    if (!node)
        return;
    gridnode_connect(node, externalapi_send_msg, nullptr, nullptr, node->header.id);
    gridnode_set_private(node);
    gridnode_set_relay(node);
    grid_rename_node(node, API_NAME);
}

void count_bytes_out(gridnode_t* node, u64 bytes)
{
    const u64 total = static_cast<u64>(node->bytes_out < 0 ? 0 : node->bytes_out) + bytes;
    node->bytes_out = total > static_cast<u64>(INT_MAX) ? INT_MAX : static_cast<i32>(total);
}

bool write_reply_text(stringbuffer_t& reply, const string_t& id, int ref_num, bool result)
{
    json_writer_t& writer = externalapi_ctx.writer;
    if (!json_open_string(writer, reply))
        return false;
    json_block_t root;
    bool ok = json_begin_object(writer, nullptr, root, empty_str, true) &&
              json_add_string(root, MSG_TYPE, RESPONSE) && json_add_string(root, MSG_ID, id) &&
              json_add_int(root, MSG_REF_NUM, ref_num) && json_add_bool(root, RESULT, result);
    ok = json_end_object(root) && ok;
    return json_close(writer) && ok;
}

// The reply to send: written by the JSON writer, else built without
// allocating. Its whole text goes to the log at Trace.
string_t write_reply(stringbuffer_t& reply, const string_t& id, int ref_num, bool result)
{
    string_t text;
    if (write_reply_text(reply, id, ref_num, result))
        text = reply;
    else
    {
        const int length = std::snprintf(fallback_reply, sizeof(fallback_reply),
                                         "\xEF\xBB\xBF{\"msg_type\": \"Response\", \"msg_id\": \"%s\", "
                                         "\"msg_ref_num\": %d, \"Result\": %s}",
                                         id.str, ref_num, result ? "true" : "false");
        text = string_make(fallback_reply, length > 0 ? static_cast<u64>(length) : 0);
    }
    log_writef(LOGLEVEL_TRACE, LOGMODULE_APP, "Sending API response: %.*s", logged(text.length), text.str);
    return text;
}

// Whose refusals a request's are: the API node's, one line a status period
// with a count (grid_refusal.h), so that a program repeating a refused
// request without pause does not grow the log by a line each time.
refusalline_t& refusals()
{
    return externalapi_ctx.node ? externalapi_ctx.node->refusals : externalapi_ctx.refusals;
}

// The one Info line of a request that did not reach the grid: its size and
// why. A client may send anything, so nothing of its text is repeated here.
void log_refused(u64 num_bytes, const char* why)
{
    gridrefusal_log(refusals(), LOGLEVEL_INFO, LOGMODULE_APP, "API request refused (%llu bytes, %s): Result false",
                    static_cast<unsigned long long>(num_bytes), why);
}

// The parts of a multi-part message that follow the first: all of them
// arrived with it, and are taken and dropped. Returns how many there were.
u64 drop_more_parts(void* socket, u64& num_bytes)
{
    u64 parts = 0;
    for (;;)
    {
        zmq_msg_t part;
        zmq_msg_init(&part);
        if (zmq_msg_recv(&part, socket, ZMQ_DONTWAIT) < 0)
        {
            zmq_msg_close(&part);
            return parts;
        }
        ++parts;
        num_bytes += zmq_msg_size(&part);
        log_writef(LOGLEVEL_TRACE, LOGMODULE_APP, "Received API request part %llu: %.*s",
                   static_cast<unsigned long long>(parts + 1), logged(zmq_msg_size(&part)),
                   static_cast<const char*>(zmq_msg_data(&part)));
        const bool more = zmq_msg_more(&part);
        zmq_msg_close(&part);
        if (!more)
            return parts;
    }
}

// The frames of a request before its text: the connection's routing id, any
// labels a proxy put in between, and the empty delimiter frame, which its
// reply carries back in the same order.
struct envelope_t
{
    zmq_msg_t frames[EXTERNALAPI_MAX_ENVELOPE_FRAMES];
    int count;
};

void envelope_close(envelope_t& envelope)
{
    for (int i = 0; i < envelope.count; ++i)
        zmq_msg_close(&envelope.frames[i]);
    envelope.count = 0;
}

// Reads the envelope of the next request, as a REP socket reads it: the
// frames up to and including the first empty one that has more after it.
// A message that ends before it has no sender to answer and is dropped
// whole, as a REP socket drops it (and so is one whose envelope has more
// frames than are kept). RECEIVED when a request's text follows, NOTHING
// when no message waits (errno in error), DROPPED otherwise.
enum envelope_read_t
{
    ENVELOPE_RECEIVED,
    ENVELOPE_NOTHING,
    ENVELOPE_DROPPED,
};

envelope_read_t read_envelope(void* socket, envelope_t& envelope, int& error)
{
    envelope.count = 0;
    for (;;)
    {
        zmq_msg_t& frame = envelope.frames[envelope.count];
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, socket, ZMQ_DONTWAIT) < 0)
        {
            zmq_msg_close(&frame);
            // A message's frames arrive together: only its first can be missing.
            error = zmq_errno();
            const bool nothing = envelope.count == 0;
            envelope_close(envelope);
            return nothing ? ENVELOPE_NOTHING : ENVELOPE_DROPPED;
        }
        ++envelope.count;
        const bool more = zmq_msg_more(&frame);
        if (more && zmq_msg_size(&frame) == 0 && envelope.count > 1)
            return ENVELOPE_RECEIVED;
        // No ZeroMQ socket routes by a longer id: a reply carrying such a
        // frame back would cost its bytes for no one.
        if (!more || envelope.count == EXTERNALAPI_MAX_ENVELOPE_FRAMES ||
            zmq_msg_size(&frame) > NETWORK_MAX_CONNECTION_ID)
        {
            u64 num_bytes = 0;
            if (more)
                drop_more_parts(socket, num_bytes);
            log_writef(LOGLEVEL_TRACE, LOGMODULE_APP, "API message of %d or more frames without a request dropped",
                       envelope.count);
            envelope_close(envelope);
            return ENVELOPE_DROPPED;
        }
    }
}

// The reply to the connection the envelope came from: the envelope, then
// the text as the last frame; a connection gone meanwhile takes nothing,
// and one whose unread replies fill its budget none either
// (apiprograms_send).
void send_reply(void* socket, envelope_t& envelope, const string_t& text)
{
    static_assert(EXTERNALAPI_MAX_ENVELOPE_FRAMES + 1 <= EXTERNALAPI_REPLY_MAX_FRAMES, "a reply's frames");
    apiprograms_send(externalapi_ctx.programs, socket, envelope.frames, envelope.count, text);
    envelope.count = 0;
}

// A buffer that one large request or event made large is given back: the
// next request starts from a small one again.
void give_back_large_buffers()
{
    externalapi_state_t& api = externalapi_ctx;
    const u64 kept = EXTERNALAPI_KEPT_BUFFER_BYTES;
    if (api.text.storage.capacity > kept)
    {
        stringbuffer_release(api.text);
        stringbuffer_initialise(api.text);
    }
    if (api.reader.text.storage.capacity > kept || api.reader.values.capacity * sizeof(json_value_t) > kept)
    {
        json_release(api.reader);
        json_initialise(api.reader);
    }
    if (api.builder.capacity > 0 && static_cast<u64>(api.builder.capacity) > kept)
    {
        msgbuilder_release(api.builder);
        msgbuilder_initialise(api.builder);
    }
    if (api.writer.scratch.storage.capacity > kept || api.writer.own.storage.capacity > kept)
    {
        jsonwriter_release(api.writer);
        jsonwriter_initialise(api.writer);
    }
}
} // namespace

void externalapi_initialise()
{
    externalapi_release();
    externalapi_ctx.open = false;
    externalapi_ctx.enabled = false;
    stringbuffer_initialise(externalapi_ctx.server_endpoint);
    stringbuffer_initialise(externalapi_ctx.publisher_endpoint);
    stringbuffer_initialise(externalapi_ctx.text);
    externalapi_ctx.node = nullptr;
    externalapi_ctx.server = nullptr;
    externalapi_ctx.publisher = nullptr;
    gridendpoint_file_initialise(externalapi_ctx.server_file);
    gridendpoint_file_initialise(externalapi_ctx.publisher_file);
    externalapi_ctx.last_read_error = 0;
    externalapi_ctx.refusals = {};
    msgbuilder_initialise(externalapi_ctx.builder);
    json_initialise(externalapi_ctx.reader);
    jsonwriter_initialise(externalapi_ctx.writer);
    apipublisher_initialise(externalapi_ctx.publishing);
    apiprograms_initialise(externalapi_ctx.programs);
    initialised = true;
}

void externalapi_release()
{
    if (!initialised)
    {
        externalapi_ctx = externalapi_state_t();
        return;
    }
    externalapi_close();
    externalapi_ctx.enabled = false;
    stringbuffer_release(externalapi_ctx.server_endpoint);
    stringbuffer_release(externalapi_ctx.publisher_endpoint);
    stringbuffer_release(externalapi_ctx.text);
    gridendpoint_file_release(externalapi_ctx.server_file);
    gridendpoint_file_release(externalapi_ctx.publisher_file);
    msgbuilder_release(externalapi_ctx.builder);
    json_release(externalapi_ctx.reader);
    jsonwriter_release(externalapi_ctx.writer);
    apipublisher_release(externalapi_ctx.publishing, nullptr);
    apiprograms_release(externalapi_ctx.programs);
    initialised = false;
    externalapi_ctx = externalapi_state_t();
}

void externalapi_close()
{
    if (!initialised)
        return;
    close_socket(externalapi_ctx.server, externalapi_ctx.server_file);
    apipublisher_unwatch(externalapi_ctx.publishing, externalapi_ctx.publisher);
    close_socket(externalapi_ctx.publisher, externalapi_ctx.publisher_file);
    if (externalapi_ctx.open)
        log_write(LOGLEVEL_INFO, LOGMODULE_APP, "Closed External API");
    // Disconnecting the node also ends its part as the grid's relay node.
    if (externalapi_ctx.node)
        gridnode_disconnect(externalapi_ctx.node);
    externalapi_ctx.node = nullptr;
    externalapi_ctx.open = false;
    stringbuffer_clear(externalapi_ctx.server_endpoint);
    stringbuffer_clear(externalapi_ctx.publisher_endpoint);
}

bool externalapi_is_open()
{
    return initialised && externalapi_ctx.open;
}

void externalapi_check_status()
{
    if (!initialised)
        return;
    const networkoptions_t& options = *network_get_options();
    if (options.enable_api != externalapi_ctx.enabled)
    {
        externalapi_ctx.enabled = options.enable_api;
        if (!externalapi_ctx.enabled)
            externalapi_close();
        else if (!network_get_zeromq())
            log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to open External API");
        else
            open_node();
    }
    if (!externalapi_ctx.open)
        return;
    // The endpoint in use is stored before the attempt: a socket that failed
    // is tried again only when its option changes.
    if (!string_equal(externalapi_ctx.publisher_endpoint, options.api_publisher_endpoint))
    {
        stringbuffer_set(externalapi_ctx.publisher_endpoint, options.api_publisher_endpoint);
        open_socket(externalapi_ctx.publisher, externalapi_ctx.publisher_file, ZMQ_PUB,
                    externalapi_ctx.publisher_endpoint, "publisher", externalapi_ctx.server,
                    externalapi_ctx.server_endpoint, "the External API server's");
    }
    if (!string_equal(externalapi_ctx.server_endpoint, options.api_server_endpoint))
    {
        stringbuffer_set(externalapi_ctx.server_endpoint, options.api_server_endpoint);
        open_socket(externalapi_ctx.server, externalapi_ctx.server_file, ZMQ_ROUTER, externalapi_ctx.server_endpoint,
                    "server", externalapi_ctx.publisher, externalapi_ctx.publisher_endpoint,
                    "the External API publisher's");
    }
}

string_t externalapi_handle_request(const void* data, u64 num_bytes, stringbuffer_t& reply, bool* copied)
{
    bool have_copy = false;
    char* out = nullptr;
    if (initialised && stringbuffer_lock(externalapi_ctx.text, num_bytes, out))
    {
        if (num_bytes)
            std::memcpy(out, data, num_bytes);
        stringbuffer_unlock(externalapi_ctx.text, num_bytes);
        have_copy = true;
    }
    if (copied)
        *copied = have_copy;
    const string_t unknown = msgfield_to_str(MSGFIELD_UNKNOWN);
    if (!have_copy)
    {
        log_refused(num_bytes, "not copied");
        return write_reply(reply, unknown, -1, false);
    }

    const string_t& text = externalapi_ctx.text;
    log_writef(LOGLEVEL_TRACE, LOGMODULE_APP, "Received API request: %.*s", logged(text.length), text.str);
    msgbuilder_reset(externalapi_ctx.builder);
    // One document and nothing after it: a second one would be ignored,
    // and its sender told that its request was carried out.
    const json_object_t* root =
        json_load_whole(externalapi_ctx.reader, text) ? json_get_root_object(externalapi_ctx.reader) : nullptr;
    const msg_t* msg = root ? msgbuilder_from_json(externalapi_ctx.builder, root) : nullptr;
    const char* refused = !json_get_root(externalapi_ctx.reader) ? "not JSON"
                          : !root                                ? "not a JSON object"
                          : !msg                                 ? "cannot be built"
                          // An id the dispatch does not route (a misspelt
                          // name, a field's name, none) would be ignored.
                          : !gridmsg_is_routed(msg->field) ? "names no grid message"
                          : !externalapi_ctx.node          ? "the API is closed"
                                                           : nullptr;
    if (refused)
    {
        // Where and why the text is not JSON, never the text itself.
        char why[JSON_ERROR_TEXT_SIZE + 16];
        if (externalapi_ctx.reader.error != 0)
        {
            char where[JSON_ERROR_TEXT_SIZE];
            std::snprintf(why, sizeof(why), "not JSON at %s", json_error_text(externalapi_ctx.reader, where));
            refused = why;
        }
        log_refused(num_bytes, refused);
        return write_reply(reply, unknown, -1, false);
    }
    const string_t id = msgfield_to_str(msg->field);
    const int ref_num = static_cast<int>(msg->ref_num);
    // A program asks; what it sends as an event or a response (a typo, an
    // event copied from the publisher, no type at all) would reach no
    // handler, or one that takes it for another computer's word, and be
    // answered true with nothing done.
    if (msg->type != MSG_TYPE_REQUEST)
    {
        gridrefusal_log(refusals(), LOGLEVEL_INFO, LOGMODULE_APP,
                        "API request %s ref %d refused (%llu bytes, its msg_type is %s, not Request): Result false",
                        id.str, ref_num, static_cast<unsigned long long>(num_bytes),
                        msg->type == MSG_TYPE_UNKNOWN ? "missing or unknown" : msg_type_to_str(msg->type).str);
        return write_reply(reply, id, ref_num, false);
    }
    // Everything the request causes, what is published included, happens
    // before the reply. An operation that could not do what it was asked
    // (its log line says why), or a rename whose new name the naming rule
    // refused, changed nothing: it is answered false, under its own id and
    // number.
    grid.request_refused = false;
    grid.name_refused = NAMEFAULT_NONE;
    const u64 counted_before = refusals().total;
    gridnode_inject(externalapi_ctx.node, msg);
    const namefault_t fault = grid.name_refused;
    const bool result = !grid.request_refused && fault == NAMEFAULT_NONE;
    grid.request_refused = false;
    grid.name_refused = NAMEFAULT_NONE;
    // A refusal the grid counted on the API's node has its line (or its
    // count in the next one) already: its answer is noted at Trace only.
    // One it did not count is counted here, under the same record.
    const bool counted = refusals().total != counted_before;
    char new_name[64] = "";
    if (fault != NAMEFAULT_NONE)
        std::snprintf(new_name, sizeof(new_name), ", its new name %s", namefault_to_str(fault));
    const unsigned long long bytes = num_bytes;
    const char* const type = msg_type_to_str(msg->type).str;
    // A request carried out is routine work, one line a request that a
    // program may make without pause: at Debug (off by default).
    if (result || counted)
        log_writef(result ? LOGLEVEL_DEBUG : LOGLEVEL_TRACE, LOGMODULE_APP,
                   "API request %s %s ref %d (%llu bytes%s): Result %s", id.str, type, ref_num, bytes, new_name,
                   result ? "true" : "false");
    else
        gridrefusal_log(refusals(), LOGLEVEL_INFO, LOGMODULE_APP,
                        "API request %s %s ref %d (%llu bytes%s): Result false", id.str, type, ref_num, bytes,
                        new_name);
    return write_reply(reply, id, ref_num, result);
}

void externalapi_update()
{
    if (initialised && externalapi_ctx.open)
    {
        apipublisher_check(externalapi_ctx.publishing, externalapi_ctx.publisher);
        apiprograms_sweep(externalapi_ctx.programs);
    }
    if (!initialised || !externalapi_ctx.open || !externalapi_ctx.server)
        return;
    int error = 0;
    // A client that sends without pause (a DEALER may queue thousands of
    // requests) waits for the next tick rather than holding this one.
    gridreadbudget_t budget;
    gridreadbudget_begin(budget, EXTERNALAPI_READ_BUDGET_TICKS, NETWORK_MAX_FRAMES_PER_TICK);
    envelope_t envelope;
    while (externalapi_ctx.server && gridreadbudget_more(budget))
    {
        // Only EAGAIN means that nothing arrived: an empty request is a
        // request, and every request gets its reply.
        const envelope_read_t read = read_envelope(externalapi_ctx.server, envelope, error);
        if (read == ENVELOPE_NOTHING)
            break;
        gridreadbudget_took(budget);
        if (read == ENVELOPE_DROPPED)
            continue;
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, externalapi_ctx.server, ZMQ_DONTWAIT) < 0)
        {
            zmq_msg_close(&frame);
            envelope_close(envelope);
            continue;
        }
        externalapi_ctx.last_read_error = 0;
        bool copied = true;
        string_t reply;
        if (zmq_msg_more(&frame))
        {
            // A request is one frame. A client that sends several, and
            // retries a refusal, must not have shot once per frame: the
            // message is refused whole and none of it reaches the grid.
            u64 num_bytes = zmq_msg_size(&frame);
            log_writef(LOGLEVEL_TRACE, LOGMODULE_APP, "Received API request part 1: %.*s",
                       logged(zmq_msg_size(&frame)), static_cast<const char*>(zmq_msg_data(&frame)));
            const u64 parts = 1 + drop_more_parts(externalapi_ctx.server, num_bytes);
            char why[48];
            std::snprintf(why, sizeof(why), "%llu frames", static_cast<unsigned long long>(parts));
            log_refused(num_bytes, why);
            reply = write_reply(externalapi_ctx.text, msgfield_to_str(MSGFIELD_UNKNOWN), -1, false);
        }
        else
        {
            // Each connection is a program of its own, with its own share of
            // what waits for the camera layer.
            gridsender_set_program(externalapi_ctx.node, zmq_msg_data(&envelope.frames[0]),
                                    zmq_msg_size(&envelope.frames[0]));
            reply = externalapi_handle_request(zmq_msg_data(&frame), zmq_msg_size(&frame), externalapi_ctx.text,
                                               &copied);
            gridsender_set_program(nullptr, nullptr, 0);
        }
        zmq_msg_close(&frame);
        if (externalapi_ctx.server)
            send_reply(externalapi_ctx.server, envelope, reply);
        else
            envelope_close(envelope);
        if (!copied)
            break;
    }
    give_back_large_buffers();
    if (error != 0 && error != EBADF && error != EAGAIN && error != externalapi_ctx.last_read_error)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Network read error: %s", zmq_strerror(error));
    externalapi_ctx.last_read_error = error;
}

void externalapi_send_msg(gridnode_t* node, const msg_t* msg)
{
    if (!initialised || !externalapi_ctx.publisher || !msg)
        return;
    json_writer_t& writer = externalapi_ctx.writer;
    stringbuffer_t& text = externalapi_ctx.text;
    // A message published while a reply is being written (never, today)
    // would find the writer open: it is dropped rather than mixed in.
    if (!json_open_string(writer, text))
        return;
    json_block_t root;
    bool ok = json_begin_object(writer, nullptr, root, empty_str, true) && msg_to_json(msg, writer, root);
    ok = json_end_object(root) && ok;
    ok = json_close(writer) && ok;
    if (!ok)
        return;
    if (node)
        count_bytes_out(node, text.length);
    if (!(msg->flags & MSG_FLAG_QUIET))
        log_writef(LOGLEVEL_TRACE, LOGMODULE_APP, "Sending API message: %s", text.str);
    apipublisher_send(externalapi_ctx.publishing, externalapi_ctx.publisher, text);
}

bool externalapi_send(void* socket, const string_t& text)
{
    if (!socket)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to create External API message: %s",
                   zmq_strerror(ENOTSOCK));
        return false;
    }
    zmq_msg_t frame;
    if (zmq_msg_init_size(&frame, text.length) != 0)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to allocate External API message: %s",
                   zmq_strerror(zmq_errno()));
        return false;
    }
    if (text.length)
        std::memcpy(zmq_msg_data(&frame), text.str, text.length);
    if (zmq_msg_send(&frame, socket, 0) < 0)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to send External API message: %s",
                   zmq_strerror(zmq_errno()));
        zmq_msg_close(&frame);
        return false;
    }
    return true;
}
} // namespace orvo
