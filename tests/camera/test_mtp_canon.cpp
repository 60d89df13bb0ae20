// The Canon EOS extension's connection, events, properties and storage
// against the responder's Canon body: the state after connecting, the hook
// table per body, the GetEvent record walk with malformed sizes, new objects
// and transfer requests per storage mode, acknowledgement and cancelling,
// descriptions from the available lists, image formats, the custom-function
// walk and mirror lock-up, storage slots, the no-card rule, the drive-mode
// override and the battery.
#include "test_mtp_canon_rig.h"

#include "orvo/camera/mtp_generic.h"
#include "orvo/camera/mtp_photofile.h"
#include "orvo/camera/src/mtp_photofile_internal.h"
#include "orvo/core/core_hash.h"
#include "support/support_failing_allocator.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace orvo;
using canon_test::Rig;
using ptpsim::Bytes;
using ptpsim::Encoder;

namespace
{
// Reads the whole file as binary into a string; a file that cannot be opened gives an empty
// string, so a comparison with photo bytes fails instead of throwing.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the engine's own compute_hash over the bytes and returns its text, so a finished download's
// reported hash can be compared with the camera object's.
std::string hash_of(const Bytes& bytes)
{
    stringbuffer_t hash;
    stringbuffer_initialise(hash);
    compute_hash(hash, bytes.data(), bytes.size());
    std::string text(hash.str, hash.length);
    stringbuffer_release(hash);
    return text;
}

// Joins record byte strings in order, to build one event payload that holds several records.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Encodes an object-added record: handle, a fixed second word, format and size among fixed zero
// fields, then the file name with a terminating zero byte. The Ex2 type carries one more 32-bit
// word before the name, which puts its name 4 bytes later, as one walk case checks.
Bytes object_added(u32 type, u32 handle, u16 format, u32 size, const std::string& name)
{
    Encoder e;
    e.u32(handle).u32(0x00010001).u16(format).u16(0).u32(0).u32(0).u32(size).u32(0).u32(0);
    if (type == ptpsim::kEvCanonObjectAddedEx2)
        e.u32(0);
    e.bytes(name.data(), name.size()).u8(0);
    return ptpsim::canon_record(type, e.take());
}

// Encodes a transfer-request record carrying the handle, the format and, after fixed zero fields,
// the size.
Bytes transfer_request(u32 handle, u16 format, u32 size)
{
    return ptpsim::canon_record(ptpsim::kEvCanonRequestObjectTransfer,
                                Encoder().u32(handle).u16(format).u16(0).u32(0).u32(size).take());
}

u32 word(const Bytes& bytes, size_t at)
{
    // Reads a little-endian 32-bit word. The top byte is cast to u32 before the shift by 24, so a
    // byte of 0x80 or more does not shift into the sign of an int.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<u32>(bytes[at + 3]) << 24;
}

// The SetDevicePropValueEx records the camera received for one code (a
// record of the custom functions counts for mirror lock-up's).
std::vector<Bytes> records_for(ptpsim::CanonCamera& camera, u32 code)
{
    std::vector<Bytes> records;
    // Offset 0 of each record is its size and offset 4 its property code; matching on offset 4
    // selects the writes for one code.
    for (const Bytes& record : camera.setex_records())
        if (word(record, 4) == code)
            records.push_back(record);
    return records;
}
} // namespace

// --- connecting -------------------------------------------------------------------------------------

TEST(CanonExtension, ConnectingLeavesTheBodyInRemoteAndEventModeWritingToTheComputer)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // The vendor protocol is chosen at connect, and events are polled rather than handled one by
    // one, as the hooks test shows with a poll hook and no handle_event.
    EXPECT_EQ(rig.device.protocol, MTP_PROTOCOL_CANON);
    EXPECT_TRUE(rig.device.events_by_polling);
    EXPECT_TRUE(rig.camera.remote_mode());
    EXPECT_TRUE(rig.camera.event_mode());
    EXPECT_GE(rig.camera.capacity_reports(), 1);
    EXPECT_EQ(rig.camera.capacity_parameters(), (std::vector<uint32_t>{0x4FFFFFFF, 0x1000, 1}));
    // Destination 4 is the computer: the storage-mode name is "Disk" and the storage index 1, the
    // second name.
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonCaptureDestination), 4u);
    EXPECT_EQ(rig.State().storage_index, 1);
    EXPECT_EQ(rig.State().first_capture_destination, 1);
    EXPECT_TRUE(rig.device.host_only);
    EXPECT_TRUE(rig.device.camera_storage_mode);
    const mtp_cameraproperty_t& storage = rig.device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE];
    EXPECT_EQ(canon_test::names_of(storage), (std::vector<std::string>{"Card", "Disk", "Both", "JPEG"}));
    EXPECT_STREQ(storage.current_name.str, "Disk");
    // The serial number comes from the body's own property, trimmed.
    EXPECT_STREQ(rig.device.deviceinfo.serial_number.str, "83021001234");
    // The custom functions hold mirror lock-up, in group 3.
    EXPECT_EQ(rig.State().mirror_function_id, 0x60F);
    EXPECT_EQ(rig.State().mirror_function_group, 3);
    EXPECT_TRUE(rig.device.mirrorlockup.supported);
    // The default frame size is taken from the connected body's properties during connect.
    EXPECT_EQ(rig.State().default_frame_width, 5760u);
    EXPECT_EQ(rig.State().default_frame_height, 3840u);
    EXPECT_EQ(rig.device.power.source, MTP_POWERSOURCE_BATTERY);
    EXPECT_EQ(rig.device.power.level, 80);
    EXPECT_EQ(canon_test::names_of(rig.device.cameraproperties[MTP_CAMERAPROPERTY_SHUTTERSPEED]),
              (std::vector<std::string>{"Bulb", "30", "1/60", "1/125"}));
    EXPECT_STREQ(rig.device.cameraproperties[MTP_CAMERAPROPERTY_SHUTTERSPEED].current_name.str, "1/125");
    EXPECT_STREQ(rig.device.cameraproperties[MTP_CAMERAPROPERTY_QUALITY].current_name.str, "JPEG Fine Large");

    // Disconnecting takes the body out of remote and event mode and frees the vendor state.
    mtp_device_disconnect(rig.device);
    EXPECT_FALSE(rig.camera.remote_mode());
    EXPECT_FALSE(rig.camera.event_mode());
    EXPECT_EQ(rig.device.vendor_state, nullptr);
}

