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
#include "grid_camera_fixture.h"
#include "grid_golden.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_request.h"

#include <algorithm>
#include <condition_variable>
#include <functional>

namespace
{
using namespace grid_test;

// The camera processor, recording, that a test can hold busy: a request that
// arrives while it is busy waits on the camera thread until it is let go,
// and everything sent behind it waits unread, as behind a slow camera layer.
// It may also stand in for the cameras on requests of some types (shots,
// focus, detection, which take the simulated cameras seconds by the
// hundred): such a request is recorded and answered at once, unless it
// names the camera left to fire for real. The bound under test counts
// answers, whatever the cameras did.
class BusyProcessor : public RecordingProcessor
{
public:
    void ReceiveRequest(const orvo::Message& message) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_busy; });
        }
        i32 type = -1;
        cameraid_t camera{CAMERAID_NONE, 0};
        camerarequest_get_int(message, CAMERAFIELD_REQUEST, type);
        const bool named = camerarequest_get_camera(message, camera);
        if (std::find(m_standIn.begin(), m_standIn.end(), type) != m_standIn.end() &&
            !(named && cameraid_equal(camera, m_fires)))
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stoodIn.push_back(type);
            }
            NotifyUnknownRequest(*message.GetHeader());
            return;
        }
        RecordingProcessor::ReceiveRequest(message);
    }
    void Busy(bool busy)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = busy;
        }
        m_changed.notify_all();
    }
    // Set before the camera thread starts.
    void StandIn(const std::vector<i32>& types, const cameraid_t& fires)
    {
        m_standIn = types;
        m_fires = fires;
    }
    std::vector<i32> TakeStoodIn()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<i32> types;
        types.swap(m_stoodIn);
        return types;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy = false;
    std::vector<i32> m_standIn;
    cameraid_t m_fires{CAMERAID_NONE, 0};
    std::vector<i32> m_stoodIn;
};

struct GridCameraWork : GridOnCameras
{
    BusyProcessor* busy = nullptr;
    gridnode_t* api = nullptr;

    void SetUp() override
    {
        GridOnCameras::SetUp();
        // The camera thread has not started: the processor is replaced.
        delete processor;
        processor = recorder = busy = new BusyProcessor();
        processor->AddDriver(new TestDriver(processor));
        processor->SetDownloadFolder(string_make(photos.c_str()));
        // One status period for the whole test: one refusal line a sender.
        grid.options.status_period_ms = 3600000;
    }
    void TearDown() override
    {
        if (busy)
            busy->Busy(false);
        GridOnCameras::TearDown();
    }
    bool Begin()
    {
        if (!StartGrid())
            return false;
        grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
        api = grid_find_node(S(GRIDNODE_API_KEY));
        gridnode_connect(api, ApiLink::Send, nullptr, nullptr, S("api"));
        gridnode_set_private(api);
        gridnode_set_relay(api);
        grid_update();
        Requests();
        return api != nullptr;
    }
    // As a request of the sender is handled: whether it was refused.
    bool Refused(gridnode_t* sender, const std::vector<u8>& bytes)
    {
        grid.request_refused = false;
        gridmsg_handle(sender, View(bytes));
        const bool refused = grid.request_refused;
        grid.request_refused = false;
        return refused;
    }
    // The camera layer free again, and everything held sent and answered.
    bool Drain()
    {
        busy->Busy(false);
        return PumpUntil([] {
            grid_update();
            const gridrequest_stats_t stats = gridrequest_stats();
            return stats.unanswered == 0 && stats.waiting == 0;
        });
    }
    static size_t Count(const FakeLink& link, i32 id)
    {
        const std::vector<i32> ids = link.Ids();
        return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
    }
};

// Messages sent past a sender's bound: enough to fill it and go beyond.
const int FLOOD = GRID_REQUEST_SENDER_LIMIT + 96;

