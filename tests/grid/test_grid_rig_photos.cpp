// An owner of photos stopped and started again, between node programs in
// the namespace rig: stopped cleanly or killed, started again with its
// camera and node database or without it. Its new process knows none of
// the photos its earlier one took, and its first answer to the asking node
// (B, with the API) does not name them: B shows them Deleted, and every
// request through B's API for them (a rename, a delete, a download) is
// answered false with one line, the owner asked nothing ("names a photo
// that no node knows" never in its log). A photo taken after the return is
// asked for as before.
#include "grid_rig_words.h"

#include <cstdio>

namespace
{
using namespace grid_test;

struct PhotosRig : NodeRig
{
};

std::string PhotoSingle(const std::string& key)
{
    return R"("PhotoSelection": "Single", "PhotoKey": )" + Quoted(key);
}

std::string PhotoRequest(const std::string& id, const std::string& key, const std::string& fields = std::string())
{
    return R"({"msg_type": "Request", "msg_id": ")" + id + R"(", )" + PhotoSingle(key) +
           (fields.empty() ? std::string() : ", " + fields) + "}";
}

// The photos of the owner as B's status lists them.
std::map<std::string, NodeStatus::Photo> PhotosOf(const NodeStatus& status, const RigNode& owner)
{
    std::map<std::string, NodeStatus::Photo> photos;
    for (const NodeStatus::Photo& photo : status.photos)
        if (photo.node == owner.address)
            photos[photo.key] = photo;
    return photos;
}

TEST_F(PhotosRig, AnOwnerStartedAgainHasNoneOfItsEarlierPhotosAndTheyAreAskedForNoMore)
{
    std::vector<RigNode*> owners;
    RigNode* b = StartAskerAndOwners(*this, "1000", 1, false, owners);
    ASSERT_TRUE(b);
    RigNode* o = owners.front();
    ApiClient on_b(*b);
    const auto linked = [&] {
        return WaitStatus(*b, [&](const NodeStatus& s) {
                   return Linked(s, *o) && ReadyCameras(s, o->address) == 1 && s.cameras.size() >= 1;
               }, 60000) &&
               WaitStatus(*o, [&](const NodeStatus& s) { return NewProcess(*o, s) && Linked(s, *b); });
    };
    ASSERT_TRUE(linked());

    struct way_t
    {
        const char* name;
        bool killed;
        bool database_kept;
    };
    const way_t ways[] = {
        {"stopped cleanly, its database kept", false, true},
        {"stopped cleanly, its database gone", false, false},
        {"killed, its database kept", true, true},
        {"killed, its database gone", true, false},
    };
    int renamed = 0;
    for (const way_t& way : ways)
    {
        SCOPED_TRACE(way.name);
        // Two photos of its camera, taken through B and known to B.
        NodeStatus status;
        ASSERT_TRUE(Status(*b, status));
        std::string camera;
        for (const NodeStatus::Camera& c : status.cameras)
            if (c.node == o->address)
                camera = c.key;
        ASSERT_FALSE(camera.empty());
        const size_t before = PhotosOf(status, *o).size();
        NodeStatus own_start;
        ASSERT_TRUE(Status(*o, own_start));
        const auto saved_on_owner = [](const NodeStatus& s) {
            size_t saved = 0;
            for (const NodeStatus::Photo& photo : s.photos)
                saved += photo.node == "local" && photo.location == "Local Disk";
            return saved;
        };
        const size_t saved_before = saved_on_owner(own_start);
        for (int shot = 0; shot < 2; ++shot)
        {
            ASSERT_TRUE(Answered(on_b.Ask(ShootRequest(camera)), true));
            ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) { return PhotosOf(s, *o).size() > before + shot; },
                                   30000));
            // A camera takes no shot while its last photo downloads: the
            // next shot goes once the photo's file is saved.
            ASSERT_TRUE(WaitStatus(*o, [&](const NodeStatus& s) { return saved_on_owner(s) > saved_before + shot; },
                                   30000));
        }
        ASSERT_TRUE(Status(*b, status));
        std::map<std::string, NodeStatus::Photo> earlier;
        for (const auto& [key, photo] : PhotosOf(status, *o))
            if (photo.location != "Deleted")
                earlier[key] = photo;
        ASSERT_GE(earlier.size(), 2u);

        // Stopped or killed, and started again.
        if (way.killed)
            rig.KillNode(*o->process);
        else
            ASSERT_EQ(rig.StopNode(*o->process), 0);
        if (!way.database_kept)
            std::remove((o->data + "/lumivane3_db.json").c_str());
        ASSERT_TRUE(Restart(*o));
        ASSERT_TRUE(linked());
        const size_t unknown_before = Occurrences(o->log, "that no node knows");

        // B's records: every earlier photo Deleted, once its first answer
        // has come.
        ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
            const std::map<std::string, NodeStatus::Photo> now = PhotosOf(s, *o);
            for (const auto& [key, photo] : earlier)
                if (!now.count(key) || now.at(key).location != "Deleted")
                    return false;
            return true;
        })) << "the earlier photos shown Deleted on B";
        NodeStatus own;
        ASSERT_TRUE(Status(*o, own));
        for (const auto& [key, photo] : earlier)
            for (const NodeStatus::Photo& p : own.photos)
                EXPECT_NE(p.key, key) << "the new process knows none of its earlier photos";

        // Every request through B for them: false each, the owner asked
        // nothing, and B's log has one line a status period (1 s) for them.
        const std::string line = "does not have it (Deleted)";
        const size_t lines = Occurrences(b->log, line);
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [key, photo] : earlier)
        {
            SCOPED_TRACE(key);
            for (const std::string& request :
                 {PhotoRequest("RenamePhotoMsg", key,
                               R"("PhotoComputedName": "again)" + std::to_string(renamed++) + R"(.JPG")"),
                  PhotoRequest("DeleteMsg", key), PhotoRequest("DownloadMsg", key)})
                EXPECT_TRUE(Answered(on_b.Ask(request), false)) << request;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Occurrences(b->log, line) <= lines && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto periods =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() /
            1000;
        const size_t added = Occurrences(b->log, line) - lines;
        EXPECT_GE(added, 1u) << "the first refusal has its line";
        EXPECT_LE(added, static_cast<size_t>(1 + periods)) << "one line a status period";
        // A request the owner can carry out, asked last: once it is, the
        // owner has read everything B could have sent before it.
        const std::string mark = "mark-" + std::to_string(renamed++);
        ASSERT_TRUE(Answered(on_b.Ask(RenameRequest(camera, mark)), true));
        ASSERT_TRUE(WaitStatus(*o, [&](const NodeStatus& s) {
            const NodeStatus::Camera* c = s.FindCamera(camera);
            return c && c->name == mark;
        }));
        EXPECT_EQ(Occurrences(o->log, "that no node knows"), unknown_before)
            << "the owner was asked for none of the photos it no longer has";
    }
}
} // namespace