TEST(CanonExtension, HooksFollowTheOperationsTheBodyLists)
{
    struct Case
    {
        const char* why;
        std::vector<uint16_t> unlisted;
        bool (*capture)(mtp_device_t&);
        bool (*focus)(mtp_device_t&);
        bool bulb;
    };
    // The unlisted operations choose the hooks. Without 0x9154 (DoAf, as the case says) focus uses
    // the v2 function. Without 0x9128 and 0x9129, capture uses the legacy release and bulb is
    // unsupported. Without all three there is no focus hook. Poll, battery, live view and video
    // are the same for every case.
    const Case cases[] = {
        {"a current body", {}, mtp_canon_capture, mtp_canon_focus_v1, true},
        {"a body without DoAf focuses by half press", {0x9154}, mtp_canon_capture, mtp_canon_focus_v2, true},
        {"a legacy body releases with RemoteRelease", {0x9128, 0x9129}, mtp_canon_legacy_capture, mtp_canon_focus_v1,
         false},
        {"neither DoAf nor the button", {0x9128, 0x9129, 0x9154}, mtp_canon_legacy_capture, nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        // Operations are removed before Connect, so the connect sees only the shorter operation
        // list when it installs the hooks.
        rig.camera.unlist_operations(c.unlisted);
        ASSERT_TRUE(rig.Connect());
        EXPECT_EQ(rig.device.hooks.capture, c.capture);
        EXPECT_EQ(rig.device.hooks.focus, c.focus);
        EXPECT_EQ(rig.device.bulb.supported, c.bulb);
        EXPECT_EQ(rig.device.hooks.poll, &mtp_canon_poll);
        EXPECT_EQ(rig.device.hooks.handle_event, nullptr);
        EXPECT_EQ(rig.device.hooks.check_battery, &mtp_canon_check_battery);
        EXPECT_TRUE(rig.device.liveview.supported);
        EXPECT_NE(rig.device.hooks.enable_video, nullptr);
    }
}

// --- the record walk ---------------------------------------------------------------------------------

TEST(CanonExtension, EventRecordsAreWalkedWithinTheirBytes)
{
    struct Case
    {
        const char* why;
        Bytes data;
        std::vector<std::string> logged;
        std::vector<std::string> not_logged;
    };
    // A well-formed status record with the value 1, used after the malformed records to show that
    // the walk goes on.
    Bytes status = ptpsim::canon_record(ptpsim::kEvCanonCameraStatusChanged, ptpsim::canon_u32(1));
    // This declares a size of 4, below the 8-byte record header, and carries no payload.
    Bytes small = Encoder().u32(4).u32(ptpsim::kEvCanonCameraStatusChanged).take();
    // This declares 100 bytes while only 12 exist, so the walk must cut it to the 12 that remain
    // and still read the value 7.
    Bytes large = Encoder().u32(100).u32(ptpsim::kEvCanonCameraStatusChanged).u32(7).take();
    // In the second case the bad size is logged, the 8 bytes are read as a record with no payload
    // (logged invalid), and the walk then reaches the real status record. Records of other types,
    // such as 0x4004, go through the generic event path.
    const Case cases[] = {
        {"a lone terminator holds no record", ptpsim::canon_terminator(), {}, {"Canon event"}},
        {"a size below 8 is logged and read as an 8-byte record",
         concat({small, status, ptpsim::canon_terminator()}),
         {"Canon event size mismatch: 4 (expected >= 8)", "Canon event invalid: Canon_CameraStatusChanged",
          "Canon event: Canon_CameraStatusChanged - 1"},
         {}},
        {"a size beyond the data is cut to the rest",
         large,
         {"Canon event size mismatch: 100 (expected <= 12)", "Canon event: Canon_CameraStatusChanged - 7"},
         {}},
        {"ObjectAddedEx2 names its file 4 bytes later than ObjectAddedEx",
         concat({object_added(ptpsim::kEvCanonObjectAddedEx, 0x100, 0x3801, 5000, "IMG_0001.JPG"),
                 object_added(ptpsim::kEvCanonObjectAddedEx2, 0x101, 0x3801, 6000, "IMG_0002.JPG")}),
         {"Canon_ObjectAddedEx (num_bytes: 5000, name: 'IMG_0001.JPG')",
          "Canon_ObjectAddedEx2 (num_bytes: 6000, name: 'IMG_0002.JPG')"},
         {}},
        {"an object record of 2 bytes is invalid",
         ptpsim::canon_record(ptpsim::kEvCanonObjectAddedEx2, {1, 2}),
         {"Canon event invalid: Canon_ObjectAddedEx2"},
         {}},
        {"other records take the generic event path",
         ptpsim::canon_record(0x4004, ptpsim::canon_u32(0x00020001)),
         {"MTP event: StoreAdded - 20001"},
         {}},
        {"a terminator followed by more records goes on",
         concat({ptpsim::canon_terminator(), status}),
         {"Canon event: Canon_CameraStatusChanged - 1"},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        // Debug logging is enabled only after Connect and the log cleared, so only lines from the
        // decoded records are checked.
        log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // its events' lines are at Debug
        rig.log.Clear();
        // Decode feeds the bytes straight to the record walk without a poll.
        rig.Decode(c.data);
        for (const std::string& text : c.logged)
            EXPECT_TRUE(rig.log.Contains(text)) << text;
        for (const std::string& text : c.not_logged)
            EXPECT_FALSE(rig.log.Contains(text)) << text;
    }
}

TEST(CanonExtension, CameraStatusAndStoreEventsReachTheDevice)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // Two records are queued for the next poll: a status record with the value 1, and a generic
    // store event carrying a storage id.
    rig.camera.queue_record(ptpsim::canon_record(ptpsim::kEvCanonCameraStatusChanged, ptpsim::canon_u32(1)));
    rig.camera.queue_record(ptpsim::canon_record(0x4004, ptpsim::canon_u32(0x00020001)));
    // The simulator reports two storages, so the card count requested by the store event can be
    // seen to follow.
    rig.camera.set_storages({0x00010001, 0x00020001});
    rig.Update();
    EXPECT_EQ(rig.State().camera_status, 1u);
    // StoreAdded asked for a card count on the next pass.
    rig.Update();
    EXPECT_EQ(rig.device.cards, 2);
}

// --- new objects and transfers --------------------------------------------------------------------------

TEST(CanonExtension, ObjectsAndTransferRequestsFollowTheStorageMode)
{
    struct Case
    {
        const char* why;
        u32 destination;     // the camera's CaptureDestination
        i32 requested;       // the storage index asked for, -1 none
        u16 format;
        bool transfer;       // a transfer request rather than a card object
        std::vector<std::string> announced;
        bool downloaded;
    };
    // Destination 4 is Disk and 1 is Card; requested index 2 is Both and 3 is JPEG, following the
    // storage-mode names. In Disk, a card record makes no photo and only the transfer request
    // does; it is named IMG_0000 with the extension of its format. In JPEG mode, a RAW is
    // announced but not downloaded, while a JPEG is downloaded.
    const Case cases[] = {
        {"Disk: a card record makes no photo", 4, -1, 0xB103, false, {}, false},
        {"Disk: the transfer request makes it, named by its format", 4, -1, 0xB103, true, {"IMG_0000.CR2"}, true},
        {"Card: announced and left", 1, -1, 0x3801, false, {"IMG_0001.JPG"}, false},
        {"JPEG: a RAW is announced, not downloaded", 1, 3, 0xB103, false, {"IMG_0001.CR2"}, false},
        {"JPEG: a JPEG is downloaded", 1, 3, 0x3801, false, {"IMG_0001.JPG"}, true},
        {"Both without a disk-and-card value downloads from the card", 1, 2, 0x3801, false, {"IMG_0001.JPG"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        rig.camera.set_u32(ptpsim::kCanonCaptureDestination, c.destination);
        rig.Update();
        // This is set after the update that applied the new destination, so the case's requested
        // mode is in force when the queued record is decoded.
        rig.State().requested_storage_index = c.requested;
        ptpsim::ObjectInfo info;
        info.format = c.format;
        // The file name follows the format: 0x3801 gets a .JPG name and the other format a .CR2
        // name.
        info.filename = c.format == 0x3801 ? "IMG_0001.JPG" : "IMG_0001.CR2";
        uint32_t handle = rig.camera.add_object(info, 40000);
        rig.camera.queue_record(c.transfer ? transfer_request(handle, c.format, 40000)
                                           : object_added(ptpsim::kEvCanonObjectAddedEx, handle, c.format, 40000,
                                                          info.filename));
        rig.Update();
        EXPECT_EQ(canon_test::announced(), c.announced);
        // A downloaded photo leaves one pending download after the poll; for these cases the pump
        // then waits until the recorder has finished it.
        EXPECT_EQ(rig.device.pending_downloads, c.downloaded ? 1 : 0);
        if (c.downloaded)
        {
            ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == 1; }));
        }
    }
}

