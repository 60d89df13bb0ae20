// The whole USB camera layer against responder cameras on the loopback
// backend: the processor with its USB driver detects each body, connects,
// syncs settings, shoots, downloads and saves the photo, runs live view, and
// loses the camera when it is unplugged in the middle of a transfer. Also the
// detection log block and its rules, a camera held by another program, a
// camera that stops answering, and the default driver of the processor.
#include "camera_mic_layer.h"
#include "camera_test_client.h"
#include "camera_test_files.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/mtp_photofile.h"
#include "orvo/camera/mtp_update.h"
#include "orvo/camera/src/mic/camera_mic_device.h"
#include "orvo/camera/src/mic/camera_mic_driver.h"
#include "orvo/camera/src/mic/camera_mic_loopback.h"
#include "orvo/core/core_distributor.h"
#include "support/support_text.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_location.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/core/core_thread.h"
#include "support/ptpsim/ptpsim_camera.h"
#include "support/ptpsim/ptpsim_canon.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/ptpsim/ptpsim_nikon.h"
#include "support/ptpsim/ptpsim_usb.h"
#include "support/support_log_capture.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace orvo;
using camera_test::Client;
using camera_test::ReadFile;
using camera_test::Seen;
using camera_test::Body;
using camera_test::BodyName;
using camera_test::MicCameraLayer;

namespace
{
class MicCameraLayerBodies : public MicCameraLayer, public ::testing::WithParamInterface<Body>
{
};

std::string BodyParamName(const ::testing::TestParamInfo<Body>& info)
{
    return BodyName(info.param);
}
} // namespace

TEST_P(MicCameraLayerBodies, DetectConnectSyncShootDownloadAndLiveView)
{
    ptpsim::UsbCamera& plugged = Plug(GetParam());
    processor->DetectCameras();
    ASSERT_NE(Only(), nullptr);
    EXPECT_TRUE(log.Contains("Status:     Newly detected"));
    EXPECT_TRUE(log.Contains("Found 1 new PTP cameras"));
    EXPECT_TRUE(plugged.session_open());

    CameraDevice* device = Only();
    EXPECT_TRUE(Request(Builder(device).Connect()).Bool(CAMERAFIELD_RESULT));
    device = Only();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->connected);
    // The record names the camera by its DeviceInfo, no longer by the layer.
    const ptpsim::DeviceInfo info = camera->deviceinfo();
    EXPECT_EQ(std::string(device->make.str), info.manufacturer);
    EXPECT_EQ(std::string(device->model.str), info.model);
    EXPECT_EQ(std::string(device->name.str), "Responder Camera");

    // Settings: a value chosen by name reaches the camera, and the settings
    // show the camera's new value after its change came back.
    CameraProperty::Type type = CameraProperty::None;
    ASSERT_TRUE(FindProperty(type)) << "no settable property with a range";
    CameraSettings* settings = device->GetSettings();
    const u64 before = settings->GetProperty(type).value;
    const u64 wanted = before == 0 ? 1 : 0;
    const stringid_t name = settings->GetRange(type).names.data[wanted];
    EXPECT_TRUE(Request(Builder(device).SetProperty(type, name)).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(PassUntil([&] { return settings->GetProperty(type).value == wanted; }));

    // Shooting: the TakePhoto request ends when the photo arrives; its
    // download then saves the camera's bytes under the computed name.
    ScriptShot(300000);
    EXPECT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    ASSERT_GE(processor->GetPhotos().count, 1u);
    CameraPhoto* photo = processor->GetPhotos().data[0];
    ASSERT_TRUE(PassUntilSaved([&] { return photo->downloaded; }));
    EXPECT_EQ(device->photos_taken >= 1, true);
    EXPECT_EQ(device->photos_failed, 0);
    const std::string saved = ReadFile(photo->path.str);
    ASSERT_EQ(static_cast<i64>(saved.size()), photo->size);
    ASSERT_GT(saved.size(), 0u);
    stringbuffer_t hash;
    stringbuffer_initialise(hash);
    ASSERT_TRUE(mtp_compute_hash(hash, photo->name, memory_t{saved.data(), saved.size()}));
    EXPECT_EQ(std::string(hash.str), std::string(photo->hash.str));
    stringbuffer_release(hash);
    // The bytes are the camera's own. A Canon body frees its memory copy
    // once transferred; its card copy is another object.
    bool compared = false;
    for (u32 handle : body == Body::kCanon ? std::vector<u32>() : camera->handles())
    {
        const ptpsim::Bytes bytes = camera->object_bytes(handle);
        if (bytes.size() == saved.size())
        {
            EXPECT_EQ(std::memcmp(bytes.data(), saved.data(), saved.size()), 0);
            compared = true;
        }
    }
    if (body != Body::kCanon)
    {
        EXPECT_TRUE(compared);
    }
    else
    {
        EXPECT_EQ(static_cast<u8>(saved[0]), 0xFF); // the body's JPEG
        EXPECT_EQ(static_cast<u8>(saved[1]), 0xD8);
    }

    // Live view where the body has it; a plain answer of no otherwise.
    const bool has_liveview = body == Body::kCanon || body == Body::kNikon;
    EXPECT_EQ(device->liveview_supported, has_liveview);
    EXPECT_EQ(Request(Builder(device).EnableLiveview(true)).Bool(CAMERAFIELD_RESULT), has_liveview);
    if (has_liveview)
    {
        ASSERT_TRUE(PassUntil([&] { return client->liveview.size() >= 2; }));
        EXPECT_TRUE(device->liveview_enabled);
        EXPECT_TRUE(Request(Builder(device).EnableLiveview(false)).Bool(CAMERAFIELD_RESULT));
    }
    EXPECT_TRUE(plugged.violations().empty()) << plugged.violations().front();
    EXPECT_TRUE(camera->violations().empty()) << camera->violations().front();
}

