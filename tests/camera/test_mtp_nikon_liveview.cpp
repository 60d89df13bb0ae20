// Nikon live view and movies against the responder's bodies: the header
// decoded at each model's offset, the JPEG offset search, frames too short for
// their header, zoom by the model's ratio (an empty list included), the AF
// area saved and restored, manual-focus steps, moving the focus area, the
// exposure preview, the storage moved for live view, and movies that wait for
// the camera to become ready.
#include "support/ptpsim/ptpsim_nikon_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;
using ptpsim::NikonTest;

namespace
{
// The 6016x4016 sensor showing a 752x502 area around its centre.
ptpsim::NikonFrameHeader sensor_header()
{
    ptpsim::NikonFrameHeader header;
    header.width = 6016;
    header.height = 4016;
    header.area_width = 752;
    header.area_height = 502;
    header.centre_x = 3008;
    header.centre_y = 2008;
    return header;
}

std::string frame_text(const mtp_device_t& device)
{
    const memorybuffer_t& frame = device.liveview.frame;
    return std::string(reinterpret_cast<const char*>(frame.data), frame.num_bytes);
}

bool is_jpeg(const std::string& bytes)
{
    return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
           static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9;
}
} // namespace

// --- frames ---------------------------------------------------------------------------------

class NikonFrames : public NikonTest, public ::testing::WithParamInterface<const char*>
{
};

// Runs once per model listed below; each model's header sits at its own offset in the frame, so
// one sensor header must decode to the same size and zoom area on every body.
TEST_P(NikonFrames, HeaderIsDecodedAtTheModelsOffset)
{
    ASSERT_TRUE(Use(GetParam()));
    nikon->set_frame_header(sensor_header());
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    EXPECT_TRUE(nikon->liveview_on());
    // Taken before the step so that a new frame can be told apart by its bumped version.
    version_t before = device.liveview.frame_version;
    // Step returns the change flags gathered while the device is polled; both the frame flag and
    // the live-view flag are expected for the first frame, since its header is new.
    u32 flags = Step();
    EXPECT_TRUE(flags & MTP_CHANGE_LIVEVIEW_FRAME);
    EXPECT_TRUE(flags & MTP_CHANGE_LIVEVIEW);
    EXPECT_EQ(device.liveview.frame_width, 6016);
    EXPECT_EQ(device.liveview.frame_height, 4016);
    const mtp_rectangle_t& area = device.liveview.zoom_area;
    // The area is the centre minus and plus half the area size: 3008 - 752/2 = 2632, 2008 - 502/2
    // = 1757, 3008 + 376 = 3384, 2008 + 251 = 2259.
    EXPECT_EQ(area.left, 2632);
    EXPECT_EQ(area.top, 1757);
    EXPECT_EQ(area.right, 3384);
    EXPECT_EQ(area.bottom, 2259);
    EXPECT_NE(device.liveview.frame_version.version, before.version);
    std::string frame = frame_text(device);
    // The stored frame is only the JPEG, whose first and last markers must sit at its two ends, so
    // the header bytes in front of it are not kept.
    EXPECT_EQ(frame.size(), 4096u);
    EXPECT_TRUE(is_jpeg(frame));
    EXPECT_EQ(device.liveview.frame.data[frame.size()], 0); // the zero byte after it
    // The image lies where the model expects it, so no search is logged.
    EXPECT_FALSE(log.Contains("Liveview offset is invalid"));

    // The same picture again: only a new frame, no change of the live view.
    flags = Step();
    EXPECT_TRUE(flags & MTP_CHANGE_LIVEVIEW_FRAME);
    // The header decodes to the same values as before, which raises only the frame flag.
    EXPECT_FALSE(flags & MTP_CHANGE_LIVEVIEW);
}

