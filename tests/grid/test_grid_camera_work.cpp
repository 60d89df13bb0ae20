// What waits for the camera layer, against the simulated cameras on a camera
// thread that a test can hold busy, with two fake linked computers: left
// floods, right is the healthy one (and the third computer that hears the
// announcements).
// - every grid message that becomes camera-layer work, sent without pause by
//   another computer and by a program (the API's node) while the camera
//   layer is busy: the requests waiting stay within the sender's bound;
//   options and names wait as the latest and are carried out, every other
//   kind past the bound is refused (the API answers false) with one line;
//   a shot of the healthy computer asked meanwhile is taken and fires;
// - renames of a camera, this node and a photo announced to the other
//   computers come together rather than one a request, and the last word
//   reaches them; many records changed at once are told a few a tick.
#include "grid_camera_work_fixture.h"
#include "grid_golden.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_property.h"
#include "orvo/grid/grid_operations.h"
#include "support/support_temp_dir.h"

#include <zmq.h>

namespace
{
using namespace grid_test;

// How the bound takes a kind of camera work that floods it.
enum floodway_t
{
    FLOOD_LATEST, // waits in its record's place as the latest word, never refused
    FLOOD_FIRES,  // a shot or a press: at once, refused past what the cameras can take
    FLOOD_SLOW,   // holds its camera: one at a time a camera, the sender's next waiting in its place
    FLOOD_QUEUED, // waits in its sender's queue within its part of the room, refused past it
};

// Every grid message that becomes camera-layer work, as a flood sends it:
// the i-th message, the camera request it makes, how the bound takes it,
// what the i-th one holds (before its number, which is i + offset), and the
// most requests one message makes (one a camera at most).
struct floodkind_t
{
    const char* name;
    std::function<std::vector<u8>(int)> make;
    const char* request;
    floodway_t way;
    const char* word = "";
    int offset = 0;
    u64 cost = 4;
};

// What the flooded messages name: a camera of this computer, one or all of
// its cameras, a photo of it, the options to send.
struct floodrecords_t
{
    gridcamera_t* first;
    const gridcameraselection_t& one;
    const gridcameraselection_t& all;
    gridphoto_t* photo;
    const gridphotoselection_t& the_photo;
    gridoptions_t& options;
};

// The messages name the records through r, which must outlive them.
std::vector<floodkind_t> FloodKinds(const floodrecords_t& r)
{
    gridcamera_t* const& first = r.first;
    const gridcameraselection_t& one = r.one;
    const gridcameraselection_t& all = r.all;
    gridphoto_t* const& photo = r.photo;
    const gridphotoselection_t& the_photo = r.the_photo;
    gridoptions_t& options = r.options;
    return {
        {"options",
         [&](int i) {
             options.liveview_data_limit = i;
             return Copy(gridmsg_set_options_request(&options));
         },
         "SetOptions", FLOOD_LATEST, "liveview_limit="},
        {"renames of a camera", [&](int i) { return Copy(gridmsg_rename_camera_request(first, S("Front " + std::to_string(i)))); },
         "SetName", FLOOD_LATEST, "name=Front "},
        {"groups of a camera",
         [&](int i) { return Copy(gridmsg_set_camera_group_request(one, S("Wall " + std::to_string(i)))); }, "SetName",
         FLOOD_LATEST, "group=Wall "},
        {"renames of this node",
         // Other computers and programs name this one by its address.
         [](int i) {
             return Golden::Message(MSGFIELD_RENAME_NODE_MSG, MSG_TYPE_EVENT, 0,
                                    {Str(MSGFIELD_NODE_KEY, "198.51.100.7"),
                                     Str(MSGFIELD_NODE_NAME, "Desk " + std::to_string(i))});
         },
         "SetOptions", FLOOD_LATEST, "node_name=Desk "},
        {"renames of a photo",
         [&](int i) { return Copy(gridmsg_rename_photo_request(photo, S("P" + std::to_string(i) + ".JPG"))); }, "Rename",
         FLOOD_LATEST, "photo_name=P"},
        {"sequence numbers", [](int i) { return Copy(gridmsg_set_sequence_num_request(1000 + i)); },
         "SetSequenceNum", FLOOD_LATEST, "sequence=", 1000},
        {"batch numbers", [](int i) { return Copy(gridmsg_set_batch_num_request(1000 + i)); }, "SetBatchNum", FLOOD_LATEST,
         "batch=", 1000},
        {"shots of one camera", [&](int) { return Copy(gridmsg_shoot_request(one)); }, "TakePhoto", FLOOD_FIRES},
        {"autofocus", [&](int) { return Copy(gridmsg_autofocus_request(all)); }, "Autofocus", FLOOD_SLOW},
        {"identify", [&](int) { return Copy(gridmsg_identify_request(one)); }, "TakePhoto", FLOOD_FIRES},
        {"live-view focus",
         [&](int) { return Copy(gridmsg_liveview_focus_request(all, GRIDCAMERA_LIVEVIEW_FOCUS_NEAR1)); },
         "LiveviewFocus", FLOOD_SLOW},
        {"live-view position", [&](int i) { return Copy(gridmsg_liveview_position_request(all, i % 100, 20)); },
         "LiveviewPosition", FLOOD_QUEUED},
        {"live view", [&](int i) { return Copy(gridmsg_enable_liveview_request(one, i % 2 == 0)); }, "EnableLiveview",
         FLOOD_SLOW},
        {"live-view zoom", [&](int) { return Copy(gridmsg_enable_liveview_zoom_request(one, false)); }, "LiveviewZoom",
         FLOOD_SLOW},
        {"depth of field", [&](int) { return Copy(gridmsg_enable_liveview_dof_request(one, false)); }, "EnableDof",
         FLOOD_SLOW},
        {"live-view recording", [&](int) { return Copy(gridmsg_enable_liveview_record_request(one, false)); },
         "LiveviewRecord", FLOOD_QUEUED},
        {"video", [&](int) { return Copy(gridmsg_enable_video_request(one, false)); }, "EnableVideo", FLOOD_SLOW},
        {"live-view frame rates", [&](int) { return Copy(gridmsg_liveview_fps_request(all, -1, 25)); }, "LiveviewFPS",
         FLOOD_QUEUED},
        {"properties",
         [&](int i) { return Copy(gridmsg_set_property_request(all, GRIDPROPERTY_ISO, S(i % 2 ? "400" : "800"))); },
         "SetProperty", FLOOD_QUEUED},
        {"shutter button",
         [&](int) { return Copy(gridmsg_shutterbutton_request(one, GRIDCAMERA_SHUTTERBUTTON_OFF)); },
         "SetShutterButton", FLOOD_FIRES},
        {"downloads of a photo", [&](int) { return Copy(gridmsg_download_request(the_photo)); }, "Download", FLOOD_SLOW},
        {"clock settings", [](int) { return Copy(gridmsg_sync_clocks_request(-1500)); }, "SetTime", FLOOD_QUEUED},
        {"clock checks", [](int) { return Copy(gridmsg_check_clocks_request()); }, "QueryTime", FLOOD_QUEUED},
        {"detection", [](int) { return Copy(gridmsg_detect_cameras_request()); }, "DetectCameras", FLOOD_QUEUED},
        {"disconnections", [&](int) { return Copy(gridmsg_disconnect_request(one)); }, "Disconnect", FLOOD_QUEUED},
        {"connections", [&](int) { return Copy(gridmsg_connect_request(one)); }, "Connect", FLOOD_QUEUED},
        {"reshoots of a photo", [&](int) { return Copy(gridmsg_reshoot_request(the_photo)); }, "Reshoot", FLOOD_FIRES},
    };
}

// The room the flood tests share out: small, so that a flood reaches it in
// a few hundred messages.
const u64 FLOOD_ROOM = 128 * 1024;
// Messages a flood sends: past every bound with the room above.
const int FLOOD = 1000;

// Every kind of camera work flooded by another computer and by a program
// while the camera layer is held busy: shots and presses go at once until
// the sender has as many unanswered as its cameras can take, slow work holds
// one camera at a time with the sender's next in its place, words wait in
// their places as the latest, and the rest waits in the sender's queue
// within its part of the room; past that it is refused, with one line. A
// shot of the healthy computer meanwhile goes at once and fires.
TEST_F(GridCameraWork, EveryKindAComputerOrAProgramFloodsWaitsWithinItsBoundAndAHealthyShotFires)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* first = GridCamera(0);
    gridcamera_t* second = GridCamera(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // A photo of this computer, for the requests that name one.
    gridphoto_t* photo = TakeLocalPhoto();
    ASSERT_NE(photo, nullptr);
    Requests();
    // From here the processor stands in for the cameras' slow work, but for
    // the healthy computer's camera.
    busy->StandIn({CameraRequest::TakePhoto, CameraRequest::Reshoot, CameraRequest::Autofocus,
                   CameraRequest::DetectCameras},
                  second->local_id);
    gridrequest_set_room(FLOOD_ROOM);

    const Cameras all_cameras(GRIDSELECTION_ALL), one_camera(GRIDSELECTION_SINGLE, first),
        healthy_camera(GRIDSELECTION_SINGLE, second);
    const gridcameraselection_t& all = all_cameras.selection;
    const gridcameraselection_t& one = one_camera.selection;
    const gridcameraselection_t& healthy = healthy_camera.selection;
    const Photos one_photo(GRIDSELECTION_SINGLE, photo);
    const gridphotoselection_t& the_photo = one_photo.selection;
    Options taken(photos);
    gridoptions_t& options = taken.options;
    options.generate_filename = true;

    const floodrecords_t records{first, one, all, photo, the_photo, options};
    const std::vector<floodkind_t> kinds = FloodKinds(records);
    for (const floodkind_t& kind : kinds)
    {
        for (bool from_api : {false, true})
        {
            SCOPED_TRACE(std::string(kind.name) + (from_api ? " from a program" : " from another computer"));
            gridnode_t* sender = from_api ? api : left.node;
            ASSERT_TRUE(Drain());
            Requests();
            busy->TakeStoodIn();
            log.Clear();
            // Each flood in a period of its own: its refusals have their line.
            sender->refusals = {};
            right.sent.clear();
            gridrequest_reset();
            busy->Busy(true);
            int refused = 0;
            int taken = 0;
            u64 most_unanswered = 0;
            for (int i = 0; i < FLOOD; ++i)
            {
                const std::vector<u8> bytes = kind.make(i);
                ASSERT_FALSE(bytes.empty());
                if (Refused(sender, bytes))
                    ++refused;
                else
                    ++taken;
                const gridrequest_stats_t now = gridrequest_stats();
                most_unanswered = std::max(most_unanswered, now.unanswered);
                ASSERT_LE(now.queue_bytes, FLOOD_ROOM) << "what waits stays within the room";
            }
            const gridrequest_stats_t stats = gridrequest_stats();
            // One message makes a request for each camera at most.
            switch (kind.way)
            {
            case FLOOD_LATEST:
                EXPECT_EQ(refused, 0) << "options and names wait as the latest";
                EXPECT_EQ(stats.waiting, 1u) << "one place for the one record";
                EXPECT_GT(stats.coalesced, 0u);
                EXPECT_LE(most_unanswered, u64(GRID_REQUEST_WINDOW) + 4);
                break;
            case FLOOD_FIRES:
                EXPECT_GT(refused, 0) << "past what its cameras can take a sender's shots are refused";
                EXPECT_LE(most_unanswered, u64(GRID_REQUEST_FIRES_FLOOR)) << "at once, up to that";
                EXPECT_EQ(stats.queued, 0u) << "a shot never waits in a queue";
                break;
            case FLOOD_SLOW:
                EXPECT_EQ(refused, 0) << "the sender's next slow work takes the place of the one waiting";
                EXPECT_LE(stats.slow_waiting, 1u);
                EXPECT_GT(stats.coalesced, 0u);
                EXPECT_LE(most_unanswered, 4u) << "one at a time a camera";
                break;
            case FLOOD_QUEUED:
                EXPECT_GT(refused, 0) << "past its part of the room the rest is refused";
                EXPECT_GT(stats.queued, 0u) << "what the window could not take waited";
                EXPECT_LE(most_unanswered, u64(GRID_REQUEST_WINDOW) + 4);
                break;
            }
            if (refused > 0)
                EXPECT_EQ(log.Count(std::string("Camera request ") + kind.request + " of " +
                                    Text(sender->header.id) + " refused:"),
                          1u)
                    << "one line a sender and period";
            EXPECT_GT(taken, 0);
            // The healthy computer's shot meanwhile is taken, not refused.
            const u64 sent_before = gridrequest_stats().sent;
            EXPECT_FALSE(Refused(right.node, Copy(gridmsg_shoot_request(healthy))));
            EXPECT_EQ(gridrequest_stats().sent, sent_before + 1) << "sent to the camera layer at once";

            ASSERT_TRUE(Drain());
            std::vector<std::string> requests = Requests();
            for (i32 type : busy->TakeStoodIn())
                requests.push_back(CameraRequest::GetCStr(type));
            const std::string shot = "TakePhoto";
            size_t healthy_shots = 0;
            size_t of_kind = 0;
            std::string last_of_kind;
            for (const std::string& request : requests)
            {
                if (request.compare(0, shot.size(), shot) == 0 && request.find("camera=1") != std::string::npos)
                    ++healthy_shots;
                if (request.compare(0, std::string(kind.request).size(), kind.request) == 0)
                {
                    ++of_kind;
                    last_of_kind = request;
                }
            }
            EXPECT_EQ(healthy_shots, 1u) << "the healthy computer's shot reached the cameras";
            EXPECT_LE(of_kind, size_t(taken) * 4 + 1) << "what was refused was never sent";
            if (kind.way == FLOOD_LATEST)
            {
                // The last word is the one carried out.
                const std::string word = kind.word + std::to_string(FLOOD - 1 + kind.offset);
                EXPECT_NE(last_of_kind.find(word), std::string::npos)
                    << "the camera layer ends on the last word: " << last_of_kind;
            }
        }
    }
    EXPECT_EQ(Text(CameraRecord(0).name), "Front " + std::to_string(FLOOD - 1));
}

// 1, 5 and 10 computers flood every kind of camera work (one of them a
// message naming 1,600 photos) while the camera layer is held busy, so that
// nothing they asked is answered: what they keep waiting stays within the
// room, and meanwhile the window, the local program and a healthy computer
// shoot and rename: nothing of theirs is refused, each shot goes to the
// camera layer at once behind no more than the window's worth of the
// flooders' other work and their shots, the window's rename goes at once
// whatever word of a flooder waits for the camera, and every shot answered
// true reaches the camera layer.
TEST_F(GridCameraWork, FloodingComputersLeaveEveryOtherSenderItsShareAndEveryShotAnsweredTrueFires)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* first = GridCamera(0);
    gridcamera_t* second = GridCamera(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // A photo the camera layer holds, for the requests that name one.
    gridphoto_t* photo = TakeLocalPhoto();
    ASSERT_NE(photo, nullptr);
    // Ten flooding computers (left among them) and the healthy one (right).
    std::vector<FakeLink> extra;
    const std::vector<gridnode_t*> flooders = Flooders(extra);
    // 1,600 photos of this computer's first camera, for the message naming them all.
    const int MANY = 1600;
    Photos many_photos(GRIDSELECTION_MULTIPLE);
    gridphotoselection_t& many = many_photos.selection;
    ASSERT_TRUE(AddLocalPhotos(many, first, MANY));
    grid_update();
    Requests();
    busy->StandIn({CameraRequest::TakePhoto, CameraRequest::Reshoot, CameraRequest::Autofocus,
                   CameraRequest::DetectCameras, CameraRequest::Delete, CameraRequest::Download},
                  second->local_id);

    const Cameras all_cameras(GRIDSELECTION_ALL), one_camera(GRIDSELECTION_SINGLE, first),
        healthy_camera(GRIDSELECTION_SINGLE, second);
    const gridcameraselection_t& healthy = healthy_camera.selection;
    const Photos one_photo(GRIDSELECTION_SINGLE, photo);
    Options taken(photos);
    const floodrecords_t records{first, one_camera.selection, all_cameras.selection, photo, one_photo.selection,
                                 taken.options};
    std::vector<floodkind_t> kinds = FloodKinds(records);
    floodkind_t deletes{"a delete naming 1,600 photos", [&](int) { return Copy(gridmsg_delete_request(many)); },
                        "Delete", FLOOD_QUEUED};
    deletes.cost = u64(MANY);
    kinds.push_back(deletes);
    for (size_t flooding : {size_t(1), size_t(5), size_t(10)})
    {
        for (const floodkind_t& kind : kinds)
        {
            SCOPED_TRACE(std::to_string(flooding) + " computers flooding " + kind.name);
            // A room of a few deletes naming 1,600 photos, or of a few
            // hundred other requests.
            const u64 room = kind.cost == u64(MANY) ? 2u << 20 : FLOOD_ROOM;
            gridrequest_set_room(room);
            ASSERT_TRUE(Drain());
            Requests();
            busy->TakeStoodIn();
            log.Clear();
            gridrequest_reset();
            grid_update();
            busy->Busy(true);
            // The flood, each computer in turn as the reads take them; a
            // message naming 1,600 photos a dozen times, the others until
            // the room is full.
            const int messages = kind.cost == u64(MANY) ? 12 : 600;
            std::vector<int> refused(flooding, 0);
            for (int i = 0; i < messages; ++i)
                for (size_t f = 0; f < flooding; ++f)
                    if (Refused(flooders[f], kind.make(i)))
                        ++refused[f];
            const gridrequest_stats_t flooded = gridrequest_stats();
            for (size_t f = 0; f < flooding; ++f)
            {
                if (kind.way == FLOOD_LATEST || kind.way == FLOOD_SLOW)
                    EXPECT_EQ(refused[f], 0) << "words and slow work wait in their places";
                else
                    EXPECT_GT(refused[f], 0) << "past its part a computer's requests are refused";
            }
            EXPECT_LE(flooded.queue_bytes, room) << "what waits stays within the room";
            // In the camera layer's line, the window's worth of their other
            // work, and the shots their cameras can take.
            EXPECT_LE(flooded.unanswered, u64(GRID_REQUEST_WINDOW) + flooding * u64(GRID_REQUEST_FIRES_FLOOR));

            // Meanwhile the window, the program and the healthy computer shoot
            // the healthy camera and rename the first one, none refused, each
            // shot behind no more than the flooders' part of the line.
            const u64 ahead_bound = u64(GRID_REQUEST_WINDOW) + flooding * u64(GRID_REQUEST_FIRES_FLOOR) + 4;
            const u64 sent = gridrequest_stats().sent;
            grid_shoot(healthy);
            EXPECT_LE(gridrequest_stats().ahead, ahead_bound) << "the window's shot";
            EXPECT_FALSE(Refused(api, Copy(gridmsg_shoot_request(healthy)))) << "the program's shot";
            EXPECT_LE(gridrequest_stats().ahead, ahead_bound) << "the program's shot";
            EXPECT_FALSE(Refused(right.node, Copy(gridmsg_shoot_request(healthy)))) << "the healthy computer's shot";
            EXPECT_LE(gridrequest_stats().ahead, ahead_bound) << "the healthy computer's shot";
            EXPECT_EQ(gridrequest_stats().sent, sent + 3) << "the three shots went to the camera layer at once";
            EXPECT_LE(gridrequest_stats().most_others_ahead, u64(GRID_REQUEST_WINDOW))
                << "no more of the senders' other work ahead of a shot than the window";
            EXPECT_FALSE(Refused(api, Copy(gridmsg_rename_camera_request(first, S("Program name")))));
            EXPECT_FALSE(Refused(right.node, Copy(gridmsg_rename_camera_request(first, S("Healthy name")))));
            const u64 before_window = gridrequest_stats().sent;
            grid_rename_camera(first, S("Window name"));
            EXPECT_EQ(gridrequest_stats().sent, before_window + 1) << "the window's rename goes at once";
            EXPECT_EQ(log.Count("of " + Text(api->header.id) + " refused"), 0u);
            EXPECT_EQ(log.Count("of " + Text(right.node->header.id) + " refused"), 0u);

            ASSERT_TRUE(Drain());
            std::vector<std::string> requests = Requests();
            size_t healthy_shots = 0;
            size_t deletes = 0;
            for (i32 type : busy->TakeStoodIn())
            {
                requests.push_back(CameraRequest::GetCStr(type));
                deletes += type == CameraRequest::Delete ? 1 : 0;
            }
            if (kind.cost == u64(MANY))
            {
                // Every delete taken reached the camera layer, those that
                // waited in their sender's queue included.
                size_t taken_messages = 0;
                for (size_t f = 0; f < flooding; ++f)
                    taken_messages += size_t(messages - refused[f]);
                EXPECT_EQ(deletes, taken_messages * size_t(MANY));
                EXPECT_EQ(gridrequest_stats().queue_bytes, 0u) << "an empty queue keeps no memory";
            }
            std::string last_name;
            for (const std::string& request : requests)
            {
                if (request.compare(0, 9, "TakePhoto") == 0 && request.find("camera=1") != std::string::npos)
                    ++healthy_shots;
                if (request.compare(0, 7, "SetName") == 0 && request.find("name=") != std::string::npos &&
                    request.find("camera=0") != std::string::npos)
                    last_name = request;
            }
            EXPECT_EQ(healthy_shots, 3u) << "every shot answered true reached the camera";
            EXPECT_NE(last_name.find("name=Window name"), std::string::npos)
                << "the window's word is the camera's last: " << last_name;
            EXPECT_EQ(Text(first->name), "Window name");
        }
    }
}

// A message naming many photos counts all of them, by what they cost
// waiting, before it is taken: it is taken whole while its sender keeps
// within its part of the room, or while the room is less than half full,
// and refused whole otherwise; a newcomer always finds its part.
TEST_F(GridCameraWork, AMessageNamingManyPhotosIsTakenWholeWithinItsSendersPartOrRoomNobodyNeeds)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* first = GridCamera(0);
    ASSERT_NE(first, nullptr);
    busy->StandIn({CameraRequest::Delete}, cameraid_t{CAMERAID_NONE, 0});
    const u64 room = 1u << 20;
    gridrequest_set_room(room);
    const gridsender_t left_key{left.node, 0, {}};
    const gridsender_t right_key{right.node, 0, {}};
    // What a waiting delete costs: the growth of the sender's waiting bytes
    // by a delete of 100 photos more, behind the window's worth.
    ASSERT_TRUE(Drain());
    busy->Busy(true);
    Photos probe(GRIDSELECTION_MULTIPLE);
    ASSERT_TRUE(AddLocalPhotos(probe.selection, first, GRID_REQUEST_WINDOW + 100));
    ASSERT_FALSE(Refused(left.node, Copy(gridmsg_delete_request(probe.selection))));
    const u64 with_100 = gridrequest_waiting_bytes(left_key);
    Photos hundred(GRIDSELECTION_MULTIPLE);
    ASSERT_TRUE(AddLocalPhotos(hundred.selection, first, 100));
    ASSERT_FALSE(Refused(left.node, Copy(gridmsg_delete_request(hundred.selection))));
    const u64 cost = (gridrequest_waiting_bytes(left_key) - with_100) / 100;
    ASSERT_GT(cost, 0u);
    // A delete whose photos cost about this part of the room.
    const auto photos_for = [&](double part) { return int(double(room) * part / double(cost)); };
    struct step_t
    {
        const char* name;
        gridnode_t* sender;
        double part;
        bool taken;
    };
    const std::vector<step_t> steps = {
        {"alone, within its part (half the room)", left.node, 0.40, true},
        {"alone past its part, the room past half full: refused whole", left.node, 0.40, false},
        {"a newcomer within its part (a third) though the room is past half", right.node, 0.25, true},
        {"the newcomer past its part, the room past half: refused whole", right.node, 0.25, false},
        {"the first within nothing more: refused whole", left.node, 0.05, false},
    };
    ASSERT_TRUE(Drain());
    gridrequest_reset();
    grid_update();
    busy->Busy(true);
    for (const step_t& step : steps)
    {
        SCOPED_TRACE(step.name);
        Photos named(GRIDSELECTION_MULTIPLE);
        const int count = photos_for(step.part);
        ASSERT_TRUE(AddLocalPhotos(named.selection, first, count));
        const gridrequest_stats_t before = gridrequest_stats();
        EXPECT_EQ(Refused(step.sender, Copy(gridmsg_delete_request(named.selection))), !step.taken);
        const gridrequest_stats_t after = gridrequest_stats();
        EXPECT_EQ(after.unanswered + after.queued, before.unanswered + before.queued + (step.taken ? u64(count) : 0u))
            << "whole or nothing";
        EXPECT_LE(after.queue_bytes, room);
        EXPECT_LE(after.unanswered, u64(GRID_REQUEST_WINDOW)) << "the window's worth goes at once, the rest waits";
    }
    EXPECT_LE(gridrequest_waiting_bytes(right_key), gridrequest_share(right_key) + cost);
    // Every delete taken reaches the camera layer.
    ASSERT_TRUE(Drain());
    EXPECT_EQ(gridrequest_stats().queue_bytes, 0u);
}

