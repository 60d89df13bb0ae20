// Transfers that go wrong or are not what they seem, through the whole USB
// camera layer on the loopback backend:
// - a photo a Canon body holds in its memory is released once saved, also
//   when the user's Download request fetched it, and also when the body never
//   announced its size (the data's own end, seen on the wire, proves it
//   whole); a body that asks again for a photo already saved gets no second
//   photo and no second file;
// - a failed transfer of such a photo is tried again while the body stays
//   connected, and waits in the body when it leaves;
// - a data phase shorter than its container fails every download path and
//   leaves the camera's copy; a card object of unannounced size leaves the
//   card only when its end was seen;
// - DownloadAll sent twice counts each photo once.
#include "camera_mic_layer.h"
#include "support/image/image_writers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>

using namespace orvo;
using camera_test::Body;
using camera_test::FilesIn;
using camera_test::ReadFile;
using camera_test::Seen;

namespace
{
std::string Text(const ptpsim::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Lines logged at level Error that hold the text.
size_t ErrorsWith(lumivane_test::LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (const std::string& line : log.Lines())
        n += line.find("Error]") != std::string::npos && line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

ptpsim::UsbFault WireFault(ptpsim::UsbFault::Kind kind, u16 operation, u64 value, int remaining = 1)
{
    ptpsim::UsbFault fault;
    fault.kind = kind;
    fault.operation = operation;
    fault.value = value;
    fault.remaining = remaining;
    return fault;
}

class MicTransfers : public camera_test::MicCameraLayer
{
protected:
    // Plugs the body in, detects and connects it and sets its storage mode.
    CameraDevice* ConnectBody(Body kind, const char* storage)
    {
        Plug(kind);
        processor->DetectCameras();
        if (!Only() || !Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT))
            return nullptr;
        if (!Request(Builder(Only()).SetProperty(CameraProperty::Storage, string_make(storage)))
                 .Bool(CAMERAFIELD_RESULT))
            return nullptr;
        // A few polls: the body's answer to the new mode has come back.
        PassUntil([] { return false; }, 8);
        return Only();
    }

    // The body leaves and comes back as a new device for the same camera;
    // prepare bends its new adapter before it connects.
    bool Reconnect(const std::function<void(ptpsim::UsbCamera&)>& prepare = {})
    {
        Unplug();
        if (!PassUntil([&] { return processor->GetDevices().count == 0; }))
            return false;
        ptpsim::UsbCamera& plugged = PlugAgain();
        if (prepare)
            prepare(plugged);
        processor->DetectCameras();
        return Only() && Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT);
    }

    // One shot; true once its photo is listed.
    bool Shoot()
    {
        const u64 before = NumPhotos();
        return Request(Builder(Only()).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT) &&
               PassUntil([&] { return NumPhotos() > before; });
    }

    Seen DownloadAll() { return Request(camera_test::BuildRequest(queue, CameraRequest::DownloadAll)); }

    ptpsim::CanonCamera& Canon() { return static_cast<ptpsim::CanonCamera&>(*camera); }
    u64 NumPhotos() const { return processor->GetPhotos().count; }
    CameraPhoto& PhotoAt(u64 index) const { return *processor->GetPhotos().data[index]; }
    // Saved, or reported as not downloaded: no transfer of it is under way.
    bool Settled(u64 index) const { return !PhotoAt(index).IsDownloading(); }
    size_t Information(const std::string& text) const { return camera_test::CountInformation(*client, text); }
    int Transfers() const { return camera->calls(ptpsim::kOpGetObject) + camera->calls(ptpsim::kOpGetPartialObject); }

    std::string Folder() { return dir.File("photos"); }
    // Every regular file of the download folder, hidden temporaries included.
    std::vector<std::string> Saved()
    {
        std::vector<std::string> files = FilesIn(Folder());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The camera's next ObjectInfo leaves the object's size at 0.
    void AnnounceNoSize(const ptpsim::ObjectInfo& shot)
    {
        ptpsim::ObjectInfo info = shot;
        info.compressed_size = 0;
        ptpsim::Fault fault;
        fault.kind = ptpsim::Fault::Kind::kData;
        fault.operation = ptpsim::kOpGetObjectInfo;
        fault.remaining = 1;
        fault.data = ptpsim::encode_objectinfo(info).bytes;
        camera->add_fault(fault);
    }

    // What the next shot of a body that is not a Canon makes.
    ptpsim::ObjectInfo Script(const std::string& file, u16 format, u64 size)
    {
        ptpsim::ObjectInfo shot;
        shot.filename = file;
        shot.format = format;
        if (body == Body::kNikon)
            nikon->set_shots({shot}, size);
        else
            camera->set_capture({shot}, size);
        return shot;
    }
};

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}
} // namespace

