// What another computer can make this node keep, and a contest the user
// ends. A computer (or a program through the API) that announces new
// camera and photo keys without pause has records made as fast as its rooms
// allow (cameras: GRID_KEEP_CAMERAS_BURST at once and
// GRID_KEEP_CAMERAS_PER_HOUR more; photos: their records' bytes, within
// GRID_KEEP_PHOTO_BYTES_BURST at once and GRID_KEEP_PHOTO_BYTES_PER_SECOND
// more); past them its new keys are refused, one line a period, and the
// node's memory stays where it was, while its known records still take its
// word and another computer's new keys are still taken (the pace of photos
// and what is asked for again: test_grid_keep_pace.cpp). A computer
// shooting at a large rig's pace for days is never refused, whatever the
// number of its photos, through its deletes and restarts. A computer that claims a
// camera another holds is shown as contesting it (the camera's update to
// the API carries CameraContestedBy; the observers are told), and the
// user's RemoveNodeMsg of the claimant ends the contest for good: the
// camera is named by its key again.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <algorithm>
#include <functional>

namespace
{
using namespace grid_test;

const char* const HERE = "198.51.100.7";
const char* const FLOODER = "198.51.100.3";
const char* const OTHER = "198.51.100.4";

std::vector<u8> CameraWord(const std::string& key, const char* status = "Ready", const char* name = "Rig")
{
    return Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                           {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, key),
                            Str(MSGFIELD_CAMERA_STATUS, status), Str(MSGFIELD_CAMERA_NAME, name)});
}

std::vector<u8> PhotoWord(const std::string& uuid, const std::string& camera, const char* name = "A.ARW",
                          const std::string& barcode = "")
{
    std::vector<V> fields = {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, uuid),
                             Str(MSGFIELD_CAMERA_KEY, camera),        Str(MSGFIELD_PHOTO_UUID, uuid),
                             Str(MSGFIELD_PHOTO_COMPUTED_NAME, name), Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")};
    if (!barcode.empty())
        fields.push_back(Str(MSGFIELD_PHOTO_BARCODE, barcode));
    return Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0, fields);
}

struct GridKeep : GridFixture
{
    FakeLink flooder;
    FakeLink other;
    gridnode_t* api = nullptr;

    void SetUp() override
    {
        GridFixture::SetUp();
        externalapi_initialise();
        Link();
    }
    // This computer's address, the two computers and the API linked.
    void Link()
    {
        grid_set_local_address(S(HERE), S(std::string("tcp://") + HERE + ":54542"));
        ASSERT_NE(flooder.Connect(FLOODER), nullptr);
        ASSERT_NE(other.Connect(OTHER), nullptr);
        api = LinkApi();
        ASSERT_NE(api, nullptr);
        grid_update();
        ApiLink::Sent().clear();
    }
    // A grid of its own for a case: nothing of the last one is known.
    void Restart()
    {
        grid_release();
        ASSERT_TRUE(grid_initialise());
        Link();
    }
    void TearDown() override
    {
        externalapi_release();
        GridFixture::TearDown();
    }
    static void Say(gridnode_t* sender, const std::vector<u8>& bytes) { gridmsg_handle(sender, View(bytes)); }
};

