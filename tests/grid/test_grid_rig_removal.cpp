// Three headless node programs in the namespace rig, each with two cameras
// and its API, A the master pulling every photo, in phases:
// - Pulls beside a computer that does not serve: a listening hostile peer
//   (lumivane_test_hostile_peer) links to A, answers its pings and
//   synchronise and announces 40 photos on its disk, but answers no chunk
//   request. Its photos are queued first; then every camera fires through
//   A's program. B's and C's four photos are pulled while the silent
//   computer's wait in their own line, none given up (before, each of them
//   held one of the four pull slots for about a minute, and the healthy
//   ones waited behind all forty).
// - A removal through a program: A's program removes C, and A and B (which
//   takes A's word) both hold C Removed and unlinked; asking again, or
//   telling of C's record, changes nothing and is answered false. From the
//   removal on, every shot that could no longer fire is answered false at
//   once, on every computer: A's and B's programs shooting C's camera, and
//   C's programs shooting A's camera (A told C as it removed it) and B's (B
//   told C in turn), and no camera fires for them.
// - Its undoing: A's program adds C by its address, as the window's Add
//   does: A and B both link C again, and C both of them, and C's program
//   fires A's camera again. Adding it once more changes nothing and is
//   answered false.
#include "grid_golden.h"
#include "grid_rig_words.h"

namespace
{
using namespace grid_test;

const size_t CAMERAS = 2;   // of each node
const size_t UNSERVED = 40; // photos of the silent computer

struct RemovalRig : NodeRig
{
    std::vector<RigNode*> nodes;

    // Whether the node shows the other as it should: its status there.
    static bool Shows(const RigNode& node, const RigNode& other, const std::string& status)
    {
        return WaitStatus(node, [&](const NodeStatus& s) {
            const NodeStatus::Node* record = s.FindNode(other.address);
            return record && record->status == status;
        });
    }
    bool AllLinked()
    {
        for (RigNode* node : nodes)
            for (RigNode* other : nodes)
                if (node != other && !Shows(*node, *other, "Ready"))
                    return false;
        return true;
    }
    // The key of one camera of each node, once every node holds every
    // camera Ready; empty when it never does.
    std::map<const RigNode*, std::string> Cameras()
    {
        std::map<const RigNode*, std::string> keys;
        for (RigNode* node : nodes)
            for (RigNode* other : nodes)
                if (!WaitStatus(*node, [&](const NodeStatus& s) {
                        return ReadyCameras(s, node == other ? "local" : other->address) == CAMERAS;
                    }))
                    return {};
        for (RigNode* node : nodes)
        {
            NodeStatus status;
            if (!Status(*node, status))
                return {};
            for (const NodeStatus::Camera& camera : status.cameras)
                if (camera.node == "local")
                    keys[node] = camera.key;
        }
        return keys;
    }
    // Starts the silent computer: linked to the node, its photos announced
    // on its disk. Its address, or empty when it could not start.
    std::string StartSilent(const RigNode& puller)
    {
        const std::string silent = rig.NextAddress();
        const std::string endpoint = "tcp://" + silent + ":54542";
        const auto frame = [&](i32 id, u8 type, std::vector<V> fields) {
            fields.insert(fields.begin(),
                          {Str(MSGFIELD_NETWORK_ADDRESS, silent), Str(MSGFIELD_NETWORK_ENDPOINT, endpoint)});
            return Golden::Message(id, type, type == MSG_TYPE_REQUEST ? MSG_FLAG_QUIET : 0, fields, 1);
        };
        std::vector<std::vector<u8>> frames = {
            frame(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST, {U64(MSGFIELD_NETWORK_TIMESTAMP, 1)})};
        for (size_t i = 0; i < UNSERVED; ++i)
        {
            const std::string key = "silent-photo-" + std::to_string(i);
            frames.push_back(frame(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT,
                                   {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, key),
                                    Str(MSGFIELD_PHOTO_UUID, key), Str(MSGFIELD_PHOTO_LOCATION, "Local Disk"),
                                    Str(MSGFIELD_PHOTO_COMPUTED_NAME, "SILENT_" + std::to_string(i) + ".JPG"),
                                    Str(MSGFIELD_PHOTO_FORMAT, "JPEG"), U64(MSGFIELD_PHOTO_FILESIZE, 1048576),
                                    Str(MSGFIELD_PHOTO_HASH, "ab")}));
        }
        const std::string path = dir.File("frames.bin");
        if (!WriteFrames(path, frames))
            return std::string();
        std::string error;
        const bool started = rig.StartNode({LUMIVANE_TEST_HOSTILE_PEER, "--target", puller.Endpoint(), "--frames", path,
                                            "--listen", "54542", "--stay", "600"},
                                           dir.File("silent.log"), &error) != nullptr;
        EXPECT_TRUE(started) << error;
        return started ? silent : std::string();
    }
};

