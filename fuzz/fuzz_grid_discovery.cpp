// One discovery datagram as the UDP socket delivers it: framed on its own,
// validated whole, and only a NetworkDiscoveryMsg naming an IPv4 address
// and a tcp endpoint links its sender (a DEALER socket, in a namespace where
// it reaches nothing); this node's own datagrams and the special nodes'
// keys link nothing.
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

    network_receive_discovery(framer, shifted.begin, size);
    u64 linked = 0;
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        const gridnode_t* node = grid_get_node(i);
        check(node->header.id.length != 3 || std::string(node->header.id.str) != "api");
        if (node->transport)
        {
            ++linked;
            check(node != grid.local_node);
            check(node->status == GRIDNODE_STATUS_PENDING);
        }
    }
    check(linked <= 1);

    network_close();
    networkctx.status = NETWORK_STATUS_CLOSED;
    grid_release();
    return 0;
}