TEST(CanonExtension, APhotoInDiskStorageEndsAsOneFileAndLeavesTheCamerasMemory)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    ASSERT_EQ(rig.camera.u32(ptpsim::kCanonCaptureDestination), 4u);
    // In Disk mode, capture leaves the photo in the camera's memory, and capture_in_progress stays
    // set until the download ends.
    ASSERT_TRUE(mtp_device_capture(rig.device));
    ASSERT_TRUE(rig.device.capture_in_progress);
    std::vector<uint32_t> memory = rig.camera.memory_handles();
    ASSERT_EQ(memory.size(), 1u);
    Bytes bytes = rig.camera.object_bytes(memory[0]);
    // The loop waits until the recorder has one finished download and the context counts no
    // downloads for this device.
    ASSERT_TRUE(rig.PumpUntil([&] {
        return rig.recorder.num_finished() == 1 && mtp_context_num_downloads(rig.context, rig.device) == 0;
    }));
    EXPECT_FALSE(rig.device.capture_in_progress);
    ptpsim::FinishedDownload f = rig.recorder.finished()[0];
    ASSERT_TRUE(f.success);
    // The saved file and its reported hash both match the object's bytes. The object has left
    // memory, was transferred once, and nothing was written to the card.
    EXPECT_EQ(read_file(f.target), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(f.hash, hash_of(bytes));
    EXPECT_TRUE(rig.camera.memory_handles().empty());
    EXPECT_EQ(rig.camera.transferred(), memory);
    EXPECT_TRUE(rig.camera.card_handles().empty());
}

TEST(CanonExtension, APhotoInCardStorageStaysOnTheCard)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // Index 0 is "Card"; the update then reads destination 1 back from the camera.
    ASSERT_TRUE(mtp_device_set_cameraproperty(rig.device, MTP_CAMERAPROPERTY_STORAGEMODE, 0));
    rig.Update();
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonCaptureDestination), 1u);
    EXPECT_STREQ(rig.device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE].current_name.str, "Card");
    ASSERT_TRUE(mtp_device_capture(rig.device));
    // In Card mode the photo is only announced: no pending download, no GetObject, and it stays on
    // the card.
    rig.Update();
    EXPECT_EQ(canon_test::announced().size(), 1u);
    EXPECT_FALSE(rig.device.capture_in_progress);
    EXPECT_EQ(rig.device.pending_downloads, 0);
    EXPECT_EQ(rig.camera.card_handles().size(), 1u);
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpGetObject), 0);
}

TEST(CanonExtension, APhotoInTheCamerasMemoryIsNeverCancelled)
{
    // The camera's memory holds the only copy: a transfer that cannot be
    // downloaded now stays there, and the camera is never told to drop it.
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(mtp_device_capture(rig.device));
    uint32_t handle = rig.camera.memory_handles()[0];
    const Bytes bytes = rig.camera.object_bytes(handle);
    // Before registration: it waits and is downloaded once registered.
    rig.device.registered = false;
    rig.Update();
    EXPECT_EQ(rig.State().pending_transfers.count, 1u);
    EXPECT_TRUE(canon_test::announced().empty());
    rig.device.registered = true;
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == 1; }));
    // No cancel was sent: the memory copy was kept until the transfer succeeded.
    EXPECT_TRUE(rig.camera.cancelled().empty());
    ptpsim::FinishedDownload f = rig.recorder.finished()[0];
    EXPECT_TRUE(f.success);
    EXPECT_EQ(read_file(f.target), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(rig.camera.transferred(), std::vector<uint32_t>{handle});
}

