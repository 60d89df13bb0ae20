// The camera processor on a real "CAMERA" message thread with scripted
// cameras, driven by requests from the test's own queue: one response per
// request (at once and on later passes, for one camera and for many), stale
// identities, detection keeping ids and renumbering indexes, property status
// forced and unforced, live-view recording names and limit, the folders of
// SetOptions, connection callbacks, refused request fields, and a release
// that ends a download in flight before anything it touches is freed.
#include "camera_pass_thread.h"
#include "camera_test_client.h"
#include "camera_test_files.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_location.h"
#include "orvo/core/core_name.h"
#include "orvo/core/core_message_thread.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"
#include "orvo/core/core_userfolders.h"
#include "support/support_folder_cases.h"
#include "support/support_log_capture.h"
#include "support/support_scripted_camera.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using namespace orvo;
using camera_test::Client;
using camera_test::PumpCallback;
using camera_test::Seen;
using lumivane_test::CameraScript;
using lumivane_test::ScriptedDriver;

namespace
{
i64 FixedWallclock(void*)
{
    return 1709622489ll * 1000000 + 123456; // 2024-03-05 07:08:09.123 UTC
}

struct CameraProcessorThread : ::testing::Test
{
    lumivane_test::LogCapture log;
    lumivane_test::TempDir dir;
    MessageQueue queue;
    Client* client = nullptr;
    camera_test::PassCountingThread* thread = nullptr;
    CameraProcessor* processor = nullptr;
    ScriptedDriver* driver = nullptr;
    u16 destination = 0;
    clock_hooks_t clock{nullptr, FixedWallclock, nullptr};

    void SetUp() override
    {
        CameraProcessor::SupportPTP = false;
        time_set_clock(&clock);
        ASSERT_TRUE(camera_test::OpenTestQueue(queue, client, "Test::CameraClient", true, destination));

        thread = new camera_test::PassCountingThread();
        processor = new CameraProcessor();
        driver = new ScriptedDriver(processor);
        processor->AddDriver(driver);
        // Before the thread starts: the processor is the thread's from then on.
        processor->SetDownloadFolder(string_make(dir.File("photos").c_str()));
    }

    bool Start()
    {
        thread->Add(processor);
        return thread->Start("CAMERA", PumpCallback, &queue);
    }

    // Stops the thread; its processor is released on it and deleted here.
    void Stop()
    {
        if (!thread)
            return;
        thread->Stop(PumpCallback, &queue);
        delete thread;
        thread = nullptr;
        processor = nullptr;
        driver = nullptr;
        queue.Pump();
    }

    void TearDown() override
    {
        Stop();
        queue.Release();
        delete client;
        Distributor::Stop();
        Distributor::Release();
        time_set_clock(nullptr);
        CameraProcessor::SupportPTP = true;
    }

    bool PumpUntil(const std::function<bool()>& done) { return camera_test::PumpUntil(queue, done); }

    CameraMessageBuilder Builder(const cameraid_t& camera, bool all = false, photoid_t photo = -1)
    {
        return CameraMessageBuilder(queue.GetEncoder(), photo, camera, string_make("Test"), all);
    }

    // Sends and waits for the response to this request.
    Seen Request(Message message)
    {
        const u32 ref = client->Send(message, destination);
        size_t found = SIZE_MAX;
        EXPECT_TRUE(PumpUntil([&] { return (found = client->FindResponse(ref)) != SIZE_MAX; }));
        return found == SIZE_MAX ? Seen{} : client->responses[found];
    }

    Seen Simple(i32 type)
    {
        MessageEncoder* encoder = queue.GetEncoder();
        encoder->Begin();
        encoder->AddField(CAMERAFIELD_REQUEST, type);
        return Request(encoder->End());
    }

    void Attach(const std::string& serial, int passes = 0, bool succeed = true)
    {
        CameraScript script;
        script.serial = serial;
        script.name = "Cam " + serial;
        script.passes = passes;
        script.succeed = succeed;
        driver->Attach(script);
    }

    // The cameras of the last Status event.
    std::vector<camera_t> LastStatus()
    {
        for (auto it = client->events.rbegin(); it != client->events.rend(); ++it)
            if (it->Int(CAMERAFIELD_EVENT) == CAMERAEVENT_STATUS)
                return it->Cameras();
        return {};
    }

    // The frames the camera thread has given out, from its newest metrics.
    // A consumer that falls behind is handed only the newest frames of a
    // camera, so the frames that reach the client are no count of those the
    // camera played (and recorded); the metrics say every one.
    size_t FramesPlayed()
    {
        size_t frames = 0;
        for (const Seen& e : client->events)
            if (e.Int(CAMERAFIELD_EVENT) == CAMERAEVENT_CAMERA_METRICS && !e.Cameras().empty())
                frames = std::max(frames, static_cast<size_t>(e.Cameras()[0].liveview_frames));
        return frames;
    }

    size_t CountInformation(const std::string& text)
    {
        size_t n = 0;
        for (const Seen& e : client->events)
            if (e.Int(CAMERAFIELD_EVENT) == CAMERAEVENT_INFORMATION && e.Text() == text)
                ++n;
        return n;
    }

    // The camera thread has run passes after everything sent so far, and a
    // round trip since has brought in what they sent, so a late duplicate
    // response would have arrived. A LiveviewRecord without its field changes
    // nothing and broadcasts nothing.
    void Settle()
    {
        EXPECT_TRUE(thread->WaitPasses(4, [&](const std::function<bool()>& done) { return PumpUntil(done); }));
        Simple(CameraRequest::LiveviewRecord);
    }

    // SetOptions with these three folders, the other options as the
    // defaults give them; its answer.
    bool SetFolders(const std::string& download, const std::string& fallback, const std::string& liveview)
    {
        return Request(Builder(cameraid_t{-1, 0})
                           .SetOptions(string_make(download.data(), download.size()),
                                       string_make(fallback.data(), fallback.size()),
                                       string_make(liveview.data(), liveview.size()), 10, string_make("LVP_[S]"),
                                       empty_str, empty_str, empty_str, empty_str, true, false, false, false, false,
                                       string_make("Disk"), string_make("Not set")))
            .Bool(CAMERAFIELD_RESULT);
    }

