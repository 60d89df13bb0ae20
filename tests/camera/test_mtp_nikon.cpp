// The Nikon extension against the responder's Nikon bodies: per-model values
// and hooks, connecting, the DeviceReady outcomes and the busy limit, GetEvent
// blocks (also ones whose count lies), new objects in the card and in the
// camera's memory, both capture versions ending in saved files, bulb,
// autofocus, formatting, storage modes and the value texts.
#include "support/ptpsim/ptpsim_nikon_fixture.h"

#include "support/ptpsim/ptpsim_canon.h"

#include "orvo/core/core_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace orvo;
using ptpsim::NikonTest;

namespace
{
// Reads the whole file as raw bytes, so a saved download can be compared byte for byte with the
// object's bytes; binary mode keeps every byte as stored, and a file that cannot be opened yields
// an empty string rather than an error.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hashes the bytes with the same compute_hash whose text a finished download reports, so a
// recorded hash can be checked against the object the camera holds.
std::string hash_of(const ptpsim::Bytes& bytes)
{
    stringbuffer_t hash;
    stringbuffer_initialise(hash);
    compute_hash(hash, bytes.data(), bytes.size());
    // The text is copied out before stringbuffer_release, since hash.str is no longer usable once
    // the buffer is released.
    std::string text(hash.str, hash.length);
    stringbuffer_release(hash);
    return text;
}

// The events the device holds for its vendor, in order.
std::vector<mtp_device_event_t> queued_events(mtp_device_t& device)
{
    std::vector<mtp_device_event_t> events;
    // The copy is taken under the device's event lock, so the count and the entries it walks are
    // read as one consistent snapshot; the returned vector stays usable after the lock is dropped.
    mutex_lock(*device.event_lock);
    for (u64 i = 0; i < device.event_queue.count; ++i)
        events.push_back(device.event_queue.data[i]);
    mutex_unlock(*device.event_lock);
    return events;
}
} // namespace

// --- models --------------------------------------------------------------------------------

struct ModelCase
{
    // The body name handed to Use, which picks the simulated model and its answers.
    const char* model;
    // Live view layout values the vendor state must take from the model row, compared field by
    // field after connecting.
    i32 jpeg_offset;
    i32 header_offset;
    i32 image_size;
    i32 zoom_ratio;
    // The fixed handle for objects made in the camera's memory; zero in every row but D80's, whose
    // 0xFFFF0001 is also the handle NikonSdramHandles expects it to read.
    u32 memory_handle;
    bool capture_v2; // InitiateCaptureRecInMedia, else the SDRAM/InitiateCapture version
    // Whether device.liveview.supported must end true after connecting, even for a body whose
    // DeviceInfo leaves live view out.
    bool liveview;
};

// Each instance runs one ModelCase row through a fresh connection made by Use.
class NikonModels : public NikonTest, public ::testing::WithParamInterface<ModelCase>
{
};

// Connects to the row's body and checks that the protocol, the vendor state, the capture hook and
// the support flags all follow the row; bulb, autofocus and event polling are expected on every
// row.
TEST_P(NikonModels, StateAndHooksFollowTheModelRow)
{
    const ModelCase& c = GetParam();
    ASSERT_TRUE(Use(c.model));
    EXPECT_EQ(device.protocol, MTP_PROTOCOL_NIKON);
    mtp_nikon_state_t& state = State();
    EXPECT_EQ(state.liveview_jpeg_offset, c.jpeg_offset);
    EXPECT_EQ(state.liveview_header_offset, c.header_offset);
    EXPECT_EQ(state.liveview_image_size, c.image_size);
    EXPECT_EQ(state.liveview_zoom_ratio, c.zoom_ratio);
    EXPECT_EQ(state.memory_object_handle, c.memory_handle);
    // Comparing the hook with both capture functions means a row fails if the hook is v2 when v1
    // is expected, v1 when v2 is expected, or any third function.
    EXPECT_EQ(device.hooks.capture == mtp_nikon_capture_v2, c.capture_v2);
    EXPECT_EQ(device.hooks.capture == mtp_nikon_capture_v1, !c.capture_v2);
    EXPECT_EQ(device.liveview.supported, c.liveview);
    EXPECT_TRUE(device.bulb.supported);
    EXPECT_TRUE(device.autofocus.supported);
    EXPECT_TRUE(device.events_by_polling.load());
    // The vendor properties arrive through GetVendorPropCodes only.
    EXPECT_TRUE(mtp_deviceinfo_is_supported(device.deviceinfo, MTP_PROPERTY_Nikon_RecordingMedia));
    // The program's storage mode property is carried by the camera's RecordingMedia code, which
    // the line above shows is listed as supported.
    EXPECT_EQ(device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE].code, MTP_PROPERTY_Nikon_RecordingMedia);
}

// Test names come from the model text, so each row shows up under its body name, such as
// Rows/NikonModels...D810.
INSTANTIATE_TEST_SUITE_P(
    Rows, NikonModels,
    ::testing::Values(ModelCase{"D810", 384, 8, 2, 6, 0, true, true},
                      ModelCase{"D80", 384, 0, 2, -1, 0xFFFF0001u, false, false},
                      // Lists InitiateCaptureRecInMedia, which is taken away.
                      ModelCase{"D3x", 64, 0, 2, 5, 0, false, true},
                      // Hides its live view from DeviceInfo; it is put back.
                      ModelCase{"D3200", 384, 8, 2, -1, 0, true, true},
                      ModelCase{"D5100", 384, 0, 2, 5, 0, false, true}, ModelCase{"D4", 384, 0, 2, 4, 0, true, true},
                      ModelCase{"D500", 384, 8, 3, 6, 0, true, true}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.model); });

// D3x lists InitiateCaptureRecInMedia in its DeviceInfo; the log line and the cleared support bit
// show it is taken out, which is why its model row expects the v1 capture hook.
TEST_F(NikonTest, D3xLogsTheCaptureOverride)
{
    ASSERT_TRUE(Use("D3x"));
    EXPECT_TRUE(log.Contains("Overriding Nikon_InitiateCaptureRecInMedia to: unsupported"));
    EXPECT_FALSE(mtp_deviceinfo_is_supported(device.deviceinfo, MTP_COMMAND_Nikon_InitiateCaptureRecInMedia));
}

// --- connecting ---------------------------------------------------------------------------------

TEST_F(NikonTest, ConnectingPutsTheCameraInApplicationModeStoringToItsMemory)
{
    // Use runs the whole connect sequence against the responder; afterwards ChangeCameraMode has
    // gone out once with parameter 0 and the camera reads 1 for both ApplicationMode and
    // RecordingMedia.
    ASSERT_TRUE(Use("D810"));
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpChangeCameraMode), 1);
    EXPECT_EQ(camera.last_parameters(ptpsim::kNikonOpChangeCameraMode), std::vector<uint32_t>{0});
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropApplicationMode).bits, 1u);
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits, 1u);
    EXPECT_TRUE(log.Contains("Nikon device ApplicationMode: enabled"));
    EXPECT_TRUE(log.Contains("Nikon USB speed: 1 - High Speed"));
    // RecordingMedia 1 is shown as "Disk", the same pairing the storage mode rows below use, and
    // host_only goes with it.
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), "Disk");
    EXPECT_TRUE(device.host_only);
    EXPECT_TRUE(device.camera_storage_mode);
    // Power values come from the simulated body's answer: on battery at 100.
    EXPECT_EQ(device.power.source, MTP_POWERSOURCE_BATTERY);
    EXPECT_EQ(device.power.level, 100);
}

