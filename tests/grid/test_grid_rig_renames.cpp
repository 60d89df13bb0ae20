// Renames between node processes in the namespace rig, and through the API:
// - the README's Python client renames a camera of the node it talks to:
//   the node's record takes the name, the event it publishes says it, a name
//   the camera refuses leaves the name that holds, and the name is there
//   again after the node is started anew (its camera database);
// - a program on B's API renames A's camera, sets its group, renames A and
//   one of A's photos: A carries each out and both nodes' records agree, B
//   publishes the new names, and after both are started again they still
//   agree (the camera database of each, A's own name as its options keep it);
// - new names with a line break and a forged log line, a tab or a
//   direction override, through the Python client on the owner's API and a
//   program on another computer's API: refused there, the photo's file
//   keeps its name on disk and every line of both logs is a line of the log.
#include "grid_rig_words.h"

#include <filesystem>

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
    // Longer than the camera layer takes: refused, and the name holds.
    const std::string refused = R"({"msg_type": "Request", "msg_id": "RenameCameraMsg", "msg_ref_num": 2, )"
                                R"("CameraSelection": "Single", "CameraKey": )" +
                                Quoted(key) + R"(, "CameraName": )" + Quoted(std::string(10000, 'x')) + "}";
    std::string output;
    const int exit = lumivane_test::RunCommand({LUMIVANE_PYTHON, LUMIVANE_API_CLIENT, "--server", node->Api(),
                                                "--publisher", node->Publisher(), "--seconds", "2", "--request",
                                                rename, "--request", refused},
                                               &output, 60000);
    ASSERT_EQ(exit, 1) << "a request was refused: " << output.substr(0, 2000);
    EXPECT_NE(output.find("reply: {\"Result\": true, \"msg_id\": \"RenameCameraMsg\", \"msg_ref_num\": 1"),
              std::string::npos);
    EXPECT_NE(output.find("reply: {\"Result\": false, \"msg_id\": \"RenameCameraMsg\", \"msg_ref_num\": 2"),
              std::string::npos)
        << output.substr(0, 2000);
    // Published: the camera with its new name.
    EXPECT_NE(output.find("\"CameraName\": \"Renamed0\""), std::string::npos) << output.substr(0, 4000);
    EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
        const NodeStatus::Camera* camera = s.FindCamera(key);
        return camera && camera->name == "Renamed0";
    }));
    EXPECT_NE(Tail(node->log, 400).find("Camera name refused, it is longer than 4096 bytes"), std::string::npos);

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
              Quoted(photo) + R"(, "PhotoComputedName": "RENAMED_0001.JPG"})"})
    {
        EXPECT_NE(client.Ask(request).find("\"Result\": true"), std::string::npos) << request.substr(0, 200);
    }
    // Longer than the camera layer takes: refused where it was asked, and
    // both keep the name that holds.
    EXPECT_NE(client
                  .Ask(R"({"msg_type": "Request", "msg_id": "RenameCameraMsg", )" + single + R"(, "CameraName": )" +
                       Quoted(std::string(10000, 'x')) + "}")
                  .find("\"Result\": false"),
              std::string::npos);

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
    EXPECT_NE(Tail(b->log, 400).find("Camera name refused, it is longer than 4096 bytes"), std::string::npos);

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

// Each line of a node's log (its standard output) begins with a header of
// its own: no line a name forged.
void ExpectOnlyLogLines(const RigNode& node)
{
    std::ifstream in(node.log);
    std::string line;
    while (std::getline(in, line))
        EXPECT_NE(line.rfind("[03:30:00.000", 0), 0u) << node.name << ": " << line;
}

