// Download requests that meet each other on one USB camera: a request that
// arrives while another waits on the camera joins its own photo's download
// and is answered with that download's result, whichever request (a
// Download or DownloadAll) came first; a failed download answers every
// request joined to it with failure; a camera that leaves answers each
// request once. Against a responder body on the loopback backend, in "Card"
// storage so that only the requests fetch the photos.
#include "camera_mic_layer.h"

#include "orvo/camera/src/mic/camera_mic_device.h"

#include <map>

using namespace orvo;
using camera_test::FilesIn;
using camera_test::MicCameraLayer;

namespace
{
const u64 PHOTO_SIZE = 30000;

class MicDownloadRequests : public MicCameraLayer
{
protected:
    // A connected body in "Card" holding `count` photos it has announced.
    bool ShootPhotos(int count, u64 size = PHOTO_SIZE)
    {
        device = Connected("Card");
        if (!device)
            return false;
        for (int i = 0; i < count; ++i)
        {
            ptpsim::ObjectInfo shot;
            shot.filename = "IMG_03" + std::to_string(10 + i) + ".JPG";
            camera->set_capture({shot}, size);
            if (!Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT))
                return false;
        }
        return processor->GetPhotos().count == static_cast<u64>(count);
    }

    CameraPhoto* PhotoAt(u64 index) const { return processor->GetPhotos().data[index]; }
    u32 HandleOf(u64 index) const
    {
        const MICPhoto* photo = dynamic_cast<const MICPhoto*>(PhotoAt(index));
        return photo ? photo->GetObjectInfo().handle : 0;
    }

    // Sends every request before the camera thread's next pass: one photo's
    // Download, or DownloadAll for -1.
    std::vector<u32> SendTogether(const std::vector<int>& asks)
    {
        std::vector<u32> refs;
        for (int photo : asks)
        {
            Message message = photo < 0 ? camera_test::BuildRequest(queue, CameraRequest::DownloadAll)
                                        : Builder(device, photo).Download();
            refs.push_back(client->Send(message, destination));
        }
        return refs;
    }

    bool AllAnswered(const std::vector<u32>& refs)
    {
        return PassUntil([&] {
            for (u32 ref : refs)
                if (client->FindResponse(ref) == SIZE_MAX)
                    return false;
            return true;
        });
    }

    bool Result(u32 ref) const { return client->responses[client->FindResponse(ref)].Bool(CAMERAFIELD_RESULT); }

    CameraDevice* device = nullptr;
};
} // namespace

