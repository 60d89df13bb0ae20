// The options record: its tables of keys and defaults, set-up and release,
// the defaults, the hand-over to the grid and back, and the output presets.
// Reading and writing the file is app_options_file.cpp.
#include "app/app_options.h"

#include "app/src/app_options_keys.h"
#include "orvo/camera/camera_naming.h"
#include "orvo/camera/camera_request.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_userfolders.h"
#include "orvo/grid/grid_state.h"

#include <cstring>

namespace orvo
{
// The data folder's options file name.
const char* const OPTIONS_FILE_NAME = "lumivane3_options.json";
// Joined to the data folder by set_data_file for options.database_file.
const char* const OPTIONS_DATABASE_NAME = "lumivane3_db.json";
// Joined to the data folder by set_data_file for options.presets_file.
const char* const OPTIONS_PRESETS_NAME = "lumivane3_presets.json";
// Filled in by appoptions_verify when the expression is empty; it has the same text as the
// filenameExpression default in texts.
const char* const OPTIONS_DEFAULT_EXPRESSION = "LVP_[S]";
// The same text as the applicationName default in texts.
const char* const OPTIONS_DEFAULT_NODE_NAME = "Group1";
const char* const OPTIONS_BAD_SUFFIX = ".bad";

namespace options_keys
{
// Each row gives a key, the member it fills, its default and a reset rule. TEXT_KEEP leaves the
// value through appoptions_reset (customEditor), and TEXT_RESET_IF_EMPTY replaces it only when
// empty (productName). Initialise, release and reset all walk this table, so a new text member
// needs a row here, and the array size must match the number of rows.
const text_t texts[17] = {
    {"applicationName", &appoptions_t::application_name, OPTIONS_DEFAULT_NODE_NAME, TEXT_RESET},
    {"uniqueTag", &appoptions_t::unique_tag, "Custom1", TEXT_RESET},
    {"barcode", &appoptions_t::barcode, "", TEXT_RESET},
    {"barcodeCameraFilter", &appoptions_t::barcode_camera_filter, "", TEXT_RESET},
    {"customEditor", &appoptions_t::custom_editor, "", TEXT_KEEP},
    {"filenameExpression", &appoptions_t::filename_expression, "LVP_[S]", TEXT_RESET},
    {"filenameValidation", &appoptions_t::filename_validation, "", TEXT_RESET},
    {"lastVersion", &appoptions_t::last_version, "", TEXT_RESET},
    {"defaultStorage", &appoptions_t::default_storage, "Disk", TEXT_RESET},
    {"defaultFocusMode", &appoptions_t::default_focus_mode, "Not set", TEXT_RESET},
    {"defaultDisplayMode", &appoptions_t::default_display_mode, "Recent Photo", TEXT_RESET},
    {"networkAddress", &appoptions_t::network_address, "", TEXT_RESET},
    {"networkDiscoveryMode", &appoptions_t::network_discovery_mode, "Broadcast", TEXT_RESET},
    {"networkMulticastGroup", &appoptions_t::network_multicast_group, "239.3.6.8", TEXT_RESET},
    {"productName", &appoptions_t::product_name, "Lumivane 3", TEXT_RESET_IF_EMPTY},
    {"apiServerEndpoint", &appoptions_t::api_server_endpoint, "tcp://127.0.0.1:54544", TEXT_RESET},
    {"apiPublisherEndpoint", &appoptions_t::api_publisher_endpoint, "tcp://127.0.0.1:54543", TEXT_RESET},
};

// Stored states have no default: appoptions_reset releases them.
const bytes_t bytes[3] = {
    {"cameradbState", &appoptions_t::cameradb_state},
    {"nodedbState", &appoptions_t::nodedb_state},
    {"photodbState", &appoptions_t::photodb_state},
};

// appoptions_initialise zeroes these flags, and only appoptions_reset gives them the defaults
// listed here.
const bool_t bools[32] = {
    {"generateFilename", &appoptions_t::generate_filename, true},
    {"useCustomEditor", &appoptions_t::use_custom_editor, false},
    {"wakeScreenSaver", &appoptions_t::wake_screen_saver, true},
    {"liveviewWheel", &appoptions_t::liveview_wheel, false},
    {"drawProfile", &appoptions_t::draw_profile, false},
    {"drawDiagnostics", &appoptions_t::draw_diagnostics, false},
    {"checkForUpdates", &appoptions_t::check_for_updates, true},
    {"autoConnect", &appoptions_t::auto_connect, false},
    {"autoLoadScript", &appoptions_t::auto_load_script, false},
    {"autoSynchroniseTime", &appoptions_t::auto_synchronise_time, false},
    {"autoScanBarcode", &appoptions_t::auto_scan_barcode, false},
    {"filterBarcodeScanning", &appoptions_t::filter_barcode_scanning, false},
    {"fadeBetweenLoads", &appoptions_t::fade_between_loads, true},
    {"autoRotate", &appoptions_t::auto_rotate, true},
    {"supportCanonEOS", &appoptions_t::support_canon_eos, true},
    {"supportPTP", &appoptions_t::support_ptp, true},
    {"resetSequenceNum", &appoptions_t::reset_sequence_num, false},
    {"resetSequenceNumOnEdit", &appoptions_t::reset_sequence_num_on_edit, false},
    {"resetBatchNum", &appoptions_t::reset_batch_num, false},
    {"resetBatchNumOnEdit", &appoptions_t::reset_batch_num_on_edit, false},
    {"scanSequenceNum", &appoptions_t::scan_sequence_num, false},
    {"scanBatchNum", &appoptions_t::scan_batch_num, false},
    {"enableAPI", &appoptions_t::enable_api, false},
    {"enableNetwork", &appoptions_t::enable_network, false},
    {"networkMaster", &appoptions_t::network_master, false},
    {"networkLiveviewConsumer", &appoptions_t::network_liveview_consumer, false},
    {"showGrid", &appoptions_t::show_grid, false},
    {"showLabels", &appoptions_t::show_labels, true},
    {"showHistogram", &appoptions_t::show_histogram, true},
    {"showHighlights", &appoptions_t::show_highlights, false},
    {"showMismatchWarning", &appoptions_t::show_mismatch_warning, true},
    {"showCameraLostPopup", &appoptions_t::show_camera_lost_popup, true},
};

// A presetIndex of -1 means that no preset is active; appoptions_check_presetindex keeps that
// rule.
const int_t ints[11] = {
    {"networkPort", &appoptions_t::network_port, 54542},
    {"networkMaxTransfers", &appoptions_t::network_max_transfers, 4},
    {"sequenceNum", &appoptions_t::sequence_num, 1},
    {"batchNum", &appoptions_t::batch_num, 1},
    {"reviewTime", &appoptions_t::review_time, 2},
    {"liveviewDataLimit", &appoptions_t::liveview_data_limit, 10},
    {"presetIndex", &appoptions_t::preset_index, -1},
    {"lineHistory", &appoptions_t::line_history, 4000},
    {"cellPadding", &appoptions_t::cell_padding, 10},
    {"gridRows", &appoptions_t::grid_rows, 10},
    {"gridColumns", &appoptions_t::grid_columns, 10},
};
} // namespace options_keys

using namespace options_keys;

namespace
{
// The starting capacity of the presets vector.
const u64 PRESETS_INITIAL_CAPACITY = 8;
// The grid spacing that appoptions_reset sets.
const float DEFAULT_GRID_SPACING = 1.4f;

// Frees all four buffers a preset owns. It is used when the list is cleared, when one preset is
// deleted, and when an insert fails.
void preset_release(apppreset_t& preset)
{
    stringbuffer_release(preset.name);
    dirname_release(preset.photo_path);
    stringbuffer_release(preset.filename_expression);
    appkeptfolder_release(preset.refused_path);
}

// Each preset is released and the count set to 0; the vector itself is released only in
// appoptions_release.
void presets_clear(appoptions_t& options)
{
    for (u64 i = 0; i < options.presets.count; ++i)
        preset_release(options.presets.data[i]);
    options.presets.count = 0;
}

// Whether the cameras take the validation text (an empty one too).
bool validation_taken(const stringbuffer_t& text)
{
    // The explanation is discarded; only the yes or no is kept.
    stringbuffer_t why;
    stringbuffer_initialise(why);
    const bool taken = photo_validation_explain(text, why);
    stringbuffer_release(why);
    return taken;
}

bool preset_matches(const apppreset_t& preset, const appoptions_t& options)
{
    // A preset matches on its folder text and its expression; its name plays no part.
    return string_equal(preset.photo_path.path, options.photo_path.path) &&
           string_equal(preset.filename_expression, options.filename_expression);
}

// The grid's share of the texts, in one table for both directions.
struct gridtext_t
{
    // Each entry pairs an options member with its grid counterpart, so one table serves commit,
    // resync and the camera length check.
    stringbuffer_t appoptions_t::*member;
    stringbuffer_t gridoptions_t::*grid;
};

// Note that applicationName is handed over as the grid's node_name.
const gridtext_t grid_texts[] = {
    {&appoptions_t::filename_expression, &gridoptions_t::filename_expression},
    {&appoptions_t::filename_validation, &gridoptions_t::filename_validation},
    {&appoptions_t::application_name, &gridoptions_t::node_name},
    {&appoptions_t::unique_tag, &gridoptions_t::unique_tag},
    {&appoptions_t::barcode, &gridoptions_t::barcode},
    {&appoptions_t::default_storage, &gridoptions_t::default_storage},
    {&appoptions_t::default_focus_mode, &gridoptions_t::default_focus_mode},
};

struct gridfolder_t
{
    dirname_t appoptions_t::*member;
    stringbuffer_t gridoptions_t::*grid;
};

// Only each folder's path text crosses to the grid.
const gridfolder_t grid_folders[] = {
    {&appoptions_t::photo_path, &gridoptions_t::photo_path},
    {&appoptions_t::backup_path, &gridoptions_t::backup_path},
    {&appoptions_t::liveview_path, &gridoptions_t::liveview_path},
};

struct gridbool_t
{
    bool appoptions_t::*member;
    bool gridoptions_t::*grid;
};

// Flags copied unchanged in both directions.
const gridbool_t grid_bools[] = {
    {&appoptions_t::network_master, &gridoptions_t::network_master},
    {&appoptions_t::network_liveview_consumer, &gridoptions_t::network_liveview_consumer},
    {&appoptions_t::generate_filename, &gridoptions_t::generate_filename},
    {&appoptions_t::auto_connect, &gridoptions_t::auto_connect},
    {&appoptions_t::auto_synchronise_time, &gridoptions_t::auto_synchronise_time},
    {&appoptions_t::scan_sequence_num, &gridoptions_t::scan_sequence_num},
    {&appoptions_t::scan_batch_num, &gridoptions_t::scan_batch_num},
};

// The data folder's file of that name, for the defaults: named as the
// entry itself, so that a link there is never taken for the file it names.
// Without a data folder (none can be written) there is no such file: never
// one of that name in the working folder.
void set_data_file(filename_t& file, const dirname_t& data_folder, const char* name)
{
    if (data_folder.path.length == 0)
        filename_clear(file);
    else
        filename_set_entry(file, data_folder.path, string_make(name));
}
} // namespace

bool options_text_fits_cameras(const char* key, const stringbuffer_t& text, const stringbuffer_t& in_use)
{
    // Text at or under CAMERAREQUEST_MAX_TEXT is always accepted.
    if (text.length <= CAMERAREQUEST_MAX_TEXT)
        return true;
    // Only the texts handed to the cameras have their limit; the node name
    // keeps the naming rule, whose own line says why it is refused.
    if (std::strcmp(key, "applicationName") == 0)
        return true;
    // A key counts as handed when its row in texts fills a member listed in grid_texts. Keys such
    // as customEditor, or any key not in texts, are not handed and pass.
    bool handed = false;
    for (const text_t& entry : texts)
        for (const gridtext_t& grid_text : grid_texts)
            handed = handed || (entry.member == grid_text.member && std::strcmp(entry.key, key) == 0);
    if (!handed)
        return true;
    stringbuffer_t instead;
    stringbuffer_initialise(instead);
    // The filename expression always names the expression in use, even an empty one. Other keys
    // name the text in use, or say that none is used.
    if (std::strcmp(key, "filenameExpression") == 0)
        stringbuffer_format(instead, "photos are named by \"%s\" instead", in_use.length ? in_use.str : "");
    else if (in_use.length)
        stringbuffer_format(instead, "\"%s\" is used instead", in_use.str);
    else
        stringbuffer_set(instead, "none is used instead");
    log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Option refused, %s: %s (%llu bytes, longer than the %llu the cameras take)",
               instead.str, key, static_cast<unsigned long long>(text.length),
               static_cast<unsigned long long>(CAMERAREQUEST_MAX_TEXT));
    stringbuffer_release(instead);
    // False tells the caller to keep in_use. Nothing in the options changes here, apart from the
    // log line.
    return false;
}