    // Recording switched on, then the camera plays frames of 1,000 bytes
    // until the camera thread has given them all out.
    void RecordFrames(CameraScript& script, int frames)
    {
        EXPECT_TRUE(Request(Builder(cameraid_t{-1, 0}).EnableLiveviewRecord(true)).Bool(CAMERAFIELD_RESULT));
        script.frames_left = frames;
        script.frame_bytes = 1000;
        driver->SetScript(script);
        ASSERT_TRUE(PumpUntil([&] { return FramesPlayed() == static_cast<size_t>(frames); }));
        Settle();
    }

    void ExpectEachAnsweredOnce()
    {
        for (const auto& entry : client->answered)
        {
            SCOPED_TRACE(entry.first);
            EXPECT_EQ(entry.second, 1);
        }
        EXPECT_EQ(client->answered.size(), static_cast<size_t>(client->GetContext(destination).lastRefNum));
        EXPECT_EQ(client->GetContext(destination).pending, 0);
    }
};
} // namespace

TEST_F(CameraProcessorThread, DetectionKeepsIdsAndRenumbersIndexes)
{
    Attach("A");
    Attach("B");
    Attach("C");
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Simple(CameraRequest::DetectCameras).Bool(CAMERAFIELD_RESULT));
    std::vector<camera_t> cameras = LastStatus();
    ASSERT_EQ(cameras.size(), 3u);
    for (i32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(cameras[i].id.id, i);
        EXPECT_EQ(cameras[i].id.index, i);
    }
    EXPECT_EQ(CountInformation("3 cameras detected"), 1u);

    // A leaves, D arrives: B and C keep their ids and move up; D takes the
    // next id although 0 is free.
    driver->Detach("A");
    Attach("D");
    Simple(CameraRequest::DetectCameras);
    cameras = LastStatus();
    ASSERT_EQ(cameras.size(), 3u);
    const i32 ids[] = {1, 2, 3};
    const char* serials[] = {"B", "C", "D"};
    for (i32 i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(serials[i]);
        EXPECT_EQ(std::string(cameras[i].serial.str), serials[i]);
        EXPECT_EQ(cameras[i].id.id, ids[i]);
        EXPECT_EQ(cameras[i].id.index, i);
    }
    // The device object of a camera detected again is kept.
    EXPECT_EQ(driver->Calls("B")->deleted.load(), 1); // the duplicate made by the second pass
    EXPECT_EQ(driver->Calls("A")->deleted.load(), 1);

    driver->Detach("B");
    driver->Detach("C");
    driver->Detach("D");
    Simple(CameraRequest::DetectCameras);
    EXPECT_TRUE(LastStatus().empty());
    // An empty Status still carries both lists, with no records.
    for (auto it = client->events.rbegin(); it != client->events.rend(); ++it)
        if (it->Int(CAMERAFIELD_EVENT) == CAMERAEVENT_STATUS)
        {
            EXPECT_EQ(it->Count(CAMERAFIELD_CAMERAS, sizeof(camera_t)), 0u);
            EXPECT_EQ(it->Count(CAMERAFIELD_PHOTOS, sizeof(photo_t)), 0u);
            break;
        }
    EXPECT_EQ(CountInformation("No cameras detected"), 1u);
    Settle();
    ExpectEachAnsweredOnce();
}

TEST_F(CameraProcessorThread, OneResponsePerRequestAtOnceAndOnLaterPasses)
{
    struct Case
    {
        const char* why;
        std::vector<int> passes; // one camera per entry
        bool all;
        bool succeed;
    };
    const Case cases[] = {
        {"one camera at once", {0}, false, true},
        {"one camera after three passes", {3}, false, true},
        {"three cameras at once", {0, 0, 0}, true, true},
        {"three cameras ending on different passes", {1, 2, 3}, true, true},
        {"three cameras, all failing later", {2, 1, 3}, true, false},
    };
    ASSERT_TRUE(Start());
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::vector<std::string> serials;
        for (size_t i = 0; i < c.passes.size(); ++i)
        {
            serials.push_back("R" + std::to_string(round) + "_" + std::to_string(i));
            Attach(serials.back(), c.passes[i], c.succeed);
        }
        ++round;
        Simple(CameraRequest::DetectCameras);
        const std::vector<camera_t> cameras = LastStatus();
        // Earlier rounds' cameras stay listed; this round's are at the end.
        ASSERT_GE(cameras.size(), c.passes.size());
        const camera_t& first = cameras[cameras.size() - c.passes.size()];

        const size_t before = client->responses.size();
        // For all cameras, earlier rounds' cameras answer at once.
        Seen response = Request(c.all ? Builder(cameraid_t{-1, 0}, true).Connect() : Builder(first.id).Connect());
        EXPECT_EQ(response.Int(CAMERAFIELD_REQUEST), CameraRequest::Connect);
        EXPECT_EQ(response.Bool(CAMERAFIELD_RESULT), c.succeed);
        cameraid_t named;
        EXPECT_EQ(response.Camera(named), !c.all);
        if (!c.all)
        {
            EXPECT_TRUE(cameraid_equal(named, first.id));
        }
        Settle();
        // The Connect and the settling request, nothing more.
        EXPECT_EQ(client->responses.size(), before + 2);
        for (const std::string& serial : serials)
            EXPECT_EQ(driver->Calls(serial)->connect.load(), 1);
        for (const std::string& serial : serials)
            driver->Detach(serial);
        Simple(CameraRequest::DetectCameras);
    }
    ExpectEachAnsweredOnce();
}