TEST_F(NikonTest, ApplicationModeRefusedIsLoggedAndTheConnectionStands)
{
    // The fault matches only SetDevicePropValue whose parameter is ApplicationMode, so the other
    // property writes made while connecting still succeed.
    ptpsim::Fault refuse;
    refuse.operation = ptpsim::kOpSetDevicePropValue;
    refuse.match_parameter = true;
    refuse.parameter = ptpsim::kNikonPropApplicationMode;
    refuse.response = ptpsim::kRespAccessDenied;
    camera.add_fault(refuse);
    // Connect still succeeds; the refusal leaves the camera's ApplicationMode at 0 and the vendor
    // state allocated.
    ASSERT_TRUE(Use("D810"));
    EXPECT_TRUE(log.Contains("Failed to enable Nikon device ApplicationMode"));
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropApplicationMode).bits, 0u);
    EXPECT_NE(device.vendor_state, nullptr);
}

TEST_F(NikonTest, DisconnectFreesTheVendorState)
{
    ASSERT_TRUE(Use("D810"));
    // Disconnecting must clear vendor_state, so a later connection or a change of maker starts
    // from a new record.
    mtp_device_disconnect(device);
    EXPECT_EQ(device.vendor_state, nullptr);
}

// --- DeviceReady ------------------------------------------------------------------------------------

TEST_F(NikonTest, DeviceReadyOutcomes)
{
    // One DeviceReady answer with the device state expected after mtp_nikon_check_deviceready
    // handles it.
    struct Case
    {
        const char* name;
        uint16_t answer;
        // Whether a capture is marked in progress before the call; every row sets it, so the rows
        // show which answers end a capture.
        bool capture_before;
        bool ready;
        bool capture_after;
        bool capture_failed;
        bool focus_succeeded;
        u32 flags; // capture and focus flags raised
    };
    // OK ends a running autofocus with success but leaves the capture, which waits for its own
    // completion event; the two busy answers change nothing; Out_of_Focus and any other error end
    // both with failure and raise both change flags.
    const Case cases[] = {
        {"OK ends the autofocus with success; the capture waits for its event", ptpsim::kRespOK, true, true, true,
         false, true, MTP_CHANGE_AUTOFOCUS},
        {"DeviceBusy changes nothing", ptpsim::kRespDeviceBusy, true, false, true, false, false, 0},
        {"Bulb_Release_Busy changes nothing", ptpsim::kNikonRespBulbReleaseBusy, true, false, true, false, false, 0},
        {"Out_of_Focus fails the capture and the autofocus", ptpsim::kNikonRespOutOfFocus, true, false, false, true,
         false, MTP_CHANGE_CAPTURE | MTP_CHANGE_AUTOFOCUS},
        {"another error fails them too", ptpsim::kRespGeneralError, true, false, false, true, false,
         MTP_CHANGE_CAPTURE | MTP_CHANGE_AUTOFOCUS},
    };
    ASSERT_TRUE(Use("D810"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case resets the capture, autofocus and fast_poll fields and drains leftover flags
        // with TakeFlags in the same Locked call as the check, so nothing from the previous case
        // is counted.
        bool ready = Locked([&] {
            device.capture_in_progress = c.capture_before;
            device.capture_failed = false;
            device.autofocus.in_progress = true;
            device.autofocus.succeeded = false;
            device.fast_poll = true;
            TakeFlags();
            // Scripts the single answer the next DeviceReady returns.
            nikon->script_ready({c.answer});
            return mtp_nikon_check_deviceready(device);
        });
        EXPECT_EQ(ready, c.ready);
        EXPECT_EQ(device.capture_in_progress, c.capture_after);
        EXPECT_EQ(device.capture_failed, c.capture_failed);
        EXPECT_EQ(device.autofocus.succeeded, c.focus_succeeded);
        // Only DeviceBusy and Bulb_Release_Busy leave the autofocus running and fast polling on;
        // for example an OK answer gives focus_ended true, so in_progress and fast_poll must both
        // end false.
        bool focus_ended = c.answer != ptpsim::kRespDeviceBusy && c.answer != ptpsim::kNikonRespBulbReleaseBusy;
        EXPECT_EQ(device.autofocus.in_progress, !focus_ended);
        EXPECT_EQ(device.fast_poll, !focus_ended);
        EXPECT_EQ(TakeFlags() & (MTP_CHANGE_CAPTURE | MTP_CHANGE_AUTOFOCUS), c.flags);
        // The last answer is kept as device_state whatever it is, busy answers included.
        EXPECT_EQ(State().device_state, c.answer);
    }
}

// With no bulb exposure started, a Bulb_Release_Busy answer is logged as inconsistent and reported
// as not ready; both log texts are matched verbatim.
TEST_F(NikonTest, BulbBusyWithoutExposureIsInconsistent)
{
    ASSERT_TRUE(Use("D810"));
    nikon->script_ready({ptpsim::kNikonRespBulbReleaseBusy});
    EXPECT_FALSE(Locked([&] { return mtp_nikon_check_deviceready(device); }));
    EXPECT_TRUE(log.Contains("Inconsitent bulb mode detected"));
    EXPECT_TRUE(log.Contains("Nikon device state: Nikon_Bulb_Release_Busy"));
}

TEST_F(NikonTest, PollsAreSkippedWhileTheCameraIsBusy)
{
    ASSERT_TRUE(Use("D810"));
    // Two busy answers are scripted: each of the next two Steps asks DeviceReady and, told the
    // camera is busy, skips GetEvent.
    nikon->script_ready({ptpsim::kRespDeviceBusy, ptpsim::kRespDeviceBusy});
    int before = camera.calls(ptpsim::kNikonOpGetEvent);
    Step();
    Step();
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpGetEvent), before);
    // With the script used up the next answer is not busy, so this Step polls and GetEvent rises
    // by exactly one.
    Step();
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpGetEvent), before + 1);
    // DeviceBusy is not an error of the link.
    EXPECT_EQ(device.minor_errors, 0);
}

TEST_F(NikonTest, CameraStuckBusyFailsTheCaptureAtTheLimit)
{
    ASSERT_TRUE(Use("D810"));
    // From here every DeviceReady answer is busy, so the capture's completion can only come from
    // the busy limit.
    nikon->set_stuck_busy(true);
    ASSERT_TRUE(mtp_device_capture(device));
    ASSERT_TRUE(device.capture_in_progress);
    // Just inside the limit the capture still waits.
    clock.advance_ms(1);
    mtp_device_update(device);
    // Whether the limit counts from the capture at 0 ms or from the first busy answer at 1 ms,
    // this update lies under it (LIMIT-99 ms from the capture) and the next one, at LIMIT+101 ms,
    // lies over it.
    clock.advance_ms(MTP_NIKON_BUSY_LIMIT_MS - 100);
    mtp_device_update(device);
    EXPECT_TRUE(device.capture_in_progress);
    clock.advance_ms(200);
    // The update returns the change flags; MTP_CHANGE_CAPTURE must be among them so listeners
    // learn that the capture failed.
    u32 flags = mtp_device_update(device);
    EXPECT_FALSE(device.capture_in_progress);
    EXPECT_TRUE(device.capture_failed);
    EXPECT_FALSE(device.fast_poll);
    EXPECT_TRUE(flags & MTP_CHANGE_CAPTURE);
    EXPECT_TRUE(log.Contains("Nikon device busy for too long"));
    // The camera may come back: the next ready answer polls again.
    nikon->set_stuck_busy(false);
    // One Step after the camera stops being busy polls GetEvent once, so failing at the busy limit
    // does not stop polling for good.
    int before = camera.calls(ptpsim::kNikonOpGetEvent);
    Step();
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpGetEvent), before + 1);
}