// Every member is set to empty or zero, not to its default; appoptions_reset gives the defaults.
void appoptions_initialise(appoptions_t& options)
{
    dirname_initialise(options.photo_path);
    dirname_initialise(options.backup_path);
    dirname_initialise(options.liveview_path);
    appkeptfolder_initialise(options.photo_path_refused);
    appkeptfolder_initialise(options.liveview_path_refused);
    filename_initialise(options.script_file);
    filename_initialise(options.database_file);
    filename_initialise(options.presets_file);
    filename_initialise(options.product_logo);
    for (const text_t& text : texts)
        stringbuffer_initialise(options.*text.member);
    for (const bytes_t& block : bytes)
        memorybuffer_initialise(options.*block.member);
    // Zero until appoptions_reset sets the defaults.
    options.network_transfer_mode = GRIDTRANSFERMODE_NONE;
    for (const bool_t& flag : bools)
        options.*flag.member = false;
    for (const int_t& number : ints)
        options.*number.member = 0;
    options.grid_spacing = 0.0f;
    options.background_colour = rgba_t{0, 0, 0, 0};
    options.grid_colour = rgba_t{0, 0, 0, 0};
    vector_initialise(options.presets, PRESETS_INITIAL_CAPACITY, false);
    version_initialise(options.change);
    // The setup flag is set here and cleared by appoptions_release.
    options.setup = true;
}

