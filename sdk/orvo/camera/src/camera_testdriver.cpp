// The simulated cameras: four cameras named "TEST 0" to "TEST 3" whose shots
// copy the next file of the sample folder, whose live view plays the JPEG
// frames of its "liveview" folder at the camera's frame rate, and whose
// settings are fixed ranges filled on connection.
#include "orvo/camera/camera_testdriver.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_imageformat.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace orvo
{
namespace
{
// Guards current_settings; every get and set copies the whole struct under the lock, so a reader
// always gets a complete snapshot and never a half-written one.
std::mutex settings_mutex;
// Filled with the defaults during static initialisation, so a driver that nobody configures still
// has usable settings.
testdriver_settings_t current_settings = testdriver_default_settings();

// Shared by every simulated camera for the life of the process.
std::atomic<i32> camera_number_counter{0};
// The index of the live view frame shown last; every camera's Update advances this one shared
// index by one, whichever camera draws.
std::atomic<i32> frame_counter{0};
// The index of the next sample to shoot, reduced modulo the number of sample files at each shot.
std::atomic<i32> sample_counter{0};

const char* const DRIVER_NAME = "TEST mac";
// The simulated cameras "TEST 0" to "TEST 3".
const int TESTDRIVER_CAMERAS = 4;
// A subfolder of the sample folder; its files are sent as live view frames.
const char* const FRAME_FOLDER = "liveview";

// Every table below is one property's value names, and a property's value is an index into its
// table.
const char* const APERTURES[] = {"4.5", "5", "5.5", "6"};
const char* const SHUTTER_SPEEDS[] = {
    "Bulb",   "30",     "25",     "20",     "15",     "13",     "10",     "8",      "6",      "5",     "4",
    "3",      "2",      "1",      "1/3",    "1/4",    "1/5",    "1/6",    "1/8",    "1/10",   "1/25",  "1/30",
    "1/40",   "1/45",   "1/50",   "1/60",   "1/80",   "1/90",   "1/100",  "1/125",  "1/160",  "1/180", "1/200",
    "1/250",  "1/320",  "1/350",  "1/400",  "1/500",  "1/640",  "1/750",  "1/800",  "1/1000", "1/1250",
    "1/1500", "1/1600", "1/2000", "1/2500", "1/3000", "1/3200", "1/4000", "1/5000", "1/6000", "1/6400", "1/8000"};
const char* const ISOS[] = {"100", "200", "400", "800"};
// Parallel to ISOS index for index; SyncAll gives these numbers as the ISO values' codes.
const i32 ISO_VALUES[] = {100, 200, 400, 800};
const char* const EXPOSURES[] = {"-2", "-1", "0", "+1", "+2"};
const char* const QUALITIES[] = {"RAW", "JPEG Small", "JPEG Medium", "JPEG Large"};
const char* const PROGRAMS[] = {"Program", "Auto", "Av", "Tv"};
const char* const METERINGS[] = {"Spot", "Partial", "Evaluative", "Centre-Weighted"};
const char* const DRIVES[] = {"Single", "Continuous"};
const char* const FOCUS_MODES[] = {"One Shot", "AI Servo", "AI Focus"};
const char* const WHITE_BALANCES[] = {"AUTO", "Daylight", "Cloudy", "Tungsten", "Fluorescent", "Flash", "Shade"};
const char* const STORAGES[] = {"Disk", "Card", "Both", "JPEG"};

// One property's fixed range: its table of names, how many names the table holds, and the index
// that SyncAll selects.
struct fixed_range_t
{
    const char* const* names;
    u64 count;
    u64 value; // after a sync
};

// The count comes from sizeof, so an argument must be an array itself and not a pointer to one.
#define RANGE(names, value) {names, sizeof(names) / sizeof(names[0]), value}
// SyncAll indexes this table by property type number, so it must hold one entry for each type
// below MirrorLockup, in type order. Some defaults: shutter index 20 is "1/25" and exposure index
// 2 is "0".
const fixed_range_t FIXED_RANGES[] = {
    RANGE(APERTURES, 0),  RANGE(SHUTTER_SPEEDS, 20), RANGE(ISOS, 0),           RANGE(EXPOSURES, 2),
    RANGE(QUALITIES, 0),  RANGE(PROGRAMS, 0),        RANGE(METERINGS, 0),      RANGE(DRIVES, 0),
    RANGE(FOCUS_MODES, 0), RANGE(WHITE_BALANCES, 0), RANGE(STORAGES, 0),
};
#undef RANGE

// The program's own samples: a resource folder, which a build writes beside
// the program and an installation puts in share/lumivane.
const char* const SAMPLES_RESOURCE = "simulated-samples";

// Once the search has run, a result found or an empty string is kept for the life of the process,
// even if the folder appears later.
std::once_flag installed_samples_once;
std::string installed_samples;

// Looked for once per process: the log then says once where the samples are,
// or which folders were looked in, rather than on every shot.
const std::string& find_installed_samples()
{
    // Concurrent first callers wait on call_once, so the search and its log line happen exactly
    // once.
    std::call_once(installed_samples_once, [] {
        stringbuffer_t path, looked_in;
        stringbuffer_initialise(path);
        stringbuffer_initialise(looked_in);
        // On success, path holds the folder. On failure, looked_in lists the places that were
        // searched.
        if (dir_find_resource(SAMPLES_RESOURCE, nullptr, path, &looked_in))
        {
            installed_samples.assign(path.str, path.length);
            log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Simulated cameras' sample photos: %s", path.str);
        }
        else
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA,
                       "ERROR: Simulated cameras have no sample photos to shoot: no %s folder in %s", SAMPLES_RESOURCE,
                       looked_in.str ? looked_in.str : "");
        }
        stringbuffer_release(path);
        stringbuffer_release(looked_in);
    });
    // A reference to the static string; it is empty when no folder was found.
    return installed_samples;
}