std::string NodeRequest(const char* id, const std::string& key, const std::string& more = "")
{
    return std::string(R"({"msg_type": "Request", "msg_id": ")") + id + R"(", "NodeKey": )" + Quoted(key) + more +
           "}";
}

// The photos of the computer as the node's status lists them, and of those
// the ones on the node's disk.
size_t PhotosOf(const NodeStatus& status, const std::string& owner, bool local_only)
{
    size_t n = 0;
    for (const NodeStatus::Photo& photo : status.photos)
        n += photo.node == owner && (!local_only || photo.local);
    return n;
}

TEST_F(RemovalRig, PullsBesideASilentComputerThenAComputerRemovedAndBroughtBackThroughAProgram)
{
    const std::vector<std::string> args = {"--network", "--discovery", "Broadcast", "--api",
                                           "--cameras", "generic:" + std::to_string(CAMERAS)};
    std::vector<std::string> a_args = args;
    a_args.insert(a_args.end(), {"--master", "--transfer-mode", "All"});
    RigNode* a = Start("A", a_args);
    RigNode* b = Start("B", args);
    RigNode* c = Start("C", args);
    ASSERT_TRUE(a && b && c);
    nodes = {a, b, c};
    ASSERT_TRUE(AllLinked());
    std::map<const RigNode*, std::string> camera = Cameras();
    ASSERT_EQ(camera.size(), 3u);
    ApiClient program(*a);
    ApiClient on_b(*b);
    ApiClient on_c(*c);

    // --- pulls beside a computer that does not serve its photos ---
    const std::string silent = StartSilent(*a);
    ASSERT_FALSE(silent.empty());
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
        size_t queued = 0;
        for (const NodeStatus::Photo& photo : s.photos)
            queued += photo.node == silent && (photo.transfer_state == 1 || photo.transfer_state == 2);
        return queued == UNSERVED && s.active_transfers > 0;
    }, 60000)) << "the silent computer's photos queued, and pulls begun\n"
               << Tail(dir.File("silent.log"));
    ASSERT_TRUE(Answered(program.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})"),
                         true));
    EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
        return PhotosOf(s, b->address, true) == CAMERAS && PhotosOf(s, c->address, true) == CAMERAS;
    }, 60000)) << "B's and C's photos pulled while the silent computer's wait";
    NodeStatus status;
    ASSERT_TRUE(Status(*a, status));
    EXPECT_EQ(PhotosOf(status, silent, false), UNSERVED);
    for (const NodeStatus::Photo& photo : status.photos)
        if (photo.node == silent)
            EXPECT_TRUE(!photo.local && photo.transfer_state != 4) << photo.key << ": waiting, not given up";
    std::map<const RigNode*, size_t> shot;
    for (RigNode* node : nodes)
        ASSERT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) { return (shot[node] = OwnPhotos(s)) == CAMERAS; }));

    // --- a removal through a program ---
    // The removal goes to every linked computer, and C hears it from A: C
    // holds A unlinked as soon as the word has come (C's link to A would
    // otherwise stay Ready until its 30 s of silence), and C's program is
    // answered false for A's camera, and A's for C's.
    const auto unlinked_on_c = [&](const RigNode& other) {
        return WaitStatus(*c, [&](const NodeStatus& s) { return !Linked(s, other); }, 20000);
    };
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("RemoveNodeMsg", c->address)), true));
    EXPECT_TRUE(Answered(program.Ask(ShootRequest(camera[c])), false)) << "A removed C";
    EXPECT_TRUE(unlinked_on_c(*a)) << "C was told by A as it was removed";
    EXPECT_TRUE(Answered(on_c.Ask(ShootRequest(camera[a])), false));
    EXPECT_TRUE(Shows(*a, *c, "Removed"));
    // B took A's word, and told C in turn.
    EXPECT_TRUE(Shows(*b, *c, "Removed"));
    EXPECT_TRUE(Answered(on_b.Ask(ShootRequest(camera[c])), false)) << "B removed C on A's word";
    EXPECT_TRUE(unlinked_on_c(*b)) << "C was told by B";
    EXPECT_TRUE(Answered(on_c.Ask(ShootRequest(camera[b])), false));
    // Nothing more to do: answered false, and nothing changes.
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("RemoveNodeMsg", c->address)), false)) << "removed already";
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("NodeUpdatedMsg", c->address, R"(, "NodeName": "Back")")), false))
        << "another computer's record is its own word";
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("NodeEndpointMsg", "local")), false)) << "no other computer";
    ASSERT_TRUE(Status(*a, status));
    ASSERT_NE(status.FindNode(c->address), nullptr);
    EXPECT_EQ(status.FindNode(c->address)->status, "Removed");

    // --- its undoing ---
    // Added by its address, as the window's Add does: back on every computer.
    EXPECT_TRUE(
        Answered(program.Ask(NodeRequest("NodeEndpointMsg", c->address, R"(, "NodeEndpoint": )" + Quoted(c->Endpoint()))),
                 true));
    EXPECT_TRUE(AllLinked()) << "C linked again with A and B, and they with it";
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("NodeEndpointMsg", c->address)), false))
        << "added already and not removed: nothing done";
    // C's shot reaches A's camera again; the ones refused fired nothing.
    EXPECT_TRUE(AskUntilTrue(on_c, ShootRequest(camera[a])));
    EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return OwnPhotos(s) > shot[a]; })) << "A's camera fired";
    for (RigNode* node : nodes)
    {
        ASSERT_TRUE(Status(*node, status));
        EXPECT_EQ(OwnPhotos(status), shot[node] + (node == a ? 1 : 0))
            << node->name << ": only the shot answered true fired";
    }
}
} // namespace