// The lambda turns each model string into the test's name suffix, so a failure names the body.
INSTANTIATE_TEST_SUITE_P(Models, NikonFrames, ::testing::Values("D810", "D4", "D3x", "D500", "D5100", "D3200"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Each case first serves the image at 384, then moves it 8 bytes earlier to 376, so the stored
// offset must be found again by searching rather than kept.
TEST_F(NikonTest, JpegOffsetIsSearchedWhenTheModelsOffsetHoldsNone)
{
    struct Case
    {
        const char* why;
        uint16_t leading; // the header's first field, unused by the engine
    };
    // Each header start is a byte pattern that a search could take for an image, so a found offset
    // of 376 shows the search passed over the header.
    const Case cases[] = {
        {"a header of zeros", 0},
        // 00 01 02 reads as a TGA picture to a plain format sniffer: the
        // search must not stop in the header.
        {"a header starting 01 02", 0x0102},
        {"a header starting with a start-of-image marker", 0xFFD8},
    };
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        ptpsim::NikonFrameHeader header = sensor_header();
        header.leading = c.leading;
        nikon->set_frame_header(header);
        // The first step, with the image at 384, records 384 as the stored offset.
        nikon->set_frame_jpeg_offset(384);
        Step();
        EXPECT_EQ(State().liveview_jpeg_offset, 384);
        // Cleared so the log checks below see only the step with the moved image.
        log.Clear();

        nikon->set_frame_jpeg_offset(376);
        Step();
        // The stored 384 no longer holds an image; the engine says so and then logs where its
        // search found one.
        EXPECT_TRUE(log.Contains("Liveview offset is invalid"));
        EXPECT_TRUE(log.Contains("Liveview offset found at: 376"));
        EXPECT_EQ(State().liveview_jpeg_offset, 376);
        std::string frame = frame_text(device);
        // The frame at the found offset is cut as cleanly as at the model's own: 4096 bytes
        // holding a whole JPEG, and the header is still read.
        EXPECT_EQ(frame.size(), 4096u);
        EXPECT_TRUE(is_jpeg(frame));
        EXPECT_EQ(device.liveview.frame_width, 6016);

        // Later frames are only verified at the found offset.
        log.Clear();
        Step();
        // Neither the invalid-offset message nor the found message appears, since 376 now holds an
        // image.
        EXPECT_FALSE(log.Contains("Liveview offset"));
        EXPECT_EQ(State().liveview_jpeg_offset, 376);
    }
}

TEST_F(NikonTest, FrameWithoutAnImageKeepsSearching)
{
    ASSERT_TRUE(Use("D810"));
    nikon->set_frame_jpeg_offset(600); // beyond the 512 positions searched
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    Step();
    EXPECT_TRUE(log.Contains("Liveview offset is invalid"));
    EXPECT_FALSE(log.Contains("Liveview offset found at"));
    // When the search finds nothing, the stored offset stays 0, so the next frame starts the
    // search again.
    EXPECT_EQ(State().liveview_jpeg_offset, 0);
    log.Clear();
    Step();
    // The second step logs the invalid offset again because nothing was stored for it to reuse.
    EXPECT_TRUE(log.Contains("Liveview offset is invalid"));
}

// Calls the frame reader directly with hand-set offsets, so the frame's length can be cut at exact
// bytes around the header's end.
TEST_F(NikonTest, HeaderIsReadOnlyWhenTheFrameHoldsAllOfIt)
{
    struct Case
    {
        const char* name;
        i32 header_offset;
        i32 jpeg_offset;
        size_t length;
        bool header_read;
        size_t frame_bytes; // 0: the frame is not stored
    };
    // The header here is 42 bytes: at offset 8 it ends at 50, at offset 0 at 42, so one byte short
    // leaves it unread. Stored bytes are the length minus the JPEG offset, as 45 - 20 = 25 and 42
    // - 10 = 32.
    const Case cases[] = {
        {"frame ends inside the header", 8, 20, 45, false, 25},
        {"frame ends with the header", 8, 20, 50, true, 30},
        {"header at 0, frame of 41 bytes", 0, 10, 41, false, 31},
        {"header at 0, frame of 42 bytes", 0, 10, 42, true, 32},
        // No image anywhere: the block is shown from 0, header and all.
        {"JPEG offset at the end of the frame", 0, 64, 64, true, 64},
        {"empty frame", 8, 384, 0, false, 0},
    };
    // The device is set up with a null first argument and empty callbacks, since only the frame
    // reader runs here, and the fixture's initialised flag is set to match.
    ASSERT_TRUE(mtp_device_initialise(device, nullptr, mtp_device_callbacks_t{}));
    initialised = true;
    // The Nikon state lives on the stack, and the device points at it for the length of the loop.
    mtp_nikon_state_t state = {};
    device.vendor_state = &state;
    device.vendor_state_release = mtp_nikon_state_release;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        state.liveview_header_offset = c.header_offset;
        state.liveview_jpeg_offset = c.jpeg_offset;
        // The width and stored frame are reset so each case's result comes only from its own
        // frame.
        device.liveview.frame_width = 0;
        memorybuffer_set(device.liveview.frame, nullptr, 0);
        ptpsim::NikonFrameHeader header = sensor_header();
        ptpsim::Bytes bytes = ptpsim::nikon_liveview_frame(header, static_cast<uint32_t>(c.header_offset),
                                                           static_cast<uint32_t>(c.jpeg_offset), 64, 1);
        // The built frame is cut to the case's length; 0 leaves it empty.
        bytes.resize(c.length);
        // Exactly the frame's bytes, so that reading past them is caught.
        mtp_buffer_t block;
        mtp_buffer_initialise(block);
        // An empty case leaves the block unallocated, so the reader gets a block with no bytes.
        if (c.length)
        {
            ASSERT_TRUE(mtp_buffer_allocate(block, c.length));
            std::copy(bytes.begin(), bytes.end(), block.data);
        }
        mtp_nikon_read_liveview_frame(device, block);
        EXPECT_EQ(device.liveview.frame_width, c.header_read ? 6016 : 0);
        EXPECT_EQ(device.liveview.frame.num_bytes, c.frame_bytes);
        mtp_buffer_release(block);
    }
    // Unhooked before the stack state goes out of scope, so the device keeps no pointer to it.
    device.vendor_state = nullptr;
    device.vendor_state_release = nullptr;
}

