// The camera layer on a real "CAMERA" message thread with its USB driver over
// the loopback backend and responder bodies, driven only by requests from
// the test's queue and read through a camera data surface:
// - a photo has one download at a time: a second Download and a double
//   DownloadAll of a photo whose download is under way leave one file, in
//   every storage mode, and a saved photo is not fetched again;
// - a camera held in a transfer holds up only itself: a Download request for
//   it waits while the camera thread passes and another camera's shot is
//   answered;
// - a rename while the photo downloads names the saved file, in the folder it
//   was saved to (the fallback folder too);
// - names from a 4,000-byte expression fit the file system, an optional
//   group validates, and sequence and batch numbers stop at their largest
//   value;
// - a failed event transfer is listened to again, and a body that comes back
//   gets its photos downloaded and keeps the storage mode chosen for it.
#include "camera_pass_thread.h"
#include "camera_test_client.h"
#include "camera_test_files.h"
#include "camera_transfer_watchdog.h"
#include "orvo/camera/camera_datasurface.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/src/mic/camera_mic_driver.h"
#include "orvo/camera/src/mic/camera_mic_loopback.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_location.h"
#include "orvo/core/core_message_queue.h"
#include "support/ptpsim/ptpsim_camera.h"
#include "support/ptpsim/ptpsim_nikon.h"
#include "support/ptpsim/ptpsim_usb.h"
#include "support/support_log_capture.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace orvo;
using camera_test::Client;
using camera_test::FilesIn;
using camera_test::PumpCallback;
using camera_test::ReadFile;
using camera_test::Seen;
using camera_test::TransferWatchdog;

