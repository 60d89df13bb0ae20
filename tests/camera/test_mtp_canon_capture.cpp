// The Canon EOS extension acting on the camera, against the responder's Canon
// body: the release sequence and its failures, the shutter button from every
// state, bulb exposures, autofocus by DoAf and by half press with their time
// limit, the capture time limit, live view on and off with frames decoded
// (zoom, position, focus, zoom area, sensor size, malformed blocks), zoom and
// lens steps, the depth-of-field preview and movie recording.
#include "test_mtp_canon_rig.h"

#include <algorithm>

using namespace orvo;
using canon_test::Rig;
using ptpsim::Bytes;
using ptpsim::Encoder;

namespace
{
// Drives the Canon extension through a Rig that connects a device to the simulated Canon body,
// then checks both sides: the operations and parameters the responder recorded, and the state left
// in rig.device and rig.State(). Many tests move the rig's clock by exact amounts on either side
// of a limit and call rig.Update() to run a poll. Time limits, bulb stops and fetched live view
// frames are all handled in that poll. The local helpers build viewfinder blocks and pass them
// straight to mtp_canon_liveview_decode under the device lock, so frame decoding is tested without
// a poll. Each test builds its own Rig, and most table loops build a fresh one per case.
Bytes jpeg_block(uint8_t seed)
{
    return ptpsim::canon_viewfinder_block(1, {0xFF, 0xD8, seed, 0x00, 0xFF, 0xD9});
}

// Writes each word as a u32 and wraps them in a viewfinder block of the given type. The cases
// below put a zoom value in type 4, a position in type 5, a zoom area in 13 and a sensor size in
// 14.
Bytes block(uint32_t type, std::initializer_list<uint32_t> words)
{
    Encoder e;
    for (uint32_t w : words)
        e.u32(w);
    return ptpsim::canon_viewfinder_block(type, e.take());
}

// Joins the parts end to end in the given order, so several blocks form one frame for the decoder
// to walk.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Wraps the caller's bytes in a buffer without copying them and decodes them as one viewfinder
// frame while holding the device lock. The const_cast is there only because the buffer type takes
// a mutable pointer.
void decode(Rig& rig, const Bytes& bytes)
{
    mtp_buffer_t buffer = {const_cast<u8*>(bytes.data()), bytes.size(), bytes.size(), false};
    mtp_device_lock(rig.device);
    mtp_canon_liveview_decode(rig.device, buffer, 0);
    mtp_device_unlock(rig.device);
}
} // namespace

// --- release and shutter button -------------------------------------------------------------------

TEST(CanonCapture, TheReleasePressesAndLetsGoOfTheButtonInSteps)
{
    // A capture presses half, then full, then lets go from the top. That makes two ReleaseOn and
    // two ReleaseOff calls, and the last Off carries button 1, so the half press is the last one
    // let go.
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    rig.camera.reset_calls();
    ASSERT_TRUE(mtp_device_capture(rig.device));
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonRemoteReleaseOn), 2);
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonRemoteReleaseOff), 2);
    EXPECT_EQ(rig.camera.last_parameters(ptpsim::kOpCanonRemoteReleaseOff), std::vector<uint32_t>{1});
    EXPECT_EQ(rig.State().shutter_state, MTP_SHUTTERBUTTON_RELEASED);
    EXPECT_TRUE(rig.device.capture_in_progress);
    EXPECT_TRUE(rig.device.fast_poll);
    EXPECT_EQ(rig.camera.shots(), 1);
    // The capture ends with the photo's record.
    rig.Update();
    // The record that arrives in the next poll ends the capture and fast polling together.
    EXPECT_FALSE(rig.device.capture_in_progress);
    EXPECT_FALSE(rig.device.fast_poll);
}

TEST(CanonCapture, AFailedStepLeavesTheButtonWhereItGotTo)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // Fails only the ReleaseOn whose parameter is 2, and only once, so the half press succeeds and
    // the full press fails.
    ptpsim::Fault second;
    second.operation = ptpsim::kOpCanonRemoteReleaseOn;
    second.match_parameter = true;
    second.parameter = 2;
    second.remaining = 1;
    rig.camera.add_fault(second);
    EXPECT_FALSE(mtp_device_capture(rig.device));
    EXPECT_EQ(rig.State().shutter_state, MTP_SHUTTERBUTTON_HALF);
    EXPECT_FALSE(rig.device.capture_in_progress);
    rig.camera.reset_calls();
    // From half, reaching released takes a single ReleaseOff with button 1 and no new press.
    ASSERT_TRUE(mtp_device_shutterbutton(rig.device, MTP_SHUTTERBUTTON_RELEASED));
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonRemoteReleaseOn), 0);
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonRemoteReleaseOff), 1);
    EXPECT_EQ(rig.camera.last_parameters(ptpsim::kOpCanonRemoteReleaseOff), std::vector<uint32_t>{1});
}