// A word of a sender whose queue is not empty waits in its record's place,
// not behind the queue: the window's word for the same record, given
// meanwhile, replaces it and is the camera's last, and the queued requests
// all reach the camera layer.
TEST_F(GridCameraWork, AWordBehindASendersQueueWaitsInItsPlaceWhereTheWindowsWordReplacesIt)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* first = GridCamera(0);
    ASSERT_NE(first, nullptr);
    busy->StandIn({CameraRequest::Delete}, cameraid_t{CAMERAID_NONE, 0});
    ASSERT_TRUE(Drain());
    Requests();
    busy->TakeStoodIn();
    gridrequest_reset();
    grid_update();
    busy->Busy(true);
    const int PHOTOS = 3 * GRID_REQUEST_WINDOW;
    Photos named(GRIDSELECTION_MULTIPLE);
    ASSERT_TRUE(AddLocalPhotos(named.selection, first, PHOTOS));
    ASSERT_FALSE(Refused(left.node, Copy(gridmsg_delete_request(named.selection))));
    EXPECT_EQ(gridrequest_stats().unanswered, u64(GRID_REQUEST_WINDOW));
    EXPECT_EQ(gridrequest_stats().queued, u64(PHOTOS - GRID_REQUEST_WINDOW));
    ASSERT_FALSE(Refused(left.node, Copy(gridmsg_rename_camera_request(first, S("Their name")))));
    EXPECT_EQ(gridrequest_stats().waiting, 1u) << "the word waits in its place";
    grid_rename_camera(first, S("Window name"));
    EXPECT_EQ(gridrequest_stats().waiting, 0u) << "the window's word replaced it";
    ASSERT_TRUE(Drain());
    std::string last_name;
    for (const std::string& request : Requests())
        if (request.compare(0, 7, "SetName") == 0 && request.find("camera=0") != std::string::npos)
            last_name = request;
    EXPECT_NE(last_name.find("name=Window name"), std::string::npos) << last_name;
    const std::vector<i32> stood_in = busy->TakeStoodIn();
    EXPECT_EQ(std::count(stood_in.begin(), stood_in.end(), i32(CameraRequest::Delete)), PHOTOS);
}

