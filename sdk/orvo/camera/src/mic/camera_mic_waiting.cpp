// MICDevice: the requests and the camera's line. A body refuses every
// operation while a photo is on its way to the computer, and a second
// capture or focus while one runs; a request the grid or a program was told
// was taken must not be lost to that. So a request that meets a busy camera
// waits in the camera's line, in the order asked, and is carried out as the
// camera comes free; one that waits past its time fails with one line.
#include "orvo/camera/src/mic/camera_mic_device.h"

#include "orvo/camera/camera_processor.h"
#include "orvo/camera/mtp_update.h"
#include "orvo/core/core_log.h"

namespace orvo
{
namespace
{
const char* waiting_kind_name(u32 kind)
{
    static const char* const names[] = {
        "Shot",           "Focus",     "Video",          "Setting",           "Time setting", "Time query",
        "Shutter button", "Live view", "Live-view zoom", "Live-view focus",   "Live-view position",
        "Depth of field", "Format",
    };
    return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "Request";
}
} // namespace

// --- the requests ------------------------------------------------------------------------------------------------

MICDevice::waiting_work_t MICDevice::Work(cameratracker_t* t, waiting_kind_t kind, i64 first, i64 second)
{
    return waiting_work_t{t, kind, 0.0f, CameraProperty::None, first, second, TIMEUNIT_MILLISECONDS, 0};
}

void MICDevice::TakePhoto(cameratracker_t* t, float bulb_seconds)
{
    waiting_work_t work = Work(t, WAITING_SHOT);
    work.bulb_seconds = bulb_seconds;
    Ask(work);
}

void MICDevice::Autofocus(cameratracker_t* t)
{
    Ask(Work(t, WAITING_FOCUS));
}

void MICDevice::EnableVideo(cameratracker_t* t, bool on)
{
    Ask(Work(t, WAITING_VIDEO, on ? 1 : 0));
}

void MICDevice::SetProperty(CameraProperty::Type type, unsigned long value)
{
    SetProperty(nullptr, type, value);
}

void MICDevice::SetProperty(cameratracker_t* t, CameraProperty::Type type, unsigned long value)
{
    waiting_work_t work = Work(t, WAITING_SETTING, static_cast<i64>(value));
    work.type = type;
    Ask(work);
}

void MICDevice::SetTime(long long value, timeunit_t unit)
{
    SetTime(nullptr, value, unit);
}

void MICDevice::SetTime(cameratracker_t* t, long long value, timeunit_t unit)
{
    waiting_work_t work = Work(t, WAITING_SET_TIME, value);
    work.unit = unit;
    Ask(work);
}

void MICDevice::QueryTime(cameratracker_t* t)
{
    Ask(Work(t, WAITING_QUERY_TIME));
}

void MICDevice::EnableLiveview(cameratracker_t* t, bool on)
{
    Ask(Work(t, WAITING_LIVEVIEW, on ? 1 : 0));
}

void MICDevice::EnableLiveviewZoom(cameratracker_t* t, bool on)
{
    Ask(Work(t, WAITING_LIVEVIEW_ZOOM, on ? 1 : 0));
}

void MICDevice::SetLiveviewFocus(cameratracker_t* t, int step)
{
    Ask(Work(t, WAITING_LIVEVIEW_FOCUS, step));
}

void MICDevice::SetLiveviewPosition(cameratracker_t* t, int x, int y)
{
    Ask(Work(t, WAITING_LIVEVIEW_POSITION, x, y));
}

void MICDevice::EnableDof(cameratracker_t* t, bool on)
{
    Ask(Work(t, WAITING_DOF, on ? 1 : 0));
}

void MICDevice::Format(cameratracker_t* t)
{
    Ask(Work(t, WAITING_FORMAT));
}

void MICDevice::SetShutterButton(cameratracker_t* t, int state)
{
    Ask(Work(t, WAITING_SHUTTER_BUTTON, state));
}

// --- the line ----------------------------------------------------------------------------------------------------

void MICDevice::Ask(const waiting_work_t& asked)
{
    // What waits goes before it.
    TakeWaitingWork();
    if (!IsSessionOpen() || (m_waiting.count == 0 && !MustWait(asked)))
    {
        Run(asked);
        return;
    }
    waiting_work_t work = asked;
    work.since = time_get_ticks();
    const bool shot = work.kind == WAITING_SHOT;
    const u64 waiting = CountWaiting(shot);
    if (waiting < (shot ? CAMERA_SHOTS_WAITING : CAMERA_REQUESTS_WAITING) && vector_insert(m_waiting, work))
        return;
    // A sender asking without pause meets this again and again: one line a period.
    if (shot)
        GetProcessor()->LogRepeated(LOGLEVEL_WARNING, "Shot not taken: %llu shots wait for camera %s already",
                                    static_cast<unsigned long long>(waiting), name.str);
    else
        GetProcessor()->LogRepeated(LOGLEVEL_WARNING, "%s not carried out: %llu requests wait for camera %s already",
                                    waiting_kind_name(work.kind), static_cast<unsigned long long>(waiting), name.str);
    Fail(work, true);
}

bool MICDevice::CameraBusy()
{
    return m_pendingTracker || TransferHoldsCamera();
}

bool MICDevice::TransferHoldsCamera()
{
    // The transfer's thread holds the device while it reads.
    if (!mtp_device_try_lock(m_mtp))
        return true;
    const bool busy = m_mtp.pending_downloads > 0;
    mtp_device_unlock(m_mtp);
    return busy;
}

bool MICDevice::MustWait(const waiting_work_t& work)
{
    switch (work.kind)
    {
    case WAITING_SHOT:
    case WAITING_FOCUS:
    case WAITING_VIDEO:
        // One capture, focus or recording at a time.
        return CameraBusy();
    default:
        // Anything else goes beside a capture or a focus under way, as a
        // camera takes it then.
        return TransferHoldsCamera();
    }
}

u64 MICDevice::CountWaiting(bool shots) const
{
    u64 count = 0;
    for (u64 i = 0; i < m_waiting.count; ++i)
        count += (m_waiting.data[i].kind == WAITING_SHOT) == shots ? 1 : 0;
    return count;
}

void MICDevice::TakeWaitingWork()
{
    while (m_waiting.count > 0)
    {
        const waiting_work_t work = m_waiting.data[0];
        if (IsSessionOpen() && MustWait(work))
        {
            const u64 waited = time_get_ticks() - work.since;
            if (waited <= CAMERA_SHOT_WAIT_SECONDS * 1000000ull)
                return;
            vector_remove(m_waiting, 0);
            if (work.kind == WAITING_SHOT)
                GetProcessor()->LogRepeated(LOGLEVEL_WARNING, "Shot not taken: camera %s busy for %llu s", name.str,
                                            static_cast<unsigned long long>(waited / 1000000ull));
            else
                GetProcessor()->LogRepeated(LOGLEVEL_WARNING, "%s not carried out: camera %s busy for %llu s",
                                            waiting_kind_name(work.kind), name.str,
                                            static_cast<unsigned long long>(waited / 1000000ull));
            Fail(work, true);
            continue;
        }
        vector_remove(m_waiting, 0);
        // The next one waits for this one from now: a burst taken in turn
        // is never failed for the time the work before it took.
        if (m_waiting.count > 0)
            m_waiting.data[0].since = time_get_ticks();
        Run(work);
    }
}

void MICDevice::FailWaitingWork()
{
    while (m_waiting.count > 0)
    {
        const waiting_work_t work = m_waiting.data[0];
        vector_remove(m_waiting, 0);
        Fail(work, false);
    }
}

void MICDevice::Fail(const waiting_work_t& work, bool camera_stays)
{
    switch (work.kind)
    {
    case WAITING_SHOT:
        ++photos_failed;
        break;
    case WAITING_FOCUS:
        focused = false;
        ++autofocus_count;
        break;
    case WAITING_SETTING:
        // Consumers see the unchanged value again (of a camera that stays:
        // one that goes is said as it goes).
        if (camera_stays && CameraSettings::IsValid(work.type))
        {
            ++m_settings->GetProperty(work.type).value_version;
            GetProcessor()->BroadcastPropertyStatus(this, false);
        }
        break;
    default:
        break;
    }
    if (work.tracker)
        cameratracker_decref(work.tracker, false, this);
}

// Each kind's own operation, the camera free for it.
void MICDevice::Run(const waiting_work_t& work)
{
    cameratracker_t* t = work.tracker;
    const bool session = IsSessionOpen();
    bool ok = false;
    switch (work.kind)
    {
    case WAITING_SHOT:
        Shoot(t, work.bulb_seconds);
        return;
    case WAITING_FOCUS:
    case WAITING_VIDEO:
        // Pending until the camera reports its end.
        if (session && !m_pendingTracker)
        {
            m_pendingTracker = t;
            if (work.kind == WAITING_FOCUS ? mtp_device_focus(m_mtp) : mtp_device_enable_video(m_mtp, work.first != 0))
                return;
            if (m_pendingTracker != t)
                return; // the tracker already ended inside the engine
            m_pendingTracker = nullptr;
        }
        Fail(work, true);
        return;
    case WAITING_SETTING:
        ok = HandleSetProperty(work.type, static_cast<unsigned long>(work.first));
        break;
    case WAITING_SET_TIME:
        ok = HandleSetTime(work.first, work.unit);
        break;
    case WAITING_QUERY_TIME:
        ok = session && mtp_device_get_datetime(m_mtp);
        break;
    case WAITING_SHUTTER_BUTTON:
        ok = session && work.first >= 0 && work.first <= static_cast<i64>(MTP_SHUTTERBUTTON_FULL) &&
             mtp_device_shutterbutton(m_mtp, static_cast<mtp_shutterbutton_t>(work.first));
        break;
    case WAITING_LIVEVIEW:
        if (session)
        {
            ok = mtp_device_enable_liveview(m_mtp, work.first != 0);
            liveview_enabled = m_mtp.liveview.on;
        }
        break;
    case WAITING_LIVEVIEW_ZOOM:
        if (session)
        {
            ok = mtp_device_zoom_liveview(m_mtp, work.first != 0);
            liveview_zoom_enabled = m_mtp.liveview.zoomed;
        }
        break;
    case WAITING_LIVEVIEW_FOCUS:
        ok = session && mtp_device_focus_liveview(m_mtp, static_cast<i32>(work.first));
        break;
    case WAITING_LIVEVIEW_POSITION:
        ok = session && mtp_device_move_liveview(m_mtp, static_cast<i32>(work.first), static_cast<i32>(work.second));
        break;
    case WAITING_DOF:
        ok = session && mtp_device_enable_dof(m_mtp, work.first != 0);
        break;
    case WAITING_FORMAT:
        ok = session && mtp_device_format(m_mtp);
        break;
    }
    if (t)
        cameratracker_decref(t, ok, this);
}
} // namespace orvo