TEST_F(CameraProcessorThread, StaleIdentityFailsAtOnceWithoutCallingACamera)
{
    Attach("A");
    Attach("B");
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    EXPECT_TRUE(Request(Builder(cameraid_t{-1, 0}, true).Connect()).Bool(CAMERAFIELD_RESULT));
    driver->Detach("A");
    Simple(CameraRequest::DetectCameras); // B: id 1, index 0

    struct Case
    {
        const char* why;
        cameraid_t id;
    };
    const Case cases[] = {
        {"the old index of B", {1, 1}},
        {"the id of A that left", {0, 0}},
        {"an index past the end", {1, 5}},
        {"a negative id", {-1, 0}},
        {"a negative index", {1, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Seen response = Request(Builder(c.id).TakePhoto(0.0f));
        EXPECT_FALSE(response.Bool(CAMERAFIELD_RESULT));
        EXPECT_FALSE(response.Has(CAMERAFIELD_CAMERA));
    }
    EXPECT_EQ(driver->Calls("B")->take_photo.load(), 0);

    // The same stale identity with the all-cameras flag goes on and shoots
    // with every connected camera.
    MessageEncoder* encoder = queue.GetEncoder();
    encoder->Begin();
    encoder->AddField(CAMERAFIELD_REQUEST, static_cast<int>(CameraRequest::TakePhoto));
    const cameraid_t stale{1, 1};
    encoder->AddField(CAMERAFIELD_CAMERA, &stale, 1, sizeof(cameraid_t));
    encoder->AddField(CAMERAFIELD_ALL_CAMERAS, true);
    EXPECT_TRUE(Request(encoder->End()).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(driver->Calls("B")->take_photo.load(), 1);
    Settle();
    ExpectEachAnsweredOnce();
}

TEST_F(CameraProcessorThread, UnreadableAndUnknownRequests)
{
    ASSERT_TRUE(Start());
    struct Case
    {
        const char* why;
        std::function<void(MessageEncoder&)> fields;
        i32 type;
    };
    const Case cases[] = {
        {"no fields", [](MessageEncoder&) {}, CameraRequest::Unknown},
        {"no field 0", [](MessageEncoder& e) { e.AddField(CAMERAFIELD_ALL_CAMERAS, true); }, CameraRequest::Unknown},
        {"field 0 not an integer", [](MessageEncoder& e) { e.AddField(CAMERAFIELD_REQUEST, 2.0f); },
         CameraRequest::Unknown},
        {"type 40", [](MessageEncoder& e) { e.AddField(CAMERAFIELD_REQUEST, 40); }, 40},
        {"type -3", [](MessageEncoder& e) { e.AddField(CAMERAFIELD_REQUEST, -3); }, -3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        MessageEncoder* encoder = queue.GetEncoder();
        encoder->Begin();
        c.fields(*encoder);
        Seen response = Request(encoder->End());
        EXPECT_EQ(response.Int(CAMERAFIELD_REQUEST), c.type);
        EXPECT_FALSE(response.Bool(CAMERAFIELD_RESULT));
    }
    EXPECT_TRUE(log.Contains("- invalid"));
    ExpectEachAnsweredOnce();
}

TEST_F(CameraProcessorThread, RefusedRequestFieldsFailWithoutCallingTheCamera)
{
    Attach("A");
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    const cameraid_t a{0, 0};
    EXPECT_TRUE(Request(Builder(a).Connect()).Bool(CAMERAFIELD_RESULT));

    auto request = [&](std::function<void(MessageEncoder&)> fields) {
        MessageEncoder* encoder = queue.GetEncoder();
        encoder->Begin();
        fields(*encoder);
        encoder->AddField(CAMERAFIELD_CAMERA, &a, 1, sizeof(cameraid_t));
        return Request(encoder->End());
    };
    struct Case
    {
        const char* why;
        std::function<void(MessageEncoder&)> fields;
        bool ok;
    };
    const std::string too_long(CAMERAREQUEST_MAX_TEXT + 1, 'f');
    const i32 one[] = {5};
    const i32 two[] = {5, 6};
    const i32 property_12[] = {12};
    const i32 property_0[] = {0};
    const Case cases[] = {
        {"position of two values", [&](MessageEncoder& e) {
             e.AddField(0, 15);
             e.AddField(17, two, 2, 4);
         },
         true},
        {"position of one value", [&](MessageEncoder& e) {
             e.AddField(0, 15);
             e.AddField(17, one, 1, 4);
         },
         false},
        {"shutter button 1", [&](MessageEncoder& e) {
             e.AddField(0, 28);
             e.AddField(49, 1);
         },
         true},
        {"shutter button -1", [&](MessageEncoder& e) {
             e.AddField(0, 28);
             e.AddField(49, -1);
         },
         false},
        {"property 12", [&](MessageEncoder& e) {
             e.AddField(0, 19);
             e.AddField(8, property_12, 1, 4);
             e.AddField(12, "F/4");
         },
         false},
        {"value past the text limit", [&](MessageEncoder& e) {
             e.AddField(0, 19);
             e.AddField(8, property_0, 1, 4);
             e.AddField(12, too_long.c_str());
         },
         false},
        {"value matched ignoring case", [&](MessageEncoder& e) {
             e.AddField(0, 19);
             e.AddField(8, property_0, 1, 4);
             e.AddField(12, "f/5.6");
         },
         true},
        {"value no camera has", [&](MessageEncoder& e) {
             e.AddField(0, 19);
             e.AddField(8, property_0, 1, 4);
             e.AddField(12, "f/99");
         },
         false},
        {"origin past the text limit", [&](MessageEncoder& e) {
             e.AddField(0, 4);
             e.AddField(45, too_long.c_str());
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const int position = driver->Calls("A")->position.load();
        const int shutter = driver->Calls("A")->shutter.load();
        const int property = driver->Calls("A")->property.load();
        const int shots = driver->Calls("A")->take_photo.load();
        EXPECT_EQ(request(c.fields).Bool(CAMERAFIELD_RESULT), c.ok);
        const int calls = driver->Calls("A")->position.load() - position + driver->Calls("A")->shutter.load() -
                          shutter + driver->Calls("A")->property.load() - property +
                          driver->Calls("A")->take_photo.load() - shots;
        EXPECT_EQ(calls, c.ok ? 1 : 0);
    }
    EXPECT_EQ(driver->Calls("A")->last_x.load(), 5);
    EXPECT_EQ(driver->Calls("A")->last_y.load(), 6);
    EXPECT_EQ(driver->Calls("A")->last_shutter.load(), 1);
    ExpectEachAnsweredOnce();
}

TEST_F(CameraProcessorThread, PropertyStatusForcedAndUnforced)
{
    Attach("A");
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).Connect()).Bool(CAMERAFIELD_RESULT));
    Settle();

    auto property_events = [&](size_t from) {
        std::vector<Seen> found;
        for (size_t i = from; i < client->events.size(); ++i)
            if (client->events[i].Int(CAMERAFIELD_EVENT) == CAMERAEVENT_PROPERTY_STATUS)
                found.push_back(client->events[i]);
        return found;
    };

    // Forced: all 12 properties with their names.
    size_t from = client->events.size();
    Simple(CameraRequest::Synchronise);
    std::vector<Seen> forced = property_events(from);
    ASSERT_EQ(forced.size(), 12u);
    for (const Seen& e : forced)
        EXPECT_TRUE(e.Has(CAMERAFIELD_PROPERTY_NAMES));
    EXPECT_EQ(forced[CameraProperty::Aperture].Count(CAMERAFIELD_PROPERTY_NAMES, sizeof(string_t)), 2u);
    EXPECT_EQ(forced[CameraProperty::FocusMode].Count(CAMERAFIELD_PROPERTY_NAMES, sizeof(string_t)), 0u);

    // Unchanged: the camera's passes send nothing.
    from = client->events.size();
    Settle();
    EXPECT_TRUE(property_events(from).empty());

    // A value change goes out once, without names (the range did not change).
    from = client->events.size();
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).SetProperty(CameraProperty::Aperture, string_make("F/5.6")))
                    .Bool(CAMERAFIELD_RESULT));
    Settle();
    std::vector<Seen> unforced = property_events(from);
    ASSERT_EQ(unforced.size(), 1u);
    const void* data = nullptr;
    u32 count = 0;
    ASSERT_TRUE(camerarequest_get_data(unforced[0].View(), CAMERAFIELD_PROPERTY_TYPE, 4, data, count));
    i32 type = -1;
    std::memcpy(&type, data, 4);
    EXPECT_EQ(type, CameraProperty::Aperture);
    EXPECT_FALSE(unforced[0].Has(CAMERAFIELD_PROPERTY_NAMES));
    ASSERT_TRUE(camerarequest_get_data(unforced[0].View(), CAMERAFIELD_PROPERTY, sizeof(CameraProperty), data, count));
    CameraProperty property;
    std::memcpy(&property, data, sizeof(property));
    EXPECT_EQ(property.value, 1u);
    ExpectEachAnsweredOnce();
}