// The body keeps answering ready, but its CaptureComplete never comes: the
// capture must not stay in progress (fast polling, no live view) for good.
class NikonCaptureLimit : public NikonTest, public ::testing::WithParamInterface<u64>
{
};

TEST_P(NikonCaptureLimit, ACaptureWithoutCaptureCompleteFailsAtItsLimit)
{
    // Each row either releases the shutter or makes a bulb exposure of this many seconds.
    const u64 bulb_seconds = GetParam(); // 0: a plain release, counted from it
    ASSERT_TRUE(Use("D810"));
    // The body still announces the photo but never sends CaptureComplete, so only the capture
    // limit can end the capture.
    nikon->set_capture_complete(false);
    // On the card: no download holds the camera's update meanwhile.
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "Card")));
    // Lets the storage mode change reach the camera before the release.
    Step();
    if (bulb_seconds)
    {
        // Counted from the stop, stretched by the exposure's length.
        ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_SHUTTERSPEED,
                                                  IndexOf(MTP_CAMERAPROPERTY_SHUTTERSPEED, "Bulb")));
        Step();
        ASSERT_TRUE(mtp_device_bulb_capture(device, bulb_seconds, TIMEUNIT_SECONDS));
        // One millisecond past the exposure's length, so this update finds the bulb exposure due
        // and ends it, as bulb_open confirms.
        clock.advance_ms(bulb_seconds * 1000 + 1);
        mtp_device_update(device);
        ASSERT_FALSE(nikon->bulb_open());
    }
    else
        ASSERT_TRUE(mtp_device_capture(device));
    ASSERT_TRUE(device.capture_in_progress);
    // For the 200 s row the limit is MTP_NIKON_CAPTURE_LIMIT_MS + 200000; the first check lands
    // 1000 ms before it and the second 1 ms after it.
    const u64 limit_ms = MTP_NIKON_CAPTURE_LIMIT_MS + bulb_seconds * 1000;
    clock.advance_ms(limit_ms - 1000);
    mtp_device_update(device);
    EXPECT_TRUE(device.capture_in_progress);
    EXPECT_FALSE(log.Contains("Nikon capture did not complete"));
    clock.advance_ms(1001);
    u32 flags = mtp_device_update(device);
    EXPECT_FALSE(device.capture_in_progress);
    EXPECT_TRUE(device.capture_failed);
    EXPECT_FALSE(device.fast_poll);
    EXPECT_TRUE(flags & MTP_CHANGE_CAPTURE);
    EXPECT_TRUE(log.Contains("Nikon capture did not complete"));
    // The photo itself was announced all the same.
    EXPECT_FALSE(Added().empty());
}

// Rows are named "Release" for 0 and "Bulb200s" for 200.
INSTANTIATE_TEST_SUITE_P(ReleaseAndBulb, NikonCaptureLimit, ::testing::Values(0u, 200u),
                         [](const ::testing::TestParamInfo<u64>& info) {
                             return info.param ? "Bulb" + std::to_string(info.param) + "s" : std::string("Release");
                         });

// A 200 s bulb exposure followed by a busy run longer than the exposure shows the busy limit is
// lengthened after long exposures, not applied as is.
TEST_F(NikonTest, LongExposureNoiseReductionStretchesTheBusyLimit)
{
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_SHUTTERSPEED,
                                              IndexOf(MTP_CAMERAPROPERTY_SHUTTERSPEED, "Bulb")));
    Step();
    ASSERT_TRUE(mtp_device_bulb_capture(device, 200, TIMEUNIT_SECONDS));
    // 200001 ms passes the 200 s exposure by 1 ms, so this update terminates it.
    clock.advance_ms(200001);
    mtp_device_update(device);
    ASSERT_FALSE(nikon->bulb_open());
    ASSERT_TRUE(device.capture_in_progress);
    // The camera reduces noise for as long as it exposed.
    nikon->set_stuck_busy(true);
    clock.advance_ms(1000);
    mtp_device_update(device); // the first busy answer
    // 251 s into the busy run, longer than the 200 s exposure, the capture still waits.
    clock.advance_ms(250000);
    mtp_device_update(device);
    EXPECT_TRUE(device.capture_in_progress);
    // A further MTP_NIKON_BUSY_LIMIT_MS puts the busy run past the limit stretched by the
    // exposure, and the capture fails.
    clock.advance_ms(MTP_NIKON_BUSY_LIMIT_MS);
    mtp_device_update(device);
    EXPECT_FALSE(device.capture_in_progress);
    EXPECT_TRUE(device.capture_failed);
}

// --- GetEvent -----------------------------------------------------------------------------------------

TEST_F(NikonTest, EventBlocksAreReadOnlyAsFarAsTheirBytes)
{
    // One event block with the count its header claims and the outcome of reading it.
    struct Case
    {
        const char* name;
        // The entries written, each a 16-bit code and a 32-bit parameter, so six bytes per entry
        // after the 16-bit count.
        std::vector<std::pair<uint16_t, uint32_t>> entries;
        // The count written into the block's header; the "matching count" row uses -1 with three
        // entries and expects all three handed on, and -2 stands for a block of one lone byte in
        // place of any header.
        int claimed;
        // Filler bytes appended after the block, used to make a partial entry.
        size_t extra_bytes;
        u64 handed;
        bool mismatch;
    };
    const std::vector<std::pair<uint16_t, uint32_t>> three = {{0xC105, 1}, {0x400A, 2}, {0xC104, 3}};
    // Worked sizes: count 3 needs 2 + 3*6 = 20 bytes but the first row's block has 2 + 2*6 = 14,
    // so two entries are read; the partial row has 2 + 6 + 5 = 13 bytes, short of the 14 a second
    // entry needs, so one entry is read.
    const Case cases[] = {
        {"count 3 with 14 bytes hands on 2", {three[0], three[1]}, 3, 0, 2, true},
        {"count above the bytes by far", {three[0]}, 0xFFFF, 0, 1, true},
        {"count 1 with three entries hands on 1", three, 1, 0, 1, true},
        {"matching count", three, -1, 0, 3, false},
        {"a partial entry at the end is not read", {three[0]}, 2, 5, 1, true},
        {"count only", {}, 0, 0, 0, false},
        {"a lone byte", {}, -2, 0, 0, false},
    };
    // The device is only initialised, never connected, and its protocol is set by hand, so
    // mtp_nikon_read_events runs on a bare device with no simulator.
    ASSERT_TRUE(mtp_device_initialise(device, nullptr, mtp_device_callbacks_t{}));
    initialised = true;
    device.protocol = MTP_PROTOCOL_NIKON;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A lone byte is shorter than the count field, so nothing is read and no mismatch is
        // logged.
        ptpsim::Bytes bytes = c.claimed == -2 ? ptpsim::Bytes{0x01} : ptpsim::nikon_event_block(c.entries, c.claimed);
        // The filler bytes are 0xEE, so a misread partial entry would show up as a wrong code or
        // parameter.
        bytes.resize(bytes.size() + c.extra_bytes, 0xEE);
        // Exactly the bytes of the block, so that reading past them is caught.
        mtp_buffer_t block;
        mtp_buffer_initialise(block);
        ASSERT_TRUE(mtp_buffer_allocate(block, bytes.size()));
        std::copy(bytes.begin(), bytes.end(), block.data);
        log.Clear();
        // The return value must equal the number of entries queued.
        EXPECT_EQ(mtp_nikon_read_events(device, block), c.handed);
        std::vector<mtp_device_event_t> events = queued_events(device);
        ASSERT_EQ(events.size(), c.handed);
        for (size_t i = 0; i < events.size(); ++i)
        {
            // Queued events are checked against the written entries in order, so what is handed on
            // is always a prefix of what was written.
            EXPECT_EQ(events[i].code, c.entries[i].first);
            EXPECT_EQ(events[i].parameter, c.entries[i].second);
        }
        EXPECT_EQ(log.Contains("Nikon event size mismatch"), c.mismatch);
        mtp_buffer_release(block);
        // Empties the queue between cases, so each case counts only its own events.
        device.event_queue.count = 0;
    }
}