void appoptions_release(appoptions_t& options)
{
    // Releases everything appoptions_initialise set up.
    dirname_release(options.photo_path);
    dirname_release(options.backup_path);
    dirname_release(options.liveview_path);
    appkeptfolder_release(options.photo_path_refused);
    appkeptfolder_release(options.liveview_path_refused);
    filename_release(options.script_file);
    filename_release(options.database_file);
    filename_release(options.presets_file);
    filename_release(options.product_logo);
    for (const text_t& text : texts)
        stringbuffer_release(options.*text.member);
    for (const bytes_t& block : bytes)
        memorybuffer_release(options.*block.member);
    // Each preset's buffers are freed before the vector that holds them.
    presets_clear(options);
    vector_release(options.presets);
    options.setup = false;
}

void appoptions_reset(appoptions_t& options, const dirname_t& data_folder)
{
    // The defaults are folders this computer can write, whatever HOME and
    // the user's folder settings say (userfolders_find); the start says
    // once which are not the first choice and why (Application). With none
    // that can be written there is no download folder (photos stay on the
    // cameras), and no folders below it.
    userfolders_t defaults;
    // userfolders_find picks the default folders; the download folder may come back empty.
    userfolders_initialise(defaults);
    userfolders_find(defaults);
    dirname_copy(options.photo_path, defaults.download);
    dirname_copy(options.backup_path, defaults.fallback);
    userfolders_release(defaults);
    // Clearing the kept-folder records means no earlier refused folder text is saved over the new
    // defaults (see appkeptfolder_to_save).
    appkeptfolder_clear(options.photo_path_refused);
    appkeptfolder_clear(options.liveview_path_refused);
    dirname_clear(options.liveview_path);
    filename_clear(options.script_file);
    // The liveview folder and script file sit below the photo folder, so they are set only when it
    // exists. For example, a photo folder P gives P/Liveview and P/script.tcl; with no photo
    // folder, both stay cleared.
    if (options.photo_path.path.length > 0)
    {
        dirname_copy(options.liveview_path, options.photo_path);
        dirname_append(options.liveview_path, "Liveview");
        filename_set(options.script_file, options.photo_path.path, string_make("script.tcl"));
    }
    set_data_file(options.database_file, data_folder, OPTIONS_DATABASE_NAME);
    set_data_file(options.presets_file, data_folder, OPTIONS_PRESETS_NAME);

    for (const text_t& text : texts)
    {
        stringbuffer_t& member = options.*text.member;
        // A TEXT_KEEP entry is never touched; a TEXT_RESET_IF_EMPTY entry is set only while it is
        // empty.
        if (text.reset == TEXT_RESET || (text.reset == TEXT_RESET_IF_EMPTY && member.length == 0))
            stringbuffer_set(member, text.value);
    }
    // The stored states are dropped, since they have no default.
    for (const bytes_t& block : bytes)
        memorybuffer_release(options.*block.member);
    options.network_transfer_mode = GRIDTRANSFERMODE_NONE;
    for (const bool_t& flag : bools)
        options.*flag.member = flag.value;
    for (const int_t& number : ints)
        options.*number.member = number.value;
    options.grid_spacing = DEFAULT_GRID_SPACING;
    options.background_colour = rgba_t{0, 0, 0, 1};
    options.grid_colour = rgba_t{1, 1, 1, 1};
    // All presets are removed; preset_index is already -1 from the ints table.
    presets_clear(options);
    // Bumping options.change marks the reset as a change.
    version_bump(options.change);
}

