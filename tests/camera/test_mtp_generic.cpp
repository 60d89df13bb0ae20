// The generic PTP and Fujifilm extensions against the responder's generic and
// Fujifilm cameras: the hook tables, camera properties from standard codes,
// quality names, the storage modes deciding what a new object becomes (saved,
// deleted, left on the card), Fujifilm's new photos, formatting, the battery,
// streamed downloads under short chunks, the bounded poll queue and listed
// properties that the camera refuses.
#include "orvo/camera/mtp_context.h"
#include "orvo/camera/mtp_generic.h"
#include "orvo/camera/mtp_update.h"
#include "orvo/core/core_hash.h"
#include "support/ptpsim/ptpsim_camera.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/ptpsim/ptpsim_download_helpers.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;
using ptpsim::Camera;
using ptpsim::Personality;
namespace fs = std::filesystem;

namespace
{
// Guards g_announced between the add_object callback and announced(), which reads it while
// camera-thread passes may still be adding names.
std::mutex g_mutex;
std::vector<std::string> g_announced; // file names handed to add_object

// Replaces the recorder's add_object callback in every Rig. It only records the announced file
// name, copied with its explicit length, and hands back no per-object pointer.
void* record_object(const mtp_objectinfo_t& object, void*)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_announced.emplace_back(object.filename.str, object.filename.length);
    return nullptr;
}

// Returns a copy taken under the lock, so a test can compare or count it while announcements keep
// arriving.
std::vector<std::string> announced()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_announced;
}

// Reads the whole file in binary mode, so saved photos compare byte for byte. A file that cannot
// be opened reads as an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hashes the responder's bytes with compute_hash so the result can be compared with the hash the
// recorder reports for a finished download. The buffer is released after its text is copied out.
std::string hash_of(const ptpsim::Bytes& bytes)
{
    stringbuffer_t hash;
    stringbuffer_initialise(hash);
    compute_hash(hash, bytes.data(), bytes.size());
    std::string text(hash.str, hash.length);
    stringbuffer_release(hash);
    return text;
}

// Copies a camera property's value names into std::strings, using each entry's length rather than
// a terminator. The result keeps the property's own order, which the quality tests depend on.
std::vector<std::string> names_of(const mtp_cameraproperty_t& property)
{
    std::vector<std::string> names;
    for (u64 i = 0; i < property.value_names.strings.count; ++i)
        names.emplace_back(property.value_names.strings.data[i].str, property.value_names.strings.data[i].length);
    return names;
}

// One responder camera of a personality with its connected engine device, a
// context and a recorder that saves photos into a folder of the test's own.
class Rig
{
public:
    // Generic by default. The recorder builds callbacks that save into the temp folder, with a
    // Backup folder under it, and only add_object is swapped for record_object. g_announced is
    // cleared so each Rig, including each row of a looped case, starts counting from zero. The
    // camera is attached only after the device is initialised.
    explicit Rig(Personality personality = Personality::kGeneric) : camera(personality)
    {
        g_announced.clear();
        EXPECT_TRUE(mtp_context_initialise(context));
        mtp_device_callbacks_t callbacks = recorder.callbacks(camera, dir.Path(), dir.Path() + "/Backup");
        callbacks.add_object = record_object;
        EXPECT_TRUE(mtp_device_initialise(device, &context, callbacks));
        camera.attach(device);
    }

    // Detaches the camera first and disconnects only a device that is still registered. It then
    // fails the test if the responder recorded any protocol violations. violations.front() is
    // streamed only when the expectation fails, so it never reads an empty vector. Context and
    // device are released last.
    ~Rig()
    {
        camera.detach();
        if (device.registered)
            mtp_device_disconnect(device);
        std::vector<std::string> violations = camera.violations();
        EXPECT_TRUE(violations.empty()) << violations.front();
        mtp_context_release(context);
        mtp_device_release(device);
    }

    // Drains the camera's events after connecting, so what the responder queued during the
    // connection is not left waiting for the test's next step.
    bool Connect()
    {
        bool ok = mtp_device_connect(device);
        camera.drain_events();
        return ok;
    }

    // Events are drained before the update, so anything the test sent with send_event is seen in
    // this pass. The return value holds the MTP_CHANGE flags the pass raised, as the
    // capture-complete test checks.
    u32 Update()
    {
        camera.drain_events();
        return mtp_device_update(device);
    }