TEST_P(MicCameraLayerBodies, UnpluggedMidTransferDisconnectsAndLeavesAtTheNextDetection)
{
    ptpsim::UsbCamera& plugged = Plug(GetParam());
    processor->DetectCameras();
    ASSERT_NE(Only(), nullptr);
    CameraDevice* device = Only();
    ASSERT_TRUE(Request(Builder(device).Connect()).Bool(CAMERAFIELD_RESULT));

    // The body goes in the middle of the object's data, however it reads it.
    const u16 reads[] = {ptpsim::kOpGetObject, ptpsim::kOpGetPartialObject};
    for (u16 operation : reads)
    {
        ptpsim::UsbFault fault;
        fault.kind = ptpsim::UsbFault::Kind::kUnplugInData;
        fault.operation = operation;
        fault.value = 70000;
        plugged.add_fault(fault);
    }
    ScriptShot(2 * 1024 * 1024);
    Request(Builder(device).TakePhoto(0.0f));
    ASSERT_TRUE(PassUntil([&] { return processor->GetDevices().count == 0; }));
    // It went while the object was on its way.
    EXPECT_GE(camera->calls(ptpsim::kOpGetObject) + camera->calls(ptpsim::kOpGetPartialObject), 1);
    EXPECT_TRUE(log.Contains("MIC device removed: Responder Camera"));
    // The photo stays listed, not downloaded.
    ASSERT_GE(processor->GetPhotos().count, 1u);
    EXPECT_FALSE(processor->GetPhotos().data[0]->downloaded);

    // A camera detected afresh is a new device.
    Plug(GetParam(), "Second Body");
    processor->DetectCameras();
    ASSERT_NE(Only(), nullptr);
    EXPECT_TRUE(Only()->valid);
}

INSTANTIATE_TEST_SUITE_P(Bodies, MicCameraLayerBodies,
                         ::testing::Values(Body::kGeneric, Body::kFujifilm, Body::kCanon, Body::kNikon),
                         BodyParamName);

TEST_F(MicCameraLayer, DetectionLogsEachDeviceAndKeepsWhatItFound)
{
    struct Case
    {
        const char* product;
        bool gets_device;
        const char* status;
    };
    // The name filter ignores case and position.
    const Case cases[] = {
        {"RICOH THETA V", false, "Ignored (unsupported camera device)"},
        {"my theta s", false, "Ignored (unsupported camera device)"},
        {"xThEtAx", false, "Ignored (unsupported camera device)"},
        {"Theta", false, "Ignored (unsupported camera device)"},
        {"Thet A", true, "Newly detected"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.product);
        TearDown();
        log.Clear();
        SetUp();
        Plug(Body::kGeneric, c.product);
        processor->DetectCameras();
        EXPECT_EQ(processor->GetDevices().count, c.gets_device ? 1u : 0u);
        EXPECT_TRUE(log.Contains("MIC device: 0"));
        EXPECT_TRUE(log.Contains("Name:       " + std::string(c.product)));
        EXPECT_TRUE(log.Contains("Type:       Camera"));
        EXPECT_TRUE(log.Contains("Location:   Local"));
        EXPECT_TRUE(log.Contains("Transport:  USB"));
        EXPECT_TRUE(log.Contains(std::string("Status:     ") + c.status));
    }

    // A second detection with the same camera makes no device and keeps the
    // one it has valid.
    CameraDevice* first = Only();
    ASSERT_NE(first, nullptr);
    log.Clear();
    processor->DetectCameras();
    EXPECT_EQ(Only(), first);
    EXPECT_TRUE(first->valid);
    EXPECT_TRUE(log.Contains("Status:     Already detected"));
    EXPECT_TRUE(log.Contains("Found 0 new PTP cameras"));
}

TEST_F(MicCameraLayer, ArrivalsAskForOneDetectionAndRemovalsForNone)
{
    processor->DetectCameras(); // browsing starts
    ptpsim::Camera a, b;
    ptpsim::UsbOptions options;
    ptpsim::UsbCamera first(a, backend, options);
    options.product = "Another";
    ptpsim::UsbCamera second(b, backend, options);
    log.Clear();
    Pass(); // the tick sees both arrivals: one notice, one detection asked for
    Pass(); // the detection runs
    Pass();
    EXPECT_EQ(log.Count("New camera detected..."), 1u);
    EXPECT_EQ(log.Count("Number of PTP devices: 2"), 1u);
    EXPECT_EQ(processor->GetDevices().count, 2u);

    log.Clear();
    first.unplug();
    Pass();
    Pass();
    EXPECT_EQ(log.Count("New camera detected..."), 0u);
}

TEST_F(MicCameraLayer, ACameraHeldByAnotherProgramGetsNoDevice)
{
    ptpsim::UsbCamera& plugged = Plug(Body::kGeneric);
    plugged.set_busy(true);
    processor->DetectCameras();
    EXPECT_EQ(processor->GetDevices().count, 0u);
    EXPECT_TRUE(log.Contains("USB camera is held by another program"));
    EXPECT_TRUE(log.Contains("Status:     Newly detected"));
    EXPECT_TRUE(log.Contains("Found 1 new PTP cameras"));

    // Released by the other program, the next detection takes it.
    plugged.set_busy(false);
    processor->DetectCameras();
    EXPECT_EQ(processor->GetDevices().count, 1u);
}