TEST(CanonCapture, TheShutterButtonMovesFromAnyStateToAnyOther)
{
    struct Case
    {
        // Declared as i32 rather than the enum so the check after the table can also plant a value
        // outside the three states.
        i32 from;
        mtp_shutterbutton_t to;
        std::vector<std::pair<u16, u32>> sent; // operation and button, in order
    };
    const u16 on = ptpsim::kOpCanonRemoteReleaseOn;
    const u16 off = ptpsim::kOpCanonRemoteReleaseOff;
    // States 0, 1 and 2 are released, half and full, and buttons 1 and 2 are the half and full
    // press. Going up presses each step in turn; going down lets go from the top. For example,
    // full to released sends Off 2 then Off 1, and only the last parameter sent (1) is checked.
    const Case cases[] = {
        {0, MTP_SHUTTERBUTTON_RELEASED, {}},
        {0, MTP_SHUTTERBUTTON_HALF, {{on, 1}}},
        {0, MTP_SHUTTERBUTTON_FULL, {{on, 1}, {on, 2}}},
        {1, MTP_SHUTTERBUTTON_RELEASED, {{off, 1}}},
        {1, MTP_SHUTTERBUTTON_FULL, {{on, 2}}},
        {2, MTP_SHUTTERBUTTON_HALF, {{off, 2}}},
        {2, MTP_SHUTTERBUTTON_RELEASED, {{off, 2}, {off, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        rig.State().shutter_state = c.from;
        rig.camera.reset_calls();
        ASSERT_TRUE(mtp_device_shutterbutton(rig.device, c.to));
        EXPECT_EQ(rig.State().shutter_state, static_cast<i32>(c.to));
        int ons = 0, offs = 0;
        // Counts the expected Ons and Offs from the table, so only the totals per operation and
        // the last parameter need the responder's record.
        for (const auto& step : c.sent)
            (step.first == on ? ons : offs) += 1;
        EXPECT_EQ(rig.camera.calls(on), ons);
        EXPECT_EQ(rig.camera.calls(off), offs);
        if (!c.sent.empty())
        {
            EXPECT_EQ(rig.camera.last_parameters(c.sent.back().first)[0], c.sent.back().second);
        }
    }
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // 7 is none of the three states, so the move is refused.
    rig.State().shutter_state = 7;
    EXPECT_FALSE(mtp_device_shutterbutton(rig.device, MTP_SHUTTERBUTTON_HALF));
}

TEST(CanonCapture, ALegacyBodyReleasesWithRemoteRelease)
{
    Rig rig;
    // With both step-wise release operations taken off the body's list, capture falls back to a
    // single RemoteRelease call.
    rig.camera.unlist_operations({ptpsim::kOpCanonRemoteReleaseOn, ptpsim::kOpCanonRemoteReleaseOff});
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(mtp_device_capture(rig.device));
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonRemoteRelease), 1);
    EXPECT_TRUE(rig.device.capture_in_progress);
    // The photo still arrives; PumpUntil polls until the recorder shows one finished entry.
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == 1; }));
}

TEST(CanonCapture, ACaptureWhosePhotoNeverComesEndsAtItsLimit)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(mtp_device_capture(rig.device));
    // The body loses the shot: no record ever arrives.
    rig.camera.set_next_event_data(ptpsim::canon_terminator());
    rig.Update();
    ASSERT_TRUE(rig.device.capture_in_progress);
    // Advancing by exactly the limit must not end the capture. It fails only once strictly past
    // the limit, which the next microsecond reaches.
    rig.clock.advance_us(MTP_CANON_CAPTURE_LIMIT_US);
    rig.camera.set_next_event_data(ptpsim::canon_terminator());
    rig.Update();
    EXPECT_TRUE(rig.device.capture_in_progress); // at the limit, not past it
    rig.clock.advance_us(1);
    rig.camera.set_next_event_data(ptpsim::canon_terminator());
    // The poll that fails the capture also raises the capture change flag, and fast polling ends
    // with it.
    EXPECT_NE(rig.Update() & MTP_CHANGE_CAPTURE, 0u);
    EXPECT_FALSE(rig.device.capture_in_progress);
    EXPECT_TRUE(rig.device.capture_failed);
    EXPECT_FALSE(rig.device.fast_poll);
    EXPECT_TRUE(rig.log.Contains("Canon capture timed out"));
}