    // Runs camera-thread passes until done; the limit only guards against a hang.
    bool PumpUntil(const std::function<bool()>& done)
    {
        // The limit uses the steady clock, not the test clock, so advancing TestClock cannot trip
        // it. Each pass drains events, updates the device and then the context, whose download
        // count the tests wait on, and sleeps 1 ms.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            camera.drain_events();
            mtp_device_update(device);
            mtp_context_update(context);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The index selects among the storage mode names Card, Disk, Both and JPEG, in that order, as
    // the connection test lists them.
    bool SetStorage(i32 index)
    {
        return mtp_device_set_cameraproperty(device, MTP_CAMERAPROPERTY_STORAGEMODE, index);
    }

    // Declaration order sets construction order, so the clock, log and temp folder exist before
    // the camera and device that use them. Members are destroyed in reverse, after the destructor
    // body has released the context and device.
    ptpsim::TestClock clock;
    lumivane_test::LogCapture log;
    lumivane_test::TempDir dir;
    ptpsim::DownloadRecorder recorder;
    mtp_context_t context = {};
    Camera camera;
    mtp_device_t device = {};
};

// Builds a writable string property whose factory default and current value are both current,
// offered as an enumeration of values. current is not checked against values.
ptpsim::DevicePropDesc string_list(u16 code, const std::vector<std::string>& values, const std::string& current)
{
    ptpsim::DevicePropDesc desc;
    desc.code = code;
    desc.datatype = ptpsim::kStr;
    desc.getset = 1;
    desc.factory_default = ptpsim::Value::str(current);
    desc.current = ptpsim::Value::str(current);
    desc.form = ptpsim::kFormEnumeration;
    for (const std::string& v : values)
        desc.enumeration.push_back(ptpsim::Value::str(v));
    return desc;
}

// Integer properties take the same shape. The caller passes datatype and so picks the width, for
// example kUint8 for the compression setting.
ptpsim::DevicePropDesc integer_list(u16 code, u16 datatype, const std::vector<int64_t>& values, int64_t current)
{
    ptpsim::DevicePropDesc desc;
    desc.code = code;
    desc.datatype = datatype;
    desc.getset = 1;
    desc.factory_default = ptpsim::Value::integer(current);
    desc.current = ptpsim::Value::integer(current);
    desc.form = ptpsim::kFormEnumeration;
    for (int64_t v : values)
        desc.enumeration.push_back(ptpsim::Value::integer(v));
    return desc;
}

// Compression texts as a vendor with named compressions gives them.
void named_compressions(mtp_device_t& device, stringbuffer_t& out, const mtp_datavalue_t& value, mtp_property_t code)
{
    if (code != MTP_PROPERTY_CompressionSetting)
    {
        mtp_generic_compute_property_str(device, out, value, code);
        return;
    }
    static const char* const names[] = {"", "JPEG Fine", "RAW", "RAW + JPEG Fine"};
    u32 v = mtp_datavalue_to_uint(value);
    stringbuffer_set(out, v < 4 ? names[v] : "unknown");
}
} // namespace

// --- the hook tables --------------------------------------------------------------------------------