// Each road by which another computer's word makes a record: its camera
// updates, its photo updates, the camera a photo names, the same words in a
// synchronise answer, and a program's words through the API.
TEST_F(GridKeep, NewKeysPastASendersRoomAreRefusedAndKeepNothing)
{
    enum road_t
    {
        CAMERAS,
        PHOTOS,
        CAMERAS_PHOTOS_NAME,
        API_CAMERAS,
    };
    struct case_t
    {
        const char* name;
        road_t road;
        const char* line; // the refusal's line
    };
    const case_t cases[] = {
        {"camera updates, each a new key", CAMERAS, "Refusing new cameras of node 198.51.100.3"},
        {"photo updates, each a new key", PHOTOS, "Refusing new photos of node 198.51.100.3"},
        {"photo updates each naming a new camera", CAMERAS_PHOTOS_NAME, "Refusing new cameras of node 198.51.100.3"},
        {"a program's camera updates through the API", API_CAMERAS, "Refusing new cameras of node api"},
    };
    ptpsim::TestClock clock;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        const bool photos = c.road == PHOTOS;
        gridnode_t* sender = c.road == API_CAMERAS ? api : flooder.node;
        // Cameras are counted; photos are paced by their bytes: each of
        // these carries a name and a barcode of 4,000 bytes, so a burst is
        // some 10,000.
        const auto made = [&] { return photos ? sender->photo_bytes_made : sender->num_cameras_made; };
        // Its rooms full again, and a period after its last refusal's line.
        clock.advance_us(3600ull * 1000000);
        const u64 refused = sender->num_keys_refused;
        const auto records = [&] { return photos ? grid_num_photos() : grid_num_cameras(); };
        static int serial = 0;
        const auto word = [&]() {
            const std::string n = std::to_string(++serial);
            switch (c.road)
            {
            case PHOTOS:
                return PhotoWord("uuid-" + n, "Sony|A1|1", std::string(4000, 'n').c_str(), std::string(4000, 'b'));
            case CAMERAS_PHOTOS_NAME: return PhotoWord("named-" + n, "Sony|A1|N" + n);
            default: return CameraWord("Sony|A1|" + n);
            }
        };
        const u64 before = records();
        const u64 made_before = made();
        // A photo record's bytes (the first one's: they are all alike).
        u64 record = 0;
        if (photos)
        {
            u64 said = 0;
            for (; sender->num_keys_refused == refused && said < 100000; ++said)
            {
                Say(sender, word());
                if (record == 0)
                    record = made() - made_before;
            }
            EXPECT_GE(made() - made_before, GRID_KEEP_PHOTO_BYTES_BURST) << "a burst is taken whole";
            EXPECT_LE(made() - made_before, GRID_KEEP_PHOTO_BYTES_BURST + record) << "and no more";
            EXPECT_GT(record, 8000u);
            EXPECT_EQ(records() - before, said - 1);
        }
        else
        {
            for (u64 i = 0; i < GRID_KEEP_CAMERAS_BURST; ++i)
                Say(sender, word());
            EXPECT_EQ(made() - made_before, GRID_KEEP_CAMERAS_BURST) << "a burst is taken whole";
            if (c.road != CAMERAS_PHOTOS_NAME)
                EXPECT_EQ(records() - before, GRID_KEEP_CAMERAS_BURST);
            EXPECT_EQ(sender->num_keys_refused, refused);
        }
        const u64 refused_at_room = sender->num_keys_refused;
        const u64 made_at_room = made();
        TrackingAllocator heap;
        const u64 at_room = heap.LiveBytes();
        const u64 before_flood = records();
        for (int i = 0; i < 1000; ++i)
            Say(sender, word());
        grid_update();
        // The photo road names a camera per photo: the photos themselves are
        // made (their own room is far off), the cameras are not.
        if (c.road != CAMERAS_PHOTOS_NAME)
            EXPECT_EQ(records(), before_flood) << "nothing more made";
        EXPECT_EQ(made(), made_at_room);
        EXPECT_EQ(sender->num_keys_refused - refused_at_room, 1000u);
        if (c.road != CAMERAS_PHOTOS_NAME)
            EXPECT_LT(heap.LiveBytes() - at_room, 16384u) << "the node keeps nothing of what it refused";
        EXPECT_EQ(log.Count(c.line), 1u) << "one line a sender and period";
        // Its known records still take its word; another computer's new
        // keys are still taken.
        if (c.road == CAMERAS)
        {
            Say(sender, CameraWord("Sony|A1|" + std::to_string(serial - 1000), "Ready", "Renamed"));
            gridcamera_t* known = grid_lookup_camera(S("Sony|A1|" + std::to_string(serial - 1000)));
            ASSERT_NE(known, nullptr);
            EXPECT_EQ(Text(known->name), "Renamed");
        }
        const u64 others = grid_num_cameras();
        Say(other.node, CameraWord("Canon|R5|" + std::to_string(++serial)));
        EXPECT_EQ(grid_num_cameras(), others + 1);
        // As time passes the room fills again, at its pace and no faster:
        // ten seconds' worth of photos' bytes, ten minutes' of cameras, and
        // the part of a record the room held before.
        const u64 seconds = photos ? 10 : 600;
        const u64 worth =
            photos ? seconds * GRID_KEEP_PHOTO_BYTES_PER_SECOND : seconds * GRID_KEEP_CAMERAS_PER_HOUR / 3600;
        clock.advance_us(seconds * 1000000);
        const u64 made_later = made();
        const u64 refused_later = sender->num_keys_refused;
        for (u64 i = 0; i < 2 * worth && sender->num_keys_refused == refused_later; ++i)
            Say(sender, word());
        EXPECT_GE(made() - made_later + record, worth);
        EXPECT_LE(made() - made_later, worth + (photos ? record : 1));
    }
}