TEST(CanonCapture, ABulbExposureIsHeldOnTheButton)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    rig.camera.set_u32(ptpsim::kCanonShutterSpeed, 12); // Bulb
    // The poll reads the new speed back and sets bulb.enabled before the exposure is started.
    rig.Update();
    ASSERT_TRUE(rig.device.bulb.enabled);
    // A 2 s bulb holds the button at full and takes no shot until the button is let go.
    ASSERT_TRUE(mtp_device_bulb_capture(rig.device, 2, TIMEUNIT_SECONDS));
    EXPECT_EQ(rig.State().shutter_state, MTP_SHUTTERBUTTON_FULL);
    EXPECT_EQ(rig.camera.shots(), 0);
    // 2001 ms is just past the 2 s exposure, so this poll lets go of the button and the responder
    // counts the shot.
    rig.clock.advance_ms(2001);
    rig.Update();
    EXPECT_FALSE(rig.device.bulb.active);
    EXPECT_EQ(rig.State().shutter_state, MTP_SHUTTERBUTTON_RELEASED);
    EXPECT_EQ(rig.camera.shots(), 1);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == 1; }));
}

TEST(CanonCapture, ALongBulbExposureWaitsForItsNoiseReduction)
{
    // 120 s open, then as long again of noise reduction before the photo
    // comes: the capture limit counts from the stop and is stretched by the
    // exposure, so the photo is not failed 90 s after the stop.
    struct Case
    {
        const char* why;
        u64 photo_after_ms; // after the stop
        bool failed;
    };
    const Case cases[] = {
        {"the photo comes after the noise reduction", 150000, false},
        {"no photo: failed at the stretched limit", 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        rig.camera.set_u32(ptpsim::kCanonShutterSpeed, 12); // Bulb
        rig.Update();
        ASSERT_TRUE(mtp_device_bulb_capture(rig.device, 120, TIMEUNIT_SECONDS));
        // 120001 ms is just past the 120 s exposure, so the next poll stops the bulb and starts
        // the capture clock from that stop.
        rig.clock.advance_ms(120001);
        // The body holds the photo back while it reduces noise.
        rig.camera.set_next_event_data(ptpsim::canon_terminator());
        rig.Update();
        ASSERT_FALSE(rig.device.bulb.active);
        ASSERT_TRUE(rig.device.capture_in_progress);
        // The failing case waits the whole stretched limit: the base limit in ms plus the 120000
        // ms exposure. The capture must still be open at exactly that point and fail 1 ms later.
        // The passing case waits 150000 ms, which is inside the stretched limit.
        const u64 waited_ms = c.failed ? MTP_CANON_CAPTURE_LIMIT_US / 1000 + 120000 : c.photo_after_ms;
        rig.clock.advance_ms(waited_ms);
        rig.camera.set_next_event_data(ptpsim::canon_terminator());
        rig.Update();
        EXPECT_TRUE(rig.device.capture_in_progress) << "still within the stretched limit";
        if (c.failed)
        {
            rig.clock.advance_ms(1);
            rig.camera.set_next_event_data(ptpsim::canon_terminator());
            rig.Update();
            EXPECT_FALSE(rig.device.capture_in_progress);
            EXPECT_TRUE(rig.device.capture_failed);
            EXPECT_TRUE(rig.log.Contains("Canon capture timed out"));
            continue;
        }
        // With no terminator queued, this poll gets the photo's record, so the capture ends
        // without failure.
        rig.Update(); // the photo's record
        EXPECT_FALSE(rig.device.capture_in_progress);
        EXPECT_FALSE(rig.device.capture_failed);
        EXPECT_FALSE(rig.log.Contains("Canon capture timed out"));
        ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == 1; }));
        EXPECT_TRUE(rig.recorder.finished()[0].success);
    }
}

TEST(CanonCapture, ABulbStopTheCameraKeepsRefusingEndsAtItsBound)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    rig.camera.set_u32(ptpsim::kCanonShutterSpeed, 12); // Bulb
    rig.Update();
    ASSERT_TRUE(mtp_device_bulb_capture(rig.device, 2, TIMEUNIT_SECONDS));
    rig.camera.fail(ptpsim::kOpCanonRemoteReleaseOff, 0x2019); // Device Busy, for ever
    rig.camera.reset_calls();
    rig.clock.advance_ms(2001);
    rig.Update();
    // Each pass waits past the retry interval so that one more stop is tried. The pass count of
    // four times the attempt limit only keeps the loop from running for ever.
    for (u32 pass = 0; pass < 4 * MTP_BULB_STOP_ATTEMPTS && rig.device.bulb.active; ++pass)
    {
        rig.clock.advance_ms(MTP_BULB_STOP_RETRY_MS + 1);
        rig.Update();
    }
    EXPECT_FALSE(rig.device.bulb.active);
    // Exactly MTP_BULB_STOP_ATTEMPTS ReleaseOff calls are made, the first at the 2001 ms poll, and
    // the log line states that count as 10.
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonRemoteReleaseOff), static_cast<int>(MTP_BULB_STOP_ATTEMPTS));
    EXPECT_FALSE(rig.device.capture_in_progress);
    EXPECT_TRUE(rig.device.capture_failed);
    EXPECT_FALSE(rig.device.fast_poll);
    EXPECT_TRUE(rig.log.Contains("Bulb exposure could not be ended, 10 stops refused"));
    // Nothing more is sent, and no capture clock is left running.
    rig.clock.advance_ms(200000);
    rig.Update();
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonRemoteReleaseOff), static_cast<int>(MTP_BULB_STOP_ATTEMPTS));
    EXPECT_FALSE(rig.log.Contains("Canon capture timed out"));
}

