// The four simulated cameras behind the camera processor, driven through real
// request messages and observed through a camera data surface: stable
// detection, settings filled on connection, storage modes, bulb, live view
// with zoom, position and frame rate 0, and the camera modes they refuse.
#include "camera_simulated_fixture.h"
#include "orvo/camera/src/mtp_photofile_internal.h"
#include "support/support_own_process.h"
#include "support/support_small_fs.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

using namespace simulated_test;

namespace
{
std::vector<u8> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

TEST_F(SimulatedCameras, DetectionGivesTheSameFourCamerasEveryTime)
{
    ASSERT_TRUE(Start());
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(Simple(CameraRequest::DetectCameras).Bool(CAMERAFIELD_RESULT));
        ASSERT_EQ(surface->GetCameras().count, 4u);
        for (u64 i = 0; i < 4; ++i)
        {
            const camera_t& camera = CameraRecord(i);
            EXPECT_EQ(Text(camera.name), "TEST " + std::to_string(i));
            EXPECT_EQ(Text(camera.serial), std::to_string(i));
            EXPECT_EQ(Text(camera.make), "TEST mac");
            EXPECT_EQ(Text(camera.model), "TEST Camera");
            // The second pass keeps the ids of the first.
            EXPECT_EQ(camera.id.id, static_cast<i32>(i));
            EXPECT_EQ(camera.id.index, static_cast<i64>(i));
            EXPECT_TRUE(camera.valid);
            EXPECT_FALSE(camera.connected);
            EXPECT_TRUE(camera.bulb_supported && camera.liveview_supported && camera.autofocus_supported);
        }
    }
    EXPECT_EQ(CountInformation("4 cameras detected"), 2u);
}

TEST_F(SimulatedCameras, ConnectionFillsTheSettingsOnceAndAfreshAfterADisconnection)
{
    ASSERT_TRUE(StartConnected());
    // A second connect of connected cameras must not append the ranges again.
    ASSERT_TRUE(Request(Builder(Camera(0), true).Connect()).Bool(CAMERAFIELD_RESULT));
    struct Expected
    {
        CameraProperty::Type type;
        u64 names;
        const char* value;
    };
    const Expected table[] = {
        {CameraProperty::Aperture, 4, "4.5"},      {CameraProperty::ShutterSpeed, 54, "1/25"},
        {CameraProperty::Iso, 4, "100"},           {CameraProperty::Exposure, 5, "0"},
        {CameraProperty::Quality, 4, "RAW"},       {CameraProperty::ProgramMode, 4, "Program"},
        {CameraProperty::MeteringMode, 4, "Spot"}, {CameraProperty::DriveMode, 2, "Single"},
        {CameraProperty::FocusMode, 3, "One Shot"}, {CameraProperty::WhiteBalance, 7, "AUTO"},
        {CameraProperty::Storage, 4, "Disk"},
    };
    for (int round = 0; round < 2; ++round)
    {
        for (u64 camera = 0; camera < 4; ++camera)
        {
            const CameraSettings& settings = *surface->GetSettings().data[camera];
            for (const Expected& e : table)
            {
                SCOPED_TRACE(std::to_string(round) + " camera " + std::to_string(camera) + " " +
                             CameraProperty::GetName(e.type));
                EXPECT_TRUE(settings.GetProperty(e.type).supported);
                EXPECT_EQ(settings.GetRange(e.type).names.count, e.names);
                EXPECT_EQ(ValueName(camera, e.type), e.value);
            }
            EXPECT_FALSE(settings.GetProperty(CameraProperty::MirrorLockup).supported);
            EXPECT_TRUE(CameraRecord(camera).connected);
            EXPECT_EQ(CameraRecord(camera).battery, 2.0f);
        }
        // Disconnected cameras have no settings; connecting fills them anew.
        ASSERT_TRUE(Request(Builder(Camera(0), true).Disconnect()).Bool(CAMERAFIELD_RESULT));
        EXPECT_FALSE(CameraRecord(2).connected);
        EXPECT_EQ(CameraRecord(2).battery, -1.0f);
        ASSERT_TRUE(Request(Builder(Camera(0), true).Connect()).Bool(CAMERAFIELD_RESULT));
    }
}