TEST_F(NikonTest, PollHandsGetEventEntriesToTheEventPath)
{
    ASSERT_TRUE(Use("D810"));
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // the engine's routine lines are at Debug
    // A one-shot data fault replaces the next GetEvent reply with a block that claims 3 entries
    // but holds 2; remaining = 1 leaves later polls untouched.
    ptpsim::Fault block;
    block.kind = ptpsim::Fault::Kind::kData;
    block.operation = ptpsim::kNikonOpGetEvent;
    block.remaining = 1;
    block.data = ptpsim::nikon_event_block({{0x400A, 0x00010001}, {ptpsim::kEvDevicePropChanged, 0xD10B}}, 3);
    camera.add_fault(block);
    Locked([&] { mtp_nikon_poll(device); });
    // The log gives the claimed count first and the number of entries the bytes hold second.
    EXPECT_TRUE(log.Contains("Nikon event size mismatch: 3 (expected 2)"));
    std::vector<mtp_device_event_t> events = queued_events(device);
    ASSERT_EQ(events.size(), 1u); // DevicePropChanged goes to the property queue
    EXPECT_EQ(events[0].code, 0x400Au);
    // The property change is logged with its code in hex and its Nikon name.
    EXPECT_TRUE(log.Contains("MTP event: DevicePropChanged - d10b - Nikon_RecordingMedia"));
}

// --- captures into files --------------------------------------------------------------------------------

struct ShotCase
{
    // The body the shot is taken with.
    const char* model;
    const char* storage; // the storage mode chosen
    bool sdram;          // the object is made in the camera's memory
};

// Each instance runs one ShotCase through a full capture and download.
class NikonShots : public NikonTest, public ::testing::WithParamInterface<ShotCase>
{
};

TEST_P(NikonShots, CaptureEndsAsOneSavedFileWithTheObjectsBytes)
{
    const ShotCase& c = GetParam();
    ASSERT_TRUE(Use(c.model));
    ptpsim::ObjectInfo shot;
    shot.filename = "DSC_0042.JPG";
    // One JPEG named DSC_0042.JPG is what the next release will produce.
    nikon->set_shots({shot}, 200000);
    // The body answers busy twice after the release, so the download has to wait out a busy run
    // first.
    nikon->set_busy_after_start(2);
    int index = IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, c.storage);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE, index));
    Step();
    // The chosen mode must read back by name after the Step before any capture is made.
    ASSERT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), c.storage);

    ASSERT_TRUE(mtp_device_capture(device));
    // Steps at most five times, pumping downloads after each, and stops as soon as one download
    // has finished.
    for (int i = 0; i < 5 && recorder.num_finished() == 0; ++i)
    {
        Step();
        PumpUntilFinished(0);
    }
    ASSERT_TRUE(PumpUntilFinished(1));
    std::vector<uint32_t> shots = nikon->last_shots();
    ASSERT_EQ(shots.size(), 1u);
    // The handle is checked only when the row shoots into memory and the model has a fixed memory
    // handle; otherwise the handle the event named is used as is.
    if (c.sdram && nikon->model().sdram_handle)
    {
        EXPECT_EQ(shots[0], nikon->model().sdram_handle);
    }
    // Exactly the one shot is announced, so no second handle from the same release is counted.
    ASSERT_EQ(Added(), std::vector<u32>{shots[0]});

    std::vector<ptpsim::FinishedDownload> finished = recorder.finished();
    ASSERT_EQ(finished.size(), 1u);
    ptpsim::Bytes bytes = camera.object_bytes(shots[0]);
    EXPECT_TRUE(finished[0].success);
    // The saved file and the reported hash must both match the bytes the camera holds for that
    // handle.
    EXPECT_EQ(read_file(finished[0].target), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(finished[0].hash, hash_of(bytes));
    EXPECT_FALSE(device.capture_in_progress);
    EXPECT_FALSE(device.capture_failed);
    // InitiateCaptureRecInSdram goes out exactly once only for a memory shot on a body without
    // capture in media; in every other row its count must not be 1.
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpInitiateCaptureRecInSdram) == 1,
              c.sdram && !nikon->model().capture_in_media);
}

INSTANTIATE_TEST_SUITE_P(Storage, NikonShots,
                         ::testing::Values(
                             // Version 1 into the memory: one fixed handle, whatever the event says.
                             ShotCase{"D80", "Disk", true},
                             // Version 2 into the memory: the handle the event names.
                             ShotCase{"D810", "Disk", true},
                             // Version 2 onto the card, JPEG objects downloaded.
                             ShotCase{"D810", "JPEG", false},
                             // Version 1 onto the card ("Both" emulated on a camera without it).
                             ShotCase{"D5100", "Both", false}),
                         [](const ::testing::TestParamInfo<ShotCase>& info) {
                             // Row names join the model and the storage mode, as in D810_JPEG.
                             return std::string(info.param.model) + "_" + info.param.storage;
                         });

// In card mode the photo is announced but nothing is fetched: no pending downloads and no
// GetObject.
TEST_F(NikonTest, CardCaptureIsAnnouncedButNotDownloaded)
{
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "Card")));
    Step();
    ASSERT_TRUE(mtp_device_capture(device));
    Step();
    Step();
    EXPECT_EQ(Added(), nikon->last_shots());
    EXPECT_EQ(device.pending_downloads, 0);
    EXPECT_EQ(camera.calls(ptpsim::kOpGetObject), 0);
    EXPECT_FALSE(device.capture_in_progress);
    // The second parameter follows the RecordingMedia value of the mode: 0 here for Card, 2 in the
    // "Both" test below.
    EXPECT_EQ(camera.last_parameters(ptpsim::kNikonOpInitiateCaptureRecInMedia),
              (std::vector<uint32_t>{0xFFFFFFFF, 0}));
}