// Photo names wait in places of their own while the window is full, one a
// photo, for at most GRID_REQUEST_HELD_PHOTOS photos: a rename of one more
// photo is refused (false, one line), a later name for a photo already
// waiting takes its place, and every name taken reaches the camera layer.
TEST_F(GridCameraWork, PhotoNamesWaitInTheirPlacesForABoundedNumberOfPhotos)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* first = GridCamera(0);
    ASSERT_NE(first, nullptr);
    busy->StandIn({CameraRequest::Delete, CameraRequest::Rename}, cameraid_t{CAMERAID_NONE, 0});
    Photos photos_named(GRIDSELECTION_MULTIPLE);
    const int PHOTOS = int(GRID_REQUEST_HELD_PHOTOS) + 1;
    ASSERT_TRUE(AddLocalPhotos(photos_named.selection, first, PHOTOS));
    ASSERT_TRUE(Drain());
    busy->TakeStoodIn();
    gridrequest_reset();
    grid_update();
    busy->Busy(true);
    // The window full: another computer's deletes.
    Photos window(GRIDSELECTION_MULTIPLE);
    for (int i = 0; i < GRID_REQUEST_WINDOW; ++i)
        vector_insert(window.selection.photos, photos_named.selection.photos.data[i]);
    ASSERT_FALSE(Refused(right.node, Copy(gridmsg_delete_request(window.selection))));
    int refused = 0;
    for (int i = 0; i < PHOTOS; ++i)
        refused += Refused(left.node, Copy(gridmsg_rename_photo_request(photos_named.selection.photos.data[i],
                                                                         S("N" + std::to_string(i) + ".JPG"))))
                       ? 1
                       : 0;
    EXPECT_EQ(refused, 1) << "the photo past the places";
    EXPECT_EQ(gridrequest_stats().waiting, GRID_REQUEST_HELD_PHOTOS);
    EXPECT_FALSE(Refused(left.node, Copy(gridmsg_rename_photo_request(photos_named.selection.photos.data[0],
                                                                        S("Later.JPG")))))
        << "a later name takes the place of the one waiting";
    EXPECT_EQ(gridrequest_stats().waiting, GRID_REQUEST_HELD_PHOTOS);
    ASSERT_TRUE(Drain());
    const std::vector<i32> stood_in = busy->TakeStoodIn();
    EXPECT_EQ(std::count(stood_in.begin(), stood_in.end(), i32(CameraRequest::Rename)), PHOTOS - 1);
}

