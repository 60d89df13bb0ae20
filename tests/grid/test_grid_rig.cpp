// Node processes in test-made namespaces (the rig of support_netns.h):
// - discovery by broadcast and by multicast links two nodes, both ways;
// - the node program refuses links, discovery and the master role outside
//   the rig, and inside a namespace that holds more than the rig made;
// - the README's Python client shoots through a node's API and prints what
//   the node publishes;
// - three nodes share their state, one ShootMsg to the first fires the
//   others' cameras and their photos reach it with the owners' hashes, and
//   a node killed in the middle of a transfer puts that transfer back;
// - an owner killed in the middle of a transfer and started again within
//   the silence limit does not leave the transfer running for ever: the new
//   process no longer offers the photo, so it ends failed, told to the
//   API's subscribers, and its transfer slot is free.
// Links turn Ready and nodes share their state only through the grid's
// message dispatch, and photos move only through its photo transfer; the
// node program reports that they are wired in (its status file).
#include "grid_rig_fixture.h"

#include <zmq.h>

#include <algorithm>
#include <set>

namespace
{
using namespace grid_test;
using lumivane_test::NodeStatus;

bool Linked(const NodeStatus& status, const RigNode& other, bool ready)
{
    const NodeStatus::Node* node = status.FindNode(other.address);
    return node && node->linked && (node->status == "Ready" || (!ready && node->status == "Pending"));
}

TEST_F(NodeRig, DiscoveryLinksTwoNodesByBroadcastAndByMulticast)
{
    for (const char* mode : {"Broadcast", "Multicast"})
    {
        SCOPED_TRACE(mode);
        RigNode* master = Start(std::string("M") + mode, {"--network", "--discovery", mode, "--master"});
        RigNode* listener = Start(std::string("L") + mode, {"--network", "--discovery", mode});
        ASSERT_TRUE(master && listener);
        NodeStatus status;
        ASSERT_TRUE(WaitStatus(*master, [](const NodeStatus& s) { return s.network_status == 1; }));
        ASSERT_TRUE(Status(*master, status) && status.dispatch) << "links turn Ready only through the dispatch";
        // The listener hears the datagram and links; its first message makes
        // the master link back, and the answers to the pings make both Ready.
        EXPECT_TRUE(WaitStatus(*listener, [&](const NodeStatus& s) { return Linked(s, *master, true); }));
        EXPECT_TRUE(WaitStatus(*master, [&](const NodeStatus& s) { return Linked(s, *listener, true); }));
        ASSERT_TRUE(Status(*listener, status));
        const NodeStatus::Node* link = status.FindNode(master->address);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->endpoint, master->Endpoint());
        EXPECT_EQ(status.FindNode(listener->address), nullptr) << "its own datagrams and address find its local node";
        rig.StopNode(*master->process);
        rig.StopNode(*listener->process);
    }
}

TEST_F(NodeRig, TheNodeProgramRefusesToSendOutsideTheRig)
{
    struct case_t
    {
        const char* name;
        const char* why;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        bool extra_interface;
    };
    const std::vector<case_t> cases = {
        {"links", "a node's links would reach whatever network the computer has", {"--network"}, {}, false},
        {"master", "a master sends datagrams to every computer around", {"--master", "--discovery", "Broadcast"}, {},
         false},
        {"multicast", "listening alone joins the computer's multicast group", {"--discovery", "Multicast"}, {}, false},
        {"marker in a bigger namespace", "the marker alone proves nothing: the namespace must hold only the rig's link",
         {"--network"}, {{lumivane_test::NETNS_RIG_MARKER, "1"}}, true},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        std::string error;
        // In a namespace of its own, made like a rig node's, plus one more link.
        std::vector<std::string> script = {
            "unshare", "-n", "--", "sh", "-c",
            std::string("ip link set lo up && ") +
                (c.extra_interface ? "ip link add lvnode0 type veth peer name lvextra && "
                                     "ip addr add 198.51.100.50/24 dev lvnode0 && ip link set lvnode0 up && "
                                     "ip link set lvextra up && ip route add default dev lvnode0 && "
                                     : "") +
                "exec \"$0\" \"$@\"",
            LUMIVANE_TEST_NODE, "--data", dir.File(c.name)};
        script.insert(script.end(), c.args.begin(), c.args.end());
        const std::string log = dir.File(std::string(c.name) + ".log");
        const pid_t pid = lumivane_test::SpawnProcess(script, c.environment, log);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(lumivane_test::WaitProcess(pid, 20000), 3);
        EXPECT_NE(Tail(log).find("Refusing links, discovery and the master role outside the namespace rig"),
                  std::string::npos)
            << Tail(log);
    }
}

