// Camera presets: named sets of camera setting values that the user applies
// to the selected cameras in one step. One registry per process keeps every
// preset (camerapreset_t, a named, counted object); observers (the presets
// model) hear when presets appear and disappear; the registry is loaded from
// and saved to "lumivane3_presets.json". Applying a preset goes through an
// Actions object, so the cameras of its selection receive the changes in a
// fixed order. Interface thread only; nothing here takes a lock.
#pragma once

#include "orvo/core/core_filename.h"
#include "orvo/core/core_object.h"
#include "orvo/core/core_string.h"
#include "orvo/core/core_version.h"

namespace orvo
{
class Actions;

// One value per camera setting a preset can hold (every setting but the
// program mode); an empty text leaves that setting alone.
struct camerapreset_t
{
    object_t header; // id: the interned preset name
    stringbuffer_t aperture;       // "aperture"
    stringbuffer_t shutter_speed;  // "shutter_speed"
    stringbuffer_t iso;            // "iso"
    stringbuffer_t exposure;       // "exposure"
    stringbuffer_t quality;        // "quality"
    stringbuffer_t metering_mode;  // "metering_mode"
    stringbuffer_t white_balance;  // "white_balance"
    stringbuffer_t focus_mode;     // "focus_mode"
    stringbuffer_t drive_mode;     // "drives_mode" (the stored key keeps its old spelling)
    stringbuffer_t storage;        // "storage"
    stringbuffer_t mirror_lockup;  // "mirror_lockup"
};

const int CAMERAPRESET_NUM_VALUES = 11;

// The values in file and apply order, with their JSON keys.
struct camerapreset_value_t
{
    const char* key;
    stringbuffer_t camerapreset_t::*member;
};
extern const camerapreset_value_t camerapreset_values[CAMERAPRESET_NUM_VALUES];

typedef void (*presetsclient_callback_t)(void* user, camerapreset_t* preset);

// An observer, owned by whoever registers it. A null callback is skipped;
// callbacks run in registration order. The module never calls updated itself.
struct presetsclient_t
{
    void* user;
    presetsclient_callback_t added;
    presetsclient_callback_t updated;
    presetsclient_callback_t removed;
};

// The object's release callback: frees the eleven texts, then the object.
void camerapreset_release(object_t& object);

// --- lifecycle -----------------------------------------------------------------------------
// Empty registry, room for 4 observers, a new version pair.
void presets_initialise();
// Releases every preset (their release callbacks run) and the observer list.
// Safe twice and before presets_initialise.
void presets_release();

// --- file ----------------------------------------------------------------------------------
// Creates or updates the presets of the file (never removes one): elements
// without a name are skipped, a later element of the same name wins, a
// missing key empties that value and a value of another JSON type leaves it
// (logged by its place in the file, as is every member of the wrong type).
// Logs "Camera presets from: %s"; a missing file (a first start) says so at
// Info; otherwise "Unable to load camera presets" at Warning when the file
// cannot be read or parsed. A file that exists but is not JSON, and anything
// at the path that is not a regular file of at most a few MiB (a link is
// never followed), is first renamed to the path plus ".bad", so the save at
// exit cannot destroy what the user had. False when nothing was loaded.
bool presets_load(const filename_t& file);
// Writes every preset in registry order through a temporary file beside the
// target, which replaces whatever is at the path (a link there is set aside,
// never followed); an empty registry writes an empty list, so presets deleted in this
// run stay deleted. Logs "Camera presets saved to: %s", or "Failed to save
// camera presets" at Error with the old file left whole. False without a
// write for an empty file name.
bool presets_save(const filename_t& file);

// --- registry ------------------------------------------------------------------------------
// The preset of that name, created empty (and announced to the observers)
// when missing. Null for an empty name or when it cannot be created.
camerapreset_t* presets_find(const string_t& name);
bool presets_exists(const string_t& name);
// Announces the removal (the preset stays valid during the callbacks), then
// drops the registry's reference. Null does nothing.
void presets_remove(camerapreset_t* preset);
// Observers compare the pair with the last one they saw.
const version_t* presets_version();
size_t presets_num();
// The preset at that registry position, or null past the end.
camerapreset_t* presets_get(size_t index);

// Applies the preset's non-empty values through the Actions object's
// setting slots, in the order of camerapreset_values (aperture first,
// mirror lock-up last), so every camera of its selection receives them in
// that order. Null does nothing.
void presets_activate(camerapreset_t* preset, Actions& actions);

// --- observers -----------------------------------------------------------------------------
// Stores the callbacks and registers the record; when the list cannot grow
// the record stays unregistered.
void presetsclient_initialise(presetsclient_t& client, void* user, presetsclient_callback_t added,
                              presetsclient_callback_t updated, presetsclient_callback_t removed);
// Unregisters the record; an unregistered record does nothing.
void presetsclient_release(presetsclient_t& client);
} // namespace orvo