// Words held while the senders' work fills the camera layer's window go as
// the camera layer answers them, whatever the other senders keep in flight:
// ten computers keeping the window full and their queues long do not keep
// a held rename or option from the cameras.
TEST_F(GridCameraWork, HeldWordsGoWhateverOtherSendersKeepInFlight)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* first = GridCamera(0);
    ASSERT_NE(first, nullptr);
    std::vector<FakeLink> extra;
    const std::vector<gridnode_t*> flooders = Flooders(extra);
    Requests();
    const Cameras all_cameras(GRIDSELECTION_ALL);
    const gridcameraselection_t& all = all_cameras.selection;
    Options taken(photos);
    gridoptions_t& options = taken.options;
    struct held_t
    {
        const char* name;
        std::function<std::vector<u8>(int)> make;
        const char* request;
        const char* word; // what the i-th word's request holds, before i + offset
        int offset;
    };
    const std::vector<held_t> words = {
        {"a camera's name", [&](int i) { return Copy(gridmsg_rename_camera_request(first, S("Held " + std::to_string(i)))); },
         "SetName", "name=Held ", 0},
        {"options",
         [&](int i) {
             options.liveview_data_limit = 5000 + i;
             return Copy(gridmsg_set_options_request(&options));
         },
         "SetOptions", "liveview_limit=", 5000},
    };
    for (const held_t& word : words)
    {
        SCOPED_TRACE(word.name);
        ASSERT_TRUE(Drain());
        Requests();
        gridrequest_reset();
        grid_update();
        busy->Busy(true);
        // Every computer fills the window and queues settings the cameras take slowly.
        for (int i = 0; i < 2 * GRID_REQUEST_WINDOW; ++i)
            for (gridnode_t* flooder : flooders)
                Refused(flooder, Copy(gridmsg_set_property_request(all, GRIDPROPERTY_ISO, S("400"))));
        EXPECT_GT(gridrequest_stats().queued, 0u) << "the computers' work waits in their queues";
        // The program's words wait in their place.
        int i = 0;
        while (gridrequest_stats().waiting == 0 && i < 4 * GRID_REQUEST_WINDOW)
            EXPECT_FALSE(Refused(api, word.make(i++)));
        ASSERT_EQ(gridrequest_stats().waiting, 1u) << "the program's word waits";
        EXPECT_FALSE(Refused(api, word.make(i))) << "a later one takes its place";
        EXPECT_EQ(gridrequest_stats().unanswered, u64(GRID_REQUEST_WINDOW)) << "the window is full";
        // The next tick sends it, though the computers keep the window full.
        grid_update();
        EXPECT_EQ(gridrequest_stats().waiting, 0u);
        EXPECT_EQ(gridrequest_stats().held_unanswered, 1u);
        ASSERT_TRUE(Drain());
        std::string last;
        for (const std::string& request : Requests())
            if (request.compare(0, std::string(word.request).size(), word.request) == 0)
                last = request;
        EXPECT_NE(last.find(word.word + std::to_string(i + word.offset)), std::string::npos)
            << "the camera layer ends on the last word: " << last;
    }
}

