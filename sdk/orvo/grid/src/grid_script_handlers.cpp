// The subcommands of the script command: one handler each, reading the
// selection kept in the command's surface and sending camera requests to the
// camera processor. A handler returns false only when the call must fail;
// a camera that refuses a request answers "0" instead (except Set and
// MoveFocus, which fail). See grid_script_command.h.
#include "orvo/grid/grid_script_command.h"

#include "orvo/camera/camera_processor.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/core/core_name.h"
#include "orvo/core/core_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvo
{
namespace
{
// The result becomes the decimal text of the value, e.g. 3 gives "3".
void set_decimal(stringbuffer_t& result, long long value)
{
    stringbuffer_format(result, "%lld", value);
}

// Empty text clears the result instead of setting it.
void set_text(stringbuffer_t& result, const string_t& text)
{
    if (text.length)
        stringbuffer_set(result, text);
    else
        stringbuffer_clear(result);
}

// A word refused as a number fails the call; the log names the call.
bool refuse(const char* subcommand, const char* word)
{
    // It always returns false, so "return refuse(...)" both logs and fails the call; a null word
    // logs as empty.
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Lumivane %s: not a number in range: %s", subcommand,
               word ? word : "");
    return false;
}

// The third word names the property; with fewer than three words the type is None.
CameraProperty::Type property_of(int argc, const char** argv)
{
    return argc >= 3 ? CameraProperty::GetType(argv[2]) : CameraProperty::None;
}

bool property_known(CameraProperty::Type type)
{
    // Set, Get and GetList fail for any type at or past NumProperties.
    return type < CameraProperty::NumProperties;
}

// One "key" "value" pair of a details list. Quotes, backslashes, brackets,
// braces and dollars in a value (a camera's or a photo's name) are escaped,
// so the list reads back whole and no word of it is ever substituted.
void details_add(stringbuffer_t& out, const char* key, const string_t& value)
{
    // Example: key Name with value a"b appends "Name" "a\"b". Pairs are separated by one space,
    // and an empty value is written as "unknown".
    if (out.length)
        stringbuffer_append(out, ' ');
    stringbuffer_appendf(out, "\"%s\" \"", key);
    if (!value.length)
        stringbuffer_append(out, "unknown");
    for (u64 i = 0; i < value.length; ++i)
    {
        const char c = value.str[i];
        if (c == '"' || c == '\\' || c == '[' || c == ']' || c == '{' || c == '}' || c == '$')
            stringbuffer_append(out, '\\');
        stringbuffer_append(out, c);
    }
    stringbuffer_append(out, '"');
}

void details_add(stringbuffer_t& out, const char* key, long long value)
{
    char text[32];
    // 32 bytes hold any long long in decimal, which is at most 20 characters.
    const int length = std::snprintf(text, sizeof(text), "%lld", value);
    details_add(out, key, string_make(text, static_cast<u64>(length)));
}

void detail_flag(stringbuffer_t& out, const char* key, bool value)
{
    details_add(out, key, string_make(value ? "1" : "0"));
}

// Downloads that have ended, one way or the other, across the cameras.
i64 downloads_ended(const CameraDataSurface& surface)
{
    // Completed and failed downloads are summed over all cameras; WaitForDownloads treats any
    // change of this total as progress.
    i64 total = 0;
    const vector_t<camera_t>& cameras = surface.GetCameras();
    for (u64 i = 0; i < cameras.count; ++i)
        total += static_cast<i64>(cameras.data[i].downloads_complete) + cameras.data[i].downloads_failed;
    return total;
}

// Whether the owner has reported more failed downloads than it had before.
// A camera new since then had none.
bool download_failed(const CameraDataSurface& surface, const cameraid_t& owner, const std::vector<i32>& before)
{
    // An owner outside the current list never counts as failed. A camera past the end of the
    // snapshot is compared with 0, so any failure it reports counts.
    const vector_t<camera_t>& cameras = surface.GetCameras();
    if (owner.index < 0 || static_cast<u64>(owner.index) >= cameras.count)
        return false;
    const u64 position = static_cast<u64>(owner.index);
    const i32 earlier = position < before.size() ? before[position] : 0;
    return cameras.data[position].downloads_failed > earlier;
}
} // namespace