// --- a photo in a Canon body's memory, fetched on request ------------------------------------------------------

struct ExplicitCase
{
    const char* name;
    const char* storage;
    bool all;    // DownloadAll rather than a Download request
    bool memory; // the photo is the copy in the body's memory
};

// Cases print as their names in test listings.
void PrintTo(const ExplicitCase& c, std::ostream* os)
{
    *os << c.name;
}

class MicExplicitDownload : public MicTransfers, public ::testing::WithParamInterface<ExplicitCase>
{
};

// A Download request (or DownloadAll) for a photo a Canon body holds in its
// memory takes it as the body's own request does: into memory, and the body
// is told to let go of it once it is saved. A card photo of the same body is
// only copied. The automatic download fails first, the body saying the object
// is not there, which is not tried again.
TEST_P(MicExplicitDownload, APhotoInTheCamerasMemoryIsReleasedOnceSaved)
{
    const ExplicitCase& c = GetParam();
    ASSERT_NE(ConnectBody(Body::kCanon, c.storage), nullptr);
    if (c.memory)
        camera->fail(ptpsim::kOpGetObject, ptpsim::kRespInvalidObjectHandle, 1);
    ASSERT_TRUE(Shoot());
    const u32 handle = c.memory ? Canon().memory_handles().at(0) : Canon().card_handles().at(0);
    const std::string bytes = Text(camera->object_bytes(handle));
    if (c.memory)
    {
        ASSERT_TRUE(PassUntil([&] { return Settled(0); }));
        EXPECT_EQ(Information("ERROR: Failed to download: " + std::string(PhotoAt(0).name.str)), 1u);
        EXPECT_EQ(Canon().memory_handles(), std::vector<u32>{handle});
        EXPECT_EQ(Transfers(), 1);
    }
    EXPECT_FALSE(PhotoAt(0).downloaded);

    if (c.all)
        EXPECT_TRUE(DownloadAll().Bool(CAMERAFIELD_RESULT));
    else
        EXPECT_TRUE(Request(Builder(Only(), 0).Download()).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && Settled(0); }));
    EXPECT_EQ(ReadFile(PhotoAt(0).path.str), bytes);
    EXPECT_EQ(Saved().size(), 1u);
    EXPECT_TRUE(Canon().cancelled().empty());
    if (c.memory)
    {
        EXPECT_EQ(Canon().transferred(), std::vector<u32>{handle});
        EXPECT_TRUE(Canon().memory_handles().empty());
    }
    else
    {
        EXPECT_TRUE(Canon().transferred().empty());
        EXPECT_EQ(Canon().card_handles(), std::vector<u32>{handle});
        EXPECT_TRUE(camera->deleted_handles().empty());
    }
    EXPECT_TRUE(camera->violations().empty()) << camera->violations().front();
}

INSTANTIATE_TEST_SUITE_P(Canon, MicExplicitDownload,
                         ::testing::Values(ExplicitCase{"DiskByDownload", "Disk", false, true},
                                           ExplicitCase{"DiskByDownloadAll", "Disk", true, true},
                                           // The card keeps its own copy.
                                           ExplicitCase{"BothByDownload", "Both", false, true},
                                           // A card photo is copied, never released.
                                           ExplicitCase{"CardByDownload", "Card", false, false}),
                         CaseName<ExplicitCase>);

// --- a photo whose size its body does not state ------------------------------------------------------------------

