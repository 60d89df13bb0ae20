// Renames between node processes in the namespace rig, and through the API:
// - the README's Python client renames a camera of the node it talks to:
//   the node's record takes the name, the event it publishes says it, a name
//   the camera refuses leaves the name that holds, and the name is there
//   again after the node is started anew (its camera database);
// - a program on B's API renames A's camera, sets its group, renames A and
//   one of A's photos: A carries each out and both nodes' records agree, B
//   publishes the new names, and after both are started again they still
//   agree (the camera database of each, A's own name as its options keep it).
#include "grid_rig_fixture.h"

namespace
{
using namespace grid_test;
using lumivane_test::NodeStatus;

const NodeStatus::Camera* CameraOf(const NodeStatus& status, const std::string& owner)
{
    for (const NodeStatus::Camera& camera : status.cameras)
        if (camera.node == owner)
            return &camera;
    return nullptr;
}

// The status was written by the node's program now running, not left by
// its last run.
bool NewProcess(const RigNode& node, const NodeStatus& status)
{
    return node.process && status.pid == static_cast<unsigned long long>(node.process->pid);
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

TEST_F(NodeRig, ThePythonClientRenamesACameraAndTheNameHoldsAfterARestart)
{
    RigNode* node = Start("A", {"--api", "--samples", dir.File("samples")}, {{"LUMIVANE_SIMULATED_CAMERAS", "1"}});
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(WaitStatus(*node, [](const NodeStatus& s) { return s.api_open && s.cameras.size() == 4; }));
    NodeStatus status;
    ASSERT_TRUE(Status(*node, status));
    const std::string key = status.cameras[0].key;
    const std::string rename = R"({"msg_type": "Request", "msg_id": "RenameCameraMsg", "msg_ref_num": 1, )"
                               R"("CameraSelection": "Single", "CameraKey": )" +
                               Quoted(key) + R"(, "CameraName": "Renamed0"})";
    // Refused by the camera: the name that holds is told again.
    const std::string refused = R"({"msg_type": "Request", "msg_id": "RenameCameraMsg", "msg_ref_num": 2, )"
                                R"("CameraSelection": "Single", "CameraKey": )" +
                                Quoted(key) + R"(, "CameraName": )" + Quoted(std::string(10000, 'x')) + "}";
    std::string output;
    const int exit = lumivane_test::RunCommand({LUMIVANE_PYTHON, LUMIVANE_API_CLIENT, "--server", node->Api(),
                                                "--publisher", node->Publisher(), "--seconds", "2", "--request",
                                                rename, "--request", refused},
                                               &output, 60000);
    ASSERT_EQ(exit, 0) << output.substr(0, 2000);
    EXPECT_NE(output.find("reply: {\"Result\": true, \"msg_id\": \"RenameCameraMsg\", \"msg_ref_num\": 1"),
              std::string::npos);
    // Published: the camera with its new name, and again after the refusal.
    size_t told = 0;
    for (size_t at = output.find("\"CameraName\": \"Renamed0\""); at != std::string::npos;
         at = output.find("\"CameraName\": \"Renamed0\"", at + 1))
        ++told;
    EXPECT_GE(told, 2u) << output.substr(0, 4000);
    EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
        const NodeStatus::Camera* camera = s.FindCamera(key);
        return camera && camera->name == "Renamed0";
    }));
    EXPECT_NE(Tail(node->log, 400).find("Camera refused its name"), std::string::npos);

    ASSERT_EQ(rig.StopNode(*node->process), 0);
    ASSERT_TRUE(Restart(*node));
    EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
        const NodeStatus::Camera* camera = s.FindCamera(key);
        return NewProcess(*node, s) && s.cameras.size() == 4 && camera && camera->status == "Ready" &&
               camera->name == "Renamed0";
    })) << "the camera database keeps the name";
}