std::string sample_folder()
{
    // The settings are copied under the lock on every call, so a folder chosen by a test takes
    // effect at the next shot or frame.
    const std::string chosen = testdriver_get_settings().sample_folder;
    // An empty chosen folder falls back to the installed samples; any other value is used as
    // given.
    return chosen.empty() ? find_installed_samples() : chosen;
}

// Every file (not folder) of the folder in name order; false when none.
bool list_files(vector_t<filename_t>& files, const std::string& folder)
{
    vector_initialise(files, 0, true); // sorted: the order of names, not of the directory
    dirname_t dir;
    dirname_initialise(dir);
    // dir_find_files runs only when the folder name was accepted.
    const bool ok = dirname_set(dir, string_make(folder.c_str(), folder.size())) && dir_find_files(files, dir);
    dirname_release(dir);
    // Success also requires at least one file, so callers can take an index modulo files.count
    // without a zero count.
    return ok && files.count > 0;
}

// The cameras a detection makes, over which the camera numbers go round: the
// four of the program, or a test's rig.
int cameras_in_cycle()
{
    // The result is clamped between TESTDRIVER_CAMERAS and TESTDRIVER_MOST_CAMERAS. With cameras
    // set to 2, numbers still cycle over four: the first detection makes TEST 0 and TEST 1, and
    // the next makes TEST 2 and TEST 3.
    const int cameras = testdriver_get_settings().cameras;
    if (cameras > TESTDRIVER_MOST_CAMERAS)
        return TESTDRIVER_MOST_CAMERAS;
    return cameras > TESTDRIVER_CAMERAS ? cameras : TESTDRIVER_CAMERAS;
}

void set_text(stringid_t& id, const char* text)
{
    camera_text_set(id, string_make(text));
}
} // namespace

// --- settings -------------------------------------------------------------------------------------------

testdriver_settings_t testdriver_default_settings()
{
    // An empty sample_folder means the installed samples are used. A download_passes of 0 means a
    // download finishes inside the call that asks for it.
    testdriver_settings_t settings;
    settings.sample_folder.clear();
    settings.autofocus_ticks = 4000000;
    settings.bulb_ticks_per_second = 1000000;
    settings.download_passes = 0;
    settings.cameras = TESTDRIVER_CAMERAS;
    return settings;
}