TEST_F(NodeRig, ThePythonClientShootsThroughTheApiAndPrintsTheEvents)
{
    RigNode* node = Start("A", {"--api", "--samples", dir.File("samples")}, {{"LUMIVANE_SIMULATED_CAMERAS", "1"}});
    ASSERT_NE(node, nullptr);
    // Ready: a shot that no camera can take is answered false.
    ASSERT_TRUE(WaitStatus(*node, [](const NodeStatus& s) { return s.api_open && ReadyCameras(s, "local") == 4; }));
    NodeStatus status;
    ASSERT_TRUE(Status(*node, status));
    std::string output;
    // Six seconds: the grid pings every node, the API's among them, every five.
    const int exit = lumivane_test::RunCommand({LUMIVANE_PYTHON, LUMIVANE_API_CLIENT, "--server", node->Api(),
                                                "--publisher", node->Publisher(), "--seconds", "6"},
                                               &output, 60000);
    ASSERT_EQ(exit, 0) << output;
    EXPECT_NE(output.find("reply: {\"Result\": true, \"msg_id\": \"ShootMsg\", \"msg_ref_num\": 1, \"msg_type\": "
                          "\"Response\"}"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("event: Request NetworkPingMsg"), std::string::npos) << output;
    // The shoot reached the four cameras: their photos are announced.
    EXPECT_TRUE(status.dispatch);
    EXPECT_GE(std::count(output.begin(), output.end(), '\n'), 5) << output;
    EXPECT_NE(output.find("event: Event PhotoUpdatedMsg"), std::string::npos) << output;
}

// Photos can only be pulled once their owner's grid has them on its disk:
// the owner's grid learns that from the camera events after the download
// (its tick's scan mirrors only photos it has not seen yet).
bool OwnerHoldsItsPhotos(const RigNode& owner, size_t photos)
{
    return NodeRig::WaitStatus(owner, [&](const NodeStatus& s) {
        size_t on_disk = 0;
        for (const NodeStatus::Photo& photo : s.photos)
            on_disk += photo.node == "local" && photo.location == "Local Disk";
        return on_disk >= photos;
    });
}

TEST_F(NodeRig, ThreeNodesShareTheirStateAndOneShootFillsTheFirst)
{
    // A pulls every JPEG and is the master; B has the simulated cameras
    // (their keys are the same on every computer, so only one node may have
    // them), C three responder cameras.
    RigNode* a = Start("A", {"--network", "--discovery", "Broadcast", "--master", "--api", "--transfer-mode", "JPEG"});
    RigNode* b = Start("B", {"--network", "--discovery", "Broadcast", "--samples", dir.File("samples")},
                       {{"LUMIVANE_SIMULATED_CAMERAS", "1"}});
    RigNode* c = Start("C", {"--network", "--discovery", "Broadcast", "--cameras", "generic:2,nikon:1"});
    ASSERT_TRUE(a && b && c);
    NodeStatus status;
    ASSERT_TRUE(WaitStatus(*a, [](const NodeStatus& s) { return s.network_status == 1; }));
    ASSERT_TRUE(WaitStatus(*b, [](const NodeStatus& s) { return s.cameras.size() == 4; }));
    ASSERT_TRUE(WaitStatus(*c, [](const NodeStatus& s) { return s.cameras.size() == 3; }));
    // Found and linked, whatever else this build has.
    EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return Linked(s, *b, false) && Linked(s, *c, false); }));
    ASSERT_TRUE(Status(*a, status));
    ASSERT_TRUE(status.dispatch && status.transfer) << "the node program installs the dispatch and transfer";

    // Linked both ways and synchronised: A knows the seven cameras.
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return Linked(s, *b, true) && Linked(s, *c, true); }));
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) { return Linked(s, *a, true) && Linked(s, *c, true); }));
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
        return ReadyCameras(s, b->address) + ReadyCameras(s, c->address) == 7;
    }));

    ApiClient client(*a);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the subscription reaches A
    const std::string reply =
        client.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 1, "CameraSelection": "All"})");
    EXPECT_NE(reply.find("\"Result\": true"), std::string::npos) << reply;
    ASSERT_TRUE(OwnerHoldsItsPhotos(*b, 4)) << "the simulated cameras' photos on B's disk, in B's grid";
    ASSERT_TRUE(OwnerHoldsItsPhotos(*c, 3)) << "the responder cameras' photos on C's disk, in C's grid";

    // Every photo saved on its owner, and brought to A once, with its
    // owner's hash.
    ASSERT_TRUE(WaitStatus(
        *a,
        [&](const NodeStatus& s) {
            size_t arrived = 0;
            for (const NodeStatus::Photo& photo : s.photos)
                arrived += (photo.node == b->address || photo.node == c->address) && photo.local &&
                           !photo.remote_hash.empty() && photo.hash == photo.remote_hash;
            return arrived == 7;
        },
        120000));
    ASSERT_TRUE(Status(*a, status));
    std::set<std::string> files;
    for (const NodeStatus::Photo& photo : status.photos)
    {
        if (photo.local)
        {
            EXPECT_TRUE(files.insert(photo.file).second) << "one file per photo: " << photo.file;
        }
    }
    NodeStatus owner;
    ASSERT_TRUE(Status(*c, owner));
    // C knows B's photos too (shared state); its own three are on its disk.
    size_t own = 0;
    for (const NodeStatus::Photo& photo : owner.photos)
    {
        if (photo.node != "local")
            continue;
        ++own;
        EXPECT_TRUE(photo.local && !photo.hash.empty()) << "saved on its own node: " << photo.key;
    }
    EXPECT_EQ(own, 3u);

    // A's subscriber saw the events of B and C, relayed.
    std::vector<std::string> events;
    client.Collect(events);
    size_t relayed = 0;
    for (const std::string& event : events)
        relayed += event.find("PhotoUpdatedMsg") != std::string::npos &&
                   (event.find(b->address) != std::string::npos || event.find(c->address) != std::string::npos);
    EXPECT_GT(relayed, 0u);
}

