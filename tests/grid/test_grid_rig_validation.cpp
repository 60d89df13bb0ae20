// A photo renamed through a program, on the owner's API and on another
// computer's, with a filename validation set: the owner's camera layer
// judges the name the file will be saved under (shortened to fit a file
// name), so a long name the validation takes ends as the shortened name on
// both nodes and on disk, and one whose shortened form the validation
// refuses leaves the photo, its file and both nodes' records as they were.
#include "grid_rig_words.h"

#include <regex>

namespace
{
using namespace grid_test;
using lumivane_test::NodeStatus;

// The lines of the node's log that hold the text.
size_t Lines(const RigNode& node, const std::string& text)
{
    std::ifstream in(node.log);
    std::string line;
    size_t count = 0;
    while (std::getline(in, line))
        count += line.find(text) != std::string::npos;
    return count;
}

// The lines of the node's camera layer refusing a rename: one a status
// period, whatever the number refused.
size_t Refusals(const RigNode& node)
{
    return Lines(node, "ERROR: Failed to rename: ");
}

TEST_F(NodeRig, ALongPhotoNameFromAProgramIsJudgedAsTheFileWillBeSavedUnder)
{
    RigNode* a = Start("A", {"--network", "--discovery", "Broadcast", "--master", "--api", "--cameras", "generic:1"});
    RigNode* b = Start("B", {"--network", "--discovery", "Broadcast", "--api"});
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) { return Linked(s, *a) && ReadyCameras(s, a->address) == 1; }));
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return s.api_open && ReadyCameras(s, "local") == 1; }));
    NodeStatus status;
    ASSERT_TRUE(Status(*a, status));
    const std::string camera = status.cameras[0].key;

    ApiClient on_a(*a);
    ApiClient on_b(*b);
    EXPECT_TRUE(Answered(on_a.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", )" + Single(camera) + "}"), true));
    NodeStatus::Photo saved;
    ASSERT_TRUE(WaitSavedPhoto(*a, saved)) << "the photo is saved on A";
    const std::string photo = saved.key;
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) { return s.FindPhoto(photo) != nullptr; }));

    struct Case
    {
        const char* why;
        ApiClient* client;
        std::string validation; // as JSON text
        std::string name;       // asked for
        bool taken;             // the shortened name passes the validation
    };
    const std::string a4000(4000, 'a');
    const Case cases[] = {
        {"taken when shortened, asked on the owner", &on_a, R"(a+\\.JPG)", a4000 + ".JPG", true},
        {"refused once shortened, asked on another computer", &on_b, R"(a+_end\\.JPG)", a4000 + "_end.JPG", false},
        {"refused once shortened, asked on the owner", &on_a, R"(a+_end\\.JPG)", a4000 + "_end.JPG", false},
    };
    std::string held_name = saved.name, held_file = saved.file;
    const size_t refusals = Refusals(*a);
    int number = 10;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(Answered(on_a.Ask(R"({"msg_type": "Request", "msg_id": "SetOptionsMsg", "msg_ref_num": )" +
                                      std::to_string(number++) + R"(, "GridFilenameValidation": ")" + c.validation +
                                      "\"}"),
                             true));
        c.client->Ask(R"({"msg_type": "Request", "msg_id": "RenamePhotoMsg", "msg_ref_num": )" +
                      std::to_string(number++) + R"(, "PhotoSelection": "Single", "PhotoKey": )" + Quoted(photo) +
                      R"(, "PhotoComputedName": )" + Quoted(c.name) + "}");
        if (c.taken)
        {
            // The name the file is saved under: within a file name's 255
            // bytes, and what the validation takes.
            const std::regex valid("a+\\.JPG");
            ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
                const NodeStatus::Photo* p = s.FindPhoto(photo);
                return p && p->name != held_name && p->name.size() <= 255 &&
                       std::filesystem::path(p->file).filename() == p->name;
            })) << "A names the photo and its file as the file is saved";
            ASSERT_TRUE(Status(*a, status));
            held_name = status.FindPhoto(photo)->name;
            held_file = status.FindPhoto(photo)->file;
            EXPECT_TRUE(std::regex_match(held_name, valid)) << held_name;
            EXPECT_TRUE(std::filesystem::exists(held_file));
        }
        else
        {
            // The owner's camera layer judged the name and refused it, with
            // one line for the refusals of its period.
            EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus&) { return Refusals(*a) >= refusals + 1; }))
                << "A refused the name";
        }
        // Both nodes end on the owner's name and the file is where it was.
        EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
            const NodeStatus::Photo* p = s.FindPhoto(photo);
            return p && p->name == held_name && p->file == held_file;
        })) << "A keeps " << held_name.substr(0, 40);
        EXPECT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
            const NodeStatus::Photo* p = s.FindPhoto(photo);
            return p && p->name == held_name;
        })) << "B agrees with A on " << held_name.substr(0, 40);
        EXPECT_TRUE(std::filesystem::exists(held_file));
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(held_file).parent_path()))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 1u) << "one photo, one file";
    }
    // Two refusals: a line each at most (one, when they came within a
    // status period), and no line of the validation besides.
    EXPECT_GE(Refusals(*a), refusals + 1);
    EXPECT_LE(Refusals(*a), refusals + 2);
    EXPECT_EQ(Lines(*a, "Photo filename failed validation against"), 0u);
}
} // namespace