void appoptions_verify(appoptions_t& options)
{
    // An empty expression is replaced by the default, so photo naming always has an expression.
    if (options.filename_expression.length == 0)
        stringbuffer_set(options.filename_expression, OPTIONS_DEFAULT_EXPRESSION);
    // A validation text the cameras would refuse stays as the user wrote it
    // (and is saved so), and validation is off while it is refused: the
    // grid is handed none (appoptions_commit). One line says which and why.
    stringbuffer_t why;
    stringbuffer_initialise(why);
    if (!photo_validation_explain(options.filename_validation, why))
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP,
                   "Option refused, filename validation left off: filenameValidation (%s): %s", why.str,
                   options.filename_validation.str);
    stringbuffer_release(why);
}

void appoptions_check_presetindex(appoptions_t& options)
{
    // A reference, so the fixes below are written into the options.
    i32& index = options.preset_index;
    const i64 count = static_cast<i64>(options.presets.count);
    // Whatever a file held, a negative index means no preset: the list is
    // never indexed below 0.
    if (index < 0 || index >= count)
    {
        index = -1;
        return;
    }
    // A valid index is kept while its preset still matches the folder and expression in use.
    if (preset_matches(options.presets.data[index], options))
        return;
    index = -1;
    // Otherwise the first matching preset wins, or none. For example, with presets A (P, E1) and B
    // (P, E2), index 0 and options P with E2, the index becomes 1; if neither matched, it would be
    // -1.
    for (i64 i = 0; i < count; ++i)
    {
        if (preset_matches(options.presets.data[i], options))
        {
            index = static_cast<i32>(i);
            return;
        }
    }
}