// A body whose object information states no picture size (0 by 0, as many
// do): the saved file's frame header gives it, also for a photo downloaded
// later on request.
TEST_F(MicTransfers, APhotoTakesItsPictureSizeFromTheSavedFileWhenItsBodyStatesNone)
{
    const lumivane_test::Bytes jpeg = lumivane_test::WriteJpeg(72, 40, 3, 90);
    ASSERT_NE(ConnectBody(Body::kCanon, "Card"), nullptr);
    Canon().set_photo(std::make_shared<const ptpsim::Bytes>(jpeg.begin(), jpeg.end()));
    ptpsim::ObjectInfo unsized;
    unsized.filename = "IMG_1000.JPG";
    unsized.compressed_size = static_cast<u32>(jpeg.size());
    unsized.width = 0;
    unsized.height = 0;
    ptpsim::Fault fault;
    fault.kind = ptpsim::Fault::Kind::kData;
    fault.operation = ptpsim::kOpGetObjectInfo;
    fault.remaining = 1;
    fault.data = ptpsim::encode_objectinfo(unsized).bytes;
    camera->add_fault(fault);
    ASSERT_TRUE(Shoot());
    ASSERT_TRUE(PassUntil([&] { return Settled(0); }));
    EXPECT_FALSE(PhotoAt(0).downloaded) << "the card keeps it";
    EXPECT_EQ(PhotoAt(0).width, 0) << "not stated by the body";
    EXPECT_EQ(PhotoAt(0).height, 0);
    EXPECT_TRUE(Request(Builder(Only(), 0).Download()).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && Settled(0); }));
    EXPECT_EQ(PhotoAt(0).width, 72);
    EXPECT_EQ(PhotoAt(0).height, 40);
    EXPECT_EQ(ReadFile(PhotoAt(0).path.str).size(), jpeg.size());
}

// --- a photo in a Canon body's memory whose size was not announced ----------------------------------------------

struct UnsizedCase
{
    const char* name;
    int unstated;    // transfers whose data container states no length (-1: all)
    bool reconnects; // the body leaves and comes back
    bool released;   // at the end
    bool altered;    // the saved file no longer holds what the camera sent
};

// Cases print as their names in test listings.
void PrintTo(const UnsizedCase& c, std::ostream* os)
{
    *os << c.name;
}

class MicUnsizedMemoryPhoto : public MicTransfers, public ::testing::WithParamInterface<UnsizedCase>
{
};

// A Canon body that announces its memory transfers without their size: over
// USB the data container states its length, and the data ending there is the
// proof that the photo came whole, so it is released once saved. Where the
// wire cannot tell (a container of unstated length), the photo is saved and
// stays in the body, which asks for it again when it next connects: the photo
// saved before takes that transfer, no second photo is listed and no second
// file written, and the body lets go of it once the end is seen. A saved file
// that no longer holds the camera's bytes is kept, and the photo takes a new
// file beside it.
TEST_P(MicUnsizedMemoryPhoto, IsSavedOnceAndReleasedOnceProvenWhole)
{
    const UnsizedCase& c = GetParam();
    ASSERT_NE(ConnectBody(Body::kCanon, "Disk"), nullptr);
    Canon().set_transfer_sizes(false);
    const ptpsim::UsbFault unstated =
        WireFault(ptpsim::UsbFault::Kind::kDataLength, ptpsim::kOpGetObject, 0xFFFFFFFF, c.unstated);
    if (c.unstated)
        usb.back()->add_fault(unstated);
    ASSERT_TRUE(Shoot());
    const u32 handle = Canon().memory_handles().at(0);
    const std::string bytes = Text(camera->object_bytes(handle));
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && Settled(0); }));
    const std::string name = PhotoAt(0).name.str;
    EXPECT_EQ(Saved(), std::vector<std::string>{name});
    EXPECT_EQ(ReadFile(PhotoAt(0).path.str), bytes);
    EXPECT_EQ(Canon().transferred().empty(), c.unstated != 0);
    EXPECT_EQ(log.Contains("Keeping photo on camera: its size is not announced"), c.unstated != 0);

    const std::string first_path = PhotoAt(0).path.str;
    if (c.altered)
    {
        ASSERT_TRUE(camera_test::WriteFile(first_path, std::string(bytes.size(), 'x')));
    }
    if (c.reconnects)
    {
        ASSERT_TRUE(Reconnect([&](ptpsim::UsbCamera& plugged) {
            if (c.unstated < 0)
                plugged.add_fault(unstated);
        }));
        ASSERT_TRUE(PassUntil([&] { return camera->calls(ptpsim::kOpGetObject) == 2 && Settled(0); }));
        EXPECT_EQ(NumPhotos(), 1u);
        EXPECT_TRUE(PhotoAt(0).downloaded);
        EXPECT_EQ(PhotoAt(0).owner.id, Only()->id.id);
        EXPECT_EQ(ReadFile(PhotoAt(0).path.str), bytes);
        EXPECT_TRUE(log.Contains("Photo asked for again by its camera"));
        if (c.altered)
        {
            const std::string stem = name.substr(0, name.rfind('.'));
            EXPECT_EQ(Saved(), (std::vector<std::string>{name, stem + "_1.JPG"}));
            EXPECT_EQ(ReadFile(first_path), std::string(bytes.size(), 'x'));
            EXPECT_NE(std::string(PhotoAt(0).path.str), first_path);
            EXPECT_TRUE(log.Contains("Photo sent again by its camera differs from its saved file, saved beside it"));
        }
        else
        {
            EXPECT_EQ(Saved(), std::vector<std::string>{name});
            EXPECT_TRUE(log.Contains("Photo sent again by its camera is the one saved, not saved twice"));
        }
        EXPECT_EQ(Information("Photo taken: " + name), 1u);
    }
    EXPECT_EQ(Canon().transferred(), c.released ? std::vector<u32>{handle} : std::vector<u32>());
    EXPECT_EQ(Canon().memory_handles(), c.released ? std::vector<u32>() : std::vector<u32>{handle});
    EXPECT_TRUE(Canon().cancelled().empty());
    EXPECT_TRUE(camera->violations().empty()) << camera->violations().front();
}