// One computer of a large rig (150 cameras, each a raw and a JPEG file
// every 10 s) for simulated days of 16 hours: far more photos than any
// count over a run would have allowed, with some of them deleted, and the
// computer started again each day (its answer naming the photos it still
// has). Every photo it announced is shown on this node, none refused; the
// ones deleted, and the ones its restart no longer names, are Deleted; a
// photo it announces after its restart is taken.
TEST_F(GridKeep, AComputerShootingForDaysAtARigsPaceIsNeverRefused)
{
    ptpsim::TestClock clock;
    const std::string camera = "Sony|A1|1";
    Say(flooder.node, CameraWord(camera));
    const int cameras = 150, files = 2;
    // Scaled: each simulated day has the rig's bursts at its pace, but
    // fewer of them than 16 hours hold (5,760), so that the test stays
    // short; the room is reckoned by time alone, so the pace is what counts.
    const int days = 3, bursts = 75;
    u64 serial = 0;
    std::vector<std::string> kept, deleted;
    for (int day = 0; day < days; ++day)
    {
        SCOPED_TRACE("day " + std::to_string(day));
        for (int b = 0; b < bursts; ++b)
        {
            for (int i = 0; i < cameras * files; ++i)
            {
                const std::string uuid = "rig-" + std::to_string(++serial);
                Say(flooder.node, PhotoWord(uuid, camera, "P.ARW"));
                // One photo in 50 is deleted by its owner's word soon after.
                if (serial % 50 == 0)
                {
                    Say(flooder.node, Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                                                      {Str(MSGFIELD_PHOTO_SELECTION, "Single"),
                                                       Str(MSGFIELD_PHOTO_KEY, uuid),
                                                       Str(MSGFIELD_PHOTO_LOCATION, "Deleted")}));
                    deleted.push_back(uuid);
                }
                else
                    kept.push_back(uuid);
            }
            clock.advance_us(10 * 1000000);
            grid_update();
        }
        // Night: the computer's program is started again (but for the last
        // night). Its answer names the photos it still has; this node asked
        // for it on the new link, the new program's.
        clock.advance_us(8ull * 3600 * 1000000);
        if (day == days - 1)
            continue;
        ASSERT_NE(flooder.Connect(FLOODER), nullptr);
        flooder.node->is_syncing = true;
        std::vector<V> answer = {I32(MSGFIELD_NODE_SYNC_VERSION, day + 1)};
        answer.push_back(Nested(MSGFIELD_CAMERA_UPDATED_MSG,
                                {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, camera),
                                 Str(MSGFIELD_CAMERA_STATUS, "Ready")}));
        for (const std::string& uuid : kept)
            answer.push_back(Nested(MSGFIELD_PHOTO_UPDATED_MSG,
                                    {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, uuid),
                                     Str(MSGFIELD_CAMERA_KEY, camera), Str(MSGFIELD_PHOTO_UUID, uuid),
                                     Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")}));
        Say(flooder.node, Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, answer));
        grid_update();
    }
    EXPECT_EQ(flooder.node->num_keys_refused, 0u) << "no photo of it was refused";
    EXPECT_GT(serial, 65536u) << "more than the count over a run that a computer was once held to";
    for (const std::string& uuid : kept)
    {
        const gridphoto_t* photo = grid_lookup_photo(S(uuid));
        ASSERT_NE(photo, nullptr) << uuid;
        ASSERT_EQ(photo->location, GRIDPHOTO_LOCATION_LOCAL_DISK) << uuid;
        ASSERT_EQ(photo->node, flooder.node) << "shown as its photo, and pulled from it";
    }
    for (const std::string& uuid : deleted)
    {
        const gridphoto_t* photo = grid_lookup_photo(S(uuid));
        ASSERT_NE(photo, nullptr) << uuid;
        ASSERT_EQ(photo->location, GRIDPHOTO_LOCATION_DELETED) << uuid;
    }
}

// The photo table as an observer learns it: photo_added appends, and
// photos_removed takes each photo out of the position it names, which must
// be the photo's own, highest first. A selection of its own lets go of
// removed photos, as the interface's does.
struct TableMirror
{
    gridclient_t client;
    std::vector<gridphoto_t*> rows;
    int misplaced = 0;
    int tellings = 0; // calls of photos_removed
    u64 most_told = 0; // photos told at once, at most
    int over_work = 0; // tellings past a tick's work (grid_keep.h)
    gridphotoselection_t selection;

    TableMirror()
    {
        gridphotoselection_initialise(selection);
        gridclient_initialise(client, this);
        client.photo_added = [](void* u, gridphoto_t* p, gridclient_t*) {
            static_cast<TableMirror*>(u)->rows.push_back(p);
        };
        client.photos_removed = [](void* u, gridphoto_t* const* photos, const i32* positions, u64 count,
                                   gridclient_t*) {
            TableMirror& self = *static_cast<TableMirror*>(u);
            ++self.tellings;
            u64 runs = count > 0 ? 1 : 0;
            for (u64 i = 1; i < count; ++i)
                runs += positions[i] != positions[i - 1] - 1;
            self.most_told = std::max(self.most_told, count);
            if (count > GRID_KEEP_GIVE_BACK_RECORDS ||
                (runs > 1 && runs * self.rows.size() > GRID_KEEP_GIVE_BACK_ROW_PASSES))
                ++self.over_work;
            for (u64 i = 0; i < count; ++i)
            {
                const i32 position = positions[i];
                if (position < 0 || size_t(position) >= self.rows.size() || self.rows[size_t(position)] != photos[i] ||
                    (i > 0 && position >= positions[i - 1]))
                {
                    ++self.misplaced;
                    continue;
                }
                self.rows.erase(self.rows.begin() + position);
            }
            gridphotoselection_forget_removed(self.selection);
        };
    }
    ~TableMirror()
    {
        gridclient_release(client);
        gridphotoselection_release(selection);
    }
    bool MatchesTable() const
    {
        if (rows.size() != grid_num_photos())
            return false;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] != grid_get_photo(i))
                return false;
        return true;
    }
};

