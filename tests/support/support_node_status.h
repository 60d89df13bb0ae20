// Reading the status file that the headless node program writes
// ("node_status.json" in its data folder), for tests and benchmarks that
// watch node processes from outside.
#pragma once

#include <string>
#include <vector>

namespace lumivane_test
{
struct NodeStatus
{
    struct Node
    {
        std::string key, status, endpoint, name, version;
        bool linked = false;
    };
    struct Camera
    {
        std::string key, status, node, name, group;
    };
    struct Photo
    {
        std::string key, node, location, hash, remote_hash, file, name;
        bool local = false;
        unsigned long long size = 0;
        int transfer_state = 0;
    };
    unsigned long long pid = 0; // the process that wrote it
    std::string address;
    int network_status = 0;
    bool api_open = false;
    bool dispatch = false; // the grid's dispatch is wired into the node
    bool transfer = false; // and its photo transfer
    int active_transfers = 0; // transfer slots taken
    bool pulling = false;     // its last tick pulled photos from other nodes
    unsigned long long dropped = 0, ticks = 0, tick_p99_us = 0, tick_max_us = 0;
    // The same apart for the ticks in which it pulled photos from other
    // nodes, and for the others; pull_us is the time those ticks spanned
    // (from the first of each run of them to the end of its last).
    unsigned long long pull_ticks = 0, pull_tick_p99_us = 0, pull_tick_max_us = 0, pull_us = 0;
    // The processor time its interface thread itself spent in those ticks.
    unsigned long long pull_tick_cpu_p99_us = 0, pull_tick_cpu_max_us = 0;
    unsigned long long other_tick_p99_us = 0, other_tick_max_us = 0;
    unsigned long long refused = 0; // frames and datagrams its links refused (or held until proven)
    unsigned long long probes = 0;  // computers it is probing
    std::vector<Node> nodes;
    std::vector<Camera> cameras;
    std::vector<Photo> photos;

    const Node* FindNode(const std::string& key) const;
    const Camera* FindCamera(const std::string& key) const;
    const Photo* FindPhoto(const std::string& key) const;
    // Linked to the node of that address (Pending or Ready).
    bool LinkedTo(const std::string& key) const;
};

// False while the file is missing or not whole.
bool ReadNodeStatus(const std::string& data_folder, NodeStatus& status);
} // namespace lumivane_test