// --- shots and focus -------------------------------------------------------------------------------------------

bool CameraCommand::Shoot(stringbuffer_t& result, bool multishot)
{
    // The result is "0" from the start, so a stop in the middle answers "0". Live view is read
    // before the shot, since the shot can turn it off. With until_liveview the frame wait then
    // rides through live view being off briefly.
    stringbuffer_set(result, "0");
    const bool liveview = HasActiveCamera() && m_surface.GetActiveCamera().liveview_enabled;
    const bool ok = Request(multishot ? Builder().MultiShot() : Builder().TakePhoto(0.0f));
    stringbuffer_set(result, ok ? "1" : "0");
    if (ok && liveview)
        WaitForLiveviewFrame(true);
    return true;
}

bool CameraCommand::HandleTakePhoto(stringbuffer_t& result, int, const char**)
{
    return Shoot(result, false);
}

bool CameraCommand::HandleMultiShot(stringbuffer_t& result, int, const char**)
{
    return Shoot(result, true);
}

bool CameraCommand::HandleMoveFocus(stringbuffer_t& result, int argc, const char** argv)
{
    // Unlike most handlers, fewer than three words or a refused move fails the call.
    stringbuffer_set(result, "0");
    i32 step = 0;
    if (argc < 3)
        return false;
    if (!script_parse_int(argv[2], step))
        return refuse(argv[1], argv[2]);
    // It waits for a fresh frame first; passing false ends that wait at once if live view is off.
    if (!WaitForLiveviewFrame(false) || !Request(Builder().FocusLiveview(step)))
        return false;
    stringbuffer_set(result, "1");
    return true;
}

bool CameraCommand::HandleAutofocus(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().Autofocus());
}

bool CameraCommand::HandleBulbExposure(stringbuffer_t& result, int argc, const char** argv)
{
    // A missing time answers "0" without failing the call; a time that does not parse fails it.
    stringbuffer_set(result, "0");
    if (argc < 3)
        return true;
    float seconds = 0.0f;
    if (!script_parse_seconds(argv[2], seconds))
        return refuse(argv[1], argv[2]);
    // The bulb seconds lengthen the answer deadline that Send sets.
    return Answer(result, Builder().TakePhoto(seconds), seconds);
}

// --- settings ----------------------------------------------------------------------------------------------------

bool CameraCommand::HandleSet(stringbuffer_t& result, int argc, const char** argv)
{
    stringbuffer_set(result, "0");
    const CameraProperty::Type type = property_of(argc, argv);
    // The value in argv[3] is sent as text; the camera side decides whether it is valid.
    if (argc < 4 || !property_known(type))
        return false;
    if (!Request(Builder().SetProperty(type, string_make(argv[3]))))
        return false;
    stringbuffer_set(result, "1");
    return true;
}

bool CameraCommand::HandleGet(stringbuffer_t& result, int argc, const char** argv)
{
    stringbuffer_clear(result);
    const CameraProperty::Type type = property_of(argc, argv);
    if (!property_known(type))
        return false;
    // No request is sent: the value comes from the active camera's cached settings, or from the
    // defaults. The stored value is an index into the range's names, e.g. value 2 with names
    // {"unknown","100","200"} answers "200". An index past the names fails the call.
    const CameraSettings& settings = *ActiveSettings();
    const u64 value = settings.GetProperty(type).value;
    const vector_t<stringid_t>& names = settings.GetRange(type).names;
    if (value >= names.count)
        return false;
    set_text(result, names.data[value]);
    return true;
}

