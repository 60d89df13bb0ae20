// The command line of the headless node program: its data folder, the
// options of the links, discovery, the API and the grid, and the responder
// cameras it plugs into the USB layer's loopback backend.
#pragma once

#include <string>
#include <vector>

namespace lumivane_node
{
// Responder cameras of one personality: "generic", "fujifilm", "canon",
// "nikon".
struct camera_group_t
{
    std::string personality;
    int count = 0;
};

struct node_options_t
{
    std::string data;            // --data: the node's own folder (required)
    std::string name;            // --name: node name, and the prefix of its cameras' serials
    std::string serial_prefix;   // --serial-prefix: its cameras' serials start with it in place of the name
    bool unplugged = false;      // --unplugged: the responder cameras start unplugged (SIGHUP plugs them in or out)
    bool network = false;        // --network: links and discovery (inside the namespace rig only)
    int port = 54542;            // --port
    std::string discovery = "Manual"; // --discovery Manual|Broadcast|Multicast
    std::string group;           // --group: the multicast group ("239.3.6.8")
    bool master = false;         // --master: sends discovery datagrams
    std::vector<std::string> add_nodes; // --add-node ADDRESS (repeatable)
    bool api = false;            // --api
    std::string api_server;      // --api-server ENDPOINT
    std::string api_publisher;   // --api-publisher ENDPOINT
    std::string transfer_mode = "None"; // --transfer-mode None|All|JPEG
    std::vector<camera_group_t> cameras; // --cameras generic:4,nikon:2
    unsigned long long photo_bytes = 1048576; // --photo-bytes: each responder shot
    std::string samples;         // --samples: the simulated cameras' sample folder
    std::string photo;           // --photo: a JPEG file the Canon responders shoot
    int status_period_ms = 0;    // --status-period MS: the links' ping period (a link silent for six is lost); 0: 5 s
    std::string hold_sends_to;   // --hold-sends-to ADDRESS: the link held on SIGUSR1, let go on SIGUSR2
    bool status_photos = true;   // --status-without-photos: its status file lists no photo until it stops
    unsigned clock_scale = 1;    // --clock-scale N: its clock runs N times as fast (node_main.cpp)
};

// False (the reason in error) for an unknown option, a missing value or a
// malformed camera list.
bool node_parse_options(int argc, char** argv, node_options_t& options, std::string& error);
std::string node_usage();
} // namespace lumivane_node