TEST_F(CameraProcessorThread, ConnectionCallbacksAndRemoval)
{
    Attach("A", 0, false);
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);

    // A failed connection still counts, and sends a detection pass after it.
    EXPECT_FALSE(Request(Builder(cameraid_t{0, 0}).Connect()).Bool(CAMERAFIELD_RESULT));
    Settle();
    EXPECT_EQ(CountInformation("ERROR: Failed to connect to camera: Cam A"), 1u);
    EXPECT_GE(CountInformation("Detecting cameras..."), 2u);

    CameraScript script = driver->GetScript("A");
    script.succeed = true;
    driver->SetScript(script);
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).Connect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(CountInformation("Connected to camera: Cam A"), 1u);
    std::vector<camera_t> cameras = LastStatus();
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).Disconnect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(CountInformation("Camera disconnected: Cam A"), 1u);

    // The camera status after the disconnect: two attempts and a disconnect.
    for (const Seen& e : client->events)
        if (e.Int(CAMERAFIELD_EVENT) == CAMERAEVENT_CAMERA_STATUS && !e.Cameras().empty())
            cameras = e.Cameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_FALSE(cameras[0].connected);
    EXPECT_FALSE(cameras[0].busy);
    EXPECT_EQ(cameras[0].connection_changes, 3);

    // Unplugged: reported gone with valid and connected false, then missing
    // from the next Status.
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).Connect()).Bool(CAMERAFIELD_RESULT));
    driver->Detach("A");
    ASSERT_TRUE(PumpUntil([&] { return CountInformation("No cameras detected") == 1; }));
    EXPECT_TRUE(log.Contains("Camera has been removed: Cam A"));
    bool seen_gone = false;
    for (const Seen& e : client->events)
        if (e.Int(CAMERAFIELD_EVENT) == CAMERAEVENT_CAMERA_STATUS && e.Cameras().size() == 1 &&
            !e.Cameras()[0].valid && !e.Cameras()[0].connected)
            seen_gone = true;
    EXPECT_TRUE(seen_gone);
    EXPECT_TRUE(LastStatus().empty());
    ExpectEachAnsweredOnce();
}

TEST_F(CameraProcessorThread, LiveviewFrameRatesKeepWhatIsNotGiven)
{
    Attach("A");
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    // Not connected: the rates are stored all the same.
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}, true).SetLiveviewFPS(-1, 15)).Bool(CAMERAFIELD_RESULT));
    std::vector<camera_t> cameras;
    for (const Seen& e : client->events)
        if (e.Int(CAMERAFIELD_EVENT) == CAMERAEVENT_CAMERA_STATUS)
            cameras = e.Cameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].liveview_fps, 20);
    EXPECT_EQ(cameras[0].video_fps, 15);
    EXPECT_EQ(cameras[0].liveview_changes, 1);
    ExpectEachAnsweredOnce();
}

TEST_F(CameraProcessorThread, LiveviewRecordingNamesAndLimit)
{
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // a frame saved is a line at Debug
    const std::string folder = dir.File("liveview");
    processor->SetLiveviewFolder(string_make(folder.c_str()));
    // Just under the limit of 1 GiB: the first frame of 1,000 bytes fits, the
    // next ones pass it.
    processor->GetOptions().liveview_limit = 1;
    processor->GetOptions().liveview_recorded = (1ull << 30) - 1500;
    CameraScript script;
    script.serial = "A";
    driver->Attach(script);
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    ASSERT_NO_FATAL_FAILURE(RecordFrames(script, 3));

    const std::string file = folder + "/Camera0_20240305_070809_123.jpg";
    EXPECT_TRUE(file_exists(string_make(file.c_str())));
    EXPECT_EQ(file_num_bytes(string_make(file.c_str())), 1000u);
    EXPECT_EQ(log.Count("Liveview frame saved to: " + file), 1u);
    // Said once, not for each frame past the limit ...
    EXPECT_EQ(CountInformation("Liveview recording data limit reached"), 1u);
    EXPECT_EQ(log.Count("Liveview recording data limit reached"), 1u);
    // ... and again when recording is switched on, still past it.
    EXPECT_TRUE(Request(Builder(cameraid_t{-1, 0}).EnableLiveviewRecord(true)).Bool(CAMERAFIELD_RESULT));
    script.frames_left = 4;
    driver->SetScript(script);
    ASSERT_TRUE(PumpUntil([&] { return FramesPlayed() == 7u; }));
    Settle();
    EXPECT_EQ(CountInformation("Liveview recording data limit reached"), 2u);
    EXPECT_EQ(log.Count("Liveview frame saved to: "), 1u) << "nothing past the limit is saved";

    // Each frame: its metrics first, then the frame on its own channel.
    for (const Seen& frame : client->liveview)
    {
        EXPECT_EQ(frame.Int(CAMERAFIELD_EVENT), CAMERAEVENT_LIVEVIEW);
        EXPECT_EQ(frame.Count(CAMERAFIELD_LIVEVIEW_FRAME, 1), 1000u);
    }
    size_t metrics = 0;
    for (const Seen& e : client->events)
        if (e.Int(CAMERAFIELD_EVENT) == CAMERAEVENT_CAMERA_METRICS)
            metrics = e.Cameras().at(0).liveview_frames;
    EXPECT_EQ(metrics, 7u);
}