// --- autofocus ---------------------------------------------------------------------------------------

TEST(CanonCapture, AutofocusEndsOnItsReportOrAfterFourSeconds)
{
    struct Case
    {
        const char* why;
        bool doaf;          // the body lists DoAf
        int focus_result;   // -1: never reported
        u64 wait_us;        // before the poll that must end it
        bool succeeded;
        u16 release;        // the operation that lets go of the focus
    };
    // With DoAf listed, focus ends on the body's report, or after the limit as failed, and
    // AfCancel lets go of it. Without DoAf, focus runs by half press; an unreported half press
    // counts as succeeded at the limit, and ReleaseOff lets go of it.
    const Case cases[] = {
        {"DoAf reported through FocusInfoEx", true, 1, 0, true, ptpsim::kOpCanonAfCancel},
        {"DoAf never reported", true, -1, MTP_CANON_AUTOFOCUS_LIMIT_US + 1, false, ptpsim::kOpCanonAfCancel},
        {"a half press never reported", false, -1, MTP_CANON_AUTOFOCUS_LIMIT_US + 1, true,
         ptpsim::kOpCanonRemoteReleaseOff},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        if (!c.doaf)
            rig.camera.unlist_operations({ptpsim::kOpCanonDoAf});
        rig.camera.set_focus_result(c.focus_result);
        ASSERT_TRUE(rig.Connect());
        ASSERT_TRUE(mtp_device_focus(rig.device));
        EXPECT_TRUE(rig.device.autofocus.in_progress);
        EXPECT_TRUE(rig.device.fast_poll);
        // One microsecond before the limit the poll must leave focus running; the remaining
        // microsecond then moves the clock past the limit.
        if (c.wait_us)
        {
            rig.clock.advance_us(c.wait_us - 1);
            rig.Update();
            EXPECT_TRUE(rig.device.autofocus.in_progress) << "not yet past the limit";
            rig.clock.advance_us(1);
        }
        // Calls are reset here so that only the operation sent by the poll that ends the focus is
        // counted.
        rig.camera.reset_calls();
        EXPECT_NE(rig.Update() & MTP_CHANGE_AUTOFOCUS, 0u);
        EXPECT_FALSE(rig.device.autofocus.in_progress);
        EXPECT_EQ(rig.device.autofocus.succeeded, c.succeeded);
        EXPECT_FALSE(rig.device.fast_poll);
        EXPECT_EQ(rig.camera.calls(c.release), 1);
        // A start of 0 shows the countdown timer was cleared along with the focus.
        EXPECT_EQ(rig.device.autofocus_countdown.timer.start, 0u);
        EXPECT_EQ(rig.State().shutter_state, MTP_SHUTTERBUTTON_RELEASED);
    }
}

TEST(CanonCapture, ManualFocusSendsNothing)
{
    struct Case
    {
        const char* why;
        bool doaf;
    };
    for (const Case& c : {Case{"DoAf", true}, Case{"half press", false}})
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        if (!c.doaf)
            rig.camera.unlist_operations({ptpsim::kOpCanonDoAf});
        // Focus mode 3 makes mtp_device_focus refuse on both paths without sending DoAf or a
        // press.
        rig.camera.set_u32(ptpsim::kCanonFocusMode, 3, {}, false);
        ASSERT_TRUE(rig.Connect());
        rig.camera.reset_calls();
        EXPECT_FALSE(mtp_device_focus(rig.device));
        EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonDoAf) + rig.camera.calls(ptpsim::kOpCanonRemoteReleaseOn), 0);
        EXPECT_FALSE(rig.device.autofocus.in_progress);
    }
}

