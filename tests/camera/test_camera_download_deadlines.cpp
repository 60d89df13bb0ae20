// Download requests whose deadline passes while the download they wait for
// is still under way: each is answered once, with failure, at its deadline;
// the requests still joined to the download are answered by its end; the
// trackers are freed when it ends. On the simulated cameras, the processor
// pumped on the test's own thread with a test clock, so that the download's
// passes and the deadlines fall exactly where each case puts them.
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_location.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/core/core_time.h"
#include "camera_test_client.h"
#include "camera_test_files.h"
#include "support/image/image_camera_samples.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_log_capture.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvo;
using camera_test::Client;

namespace
{
const u64 LONG_TIMEOUT_S = 60;
const u64 SHORT_TIMEOUT_S = 1;
const int DOWNLOAD_PASSES = 12;

struct DownloadDeadlines : ::testing::Test
{
    lumivane_test::LogCapture log;
    lumivane_test::TempDir dir;
    ptpsim::TestClock clock;
    MessageQueue queue;
    Client* client = nullptr;
    CameraProcessor* processor = nullptr;
    u16 destination = 0;

    void SetUp() override
    {
        CameraProcessor::SupportPTP = false;
        testdriver_reset_counters();
        ASSERT_TRUE(lumivane_test::WriteCameraSamples(dir.File("samples"), 2, 1));
        testdriver_settings_t settings = testdriver_default_settings();
        settings.sample_folder = dir.File("samples");
        settings.download_passes = DOWNLOAD_PASSES;
        testdriver_set_settings(settings);

        ASSERT_TRUE(camera_test::OpenTestQueue(queue, client, "Test::DeadlineClient", false, destination));

        processor = new CameraProcessor();
        processor->AddDriver(new TestDriver(processor));
        ASSERT_TRUE(processor->SetDownloadFolder(string_make(dir.File("photos").c_str())));
        ASSERT_TRUE(queue.Register(processor));
        ASSERT_TRUE(processor->ProcessorInitialise());
    }

    void TearDown() override
    {
        if (processor)
        {
            processor->ProcessorRelease();
            queue.Unregister(processor);
            delete processor;
            processor = nullptr;
        }
        queue.Pump();
        queue.Release();
        delete client;
        client = nullptr;
        Distributor::Stop();
        Distributor::Release();
        testdriver_set_settings(testdriver_default_settings());
        CameraProcessor::SupportPTP = true;
    }

    // One pass of the processor, by default a tenth of a second later, then
    // the queue: the requests sent are handled, their responses and events
    // delivered.
    void Pass(u64 ms = 100)
    {
        clock.advance_ms(ms);
        processor->ProcessorUpdate();
        queue.Pump();
    }

    void SetTimeout(u64 seconds) { processor->SetRequestTimeout(time_compute_ticks(seconds, TIMEUNIT_SECONDS)); }

    cameraid_t FirstCamera() const { return processor->GetDevices().data[0]->id; }

    CameraMessageBuilder Builder(photoid_t photo = -1)
    {
        return CameraMessageBuilder(queue.GetEncoder(), photo, FirstCamera(), string_make("Test"), false);
    }

    bool Answered(u32 ref) const { return client->FindResponse(ref) != SIZE_MAX; }
    bool Result(u32 ref) const { return client->responses[client->FindResponse(ref)].Bool(CAMERAFIELD_RESULT); }

    // Sends the request and runs passes until it is answered (a few at
    // most): whether it succeeded.
    bool RequestNow(Message message)
    {
        const u32 ref = client->Send(message, destination);
        for (int i = 0; i < 4 && !Answered(ref); ++i)
            Pass();
        return Answered(ref) && Result(ref);
    }

    // The four simulated cameras detected and the first connected, in "Card"
    // storage so that only a request downloads, with one photo taken.
    bool OnePhotoOnTheCard()
    {
        processor->DetectCameras();
        if (processor->GetDevices().count == 0 || !RequestNow(Builder().Connect()) ||
            !RequestNow(Builder().SetProperty(CameraProperty::Storage, string_make("Card"))) ||
            !RequestNow(Builder().TakePhoto(0.0f)))
            return false;
        for (int i = 0; i < 3; ++i)
            Pass();
        return processor->GetPhotos().count == 1 && !Photo()->downloaded && !Photo()->IsDownloading();
    }

