// The options file: reading "lumivane3_options.json" over the record (with
// the older key "networkPhotoConsumer", the fallbacks, a member of the wrong
// type ignored by name, and a file that is not options kept aside as
// ".bad"), and writing it through the data files' safe save, so that a failed
// save never costs the file that was there and a link at its path is never
// followed.
#include "app/app_options.h"

#include "app/src/app_options_keys.h"
#include "orvo/core/core_datafile.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_name.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_privatefolder.h"
#include "orvo/camera/camera_request.h"
#include "orvo/grid/grid_enums.h"

#include <cstdio>
#include <string>
#include <utility>

namespace orvo
{
using namespace options_keys;

namespace
{
// The levels "logLevels" may hold, and the ones a save writes: Debug, Error
// and Warning are switched in the program, not kept across runs.
const loglevel_t LOADED_LEVELS[] = {LOGLEVEL_INFO,  LOGLEVEL_DEBUG,   LOGLEVEL_ERROR,
                                    LOGLEVEL_TRACE, LOGLEVEL_WARNING, LOGLEVEL_VERBOSE};
const loglevel_t SAVED_LEVELS[] = {LOGLEVEL_INFO, LOGLEVEL_TRACE, LOGLEVEL_VERBOSE};
// How the log names the file.
const char* const LABEL = "Options file";

// A JSON number that is a whole TCP port.
bool is_port(const json_value_t* value)
{
    return value->number_integral && !value->number_negative && !value->number_overflow &&
           value->number.magnitude >= 1 && value->number.magnitude <= 65535;
}

string_t key_of(const char* key)
{
    return string_make(key);
}

// Every text is taken as the next save will write it: a sequence that is not
// well-formed UTF-8 becomes U+FFFD here rather than there, so a path or text
// that one load accepts is what is saved and what the next load accepts (a
// replacement is three bytes long and can take a path past the system's
// limits, which would lose the setting at the next start). A member that is
// not text leaves the member as it was, logged by its place in the file.
bool read_text(const json_object_t* object, const char* key, stringbuffer_t& out, const char* prefix = "")
{
    const json_value_t* value = datafile_member(object, key, DATAFILE_TEXT, LABEL, prefix);
    if (value)
        stringbuffer_set_well_formed(out, value->string);
    return value != nullptr;
}

// Whether the writer would write the text as it is: every sequence
// well-formed UTF-8.
bool writes_as_it_is(const string_t& text)
{
    const u8* in = reinterpret_cast<const u8*>(text.str);
    for (u64 i = 0; i < text.length;)
    {
        u64 skip = 0;
        const u64 length = utf8_sequence(in + i, text.length - i, skip);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

string_t view_of(const stringbuffer_t& text)
{
    return string_make(text.str, text.length);
}

// A folder or file in the private folder was where an earlier start fell
// back to, never the user's choice (a start without a home puts its photos
// there): the next start takes the usual defaults again, said in one line.
void say_last_resort(const char* key, const stringbuffer_t& text, const stringbuffer_t& in_use)
{
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP,
               "Option not taken, the private folder is the last resort and no choice: %s (%s) - in use: %s", key,
               text.str ? text.str : "", in_use.length ? in_use.str : "none");
}

// Why a preset's folder in the private folder is not taken.
const char* const PRESET_PRIVATE_REFUSAL = "it is in the private folder, the last resort and no choice";

// The database and presets files are the program's own wherever they lie:
// named as entries of their folder, a link at their path stays the link.
// The file is kept in its normal form, which the next start reads as the
// same file. A text that names no file this computer can have (a name
// longer than the file system takes) is refused with one line, and the
// member keeps what it held; an empty text empties it, as saving an empty
// member writes one.
void read_file_member(const json_object_t* root, const char* key, filename_t& file, bool own = false)
{
    stringbuffer_t text;
    stringbuffer_initialise(text);
    if (read_text(root, key, text))
    {
        filename_t taken;
        filename_initialise(taken);
        const bool ok = own ? filename_set_entry(taken, view_of(text)) : filename_set(taken, view_of(text));
        if (ok && (dir_leads_into_private(view_of(text)) || dir_in_private(taken.path)))
            say_last_resort(key, text, file.path);
        else if (ok)
            filename_move(taken, file);
        else if (text.length == 0)
            filename_clear(file);
        else
            log_writef(LOGLEVEL_WARNING, LOGMODULE_APP,
                       "Option refused, the file in use is kept: %s (it is not a path this computer can use): %s",
                       key, text.str);
        filename_release(taken);
    }
    stringbuffer_release(text);
}

// A folder is taken as dir_take_absolute takes it: trimmed, "~/" the home
// folder, and otherwise the stored text as it is, so that a folder that is
// not there today (a disk not mounted yet) is not rewritten. The text is
// read as the file holds it, never mended: bytes that are not UTF-8 are
// refused, as the API refuses them, rather than made a folder nobody named.
// A download folder (required) is judged as every road judges one
// (dir_judge_download), which also refuses a blank one. A refused one is
// one line naming its place, why, and the folder kept in use; `folder`
// keeps what it held (the default, or nothing for a preset: what_is_kept
// null) and `kept` the text as written, to be saved so. True when the text
// was taken.
bool read_folder(const json_object_t* object, const char* key, stringbuffer_t& folder, appkeptfolder_t& kept,
                 bool required, const char* what_is_kept, const char* prefix = "")
{
    const json_value_t* value = datafile_member(object, key, DATAFILE_TEXT, LABEL, prefix);
    if (!value)
        return false;
    stringbuffer_t taken;
    stringbuffer_t why;
    stringbuffer_initialise(taken);
    stringbuffer_initialise(why);
    const bool ok = required ? dir_judge_download(taken, value->string, why)
                             : dir_take_absolute(taken, value->string, why);
    appkeptfolder_clear(kept);
    if (ok)
        stringbuffer_set(folder, taken);
    else
    {
        // The folder that stays in use is named: the line alone tells where
        // photos go meanwhile.
        stringbuffer_t kept_text;
        stringbuffer_initialise(kept_text);
        if (!what_is_kept)
            stringbuffer_set(kept_text, "the preset keeps no folder");
        else if (folder.length)
            stringbuffer_format(kept_text, "the %s \"%s\" is kept", what_is_kept, folder.str);
        else
            stringbuffer_format(kept_text, "no %s is in use", what_is_kept);
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Option refused, %s: %s%s (%s): %.*s", kept_text.str, prefix, key,
                   why.str, static_cast<int>(value->string.length), value->string.str ? value->string.str : "");
        stringbuffer_release(kept_text);
        // Bytes that are not UTF-8 cannot be written as they are: the text
        // is kept to show, with U+FFFD in their place, but not saved.
        const bool as_written = writes_as_it_is(value->string);
        const bool stored = stringbuffer_set_well_formed(kept.text, value->string) &&
                            stringbuffer_set(kept.in_use, folder) && stringbuffer_set(kept.why, why);
        kept.kept = stored && as_written;
        if (!stored)
            appkeptfolder_clear(kept);
    }
    stringbuffer_release(why);
    stringbuffer_release(taken);
    return ok;
}

// A folder of the file's own keys as read_folder takes it, where one that
// lies in the private folder leaves the default in use.
void read_own_folder(const json_object_t* root, const char* key, stringbuffer_t& folder, appkeptfolder_t& kept,
                     bool required, const char* what_is_kept)
{
    stringbuffer_t taken;
    stringbuffer_initialise(taken);
    stringbuffer_set(taken, folder);
    if (read_folder(root, key, taken, kept, required, what_is_kept))
    {
        if (dir_leads_into_private(taken))
            say_last_resort(key, taken, folder);
        else
            stringbuffer_set(folder, taken);
    }
    stringbuffer_release(taken);
}

void read_presets(appoptions_t& options, const json_object_t* root)
{
    const json_array_t* list = datafile_member(root, "presets", DATAFILE_LIST, LABEL);
    const i64 count = json_get_num_elements(list);
    char place[32];
    for (i64 i = 0; i < count; ++i)
    {
        std::snprintf(place, sizeof(place), "presets[%lld]", static_cast<long long>(i));
        const json_value_t* entry = json_get_element(list, i);
        if (!datafile_value_is(entry, DATAFILE_OBJECT, LABEL, place))
            continue;
        std::snprintf(place, sizeof(place), "presets[%lld].", static_cast<long long>(i));
        apppreset_t preset;
        stringbuffer_initialise(preset.name);
        dirname_initialise(preset.photo_path);
        stringbuffer_initialise(preset.filename_expression);
        read_text(entry, "name", preset.name, place);
        appkeptfolder_initialise(preset.refused_path);
        stringbuffer_t photo_path;
        stringbuffer_initialise(photo_path);
        if (read_folder(entry, "photoPath", photo_path, preset.refused_path, true, nullptr, place))
        {
            // Written by an earlier version after a start without a home:
            // the last resort, no folder to choose.
            if (dir_leads_into_private(photo_path))
            {
                const std::string key = std::string(place) + "photoPath";
                say_last_resort(key.c_str(), photo_path, options.photo_path.path);
                appkeptfolder_clear(preset.refused_path);
                stringbuffer_set(preset.refused_path.text, photo_path);
                stringbuffer_set(preset.refused_path.why, PRESET_PRIVATE_REFUSAL);
                preset.refused_path.kept = true; // and never written back
            }
            else
                stringbuffer_move(photo_path, preset.photo_path.path);
        }
        stringbuffer_release(photo_path);
        read_text(entry, "filenameExpression", preset.filename_expression, place);
        if (!vector_insert(options.presets, preset))
        {
            stringbuffer_release(preset.name);
            dirname_release(preset.photo_path);
            stringbuffer_release(preset.filename_expression);
            appkeptfolder_release(preset.refused_path);
        }
    }
}

void apply(appoptions_t& options, const json_object_t* root)
{
    read_own_folder(root, "photoPath", options.photo_path.path, options.photo_path_refused, true,
                    "download folder");
    read_own_folder(root, "liveviewPath", options.liveview_path.path, options.liveview_path_refused, false,
                    "live-view folder");
    read_file_member(root, "databaseFile", options.database_file, true);
    read_file_member(root, "presetsFile", options.presets_file, true);
    read_file_member(root, "scriptFile", options.script_file);
    read_file_member(root, "productLogo", options.product_logo);
    for (const text_t& text : texts)
    {
        stringbuffer_t& member = options.*text.member;
        stringbuffer_t before;
        stringbuffer_initialise(before);
        stringbuffer_set(before, member);
        if (read_text(root, text.key, member) && !options_text_fits_cameras(text.key, member, before))
            stringbuffer_set(member, before);
        stringbuffer_release(before);
    }
    for (const bytes_t& block : bytes)
    {
        if (!datafile_member(root, block.key, DATAFILE_TEXT, LABEL))
            continue;
        memorybuffer_t& member = options.*block.member;
        // Text that is not Base64 gives an empty block, never half a one.
        if (!json_get_member_binary(root, key_of(block.key), member))
            memorybuffer_release(member);
    }
    for (const bool_t& flag : bools)
    {
        if (datafile_member(root, flag.key, DATAFILE_FLAG, LABEL))
            options.*flag.member = json_get_member_bool(root, key_of(flag.key));
    }
    for (const int_t& number : ints)
    {
        const json_value_t* value = datafile_member(root, number.key, DATAFILE_NUMBER, LABEL);
        if (!value)
            continue;
        // The node's port is a port or nothing: 55212.9 would be cut to
        // 55212, and 4295022508 kept as the largest int, then saved back so.
        if (number.member == &appoptions_t::network_port && !is_port(value))
        {
            log_writef(LOGLEVEL_WARNING, LOGMODULE_APP,
                       "Option refused, the node's port stays %d: networkPort %.15g is not a whole number from 1 to "
                       "65535",
                       options.network_port, value->number.value);
            continue;
        }
        options.*number.member = json_get_member_int(root, key_of(number.key));
    }
    if (datafile_member(root, "gridSpacing", DATAFILE_NUMBER, LABEL))
        options.grid_spacing = json_get_member_float(root, key_of("gridSpacing"));

    // Files of older versions said only whether this node takes photos from
    // the others.
    if (const json_value_t* mode = datafile_member(root, "networkTransferMode", DATAFILE_TEXT, LABEL))
        options.network_transfer_mode = gridtransfermode_from_str(mode->string);
    else if (!json_has_member(root, key_of("networkTransferMode")) &&
             datafile_member(root, "networkPhotoConsumer", DATAFILE_FLAG, LABEL) &&
             json_get_member_bool(root, key_of("networkPhotoConsumer")))
        options.network_transfer_mode = GRIDTRANSFERMODE_ALL;

    options_read_rgba(root, options.background_colour, key_of("backgroundColour"));
    options_read_rgba(root, options.grid_colour, key_of("gridColour"));

    if (const json_object_t* levels = datafile_member(root, "logLevels", DATAFILE_OBJECT, LABEL))
    {
        for (loglevel_t level : LOADED_LEVELS)
            options_read_loglevel(levels, level);
    }
    read_presets(options, root);
}

// The node name keeps the naming rule of every rename of a node: a file
// that breaks it (written by hand, or by a version without the rule) gives
// the default, which also bounds what the name adds to the next save.
void verify_node_name(appoptions_t& options)
{
    const namefault_t fault = name_check(options.application_name);
    if (fault == NAMEFAULT_NONE)
        return;
    name_log_refused(LOGLEVEL_WARNING, LOGMODULE_APP, "Option applicationName", fault, options.application_name);
    stringbuffer_set(options.application_name, OPTIONS_DEFAULT_NODE_NAME);
}

void apply_fallbacks(appoptions_t& options, const dirname_t& data_folder)
{
    verify_node_name(options);
    // Without a data folder (none can be written) the files have none to
    // fall back to: never one of that name in the working folder.
    if (!file_exists(options.database_file.path))
    {
        if (data_folder.path.length)
            filename_set_entry(options.database_file, data_folder.path, string_make(OPTIONS_DATABASE_NAME));
        else
            filename_clear(options.database_file);
    }
    if (!file_exists(options.presets_file.path))
    {
        if (data_folder.path.length)
            filename_set_entry(options.presets_file, data_folder.path, string_make(OPTIONS_PRESETS_NAME));
        else
            filename_clear(options.presets_file);
    }
    appoptions_verify(options);
}

bool write_members(appoptions_t& options, json_block_t& root)
{
    // A refused folder text goes back as it was written while the folder
    // its refusal left is still in use.
    // No download folder (nothing this computer can write) is no text: a
    // blank one would be refused at the next start, which finds its own. A
    // refused text is written back as it was, blank too.
    // A folder or file in the private folder is where this start fell back
    // to (no home, nothing else that could be written), not the user's
    // choice: it is not written, nor one whose spelling leads there through
    // a link, and the next start takes the defaults.
    const stringbuffer_t& photos = appkeptfolder_to_save(options.photo_path_refused, options.photo_path.path);
    const bool none = (options.photo_path.path.length == 0 && !options.photo_path_refused.kept) ||
                      dir_leads_into_private(photos);
    bool ok = none || json_add_string(root, key_of("photoPath"), photos);
    const stringbuffer_t& liveview =
        appkeptfolder_to_save(options.liveview_path_refused, options.liveview_path.path);
    ok = ok && (dir_leads_into_private(liveview) || json_add_string(root, key_of("liveviewPath"), liveview));
    for (const auto& file :
         {std::make_pair("scriptFile", &options.script_file), std::make_pair("databaseFile", &options.database_file),
          std::make_pair("presetsFile", &options.presets_file)})
        ok = ok && (dir_leads_into_private(file.second->path) ||
                    json_add_string(root, key_of(file.first), file.second->path));
    ok = ok && json_add_string(root, key_of("productLogo"), options.product_logo.path);
    for (const text_t& text : texts)
        ok = ok && json_add_string(root, key_of(text.key), options.*text.member);
    for (const bytes_t& block : bytes)
        ok = ok && json_add_binary(root, key_of(block.key), options.*block.member);
    for (const bool_t& flag : bools)
        ok = ok && json_add_bool(root, key_of(flag.key), options.*flag.member);
    for (const int_t& number : ints)
        ok = ok && json_add_int(root, key_of(number.key), options.*number.member);
    ok = ok && json_add_float(root, key_of("gridSpacing"), options.grid_spacing);
    ok = ok && json_add_string(root, key_of("networkTransferMode"),
                               gridtransfermode_to_str(options.network_transfer_mode));
    if (!ok)
        return false;
    options_write_rgba(root, options.background_colour, key_of("backgroundColour"));
    options_write_rgba(root, options.grid_colour, key_of("gridColour"));

    json_block_t levels;
    if (!json_begin_object(*root.writer, &root, levels, key_of("logLevels"), true))
        return false;
    for (loglevel_t level : SAVED_LEVELS)
        options_write_loglevel(levels, level);
    if (!json_end_object(levels))
        return false;

    if (options.presets.count == 0)
        return true;
    json_block_t list;
    if (!json_begin_array(*root.writer, &root, list, key_of("presets"), true))
        return false;
    for (u64 i = 0; i < options.presets.count; ++i)
    {
        const apppreset_t& preset = options.presets.data[i];
        // A preset made while photos went to the private folder keeps its
        // name and expression, never that folder: choosing it at a later
        // start keeps the download folder in use, said.
        const stringbuffer_t& folder = appkeptfolder_to_save(preset.refused_path, preset.photo_path.path);
        json_block_t entry;
        ok = json_begin_object(*root.writer, &list, entry, empty_str, false) &&
             json_add_string(entry, key_of("name"), preset.name) &&
             (dir_leads_into_private(folder) || json_add_string(entry, key_of("photoPath"), folder)) &&
             json_add_string(entry, key_of("filenameExpression"), preset.filename_expression) &&
             json_end_object(entry);
        if (!ok)
            return false;
    }
    return json_end_array(list);
}

bool write_file(json_writer_t& writer, void* user)
{
    json_block_t root;
    return json_begin_object(writer, nullptr, root, empty_str, true) &&
           write_members(*static_cast<appoptions_t*>(user), root) && json_end_object(root);
}
} // namespace

bool appoptions_load(appoptions_t& options, const filename_t& file, const dirname_t& data_folder)
{
    bool result = false;
    filecontents_t contents;
    filecontents_initialise(contents);
    const datafileload_t loaded = datafile_load(contents, file, LABEL);
    if (loaded == DATAFILE_LOADED)
    {
        const string_t text = string_make(reinterpret_cast<const char*>(contents.buffer.data),
                                          contents.buffer.num_bytes);
        json_reader_t reader;
        json_initialise(reader);
        if (!json_load(reader, text))
        {
            datafile_refuse_json(file, contents, LABEL, "options", reader);
        }
        else if (const json_object_t* root = json_get_root_object(reader))
        {
            // Named, not written out: the options are kilobytes of one line,
            // and the folders they give are said once the start takes them.
            log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Options loaded from: %s (%llu bytes)", file.path.str,
                       static_cast<unsigned long long>(text.length));
            apply(options, root);
            appoptions_check_presetindex(options);
            version_bump(options.change);
            result = true;
        }
        else
        {
            // Parsed, but not an object: nothing in it is an option, and
            // the save at exit would replace it.
            datafile_refuse_json(file, contents, LABEL, "options", reader);
            result = true;
        }
        json_release(reader);
    }
    filecontents_release(contents);
    // A first start has no file yet: nothing is wrong. Without a data
    // folder there is none to read, which the start has said.
    if (loaded == DATAFILE_MISSING)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "No options file yet, the defaults are used: %s", file.path.str);
    else if (!result && file.path.length > 0)
        log_write(LOGLEVEL_WARNING, LOGMODULE_APP, "Unable to load options");
    apply_fallbacks(options, data_folder);
    return result;
}