// The same cut as the first row above, served over the simulated camera: a frame ending at 45
// while the header needs bytes up to 50.
TEST_F(NikonTest, FrameCutInsideItsHeaderIsShownWithoutIt)
{
    ASSERT_TRUE(Use("D810"));
    nikon->set_frame_header(sensor_header());
    nikon->set_frame_jpeg_offset(20);
    nikon->set_frame_length(45); // the header would run to byte 50
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    EXPECT_TRUE(Step() & MTP_CHANGE_LIVEVIEW_FRAME);
    // The image at 20 is not at the model's offset, so it is found by the search.
    EXPECT_TRUE(log.Contains("Liveview offset found at: 20"));
    // 45 - 20 = 25 bytes of image are stored, and the header, left unread, sets no width.
    EXPECT_EQ(device.liveview.frame.num_bytes, 25u);
    EXPECT_EQ(device.liveview.frame_width, 0);
}

TEST_F(NikonTest, NoFrameIsFetchedWhileTheCameraIsNotReady)
{
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    // The live-view check and the frame each ask DeviceReady.
    nikon->script_ready({ptpsim::kRespOK, ptpsim::kRespDeviceBusy});
    // Counted before the download so the check below shows that no frame request was made.
    int frames = camera.calls(ptpsim::kNikonOpGetLiveViewImage);
    // Clears any pending flags, so the check below sees only what this download raised.
    TakeFlags();
    Locked([&] { mtp_nikon_download_liveview(device); });
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpGetLiveViewImage), frames);
    EXPECT_FALSE(TakeFlags() & MTP_CHANGE_LIVEVIEW_FRAME);
}

// --- zoom ----------------------------------------------------------------------------------------