void appoptions_commit(appoptions_t& options, gridoptions_t& grid_options)
{
    // The index is checked first, so it agrees with the folder and expression handed to the grid.
    appoptions_check_presetindex(options);
    for (const gridfolder_t& folder : grid_folders)
        stringbuffer_set(grid_options.*folder.grid, (options.*folder.member).path);
    for (const gridtext_t& text : grid_texts)
        stringbuffer_set(grid_options.*text.grid, options.*text.member);
    // A refused validation text reaches the grid as empty text, which turns validation off. The
    // options keep the user's text.
    if (!validation_taken(options.filename_validation))
        stringbuffer_clear(grid_options.filename_validation);
    for (const gridbool_t& flag : grid_bools)
        grid_options.*flag.grid = options.*flag.member;
    grid_options.liveview_data_limit = options.liveview_data_limit;
    grid_options.network_max_transfers = options.network_max_transfers;
    grid_options.network_transfer_mode = static_cast<gridtransfermode_t>(options.network_transfer_mode);
    version_bump(options.change);
}

void appoptions_resync(appoptions_t& options, const gridoptions_t& grid_options)
{
    // Folders come back as the grid holds them: another node's text is not
    // rewritten against this computer's file system.
    for (const gridfolder_t& folder : grid_folders)
        stringbuffer_set((options.*folder.member).path, grid_options.*folder.grid);
    // The none the grid holds for a refused validation does not replace it.
    const bool keep_refused =
        grid_options.filename_validation.length == 0 && !validation_taken(options.filename_validation);
    for (const gridtext_t& text : grid_texts)
        if (!(keep_refused && text.member == &appoptions_t::filename_validation))
            stringbuffer_set(options.*text.member, grid_options.*text.grid);
    for (const gridbool_t& flag : grid_bools)
        options.*flag.member = grid_options.*flag.grid;
    options.liveview_data_limit = grid_options.liveview_data_limit;
    options.network_max_transfers = grid_options.network_max_transfers;
    options.network_transfer_mode = grid_options.network_transfer_mode;
    version_bump(options.change);
}

