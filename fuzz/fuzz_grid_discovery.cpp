// One discovery datagram as the UDP socket delivers it from 198.51.100.9:
// framed on its own, validated whole, and only a NetworkDiscoveryMsg naming
// that source by a node address, with an endpoint on it, is acted on: a
// probe of the endpoint (a DEALER socket, in a namespace where it reaches
// nothing), never a node record; this node's own datagrams and the special
// nodes' keys probe nothing.
#include "fuzz_grid_network.h"
#include "fuzz_msg_input.h"
#include "orvo/core/core_msgframer.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_state.h"

using namespace orvo;

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

msgframer_t framer;
const char* const SOURCE = "198.51.100.9";
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_grid_network::private_network();
    fuzz_msg::quiet_log();
    network_initialise();
    msgframer_initialise(framer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_msg::shifted_t shifted;
    fuzz_msg::shift(data, size, shifted);
    grid_initialise();
    // Parsing happens only while the links are up.
    networkctx.status = NETWORK_STATUS_READY;
    stringbuffer_set(networkctx.address, "198.51.100.7");
    stringbuffer_set(networkctx.endpoint, "tcp://198.51.100.7:54542");
    grid_set_local_address(networkctx.address, networkctx.endpoint);

    const u64 nodes = grid_num_nodes();
    network_receive_discovery(framer, shifted.begin, size, string_make(SOURCE));
    check(grid_num_nodes() == nodes);
    for (u64 i = 0; i < grid_num_nodes(); ++i)
        check(!grid_get_node(i)->transport);
    check(network_num_probes() <= 1);
    if (network_num_probes() == 1)
    {
        // Only the source itself, at the endpoint its datagram names.
        const msg_t* msg = shifted.msg();
        string_t address = empty_str, endpoint = empty_str;
        check(msg_validate(msg) && gridmsg_get(msg, MSGFIELD_NETWORK_ADDRESS, address) &&
              gridmsg_get(msg, MSGFIELD_NETWORK_ENDPOINT, endpoint));
        check(string_equal(address, string_make(SOURCE)) && network_is_probing(address, endpoint));
    }

    network_close();
    networkctx.status = NETWORK_STATUS_CLOSED;
    grid_release();
    return 0;
}