struct ZoomCase
{
    const char* name;
    const char* model;
    std::vector<int64_t> ratios; // the camera's list; empty: the model's own
    // Needed because an empty ratios list otherwise means keeping the model's own list; this flag
    // asks for the camera to report a truly empty one.
    bool empty_list;
    bool zoomed; // the answer zooming in
    int64_t value;
};

class NikonZoom : public NikonTest, public ::testing::WithParamInterface<ZoomCase>
{
};

TEST_P(NikonZoom, ZoomSelectsTheModelsRatio)
{
    const ZoomCase& c = GetParam();
    ASSERT_TRUE(Use(c.model, [&](ptpsim::NikonModel& model) {
        // The model's list is replaced only when the case gives one, or asks for an empty one.
        if (!c.ratios.empty() || c.empty_list)
            model.zoom_ratios = c.ratios;
    }));
    EXPECT_EQ(mtp_device_zoom_liveview(device, true), c.zoomed);
    EXPECT_EQ(device.liveview.zoomed, c.zoomed);
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropLiveViewImageZoomRatio).bits, static_cast<uint64_t>(c.value));
    // A refused zoom leaves nothing to undo.
    if (!c.zoomed)
        return;
    EXPECT_TRUE(mtp_device_zoom_liveview(device, false));
    EXPECT_FALSE(device.liveview.zoomed);
    // Zooming out writes ratio 0 whatever ratio was used to zoom in.
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropLiveViewImageZoomRatio).bits, 0u);
}

// D4 and D810 pick their own ratios, 4 and 6. D3200 takes the last of 0 to 4. D810 without 6 in
// its list falls back to the last entry, 3.
INSTANTIATE_TEST_SUITE_P(Rules, NikonZoom,
                         ::testing::Values(ZoomCase{"D4_selects_4", "D4", {}, false, true, 4},
                                           ZoomCase{"D810_selects_6", "D810", {}, false, true, 6},
                                           // Ratio -1: the largest the camera offers.
                                           ZoomCase{"D3200_takes_the_last", "D3200", {0, 1, 2, 3, 4}, false, true, 4},
                                           // The model's ratio missing from the list: the last one.
                                           ZoomCase{"D810_without_6", "D810", {0, 1, 2, 3}, false, true, 3},
                                           // Nothing to select: nothing is written.
                                           ZoomCase{"empty_list", "D810", {}, true, false, 0}),
                         [](const ::testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

// --- AF area, manual focus, focus area, preview ------------------------------------------------------------

TEST_F(NikonTest, LiveViewAfAreaIsSavedAndRestored)
{
    ASSERT_TRUE(Use("D810"));
    // Starts the body in AF area mode 3, the value that must be saved and later put back.
    camera.change_property(ptpsim::kNikonPropAfAtLiveView, ptpsim::Value::integer(3), false);
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    Step(6000); // past the idle live-view check
    // Live view switches the AF area to 2 and keeps the user's 3 in the state.
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropAfAtLiveView).bits, 2u);
    EXPECT_EQ(State().saved_liveview_af_mode, 3);
    EXPECT_TRUE(log.Contains("Nikon liveview AF area mode set to: Normal Area AF"));
    // Checks while live view runs leave the saved mode alone.
    Step(1000);
    EXPECT_EQ(State().saved_liveview_af_mode, 3);

    ASSERT_TRUE(mtp_device_enable_liveview(device, false));
    EXPECT_FALSE(nikon->liveview_on());
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropAfAtLiveView).bits, 3u);
    // -1 marks that no AF mode is saved any more, once 3 has been written back.
    EXPECT_EQ(State().saved_liveview_af_mode, -1);
}

