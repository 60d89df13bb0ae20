// The camera presets registry, its observers and its file.
#include "app/app_presets.h"

#include "app/app_actions.h"

#include "orvo/core/core_datafile.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_json_reader.h"
#include "orvo/core/core_json_writer.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_vector.h"

#include <cstdio>

namespace orvo
{
// Each file key is paired with the preset member it fills. apply_file, write_presets,
// camerapreset_release, presets_find and presets_activate all walk this table, so its order is the
// order in which values are written and must match the order of the slots in presets_activate.
const camerapreset_value_t camerapreset_values[CAMERAPRESET_NUM_VALUES] = {
    {"aperture", &camerapreset_t::aperture},
    {"shutter_speed", &camerapreset_t::shutter_speed},
    {"iso", &camerapreset_t::iso},
    {"exposure", &camerapreset_t::exposure},
    {"quality", &camerapreset_t::quality},
    {"metering_mode", &camerapreset_t::metering_mode},
    {"white_balance", &camerapreset_t::white_balance},
    {"focus_mode", &camerapreset_t::focus_mode},
    {"drives_mode", &camerapreset_t::drive_mode},
    {"storage", &camerapreset_t::storage},
    {"mirror_lockup", &camerapreset_t::mirror_lockup},
};

namespace
{
const u64 OBSERVERS_CAPACITY = 4;
// How the log names the file.
const char* const LABEL = "Camera presets file";

// One module-wide record. The setup flag guards load, save, find, exists and remove; presets_num,
// presets_get and presets_version read the registry and version without checking it.
struct presets_context_t
{
    objectdb_t registry;
    vector_t<presetsclient_t*> observers;
    version_t version;
    // A callback can start a nested walk, for example by calling presets_find, which notifies
    // added. The counter then goes from 1 to 2 and back, and only the outermost walk's end
    // compacts.
    i32 walking;  // observer walks in progress: releases only mark their slot
    bool setup;
};

presets_context_t presets_ctx;

// Wraps a C key as the string_t that the JSON reader and writer take.
string_t key_of(const char* key)
{
    return string_make(key);
}

// Observers may unregister themselves from inside a callback: a release
// during a walk nulls the slot, and the walk's end closes the gaps.
void compact_observers()
{
    // Keeps the surviving observers in order. For example, slots [A, null, B] become [A, B] with
    // count 2.
    u64 kept = 0;
    for (u64 i = 0; i < presets_ctx.observers.count; ++i)
    {
        if (presets_ctx.observers.data[i])
            presets_ctx.observers.data[kept++] = presets_ctx.observers.data[i];
    }
    presets_ctx.observers.count = kept;
}

// Tells each registered observer through the chosen callback member. The count is taken before the
// loop, so a client registered by a callback is not reached in this walk.
void notify(presetsclient_callback_t presetsclient_t::*callback, camerapreset_t* preset)
{
    ++presets_ctx.walking;
    // Observers registered during the walk are told from the next event on.
    const u64 count = presets_ctx.observers.count;
    for (u64 i = 0; i < count; ++i)
    {
        presetsclient_t* client = presets_ctx.observers.data[i];
        // The slot is null when a client released itself earlier in this walk. A client may also
        // leave this callback unset.
        if (client && client->*callback)
            (client->*callback)(client->user, preset);
    }
    // Only the walk that brings the counter back to zero compacts. Otherwise an inner walk would
    // shift slots under an outer walk's index.
    if (--presets_ctx.walking == 0)
        compact_observers();
}

// Looks up a preset without creating it and releases the resolved id after the lookup. The cast
// holds because presets_find inserts only camerapreset_t objects, whose header is the object_t.
camerapreset_t* find_existing(const string_t& name)
{
    stringid_t id{};
    if (!stringid_resolve(id, name))
        return nullptr;
    object_t* object = objectdb_find(presets_ctx.registry, id);
    stringid_release(id);
    return reinterpret_cast<camerapreset_t*>(object);
}

// Merges the file into the registry. presets_find creates each named preset that is missing, which
// also notifies added. Presets that the file does not name are kept. Elements that are not
// objects, or whose name is missing or empty, are skipped.
void apply_file(const json_object_t* root)
{
    const json_array_t* list = datafile_member(root, "camerapresets", DATAFILE_LIST, LABEL);
    const i64 count = json_get_num_elements(list);
    // The longest place is "camerapresets[" (14), 19 digits of an i64 and "]." (2), which is 35
    // characters plus the terminator, so it fits in 40.
    char place[40];
    for (i64 i = 0; i < count; ++i)
    {
        std::snprintf(place, sizeof(place), "camerapresets[%lld]", static_cast<long long>(i));
        const json_value_t* element = json_get_element(list, i);
        if (!datafile_value_is(element, DATAFILE_OBJECT, LABEL, place))
            continue;
        std::snprintf(place, sizeof(place), "camerapresets[%lld].", static_cast<long long>(i));
        const json_value_t* name = datafile_member(element, "name", DATAFILE_TEXT, LABEL, place);
        if (!name || name->string.length == 0)
            continue;
        camerapreset_t* preset = presets_find(name->string);
        if (!preset)
            continue;
        for (const camerapreset_value_t& value : camerapreset_values)
        {
            // A missing key empties the value; one of another type leaves it.
            const json_value_t* text = datafile_member(element, value.key, DATAFILE_TEXT, LABEL, place);
            if (text || !json_has_member(element, key_of(value.key)))
                // As the next save writes it (a bad UTF-8 sequence as U+FFFD).
                stringbuffer_set_well_formed(preset->*value.member, text ? text->string : empty_str);
        }
    }
}

// Callback for datafile_save_json. Any failed writer step returns false, so the save is abandoned.
// Presets are written in the registry's index order, each as its name followed by every value in
// the table's order.
bool write_presets(json_writer_t& writer, void*)
{
    json_block_t root;
    json_block_t list;
    if (!json_begin_object(writer, nullptr, root, empty_str, true) ||
        !json_begin_array(writer, &root, list, key_of("camerapresets"), true))
        return false;
    const u64 count = objectdb_num(presets_ctx.registry);
    for (u64 i = 0; i < count; ++i)
    {
        const camerapreset_t* preset = reinterpret_cast<const camerapreset_t*>(objectdb_get(presets_ctx.registry, i));
        json_block_t entry;
        if (!json_begin_object(writer, &list, entry, empty_str, true) ||
            !json_add_string(entry, key_of("name"), preset->header.id))
            return false;
        for (const camerapreset_value_t& value : camerapreset_values)
        {
            if (!json_add_string(entry, key_of(value.key), preset->*value.member))
                return false;
        }
        if (!json_end_object(entry))
            return false;
    }
    return json_end_array(list) && json_end_object(root);
}
} // namespace

// Installed as the object's release function by presets_find. It frees every value buffer before
// handing the object to object_release.
void camerapreset_release(object_t& object)
{
    camerapreset_t& preset = reinterpret_cast<camerapreset_t&>(object);
    for (const camerapreset_value_t& value : camerapreset_values)
        stringbuffer_release(preset.*value.member);
    object_release(object);
}

// Releases first, so that setting up again does not leave an earlier registry or observer list
// behind.
void presets_initialise()
{
    presets_release();
    if (!objectdb_initialise(presets_ctx.registry))
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to set up the camera presets");
    vector_initialise(presets_ctx.observers, OBSERVERS_CAPACITY, false);
    version_initialise(presets_ctx.version);
    presets_ctx.walking = 0;
    presets_ctx.setup = true;
}

// Observers are dropped without being told, and later loads, saves and finds refuse until
// presets_initialise runs again.
void presets_release()
{
    objectdb_release(presets_ctx.registry);
    vector_release(presets_ctx.observers);
    presets_ctx.walking = 0;
    presets_ctx.setup = false;
}

// Returns true only when the file parsed to a root object and was applied. A missing file, a
// refused load or a file that is not presets returns false, and each is logged differently.
bool presets_load(const filename_t& file)
{
    bool loaded = false;
    filecontents_t contents;
    filecontents_initialise(contents);
    // Before setup nothing is read. DATAFILE_REFUSED then falls through to the warning below.
    const datafileload_t read = presets_ctx.setup ? datafile_load(contents, file, LABEL) : DATAFILE_REFUSED;
    if (read == DATAFILE_LOADED)
    {
        const string_t text =
            string_make(reinterpret_cast<const char*>(contents.buffer.data), contents.buffer.num_bytes);
        json_reader_t reader;
        json_initialise(reader);
        const json_object_t* root = json_load(reader, text) ? json_get_root_object(reader) : nullptr;
        // A file that is there but is not presets is kept beside it, so that
        // the save at exit cannot replace what the user had with an empty list.
        if (root)
        {
            apply_file(root);
            loaded = true;
        }
        else
        {
            datafile_refuse_json(file, contents, LABEL, "camera presets", reader);
        }
        json_release(reader);
    }
    filecontents_release(contents);
    if (loaded)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Camera presets from: %s", file.path.str);
    else if (read == DATAFILE_MISSING)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "No camera presets file yet, no presets are loaded: %s",
                   file.path.str);
    else
        log_write(LOGLEVEL_WARNING, LOGMODULE_APP, "Unable to load camera presets");
    return loaded;
}