namespace
{
// Lines logged at level Error that hold the text.
size_t errors_with(lumivane_test::LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (const std::string& line : log.Lines())
        n += line.find("Error]") != std::string::npos && line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The state of the context's only task, -1 without one.
int task_state(mtp_context_t& context)
{
    int state = -1;
    // The controllers and tasks are read under the context's lock. A state is returned only when
    // the first controller has exactly one task; otherwise the result is -1.
    orvo::mutex_lock(*context.lock);
    if (context.controllers.count && context.controllers.data[0]->tasks.count == 1)
        state = context.controllers.data[0]->tasks.data[0]->state;
    orvo::mutex_unlock(*context.lock);
    return state;
}
} // namespace

TEST(CanonExtension, AFailedTransferOfAPhotoInTheCamerasMemoryIsTriedAgainWhileConnected)
{
    // The camera holds the photo in its memory and asks for it again only
    // when it next connects: while it stays connected the photo is fetched
    // again after a doubling wait, said once, and never cancelled. A camera
    // that says the object is gone is not asked again; a camera that leaves
    // takes the photo with it, reported as not downloaded.
    struct Case
    {
        const char* why;
        uint16_t response; // the camera's answer to the failing GetObject
        int failures;      // how many GetObjects fail (-1: all)
        bool saved;        // the photo is saved in the end
        int transfers;     // GetObjects by the end
    };
    // First case: one GetObject fails and the second saves the photo, two transfers in all. Second
    // case: every GetObject fails, three by the time the camera leaves. Third case: the camera
    // reports the object gone, so it is not asked again and only one transfer is made.
    const Case cases[] = {
        {"fails once, the next try saves it", 0x2019, 1, true, 2},
        {"keeps failing until the camera leaves", 0x2019, -1, false, 3},
        {"the camera says the object is gone", 0x2009, -1, false, 1},
    };
    const std::string kept = "Photo not downloaded, kept in the camera's memory, trying again";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        rig.camera.fail(ptpsim::kOpGetObject, c.response, c.failures);
        ASSERT_TRUE(mtp_device_capture(rig.device));
        const uint32_t handle = rig.camera.memory_handles()[0];
        const Bytes bytes = rig.camera.object_bytes(handle);
        // transfers counts GetObjects, and retrying checks that the only task waits in
        // MTP_DOWNLOAD_RETRY. idle runs twenty context updates without moving the test clock, so
        // anything that would need time to pass cannot happen during it.
        auto transfers = [&] { return rig.camera.calls(ptpsim::kOpGetObject); };
        auto retrying = [&] { return task_state(rig.context) == orvo::MTP_DOWNLOAD_RETRY; };
        auto idle = [&] {
            for (int i = 0; i < 20; ++i)
                orvo::mtp_context_update(rig.context);
        };
        if (c.response == 0x2009)
        {
            ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == 1; }));
            // The "gone" answer finishes the download without the line that promises another try.
            EXPECT_FALSE(rig.log.Contains(kept));
        }
        else
        {
            // Not before its time: 5 s, then 10 s.
            ASSERT_TRUE(rig.PumpUntil(retrying));
            EXPECT_EQ(rig.device.pending_downloads, 0) << "a photo waiting to be fetched again holds up its camera";
            idle();
            // Twenty updates at the same clock time leave the count at one: the retry waits for
            // time, not for passes.
            EXPECT_EQ(transfers(), 1);
            EXPECT_EQ(rig.recorder.num_finished(), 0u);
            EXPECT_EQ(errors_with(rig.log, kept), 1u);
            // The first wait is 5 s, so advancing 5000 ms lets the second GetObject go out.
            rig.clock.advance_ms(5000);
            if (c.saved)
                ASSERT_TRUE(rig.PumpUntil([&] { return transfers() == 2; }));
            else
            {
                // After the second failure the wait doubles to 10 s. Advancing 5 s then changes
                // nothing (still two transfers), and another 5 s, 10 s in all, brings the third.
                ASSERT_TRUE(rig.PumpUntil([&] { return transfers() == 2 && retrying(); }));
                rig.clock.advance_ms(5000);
                idle();
                EXPECT_EQ(transfers(), 2);
                rig.clock.advance_ms(5000);
                ASSERT_TRUE(rig.PumpUntil([&] { return transfers() == 3 && retrying(); }));
                // Said once, however many tries.
                EXPECT_EQ(errors_with(rig.log, kept), 1u);
                EXPECT_EQ(errors_with(rig.log, "Failed to download: IMG_0000.JPG"), 1u);
                EXPECT_EQ(rig.recorder.num_finished(), 0u);
                // Disconnecting ends the retries; the pump below then sees the download finish
                // unsaved.
                orvo::mtp_device_disconnect(rig.device);
            }
            ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == 1; }));
        }
        ptpsim::FinishedDownload f = rig.recorder.finished()[0];
        EXPECT_EQ(f.success, c.saved);
        // Per case this is 2, 3 or 1 GetObjects, one for each attempt and none after the camera
        // left or reported the object gone.
        EXPECT_EQ(transfers(), c.transfers);
        EXPECT_TRUE(rig.camera.cancelled().empty());
        if (c.saved)
        {
            EXPECT_EQ(read_file(f.target), std::string(bytes.begin(), bytes.end()));
            EXPECT_EQ(rig.camera.transferred(), std::vector<uint32_t>{handle});
            EXPECT_TRUE(rig.log.Contains("Photo downloaded after 1 failed transfers: IMG_0000.JPG"));
        }
        else
        {
            // Unsaved, the photo was never confirmed as transferred and is still in the camera's
            // memory.
            EXPECT_TRUE(rig.camera.transferred().empty());
            EXPECT_EQ(rig.camera.memory_handles(), std::vector<uint32_t>{handle});
            EXPECT_TRUE(rig.log.Contains("Photo kept in the camera's memory, not downloaded"));
        }
        EXPECT_EQ(rig.device.pending_downloads, 0);
    }
}

