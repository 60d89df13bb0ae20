// Every user setting of the program in one record, appoptions_t, kept inside
// the application object and stored as "lumivane3_options.json" in the data
// folder; the output presets (named pairs of photo folder and filename
// expression); the hand-over of the grid's share to gridoptions_t and back;
// and the (id, version) pair whose change makes the tick emit optionsChanged.
// The options_* functions act on the application instance, as editors use
// them; the appoptions_* forms take the record and its paths, so that tests
// and tools work without an application. Interface thread only.
#pragma once

#include "orvo/core/core_filename.h"
#include "orvo/core/core_json_reader.h"
#include "orvo/core/core_json_writer.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_vector.h"
#include "orvo/core/core_version.h"

namespace orvo
{
struct gridoptions_t;

// The display's modes; their names are the values of "defaultDisplayMode".
enum displaymode_t : i32
{
    DISPLAYMODE_RECENT_PHOTO = 0,
    DISPLAYMODE_ACTIVE_CAMERA = 1,
    DISPLAYMODE_FIXED_CAMERA = 2,
    DISPLAYMODE_MULTIPLE_CAMERAS = 3,
    DISPLAYMODE_MULTIPLE_LIVEVIEW = 4,
    DISPLAYMODE_DISABLED = 5,
    DISPLAYMODE_COUNT = 6,
};

extern const char* const OPTIONS_FILE_NAME;        // "lumivane3_options.json"
extern const char* const OPTIONS_DATABASE_NAME;    // "lumivane3_db.json"
extern const char* const OPTIONS_PRESETS_NAME;     // "lumivane3_presets.json"
extern const char* const OPTIONS_DEFAULT_EXPRESSION; // "LVP_[S]"
extern const char* const OPTIONS_DEFAULT_NODE_NAME;  // "Group1"
// Beside the options file, the name a file that could not be read as options
// is kept under before the defaults are saved over it.
extern const char* const OPTIONS_BAD_SUFFIX; // ".bad"

// A folder text of the options file that was refused, kept so that the
// file keeps it as the user wrote it (and the next start says again why it
// is refused) while the folder it left in use is still the one in use. Text
// that is not UTF-8 is kept to show but never saved: the file cannot hold
// it as written, and the writer's U+FFFD in its place would name a folder
// nobody named.
struct appkeptfolder_t
{
    bool kept;             // text is saved in place of the folder in use
    stringbuffer_t text;   // as written in the file (U+FFFD for bytes that are not UTF-8)
    stringbuffer_t in_use; // the folder in use when it was refused
    stringbuffer_t why;    // why it was refused; empty when nothing was
};

// One output preset: where photos go and how they are named. A preset
// whose folder was refused has none (photo_path empty), and keeps the text
// in refused_path to write back as it was.
struct apppreset_t
{
    stringbuffer_t name;
    dirname_t photo_path;
    stringbuffer_t filename_expression;
    appkeptfolder_t refused_path;
};

// Members in the order of the options file; the comment is the JSON key.
struct appoptions_t
{
    dirname_t photo_path;    // "photoPath"
    dirname_t backup_path;   // no key: the default photo folder's "Backup", or the grid's
    dirname_t liveview_path; // "liveviewPath"
    appkeptfolder_t photo_path_refused;    // "photoPath" as written when refused
    appkeptfolder_t liveview_path_refused; // "liveviewPath" as written when refused

    filename_t script_file;   // "scriptFile"
    filename_t database_file; // "databaseFile"
    filename_t presets_file;  // "presetsFile"
    filename_t product_logo;  // "productLogo"; never reset

    stringbuffer_t application_name;      // "applicationName": this computer's node name
    stringbuffer_t unique_tag;            // "uniqueTag"
    stringbuffer_t barcode;               // "barcode"
    stringbuffer_t barcode_camera_filter; // "barcodeCameraFilter"
    stringbuffer_t custom_editor;         // "customEditor"; never reset
    stringbuffer_t filename_expression;   // "filenameExpression"
    stringbuffer_t filename_validation;   // "filenameValidation"
    stringbuffer_t last_version;          // "lastVersion"
    stringbuffer_t default_storage;       // "defaultStorage"
    stringbuffer_t default_focus_mode;    // "defaultFocusMode"
    stringbuffer_t default_display_mode;  // "defaultDisplayMode"
    stringbuffer_t network_address;       // "networkAddress"
    stringbuffer_t network_discovery_mode; // "networkDiscoveryMode"
    stringbuffer_t network_multicast_group; // "networkMulticastGroup"
    stringbuffer_t product_name;          // "productName"; reset only when empty
    stringbuffer_t api_server_endpoint;   // "apiServerEndpoint"
    stringbuffer_t api_publisher_endpoint; // "apiPublisherEndpoint"