void testdriver_set_settings(const testdriver_settings_t& settings)
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    current_settings = settings;
}

testdriver_settings_t testdriver_get_settings()
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    return current_settings;
}

// Starts camera numbering, the frame index and the sample order over, so the next cameras are
// numbered from TEST 0 and shoot the first sample again.
void testdriver_reset_counters()
{
    camera_number_counter = 0;
    frame_counter = 0;
    sample_counter = 0;
}

// --- TestSettings -----------------------------------------------------------------------------------------

TestSettings::TestSettings() = default;

// Releases the ranges and names that SyncAll built.
TestSettings::~TestSettings()
{
    ClearAll();
}

// The device is not used: every simulated camera gets the same ranges and defaults.
bool TestSettings::SyncAll(TestDevice*)
{
    // Covers the types numbered below MirrorLockup, each matched by position with FIXED_RANGES.
    for (u32 type = 0; type < CameraProperty::MirrorLockup; ++type)
    {
        const CameraProperty::Type t = static_cast<CameraProperty::Type>(type);
        const fixed_range_t& fixed = FIXED_RANGES[type];
        CameraProperty& property = GetProperty(t);
        property.value = fixed.value;
        property.supported = true;
        // Both versions are bumped so that anyone comparing versions sees a new value and a new
        // range.
        property.value_version += 1;
        property.range_version += 1;
        camerarange_t& range = GetRange(t);
        for (u64 i = 0; i < fixed.count; ++i)
        {
            // ISO is the one property whose values carry codes: the numbers of ISO_VALUES go with
            // the names of ISOS.
            if (t == CameraProperty::Iso)
            {
                AddValue(t, ISO_VALUES[i], string_make(fixed.names[i]));
                continue;
            }
            // Value names only: the simulated camera has no codes of its own.
            stringid_t name = {empty_str};
            // A name is inserted only if its text was set. If the insert fails, the name is
            // released so it is not left held.
            if (camera_text_set(name, string_make(fixed.names[i])) && !vector_insert(range.names, name))
                stringid_release(name);
        }
    }
    return true;
}

// --- TestPhoto ---------------------------------------------------------------------------------------------