TEST(CanonCapture, AFailedDoAfFallsBackToTheHalfPress)
{
    Rig rig;
    rig.camera.set_focus_result(-1);
    ASSERT_TRUE(rig.Connect());
    // Only the first DoAf fails, with a general error. Focus still starts by half press, and the
    // error is neither counted as a minor error nor logged.
    rig.camera.fail(ptpsim::kOpCanonDoAf, ptpsim::kRespGeneralError, 1);
    ASSERT_TRUE(mtp_device_focus(rig.device));
    EXPECT_FALSE(rig.State().autofocus_by_doaf);
    EXPECT_EQ(rig.State().shutter_state, MTP_SHUTTERBUTTON_HALF);
    EXPECT_EQ(rig.device.minor_errors, 0);
    EXPECT_FALSE(rig.log.Contains("Canon_DoAf - General_Error"));
}

TEST(CanonCapture, DisconnectingCancelsAFocusAndReleasesTheButton)
{
    Rig rig;
    rig.camera.set_focus_result(-1);
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(mtp_device_focus(rig.device));
    // The button is set to half by hand so the disconnect has both a focus to cancel and a press
    // to let go.
    rig.State().shutter_state = MTP_SHUTTERBUTTON_HALF;
    rig.camera.reset_calls();
    mtp_device_disconnect(rig.device);
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonAfCancel), 1);
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonRemoteReleaseOff), 1);
    EXPECT_FALSE(rig.device.autofocus.in_progress);
    EXPECT_FALSE(rig.device.autofocus.succeeded);
}

// --- live view ----------------------------------------------------------------------------------------

TEST(CanonLiveView, SwitchingOnAndOffWritesTheOutputDevice)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(mtp_device_enable_liveview(rig.device, true));
    // Switching on writes EVFOutputDevice 2 and LvAfSystem 1 at once, but liveview.on only follows
    // the poll that reads the values back.
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonEVFOutputDevice), 2u);
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonLvAfSystem), 1u);
    EXPECT_TRUE(rig.device.liveview.requested);
    rig.Update();
    EXPECT_TRUE(rig.device.liveview.on);
    // That first poll fetches one frame from the responder, 15 bytes long.
    EXPECT_EQ(rig.device.liveview.frame.num_bytes, 6u + 9u);
    // Switching on again sends nothing.
    rig.camera.reset_calls();
    ASSERT_TRUE(mtp_device_enable_liveview(rig.device, true));
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonSetDevicePropValueEx), 0);

    // Switching off while focusing ends the focus unsuccessfully.
    rig.camera.set_focus_result(-1);
    // Focus is started with no result coming, so it is still running when live view is switched
    // off.
    ASSERT_TRUE(mtp_device_focus(rig.device));
    ASSERT_TRUE(mtp_device_enable_liveview(rig.device, false));
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonEVFOutputDevice), 0u);
    EXPECT_FALSE(rig.device.autofocus.in_progress);
    EXPECT_FALSE(rig.device.autofocus.succeeded);
    rig.Update();
    EXPECT_FALSE(rig.device.liveview.on);
}

TEST(CanonLiveView, LiveViewNotReadyIsNeitherLoggedNorCounted)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(mtp_device_enable_liveview(rig.device, true));
    rig.Update();
    // The next three viewfinder fetches answer not-ready, and the polls are 60 ms apart.
    rig.camera.fail(ptpsim::kOpCanonGetViewFinderData, ptpsim::kRespCanonNotReady, 3);
    rig.log.Clear();
    u32 version = rig.device.liveview.frame_version.version;
    for (int i = 0; i < 3; ++i)
    {
        rig.clock.advance_ms(60);
        rig.Update();
    }
    // The frame version does not move: a not-ready answer keeps the last frame and is not counted
    // as a failure.
    EXPECT_EQ(rig.device.liveview.frame_version.version, version);
    EXPECT_EQ(rig.device.minor_errors, 0);
    EXPECT_FALSE(mtp_device_has_failed(rig.device));
    EXPECT_EQ(rig.log.Count("Canon_GetViewFinderData"), 0u);
}