INSTANTIATE_TEST_SUITE_P(Canon, MicUnsizedMemoryPhoto,
                         ::testing::Values(UnsizedCase{"EndSeenReleasedAtOnce", 0, false, true, false},
                                           UnsizedCase{"UnstatedOnceThenAskedAgainAndReleased", 1, true, true, false},
                                           UnsizedCase{"NeverStatedOneFileHoweverOftenAsked", -1, true, false, false},
                                           UnsizedCase{"SavedFileAlteredKeptAndANewOneBeside", 1, true, true, true}),
                         CaseName<UnsizedCase>);

// --- a card object whose size was not announced -----------------------------------------------------------------

struct UnsizedCardCase
{
    const char* name;
    Body body;
    const char* storage;
    bool stated;  // the data container states its length
    bool deleted; // the card's copy goes once saved
};

// Cases print as their names in test listings.
void PrintTo(const UnsizedCardCase& c, std::ostream* os)
{
    *os << c.name;
}

class MicUnsizedCardObject : public MicTransfers, public ::testing::WithParamInterface<UnsizedCardCase>
{
};

// The same proof for the other bodies' card objects of unannounced size: in
// "Disk" the card's copy goes once the object is saved and its end was seen,
// and stays when the wire could not tell; "Both" never deletes.
TEST_P(MicUnsizedCardObject, LeavesTheCardOnlyWhenItsEndWasSeen)
{
    const UnsizedCardCase& c = GetParam();
    ASSERT_NE(ConnectBody(c.body, c.storage), nullptr);
    const ptpsim::ObjectInfo shot = Script("DSC_0042.RAW", 0x3000, 90000);
    AnnounceNoSize(shot);
    if (!c.stated)
        usb.back()->add_fault(WireFault(ptpsim::UsbFault::Kind::kDataLength, ptpsim::kOpGetObject, 0xFFFFFFFF));
    ASSERT_TRUE(Shoot());
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && Settled(0); }));
    EXPECT_EQ(Saved(), std::vector<std::string>{PhotoAt(0).name.str});
    EXPECT_EQ(ReadFile(PhotoAt(0).path.str).size(), 90000u);
    EXPECT_EQ(camera->deleted_handles().size(), c.deleted ? 1u : 0u);
    EXPECT_EQ(log.Contains("Keeping photo on camera: its size is not announced"),
              !c.stated && std::string(c.storage) == "Disk");
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MicUnsizedCardObject,
    ::testing::Values(UnsizedCardCase{"GenericDiskEndSeen", Body::kGeneric, "Disk", true, true},
                      UnsizedCardCase{"GenericDiskUnstated", Body::kGeneric, "Disk", false, false},
                      UnsizedCardCase{"GenericBothEndSeen", Body::kGeneric, "Both", true, false},
                      UnsizedCardCase{"FujifilmDiskEndSeen", Body::kFujifilm, "Disk", true, true},
                      UnsizedCardCase{"FujifilmDiskUnstated", Body::kFujifilm, "Disk", false, false},
                      // A Nikon body in "Disk" writes to its SDRAM only, which
                      // lets go of the photo by itself; "Both" keeps the card copy.
                      UnsizedCardCase{"NikonBothEndSeen", Body::kNikon, "Both", true, false},
                      UnsizedCardCase{"NikonBothUnstated", Body::kNikon, "Both", false, false}),
    CaseName<UnsizedCardCase>);