namespace
{
std::string Text(const stringid_t& id)
{
    return id.str ? std::string(id.str, id.length) : std::string();
}

// One responder body on the loopback bus; its adapter is made anew when it
// is plugged in again.
struct Body
{
    std::string product;
    std::string serial;
    std::unique_ptr<ptpsim::Camera> camera;
    std::unique_ptr<ptpsim::NikonCamera> nikon; // a Nikon body's extension of the camera
    std::unique_ptr<ptpsim::UsbCamera> usb;
};

class MicCameraThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mic_loopback_initialise(backend));
        CameraProcessor::SupportPTP = false;
        ASSERT_TRUE(camera_test::OpenTestQueue(queue, client, "Test::MicThreadClient", false, destination));

        photos = dir.File("photos");
        thread = new camera_test::PassCountingThread();
        processor = new CameraProcessor();
        MICDriver* driver = new MICDriver(processor, &backend);
        mic_transport_options_t options = {};
        options.timeout_ms = 2000;
        options.short_timeout_ms = 50;
        driver->SetTransportOptions(options);
        processor->AddDriver(driver);
        // Before the thread starts: the processor is the thread's from then on.
        ASSERT_TRUE(processor->SetDownloadFolder(string_make(photos.c_str())));
        // A request a broken build never answers fails well within the waits.
        processor->SetRequestTimeout(time_compute_ticks(15, TIMEUNIT_SECONDS));
        thread->Add(processor);
        ASSERT_TRUE(thread->Start("CAMERA", PumpCallback, &queue));
        surface = new CameraDataSurface("Test surface");
        ASSERT_TRUE(queue.Register(surface));
        ASSERT_TRUE(surface->Initialise());
        ASSERT_TRUE(PumpUntil([&] { return surface->IsSynchronised(); }));
    }

    void TearDown() override
    {
        // The processor is released on its thread: every camera lets go of
        // its device before the bus goes.
        if (thread)
        {
            thread->Stop(PumpCallback, &queue);
            delete thread;
        }
        queue.Pump();
        for (auto& body : bodies)
        {
            if (body->usb)
                for (const std::string& line : body->usb->violations())
                    ADD_FAILURE() << body->product << ": " << line;
            body->usb.reset();
            for (const std::string& line : body->camera->violations())
                ADD_FAILURE() << body->product << ": " << line;
            body->nikon.reset();
        }
        bodies.clear();
        mic_backend_release(backend);
        queue.Release();
        delete surface;
        delete client;
        Distributor::Stop();
        Distributor::Release();
        CameraProcessor::SupportPTP = true;
    }

    // A body with its own serial, plugged in: plain PTP unless told otherwise
    // (a Fujifilm body, or a Nikon D810).
    Body& Plug(const std::string& product, const std::string& serial,
               ptpsim::Personality personality = ptpsim::Personality::kGeneric)
    {
        bodies.push_back(std::make_unique<Body>());
        Body& body = *bodies.back();
        body.product = product;
        body.serial = serial;
        if (personality == ptpsim::Personality::kNikon)
        {
            body.camera = std::make_unique<ptpsim::Camera>();
            body.nikon = std::make_unique<ptpsim::NikonCamera>(*body.camera, ptpsim::nikon_model("D810"));
        }
        else
            body.camera = std::make_unique<ptpsim::Camera>(personality);
        body.camera->edit_deviceinfo([&](ptpsim::DeviceInfo& info) { info.serial_number = serial; });
        PlugAgain(body);
        return body;
    }

    void PlugAgain(Body& body)
    {
        ptpsim::UsbOptions options;
        options.product = body.product;
        options.serial = body.serial;
        body.usb = std::make_unique<ptpsim::UsbCamera>(*body.camera, backend, options);
    }

    void Unplug(Body& body)
    {
        body.usb->unplug();
        for (const std::string& line : body.usb->violations())
            ADD_FAILURE() << body.product << ": " << line;
        body.usb.reset();
    }

    // The body's camera as the surface lists it (a valid one), or null.
    const camera_t* Listed(const Body& body) const
    {
        const vector_t<camera_t>& cameras = surface->GetCameras();
        for (u64 i = 0; i < cameras.count; ++i)
            if (cameras.data[i].valid && Text(cameras.data[i].name) == body.product)
                return &cameras.data[i];
        return nullptr;
    }

    // Detects the body (the first detection starts the browsing; later
    // arrivals are detected by themselves), then connects it.
    bool Connect(const Body& body)
    {
        if (!Listed(body))
            Simple(CameraRequest::DetectCameras);
        if (!PumpUntil([&] { return Listed(body) != nullptr; }))
            return false;
        return Request(Builder(Listed(body)->id).Connect()).Bool(CAMERAFIELD_RESULT);
    }

    // A body plugged in, detected, connected and set to the storage mode.
    Body* Ready(const std::string& product, const std::string& serial, const char* storage)
    {
        Body& body = Plug(product, serial);
        return Connect(body) && SetStorage(body, storage) ? &body : nullptr;
    }

    // Shoots into a transfer held in the camera: the photo's automatic
    // download waits there, holding the camera's lock.
    bool ShootIntoHeldTransfer(Body& body, const std::string& file)
    {
        body.camera->hold(ptpsim::kOpGetObject);
        return Shoot(body, file) && PumpUntil([&] { return body.camera->held(ptpsim::kOpGetObject); });
    }

    bool SetStorage(const Body& body, const char* storage)
    {
        return Request(Builder(Listed(body)->id).SetProperty(CameraProperty::Storage, string_make(storage)))
            .Bool(CAMERAFIELD_RESULT);
    }

    // One shot of the body: the request ends when the photo has arrived.
    bool Shoot(Body& body, const std::string& file, u64 size = 40000)
    {
        ptpsim::ObjectInfo shot;
        shot.filename = file;
        if (body.nikon)
            body.nikon->set_shots({shot}, size);
        else
            body.camera->set_capture({shot}, size);
        const u64 before = NumPhotos();
        return Request(Builder(Listed(body)->id).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT) &&
               PumpUntil([&] { return NumPhotos() > before; });
    }

    // A shot in "Disk" or "Both" whose photo is saved before the body may
    // shoot again (a camera refuses a release while its last photo is still
    // coming down).
    bool ShootAndSave(Body& body, const std::string& file)
    {
        if (!Shoot(body, file))
            return false;
        const u64 index = NumPhotos() - 1;
        return PumpUntil([&] { return Photo(index).downloaded; });
    }

    bool PumpUntil(const std::function<bool()>& done) { return camera_test::PumpUntil(queue, done); }

    CameraMessageBuilder Builder(const cameraid_t& camera, bool all = false, photoid_t photo = -1)
    {
        return CameraMessageBuilder(queue.GetEncoder(), photo, camera, string_make("Test"), all);
    }
    CameraMessageBuilder PhotoBuilder(photoid_t photo)
    {
        return Builder(cameraid_t{CAMERAID_NONE, 0}, false, photo);
    }

    u32 Send(Message message) { return client->Send(message, destination); }
    // Waits for the response to an earlier request.
    Seen Response(u32 ref) { return camera_test::AwaitResponse(queue, *client, ref); }
    Seen Request(Message message) { return Response(Send(message)); }
    Seen Simple(i32 type) { return Request(camera_test::BuildRequest(queue, type)); }
    Seen With(i32 type, const std::function<void(MessageEncoder&)>& fields)
    {
        return Request(camera_test::BuildRequest(queue, type, fields));
    }

    // The camera thread has run that many passes after everything sent so
    // far, and their events are in.
    void Settle(int passes = 3)
    {
        EXPECT_TRUE(thread->WaitPasses(passes, [&](const std::function<bool()>& done) { return PumpUntil(done); }));
        queue.Pump();
    }

    const photo_t& Photo(u64 index) const { return surface->GetPhotos().data[index]; }
    u64 NumPhotos() const { return surface->GetPhotos().count; }

    size_t CountInformation(const std::string& text) const { return camera_test::CountInformation(*client, text); }

    // Transfers of object data the camera has served (or been asked for).
    static int Transfers(ptpsim::Camera& camera)
    {
        return camera.calls(ptpsim::kOpGetObject) + camera.calls(ptpsim::kOpGetPartialObject);
    }

    lumivane_test::LogCapture log;
    lumivane_test::TempDir dir;
    std::string photos;
    mic_backend_t backend = {};
    MessageQueue queue;
    Client* client = nullptr;
    CameraDataSurface* surface = nullptr;
    camera_test::PassCountingThread* thread = nullptr;
    CameraProcessor* processor = nullptr;
    u16 destination = 0;
    std::vector<std::unique_ptr<Body>> bodies;
};

