// The merges that keep the grid's records current, as one table: the record
// before, the source merged into it (a record of the simulated cameras as
// the grid's data surface mirrors it, or a message from another computer
// written by the independent test encoder and handed over as the dispatch
// does), the record after, and every announcement made: observer callbacks,
// messages sent to the linked nodes, links dropped and requests sent to the
// camera layer, in the order they happened.
#include "grid_golden.h"
#include "grid_test_support.h"
#include "grid_transfer_owner.h"

#include "camera/camera_simulated_fixture.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_scan.h"
#include "orvo/grid/grid_transfer.h"
#include "orvo/grid/grid_update.h"

namespace
{
using namespace grid_test;

// This computer's address, set on each fresh grid in Rig's constructor; the local node's key, and
// the NodeKey that the local-node rows below name.
const char* const LOCAL_ADDRESS = "198.51.100.7";
// The first linked peer, which most rows use as the message's sender; the expected "sent:...>"
// entries use its address as the node id.
const char* const SENDER = "198.51.100.20";
// The second linked peer. It is only a receiver, except in the row where a field-less photo
// message moves ownership to it.
const char* const OTHER = "198.51.100.21";
// A computer that is never linked. A record for it exists only in rows whose `before` calls
// grid_find_node for it, so rows can check what a message may create.
const char* const THIRD = "198.51.100.30";
// The camera key that Camera and Properties put in their selection and that Remote builds a record
// for. Its make, model and serial are the three parts Remote sets.
const char* const NIKON = "Nikon|Z 9|7";

// Declared ahead because Row holds functions taking a Rig, and Rig can only be defined after
// GridMerges, whose fixture it refers to.
struct Rig;

// One merge case. Walk runs before, then source, then after on a fresh Rig, then compares every
// event logged during source with announced, in order.
struct Row
{
    // Joined with reason into the SCOPED_TRACE label, so a failure names its row.
    const char* name;
    const char* reason;
    // May be null. Its events are cleared before source runs, so setup never counts as an
    // announcement.
    std::function<void(Rig&)> before;
    // Called by Walk without a null check, so every row must give one.
    std::function<void(Rig&)> source;
    // May be null. It runs after the request count is taken, so camera requests it makes itself
    // are not counted.
    std::function<void(Rig&)> after;
    // "{cam}" and "{photo}" stand for the keys of the row's records.
    std::vector<std::string> announced;
};

// A linked node whose transport logs what the grid sends it and when it
// drops the link, into the same list as the observer's callbacks.
struct Peer
{
    // Found or created by grid_find_node in Link; one record per linked address.
    gridnode_t* node = nullptr;
    // The observer's own event list, so sends and disconnects land between the callbacks in the
    // order they happened.
    std::vector<std::string>* events = nullptr;

    // Connects the node with this Peer as its transport pointer. Send and Disconnect cast that
    // pointer back, so a Peer must stay at the same address while linked.
    void Link(const std::string& address, std::vector<std::string>& log)
    {
        events = &log;
        node = grid_find_node(S(address));
        gridnode_connect(node, Send, Disconnect, this, S("tcp://" + address + ":54542"));
        // Set ready directly rather than through any exchange of messages, so the rows start from
        // a linked peer.
        node->status = GRIDNODE_STATUS_READY;
    }
    static void Send(gridnode_t* node, const msg_t* msg)
    {
        Peer* self = static_cast<Peer*>(node->transport);
        // Pings are left out, so the expected lists do not depend on the grid's keep-alive
        // traffic.
        if (msg->field != MSGFIELD_NETWORK_PING_MSG)
            self->events->push_back("sent:" + Text(msgfield_to_str(msg->field)) + ">" + Text(node->header.id));
    }
    // Logs "disconnect:<node id>", which the API endpoint row expects before its node_updated
    // entries.
    static void Disconnect(gridnode_t* node)
    {
        Peer* self = static_cast<Peer*>(node->transport);
        self->events->push_back("disconnect:" + Text(node->header.id));
    }
};

// Runs each row against simulated cameras that are started and connected. That is the surface Rig
// mirrors and the camera layer that requests are counted in.
struct GridMerges : simulated_test::SimulatedCameras
{
    void SetUp() override
    {
        SimulatedCameras::SetUp();
        ASSERT_TRUE(StartConnected());
        // One photo of camera 1, downloaded by the camera layer.
        ASSERT_TRUE(TakePhoto(1));
        ASSERT_TRUE(PumpUntil([&] { return NumPhotos() == 1 && Photo(0).downloaded; }));
    }
    void TearDown() override { SimulatedCameras::TearDown(); }
    void Walk(const std::vector<Row>& rows);
};

// A fresh grid per row, made in the constructor and released in the destructor, so no row sees
// another row's records. camera, photo and node hold what the row's last merge touched, for the
// checks and for Substitute.
struct Rig
{
    GridMerges& t;
    Observer* observer = nullptr;
    Peer sender, other;
    gridcamera_t* camera = nullptr;
    gridphoto_t* photo = nullptr;
    gridnode_t* node = nullptr;

    explicit Rig(GridMerges& test) : t(test)
    {
        // Each Rig starts its own grid; the destructor's grid_release pairs with this.
        EXPECT_TRUE(grid_initialise());
        grid_set_local_address(S(LOCAL_ADDRESS), S(std::string("tcp://") + LOCAL_ADDRESS + ":54542"));
        // Photos pulled from other computers land in the fixture's temporary directory.
        stringbuffer_set(grid.options.photo_path, S(t.dir.File("received")));
        observer = new Observer();
        // Both peers write into the same list as the observer, so one sequence holds every kind of
        // announcement.
        sender.Link(SENDER, observer->events);
        other.Link(OTHER, observer->events);
        grid_update(); // counts the remote nodes, before any camera is mirrored
        // Set after the update above, so the first mirrored camera is seen by a grid that already
        // has its remote nodes.
        grid_set_datasurface(*t.surface);
    }
    // Deletes the observer before the grid is released, then frees the grid made in the
    // constructor.
    ~Rig()
    {
        delete observer;
        grid_release();
    }

    // Read before and after a row's source; Walk takes the difference as the number of requests
    // the merge sent to the camera layer.
    i32 Requests() const { return t.surface->GetContext(t.surface->GetProcessorLocation()).lastRefNum; }

