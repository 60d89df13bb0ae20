// The PTP device record against the generic responder: connecting and
// identification, DeviceInfo failures, the object properties per capture
// format, error accounting and health, the card count, the user operations'
// gating and disconnecting.
#include "support/ptpsim/ptpsim_fixture.h"

#include "support/support_temp_dir.h"

#include "orvo/camera/mtp_deviceproperty.h"
#include "orvo/camera/mtp_generic.h"
#include "orvo/camera/mtp_download.h"
#include "orvo/camera/mtp_update.h"
#include "orvo/core/core_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;
using ptpsim::DeviceTest;

namespace
{
// The hooks a vendor extension would give; the generic base has none of them.
bool capture_hook(mtp_device_t& device)
{
    // Fires one InitiateCapture through the generic execute path and returns that transaction's
    // success. Tests count kOpInitiateCapture calls on the responder to see whether the engine
    // reached this hook.
    return mtp_device_execute(device, MTP_COMMAND_InitiateCapture);
}

// Captures like capture_hook and also stores the outcome in capture_in_progress. The test that
// installs it expects a successful capture to switch the device to fast polling.
bool capture_in_progress_hook(mtp_device_t& device)
{
    device.capture_in_progress = mtp_device_execute(device, MTP_COMMAND_InitiateCapture);
    return device.capture_in_progress;
}

// Lists storage IDs through the generic read. The answer is a PTP array, which starts with a
// 32-bit count, so an answer under 4 bytes fails before extraction is tried.
bool storage_ids_hook(mtp_device_t& device, vector_t<u32>& ids)
{
    // This is the device's own transfer buffer, so the answer lands where the engine's other reads
    // put theirs.
    mtp_buffer_t& buffer = mtp_device_transfer_buffer(device);
    // Extraction starts at the buffer's first byte and advances this cursor.
    u64 cursor = 0;
    return mtp_device_read(device, buffer, MTP_COMMAND_GetStorageIDs) && buffer.length >= 4 &&
           mtp_buffer_extract(buffer, cursor, ids);
}

// Starts a bulb exposure as a plain InitiateCapture. The bulb test also needs a stop hook before
// the engine accepts a bulb capture at all.
bool bulb_hook(mtp_device_t& device)
{
    return mtp_device_execute(device, MTP_COMMAND_InitiateCapture);
}

// The vendor's GetObject download, as a vendor extension gives it.
bool download_hook(mtp_device_t& device, mtp_downloadtask_t& task)
{
    // The read takes its parameters as a pointer and a count, so the handle is copied into a local
    // and passed as one parameter.
    u32 handle = task.object.handle;
    // A transfer that succeeds but carries zero bytes still fails the download.
    return mtp_device_read(device, *task.transfer_buffer, MTP_COMMAND_GetObject, &handle, 1) &&
           task.transfer_buffer->length > 0;
}

// This is a global because prepare_hook is a plain callback with only an unused void pointer. The
// test sets it before connecting, so the folder is known when a download is prepared.
std::string g_download_folder;

// Points the task at the test's folder, with a fallback "Backup" folder beneath it, and gives
// every download the same photo name.
void prepare_hook(mtp_downloadtask_t& task, void*)
{
    // stringbuffer_set copies from c_str(), so the temporary string built for the fallback folder
    // on the next line only needs to outlive its call.
    stringbuffer_set(task.download_folder, g_download_folder.c_str());
    stringbuffer_set(task.fallback_folder, (g_download_folder + "/Backup").c_str());
    stringbuffer_set(task.photo_name, "IMG_0001.JPG");
}

// These counters are reset by the disconnect test before its hooks are installed, so earlier tests
// cannot leak counts into it.
int g_liveview_off = 0;
int g_disconnects = 0;

// Counts only the requests that switch live view off, mirrors the request into liveview.on, and
// always succeeds.
bool liveview_hook(mtp_device_t& device, bool on)
{
    if (!on)
        ++g_liveview_off;
    device.liveview.on = on;
    return true;
}

// Counts calls, so the disconnect test can check that the vendor hook ran exactly once.
void disconnect_hook(mtp_device_t&)
{
    ++g_disconnects;
}

} // namespace

// --- connecting and identification ----------------------------------------------------------------