TEST_F(NikonTest, ManualFocusSteps)
{
    struct Case
    {
        i32 step;
        bool sent;
        uint32_t direction;
        uint32_t amount;
    };
    // Steps 1, 2 and 3 drive 20, 80 and 800 units; a positive step uses direction 1 and a negative
    // one direction 2. Steps 0, 4 and -7 are refused and send nothing.
    const Case cases[] = {{1, true, 1, 20},  {-1, true, 2, 20},  {2, true, 1, 80}, {-2, true, 2, 80},
                          {3, true, 1, 800}, {-3, true, 2, 800}, {0, false, 0, 0}, {4, false, 0, 0},
                          {-7, false, 0, 0}};
    ASSERT_TRUE(Use("D3200")); // its MfDrive is hidden from DeviceInfo and put back
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.step);
        // Counted before each case so that exactly one new drive, or none, is checked.
        size_t before = nikon->mf_drives().size();
        EXPECT_EQ(mtp_device_focus_liveview(device, c.step), c.sent);
        std::vector<std::pair<uint32_t, uint32_t>> drives = nikon->mf_drives();
        ASSERT_EQ(drives.size(), before + (c.sent ? 1 : 0));
        if (c.sent)
        {
            EXPECT_EQ(drives.back(), std::make_pair(c.direction, c.amount));
        }
    }
}

TEST_F(NikonTest, FocusAreaMovesFromTheLastFramesCentre)
{
    ASSERT_TRUE(Use("D810"));
    nikon->set_frame_header(sensor_header());
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    // One frame is taken first, so the sensor centre 3008,2008 is known to the engine.
    Step();
    ASSERT_TRUE(mtp_device_move_liveview(device, 10, -20));
    // Both moves start from the frame's centre, not from the previous move: 3008 + 10 = 3018 and
    // 2008 - 20 = 1988 first, then 3008 - 4000 is below zero and is clamped to 0.
    ASSERT_TRUE(mtp_device_move_liveview(device, -4000, 0));
    std::vector<std::pair<uint32_t, uint32_t>> moves = nikon->af_area_moves();
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], std::make_pair(3018u, 1988u));
    EXPECT_EQ(moves[1], std::make_pair(0u, 2008u)); // nothing left of the sensor
}

TEST_F(NikonTest, ExposurePreviewServesAsDepthOfField)
{
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(device.liveview.dof_supported);
    EXPECT_TRUE(mtp_device_enable_dof(device, true));
    EXPECT_TRUE(device.liveview.dof_on);
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropLiveViewExposurePreview).bits, 1u);
    // The next SetDevicePropValue is refused once, so switching the preview off fails and the
    // device still reports it on.
    camera.fail(ptpsim::kOpSetDevicePropValue, ptpsim::kRespAccessDenied, 1);
    EXPECT_FALSE(mtp_device_enable_dof(device, false));
    EXPECT_TRUE(device.liveview.dof_on);
    // The single refusal is used up, so the same request now goes through.
    EXPECT_TRUE(mtp_device_enable_dof(device, false));
    EXPECT_FALSE(device.liveview.dof_on);
}

// --- storage during live view ------------------------------------------------------------------------------------

TEST_F(NikonTest, LiveViewOnABodyWithoutCaptureInMediaStoresToItsMemory)
{
    ASSERT_TRUE(Use("D5100"));
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "Card")));
    Step();
    // With Card chosen, the camera's RecordingMedia is 0 before live view.
    ASSERT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits, 0u);

    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    // This body starts live view with RecordingMedia 1 and marks the storage as overridden, with
    // live-view size 2.
    EXPECT_EQ(nikon->media_at_liveview_start(), 1);
    EXPECT_TRUE(State().storage_override);
    EXPECT_TRUE(log.Contains("Nikon liveview size set to: 2"));
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropLiveViewImageSize).bits, 2u);
    Step();
    // The camera's storage is the live view's while it runs.
    EXPECT_FALSE(Property(MTP_CAMERAPROPERTY_STORAGEMODE).supported);

    ASSERT_TRUE(mtp_device_enable_liveview(device, false));
    EXPECT_FALSE(State().storage_override);
    Step();
    // Ending live view clears the override, and the storage mode can be set again after the next
    // step.
    EXPECT_TRUE(Property(MTP_CAMERAPROPERTY_STORAGEMODE).supported);
    // The user's mode, not the live view's.
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), "Card");
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits, 0u);
}

