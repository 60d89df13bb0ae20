// MICPhoto from a PTP ObjectInfo, and MICSettings from the engine's camera
// properties.
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/src/mic/camera_mic_device.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_log.h"

namespace orvo
{
// --- MICPhoto ------------------------------------------------------------------------------------------

MICPhoto::MICPhoto(MICDevice* device, const cameratracker_t* tracker, const mtp_objectinfo_t& info, bool keep_name)
    : CameraPhoto(device, tracker), m_released(false)
{
    // m_object is set up for the device's protocol before ExtractFromMTP copies into it.
    mtp_objectinfo_initialise(m_object, device->GetMTPDevice().protocol, 0);
    ExtractFromMTP(info, keep_name);
}

MICPhoto::~MICPhoto()
{
    mtp_objectinfo_release(m_object);
}

// The object info is cleared and the released flag reset before the record is reused. keep_name is
// true, so the existing name and path stay.
void MICPhoto::Reshoot(MICDevice* device, const cameratracker_t* tracker, const mtp_objectinfo_t& info)
{
    mtp_objectinfo_clear(m_object);
    m_released = false;
    CameraPhoto::Reshoot(device, tracker);
    ExtractFromMTP(info, true);
}

void MICPhoto::ExtractFromMTP(const mtp_objectinfo_t& info, bool keep_name)
{
    // A failed copy is only logged; the fields below are still taken from info.
    if (!mtp_objectinfo_copy(m_object, info))
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to copy object info of photo: %s", info.filename.str);
    width = static_cast<i32>(info.width);
    height = static_cast<i32>(info.height);
    size = static_cast<i64>(info.size);
    video = mtp_objectinfo_is_video(info);

    // Only the last component and its extension are taken; a name that comes
    // from the camera is made safe before it becomes a file name.
    stringbuffer_t file_name;
    stringbuffer_initialise(file_name);
    stringbuffer_t extension;
    stringbuffer_initialise(extension);
    filename_t parts;
    filename_initialise(parts);
    // For an empty name, or one filename_set rejects, the whole string is sanitised and the
    // extension stays empty. Type is then empty and the extension cannot supply a format.
    if (info.filename.length && filename_set(parts, info.filename))
    {
        stringbuffer_set(file_name, parts.name);
        stringbuffer_set(extension, parts.extension);
    }
    else
    {
        stringbuffer_set(file_name, info.filename);
        filename_sanitise_name(file_name);
    }
    filename_release(parts);

    // camera_file_name below is always updated, even when name and path are kept.
    if (!keep_name)
    {
        camera_text_set(name, file_name);
        camera_text_set(path, file_name);
    }
    stringbuffer_t date;
    stringbuffer_initialise(date);
    // A capture date that fails to convert leaves the date empty.
    if (datetime_to_str(info.capture_date, date))
        camera_text_set(this->date, date);
    else
        camera_text_set(this->date, empty_str);
    stringbuffer_release(date);
    camera_text_set(type, extension);
    camera_text_set(camera_file_name, file_name);

    // The protocol's format code wins; the extension is used only when that code maps to nothing.
    format = mtp_format_to_imageformat(info.protocol, info.format);
    if (format == IMAGEFORMAT_UNKNOWN)
        format = imageformat_from_extension(extension);
    stringbuffer_release(extension);
    stringbuffer_release(file_name);
}

// --- MICSettings ---------------------------------------------------------------------------------------

u32 mic_settings_engine_property(u32 type)
{
    // The engine orders drive mode and focus mode the other way round; the
    // camera's mirror lock-up is no settable property.
    static const u32 map[CameraProperty::NumProperties] = {
        MTP_CAMERAPROPERTY_APERTURE,     MTP_CAMERAPROPERTY_SHUTTERSPEED,
        MTP_CAMERAPROPERTY_ISO,          MTP_CAMERAPROPERTY_EXPOSURECOMPENSATION,
        MTP_CAMERAPROPERTY_QUALITY,      MTP_CAMERAPROPERTY_EXPOSUREPROGRAM,
        MTP_CAMERAPROPERTY_METERINGMODE, MTP_CAMERAPROPERTY_DRIVEMODE,
        MTP_CAMERAPROPERTY_FOCUSMODE,    MTP_CAMERAPROPERTY_WHITEBALANCE,
        MTP_CAMERAPROPERTY_STORAGEMODE,  CameraProperty::None,
    };
    // Example: type 0 gives MTP_CAMERAPROPERTY_APERTURE, and any type at or past NumProperties
    // gives CameraProperty::None.
    return type < CameraProperty::NumProperties ? map[type] : static_cast<u32>(CameraProperty::None);
}

// Every stored version starts at {0, 0}, so the first SyncAll copies any property whose source
// versions differ from that.
MICSettings::MICSettings()
{
    for (u32 i = 0; i < CameraProperty::NumProperties; ++i)
    {
        m_valueVersions[i] = version_t{0, 0};
        m_rangeVersions[i] = version_t{0, 0};
    }
}

// For each mapped property, compares the stored versions with the device's. The range is rebuilt
// when its version changed and the value copied when its version changed, and each local version
// counter is bumped. Always returns true.
bool MICSettings::SyncAll(MICDevice* device)
{
    mtp_device_t& mtp = device->GetMTPDevice();
    for (u32 j = 0; j < CameraProperty::NumProperties; ++j)
    {
        const u32 engine = mic_settings_engine_property(j);
        // Entries whose mapped index is not below MTP_CAMERAPROPERTY_COUNT have no source slot and
        // are skipped.
        if (engine >= MTP_CAMERAPROPERTY_COUNT)
            continue;
        const CameraProperty::Type type = static_cast<CameraProperty::Type>(j);
        const mtp_cameraproperty_t& source = mtp.cameraproperties[engine];
        CameraProperty& property = GetProperty(type);
        // The range comes first, so that the value names a position in it.
        if (!version_equal(source.range_version, m_rangeVersions[j]))
        {
            ++property.range_version;
            camerarange_t& range = GetRange(type);
            // Names are released before the counts reset. Each rebuilt value is its own position k
            // in the camera's name list.
            for (u64 k = 0; k < range.names.count; ++k)
                stringid_release(range.names.data[k]);
            range.names.count = 0;
            range.values.count = 0;
            const u64 count = source.value_names.strings.count;
            for (u64 k = 0; k < count; ++k)
                AddValue(type, static_cast<i32>(k), source.value_names.strings.data[k]);
        }
        if (!version_equal(source.value_version, m_valueVersions[j]))
        {
            property.value = static_cast<u64>(static_cast<i64>(source.current_index));
            property.supported = source.supported;
            ++property.value_version;
        }
        // Stored after both checks, so the next call reacts only to newer changes.
        m_rangeVersions[j] = source.range_version;
        m_valueVersions[j] = source.value_version;
    }
    return true;
}
} // namespace orvo