std::vector<u8> LocationWord(const std::string& uuid, const char* location)
{
    return Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                           {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, uuid),
                            Str(MSGFIELD_PHOTO_LOCATION, location)});
}

// The bytes the Deleted photos of other computers in the table cost, each
// as it was counted.
u64 DeletedBytesInTable(u64* listed_outside = nullptr)
{
    u64 bytes = 0;
    for (u64 i = 0; i < grid_num_photos(); ++i)
        bytes += grid_get_photo(i)->deleted_cost;
    if (listed_outside)
    {
        *listed_outside = 0;
        for (u64 i = grid.deleted_head; i < grid.deleted_photos.count; ++i)
            *listed_outside += grid.deleted_photos.data[i]->header.index < 0;
    }
    return bytes;
}

// The same computer for simulated days with its owner deleting what is an
// hour old (scaled) and restarting each night, under a budget of Deleted
// bytes a few hundred records hold: the Deleted records stay within the
// budget all along, the oldest-deleted leave first, and leave the grid
// whole (no key finds them, the observers' table loses their rows, a
// selection and the owners' lists let go, a held reference stays
// valid); every live photo stays shown, its own, pullable; this
// computer's own Deleted photo is never counted nor removed; and the
// owner's later word about a removed UUID makes a new record.
TEST_F(GridKeep, DeletedPhotosOfAComputerShootingForDaysStayWithinTheirBudgetOldestFirst)
{
    ptpsim::TestClock clock;
    TableMirror mirror;
    const std::string camera = "Sony|A1|1";
    Say(flooder.node, CameraWord(camera));
    grid.deleted_budget = 256 * 1024;
    // This computer's own photo, Deleted: never counted, never removed.
    gridphoto_t* own = AddPhoto("own-1", nullptr, grid.local_node);
    ASSERT_NE(own, nullptr);
    own->location = GRIDPHOTO_LOCATION_DELETED;
    gridtask_photo_updated(own);
    EXPECT_EQ(own->deleted_cost, 0u);

    const int per_burst = 60, days = 3, bursts = 120, age = 20; // an hour old, scaled
    u64 serial = 0, removed_seen = 0;
    std::vector<std::string> shot, deleted;
    size_t next_delete = 0;
    gridphoto_t* held = nullptr; // a counted reference the test keeps
    std::string held_uuid;
    for (int day = 0; day < days; ++day)
    {
        SCOPED_TRACE("day " + std::to_string(day));
        for (int b = 0; b < bursts; ++b)
        {
            for (int i = 0; i < per_burst; ++i)
            {
                shot.push_back("rig-" + std::to_string(++serial));
                Say(flooder.node, PhotoWord(shot.back(), camera, "P.ARW"));
            }
            // What is an hour old is deleted by its owner.
            while (next_delete + size_t(age * per_burst) < shot.size())
            {
                const std::string& uuid = shot[next_delete++];
                if (!held)
                {
                    held = grid_lookup_photo(S(uuid));
                    ASSERT_NE(held, nullptr);
                    object_add_reference(&held->header);
                    held_uuid = uuid;
                    // Selected with a photo that stays: the selection keeps that one.
                    mirror.selection.type = GRIDSELECTION_MULTIPLE;
                    vector_insert(mirror.selection.photos, held);
                    vector_insert(mirror.selection.photos, own);
                }
                Say(flooder.node, LocationWord(uuid, "Deleted"));
                deleted.push_back(uuid);
            }
            clock.advance_us(10 * 1000000);
            grid_update();
            ASSERT_LE(grid.deleted_bytes, grid.deleted_budget) << "burst " << b;
            u64 outside = 0;
            ASSERT_EQ(DeletedBytesInTable(&outside), grid.deleted_bytes) << "what is counted is what is held";
            ASSERT_EQ(outside, 0u) << "nothing out of the table stays listed";
        }
        // Night: the owner starts again, links anew and names what it still
        // has.
        clock.advance_us(8ull * 3600 * 1000000);
        ASSERT_NE(flooder.Connect(FLOODER), nullptr);
        flooder.node->is_syncing = true;
        std::vector<V> answer = {I32(MSGFIELD_NODE_SYNC_VERSION, day + 1)};
        answer.push_back(Nested(MSGFIELD_CAMERA_UPDATED_MSG,
                                {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, camera),
                                 Str(MSGFIELD_CAMERA_STATUS, "Ready")}));
        for (size_t i = next_delete; i < shot.size(); ++i)
            answer.push_back(Nested(MSGFIELD_PHOTO_UPDATED_MSG,
                                    {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, shot[i]),
                                     Str(MSGFIELD_CAMERA_KEY, camera), Str(MSGFIELD_PHOTO_UUID, shot[i]),
                                     Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")}));
        Say(flooder.node, Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, answer));
        grid_update();
        ASSERT_LE(grid.deleted_bytes, grid.deleted_budget);

        // Every live photo shown, its owner's, pullable from it; in the
        // observers' table.
        for (size_t i = next_delete; i < shot.size(); ++i)
        {
            const gridphoto_t* photo = grid_lookup_photo(S(shot[i]));
            ASSERT_NE(photo, nullptr) << shot[i];
            ASSERT_EQ(photo->location, GRIDPHOTO_LOCATION_LOCAL_DISK) << shot[i];
            ASSERT_EQ(photo->node, flooder.node) << shot[i];
            ASSERT_EQ(photo->camera, grid_lookup_camera(S(camera))) << shot[i];
        }
        // The Deleted still known are the newest-deleted: the oldest went first.
        size_t first_known = deleted.size();
        for (size_t i = 0; i < deleted.size(); ++i)
            if (grid_lookup_photo(S(deleted[i])))
            {
                first_known = i;
                break;
            }
        ASSERT_LT(first_known, deleted.size()) << "Deleted photos stay shown while the budget has room";
        ASSERT_GT(first_known, 0u) << "the budget was needed";
        for (size_t i = first_known; i < deleted.size(); ++i)
        {
            const gridphoto_t* photo = grid_lookup_photo(S(deleted[i]));
            ASSERT_NE(photo, nullptr) << "a newer Deleted photo went before an older one: " << deleted[i];
            ASSERT_EQ(photo->location, GRIDPHOTO_LOCATION_DELETED);
        }
        removed_seen = first_known;
        EXPECT_TRUE(mirror.MatchesTable()) << "the observers' table is the table";
        EXPECT_EQ(mirror.misplaced, 0);
    }
    EXPECT_EQ(flooder.node->num_keys_refused, 0u);
    EXPECT_GT(removed_seen, deleted.size() / 2) << "most Deleted records were given back";
    EXPECT_LT(grid_num_photos(), shot.size() - removed_seen + 8);
    // The owner's list and the camera's hold only what the table holds.
    const gridcamera_t* rig = grid_lookup_camera(S(camera));
    u64 in_table = 0;
    for (u64 i = 0; i < grid_num_photos(); ++i)
        in_table += grid_get_photo(i)->camera == rig;
    EXPECT_EQ(rig->photos.count, in_table);
    EXPECT_EQ(flooder.node->photos.count, in_table);

    // The held photo left the grid but its memory is still its record.
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->header.index, -1);
    EXPECT_EQ(held->node, nullptr);
    EXPECT_EQ(Text(held->uuid), held_uuid);
    EXPECT_EQ(grid_lookup_photo(S(held_uuid)), nullptr);
    // The key of a record given back that nobody holds leaves the string
    // dictionary with it; the held one's stays while it is held.
    stringid_t interned = {empty_str};
    EXPECT_FALSE(stringid_find(S(deleted[1]), interned)) << deleted[1];
    EXPECT_TRUE(stringid_find(S(held_uuid), interned));
    ASSERT_EQ(mirror.selection.photos.count, 1u) << "the selection lets go of it, keeps the other";
    EXPECT_EQ(mirror.selection.photos.data[0], own);
    // Its owner's later word makes a new record, paced as any new key.
    const u64 made = flooder.node->num_photos_made;
    Say(flooder.node, PhotoWord(held_uuid, camera, "P.ARW"));
    gridphoto_t* again = grid_lookup_photo(S(held_uuid));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, held);
    EXPECT_EQ(again->location, GRIDPHOTO_LOCATION_LOCAL_DISK);
    EXPECT_EQ(flooder.node->num_photos_made, made + 1);
    object_remove_reference(&held->header);
    // This computer's own Deleted photo is still there, never counted.
    EXPECT_EQ(grid_lookup_photo(S("own-1")), own);
    EXPECT_EQ(own->deleted_cost, 0u);
    EXPECT_TRUE(mirror.MatchesTable());
}