class MicCameraThreadStorage : public MicCameraThread, public ::testing::WithParamInterface<const char*>
{
};
} // namespace

// Whichever download is under way first (the automatic one, or in "Card" the
// first Download request), a second Download request waits for it and
// DownloadAll leaves the photo to it: one transfer, one file, a photo that
// stays downloaded and, in "Disk", a camera copy deleted once. Once saved,
// the photo is not fetched again.
TEST_P(MicCameraThreadStorage, ASecondDownloadAndADoubleDownloadAllOfAPhotoInFlightGiveOneFile)
{
    const std::string storage = GetParam();
    Body& body = Plug("Body A", "SN-A");
    ASSERT_TRUE(Connect(body));
    ASSERT_TRUE(SetStorage(body, storage.c_str()));
    ptpsim::Camera& camera = *body.camera;

    camera.hold(ptpsim::kOpGetObject);
    TransferWatchdog watchdog(camera, ptpsim::kOpGetObject, 20);
    ASSERT_TRUE(Shoot(body, "IMG_0001.JPG"));
    u32 first = 0;
    if (storage == "Card")
        first = Send(PhotoBuilder(0).Download());
    ASSERT_TRUE(PumpUntil([&] { return camera.held(ptpsim::kOpGetObject); }));

    const u32 second = Send(PhotoBuilder(0).Download());
    EXPECT_TRUE(Simple(CameraRequest::DownloadAll).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Simple(CameraRequest::DownloadAll).Bool(CAMERAFIELD_RESULT));
    Settle();
    EXPECT_EQ(client->FindResponse(second), SIZE_MAX) << "answered before its photo was saved";
    camera.release(ptpsim::kOpGetObject);

    if (storage == "Card")
    {
        EXPECT_TRUE(Response(first).Bool(CAMERAFIELD_RESULT));
    }
    EXPECT_TRUE(Response(second).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PumpUntil([&] { return Photo(0).downloaded; }));
    Settle();
    EXPECT_FALSE(watchdog.Fired());

    EXPECT_TRUE(Photo(0).downloaded);
    EXPECT_EQ(FilesIn(photos), std::vector<std::string>{"IMG_0001.JPG"});
    EXPECT_EQ(Transfers(camera), 1);
    EXPECT_EQ(CountInformation("ERROR: Failed to download: IMG_0001.JPG"), 0u);
    EXPECT_EQ(camera.num_objects(), storage == "Disk" ? 0u : 1u);
    EXPECT_EQ(camera.deleted_handles().size(), storage == "Disk" ? 1u : 0u);

    // Saved: asked again, nothing more is fetched.
    EXPECT_TRUE(Request(PhotoBuilder(0).Download()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Simple(CameraRequest::DownloadAll).Bool(CAMERAFIELD_RESULT));
    Settle();
    EXPECT_EQ(Transfers(camera), 1);
    EXPECT_EQ(FilesIn(photos).size(), 1u);
    EXPECT_TRUE(Photo(0).downloaded);
    EXPECT_GE(CountInformation("No photos to download"), 1u);
}

// The validation judges the name a photo is saved under, in every storage
// mode: a rename to 4,000 bytes is judged as its file is named (shortened to
// the file system's limit, its extension kept, room left for "_n"), and so
// is a camera's own name longer than that. No name judged, and no photo's
// name, passes 255 bytes.
TEST_P(MicCameraThreadStorage, TheNameJudgedIsTheNameTheFileIsSavedUnder)
{
    const std::string storage = GetParam();
    const bool saved = storage != "Card";
    Body* ready = Ready("Body A", "SN-A", storage.c_str());
    ASSERT_NE(ready, nullptr);
    Body& body = *ready;
    auto validate = [&](const char* expression) {
        return With(CameraRequest::SetOptions, [&](MessageEncoder& e) {
                   e.AddField(CAMERAFIELD_FILENAME_VALIDATION, expression);
               }).Bool(CAMERAFIELD_RESULT);
    };
    ASSERT_TRUE(validate("(a+_end|IMG_0001)\\.JPG"));
    ASSERT_TRUE(Shoot(body, "IMG_0001.JPG"));
    if (saved)
        ASSERT_TRUE(PumpUntil([&] { return Photo(0).downloaded; }));
    EXPECT_TRUE(Photo(0).name_valid);

    // Saved, the name would lose its "_end": refused, nothing renamed.
    const std::string wanted = std::string(4000, 'a') + "_end.JPG";
    const std::string shortened = std::string(MTP_PHOTO_MAX_NAME_BYTES - 7 - 4, 'a') + ".JPG";
    EXPECT_FALSE(Request(PhotoBuilder(0).Rename(string_make(wanted.c_str()))).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(Text(Photo(0).name), "IMG_0001.JPG");
    EXPECT_EQ(FilesIn(photos), saved ? std::vector<std::string>{"IMG_0001.JPG"} : std::vector<std::string>{});
    // A validation the shortened name passes: the photo takes that name.
    ASSERT_TRUE(validate("a+\\.JPG"));
    EXPECT_TRUE(Request(PhotoBuilder(0).Rename(string_make(wanted.c_str()))).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(Text(Photo(0).name), shortened);
    EXPECT_TRUE(Photo(0).name_valid);
    EXPECT_EQ(FilesIn(photos), saved ? std::vector<std::string>{shortened} : std::vector<std::string>{});

    // A camera's own file name of 250 characters of two bytes, taken as the
    // photo's name: judged and announced as saved, within 255 bytes.
    ASSERT_TRUE(With(CameraRequest::SetOptions, [](MessageEncoder& e) {
                    e.AddField(CAMERAFIELD_GENERATE_NAMES, false);
                    e.AddField(CAMERAFIELD_FILENAME_VALIDATION, "(\xC3\xA9)+\\.JPG");
                }).Bool(CAMERAFIELD_RESULT));
    std::string accents;
    for (int i = 0; i < 250; ++i)
        accents += "\xC3\xA9";
    ASSERT_TRUE(Shoot(body, accents + ".JPG"));
    if (saved)
        ASSERT_TRUE(PumpUntil([&] { return Photo(1).downloaded; }));
    const std::string name = Text(Photo(1).name);
    EXPECT_LE(name.size(), MTP_PHOTO_MAX_NAME_BYTES - 7);
    EXPECT_EQ(name, accents.substr(0, 244) + ".JPG");
    EXPECT_TRUE(Photo(1).name_valid);
    std::vector<std::string> files = FilesIn(photos);
    std::sort(files.begin(), files.end());
    if (saved)
        EXPECT_EQ(files, (std::vector<std::string>{shortened, name}));
}

INSTANTIATE_TEST_SUITE_P(Storage, MicCameraThreadStorage, ::testing::Values("Disk", "Both", "JPEG", "Card"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

class MicCameraThreadVendors : public MicCameraThread, public ::testing::WithParamInterface<ptpsim::Personality>
{
};

// The vendors' bodies download their new objects through the same road: in
// "Both", while a shot's automatic download is held in the camera, another
// Download and a double DownloadAll leave it one transfer and one file.
TEST_P(MicCameraThreadVendors, ADownloadInFlightIsTheOnlyOneOfItsPhoto)
{
    Body& body = Plug("Body V", "SN-V", GetParam());
    ASSERT_TRUE(Connect(body));
    ASSERT_TRUE(SetStorage(body, "Both"));
    TransferWatchdog watchdog(*body.camera, ptpsim::kOpGetObject, 20);
    ASSERT_TRUE(ShootIntoHeldTransfer(body, "DSC_0001.JPG"));
    const u32 second = Send(PhotoBuilder(0).Download());
    EXPECT_TRUE(Simple(CameraRequest::DownloadAll).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Simple(CameraRequest::DownloadAll).Bool(CAMERAFIELD_RESULT));
    Settle();
    body.camera->release(ptpsim::kOpGetObject);
    EXPECT_TRUE(Response(second).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PumpUntil([&] { return Photo(0).downloaded; }));
    Settle();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(FilesIn(photos), std::vector<std::string>{"DSC_0001.JPG"});
    EXPECT_EQ(Transfers(*body.camera), 1);
    EXPECT_TRUE(body.camera->deleted_handles().empty()); // "Both": the card keeps it
}

INSTANTIATE_TEST_SUITE_P(Bodies, MicCameraThreadVendors,
                         ::testing::Values(ptpsim::Personality::kFujifilm, ptpsim::Personality::kNikon),
                         [](const ::testing::TestParamInfo<ptpsim::Personality>& info) {
                             return std::string(info.param == ptpsim::Personality::kNikon ? "NikonD810" : "Fujifilm");
                         });

// A download thread sits in one camera's transfer with that camera's lock.
// A Download request for another of its photos, and DownloadAll, wait for
// the camera instead of holding up the camera thread: its passes go on, and
// another camera's shot is answered within two passes of its photo's event.
TEST_F(MicCameraThread, ATransferHeldInOneCameraLeavesTheCameraThreadPassing)
{
    Body* a = Ready("Body A", "SN-A", "Card");
    Body* b = Ready("Body B", "SN-B", "Card");
    ASSERT_TRUE(a && b);
    Body& held = *a;
    Body& other = *b;
    ASSERT_TRUE(Shoot(held, "IMG_A001.JPG"));
    ASSERT_TRUE(SetStorage(held, "Both"));

    // The next photo's automatic download stays inside its transfer.
    TransferWatchdog watchdog(*held.camera, ptpsim::kOpGetObject, 20);
    ASSERT_TRUE(ShootIntoHeldTransfer(held, "IMG_A002.JPG"));

    const u32 download = Send(PhotoBuilder(0).Download());
    EXPECT_TRUE(Simple(CameraRequest::DownloadAll).Bool(CAMERAFIELD_RESULT));
    Settle(4);
    EXPECT_TRUE(held.camera->held(ptpsim::kOpGetObject)) << "the camera thread waited out the transfer";

    ptpsim::ObjectInfo shot;
    shot.filename = "IMG_B001.JPG";
    other.camera->set_capture({shot}, 30000);
    const u32 take = Send(Builder(Listed(other)->id).TakePhoto(0.0f));
    ASSERT_TRUE(PumpUntil([&] { return other.camera->calls(ptpsim::kOpInitiateCapture) == 1; }));
    // Its photo's event has reached the engine: the pass under way and the
    // next two are all it may take.
    other.usb->drain_events();
    const unsigned long long event_pass = thread->passes.load();
    const Seen answer = Response(take);
    EXPECT_LE(thread->passes.load() - event_pass, 3u);
    EXPECT_TRUE(answer.Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(client->FindResponse(download), SIZE_MAX) << "the Download ended before its camera was free";
    EXPECT_TRUE(held.camera->held(ptpsim::kOpGetObject));
    EXPECT_FALSE(watchdog.Fired()) << "the camera thread waited for the held camera";

    // Once the camera answers, both its photos come in, each once.
    held.camera->release(ptpsim::kOpGetObject);
    EXPECT_TRUE(Response(download).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PumpUntil([&] { return Photo(0).downloaded && Photo(1).downloaded; }));
    Settle();
    EXPECT_EQ(Transfers(*held.camera), 2);
    EXPECT_EQ(FilesIn(photos).size(), 2u);
}

// The name a photo has when its download is saved is the saved file's name:
// a rename made while the transfer was under way is not undone.
TEST_F(MicCameraThread, ARenameWhileThePhotoDownloadsNamesTheSavedFile)
{
    Body* ready = Ready("Body A", "SN-A", "Both");
    ASSERT_NE(ready, nullptr);
    Body& body = *ready;
    TransferWatchdog watchdog(*body.camera, ptpsim::kOpGetObject, 20);
    ASSERT_TRUE(ShootIntoHeldTransfer(body, "IMG_0007.JPG"));

    ASSERT_TRUE(Request(PhotoBuilder(0).Rename(string_make("Holiday"))).Bool(CAMERAFIELD_RESULT));
    // Named as its file is saved: the photo's type is its extension.
    EXPECT_EQ(Text(Photo(0).name), "Holiday.JPG");
    body.camera->release(ptpsim::kOpGetObject);
    // The announcement is a message of its own and may come after the status
    // that marks the photo downloaded.
    ASSERT_TRUE(PumpUntil([&] { return Photo(0).downloaded && CountInformation("Photo downloaded: Holiday.JPG") > 0; }));
    Settle();
    EXPECT_FALSE(watchdog.Fired());

    EXPECT_EQ(Text(Photo(0).name), "Holiday.JPG");
    EXPECT_EQ(Text(Photo(0).path), photos + "/Holiday.JPG");
    EXPECT_EQ(FilesIn(photos), std::vector<std::string>{"Holiday.JPG"});
    const std::vector<u32> handles = body.camera->handles();
    ASSERT_EQ(handles.size(), 1u);
    const ptpsim::Bytes bytes = body.camera->object_bytes(handles[0]);
    EXPECT_EQ(ReadFile(photos + "/Holiday.JPG"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(CountInformation("Photo downloaded: Holiday.JPG"), 1u);
}

class MicCameraThreadFallback : public MicCameraThread, public ::testing::WithParamInterface<const char*>
{
};

// The download folder cannot take the photo (a regular file stands in its
// place), so it is saved in the fallback folder: a rename made while it was
// on its way names the file there, where it was saved, rather than trying to
// move it into the download folder (which fails, and would leave the name
// the user was told is gone).
TEST_P(MicCameraThreadFallback, ARenameWhileThePhotoDownloadsStaysInTheFolderItWasSavedTo)
{
    Body* ready = Ready("Body A", "SN-A", GetParam());
    ASSERT_NE(ready, nullptr);
    Body& body = *ready;
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(With(CameraRequest::SetOptions, [&](MessageEncoder& e) {
                    e.AddField(CAMERAFIELD_BACKUP_FOLDER, backup.c_str());
                }).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(camera_test::WriteFile(photos, "not a folder"));
    TransferWatchdog watchdog(*body.camera, ptpsim::kOpGetObject, 20);
    ASSERT_TRUE(ShootIntoHeldTransfer(body, "IMG_0007.JPG"));
    const ptpsim::Bytes bytes = body.camera->object_bytes(body.camera->handles().at(0));

    ASSERT_TRUE(Request(PhotoBuilder(0).Rename(string_make("Holiday"))).Bool(CAMERAFIELD_RESULT));
    body.camera->release(ptpsim::kOpGetObject);
    ASSERT_TRUE(PumpUntil([&] { return Photo(0).downloaded; }));
    EXPECT_FALSE(watchdog.Fired());

    EXPECT_EQ(Text(Photo(0).name), "Holiday.JPG");
    EXPECT_EQ(Text(Photo(0).path), backup + "/Holiday.JPG");
    EXPECT_EQ(FilesIn(backup), std::vector<std::string>{"Holiday.JPG"});
    EXPECT_EQ(ReadFile(backup + "/Holiday.JPG"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(ReadFile(photos), "not a folder");
    EXPECT_FALSE(log.Contains("Failed to rename photo"));
    // Saved in the fallback folder is saved: "Disk" lets the card's copy go.
    EXPECT_EQ(body.camera->deleted_handles().size(), std::string(GetParam()) == "Disk" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Storage, MicCameraThreadFallback, ::testing::Values("Disk", "Both"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A long expression costs a bounded name: the photo is announced and saved
// under a name the file system takes.
TEST_F(MicCameraThread, AFourThousandByteExpressionGivesANameWithinTheFileSystemsLimit)
{
    Body* ready = Ready("Body A", "SN-A", "Both");
    ASSERT_NE(ready, nullptr);
    Body& body = *ready;
    const std::string expression = std::string(3980, 'x') + "_[S]_[A]";
    ASSERT_TRUE(With(CameraRequest::SetOptions, [&](MessageEncoder& e) {
                    e.AddField(CAMERAFIELD_GENERATE_NAMES, true);
                    e.AddField(CAMERAFIELD_FILENAME_EXPRESSION, expression.c_str());
                }).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(Shoot(body, "IMG_0001.JPG"));
    ASSERT_TRUE(PumpUntil([&] { return Photo(0).downloaded; }));
    const std::string name = Text(Photo(0).name);
    EXPECT_LE(name.size(), PHOTO_NAME_MAX_FILE_BYTES);
    EXPECT_EQ(name, std::string(PHOTO_NAME_MAX_FILE_BYTES - 4, 'x') + ".JPG");
    EXPECT_EQ(FilesIn(photos), std::vector<std::string>{name});
    EXPECT_EQ(CountInformation("Photo taken: " + name), 1u);
}

// An optional group of repeated pieces is an ordinary validation expression:
// it is taken, names are checked against it, and a photo it refuses is not
// downloaded on request.
TEST_F(MicCameraThread, AnOptionalGroupValidatesNames)
{
    Body* ready = Ready("Body A", "SN-A", "Card");
    ASSERT_NE(ready, nullptr);
    Body& body = *ready;
    EXPECT_TRUE(With(CameraRequest::SetOptions, [](MessageEncoder& e) {
                    e.AddField(CAMERAFIELD_FILENAME_VALIDATION, "(IMG_[0-9]+)?\\.JPG");
                }).Bool(CAMERAFIELD_RESULT));
    EXPECT_FALSE(log.Contains("Failed to compile filename validation"));
    ASSERT_TRUE(Shoot(body, "IMG_0042.JPG"));
    ASSERT_TRUE(Shoot(body, "DSC_0042.JPG"));
    EXPECT_TRUE(Photo(0).name_valid);
    EXPECT_FALSE(Photo(1).name_valid);
    EXPECT_EQ(CountInformation("Photo taken: IMG_0042.JPG"), 1u);
    EXPECT_EQ(CountInformation("ERROR: Photo filename failed validation: DSC_0042.JPG"), 1u);
    EXPECT_TRUE(Request(PhotoBuilder(0).Download()).Bool(CAMERAFIELD_RESULT));
    EXPECT_FALSE(Request(PhotoBuilder(1).Download()).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(FilesIn(photos), std::vector<std::string>{"IMG_0042.JPG"});
}

// Numbers at their largest value stay there (no signed overflow: the
// sanitizer build stops on one) and every photo is still saved.
TEST_F(MicCameraThread, SequenceAndBatchNumbersStopAtTheirLargestValue)
{
    Body* ready = Ready("Body A", "SN-A", "Both");
    ASSERT_NE(ready, nullptr);
    Body& body = *ready;
    ASSERT_TRUE(Request(Builder(cameraid_t{CAMERAID_NONE, 0}).SetSequenceNum(INT_MAX)).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(Request(Builder(cameraid_t{CAMERAID_NONE, 0}).SetBatchNum(INT_MAX)).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(With(CameraRequest::SetOptions, [](MessageEncoder& e) {
                    e.AddField(CAMERAFIELD_GENERATE_NAMES, true);
                    e.AddField(CAMERAFIELD_FILENAME_EXPRESSION, "LVP_[S]_[B]");
                }).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(ShootAndSave(body, "IMG_0001.JPG"));
    ASSERT_TRUE(ShootAndSave(body, "IMG_0002.JPG"));
    for (u64 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(Photo(i).sequence, INT_MAX);
        EXPECT_EQ(Photo(i).batch, INT_MAX);
    }
    EXPECT_EQ(Listed(body)->batch_number, INT_MAX);
    EXPECT_TRUE(log.Contains("Photo sequence number at its largest value: 2147483647"));
    // The second photo's file takes a counter beside the first.
    const std::string same = "LVP_2147483647_2147483647";
    EXPECT_EQ(Text(Photo(0).name), same + ".JPG");
    EXPECT_EQ(Text(Photo(1).name), same + "_1.JPG");
    EXPECT_EQ(FilesIn(photos).size(), 2u);
}

// A bus error on the interrupt endpoint (a marginal cable or hub) costs one
// event transfer, not the camera's events for the rest of the session.
TEST_F(MicCameraThread, AFailedEventTransferIsListenedToAgain)
{
    Body* ready = Ready("Body A", "SN-A", "Both");
    ASSERT_NE(ready, nullptr);
    Body& body = *ready;
    const u64 id = body.usb->info().id;
    mic_loopback_interrupt_error(backend, id, MIC_STATUS_ERROR);
    ASSERT_TRUE(mic_loopback_wait_interrupts(backend, id, 10000));
    EXPECT_TRUE(log.Contains("Event transfer of USB camera failed, listening again: Body A - error (1 of 16)"));

    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(ShootAndSave(body, "IMG_000" + std::to_string(i) + ".JPG")) << i;
    EXPECT_EQ(NumPhotos(), 3u);
    EXPECT_EQ(FilesIn(photos).size(), 3u);
    EXPECT_TRUE(Listed(body)->connected);
}

// Failures that keep coming are not transient: the transport stops listening
// after a bounded number in a row and says so, while a device that is gone
// is the only thing that counts as gone.
TEST_F(MicCameraThread, EventTransfersThatKeepFailingStopWithALogLine)
{
    Body& body = Plug("Body A", "SN-A");
    ASSERT_TRUE(Connect(body));
    const u64 id = body.usb->info().id;
    for (u32 i = 0; i <= MIC_MAX_EVENT_FAILURES; ++i)
        mic_loopback_interrupt_error(backend, id, MIC_STATUS_ERROR);
    ASSERT_TRUE(mic_loopback_wait_interrupts(backend, id, 10000));
    EXPECT_TRUE(log.Contains("Event transfer of USB camera failed, listening again: Body A - error (16 of 16)"));
    EXPECT_TRUE(log.Contains("Events of USB camera stopped after 16 failed transfers in a row: Body A - error"));
    EXPECT_FALSE(log.Contains("USB camera removed: Body A"));
    Settle();
    EXPECT_TRUE(Listed(body) && Listed(body)->connected);
}

// A body unplugged with photos still on its card comes back as a new device:
// its earlier photos are its again, DownloadAll reaches them, and it keeps
// the storage mode its user chose ("Both": the card keeps its copies) rather
// than the default. While it is away, no success is answered for them.
TEST_F(MicCameraThread, ABodyThatComesBackGetsItsPhotosDownloadedAndKeepsItsStorageMode)
{
    Body* ready = Ready("Body A", "SN-A", "Card");
    ASSERT_NE(ready, nullptr);
    Body& body = *ready;
    ASSERT_TRUE(Shoot(body, "IMG_0001.JPG"));
    ASSERT_TRUE(Shoot(body, "IMG_0002.JPG"));
    ASSERT_TRUE(SetStorage(body, "Both"));
    const i32 first_id = Listed(body)->id.id;

    Unplug(body);
    ASSERT_TRUE(PumpUntil([&] { return Listed(body) == nullptr; }));
    EXPECT_FALSE(Simple(CameraRequest::DownloadAll).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(CountInformation("ERROR: Unable to download 2 photos: camera not connected"), 1u);
    EXPECT_FALSE(Request(PhotoBuilder(0).Download()).Bool(CAMERAFIELD_RESULT));

    PlugAgain(body);
    ASSERT_TRUE(Connect(body));
    EXPECT_NE(Listed(body)->id.id, first_id);
    EXPECT_EQ(Photo(0).owner.id, Listed(body)->id.id);
    EXPECT_TRUE(log.Contains("Storage mode Both given back to camera: Body A"));

    // A new shot is saved and stays on the card: "Both", not the default "Disk".
    ASSERT_TRUE(ShootAndSave(body, "IMG_0003.JPG"));
    EXPECT_EQ(body.camera->num_objects(), 3u);

    EXPECT_TRUE(Simple(CameraRequest::DownloadAll).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(CountInformation("Downloading 2 photos"), 1u);
    ASSERT_TRUE(PumpUntil([&] { return Photo(0).downloaded && Photo(1).downloaded; }));
    EXPECT_EQ(FilesIn(photos).size(), 3u);
    EXPECT_EQ(ReadFile(photos + "/IMG_0001.JPG").size(), 40000u);
    EXPECT_EQ(body.camera->num_objects(), 3u);
    EXPECT_TRUE(body.camera->deleted_handles().empty());
    EXPECT_TRUE(Request(PhotoBuilder(0).Download()).Bool(CAMERAFIELD_RESULT));
}

// A Disconnect request meets a transfer in flight: it waits for that transfer
// (whose photo is saved as ever) without holding up the camera thread, is
// answered once it has ended, and the camera connects again afterwards.
TEST_F(MicCameraThread, ADisconnectWaitsForATransferWithoutHoldingUpTheCameraThread)
{
    Body* a = Ready("Body A", "SN-A", "Both");
    Body* b = Ready("Body B", "SN-B", "Card");
    ASSERT_TRUE(a && b);
    Body& held = *a;
    Body& other = *b;
    TransferWatchdog watchdog(*held.camera, ptpsim::kOpGetObject, 20);
    ASSERT_TRUE(ShootIntoHeldTransfer(held, "IMG_A001.JPG"));

    const u32 disconnect = Send(Builder(Listed(held)->id).Disconnect());
    Settle(4);
    EXPECT_EQ(client->FindResponse(disconnect), SIZE_MAX);
    // Requests to the camera meanwhile fail at once; the others go on.
    EXPECT_FALSE(Request(Builder(Listed(held)->id).Connect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Shoot(other, "IMG_B001.JPG"));
    EXPECT_TRUE(held.camera->held(ptpsim::kOpGetObject));
    EXPECT_FALSE(watchdog.Fired()) << "the camera thread waited for the held camera";

    held.camera->release(ptpsim::kOpGetObject);
    EXPECT_TRUE(Response(disconnect).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Photo(0).downloaded);
    EXPECT_FALSE(Listed(held)->connected);
    EXPECT_FALSE(held.usb->session_open());
    EXPECT_EQ(FilesIn(photos), std::vector<std::string>{"IMG_A001.JPG"});

    ASSERT_TRUE(Request(Builder(Listed(held)->id).Connect()).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(ShootAndSave(held, "IMG_A002.JPG"));
}