TEST_F(SimulatedCameras, StorageModesDecideWhetherAShotIsDownloaded)
{
    ASSERT_TRUE(StartConnected());
    struct Case
    {
        const char* storage;
        bool downloaded;
    };
    const Case cases[] = {{"Card", false}, {"Disk", true}, {"Both", true}, {"JPEG", true}, {"card", false}};
    u64 photo = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.storage);
        ASSERT_TRUE(SetProperty(1, CameraProperty::Storage, c.storage));
        ASSERT_TRUE(TakePhoto(1));
        Settle(1);
        ASSERT_EQ(NumPhotos(), photo + 1);
        const photo_t& p = Photo(photo);
        EXPECT_EQ(p.downloaded, c.downloaded);
        EXPECT_EQ(p.owner.id, Camera(1).id);
        EXPECT_EQ(Text(p.origin), "Test");
        if (c.downloaded)
        {
            EXPECT_TRUE(file_exists(p.path));
            EXPECT_EQ(Text(p.hash).size(), 32u);
            EXPECT_EQ(ReadFile(Text(p.path)).size(), static_cast<size_t>(p.size));
            EXPECT_EQ(CountInformation("Photo downloaded: " + Text(p.name)), 1u);
        }
        ++photo;
    }
    EXPECT_EQ(CameraRecord(1).photos_taken, 5);
    EXPECT_EQ(CameraRecord(1).downloads_complete, 3);
    // The photos were taken from the three samples in turn.
    EXPECT_EQ(Text(Photo(0).camera_file_name), "IMG_0001.JPG");
    EXPECT_EQ(Text(Photo(1).camera_file_name), "IMG_0002.JPG");
    EXPECT_EQ(Text(Photo(3).camera_file_name), "IMG_0001.JPG");
}