TEST_F(NodeRig, ANodeKilledInTheMiddleOfATransferPutsItBack)
{
    RigNode* a = Start("A", {"--network", "--discovery", "Broadcast", "--master", "--api", "--transfer-mode", "All"});
    // One large photo, so that the transfer lasts many ticks.
    RigNode* b = Start("B", {"--network", "--discovery", "Broadcast", "--cameras", "generic:1", "--photo-bytes",
                             "67108864"});
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return Linked(s, *b, false); }));
    NodeStatus status;
    ASSERT_TRUE(Status(*a, status));
    ASSERT_TRUE(status.dispatch && status.transfer) << "the node program installs the dispatch and transfer";
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return Linked(s, *b, true) && ReadyCameras(s, b->address) == 1; }));
    ApiClient client(*a);
    EXPECT_NE(client.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})")
                  .find("\"Result\": true"),
              std::string::npos);
    ASSERT_TRUE(OwnerHoldsItsPhotos(*b, 1)) << "the responder camera's photo on B's disk, in B's grid";
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
        for (const NodeStatus::Photo& photo : s.photos)
            if (photo.node == b->address && photo.transfer_state == 2)
                return true;
        return false;
    }, 60000)) << "a transfer under way";
    rig.StopNode(*b->process, 0); // SIGTERM and at once SIGKILL: no goodbye
    // Dropped once silent, and the transfer pending again (not lost, not
    // half-saved).
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
        const NodeStatus::Node* node = s.FindNode(b->address);
        if (!node || node->linked)
            return false;
        for (const NodeStatus::Photo& photo : s.photos)
            if (photo.node == b->address)
                return photo.transfer_state == 1 && !photo.local;
        return false;
    }, 60000));
}

// The photo of the owner's that the node is receiving; empty while none is.
std::string Receiving(const NodeStatus& status, const RigNode& owner)
{
    for (const NodeStatus::Photo& photo : status.photos)
        if (photo.node == owner.address && photo.transfer_state == 2)
            return photo.key;
    return std::string();
}

TEST_F(NodeRig, AnOwnerKilledAndRestartedAtOnceEndsTheTransferOnceItAnswers)
{
    RigNode* a = Start("A", {"--network", "--discovery", "Broadcast", "--master", "--api", "--transfer-mode", "All"});
    // One large photo, so that the transfer lasts many ticks.
    RigNode* b = Start("B", {"--network", "--discovery", "Broadcast", "--cameras", "generic:1", "--photo-bytes",
                             "134217728"});
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return Linked(s, *b, true) && ReadyCameras(s, b->address) == 1; }));
    NodeStatus status;
    ASSERT_TRUE(Status(*a, status));
    ASSERT_TRUE(status.dispatch && status.transfer) << "the node program installs the dispatch and transfer";
    ApiClient client(*a);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the subscription reaches A
    EXPECT_NE(client.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})")
                  .find("\"Result\": true"),
              std::string::npos);
    ASSERT_TRUE(OwnerHoldsItsPhotos(*b, 1)) << "the responder camera's photo on B's disk, in B's grid";
    std::string key;
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return !(key = Receiving(s, *b)).empty(); }, 60000))
        << "a transfer under way";

    // Killed with the chunk requests it had, and started again at once: its
    // closed connection loses A's link at once, and the transfer waits for
    // B again. The new process no longer offers the photo it saved before:
    // asked again once it is back, it fails the transfer, told to the API's
    // subscribers, and the slot is free.
    rig.KillNode(*b->process);
    ASSERT_TRUE(Restart(*b));
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
        const NodeStatus::Node* owner = s.FindNode(b->address);
        for (const NodeStatus::Photo& photo : s.photos)
            if (photo.key == key)
                return photo.transfer_state == 4 && s.active_transfers == 0 && owner && owner->linked;
        return false;
    }, 25000)) << "the photo not failed, its slot taken, or B not linked again";
    std::vector<std::string> events;
    EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus&) {
        client.Collect(events);
        for (const std::string& event : events)
            if (event.find("\"msg_id\": \"TransferPhotoMsg\"") != std::string::npos &&
                event.find("\"Result\": false") != std::string::npos && event.find(key) != std::string::npos)
                return true;
        return false;
    }, 10000)) << "no TransferPhotoMsg with Result false for " << key;
}
} // namespace