TEST_F(DeviceTest, ConnectReadsDeviceInfoRegistersAndBuildsCameraProperties)
{
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(device.registered);
    // The context counts one registered device after a successful connect.
    EXPECT_EQ(context.device_count, 1);
    EXPECT_STREQ(device.deviceinfo.manufacturer.str, "Acme");
    // A maker and model the engine does not recognise are both logged as "unknown".
    EXPECT_TRUE(log.Contains("Identified camera as: unknown unknown"));
    // The default responder camera ends up with five device properties.
    EXPECT_EQ(device.properties.num_entries, 5u);

    // The first update has built the standard camera properties from the camera.
    const mtp_cameraproperty_t& aperture = device.cameraproperties[MTP_CAMERAPROPERTY_APERTURE];
    // The standard aperture slot is backed by the camera's FNumber property.
    EXPECT_EQ(aperture.code, MTP_PROPERTY_FNumber);
    ASSERT_EQ(aperture.value_names.strings.count, 5u);
    // "5.6" is the third of the five value names, so its index is 2.
    EXPECT_EQ(std::string(aperture.current_name.str), "5.6");
    EXPECT_EQ(aperture.current_index, 2);
    EXPECT_TRUE(aperture.supported);
    const mtp_cameraproperty_t& iso = device.cameraproperties[MTP_CAMERAPROPERTY_ISO];
    EXPECT_EQ(iso.value_names.strings.count, 64u);
    EXPECT_EQ(std::string(iso.current_name.str), "400");
    // A slot the camera cannot back keeps the Undefined code.
    EXPECT_EQ(device.cameraproperties[MTP_CAMERAPROPERTY_SHUTTERSPEED].code, MTP_PROPERTY_Undefined);
    // The clock was read on connecting: the responder's runs with the computer's.
    EXPECT_EQ(device.clock_offset, 0);
    // Building the properties read their descriptions from the camera. This is a lower bound,
    // since other reads may add calls.
    EXPECT_GE(camera.calls(ptpsim::kOpGetDevicePropDesc), 3);
}

TEST_F(DeviceTest, IdentifiesTheMakerAndPicksItsProtocol)
{
    // Each case sets the maker and model strings in the responder's DeviceInfo, rereads it, and
    // checks the maker, model and protocol that were picked.
    struct Case
    {
        const char* why;
        const char* manufacturer;
        const char* model;
        mtp_manufacturer_t maker;
        mtp_model_t expected_model;
        mtp_protocol_t protocol;
    };
    const Case cases[] = {
        {"Ricoh speaks standard PTP", "RICOH", "RICOH THETA V", MTP_MANUFACTURER_RICOH,
         static_cast<mtp_model_t>(MTP_MODEL_RICOH_FIRST + 1), MTP_PROTOCOL_GENERIC},
        {"an unknown maker is driven as generic", "Acme", "Acme One", MTP_MANUFACTURER_UNKNOWN, MTP_MODEL_UNKNOWN,
         MTP_PROTOCOL_GENERIC},
        {"Canon EOS", "Canon Inc.", "Canon EOS 5D Mark III", MTP_MANUFACTURER_CANON, static_cast<mtp_model_t>(7),
         MTP_PROTOCOL_CANON},
        {"Nikon", "Nikon Corporation", "D810", MTP_MANUFACTURER_NIKON, static_cast<mtp_model_t>(59),
         MTP_PROTOCOL_NIKON},
        {"Fujifilm", "FUJIFILM", "X-T2", MTP_MANUFACTURER_FUJIFILM, MTP_MODEL_FUJIFILM_FIRST, MTP_PROTOCOL_FUJIFILM},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Only the responder's answer changes here. The engine sees it on the explicit reread
        // below.
        camera.edit_deviceinfo([&](ptpsim::DeviceInfo& info) {
            info.manufacturer = c.manufacturer;
            info.model = c.model;
        });
        // The DeviceInfo read is done with the device lock held, the same way the other direct
        // transactions in these tests are.
        mtp_device_lock(device);
        ASSERT_TRUE(mtp_device_read_deviceinfo(device));
        mtp_device_unlock(device);
        EXPECT_EQ(device.manufacturer, c.maker);
        EXPECT_EQ(device.model, c.expected_model);
        EXPECT_EQ(device.protocol, c.protocol);
        // Fujifilm is picked as its own protocol but still gets the generic hooks.
        if (c.protocol == MTP_PROTOCOL_GENERIC || c.protocol == MTP_PROTOCOL_FUJIFILM)
        {
            // Standard PTP throughout, Fujifilm included.
            EXPECT_EQ(device.hooks.record_error, &mtp_generic_record_error);
            EXPECT_EQ(device.hooks.read_devicepropdesc, &mtp_generic_read_devicepropdesc);
            EXPECT_EQ(device.hooks.capture, &mtp_generic_capture);
            EXPECT_EQ(device.hooks.handle_event, &mtp_generic_handle_event);
        }
        // A successful read marks every part of the device state as changed.
        EXPECT_EQ(device.change_flags.load(), static_cast<u32>(MTP_CHANGE_ALL_STATE));
    }
}