TEST_F(GridCameraWork, EveryKindAComputerOrAProgramFloodsWaitsWithinItsBoundAndAHealthyShotFires)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* first = GridCamera(0);
    gridcamera_t* second = GridCamera(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // A photo of this computer, for the requests that name one.
    ASSERT_TRUE(TakePhoto(0));
    ASSERT_TRUE(PumpUntil([] {
        grid_update();
        return grid_num_photos() > 0 && grid_get_photo(0)->local_index >= 0;
    }));
    gridphoto_t* photo = grid_get_photo(0);
    Requests();
    // From here the processor stands in for the cameras' slow work, but for
    // the healthy computer's camera.
    busy->StandIn({CameraRequest::TakePhoto, CameraRequest::Reshoot, CameraRequest::Autofocus,
                   CameraRequest::DetectCameras},
                  second->local_id);

    gridcameraselection_t all;
    gridcameraselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    gridcameraselection_t one;
    gridcameraselection_initialise(one);
    one.type = GRIDSELECTION_SINGLE;
    one.camera = first;
    gridcameraselection_t healthy;
    gridcameraselection_initialise(healthy);
    healthy.type = GRIDSELECTION_SINGLE;
    healthy.camera = second;
    gridphotoselection_t the_photo;
    gridphotoselection_initialise(the_photo);
    the_photo.type = GRIDSELECTION_SINGLE;
    the_photo.photo = photo;
    gridoptions_t options = {};
    stringbuffer_set(options.filename_expression, S("%B-%S"));
    stringbuffer_set(options.photo_path, S(photos));
    options.generate_filename = true;

    struct kind_t
    {
        const char* name;
        std::function<std::vector<u8>(int)> make; // the i-th message of the flood
        const char* request;                     // the camera request it makes
        bool latest;                             // waits as the latest, never refused
        const char* word = "";                   // what the last message's request holds, before its number
        int offset = 0;                          // the i-th message's number is i + offset
    };
    const std::vector<kind_t> kinds = {
        {"options",
         [&](int i) {
             options.liveview_data_limit = i;
             return Copy(gridmsg_set_options_request(&options));
         },
         "SetOptions", true, "liveview_limit="},
        {"renames of a camera", [&](int i) { return Copy(gridmsg_rename_camera_request(first, S("Front " + std::to_string(i)))); },
         "SetName", true, "name=Front "},
        {"groups of a camera",
         [&](int i) { return Copy(gridmsg_set_camera_group_request(one, S("Wall " + std::to_string(i)))); }, "SetName",
         true, "group=Wall "},
        {"renames of this node",
         // Other computers and programs name this one by its address.
         [](int i) {
             return Golden::Message(MSGFIELD_RENAME_NODE_MSG, MSG_TYPE_EVENT, 0,
                                    {Str(MSGFIELD_NODE_KEY, "198.51.100.7"),
                                     Str(MSGFIELD_NODE_NAME, "Desk " + std::to_string(i))});
         },
         "SetOptions", true, "node_name=Desk "},
        {"renames of a photo",
         [&](int i) { return Copy(gridmsg_rename_photo_request(photo, S("P" + std::to_string(i) + ".JPG"))); }, "Rename",
         true, "photo_name=P"},
        {"sequence numbers", [](int i) { return Copy(gridmsg_set_sequence_num_request(1000 + i)); },
         "SetSequenceNum", true, "sequence=", 1000},
        {"batch numbers", [](int i) { return Copy(gridmsg_set_batch_num_request(1000 + i)); }, "SetBatchNum", true,
         "batch=", 1000},
        {"shots of one camera", [&](int) { return Copy(gridmsg_shoot_request(one)); }, "TakePhoto", false},
        {"autofocus", [&](int) { return Copy(gridmsg_autofocus_request(all)); }, "Autofocus", false},
        {"identify", [&](int) { return Copy(gridmsg_identify_request(one)); }, "TakePhoto", false},
        {"live-view focus",
         [&](int) { return Copy(gridmsg_liveview_focus_request(all, GRIDCAMERA_LIVEVIEW_FOCUS_NEAR1)); },
         "LiveviewFocus", false},
        {"live-view position", [&](int i) { return Copy(gridmsg_liveview_position_request(all, i % 100, 20)); },
         "LiveviewPosition", false},
        {"live view", [&](int i) { return Copy(gridmsg_enable_liveview_request(one, i % 2 == 0)); }, "EnableLiveview",
         false},
        {"live-view zoom", [&](int) { return Copy(gridmsg_enable_liveview_zoom_request(one, false)); }, "LiveviewZoom",
         false},
        {"depth of field", [&](int) { return Copy(gridmsg_enable_liveview_dof_request(one, false)); }, "EnableDof",
         false},
        {"live-view recording", [&](int) { return Copy(gridmsg_enable_liveview_record_request(one, false)); },
         "LiveviewRecord", false},
        {"video", [&](int) { return Copy(gridmsg_enable_video_request(one, false)); }, "EnableVideo", false},
        {"live-view frame rates", [&](int) { return Copy(gridmsg_liveview_fps_request(all, -1, 25)); }, "LiveviewFPS",
         false},
        {"properties",
         [&](int i) { return Copy(gridmsg_set_property_request(all, GRIDPROPERTY_ISO, S(i % 2 ? "400" : "800"))); },
         "SetProperty", false},
        {"shutter button",
         [&](int) { return Copy(gridmsg_shutterbutton_request(one, GRIDCAMERA_SHUTTERBUTTON_OFF)); },
         "SetShutterButton", false},
        {"downloads of a photo", [&](int) { return Copy(gridmsg_download_request(the_photo)); }, "Download", false},
        {"clock settings", [](int) { return Copy(gridmsg_sync_clocks_request(-1500)); }, "SetTime", false},
        {"clock checks", [](int) { return Copy(gridmsg_check_clocks_request()); }, "QueryTime", false},
        {"detection", [](int) { return Copy(gridmsg_detect_cameras_request()); }, "DetectCameras", false},
        {"disconnections", [&](int) { return Copy(gridmsg_disconnect_request(one)); }, "Disconnect", false},
        {"connections", [&](int) { return Copy(gridmsg_connect_request(one)); }, "Connect", false},
        {"reshoots of a photo", [&](int) { return Copy(gridmsg_reshoot_request(the_photo)); }, "Reshoot", false},
    };
    for (const kind_t& kind : kinds)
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
            for (int i = 0; i < FLOOD; ++i)
            {
                const std::vector<u8> bytes = kind.make(i);
                ASSERT_FALSE(bytes.empty());
                if (Refused(sender, bytes))
                    ++refused;
                else
                    ++taken;
                // One message makes a request for each camera at most.
                ASSERT_LE(gridrequest_stats().unanswered, u64(GRID_REQUEST_SENDER_LIMIT) + 4);
            }
            const gridrequest_stats_t stats = gridrequest_stats();
            EXPECT_GE(stats.unanswered, u64(GRID_REQUEST_SENDER_LIMIT)) << "the bound was reached";
            if (kind.latest)
            {
                EXPECT_EQ(refused, 0) << "options and names wait as the latest";
                EXPECT_EQ(stats.waiting, 1u) << "one place for the one record";
                EXPECT_GT(stats.coalesced, 0u);
            }
            else
            {
                EXPECT_GT(refused, 0) << "past the bound the rest is refused";
                EXPECT_EQ(stats.waiting, 0u) << "nothing else waits";
                EXPECT_EQ(log.Count(std::string("Camera request ") + kind.request + " of " +
                                    Text(sender->header.id) + " refused:"),
                          1u)
                    << "one line a sender and period";
            }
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
            EXPECT_LE(of_kind, size_t(GRID_REQUEST_SENDER_LIMIT) * 4 + 1)
                << "what went beyond the bound was never sent";
            if (kind.latest)
            {
                // The last word is the one carried out.
                const std::string word = kind.word + std::to_string(FLOOD - 1 + kind.offset);
                EXPECT_NE(last_of_kind.find(word), std::string::npos)
                    << "the camera layer ends on the last word: " << last_of_kind;
            }
        }
    }
    EXPECT_EQ(Text(CameraRecord(0).name), "Front " + std::to_string(FLOOD - 1));
    gridcameraselection_release(all);
    gridcameraselection_release(one);
    gridcameraselection_release(healthy);
    gridphotoselection_release(the_photo);
    stringbuffer_release(options.filename_expression);
    stringbuffer_release(options.photo_path);
}

// A camera, this node or a photo renamed without pause by another computer
// (or a program) is announced to the third computer a bounded number of
// times a tick, not once a request, and the last name reaches it.
TEST_F(GridCameraWork, RenamesWithoutPauseReachTheThirdComputerTogetherAndEndOnTheLastName)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* camera = GridCamera(0);
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(TakePhoto(0));
    ASSERT_TRUE(PumpUntil([] {
        grid_update();
        return grid_num_photos() > 0 && grid_get_photo(0)->local_index >= 0;
    }));
    gridphoto_t* photo = grid_get_photo(0);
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
} // namespace