// A recording into a folder it cannot write says each cause (the folder and
// the reason) once, however many frames fail, in the log and as an
// information event, which the window shows: another folder or another reason
// is said again, a frame saved in between ends the cause, and switching
// recording on again says a cause that remains. No failing frame writes a
// line of its own.
TEST_F(CameraProcessorThread, AFailingLiveviewRecordingSaysEachCauseOnce)
{
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // a frame saved is a line at Debug
    const std::string root = std::filesystem::canonical(dir.Path()).string();
    const std::string under_file = root + "/a-file/lv";
    const std::string gone = root + "/gone";
    std::ofstream(root + "/a-file") << "not a folder";
    CameraScript script;
    script.serial = "A";
    driver->Attach(script);
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    const auto failed = [](const std::string& reason, const std::string& folder) {
        return "ERROR: Liveview recording failed (" + reason + "), frames are not saved in: " + folder;
    };
    size_t played = 0;
    struct Step
    {
        const char* name;
        std::function<void()> before;
        int frames;
        std::string cause; // the information that says it
        size_t said;
        size_t said_in_all; // every failure said so far
    };
    const Step steps[] = {
        {"a file where the folder should be",
         [&] {
             ASSERT_TRUE(SetFolders(root, root, under_file));
             ASSERT_TRUE(Request(Builder(cameraid_t{-1, 0}).EnableLiveviewRecord(true)).Bool(CAMERAFIELD_RESULT));
         },
         10, failed("Not a directory", under_file), 1, 1},
        {"more frames, the same cause", [] {}, 10, failed("Not a directory", under_file), 1, 1},
        {"another folder, gone since it was chosen",
         [&] {
             std::filesystem::create_directories(gone);
             ASSERT_TRUE(SetFolders(root, root, gone));
             std::filesystem::remove_all(gone);
         },
         10, failed("No such file or directory", gone), 1, 2},
        {"frames saved end the cause", [&] { std::filesystem::create_directories(gone); }, 3,
         failed("No such file or directory", gone), 1, 2},
        {"the same cause after frames were saved is said again", [&] { std::filesystem::remove_all(gone); }, 10,
         failed("No such file or directory", gone), 2, 3},
        {"recording switched on again says the cause that remains",
         [&] {
             ASSERT_TRUE(Request(Builder(cameraid_t{-1, 0}).EnableLiveviewRecord(true)).Bool(CAMERAFIELD_RESULT));
             std::filesystem::remove_all(gone);
         },
         10, failed("No such file or directory", gone), 3, 4},
        {"no folder at all",
         [&] { ASSERT_TRUE(SetFolders(root, root, "")); }, 10, failed("no live-view folder set", ""), 1, 5},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(step.before());
        const size_t saved_before = log.Count("Liveview frame saved to: ");
        script.frames_left = step.frames;
        script.frame_bytes = 1000;
        driver->SetScript(script);
        played += static_cast<size_t>(step.frames);
        ASSERT_TRUE(PumpUntil([&] { return FramesPlayed() == played; }));
        Settle();
        EXPECT_EQ(CountInformation(step.cause), step.said);
        EXPECT_EQ(log.Count("Liveview recording failed"), step.said_in_all);
        if (step.frames == 3)
            EXPECT_EQ(log.Count("Liveview frame saved to: ") - saved_before, 3u);
    }
    EXPECT_EQ(log.Count("Failed to save file"), 0u) << "no line of the file layer for any frame";
    EXPECT_EQ(log.Count("Failed to create file"), 0u);
    EXPECT_EQ(log.Count("Failed to record Liveview frame"), 0u);
}

// The folders the camera layer is given through SetOptions (download,
// fallback and live-view) keep the one folder rule, whoever sent them:
// "~/lv" is the home folder's (it was a folder named "~" under the working
// folder), blanks no live-view or fallback folder and no download folder at
// all (refused), and a relative path, a control character or a path beyond
// the system's limits is refused: the folder in use is kept (for a photo
// folder, the default when there was none), the answer is false and one
// line names the folder and why.
TEST_F(CameraProcessorThread, EveryFolderOfSetOptionsKeepsTheFolderRule)
{
    const std::string root = std::filesystem::canonical(dir.Path()).string();
    const std::string home = root + "/home";
    lumivane_test::HomeFolder home_folder(home);
    std::filesystem::create_directories(root + "/tmp");
    lumivane_test::EnvironmentSetting tmp("TMPDIR", (root + "/tmp").c_str());
    ASSERT_TRUE(Start());
    struct Folder
    {
        const char* name;
        stringbuffer_t cameraoptions_t::*member;
        bool needed;                // the download folder: blanks are refused
        std::string default_folder; // taken when a refusal finds none in use
    };
    // The defaults of this computer: the pictures folder's, and the
    // fallback never inside it (the data folder's, which lasts).
    userfolders_t defaults;
    userfolders_initialise(defaults);
    userfolders_find(defaults);
    const std::string pictures = home + "/Pictures/Lumivane 3";
    EXPECT_EQ(std::string(defaults.download.path.str ? defaults.download.path.str : ""), pictures);
    const Folder folders[] = {
        {"download folder", &cameraoptions_t::download_folder, true, pictures},
        {"fallback folder", &cameraoptions_t::fallback_folder, false, defaults.fallback.path.str ? defaults.fallback.path.str : ""},
        {"live-view folder", &cameraoptions_t::liveview_folder, false, ""},
    };
    EXPECT_EQ(folders[1].default_folder, home + "/.local/share/Lumivane 3/Backup");
    userfolders_release(defaults);
    auto text_of = [](const stringbuffer_t& text) { return std::string(text.str ? text.str : "", text.length); };

    // A processor that was never given a folder: a refused photo folder, or
    // a blank download folder, leaves the default in use, never none.
    for (const char* refused : {"relative/x", "   "})
    {
        SCOPED_TRACE(refused);
        // The fixture's processor starts with the photos folder: this one has none.
        for (const Folder& f : folders)
            stringbuffer_clear(processor->GetOptions().*f.member);
        const bool blank = refused[0] == ' ';
        log.Clear();
        EXPECT_FALSE(SetFolders(refused, refused, refused));
        for (const Folder& f : folders)
        {
            SCOPED_TRACE(f.name);
            const bool defaulted = !blank || f.needed;
            EXPECT_EQ(text_of(processor->GetOptions().*f.member), defaulted ? f.default_folder : "");
            EXPECT_EQ(log.Count(std::string("No ") + f.name + " was in use, the default is used: "),
                      defaulted && !f.default_folder.empty() ? 1u : 0u);
        }
    }

    const std::string before = root + "/before";
    for (const lumivane_test::FolderText& c : lumivane_test::FolderTexts(root, home))
    {
        SCOPED_TRACE(c.why);
        for (size_t i = 0; i < std::size(folders); ++i)
        {
            SCOPED_TRACE(folders[i].name);
            ASSERT_TRUE(SetFolders(before, before, before));
            std::string texts[3] = {before, before, before};
            texts[i] = c.text;
            log.Clear();
            const char* refusal = c.refusal;
            if (!refusal && c.taken.empty() && folders[i].needed)
                refusal = DIR_BLANK_REFUSAL;
            EXPECT_EQ(SetFolders(texts[0], texts[1], texts[2]), refusal == nullptr)
                << "a refused folder fails the request";
            // The camera layer works in the normal form of the folder taken.
            dirname_t normal;
            dirname_initialise(normal);
            dirname_set(normal, string_make(c.taken.data(), c.taken.size()));
            EXPECT_EQ(text_of(processor->GetOptions().*folders[i].member), refusal ? before : text_of(normal.path));
            dirname_release(normal);
            // A text longer than a request's field can hold is refused as
            // the request is read, before it is a folder. The line names
            // the folder kept in use.
            const bool too_long = c.text.size() > NAME_MAX_BYTES;
            const std::string line = too_long ? std::string("Option refused, the ") + folders[i].name +
                                                    " in use is kept: "
                                              : std::string("Folder refused, the ") + folders[i].name +
                                                    " in use is kept (" + (refusal ? refusal : "");
            EXPECT_EQ(log.Count(line), refusal ? 1u : 0u);
            if (refusal && !too_long)
                EXPECT_EQ(log.Count(" - in use: " + before), 1u) << "the line names the folder in use";
        }
    }
}

