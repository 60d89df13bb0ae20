// A body that leaves with a photo still on its card and comes back: its
// photo is linked to it again, and before anything is fetched by the photo's
// old handle the camera's object there is read again. The same picture is
// downloaded as ever; another picture under the handle (a card changed while
// the body was away, a body that numbers its objects anew) or none is never
// saved as the photo nor deleted from the camera, DownloadAll and Download
// answer failure, and the log says why. In every storage mode, and for a
// body that was only disconnected and connected again.
#include "camera_mic_layer.h"

#include "orvo/camera/src/mic/camera_mic_device.h"

using namespace orvo;
using camera_test::FilesIn;
using camera_test::MicCameraLayer;
using camera_test::ReadFile;

namespace
{
const u64 PHOTO_SIZE = 48000;
const char* const PHOTO_FILE = "IMG_0042.JPG";

// What happens to the card while the body is away.
enum class Away
{
    kNothing,       // the same picture comes back
    kOtherPicture,  // another picture of the same size under the handle
    kOtherDate,     // a card shot again: same name and size, another capture date
    kOtherSize,     // same name and date, another size
    kRenumbered,    // the picture under another handle, another one under its old handle
    kGone,          // the handle names nothing
};

class MicRelink : public MicCameraLayer
{
protected:
    // A generic body shoots one photo in "Card" (it stays there), is given
    // the storage mode, and leaves; what `away` says happens to its card;
    // then it comes back and connects. The photo is the returning camera's.
    bool LeaveAndReturn(const char* storage, Away away)
    {
        moved = 0;
        CameraDevice* device = Connected("Card");
        if (!device)
            return false;
        ptpsim::ObjectInfo shot;
        shot.filename = PHOTO_FILE;
        camera->set_capture({shot}, PHOTO_SIZE);
        if (!Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT) || processor->GetPhotos().count != 1)
            return false;
        handle = dynamic_cast<MICPhoto&>(*Photo()).GetObjectInfo().handle;
        if (!Request(Builder(device).SetProperty(CameraProperty::Storage, string_make(storage))).Bool(CAMERAFIELD_RESULT))
            return false;
        first_id = device->id.id;

        Unplug();
        if (!PassUntil([&] { return processor->GetDevices().count == 0; }))
            return false;
        ChangeCard(away);
        PlugAgain();
        processor->DetectCameras();
        return Only() && Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT);
    }

    void ChangeCard(Away away)
    {
        ptpsim::ObjectInfo other;
        other.filename = PHOTO_FILE;
        switch (away)
        {
        case Away::kNothing:
            return;
        case Away::kOtherPicture:
            other.filename = "IMG_0007.JPG";
            break;
        case Away::kOtherDate:
            other.capture_date = "20240305T070809";
            break;
        case Away::kOtherSize:
            camera->add_object_at(handle, other, PHOTO_SIZE + 1000, ptpsim::Content::kTwoPictures);
            return;
        case Away::kRenumbered:
        {
            ptpsim::ObjectInfo same;
            same.filename = PHOTO_FILE;
            moved = camera->add_object(same, PHOTO_SIZE, ptpsim::Content::kJpeg);
            other.filename = "IMG_0001.JPG";
            break;
        }
        case Away::kGone:
        {
            ptpsim::DataIn in;
            camera->transact(ptpsim::kOpDeleteObject, &handle, 1, nullptr, &in);
            return;
        }
        }
        // Another picture: other bytes, the same size.
        camera->add_object_at(handle, other, PHOTO_SIZE, ptpsim::Content::kTwoPictures);
    }

    CameraPhoto* Photo() const { return processor->GetPhotos().data[0]; }
    std::string Photos() const { return dir.File("photos"); }

    u32 handle = 0;
    u32 moved = 0;
    i32 first_id = -1;
};
} // namespace