// Without a folder of its own the test looks for the program's samples as
// the program looks for its resources: this test program has none beside
// it, and the log says so, with the folders looked in, once for the process
// however many shots and detections follow (it runs in a process of its own
// for that).
TEST_F(SimulatedCameras, WithoutTheProgramsSamplesTheFoldersLookedInAreLoggedOnce)
{
    if (!lumivane_test::InAProcessOfItsOwn())
        return;
    settings.sample_folder.clear();
    const std::string exe = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string beside = exe + "/resources", installed = std::filesystem::path(exe).parent_path().string() +
                                                               "/share/lumivane";
    ASSERT_FALSE(std::filesystem::exists(beside + "/simulated-samples"));
    ASSERT_FALSE(std::filesystem::exists(installed + "/simulated-samples"));
    ASSERT_TRUE(StartConnected());
    ASSERT_TRUE(SetProperty(1, CameraProperty::Storage, "Disk"));
    for (int shot = 0; shot < 2; ++shot)
    {
        SCOPED_TRACE(shot);
        ASSERT_TRUE(TakePhoto(1));
        Settle(1);
        ASSERT_EQ(NumPhotos(), static_cast<u64>(shot + 1));
        EXPECT_FALSE(Photo(shot).downloaded);
    }
    ASSERT_TRUE(Simple(CameraRequest::DetectCameras).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(log.Count("Simulated cameras have no sample photos to shoot: no simulated-samples folder in " +
                        beside + ", " + installed),
              1u);
    EXPECT_EQ(log.Count("sample photos"), 1u);
}

// A simulated camera's photo that the download folder cannot take (a file
// in its place, a disk that filled, a read-only disk) is saved in the
// fallback folder, and the report says where and why in place of "Photo
// downloaded", in every storage mode that saves and for a Download request.
TEST_F(SimulatedCameras, APhotoSavedInTheFallbackFolderIsReportedWithItsCause)
{
    const std::string backup = dir.File("backup");
    processor->SetFallbackFolder(string_make(backup.c_str()));
    const std::string file = dir.File("file");
    std::ofstream(file) << "not a folder";
    const std::string full = dir.File("full");
    std::filesystem::create_directories(full);
    const std::string readonly = dir.File("readonly");
    std::filesystem::create_directories(readonly);
    // Before the camera thread starts: it sees the mounts of this thread.
    lumivane_test::SmallFileSystem disk(readonly, 1 << 20);
    const bool mounted = disk.Mounted() && disk.MakeReadOnly();
    ASSERT_TRUE(StartConnected());
    struct Case
    {
        const char* storage;
        std::string folder;
        const char* cause;
        bool request; // "Card": the photo saved by a Download request
    };
    const Case cases[] = {
        {"Disk", file, "it is a file, not a folder", false},
        {"Both", full, "No space left on device", false},
        {"JPEG", readonly, "Read-only file system", false},
        {"Card", file, "it is a file, not a folder", true},
    };
    u64 index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.storage);
        if (c.folder == readonly && !mounted)
            continue; // no right to mount a read-only disk here
        ASSERT_TRUE(With(CameraRequest::SetOptions, [&](MessageEncoder& e) {
                        e.AddField(CAMERAFIELD_DOWNLOAD_FOLDER, c.folder.c_str());
                    }).Bool(CAMERAFIELD_RESULT));
        mtp_photofile_set_write_fault(c.folder == full ? full : std::string(), 0);
        ASSERT_TRUE(SetProperty(2, CameraProperty::Storage, c.storage));
        ASSERT_TRUE(TakePhoto(2));
        Settle(1);
        ASSERT_EQ(NumPhotos(), index + 1);
        if (c.request)
            EXPECT_TRUE(Request(Builder(cameraid_t{CAMERAID_NONE, 0}, false, static_cast<photoid_t>(index)).Download())
                            .Bool(CAMERAFIELD_RESULT));
        Settle(1);
        mtp_photofile_set_write_fault("", 0);
        const photo_t& p = Photo(index++);
        EXPECT_TRUE(p.downloaded);
        EXPECT_EQ(Text(p.path), backup + "/" + Text(p.name));
        const std::string report = "Photo " + Text(p.name) + " saved to the fallback folder " + backup + ": " +
                                   c.folder + " could not be written (" + c.cause + ")";
        EXPECT_EQ(CountInformation(report), 1u);
        EXPECT_EQ(CountInformation("Photo downloaded: " + Text(p.name)), 0u);
        EXPECT_EQ(log.Count(report), 1u);
        EXPECT_EQ(log.Count("Warning] " + report), 1u) << "logged at Warning";
    }
}

TEST_F(SimulatedCameras, BulbRunsOnlyWithTheBulbShutterAndRefusesTimesOutsideADay)
{
    ASSERT_TRUE(StartConnected());
    ASSERT_TRUE(SetProperty(0, CameraProperty::ShutterSpeed, "Bulb"));
    EXPECT_TRUE(CameraRecord(0).bulb_enabled);
    ASSERT_TRUE(TakePhoto(0, 2.0f));
    EXPECT_EQ(log.Count("Bulb exposure of 2000 ms: TEST 0"), 1u);

    const float refused[] = {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             86401.0f, 1e30f};
    for (float bulb : refused)
    {
        SCOPED_TRACE(bulb);
        const u64 before = NumPhotos();
        const Seen response = Request(Builder(Camera(0)).TakePhoto(bulb));
        EXPECT_FALSE(response.Bool(CAMERAFIELD_RESULT));
        EXPECT_EQ(NumPhotos(), before);
    }
    EXPECT_EQ(CountInformation("ERROR: Failed to take photo"), 5u);
    EXPECT_EQ(log.Count("Bulb exposure"), 1u);

    // Any other shutter speed clears bulb and takes the photo at once.
    ASSERT_TRUE(SetProperty(0, CameraProperty::ShutterSpeed, "1/125"));
    EXPECT_FALSE(CameraRecord(0).bulb_enabled);
    ASSERT_TRUE(TakePhoto(0, 2.0f));
    EXPECT_EQ(log.Count("Bulb exposure"), 1u);
    // A whole day is still accepted.
    EXPECT_TRUE(Request(Builder(Camera(0)).TakePhoto(86400.0f)).Bool(CAMERAFIELD_RESULT));
}