TestPhoto::TestPhoto(TestDevice* device, const cameratracker_t* tracker, const filename_t& file)
    : CameraPhoto(device, tracker)
{
    // m_sample must be initialised before TakeFile copies the sample into it.
    filename_initialise(m_sample);
    TakeFile(file);
    camera_text_set(name, file.name);
    camera_text_set(camera_file_name, file.name);
    camera_text_set(path, file.path);

    datetime_t now;
    datetime_set_now(now);
    char text[64];
    // Year, month and day run together, then hours, minutes, seconds and milliseconds; the
    // milliseconds come from microseconds divided by 1000.
    std::snprintf(text, sizeof(text), "%04d%02d%02d %02d:%02d:%02d.%03d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second, now.microsecond / 1000);
    set_text(date, text);
}

TestPhoto::~TestPhoto()
{
    filename_release(m_sample);
}

void TestPhoto::TakeFile(const filename_t& file)
{
    camera_text_set(type, file.extension);
    // As a real camera's photo, the format travels with it: other nodes pull
    // photos by format (transfer mode JPEG).
    format = imageformat_from_extension(file.extension);
    // With no sample file (an empty path, as when no samples were found), the size is 0 and the
    // file is not queried.
    size = file.path.length ? static_cast<i64>(file_num_bytes(file.path)) : 0;
    // The copy is the file that InternalDownload loads later.
    filename_copy(m_sample, file);
}

void TestPhoto::Reshoot(TestDevice* device, const cameratracker_t* tracker, const filename_t& file)
{
    // The base class renews the photo's tracking first; then the new sample's type, format, size
    // and file replace the old ones.
    CameraPhoto::Reshoot(device, tracker);
    TakeFile(file);
}

// --- TestDriver --------------------------------------------------------------------------------------------

TestDriver::TestDriver(CameraProcessor* processor) : CameraDriver(processor)
{
    set_text(m_name, DRIVER_NAME);
}

TestDriver::~TestDriver() = default;

// Calling sample_folder here runs the one-time search, so the log line appears when the driver
// starts.
bool TestDriver::Initialise()
{
    // Where the shots come from is said when the cameras appear, not at the
    // first shot.
    sample_folder();
    return true;
}

void TestDriver::Release()
{
}

void TestDriver::Update()
{
}

void TestDriver::DetectCameras()
{
    // Without a processor there is nowhere to add devices, so none are made.
    if (!m_processor)
        return;
    const int cameras = testdriver_get_settings().cameras;
    // The camera count is capped at TESTDRIVER_MOST_CAMERAS. A device whose allocation fails is
    // skipped and not reported.
    for (int i = 0; i < cameras && i < TESTDRIVER_MOST_CAMERAS; ++i)
        if (TestDevice* device = new (std::nothrow) TestDevice(this))
            m_processor->AddDevice(device);
}

bool TestDriver::HasNativeSupport(const string_t&, const string_t&)
{
    return false;
}

// --- TestDevice --------------------------------------------------------------------------------------------

TestDevice::TestDevice(TestDriver* driver)
    : CameraDevice(driver, new (std::nothrow) TestSettings()),
      m_number(camera_number_counter.fetch_add(1) % cameras_in_cycle()), m_focusing(nullptr), m_exposing(nullptr)
{
    // The focus, exposure and frame countdowns start zeroed until countdown_start first sets them.
    std::memset(&m_frameTimer, 0, sizeof(m_frameTimer));
    std::memset(&m_focusTime, 0, sizeof(m_focusTime));
    std::memset(&m_exposureTime, 0, sizeof(m_exposureTime));
    char text[32];
    std::snprintf(text, sizeof(text), "TEST %d", m_number);
    set_text(name, text);
    std::snprintf(text, sizeof(text), "%d", m_number);
    set_text(serial, text);
    set_text(model, "TEST Camera");
    valid = true;
    connected = false;
    busy = false;
    focused = false;
    bulb_enabled = false;
    bulb_supported = true;
    liveview_supported = true;
    autofocus_supported = true;
    liveview_enabled = false;
    liveview_zoom_enabled = false;
    // A settings object that could not be made leaves the camera unusable.
    if (!m_settings)
        valid = false;
}

// The queue is walked without reporting any results; only the photos' transfer state is ended.
TestDevice::~TestDevice()
{
    // Photos outlive their camera: downloads that never ran are no longer
    // under way.
    for (const queued_download_t& queued : m_downloads)
        queued.photo->EndTransfer();
}

// Returns "" when there are no settings, the type is invalid, the property is unsupported, or the
// value index lies past the range (as after ClearAll empties it); otherwise it returns the
// selected value's name.
const char* TestDevice::ValueName(CameraProperty::Type type) const
{
    if (!m_settings || !CameraSettings::IsValid(type))
        return "";
    const CameraProperty& property = m_settings->GetProperty(type);
    const camerarange_t& range = m_settings->GetRange(type);
    if (!property.supported || property.value >= range.names.count)
        return "";
    return range.names.data[property.value].str;
}

void TestDevice::Update()
{
    // Holds and queued downloads advance on every update, even with live view off.
    FinishHolds(false);
    FinishDownloads();
    // A frame rate of zero or less stops frames while live view stays enabled.
    if (!liveview_enabled || liveview_fps <= 0)
        return;
    if (!countdown_expired(m_frameTimer))
        return;
    vector_t<filename_t> frames;
    if (list_files(frames, sample_folder() + "/" + FRAME_FOLDER))
    {
        const i32 count = static_cast<i32>(frames.count);
        // Advances the shared index and wraps it: with 5 frames and a counter of 4, index 0 is
        // shown next.
        i32 index = (frame_counter.load() + 1) % count;
        frame_counter = index;
        filecontents_t contents;
        filecontents_initialise(contents);
        if (filecontents_load(contents, frames.data[index].path))
        {
            if (CameraProcessor* processor = GetProcessor())
            {
                // The camera status goes out before each frame.
                processor->BroadcastCameraStatus(this);
                processor->BroadcastLiveview(this, memorybuffer_view(contents.buffer));
            }
        }
        filecontents_release(contents);
    }
    // Releasing is needed even when list_files failed, because list_files initialised the vector
    // either way.
    dir_release_files(frames);
    // The interval uses integer division: 30 fps gives 33 ms, and any rate above 1000 gives 0 ms.
    countdown_start(m_frameTimer, static_cast<u64>(1000 / liveview_fps), TIMEUNIT_MILLISECONDS);
}

void TestDevice::Connect()
{
    // Ranges are built only for a camera not yet connected, so a repeated Connect keeps the values
    // already set.
    if (!connected && m_settings)
        static_cast<TestSettings*>(m_settings)->SyncAll(this);
    battery = 2.0f;
    if (CameraProcessor* processor = GetProcessor())
        processor->SetConnected(true, this);
}

void TestDevice::Disconnect()
{
    // Downloads still waiting end with failure; their photos stay on the card.
    std::vector<queued_download_t> waiting;
    // Swapping empties m_downloads before any callback runs, so Update cannot finish these
    // downloads a second time.
    waiting.swap(m_downloads);
    CameraProcessor* processor = GetProcessor();
    for (const queued_download_t& queued : waiting)
    {
        queued.photo->EndTransfer();
        // When cameratracker_end_download answers no request, the failure is reported to the
        // processor directly.
        if (!cameratracker_end_download(*this, queued.photo, false) && processor)
            processor->DownloadAttempt(queued.photo, false);
    }
    // The request waiting on a queued download fails, and the field is cleared first so it is not
    // failed twice.
    if (cameratracker_t* pending = m_pendingTracker)
    {
        m_pendingTracker = nullptr;
        cameratracker_decref(pending, false, this);
    }
    // Fails a focus, an exposure and every waiting shot at once, none of them taking a photo.
    FinishHolds(true);
    liveview_enabled = false;
    liveview_zoom_enabled = false;
    // Empties the ranges, so ValueName returns "" until the next Connect builds them again.
    if (m_settings)
        m_settings->ClearAll();
    battery = -1.0f;
    if (processor)
        processor->SetDisconnected(true, this);
}

void TestDevice::Download(CameraPhoto* photo)
{
    // With passes set, the photo finishes in a later Update and not within this call.
    if (testdriver_get_settings().download_passes > 0)
    {
        Queue(photo);
        return;
    }
    const bool ok = InternalDownload(photo);
    if (CameraProcessor* processor = GetProcessor())
        processor->DownloadAttempt(photo, ok);
}

// The value is stored unchecked; an index past the range only makes ValueName return "".
void TestDevice::SetProperty(CameraProperty::Type type, unsigned long value)
{
    if (!m_settings || !CameraSettings::IsValid(type))
        return;
    CameraProperty& property = m_settings->GetProperty(type);
    property.value = value;
    property.value_version += 1;
    if (type == CameraProperty::ShutterSpeed)
        bulb_enabled = std::strcmp(ValueName(type), "Bulb") == 0;
    if (CameraProcessor* processor = GetProcessor())
        processor->BroadcastPropertyStatus(this, true);
}

void TestDevice::Connect(cameratracker_t* t)
{
    Connect();
    // Connecting always answers its request with success.
    cameratracker_decref(t, true, this);
}

void TestDevice::Disconnect(cameratracker_t* t)
{
    Disconnect();
    cameratracker_decref(t, true, this);
}

void TestDevice::TakePhoto(cameratracker_t* t, float bulb_seconds)
{
    CameraProcessor* processor = GetProcessor();
    if (!connected || !processor)
    {
        cameratracker_decref(t, false, this);
        return;
    }
    // A camera in a bulb exposure takes the shot when the exposure ends, as a
    // camera of the USB layer does (at most as many wait).
    if (m_exposing)
    {
        // Up to CAMERA_SHOTS_WAITING shots queue behind the exposure; each shot past that fails at
        // once.
        if (m_waitingShots.size() < CAMERA_SHOTS_WAITING)
            m_waitingShots.emplace_back(t, bulb_seconds);
        else
            cameratracker_decref(t, false, this);
        return;
    }
    // Bulb timing applies only with seconds in (0, CAMERA_MAX_BULB_SECONDS] and the shutter set to
    // "Bulb". Every other case shoots at once, whatever the seconds.
    if (bulb_seconds > 0.0f && bulb_seconds <= CAMERA_MAX_BULB_SECONDS &&
        std::strcmp(ValueName(CameraProperty::ShutterSpeed), "Bulb") == 0)
    {
        // Example: 2.5 s becomes 2500 ms, and with the default 1000000 ticks per second the
        // countdown is 2500 * 1000000 / 1000 = 2500000 ticks.
        const u64 milliseconds = static_cast<u64>(bulb_seconds * 1000.0f);
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Bulb exposure of %llu ms: %s",
                   static_cast<unsigned long long>(milliseconds), name.str);
        // The photo comes when the exposure ends, in a later update.
        m_exposing = t;
        countdown_start(m_exposureTime, milliseconds * testdriver_get_settings().bulb_ticks_per_second / 1000,
                        TIMEUNIT_TICKS);
        return;
    }
    FinishShot(t);
}