TEST_F(NikonTest, LiveViewOnABodyWithCaptureInMediaKeepsItsStorage)
{
    // This body keeps RecordingMedia 0 at live-view start, with no override, and uses size 3.
    ASSERT_TRUE(Use("D500"));
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, "Card")));
    Step();
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    EXPECT_EQ(nikon->media_at_liveview_start(), 0);
    EXPECT_FALSE(State().storage_override);
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropLiveViewImageSize).bits, 3u); // XGA
}

// --- the user's storage mode after live view and movies -----------------------------------------------------------

enum class StorageScenario
{
    kLiveView,          // live view on and off
    kMovieInLiveView,   // a movie started and stopped with live view on
    kMovieAlone,        // a movie that switched live view on for itself
    kMovieDropped,      // a movie that ended when the camera dropped live view
};

struct StorageRestoreCase
{
    const char* model;
    const char* mode;
    uint64_t media;      // RecordingMedia for the mode: Both is emulated on the card without its own value
    StorageScenario scenario;
};

class NikonStorageRestore : public NikonTest, public ::testing::WithParamInterface<StorageRestoreCase>
{
};

TEST_P(NikonStorageRestore, TheUsersModeComesBack)
{
    const StorageRestoreCase& c = GetParam();
    ASSERT_TRUE(Use(c.model));
    ASSERT_TRUE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE,
                                              IndexOf(MTP_CAMERAPROPERTY_STORAGEMODE, c.mode)));
    Step();
    ASSERT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), c.mode);
    // Recorded before the scenario, so the end checks show download and JPEG-only come back as the
    // user set them.
    const bool download = device.download;
    const bool jpeg_only = device.jpeg_only;
    // A body without InitiateCaptureRecInMedia shoots from live view into its memory only.
    const bool memory_in_liveview = std::string(c.model) == "D5100";

    switch (c.scenario)
    {
    case StorageScenario::kLiveView:
        ASSERT_TRUE(mtp_device_enable_liveview(device, true));
        // A live-view start on D5100 writes RecordingMedia 1; other bodies start with the mode's
        // own value.
        EXPECT_EQ(nikon->media_at_liveview_start(), memory_in_liveview ? 1 : static_cast<int64_t>(c.media));
        Step();
        ASSERT_TRUE(mtp_device_enable_liveview(device, false));
        break;
    case StorageScenario::kMovieInLiveView:
        ASSERT_TRUE(mtp_device_enable_liveview(device, true));
        ASSERT_TRUE(mtp_device_enable_video(device, true));
        // A movie always starts with RecordingMedia 0, whatever the user's mode.
        EXPECT_EQ(nikon->media_at_movie_start(), 0);
        Step();
        ASSERT_TRUE(mtp_device_enable_video(device, false));
        // Live view goes on: on such a body back into the memory.
        EXPECT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits,
                  memory_in_liveview ? 1u : c.media);
        Step();
        ASSERT_TRUE(mtp_device_enable_liveview(device, false));
        break;
    case StorageScenario::kMovieAlone:
        ASSERT_TRUE(mtp_device_enable_video(device, true));
        // The poll starts the movie that is waiting for live view to come up.
        Locked([&] { mtp_nikon_poll(device); });
        ASSERT_TRUE(device.video.recording);
        EXPECT_EQ(nikon->media_at_movie_start(), 0);
        ASSERT_TRUE(mtp_device_enable_video(device, false));
        EXPECT_FALSE(nikon->liveview_on());
        break;
    case StorageScenario::kMovieDropped:
        ASSERT_TRUE(mtp_device_enable_video(device, true));
        Locked([&] { mtp_nikon_poll(device); });
        ASSERT_TRUE(device.video.recording);
        // The camera reports live view off; the step past the idle check must end the movie.
        camera.change_property(ptpsim::kNikonPropLiveViewStatus, ptpsim::Value::integer(0), false);
        Step(6000);
        ASSERT_FALSE(device.video.recording);
        break;
    }
    // One more step so the restored mode is reported before it is checked.
    Step();
    EXPECT_FALSE(State().storage_override);
    EXPECT_TRUE(Property(MTP_CAMERAPROPERTY_STORAGEMODE).supported);
    EXPECT_EQ(Name(MTP_CAMERAPROPERTY_STORAGEMODE), c.mode);
    // Every scenario ends with the user's mode and its RecordingMedia back, and no override left.
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits, c.media);
    EXPECT_EQ(device.download, download);
    EXPECT_EQ(device.jpeg_only, jpeg_only);
}