    // --- local sources: the simulated cameras -----------------------------------------------
    // The grid camera of simulated camera i, merged once so that only the
    // row's own change is left to see.
    gridcamera_t* Synced(u64 i)
    {
        camera = grid_scan_local_camera(t.CameraRecord(i));
        return camera;
    }
    // Merges simulated camera i's record, changed by edit first.
    void MergeCamera(u64 i, const std::function<void(camera_t&)>& edit = nullptr)
    {
        // The edit is applied to a copy, so the simulated camera's own record stays as the camera
        // layer reports it.
        camera_t copy;
        camera_initialise(copy, stringid_t{empty_str});
        camera_copy(copy, t.CameraRecord(i));
        if (edit)
            edit(copy);
        // Finds or creates the grid camera by the record's id. A camera never synced becomes a new
        // record, which the "new record" row expects as camera_added.
        camera = grid_find_camera(copy.id);
        gridcamera_scan_local(camera, copy);
        camera_release(copy);
    }
    // Merges the fixture's only photo, edited on a copy. The camera record handed along is the one
    // at the copy's owner index, so cameras must be synced first.
    void MergePhoto(const std::function<void(photo_t&)>& edit = nullptr)
    {
        photo_t copy;
        // Initialised with no owner so that photo_copy fills a valid record; the owner then comes
        // from the fixture's photo.
        photo_initialise(copy, cameraid_t{CAMERAID_NONE, 0});
        photo_copy(copy, t.Photo(0));
        if (edit)
            edit(copy);
        photo = grid_find_photo(static_cast<photoid_t>(0));
        gridphoto_scan_local(photo, copy, t.CameraRecord(static_cast<u64>(copy.owner.index)));
        photo_release(copy);
    }

    // Hides the photo as the user's Hide command does.
    void Hide()
    {
        gridphotoselection_t selection;
        gridphotoselection_initialise(selection);
        // A single-photo selection, the form Hide takes for one record.
        selection.type = GRIDSELECTION_SINGLE;
        selection.photo = photo;
        grid_hide(selection);
        gridphotoselection_release(selection);
        // Confirms that the Hide took hold, so rows built on it start from a hidden photo.
        EXPECT_EQ(photo->location, GRIDPHOTO_LOCATION_HIDDEN);
    }

    // The photo saved by the camera layer, then hidden.
    void HiddenOnDisk()
    {
        Synced(1); // cameras are mirrored before their photos
        MergePhoto();
        Hide();
    }

    // location is the grid's state; is_local says whether the file is on this disk. A hidden photo
    // can be either, as the hidden rows show.
    void ExpectLocation(gridphoto_location_t location, bool on_this_disk) const
    {
        EXPECT_EQ(photo->location, location);
        EXPECT_EQ(photo->is_local, on_this_disk);
    }

    // --- messages from other computers -------------------------------------------------------
    // The message as the dispatch hands it over: from_remote set for a
    // sender behind a network link, the record named by its selection, and
    // (as the update handlers do) one reader set on the message for the
    // selection and the merge. The merges over a message alone are walked
    // by the fuzz target and by the transfer rows below.
    void Camera(gridnode_t* from, std::vector<V> fields)
    {
        // Every camera message names NIKON through a single selection; the row's fields follow
        // these two.
        fields.insert(fields.begin(), {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, NIKON)});
        Deliver(MSGFIELD_CAMERA_UPDATED_MSG, from, fields, [&](const msg_t* msg) {
            gridmsg_reader_t reader;
            gridmsg_reader_set(reader, msg);
            // The selection resolves the key into grid.camera_selection, which may add the record:
            // rows on a new camera expect camera_added before camera_updated.
            ASSERT_TRUE(gridmsg_get_cameraselection(reader, grid.camera_selection));
            camera = grid.camera_selection.camera;
            gridcamera_scan_msg(camera, from, reader);
        });
    }
    // The default key matches the record that the "message without fields" row adds by hand.
    void Photo(gridnode_t* from, std::vector<V> fields, const std::string& key = "0b7c-1")
    {
        fields.insert(fields.begin(), {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, key)});
        Deliver(MSGFIELD_PHOTO_UPDATED_MSG, from, fields, [&](const msg_t* msg) {
            gridmsg_reader_t reader;
            gridmsg_reader_set(reader, msg);
            // As with cameras, resolving the selection can add the photo, hence photo_added
            // leading each new-photo row.
            ASSERT_TRUE(gridmsg_get_photoselection(reader, grid.photo_selection));
            photo = grid.photo_selection.photo;
            gridphoto_scan_msg(photo, from, reader);
        });
    }
    // validate is false only for the row whose parts are deliberately malformed, so it reaches the
    // merge without msg_validate.
    void Properties(gridnode_t* from, std::vector<V> parts, bool validate = true)
    {
        parts.insert(parts.begin(), {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, NIKON)});
        Deliver(
            MSGFIELD_PROPERTY_UPDATED_MSG, from, parts,
            [&](const msg_t* msg) {
                // Here the message is read directly, without a reader as Camera and Photo use.
                ASSERT_TRUE(gridmsg_get_cameraselection(msg, grid.camera_selection));
                camera = grid.camera_selection.camera;
                gridproperty_scan_msg(camera, msg);
            },
            validate);
    }
    // A NodeUpdatedMsg: the node of its NodeKey (from another computer only
    // a node known here, as the dispatch has it), else the sender.
    void Node(gridnode_t* from, const std::vector<V>& fields)
    {
        Deliver(MSGFIELD_NODE_UPDATED_MSG, from, fields, [&](const msg_t* msg) {
            string_t key;
            // Without a NodeKey the message is about its sender.
            if (!gridmsg_get(msg, MSGFIELD_NODE_KEY, key))
                node = from;
            else
                node = from->is_remote ? grid_lookup_node(key) : grid_find_node(key);
            gridnode_scan_msg(node, from, msg);
        });
    }
    void Deliver(msgfield_t id, gridnode_t* from, const std::vector<V>& fields,
                 const std::function<void(const msg_t*)>& merge, bool validate = true)
    {
        // Encoded by the test encoder as an event; the bytes live until Deliver returns, which
        // covers the whole merge.
        const std::vector<u8> bytes = Golden::Message(id, MSG_TYPE_EVENT, 0, fields);
        const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
        if (validate)
        {
            ASSERT_TRUE(msg_validate(msg));
        }
        // The merge runs inside FromRemote for `from`, the state in which the dispatch hands a
        // sender's message over.
        FromRemote(from, [&] { merge(msg); });
    }

    // A camera of the sender's as an earlier update left it.
    gridcamera_t* Remote(gridnode_t* owner)
    {
        // Finds or creates the NIKON record and fills in the make, model and serial that its key
        // is built from.
        camera = grid_find_camera(S(NIKON));
        stringbuffer_set(camera->make, S("Nikon"));
        stringbuffer_set(camera->model, S("Z 9"));
        stringbuffer_set(camera->serial_number, S("7"));
        camera->status = GRIDCAMERA_STATUS_READY;
        // Owned by the node passed in; owned by the local node, the same setup serves the takeover
        // row.
        gridnode_link_camera(owner, camera);
        // The camera counts are brought up to date here, so a later camera_stats_updated comes
        // only from the row's own change.
        grid_recount_cameras();
        return camera;
    }
    void BatteryBefore(u64 i, gridcamera_powersource_t source, i32 level)
    {
        Synced(i);
        camera->powersource = source;
        camera->battery_level = level;
        // The description is derived now, so the before state is consistent and only the merge's
        // change is seen.
        gridcamera_compute_power_description(camera);
    }
    void ExpectPower(gridcamera_powersource_t source, i32 level, const std::string& description) const
    {
        EXPECT_EQ(camera->powersource, source);
        EXPECT_EQ(camera->battery_level, level);
        EXPECT_EQ(Text(camera->power_description), description);
    }
    gridnode_t* Api()
    {
        // The node under the API's key, found or created; it is connected with no send or
        // disconnect callback, so nothing sent to it is logged.
        gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
        gridnode_connect(api, nullptr, nullptr, nullptr, S(GRIDNODE_API_KEY));
        return api;
    }
    // Properties are stored by type; the rows index them through this.
    gridproperty_t& Property(gridproperty_type_t type) { return camera->properties.properties[type]; }
    // The fields of a photo that has reached its owner's disk.
    static std::vector<V> OnDisk(const std::string& format)
    {
        // A photo already on its owner's disk; only the format differs between the transfer-mode
        // rows.
        return {Str(MSGFIELD_PHOTO_LOCATION, "Local Disk"), Str(MSGFIELD_PHOTO_COMPUTED_NAME, "LVP_0007"),
                Str(MSGFIELD_PHOTO_FORMAT, format), U64(MSGFIELD_PHOTO_FILESIZE, 1000)};
    }
    void ExpectQueued(bool queued) const
    {
        EXPECT_EQ(photo->location, GRIDPHOTO_LOCATION_LOCAL_DISK);
        EXPECT_EQ(photo->node, sender.node);
        // Queued only when the transfer mode accepts the format, e.g. All with "Raw" queues but
        // JPEG with "Raw" does not; the queue then holds exactly that one photo.
        EXPECT_EQ(photo->transfer_state, queued ? GRIDPHOTO_TRANSFER_QUEUED : GRIDPHOTO_TRANSFER_NONE);
        EXPECT_EQ(grid.transfer_queue.count, queued ? 1u : 0u);
    }
    void SetRange(gridproperty_t& property, const std::vector<std::string>& names, u64 index)
    {
        stringarray_clear(property.range);
        for (const std::string& name : names)
            stringarray_append(property.range, S(name));
        // The value follows range[index] once updated: {"f/2.8", "f/4", "f/5.6"} at index 2 gives
        // "f/5.6", and {"a", "b", "c"} at 1 gives "b".
        property.value_index = index;
        gridproperty_update_value(property);
    }
    static std::vector<std::string> RangeOf(const gridproperty_t& property)
    {
        std::vector<std::string> names;
        for (u64 i = 0; i < property.range.strings.count; ++i)
            names.push_back(Text(property.range.strings.data[i]));
        return names;
    }
};