TEST(CanonExtension, PhotosWaitingInTheCameraAtConnectAreDownloaded)
{
    // A body in "Disk" keeps its photos only in its memory until the computer
    // takes them. Connecting (after a restart, or a cable glitch) finds them
    // asking for transfer in the first events, before the device is
    // registered: they must wait for it, never be cancelled.
    struct Case
    {
        const char* why;
        bool reconnect; // connected once before, shot while away
    };
    const Case cases[] = {
        {"a first connection", false},
        {"a camera that leaves and comes back", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        if (c.reconnect)
        {
            ASSERT_TRUE(rig.Connect());
            mtp_device_disconnect(rig.device);
        }
        // The photos are placed in the camera's memory before Connect, so the connect's first
        // events ask for them before the device is registered.
        const uint32_t first = rig.camera.hold_in_memory("IMG_0101.JPG", 120000);
        const uint32_t second = rig.camera.hold_in_memory("IMG_0102.JPG", 130000);
        const Bytes first_bytes = rig.camera.object_bytes(first);
        const Bytes second_bytes = rig.camera.object_bytes(second);
        ASSERT_TRUE(rig.Connect());
        ASSERT_TRUE(rig.PumpUntil([&] {
            return rig.recorder.num_finished() == 2 && mtp_context_num_downloads(rig.context, rig.device) == 0;
        }));
        std::vector<ptpsim::FinishedDownload> finished = rig.recorder.finished();
        ASSERT_EQ(finished.size(), 2u);
        EXPECT_TRUE(finished[0].success);
        EXPECT_TRUE(finished[1].success);
        EXPECT_EQ(read_file(finished[0].target), std::string(first_bytes.begin(), first_bytes.end()));
        EXPECT_EQ(read_file(finished[1].target), std::string(second_bytes.begin(), second_bytes.end()));
        EXPECT_EQ(canon_test::announced().size(), 2u);
        EXPECT_TRUE(rig.camera.cancelled().empty());
        // They are transferred in the order the camera held them, each once, and memory is left
        // empty.
        EXPECT_EQ(rig.camera.transferred(), (std::vector<uint32_t>{first, second}));
        EXPECT_TRUE(rig.camera.memory_handles().empty());
        EXPECT_EQ(rig.State().pending_transfers.count, 0u);
    }
}

namespace
{
std::vector<u32>& announced_handles()
{
    // A function-local static is used so that the plain callback function can reach it; each case
    // clears it first.
    static std::vector<u32> handles;
    return handles;
}

// add_object on the test's thread (the polls): the handle of each photo announced.
void* record_handle(const mtp_objectinfo_t& object, void*)
{
    // Records every handle passed to add_object, in the order the announcements arrive.
    announced_handles().push_back(object.handle);
    return nullptr;
}
} // namespace

TEST(CanonExtension, PhotosWaitingInTheCameraAtConnectAreTakenInBatchesEachOnce)
{
    // A body that shot on while no computer took its photos may hold
    // hundreds in its memory, and asks for all of them in its first events,
    // before the device is registered. Every request is kept, and the polls
    // after the registration announce them a batch at a time, in the order
    // the camera asked, each once.
    struct Case
    {
        const char* why;
        u32 count;
        bool asks_again; // the camera asks for them all again while some still wait
    };
    const Case cases[] = {
        {"exactly the 256 kept before", 256, false},
        {"one more than that", 257, false},
        {"several batches and a part one", 300, false},
        {"a camera that asks again for those still waiting: taken at once, and only then", 300, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        announced_handles().clear();
        // The callback is installed before Connect, so announcements made while connecting are
        // recorded as well.
        rig.device.callbacks.add_object = record_handle;
        std::vector<u32> held;
        // Each held photo gets its own name, IMG_2000.JPG onward, with sizes 1000 + i, and all are
        // in the camera's memory before Connect.
        for (u32 i = 0; i < c.count; ++i)
            held.push_back(rig.camera.hold_in_memory("IMG_" + std::to_string(2000 + i) + ".JPG", 1000 + i));
        ASSERT_TRUE(rig.Connect());
        // Connecting polls twice (its update, then the rig's).
        size_t seen = announced_handles().size();
        // With two polls during connecting, at most two batches can have been announced by now.
        EXPECT_LE(seen, 2 * MTP_CANON_PENDING_TRANSFERS_BATCH);
        std::vector<u32> waiting;
        if (c.asks_again)
        {
            // In the asks-again case, every handle still pending is requested again in one
            // payload. These are expected to be announced at once, emptying pending_transfers, so
            // the per-poll count restarts from there.
            for (u64 i = 0; i < rig.State().pending_transfers.count; ++i)
                waiting.push_back(rig.State().pending_transfers.data[i].handle);
            ASSERT_FALSE(waiting.empty());
            Bytes again;
            for (u32 handle : waiting)
            {
                const Bytes record = transfer_request(handle, 0x3801, 1000);
                again.insert(again.end(), record.begin(), record.end());
            }
            rig.Decode(again);
            EXPECT_EQ(rig.State().pending_transfers.count, 0u);
            seen = announced_handles().size();
        }
        ASSERT_TRUE(rig.PumpUntil([&] {
            const size_t now = announced_handles().size();
            // Each pump step checks that at most one batch was announced since the previous step,
            // and the pump stops when nothing waits.
            EXPECT_LE(now - seen, MTP_CANON_PENDING_TRANSFERS_BATCH) << "one batch per poll";
            seen = now;
            return rig.State().pending_transfers.count == 0;
        }));
        if (!c.asks_again)
        {
            // The order is checked only without the repeated requests, because those are taken out
            // of turn.
            EXPECT_EQ(announced_handles(), held) << "in the order the camera asked";
        }
        std::vector<u32> once = announced_handles();
        // Sorting before comparing with held checks that each handle appears exactly once,
        // whatever the order.
        std::sort(once.begin(), once.end());
        EXPECT_EQ(once, held) << "each once";
        EXPECT_FALSE(rig.log.Contains("too many waiting"));
        EXPECT_TRUE(rig.camera.cancelled().empty());
    }
}

TEST(CanonExtension, TransferRequestsPastTheBoundStayInTheCameraAndAreCountedOnce)
{
    // A confused camera asks for more than any body holds: the requests past
    // the bound stay in its memory (asked for again at its next connection),
    // said once when they come and once, counted, when the rest are taken.
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    const u32 extra = 4;
    Bytes records;
    // MAX + 4 requests with distinct handles starting at 0x01000000, all in one payload.
    for (u32 i = 0; i < MTP_CANON_PENDING_TRANSFERS_MAX + extra; ++i)
    {
        const Bytes record = transfer_request(0x01000000 + i, 0x3801, 1000);
        records.insert(records.end(), record.begin(), record.end());
    }
    // As in the first events of a connection, before the registration.
    rig.device.registered = false;
    rig.Decode(records);
    rig.device.registered = true;
    // The first MAX requests are kept; the four past the bound are left out with a single log
    // line.
    EXPECT_EQ(rig.State().pending_transfers.count, MTP_CANON_PENDING_TRANSFERS_MAX);
    EXPECT_EQ(rig.log.Count("Canon photo left in the camera's memory, too many waiting"), 1u);

    // The first update announces one batch, and logs the count of the four left out once.
    rig.Update();
    EXPECT_EQ(rig.log.Count("Canon photos left in the camera's memory until it next connects, too many waiting: 4"),
              1u);
    EXPECT_EQ(rig.State().pending_transfers.count, MTP_CANON_PENDING_TRANSFERS_MAX - MTP_CANON_PENDING_TRANSFERS_BATCH);
    // A second update takes another batch, but the count of those left out is not logged again.
    rig.Update();
    EXPECT_EQ(rig.log.Count("too many waiting: 4"), 1u) << "counted once";
}

TEST(CanonExtension, ADiskPhotoThatCannotBeSavedStaysInTheCameraUntilAFolderTakesIt)
{
    // "Disk": the camera lets go of its memory copy at TransferComplete. A
    // photo that no folder can take keeps it (and waits in memory for another
    // try), and is saved and released once a folder can take it. A camera that
    // goes meanwhile keeps it, and asks for it again when it comes back.
    struct Case
    {
        const char* why;
        bool leaves; // the camera disconnects while the photo waits
    };
    const Case cases[] = {
        {"the disk is freed", false},
        {"the camera leaves and comes back", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        // The download folder's disk is full and the fallback folder cannot be made.
        mtp_photofile_set_write_fault(rig.dir.Path(), 0);
        { std::ofstream blocker(rig.dir.File("Backup")); }
        ASSERT_TRUE(mtp_device_capture(rig.device));
        const uint32_t handle = rig.camera.memory_handles()[0];
        const Bytes bytes = rig.camera.object_bytes(handle);
        // The photo is fetched once and held in memory after the failed save; it is not confirmed
        // to the camera, not cancelled, and the camera keeps its copy.
        ASSERT_TRUE(rig.PumpUntil([&] { return rig.log.Contains("Photo not saved, kept in memory and in the camera"); }));
        EXPECT_EQ(rig.recorder.num_finished(), 0u);
        EXPECT_TRUE(rig.camera.transferred().empty());
        EXPECT_TRUE(rig.camera.cancelled().empty());
        EXPECT_EQ(rig.camera.memory_handles(), std::vector<uint32_t>{handle});
        // Not tried again before its time.
        for (int pass = 0; pass < 20; ++pass)
            orvo::mtp_context_update(rig.context);
        // Twenty updates without moving the clock make no second save attempt, so the line is
        // still logged once.
        EXPECT_EQ(rig.log.Count("Photo not saved, kept in memory and in the camera"), 1u);

        if (c.leaves)
        {
            // Disconnecting reports the download finished unsaved while the camera keeps the
            // photo. The fault is cleared before reconnecting, so the camera's renewed request can
            // save it.
            mtp_device_disconnect(rig.device);
            ASSERT_EQ(rig.recorder.num_finished(), 1u);
            EXPECT_FALSE(rig.recorder.finished()[0].success);
            EXPECT_TRUE(rig.camera.transferred().empty());
            EXPECT_TRUE(rig.camera.cancelled().empty());
            EXPECT_EQ(rig.camera.memory_handles(), std::vector<uint32_t>{handle});
            mtp_photofile_set_write_fault("", 0);
            ASSERT_TRUE(rig.Connect());
        }
        else
        {
            mtp_photofile_set_write_fault("", 0);
            // Advancing 1 ms past MTP_DOWNLOAD_SAVE_RETRY_MS makes the held photo due for its next
            // save attempt.
            rig.clock.advance_ms(MTP_DOWNLOAD_SAVE_RETRY_MS + 1);
        }
        // After a disconnect the recorder already holds the unsaved finish, so the pump waits for
        // one more entry.
        const size_t finished_before = c.leaves ? 1 : 0;
        ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == finished_before + 1; }));
        ptpsim::FinishedDownload f = rig.recorder.finished().back();
        ASSERT_TRUE(f.success);
        EXPECT_EQ(read_file(f.target), std::string(bytes.begin(), bytes.end()));
        // The saved file lands in the download folder under the camera's name.
        EXPECT_EQ(f.target, rig.dir.File("IMG_0000.JPG"));
        EXPECT_EQ(rig.camera.transferred(), std::vector<uint32_t>{handle});
        EXPECT_TRUE(rig.camera.cancelled().empty());
        EXPECT_TRUE(rig.camera.memory_handles().empty());
        // Kept in memory, the photo was fetched from the camera only once.
        EXPECT_EQ(rig.camera.calls(ptpsim::kOpGetObject), c.leaves ? 2 : 1);
    }
    mtp_photofile_set_write_fault("", 0);
}