// Eight model and mode pairs times four scenarios give 32 cases. On D5100, Both has RecordingMedia
// 0.
std::vector<StorageRestoreCase> storage_restore_cases()
{
    struct Mode
    {
        const char* model;
        const char* mode;
        uint64_t media;
    };
    const Mode modes[] = {
        {"D810", "Card", 0}, {"D810", "Disk", 1}, {"D810", "Both", 2}, {"D810", "JPEG", 0},
        {"D5100", "Card", 0}, {"D5100", "Disk", 1}, {"D5100", "Both", 0}, {"D5100", "JPEG", 0},
    };
    const StorageScenario scenarios[] = {StorageScenario::kLiveView, StorageScenario::kMovieInLiveView,
                                         StorageScenario::kMovieAlone, StorageScenario::kMovieDropped};
    std::vector<StorageRestoreCase> cases;
    for (const Mode& m : modes)
        for (StorageScenario scenario : scenarios)
            cases.push_back({m.model, m.mode, m.media, scenario});
    return cases;
}

std::string storage_restore_name(const ::testing::TestParamInfo<StorageRestoreCase>& info)
{
    // Indexed by the enum's value, so this order must follow the declaration of StorageScenario.
    const char* scenarios[] = {"LiveView", "MovieInLiveView", "MovieAlone", "MovieDropped"};
    return std::string(info.param.model) + "_" + info.param.mode + "_" +
           scenarios[static_cast<int>(info.param.scenario)];
}

INSTANTIATE_TEST_SUITE_P(ModesAndScenarios, NikonStorageRestore, ::testing::ValuesIn(storage_restore_cases()),
                         storage_restore_name);

// --- movies --------------------------------------------------------------------------------------------------------

TEST_F(NikonTest, MovieWaitsThroughDeviceBusyAndStartsOnOk)
{
    ASSERT_TRUE(Use("D810"));
    ASSERT_FALSE(device.liveview.on);
    ASSERT_TRUE(device.video.supported);
    // With live view off, asking for a movie first switches live view on and leaves the movie
    // pending, without sending the start.
    EXPECT_TRUE(mtp_device_enable_video(device, true));
    EXPECT_TRUE(nikon->liveview_on());
    EXPECT_TRUE(device.video.vendor_flag0); // pending
    EXPECT_FALSE(device.video.recording);
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpStartMovieRecInCard), 0);

    // A busy answer to the ready check keeps the movie pending and sends no start.
    nikon->script_ready({ptpsim::kRespDeviceBusy});
    Locked([&] { mtp_nikon_poll(device); });
    EXPECT_TRUE(device.video.vendor_flag0);
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpStartMovieRecInCard), 0);

    TakeFlags();
    // With the busy answer used up, this poll finds the camera ready and sends the start.
    Locked([&] { mtp_nikon_poll(device); });
    EXPECT_TRUE(nikon->movie_recording());
    EXPECT_EQ(nikon->media_at_movie_start(), 0); // movies go to the card
    EXPECT_TRUE(device.video.recording);
    EXPECT_TRUE(device.video.vendor_flag1);
    // Recording sets vendor_flag1 and clears the pending vendor_flag0, and MTP_CHANGE_VIDEO is
    // raised.
    EXPECT_FALSE(device.video.vendor_flag0);
    EXPECT_TRUE(TakeFlags() & MTP_CHANGE_VIDEO);

    // Stopping ends the live view that the movie switched on.
    EXPECT_TRUE(mtp_device_enable_video(device, false));
    EXPECT_FALSE(nikon->movie_recording());
    EXPECT_FALSE(nikon->liveview_on());
    EXPECT_FALSE(device.video.recording);
    // The override set up for the movie's live view is cleared as well.
    EXPECT_FALSE(State().storage_override);
}

