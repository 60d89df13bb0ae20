// One request of the external API through one serve step, without the
// socket: whatever the bytes, exactly one reply comes back, beginning with
// the byte-order mark and holding a JSON object of "msg_type" "Response",
// "msg_id", "msg_ref_num" and "Result", Result true exactly when a message
// of an id the grid's dispatch routes reached the grid (whose dispatch here
// reads every field), which only a Request does. The API is open on in-process endpoints, so that its
// node is linked and publishes; the buffers a request grew are given back
// by the update that follows it.
#include "fuzz_grid_network.h"
#include "fuzz_msg_input.h"
#include "orvo/core/core_json_reader.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_state.h"

#include <cstring>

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
    networkoptions_t& options = *network_get_options();
    options.enable_api = true;
    stringbuffer_set(options.api_server_endpoint, "inproc://fuzz-api-server");
    stringbuffer_set(options.api_publisher_endpoint, "inproc://fuzz-api-publisher");
    externalapi_check_status();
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
    return 0;
}