// Refuses before setup or without a path. It returns true only when every write step succeeded.
bool presets_save(const filename_t& file)
{
    if (!presets_ctx.setup || file.path.length == 0)
        return false;
    // Replaced only when every step succeeded.
    if (!datafile_save_json(file, LABEL, write_presets, nullptr))
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to save camera presets");
        return false;
    }
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Camera presets saved to: %s", file.path.str);
    return true;
}

// Finds or creates. An empty name, or one that resolves to the empty id, gives null. Creating
// bumps the version and notifies added.
camerapreset_t* presets_find(const string_t& name)
{
    if (name.length == 0 || !presets_ctx.setup)
        return nullptr;
    if (camerapreset_t* found = find_existing(name))
        return found;

    stringid_t id{};
    if (!stringid_resolve(id, name) || stringid_is_empty_id(id))
    {
        stringid_release(id);
        return nullptr;
    }
    // camerapreset_release is given as the release function, so the value buffers are freed when
    // the object goes.
    object_t* object = object_create(id, camerapreset_release, sizeof(camerapreset_t), alignof(camerapreset_t));
    stringid_release(id);
    if (!object)
        return nullptr;
    camerapreset_t* preset = reinterpret_cast<camerapreset_t*>(object);
    // The buffers are initialised before the insert, so the release function never meets an
    // uninitialised buffer.
    for (const camerapreset_value_t& value : camerapreset_values)
        stringbuffer_initialise(preset->*value.member);
    if (!objectdb_insert(presets_ctx.registry, object))
    {
        // Drops the reference that object_create gave, as the registry did not take the object.
        object_remove_reference(object);
        return nullptr;
    }
    version_bump(presets_ctx.version);
    notify(&presetsclient_t::added, preset);
    return preset;
}