// --- a failed transfer of a photo in a Canon body's memory --------------------------------------------------------

// The body holds the photo and asks for it again only when it next connects:
// while it stays connected the photo is fetched again after a doubling wait
// (a data phase cut short on the wire is a failed transfer too), said once.
TEST_F(MicTransfers, AFailedTransferOfAMemoryPhotoIsTriedAgainWhileTheCameraStaysConnected)
{
    ASSERT_NE(ConnectBody(Body::kCanon, "Disk"), nullptr);
    usb.back()->add_fault(WireFault(ptpsim::UsbFault::Kind::kTruncateData, ptpsim::kOpGetObject, 5000));
    ASSERT_TRUE(Shoot());
    const u32 handle = Canon().memory_handles().at(0);
    const std::string bytes = Text(camera->object_bytes(handle));
    const std::string kept = "Photo not downloaded, kept in the camera's memory, trying again";
    ASSERT_TRUE(PassUntil([&] { return log.Contains(kept); }));
    EXPECT_TRUE(log.Contains("data bytes it announced"));
    // Not before its time: with the test clock stopped nothing is fetched.
    pass_ms = 0;
    EXPECT_FALSE(PassUntil([&] { return Transfers() > 1; }, 50));
    clock.advance_ms(5000);
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && Settled(0); }));
    EXPECT_EQ(Transfers(), 2);
    EXPECT_EQ(ReadFile(PhotoAt(0).path.str), bytes);
    EXPECT_EQ(Canon().transferred(), std::vector<u32>{handle});
    EXPECT_EQ(ErrorsWith(log, kept), 1u);
    EXPECT_EQ(Information("ERROR: Failed to download: " + std::string(PhotoAt(0).name.str)), 0u);
    EXPECT_TRUE(log.Contains("Photo downloaded after 1 failed transfers"));
    EXPECT_TRUE(camera->violations().empty()) << camera->violations().front();
}

// Photos whose transfers keep failing are tried again, each said once. A
// Download request for one of them tries at once and is answered with that
// try. The other is tried until the body leaves: then it is reported as not
// downloaded and waits in the body, which asks for both when it comes back,
// and the photos listed before are the ones saved.
TEST_F(MicTransfers, MemoryPhotosThatKeepFailingWaitInTheCameraUntilItComesBack)
{
    ASSERT_NE(ConnectBody(Body::kCanon, "Disk"), nullptr);
    camera->fail(ptpsim::kOpGetObject, 0x2019, -1);
    const std::string kept = "Photo not downloaded, kept in the camera's memory, trying again";
    ASSERT_TRUE(Shoot());
    ASSERT_TRUE(PassUntil([&] { return ErrorsWith(log, kept) == 1; }));
    ASSERT_TRUE(Shoot());
    ASSERT_TRUE(PassUntil([&] { return ErrorsWith(log, kept) == 2; }));
    const std::vector<u32> handles = Canon().memory_handles();
    const std::string failed[2] = {"ERROR: Failed to download: " + std::string(PhotoAt(0).name.str),
                                   "ERROR: Failed to download: " + std::string(PhotoAt(1).name.str)};
    ASSERT_EQ(handles.size(), 2u);
    const std::string bytes[2] = {Text(camera->object_bytes(handles[0])), Text(camera->object_bytes(handles[1]))};
    // Tried again as time goes by, and said once each.
    ASSERT_TRUE(PassUntil([&] { return Transfers() >= 6; }));
    EXPECT_EQ(ErrorsWith(log, kept), 2u);
    EXPECT_EQ(ErrorsWith(log, "Failed to download: IMG_0000.JPG"), 2u);
    EXPECT_EQ(Information(failed[0]) + Information(failed[1]), 0u);

    // With the test clock stopped, only the request makes the first photo's
    // next try, and hears that it failed.
    pass_ms = 0;
    const int before = Transfers();
    EXPECT_FALSE(Request(Builder(Only(), 0).Download()).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(Transfers(), before + 1);
    // Said by the download's end and by the request's answer.
    EXPECT_EQ(Information(failed[0]), 2u);
    EXPECT_EQ(Information(failed[1]), 0u);
    EXPECT_FALSE(PhotoAt(0).IsDownloading());
    EXPECT_TRUE(PhotoAt(1).IsDownloading());

    // The body leaves: the second photo is reported too; both wait in it.
    pass_ms = 250;
    Unplug();
    ASSERT_TRUE(PassUntil([&] { return processor->GetDevices().count == 0; }));
    ASSERT_TRUE(PassUntil([&] { return Settled(1); }));
    EXPECT_EQ(Information(failed[1]), 1u);
    EXPECT_FALSE(PhotoAt(1).downloaded);
    EXPECT_EQ(Canon().memory_handles(), handles);
    EXPECT_TRUE(Canon().cancelled().empty());

    // Back: it asks for both photos, which are saved as the ones listed.
    camera->clear_faults();
    PlugAgain();
    processor->DetectCameras();
    ASSERT_NE(Only(), nullptr);
    ASSERT_TRUE(Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && PhotoAt(1).downloaded && Settled(0) && Settled(1); }));
    EXPECT_EQ(NumPhotos(), 2u);
    EXPECT_EQ(Saved().size(), 2u);
    for (u64 i = 0; i < 2; ++i)
        EXPECT_EQ(ReadFile(PhotoAt(i).path.str), bytes[i]) << i;
    EXPECT_EQ(Canon().transferred().size(), 2u);
    EXPECT_TRUE(Canon().memory_handles().empty());
    EXPECT_TRUE(Canon().cancelled().empty());
    EXPECT_TRUE(camera->violations().empty()) << camera->violations().front();
}