TEST(GenericExtension, HookTablesFollowTheMakerAndWhatTheCameraLists)
{
    // Each row names the codes to remove from the DeviceInfo before connecting, and the protocol,
    // hooks and vendor state the connection must then produce.
    struct Case
    {
        const char* why;
        Personality personality;
        bool battery_listed;
        bool partial_listed;
        mtp_protocol_t protocol;
        bool battery_hook;
        bool file_hook;
        bool vendor_state;
    };
    // The Fujifilm row keeps both codes listed yet expects no battery hook. The generic rows show
    // the download hook present only when GetPartialObject is listed.
    const Case cases[] = {
        {"a generic camera with BatteryLevel and GetPartialObject", Personality::kGeneric, true, true,
         MTP_PROTOCOL_GENERIC, true, true, false},
        {"a generic camera with neither", Personality::kGeneric, false, false, MTP_PROTOCOL_GENERIC, false, false,
         false},
        {"Fujifilm never checks the battery", Personality::kFujifilm, true, true, MTP_PROTOCOL_FUJIFILM, false, true,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A fresh Rig per row, so DeviceInfo edits and announced names never carry over between
        // rows.
        Rig rig(c.personality);
        rig.camera.edit_deviceinfo([&](ptpsim::DeviceInfo& info) {
            // Erase-remove takes out every copy of the code, so a list holding a duplicate still
            // ends without it.
            auto drop = [](std::vector<uint16_t>& list, uint16_t code) {
                list.erase(std::remove(list.begin(), list.end(), code), list.end());
            };
            if (!c.battery_listed)
                drop(info.properties, ptpsim::kPropBatteryLevel);
            if (!c.partial_listed)
                drop(info.operations, ptpsim::kOpGetPartialObject);
        });
        ASSERT_TRUE(rig.Connect());
        const mtp_device_hooks_t& hooks = rig.device.hooks;
        // Every row expects the same generic functions for the remaining hooks. Focus and live
        // view stay empty, and bulb is unsupported.
        EXPECT_EQ(rig.device.protocol, c.protocol);
        EXPECT_EQ(hooks.check_battery != nullptr, c.battery_hook);
        EXPECT_EQ(hooks.download_file != nullptr, c.file_hook);
        EXPECT_EQ(hooks.poll, &mtp_generic_poll);
        EXPECT_EQ(hooks.handle_event, &mtp_generic_handle_event);
        EXPECT_EQ(hooks.capture, &mtp_generic_capture);
        EXPECT_EQ(hooks.delete_object, &mtp_generic_delete);
        EXPECT_EQ(hooks.format, &mtp_generic_format);
        EXPECT_EQ(hooks.focus, nullptr);
        EXPECT_EQ(hooks.enable_liveview, nullptr);
        EXPECT_FALSE(rig.device.bulb.supported);
        EXPECT_EQ(rig.device.vendor_state != nullptr, c.vendor_state);
        // Disconnecting must free and clear the vendor state. The Rig destructor only disconnects
        // a device that is still registered.
        mtp_device_disconnect(rig.device);
        EXPECT_EQ(rig.device.vendor_state, nullptr);
    }
}

TEST(GenericExtension, CameraPropertiesComeFromTheListedStandardCodes)
{
    struct Case
    {
        const char* why;
        std::vector<uint16_t> properties;
        i32 aperture;
        i32 shutter;
        i32 quality;
    };
    // Each row replaces the whole property list. Where the camera lists no matching code, the
    // expected code is 0x5000, while mirror lockup expects MTP_PROPERTY_Undefined. Quality needs
    // both image size (0x5003) and compression (0x5004). Compression alone leaves it unset.
    const Case cases[] = {
        {"aperture without shutter speed", {0x5007}, 0x5007, 0x5000, 0x5000},
        {"compression without image size gives no quality", {0x5004, 0x500D}, 0x5000, 0x500D, 0x5000},
        {"compression with image size gives the quality", {0x5003, 0x5004}, 0x5000, 0x5000, 0x5004},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        rig.camera.edit_deviceinfo([&](ptpsim::DeviceInfo& info) { info.properties = c.properties; });
        ASSERT_TRUE(rig.Connect());
        const mtp_cameraproperty_t* properties = rig.device.cameraproperties;
        EXPECT_EQ(properties[MTP_CAMERAPROPERTY_APERTURE].code, c.aperture);
        EXPECT_EQ(properties[MTP_CAMERAPROPERTY_SHUTTERSPEED].code, c.shutter);
        EXPECT_EQ(properties[MTP_CAMERAPROPERTY_QUALITY].code, c.quality);
        EXPECT_EQ(properties[MTP_CAMERAPROPERTY_MIRRORLOCKUP].code, MTP_PROPERTY_Undefined);
        // The storage mode is the program's own on every camera.
        EXPECT_EQ(names_of(properties[MTP_CAMERAPROPERTY_STORAGEMODE]),
                  (std::vector<std::string>{"Card", "Disk", "Both", "JPEG"}));
        // Both is the mode right after connecting, before any SetStorage.
        EXPECT_STREQ(properties[MTP_CAMERAPROPERTY_STORAGEMODE].current_name.str, "Both");
    }
}

// --- quality ----------------------------------------------------------------------------------------

TEST(GenericExtension, QualityNamesSizesByWidthAndPairsThemWithCompressions)
{
    // named decides whether named_compressions replaces the property's to_string. Without it, the
    // compression texts are "C" followed by the number, as the fourth row expects.
    struct Case
    {
        const char* why;
        std::vector<std::string> sizes;
        std::vector<int64_t> compressions;
        bool named; // compressions named by the vendor (else "C%d")
        std::string current_size;
        int64_t current_compression;
        std::vector<std::string> names;
        std::string current;
        i32 files_per_shot;
    };
    // Sizes are named by width rank, not list order. In the second row, widths 6000, 4000, 3000
    // and 2000 become Large, Medium2, Medium and Small, yet the names stay in the camera's order
    // 4000, 6000, 2000, 3000. In these rows, compressions without JPEG in their name, such as RAW
    // or C1, pair with the largest size only. The last row counts RAW + JPEG as two files per
    // shot.
    const Case cases[] = {
        {"three sizes",
         {"6000x4000", "3984x2656", "2976x1984"},
         {1},
         true,
         "3984x2656",
         1,
         {"JPEG Fine Large", "JPEG Fine Medium", "JPEG Fine Small"},
         "JPEG Fine Medium",
         1},
        {"four sizes in width order",
         {"4000x3000", "6000x4000", "2000x1500", "3000x2000"},
         {1},
         true,
         "6000x4000",
         1,
         {"JPEG Fine Medium2", "JPEG Fine Large", "JPEG Fine Small", "JPEG Fine Medium"},
         "JPEG Fine Large",
         1},
        {"a single size", {"6000x4000"}, {1}, true, "6000x4000", 1, {"JPEG Fine Large"}, "JPEG Fine Large", 1},
        {"compressions without JPEG come with the largest size only",
         {"6000x4000", "3984x2656", "2976x1984"},
         {1, 2},
         false,
         "6000x4000",
         2,
         {"C1", "C2"},
         "C2",
         1},
        {"RAW and JPEG at once stores two files",
         {"6000x4000", "2976x1984"},
         {1, 2, 3},
         true,
         "6000x4000",
         3,
         {"JPEG Fine Large", "RAW", "RAW + JPEG Fine Large", "JPEG Fine Small", "RAW + JPEG Fine Small"},
         "RAW + JPEG Fine Large",
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        rig.camera.set_property(string_list(ptpsim::kPropImageSize, c.sizes, c.current_size));
        rig.camera.set_property(
            integer_list(ptpsim::kPropCompressionSetting, ptpsim::kUint8, c.compressions, c.current_compression));
        ASSERT_TRUE(rig.Connect());
        mtp_cameraproperty_t& quality = rig.device.cameraproperties[MTP_CAMERAPROPERTY_QUALITY];
        // Installs the vendor texts after connecting. range_version is cleared with them and a
        // properties refresh is run, and the expected names are the ones built from the new texts.
        if (c.named)
        {
            quality.to_string = named_compressions;
            quality.range_version = version_t{};
            mtp_device_set_changed(rig.device, MTP_CHANGE_PROPERTIES);
            rig.Update();
        }
        EXPECT_EQ(names_of(quality), c.names);
        // Compared using the explicit length rather than as a C string.
        EXPECT_EQ(std::string(quality.current_name.str, quality.current_name.length), c.current);
        EXPECT_TRUE(quality.supported);
        EXPECT_EQ(rig.device.files_per_shot, c.files_per_shot);
    }
}

TEST(GenericExtension, SettingTheQualityWritesSizeAndCompression)
{
    Rig rig;
    // Three sizes and compressions 1 to 3, starting at the largest RAW + JPEG.
    rig.camera.set_property(
        string_list(ptpsim::kPropImageSize, {"6000x4000", "3984x2656", "2976x1984"}, "6000x4000"));
    rig.camera.set_property(integer_list(ptpsim::kPropCompressionSetting, ptpsim::kUint8, {1, 2, 3}, 3));
    ASSERT_TRUE(rig.Connect());
    mtp_cameraproperty_t& quality = rig.device.cameraproperties[MTP_CAMERAPROPERTY_QUALITY];
    quality.to_string = named_compressions;
    quality.range_version = version_t{};
    mtp_device_set_changed(rig.device, MTP_CHANGE_PROPERTIES);
    rig.Update();
    // For each size from the largest, the list gives the JPEG and then its RAW + JPEG. RAW alone
    // appears only after the largest JPEG. Index 5 is therefore JPEG Fine Small.
    ASSERT_EQ(names_of(quality), (std::vector<std::string>{"JPEG Fine Large", "RAW", "RAW + JPEG Fine Large",
                                                           "JPEG Fine Medium", "RAW + JPEG Fine Medium",
                                                           "JPEG Fine Small", "RAW + JPEG Fine Small"}));
    // From RAW + JPEG to a small JPEG: both properties change on the camera.
    ASSERT_TRUE(mtp_device_set_cameraproperty(rig.device, MTP_CAMERAPROPERTY_QUALITY, 5));
    // The write reaches the camera at once: size 2976x1984 and compression 1, both checked before
    // any update.
    EXPECT_EQ(rig.camera.property_value(ptpsim::kPropImageSize).text, "2976x1984");
    EXPECT_EQ(rig.camera.property_value(ptpsim::kPropCompressionSetting).bits, 1u);
    // The update refreshes the device's view. The current name follows the camera, and files per
    // shot drops from two to one.
    rig.Update();
    EXPECT_STREQ(quality.current_name.str, "JPEG Fine Small");
    EXPECT_EQ(rig.device.files_per_shot, 1);
    // An index past the names is refused without a write.
    rig.camera.reset_calls();
    // Seven names make the valid indexes 0 to 6. Index 7 is refused before any SetDevicePropValue
    // goes out.
    EXPECT_FALSE(mtp_device_set_cameraproperty(rig.device, MTP_CAMERAPROPERTY_QUALITY, 7));
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpSetDevicePropValue), 0);
}