void TestDevice::FinishShot(cameratracker_t* t)
{
    CameraProcessor* processor = GetProcessor();
    // Checked again because a shot finished from FinishHolds may come after the camera has
    // disconnected.
    if (!connected || !processor)
    {
        cameratracker_decref(t, false, this);
        return;
    }
    filename_t file;
    filename_initialise(file);
    vector_t<filename_t> samples;
    if (list_files(samples, sample_folder()))
    {
        // The counter wraps to the file count: with 3 samples and a counter of 7, sample 1 is
        // taken and the counter becomes 2. With no samples, file stays empty.
        const i32 index = sample_counter.load() % static_cast<i32>(samples.count);
        sample_counter = index + 1;
        filename_copy(file, samples.data[index]);
    }
    dir_release_files(samples);

    CameraPhoto* photo = nullptr;
    // A reshoot reuses the request's photo. A photo that is not a TestPhoto keeps its old file and
    // only has its tracking renewed.
    if (t && t->type == CameraRequest::Reshoot && t->photo)
    {
        photo = t->photo;
        if (TestPhoto* sample = dynamic_cast<TestPhoto*>(photo))
            sample->Reshoot(this, t, file);
        else
            photo->Reshoot(this, t);
        processor->ReshootPhoto(this, photo);
    }
    else if (TestPhoto* added = new (std::nothrow) TestPhoto(this, t, file))
    {
        photo = added;
        processor->AddPhoto(this, added);
    }
    filename_release(file);
    // The request succeeds exactly when a photo was reshot or added.
    cameratracker_decref(t, photo != nullptr, this);

    // Every storage but "Card" ("Disk", "Both", "JPEG", or "" with no ranges) downloads the photo,
    // if the processor agrees to save it.
    if (photo && std::strcmp(ValueName(CameraProperty::Storage), "Card") != 0 && processor->CanSavePhoto(photo))
        Download(photo);
}