// --- properties ---------------------------------------------------------------------------------------------

TEST(CanonExtension, AllowedValueListsAreFixedAsTheBodiesNeed)
{
    struct Case
    {
        const char* why;
        u16 code;
        std::vector<uint32_t> allowed;
        uint32_t current;
        std::vector<u32> expected;
        u8 getset;
    };
    // FocusMode {0,1,2} gains 3. CaptureDestination gains 4. MirrorLockupState with current 2 is
    // reduced to {2} and made read-only; with current 0 it becomes {0,1} and settable. A single
    // allowed value other than the current one is replaced by the current value and made
    // read-only. WhiteBalance's current 5 is appended to {0,1}.
    const Case cases[] = {
        {"manual focus is always offered", ptpsim::kCanonFocusMode, {0, 1, 2}, 0, {0, 1, 2, 3}, 1},
        {"the computer is always a destination", ptpsim::kCanonCaptureDestination, {1, 2}, 1, {1, 2, 4}, 1},
        {"mirror up can only be left", ptpsim::kCanonMirrorLockupState, {0, 1, 2}, 2, {2}, 0},
        {"mirror lock-up off or on", ptpsim::kCanonMirrorLockupState, {0, 1, 2}, 0, {0, 1}, 1},
        {"a single value other than the current one", ptpsim::kCanonMeteringMode, {5}, 3, {3}, 0},
        {"the current value joins a list without it", ptpsim::kCanonWhiteBalance, {0, 1}, 5, {0, 1, 5}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        // The value and its allowed list change together, so the next update rebuilds the
        // description from both.
        rig.camera.set_u32(c.code, c.current, c.allowed);
        rig.Update();
        EXPECT_EQ(canon_test::allowed_of(rig.device, c.code), c.expected);
        // getset is read from the description in the device's property table, the one that
        // selection later checks.
        EXPECT_EQ(hashtable_find(rig.device.properties, static_cast<u32>(c.code))->getset, c.getset);
    }
}

TEST(CanonExtension, ImageFormatsRoundTripThroughTheirRecords)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // A list whose second record has three entries: the walk keeps step, so
    // the record after it is read whole.
    rig.camera.queue_record(ptpsim::canon_avail_list_records(
        ptpsim::kCanonImageFormat,
        {ptpsim::canon_imageformat({{1, 0, 3}}), ptpsim::canon_imageformat({{6, 0, 0}, {1, 0, 3}, {1, 2, 1}}),
         ptpsim::canon_imageformat({{1, 2, 2}})}));
    // The current format is the two-entry RAW + JPEG record, which the update turns into the
    // second name and two files per shot.
    rig.camera.set_bytes(ptpsim::kCanonImageFormat, ptpsim::canon_imageformat({{6, 0, 0}, {1, 0, 3}}));
    rig.Update();
    const mtp_cameraproperty_t& quality = rig.device.cameraproperties[MTP_CAMERAPROPERTY_QUALITY];
    EXPECT_EQ(canon_test::names_of(quality),
              (std::vector<std::string>{"JPEG Fine Large", "RAW + JPEG Fine Large", "JPEG Normal Small"}));
    EXPECT_STREQ(quality.current_name.str, "RAW + JPEG Fine Large");
    // Two entries in the current format mean two files for each shot.
    EXPECT_EQ(rig.device.files_per_shot, 2);
    const mtp_devicepropdesc_t* desc = hashtable_find(rig.device.properties, 0xD120u);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->current_value.uint64 & 0xFF, 2u);

    // Choosing it again writes a 44-byte record: 12 + 2 x 16.
    ASSERT_TRUE(mtp_device_set_cameraproperty(rig.device, MTP_CAMERAPROPERTY_QUALITY, 2));
    ASSERT_EQ(records_for(rig.camera, 0xD120).size(), 1u);
    Bytes record = records_for(rig.camera, 0xD120)[0];
    // Index 2, "JPEG Normal Small", has one entry, so the record is 12 + 16 = 28 bytes, and its
    // size word says the same.
    EXPECT_EQ(record.size(), 28u); // one entry: 12 + 16
    EXPECT_EQ(word(record, 0), 28u);
    EXPECT_EQ(word(record, 4), 0xD120u);
    rig.Update();
    EXPECT_STREQ(quality.current_name.str, "JPEG Normal Small");
    // Index 1, "RAW + JPEG Fine Large", has two entries: 12 + 2 x 16 = 44 bytes. The bytes after
    // size and code must equal the encoded format.
    ASSERT_TRUE(mtp_device_set_cameraproperty(rig.device, MTP_CAMERAPROPERTY_QUALITY, 1));
    record = records_for(rig.camera, 0xD120)[1];
    EXPECT_EQ(word(record, 0), 44u);
    EXPECT_EQ(record.size(), 44u);
    EXPECT_EQ(Bytes(record.begin() + 8, record.end()), ptpsim::canon_imageformat({{6, 0, 0}, {1, 0, 3}}));
}

