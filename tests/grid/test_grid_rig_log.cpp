// What a studio's ordinary camera work writes to the log, between node
// programs in the namespace rig: a studio's node with responder cameras of
// every maker and its API, and a second computer linked to it with its own.
// A program on the studio's API sets the cameras' ISO and asks for all the
// node holds (a poll of every property), a program on the second computer
// sets the studio's cameras through it, then the studio's program shoots
// every camera a few times, each photo downloaded to the studio's disk.
// Every request is carried out (answered true), and the log has a line a
// photo saved at Info and nothing else: no line a request, nothing on the
// second computer.
#include "grid_rig_words.h"

namespace
{
using namespace grid_test;

struct LogRig : NodeRig
{
};

// The lines of the log written since `from` (a byte offset).
std::vector<std::string> LinesSince(const std::string& path, std::streamoff from)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(from);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::streamoff SizeOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// The log's own lines (a header with a module and a level), without the
// responders' and the sanitizers' output.
std::vector<std::string> LogLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> own;
    for (const std::string& line : lines)
        if (line.size() > 32 && line[0] == '[' && line.find("] ") == 31)
            own.push_back(line);
    return own;
}

size_t PhotosSaved(const NodeStatus& status)
{
    size_t saved = 0;
    for (const NodeStatus::Photo& photo : status.photos)
        saved += photo.node == "local" && photo.local && !photo.hash.empty();
    return saved;
}

std::string SetIso(const std::string& key, int value)
{
    return R"({"msg_type": "Request", "msg_id": "SetPropertyMsg", "CameraSelection": "Single", "CameraKey": )" +
           Quoted(key) + R"(, "CameraPropertyType": "ISO", "CameraPropertyValue": ")" + std::to_string(value) + "\"}";
}

bool Answered(const std::string& reply)
{
    return reply.find("\"Result\": true") != std::string::npos;
}

TEST_F(LogRig, AStudiosSteadyWorkWritesALinePerPhotoSavedAndNoneARequest)
{
    const size_t cameras = 4;
    RigNode* studio =
        Start("S", {"--network", "--discovery", "Manual", "--api", "--cameras", "canon:1,nikon:1,fujifilm:1,generic:1",
                    "--photo-bytes", "4096"});
    ASSERT_TRUE(studio);
    RigNode* other = Start("B", {"--network", "--discovery", "Manual", "--api", "--add-node", studio->address});
    ASSERT_TRUE(other);
    ASSERT_TRUE(WaitStatus(*studio, [&](const NodeStatus& s) { return ReadyCameras(s, "local") == cameras; }, 90000));
    NodeStatus status;
    ASSERT_TRUE(WaitStatus(
        *other, [&](const NodeStatus& s) { return ReadyCameras(s, studio->address) == cameras; }, 90000));
    ASSERT_TRUE(Status(*other, status));
    std::vector<std::string> keys;
    for (const NodeStatus::Camera& camera : status.cameras)
        keys.push_back(camera.key);
    ASSERT_EQ(keys.size(), cameras);
    ApiClient on_studio(*studio);
    ApiClient on_other(*other);
    const std::string shoot = R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})";
    // A first shot starts what a node starts once.
    ASSERT_TRUE(Answered(on_studio.Ask(shoot)));
    ASSERT_TRUE(WaitStatus(*studio, [&](const NodeStatus& s) { return PhotosSaved(s) == cameras; }, 60000));
    const std::streamoff studio_from = SizeOf(studio->log), other_from = SizeOf(other->log);

    // Settings from both computers, and polls: values every maker's
    // responder offers, asked before the shots (a camera busy with its
    // photo may refuse a setting, which is a line of its own).
    for (size_t i = 0; i < 40; ++i)
    {
        SCOPED_TRACE(i);
        const int iso = (i / cameras) % 2 ? 200 : 400;
        ASSERT_TRUE(Answered(on_studio.Ask(SetIso(keys[i % cameras], iso))));
        ASSERT_TRUE(Answered(on_other.Ask(SetIso(keys[(i + 1) % cameras], iso))));
        if (i % 4 == 0)
            ASSERT_TRUE(Answered(on_studio.Ask(R"({"msg_type": "Request", "msg_id": "SynchroniseMsg"})")));
    }
    const size_t shots = 3;
    for (size_t shot = 1; shot <= shots; ++shot)
    {
        SCOPED_TRACE("shot " + std::to_string(shot));
        ASSERT_TRUE(Answered(on_studio.Ask(shoot)));
        ASSERT_TRUE(
            WaitStatus(*studio, [&](const NodeStatus& s) { return PhotosSaved(s) == (shot + 1) * cameras; }, 60000));
    }

    std::vector<std::string> studio_lines = LogLines(LinesSince(studio->log, studio_from));
    std::vector<std::string> others;
    size_t saved_lines = 0, threads = 0;
    for (const std::string& line : studio_lines)
    {
        if (line.find("   Camera     Info] Photo saved in ") == 13)
            ++saved_lines;
        // The download threads start as the photos need them, four at most.
        else if (line.find("   Camera     Info] USB download thread starting: ") == 13 && ++threads <= 4)
            continue;
        else
            others.push_back(line);
    }
    EXPECT_EQ(saved_lines, shots * cameras) << "a line a photo saved";
    const auto listed = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines)
            text += "\n" + line;
        return text;
    };
    EXPECT_TRUE(others.empty()) << "nothing else:" << listed(others);
    const std::vector<std::string> other_lines = LogLines(LinesSince(other->log, other_from));
    EXPECT_TRUE(other_lines.empty()) << "nothing on the second computer:" << listed(other_lines);
}
} // namespace