// A plain body's card photo whose transfer fails stays on the card and is not
// fetched again by itself: it is reported, and DownloadAll gets it.
TEST_F(MicTransfers, AFailedTransferOfACardPhotoIsReportedAndLeftToDownloadAll)
{
    ASSERT_NE(ConnectBody(Body::kGeneric, "Disk"), nullptr);
    Script("DSC_0042.JPG", ptpsim::kFormatJpeg, 60000);
    camera->fail(ptpsim::kOpGetObject, 0x2019, 1);
    ASSERT_TRUE(Shoot());
    ASSERT_TRUE(PassUntil([&] { return Settled(0) && Information("ERROR: Failed to download: DSC_0042.JPG") == 1; }));
    EXPECT_FALSE(PassUntil([&] { return Transfers() > 1; }, 100));
    EXPECT_FALSE(log.Contains("trying again"));
    EXPECT_EQ(camera->num_objects(), 1u);
    EXPECT_TRUE(DownloadAll().Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && Settled(0); }));
    EXPECT_EQ(camera->num_objects(), 0u);
}

// --- a data phase cut short on the wire ---------------------------------------------------------------------------

struct ShortDataCase
{
    const char* name;
    Body body;
    const char* storage;
    const char* file;
    u16 format;
    u64 size;
    bool unsized;  // ObjectInfo leaves the size at 0
    u16 operation; // the read whose data phase is cut
};

// Cases print as their names in test listings.
void PrintTo(const ShortDataCase& c, std::ostream* os)
{
    *os << c.name;
}

class MicShortDataPhase : public MicTransfers, public ::testing::WithParamInterface<ShortDataCase>
{
};

