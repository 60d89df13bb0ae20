// The base behaviour of the abstract camera classes: settings with their
// ranges and version pairs, the device's construction and default
// operations, the driver's name, and photo construction and reshooting.
#include "orvo/camera/camera_device.h"

#include "orvo/camera/camera_processor.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_uuid.h"

#include <cstring>

namespace orvo
{
namespace
{
// Starting capacity that the constructor passes to vector_initialise for each property's value
// list and name list.
const u64 RANGE_CAPACITY = 4;
} // namespace

// --- CameraSettings ------------------------------------------------------------------------------

CameraSettings::CameraSettings() : m_device(nullptr)
{
    // Each property starts with every field zeroed, empty value and name lists, and the same {-1,
    // -1} version pair that ClearAll restores.
    for (u32 i = 0; i < CameraProperty::NumProperties; ++i)
    {
        // Zeroing the whole entry sets value, supported, value_version and range_version to 0 in
        // one step, as ClearAll later does field by field.
        std::memset(&m_properties[i], 0, sizeof(m_properties[i]));
        vector_initialise(m_ranges[i].values, RANGE_CAPACITY, false);
        vector_initialise(m_ranges[i].names, RANGE_CAPACITY, false);
        m_versions[i] = cameraversion_t{-1, -1};
    }
}

// ClearAll runs first so that every interned name id is released while the vectors holding them
// still exist; releasing the vectors first would leave those ids unreleased.
CameraSettings::~CameraSettings()
{
    ClearAll();
    for (u32 i = 0; i < CameraProperty::NumProperties; ++i)
    {
        vector_release(m_ranges[i].values);
        vector_release(m_ranges[i].names);
    }
}

// Empties ranges only by setting count to 0, so their storage stays allocated for the next
// AddValue; only vector_release in the destructor frees it.
void CameraSettings::ClearAll()
{
    for (u32 i = 0; i < CameraProperty::NumProperties; ++i)
    {
        m_properties[i].value = 0;
        m_properties[i].supported = false;
        m_properties[i].value_version = 0;
        m_properties[i].range_version = 0;
        // Name ids are released before count is reset, because the reset drops the only record of
        // which slots hold ids.
        for (u64 k = 0; k < m_ranges[i].names.count; ++k)
            stringid_release(m_ranges[i].names.data[k]);
        m_ranges[i].names.count = 0;
        m_ranges[i].values.count = 0;
        m_versions[i] = cameraversion_t{-1, -1};
    }
}

// Appends one name and value pair at the same position in both lists, so names.count equals
// values.count and a name's index is the position that SetProperty later receives. Returns false
// on an invalid type, a text that cannot be stored, or a failed insert, leaving the lists
// unchanged.
bool CameraSettings::AddValue(CameraProperty::Type type, i32 value, const string_t& name)
{
    if (!IsValid(type))
        return false;
    camerarange_t& range = m_ranges[type];
    stringid_t id = {empty_str};
    if (!camera_text_set(id, name))
        return false;
    if (!vector_insert(range.names, id))
    {
        stringid_release(id);
        return false;
    }
    if (!vector_insert(range.values, value))
    {
        // Undoes the name insert so the lists stay the same length. For example, with 2 pairs,
        // names reaches 3, the value insert fails, and names goes back to 2 before its id is
        // released.
        range.names.count -= 1;
        stringid_release(id);
        return false;
    }
    return true;
}

// --- CameraDevice ---------------------------------------------------------------------------------

CameraDevice::CameraDevice(CameraDriver* driver, CameraSettings* settings)
    : m_pendingTracker(nullptr), m_streamSlot(-1), m_driver(driver), m_settings(settings)
{
    // A device without a driver is initialised with an empty name id.
    camera_initialise(*this, driver ? driver->GetName() : stringid_t{empty_str});
    memorybuffer_initialise(m_buffer);
    // Gives the settings a back-reference to this device. The device owns the settings: the
    // destructor deletes them.
    if (m_settings)
        m_settings->SetDevice(*this);
}

// m_settings must have come from new, or be null, because it is deleted here.
CameraDevice::~CameraDevice()
{
    memorybuffer_release(m_buffer);
    delete m_settings;
    m_settings = nullptr;
    camera_release(*this);
}

// The processor comes through the driver, so a device without a driver has none, and every
// broadcast that needs it is skipped.
CameraProcessor* CameraDevice::GetProcessor() const
{
    return m_driver ? m_driver->GetProcessor() : nullptr;
}

// Identity is make, model and serial compared by interned pointer; a null other is never equal.
bool CameraDevice::IsEqual(const CameraDevice* other) const
{
    // Interned: equal texts are the same entry.
    return other && make.str == other->make.str && model.str == other->model.str && serial.str == other->serial.str;
}

void CameraDevice::SetTime(long long, timeunit_t)
{
}

// The base version has nothing to let go of and always succeeds.
bool CameraDevice::Retire()
{
    return true;
}

// The base version cannot ask a camera, so it takes the photo as still held: it clears the
// unconfirmed flag and reports it present.
camera_photocheck_t CameraDevice::ConfirmPhoto(CameraPhoto* photo)
{
    if (photo)
        photo->SetUnconfirmed(false);
    return CAMERA_PHOTO_PRESENT;
}

// A negative rate leaves that rate unchanged. For example, (-1, 25) sets only video_fps to 25,
// which is how handle_liveview_fps passes a field the request lacked.
void CameraDevice::SetLiveviewFPS(cameratracker_t* t, int liveview, int video)
{
    if (liveview >= 0)
        liveview_fps = liveview;
    if (video >= 0)
        video_fps = video;
    if (CameraProcessor* processor = GetProcessor())
        processor->BroadcastLiveviewStatus(this);
    // Drops the reference that camera_for_each_target took for this device, here with true; the
    // base QueryTime, SetTime and Format pass false.
    cameratracker_decref(t, true, this);
}

void CameraDevice::QueryTime(cameratracker_t* t)
{
    cameratracker_decref(t, false, this);
}

void CameraDevice::SetTime(cameratracker_t* t, long long, timeunit_t)
{
    cameratracker_decref(t, false, this);
}

void CameraDevice::Format(cameratracker_t* t)
{
    cameratracker_decref(t, false, this);
}

// The base version ignores the state yet drops its reference with true.
void CameraDevice::SetShutterButton(cameratracker_t* t, int)
{
    cameratracker_decref(t, true, this);
}

// --- CameraDriver ----------------------------------------------------------------------------------

CameraDriver::CameraDriver(CameraProcessor* processor) : m_name{empty_str}, m_processor(processor)
{
}

// The driver's name id is released; m_name starts as the empty id.
CameraDriver::~CameraDriver()
{
    stringid_release(m_name);
}

// --- CameraPhoto ------------------------------------------------------------------------------------

CameraPhoto::CameraPhoto(CameraDevice* device, const cameratracker_t* tracker)
    : m_device(device), m_driverOfDevice(device ? device->GetDriver() : nullptr),
      m_processor(device ? device->GetProcessor() : (tracker ? tracker->processor : nullptr)),
      m_cameraMake{empty_str}, m_cameraModel{empty_str}, m_cameraSerial{empty_str}, m_transfers(0),
      m_downloadWaiting(false), m_queuedForDownload(false), m_unconfirmed(false), m_renamedInFlight(false),
      m_notSavedSaid(false)
{
    // A photo made without a device gets an owner of {CAMERAID_NONE, 0}.
    photo_initialise(*this, device ? device->id : cameraid_t{CAMERAID_NONE, 0});
    stringbuffer_initialise(m_fallbackNote);
    // Copies the camera's make, model and serial, which IsFromCamera later compares; with no
    // device they stay empty.
    SetCamera(device);
    SetOrigin(tracker);
    // The temporary buffer is released whether or not a uuid was generated; on failure the uuid
    // field is left as photo_initialise set it.
    stringbuffer_t text;
    stringbuffer_initialise(text);
    // uuid_generate writes the lower-case 8-4-4-4-12 form.
    if (uuid_generate(text))
        camera_text_set(uuid, text);
    stringbuffer_release(text);
}

CameraPhoto::~CameraPhoto()
{
    stringid_release(m_cameraMake);
    stringid_release(m_cameraModel);
    stringid_release(m_cameraSerial);
    stringbuffer_release(m_fallbackNote);
    photo_release(*this);
}

// A null device keeps whatever identity the photo already has.
void CameraPhoto::SetCamera(CameraDevice* device)
{
    if (!device)
        return;
    camera_text_copy(m_cameraMake, device->make);
    camera_text_copy(m_cameraModel, device->model);
    camera_text_copy(m_cameraSerial, device->serial);
}

void CameraPhoto::AttachDevice(CameraDevice* device)
{
    if (!device)
        return;
    // Moving to a different device marks the photo unconfirmed, so that DownloadAll asks that
    // camera through ConfirmPhoto before queueing it. Re-attaching the same device keeps the flag
    // as it was.
    if (device != m_device)
        m_unconfirmed = true;
    // Setting owner is what lets processor.FindDevice(photo->owner) find this device.
    owner = device->id;
    m_device = device;
    m_driverOfDevice = device->GetDriver();
    // Without a processor on the new device, the earlier processor is kept.
    if (device->GetProcessor())
        m_processor = device->GetProcessor();
}

// An empty serial never matches, even against a device with an empty serial.
bool CameraPhoto::IsFromCamera(const CameraDevice& device) const
{
    // Interned: equal texts are the same entry. Two bodies of one model
    // without serials cannot be told apart, so neither is taken for the other.
    return m_cameraSerial.length && m_cameraSerial.str == device.serial.str && m_cameraMake.str == device.make.str &&
           m_cameraModel.str == device.model.str;
}

// Without a tracker, the origin is the text "manual".
void CameraPhoto::SetOrigin(const cameratracker_t* tracker)
{
    if (tracker)
        camera_text_copy(origin, tracker->origin);
    else
        camera_text_set(origin, string_make("manual"));
}

// Turns the photo back into a fresh, undownloaded shot of the given device. With a null device it
// becomes ownerless, but the processor is kept.
void CameraPhoto::Reshoot(CameraDevice* device, const cameratracker_t* tracker)
{
    // The file of the earlier shot is deleted only when the photo was downloaded and has a
    // non-empty path that exists.
    if (downloaded && path.str && path.length && file_exists(path))
        file_delete(path);
    owner = device ? device->id : cameraid_t{CAMERAID_NONE, 0};
    valid = true;
    downloaded = false;
    orphaned = false;
    video = false;
    SetOrigin(tracker);
    SetCamera(device);
    m_device = device;
    m_driverOfDevice = device ? device->GetDriver() : nullptr;
    m_unconfirmed = false; // the camera has just announced its new object
    // Clears the fallback note and m_notSavedSaid, so the messages they track can be given again
    // for the new shot.
    stringbuffer_clear(m_fallbackNote);
    m_notSavedSaid = false;
    if (device && device->GetProcessor())
        m_processor = device->GetProcessor();
}
} // namespace orvo