bool CameraCommand::HandleGetList(stringbuffer_t& result, int argc, const char** argv)
{
    stringbuffer_clear(result);
    const CameraProperty::Type type = property_of(argc, argv);
    // Names equal to "unknown", in any case, are left out, and the rest are joined by single
    // spaces. An unknown property gives an empty result and fails the call.
    if (property_known(type))
    {
        const vector_t<stringid_t>& names = ActiveSettings()->GetRange(type).names;
        for (u64 i = 0; i < names.count; ++i)
        {
            if (string_equal_ignoring_ascii_case(names.data[i], string_make("unknown")))
                continue;
            if (result.length)
                stringbuffer_append(result, ' ');
            stringbuffer_append(result, names.data[i]);
        }
    }
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_CAMERA, "TCL Lumivane GetList = %s", result.str);
    return property_known(type);
}

// --- cameras and photos ------------------------------------------------------------------------------------------

bool CameraCommand::HandleDetectCameras(stringbuffer_t& result, int, const char**)
{
    // Detection needs no selection, so the plain request is used.
    return Answer(result, Plain(CameraRequest::DetectCameras));
}

bool CameraCommand::HandleConnect(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().Connect());
}

bool CameraCommand::HandleDisconnect(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().Disconnect());
}

bool CameraCommand::HandleDownload(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().Download());
}

bool CameraCommand::HandleDownloadAll(stringbuffer_t& result, int, const char**)
{
    // One entry per camera, in list order, so download_failed can compare each camera's failures
    // with the count from before.
    stringbuffer_set(result, "0");
    // Failures are counted from before the request: the first download may
    // fail before the answer is read.
    std::vector<i32> failed;
    const vector_t<camera_t>& cameras = m_surface.GetCameras();
    for (u64 i = 0; i < cameras.count; ++i)
        failed.push_back(cameras.data[i].downloads_failed);
    // A refused request answers "0" and does not wait for any download.
    if (!Request(Plain(CameraRequest::DownloadAll)))
        return true;
    stringbuffer_set(result, "1");
    return WaitForDownloads(result, failed);
}

// Every photo of the surface that is not downloaded yet, in list order: wait
// until it is, or until it cannot be (deleted, orphaned, or its camera has
// reported a failed download since the request), or until no download has
// ended anywhere for the download limit, or until the script stops. Any
// photo left undownloaded answers "0".
bool CameraCommand::WaitForDownloads(stringbuffer_t& result, const std::vector<i32>& failed)
{
    // The progress clock restarts whenever the ended total changes. With download 60000000, the
    // call gives up and answers "0" only after 60 s in which no camera ended any download. A stop
    // also answers "0", yet returns true.
    i64 ended = downloads_ended(m_surface);
    u64 progress = time_get_ticks();
    for (u64 position = 0; position < m_surface.GetPhotos().count; ++position)
    {
        const photo_t* photo = &m_surface.GetPhotos().data[position];
        // Photos with a negative index and photos already downloaded are skipped.
        if (photo->index < 0 || photo->downloaded)
            continue;
        for (;;)
        {
            // The list may have moved during the pump: look the photo up again.
            photo = &m_surface.GetPhotos().data[position];
            if (photo->downloaded)
                break;
            if (photo->deleted || photo->orphaned || download_failed(m_surface, photo->owner, failed))
            {
                stringbuffer_set(result, "0");
                break;
            }
            const i64 now_ended = downloads_ended(m_surface);
            if (now_ended != ended)
            {
                ended = now_ended;
                progress = time_get_ticks();
            }
            if (time_get_ticks() - progress >= m_timing.download)
            {
                log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                           "Lumivane DownloadAll: no download ended for %llu s, photo %d is not downloaded",
                           static_cast<unsigned long long>(m_timing.download / 1000000), photo->index);
                stringbuffer_set(result, "0");
                return true;
            }
            if (!Block(m_timing.poll))
            {
                stringbuffer_set(result, "0");
                return true;
            }
        }
    }
    return true;
}

bool CameraCommand::HandleRenamePhoto(stringbuffer_t& result, int argc, const char** argv)
{
    // A missing name answers "0". An empty name passes this check and goes to the camera layer.
    stringbuffer_set(result, "0");
    if (argc < 3)
        return true;
    // A name the naming rule refuses fails the call, as the window and the
    // external API refuse it; the camera layer would refuse it too, but
    // only with "0".
    const string_t name = string_make(argv[2]);
    const namefault_t fault = name_check(name);
    if (fault != NAMEFAULT_NONE && fault != NAMEFAULT_EMPTY)
    {
        name_log_refused(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Lumivane RenamePhoto: the photo name", fault, name);
        return false;
    }
    return Answer(result, Builder().Rename(name));
}

bool CameraCommand::HandleDeletePhoto(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().Delete());
}