// --- storage modes and new objects --------------------------------------------------------------------

TEST(GenericExtension, StorageModesDecideWhatNewObjectsBecome)
{
    // saved lists the names the recorder must finish. left_on_camera lists the photo names whose
    // handles must survive on the responder.
    struct Case
    {
        const char* why;
        i32 mode;
        std::set<std::string> saved;
        std::set<std::string> left_on_camera;
    };
    const Case cases[] = {
        {"Card: announced, left on the card", 0, {}, {"IMG_0001.JPG", "IMG_0001.RAW"}},
        {"Disk: saved, then deleted from the camera", 1, {"IMG_0001.JPG", "IMG_0001.RAW"}, {}},
        {"Both: saved and kept on the card", 2, {"IMG_0001.JPG", "IMG_0001.RAW"}, {"IMG_0001.JPG", "IMG_0001.RAW"}},
        {"JPEG: only the JPEG is saved", 3, {"IMG_0001.JPG"}, {"IMG_0001.JPG", "IMG_0001.RAW"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        // Each row starts from a fresh connection, so the mode is set before any object exists.
        ASSERT_TRUE(rig.SetStorage(c.mode));
        const char* const modes[] = {"Card", "Disk", "Both", "JPEG"};
        EXPECT_STREQ(rig.device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE].current_name.str, modes[c.mode]);
        // The responder is told to insist that an object is read before it is deleted, so Disk
        // mode must download before deleting.
        rig.camera.set_require_read_before_delete(true);
        ptpsim::ObjectInfo info;
        std::map<uint32_t, std::string> names;
        // One JPEG, one other photo format and two non-photo kinds, logged below as Association
        // and Script. Each is added with 50000 bytes and announced by its own ObjectAdded event,
        // all before the first update.
        const std::pair<uint16_t, const char*> kinds[] = {
            {ptpsim::kFormatJpeg, "IMG_0001.JPG"}, {0x3000, "IMG_0001.RAW"}, {0x3001, "DCIM"}, {0x3002, "AUTORUN.INF"}};
        for (const auto& kind : kinds)
        {
            info.format = kind.first;
            info.filename = kind.second;
            uint32_t handle = rig.camera.add_object(
                info, 50000, kind.first == ptpsim::kFormatJpeg ? ptpsim::Content::kJpeg : ptpsim::Content::kPattern);
            names[handle] = kind.second;
            rig.camera.send_event(ptpsim::kEvObjectAdded, {handle});
        }
        // The bytes are copied before any update because, in Disk mode, the objects are deleted
        // from the camera once saved.
        std::map<std::string, ptpsim::Bytes> bytes;
        for (const auto& entry : names)
            bytes[entry.second] = rig.camera.object_bytes(entry.first);
        rig.Update();
        // For Card nothing is saved, so the wait ends once no download is pending on the device or
        // counted by the context.
        ASSERT_TRUE(rig.PumpUntil([&] {
            return rig.recorder.num_finished() >= c.saved.size() && rig.device.pending_downloads == 0 &&
                   mtp_context_num_downloads(rig.context, rig.device) == 0;
        }));

        // Folders and scripts are not photos; every other object is announced.
        EXPECT_EQ(announced(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.RAW"}));
        std::set<std::string> saved;
        // Each saved file must match the camera's bytes exactly and carry their hash.
        for (const ptpsim::FinishedDownload& f : rig.recorder.finished())
        {
            ASSERT_TRUE(f.success);
            saved.insert(f.name);
            EXPECT_EQ(read_file(f.target), std::string(bytes[f.name].begin(), bytes[f.name].end()));
            EXPECT_EQ(f.hash, hash_of(bytes[f.name]));
        }
        EXPECT_EQ(saved, c.saved);
        std::set<std::string> left;
        // Only the two photo names are collected. The folder and script handles are not part of
        // the expectation.
        for (uint32_t handle : rig.camera.handles())
            if (names[handle] == "IMG_0001.JPG" || names[handle] == "IMG_0001.RAW")
                left.insert(names[handle]);
        EXPECT_EQ(left, c.left_on_camera);
        EXPECT_TRUE(rig.log.Contains("Ignoring new object of type: Association"));
        EXPECT_TRUE(rig.log.Contains("Ignoring new object of type: Script"));
    }
}

// Fujifilm bodies report their photos with ObjectAdded like any PTP camera;
// a shot must end as a saved file whatever the maker.
TEST(GenericExtension, APhotoTakenEndsAsOneFileOrStaysOnTheCard)
{
    // mode is the storage index. deleted says whether the shot must be downloaded and then removed
    // from the camera.
    struct Case
    {
        const char* why;
        Personality personality;
        i32 mode;
        bool deleted;
    };
    const Case cases[] = {
        {"generic, Disk", Personality::kGeneric, 1, true},
        {"generic, Card", Personality::kGeneric, 0, false},
        {"Fujifilm, Disk", Personality::kFujifilm, 1, true},
        {"Fujifilm, Card", Personality::kFujifilm, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig(c.personality);
        ptpsim::ObjectInfo shot;
        shot.filename = "DSCF0042.JPG";
        // Each capture adds one object, named DSCF0042.JPG, to the responder.
        rig.camera.set_capture({shot}, 123457);
        ASSERT_TRUE(rig.Connect());
        ASSERT_TRUE(rig.SetStorage(c.mode));
        rig.camera.set_require_read_before_delete(true);
        ASSERT_TRUE(mtp_device_capture(rig.device));
        // The capture itself must leave exactly one object on the camera before any pump runs.
        ASSERT_EQ(rig.camera.num_objects(), 1u);
        uint32_t handle = rig.camera.handles()[0];
        ptpsim::Bytes bytes = rig.camera.object_bytes(handle);
        // Both makers must announce the shot, so the wait is for the single name recorded by
        // record_object.
        ASSERT_TRUE(rig.PumpUntil([&] { return announced().size() == 1; }));
        if (c.deleted)
        {
            ASSERT_TRUE(rig.PumpUntil([&] {
                return rig.recorder.num_finished() == 1 && mtp_context_num_downloads(rig.context, rig.device) == 0;
            }));
            ptpsim::FinishedDownload f = rig.recorder.finished()[0];
            ASSERT_TRUE(f.success);
            EXPECT_EQ(read_file(f.target), std::string(bytes.begin(), bytes.end()));
            EXPECT_EQ(f.hash, hash_of(bytes));
            EXPECT_FALSE(rig.camera.has_object(handle));
            // Only regular files in the top folder are counted, so a Backup directory does not
            // count. Exactly one file means no second copy was saved.
            size_t files = 0;
            for (const fs::directory_entry& entry : fs::directory_iterator(rig.dir.Path()))
                files += entry.is_regular_file() ? 1 : 0;
            EXPECT_EQ(files, 1u);
        }
        else
        {
            // One update after the announcement. In Card mode no GetObject may have gone out, and
            // the object stays on the camera.
            rig.Update();
            EXPECT_EQ(rig.recorder.num_finished(), 0u);
            EXPECT_EQ(rig.camera.calls(ptpsim::kOpGetObject), 0);
            EXPECT_TRUE(rig.camera.has_object(handle));
        }
    }
}

TEST(GenericExtension, CaptureCompleteEndsACaptureAndFastPolling)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // Setting the three flags by hand puts the device in the state of a running capture that has
    // failed. CaptureComplete must clear all three and raise MTP_CHANGE_CAPTURE.
    rig.device.capture_in_progress = true;
    rig.device.capture_failed = true;
    rig.device.fast_poll = true;
    rig.camera.send_event(ptpsim::kEvCaptureComplete);
    u32 flags = rig.Update();
    EXPECT_NE(flags & MTP_CHANGE_CAPTURE, 0u);
    EXPECT_FALSE(rig.device.capture_in_progress);
    EXPECT_FALSE(rig.device.capture_failed);
    EXPECT_FALSE(rig.device.fast_poll);
    // No capture running: only fast polling is switched off.
    rig.device.fast_poll = true;
    rig.camera.send_event(ptpsim::kEvCaptureComplete);
    EXPECT_EQ(rig.Update() & MTP_CHANGE_CAPTURE, 0u);
    EXPECT_FALSE(rig.device.fast_poll);
}

TEST(GenericExtension, AnUnreadableObjectInfoLosesOnlyThatObject)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    ptpsim::ObjectInfo info;
    uint32_t handle = rig.camera.add_object(info, 1000);
    // Only the next GetObjectInfo fails. The same handle is then announced twice and only the
    // second read succeeds, so one name is recorded.
    rig.camera.fail(ptpsim::kOpGetObjectInfo, ptpsim::kRespInvalidObjectHandle, 1);
    rig.camera.send_event(ptpsim::kEvObjectAdded, {handle});
    rig.camera.send_event(ptpsim::kEvObjectAdded, {handle});
    rig.Update();
    EXPECT_EQ(announced().size(), 1u);
}

TEST(GenericExtension, DeletingEveryObjectAtOnceIsRefusedUnsent)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // the engine's routine lines are at Debug
    uint32_t handle = rig.camera.add_object(ptpsim::ObjectInfo(), 1000);
    mtp_objectinfo_t object;
    // Handle 0xFFFFFFFF, which asks for every object at once, must be refused before anything is
    // sent. The single DeleteObject counted below is the one for the real handle.
    mtp_objectinfo_initialise(object, MTP_PROTOCOL_GENERIC, 0xFFFFFFFF);
    stringbuffer_set(object.filename, "IMG_0001.JPG");
    // Both deletes run under the device lock, which is released before the call counts are read.
    mtp_device_lock(rig.device);
    EXPECT_FALSE(mtp_device_delete_locked(rig.device, object));
    object.handle = handle;
    EXPECT_TRUE(mtp_device_delete_locked(rig.device, object));
    mtp_device_unlock(rig.device);
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpDeleteObject), 1);
    EXPECT_FALSE(rig.camera.has_object(handle));
    // The refusal still logs a failure line with the file name, and the real delete logs its
    // success line.
    EXPECT_TRUE(rig.log.Contains("Failed to remove photo from camera: IMG_0001.JPG"));
    EXPECT_TRUE(rig.log.Contains("Photo removed from camera: IMG_0001.JPG"));
    mtp_objectinfo_release(object);
}