// Past the budget, a Deleted photo that a transfer still holds (a pull
// that finished while others of the queue run) waits for it and is given
// back once the queue lets go, while the others go at once; a photo its
// owner names again after its Deleted word is counted no more and stays.
TEST_F(GridKeep, DeletedPhotosATransferHoldsWaitAndPhotosShownAgainStay)
{
    const std::string camera = "Sony|A1|1";
    Say(flooder.node, CameraWord(camera));
    for (const char* uuid : {"held-by-pull", "free", "shown-again", "still-on-camera"})
        Say(flooder.node, PhotoWord(uuid, camera));
    gridphoto_t* held = grid_lookup_photo(S("held-by-pull"));
    gridphoto_t* waiting = grid_lookup_photo(S("still-on-camera"));
    ASSERT_TRUE(held && waiting);
    // Pulled already, in the queue beside a pull that waits for its owner.
    Say(flooder.node, LocationWord("still-on-camera", "Camera"));
    held->transfer_state = GRIDPHOTO_TRANSFER_COMPLETE;
    waiting->transfer_state = GRIDPHOTO_TRANSFER_QUEUED;
    ASSERT_TRUE(vector_insert(grid.transfer_queue, held));
    ASSERT_TRUE(vector_insert(grid.transfer_queue, waiting));
    grid.deleted_budget = 1;
    for (const char* uuid : {"held-by-pull", "free", "shown-again"})
        Say(flooder.node, LocationWord(uuid, "Deleted"));
    EXPECT_GT(grid_lookup_photo(S("shown-again"))->deleted_cost, 0u);
    Say(flooder.node, LocationWord("shown-again", "Local Disk"));
    EXPECT_EQ(grid_lookup_photo(S("shown-again"))->deleted_cost, 0u);
    EXPECT_EQ(grid.deleted_bytes, held->deleted_cost + grid_lookup_photo(S("free"))->deleted_cost);

    grid_update();
    EXPECT_EQ(grid_lookup_photo(S("free")), nullptr);
    EXPECT_EQ(grid_lookup_photo(S("held-by-pull")), held) << "the pull's queue still names it";
    EXPECT_EQ(grid.deleted_bytes, held->deleted_cost);
    ASSERT_NE(grid_lookup_photo(S("shown-again")), nullptr);
    EXPECT_EQ(grid_lookup_photo(S("shown-again"))->location, GRIDPHOTO_LOCATION_LOCAL_DISK);

    // The queue ends (every pull finished): the next tick gives it back.
    waiting->transfer_state = GRIDPHOTO_TRANSFER_COMPLETE;
    grid_update();
    EXPECT_EQ(grid.transfer_queue.count, 0u);
    EXPECT_EQ(grid_lookup_photo(S("held-by-pull")), nullptr);
    EXPECT_EQ(grid.deleted_bytes, 0u);
    EXPECT_NE(grid_lookup_photo(S("shown-again")), nullptr);
}