// A simulated camera's focus and bulb exposure hold that camera alone, as
// a real camera's do: the others shoot meanwhile, a shot of the focusing
// camera fires at once, and one of the exposing camera waits for the end of
// its exposure and then makes its photo.
TEST_F(SimulatedCameras, FocusAndBulbHoldOnlyTheirOwnCamera)
{
    settings.autofocus_ticks = 5000000; // 5 s
    ASSERT_TRUE(StartConnected());
    ASSERT_TRUE(SetProperty(0, CameraProperty::ShutterSpeed, "Bulb"));
    // 50 s of bulb: half a second at the fixture's pace.
    const u32 exposure = client->Send(Builder(Camera(0)).TakePhoto(50.0f), destination);
    const u32 focus = client->Send(Builder(Camera(2)).Autofocus(), destination);
    const u64 before = NumPhotos();
    EXPECT_TRUE(TakePhoto(1)) << "another camera shoots during the exposure";
    EXPECT_TRUE(TakePhoto(2)) << "the focusing camera shoots at once";
    EXPECT_EQ(NumPhotos(), before + 2);
    const auto answered = [&](u32 ref) {
        for (const Seen& r : client->responses)
            if (r.header.refNum == ref)
                return true;
        return false;
    };
    EXPECT_FALSE(answered(exposure)) << "the exposure still runs";
    EXPECT_FALSE(answered(focus)) << "the focus still runs";
    // A shot of the exposing camera waits for the exposure, then fires.
    EXPECT_TRUE(TakePhoto(0));
    EXPECT_TRUE(answered(exposure)) << "the exposure ended first";
    EXPECT_EQ(NumPhotos(), before + 4);
    EXPECT_EQ(log.Count("Bulb exposure of 50000 ms: TEST 0"), 1u);
}