TEST_F(MicDownloadRequests, EachRequestIsAnsweredWithItsOwnPhotosDownload)
{
    struct Ask
    {
        int photo; // -1: DownloadAll
        bool result;
    };
    struct Case
    {
        const char* why;
        std::vector<Ask> asks; // sent together, in this order
        int failing;           // the photo whose transfer the camera refuses; -1 none
        std::vector<bool> downloaded;
    };
    const Case cases[] = {
        {"Downloads of three photos: the later two come while the first waits on the camera",
         {{0, true}, {1, true}, {2, true}}, -1, {true, true, true}},
        {"a photo asked for twice while another's download is pending",
         {{0, true}, {1, true}, {1, true}}, -1, {true, true, false}},
        {"DownloadAll while a Download is pending", {{0, true}, {-1, true}}, -1, {true, true, true}},
        {"Downloads of photos that DownloadAll has queued but not started",
         {{-1, true}, {1, true}, {2, true}}, -1, {true, true, true}},
        {"a failed download answers every request joined to it with failure",
         {{0, true}, {1, false}, {1, false}, {2, true}}, 1, {true, false, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        ASSERT_TRUE(ShootPhotos(3));
        // The folder is the test's for every case: count what this one adds.
        const size_t files_before = FilesIn(dir.File("photos")).size();
        if (c.failing >= 0)
        {
            ptpsim::Fault fault;
            fault.operation = ptpsim::kOpGetObject;
            fault.match_parameter = true;
            fault.parameter = HandleOf(static_cast<u64>(c.failing));
            fault.response = ptpsim::kRespAccessDenied;
            camera->add_fault(fault);
        }
        std::vector<int> photos;
        for (const Ask& ask : c.asks)
            photos.push_back(ask.photo);
        const std::vector<u32> refs = SendTogether(photos);
        ASSERT_TRUE(AllAnswered(refs));
        for (size_t i = 0; i < refs.size(); ++i)
        {
            SCOPED_TRACE("request " + std::to_string(i));
            EXPECT_EQ(Result(refs[i]), c.asks[i].result);
        }
        // DownloadAll answers before its downloads end: wait for them.
        ASSERT_TRUE(PassUntil([&] {
            for (u64 i = 0; i < c.downloaded.size(); ++i)
                if (PhotoAt(i)->downloaded != c.downloaded[i] || PhotoAt(i)->IsDownloading())
                    return false;
            return true;
        }));
        for (int i = 0; i < 3; ++i)
            Pass();
        size_t saved = 0;
        for (u64 i = 0; i < c.downloaded.size(); ++i)
        {
            SCOPED_TRACE("photo " + std::to_string(i));
            EXPECT_EQ(PhotoAt(i)->downloaded, c.downloaded[i]);
            if (c.downloaded[i])
            {
                ++saved;
                EXPECT_EQ(camera->calls(ptpsim::kOpGetObject, HandleOf(i)), 1) << "one transfer of the photo";
                EXPECT_EQ(camera_test::ReadFile(PhotoAt(i)->path.str).size(), PHOTO_SIZE);
            }
        }
        EXPECT_EQ(FilesIn(dir.File("photos")).size(), files_before + saved);
        for (u32 ref : refs)
            EXPECT_EQ(client->answered[ref], 1) << "answered once";
    }
}

// The camera leaves in the middle of the pending request's transfer: that
// request and every one joined to it are answered, each once, with failure.
TEST_F(MicDownloadRequests, ACameraThatLeavesAnswersEveryJoinedRequestOnce)
{
    ASSERT_TRUE(ShootPhotos(3, 2 * 1024 * 1024));
    ptpsim::UsbFault fault;
    fault.kind = ptpsim::UsbFault::Kind::kUnplugInData;
    fault.operation = ptpsim::kOpGetObject;
    fault.value = 70000;
    usb.back()->add_fault(fault);

    const std::vector<u32> refs = SendTogether({0, 1, 2, 1});
    ASSERT_TRUE(AllAnswered(refs));
    ASSERT_TRUE(PassUntil([&] { return processor->GetDevices().count == 0; }));
    for (int i = 0; i < 3; ++i)
        Pass();
    for (size_t i = 0; i < refs.size(); ++i)
    {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_FALSE(Result(refs[i]));
        EXPECT_EQ(client->answered[refs[i]], 1);
    }
    for (u64 i = 0; i < 3; ++i)
        EXPECT_FALSE(PhotoAt(i)->downloaded);
    EXPECT_TRUE(FilesIn(dir.File("photos")).empty());
}

// A request whose deadline passes while the USB transfer it joined is held up
// (the camera leaves GetObject unanswered for the transport's two seconds of
// real time) is answered then, with failure; the requests still joined to the
// transfer wait for its end and are answered with its result, each once, and
// no request's record is left behind.
TEST_F(MicDownloadRequests, ARequestPastItsDeadlineLeavesTheOthersToTheTransfer)
{
    ASSERT_TRUE(ShootPhotos(1));
    ptpsim::UsbFault silent;
    silent.kind = ptpsim::UsbFault::Kind::kNoAnswer;
    silent.operation = ptpsim::kOpGetObject;
    silent.remaining = 1;
    usb.back()->add_fault(silent);
    pass_ms = 100;

    const u32 first = SendTogether({0})[0];
    Pass();
    ASSERT_TRUE(PhotoAt(0)->IsDownloading());
    processor->SetRequestTimeout(time_compute_ticks(1, TIMEUNIT_SECONDS));
    const u32 hurried = SendTogether({0})[0];
    Pass();
    processor->SetRequestTimeout(~0ull);
    const u32 patient = SendTogether({0})[0];
    Pass();

    clock.advance_ms(1000);
    Pass();
    ASSERT_NE(client->FindResponse(hurried), SIZE_MAX);
    EXPECT_FALSE(Result(hurried));
    EXPECT_TRUE(log.Contains("Request timed out: Download"));
    EXPECT_EQ(client->FindResponse(first), SIZE_MAX) << "the transfer is still held";
    EXPECT_EQ(client->FindResponse(patient), SIZE_MAX) << "the transfer is still held";

    ASSERT_TRUE(PassUntil([&] { return client->FindResponse(first) != SIZE_MAX &&
                                       client->FindResponse(patient) != SIZE_MAX; }, 20000));
    ASSERT_TRUE(PassUntil([&] { return processor->GetNumTrackers() == 0; }));
    EXPECT_EQ(Result(first), Result(patient));
    if (processor->GetPhotos().count == 1)
        EXPECT_EQ(Result(first), PhotoAt(0)->downloaded);
    for (u32 ref : {first, hurried, patient})
        EXPECT_EQ(client->answered[ref], 1) << "answered once";
}