TEST_F(DeviceTest, ConnectFailsWhenTheDeviceInfoCannotBeRead)
{
    // Each case breaks GetDeviceInfo in one way and expects the connect to fail with nothing
    // registered.
    struct Case
    {
        const char* why;
        ptpsim::Fault fault;
        bool unplugged;
    };
    ptpsim::Fault error;
    error.operation = ptpsim::kOpGetDeviceInfo;
    error.response = ptpsim::kRespGeneralError;
    ptpsim::Fault empty;
    empty.kind = ptpsim::Fault::Kind::kShortData;
    empty.operation = ptpsim::kOpGetDeviceInfo;
    empty.length = 0;
    ptpsim::Fault cut = empty;
    // The answer is cut 3 bytes past the start of the serial number field, so the serial string is
    // left incomplete.
    cut.length = ptpsim::encode_deviceinfo(ptpsim::DeviceInfo()).offsets[ptpsim::kSerialNumber] + 3;
    const Case cases[] = {
        {"the camera answers General Error", error, false},
        {"the camera answers no data", empty, false},
        {"the serial number is cut short", cut, false},
        {"the camera was removed", ptpsim::Fault(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Faults and the unplugged state are reset per case, so one case's failure cannot carry
        // into the next.
        camera.clear_faults();
        camera.set_unplugged(c.unplugged);
        if (!c.unplugged)
            camera.add_fault(c.fault);
        // The log is cleared per case, so the failure line found below belongs to this case.
        log.Clear();
        EXPECT_FALSE(Connect());
        EXPECT_FALSE(device.registered);
        EXPECT_EQ(context.device_count, 0);
        EXPECT_TRUE(log.Contains("Failed to connect to MTP device"));
        EXPECT_FALSE(log.Contains("Identified camera as"));
    }
}

TEST_F(DeviceTest, AFailedDeviceInfoReadKeepsTheIdentificationAndProperties)
{
    camera.edit_deviceinfo([](ptpsim::DeviceInfo& info) {
        info.manufacturer = "RICOH";
        info.model = "RICOH THETA S";
    });
    ASSERT_TRUE(Connect());
    // The first pass counts the cards again: the connection changed their count.
    Update();
    const u64 properties = device.properties.num_entries;
    const std::string serial = device.deviceinfo.serial_number.str;

    // The responder now claims a different maker, but its next GetDeviceInfo fails once. The event
    // then asks the engine to reread it.
    camera.edit_deviceinfo([](ptpsim::DeviceInfo& info) { info.manufacturer = "Nikon"; });
    camera.fail(ptpsim::kOpGetDeviceInfo, ptpsim::kRespGeneralError, 1);
    camera.send_event(ptpsim::kEvDeviceInfoChanged);
    u32 flags = Update();
    // A failed reread reports no change and replaces none of the stored identification, properties
    // or serial number.
    EXPECT_EQ(flags & MTP_CHANGE_ALL_STATE, 0u);
    EXPECT_EQ(device.manufacturer, MTP_MANUFACTURER_RICOH);
    EXPECT_EQ(device.properties.num_entries, properties);
    EXPECT_EQ(std::string(device.deviceinfo.serial_number.str), serial);
    // The General Error to GetDeviceInfo counts as one fatal error.
    EXPECT_EQ(device.fatal_errors, 1);
    // The request was dropped with the failure rather than retried on every pass.
    EXPECT_EQ(Update() & MTP_CHANGE_ALL_STATE, 0u);
    // There are two calls: one on connecting and the failed reread. The second Update did not ask
    // again.
    EXPECT_EQ(camera.calls(ptpsim::kOpGetDeviceInfo), 2);
}

// One list of object properties per capture format, aligned with the formats
// whatever the camera answers for each of them.
TEST_F(DeviceTest, ObjectPropertyListsStayAlignedWithTheCaptureFormats)
{
    const u16 formats[] = {0x3801, 0x300D, 0x3808};
    camera.edit_deviceinfo([&](ptpsim::DeviceInfo& info) {
        info.capture_formats.assign(formats, formats + 3);
        // GetObjectPropsSupported is listed, so the DeviceInfo read queries object properties once
        // per capture format.
        info.operations.push_back(ptpsim::kOpGetObjectPropsSupported);
    });
    // The three formats get 2, 1 and 3 properties, which makes a misaligned list easy to spot by
    // its count.
    camera.set_object_properties(0x3801, {0xDC01, 0xDC02});
    camera.set_object_properties(0x300D, {0xDC03});
    camera.set_object_properties(0x3808, {0xDC04, 0xDC05, 0xDC06});

    struct Case
    {
        const char* why;
        bool faulty;
        ptpsim::Fault::Kind kind;
        size_t length;
        bool logged;
    };
    const Case cases[] = {
        {"every format answers", false, ptpsim::Fault::Kind::kResponse, 0, false},
        {"the middle format fails", true, ptpsim::Fault::Kind::kResponse, 0, false},
        {"the middle format answers under 4 bytes", true, ptpsim::Fault::Kind::kShortData, 3, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        camera.clear_faults();
        ptpsim::Fault fault;
        fault.kind = c.kind;
        fault.operation = ptpsim::kOpGetObjectPropsSupported;
        // The fault matches only the request whose parameter is 0x300D, so only the middle
        // format's query is disturbed.
        fault.match_parameter = true;
        fault.parameter = 0x300D;
        fault.length = c.length;
        if (c.faulty)
            camera.add_fault(fault);
        log.Clear();
        mtp_device_lock(device);
        ASSERT_TRUE(mtp_device_read_deviceinfo(device));
        mtp_device_unlock(device);

        // A failing format keeps its slot as an empty list rather than being dropped. The third
        // list therefore stays at index 2.
        const vector_t<vector_t<u16>>& lists = device.deviceinfo.object_properties;
        ASSERT_EQ(lists.count, 3u);
        EXPECT_EQ(lists.data[0].count, 2u);
        EXPECT_EQ(lists.data[1].count, c.faulty ? 0u : 1u);
        EXPECT_EQ(lists.data[2].count, 3u);
        // Support is looked up in the list of the given format. 0xDC03 belongs to the middle
        // format, so 0x3808 does not support it.
        EXPECT_TRUE(mtp_deviceinfo_is_supported(device.deviceinfo, static_cast<mtp_format_t>(0x3808),
                                                static_cast<mtp_property_t>(0xDC06)));
        EXPECT_FALSE(mtp_deviceinfo_is_supported(device.deviceinfo, static_cast<mtp_format_t>(0x3808),
                                                 static_cast<mtp_property_t>(0xDC03)));
        // Only the answer under 4 bytes is logged. A plain error response to this query is not.
        EXPECT_EQ(log.Contains("Failed to query object properties for format: MOV"), c.logged);
    }
}

// --- error accounting and health -------------------------------------------------------------------

TEST_F(DeviceTest, FailedTransactionsAreCountedByTheGenericAccounting)
{
    ASSERT_TRUE(Connect());
    struct Case
    {
        const char* why;
        u16 operation;
        u16 response;
        bool read;
        int minor;
        int fatal;
        const char* logged; // null: nothing logged
    };
    const Case cases[] = {
        {"a release that cannot focus is no link failure", ptpsim::kOpInitiateCapture, ptpsim::kRespGeneralError,
         false, 0, 0, nullptr},
        {"General Error to GetObject is fatal", ptpsim::kOpGetObject, ptpsim::kRespGeneralError, true, 1, 1,
         "Failed to execute read command: GetObject - General_Error"},
        {"a closed session is fatal", ptpsim::kOpInitiateCapture, ptpsim::kRespSessionNotOpen, false, 1, 1,
         "MTP command failed: InitiateCapture - Session_Not_Open"},
        {"a busy camera is a minor error", ptpsim::kOpGetStorageIDs, 0x2019, true, 1, 0,
         "Failed to execute read command: GetStorageIDs - Device_Busy"},
        {"a property that refuses to be read names the property", ptpsim::kOpGetDevicePropDesc, 0x201D, true, 1, 0,
         "Failed to execute read command: GetDevicePropDesc - FNumber - Invalid_Parameter"},
        {"a listed property the camera does not support is no link failure", ptpsim::kOpGetDevicePropDesc, 0x200A,
         true, 0, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The counters are zeroed per case, so each case's expected counts are absolute.
        device.minor_errors = device.fatal_errors = 0;
        camera.clear_faults();
        camera.fail(c.operation, c.response);
        log.Clear();
        // GetDevicePropDesc needs a property code, so FNumber is sent and appears in the logged
        // line. The other reads pass 1.
        u32 parameter = c.operation == ptpsim::kOpGetDevicePropDesc ? ptpsim::kPropFNumber : 1;
        mtp_device_lock(device);
        // Reads go through the transfer buffer. Executes carry no data phase.
        bool ok = c.read ? mtp_device_read(device, mtp_device_transfer_buffer(device),
                                           static_cast<mtp_command_t>(c.operation), &parameter, 1)
                         : mtp_device_execute(device, static_cast<mtp_command_t>(c.operation));
        mtp_device_unlock(device);
        EXPECT_FALSE(ok);
        EXPECT_EQ(device.minor_errors, c.minor);
        EXPECT_EQ(device.fatal_errors, c.fatal);
        if (c.logged)
        {
            EXPECT_TRUE(log.Contains(c.logged));
        }
        else
        {
            // An empty log confirms that the quiet failures are neither counted nor reported.
            EXPECT_TRUE(log.Lines().empty());
        }
        // Only fatal errors fail the device here; minor ones do not.
        EXPECT_EQ(mtp_device_has_failed(device), c.fatal > 0);
    }
}

TEST_F(DeviceTest, HealthCountsZeroLengthAndSizeMismatchReads)
{
    ASSERT_TRUE(Connect());
    ptpsim::Fault empty;
    empty.kind = ptpsim::Fault::Kind::kShortData;
    empty.operation = ptpsim::kOpGetStorageIDs;
    empty.length = 0;
    // The fault stays in place, so each of the five reads below gets an empty answer.
    camera.add_fault(empty);
    for (int reads = 1; reads <= 5; ++reads)
    {
        SCOPED_TRACE(reads);
        log.Clear();
        mtp_device_lock(device);
        // An empty answer is still an answer; it is only counted.
        EXPECT_TRUE(mtp_device_read(device, mtp_device_transfer_buffer(device), MTP_COMMAND_GetStorageIDs));
        mtp_device_unlock(device);
        EXPECT_TRUE(log.Contains("Zero sized read from camera: 1 - GetStorageIDs"));
        // The device fails on the fifth zero read: more than four.
        EXPECT_EQ(mtp_device_has_failed(device), reads > 4);
    }
    EXPECT_TRUE(log.Contains(
        "Communication issues detected for camera: 1 - 0 fatal, 0 minor, 5 zero reads, 0 mismatch reads"));

    // Zero reads are cleared, so the mismatch limit is tested on its own. The device fails at
    // three mismatches: more than two.
    device.zero_length_reads = 0;
    for (int mismatches = 0; mismatches <= 3; ++mismatches)
    {
        SCOPED_TRACE(mismatches);
        device.size_mismatch_reads = mismatches;
        EXPECT_EQ(mtp_device_has_failed(device), mismatches > 2);
    }
    // Minor errors alone never fail a camera.
    device.size_mismatch_reads = 0;
    device.minor_errors = 1000;
    EXPECT_FALSE(mtp_device_has_failed(device));
}

// --- memory cards ----------------------------------------------------------------------------------

TEST_F(DeviceTest, CountsTheCardsOfStoragesWithMedia)
{
    ASSERT_TRUE(Connect());
    // The generic base has no storage-ID hook, so the test installs the one defined above.
    device.hooks.get_storage_ids = storage_ids_hook;
    // -1 stands for "never counted", which is what makes the first count log as detected.
    device.cards = -1; // as before the first count (connecting counted already)
    struct Case
    {
        const char* why;
        std::vector<u32> storages;
        u16 event;
        int cards;
        const char* logged;
    };
    // A storage ID whose low 16 bits are zero is a slot without media. For example, {0x00010001,
    // 0x00020000} counts one card.
    const Case cases[] = {
        {"the first count is logged as detected even for no card", {0x00010000}, ptpsim::kEvStoreAdded, 0,
         "Memory card(s) detected in camera: 1 - 0 card(s)"},
        {"a slot without media is not a card", {0x00010001, 0x00020000}, ptpsim::kEvStoreAdded, 1,
         "Memory card(s) detected in camera: 1 - 1 card(s)"},
        {"two cards", {0x00010001, 0x00020001}, ptpsim::kEvStoreAdded, 2,
         "Memory card(s) detected in camera: 1 - 2 card(s)"},
        {"a card taken out", {0x00010001, 0x00020000}, ptpsim::kEvStoreRemoved, 1,
         "Memory card(s) removed in camera: 1 - 1 card(s)"},
        {"no change logs nothing", {0x00010001}, ptpsim::kEvStoreAdded, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        camera.set_storages(c.storages);
        // The storage event is what prompts the next Update to recount the cards.
        camera.send_event(c.event);
        log.Clear();
        // The event itself asks the driver to copy the card count.
        EXPECT_NE(Update() & MTP_CHANGE_CARDS, 0u);
        EXPECT_EQ(device.cards, c.cards);
        if (c.logged)
        {
            EXPECT_TRUE(log.Contains(c.logged));
        }
        else
        {
            EXPECT_FALSE(log.Contains("Memory card"));
        }
    }
    // A camera that cannot list its storages keeps the last count.
    camera.fail(ptpsim::kOpGetStorageIDs, 0x2019, 1);
    camera.send_event(ptpsim::kEvStoreAdded);
    Update();
    EXPECT_EQ(device.cards, 1);
    EXPECT_TRUE(log.Contains("Failed to query memory cards for camera: 1"));
}

// --- user operations ---------------------------------------------------------------------------------

TEST_F(DeviceTest, UserOperationsNeedAFreeDeviceNoDownloadAndAHook)
{
    ASSERT_TRUE(Connect());
    struct Case
    {
        const char* why;
        bool hook;
        bool pending;
        bool locked;
        bool mirror_up;
        bool expected;
    };
    const Case cases[] = {
        {"the vendor has no capture", false, false, false, false, false},
        {"a free camera captures", true, false, false, false, true},
        {"a download is pending", true, true, false, false, false},
        {"a download thread holds the device", true, false, true, false, false},
        {"the mirror is locked up", true, false, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Calls are reset per case, so the InitiateCapture count below is this case's alone.
        camera.reset_calls();
        device.hooks.capture = c.hook ? capture_hook : nullptr;
        device.pending_downloads = c.pending ? 1 : 0;
        device.mirrorlockup.mirror_up = c.mirror_up;
        bool ok;
        if (c.locked)
        {
            // The holder keeps the device lock for its scope. The capture is then expected to
            // return false rather than reach the camera.
            ptpsim::LockHolder holder(device);
            ok = mtp_device_capture(device);
        }
        else
            ok = mtp_device_capture(device);
        EXPECT_EQ(ok, c.expected);
        // A refused capture never reaches the camera.
        EXPECT_EQ(camera.calls(ptpsim::kOpInitiateCapture), c.expected ? 1 : 0);
        // The objects a capture makes on the card are the camera's own state.
        camera.drain_events();
    }
    // The gates are restored, so the checks that follow fail only for want of a hook.
    device.pending_downloads = 0;
    device.mirrorlockup.mirror_up = false;

    // Every other user operation answers false without its hook.
    device.hooks.format = nullptr;
    device.hooks.delete_object = nullptr;
    EXPECT_FALSE(mtp_device_focus(device));
    EXPECT_FALSE(mtp_device_bulb_capture(device, 1, TIMEUNIT_SECONDS));
    EXPECT_FALSE(mtp_device_enable_liveview(device, true));
    EXPECT_FALSE(mtp_device_zoom_liveview(device, true));
    EXPECT_FALSE(mtp_device_move_liveview(device, 1, 1));
    EXPECT_FALSE(mtp_device_focus_liveview(device, 1));
    EXPECT_FALSE(mtp_device_enable_dof(device, true));
    EXPECT_FALSE(mtp_device_enable_video(device, true));
    EXPECT_FALSE(mtp_device_format(device));
    EXPECT_FALSE(mtp_device_shutterbutton(device, MTP_SHUTTERBUTTON_FULL));
    mtp_objectinfo_t object;
    // A bare object with handle 1 is enough, since deletion is refused before the object is used.
    mtp_objectinfo_initialise(object, MTP_PROTOCOL_GENERIC, 1);
    EXPECT_FALSE(mtp_device_delete_locked(device, object));
    mtp_objectinfo_release(object);
}

// This is a global counter because the poll hook below is a lambda without captures, which is what
// lets it convert to the hook's function pointer.
static int g_polls = 0;

// A real download held in its GetObject by the camera: until it is
// acknowledged, the camera's user operations and update do nothing.
TEST_F(DeviceTest, UserOperationsWaitWhileADownloadIsPending)
{
    lumivane_test::TempDir folder;
    // The folder and callback are set before connecting, so the device is initialised with them.
    g_download_folder = folder.Path();
    device.callbacks.prepare_download = prepare_hook;
    ASSERT_TRUE(Connect());
    device.hooks.capture = capture_hook;
    device.hooks.download = download_hook;
    // The responder holds a 4096-byte JPEG. The object info below mirrors its size, format and
    // name.
    u32 handle = camera.add_object(ptpsim::ObjectInfo(), 4096, ptpsim::Content::kJpeg);
    mtp_objectinfo_t object;
    mtp_objectinfo_initialise(object, MTP_PROTOCOL_GENERIC, handle);
    object.size = 4096;
    object.format = 0x3801;
    stringbuffer_set(object.filename, "IMG_0001.JPG");

    // Holding GetObject keeps the download thread blocked inside the transfer.
    camera.hold(ptpsim::kOpGetObject);
    // Queueing counts the download as pending at once, before any thread starts.
    ASSERT_TRUE(mtp_device_download(device, object, true, nullptr));
    EXPECT_EQ(device.pending_downloads, 1);
    // The camera thread's passes start a download thread, which blocks in GetObject.
    while (!camera.held(ptpsim::kOpGetObject))
    {
        // Each context pass is a camera-thread pass. One of them starts the download thread.
        mtp_context_update(context);
        thread_yield();
    }
    camera.reset_calls();
    // While the download is pending, capture, update, the clock read and property writes all
    // refuse and send nothing to the camera.
    EXPECT_FALSE(mtp_device_capture(device));
    EXPECT_EQ(mtp_device_update(device), 0u);
    EXPECT_FALSE(mtp_device_get_datetime(device));
    EXPECT_FALSE(mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_APERTURE, 0));
    EXPECT_EQ(camera.calls(ptpsim::kOpInitiateCapture) + camera.calls(ptpsim::kOpGetDevicePropDesc), 0);

    camera.release(ptpsim::kOpGetObject);
    // Passes continue until the task is acknowledged and the pending count drops to zero.
    while (device.pending_downloads > 0)
    {
        mtp_context_update(context);
        thread_yield();
    }
    EXPECT_TRUE(mtp_device_capture(device));
    EXPECT_EQ(camera.calls(ptpsim::kOpInitiateCapture), 1);
    mtp_objectinfo_release(object);
}

TEST_F(DeviceTest, ACaptureInProgressMakesTheNextUpdatePollAtOnce)
{
    ASSERT_TRUE(Connect());
    g_polls = 0;
    // Counts polls, so the test can see exactly when the update polled.
    device.hooks.poll = [](mtp_device_t&) { ++g_polls; };
    device.hooks.capture = capture_in_progress_hook;
    // On a battery that does not report itself the slow periods hold.
    device.hooks.check_battery = nullptr;
    device.power.source = MTP_POWERSOURCE_UNKNOWN;
    // Clearing the countdown makes the next Update poll immediately.
    countdown_clear(device.poll_countdown); // connecting polled already
    Update();
    ASSERT_EQ(g_polls, 1);
    EXPECT_EQ(device.poll_period, 1000u);
    // 300 ms is still inside the 1000 ms period, so no poll follows.
    clock.advance_ms(300);
    Update();
    EXPECT_EQ(g_polls, 1); // within the period

    ASSERT_TRUE(mtp_device_capture(device));
    EXPECT_TRUE(device.fast_poll);
    // The countdown is stopped; the time it had run stays in its timer.
    EXPECT_EQ(device.poll_countdown.timer.start, 0u);
    EXPECT_EQ(device.poll_countdown.timer.ticks, 300000u);
    Update();
    EXPECT_EQ(g_polls, 2);
    // After the capture, the next Update polls at once and the period drops to 100 ms.
    EXPECT_EQ(device.poll_period, 100u);
}

TEST_F(DeviceTest, BulbCaptureOpensAnExposureOfTheAskedLength)
{
    ASSERT_TRUE(Connect());
    device.hooks.bulb_start = bulb_hook;
    // With only a start hook the bulb capture refuses; a stop hook is needed too.
    EXPECT_FALSE(mtp_device_bulb_capture(device, 1, TIMEUNIT_SECONDS)); // bulb needs a stop as well
    device.hooks.bulb_stop = [](mtp_device_t&) { return true; };
    device.bulb.supported = true; // as the capabilities derive from both hooks

    struct Case
    {
        const char* why;
        u64 duration;
        u32 unit;
        u64 ticks;
    };
    // The target is the duration in microsecond ticks: 2 s gives 2000000, 1500 ms gives 1500000,
    // and microseconds and ticks pass through unchanged. The unknown unit 9 gives target 0.
    const Case cases[] = {
        {"seconds", 2, TIMEUNIT_SECONDS, 2000000},
        {"milliseconds", 1500, TIMEUNIT_MILLISECONDS, 1500000},
        {"microseconds", 700, TIMEUNIT_MICROSECONDS, 700},
        {"ticks", 5, TIMEUNIT_TICKS, 5},
        {"an unknown unit ends at the next update", 3, 9, 0},
    };
    device.bulb.enabled = false;
    // A camera not set to bulb refuses even with both hooks.
    EXPECT_FALSE(mtp_device_bulb_capture(device, 1, TIMEUNIT_SECONDS)); // the camera is not set to bulb
    device.bulb.enabled = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Active is cleared per case, so each capture starts a fresh exposure.
        device.bulb.active = false;
        ASSERT_TRUE(mtp_device_bulb_capture(device, c.duration, static_cast<timeunit_t>(c.unit)));
        EXPECT_TRUE(device.bulb.active);
        EXPECT_EQ(device.bulb_countdown.target, c.ticks);
        // The countdown starts at the clock's current tick.
        EXPECT_EQ(device.bulb_countdown.timer.start, clock.ticks());
        camera.drain_events();
    }
    // A raised mirror also refuses a bulb capture.
    device.mirrorlockup.mirror_up = true;
    EXPECT_FALSE(mtp_device_bulb_capture(device, 1, TIMEUNIT_SECONDS));
}

TEST_F(DeviceTest, DisconnectUnregistersAndSwitchesLiveViewOff)
{
    ASSERT_TRUE(Connect());
    g_liveview_off = 0;
    g_disconnects = 0;
    device.hooks.enable_liveview = liveview_hook;
    device.hooks.disconnect = disconnect_hook;
    // Enabling live view records the request, which the disconnect below must clear.
    ASSERT_TRUE(mtp_device_enable_liveview(device, true));
    EXPECT_TRUE(device.liveview.requested);
    device.pending_downloads = 2; // left by a camera that went away mid-transfer

    log.Clear();
    // Disconnecting unregisters the device, zeroes and logs the leftover pending count of 2,
    // switches live view off through the hook once, and calls the disconnect hook once.
    mtp_device_disconnect(device);
    EXPECT_FALSE(device.registered);
    EXPECT_EQ(context.device_count, 0);
    EXPECT_EQ(device.pending_downloads, 0);
    EXPECT_TRUE(log.Contains("MTP device has pending downloads: 2"));
    EXPECT_EQ(g_liveview_off, 1);
    EXPECT_FALSE(device.liveview.requested);
    EXPECT_EQ(g_disconnects, 1);
}

TEST(DeviceRecord, ReleaseIsSafeTwiceAndOnAZeroedRecord)
{
    // An all-zero record can be released, and released twice.
    mtp_device_t zeroed = {};
    mtp_device_release(zeroed);
    mtp_device_release(zeroed);

    mtp_device_t device = {};
    mtp_device_callbacks_t callbacks = {};
    // Initialisation works without a context and with empty callbacks.
    ASSERT_TRUE(mtp_device_initialise(device, nullptr, callbacks));
    // -1 for the cards and the controller slot stand for "not yet known".
    EXPECT_EQ(device.cards, -1);
    EXPECT_EQ(device.controller_slot, -1);
    EXPECT_TRUE(device.download);
    EXPECT_EQ(device.power.source, MTP_POWERSOURCE_UNKNOWN);
    EXPECT_EQ(device.liveview.frames_per_second, 20);
    EXPECT_EQ(device.liveview.frame_version.version, 1);
    // Without transport every transaction fails quietly.
    EXPECT_FALSE(mtp_device_execute(device, MTP_COMMAND_InitiateCapture));
    EXPECT_EQ(device.minor_errors, 0);
    mtp_device_release(device);
    // A second release leaves the lock pointer null, as after the first.
    mtp_device_release(device);
    EXPECT_EQ(device.lock, nullptr);
}