TEST_F(NikonTest, MovieWithLiveViewOnStartsAtOnceAndLeavesLiveViewOn)
{
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    // Live view is already on, so the movie starts within this call with no pending step.
    EXPECT_TRUE(mtp_device_enable_video(device, true));
    EXPECT_TRUE(nikon->movie_recording());
    EXPECT_TRUE(device.video.recording);
    EXPECT_EQ(camera.property_value(ptpsim::kNikonPropRecordingMedia).bits, 0u);
    EXPECT_TRUE(mtp_device_enable_video(device, false));
    // Live view was the user's, so stopping the movie leaves it running.
    EXPECT_TRUE(nikon->liveview_on());
}

TEST_F(NikonTest, PendingMovieIsDroppedByAnErrorAndFailsWhenRefused)
{
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(mtp_device_enable_video(device, true));
    // A general error to the ready check drops the pending movie without sending the start.
    nikon->script_ready({ptpsim::kRespGeneralError});
    Locked([&] { mtp_nikon_poll(device); });
    EXPECT_FALSE(device.video.vendor_flag0);
    EXPECT_FALSE(device.video.recording);
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpStartMovieRecInCard), 0);

    // Pending again (live view off first); the camera refuses the start.
    ASSERT_TRUE(mtp_device_enable_liveview(device, false));
    ASSERT_TRUE(mtp_device_enable_video(device, true));
    ASSERT_TRUE(device.video.vendor_flag0);
    // The next start request is refused once, so the pending movie fails rather than recording.
    camera.fail(ptpsim::kNikonOpStartMovieRecInCard, ptpsim::kRespAccessDenied, 1);
    Locked([&] { mtp_nikon_poll(device); });
    EXPECT_FALSE(device.video.recording);
    EXPECT_FALSE(device.video.vendor_flag1);
    // The failed start clears vendor_flag1, and the storage override is removed.
    EXPECT_FALSE(State().storage_override);
}

TEST_F(NikonTest, LiveViewTheCameraDroppedComesBack)
{
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    // A menu on the camera ends live view.
    camera.change_property(ptpsim::kNikonPropLiveViewStatus, ptpsim::Value::integer(0), false);
    // Counted before the steps, so exactly one new live-view start is expected.
    int starts = camera.calls(ptpsim::kNikonOpStartLiveView);
    // Within 1000 the dropped live view is noticed and reported.
    EXPECT_TRUE(Step(1000) & MTP_CHANGE_LIVEVIEW);
    EXPECT_FALSE(device.liveview.on);
    // The user still wants it: the next check switches it on again.
    Step(6000);
    // The later check sends a single start, and live view is on again both on the camera and in
    // the device.
    EXPECT_EQ(camera.calls(ptpsim::kNikonOpStartLiveView), starts + 1);
    EXPECT_TRUE(nikon->liveview_on());
    EXPECT_TRUE(device.liveview.on);
}

TEST_F(NikonTest, MovieEndsWhenTheCameraDropsItsLiveView)
{
    ASSERT_TRUE(Use("D810"));
    ASSERT_TRUE(mtp_device_enable_video(device, true));
    Locked([&] { mtp_nikon_poll(device); });
    ASSERT_TRUE(device.video.recording);
    // Live view ends on the camera while the movie records, which must end the movie too.
    camera.change_property(ptpsim::kNikonPropLiveViewStatus, ptpsim::Value::integer(0), false);
    u32 flags = Step(6000); // past the idle movie check
    EXPECT_FALSE(device.liveview.on);
    EXPECT_FALSE(device.video.recording);
    EXPECT_TRUE(flags & MTP_CHANGE_VIDEO);
    // The movie ends with MTP_CHANGE_VIDEO and leaves no storage override behind.
    EXPECT_FALSE(State().storage_override);
}