// A camera's properties changing without pause (another computer setting
// them as fast as it can): the other computers are told a bounded number of
// updates a tick, far fewer than their queue holds, each telling every
// property changed since the last with its newest value.
TEST_F(GridCameraWork, APropertyChangedWithoutPauseIsToldAFewATickWithItsNewestValue)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* camera = GridCamera(0);
    ASSERT_NE(camera, nullptr);
    gridproperty_t& iso = camera->properties.properties[GRIDPROPERTY_ISO];
    const string_t kept = iso.value;
    const u32 iso_bit = 1u << GRIDPROPERTY_ISO;
    const u32 aperture_bit = 1u << GRIDPROPERTY_APERTURE;
    const int TICKS = 10;
    const int CHANGES = 1000;
    std::vector<std::string> values; // what the value views, for the whole test
    values.reserve(size_t(TICKS) * CHANGES);
    grid_update();
    right.sent.clear();
    size_t told = 0;
    for (int tick = 0; tick < TICKS; ++tick)
    {
        for (int i = 0; i < CHANGES; ++i)
        {
            values.push_back("v" + std::to_string(tick) + "-" + std::to_string(i));
            iso.value = S(values.back());
            // Each change of the ISO, and now and then the aperture beside it.
            gridtask_property_updated(camera, i % 100 == 0 ? iso_bit | aperture_bit : iso_bit);
        }
        grid_update();
        const size_t now = Count(right, MSGFIELD_PROPERTY_UPDATED_MSG);
        EXPECT_LE(now - told, size_t(2 * GRID_FANOUT_TICK_UPDATES)) << "a tick tells at most its allowance";
        EXPECT_LT(now - told, size_t(NETWORK_LINK_QUEUE_MESSAGES)) << "never as many as the queue holds";
        told = now;
    }
    EXPECT_EQ(gridfanout_num_waiting(), 0u);
    // The last update told is the newest value, with every property changed
    // while it waited.
    std::vector<u8> last;
    for (const std::vector<u8>& bytes : right.sent)
        if (reinterpret_cast<const msg_t*>(bytes.data())->field == MSGFIELD_PROPERTY_UPDATED_MSG)
            last = bytes;
    const std::string text(last.begin(), last.end());
    EXPECT_NE(text.find(values.back()), std::string::npos) << "the newest value is the last told";
    EXPECT_NE(text.find(Text(gridproperty_type_to_str(GRIDPROPERTY_APERTURE))), std::string::npos)
        << "the aperture changed while the update waited, and is told with it";
    grid_update();
    EXPECT_EQ(Count(right, MSGFIELD_PROPERTY_UPDATED_MSG), told) << "nothing more once all is told";
    iso.value = kept;
}