TEST(CanonLiveView, FramesGiveTheZoomAreaInSensorPixels)
{
    struct Case
    {
        const char* why;
        Bytes frame;
        bool zoomed;
        i32 width, height;
        mtp_rectangle_t area;
    };
    // Zoom 5 with no area block takes a fifth of the model's 5760x3840 sensor, 1152x768, placed at
    // position 1000,500. Right is 1000+1152 = 2152. Rows count from the bottom: bottom = 3840-500
    // = 3340 and top = 3340-768 = 2572. With the camera's own area {100,200,600,400} on a
    // 6000x4000 sensor, right is 100+600 = 700, bottom is 4000-200 = 3800 and top is 3800-400 =
    // 3400. Zoom 1 gives the whole frame.
    const Case cases[] = {
        {"zoomed without area or sensor blocks: the model's size and a fifth of it",
         concat({jpeg_block(1), block(4, {5}), block(5, {1000, 500})}),
         true,
         5760,
         3840,
         {1000, 2572, 2152, 3340}},
        {"not zoomed: the whole frame", concat({jpeg_block(1), block(4, {1}), block(5, {1000, 500})}), false, 5760,
         3840, {0, 0, 5760, 3840}},
        {"the camera's own area and sensor size",
         concat({jpeg_block(1), block(4, {10}), block(13, {100, 200, 600, 400}), block(14, {6000, 4000})}),
         true,
         6000,
         4000,
         {100, 3400, 700, 3800}},
        {"area words beyond what an int holds are clamped, not overflowed",
         concat({jpeg_block(1), block(4, {10}), block(13, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}),
                 block(14, {6000, 4000})}),
         true,
         6000,
         4000,
         {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        decode(rig, c.frame);
        EXPECT_EQ(rig.device.liveview.zoomed, c.zoomed);
        EXPECT_EQ(rig.device.liveview.frame_width, c.width);
        EXPECT_EQ(rig.device.liveview.frame_height, c.height);
        const mtp_rectangle_t& area = rig.device.liveview.zoom_area;
        EXPECT_EQ(area.left, c.area.left);
        EXPECT_EQ(area.top, c.area.top);
        EXPECT_EQ(area.right, c.area.right);
        EXPECT_EQ(area.bottom, c.area.bottom);
        // Every frame here keeps only the 6-byte JPEG payload from jpeg_block.
        EXPECT_EQ(rig.device.liveview.frame.num_bytes, 6u);
        // The same frame again is only a new frame.
        rig.TakeFlags();
        decode(rig, c.frame);
        EXPECT_EQ(rig.TakeFlags(), static_cast<u32>(MTP_CHANGE_LIVEVIEW_FRAME));
    }
}

TEST(CanonLiveView, EveryBlockIsBoundedByTheBytesThere)
{
    struct Case
    {
        const char* why;
        Bytes frame;
        size_t frame_bytes; // of the frame kept
        bool new_frame;
    };
    Bytes frame = jpeg_block(7);
    // A block header is two u32s, size then type. zero has size 0; beyond claims 4000 bytes while
    // only 12 are present.
    Bytes zero = Encoder().u32(0).u32(1).u32(0).take();
    Bytes beyond = Encoder().u32(4000).u32(1).u32(0x11223344).take();
    // A bad block after a good one keeps the frame decoded so far. If the first block is bad, or
    // the data is under 8 bytes, the 15-byte frame from the poll stays and no frame flag is
    // raised. A type 8 block with a single word is skipped, and decoding goes on to the next
    // block.
    const Case cases[] = {
        {"a block of size 0 ends the decoding", concat({frame, zero, jpeg_block(8)}), 6, true},
        {"a block larger than the data ends it", concat({frame, beyond}), 6, true},
        {"a first block larger than the data leaves the frame as it was", beyond, 15, false},
        {"a focus block too short is skipped", concat({ptpsim::canon_viewfinder_block(8, {1}), frame}), 6, true},
        {"fewer than 8 bytes hold no block", Bytes{1, 2, 3}, 15, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        ASSERT_TRUE(mtp_device_enable_liveview(rig.device, true));
        rig.Update(); // one real frame of 15 bytes first
        ASSERT_EQ(rig.device.liveview.frame.num_bytes, 15u);
        rig.TakeFlags();
        decode(rig, c.frame);
        EXPECT_EQ(rig.device.liveview.frame.num_bytes, c.frame_bytes);
        EXPECT_EQ((rig.TakeFlags() & MTP_CHANGE_LIVEVIEW_FRAME) != 0, c.new_frame);
    }
}

TEST(CanonLiveView, PaddingAfterTheLastBlockIsSaidOncePerCamera)
{
    // Bodies pad every frame after its last block: one warning per camera
    // with what was found, then only verbose lines, not one warning a frame.
    const Bytes padded = concat({jpeg_block(7), Bytes(16, 0)});
    // Each of the two cameras gets its own single warning, so the once-only memory is held per
    // device.
    for (int camera = 0; camera < 2; ++camera)
    {
        SCOPED_TRACE(camera);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        ASSERT_TRUE(mtp_device_enable_liveview(rig.device, true));
        for (int frame = 0; frame < 20; ++frame)
            decode(rig, padded);
        EXPECT_EQ(rig.device.liveview.frame.num_bytes, 6u);
        // The exact line gives what was read from the padding, size 0 and type 0, and the 16 bytes
        // left after the last block.
        EXPECT_EQ(rig.log.Count("Warning] Canon live view block invalid: 83021001234 - size 0, type 0x0, 16 bytes left"),
                  1u);
        EXPECT_EQ(rig.log.Count("Warning] Canon live view block invalid"), 1u);
    }
}

TEST(CanonLiveView, TheFocusBlockEndsARunningAutofocus)
{
    Rig rig;
    rig.camera.set_focus_result(-1);
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(mtp_device_focus(rig.device));
    // A type 8 block whose first word is 0 leaves the focus running; 1 ends it as succeeded.
    decode(rig, concat({jpeg_block(1), ptpsim::canon_viewfinder_block(8, {0, 0, 0, 0})}));
    EXPECT_TRUE(rig.device.autofocus.in_progress);
    decode(rig, concat({jpeg_block(1), ptpsim::canon_viewfinder_block(8, {1, 0, 0, 0})}));
    EXPECT_FALSE(rig.device.autofocus.in_progress);
    EXPECT_TRUE(rig.device.autofocus.succeeded);
    // Fast polling and the countdown are left to the poll.
    EXPECT_TRUE(rig.device.fast_poll);
}

TEST(CanonLiveView, ZoomPositionAndLensStepsHaveTheirConditions)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // Zooming needs live view on.
    EXPECT_FALSE(mtp_device_zoom_liveview(rig.device, true)); // live view off
    ASSERT_TRUE(mtp_device_enable_liveview(rig.device, true));
    rig.Update();
    // A non-zero camera_status also refuses the zoom.
    rig.State().camera_status = 1;
    EXPECT_FALSE(mtp_device_zoom_liveview(rig.device, true));
    rig.State().camera_status = 0;
    EXPECT_FALSE(mtp_device_move_liveview(rig.device, 10, 10)); // not zoomed
    ASSERT_TRUE(mtp_device_zoom_liveview(rig.device, true));
    EXPECT_TRUE(rig.camera.zoomed());
    // The poll 60 ms later brings a frame that sets liveview.zoomed, which moving requires.
    rig.clock.advance_ms(60);
    rig.Update();
    ASSERT_TRUE(rig.device.liveview.zoomed);
    rig.State().zoom_x = 100;
    rig.State().zoom_y = 20;
    // Moving adds the offsets to the current position: x becomes 100+50 = 150, and y becomes
    // 20-50, held at 0.
    ASSERT_TRUE(mtp_device_move_liveview(rig.device, 50, -50));
    EXPECT_EQ(rig.camera.zoom_position(), std::make_pair(150u, 0u));

    struct Step
    {
        i32 step;
        bool ok;
        u32 sent;
    };
    // Steps 1 to 3 in either direction are sent; a negative step is sent as its size with bit 15
    // set, so -3 becomes 0x8003. A step of 0 or beyond 3 is refused and nothing is sent.
    const Step steps[] = {{1, true, 1}, {3, true, 3}, {-1, true, 0x8001}, {-3, true, 0x8003}, {0, false, 0},
                          {4, false, 0}, {-4, false, 0}};
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.step);
        rig.camera.reset_calls();
        EXPECT_EQ(mtp_device_focus_liveview(rig.device, s.step), s.ok);
        EXPECT_EQ(rig.camera.calls(ptpsim::kOpCanonDriveLens), s.ok ? 1 : 0);
        if (s.ok)
        {
            EXPECT_EQ(rig.camera.last_parameters(ptpsim::kOpCanonDriveLens)[0], s.sent);
        }
    }
}