// Another computer's photos among 6,000 turn Deleted at once and are given
// back past the budget, laid out in the table in each way that matters:
// tick after tick, each within its work (grid_keep.h), the observers told
// once a tick with every position right, until every one has gone but one
// a transfer still holds, which goes once the transfer lets go. Then the
// table, its key index and each record's position, both computers' lists
// and the camera's, the stored selection and the budget's count hold
// exactly what stays.
TEST_F(GridKeep, AGiveBackOfThousandsLeavesTheTableItsIndexAndEveryListExactTickByTick)
{
    const int photos = 6000;
    struct case_t
    {
        const char* name;
        std::function<bool(int)> deleted; // the going computer's photo of that row turns Deleted
        bool held;                        // one of them waits in a pull's queue
    };
    const case_t cases[] = {
        {"the oldest rows, one run", [](int row) { return row < photos / 2; }, false},
        {"shots of 40 from each computer in turn", [](int row) { return (row / 40) % 2 == 0; }, false},
        {"every other row, each a run of its own", [](int row) { return row % 2 == 0; }, false},
        {"every photo of the table", [](int) { return true; }, false},
        {"none", [](int) { return false; }, false},
        {"the first row alone", [](int row) { return row == 0; }, false},
        {"the last row alone", [](int row) { return row == photos - 1; }, false},
        {"every other row, one in a transfer that waits", [](int row) { return row % 2 == 0; }, true},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Restart());
        TableMirror mirror;
        const std::string camera = "Sony|A1|1";
        Say(flooder.node, CameraWord(camera));
        // The rows: the going computer's where the case deletes, the
        // other's elsewhere. Taken as a synchronise answer is.
        const bool answer = gridkeep_set_answer(true);
        std::vector<std::string> going, staying;
        for (int row = 0; row < photos; ++row)
        {
            const bool goes = c.deleted(row);
            (goes ? going : staying).push_back((goes ? "going-" : "staying-") + std::to_string(row));
            Say(goes ? flooder.node : other.node, PhotoWord((goes ? going : staying).back(), camera));
        }
        gridkeep_set_answer(answer);
        ASSERT_EQ(grid_num_photos(), u64(photos));
        // Selected: the first going photo and the first staying one.
        gridphotoselection_t& selection = mirror.selection;
        selection.type = GRIDSELECTION_MULTIPLE;
        for (const std::vector<std::string>* keys : {&going, &staying})
            if (!keys->empty())
                vector_insert(selection.photos, grid_lookup_photo(S(keys->front())));
        // Pulled already, in the queue beside a pull that waits for its
        // owner (a staying photo still on its camera): the queue holds it
        // until every pull has finished.
        gridphoto_t* held = nullptr;
        gridphoto_t* waiting = nullptr;
        std::string held_key;
        if (c.held)
        {
            held_key = going[going.size() / 2];
            held = grid_lookup_photo(S(held_key));
            waiting = grid_lookup_photo(S(staying.back()));
            Say(other.node, LocationWord(staying.back(), "Camera"));
            held->transfer_state = GRIDPHOTO_TRANSFER_COMPLETE;
            waiting->transfer_state = GRIDPHOTO_TRANSFER_QUEUED;
            ASSERT_TRUE(vector_insert(grid.transfer_queue, held));
            ASSERT_TRUE(vector_insert(grid.transfer_queue, waiting));
        }
        for (const std::string& key : going)
            Say(flooder.node, LocationWord(key, "Deleted"));

        grid.deleted_budget = 1; // every Deleted record goes
        int ticks = 0;
        for (u64 before = 0; before != grid_num_photos() && ticks < 10000; ++ticks)
        {
            before = grid_num_photos();
            grid_update();
        }
        EXPECT_EQ(mirror.over_work, 0) << "each tick within its work";
        EXPECT_LE(mirror.most_told, GRID_KEEP_GIVE_BACK_RECORDS);
        if (going.size() > GRID_KEEP_GIVE_BACK_RECORDS)
            EXPECT_GT(mirror.tellings, 1) << "spread over ticks";
        EXPECT_EQ(mirror.tellings == 0, going.empty()) << "told only when something goes";
        if (held)
        {
            EXPECT_EQ(grid_lookup_photo(S(held_key)), held) << "a transfer still holds it";
            EXPECT_EQ(grid_num_photos(), staying.size() + 1);
            // The queue ends (every pull finished): the next tick gives it back.
            waiting->transfer_state = GRIDPHOTO_TRANSFER_COMPLETE;
            grid_update();
            EXPECT_EQ(grid.transfer_queue.count, 0u);
        }
        EXPECT_EQ(mirror.misplaced, 0);
        EXPECT_TRUE(mirror.MatchesTable());
        ASSERT_EQ(grid_num_photos(), staying.size());
        for (u64 i = 0; i < grid_num_photos(); ++i)
            ASSERT_EQ(grid_get_photo(i)->header.index, i32(i)) << "each record's position is its row";
        for (const std::string& key : going)
            ASSERT_EQ(grid_lookup_photo(S(key)), nullptr) << key;
        u64 of_other = 0;
        for (const std::string& key : staying)
        {
            gridphoto_t* photo = grid_lookup_photo(S(key));
            ASSERT_NE(photo, nullptr) << key;
            ASSERT_EQ(photo->node, other.node);
            of_other += photo->camera == grid_lookup_camera(S(camera));
        }
        EXPECT_EQ(flooder.node->photos.count, 0u);
        EXPECT_EQ(other.node->photos.count, staying.size());
        EXPECT_EQ(grid_lookup_camera(S(camera))->photos.count, of_other);
        EXPECT_EQ(selection.photos.count, staying.empty() ? 0u : 1u) << "the selection lets go of what went";
        if (!staying.empty() && selection.photos.count == 1)
            EXPECT_EQ(selection.photos.data[0], grid_lookup_photo(S(staying.front())));
        u64 outside = 0;
        EXPECT_EQ(DeletedBytesInTable(&outside), grid.deleted_bytes);
        EXPECT_EQ(grid.deleted_bytes, 0u);
        EXPECT_EQ(outside, 0u);
    }
}