// A program relaying custom texts without pause: the other computers hear
// the tick's allowance at once and the rest in later ticks, each text once
// and in order; texts that find the line full are refused, never dropped
// after an answer of true.
TEST_F(GridCameraWork, CustomTextsWithoutPauseGoAFewATickInOrderAndPastTheLineAreRefused)
{
    ASSERT_TRUE(Begin());
    grid_update();
    right.sent.clear();
    const int TEXTS = 1000;
    std::vector<std::string> taken;
    for (int i = 0; i < TEXTS; ++i)
    {
        const std::string text = "take " + std::to_string(i);
        if (!Refused(api, Copy(gridmsg_relay_custom_text_event(S(text)))))
            taken.push_back(text);
    }
    EXPECT_EQ(taken.size(), size_t(GRID_FANOUT_TICK_UPDATES + GRID_FANOUT_TEXTS_WAITING))
        << "the allowance, then the line";
    EXPECT_EQ(Count(right, MSGFIELD_RELAY_CUSTOM_TEXT_MSG), size_t(GRID_FANOUT_TICK_UPDATES));
    size_t told = Count(right, MSGFIELD_RELAY_CUSTOM_TEXT_MSG);
    for (int tick = 0; tick < 10; ++tick)
    {
        grid_update();
        const size_t now = Count(right, MSGFIELD_RELAY_CUSTOM_TEXT_MSG);
        EXPECT_LE(now - told, size_t(2 * GRID_FANOUT_TICK_UPDATES));
        told = now;
    }
    std::vector<std::string> heard;
    for (size_t i = 0; i < right.sent.size(); ++i)
    {
        string_t text;
        if (right.Message(i)->field == MSGFIELD_RELAY_CUSTOM_TEXT_MSG &&
            gridmsg_get(right.Message(i), MSGFIELD_CUSTOM_TEXT, text))
            heard.push_back(Text(text));
    }
    EXPECT_EQ(heard, taken) << "every text answered true, once and in order";
    // The line empty again, a text goes at once.
    EXPECT_FALSE(Refused(api, Copy(gridmsg_relay_custom_text_event(S("after")))));
    EXPECT_EQ(Count(right, MSGFIELD_RELAY_CUSTOM_TEXT_MSG), told + 1);
}

// A camera, this node or a photo renamed without pause by another computer
// (or a program) is announced to the third computer a bounded number of
// times a tick, not once a request, and the last name reaches it.
TEST_F(GridCameraWork, RenamesWithoutPauseReachTheThirdComputerTogetherAndEndOnTheLastName)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* camera = GridCamera(0);
    ASSERT_NE(camera, nullptr);
    gridphoto_t* photo = TakeLocalPhoto();
    ASSERT_NE(photo, nullptr);
    struct kind_t
    {
        const char* name;
        std::function<std::vector<u8>(const std::string&)> make;
        i32 update;       // the update the third computer hears
        msgfield_t field; // the name in it
        const char* suffix;
        // Another computer's rename of a photo here is the camera layer's
        // to carry out, and its event reaches the grid through the
        // application (the first test holds that it ends on the last name).
        bool from_peer = true;
    };
    const std::vector<kind_t> kinds = {
        {"a camera", [&](const std::string& name) { return Copy(gridmsg_rename_camera_request(camera, S(name))); },
         MSGFIELD_CAMERA_UPDATED_MSG, MSGFIELD_CAMERA_NAME, ""},
        {"this node",
         [](const std::string& name) {
             return Golden::Message(MSGFIELD_RENAME_NODE_MSG, MSG_TYPE_EVENT, 0,
                                    {Str(MSGFIELD_NODE_KEY, "198.51.100.7"), Str(MSGFIELD_NODE_NAME, name)});
         },
         MSGFIELD_NODE_UPDATED_MSG, MSGFIELD_NODE_NAME, ""},
        {"a photo", [&](const std::string& name) { return Copy(gridmsg_rename_photo_request(photo, S(name))); },
         MSGFIELD_PHOTO_UPDATED_MSG, MSGFIELD_PHOTO_COMPUTED_NAME, ".JPG", false},
    };
    for (const kind_t& kind : kinds)
    {
        for (bool from_api : {false, true})
        {
            if (!from_api && !kind.from_peer)
                continue;
            SCOPED_TRACE(std::string(kind.name) + (from_api ? " from a program" : " from another computer"));
            ASSERT_TRUE(Drain());
            grid_update(); // a tick of its own
            right.sent.clear();
            const u64 coalesced = gridfanout_num_coalesced();
            std::string name;
            for (int i = 0; i < 2000; ++i)
            {
                name = std::string(from_api ? "Api " : "Peer ") + std::to_string(i) + kind.suffix;
                ASSERT_FALSE(Refused(from_api ? api : left.node, kind.make(name)));
            }
            EXPECT_LE(Count(right, kind.update), size_t(GRID_FANOUT_TICK_UPDATES)) << "within one tick's allowance";
            ASSERT_TRUE(Drain());
            EXPECT_LE(Count(right, kind.update), size_t(GRID_FANOUT_TICK_UPDATES) * 3)
                << "a few ticks' allowance, not one a request";
            EXPECT_GT(gridfanout_num_coalesced(), coalesced);
            grid_update();
            EXPECT_EQ(gridfanout_num_waiting(), 0u);
            std::string last = "(none)";
            for (size_t i = 0; i < right.sent.size(); ++i)
            {
                string_t value;
                if (right.Message(i)->field == kind.update && gridmsg_get(right.Message(i), kind.field, value))
                    last = Text(value);
            }
            EXPECT_EQ(last, name) << "the last name reached the third computer";
            const size_t told = Count(right, kind.update);
            grid_update();
            EXPECT_EQ(Count(right, kind.update), told) << "nothing more once it was told";
        }
    }
}