TEST(CanonExtension, ImageFormatTextsNameEachEntry)
{
    struct Case
    {
        std::vector<std::vector<uint32_t>> entries;
        const char* text;
    };
    // An entry's three numbers select the text: {1,0,3} reads "JPEG Fine Large", and kind 6 with 1
    // or 2 reads MRAW or SRAW. Entries are joined with " + " in order, and combinations outside
    // the known ones give "unknown".
    const Case cases[] = {
        {{{1, 0, 3}}, "JPEG Fine Large"},  {{{6, 0, 0}, {1, 0, 3}}, "RAW + JPEG Fine Large"},
        {{{6, 1, 0}}, "MRAW"},             {{{6, 2, 0}, {1, 14, 1}}, "SRAW + JPEG Basic Small1"},
        {{{6, 7, 0}}, "unknown"},          {{{3, 0, 0}}, "unknown"},
        {{{1, 16, 2}}, "JPEG Normal Small3"},
    };
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Bytes bytes = ptpsim::canon_imageformat(c.entries);
        mtp_buffer_t buffer = {bytes.data(), bytes.size(), bytes.size(), false};
        u64 cursor = 0;
        mtp_datavalue_t value = {};
        ASSERT_TRUE(mtp_canon_imageformat_decode(buffer, cursor, value));
        // Decoding must consume exactly the record's bytes, no more and no less.
        EXPECT_EQ(cursor, bytes.size());
        stringbuffer_t text;
        stringbuffer_initialise(text);
        mtp_canon_compute_property_str(rig.device, text, value, MTP_PROPERTY_Canon_ImageFormat);
        EXPECT_STREQ(text.str, c.text);
        stringbuffer_release(text);
        mtp_datavalue_release(value);
    }
    // A record cut inside an entry fails without moving the cursor.
    Bytes cut = ptpsim::canon_imageformat({{6, 0, 0}, {1, 0, 3}});
    // Cutting the last 3 bytes leaves the second entry incomplete; decode returns false and leaves
    // the cursor at 0.
    cut.resize(cut.size() - 3);
    mtp_buffer_t buffer = {cut.data(), cut.size(), cut.size(), false};
    u64 cursor = 0;
    mtp_datavalue_t value = {};
    EXPECT_FALSE(mtp_canon_imageformat_decode(buffer, cursor, value));
    EXPECT_EQ(cursor, 0u);
    mtp_datavalue_release(value);
}

TEST(CanonExtension, MirrorLockUpIsWrittenThroughTheCustomFunction)
{
    struct Case
    {
        const char* why;
        bool custom_function;
        bool mirror_up_setting;
        std::vector<u32> words; // the record after size and code; empty: nothing sent
        u32 code;
    };
    // With the fixture's custom functions, lock-up is written as a CustomFuncEx record (0xD1A0)
    // holding group 3 and function 0x60F set to 1. Without that function but with MirrorUpSetting,
    // a single word 1 goes to 0xD13A. With neither, set returns false and the transfer buffer
    // cannot be filled.
    const Case cases[] = {
        {"through CustomFuncEx, group 3", true, false, {32, 1, 3, 20, 1, 0x60F, 1, 1}, 0xD1A0},
        {"through MirrorUpSetting", false, true, {1}, 0xD13A},
        {"neither: nothing can be sent", false, false, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        if (!c.custom_function)
            rig.camera.set_bytes(ptpsim::kCanonCustomFuncEx, ptpsim::canon_customfuncex(2, {{0x510, 1}}), false);
        if (c.mirror_up_setting)
            rig.camera.set_u32(ptpsim::kCanonMirrorUpSetting, 0, {0, 1}, false);
        ASSERT_TRUE(rig.Connect());
        EXPECT_EQ(rig.device.mirrorlockup.supported, c.custom_function);
        mtp_cameraproperty_t& mirror = rig.device.cameraproperties[MTP_CAMERAPROPERTY_MIRRORLOCKUP];
        // The camera property keeps code 0xD1BF whichever route the write takes.
        ASSERT_EQ(mirror.code, 0xD1BF);
        bool ok = mtp_device_set_cameraproperty(rig.device, MTP_CAMERAPROPERTY_MIRRORLOCKUP, 1);
        EXPECT_EQ(ok, !c.words.empty());
        // With no code expected, the records for 0xD1A0 are checked, and none must have been sent.
        std::vector<Bytes> records = records_for(rig.camera, c.code ? c.code : 0xD1A0);
        if (c.words.empty())
        {
            EXPECT_TRUE(records.empty());
            EXPECT_TRUE(rig.log.Contains("Failed to fill MTP transfer buffer"));
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        // The size word counts the 8 bytes of size and code plus four for each following word.
        EXPECT_EQ(word(records[0], 0), 8 + 4 * c.words.size());
        EXPECT_EQ(word(records[0], 4), c.code);
        std::vector<u32> words;
        for (size_t at = 8; at + 4 <= records[0].size(); at += 4)
            words.push_back(word(records[0], at));
        EXPECT_EQ(words, c.words);
    }
}

TEST(CanonExtension, ACustomFunctionRecordThatRunsPastItsDataFindsNothing)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    Bytes record = ptpsim::canon_customfuncex(5, {{0x60F, 1}});
    // An item claiming a million values.
    record[record.size() - 8] = 0x40;
    record[record.size() - 7] = 0x42;
    record[record.size() - 6] = 0x0F;
    mtp_buffer_t buffer = {record.data(), record.size(), record.size(), false};
    u64 cursor = 0;
    mtp_datavalue_t value = {};
    // The decode runs under the device lock, with both mirror fields set to -1.
    mtp_device_lock(rig.device);
    rig.State().mirror_function_id = -1;
    rig.State().mirror_function_group = -1;
    // The count runs past the data, so decode returns false and the cursor stays at 0.
    EXPECT_FALSE(mtp_canon_customfuncex_decode(rig.device, buffer, cursor, value));
    mtp_device_unlock(rig.device);
    EXPECT_EQ(cursor, 0u);
}

// --- storage -----------------------------------------------------------------------------------------------

TEST(CanonExtension, StorageModesUseTheCamerasDestinationValues)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    mtp_cameraproperty_t& storage = rig.device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE];
    // Values 1, 4, 5 with the first destination 1: Card 0, Disk 1, Both 2, JPEG none.
    ASSERT_EQ(storage.raw_values.count, 4u);
    // Raw value -1 marks the one name with no destination of its own, JPEG.
    EXPECT_EQ(std::vector<int>(storage.raw_values.data, storage.raw_values.data + 4), (std::vector<int>{0, 1, 2, -1}));

    struct Step
    {
        const char* why;
        i32 index;
        u32 destination;
        const char* name;
        bool download;
        bool jpeg_only;
    };
    // JPEG (index 3) has no value of its own, so it writes destination 1 and sets jpeg_only. Both
    // writes 5, Disk 4 and Card 1. Each step is read back by the update.
    const Step steps[] = {
        {"JPEG keeps photos on the card", 3, 1, "JPEG", false, true},
        {"Both has a value of its own", 2, 5, "Both", false, false},
        {"Disk", 1, 4, "Disk", false, false},
        {"Card", 0, 1, "Card", false, false},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.why);
        ASSERT_TRUE(mtp_device_set_cameraproperty(rig.device, MTP_CAMERAPROPERTY_STORAGEMODE, s.index));
        rig.Update();
        EXPECT_EQ(rig.camera.u32(ptpsim::kCanonCaptureDestination), s.destination);
        EXPECT_STREQ(storage.current_name.str, s.name);
        EXPECT_EQ(rig.device.download, s.download);
        EXPECT_EQ(rig.device.jpeg_only, s.jpeg_only);
    }
}