TEST_F(NikonTest, AShotRightAfterChangingTheStorageModeFollowsTheNewMode)
{
    // "Card" to "Both" and the shutter at once, before any pass reads the
    // camera's RecordingMedia back: the photo is downloaded as "Both" says.
    ASSERT_TRUE(Use("D810"));
    ptpsim::ObjectInfo shot;
    shot.filename = "DSC_0042.JPG";
    nikon->set_shots({shot}, 200000);
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "Card")));
    Step();
    // No Step comes between this change and the release, so the capture is made before any pass
    // reads RecordingMedia back; the finished download shows the requested mode already governs
    // it.
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "Both")));
    ASSERT_TRUE(mtp_device_capture(device));
    for (int i = 0; i < 5 && recorder.num_finished() == 0; ++i)
    {
        Step();
        PumpUntilFinished(0);
    }
    ASSERT_TRUE(PumpUntilFinished(1));
    std::vector<ptpsim::FinishedDownload> finished = recorder.finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].success);
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), "Both");
}

// On a v1 body in card mode the release is the standard InitiateCapture with parameters {0, 0},
// and the capture call returns without leaving a capture in progress.
TEST_F(NikonTest, VersionOneOnTheCardSendsInitiateCaptureWithoutMarkingACapture)
{
    ASSERT_TRUE(Use("D3x"));
    // A body that takes only the standard's form of the release.
    camera.set_capture_parameters_required(true);
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "Card")));
    Step();
    // Neither vendor release operation is sent, as the two zero counts below check.
    ASSERT_TRUE(mtp_device_capture(device));
    EXPECT_FALSE(device.capture_in_progress);
    EXPECT_EQ(camera.calls(ptpsim::kOpInitiateCapture), 1);
    EXPECT_EQ(camera.last_parameters(ptpsim::kOpInitiateCapture), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpInitiateCaptureRecInSdram), 0);
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpInitiateCaptureRecInMedia), 0);
}

struct SdramCase
{
    // The body the object in memory is announced for.
    const char* model;
    // The handle the program must read: the model's fixed handle, or the handle the event names.
    u32 expected;
};

class NikonSdramHandles : public NikonTest, public ::testing::WithParamInterface<SdramCase>
{
};

TEST_P(NikonSdramHandles, ObjectInMemoryUsesTheModelsHandleOrTheEvents)
{
    const SdramCase& c = GetParam();
    ptpsim::ObjectInfo info;
    // The object sits at the expected handle before connecting, so only a read of that handle
    // finds it.
    camera.add_object_at(c.expected, info, 1000, ptpsim::Content::kJpeg);
    ASSERT_TRUE(Use(c.model));
    // The event names handle 77; D80 must ignore it for its fixed handle, while D810 reads 77 as
    // given.
    nikon->queue_event(ptpsim::kNikonEvObjectAddedInSdram, 77);
    Step();
    // The last GetObjectInfo parameter shows which handle was actually read.
    EXPECT_EQ(camera.last_parameters(ptpsim::kOpGetObjectInfo), std::vector<uint32_t>{c.expected});
    EXPECT_EQ(Added(), std::vector<u32>{c.expected});
    EXPECT_TRUE(PumpUntilFinished(1));
}

// Rows are named by model.
INSTANTIATE_TEST_SUITE_P(Models, NikonSdramHandles,
                         ::testing::Values(SdramCase{"D80", 0xFFFF0001u}, SdramCase{"D810", 77u}),
                         [](const ::testing::TestParamInfo<SdramCase>& info) { return std::string(info.param.model); });

// --- "Both": the card keeps the photo, the computer takes the memory copy ----------------------------------

struct BothCase
{
    const char* model;
    // Which release the body is expected to receive for each shot in "Both" mode.
    bool capture_v2; // InitiateCaptureRecInMedia naming the storage, else InitiateCapture
};

class NikonBoth : public NikonTest, public ::testing::WithParamInterface<BothCase>
{
};

// Three shots in "Both" mode: each is downloaded from the camera's memory exactly once while its
// card copy stays on the card.
TEST_P(NikonBoth, EveryShotIsDownloadedOnceWhileTheCardKeepsItsCopy)
{
    const BothCase& c = GetParam();
    ASSERT_TRUE(Use(c.model));
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "Both")));
    Step();
    ASSERT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), "Both");
    // The body has a value of its own for "Both": nothing is emulated.
    ASSERT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits, 2u);
    ASSERT_EQ(State().requested_storage_index, -1);

    std::vector<u32> announced;
    std::vector<u32> card_copies;
    std::vector<std::string> targets;
    const int shots = 3;
    for (int shot = 0; shot < shots; ++shot)
    {
        SCOPED_TRACE("shot " + std::to_string(shot));
        ptpsim::ObjectInfo info;
        info.filename = "DSC_000" + std::to_string(shot + 1) + ".JPG";
        // Each shot gets its own file name, so every download must land in a file of its own.
        nikon->set_shots({info}, 150000 + 1000 * shot);
        nikon->set_busy_after_start(1);
        ASSERT_TRUE(mtp_device_capture(device));
        // Steps at most six times per shot, until the finished count passes the shot's index.
        for (int i = 0; i < 6 && recorder.num_finished() <= static_cast<size_t>(shot); ++i)
        {
            Step();
            PumpUntilFinished(0);
        }
        // The photo came down: not lost with the card copy's event.
        ASSERT_EQ(recorder.num_finished(), static_cast<size_t>(shot + 1));
        std::vector<uint32_t> card = nikon->last_card_shots();
        std::vector<uint32_t> memory = nikon->last_memory_shots();
        ASSERT_EQ(card.size(), 1u);
        ASSERT_EQ(memory.size(), 1u);

        // Announced once, as the copy that is downloaded; the card copy is not a second photo.
        announced.push_back(memory[0]);
        EXPECT_EQ(Added(), announced);
        const ptpsim::FinishedDownload done = recorder.finished().back();
        const ptpsim::Bytes bytes = camera.object_bytes(memory[0]);
        EXPECT_TRUE(done.success);
        EXPECT_EQ(read_file(done.target), std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(done.hash, hash_of(bytes));
        targets.push_back(done.target);
        card_copies.push_back(card[0]);
        EXPECT_FALSE(device.capture_in_progress);
        EXPECT_FALSE(device.capture_failed);
    }
    // Every card copy is still on the card; each photo is its own file.
    for (uint32_t handle : card_copies)
        EXPECT_TRUE(camera.has_object(handle)) << handle;
    // No object is deleted on the camera, the card copies included.
    EXPECT_TRUE(camera.deleted_handles().empty());
    std::sort(targets.begin(), targets.end());
    // After sorting, std::unique returns the end only when no two targets are equal, so no shot
    // overwrote another's file.
    EXPECT_EQ(std::unique(targets.begin(), targets.end()), targets.end());
    // One more Step after the last shot must not start another download.
    Step();
    EXPECT_EQ(recorder.num_finished(), static_cast<size_t>(shots));
    // v2 bodies send InitiateCaptureRecInMedia for each of the three shots and never
    // InitiateCapture; v1 bodies do the reverse.
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpInitiateCaptureRecInMedia), c.capture_v2 ? shots : 0);
    EXPECT_EQ(camera.calls(ptpsim::kOpInitiateCapture), c.capture_v2 ? 0 : shots);
    if (c.capture_v2)
    {
        // The second parameter is 2, the camera's RecordingMedia value for "Both".
        EXPECT_EQ(camera.last_parameters(ptpsim::kNikonOpInitiateCaptureRecInMedia),
                  (std::vector<uint32_t>{0xFFFFFFFF, 2}));
    }
}

// Rows are named by model.
INSTANTIATE_TEST_SUITE_P(Models, NikonBoth,
                         ::testing::Values(BothCase{"D810", true},
                                           // Version 1: InitiateCapture, the body records where RecordingMedia says.
                                           BothCase{"D3x", false},
                                           // Version 1, memory objects under the one fixed handle.
                                           BothCase{"D80", false}),
                         [](const ::testing::TestParamInfo<BothCase>& info) { return std::string(info.param.model); });