// --- preview and movies -----------------------------------------------------------------------------------

TEST(CanonLiveView, TheDepthOfFieldPreviewFollowsTheCamera)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // Enabling writes the property and sets dof_on at once, without waiting for a poll.
    ASSERT_TRUE(mtp_device_enable_dof(rig.device, true));
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonDepthOfFieldPreview), 1u);
    EXPECT_TRUE(rig.device.liveview.dof_on);
    rig.Update(); // the camera reports its new value
    ASSERT_TRUE(mtp_device_enable_dof(rig.device, false));
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonDepthOfFieldPreview), 0u);
    EXPECT_FALSE(rig.device.liveview.dof_on);
}

TEST(CanonLiveView, AMovieRecordsToTheCardWithLiveViewOn)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // The rig's body starts at CaptureDestination 4, so the 1 seen below is set by the movie.
    ASSERT_EQ(rig.camera.u32(ptpsim::kCanonCaptureDestination), 4u);
    ASSERT_FALSE(rig.device.liveview.on);
    // Starting a movie with live view off writes CaptureDestination 1, switches live view on
    // through EVFOutputDevice 2, and sets record status 4.
    ASSERT_TRUE(mtp_device_enable_video(rig.device, true));
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonCaptureDestination), 1u);
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonEVFOutputDevice), 2u);
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonEVFRecordStatus), 4u);
    EXPECT_TRUE(rig.device.video.recording);
    EXPECT_TRUE(rig.device.video.vendor_flag1);
    EXPECT_TRUE(rig.State().movie_storage);
    rig.Update();
    // While a movie holds the storage, the storage mode property is reported unsupported.
    EXPECT_FALSE(rig.device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE].supported);

    ASSERT_TRUE(mtp_device_enable_video(rig.device, false));
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonEVFRecordStatus), 0u);
    EXPECT_FALSE(rig.device.video.recording);
    EXPECT_FALSE(rig.State().movie_storage);
    // The storage value is read again from the camera.
    const mtp_devicepropdesc_t* desc = hashtable_find(rig.device.properties, 0xD11Cu);
    // Stopping marks this description due for both its value and its description, so the next poll
    // makes the storage mode supported again.
    ASSERT_NE(desc, nullptr);
    EXPECT_TRUE(desc->value_due);
    EXPECT_TRUE(desc->description_due);
    rig.Update();
    EXPECT_TRUE(rig.device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE].supported);
}

