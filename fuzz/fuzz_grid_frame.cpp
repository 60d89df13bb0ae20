// One frame from the network into the transport's receive path, as the
// ROUTER hands it over from the TCP peer 198.51.100.9, a node linked at
// tcp://198.51.100.9:54542 (through a stand-in link): it is read only when it is a whole message that
// validates and names that peer by a node address and an endpoint on it;
// then the node counts it and hands it to the dispatch. A sender at another
// endpoint is probed (a DEALER socket, in a namespace where it reaches
// nothing), and no frame alone makes a node record or more than one probe.
// The frame sits at an odd address.
#include "fuzz_grid_network.h"
#include "fuzz_msg_input.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_state.h"

using namespace orvo;

namespace
{
const char* const PEER = "198.51.100.9";

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

int dispatched = 0;

void drop(gridnode_t*, const msg_t*) {}

void dispatch(gridnode_t* sender, const msg_t* msg)
{
    ++dispatched;
    fuzz_grid_network::read_fields(sender, msg);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_grid_network::private_network();
    fuzz_msg::quiet_log();
    network_initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_msg::shifted_t shifted;
    fuzz_msg::shift(data, size, shifted);
    grid_initialise();
    grid.hooks.dispatch = dispatch;
    grid_set_local_address(string_make("198.51.100.7"), string_make("tcp://198.51.100.7:54542"));
    // Linked without a socket: what the node would send it is dropped here.
    gridnode_t* peer = grid_find_node(string_make(PEER));
    gridnode_connect(peer, drop, nullptr, &dispatched, string_make("tcp://198.51.100.9:54542"));
    peer->status = GRIDNODE_STATUS_READY; // as after its answer: its words are read
    dispatched = 0;
    const u64 nodes = grid_num_nodes();

    const bool read = network_read_frame(shifted.begin, size, string_make(PEER));
    check(read == (dispatched == 1));
    if (read)
    {
        const msg_t* msg = shifted.msg();
        check(msg_validate(msg));
        string_t address = empty_str;
        check(gridmsg_get(msg, MSGFIELD_NETWORK_ADDRESS, address) && string_equal(address, string_make(PEER)));
        check(peer->transport != nullptr);
    }
    check(grid_num_nodes() == nodes);
    check(network_num_probes() <= 1);

    network_close();
    grid_release();
    return 0;
}