    memorybuffer_t cameradb_state; // "cameradbState": header state of the camera table
    memorybuffer_t nodedb_state;   // "nodedbState"
    memorybuffer_t photodb_state;  // "photodbState"

    i32 network_transfer_mode; // "networkTransferMode": a gridtransfermode_t, stored by name

    bool generate_filename;        // "generateFilename"
    bool use_custom_editor;        // "useCustomEditor"
    bool wake_screen_saver;        // "wakeScreenSaver"
    bool liveview_wheel;           // "liveviewWheel"
    bool draw_profile;             // "drawProfile"
    bool draw_diagnostics;         // "drawDiagnostics"
    bool check_for_updates;        // "checkForUpdates"
    bool auto_connect;             // "autoConnect"
    bool auto_load_script;         // "autoLoadScript"
    bool auto_synchronise_time;    // "autoSynchroniseTime"
    bool auto_scan_barcode;        // "autoScanBarcode"
    bool filter_barcode_scanning;  // "filterBarcodeScanning"
    bool fade_between_loads;       // "fadeBetweenLoads"
    bool auto_rotate;              // "autoRotate"
    bool support_canon_eos;        // "supportCanonEOS"
    bool support_ptp;              // "supportPTP"
    bool reset_sequence_num;       // "resetSequenceNum"
    bool reset_sequence_num_on_edit; // "resetSequenceNumOnEdit"
    bool reset_batch_num;          // "resetBatchNum"
    bool reset_batch_num_on_edit;  // "resetBatchNumOnEdit"
    bool scan_sequence_num;        // "scanSequenceNum"
    bool scan_batch_num;           // "scanBatchNum"
    bool enable_api;               // "enableAPI"
    bool enable_network;           // "enableNetwork"
    bool network_master;           // "networkMaster"
    bool network_liveview_consumer; // "networkLiveviewConsumer"
    bool show_grid;                // "showGrid"
    bool show_labels;              // "showLabels"
    bool show_histogram;           // "showHistogram"
    bool show_highlights;          // "showHighlights"
    bool show_mismatch_warning;    // "showMismatchWarning"
    bool show_camera_lost_popup;   // "showCameraLostPopup"

    i32 network_port;          // "networkPort"
    i32 network_max_transfers; // "networkMaxTransfers"
    i32 sequence_num;          // "sequenceNum"
    i32 batch_num;             // "batchNum"
    i32 review_time;           // "reviewTime"
    i32 liveview_data_limit;   // "liveviewDataLimit"
    i32 preset_index;          // "presetIndex": -1 for none, never below
    i32 line_history;          // "lineHistory"
    i32 cell_padding;          // "cellPadding"
    i32 grid_rows;             // "gridRows"
    i32 grid_columns;          // "gridColumns"

    float grid_spacing;        // "gridSpacing"
    rgba_t background_colour;  // "backgroundColour"
    rgba_t grid_colour;        // "gridColour"

    vector_t<apppreset_t> presets; // "presets"