TEST(CanonExtension, WithoutACardTheBodyCanOnlyWriteToTheComputer)
{
    Rig rig;
    // The storages are set before Connect, so the connect counts no cards.
    rig.camera.set_storages({0x00010000});
    ASSERT_TRUE(rig.Connect());
    ASSERT_EQ(rig.device.cards, 0);
    // The set call itself succeeds; the refusal comes in the update, which logs it and keeps
    // destination 4 and the name "Disk".
    ASSERT_TRUE(mtp_device_set_cameraproperty(rig.device, MTP_CAMERAPROPERTY_STORAGEMODE, 0));
    rig.Update();
    EXPECT_TRUE(rig.log.Contains("No memory card present so unable to set storage mode: Card"));
    EXPECT_EQ(rig.camera.u32(ptpsim::kCanonCaptureDestination), 4u);
    EXPECT_STREQ(rig.device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE].current_name.str, "Disk");
}

TEST(CanonExtension, BulbSwapsASelfTimerForSingleFrameAndBack)
{
    struct Case
    {
        const char* why;
        u32 drive;
        size_t writes;
    };
    // The 16 and 17 timers are replaced by 0 when Bulb is entered and restored when Manual is
    // chosen, two writes each. Single frame (1) is left alone, with no writes.
    const Case cases[] = {
        {"a 10 s timer is replaced and restored", 16, 2},
        {"a 2 s timer too", 17, 2},
        {"single frame is left alone", 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        // The drive mode is set before Connect, so the override starts from this value.
        rig.camera.set_u32(ptpsim::kCanonDriveMode, c.drive, {}, false);
        ASSERT_TRUE(rig.Connect());
        rig.camera.set_u32(ptpsim::kCanonAutoExposureMode, 4); // Bulb
        rig.Update();
        EXPECT_TRUE(rig.device.bulb.enabled);
        EXPECT_EQ(rig.camera.u32(ptpsim::kCanonDriveMode), c.writes ? 0u : c.drive);
        // The same value again changes nothing.
        rig.camera.set_u32(ptpsim::kCanonAutoExposureMode, 4);
        rig.Update();
        rig.camera.set_u32(ptpsim::kCanonAutoExposureMode, 3); // Manual
        rig.Update();
        EXPECT_FALSE(rig.device.bulb.enabled);
        EXPECT_EQ(rig.camera.u32(ptpsim::kCanonDriveMode), c.drive);
        // Sending Bulb a second time must not add a write, so the timer cases show exactly two.
        EXPECT_EQ(records_for(rig.camera, ptpsim::kCanonDriveMode).size(), c.writes);
        EXPECT_EQ(rig.log.Count("Canon drive mode timer override: enabled"), c.writes ? 1u : 0u);
    }
}

TEST(CanonExtension, BatteryUsesTheSelectedSource)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(rig.device.power.source, MTP_POWERSOURCE_BATTERY);
    EXPECT_EQ(rig.device.power.level, 80);
    // BatterySelect 1 switches the reported source to external at the next battery check.
    rig.camera.set_u32(ptpsim::kCanonBatterySelect, 1);
    rig.Update();
    mtp_device_lock(rig.device);
    mtp_canon_check_battery(rig.device);
    mtp_device_unlock(rig.device);
    EXPECT_EQ(rig.device.power.source, MTP_POWERSOURCE_EXTERNAL);

    Rig without;
    without.camera.unlist_property(ptpsim::kCanonBatterySelect);
    ASSERT_TRUE(without.Connect());
    // Without BatterySelect the generic battery hook is installed. Calling the vendor check
    // directly then gives an unknown source and level 0.
    EXPECT_EQ(without.device.hooks.check_battery, &mtp_generic_check_battery);
    mtp_device_lock(without.device);
    mtp_canon_check_battery(without.device);
    mtp_device_unlock(without.device);
    EXPECT_EQ(without.device.power.source, MTP_POWERSOURCE_UNKNOWN);
    EXPECT_EQ(without.device.power.level, 0);
}

TEST(CanonExtension, AnswersOfNormalUseAreNeitherCountedNorLogged)
{
    struct Case
    {
        const char* why;
        u16 operation;
        u16 response;
        int minor;
    };
    // The first four answers are expected in normal use: record_error returns false and changes no
    // count. Only the last counts as a minor error.
    const Case cases[] = {
        {"a value request the body cannot serve now", 0x9127, 0x2002, 0},
        {"a DoAf that cannot focus", 0x9154, 0x2002, 0},
        {"a release that cannot focus", 0x100E, 0x2002, 0},
        {"live view not ready", 0x9153, 0xA102, 0},
        {"anything else counts", 0x9116, 0x2019, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        // Both counters are zeroed after Connect, so only this call's effect is checked.
        rig.device.minor_errors = 0;
        rig.device.fatal_errors = 0;
        rig.log.Clear();
        mtp_device_lock(rig.device);
        bool logged = mtp_canon_record_error(rig.device, static_cast<mtp_command_t>(c.operation),
                                             static_cast<mtp_response_t>(c.response));
        mtp_device_unlock(rig.device);
        EXPECT_EQ(logged, c.minor != 0);
        EXPECT_EQ(rig.device.minor_errors, c.minor);
        EXPECT_EQ(rig.device.fatal_errors, 0);
    }
}

TEST(CanonExtension, AVendorStateThatCannotBeAllocatedFailsTheConnection)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    bool ok;
    mtp_device_lock(rig.device);
    {
        // The failing allocator is active only within this scope, around the connect call.
        lumivane_test::FailingAllocator failing(0, false);
        ok = mtp_canon_connect(rig.device);
    }
    mtp_device_unlock(rig.device);
    EXPECT_FALSE(ok);
    EXPECT_EQ(rig.device.vendor_state, nullptr);
    EXPECT_EQ(mtp_canon_state(rig.device), nullptr);
    EXPECT_TRUE(rig.log.Contains("FATAL ERROR failed to allocate"));
    // Without its state every Canon operation declines.
    EXPECT_FALSE(mtp_device_capture(rig.device));
    EXPECT_FALSE(mtp_device_focus(rig.device));
}

TEST(CanonExtension, CapacityIsReportedOnlyWhileTheComputerRunsShort)
{
    struct Case
    {
        const char* why;
        i32 shots;
        i32 storage;
        bool force;
        bool sent;
    };
    // A report is sent only when forced, or when the destination index is 1 and the shots run
    // short (5). With 950 shots left, or with the card as destination, nothing is sent.
    const Case cases[] = {
        {"plenty of shots left", 950, 1, false, false},
        {"the card is the destination", 5, 0, false, false},
        {"running short while writing to the computer", 5, 1, false, true},
        {"forced", 950, 0, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        // The connect already sent reports, so only the difference from this count is checked.
        int before = rig.camera.capacity_reports();
        mtp_device_lock(rig.device);
        rig.State().available_shots = c.shots;
        rig.State().storage_index = c.storage;
        mtp_canon_set_capacity(rig.device, c.force);
        mtp_device_unlock(rig.device);
        EXPECT_EQ(rig.camera.capacity_reports() - before, c.sent ? 1 : 0);
    }
}