bool appoptions_save(appoptions_t& options, const filename_t& file)
{
    if (!options.setup || file.path.length == 0)
        return false;
    appoptions_check_presetindex(options);
    // Saved only when every step succeeded, through a temporary file renamed
    // over the old one.
    if (!datafile_save_json(file, LABEL, write_file, &options))
    {
        // The writer or the save has logged the cause with the file's name.
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to save options");
        return false;
    }
    version_bump(options.change);
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Options saved to: %s", file.path.str);
    return true;
}

void options_read_rgba(const json_object_t* object, rgba_t& colour, const string_t& key)
{
    const std::string name(key.str, key.length);
    const json_object_t* value = datafile_member(object, name.c_str(), DATAFILE_OBJECT, LABEL);
    if (!value)
        return;
    // A missing component reads 0; one of another type keeps its value.
    const std::string prefix = name + ".";
    const std::pair<const char*, float rgba_t::*> components[] = {
        {"red", &rgba_t::r}, {"green", &rgba_t::g}, {"blue", &rgba_t::b}, {"alpha", &rgba_t::a}};
    for (const auto& component : components)
    {
        if (!json_has_member(value, key_of(component.first)) ||
            datafile_member(value, component.first, DATAFILE_NUMBER, LABEL, prefix.c_str()))
            colour.*component.second = json_get_member_float(value, key_of(component.first));
    }
}