// A computer's frame for one of its cameras makes that camera's frame record
// alone (two texture grids and meshes, some 60 KB): not one for every camera
// before it in the table, which made each camera a computer announced cost
// some 63 KB once any later one sent a frame.
TEST_F(GridKeep, AFrameMakesTheFrameRecordOfItsCameraAlone)
{
    for (int i = 0; i < 200; ++i)
        Say(flooder.node, CameraWord("Sony|A1|" + std::to_string(i)));
    gridcamera_t* last = grid_lookup_camera(S("Sony|A1|199"));
    gridcamera_t* first = grid_lookup_camera(S("Sony|A1|0"));
    ASSERT_TRUE(last && first);
    const auto records = [] {
        u64 made = 0;
        for (u64 i = 0; i < grid_liveview.frames.count; ++i)
            made += grid_liveview.frames.data[i] != nullptr;
        return made;
    };
    const std::vector<u8> frame = Golden::Message(
        MSGFIELD_LIVEVIEW_UPDATED_MSG, MSG_TYPE_EVENT, 0,
        {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Sony|A1|199"),
         Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, std::vector<u8>{0xFF, 0xD8, 0xFF, 0xD9})});
    Say(flooder.node, frame);
    EXPECT_EQ(last->liveview_jpeg.num_bytes, 4u);
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(grid_liveview_prepare(first), nullptr) << "no record for a camera without a frame";
    grid_update();
    Say(flooder.node, frame);
    EXPECT_EQ(records(), 1u) << "the camera's next frame reuses its record";
}