// --- formatting and battery ---------------------------------------------------------------------------

TEST(GenericExtension, FormattingSkipsEmptySlotsAndStopsAtTheFirstFailure)
{
    // storages are storage IDs. failures is how many FormatStore calls are made to fail. logged is
    // a line the log must contain.
    struct Case
    {
        const char* why;
        std::vector<uint32_t> storages;
        int failures;
        bool ok;
        int format_calls;
        const char* logged;
    };
    // A storage ID with a zero low half is an empty slot; it is skipped with a log line. A failure
    // stops the loop, so the second card is never formatted. Slot numbers in the log count from 0,
    // so the second storage is slot 1.
    const Case cases[] = {
        {"a card and an empty slot", {0x00010001, 0x00020000}, 0, true, 1,
         "Ignoring format request for memory card in 1: 00020000"},
        {"two cards", {0x00010001, 0x00020001}, 0, true, 2, "Formatting memory card in 1: 00020001"},
        {"the first card fails", {0x00010001, 0x00020001}, 1, false, 1, "Failed to format memory card: 00010001"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        // FormatStore is added to the operations so that the generic camera offers formatting.
        rig.camera.edit_deviceinfo([](ptpsim::DeviceInfo& info) { info.operations.push_back(ptpsim::kOpFormatStore); });
        rig.camera.set_storages(c.storages);
        ASSERT_TRUE(rig.Connect());
        // Only the number of failing calls matters here. The response code is passed as given.
        if (c.failures)
            rig.camera.fail(ptpsim::kOpFormatStore, 0x2019, c.failures);
        EXPECT_EQ(mtp_device_format(rig.device), c.ok);
        EXPECT_EQ(rig.camera.calls(ptpsim::kOpFormatStore), c.format_calls);
        EXPECT_TRUE(rig.log.Contains(c.logged));
    }
}

TEST(GenericExtension, BatteryLevelGivesTheLevelAndThePowerSource)
{
    struct Case
    {
        const char* why;
        int level;    // -1: the camera refuses the property
        i32 source;
        u8 stored;
    };
    // Levels from 0 to 100 are on battery. The 255 row shows a level above 100 read as external
    // power and stored unchanged. A refused property gives an unknown source with level 0.
    const Case cases[] = {
        {"on battery", 80, MTP_POWERSOURCE_BATTERY, 80},
        {"full", 100, MTP_POWERSOURCE_BATTERY, 100},
        {"above 100 is external power", 255, MTP_POWERSOURCE_EXTERNAL, 255},
        {"not readable", -1, MTP_POWERSOURCE_UNKNOWN, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        // The level is changed before connecting, so it is read during the connection.
        if (c.level < 0)
            rig.camera.remove_property(ptpsim::kPropBatteryLevel, false);
        else
            rig.camera.change_property(ptpsim::kPropBatteryLevel, ptpsim::Value::integer(c.level), false);
        ASSERT_TRUE(rig.Connect());
        EXPECT_EQ(rig.device.power.source, c.source);
        EXPECT_EQ(rig.device.power.level, c.stored);
    }
}

// --- streamed downloads ---------------------------------------------------------------------------------

TEST(GenericExtension, AStreamedDownloadStaysByteExactUnderShortChunks)
{
    struct Case
    {
        const char* why;
        uint64_t limit; // bytes per GetPartialObject answer
        uint64_t size;
    };
    // The expected number of GetPartialObject calls is size divided by chunk, rounded up. 1000003
    // at 4099 gives 244, and 300000 at 65535 gives 5. With no limit the chunk is the whole size,
    // giving 1.
    const Case cases[] = {
        {"chunks of an odd length", 4099, 1000003},
        {"one byte short of the ask each time", 65535, 300000},
        {"whole chunks", 0, 700001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        rig.camera.set_partial_chunk_limit(c.limit);
        ptpsim::ObjectInfo info;
        // A QuickTime movie on a camera listing GetPartialObject is fetched in chunks and must be
        // reported as written to the file.
        info.format = ptpsim::kFormatQuickTime;
        info.filename = "MVI_0001.MOV";
        uint32_t handle = rig.camera.add_object(info, c.size);
        ptpsim::Bytes bytes = rig.camera.object_bytes(handle);
        rig.camera.send_event(ptpsim::kEvObjectAdded, {handle});
        rig.Update();
        ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == 1; }));
        ptpsim::FinishedDownload f = rig.recorder.finished()[0];
        ASSERT_TRUE(f.success);
        EXPECT_TRUE(f.written_to_file);
        EXPECT_EQ(read_file(f.target), std::string(bytes.begin(), bytes.end()));
        uint64_t chunk = c.limit ? c.limit : c.size;
        EXPECT_EQ(rig.camera.calls(ptpsim::kOpGetPartialObject), static_cast<int>((c.size + chunk - 1) / chunk));
    }
}