void appoptions_add_preset(appoptions_t& options, const string_t& name)
{
    // The new preset copies the folder and expression in use, so it matches at once.
    apppreset_t preset;
    stringbuffer_initialise(preset.name);
    dirname_initialise(preset.photo_path);
    stringbuffer_initialise(preset.filename_expression);
    appkeptfolder_initialise(preset.refused_path);
    stringbuffer_set(preset.name, name);
    // The folder as the options hold it, judged already: its normal form
    // could be another text, which the preset index would not match.
    stringbuffer_set(preset.photo_path.path, options.photo_path.path);
    stringbuffer_set(preset.filename_expression, options.filename_expression);
    const u64 count = options.presets.count;
    // On success the new preset becomes active; for example, with 3 presets it lands at 3 and
    // preset_index becomes 3.
    if (vector_insert(options.presets, preset))
        options.preset_index = static_cast<i32>(count);
    else
    {
        // On a failed insert the preset's buffers are freed and no preset is active.
        preset_release(preset);
        options.preset_index = -1;
    }
    version_bump(options.change);
}

void appoptions_delete_preset(appoptions_t& options, size_t index)
{
    if (index >= options.presets.count)
        return;
    preset_release(options.presets.data[index]);
    vector_remove(options.presets, index);
    // Only an index left past the shorter list is cleared; for example, deleting preset 2 of 3
    // while index 2 is active leaves a count of 2, so the index becomes -1.
    if (options.preset_index >= static_cast<i64>(options.presets.count))
        options.preset_index = -1;
    version_bump(options.change);
}

void appoptions_rename_preset(appoptions_t& options, size_t index, const string_t& name)
{
    // A rename at an index with no preset adds a new preset under that name, built from the
    // settings in use.
    if (index >= options.presets.count)
    {
        appoptions_add_preset(options, name);
        return;
    }
    stringbuffer_set(options.presets.data[index].name, name);
    version_bump(options.change);
}