    version_t change; // raised by one on every change
    bool setup;       // from appoptions_initialise to appoptions_release
};

// --- the record (no application needed) ---------------------------------------------------
// Every member empty, no presets (room for 8), a new change pair, set up.
void appoptions_initialise(appoptions_t& options);
// Frees every member and the presets; a later save does nothing. Safe twice
// and on a zeroed record.
void appoptions_release(appoptions_t& options);
// Every option to its default (the database and presets files in the data
// folder), the presets emptied; "productLogo" and "customEditor" kept,
// "productName" set only when empty. Version + 1.
void appoptions_reset(appoptions_t& options, const dirname_t& data_folder);
// Reads the file over the present members (keys that are absent leave their
// member alone, and so does a member of another JSON type, logged by its
// place in the file). A folder ("photoPath", "liveviewPath" and a preset's
// "photoPath") is taken as dir_take_absolute takes it; a relative one, one
// holding a control character or bytes that are not UTF-8, one beyond the
// system's limits, and a blank download folder (a preset's too) are
// refused with one Warning line, the option keeping its value and the
// preset, whose other fields are taken, no folder. The refused text is kept
// and saved as written (appkeptfolder_t), so every start says it again. A
// missing file (a first start) says at Info that the defaults are used and
// gives false. False, with "Unable to load options"
// logged, when the file cannot be read or is not JSON; such a file, one
// whose root is not an object, and anything at the path that is not a
// regular file of at most a few MiB (a link is never followed) are first
// renamed to the path plus ".bad" (core_datafile.h), so that the defaults
// saved at exit destroy nothing. In every case a database or presets file
// that does not exist falls back to the data folder's, and an empty
// filename expression to "LVP_[S]" and a node name that breaks the naming
// rule (core_name.h) to "Group1"; a filename validation the cameras would
// refuse is kept as read, and said once (appoptions_verify).
bool appoptions_load(appoptions_t& options, const filename_t& file, const dirname_t& data_folder);
// Writes every option through a temporary file beside the target, which
// replaces whatever is at the path (a link there is set aside, never
// followed). True (and
// version + 1, "Options saved to" logged) only when the file was replaced;
// on failure the old file stays whole, "Failed to save options" is logged and
// the version stays. False without a write when the record is not set up or
// the file name is empty.
bool appoptions_save(appoptions_t& options, const filename_t& file);
// The fallbacks alone (the options dialog's Apply): an empty expression
// becomes "LVP_[S]"; a filename validation that the cameras refuse
// (photo_validation_explain) stays as written, logged by key with why.
void appoptions_verify(appoptions_t& options);
void appoptions_check_presetindex(appoptions_t& options);
// Copies the grid's share into the grid's option record, a refused
// filename validation as none: validation is off while it is refused.
// Version + 1.
void appoptions_commit(appoptions_t& options, gridoptions_t& grid_options);
// Copies the grid's share back (texts unchanged), but for the none that
// stands for a refused validation, which the options keep. Version + 1.
void appoptions_resync(appoptions_t& options, const gridoptions_t& grid_options);
void appoptions_add_preset(appoptions_t& options, const string_t& name);
void appoptions_delete_preset(appoptions_t& options, size_t index);
void appoptions_rename_preset(appoptions_t& options, size_t index, const string_t& name);
// Whether a preset gives a folder (its photo_path): false, with why, for a
// preset whose folder was refused or is none. The text as the file holds it
// goes in text.
bool appoptions_preset_folder(const apppreset_t& preset, stringbuffer_t& why, stringbuffer_t& text);
// The preset's folder and expression become current; then the commit. A
// preset without a usable folder leaves the folder in use as it is, and one
// Warning line says why; false then.
bool appoptions_activate_preset(appoptions_t& options, size_t index, gridoptions_t& grid_options);

// The kept text of a refused folder: none at first and after a clear.
void appkeptfolder_initialise(appkeptfolder_t& kept);
void appkeptfolder_release(appkeptfolder_t& kept);
void appkeptfolder_clear(appkeptfolder_t& kept);
// What the file gets for a folder: the kept text while the folder in use is
// still the one its refusal left (folder), else the folder.
const stringbuffer_t& appkeptfolder_to_save(const appkeptfolder_t& kept, const stringbuffer_t& folder);

// --- the application's options --------------------------------------------------------------
// Each acts on the application instance's record, with its data folder and
// options file; without an application they do nothing (load returns false).
void options_initialise();
void options_release();
void options_reset();
bool options_load();
// True when the file was written (appoptions_save); false without an application.
bool options_save();
void options_verify();
// Hands the grid's share to the grid's option record, which the grid then
// applies and passes on to the cameras and nodes (grid_set_options).
void options_commit();
// Takes the grid's share back after the grid received options from another node.
void options_resync(const gridoptions_t* grid_options);
void options_check_presetindex();
void options_add_preset(const string_t& name);
void options_delete_preset(size_t index);
void options_rename_preset(size_t index, const string_t& name);
// The preset's folder and expression become current and are committed as
// options_commit does, so the next photo is named and stored by them; a
// preset without a usable folder keeps the folder in use (false, logged).
bool options_activate_preset(size_t index);

// --- pieces of the file --------------------------------------------------------------------
// Reads the key's colour object (a missing component reads 0); a key that is
// not an object, or a component that is not a number, leaves the colour or
// the component alone (logged by its place in the options file).
void options_read_rgba(const json_object_t* object, rgba_t& colour, const string_t& key);
void options_write_rgba(json_block_t& block, const rgba_t& colour, const string_t& key);
// Applies the level's object of module switches (members that are present
// and true or false; others are logged and ignored).
void options_read_loglevel(const json_object_t* object, loglevel_t level);
void options_write_loglevel(json_block_t& block, loglevel_t level);

// Whether a text option (by its key) fits what the cameras take when the
// options are handed to them (CAMERAREQUEST_MAX_TEXT bytes): a longer one
// of the texts they are handed is refused with one line naming the option
// and what is used instead (in_use; for "filenameExpression", the names
// photos get), rather than refused by the cameras at every hand-over.
bool options_text_fits_cameras(const char* key, const stringbuffer_t& text, const stringbuffer_t& in_use);

// "Recent Photo", "Active Camera", "Fixed Camera", "Multiple Cameras",
// "Multiple Liveview", "Disabled"; "Unknown" for any other value.
const char* displaymode_to_str(displaymode_t mode);
} // namespace orvo