TEST(GenericExtension, AStreamedChunkWithoutBytesFailsTheDownload)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    ptpsim::ObjectInfo info;
    info.format = ptpsim::kFormatQuickTime;
    info.filename = "MVI_0002.MOV";
    uint32_t handle = rig.camera.add_object(info, 100000);
    // The first GetPartialObject answer carries no bytes at all.
    ptpsim::Fault empty;
    empty.kind = ptpsim::Fault::Kind::kShortData;
    empty.operation = ptpsim::kOpGetPartialObject;
    empty.length = 0;
    rig.camera.add_fault(empty);
    ASSERT_TRUE(rig.SetStorage(1)); // Disk: a failed download must not delete
    rig.camera.send_event(ptpsim::kEvObjectAdded, {handle});
    rig.Update();
    // An empty chunk fails the download after one call rather than asking again. The object stays
    // on the camera even though the mode is Disk.
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.recorder.num_finished() == 1; }));
    EXPECT_FALSE(rig.recorder.finished()[0].success);
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpGetPartialObject), 1);
    EXPECT_TRUE(rig.camera.has_object(handle));
    EXPECT_TRUE(rig.log.Contains("Camera sent no data at offset 0 of 100000"));
}

// --- the poll and refused properties ----------------------------------------------------------------------

TEST(GenericExtension, ThePollQueuesEachPropertyCodeOnce)
{
    Rig rig(Personality::kFujifilm);
    ASSERT_TRUE(rig.Connect());
    // Collects every distinct code the connection mapped to a camera property. More than five must
    // exist for the check to mean anything.
    std::set<u32> codes;
    for (const mtp_cameraproperty_t& property : rig.device.cameraproperties)
        if (property.code != MTP_PROPERTY_Undefined)
            codes.insert(static_cast<u32>(property.code));
    ASSERT_GT(codes.size(), 5u);
    mtp_device_lock(rig.device);
    // A thousand polls under the lock must not grow the queue past one entry per code.
    for (int i = 0; i < 1000; ++i)
        mtp_generic_poll(rig.device);
    mtp_device_unlock(rig.device);
    std::vector<u32> queued;
    for (u64 i = 0; i < rig.device.property_queue.count; ++i)
        queued.push_back(rig.device.property_queue.data[i]);
    // Matching both the set and the size proves that each code appears exactly once.
    EXPECT_EQ(std::set<u32>(queued.begin(), queued.end()), codes);
    EXPECT_EQ(queued.size(), codes.size());
    // A refresh drains it.
    mtp_device_set_changed(rig.device, MTP_CHANGE_PROPERTIES);
    rig.Update();
    EXPECT_EQ(rig.device.property_queue.count, 0u);
}