// Turns the table's "{cam}" and "{photo}" into the keys of the records the row ended on, since
// those keys are known only after the merge.
std::string Substitute(std::string text, const Rig& rig)
{
    const std::pair<std::string, std::string> keys[] = {{"{cam}", Key(rig.camera)}, {"{photo}", Key(rig.photo)}};
    for (const auto& key : keys)
        for (size_t at = text.find(key.first); at != std::string::npos; at = text.find(key.first))
            text.replace(at, key.first.size(), key.second);
    return text;
}

// Runs each row on its own grid and compares the whole event sequence, so an extra, missing or
// reordered announcement fails the row.
void GridMerges::Walk(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.name) + ": " + row.reason);
        Rig rig(*this);
        if (row.before)
            row.before(rig);
        // Setup events are dropped here, so `announced` covers only the source.
        rig.observer->Clear();
        const i32 requests = rig.Requests();
        row.source(rig);
        const i32 sent = rig.Requests() - requests;
        // The count is added as one entry after all of source's events, which is why "camera
        // requests:N" always ends an expected list.
        if (sent > 0)
            rig.observer->events.push_back("camera requests:" + std::to_string(sent));
        if (row.after)
            row.after(rig);
        std::vector<std::string> expected;
        for (const std::string& event : row.announced)
            expected.push_back(Substitute(event, rig));
        EXPECT_EQ(rig.observer->events, expected);
    }
}