TEST_F(NodeRig, RenamesFromAnotherComputerHoldOnBothNodesAndAfterTheirRestarts)
{
    RigNode* a = Start("A", {"--network", "--discovery", "Broadcast", "--master", "--cameras", "generic:1"});
    RigNode* b = Start("B", {"--network", "--discovery", "Broadcast", "--api"});
    ASSERT_TRUE(a && b);
    const auto linked = [](const NodeStatus& s, const RigNode& other) {
        const NodeStatus::Node* node = s.FindNode(other.address);
        return node && node->linked && node->status == "Ready";
    };
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        const NodeStatus::Camera* camera = CameraOf(s, a->address);
        return linked(s, *a) && camera && camera->status == "Ready";
    }));
    NodeStatus status;
    ASSERT_TRUE(Status(*b, status));
    const std::string key = CameraOf(status, a->address)->key;

    ApiClient client(*b);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the subscription reaches B
    const std::string single = R"("CameraSelection": "Single", "CameraKey": )" + Quoted(key);
    EXPECT_NE(client.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", )" + single + "}").find("\"Result\": true"),
              std::string::npos);
    std::string photo;
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        for (const NodeStatus::Photo& p : s.photos)
            if (p.node == a->address && !p.name.empty())
                photo = p.key;
        return !photo.empty();
    })) << "A's photo is known to B";

    for (const std::string& request :
         {R"({"msg_type": "Request", "msg_id": "RenameCameraMsg", )" + single + R"(, "CameraName": "Front left"})",
          R"({"msg_type": "Request", "msg_id": "SetCameraGroupMsg", )" + single + R"(, "CameraGroup": "Rig A"})",
          R"({"msg_type": "Request", "msg_id": "RenameNodeMsg", "NodeKey": )" + Quoted(a->address) +
              R"(, "NodeName": "Annex"})",
          R"({"msg_type": "Request", "msg_id": "RenamePhotoMsg", "PhotoSelection": "Single", "PhotoKey": )" +
              Quoted(photo) + R"(, "PhotoComputedName": "RENAMED_0001.JPG"})",
          // Refused by the camera: both keep the name that holds.
          R"({"msg_type": "Request", "msg_id": "RenameCameraMsg", )" + single + R"(, "CameraName": )" +
              Quoted(std::string(10000, 'x')) + "}"})
    {
        EXPECT_NE(client.Ask(request).find("\"Result\": true"), std::string::npos) << request.substr(0, 200);
    }

    // Both records, on the owner and on the node that asked.
    const auto renamed = [&](const NodeStatus& s, const std::string& owner, const std::string& node_key,
                             bool with_photo) {
        const NodeStatus::Camera* camera = s.FindCamera(key);
        const NodeStatus::Node* node = s.FindNode(node_key);
        const NodeStatus::Photo* p = s.FindPhoto(photo);
        return camera && camera->node == owner && camera->name == "Front left" && camera->group == "Rig A" && node &&
               node->name == "Annex" && (!with_photo || (p && p->name == "RENAMED_0001.JPG"));
    };
    EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return renamed(s, "local", "local", true); }));
    EXPECT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) { return renamed(s, a->address, a->address, true); }));
    EXPECT_NE(Tail(a->log, 400).find("Camera refused its name"), std::string::npos);

    // B's subscribers heard the new names (its own announcements, and A's
    // relayed); the last word on the camera's name is the one that holds.
    std::vector<std::string> events;
    client.Collect(events);
    std::string last_name;
    bool node_told = false, photo_told = false;
    for (const std::string& event : events)
    {
        if (event.find("\"msg_id\": \"CameraUpdatedMsg\"") != std::string::npos &&
            event.find(Quoted(key)) != std::string::npos)
        {
            const size_t at = event.find("\"CameraName\": ");
            if (at != std::string::npos)
                last_name = event.substr(at + 14, event.find(',', at) - at - 14);
        }
        node_told |= event.find("\"msg_id\": \"NodeUpdatedMsg\"") != std::string::npos &&
                     event.find("\"NodeName\": \"Annex\"") != std::string::npos;
        photo_told |= event.find("\"msg_id\": \"PhotoUpdatedMsg\"") != std::string::npos &&
                      event.find("\"PhotoComputedName\": \"RENAMED_0001.JPG\"") != std::string::npos;
    }
    EXPECT_EQ(last_name, "\"Front left\"");
    EXPECT_TRUE(node_told);
    EXPECT_TRUE(photo_told);

    // Started anew, each from its own files: they still agree.
    ASSERT_EQ(rig.StopNode(*b->process), 0);
    ASSERT_EQ(rig.StopNode(*a->process), 0);
    ASSERT_TRUE(Restart(*a));
    ASSERT_TRUE(Restart(*b));
    EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
        const NodeStatus::Camera* camera = s.FindCamera(key);
        return NewProcess(*a, s) && camera && camera->status == "Ready" && renamed(s, "local", "local", false);
    }));
    EXPECT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        return NewProcess(*b, s) && linked(s, *a) && renamed(s, a->address, a->address, false);
    }));
}
} // namespace