void TestDevice::Autofocus(cameratracker_t* t)
{
    // A camera focuses once at a time: a second request while it does fails.
    if (m_focusing)
    {
        cameratracker_decref(t, false, this);
        return;
    }
    m_focusing = t;
    countdown_start(m_focusTime, testdriver_get_settings().autofocus_ticks, TIMEUNIT_TICKS);
    // The countdown is checked at once and not only at the next Update.
    FinishHolds(false);
}

void TestDevice::FinishHolds(bool ended)
{
    // ended true fails every hold whatever its countdown. false finishes only the holds whose
    // countdowns ran out.
    if (m_focusing && (ended || countdown_expired(m_focusTime)))
    {
        cameratracker_t* t = m_focusing;
        m_focusing = nullptr;
        // The camera counts as focused only when the countdown ran out, and autofocus_count grows
        // for both outcomes.
        focused = !ended;
        ++autofocus_count;
        cameratracker_decref(t, !ended, this);
    }
    if (m_exposing && (ended || countdown_expired(m_exposureTime)))
    {
        cameratracker_t* t = m_exposing;
        m_exposing = nullptr;
        if (ended)
            cameratracker_decref(t, false, this);
        else
            FinishShot(t);
    }
    // The shots that waited for the exposure, in order, until one begins another.
    while (!m_exposing && !m_waitingShots.empty())
    {
        // Copied by value, because erase invalidates the front element before TakePhoto runs.
        const std::pair<cameratracker_t*, float> shot = m_waitingShots.front();
        m_waitingShots.erase(m_waitingShots.begin());
        if (ended)
            cameratracker_decref(shot.first, false, this);
        else
            TakePhoto(shot.first, shot.second);
    }
}