// The camera answers OK to a data container it cut short: whatever the road
// (a whole object of known or unknown size, or a movie streamed by partial
// reads), the download fails cleanly: nothing saved, no temporary left, the
// camera's copy kept (also in "Disk"), the failure said. DownloadAll then
// takes it whole.
TEST_P(MicShortDataPhase, FailsTheDownloadAndKeepsTheCameraCopy)
{
    const ShortDataCase& c = GetParam();
    ASSERT_NE(ConnectBody(c.body, c.storage), nullptr);
    const ptpsim::ObjectInfo shot = Script(c.file, c.format, c.size);
    if (c.unsized)
        AnnounceNoSize(shot);
    // The container's header and a third of the object.
    usb.back()->add_fault(WireFault(ptpsim::UsbFault::Kind::kTruncateData, c.operation, 12 + c.size / 3));
    ASSERT_TRUE(Shoot());
    const size_t objects = camera->num_objects();
    const std::string name = PhotoAt(0).name.str;
    ASSERT_TRUE(PassUntil([&] { return Settled(0); }));
    EXPECT_FALSE(PhotoAt(0).downloaded);
    EXPECT_EQ(Information("ERROR: Failed to download: " + name), 1u);
    EXPECT_TRUE(log.Contains("data bytes it announced"));
    EXPECT_TRUE(Saved().empty());
    EXPECT_EQ(camera->num_objects(), objects);
    EXPECT_TRUE(camera->deleted_handles().empty());

    EXPECT_TRUE(DownloadAll().Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && Settled(0); }));
    EXPECT_EQ(Saved().size(), 1u);
    EXPECT_EQ(ReadFile(PhotoAt(0).path.str).size(), c.size);
    EXPECT_EQ(camera->deleted_handles().size(), std::string(c.storage) == "Disk" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, MicShortDataPhase,
    ::testing::Values(
        ShortDataCase{"GenericWholeSized", Body::kGeneric, "Disk", "DSC_0042.JPG", ptpsim::kFormatJpeg, 60000, false,
                      ptpsim::kOpGetObject},
        ShortDataCase{"GenericWholeUnsized", Body::kGeneric, "Disk", "DSC_0042.RAW", 0x3000, 60000, true,
                      ptpsim::kOpGetObject},
        ShortDataCase{"GenericMovieStreamed", Body::kGeneric, "Disk", "MVI_0042.MOV", ptpsim::kFormatQuickTime, 300000,
                      false, ptpsim::kOpGetPartialObject},
        ShortDataCase{"FujifilmWholeSized", Body::kFujifilm, "Disk", "DSCF0042.JPG", ptpsim::kFormatJpeg, 60000,
                      false, ptpsim::kOpGetObject},
        ShortDataCase{"FujifilmMovieStreamed", Body::kFujifilm, "Both", "DSCF0042.MOV", ptpsim::kFormatQuickTime,
                      300000, false, ptpsim::kOpGetPartialObject},
        ShortDataCase{"NikonWholeSized", Body::kNikon, "Both", "DSC_0042.JPG", ptpsim::kFormatJpeg, 60000, false,
                      ptpsim::kOpGetObject}),
    CaseName<ShortDataCase>);

// --- DownloadAll sent twice -------------------------------------------------------------------------------------

// Two DownloadAll requests before the queue is emptied: the queue holds each
// photo once, each notice counts photos, and each photo is fetched once.
TEST_F(MicTransfers, DownloadAllSentTwiceCountsEachPhotoOnce)
{
    ASSERT_NE(ConnectBody(Body::kGeneric, "Card"), nullptr);
    Script("DSC_0001.JPG", ptpsim::kFormatJpeg, 30000);
    ASSERT_TRUE(Shoot());
    Script("DSC_0002.JPG", ptpsim::kFormatJpeg, 30000);
    ASSERT_TRUE(Shoot());
    const u32 first = client->Send(camera_test::BuildRequest(queue, CameraRequest::DownloadAll), destination);
    const u32 second = client->Send(camera_test::BuildRequest(queue, CameraRequest::DownloadAll), destination);
    ASSERT_TRUE(PassUntil([&] {
        return client->FindResponse(first) != SIZE_MAX && client->FindResponse(second) != SIZE_MAX;
    }));
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && PhotoAt(1).downloaded && Settled(0) && Settled(1); }));
    EXPECT_EQ(Information("Downloading 2 photos"), 2u);
    EXPECT_EQ(Information("Downloading 4 photos"), 0u);
    EXPECT_EQ(Transfers(), 2);
    EXPECT_EQ(Saved(), (std::vector<std::string>{"DSC_0001.JPG", "DSC_0002.JPG"}));
    EXPECT_TRUE(DownloadAll().Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(Information("No photos to download"), 1u);
}

// --- nowhere to save a photo --------------------------------------------------------------------------------------

struct NowhereCase
{
    const char* name;
    Body body;
    const char* storage;
    const char* file; // what the shot makes (a Canon body names its own)
    u16 format;
    bool fetched; // the storage mode asks for the photo at all
};