TEST_F(GridMerges, EveryMergeAsOneTable)
{
    const std::vector<Row> rows = {
        {"database name survives the default name",
         "a name kept in the grid is not overwritten by a camera that still reports its own, and is pushed to it",
         [](Rig& r) {
             // Synced first, then overwritten, so the merge below meets a grid name that differs
             // from the camera's own.
             r.camera = r.Synced(0);
             stringbuffer_set(r.camera->name, S("Left 01"));
             stringbuffer_set(r.camera->group, S("Left"));
             // The name version -1 is the case under test: the grid keeps its name and sends it to
             // the camera layer instead of taking the camera's.
             r.camera->name_version = -1; // as loaded from the database
         },
         [](Rig& r) { r.MergeCamera(0); },
         [](Rig& r) {
             // Nothing in the record changes, which is why the announcements hold only the one
             // camera request and no camera_updated.
             EXPECT_EQ(Text(r.camera->name), "Left 01");
             EXPECT_EQ(Text(r.camera->group), "Left");
             // The camera layer takes the grid's name and group (a surface
             // learns them with its next Synchronise).
             EXPECT_TRUE(r.t.Simple(CameraRequest::Synchronise).Bool(CAMERAFIELD_RESULT));
             // The simulated camera's record carries the grid's name and group once the
             // Synchronise has run.
             EXPECT_EQ(simulated_test::Text(r.t.CameraRecord(0).name), "Left 01");
             EXPECT_EQ(simulated_test::Text(r.t.CameraRecord(0).group), "Left");
         },
         {"camera requests:1"}},
        {"a grid name equal to the model is a default name",
         "the camera's own name replaces it",
         [](Rig& r) {
             // The grid name is set to "TEST Camera"; the row's name calls that the model, so the
             // grid treats it as a default name.
             r.camera = r.Synced(2);
             stringbuffer_set(r.camera->name, S("TEST Camera"));
         },
         [](Rig& r) { r.MergeCamera(2); },
         [](Rig& r) { EXPECT_EQ(Text(r.camera->name), "TEST 2"); },
         {"camera_updated:{cam}", "sent:CameraUpdatedMsg>198.51.100.20", "sent:CameraUpdatedMsg>198.51.100.21"}},
        {"a new record takes the camera's name",
         "an empty grid name is no name",
         nullptr,
         [](Rig& r) { r.MergeCamera(3); },
         [](Rig& r) {
             // A camera merged with no earlier record is ready, owned by this computer and named
             // by the camera.
             EXPECT_EQ(Text(r.camera->name), "TEST 3");
             EXPECT_EQ(r.camera->status, GRIDCAMERA_STATUS_READY);
             EXPECT_EQ(r.camera->node, grid.local_node);
         },
         {"camera_added:{cam}", "property_updated:{cam}", "sent:PropertyUpdatedMsg>198.51.100.20",
          "sent:PropertyUpdatedMsg>198.51.100.21", "camera_stats_updated", "camera_updated:{cam}",
          "sent:CameraUpdatedMsg>198.51.100.20", "sent:CameraUpdatedMsg>198.51.100.21"}},
        {"Lost to present relinks photos",
         "a camera detected again takes its photos back in the camera layer",
         [](Rig& r) {
             // The camera is synced and its photo merged before it is marked lost, so the photo is
             // already linked to it.
             r.camera = r.Synced(1);
             r.MergePhoto(); // the photo camera 1 took, linked to it
             r.camera->status = GRIDCAMERA_STATUS_LOST;
             // Recounted so that the status change back to ready is what raises
             // camera_stats_updated.
             grid_recount_cameras();
         },
         [](Rig& r) { r.MergeCamera(1); },
         [](Rig& r) {
             // Ready again and bound to the camera layer's id; the one camera request is the
             // relinking of its photos.
             EXPECT_EQ(r.camera->status, GRIDCAMERA_STATUS_READY);
             EXPECT_TRUE(cameraid_equal(r.camera->local_id, r.t.CameraRecord(1).id));
         },
         {"camera_stats_updated", "camera_updated:{cam}", "sent:CameraUpdatedMsg>198.51.100.20",
          "sent:CameraUpdatedMsg>198.51.100.21", "camera requests:1"}},
        {"battery 1.2",
         "above 1 is mains power",
         [](Rig& r) { r.BatteryBefore(3, GRIDCAMERA_POWERSOURCE_BATTERY, 50); },
         [](Rig& r) { r.MergeCamera(3, [](camera_t& c) { c.battery = 1.2f; }); },
         [](Rig& r) { r.ExpectPower(GRIDCAMERA_POWERSOURCE_AC, 100, "A/C"); },
         {"camera_updated:{cam}", "sent:CameraUpdatedMsg>198.51.100.20", "sent:CameraUpdatedMsg>198.51.100.21"}},
        {"battery -1",
         "below 0 is no reading",
         [](Rig& r) { r.BatteryBefore(3, GRIDCAMERA_POWERSOURCE_BATTERY, 50); },
         [](Rig& r) { r.MergeCamera(3, [](camera_t& c) { c.battery = -1.0f; }); },
         [](Rig& r) { r.ExpectPower(GRIDCAMERA_POWERSOURCE_UNKNOWN, 0, "?"); },
         {"camera_updated:{cam}", "sent:CameraUpdatedMsg>198.51.100.20", "sent:CameraUpdatedMsg>198.51.100.21"}},
        {"battery 0.456",
         "a fraction is a percentage, truncated",
         [](Rig& r) { r.BatteryBefore(3, GRIDCAMERA_POWERSOURCE_AC, 100); },
         [](Rig& r) { r.MergeCamera(3, [](camera_t& c) { c.battery = 0.456f; }); },
         [](Rig& r) { r.ExpectPower(GRIDCAMERA_POWERSOURCE_BATTERY, 45, "45 %"); },
         {"camera_updated:{cam}", "sent:CameraUpdatedMsg>198.51.100.20", "sent:CameraUpdatedMsg>198.51.100.21"}},
        {"nothing new",
         "a merge that finds no difference tells nobody",
         [](Rig& r) { r.Synced(3); },
         [](Rig& r) { r.MergeCamera(3); },
         nullptr,
         {}},
        {"a download",
         "a local photo that reaches the disk is saved: exactly one photo_saved",
         [](Rig& r) {
             // The photo is merged first as not yet downloaded, so the merge below is the arrival
             // on disk.
             r.Synced(1); // cameras are mirrored before their photos
             r.MergePhoto([](photo_t& p) { p.downloaded = false; });
         },
         [](Rig& r) { r.MergePhoto(); },
         [](Rig& r) {
             // The downloaded photo is on this disk and owned by the local node; photo_saved comes
             // after the sends.
             EXPECT_EQ(r.photo->location, GRIDPHOTO_LOCATION_LOCAL_DISK);
             EXPECT_TRUE(r.photo->is_local);
             EXPECT_EQ(r.photo->node, grid.local_node);
         },
         {"photo_updated:{photo}", "sent:PhotoUpdatedMsg>198.51.100.20", "sent:PhotoUpdatedMsg>198.51.100.21",
          "photo_saved:{photo}"}},
        {"the same download merged again",
         "no second photo_saved, nothing told",
         [](Rig& r) {
             // The downloaded photo is merged once in setup, so the second merge finds no change
             // to announce.
             r.Synced(1);
             r.MergePhoto();
         },
         [](Rig& r) { r.MergePhoto(); },
         nullptr,
         {}},
        {"a hidden photo merged again",
         "the camera layer knows nothing of Hide: the photo stays hidden, and is neither told nor saved again",
         [](Rig& r) { r.HiddenOnDisk(); },
         [](Rig& r) { r.MergePhoto(); },
         [](Rig& r) { r.ExpectLocation(GRIDPHOTO_LOCATION_HIDDEN, true); }, // its file is still on this disk
         {}},
        {"a photo hidden on its card, then downloaded",
         "it stays hidden, its file now on this disk; showing it as saved would undo the Hide",
         [](Rig& r) {
             // The photo is hidden while still on the card; the download below must not make it
             // look saved.
             r.Synced(1);
             r.MergePhoto([](photo_t& p) { p.downloaded = false; });
             r.Hide();
         },
         [](Rig& r) { r.MergePhoto(); },
         [](Rig& r) { r.ExpectLocation(GRIDPHOTO_LOCATION_HIDDEN, true); },
         {}},
        {"a hidden photo orphaned in the camera layer",
         "still hidden; no longer on this disk",
         [](Rig& r) { r.HiddenOnDisk(); },
         [](Rig& r) {
             // Orphaned and not downloaded: the file is gone from this disk, but the photo stays
             // hidden.
             r.MergePhoto([](photo_t& p) {
                 p.downloaded = false;
                 p.orphaned = true;
             });
         },
         [](Rig& r) { r.ExpectLocation(GRIDPHOTO_LOCATION_HIDDEN, false); },
         {}},
        {"a hidden photo deleted in the camera layer",
         "a deletion ends the Hide: the photo is gone, which the grid must say",
         [](Rig& r) { r.HiddenOnDisk(); },
         [](Rig& r) { r.MergePhoto([](photo_t& p) { p.deleted = true; }); },
         [](Rig& r) { r.ExpectLocation(GRIDPHOTO_LOCATION_DELETED, false); },
         {"photo_updated:{photo}", "sent:PhotoUpdatedMsg>198.51.100.20", "sent:PhotoUpdatedMsg>198.51.100.21"}},
        {"a deleted photo comes back on the card",
         "only Hidden is kept: any other location follows the camera layer",
         [](Rig& r) {
             // The photo starts deleted; a merge that finds it on the card again brings it back to
             // Camera.
             r.Synced(1);
             r.MergePhoto([](photo_t& p) { p.deleted = true; });
         },
         [](Rig& r) { r.MergePhoto([](photo_t& p) { p.downloaded = false; }); },
         [](Rig& r) { r.ExpectLocation(GRIDPHOTO_LOCATION_CAMERA, false); },
         {"photo_updated:{photo}", "sent:PhotoUpdatedMsg>198.51.100.20", "sent:PhotoUpdatedMsg>198.51.100.21"}},

        // --- camera updates from other computers ---------------------------------------------
        {"NodeKey decides the owner",
         "a node relays a third node's camera with that node's key",
         [](Rig&) { grid_find_node(S(THIRD)); },
         [](Rig& r) {
             // A relayed camera names its owner; THIRD is known here only because `before` made
             // it.
             r.Camera(r.sender.node, {Str(MSGFIELD_CAMERA_STATUS, "Ready"), Str(MSGFIELD_CAMERA_MAKE, "Nikon"),
                                      Str(MSGFIELD_NODE_KEY, THIRD)});
         },
         [](Rig& r) {
             ASSERT_NE(r.camera->node, nullptr);
             EXPECT_EQ(Text(r.camera->node->header.id), THIRD);
             EXPECT_EQ(r.camera->status, GRIDCAMERA_STATUS_READY);
             EXPECT_EQ(Text(r.camera->make), "Nikon");
             // No local camera-layer id: a camera owned by another computer is never bound here.
             EXPECT_EQ(r.camera->local_id.id, CAMERAID_NONE);
         },
         {"camera_added:{cam}", "camera_stats_updated", "camera_updated:{cam}"}},
        {"NodeKey of a computer that is no node here",
         "another computer's word makes no node record: the camera keeps the owner it had",
         nullptr,
         [](Rig& r) {
             // Without `before`, THIRD has no record, so the NodeKey gives no owner.
             r.Camera(r.sender.node, {Str(MSGFIELD_CAMERA_MAKE, "Nikon"), Str(MSGFIELD_NODE_KEY, THIRD)});
         },
         [](Rig& r) {
             EXPECT_EQ(r.camera->node, nullptr);
             // The message made no node record for THIRD.
             EXPECT_EQ(grid_lookup_node(S(THIRD)), nullptr);
             EXPECT_EQ(Text(r.camera->make), "Nikon");
         },
         {"camera_added:{cam}", "camera_updated:{cam}"}},
        {"no NodeKey: the sender owns it",
         "a node's own cameras come without its key",
         nullptr,
         [](Rig& r) { r.Camera(r.sender.node, {Str(MSGFIELD_CAMERA_STATUS, "Ready")}); },
         [](Rig& r) { EXPECT_EQ(r.camera->node, r.sender.node); },
         {"camera_added:{cam}", "camera_stats_updated", "camera_updated:{cam}"}},
        {"injected by the external API",
         "not from a linked computer, of another computer's camera: merged, and told to no other node (only "
         "its owner announces it)",
         [](Rig& r) { r.node = r.Api(); },
         [](Rig& r) {
             // Sent in through the API node with the sender's key, so the owner is the linked
             // sender. No "sent:" entries appear: nothing is passed on to the peers.
             r.Camera(r.node, {Str(MSGFIELD_CAMERA_STATUS, "Busy"), Str(MSGFIELD_NODE_KEY, SENDER)});
         },
         [](Rig& r) { EXPECT_EQ(r.camera->node, r.sender.node); },
         {"camera_added:{cam}", "camera_stats_updated", "camera_updated:{cam}"}},
        {"no power fields",
         "a sender that does not know the power state says Unknown",
         [](Rig& r) {
             // Set as if an earlier update had reported a battery at 80, so the missing fields
             // visibly reset it.
             r.Remote(r.sender.node);
             r.camera->powersource = GRIDCAMERA_POWERSOURCE_BATTERY;
             r.camera->battery_level = 80;
         },
         [](Rig& r) { r.Camera(r.sender.node, {Str(MSGFIELD_CAMERA_STATUS, "Ready")}); },
         [](Rig& r) { r.ExpectPower(GRIDCAMERA_POWERSOURCE_UNKNOWN, 0, "?"); },
         {"camera_updated:{cam}"}},
        {"power names ignore case",
         "names from other computers compare without case",
         [](Rig& r) { r.Remote(r.sender.node); },
         [](Rig& r) {
             // Lower-case "battery" is read as the battery power source; level 87 gives the
             // description "87 %".
             r.Camera(r.sender.node,
                      {Str(MSGFIELD_CAMERA_POWERSOURCE, "battery"), I32(MSGFIELD_CAMERA_BATTERYLEVEL, 87)});
         },
         [](Rig& r) { r.ExpectPower(GRIDCAMERA_POWERSOURCE_BATTERY, 87, "87 %"); },
         {"camera_updated:{cam}"}},
        {"unknown orientation name",
         "a value outside the name table must not be stored",
         [](Rig& r) { r.Remote(r.sender.node)->orientation = IMAGEORIENTATION_ROTATE90; },
         [](Rig& r) { r.Camera(r.sender.node, {Str(MSGFIELD_CAMERA_ORIENTATION, "Sideways")}); },
         [](Rig& r) { EXPECT_EQ(r.camera->orientation, IMAGEORIENTATION_ROTATE90); },
         {}},
        {"orientation names ignore case",
         "as every enumeration from another computer",
         [](Rig& r) { r.Remote(r.sender.node); },
         [](Rig& r) { r.Camera(r.sender.node, {Str(MSGFIELD_CAMERA_ORIENTATION, "rotate180")}); },
         [](Rig& r) { EXPECT_EQ(r.camera->orientation, IMAGEORIENTATION_ROTATE180); },
         {"camera_updated:{cam}"}},
        {"unknown status name",
         "reads as Error, which counts as connected",
         [](Rig& r) {
             // Disconnected beforehand, so the status that reads as Error counts as connected
             // again and raises camera_stats_updated.
             r.Remote(r.sender.node)->status = GRIDCAMERA_STATUS_DISCONNECTED;
             grid_recount_cameras();
         },
         [](Rig& r) { r.Camera(r.sender.node, {Str(MSGFIELD_CAMERA_STATUS, "Exploded")}); },
         [](Rig& r) { EXPECT_EQ(r.camera->status, GRIDCAMERA_STATUS_ERROR); },
         {"camera_stats_updated", "camera_updated:{cam}"}},
        {"live-view fields",
         "each one that changes moves the live-view version once",
         [](Rig& r) { r.Remote(r.sender.node); },
         [](Rig& r) {
             // Four live-view fields are sent; the version moves once per field that changes.
             r.Camera(r.sender.node,
                      {Bool(MSGFIELD_CAMERA_LIVEVIEW_IS_ENABLED, true), I32(MSGFIELD_CAMERA_LIVEVIEW_FPS, 30),
                       F32(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_LEFT, 0.25f),
                       Bool(MSGFIELD_CAMERA_LIVEVIEW_IS_SUPPORTED, false)});
         },
         [](Rig& r) {
             // Three, not four: by this expectation, one of the four fields sent matches what the
             // record already held.
             EXPECT_EQ(r.camera->liveview_version, 3);
             EXPECT_TRUE(r.camera->liveview_enabled);
             EXPECT_EQ(r.camera->liveview_fps, 30);
             EXPECT_EQ(r.camera->sensor_region[0], 0.25f);
         },
         {"camera_updated:{cam}"}},
        {"a camera taken over by another node",
         "it is unbound from this computer's camera layer",
         [](Rig& r) {
             // The camera starts as this computer's, with a local id and a name version, as if
             // bound to its camera layer.
             r.Remote(grid.local_node);
             r.camera->local_id = cameraid_t{5, 2};
             r.camera->name_version = 3;
         },
         [](Rig& r) { r.Camera(r.sender.node, {}); },
         [](Rig& r) {
             // An update from the sender takes ownership. The local id is cleared and the name
             // version returns to -1, the value the first row uses for a database name.
             EXPECT_EQ(r.camera->node, r.sender.node);
             EXPECT_TRUE(cameraid_equal(r.camera->local_id, cameraid_t{CAMERAID_NONE, 0}));
             EXPECT_EQ(r.camera->name_version, -1);
         },
         {"camera_updated:{cam}"}},

        // --- photo updates ---------------------------------------------------------------------
        // A node without connected cameras follows the numbering of the first
        // photo it sees: the two requests are its sequence and batch numbers.
        {"Local Disk with transfer mode All",
         "every photo on its owner's disk is pulled",
         [](Rig&) { grid.options.network_transfer_mode = GRIDTRANSFERMODE_ALL; },
         [](Rig& r) { r.Photo(r.sender.node, r.OnDisk("Raw")); },
         [](Rig& r) { r.ExpectQueued(true); },
         {"photo_added:{photo}", "photo_updated:{photo}", "camera requests:2"}},
        {"Local Disk with transfer mode JPEG, a JPEG",
         "JPEG mode pulls JPEG photos",
         [](Rig&) { grid.options.network_transfer_mode = GRIDTRANSFERMODE_JPEG; },
         [](Rig& r) { r.Photo(r.sender.node, r.OnDisk("jpeg")); },
         [](Rig& r) { r.ExpectQueued(true); },
         {"photo_added:{photo}", "photo_updated:{photo}", "camera requests:2"}},
        {"Local Disk with transfer mode JPEG, a raw file",
         "and nothing else",
         [](Rig&) { grid.options.network_transfer_mode = GRIDTRANSFERMODE_JPEG; },
         [](Rig& r) { r.Photo(r.sender.node, r.OnDisk("Raw")); },
         [](Rig& r) { r.ExpectQueued(false); },
         {"photo_added:{photo}", "photo_updated:{photo}", "camera requests:2"}},
        {"Local Disk with transfer mode None",
         "None pulls nothing by itself",
         [](Rig&) { grid.options.network_transfer_mode = GRIDTRANSFERMODE_NONE; },
         [](Rig& r) { r.Photo(r.sender.node, r.OnDisk("JPEG")); },
         [](Rig& r) { r.ExpectQueued(false); },
         {"photo_added:{photo}", "photo_updated:{photo}", "camera requests:2"}},
        {"the owner's hash",
         "stays apart from this computer's own",
         nullptr,
         [](Rig& r) { r.Photo(r.sender.node, {Str(MSGFIELD_PHOTO_HASH, "9f86d081884c7d65")}); },
         [](Rig& r) {
             // The owner's hash is kept as remote_hash; this computer's hash stays empty and there
             // is no local index.
             EXPECT_EQ(Text(r.photo->remote_hash), "9f86d081884c7d65");
             EXPECT_EQ(Text(r.photo->hash), "");
             EXPECT_EQ(r.photo->local_index, -1);
         },
         {"photo_added:{photo}", "photo_updated:{photo}", "camera requests:2"}},
        {"CameraKey and NodeKey",
         "a relayed photo names its camera and its owner",
         [](Rig&) { grid_find_node(S(THIRD)); },
         [](Rig& r) {
             // The camera key names NIKON with no earlier record, so camera_added appears between
             // photo_added and photo_updated.
             r.Photo(r.sender.node, {Str(MSGFIELD_CAMERA_KEY, NIKON), Str(MSGFIELD_NODE_KEY, THIRD)});
         },
         [](Rig& r) {
             ASSERT_NE(r.photo->camera, nullptr);
             EXPECT_EQ(Key(r.photo->camera), NIKON);
             EXPECT_EQ(Text(r.photo->node->header.id), THIRD);
             EXPECT_EQ(r.photo->camera->photos.count, 1u);
         },
         {"photo_added:{photo}", "camera_added:Nikon|Z 9|7", "photo_updated:{photo}", "camera requests:2"}},
        {"a message without fields",
         "only the sender's ownership is taken",
         [](Rig& r) {
             // Owned by the sender with a local index, so the field-less message from the other
             // peer shows what it resets.
             r.photo = GridFixture::AddPhoto("0b7c-1", nullptr, r.sender.node);
             r.photo->local_index = 4;
         },
         [](Rig& r) {
             // An event with no fields at all, handed straight to the merge with no selection,
             // since the record is already known.
             const std::vector<u8> bytes = Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0, {});
             FromRemote(r.other.node, [&] {
                 gridphoto_scan_msg(r.photo, r.other.node, reinterpret_cast<const msg_t*>(bytes.data()));
             });
         },
         [](Rig& r) {
             // Ownership moves to the node the message came from, and the local index resets to
             // -1.
             EXPECT_EQ(r.photo->node, r.other.node);
             EXPECT_EQ(r.photo->local_index, -1);
         },
         {"photo_updated:{photo}", "camera requests:2"}},

        // --- property updates ------------------------------------------------------------------
        {"a value outside the range",
         "gives index 0 and tells a value change",
         [](Rig& r) {
             // Aperture starts at index 2 of three values, so its value is "f/5.6".
             r.SetRange(r.Remote(r.sender.node)->properties.properties[0], {"f/2.8", "f/4", "f/5.6"}, 2);
         },
         [](Rig& r) {
             r.Properties(r.sender.node,
                          {Nested(MSGFIELD_PROPERTY_INFO_MSG, {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "Aperture"),
                                                               Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "f/22")})});
         },
         [](Rig& r) {
             // "f/22" is not in the range, so the index falls to 0 and the value becomes "f/2.8";
             // the value's version moves to 1.
             EXPECT_EQ(r.Property(GRIDPROPERTY_APERTURE).value_index, 0u);
             EXPECT_EQ(Text(r.Property(GRIDPROPERTY_APERTURE).value), "f/2.8");
             EXPECT_EQ(r.Property(GRIDPROPERTY_APERTURE).value_stamp.version, 1);
             // 0x1 is the mask of this aperture value change alone.
             EXPECT_EQ(r.observer->masks, std::vector<u32>{0x1u});
         },
         {"property_updated:{cam}"}},
        {"an index outside a shorter range",
         "becomes 0 with the new range",
         [](Rig& r) {
             // Index 2 is valid in the old three-entry range but past the end of the new two-entry
             // one.
             r.SetRange(r.Remote(r.sender.node)->properties.properties[0], {"f/2.8", "f/4", "f/5.6"}, 2);
         },
         [](Rig& r) {
             r.Properties(r.sender.node, {Nested(MSGFIELD_PROPERTY_INFO_MSG,
                                                 {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "Aperture"),
                                                  List(MSGFIELD_CAMERA_PROPERTY_RANGE, {"f/2.8", "f/4"})})});
         },
         [](Rig& r) {
             // The index is reset to 0 against the shorter range: "f/2.8".
             EXPECT_EQ(r.Property(GRIDPROPERTY_APERTURE).value_index, 0u);
             EXPECT_EQ(Text(r.Property(GRIDPROPERTY_APERTURE).value), "f/2.8");
             // 0x10001 is 0x1, the aperture value bit from the row above, plus 0x10000 for the new
             // range.
             EXPECT_EQ(r.observer->masks, std::vector<u32>{0x10001u});
         },
         {"property_updated:{cam}"}},
        {"a range alone",
         "the value keeps its index and points into the new range",
         [](Rig& r) {
             // ISO starts at index 1 of {"a", "b", "c"}, so its value is "b".
             r.SetRange(r.Remote(r.sender.node)->properties.properties[GRIDPROPERTY_ISO], {"a", "b", "c"}, 1);
         },
         [](Rig& r) {
             r.Properties(r.sender.node, {Nested(MSGFIELD_PROPERTY_INFO_MSG,
                                                 {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "iso"),
                                                  List(MSGFIELD_CAMERA_PROPERTY_RANGE, {"100", "200", "400"})})});
         },
         [](Rig& r) {
             EXPECT_EQ(Rig::RangeOf(r.Property(GRIDPROPERTY_ISO)), (std::vector<std::string>{"100", "200", "400"}));
             // The index stays 1 and now points at "200" of the new range.
             EXPECT_EQ(Text(r.Property(GRIDPROPERTY_ISO).value), "200");
             EXPECT_EQ(r.Property(GRIDPROPERTY_ISO).range_stamp.version, 1);
             // Only the range changes the mask; the value that follows the index adds no bit.
             EXPECT_EQ(r.observer->masks, std::vector<u32>{0x40000u});
         },
         {"property_updated:{cam}"}},
        {"ranges of several parts, one after another",
         "each property keeps its own new range and value: the storage a range leaves is read into next",
         [](Rig& r) {
             // Two properties get earlier ranges, so each part below replaces a range that is
             // already stored.
             gridcamera_t* camera = r.Remote(r.sender.node);
             r.SetRange(camera->properties.properties[GRIDPROPERTY_ISO], {"a", "b", "c"}, 1);
             r.SetRange(camera->properties.properties[GRIDPROPERTY_APERTURE], {"f/1", "f/2"}, 1);
         },
         [](Rig& r) {
             // One message with two parts: ISO's range shrinks while its index 1 holds "200", and
             // aperture gets a range and a value.
             r.Properties(r.sender.node,
                          {Nested(MSGFIELD_PROPERTY_INFO_MSG, {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "ISO"),
                                                               List(MSGFIELD_CAMERA_PROPERTY_RANGE, {"100", "200"})}),
                           Nested(MSGFIELD_PROPERTY_INFO_MSG,
                                  {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "Aperture"),
                                   List(MSGFIELD_CAMERA_PROPERTY_RANGE, {"f/2.8", "f/4", "f/5.6"}),
                                   Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "f/5.6")})});
             // A second message follows, so a third property is read after the storage the first
             // message's ranges left behind.
             r.Properties(r.sender.node,
                          {Nested(MSGFIELD_PROPERTY_INFO_MSG,
                                  {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "ShutterSpeed"),
                                   List(MSGFIELD_CAMERA_PROPERTY_RANGE, {"1/8000", "1/4000", "1/2000", "1/1000"}),
                                   Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "1/2000")})});
         },
         [](Rig& r) {
             EXPECT_EQ(Rig::RangeOf(r.Property(GRIDPROPERTY_ISO)), (std::vector<std::string>{"100", "200"}));
             EXPECT_EQ(Text(r.Property(GRIDPROPERTY_ISO).value), "200");
             EXPECT_EQ(Rig::RangeOf(r.Property(GRIDPROPERTY_APERTURE)),
                       (std::vector<std::string>{"f/2.8", "f/4", "f/5.6"}));
             EXPECT_EQ(Text(r.Property(GRIDPROPERTY_APERTURE).value), "f/5.6");
             EXPECT_EQ(Rig::RangeOf(r.Property(GRIDPROPERTY_SHUTTERSPEED)),
                       (std::vector<std::string>{"1/8000", "1/4000", "1/2000", "1/1000"}));
             EXPECT_EQ(Text(r.Property(GRIDPROPERTY_SHUTTERSPEED).value), "1/2000");
             // 0x50001 combines ISO's range bit 0x40000 from the "a range alone" row with
             // aperture's 0x10000 and 0x1 from the row above; 0x20002 is the second message's
             // single part.
             EXPECT_EQ(r.observer->masks, (std::vector<u32>{0x50001u, 0x20002u}));
         },
         {"property_updated:{cam}", "property_updated:{cam}"}},
        {"broken and unknown parts",
         "are skipped; the good part still applies",
         [](Rig& r) { r.Remote(r.sender.node); },
         [](Rig& r) {
             // An unknown type, raw bytes where a nested part belongs and a part without a type
             // come before the one usable part; validation is off so this message reaches the
             // merge.
             r.Properties(r.sender.node,
                          {Nested(MSGFIELD_PROPERTY_INFO_MSG, {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "Zoom")}),
                           Bytes(MSGFIELD_PROPERTY_INFO_MSG, std::vector<u8>(40, 0x4F)),
                           Nested(MSGFIELD_PROPERTY_INFO_MSG, {Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "f/4")}),
                           Nested(MSGFIELD_PROPERTY_INFO_MSG, {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "ShutterSpeed"),
                                                               Bool(MSGFIELD_CAMERA_PROPERTY_IS_WRITEABLE, true)})},
                          false);
         },
         [](Rig& r) {
             // Only the shutter-speed part applies, and the mask shows just its 0x2.
             EXPECT_TRUE(r.Property(GRIDPROPERTY_SHUTTERSPEED).is_writeable);
             EXPECT_EQ(r.observer->masks, std::vector<u32>{0x2u});
         },
         {"property_updated:{cam}"}},

        // --- node updates ----------------------------------------------------------------------
        {"an endpoint change from the node itself",
         "is only proposed to the network, which moves the link once the node answers there",
         nullptr,
         [](Rig& r) { r.Node(r.sender.node, {Str(MSGFIELD_NODE_ENDPOINT, "tcp://198.51.100.20:60000")}); },
         [](Rig& r) {
             // A node's own endpoint change leaves its link as it was: still ready, old endpoint,
             // send callback kept.
             EXPECT_EQ(r.node->status, GRIDNODE_STATUS_READY);
             EXPECT_EQ(Text(r.node->endpoint), "tcp://198.51.100.20:54542");
             EXPECT_NE(r.node->send, nullptr);
         },
         {}},
        {"an endpoint change injected by the external API",
         "disconnects the node, which the network links again at the new endpoint",
         [](Rig& r) { r.node = r.Api(); },
         [](Rig& r) {
             // The same change, named by key through the API: the sender is disconnected and its
             // endpoint moved.
             r.Node(r.node, {Str(MSGFIELD_NODE_KEY, SENDER), Str(MSGFIELD_NODE_ENDPOINT, "tcp://198.51.100.20:60000")});
         },
         [](Rig& r) {
             // Disconnected with the send callback cleared; the link is left for the network to
             // make again at the new endpoint.
             EXPECT_EQ(r.sender.node->status, GRIDNODE_STATUS_DISCONNECTED);
             EXPECT_EQ(Text(r.sender.node->endpoint), "tcp://198.51.100.20:60000");
             EXPECT_EQ(r.sender.node->send, nullptr);
         },
         {"disconnect:198.51.100.20", "node_updated:198.51.100.20", "node_updated:198.51.100.20"}},
        {"an endpoint on another computer, from the API",
         "a node is linked only on its own address: never at another computer, loopback or another transport",
         [](Rig& r) { r.node = r.Api(); },
         [](Rig& r) {
             // Three endpoints: loopback, another computer's address and a non-TCP transport. The
             // log check below covers the first; the unchanged endpoint and ready status cover all
             // three.
             r.Node(r.node, {Str(MSGFIELD_NODE_KEY, SENDER), Str(MSGFIELD_NODE_ENDPOINT, "tcp://127.0.0.1:54544")});
             r.Node(r.node, {Str(MSGFIELD_NODE_KEY, SENDER), Str(MSGFIELD_NODE_ENDPOINT, "tcp://198.51.100.21:54542")});
             r.Node(r.node, {Str(MSGFIELD_NODE_KEY, SENDER), Str(MSGFIELD_NODE_ENDPOINT, "ipc:///tmp/lumivane")});
         },
         [](Rig& r) {
             EXPECT_EQ(Text(r.sender.node->endpoint), "tcp://198.51.100.20:54542");
             EXPECT_EQ(r.sender.node->status, GRIDNODE_STATUS_READY);
             EXPECT_TRUE(r.t.log.Contains("Ignoring endpoint tcp://127.0.0.1:54544 of GRID node 198.51.100.20 from node api"));
         },
         {}},
        {"this computer's endpoint, from the API",
         "the network sets it: what this node announces of itself",
         [](Rig& r) { r.node = r.Api(); },
         [](Rig& r) {
             // An endpoint sent for this computer's own key is ignored; the local node keeps the
             // endpoint set in Rig's constructor.
             r.Node(r.node, {Str(MSGFIELD_NODE_KEY, LOCAL_ADDRESS), Str(MSGFIELD_NODE_ENDPOINT, "tcp://198.51.100.7:1")});
         },
         [](Rig&) { EXPECT_EQ(Text(grid.local_node->endpoint), std::string("tcp://") + LOCAL_ADDRESS + ":54542"); },
         {}},
        {"the same endpoint",
         "keeps the link",
         nullptr,
         [](Rig& r) { r.Node(r.sender.node, {Str(MSGFIELD_NODE_ENDPOINT, "tcp://198.51.100.20:54542")}); },
         [](Rig& r) { EXPECT_EQ(r.node->status, GRIDNODE_STATUS_READY); },
         {}},
        {"renaming the local node",
         "also sets the node-name option",
         nullptr,
         [](Rig& r) {
             // The local key sent by a linked peer is found by lookup, since the local node is
             // known; the rename also changes the node-name option.
             r.Node(r.sender.node, {Str(MSGFIELD_NODE_KEY, LOCAL_ADDRESS), Str(MSGFIELD_NODE_NAME, "Rig B")});
         },
         [](Rig& r) {
             EXPECT_EQ(r.node, grid.local_node);
             EXPECT_EQ(Text(grid.local_node->name), "Rig B");
             EXPECT_EQ(Text(grid.options.node_name), "Rig B");
         },
         {"node_updated:local", "options_updated"}},
        {"transfer mode names",
         "compare without case",
         nullptr,
         [](Rig& r) { r.Node(r.sender.node, {Str(MSGFIELD_NODE_TRANSFER_MODE, "jpeg")}); },
         [](Rig& r) { EXPECT_EQ(r.node->transfer_mode, GRIDTRANSFERMODE_JPEG); },
         {"node_updated:198.51.100.20"}},
        {"an unknown transfer mode",
         "reads as None",
         [](Rig& r) { r.sender.node->transfer_mode = GRIDTRANSFERMODE_ALL; },
         [](Rig& r) { r.Node(r.sender.node, {Str(MSGFIELD_NODE_TRANSFER_MODE, "Everything")}); },
         [](Rig& r) { EXPECT_EQ(r.node->transfer_mode, GRIDTRANSFERMODE_NONE); },
         {"node_updated:198.51.100.20"}},
        {"a node named by key, known here",
         "is the one merged, not the sender",
         [](Rig&) { grid_find_node(S(THIRD)); },
         [](Rig& r) {
             // THIRD exists from `before`, so the name goes to it while the sender's own name
             // stays empty.
             r.Node(r.sender.node, {Str(MSGFIELD_NODE_KEY, THIRD), Str(MSGFIELD_NODE_NAME, "Third")});
         },
         [](Rig& r) {
             EXPECT_EQ(Text(r.node->name), "Third");
             EXPECT_EQ(Text(r.sender.node->name), "");
         },
         {"node_updated:198.51.100.30"}},
        {"a node named by key, unknown here",
         "another computer's word makes no record (it made thousands, passed on to every node)",
         nullptr,
         [](Rig& r) {
             // From a linked peer an unknown key finds nothing: node stays null, no record is made
             // and nothing is announced.
             r.Node(r.sender.node, {Str(MSGFIELD_NODE_KEY, THIRD), Str(MSGFIELD_NODE_NAME, "Third")});
         },
         [](Rig& r) {
             EXPECT_EQ(r.node, nullptr);
             EXPECT_EQ(grid_lookup_node(S(THIRD)), nullptr);
         },
         {}},
        {"a node named by key by the external API",
         "is found or created, and told to no other node (a node announces its own record)",
         [](Rig& r) { r.node = r.Api(); },
         [](Rig& r) { r.Node(r.node, {Str(MSGFIELD_NODE_KEY, THIRD), Str(MSGFIELD_NODE_NAME, "Third")}); },
         [](Rig& r) { EXPECT_EQ(Text(r.node->name), "Third"); },
         {"node_added:198.51.100.30", "node_updated:198.51.100.30"}},
        {"a node update injected by the external API",
         "is merged, and sent on to no other node: a node announces its own record",
         [](Rig& r) { r.node = r.Api(); },
         [](Rig& r) {
             // The sender's record takes the version, and only node_updated follows: no "sent:"
             // entries.
             r.Node(r.node, {Str(MSGFIELD_NODE_KEY, SENDER), Str(MSGFIELD_NODE_VERSION, "v3.39")});
         },
         [](Rig& r) { EXPECT_EQ(Text(r.sender.node->version), "v3.39"); },
         {"node_updated:198.51.100.20"}},
    };
    // Each row builds and releases its own grid, so the fixture's cameras and photo are all the
    // rows share.
    Walk(rows);
}
} // namespace