void TestDevice::Download(cameratracker_t* t, CameraPhoto* photo)
{
    if (testdriver_get_settings().download_passes > 0)
    {
        // One request at a time waits on the camera, as on a real one; a
        // Download that comes meanwhile joins its photo's download, whose end
        // answers it.
        if (m_pendingTracker)
        {
            CameraProcessor* processor = GetProcessor();
            // If the processor cannot join the request to the photo's download, the request fails
            // at once.
            if (!processor || !processor->JoinDownload(t, photo))
            {
                cameratracker_decref(t, false, this);
                return;
            }
            // Queue ignores a photo already queued, so a joined request adds no second download.
            Queue(photo);
            return;
        }
        // A photo already on its way ends the request when it arrives.
        m_pendingTracker = t;
        Queue(photo);
        return;
    }
    // Without passes, the request is answered within the call with the download's result.
    cameratracker_decref(t, InternalDownload(photo), this);
}

void TestDevice::Queue(CameraPhoto* photo)
{
    // Each photo is queued at most once, with the pass count that is current when it is queued.
    if (IsQueued(photo))
        return;
    m_downloads.push_back(queued_download_t{photo, testdriver_get_settings().download_passes});
    // Under way from now on, as the USB driver's downloads are.
    photo->BeginTransfer();
}

bool TestDevice::IsQueued(const CameraPhoto* photo) const
{
    for (const queued_download_t& queued : m_downloads)
        if (queued.photo == photo)
            return true;
    return false;
}

// Each Update removes one pass. With download_passes 3, a photo finishes on the third Update after
// it was queued.
void TestDevice::FinishDownloads()
{
    if (m_downloads.empty())
        return;
    CameraProcessor* processor = GetProcessor();
    // In order: the first queued finishes first, whichever request waits.
    std::vector<queued_download_t> finished;
    for (auto it = m_downloads.begin(); it != m_downloads.end();)
    {
        if (--it->passes <= 0)
        {
            finished.push_back(*it);
            // erase returns the next element, so the loop must not also advance in this case.
            it = m_downloads.erase(it);
        }
        else
            ++it;
    }
    for (const queued_download_t& queued : finished)
    {
        // The transfer ends before the load, so the photo is no longer under way when the result
        // is reported.
        queued.photo->EndTransfer();
        const bool ok = InternalDownload(queued.photo);
        // A download that answers no waiting request is reported to the processor directly, as in
        // Disconnect.
        if (!cameratracker_end_download(*this, queued.photo, ok) && processor)
            processor->DownloadAttempt(queued.photo, ok);
    }
}

void TestDevice::EnableLiveview(cameratracker_t* t, bool on)
{
    liveview_enabled = on;
    liveview_zoom_enabled = false;
    // The sensor is fixed at 6000 by 4000, and each call shows the whole sensor, with no zoom.
    sensor_width = 6000;
    sensor_height = 4000;
    sensor_region[0] = 0.0f;
    sensor_region[1] = 0.0f;
    sensor_region[2] = 6000.0f;
    sensor_region[3] = 4000.0f;
    if (CameraProcessor* processor = GetProcessor())
        processor->BroadcastLiveviewStatus(this);
    cameratracker_decref(t, true, this);
}