// A download folder given through a link that leads into the private
// folder is held from where it enters it, so that the private folder's
// rule judges what follows: a link planted further on ("Lumivane 3"
// itself a link to a folder anyone can write in) is refused when the
// folder is set, said once, never taken for the folder it points at.
TEST_F(CameraProcessorThread, AFolderGivenThroughALinkIntoThePrivateFolderKeepsItsRule)
{
    const lumivane_test::PrivateTemp temp;
    ASSERT_TRUE(Start());
    const std::string elsewhere = temp.root + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(temp.own + "/real");
    chmod(temp.own.c_str(), 0700);
    std::filesystem::create_directory_symlink(elsewhere, temp.own + "/Lumivane 3");
    std::filesystem::create_directory_symlink(temp.own, temp.root + "/to-private");
    // A link to a folder in it that is not made yet: made there by the
    // private folder's rule, never reached through the link.
    std::filesystem::create_directory_symlink(temp.own + "/Shoot", temp.root + "/to-not-made");
    auto download = [&] {
        const stringbuffer_t& folder = processor->GetOptions().download_folder;
        return std::string(folder.str ? folder.str : "", folder.length);
    };
    struct Case
    {
        std::string given;
        std::string held;
        bool refused; // by the private folder's rule, said once
    };
    const Case cases[] = {
        {temp.root + "/to-private/Lumivane 3", temp.own + "/Lumivane 3", true},
        {temp.root + "/to-private/Lumivane 3/CamA", temp.own + "/Lumivane 3/CamA", true},
        {temp.root + "/to-private/real", temp.own + "/real", false},
        {temp.root + "/to-not-made", temp.own + "/Shoot", false},
        {elsewhere, elsewhere, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given);
        log.Clear();
        EXPECT_TRUE(SetFolders(c.given, temp.root + "/Backup", temp.root + "/Backup"));
        EXPECT_EQ(download(), c.held);
        EXPECT_EQ(log.Count("Folder refused, nothing is written there: " + c.held + ": \"" + temp.own +
                            "/Lumivane 3\" in the private folder is refused: it is a link"),
                  c.refused ? 1u : 0u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing made through the link";
}

// Live-view frames recorded into a folder given as "~/lv" land in the home
// folder's "lv", as the folder was given, and nothing is made under the
// working folder (728 frames went to "<working folder>/~/lv").
TEST_F(CameraProcessorThread, LiveviewFramesOfAFolderInTheHomeFolderAreRecordedThere)
{
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // a frame saved is a line at Debug
    const std::string root = std::filesystem::canonical(dir.Path()).string();
    const std::string home = root + "/home";
    const std::string working = root + "/working";
    std::filesystem::create_directories(working);
    // The suite's other cases run in this process after it.
    struct WorkingFolder
    {
        std::filesystem::path old = std::filesystem::current_path();
        ~WorkingFolder() { std::filesystem::current_path(old); }
    } working_folder;
    std::filesystem::current_path(working);
    lumivane_test::HomeFolder home_folder(home);
    CameraScript script;
    script.serial = "A";
    driver->Attach(script);
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    EXPECT_TRUE(SetFolders(root, root, "~/lv"));
    ASSERT_NO_FATAL_FAILURE(RecordFrames(script, 1));
    const std::string file = home + "/lv/Camera0_20240305_070809_123.jpg";
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_EQ(log.Count("Liveview frame saved to: " + file), 1u);
    EXPECT_FALSE(std::filesystem::exists(working + "/~")) << "nothing under the working folder";
}

// Before any options arrive the processor has no download folder (every
// road that gives one refuses a blank one, and a refusal leaves the default).
TEST_F(CameraProcessorThread, NoDownloadFolderKeepsThePhotoOnTheCamera)
{
    stringbuffer_clear(processor->GetOptions().download_folder);
    Attach("A");
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).Connect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    Seen response = Request(Builder(cameraid_t{0, 0}, false, 0).Download());
    EXPECT_FALSE(response.Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(response.Count(CAMERAFIELD_PHOTO, 4), 1u);
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    EXPECT_FALSE(Request(Builder(cameraid_t{0, 0}, false, 1).Download()).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(driver->Calls("A")->download.load(), 0);
    // Told once for every photo kept, not once a photo: at Warning, and to
    // the operator as information, which the window shows in place of the
    // shot's "Photo taken".
    const std::string kept = "No download folder set: photo LVP_1.JPG not saved, kept on the camera, as every "
                             "photo is until a download folder is set";
    Settle();
    EXPECT_EQ(log.Count("No download folder set"), 1u);
    EXPECT_EQ(log.Count("Warning] " + kept), 1u);
    EXPECT_EQ(CountInformation(kept), 1u);
    ExpectEachAnsweredOnce();
}

// A download folder that cannot be written now (a file in its place, a disk
// not mounted yet) is taken, as every road takes it, and said once, with the
// fallback folder its photos go to until it can; the same folder given again
// says nothing more.
TEST_F(CameraProcessorThread, ADownloadFolderThatCannotBeWrittenNowIsTakenAndSaidOnce)
{
    const std::string fallback = dir.File("fallback");
    const std::string file = dir.File("a file");
    std::ofstream(file) << "not a folder";
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(fallback.c_str())));
    const std::string said = "Download folder cannot be written now (it is a file, not a folder): " +
                             std::filesystem::canonical(file).string() +
                             " - photos go to the fallback folder until it can: " +
                             std::string(processor->GetFallbackPath().str);
    for (int time = 0; time < 2; ++time)
    {
        EXPECT_TRUE(processor->SetDownloadFolder(string_make(file.c_str())));
        EXPECT_EQ(std::string(processor->GetDownloadPath().str), std::filesystem::canonical(file).string());
        EXPECT_EQ(log.Count(said), 1u) << "once, however often it is given";
    }
    // The thread takes the processor, and releases it at the end.
    ASSERT_TRUE(Start());
}

TEST_F(CameraProcessorThread, ChoosingAFolderRemovesNoUnfinishedPhotoFile)
{
    // A master sets the folders of every computer at once, on a share too:
    // only the first save of a run into a folder judges its unfinished files
    // (mtp_unfinished.h), so choosing one removes none, this computer's
    // crashed run's included.
    const std::string downloads = dir.File("chosen");
    const std::string fallback = dir.File("chosen-backup");
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(fallback);
    const std::string crashed = camera_test::UnfinishedPhotoFile(downloads, true, 3);
    const std::string crashed_fallback = camera_test::UnfinishedPhotoFile(fallback, true, 4);
    const std::string writing = camera_test::UnfinishedPhotoFile(downloads, false, 5); // another instance's
    const std::string older = downloads + "/.lumivane-" + std::to_string(camera_test::GonePid()) + "-6.part";
    const std::string photo = downloads + "/IMG_0001.JPG";
    for (const std::string& path : {crashed, crashed_fallback, writing, older, photo})
        std::ofstream(path) << "bytes";

    ASSERT_TRUE(processor->SetDownloadFolder(string_make(downloads.c_str())));
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(fallback.c_str())));
    for (const std::string& path : {crashed, crashed_fallback, writing, older, photo})
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(log.Contains("unfinished photo files"));
    // The thread takes the processor, and stopping it releases it.
    ASSERT_TRUE(Start());
}

