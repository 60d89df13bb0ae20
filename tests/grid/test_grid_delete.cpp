// Deleting photos removes their files from this computer's disk, but only
// files that lie inside the folders this node saves photos to, once every
// link is followed: whether the delete comes from another computer's
// DeleteMsg, from the external API or from the user, and whatever the
// photos' recorded paths say.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/core/core_filename.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "support/support_temp_dir.h"

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace grid_test;

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

void Write(const std::string& path)
{
    std::ofstream(path) << "jpeg";
}

// One photo whose recorded file is somewhere, and whether a delete may take it.
struct file_t
{
    const char* name;
    const char* why;
    std::string path;   // the photo's local file as recorded
    std::string target; // the file on disk that must go or stay
    bool raw_path;      // recorded as text, not normalised on the way in
    bool deleted;
};

struct GridDelete : GridFixture
{
    lumivane_test::TempDir dir;
    FakeLink sender; // the computer a DeleteMsg comes from
    FakeLink other;
    std::vector<file_t> files;
    std::vector<gridphoto_t*> photos;

    void SetUp() override
    {
        GridFixture::SetUp();
        sender.Connect("198.51.100.20");
        other.Connect("198.51.100.21");
        grid.num_remote_nodes = 2;
        // The photo folder is reached through a link of its own: what counts
        // is where it resolves.
        mkdir(dir.File("photos").c_str(), 0755);
        mkdir(dir.File("backup").c_str(), 0755);
        mkdir(dir.File("elsewhere").c_str(), 0755);
        mkdir(dir.File("photos/sub").c_str(), 0755);
        ASSERT_EQ(symlink(dir.File("photos").c_str(), dir.File("photos-link").c_str()), 0);
        stringbuffer_set(grid.options.photo_path, S(dir.File("photos-link")));
        stringbuffer_set(grid.options.backup_path, S(dir.File("backup")));
        const std::string p = dir.File("photos"), e = dir.File("elsewhere");
        files = {
            {"in the photo folder", "a downloaded or transferred photo", p + "/a.jpg", p + "/a.jpg", false, true},
            {"through the folder's link", "the folder as the options name it", dir.File("photos-link") + "/b.jpg",
             p + "/b.jpg", true, true},
            {"in the backup folder", "the camera layer's fallback folder", dir.File("backup") + "/c.jpg",
             dir.File("backup") + "/c.jpg", false, true},
            {"elsewhere", "any other file of this computer", e + "/d.jpg", e + "/d.jpg", false, false},
            {"a name with ..", "climbs out of the photo folder", p + "/../elsewhere/e.jpg", e + "/e.jpg", true, false},
            {"a normalised name with ..", "the same, as a file name record keeps it", p + "/../elsewhere/f.jpg",
             e + "/f.jpg", false, false},
            {"a link out of the folder", "resolves elsewhere", p + "/g.jpg", e + "/g-target.jpg", false, false},
            {"a folder", "not a regular file", p + "/sub", p + "/sub", false, false},
            {"the photo folder itself", "not a file inside it", p, p, true, false},
        };
    }

    // The files on disk and one photo per file, owned by the sender (copies
    // transferred here) except the first, which this computer took.
    void MakeFiles()
    {
        photos.clear();
        for (size_t i = 0; i < files.size(); ++i)
        {
            const file_t& f = files[i];
            if (std::string(f.name) == "a link out of the folder")
            {
                Write(f.target);
                unlink(f.path.c_str());
                symlink(f.target.c_str(), f.path.c_str());
            }
            else if (std::string(f.name) != "a folder" && std::string(f.name) != "the photo folder itself")
                Write(f.target);
            gridphoto_t* photo = AddPhoto("photo-" + std::to_string(i), nullptr, i == 0 ? grid.local_node : sender.node);
            if (f.raw_path)
                stringbuffer_set(photo->local_file.path, S(f.path));
            else
                ASSERT_TRUE(filename_set(photo->local_file, S(f.path)));
            photos.push_back(photo);
        }
        Write(dir.File("photos/unrelated.jpg"));
    }

    void ExpectFiles(const char* way)
    {
        for (const file_t& f : files)
        {
            SCOPED_TRACE(std::string(way) + ": " + f.name + " (" + f.why + ")");
            EXPECT_EQ(Exists(f.target), !f.deleted);
        }
        EXPECT_TRUE(Exists(dir.File("photos/unrelated.jpg"))); // named by no photo
        EXPECT_TRUE(Exists(dir.File("photos/g.jpg")));         // the link itself stays too
        EXPECT_TRUE(Exists(dir.File("photos-link")));
    }
};

TEST_F(GridDelete, ADeleteMsgFromAnotherComputerRemovesOnlyFilesInsideThePhotoFolders)
{
    MakeFiles();
    const std::vector<u8> bytes =
        Golden::Message(MSGFIELD_DELETE_MSG, MSG_TYPE_REQUEST, 0,
                        {Str(MSGFIELD_NETWORK_ADDRESS, "198.51.100.20"),
                         Str(MSGFIELD_NETWORK_ENDPOINT, "tcp://198.51.100.20:54542"), Str(MSGFIELD_PHOTO_SELECTION, "All")},
                        5);
    // As the delete handler runs it: the selection decoded into the stored
    // one, the task run while the message from the link is handled.
    ASSERT_TRUE(gridmsg_get_photoselection(reinterpret_cast<const msg_t*>(bytes.data()), grid.photo_selection));
    grid.from_remote = true;
    gridtask_delete(grid.photo_selection);
    grid.from_remote = false;
    ExpectFiles("DeleteMsg All");
    EXPECT_TRUE(log.Contains("File deleted: " + files[0].path));
    EXPECT_TRUE(log.Contains("Refusing to delete a file outside the photo folders: " + files[3].path));
    // Received: sent on to nobody.
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(other.sent.empty());
}

TEST_F(GridDelete, TheApiAndTheUserAreHeldToTheSameFolders)
{
    MakeFiles();
    // The external API injects its request on its own node: not from a link,
    // so it fans out as a user's delete does.
    gridphotoselection_t selection;
    gridphotoselection_initialise(selection);
    selection.type = GRIDSELECTION_ALL;
    grid_delete(selection);
    ExpectFiles("delete All");
    EXPECT_EQ(sender.Ids(), std::vector<i32>{MSGFIELD_DELETE_MSG});
    EXPECT_EQ(other.Ids(), std::vector<i32>{MSGFIELD_DELETE_MSG});

    // One photo at a time: the same verdict for each.
    MakeFiles();
    sender.sent.clear();
    for (size_t i = 0; i < photos.size(); ++i)
    {
        selection.type = GRIDSELECTION_SINGLE;
        selection.photo = photos[i];
        grid_delete(selection);
    }
    ExpectFiles("delete Single");
    // A copy of the sender's photo: its owner is asked to delete it too.
    EXPECT_EQ(sender.sent.size(), photos.size() - 1);
    gridphotoselection_release(selection);
}

TEST_F(GridDelete, WithoutPhotoFoldersNothingIsDeleted)
{
    MakeFiles();
    stringbuffer_set(grid.options.photo_path, S(""));
    stringbuffer_set(grid.options.backup_path, S(dir.File("missing")));
    gridphotoselection_t selection;
    gridphotoselection_initialise(selection);
    selection.type = GRIDSELECTION_ALL;
    grid_delete(selection);
    gridphotoselection_release(selection);
    for (const file_t& f : files)
    {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(Exists(f.target));
    }
    EXPECT_FALSE(log.Contains("File deleted"));
}
} // namespace