// --- live view, depth of field, video ---------------------------------------------------------------------------------

bool CameraCommand::HandleEnableLiveview(stringbuffer_t& result, int, const char**)
{
    // "1" needs an accepted request and a frame wait that was not ended by a stop. A frame wait
    // that times out still counts.
    stringbuffer_set(result, "0");
    const bool ok = Request(Builder().EnableLiveview(true)) && WaitForLiveviewFrame(false);
    stringbuffer_set(result, ok ? "1" : "0");
    return true;
}

bool CameraCommand::HandleDisableLiveview(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().EnableLiveview(false));
}

bool CameraCommand::HandleEnableDOF(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().EnableDof(true));
}

bool CameraCommand::HandleDisableDOF(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().EnableDof(false));
}

bool CameraCommand::HandleEnableVideo(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().EnableVideo(true));
}

bool CameraCommand::HandleDisableVideo(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().EnableVideo(false));
}

bool CameraCommand::HandleEnableLiveviewRecording(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().EnableLiveviewRecord(true));
}

bool CameraCommand::HandleDisableLiveviewRecording(stringbuffer_t& result, int, const char**)
{
    return Answer(result, Builder().EnableLiveviewRecord(false));
}

// --- selection ------------------------------------------------------------------------------------------------------

bool CameraCommand::HandleEnableMultiMode(stringbuffer_t& result, int, const char**)
{
    // Only the flag changes, and no request is sent; Builder reads it for every later request.
    m_surface.m_allCameras = true;
    stringbuffer_set(result, "1");
    return true;
}

bool CameraCommand::HandleDisableMultiMode(stringbuffer_t& result, int, const char**)
{
    m_surface.m_allCameras = false;
    stringbuffer_set(result, "1");
    return true;
}

bool CameraCommand::HandleGetNumPhotos(stringbuffer_t& result, int, const char**)
{
    // The counts come from the surface's current lists, as of the last pump.
    set_decimal(result, static_cast<long long>(m_surface.GetPhotos().count));
    return true;
}

bool CameraCommand::HandleGetNumCameras(stringbuffer_t& result, int, const char**)
{
    set_decimal(result, static_cast<long long>(m_surface.GetCameras().count));
    return true;
}

// Exactly three words. The position selects from the list, but the photo's own index is what gets
// stored; out of range stores -1 and answers "0".
bool CameraCommand::HandleSetActivePhoto(stringbuffer_t& result, int argc, const char** argv)
{
    stringbuffer_set(result, "0");
    if (argc != 3)
        return false;
    i32 position = 0;
    if (!script_parse_int(argv[2], position))
        return refuse(argv[1], argv[2]);
    const vector_t<photo_t>& photos = m_surface.GetPhotos();
    m_surface.m_activePhoto = position >= 0 && static_cast<u64>(position) < photos.count ? photos.data[position].index : -1;
    stringbuffer_set(result, HasActivePhoto() ? "1" : "0");
    return true;
}