void options_write_rgba(json_block_t& block, const rgba_t& colour, const string_t& key)
{
    json_block_t value;
    if (!block.writer || !json_begin_object(*block.writer, &block, value, key, false))
        return;
    json_add_float(value, key_of("red"), colour.r);
    json_add_float(value, key_of("green"), colour.g);
    json_add_float(value, key_of("blue"), colour.b);
    json_add_float(value, key_of("alpha"), colour.a);
    json_end_object(value);
}

void options_read_loglevel(const json_object_t* object, loglevel_t level)
{
    const string_t level_name = loglevel_to_str(level);
    const json_object_t* switches =
        datafile_member(object, std::string(level_name.str, level_name.length).c_str(), DATAFILE_OBJECT, LABEL,
                        "logLevels.");
    if (!switches)
        return;
    const std::string prefix = "logLevels." + std::string(level_name.str, level_name.length) + ".";
    for (u32 module = FIRST_MODULE; module <= LAST_MODULE; ++module)
    {
        const string_t name = logmodule_to_str(module);
        if (datafile_member(switches, std::string(name.str, name.length).c_str(), DATAFILE_FLAG, LABEL,
                            prefix.c_str()))
            log_enable(level, module, json_get_member_bool(switches, name));
    }
}

void options_write_loglevel(json_block_t& block, loglevel_t level)
{
    json_block_t switches;
    if (!block.writer || !json_begin_object(*block.writer, &block, switches, loglevel_to_str(level), false))
        return;
    for (u32 module = FIRST_MODULE; module <= LAST_MODULE; ++module)
        json_add_bool(switches, logmodule_to_str(module), log_is_enabled(level, module));
    json_end_object(switches);
}
} // namespace orvo