TEST(GenericExtension, ARefusedPropertyIsAskedOnceUntilTheDeviceInfoChanges)
{
    Rig rig(Personality::kFujifilm);
    ASSERT_TRUE(rig.Connect());
    // The expected line is taken as it stands; only how often it appears matters.
    const std::string refused =
        "Camera does not support listed property: 93531633303330361637173131301D3 - FocusMode (0x500A)";
    EXPECT_EQ(rig.log.Count(refused), 1u);
    // The refused property keeps its FocusMode code on the device; only reading it is skipped.
    EXPECT_EQ(rig.device.cameraproperties[MTP_CAMERAPROPERTY_FOCUSMODE].code, MTP_PROPERTY_FocusMode);

    // Property events and polls keep asking for a refresh: the refused code
    // costs no transaction, no error and no log line.
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpGetDevicePropDesc, 0x500A), 1);
    // asked is the baseline for both codes after connecting. 0x500B is counted too, but nothing
    // about its meaning is asserted.
    int asked = rig.camera.calls(ptpsim::kOpGetDevicePropDesc, 0x500A) +
                rig.camera.calls(ptpsim::kOpGetDevicePropDesc, 0x500B);
    // Five rounds of change events for both codes, 2000 ms apart on the test clock, so timed polls
    // also get their chance to ask.
    for (int i = 0; i < 5; ++i)
    {
        rig.camera.send_event(ptpsim::kEvDevicePropChanged, {0x500A});
        rig.camera.send_event(ptpsim::kEvDevicePropChanged, {0x500B});
        rig.clock.advance_ms(2000);
        rig.Update();
    }
    auto refused_asked = [&] {
        return rig.camera.calls(ptpsim::kOpGetDevicePropDesc, 0x500A) +
               rig.camera.calls(ptpsim::kOpGetDevicePropDesc, 0x500B);
    };
    EXPECT_EQ(refused_asked(), asked);
    // A direct request for FocusMode, even with the last argument true, returns nullptr without a
    // transaction.
    EXPECT_EQ(mtp_device_get_deviceprop(rig.device, MTP_PROPERTY_FocusMode, true), nullptr);
    EXPECT_EQ(refused_asked(), asked);
    EXPECT_EQ(rig.log.Count(refused), 1u);
    // The refusals add no counted error, no error line and no failed state.
    EXPECT_EQ(rig.device.minor_errors, 0);
    EXPECT_EQ(rig.device.fatal_errors, 0);
    EXPECT_EQ(rig.log.Count("Error]"), 0u);
    EXPECT_FALSE(mtp_device_has_failed(rig.device));

    // A new DeviceInfo may describe another camera state: asked once again,
    // and not said again (each code is said once per camera, with its code,
    // so that dozens of unnamed vendor codes do not read as one line repeated).
    rig.camera.send_event(ptpsim::kEvDeviceInfoChanged);
    // After DeviceInfoChanged the code is asked once more, two asks in all, while the refusal line
    // still appears only once.
    rig.Update();
    EXPECT_EQ(rig.log.Count(refused), 1u);
    EXPECT_EQ(rig.camera.calls(ptpsim::kOpGetDevicePropDesc, 0x500A), 2);
}