// A number selects by position (one beyond the list selects the default
// identity, which looks up the first camera), anything else the first camera
// of exactly that name. The answer is "1" only when this call chose a camera:
// a negative number, an unknown name or an empty list keep the selection and
// answer "0".
bool CameraCommand::HandleSetActiveCamera(stringbuffer_t& result, int argc, const char** argv)
{
    // With two cameras, "2" stores the CAMERAID_NONE identity, "-1" answers "0" and keeps the
    // selection, and "0" selects the first. Names must match exactly, case included.
    stringbuffer_set(result, "0");
    if (argc != 3)
        return false;
    const vector_t<camera_t>& cameras = m_surface.GetCameras();
    i64 position = -1;
    if (script_parse_long(argv[2], position))
    {
        if (position < 0 || cameras.count == 0)
            return true;
        m_surface.m_activeCamera =
            static_cast<u64>(position) < cameras.count ? cameras.data[position].id : cameraid_t{CAMERAID_NONE, 0};
    }
    else
    {
        // A word that only looks like a number out of range is refused, not taken for a name.
        char* end = nullptr;
        errno = 0;
        // Only errno matters here. A word such as "99999999999999999999" overflows and is refused,
        // where "abc" goes on to be looked up as a name.
        std::strtoll(argv[2], &end, 10);
        if (errno == ERANGE)
            return refuse(argv[1], argv[2]);
        const string_t name = string_make(argv[2]);
        u64 i = 0;
        while (i < cameras.count && !string_equal(cameras.data[i].name, name))
            ++i;
        if (i == cameras.count)
            return true;
        m_surface.m_activeCamera = cameras.data[i].id;
    }
    // "1" only when the stored identity resolves to a position in the list.
    stringbuffer_set(result, HasActiveCamera() ? "1" : "0");
    return true;
}

bool CameraCommand::HandleGetActivePhoto(stringbuffer_t& result, int, const char**)
{
    // No active photo leaves the result empty and the call still succeeds.
    stringbuffer_clear(result);
    if (HasActivePhoto())
        set_decimal(result, m_surface.GetActivePhoto().index);
    return true;
}

bool CameraCommand::HandleGetActiveCamera(stringbuffer_t& result, int, const char**)
{
    // The answer is the camera's position in the list, not its id.
    stringbuffer_clear(result);
    if (HasActiveCamera())
        set_decimal(result, static_cast<long long>(m_surface.m_activeCamera.index));
    return true;
}

bool CameraCommand::HandleGetPhotoName(stringbuffer_t& result, int, const char**)
{
    // Answers the photo's path, which may differ from the name that GetPhotoDetails lists
    // separately.
    set_text(result, HasActivePhoto() ? m_surface.GetActivePhoto().path : empty_str);
    return true;
}

bool CameraCommand::HandleGetCameraName(stringbuffer_t& result, int, const char**)
{
    set_text(result, HasActiveCamera() ? m_surface.GetActiveCamera().name : empty_str);
    return true;
}

bool CameraCommand::HandleGetCameraMake(stringbuffer_t& result, int, const char**)
{
    set_text(result, HasActiveCamera() ? m_surface.GetActiveCamera().make : empty_str);
    return true;
}

bool CameraCommand::HandleGetPhotoDetails(stringbuffer_t& result, int, const char**)
{
    // An empty result means no photo is active; it is not an error.
    stringbuffer_clear(result);
    if (!HasActivePhoto())
        return true;
    const photo_t& photo = m_surface.GetActivePhoto();
    details_add(result, "Index", photo.index);
    details_add(result, "Owner", static_cast<long long>(photo.owner.index));
    details_add(result, "Name", photo.name);
    details_add(result, "Filename", photo.path);
    details_add(result, "Filetype", photo.type);
    details_add(result, "Filesize", static_cast<long long>(photo.size));
    detail_flag(result, "IsValid", photo.valid);
    detail_flag(result, "IsDownloaded", photo.downloaded);
    detail_flag(result, "IsOrphaned", photo.orphaned);
    detail_flag(result, "IsDeleted", photo.deleted);
    detail_flag(result, "IsVideo", photo.video);
    detail_flag(result, "IsFilenameValid", photo.name_valid);
    details_add(result, "SequenceNum", photo.sequence);
    details_add(result, "BatchNum", photo.batch);
    details_add(result, "Origin", photo.origin);
    return true;
}