// Many records changed in one tick: the line holds each once, and a tick
// sends at most its allowance of them, the oldest first, until all are told.
TEST_F(GridCameraWork, ManyRecordsChangedAtOnceAreToldAFewATickEachOnce)
{
    ASSERT_TRUE(Begin());
    std::vector<gridcamera_t*> cameras;
    for (u64 i = 0; i < 4; ++i)
        cameras.push_back(GridCamera(i));
    for (gridcamera_t* camera : cameras)
        ASSERT_NE(camera, nullptr);
    grid_update();
    right.sent.clear();
    // Far more changes than the allowance, over the four records.
    for (int i = 0; i < 4 * int(GRID_FANOUT_TICK_UPDATES); ++i)
        gridtask_owner_camera_updated(cameras[size_t(i) % cameras.size()]);
    EXPECT_EQ(Count(right, MSGFIELD_CAMERA_UPDATED_MSG), size_t(GRID_FANOUT_TICK_UPDATES));
    EXPECT_EQ(gridfanout_num_waiting(), cameras.size());
    grid_update();
    EXPECT_EQ(Count(right, MSGFIELD_CAMERA_UPDATED_MSG), size_t(GRID_FANOUT_TICK_UPDATES) + cameras.size());
    EXPECT_EQ(gridfanout_num_waiting(), 0u);
    ASSERT_TRUE(Drain());
}
// Programs of the external API on its real socket (ipc, in a folder of the
// test's own), each connection a program of its own with its own share of
// what waits for the camera layer.
struct GridApiPrograms : GridCameraWork
{
    lumivane_test::TempDir folder;
    void* context = nullptr;
    gridcamera_t* first = nullptr;  // the camera the flooders name
    gridcamera_t* second = nullptr; // the one the others shoot, which fires

    void SetUp() override
    {
        GridCameraWork::SetUp();
        network_initialise();
        externalapi_initialise();
        context = zmq_ctx_new();
    }
    void TearDown() override
    {
        zmq_ctx_term(context);
        externalapi_release();
        network_release();
        GridCameraWork::TearDown();
    }
    std::string Server() const { return "ipc://" + folder.File("api"); }
    // The grid started with its first two cameras, and the API open on the
    // folder's endpoints.
    bool BeginWithApi()
    {
        if (!Begin())
            return false;
        first = GridCamera(0);
        second = GridCamera(1);
        if (!first || !second)
            return false;
        networkoptions_t& options = *network_get_options();
        options.enable_api = true;
        stringbuffer_set(options.api_server_endpoint, S(Server()));
        stringbuffer_set(options.api_publisher_endpoint, S("ipc://" + folder.File("events")));
        externalapi_check_status();
        grid_update();
        return externalapi_is_open() && externalapi_ctx.server != nullptr && externalapi_ctx.node == api;
    }
    // A program's socket of the type, connected.
    void* Program(int type)
    {
        void* socket = zmq_socket(context, type);
        const int linger = 0;
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_connect(socket, Server().c_str());
        return socket;
    }
    // Sends the request on a REQ socket and serves the API until its reply
    // is in: its "Result", "true" or "false" ("none" when none came).
    std::string Ask(void* socket, const std::string& request)
    {
        if (zmq_send(socket, request.data(), request.size(), 0) < 0)
            return "none";
        std::string reply;
        const bool answered = PumpUntil([&] {
            externalapi_update();
            char buffer[512];
            const int size = zmq_recv(socket, buffer, sizeof(buffer), ZMQ_DONTWAIT);
            if (size < 0)
                return false;
            reply.assign(buffer, size_t(size) < sizeof(buffer) ? size_t(size) : sizeof(buffer));
            return true;
        });
        if (!answered)
            return "none";
        return reply.find("\"Result\": true") != std::string::npos ? "true" : "false";
    }
    static std::string Shoot(const gridcamera_t* camera)
    {
        return R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 1, "CameraSelection": "Single", )"
               R"("CameraKey": ")" +
               Key(camera) + "\"}";
    }
    static std::string Delete(const gridphotoselection_t& photos)
    {
        std::string keys;
        for (u64 i = 0; i < photos.photos.count; ++i)
            keys += (i ? "\", \"" : "\"") + Key(photos.photos.data[i]) + (i + 1 == photos.photos.count ? "\"" : "");
        return R"({"msg_type": "Request", "msg_id": "DeleteMsg", "msg_ref_num": 2, "PhotoSelection": "Multiple", )"
               R"("PhotoKeys": [)" +
               keys + "]}";
    }
    // The shots of the camera (its index in the camera layer) that reached
    // the camera layer since the last call, once everything is answered.
    size_t ShotsOf(int index)
    {
        if (!Drain())
            return 0;
        size_t shots = 0;
        for (const std::string& request : Requests())
            if (request.compare(0, 9, "TakePhoto") == 0 &&
                request.find("camera=" + std::to_string(index)) != std::string::npos)
                ++shots;
        return shots;
    }
};