    CameraPhoto* Photo() const { return processor->GetPhotos().data[0]; }

    // Sends a Download of the photo with the deadline given and runs the
    // pass that handles it.
    u32 Download(u64 timeout_s)
    {
        SetTimeout(timeout_s);
        const u32 ref = client->Send(Builder(0).Download(), destination);
        Pass();
        SetTimeout(LONG_TIMEOUT_S);
        return ref;
    }

    size_t Information(const std::string& text) const { return camera_test::CountInformation(*client, text); }
};
} // namespace

TEST_F(DownloadDeadlines, ARequestPastItsDeadlineLeavesTheOthersToTheDownloadsEnd)
{
    struct Case
    {
        const char* why;
        bool first_short;  // the first request, the one the camera serves, has the short deadline too
        bool camera_fails; // the camera is disconnected before the download ends
    };
    const Case cases[] = {
        {"a request joined to the download passes its deadline; the download saves the photo", false, false},
        {"a request joined to the download passes its deadline; the camera is disconnected before it ends", false, true},
        {"the request the camera serves and one joined to it pass their deadline together", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        ASSERT_TRUE(OnePhotoOnTheCard());
        const std::string name = Photo()->name.str;
        // The log and the folder are the test's for every case: count what this one adds.
        const size_t timeouts_before = log.Count("Request timed out: Download");
        const size_t files_before = camera_test::FilesIn(dir.File("photos")).size();

        const u32 first = Download(c.first_short ? SHORT_TIMEOUT_S : LONG_TIMEOUT_S);
        ASSERT_TRUE(Photo()->IsDownloading());
        const u32 hurried = Download(SHORT_TIMEOUT_S);  // joins the download, with a short deadline
        const u32 patient = Download(LONG_TIMEOUT_S);   // joins it too, and waits as long as it takes
        ASSERT_FALSE(Answered(first) || Answered(hurried) || Answered(patient));

        // Past the short deadline, the download still under way.
        Pass(SHORT_TIMEOUT_S * 1000 + 1);
        ASSERT_TRUE(Photo()->IsDownloading());
        ASSERT_TRUE(Answered(hurried));
        EXPECT_FALSE(Result(hurried));
        EXPECT_EQ(Answered(first), c.first_short);
        EXPECT_FALSE(Answered(patient)) << "its download has not ended";
        EXPECT_EQ(Information("ERROR: Failed to download: " + name), c.first_short ? 2u : 1u);
        // A request that comes now joins the same download.
        const u32 late = Download(LONG_TIMEOUT_S);
        EXPECT_FALSE(Answered(late));

        if (c.camera_fails)
            EXPECT_TRUE(RequestNow(Builder().Disconnect()));
        for (int i = 0; i < DOWNLOAD_PASSES + 2 && Photo()->IsDownloading(); ++i)
            Pass();
        ASSERT_FALSE(Photo()->IsDownloading());
        Pass();

        for (u32 ref : {first, hurried, patient, late})
        {
            SCOPED_TRACE("request " + std::to_string(ref));
            ASSERT_TRUE(Answered(ref));
            EXPECT_EQ(client->answered[ref], 1) << "answered once";
        }
        const bool saved = !c.camera_fails;
        EXPECT_EQ(Photo()->downloaded, saved);
        EXPECT_EQ(camera_test::FilesIn(dir.File("photos")).size(), files_before + (saved ? 1u : 0u));
        for (u32 ref : {patient, late})
            EXPECT_EQ(Result(ref), saved);
        if (!c.first_short)
        {
            EXPECT_EQ(Result(first), saved);
            // Every tracker is freed once the download has ended.
            EXPECT_EQ(processor->GetNumTrackers(), 0u);
        }
        else
            EXPECT_FALSE(Result(first));
        // Two at once have one line, the second counted into the next.
        EXPECT_EQ(log.Count("Request timed out: Download") - timeouts_before, 1u);
    }
}