TEST_F(MicCameraLayer, ACameraThatStopsAnsweringIsDisconnectedNotWaitedForForEver)
{
    mic_transport_options_t options = {};
    options.timeout_ms = 300;
    options.short_timeout_ms = 20;
    driver->SetTransportOptions(options);
    ptpsim::UsbCamera& plugged = Plug(Body::kGeneric);
    processor->DetectCameras();
    ASSERT_NE(Only(), nullptr);
    CameraDevice* device = Only();
    ASSERT_TRUE(Request(Builder(device).Connect()).Bool(CAMERAFIELD_RESULT));

    ptpsim::UsbFault silent;
    silent.kind = ptpsim::UsbFault::Kind::kNoAnswer;
    silent.remaining = -1;
    plugged.add_fault(silent);
    CameraProperty::Type type = CameraProperty::None;
    ASSERT_TRUE(FindProperty(type));
    const stringid_t name = device->GetSettings()->GetRange(type).names.data[1];
    EXPECT_FALSE(Request(Builder(device).SetProperty(type, name)).Bool(CAMERAFIELD_RESULT));
    // The engine counts the transport's failure; the camera leaves.
    EXPECT_TRUE(PassUntil([&] { return Only() == nullptr || !Only()->connected; }, 200));
}

TEST_F(MicCameraLayer, TheRequestsOfADisconnectedCameraFailAtOnce)
{
    Plug(Body::kGeneric);
    processor->DetectCameras();
    CameraDevice* device = Only();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Request(Builder(device).Connect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Request(Builder(device).Disconnect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_FALSE(Only()->connected);
    const i32 failed = Only()->photos_failed;
    EXPECT_FALSE(Request(Builder(Only()).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(Only()->photos_failed, failed + 1);
    EXPECT_FALSE(Request(Builder(Only()).Autofocus()).Bool(CAMERAFIELD_RESULT));
    EXPECT_FALSE(Request(Builder(Only()).EnableDof(true)).Bool(CAMERAFIELD_RESULT));

    // Connecting again opens a new session on the same device.
    EXPECT_TRUE(Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Only()->connected);
}

TEST(MicDriverDefault, TheProcessorMakesTheUsbDriverUnlessToldOtherwise)
{
    lumivane_test::LogCapture log;
    CameraProcessor::SupportPTP = true;
    {
        CameraProcessor processor;
        ASSERT_TRUE(processor.ProcessorInitialise());
        EXPECT_TRUE(log.Contains("Initialised driver: MIC"));
        // No camera is attached on this machine; detection says so cleanly.
        processor.DetectCameras();
        EXPECT_TRUE(log.Contains("Number of PTP devices: "));
        processor.ProcessorRelease();
        EXPECT_TRUE(log.Contains("Released driver: MIC"));
    }
    log.Clear();
    CameraProcessor::SupportPTP = false;
    {
        CameraProcessor processor;
        ASSERT_TRUE(processor.ProcessorInitialise());
        EXPECT_FALSE(log.Contains("Initialised driver: MIC"));
        processor.ProcessorRelease();
    }
    CameraProcessor::SupportPTP = true;
}

// A camera takes one capture at a time: a shot asked while it waits for its
// photo waits for it and is taken next (never refused as busy); past the
// shots that may wait, one fails at once; a refused release fails and counts.
TEST_F(MicCameraLayer, OneCaptureAtATimeTheNextWaitsForItAndARefusedOneCountsAFailedPhoto)
{
    CameraDevice* device = Connected();
    ASSERT_NE(device, nullptr);
    // The photo comes 0.2 s after the release (test clock).
    ptpsim::ObjectInfo shot;
    shot.filename = "IMG_0100.JPG";
    camera->set_capture({shot}, 50000, 200000);
    const auto send = [&] {
        Message take = Builder(device).TakePhoto(0.0f);
        EXPECT_TRUE(client->SendRequest(take, destination));
        return static_cast<u32>(client->GetContext(destination).lastRefNum);
    };
    const auto result = [&](u32 ref, bool& answered) {
        answered = false;
        for (const Seen& r : client->responses)
            if (r.header.refNum == ref)
            {
                answered = true;
                return r.Bool(CAMERAFIELD_RESULT);
            }
        return false;
    };
    const u32 first = send();
    queue.Pump();
    // The next shots, asked while the first waits for its photo, wait; the
    // one past those that may wait fails at once.
    std::vector<u32> waiting;
    for (u64 i = 0; i < CAMERA_SHOTS_WAITING; ++i)
        waiting.push_back(send());
    const u32 past = send();
    queue.Pump();
    bool answered = false;
    EXPECT_FALSE(result(past, answered));
    EXPECT_TRUE(answered) << "past the shots that may wait, answered at once";
    EXPECT_EQ(device->photos_failed, 1);
    // Each is taken in turn as the camera comes free (its photo saved, the
    // passes following the downloads' steps): every photo comes.
    ASSERT_TRUE(PassUntilSaved([&] {
        bool all = true;
        for (u32 ref : waiting)
        {
            bool done = false;
            result(ref, done);
            all = all && done;
        }
        return all;
    }, 2000));
    EXPECT_TRUE(result(first, answered));
    for (u32 ref : waiting)
        EXPECT_TRUE(result(ref, answered)) << "shot " << ref;
    EXPECT_EQ(processor->GetPhotos().count, u64(1 + CAMERA_SHOTS_WAITING));
    EXPECT_EQ(device->photos_failed, 1);

    // A camera that refuses the release: the request fails, one more failed photo.
    camera->fail(ptpsim::kOpInitiateCapture, ptpsim::kRespAccessDenied, 1);
    EXPECT_FALSE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(device->photos_failed, 2);
    EXPECT_TRUE(device->connected);

    // A camera that never makes its photo: the shot waiting for it fails
    // once the camera stays busy past the limit, with one line.
    camera->set_capture({shot}, 50000, 50000000);
    send();
    queue.Pump();
    const u32 stuck = send();
    log.Clear();
    ASSERT_TRUE(PassUntil([&] {
        bool done = false;
        result(stuck, done);
        return done;
    }, 20000));
    EXPECT_FALSE(result(stuck, answered));
    EXPECT_EQ(device->photos_failed, 3);
    EXPECT_EQ(log.Count("Shot not taken: camera"), 1u);
    EXPECT_TRUE(log.Contains("busy for " + std::to_string(CAMERA_SHOT_WAIT_SECONDS) + " s"));
}

TEST_F(MicCameraLayer, TheReleaseTakesTheStandardsFormAndARefusalSaysItsCode)
{
    // A body that refuses InitiateCapture without its two parameters.
    CameraDevice* device = Connected();
    ASSERT_NE(device, nullptr);
    camera->set_capture_parameters_required(true);
    ScriptShot(60000);
    EXPECT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(camera->last_parameters(ptpsim::kOpInitiateCapture), (std::vector<uint32_t>{0, 0}));
    ASSERT_EQ(processor->GetPhotos().count, 1u);
    CameraPhoto* photo = processor->GetPhotos().data[0];
    ASSERT_TRUE(PassUntilSaved([&] { return photo->downloaded; }));

    // A release the body refuses is logged with the camera's answer and its code.
    struct Case
    {
        u16 response;
        const char* logged;
    };
    const Case cases[] = {
        {0x2019, "Device_Busy (0x2019)"},
        {ptpsim::kRespGeneralError, "General_Error (0x2002)"}, // not counted against the link, still said
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        camera->fail(ptpsim::kOpInitiateCapture, c.response, 1);
        EXPECT_FALSE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
        // The serial is the trimmed one of the record ("0001" reads 1).
        EXPECT_TRUE(log.Contains(std::string("Camera refused capture: 1 - ") + c.logged));
        EXPECT_TRUE(device->connected);
    }
    EXPECT_TRUE(camera->violations().empty()) << camera->violations().front();
}

TEST_F(MicCameraLayer, ACanonBodyHoldingPhotosWhenItConnectsHasThemSaved)
{
    // "Disk": photos the body shot while no computer took them wait in its
    // memory and are asked for in its first events, before the device is
    // registered. They become photos of the camera and are saved, and the
    // body lets go of them only then.
    Plug(Body::kCanon);
    ptpsim::CanonCamera& canon = static_cast<ptpsim::CanonCamera&>(*camera);
    const u32 first = canon.hold_in_memory("IMG_0201.JPG", 90000);
    const u32 second = canon.hold_in_memory("IMG_0202.JPG", 95000);
    processor->DetectCameras();
    ASSERT_NE(Only(), nullptr);
    EXPECT_TRUE(Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PassUntilSaved([&] {
        const vector_t<CameraPhoto*>& photos = processor->GetPhotos();
        return photos.count == 2 && photos.data[0]->downloaded && photos.data[1]->downloaded;
    }));
    for (u64 i = 0; i < 2; ++i)
    {
        const CameraPhoto& photo = *processor->GetPhotos().data[i];
        EXPECT_EQ(static_cast<i64>(ReadFile(photo.path.str).size()), photo.size);
        // Announced before the camera had an id, the photos are its own, by
        // its id and by its make, model and serial.
        EXPECT_EQ(photo.owner.id, Only()->id.id);
        EXPECT_TRUE(photo.IsFromCamera(*Only()));
    }
    EXPECT_TRUE(canon.cancelled().empty());
    EXPECT_EQ(canon.transferred(), (std::vector<u32>{first, second}));
    EXPECT_TRUE(canon.memory_handles().empty());
    EXPECT_TRUE(camera->violations().empty()) << camera->violations().front();
}

// One photo more in the body's memory than the 256 that used to be kept
// before the device was registered: every photo is announced once, saved
// once and let go of by the body (the batches themselves are the Canon
// extension's tests).
TEST_F(MicCameraLayer, ACanonBodyHoldingHundredsOfPhotosWhenItConnectsHasEachSavedOnce)
{
    const u32 count = 257;
    Plug(Body::kCanon);
    ptpsim::CanonCamera& canon = static_cast<ptpsim::CanonCamera&>(*camera);
    std::vector<u32> held;
    for (u32 i = 0; i < count; ++i)
        held.push_back(canon.hold_in_memory("IMG_" + std::to_string(1000 + i) + ".JPG", 2000 + i));
    processor->DetectCameras();
    ASSERT_NE(Only(), nullptr);
    ASSERT_TRUE(Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT));
    const vector_t<CameraPhoto*>& photos = processor->GetPhotos();
    ASSERT_TRUE(PassUntilSaved([&] {
        if (photos.count < count)
            return false;
        for (u64 i = 0; i < photos.count; ++i)
            if (!photos.data[i]->downloaded)
                return false;
        return canon.memory_handles().empty();
    }));
    for (int i = 0; i < 3; ++i)
        Pass();
    EXPECT_EQ(photos.count, count) << "each announced once";
    EXPECT_EQ(camera_test::FilesIn(dir.File("photos")).size(), count) << "each saved once";
    std::vector<u32> transferred = canon.transferred();
    std::sort(transferred.begin(), transferred.end());
    EXPECT_EQ(transferred, held) << "each let go of once";
    EXPECT_TRUE(canon.cancelled().empty());
    EXPECT_FALSE(log.Contains("too many waiting"));
    EXPECT_TRUE(camera->violations().empty()) << camera->violations().front();
}

TEST_F(MicCameraLayer, ReshootRefillsThePhotoAndKeepsItsName)
{
    CameraDevice* device = Connected();
    ASSERT_NE(device, nullptr);
    ptpsim::ObjectInfo shot;
    shot.filename = "IMG_0100.JPG";
    camera->set_capture({shot}, 40000);
    ASSERT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    ASSERT_EQ(processor->GetPhotos().count, 1u);
    CameraPhoto* photo = processor->GetPhotos().data[0];
    ASSERT_TRUE(PassUntilSaved([&] { return photo->downloaded; }));
    const std::string name = photo->name.str;

    shot.filename = "IMG_0101.JPG";
    shot.width = 3000;
    camera->set_capture({shot}, 45000);
    EXPECT_TRUE(Request(Builder(device, photo->index).Reshoot(0.0f)).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(processor->GetPhotos().count, 1u);
    EXPECT_EQ(std::string(photo->name.str), name);
    EXPECT_EQ(std::string(photo->camera_file_name.str), "IMG_0101.JPG");
    EXPECT_EQ(photo->width, 3000);
    ASSERT_TRUE(PassUntilSaved([&] { return photo->downloaded; }));
    EXPECT_EQ(photo->size, 45000);
    EXPECT_EQ(ReadFile(photo->path.str).size(), 45000u);
}

TEST_F(MicCameraLayer, AnExplicitDownloadRefusesAPhotoWhoseNameFailedValidation)
{
    // Photos stay on the card: only explicit downloads fetch them.
    CameraDevice* device = Connected("Card");
    ASSERT_NE(device, nullptr);
    ptpsim::ObjectInfo shot;
    shot.filename = "IMG_0200.JPG";
    camera->set_capture({shot}, 30000);
    ASSERT_TRUE(processor->SetValidation(string_make("NEVER_.*")));
    ASSERT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(processor->SetValidation(empty_str));
    ASSERT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    ASSERT_EQ(processor->GetPhotos().count, 2u);
    CameraPhoto* refused = processor->GetPhotos().data[0];
    CameraPhoto* accepted = processor->GetPhotos().data[1];
    ASSERT_FALSE(refused->name_valid);
    ASSERT_TRUE(accepted->name_valid);
    for (int i = 0; i < 5; ++i)
        Pass();
    EXPECT_FALSE(refused->downloaded);
    EXPECT_FALSE(accepted->downloaded);

    camera->reset_calls();
    EXPECT_FALSE(Request(Builder(device, refused->index).Download()).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(camera->calls(ptpsim::kOpGetObject) + camera->calls(ptpsim::kOpGetPartialObject), 0);
    EXPECT_FALSE(refused->downloaded);

    EXPECT_TRUE(Request(Builder(device, accepted->index).Download()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(accepted->downloaded);
    EXPECT_EQ(ReadFile(accepted->path.str).size(), 30000u);
}

TEST_F(MicCameraLayer, MirrorLockupCannotBeSetAndIsPublishedUnchanged)
{
    CameraDevice* device = Connected();
    ASSERT_NE(device, nullptr);
    CameraProperty& property = device->GetSettings()->GetProperty(CameraProperty::MirrorLockup);
    EXPECT_FALSE(property.supported);
    const i32 version = property.value_version;
    device->SetProperty(CameraProperty::MirrorLockup, 1);
    EXPECT_EQ(property.value_version, version + 1);
    // An index the camera does not have fails the same way.
    CameraProperty::Type type = CameraProperty::None;
    ASSERT_TRUE(FindProperty(type));
    CameraProperty& other = device->GetSettings()->GetProperty(type);
    const i32 other_version = other.value_version;
    const u64 value = other.value;
    device->SetProperty(type, 100000);
    EXPECT_EQ(other.value_version, other_version + 1);
    EXPECT_EQ(other.value, value);
}

TEST_F(MicCameraLayer, BatteryFollowsTheCamerasPowerSource)
{
    CameraDevice* device = Connected();
    ASSERT_NE(device, nullptr);
    EXPECT_FLOAT_EQ(device->battery, 1.0f); // the responder's full battery
    struct Case
    {
        int level;
        float battery;
    };
    // Levels above 100 are a mains adapter.
    const Case cases[] = {{75, 0.75f}, {255, 2.0f}, {10, 0.10f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        camera->change_property(ptpsim::kPropBatteryLevel, ptpsim::Value::integer(c.level), true);
        Pass(); // the change event refreshes the property
        Pass();
        clock.advance_ms(MTP_BATTERY_CHECK_PERIOD); // the battery is looked at once a minute
        EXPECT_TRUE(PassUntil([&] { return device->battery == c.battery; }, 40));
    }
}

TEST_F(MicCameraLayer, AutofocusEndsWithTheCamerasReport)
{
    struct Case
    {
        const char* why;
        Body body;
        int focus_result; // Canon: -1 never reported
        bool focused;
    };
    const Case cases[] = {
        {"Canon reports focus", Body::kCanon, 1, true},
        {"Canon never reports", Body::kCanon, -1, false},
        {"a generic body cannot focus", Body::kGeneric, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        Plug(c.body);
        if (c.body == Body::kCanon)
            static_cast<ptpsim::CanonCamera*>(camera)->set_focus_result(c.focus_result);
        processor->DetectCameras();
        CameraDevice* device = Only();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(Request(Builder(device).Connect()).Bool(CAMERAFIELD_RESULT));
        EXPECT_EQ(Request(Builder(device).Autofocus()).Bool(CAMERAFIELD_RESULT), c.focused);
        EXPECT_EQ(device->focused, c.focused);
        EXPECT_EQ(device->autofocus_count, 1);
    }
}

// A shot asked while the camera focuses waits for the focus to end and is
// then taken, whether the camera reports its focus or the focus runs out;
// a camera that goes fails the shots still waiting. A setting asked behind
// the shot waits in its place and is made after it, or fails with it.
TEST_F(MicCameraLayer, AShotWaitsForTheCamerasFocusAndFailsOnlyWhenTheCameraGoes)
{
    struct Case
    {
        const char* why;
        int focus_result; // -1: never reported, the focus runs out after 4 s
        bool goes;        // unplugged while the shot waits
        bool taken;
    };
    const Case cases[] = {
        {"the focus is reported", 1, false, true},
        {"the focus runs out", -1, false, true},
        {"the camera goes while the shot waits", -1, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        Plug(Body::kCanon);
        auto* canon = static_cast<ptpsim::CanonCamera*>(camera);
        canon->set_focus_result(c.focus_result);
        processor->DetectCameras();
        CameraDevice* device = Only();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(Request(Builder(device).Connect()).Bool(CAMERAFIELD_RESULT));
        Message focus = Builder(device).Autofocus();
        const u32 focus_ref = Send(focus);
        queue.Pump();
        Message take = Builder(device).TakePhoto(0.0f);
        const u32 shot_ref = Send(take);
        CameraProperty::Type type = CameraProperty::None;
        ASSERT_TRUE(FindProperty(type));
        const u64 wanted = device->GetSettings()->GetProperty(type).value == 0 ? 1 : 0;
        Message set = Builder(device).SetProperty(type, device->GetSettings()->GetRange(type).names.data[wanted]);
        const u32 set_ref = Send(set);
        queue.Pump();
        if (c.goes)
            usb.clear();
        const auto answer = [&](u32 ref, bool& result) { return Answered(ref, result); };
        bool focused = false;
        bool shot = false;
        bool changed = false;
        ASSERT_TRUE(PassUntilSaved(
            [&] { return answer(focus_ref, focused) && answer(shot_ref, shot) && answer(set_ref, changed); }));
        EXPECT_EQ(shot, c.taken);
        EXPECT_EQ(changed, c.taken) << "the setting behind the shot";
        if (c.taken)
            EXPECT_EQ(device->photos_failed, 0);
        if (c.taken)
            EXPECT_TRUE(PassUntilSaved([&] { return processor->GetPhotos().count == 1; })) << "the shot made its photo";
    }
}

// A setting asked while a photo is on its way (a transfer holds the camera)
// waits for it in its place beside the shots, rather than being refused
// though its request was taken: "set, shoot, set" reaches the camera in that
// order. One that waits past its time fails with one line.
TEST_F(MicCameraLayer, ASettingAskedDuringATransferWaitsForItInItsPlaceBesideTheShots)
{
    Plug(Body::kGeneric);
    processor->DetectCameras();
    CameraDevice* device = Only();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Request(Builder(device).Connect()).Bool(CAMERAFIELD_RESULT));
    device = Only();
    CameraProperty::Type type = CameraProperty::None;
    ASSERT_TRUE(FindProperty(type));
    CameraSettings* settings = device->GetSettings();
    const u64 first = settings->GetProperty(type).value == 0 ? 1 : 0;
    const u64 second = first == 0 ? 1 : 0;
    const auto value = [&](u64 index) { return settings->GetRange(type).names.data[index]; };

    const auto send = [&](Message message) { return Send(message); };
    const auto answer = [&](u32 ref, bool& result) { return Answered(ref, result); };
    const u16 reads[] = {ptpsim::kOpGetObject, ptpsim::kOpGetPartialObject};
    const auto hold_transfers = [&] {
        for (u16 operation : reads)
            camera->hold(operation);
    };
    const auto release_transfers = [&] {
        for (u16 operation : reads)
            camera->release(operation);
    };
    const auto transfer_held = [&] {
        for (int i = 0; i < 5000; ++i)
        {
            for (u16 operation : reads)
                if (camera->held(operation))
                    return true;
            Pass();
        }
        return false;
    };

    // Every capture from here on makes one photo and notes how many settings
    // the camera had been given when it was asked.
    std::vector<int> sets_at_capture;
    std::mutex sets_lock;
    int photos = 0;
    camera->set_operation(ptpsim::kOpInitiateCapture,
                          [&](const std::vector<uint32_t>&, const ptpsim::Bytes*, ptpsim::DataIn&) -> uint16_t {
                              {
                                  std::lock_guard<std::mutex> lock(sets_lock);
                                  sets_at_capture.push_back(camera->calls(ptpsim::kOpSetDevicePropValue));
                                  ++photos;
                              }
                              ptpsim::ObjectInfo info;
                              info.filename = "IMG_02" + std::to_string(10 + photos) + ".JPG";
                              const uint32_t handle = camera->add_object(info, 300000, ptpsim::Content::kJpeg);
                              camera->send_event(ptpsim::kEvObjectAdded, {handle});
                              camera->send_event(ptpsim::kEvCaptureComplete);
                              return ptpsim::kRespOK;
                          });

    // A photo on its way holds the camera.
    hold_transfers();
    const u32 shot_before = send(Builder(device).TakePhoto(0.0f));
    if (!transfer_held())
    {
        release_transfers();
        FAIL() << "the photo's transfer never reached the camera";
    }
    const int sets_before = camera->calls(ptpsim::kOpSetDevicePropValue);
    const u32 set_first = send(Builder(device).SetProperty(type, value(first)));
    const u32 shot = send(Builder(device).TakePhoto(0.0f));
    const u32 set_second = send(Builder(device).SetProperty(type, value(second)));
    for (int i = 0; i < 8; ++i)
        Pass();
    bool result = false;
    EXPECT_FALSE(answer(set_first, result)) << "a setting during a transfer waits for it";
    EXPECT_FALSE(answer(shot, result));
    EXPECT_FALSE(answer(set_second, result));
    EXPECT_EQ(camera->calls(ptpsim::kOpSetDevicePropValue), sets_before);

    // Once it ends, each is taken in the order asked.
    release_transfers();
    ASSERT_TRUE(PassUntilSaved([&] {
        bool ignored = false;
        return answer(shot_before, ignored) && answer(set_first, ignored) && answer(shot, ignored) &&
               answer(set_second, ignored) && processor->GetPhotos().count == 2 &&
               processor->GetPhotos().data[1]->downloaded;
    }));
    for (u32 ref : {shot_before, set_first, shot, set_second})
    {
        EXPECT_TRUE(answer(ref, result) && result) << "request " << ref;
    }
    {
        std::lock_guard<std::mutex> lock(sets_lock);
        ASSERT_EQ(sets_at_capture.size(), 2u);
        EXPECT_EQ(sets_at_capture[1], sets_before + 1) << "the shot came between the two settings";
    }
    EXPECT_EQ(camera->calls(ptpsim::kOpSetDevicePropValue), sets_before + 2);
    EXPECT_TRUE(PassUntil([&] { return settings->GetProperty(type).value == second; }));
    EXPECT_EQ(device->photos_failed, 0);
    EXPECT_FALSE(log.Contains("Failed to change camera setting"));

    // A transfer that never ends: the setting fails once it has waited its
    // time, with one line, and the camera is never asked.
    hold_transfers();
    send(Builder(device).TakePhoto(0.0f));
    if (!transfer_held())
    {
        release_transfers();
        FAIL() << "the third photo's transfer never reached the camera";
    }
    log.Clear();
    const int sets_stuck = camera->calls(ptpsim::kOpSetDevicePropValue);
    const u32 set_stuck = send(Builder(device).SetProperty(type, value(first)));
    const bool ended = PassUntil([&] { return answer(set_stuck, result); }, 200);
    release_transfers();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(result);
    EXPECT_EQ(log.Count("Setting not carried out: camera"), 1u);
    EXPECT_TRUE(log.Contains("busy for " + std::to_string(CAMERA_SHOT_WAIT_SECONDS) + " s"));
    EXPECT_EQ(camera->calls(ptpsim::kOpSetDevicePropValue), sets_stuck);
    EXPECT_TRUE(PassUntilSaved([&] { return processor->GetPhotos().count == 3 && processor->GetPhotos().data[2]->downloaded; }));
}

// Every other kind of request the camera would refuse while a photo is on
// its way (a Nikon body's focus and live view here) waits for it the same
// way and is carried out once it ends.
TEST_F(MicCameraLayer, EveryRequestAskedDuringATransferIsCarriedOutOnceItEnds)
{
    struct Case
    {
        const char* what;
        std::function<Message(CameraMessageBuilder&)> ask;
        u16 operation; // the camera's operation the request comes to
    };
    const Case cases[] = {
        {"focus", [](CameraMessageBuilder& b) { return b.Autofocus(); }, ptpsim::kNikonOpAfDrive},
        {"live view", [](CameraMessageBuilder& b) { return b.EnableLiveview(true); }, ptpsim::kNikonOpStartLiveView},
    };
    const u16 reads[] = {ptpsim::kOpGetObject, ptpsim::kOpGetPartialObject};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Plug(Body::kNikon);
        processor->DetectCameras();
        ASSERT_NE(Only(), nullptr);
        ASSERT_TRUE(Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT));
        CameraDevice* device = Only();
        for (u16 operation : reads)
            camera->hold(operation);
        ScriptShot(300000);
        Message take = Builder(device).TakePhoto(0.0f);
        EXPECT_TRUE(client->SendRequest(take, destination));
        const bool held = PassUntil([&] { return camera->held(reads[0]) || camera->held(reads[1]); }, 2000);
        if (!held)
        {
            for (u16 operation : reads)
                camera->release(operation);
            FAIL() << "the photo's transfer never reached the camera";
        }
        const int before = camera->calls(c.operation);
        CameraMessageBuilder builder = Builder(device);
        Message asked = c.ask(builder);
        const u32 ref = Send(asked);
        const auto answer = [&](bool& result) { return Answered(ref, result); };
        for (int i = 0; i < 8; ++i)
            Pass();
        bool result = false;
        EXPECT_FALSE(answer(result)) << "asked during a transfer, it waits for it";
        EXPECT_EQ(camera->calls(c.operation), before);
        for (u16 operation : reads)
            camera->release(operation);
        ASSERT_TRUE(PassUntilSaved([&] { return answer(result); }));
        EXPECT_TRUE(result);
        EXPECT_GT(camera->calls(c.operation), before);
        EXPECT_TRUE(PassUntilSaved([&] {
            return processor->GetPhotos().count == 1 && processor->GetPhotos().data[0]->downloaded;
        }));
    }
}

// A Download request waits for its own photo: another photo's download that
// ends first (an automatic one, say) is reported as usual and leaves the
// request waiting.
TEST_F(MicCameraLayer, ADownloadRequestEndsOnlyWithItsOwnPhoto)
{
    CameraDevice* device = Connected("Card");
    ASSERT_NE(device, nullptr);
    ptpsim::ObjectInfo shot;
    shot.filename = "IMG_0300.JPG";
    camera->set_capture({shot}, 30000);
    ASSERT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    shot.filename = "IMG_0301.JPG";
    camera->set_capture({shot}, 32000);
    ASSERT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    ASSERT_EQ(processor->GetPhotos().count, 2u);
    CameraPhoto* other = processor->GetPhotos().data[0];
    CameraPhoto* wanted = processor->GetPhotos().data[1];

    Message request = Builder(device, wanted->index).Download();
    ASSERT_TRUE(client->SendRequest(request, destination));
    const u32 ref = static_cast<u32>(client->GetContext(destination).lastRefNum);
    queue.Pump(); // the request reaches the processor, its download is queued
    auto answered = [&] {
        for (const Seen& r : client->responses)
            if (r.header.refNum == ref)
                return true;
        return false;
    };
    ASSERT_FALSE(answered());

    // The other photo's download ends (failed) before the wanted one.
    mtp_downloadtask_t finished = {};
    finished.photo = other;
    finished.success = false;
    static_cast<MICDevice*>(device)->OnDownloadFinished(finished);
    queue.Pump();
    EXPECT_FALSE(answered());

    ASSERT_TRUE(PassUntil(answered));
    for (const Seen& r : client->responses)
    {
        if (r.header.refNum == ref)
        {
            EXPECT_TRUE(r.Bool(CAMERAFIELD_RESULT));
        }
    }
    EXPECT_TRUE(wanted->downloaded);
    EXPECT_EQ(ReadFile(wanted->path.str).size(), 32000u);
    EXPECT_FALSE(other->downloaded);
}

TEST_F(MicCameraLayer, ReleasingTheProcessorEndsLiveViewOnceAndReadsNothingFromAClosedSession)
{
    ptpsim::UsbCamera& plugged = Plug(Body::kNikon);
    processor->DetectCameras();
    ASSERT_NE(Only(), nullptr);
    ASSERT_TRUE(Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(Request(Builder(Only()).EnableLiveview(true)).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PassUntil([&] { return client->liveview.size() >= 1; }));
    ASSERT_TRUE(nikon->liveview_on());

    // The release disconnects every camera, then deletes its device, whose
    // own disconnect must not talk to the camera a second time.
    log.Clear();
    camera->reset_calls();
    processor->ProcessorRelease();
    EXPECT_FALSE(nikon->liveview_on());
    EXPECT_EQ(camera->calls(ptpsim::kNikonOpEndLiveView), 1);
    EXPECT_FALSE(plugged.session_open());
    EXPECT_FALSE(log.Contains("Failed to execute read command"));
    EXPECT_FALSE(log.Contains("Session_Not_Open"));
    EXPECT_TRUE(plugged.violations().empty()) << plugged.violations().front();
}

// A camera unplugged while a movie streams into its file, or while a photo
// comes into memory: the log says once that the camera went and once that
// the download failed, and nothing else at Warning or Error: not that the
// file could not be saved (its folder took every byte that came), nor the
// transport's and the engine's failures of each transaction after the plug
// was pulled.
TEST_F(MicCameraLayer, AnUnplugMidDownloadIsSaidOnceAndTruly)
{
    struct case_t
    {
        const char* name;
        const char* file;
        u16 format;
        u32 bytes;
    };
    const case_t cases[] = {
        {"a movie streamed to its file", "MVI_0042.MOV", ptpsim::kFormatQuickTime, 700001},
        {"a photo held in memory", "IMG_0042.JPG", ptpsim::kFormatJpeg, 300001},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (&c != cases)
        {
            TearDown();
            SetUp();
        }
        ptpsim::UsbCamera& plugged = Plug(Body::kGeneric);
        processor->DetectCameras();
        ASSERT_NE(Only(), nullptr);
        CameraDevice* device = Only();
        ASSERT_TRUE(Request(Builder(device).Connect()).Bool(CAMERAFIELD_RESULT));
        for (u16 operation : {ptpsim::kOpGetObject, ptpsim::kOpGetPartialObject, ptpsim::kOpGetPartialObject64})
        {
            ptpsim::UsbFault fault;
            fault.kind = ptpsim::UsbFault::Kind::kUnplugInData;
            fault.operation = operation;
            fault.value = 30000;
            plugged.add_fault(fault);
        }
        ptpsim::ObjectInfo shot;
        shot.filename = c.file;
        shot.format = c.format;
        camera->set_capture({shot}, c.bytes);
        camera->set_partial_chunk_limit(65536);
        log.Clear();
        Request(Builder(device).TakePhoto(0.0f));
        ASSERT_TRUE(PassUntil([&] { return processor->GetDevices().count == 0; }));
        for (int i = 0; i < 20; ++i)
            Pass();
        std::string said;
        size_t lines = 0;
        for (const std::string& line : log.Lines())
            if (line.find(" Error] ") != std::string::npos || line.find(" Warning] ") != std::string::npos)
            {
                said += line + "\n";
                ++lines;
            }
        EXPECT_EQ(lumivane_test::CountOf(said, "Camera has been removed: Responder Camera"), 1u) << said;
        EXPECT_EQ(lumivane_test::CountOf(said, std::string("Failed to download: ") + c.file), 1u) << said;
        EXPECT_EQ(lines, 2u) << said;
    }
}