// A computer that keeps claiming a camera another computer holds: the
// contest is shown (the API's update of the camera names the claimant, the
// observers are told, requests naming the camera are refused), and the
// user's RemoveNodeMsg of the claimant ends it; the claimant's words after
// that change nothing. Removing the holder instead gives the camera to the
// claimant, once it says again that it has it.
TEST_F(GridKeep, AContestIsShownThenEndedByTheUsersRemoval)
{
    struct case_t
    {
        const char* name;
        bool remove_claimant; // else the holder
    };
    const case_t cases[] = {{"the claimant removed for good", true}, {"the holder removed", false}};
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Restart());
        const std::string key = "Nikon|Z 9|7";
        // Held by the other computer, claimed without pause by the flooder.
        Say(other.node, CameraWord(key, "Ready", "Held"));
        gridcamera_t* camera = grid_lookup_camera(S(key));
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(camera->node, other.node);
        const i32 updates = camera->update_count;
        for (int i = 0; i < 50; ++i)
        {
            Say(flooder.node, CameraWord(key, "Ready", "Claimed"));
            grid_update();
        }
        EXPECT_EQ(gridclaim_rival(camera), flooder.node);
        EXPECT_EQ(camera->update_count, updates + 1) << "the contest's start is told once";
        const auto contested_by = [&]() {
            std::string last = "(none told)";
            for (const std::vector<u8>& bytes : ApiLink::Sent())
            {
                string_t text;
                const msg_t* msg = View(bytes);
                if (msg->field == MSGFIELD_CAMERA_UPDATED_MSG && gridmsg_get(msg, MSGFIELD_CAMERA_CONTESTED_BY, text))
                    last = Text(text);
            }
            return last;
        };
        EXPECT_EQ(contested_by(), FLOODER) << "the API's record of the camera names the claimant";
        // A request naming it by its key is refused meanwhile.
        grid.request_refused = false;
        gridmsg_handle(api, View(Golden::Message(MSGFIELD_IDENTIFY_MSG, MSG_TYPE_REQUEST, 0,
                                                 {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                  Str(MSGFIELD_CAMERA_KEY, key)})));
        EXPECT_TRUE(grid.request_refused);
        // The user's request, through the API as from the window.
        gridnode_t* removed = c.remove_claimant ? flooder.node : other.node;
        gridmsg_handle(api, View(Golden::Message(MSGFIELD_REMOVE_NODE_MSG, MSG_TYPE_REQUEST, 0,
                                                 {Str(MSGFIELD_NODE_KEY, Text(removed->header.id))})));
        EXPECT_EQ(removed->status, GRIDNODE_STATUS_REMOVED);
        grid_update();
        EXPECT_EQ(gridclaim_rival(camera), nullptr);
        EXPECT_EQ(contested_by(), "") << "the API's record says the contest ended";
        if (c.remove_claimant)
        {
            // Its words, should any still reach the dispatch, start nothing.
            for (int i = 0; i < 20; ++i)
            {
                Say(flooder.node, CameraWord(key, "Ready", "Claimed"));
                grid_update();
            }
            EXPECT_EQ(gridclaim_rival(camera), nullptr);
            EXPECT_EQ(camera->node, other.node);
        }
        else
        {
            // The claimant, asked again for its cameras, says it has it.
            Say(flooder.node, CameraWord(key, "Ready", "Claimed"));
            grid_update();
            EXPECT_EQ(camera->node, flooder.node);
            EXPECT_EQ(gridclaim_rival(camera), nullptr);
        }
        grid.request_refused = false;
        gridmsg_handle(api, View(Golden::Message(MSGFIELD_IDENTIFY_MSG, MSG_TYPE_REQUEST, 0,
                                                 {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                  Str(MSGFIELD_CAMERA_KEY, key)})));
        EXPECT_FALSE(grid.request_refused) << "the camera is named by its key again";
    }
}
} // namespace