TEST(GenericExtension, AVendorStateThatCannotBeAllocatedFailsTheConnection)
{
    Rig rig(Personality::kFujifilm);
    // The first connection succeeds. The vendor state is then rebuilt by calling
    // mtp_fujifilm_connect directly under the device lock.
    ASSERT_TRUE(rig.Connect());
    ASSERT_NE(rig.device.vendor_state, nullptr);
    bool ok;
    mtp_device_lock(rig.device);
    {
        // Allocations fail while this object is in scope, and the inner block ends it before the
        // lock is released. Its arguments are passed as given.
        lumivane_test::FailingAllocator failing(0, false);
        ok = mtp_fujifilm_connect(rig.device);
    }
    mtp_device_unlock(rig.device);
    // A failed allocation must fail the connection, leave no vendor state behind and log a fatal
    // allocation line.
    EXPECT_FALSE(ok);
    EXPECT_EQ(rig.device.vendor_state, nullptr);
    EXPECT_TRUE(rig.log.Contains("FATAL ERROR failed to allocate"));
}

// A camera that cannot show live view while it releases.
static bool g_liveview_switched_off = false;

TEST(GenericExtension, CaptureSwitchesLiveViewOffFirst)
{
    struct Case
    {
        const char* why;
        bool liveview_on;
        bool switched_off;
    };
    const Case cases[] = {
        {"live view on is switched off", true, true},
        {"live view off is left alone", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        g_liveview_switched_off = false;
        // The hook is a capture-less lambda converted to a plain function pointer, so it reports
        // through the global instead of capturing the row. It records a switch-off and keeps
        // liveview.on in step.
        rig.device.hooks.enable_liveview = [](mtp_device_t& device, bool on) {
            g_liveview_switched_off = !on;
            device.liveview.on = on;
            return true;
        };
        // Capture must call the hook with false only when live view is on, end with live view off
        // either way, and still send one InitiateCapture.
        rig.device.liveview.on = c.liveview_on;
        ASSERT_TRUE(mtp_device_capture(rig.device));
        EXPECT_EQ(g_liveview_switched_off, c.switched_off);
        EXPECT_FALSE(rig.device.liveview.on);
        EXPECT_EQ(rig.camera.calls(ptpsim::kOpInitiateCapture), 1);
        // The capture's events are drained before the Rig is destroyed.
        rig.camera.drain_events();
    }
}