// Cases print as their names in test listings.
void PrintTo(const NowhereCase& c, std::ostream* os)
{
    *os << c.name;
}

class MicNowhereToSave : public MicTransfers, public ::testing::WithParamInterface<NowhereCase>
{
};

// Neither the download folder nor the fallback folder can take a photo (as
// on a computer where nothing can be written): whatever the storage mode,
// the photo is never deleted from the camera, nor released from a Canon
// body's memory, nor cancelled there. Once a folder can take it again the
// photo comes whole, and only then may "Disk" let the card's copy go.
TEST_P(MicNowhereToSave, APhotoThatCouldNotBeSavedIsNeverDeletedFromTheCamera)
{
    const NowhereCase& c = GetParam();
    ASSERT_NE(ConnectBody(c.body, c.storage), nullptr);
    if (c.body != Body::kCanon)
        Script(c.file, c.format, 60000);
    // A file stands where each folder would be.
    std::ofstream(Folder()) << "not a folder";
    const std::string fallback = dir.File("fallback");
    std::ofstream(fallback) << "not a folder";
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(fallback.c_str())));
    const size_t objects = camera->num_objects();
    ASSERT_TRUE(Shoot());
    // A Canon body's memory photo is fetched again while the body stays
    // connected; any other is reported once.
    if (c.body == Body::kCanon)
        ASSERT_TRUE(PassUntil([&] { return log.Contains("Photo not saved, kept in memory and in the camera"); }));
    else
        ASSERT_TRUE(PassUntil([&] { return Settled(0); }));
    PassUntil([] { return false; }, 20);
    EXPECT_FALSE(PhotoAt(0).downloaded);
    EXPECT_EQ(Transfers() > 0, c.fetched);
    EXPECT_TRUE(camera->deleted_handles().empty()) << "a photo not saved never leaves the camera";
    if (c.body == Body::kCanon)
    {
        EXPECT_TRUE(Canon().transferred().empty()) << "nor its memory";
        EXPECT_TRUE(Canon().cancelled().empty());
        EXPECT_EQ(Canon().memory_handles().empty(), std::string(c.storage) != "Disk");
    }
    else
        EXPECT_GE(camera->num_objects(), objects + 1) << "the card keeps it";

    // The folders can take photos again: the photo comes whole from the
    // camera that kept it, and "Disk" lets the card's copy go only now. A
    // memory photo's next try runs on its own thread and may be under way
    // as the two are freed one after the other: the download folder still
    // refusing it, the fallback folder then taking it. Either way it is
    // saved once.
    std::filesystem::remove(Folder());
    std::filesystem::remove(fallback);
    if (c.body != Body::kCanon)
        EXPECT_TRUE(DownloadAll().Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(PassUntil([&] { return PhotoAt(0).downloaded && Settled(0); }));
    EXPECT_EQ(Saved().size() + FilesIn(fallback).size(), 1u);
    if (c.body == Body::kCanon)
        EXPECT_EQ(Canon().transferred().size(), 1u);
    else
        EXPECT_EQ(camera->deleted_handles().size(), std::string(c.storage) == "Disk" ? 1u : 0u);
    EXPECT_TRUE(camera->violations().empty()) << camera->violations().front();
}

INSTANTIATE_TEST_SUITE_P(
    Storage, MicNowhereToSave,
    ::testing::Values(NowhereCase{"GenericDisk", Body::kGeneric, "Disk", "DSC_0042.JPG", ptpsim::kFormatJpeg, true},
                      NowhereCase{"GenericBoth", Body::kGeneric, "Both", "DSC_0042.JPG", ptpsim::kFormatJpeg, true},
                      NowhereCase{"GenericJpeg", Body::kGeneric, "JPEG", "DSC_0042.JPG", ptpsim::kFormatJpeg, true},
                      NowhereCase{"GenericCard", Body::kGeneric, "Card", "DSC_0042.JPG", ptpsim::kFormatJpeg, false},
                      NowhereCase{"FujifilmDisk", Body::kFujifilm, "Disk", "DSCF0042.JPG", ptpsim::kFormatJpeg, true},
                      NowhereCase{"NikonBoth", Body::kNikon, "Both", "DSC_0042.JPG", ptpsim::kFormatJpeg, true},
                      NowhereCase{"CanonDisk", Body::kCanon, "Disk", "", 0, true}),
    CaseName<NowhereCase>);