// --- bulb and autofocus ----------------------------------------------------------------------------------

TEST_F(NikonTest, BulbExposureOpensAndTerminates)
{
    // A 2 s bulb exposure: it opens on the call, stays open through the camera's busy answers and
    // is ended by TerminateCapture once its time has passed.
    ASSERT_TRUE(Use("D810"));
    EXPECT_FALSE(device.bulb.enabled);
    int bulb = IndexOf(MTP_CAMERAPROPERTY_SHUTTERSPEED, "Bulb");
    ASSERT_GE(bulb, 0);
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_SHUTTERSPEED, bulb));
    // Selecting Bulb raises MTP_CHANGE_BULB on the next Step, which is when bulb.enabled turns
    // true.
    EXPECT_TRUE(Step() & MTP_CHANGE_BULB);
    ASSERT_TRUE(device.bulb.enabled);

    ASSERT_TRUE(mtp_device_bulb_capture(device, 2, TIMEUNIT_SECONDS));
    EXPECT_TRUE(nikon->bulb_open());
    int polls = camera.calls(ptpsim::kNikonOpGetEvent);
    // At 1500 ms the exposure is still running: DeviceReady answers Bulb_Release_Busy, no GetEvent
    // is sent and, with an exposure open, nothing is logged as inconsistent.
    clock.advance_ms(1500);
    mtp_device_update(device);
    EXPECT_TRUE(nikon->bulb_open());
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpGetEvent), polls); // DeviceReady: Bulb_Release_Busy
    EXPECT_FALSE(log.Contains("Inconsitent bulb mode detected"));
    // 2100 ms passes the 2 s exposure, so this update sends TerminateCapture with {0, 0} and
    // clears bulb.active.
    clock.advance_ms(600);
    mtp_device_update(device);
    EXPECT_FALSE(nikon->bulb_open());
    EXPECT_FALSE(device.bulb.active);
    EXPECT_EQ(camera.last_parameters(ptpsim::kNikonOpTerminateCapture), (std::vector<uint32_t>{0, 0}));
    // The next Step ends the capture and announces the photo the body made.
    Step();
    EXPECT_FALSE(device.capture_in_progress);
    EXPECT_EQ(Added(), nikon->last_shots());
    PumpUntilFinished(1);
}

// Autofocus runs through three busy DeviceReady answers and ends on the fourth poll with the
// scripted outcome.
TEST_F(NikonTest, AutofocusEndsWithTheDeviceReadyAfterTheBusyRun)
{
    struct Case
    {
        const char* name;
        uint16_t outcome;
        bool succeeded;
    };
    ASSERT_TRUE(Use("D810"));
    for (const Case& c : {Case{"found focus", ptpsim::kRespOK, true},
                          Case{"out of focus", ptpsim::kNikonRespOutOfFocus, false}})
    {
        SCOPED_TRACE(c.name);
        // Three busy answers, then the case's outcome in place of a plain ready.
        nikon->set_busy_after_start(3, c.outcome);
        // Starting the autofocus turns fast polling on at once.
        ASSERT_TRUE(mtp_device_focus(device));
        EXPECT_TRUE(device.fast_poll);
        TakeFlags();
        // Each of the three busy polls leaves the autofocus running.
        for (int i = 0; i < 3; ++i)
        {
            Locked([&] { mtp_nikon_poll(device); });
            EXPECT_TRUE(device.autofocus.in_progress);
        }
        // The fourth poll gets the outcome: the autofocus ends, MTP_CHANGE_AUTOFOCUS is raised and
        // fast polling stops.
        Locked([&] { mtp_nikon_poll(device); });
        EXPECT_TRUE(TakeFlags() & MTP_CHANGE_AUTOFOCUS);
        EXPECT_FALSE(device.autofocus.in_progress);
        EXPECT_EQ(device.autofocus.succeeded, c.succeeded);
        EXPECT_FALSE(device.fast_poll);
    }
    // AfDrive is sent once per case, two in all.
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpAfDrive), 2);
}

// --- formatting --------------------------------------------------------------------------------------------

TEST_F(NikonTest, FormatSwitchesToCardAndApplicationModeOffThenRestoresBoth)
{
    // Two storages are reported; only the first is formatted.
    camera.set_storages({0x00010001, 0x00020000});
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "JPEG")));
    Step();
    ASSERT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), "JPEG");

    // While FormatStore ran the camera read ApplicationMode 0 and RecordingMedia 0, the card's
    // value.
    ASSERT_TRUE(mtp_device_format(device));
    EXPECT_EQ(nikon->application_mode_at_format(), std::vector<int64_t>{0});
    EXPECT_EQ(nikon->media_at_format(), std::vector<int64_t>{0});
    // The empty slot is skipped without a transaction.
    EXPECT_EQ(camera.calls(ptpsim::kOpFormatStore), 1);
    EXPECT_TRUE(log.Contains("Ignoring format request for memory card in 3001234: 00020000"));
    // ApplicationMode is back at 1 as soon as the format returns.
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropApplicationMode).bits, 1u);
    // JPEG writes RecordingMedia 0, the same value as Card (see the storage mode rows), so the
    // camera's value alone cannot bring JPEG back.
    Step();
    // The mode the user chose comes back, not just the card it rides on.
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), "JPEG");
    EXPECT_TRUE(device.jpeg_only);
}

TEST_F(NikonTest, FormatRestoresTheProgramsStorageModeOnABodyWithoutRecordingMedia)
{
    // The body's RecordingMedia list is emptied, so the storage mode has no camera property and is
    // kept by the program alone.
    ASSERT_TRUE(Use("D810", [](ptpsim::NikonModel& model) { model.recording_media.clear(); }));
    ASSERT_EQ(Property(MTP_CAMERAPROPERTY_STORAGEMODE).code, MTP_PROPERTY_Undefined);
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "JPEG")));
    // The format must leave the mode that was chosen before it in place.
    ASSERT_TRUE(mtp_device_format(device));
    Step();
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), "JPEG");
    EXPECT_TRUE(device.jpeg_only);
}

// FormatStore is refused, yet ApplicationMode and RecordingMedia are both back at 1, their values
// from connecting.
TEST_F(NikonTest, FailedFormatStillRestoresApplicationModeAndStorage)
{
    ASSERT_TRUE(Use("D810"));
    camera.fail(ptpsim::kOpFormatStore, ptpsim::kRespAccessDenied);
    EXPECT_FALSE(mtp_device_format(device));
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropApplicationMode).bits, 1u);
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits, 1u);
}

// With the single storage reported, format returns true without sending FormatStore and logs the
// skip.
TEST_F(NikonTest, FormatWithoutCardsIsSkipped)
{
    camera.set_storages({0x00010000});
    ASSERT_TRUE(Use("D810"));
    EXPECT_TRUE(mtp_device_format(device));
    EXPECT_TRUE(log.Contains("Skipping formatting, no cards detected for: 3001234"));
    EXPECT_EQ(camera.calls(ptpsim::kOpFormatStore), 0);
}