// Two programs on the API's socket, one flooding shots or deletes naming
// 1,600 photos while the camera layer is busy: the other's shots are all
// answered true, go to the camera layer at once behind no more than the
// flooder's shots or the window's worth of its deletes, and fire; the
// flooder's requests past what its cameras take, or past its part of the
// room, are answered false.
TEST_F(GridApiPrograms, AProgramFloodingLeavesAnotherItsShareAndItsShotsFire)
{
    ASSERT_TRUE(BeginWithApi());
    const int MANY = 1600;
    Photos many_photos(GRIDSELECTION_MULTIPLE);
    ASSERT_TRUE(AddLocalPhotos(many_photos.selection, first, MANY));
    grid_update();
    Requests();
    busy->StandIn({CameraRequest::TakePhoto, CameraRequest::Delete}, second->local_id);
    // A room that holds one such delete of a program alone, not two.
    gridrequest_set_room(1u << 20);
    struct case_t
    {
        const char* name;
        std::string request; // the flooder's
        int messages;
        u64 ahead;           // the most of its requests a shot finds ahead
    };
    const std::vector<case_t> cases = {
        {"shots", Shoot(first), GRID_REQUEST_FIRES_FLOOR + 16, u64(GRID_REQUEST_FIRES_FLOOR)},
        {"deletes naming 1,600 photos", Delete(many_photos.selection), 3, u64(GRID_REQUEST_WINDOW)},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Drain());
        Requests();
        busy->TakeStoodIn();
        gridrequest_reset();
        grid_update();
        void* flooder = Program(ZMQ_REQ);
        void* healthy = Program(ZMQ_REQ);
        busy->Busy(true);
        int refused = 0;
        for (int i = 0; i < c.messages; ++i)
            refused += Ask(flooder, c.request) == "false" ? 1 : 0;
        EXPECT_GT(refused, 0) << "past its bound the flooder is refused";
        const gridrequest_stats_t flooded = gridrequest_stats();
        EXPECT_EQ(flooded.programs, 1u);
        EXPECT_LE(flooded.unanswered, c.ahead);
        // The other program's shots: each answered true, each sent at once
        // behind at most the flooder's part and its own.
        const int shots = 5;
        for (int i = 0; i < shots; ++i)
        {
            const u64 sent = gridrequest_stats().sent;
            EXPECT_EQ(Ask(healthy, Shoot(second)), "true") << "shot " << i;
            EXPECT_EQ(gridrequest_stats().sent, sent + 1) << "sent to the camera layer at once";
            EXPECT_LE(gridrequest_stats().ahead, c.ahead + u64(i)) << "requests ahead of shot " << i;
        }
        EXPECT_EQ(gridrequest_stats().programs, 2u);
        EXPECT_EQ(ShotsOf(1), size_t(shots)) << "every shot answered true reached the camera";
        grid_update();
        EXPECT_EQ(gridrequest_stats().programs, 0u) << "programs waiting for nothing keep nothing";
        zmq_close(flooder);
        zmq_close(healthy);
    }
}

// 1, 64, 128 and 200 connections of the API asking at once (a studio's
// program driving each camera from a thread of its own), beside 0, 1 and 10
// linked computers whose work waits too: every shot and every delete is
// answered true and reaches the camera layer, the connections share the
// API's one part of the room, and no number of them shrinks a computer's.
TEST_F(GridApiPrograms, ManyConnectionsAskingAtOnceAreAllAnsweredAndShareTheApisPart)
{
    ASSERT_TRUE(BeginWithApi());
    std::vector<FakeLink> extra;
    const std::vector<gridnode_t*> computers = Flooders(extra);
    busy->StandIn({CameraRequest::TakePhoto, CameraRequest::Delete, CameraRequest::SetProperty},
                  cameraid_t{CAMERAID_NONE, 0});
    const Cameras all_cameras(GRIDSELECTION_ALL);
    const int PHOTOS = 20; // a delete of each connection
    for (size_t linked : {size_t(0), size_t(1), size_t(10)})
    {
        for (int connections : {1, 64, 128, 200})
        {
            SCOPED_TRACE(std::to_string(connections) + " connections beside " + std::to_string(linked) +
                         " computers");
            ASSERT_TRUE(Drain());
            Requests();
            busy->TakeStoodIn();
            gridrequest_reset();
            grid_update();
            busy->Busy(true);
            // The computers' settings fill the window and wait.
            for (int i = 0; i < GRID_REQUEST_WINDOW; ++i)
                for (size_t c = 0; c < linked; ++c)
                    ASSERT_FALSE(Refused(computers[c], Copy(gridmsg_set_property_request(all_cameras.selection,
                                                                                         GRIDPROPERTY_ISO, S("400")))));
            std::vector<void*> programs;
            std::vector<Photos*> deleted;
            for (int i = 0; i < connections; ++i)
            {
                programs.push_back(Program(ZMQ_REQ));
                deleted.push_back(new Photos(GRIDSELECTION_MULTIPLE));
                ASSERT_TRUE(AddLocalPhotos(deleted.back()->selection, first, PHOTOS));
            }
            // Each asks at once, then all are answered.
            const auto ask_all = [&](const std::function<std::string(int)>& request) {
                for (int i = 0; i < connections; ++i)
                {
                    const std::string text = request(i);
                    EXPECT_GE(zmq_send(programs[size_t(i)], text.data(), text.size(), 0), 0);
                }
                std::vector<std::string> results(static_cast<size_t>(connections));
                int answered = 0;
                EXPECT_TRUE(PumpUntil([&] {
                    externalapi_update();
                    for (int i = 0; i < connections; ++i)
                    {
                        if (!results[size_t(i)].empty())
                            continue;
                        char buffer[512];
                        const int size = zmq_recv(programs[size_t(i)], buffer, sizeof(buffer), ZMQ_DONTWAIT);
                        if (size < 0)
                            continue;
                        const std::string reply(buffer, size_t(size) < sizeof(buffer) ? size_t(size) : sizeof(buffer));
                        results[size_t(i)] = reply.find("\"Result\": true") != std::string::npos ? "true" : "false";
                        ++answered;
                    }
                    return answered == connections;
                }));
                return int(std::count(results.begin(), results.end(), std::string("true")));
            };
            EXPECT_EQ(ask_all([&](int) { return Shoot(second); }), connections) << "every shot answered true";
            EXPECT_EQ(ask_all([&](int i) { return Delete(deleted[size_t(i)]->selection); }), connections)
                << "every delete answered true";
            const gridrequest_stats_t stats = gridrequest_stats();
            EXPECT_GT(stats.programs, 0u);
            EXPECT_LE(stats.programs, u64(connections));
            // A computer's part is the same whatever the number of connections:
            // the API is one computer among them.
            if (linked > 0)
            {
                const gridsender_t computer{computers[0], 0, {}};
                EXPECT_EQ(gridrequest_share(computer), GRID_REQUEST_ROOM_BYTES / (linked + 2));
            }
            ASSERT_TRUE(Drain());
            const std::vector<i32> stood_in = busy->TakeStoodIn();
            EXPECT_EQ(std::count(stood_in.begin(), stood_in.end(), i32(CameraRequest::TakePhoto)), connections)
                << "every shot reached the camera layer";
            EXPECT_EQ(std::count(stood_in.begin(), stood_in.end(), i32(CameraRequest::Delete)),
                      connections * PHOTOS)
                << "every delete reached the camera layer";
            grid_update();
            EXPECT_EQ(gridrequest_stats().programs, 0u) << "let go once they wait for nothing";
            for (void* program : programs)
                zmq_close(program);
            for (Photos* photos : deleted)
                delete photos;
        }
    }
}
} // namespace