// Stopping the thread while a download is in flight: the camera ends its
// download first (reporting it on the photo and answering the request), and
// only then are photos and cameras freed. AddressSanitizer watches the order.
TEST_F(CameraProcessorThread, ReleaseEndsADownloadInFlightBeforeFreeing)
{
    CameraScript script;
    script.serial = "A";
    script.download_passes = 1000000; // never ends on its own
    driver->Attach(script);
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).Connect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Request(Builder(cameraid_t{0, 0}).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));

    Message message = Builder(cameraid_t{0, 0}, false, 0).Download();
    ASSERT_TRUE(client->SendRequest(message, destination));
    const u32 ref = static_cast<u32>(client->GetContext(destination).lastRefNum);
    ASSERT_TRUE(PumpUntil([&] { return driver->Calls("A")->download.load() == 1; }));
    EXPECT_EQ(client->answered.count(ref), 0u);

    Stop();
    // Answered once, with failure, by the release.
    ASSERT_EQ(client->answered.count(ref), 1u);
    EXPECT_EQ(client->answered[ref], 1);
    for (const Seen& r : client->responses)
        if (r.header.refNum == ref)
        {
            EXPECT_EQ(r.Int(CAMERAFIELD_REQUEST), CameraRequest::Download);
            EXPECT_FALSE(r.Bool(CAMERAFIELD_RESULT));
        }
    EXPECT_EQ(CountInformation("ERROR: Failed to download: LVP_1.JPG"), 1u);
}

TEST(CameraProcessorStart, FailedDriverInitialisationStopsTheThread)
{
    lumivane_test::LogCapture log;
    CameraProcessor::SupportPTP = false;
    ASSERT_TRUE(Distributor::Initialise());
    ASSERT_TRUE(Distributor::Start());
    {
        MessageThread thread;
        CameraProcessor* processor = new CameraProcessor();
        processor->AddDriver(new ScriptedDriver(processor, true, "First"));
        processor->AddDriver(new ScriptedDriver(processor, false, "Second"));
        thread.Add(processor);
        EXPECT_FALSE(thread.Start("CAMERA", nullptr, nullptr));
        thread.Stop(nullptr, nullptr);
    }
    EXPECT_TRUE(log.Contains("Failed to initialise driver: First"));
    EXPECT_FALSE(log.Contains("Initialised driver: Second"));
    EXPECT_TRUE(log.Contains("Failed to initialise CameraProcessor"));
    Distributor::Stop();
    Distributor::Release();
    CameraProcessor::SupportPTP = true;
}