void TestDevice::EnableLiveviewZoom(cameratracker_t* t, bool on)
{
    liveview_zoom_enabled = on;
    if (on)
    {
        // An 800 by 600 region centred on the sensor's middle at (3000, 2000).
        sensor_region[0] = 2600.0f;
        sensor_region[1] = 1700.0f;
        sensor_region[2] = 3400.0f;
        sensor_region[3] = 2300.0f;
    }
    else
    {
        sensor_region[0] = 0.0f;
        sensor_region[1] = 0.0f;
        // Back to the whole sensor, using the size that EnableLiveview set.
        sensor_region[2] = static_cast<float>(sensor_width);
        sensor_region[3] = static_cast<float>(sensor_height);
    }
    if (CameraProcessor* processor = GetProcessor())
        processor->BroadcastLiveviewStatus(this);
    cameratracker_decref(t, true, this);
}

void TestDevice::SetLiveviewFocus(cameratracker_t* t, int)
{
    // Focus in live view is not simulated, so the request always fails.
    cameratracker_decref(t, false, this);
}

void TestDevice::SetLiveviewPosition(cameratracker_t* t, int dx, int dy)
{
    // The region moves right by dx and towards smaller y by dy, with no clamping to the sensor.
    sensor_region[0] += static_cast<float>(dx);
    sensor_region[2] += static_cast<float>(dx);
    sensor_region[1] -= static_cast<float>(dy);
    sensor_region[3] -= static_cast<float>(dy);
    if (CameraProcessor* processor = GetProcessor())
        processor->BroadcastLiveviewStatus(this);
    cameratracker_decref(t, true, this);
}

void TestDevice::EnableDof(cameratracker_t* t, bool)
{
    // Depth-of-field preview is not simulated and always fails; EnableVideo below does the same.
    cameratracker_decref(t, false, this);
}

void TestDevice::EnableVideo(cameratracker_t* t, bool)
{
    cameratracker_decref(t, false, this);
}

void TestDevice::SetProperty(cameratracker_t* t, CameraProperty::Type type, unsigned long value)
{
    SetProperty(type, value);
    cameratracker_decref(t, true, this);
}

void TestDevice::Format(cameratracker_t* t)
{
    // Succeeds without changing any photo or setting.
    cameratracker_decref(t, true, this);
}

bool TestDevice::InternalDownload(CameraPhoto* photo)
{
    // A null photo or one without a valid name fails before anything is loaded.
    if (!photo || !photo->name_valid)
        return false;
    CameraProcessor* processor = GetProcessor();
    TestPhoto* sample = dynamic_cast<TestPhoto*>(photo);
    // Only a TestPhoto has a sample file to load.
    if (!processor || !sample)
        return false;
    timer_t timer;
    timer_start(timer);
    bool ok = false;
    u64 bytes = 0;
    filecontents_t contents;
    filecontents_initialise(contents);
    // An empty filename fails without trying to load.
    if (sample->GetFilename().length && filecontents_load(contents, sample->GetFilename()))
    {
        // What was loaded, not the size recorded when the photo was taken:
        // the sample may have changed since.
        bytes = contents.buffer.num_bytes;
        memorybuffer_t& buffer = processor->GetDownloadBuffer();
        // The file goes into the processor's shared download buffer, and Save is given a view of
        // that buffer of exactly the loaded size.
        if (memorybuffer_set(buffer, contents.buffer.data, bytes))
            ok = true;
    }
    filecontents_release(contents);
    bool saved = false;
    if (ok)
        saved = photo->Save(memory_t{processor->GetDownloadBuffer().data, bytes});

    // A failed load still logs, with 0 bytes.
    const double megabytes = static_cast<double>(bytes) / 1048576.0;
    // The elapsed count times 1000 / 1000000, which is the count divided by a thousand.
    const double milliseconds = static_cast<double>(timer_elapsed(timer)) * 1000.0 / 1000000.0;
    // With no time measured, the rate is 0 rather than a division by zero. Example: 5 megabytes in
    // 250 ms gives 20 megabytes/sec.
    const double rate = milliseconds > 0.0 ? megabytes / (milliseconds / 1000.0) : 0.0;
    log_writef(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, "Camera download performance: %.2f mbytes in %.2f ms (%.2f mbytes/sec)",
               megabytes, milliseconds, rate);
    // The rate is updated even when the download failed.
    download_rate = static_cast<float>(rate);
    // The result is Save's, so a loaded file that fails to save still counts as a failed download.
    return saved;
}
} // namespace orvo