// Unlike presets_find, this never creates a preset.
bool presets_exists(const string_t& name)
{
    return name.length > 0 && presets_ctx.setup && find_existing(name) != nullptr;
}

void presets_remove(camerapreset_t* preset)
{
    if (!preset || !presets_ctx.setup)
        return;
    // The version is bumped before observers are told, so one that reads presets_version during
    // removed already sees the change.
    version_bump(presets_ctx.version);
    // The observers may still read the preset: the registry's reference keeps
    // it alive until the removal below.
    notify(&presetsclient_t::removed, preset);
    objectdb_remove(presets_ctx.registry, preset->header.id);
}

const version_t* presets_version()
{
    return &presets_ctx.version;
}

size_t presets_num()
{
    return static_cast<size_t>(objectdb_num(presets_ctx.registry));
}

camerapreset_t* presets_get(size_t index)
{
    return reinterpret_cast<camerapreset_t*>(objectdb_get(presets_ctx.registry, index));
}

// Empty values are skipped, so a preset changes only the settings it holds. For example, a preset
// with only iso "400" calls only cameraSetISO with "400".
void presets_activate(camerapreset_t* preset, Actions& actions)
{
    if (!preset)
        return;
    // The slots in the order of camerapreset_values.
    typedef void (Actions::*setting_t)(QString);
    // Index i must name the slot for camerapreset_values[i]. Reordering either table sends values
    // to the wrong setting.
    static const setting_t settings[CAMERAPRESET_NUM_VALUES] = {
        &Actions::cameraSetAperture,     &Actions::cameraSetShutterSpeed, &Actions::cameraSetISO,
        &Actions::cameraSetExposure,     &Actions::cameraSetQuality,      &Actions::cameraSetMeteringMode,
        &Actions::cameraSetWhiteBalance, &Actions::cameraSetFocusMode,    &Actions::cameraSetDriveMode,
        &Actions::cameraSetStorage,      &Actions::cameraSetMirrorLockup,
    };
    for (int i = 0; i < CAMERAPRESET_NUM_VALUES; ++i)
    {
        const stringbuffer_t& value = preset->*camerapreset_values[i].member;
        if (value.length > 0)
            (actions.*settings[i])(QString::fromUtf8(value.str, static_cast<int>(value.length)));
    }
}

// Stores the client's address in the observer list, so the client must stay at that address until
// presetsclient_release.
void presetsclient_initialise(presetsclient_t& client, void* user, presetsclient_callback_t added,
                              presetsclient_callback_t updated, presetsclient_callback_t removed)
{
    client.user = user;
    client.added = added;
    client.updated = updated;
    client.removed = removed;
    presetsclient_t* address = &client;
    vector_insert(presets_ctx.observers, address);
}

// Removes the first slot that holds this client, or does nothing if it is not registered. During a
// walk it only nulls the slot, so the walking indices stay valid until compact_observers runs.
void presetsclient_release(presetsclient_t& client)
{
    for (u64 i = 0; i < presets_ctx.observers.count; ++i)
    {
        if (presets_ctx.observers.data[i] != &client)
            continue;
        if (presets_ctx.walking > 0)
            presets_ctx.observers.data[i] = nullptr;
        else
            vector_remove(presets_ctx.observers, i);
        return;
    }
}
} // namespace orvo