TEST_F(NodeRig, ANameWithAControlCharacterIsRefusedThroughTheApiOfTheOwnerAndOfAnotherComputer)
{
    RigNode* a = Start("A", {"--network", "--discovery", "Broadcast", "--master", "--api", "--cameras", "generic:1"});
    RigNode* b = Start("B", {"--network", "--discovery", "Broadcast", "--api"});
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        const NodeStatus::Node* node = s.FindNode(a->address);
        const NodeStatus::Camera* camera = CameraOf(s, a->address);
        return node && node->linked && node->status == "Ready" && camera && camera->status == "Ready";
    }));
    NodeStatus status;
    ASSERT_TRUE(Status(*b, status));
    const std::string key = CameraOf(status, a->address)->key;
    const std::string single = R"("CameraSelection": "Single", "CameraKey": )" + Quoted(key);
    ApiClient owner(*a);
    ASSERT_NE(owner.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", )" + single + "}").find("\"Result\": true"),
              std::string::npos);
    NodeStatus::Photo saved;
    ASSERT_TRUE(WaitSavedPhoto(*a, saved)) << "A's photo is on A's disk";
    const std::string photo = saved.key, file = saved.file, name = saved.name;
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) { return s.FindPhoto(photo) != nullptr; }));

    // JSON strings: their escapes are JSON's.
    const char* names[] = {R"(x\n[03:30:00.000   Camera    Error] Camera refused its name: forged.JPG)",
                           R"(tab\there.JPG)", R"(evil\u202Etxt.exe unclosed override.JPG)"};
    const std::string escaped[] = {"x\\n[03:30:00.000   Camera    Error] Camera refused its name: forged.JPG",
                                   "tab\\there.JPG", "evil\\u202etxt.exe unclosed override.JPG"};
    std::vector<std::string> requests;
    int number = 0;
    for (const char* text : names)
        requests.push_back(R"({"msg_type": "Request", "msg_id": "RenamePhotoMsg", "msg_ref_num": )" +
                           std::to_string(++number) + R"(, "PhotoSelection": "Single", "PhotoKey": )" +
                           Quoted(photo) + R"(, "PhotoComputedName": ")" + text + "\"}");
    // The other renames, with the forged line.
    requests.push_back(R"({"msg_type": "Request", "msg_id": "RenameCameraMsg", "msg_ref_num": 4, )" + single +
                       R"(, "CameraName": ")" + names[0] + "\"}");
    requests.push_back(R"({"msg_type": "Request", "msg_id": "SetCameraGroupMsg", "msg_ref_num": 5, )" + single +
                       R"(, "CameraGroup": ")" + names[0] + "\"}");
    requests.push_back(R"({"msg_type": "Request", "msg_id": "RenameNodeMsg", "msg_ref_num": 6, "NodeKey": )" +
                       Quoted(a->address) + R"(, "NodeName": ")" + names[0] + "\"}");

    // The owner's API, through the README's Python client (pyzmq).
    std::vector<std::string> argv = {LUMIVANE_PYTHON, LUMIVANE_API_CLIENT, "--server", a->Api(), "--publisher",
                                     a->Publisher(), "--seconds", "1"};
    for (const std::string& request : requests)
        argv.insert(argv.end(), {"--request", request});
    std::string output;
    EXPECT_EQ(lumivane_test::RunCommand(argv, &output, 60000), 1) << "refused: " << output.substr(0, 2000);
    const char* ids[] = {"RenamePhotoMsg", "RenamePhotoMsg", "RenamePhotoMsg",
                         "RenameCameraMsg", "SetCameraGroupMsg", "RenameNodeMsg"};
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(output.find("reply: {\"Result\": false, \"msg_id\": \"" + std::string(ids[i]) +
                              "\", \"msg_ref_num\": " + std::to_string(i + 1) + ","),
                  std::string::npos)
            << output.substr(0, 2000);

    // Another computer's API, for A's photo, camera and name.
    ApiClient other(*b);
    for (const std::string& request : requests)
        EXPECT_NE(other.Ask(request).find("\"Result\": false"), std::string::npos) << request;

    // Nothing renamed: not the records, not the file on disk, and no file
    // of A's photo folder holds such a name.
    const auto unchanged = [&](const NodeStatus& s) {
        const NodeStatus::Photo* p = s.FindPhoto(photo);
        const NodeStatus::Camera* camera = s.FindCamera(key);
        const NodeStatus::Node* node = s.FindNode(s.address == a->address ? "local" : a->address);
        return p && p->name == name && camera && camera->name.find("forged") == std::string::npos &&
               camera->group.empty() && node && node->name.find("forged") == std::string::npos;
    };
    ASSERT_TRUE(Status(*a, status));
    EXPECT_TRUE(unchanged(status));
    ASSERT_TRUE(Status(*b, status));
    EXPECT_TRUE(unchanged(status));
    EXPECT_TRUE(std::filesystem::exists(file));
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
    {
        const std::string on_disk = entry.path().filename().string();
        for (const char* control : {"\n", "\t", "\u202E"})
            EXPECT_EQ(on_disk.find(control), std::string::npos) << on_disk;
    }
    // A program's refusals have one line a status period on each node: the
    // first refusal's, the name escaped, and no line quotes a name unescaped.
    const std::string a_log = Tail(a->log, 100000), b_log = Tail(b->log, 100000);
    const std::string refused = " name refused, it holds a control character: ";
    const auto count = [](const std::string& log, const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    for (const std::string* log : {&a_log, &b_log})
    {
        EXPECT_NE(log->find("Photo" + refused + escaped[0] + " ("), std::string::npos);
        size_t quoted_escaped = 0;
        for (const std::string& text : escaped)
            quoted_escaped += count(*log, refused + text + " (");
        EXPECT_EQ(count(*log, refused), quoted_escaped) << "every quoted name escaped";
    }
    ExpectOnlyLogLines(*a);
    ExpectOnlyLogLines(*b);

    // The road itself works: a plain name from the other computer renames
    // the file on the owner's disk.
    EXPECT_NE(other
                  .Ask(R"({"msg_type": "Request", "msg_id": "RenamePhotoMsg", "PhotoSelection": "Single", "PhotoKey": )" +
                       Quoted(photo) + R"(, "PhotoComputedName": "RENAMED_0001.JPG"})")
                  .find("\"Result\": true"),
              std::string::npos);
    EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
        const NodeStatus::Photo* p = s.FindPhoto(photo);
        return p && p->name == "RENAMED_0001.JPG" && std::filesystem::path(p->file).filename() == "RENAMED_0001.JPG" &&
               std::filesystem::exists(p->file);
    }));
    EXPECT_FALSE(std::filesystem::exists(file));
}
} // namespace
