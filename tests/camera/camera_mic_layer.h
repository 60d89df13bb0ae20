// The whole USB camera layer on the test's own thread: one processor with its
// USB driver over the loopback backend and responder bodies dressed as a
// generic, Fujifilm, Canon or Nikon camera, the test clock moved on by every
// pass. Shared by the files that drive the layer this way.
#pragma once

#include "camera_test_client.h"
#include "camera_test_files.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/mtp_context.h"
#include "orvo/camera/src/mic/camera_mic_driver.h"
#include "orvo/camera/src/mic/camera_mic_loopback.h"
#include "orvo/core/core_distributor.h"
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

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camera_test
{
using namespace orvo;

// The responder's dress.
enum class Body
{
    kGeneric,
    kFujifilm,
    kCanon,
    kNikon,
};

inline const char* BodyName(Body body)
{
    switch (body)
    {
    case Body::kGeneric:
        return "Generic";
    case Body::kFujifilm:
        return "Fujifilm";
    case Body::kCanon:
        return "Canon";
    default:
        return "Nikon";
    }
}


// One processor with the USB driver over a loopback backend, pumped on the
// test's own thread: every pass delivers the cameras' due events, moves the
// test clock on (so that polls and live-view frames fall due), runs the
// processor's pass and then the queue.
class MicCameraLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mic_loopback_initialise(backend));
        CameraProcessor::SupportPTP = false;
        ASSERT_TRUE(OpenTestQueue(queue, client, "Test::MicClient", true, destination));

        processor = new CameraProcessor();
        driver = new MICDriver(processor, &backend);
        mic_transport_options_t options = {};
        options.timeout_ms = 2000;
        options.short_timeout_ms = 50;
        driver->SetTransportOptions(options);
        processor->AddDriver(driver);
        // No request deadlines: the test clock runs 250 ms a pass while the
        // download threads work in real time, so a loaded machine would pass
        // a minute's deadline within a second. The deadlines are tested on
        // the simulated cameras, where the passes are counted.
        processor->SetRequestTimeout(~0ull);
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
        }
        queue.Pump();
        usb.clear();
        nikons.clear();
        cameras.clear();
        mic_backend_release(backend);
        queue.Release();
        delete client;
        Distributor::Stop();
        Distributor::Release();
        CameraProcessor::SupportPTP = true;
    }

    // Dresses the responder as the body and plugs it in.
    ptpsim::UsbCamera& Plug(Body body, const std::string& product = "Responder Camera")
    {
        switch (body)
        {
        case Body::kGeneric:
            cameras.push_back(std::make_unique<ptpsim::Camera>(ptpsim::Personality::kGeneric));
            break;
        case Body::kFujifilm:
            cameras.push_back(std::make_unique<ptpsim::Camera>(ptpsim::Personality::kFujifilm));
            break;
        case Body::kCanon:
            cameras.push_back(std::make_unique<ptpsim::CanonCamera>());
            break;
        case Body::kNikon:
            cameras.push_back(std::make_unique<ptpsim::Camera>());
            nikons.push_back(std::make_unique<ptpsim::NikonCamera>(*cameras.back(), ptpsim::nikon_model("D810")));
            nikon = nikons.back().get();
            break;
        }
        camera = cameras.back().get();
        // A plain PTP body keeps its photos on the card as well, so that the
        // saved bytes can be compared with the camera's (in "Disk" mode the
        // copy is deleted once saved).
        if (body == Body::kGeneric || body == Body::kFujifilm)
            mtp_context_set_default(processor->GetMTPContext(), MTP_CAMERAPROPERTY_STORAGEMODE, string_make("Both"));
        this->body = body;
        return PlugAgain(product);
    }

    // Unplugs the last body plugged in (its adapter goes; the camera stays).
    void Unplug()
    {
        for (const std::string& line : usb.back()->violations())
            ADD_FAILURE() << line;
        usb.pop_back();
    }

    // Plugs the last body in again: the same camera as a new USB device.
    ptpsim::UsbCamera& PlugAgain(const std::string& product = "Responder Camera")
    {
        ptpsim::UsbOptions options;
        options.product = product;
        options.interrupt_packet = interrupt_packet;
        usb.push_back(std::make_unique<ptpsim::UsbCamera>(*camera, backend, options));
        return *usb.back();
    }

    // What one shot of the body makes.
    void ScriptShot(u64 size)
    {
        ptpsim::ObjectInfo shot;
        shot.filename = "DSC_0042.JPG";
        if (body == Body::kNikon)
            nikon->set_shots({shot}, size);
        else if (body != Body::kCanon)
            camera->set_capture({shot}, size);
    }

    void Pass()
    {
        Step();
        // The download threads work in real time.
        thread_sleep(1, TIMEUNIT_MILLISECONDS);
    }

    bool PassUntil(const std::function<bool()>& done, int passes = 3000)
    {
        return camera_test::RepeatUntil(done, [this] { Pass(); }, passes);
    }

    // Passes until the photos the condition waits for are saved. A download
    // thread hands each photo back to the camera thread twice (downloaded,
    // then saved), ringing the queue through the processor's download waker,
    // and waits for the camera thread's step in between: each pass here
    // waits for that ring (at most kDownloadStepWaitMs) instead of 1 ms. The
    // passes then follow the downloads' steps: on a loaded machine, where a
    // step takes longer, passes of 1 ms would run out before the photos are
    // saved.
    bool PassUntilSaved(const std::function<bool()>& done, int passes = 3000)
    {
        return camera_test::RepeatUntil(
            done,
            [this] {
                Step();
                queue.Wait(kDownloadStepWaitMs * 1000);
            },
            passes);
    }

    // One pass of the camera thread: the cameras' due events delivered, the
    // test clock moved on, the processor's pass, then the queue.
    void Step()
    {
        for (auto& u : usb)
            u->drain_events();
        clock.advance_ms(pass_ms);
        processor->ProcessorUpdate();
        queue.Pump();
    }

    // Sends the request without waiting for its answer: its reference.
    u32 Send(Message& request)
    {
        EXPECT_TRUE(client->SendRequest(request, destination));
        return static_cast<u32>(client->GetContext(destination).lastRefNum);
    }
    // Whether the request of that reference was answered, and its result.
    bool Answered(u32 ref, bool& result) const
    {
        for (const Seen& r : client->responses)
            if (r.header.refNum == ref)
            {
                result = r.Bool(CAMERAFIELD_RESULT);
                return true;
            }
        return false;
    }

    CameraMessageBuilder Builder(const CameraDevice* device, photoid_t photo = -1)
    {
        return CameraMessageBuilder(queue.GetEncoder(), photo, device ? device->id : cameraid_t{CAMERAID_NONE, 0},
                                    string_make("Test"), false);
    }

    // Plugs a generic body with the storage mode given, detects and connects it.
    CameraDevice* Connected(const char* storage = "Both")
    {
        Plug(Body::kGeneric);
        mtp_context_set_default(processor->GetMTPContext(), MTP_CAMERAPROPERTY_STORAGEMODE, string_make(storage));
        processor->DetectCameras();
        if (!Only())
            return nullptr;
        EXPECT_TRUE(Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT));
        return Only();
    }

    // Plugs the body, detects it and connects it in the storage mode; the
    // camera, or null.
    CameraDevice* Ready(Body body, const char* storage)
    {
        Plug(body);
        mtp_context_set_default(processor->GetMTPContext(), MTP_CAMERAPROPERTY_STORAGEMODE, string_make(storage));
        processor->DetectCameras();
        if (!Only() || !Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT))
            return nullptr;
        return Only();
    }

    // Sends the request and runs passes until its response came.
    Seen Request(Message message)
    {
        const u32 ref = client->Send(message, destination);
        size_t found = SIZE_MAX;
        EXPECT_TRUE(PassUntil([&] { return (found = client->FindResponse(ref)) != SIZE_MAX; }));
        return found == SIZE_MAX ? Seen{} : client->responses[found];
    }

    CameraDevice* Only()
    {
        const vector_t<CameraDevice*>& devices = processor->GetDevices();
        return devices.count == 1 ? devices.data[0] : nullptr;
    }

    // A settable property of the camera with at least two values.
    bool FindProperty(CameraProperty::Type& found)
    {
        CameraSettings* settings = Only()->GetSettings();
        const CameraProperty::Type candidates[] = {CameraProperty::Aperture, CameraProperty::Iso,
                                                   CameraProperty::ShutterSpeed, CameraProperty::WhiteBalance,
                                                   CameraProperty::Exposure};
        for (CameraProperty::Type type : candidates)
            if (settings->GetProperty(type).supported && settings->GetRange(type).names.count >= 2)
            {
                found = type;
                return true;
            }
        return false;
    }

    // A bound on one wait of PassUntilSaved, for passes in which no download
    // step ends (the poll that announces the next photos is due by the test
    // clock).
    static constexpr u64 kDownloadStepWaitMs = 100;
    ptpsim::TestClock clock;
    u64 pass_ms = 250; // the test clock's step per pass; 0 stops it
    u16 interrupt_packet = 64; // of the bodies plugged in from then on
    lumivane_test::LogCapture log;
    lumivane_test::TempDir dir;
    mic_backend_t backend = {};
    MessageQueue queue;
    Client* client = nullptr;
    CameraProcessor* processor = nullptr;
    MICDriver* driver = nullptr;
    u16 destination = 0;
    Body body = Body::kGeneric;
    // Every responder stays alive while its adapter may still serve it.
    std::vector<std::unique_ptr<ptpsim::Camera>> cameras;
    std::vector<std::unique_ptr<ptpsim::NikonCamera>> nikons;
    ptpsim::Camera* camera = nullptr;
    ptpsim::NikonCamera* nikon = nullptr;
    std::vector<std::unique_ptr<ptpsim::UsbCamera>> usb;
};
} // namespace camera_test