bool CameraCommand::HandleGetCameraDetails(stringbuffer_t& result, int, const char**)
{
    stringbuffer_clear(result);
    if (!HasActiveCamera())
        return true;
    const camera_t& camera = m_surface.GetActiveCamera();
    char battery[32];
    // %f gives six decimals, e.g. a level of 0.75 is written as "0.750000".
    const int battery_length = std::snprintf(battery, sizeof(battery), "%f", static_cast<double>(camera.battery));
    details_add(result, "Index", static_cast<long long>(m_surface.m_activeCamera.index));
    details_add(result, "Name", camera.name);
    details_add(result, "Make", camera.make);
    details_add(result, "Model", camera.model);
    details_add(result, "Serial", camera.serial);
    detail_flag(result, "IsValid", camera.valid);
    detail_flag(result, "IsConnected", camera.connected);
    detail_flag(result, "IsBulbEnabled", camera.bulb_enabled);
    detail_flag(result, "IsBulbSupported", camera.bulb_supported);
    detail_flag(result, "IsLiveviewSupported", camera.liveview_supported);
    detail_flag(result, "IsLiveviewEnabled", camera.liveview_enabled);
    detail_flag(result, "IsLiveviewZoomEnabled", camera.liveview_zoom_enabled);
    detail_flag(result, "IsDofSupported", camera.dof_supported);
    detail_flag(result, "IsDofEnabled", camera.dof_enabled);
    detail_flag(result, "IsVideoSupported", camera.video_supported);
    detail_flag(result, "IsVideoEnabled", camera.video_recording);
    detail_flag(result, "IsAutofocusSupported", camera.autofocus_supported);
    details_add(result, "BatteryLevel", string_make(battery, static_cast<u64>(battery_length)));
    details_add(result, "NumPhotosTaken", camera.photos_taken);
    details_add(result, "NumPhotosFailed", camera.photos_failed);
    details_add(result, "NumPhotosDownloaded", camera.downloads_complete);
    details_add(result, "NumDownloadsFailed", camera.downloads_failed);
    details_add(result, "NumConnectionAttempts", camera.connection_changes);
    details_add(result, "NumLiveviewFrames", camera.liveview_frames);
    return true;
}

// --- status and time ----------------------------------------------------------------------------------------------

bool CameraCommand::HandleCheckStatus(stringbuffer_t& result, int, const char**)
{
    // Execute has already synchronised and drained before this handler runs, so reaching it
    // answers "1".
    stringbuffer_set(result, "1");
    return true;
}

bool CameraCommand::HandleWait(stringbuffer_t& result, int argc, const char** argv)
{
    return HandleWaitCommon(result, argc, argv, false);
}

bool CameraCommand::HandleWaitUntil(stringbuffer_t& result, int argc, const char** argv)
{
    return HandleWaitCommon(result, argc, argv, true);
}

// Wait counts on the monotonic clock, so that a change of the system time
// neither cuts it short nor stretches it; WaitUntil names a calendar time
// and follows the system clock.
bool CameraCommand::HandleWaitCommon(stringbuffer_t& result, int argc, const char** argv, bool absolute)
{
    stringbuffer_set(result, "0");
    if (argc != 3 && argc != 4)
        return false;
    // The optional fourth word is the unit; script_wait_target computes the target on the same
    // clock as now.
    const char* unit = argc == 4 ? argv[3] : nullptr;
    const i64 now = absolute ? time_get_wallclock() : static_cast<i64>(time_get_ticks());
    i64 target = 0;
    if (!script_wait_target(argv[2], unit, absolute, now, target))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Lumivane %s: not a time in range: %s %s", argv[1], argv[2],
                   unit ? unit : "");
        return false;
    }
    if (!WaitUntilTime(target, absolute))
        return false;
    stringbuffer_set(result, "1");
    return true;
}

bool CameraCommand::WaitUntilTime(i64 target, bool wallclock)
{
    // Each step blocks for the time left, but at most one poll: with 25000 left and poll 10000 it
    // blocks for 10000, 10000, then 5000. It returns false as soon as the script stops.
    for (;;)
    {
        const i64 now = wallclock ? time_get_wallclock() : static_cast<i64>(time_get_ticks());
        if (now >= target)
            return true;
        // now is below target here, so the difference is positive and the cast cannot wrap.
        const u64 left = static_cast<u64>(target - now);
        if (!Block(left < m_timing.poll ? left : m_timing.poll))
            return false;
    }
}
} // namespace orvo