// A camera that moves up the list keeps its photos: their owner follows it,
// so a later download still finds the camera.
TEST_F(CameraProcessorThread, PhotosFollowTheirCameraToItsNewIndex)
{
    Attach("A");
    CameraScript script;
    script.serial = "B";
    script.download_passes = 0;
    driver->Attach(script);
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    EXPECT_TRUE(Request(Builder(cameraid_t{1, 1}).Connect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Request(Builder(cameraid_t{1, 1}).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    driver->Detach("A");
    Simple(CameraRequest::DetectCameras);

    Seen response = Request(Builder(cameraid_t{-1, 0}, false, 0).Download());
    EXPECT_TRUE(response.Bool(CAMERAFIELD_RESULT));
    cameraid_t owner;
    ASSERT_TRUE(response.Camera(owner));
    EXPECT_EQ(owner.id, 1);
    EXPECT_EQ(owner.index, 0);
    EXPECT_EQ(CountInformation("Photo downloaded: LVP_1.JPG"), 1u);
    ExpectEachAnsweredOnce();
}

// SetName renames a camera that has no serial and answers so; with neither a
// camera nor a serial nothing happens and the request fails.
TEST_F(CameraProcessorThread, SetNameForACameraWithoutASerialAnswersWhatHappened)
{
    Attach("");
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    ASSERT_EQ(LastStatus().size(), 1u);
    const cameraid_t camera = LastStatus()[0].id;

    EXPECT_TRUE(Request(Builder(camera).SetName(string_make("Left"), string_make("Rig"), empty_str))
                    .Bool(CAMERAFIELD_RESULT));
    Simple(CameraRequest::Synchronise);
    ASSERT_EQ(LastStatus().size(), 1u);
    EXPECT_EQ(std::string(LastStatus()[0].name.str), "Left");
    EXPECT_EQ(LastStatus()[0].name_changes, 1);
    EXPECT_EQ(CountInformation("ERROR: Failed to set camera name"), 0u);

    EXPECT_FALSE(Request(Builder(cameraid_t{CAMERAID_NONE, 0}).SetName(string_make("X"), string_make("Y"), empty_str))
                     .Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(CountInformation("ERROR: Failed to set camera name"), 1u);
    // A serial alone is remembered for its camera.
    EXPECT_TRUE(Request(Builder(cameraid_t{CAMERAID_NONE, 0})
                            .SetName(string_make("Right"), string_make("Rig"), string_make("0042")))
                    .Bool(CAMERAFIELD_RESULT));
    ExpectEachAnsweredOnce();
}

// Cameras come and go over a day, so ids pass the number of stream slots.
// Each listed camera still has live-view streams of its own: a consumer that
// stops taking its messages is left the first frames and metrics of every
// camera, never one camera's in place of another's.
TEST_F(CameraProcessorThread, EveryListedCameraHasLiveviewStreamsOfItsOwn)
{
    auto serial = [](int i) {
        char text[8];
        std::snprintf(text, sizeof text, "%03d", i);
        return std::string(text);
    };
    for (int i = 0; i < static_cast<int>(CAMERA_STREAM_SLOT_COUNT); ++i)
        Attach(serial(i));
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    ASSERT_EQ(LastStatus().size(), static_cast<size_t>(CAMERA_STREAM_SLOT_COUNT));
    for (int i = 1; i < static_cast<int>(CAMERA_STREAM_SLOT_COUNT); ++i)
        driver->Detach(serial(i));
    ASSERT_TRUE(PumpUntil([&] { return LastStatus().size() == 1; }));
    Attach(serial(CAMERA_STREAM_SLOT_COUNT));
    Simple(CameraRequest::DetectCameras);
    const std::vector<camera_t> cameras = LastStatus();
    ASSERT_EQ(cameras.size(), 2u);
    ASSERT_EQ(cameras[0].id.id, 0);
    ASSERT_EQ(cameras[1].id.id, static_cast<i32>(CAMERA_STREAM_SLOT_COUNT));

    // Frames flow while the test's queue is not pumped.
    client->liveview.clear();
    client->events.clear();
    for (int i : {0, static_cast<int>(CAMERA_STREAM_SLOT_COUNT)})
    {
        CameraScript script = driver->GetScript(serial(i));
        script.frames_left = 6;
        script.frame_bytes = 1000;
        driver->SetScript(script);
    }
    const unsigned long long target = thread->passes.load() + 12;
    for (int i = 0; i < 30000 && thread->passes.load() < target; ++i)
        thread_sleep(1, TIMEUNIT_MILLISECONDS);
    ASSERT_GE(thread->passes.load(), target);
    queue.Pump();

    std::map<i32, u32> frames, metrics;
    for (const Seen& frame : client->liveview)
    {
        cameraid_t id = {CAMERAID_NONE, 0};
        if (frame.Camera(id))
            ++frames[id.id];
    }
    for (const Seen& e : client->events)
    {
        cameraid_t id = {CAMERAID_NONE, 0};
        if (e.Int(CAMERAFIELD_EVENT) == CAMERAEVENT_CAMERA_METRICS && e.Camera(id))
            ++metrics[id.id];
    }
    for (const camera_t& camera : cameras)
    {
        SCOPED_TRACE(camera.id.id);
        EXPECT_EQ(frames[camera.id.id], CHANNEL_STREAM_IN_FLIGHT);
        EXPECT_EQ(metrics[camera.id.id], CHANNEL_STREAM_IN_FLIGHT);
    }
}

// Live-view frames recorded into a folder in the private folder are judged
// by its rule at every frame: recorded while it holds (the private folder
// made again, 0700, when it had gone), and none through a link that
// another user put in its place, said once.
TEST_F(CameraProcessorThread, LiveviewFramesInThePrivateFolderKeepItsRule)
{
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // a frame saved is a line at Debug
    const std::string root = std::filesystem::canonical(dir.Path()).string();
    const std::string tmp = root + "/tmp";
    std::filesystem::create_directories(tmp);
    std::filesystem::permissions(tmp, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    lumivane_test::EnvironmentSetting temporary("TMPDIR", tmp.c_str());
    const std::string own = tmp + "/lumivane-" + std::to_string(geteuid());
    const std::string frames = own + "/Lumivane 3/Liveview";
    const std::string elsewhere = root + "/elsewhere";
    std::filesystem::create_directories(elsewhere + "/Lumivane 3/Liveview");
    CameraScript script;
    script.serial = "A";
    driver->Attach(script);
    ASSERT_TRUE(Start());
    Simple(CameraRequest::DetectCameras);
    EXPECT_TRUE(SetFolders(root, root, frames));
    const stringbuffer_t& in_use = processor->GetOptions().liveview_folder;
    EXPECT_EQ(std::string(in_use.str ? in_use.str : "", in_use.length), frames) << "kept as written";
    ASSERT_NO_FATAL_FAILURE(RecordFrames(script, 1));
    EXPECT_EQ(log.Count("Liveview frame saved to: " + frames + "/"), 1u);
    struct stat info;
    ASSERT_EQ(lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    std::filesystem::remove_all(own);
    std::filesystem::create_directory_symlink(elsewhere, own);
    log.Clear();
    // Two frames at least after the first (the count is the client's).
    ASSERT_NO_FATAL_FAILURE(RecordFrames(script, 3));
    EXPECT_EQ(log.Count("Liveview frame saved to: "), 0u);
    EXPECT_EQ(log.Count("Folder refused, nothing is written there: " + frames), 1u) << "said once";
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere + "/Lumivane 3/Liveview")) << "nothing through the link";
}