TEST_F(MicRelink, ARelinkedPhotoIsFetchedOnlyWhereItsCameraStillHoldsIt)
{
    struct Case
    {
        const char* why;
        const char* storage;
        Away away;
        bool downloaded;
    };
    const Case cases[] = {
        {"the same picture comes back, Disk: saved, then its copy deleted", "Disk", Away::kNothing, true},
        {"the same picture comes back, Both: saved, the card keeps it", "Both", Away::kNothing, true},
        {"the same picture comes back, Card: saved on request", "Card", Away::kNothing, true},
        {"another picture of the same size, Disk: neither saved nor deleted", "Disk", Away::kOtherPicture, false},
        {"another picture of the same size, Both", "Both", Away::kOtherPicture, false},
        {"another picture of the same size, Card", "Card", Away::kOtherPicture, false},
        {"a card shot again under the same names, Disk", "Disk", Away::kOtherDate, false},
        {"the same name and date with another size, Both", "Both", Away::kOtherSize, false},
        {"a body that numbers its objects anew, Disk", "Disk", Away::kRenumbered, false},
        {"the handle names nothing any more, Both", "Both", Away::kGone, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        ASSERT_TRUE(LeaveAndReturn(c.storage, c.away));
        ASSERT_NE(Only()->id.id, first_id);
        EXPECT_EQ(Photo()->owner.id, Only()->id.id) << "relinked to the camera that came back";
        const ptpsim::Bytes other = camera->has_object(handle) ? camera->object_bytes(handle) : ptpsim::Bytes();
        const size_t deleted = camera->deleted_handles().size();
        const size_t files = FilesIn(Photos()).size();
        log.Clear();

        EXPECT_EQ(Request(camera_test::BuildRequest(queue, CameraRequest::DownloadAll)).Bool(CAMERAFIELD_RESULT),
                  c.downloaded);
        // A Download request of the photo takes the road of the camera's
        // downloads, which checks as well.
        EXPECT_EQ(Request(Builder(Only(), Photo()->index).Download()).Bool(CAMERAFIELD_RESULT), c.downloaded);
        ASSERT_TRUE(PassUntil([&] { return !Photo()->IsDownloading(); }));
        for (int i = 0; i < 3; ++i)
            Pass();

        EXPECT_EQ(Photo()->downloaded, c.downloaded);
        if (c.downloaded)
        {
            EXPECT_EQ(ReadFile(Photo()->path.str), std::string(other.begin(), other.end()));
            EXPECT_EQ(FilesIn(Photos()).size(), files + 1);
            const bool copy_deleted = std::string(c.storage) == "Disk";
            EXPECT_EQ(camera->has_object(handle), !copy_deleted);
            EXPECT_EQ(camera->deleted_handles().size(), deleted + (copy_deleted ? 1 : 0));
            EXPECT_FALSE(log.Contains("Photo not downloaded, its camera"));
            continue;
        }
        EXPECT_EQ(FilesIn(Photos()).size(), files) << "nothing saved as the photo";
        EXPECT_EQ(camera->deleted_handles().size(), deleted) << "nothing deleted from the camera";
        EXPECT_EQ(camera->calls(ptpsim::kOpGetObject) + camera->calls(ptpsim::kOpGetPartialObject), 0);
        if (c.away == Away::kGone)
        {
            EXPECT_TRUE(log.Contains("Photo not downloaded, its camera no longer describes its object: IMG_0042.JPG"));
        }
        else
        {
            EXPECT_TRUE(camera->has_object(handle));
            EXPECT_EQ(camera->object_bytes(handle), other);
            EXPECT_TRUE(log.Contains("Photo not downloaded, its camera holds another object under its handle: "
                                     "IMG_0042.JPG"));
        }
        if (moved)
        {
            EXPECT_TRUE(camera->has_object(moved)) << "the photo's picture under its new handle is left alone";
        }
    }
}

// The card may change while the body is only disconnected: its photos are
// checked again after the session opens again, as after it left.
TEST_F(MicRelink, APhotoOfABodyDisconnectedAndConnectedAgainIsCheckedAsWell)
{
    CameraDevice* device = Connected("Card");
    ASSERT_NE(device, nullptr);
    ptpsim::ObjectInfo shot;
    shot.filename = PHOTO_FILE;
    camera->set_capture({shot}, PHOTO_SIZE);
    ASSERT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
    handle = dynamic_cast<MICPhoto&>(*Photo()).GetObjectInfo().handle;
    ASSERT_TRUE(Request(Builder(device).Disconnect()).Bool(CAMERAFIELD_RESULT));
    ChangeCard(Away::kOtherPicture);
    ASSERT_TRUE(Request(Builder(device).Connect()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Photo()->IsUnconfirmed());

    EXPECT_FALSE(Request(Builder(device, Photo()->index).Download()).Bool(CAMERAFIELD_RESULT));
    EXPECT_FALSE(Photo()->downloaded);
    EXPECT_TRUE(FilesIn(Photos()).empty());
    EXPECT_EQ(camera->calls(ptpsim::kOpGetObject), 0);

    // The photo's own picture back under its handle (the first card put back
    // in): it is confirmed and downloaded.
    camera->add_object_at(handle, shot, PHOTO_SIZE, ptpsim::Content::kJpeg);
    EXPECT_TRUE(Request(Builder(device, Photo()->index).Download()).Bool(CAMERAFIELD_RESULT));
    EXPECT_TRUE(Photo()->downloaded);
    EXPECT_FALSE(Photo()->IsUnconfirmed());
    EXPECT_EQ(ReadFile(Photo()->path.str).size(), PHOTO_SIZE);
}