// When the vendor storage query fails, format returns false and logs it.
TEST_F(NikonTest, FailedStorageQueryFailsTheFormat)
{
    ASSERT_TRUE(Use("D810"));
    camera.fail(ptpsim::kNikonOpGetVendorStorageIDs, ptpsim::kRespGeneralError);
    EXPECT_FALSE(mtp_device_format(device));
    EXPECT_TRUE(log.Contains("Failed to query memory cards for camera: 3001234"));
}

// --- storage modes -------------------------------------------------------------------------------------------

struct StorageCase
{
    const char* model;
    const char* mode;
    // The camera's RecordingMedia value expected after the mode is set.
    uint64_t media; // RecordingMedia afterwards
    // The device flags expected for the mode: download, jpeg_only and host_only.
    bool download;
    bool jpeg_only;
    bool host_only;
};

// Each instance sets one storage mode on one body.
class NikonStorageModes : public NikonTest, public ::testing::WithParamInterface<StorageCase>
{
};

// Sets the mode, Steps once so it reaches the camera, then checks the camera's value, the mode's
// name and the device flags; camera_storage_mode stays true in every row.
TEST_P(NikonStorageModes, WriteTheCamerasValueOrEmulateTheMode)
{
    const StorageCase& c = GetParam();
    ASSERT_TRUE(Use(c.model));
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, c.mode)));
    Step();
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits, c.media);
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), c.mode);
    EXPECT_EQ(device.download, c.download);
    EXPECT_EQ(device.jpeg_only, c.jpeg_only);
    EXPECT_EQ(device.host_only, c.host_only);
    EXPECT_TRUE(device.camera_storage_mode);
}

// D810 writes 0, 1 and 2 for Card, Disk and Both; among all rows only D5100's "Both" sets
// download, since it makes "Both" from the card plus downloads.
INSTANTIATE_TEST_SUITE_P(Modes, NikonStorageModes,
                         ::testing::Values(StorageCase{"D810", "Card", 0, false, false, false},
                                           StorageCase{"D810", "Disk", 1, false, false, true},
                                           StorageCase{"D810", "Both", 2, false, false, false},
                                           // No camera value for JPEG: the card, JPEG objects downloaded.
                                           StorageCase{"D810", "JPEG", 0, false, true, false},
                                           // RecordingMedia allows 0 and 1 only: Both is emulated.
                                           StorageCase{"D5100", "Both", 0, true, false, false},
                                           StorageCase{"D5100", "JPEG", 0, false, true, false}),
                         [](const ::testing::TestParamInfo<StorageCase>& info) {
                             // Row names join the model and the mode, as in D5100_Both.
                             return std::string(info.param.model) + "_" + info.param.mode;
                         });

TEST_F(NikonTest, WithoutACardOnlyDiskCanBeChosen)
{
    // Only the single storage is reported, so no card can be written to.
    camera.set_storages({0x00010000});
    ASSERT_TRUE(Use("D810"));
    // The set call itself succeeds; the refusal happens during the next Step.
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "Card")));
    Step();
    // Nothing is written: RecordingMedia stays 1 and the mode reads "Disk".
    EXPECT_TRUE(log.Contains("No memory card present so unable to set storage mode: Card"));
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits, 1u);
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), "Disk");
}

// --- shutter speed, focus mode and texts -------------------------------------------------------------------------

TEST_F(NikonTest, ShutterSpeedNamesAndBulb)
{
    ASSERT_TRUE(Use("D810"));
    // The shutter speed names are read straight from the property's value_names, in the order the
    // body lists its values.
    const stringarray_t& names = Property(MTP_CAMERAPROPERTY_SHUTTERSPEED).value_names;
    std::vector<std::string> texts;
    for (u64 i = 0; i < names.strings.count; ++i)
        texts.emplace_back(names.strings.data[i].str, names.strings.data[i].length);
    // Bulb is the last name, and it is the name the bulb tests look up with IndexOf.
    EXPECT_EQ(texts, (std::vector<std::string>{"1/4000", "1/250", "1/60", "1.3", "30", "Bulb"}));
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_SHUTTERSPEED), "1/250");
    EXPECT_TRUE(Property(MTP_CAMERAPROPERTY_SHUTTERSPEED).supported);
}

TEST_F(NikonTest, QualityNamesUseTheModelsCompressionTexts)
{
    // D500's compression texts replace the generic ones, so its value 2 reads "JPEG Normal Large".
    ASSERT_TRUE(Use("D500"));
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_QUALITY), "JPEG Normal Large"); // D500's value 2
    int raw_jpeg = IndexOf(MTP_CAMERAPROPERTY_QUALITY, "RAW + JPEG Fine Large");
    ASSERT_GE(raw_jpeg, 0);
    EXPECT_GE(IndexOf(MTP_CAMERAPROPERTY_QUALITY, "RAW"), 0);
    // RAW is offered only at the largest size, so no "RAW Small" entry exists.
    EXPECT_EQ(IndexOf(MTP_CAMERAPROPERTY_QUALITY, "RAW Small"), -1); // raw only at the largest size
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_QUALITY, raw_jpeg));
    Step();
    // After two Steps the new value reads back from the camera and files_per_shot is 2 for a RAW +
    // JPEG shot.
    Step();
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_QUALITY), "RAW + JPEG Fine Large");
    EXPECT_EQ(device.files_per_shot, 2);
}

TEST_F(NikonTest, FocusModeIsLockedWhileTheCameraReportsManualFocus)
{
    ASSERT_TRUE(Use("D810"));
    EXPECT_TRUE(Property(MTP_CAMERAPROPERTY_FOCUSMODE).supported);
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_FOCUSMODE), "AF Single");
    // AFModeSelect 3 is the value the text table below shows as "MF (fixed)".
    camera.change_property(ptpsim::kNikonPropAFModeSelect, ptpsim::Value::integer(3), true);
    Step();
    Step();
    // While that value stands the focus mode is marked unsupported and setting it fails.
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_FOCUSMODE), "MF (fixed)");
    EXPECT_FALSE(Property(MTP_CAMERAPROPERTY_FOCUSMODE).supported);
    EXPECT_FALSE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_FOCUSMODE, 0));
}