TEST(CanonLiveView, TheUsersStorageModeComesBackAfterAMovie)
{
    struct Case
    {
        const char* mode;
        u32 destination;      // the camera's CaptureDestination for the mode
        bool ended_on_camera; // stopped on the body, seen by the movie check
    };
    // Each mode is set through the camera property, then a movie is started and ended either
    // through the API or by the body dropping its record status. Every path must restore the
    // mode's CaptureDestination and name and the download and jpeg_only flags. Card and JPEG share
    // destination 1.
    const Case cases[] = {
        {"Card", 1, false}, {"Disk", 4, false}, {"Both", 5, false}, {"JPEG", 1, false},
        {"Card", 1, true},  {"Disk", 4, true},  {"Both", 5, true},  {"JPEG", 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + (c.ended_on_camera ? ", ended on the camera" : ", stopped"));
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        mtp_cameraproperty_t& storage = rig.device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE];
        const std::vector<std::string> names = canon_test::names_of(storage);
        // The mode's position in the property's name list is the index that set_cameraproperty
        // takes.
        const i32 index = static_cast<i32>(std::find(names.begin(), names.end(), c.mode) - names.begin());
        ASSERT_TRUE(mtp_device_set_cameraproperty(rig.device, MTP_CAMERAPROPERTY_STORAGEMODE, index));
        rig.Update();
        ASSERT_STREQ(storage.current_name.str, c.mode);
        const bool download = rig.device.download;
        const bool jpeg_only = rig.device.jpeg_only;

        ASSERT_TRUE(mtp_device_enable_video(rig.device, true));
        EXPECT_EQ(rig.camera.u32(ptpsim::kCanonCaptureDestination), 1u);
        rig.Update();
        if (c.ended_on_camera)
        {
            // The body stops recording by itself: the poll reads status 0, and the movie check
            // then finds the movie over.
            rig.camera.set_u32(ptpsim::kCanonEVFRecordStatus, 0);
            rig.Update();
            mtp_device_lock(rig.device);
            mtp_canon_check_video(rig.device);
            mtp_device_unlock(rig.device);
        }
        else
            ASSERT_TRUE(mtp_device_enable_video(rig.device, false));
        rig.Update();
        EXPECT_FALSE(rig.State().movie_storage);
        EXPECT_EQ(rig.camera.u32(ptpsim::kCanonCaptureDestination), c.destination);
        EXPECT_STREQ(storage.current_name.str, c.mode);
        EXPECT_TRUE(storage.supported);
        EXPECT_EQ(rig.device.download, download);
        EXPECT_EQ(rig.device.jpeg_only, jpeg_only);
    }
}

TEST(CanonLiveView, TheMovieCheckFollowsTheRecordStatus)
{
    struct Case
    {
        const char* why;
        u32 status;
        u32 mode;
        bool recording;
        bool supported;
    };
    // Record status 4 means recording and 3 means ready, and both make video supported. With
    // status 0, EVFMode 2 alone still makes video supported, while mode 1 leaves it unsupported.
    const Case cases[] = {
        {"recording", 4, 1, true, true},
        {"ready", 3, 1, false, true},
        {"movie mode", 0, 2, false, true},
        {"stills", 0, 1, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        rig.camera.set_u32(ptpsim::kCanonEVFRecordStatus, c.status);
        rig.camera.set_u32(ptpsim::kCanonEVFMode, c.mode);
        rig.Update();
        mtp_device_lock(rig.device);
        mtp_canon_check_video(rig.device);
        mtp_device_unlock(rig.device);
        EXPECT_EQ(rig.device.video.recording, c.recording);
        EXPECT_EQ(rig.device.video.supported, c.supported);
    }
}