bool appoptions_preset_folder(const apppreset_t& preset, stringbuffer_t& why, stringbuffer_t& text)
{
    const appkeptfolder_t& refused = preset.refused_path;
    // The text shown is the refused folder text when a load refused one, or else the preset's
    // folder. Only a non-empty folder counts as usable.
    stringbuffer_set(text, refused.why.length ? refused.text : preset.photo_path.path);
    if (preset.photo_path.path.length > 0)
        return true;
    // The reason the file's load gave; a preset made here without a folder
    // has none.
    if (refused.why.length)
        stringbuffer_set(why, refused.why);
    else
        stringbuffer_set(why, DIR_BLANK_REFUSAL);
    return false;
}

bool appoptions_activate_preset(appoptions_t& options, size_t index, gridoptions_t& grid_options)
{
    if (index >= options.presets.count)
        return false;
    const apppreset_t& preset = options.presets.data[index];
    stringbuffer_t why;
    stringbuffer_t text;
    stringbuffer_initialise(why);
    stringbuffer_initialise(text);
    // A preset without a usable folder names photos by its expression, but
    // photos keep going to the folder in use: never to none.
    const bool taken = appoptions_preset_folder(preset, why, text);
    if (taken)
        dirname_copy(options.photo_path, preset.photo_path);
    else
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP,
                   "Preset folder refused, the download folder in use is kept (%s): %s: %s - in use: %s", why.str,
                   preset.name.str ? preset.name.str : "", text.str ? text.str : "",
                   options.photo_path.path.length ? options.photo_path.path.str : "none");
    // An expression the cameras would refuse leaves the one in use.
    if (options_text_fits_cameras("filenameExpression", preset.filename_expression, options.filename_expression))
        stringbuffer_set(options.filename_expression, preset.filename_expression);
    // appoptions_commit re-checks this index. When the folder or expression was not taken, the
    // index moves to a matching preset or to -1.
    options.preset_index = static_cast<i32>(index);
    appoptions_commit(options, grid_options);
    version_bump(options.change);
    stringbuffer_release(text);
    stringbuffer_release(why);
    // The result reports only whether the folder was taken; a refused expression is only logged.
    return taken;
}

void appkeptfolder_initialise(appkeptfolder_t& kept)
{
    // All three texts start empty and nothing is kept.
    kept.kept = false;
    stringbuffer_initialise(kept.text);
    stringbuffer_initialise(kept.in_use);
    stringbuffer_initialise(kept.why);
}

void appkeptfolder_release(appkeptfolder_t& kept)
{
    kept.kept = false;
    stringbuffer_release(kept.text);
    stringbuffer_release(kept.in_use);
    stringbuffer_release(kept.why);
}

void appkeptfolder_clear(appkeptfolder_t& kept)
{
    kept.kept = false;
    stringbuffer_clear(kept.text);
    stringbuffer_clear(kept.in_use);
    stringbuffer_clear(kept.why);
}

// Shows which text to save for a folder.
const stringbuffer_t& appkeptfolder_to_save(const appkeptfolder_t& kept, const stringbuffer_t& folder)
{
    // The refused folder text is saved only while the folder in use is still the one substituted
    // for it. Once the folder changes, the folder itself is saved.
    return kept.kept && string_equal(kept.in_use, folder) ? kept.text : folder;
}

const char* displaymode_to_str(displaymode_t mode)
{
    // Names in displaymode_t order; "Recent Photo" is also the defaultDisplayMode default in
    // texts.
    static const char* const names[DISPLAYMODE_COUNT] = {"Recent Photo",     "Active Camera",     "Fixed Camera",
                                                         "Multiple Cameras", "Multiple Liveview", "Disabled"};
    // Any out-of-range mode, negative ones included, reads "Unknown" and is never used as an
    // index.
    if (mode < 0 || mode >= DISPLAYMODE_COUNT)
        return "Unknown";
    return names[mode];
}
} // namespace orvo