// Each row turns one raw property value into its text for a given body, with no camera attached.
TEST_F(NikonTest, ValueTexts)
{
    struct Case
    {
        const char* model;
        u32 code;
        mtp_datatype_t datatype;
        i64 value;
        const char* text;
    };
    const Case cases[] = {
        {"D810", 0xD100, MTP_DATATYPE_UINT32, 0x00010FA0, "1/4000"},
        {"D810", 0xD100, MTP_DATATYPE_UINT32, 0x001E0001, "30"},
        {"D810", 0xD100, MTP_DATATYPE_UINT32, 0x000D000A, "1.3"},
        {"D810", 0xD100, MTP_DATATYPE_UINT32, 0x000A0019, "1/2.5"},
        {"D810", 0xD100, MTP_DATATYPE_UINT32, 0xFFFFFFFF, "Bulb"},
        {"D810", 0xD100, MTP_DATATYPE_UINT32, 0xFFFFFFFE, "Flash"},
        {"D810", 0xD100, MTP_DATATYPE_UINT32, 0xFFFFFFFD, "Time"},
        {"D810", 0xD100, MTP_DATATYPE_UINT32, 0x00050000, "5/0"},
        {"D810", 0x5004, MTP_DATATYPE_UINT8, 3, "TIFF"},
        {"D810", 0x5004, MTP_DATATYPE_UINT8, 8, "unknown"},
        {"D500", 0x5004, MTP_DATATYPE_UINT8, 7, "RAW"},
        {"D500", 0x5004, MTP_DATATYPE_UINT8, 13, "RAW + JPEG Fine"},
        {"D80", 0x5004, MTP_DATATYPE_UINT8, 3, "RAW"},
        {"D80", 0x5004, MTP_DATATYPE_UINT8, 7, "unknown"},
        {"D810", 0xD05D, MTP_DATATYPE_UINT8, 2, "Normal Area AF"},
        {"D810", 0xD05D, MTP_DATATYPE_UINT8, 9, "9"},
        {"D810", 0xD05D, MTP_DATATYPE_STR, 0, "Face Detection AF"},
        {"D810", 0xD101, MTP_DATATYPE_UINT8, 1, "Connected"},
        {"D810", 0xD10C, MTP_DATATYPE_UINT8, 2, "Super Speed"},
        {"D810", 0xD161, MTP_DATATYPE_UINT8, 3, "MF (fixed)"},
        {"D810", 0xD161, MTP_DATATYPE_UINT8, 7, "unknown"},
        {"D810", 0xD1A2, MTP_DATATYPE_UINT8, 1, "enabled"},
        {"D810", 0xD1F0, MTP_DATATYPE_UINT8, 0, "disabled"},
        {"D810", 0xD1A3, MTP_DATATYPE_UINT8, 5, "5"},
        {"D810", 0xD1AC, MTP_DATATYPE_UINT8, 3, "XGA"},
        {"D810", 0xD1AC, MTP_DATATYPE_UINT8, 0, "0"},
        {"D810", 0x5007, MTP_DATATYPE_UINT16, 560, "5.6"},
    };
    // As in the event block test, a bare initialised device with its protocol set by hand.
    ASSERT_TRUE(mtp_device_initialise(device, nullptr, mtp_device_callbacks_t{}));
    initialised = true;
    device.protocol = MTP_PROTOCOL_NIKON;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.model) + " " + c.text);
        // The model is set before every row because one value can read differently per body:
        // quality 3 is TIFF on D810 but RAW on D80.
        device.model = mtp_model_from_cstr(MTP_MANUFACTURER_NIKON, string_make(c.model));
        mtp_datavalue_t value = {};
        mtp_datavalue_initialise(value, c.datatype);
        // Only the field that matches the datatype is set; the string row leaves the value as
        // mtp_datavalue_initialise left it.
        if (c.datatype == MTP_DATATYPE_UINT32)
            value.uint32 = static_cast<u32>(c.value);
        else if (c.datatype == MTP_DATATYPE_UINT16)
            value.uint16 = static_cast<u16>(c.value);
        else if (c.datatype == MTP_DATATYPE_UINT8)
            value.uint8 = static_cast<u8>(c.value);
        stringbuffer_t text;
        stringbuffer_initialise(text);
        // Unknown values fall back to "unknown" for some properties and to the plain number for
        // others, as in 9 for 0xD05D, 5 for 0xD1A3 and 0 for 0xD1AC; 560 for 0x5007 reads "5.6".
        mtp_nikon_compute_property_str(device, text, value, static_cast<mtp_property_t>(c.code));
        EXPECT_EQ(std::string(text.str, text.length), c.text);
        // The text and the value are released on every row, so no row reuses the previous one's
        // storage.
        stringbuffer_release(text);
        mtp_datavalue_release(value);
    }
}

// --- a maker that changes --------------------------------------------------------------------

TEST(NikonVendorState, ABodyWhoseDeviceInfoTurnsNikonGetsAStateOfItsOwn)
{
    // A camera whose DeviceInfo, read again after DeviceInfoChanged, names
    // another maker gets that maker's hooks; they must never work on the
    // record another vendor made (run under ASan with redzone=128 a write
    // past a smaller record shows at once).
    struct Case
    {
        // The reason for the row, used as its trace.
        const char* why;
        ptpsim::Personality personality;
        // The protocol the device must have after its first connection, before the maker changes.
        mtp_protocol_t before;
    };
    const Case cases[] = {
        {"Fujifilm: a small record of another vendor", ptpsim::Personality::kFujifilm, MTP_PROTOCOL_FUJIFILM},
        {"Canon: a large record of another vendor", ptpsim::Personality::kCanon, MTP_PROTOCOL_CANON},
        {"generic: no record at all", ptpsim::Personality::kGeneric, MTP_PROTOCOL_GENERIC},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Each row builds its own clock, log, folder, recorder and context, so nothing carries
        // over from one maker to the next.
        ptpsim::TestClock clock;
        lumivane_test::LogCapture log;
        lumivane_test::TempDir dir;
        ptpsim::DownloadRecorder recorder;
        mtp_context_t context = {};
        ASSERT_TRUE(mtp_context_initialise(context));
        // The kCanon personality needs its own camera class; the others are a plain Camera built
        // with their personality.
        std::unique_ptr<ptpsim::Camera> camera = c.personality == ptpsim::Personality::kCanon
                                                     ? std::make_unique<ptpsim::CanonCamera>()
                                                     : std::make_unique<ptpsim::Camera>(c.personality);
        mtp_device_t device = {};
        // The recorder's callbacks write downloads into the row's temporary folder.
        ASSERT_TRUE(mtp_device_initialise(device, &context, recorder.callbacks(*camera, dir.Path(), dir.Path())));
        camera->attach(device);
        ASSERT_TRUE(mtp_device_connect(device));
        ASSERT_EQ(device.protocol, c.before);
        // mtp_nikon_state gives null while the device's protocol belongs to another maker.
        EXPECT_EQ(mtp_nikon_state(device), nullptr);

        // The event comes first, then the body answers as a D810.
        mtp_device_handle(device, MTP_EVENT_DeviceInfoChanged, nullptr, 0);
        // From here the body answers as a D810.
        ptpsim::NikonCamera nikon(*camera, ptpsim::nikon_model("D810"));
        // The next update reads DeviceInfo again after the event, finds the maker changed and
        // installs the Nikon hooks with a state of their own.
        clock.advance_ms(1000);
        mtp_device_update(device);
        ASSERT_EQ(device.protocol, MTP_PROTOCOL_NIKON);
        mtp_nikon_state_t* state = mtp_nikon_state(device);
        ASSERT_NE(state, nullptr);
        // The new state carries D810's live view layout, the Disk storage index and an OK device
        // state, so it was built afresh and not read from the previous maker's record.
        EXPECT_EQ(state->liveview_jpeg_offset, 384);
        EXPECT_EQ(state->liveview_header_offset, 8);
        EXPECT_EQ(state->storage_index, MTP_NIKON_STORAGE_DISK);
        EXPECT_EQ(state->device_state, MTP_RESPONSE_OK);
        EXPECT_TRUE(log.Contains("Camera maker changed from"));
        // Polls, live view and a shot on the new record.
        ASSERT_TRUE(mtp_device_enable_liveview(device, true));
        for (int pass = 0; pass < 3; ++pass)
        {
            clock.advance_ms(1000);
            mtp_device_update(device);
        }
        EXPECT_TRUE(nikon.liveview_on());
        EXPECT_GT(device.liveview.frame.num_bytes, 0u);

        // The camera is detached before the device disconnects; disconnecting clears vendor_state,
        // and the device and context are released at the end of each row.
        camera->detach();
        mtp_device_disconnect(device);
        EXPECT_EQ(device.vendor_state, nullptr);
        mtp_device_release(device);
        mtp_context_release(context);
    }
}