TEST_F(SimulatedCameras, LiveviewZoomAndPositionMoveTheSensorRegion)
{
    ASSERT_TRUE(StartConnected());
    auto region = [&](u64 camera) {
        const float* r = CameraRecord(camera).sensor_region;
        return std::vector<float>{r[0], r[1], r[2], r[3]};
    };
    ASSERT_TRUE(Request(Builder(Camera(2)).EnableLiveview(true)).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(CameraRecord(2).liveview_enabled);
    EXPECT_EQ(CameraRecord(2).sensor_width, 6000);
    EXPECT_EQ(CameraRecord(2).sensor_height, 4000);
    EXPECT_EQ(region(2), (std::vector<float>{0, 0, 6000, 4000}));

    ASSERT_TRUE(Request(Builder(Camera(2)).EnableLiveviewZoom(true)).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(CameraRecord(2).liveview_zoom_enabled);
    EXPECT_EQ(region(2), (std::vector<float>{2600, 1700, 3400, 2300}));
    ASSERT_TRUE(Request(Builder(Camera(2)).PositionLiveview(100, 50)).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(region(2), (std::vector<float>{2700, 1650, 3500, 2250}));
    ASSERT_TRUE(Request(Builder(Camera(2)).EnableLiveviewZoom(false)).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(region(2), (std::vector<float>{0, 0, 6000, 4000}));
    EXPECT_GE(CameraRecord(2).liveview_changes, 4);
    // Other cameras were not touched.
    EXPECT_FALSE(CameraRecord(1).liveview_enabled);
}

TEST_F(SimulatedCameras, FramesFlowAtTheFrameRateAndNotAtRateZero)
{
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // a frame saved is a line at Debug
    ASSERT_TRUE(StartConnected());
    ASSERT_TRUE(Request(Builder(Camera(0)).SetLiveviewFPS(0, -1)).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(Request(Builder(Camera(0)).EnableLiveview(true)).Bool(CAMERAFIELD_RESULT));
    Settle(8);
    EXPECT_TRUE(client->liveview.empty());
    EXPECT_EQ(CameraRecord(0).liveview_frames, 0);

    // The positive control: the same camera at 20 frames per second.
    ASSERT_TRUE(Request(Builder(Camera(0)).SetLiveviewFPS(20, -1)).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PumpUntil([&] { return client->liveview.size() >= 3; }));
    std::vector<std::vector<u8>> samples;
    for (int i = 1; i <= 4; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "/liveview/frame_%03d.jpg", i);
        samples.push_back(ReadFile(dir.File("samples") + name));
    }
    // The shared frame counter steps through the sample files, from the
    // second on. A consumer that falls behind (a loaded machine) is handed
    // only the newest frame, so a file may be passed over, never reordered.
    size_t step = 0;
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const Seen& frame = client->liveview[i];
        EXPECT_EQ(frame.Int(CAMERAFIELD_EVENT), CAMERAEVENT_LIVEVIEW);
        const std::vector<u8> bytes = frame.Bytes(CAMERAFIELD_LIVEVIEW_FRAME);
        size_t skipped = 0;
        while (skipped < samples.size() && bytes != samples[(step + 1 + skipped) % samples.size()])
            ++skipped;
        ASSERT_LT(skipped, samples.size()) << "the frame is none of the sample files";
        step += 1 + skipped;
    }
    EXPECT_GE(CameraRecord(0).liveview_frames, 3);

    // Recording on: the frames are written into the live-view folder,
    // which recording creates.
    const std::string recordings = dir.File("recorded");
    ASSERT_TRUE(With(CameraRequest::SetOptions, [&](MessageEncoder& e) {
                    e.AddField(CAMERAFIELD_LIVEVIEW_FOLDER, recordings.c_str());
                }).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(Request(Builder(Camera(0)).EnableLiveviewRecord(true)).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(dir_exists(string_make(recordings.c_str())));
    ASSERT_TRUE(PumpUntil([&] { return log.Contains("Liveview frame saved to: " + recordings + "/Camera0_"); }));

    // Live view off: no more frames.
    ASSERT_TRUE(Request(Builder(Camera(0)).EnableLiveview(false)).Bool(CAMERAFIELD_RESULT));
    const size_t frames = client->liveview.size();
    Settle(6);
    EXPECT_EQ(client->liveview.size(), frames);
}

TEST_F(SimulatedCameras, CameraModesTheSimulatedCamerasHaveAndRefuse)
{
    ASSERT_TRUE(StartConnected());
    struct Case
    {
        const char* name;
        std::function<Message()> request;
        bool result;
        const char* notice; // "" for none
    };
    const Case cases[] = {
        {"autofocus", [&] { return Builder(Camera(3)).Autofocus(); }, true, "Auto focus done"},
        {"focus step", [&] { return Builder(Camera(3)).FocusLiveview(3); }, false,
         "ERROR: Failed to change Liveview focus"},
        {"depth of field", [&] { return Builder(Camera(3)).EnableDof(true); }, false,
         "ERROR: Failed to change Depth of Field Preview"},
        {"video", [&] { return Builder(Camera(3)).EnableVideo(true); }, false,
         "ERROR: Failed to toggle video recording"},
        {"shutter button", [&] { return Builder(Camera(3)).SetShutterButton(1); }, true, ""},
        {"time", [&] { return Builder(Camera(3)).SetTime(1500, TIMEUNIT_MILLISECONDS); }, false,
         "ERROR: Failed to synchronise time"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = c.notice[0] ? CountInformation(c.notice) : 0;
        log.Clear();
        EXPECT_EQ(Request(c.request()).Bool(CAMERAFIELD_RESULT), c.result);
        if (c.notice[0])
        {
            EXPECT_EQ(CountInformation(c.notice), before + 1);
            // An error notice is logged as an error; the routine one of
            // work done at Debug, off by default.
            const bool error = std::string(c.notice).rfind("ERROR: ", 0) == 0;
            size_t at_level = 0;
            for (const std::string& line : log.Lines())
                if (line.find(c.notice) != std::string::npos)
                    at_level += line.find("Error]") != std::string::npos;
            EXPECT_EQ(at_level, error ? 1u : 0u);
            EXPECT_EQ(log.Count(c.notice), error ? 1u : 0u);
        }
    }
    EXPECT_TRUE(CameraRecord(3).focused);
    EXPECT_EQ(CameraRecord(3).autofocus_count, 1);
    EXPECT_EQ(CountInformation("Starting video recording..."), 1u);
    EXPECT_FALSE(CameraRecord(3).busy);

    // Requests for every connected camera, whatever camera they name.
    EXPECT_TRUE(Simple(CameraRequest::Format).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(CountInformation("Formatting memory cards..."), 1u);
    EXPECT_EQ(CountInformation("Format complete"), 1u);
    EXPECT_FALSE(Simple(CameraRequest::QueryTime).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Request(Builder(Camera(0), true).Autofocus()).Bool(CAMERAFIELD_RESULT));
    for (u64 i = 0; i < 4; ++i)
        EXPECT_TRUE(CameraRecord(i).focused);
}

TEST_F(SimulatedCameras, EnvironmentVariableAddsTheSimulatedCameras)
{
    // A processor with no driver of its own finds the four cameras only when
    // the environment asks for them.
    delete processor;
    processor = new CameraProcessor();
    processor->SetDownloadFolder(string_make(photos.c_str()));
    ASSERT_EQ(setenv(CAMERA_SIMULATED_ENVIRONMENT, "1", 1), 0);
    ASSERT_TRUE(Start());
    unsetenv(CAMERA_SIMULATED_ENVIRONMENT);
    ASSERT_TRUE(Simple(CameraRequest::DetectCameras).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(surface->GetCameras().count, 4u);
    EXPECT_TRUE(log.Contains("Initialised driver: TEST mac"));
}

TEST(SimulatedCamerasOff, NoDriverWithoutTheEnvironmentVariable)
{
    lumivane_test::LogCapture log;
    const char* values[] = {nullptr, "0", "yes", ""};
    for (const char* value : values)
    {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value)
            setenv(CAMERA_SIMULATED_ENVIRONMENT, value, 1);
        else
            unsetenv(CAMERA_SIMULATED_ENVIRONMENT);
        CameraProcessor::SupportPTP = false;
        CameraProcessor processor;
        log.Clear();
        ASSERT_TRUE(processor.ProcessorInitialise());
        processor.DetectCameras();
        EXPECT_EQ(processor.GetDevices().count, 0u);
        EXPECT_FALSE(log.Contains("TEST mac"));
        processor.ProcessorRelease();
    }
    unsetenv(CAMERA_SIMULATED_ENVIRONMENT);
    CameraProcessor::SupportPTP = true;
}

TEST_F(SimulatedCameras, RequestsAreCountedByTheirType)
{
    ASSERT_TRUE(StartConnected());
    // Class-wide counters: what this test sends is what they gain.
    std::vector<i32> before;
    for (i32 type = 0; type <= CAMERAREQUEST_COUNT; ++type)
        before.push_back(CameraProcessor::GetRequestCount(type));
    ASSERT_TRUE(Simple(CameraRequest::DetectCameras).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(Simple(CameraRequest::DetectCameras).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(SetProperty(1, CameraProperty::Iso, "400"));
    Simple(99);
    Simple(-5);
    const auto gained = [&](i32 type) { return CameraProcessor::GetRequestCount(type) - before[type]; };
    EXPECT_EQ(gained(CameraRequest::DetectCameras), 2);
    EXPECT_EQ(gained(CameraRequest::SetProperty), 1);
    EXPECT_EQ(gained(CameraRequest::TakePhoto), 0);
    EXPECT_EQ(gained(CAMERAREQUEST_COUNT), 2) << "types outside the contract share the last count";
    EXPECT_EQ(CameraProcessor::GetRequestCount(99), CameraProcessor::GetRequestCount(CAMERAREQUEST_COUNT));
    EXPECT_EQ(CameraProcessor::GetRequestCount(-5), CameraProcessor::GetRequestCount(CAMERAREQUEST_COUNT));
}
