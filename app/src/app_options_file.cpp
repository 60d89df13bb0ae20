// The options file: reading "lumivane3_options.json" over the record (with
// the older key "networkPhotoConsumer", the fallbacks, and a file that is not
// options kept aside as ".bad"), and writing it through the JSON writer's
// safe save, so that a failed save never costs the file that was there.
#include "app/app_options.h"

#include "app/src/app_options_keys.h"
#include "orvo/core/core_file.h"
#include "orvo/grid/grid_enums.h"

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

string_t key_of(const char* key)
{
    return string_make(key);
}

// Every text is taken as the next save will write it: a sequence that is not
// well-formed UTF-8 becomes U+FFFD here rather than there, so a path or text
// that one load accepts is what is saved and what the next load accepts (a
// replacement is three bytes long and can take a path past the system's
// limits, which would lose the setting at the next start).
void read_text(const json_object_t* object, const char* key, stringbuffer_t& out)
{
    stringbuffer_set_well_formed(out, json_get_member_string(object, key_of(key)));
}

string_t view_of(const stringbuffer_t& text)
{
    return string_make(text.str, text.length);
}

void read_file_member(const json_object_t* root, const char* key, filename_t& file)
{
    if (!json_has_member(root, key_of(key)))
        return;
    stringbuffer_t text;
    stringbuffer_initialise(text);
    read_text(root, key, text);
    filename_set(file, view_of(text));
    stringbuffer_release(text);
}

// Folders keep the stored text as it is, so a folder that is not there today
// (a disk not mounted yet) is not rewritten.
void read_folder_member(const json_object_t* root, const char* key, dirname_t& folder)
{
    if (json_has_member(root, key_of(key)))
        read_text(root, key, folder.path);
}

void read_presets(appoptions_t& options, const json_object_t* root)
{
    const json_array_t* list = json_get_member_array(root, key_of("presets"));
    const i64 count = json_get_num_elements(list);
    for (i64 i = 0; i < count; ++i)
    {
        const json_object_t* entry = json_get_element_object(list, i);
        if (!entry)
            continue;
        apppreset_t preset;
        stringbuffer_initialise(preset.name);
        dirname_initialise(preset.photo_path);
        stringbuffer_initialise(preset.filename_expression);
        read_text(entry, "name", preset.name);
        stringbuffer_t photo_path;
        stringbuffer_initialise(photo_path);
        read_text(entry, "photoPath", photo_path);
        dirname_set(preset.photo_path, view_of(photo_path));
        stringbuffer_release(photo_path);
        read_text(entry, "filenameExpression", preset.filename_expression);
        if (!vector_insert(options.presets, preset))
        {
            stringbuffer_release(preset.name);
            dirname_release(preset.photo_path);
            stringbuffer_release(preset.filename_expression);
        }
    }
}

void apply(appoptions_t& options, const json_object_t* root)
{
    read_folder_member(root, "photoPath", options.photo_path);
    read_folder_member(root, "liveviewPath", options.liveview_path);
    read_file_member(root, "databaseFile", options.database_file);
    read_file_member(root, "presetsFile", options.presets_file);
    read_file_member(root, "scriptFile", options.script_file);
    read_file_member(root, "productLogo", options.product_logo);
    for (const text_t& text : texts)
    {
        if (json_has_member(root, key_of(text.key)))
            read_text(root, text.key, options.*text.member);
    }
    for (const bytes_t& block : bytes)
    {
        if (!json_has_member(root, key_of(block.key)))
            continue;
        memorybuffer_t& member = options.*block.member;
        // Text that is not Base64 gives an empty block, never half a one.
        if (!json_get_member_binary(root, key_of(block.key), member))
            memorybuffer_release(member);
    }
    for (const bool_t& flag : bools)
    {
        if (json_has_member(root, key_of(flag.key)))
            options.*flag.member = json_get_member_bool(root, key_of(flag.key));
    }
    for (const int_t& number : ints)
    {
        if (json_has_member(root, key_of(number.key)))
            options.*number.member = json_get_member_int(root, key_of(number.key));
    }
    if (json_has_member(root, key_of("gridSpacing")))
        options.grid_spacing = json_get_member_float(root, key_of("gridSpacing"));

    // Files of older versions said only whether this node takes photos from
    // the others.
    if (json_has_member(root, key_of("networkTransferMode")))
        options.network_transfer_mode = gridtransfermode_from_str(json_get_member_string(root, key_of("networkTransferMode")));
    else if (json_get_member_bool(root, key_of("networkPhotoConsumer")))
        options.network_transfer_mode = GRIDTRANSFERMODE_ALL;

    options_read_rgba(root, options.background_colour, key_of("backgroundColour"));
    options_read_rgba(root, options.grid_colour, key_of("gridColour"));

    if (const json_object_t* levels = json_get_member_object(root, key_of("logLevels")))
    {
        for (loglevel_t level : LOADED_LEVELS)
            options_read_loglevel(levels, level);
    }
    read_presets(options, root);
}

// Renames a file that could not be taken as options to "<name>.bad", so that
// whatever it held survives the defaults saved over it at exit.
void keep_aside(const filename_t& file)
{
    stringbuffer_t aside;
    stringbuffer_initialise(aside);
    if (stringbuffer_format(aside, "%s%s", file.path.str, OPTIONS_BAD_SUFFIX) && file_rename(file.path, aside))
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Options file kept as: %s", aside.str);
    else
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to keep unreadable options file aside: %s", file.path.str);
    stringbuffer_release(aside);
}

void apply_fallbacks(appoptions_t& options, const dirname_t& data_folder)
{
    if (!file_exists(options.database_file.path))
        filename_set(options.database_file, data_folder.path, string_make(OPTIONS_DATABASE_NAME));
    if (!file_exists(options.presets_file.path))
        filename_set(options.presets_file, data_folder.path, string_make(OPTIONS_PRESETS_NAME));
    appoptions_verify(options);
}

bool write_members(appoptions_t& options, json_block_t& root)
{
    bool ok = json_add_string(root, key_of("photoPath"), options.photo_path.path);
    ok = ok && json_add_string(root, key_of("liveviewPath"), options.liveview_path.path);
    ok = ok && json_add_string(root, key_of("scriptFile"), options.script_file.path);
    ok = ok && json_add_string(root, key_of("databaseFile"), options.database_file.path);
    ok = ok && json_add_string(root, key_of("presetsFile"), options.presets_file.path);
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
        json_block_t entry;
        ok = json_begin_object(*root.writer, &list, entry, empty_str, false) &&
             json_add_string(entry, key_of("name"), preset.name) &&
             json_add_string(entry, key_of("photoPath"), preset.photo_path.path) &&
             json_add_string(entry, key_of("filenameExpression"), preset.filename_expression) &&
             json_end_object(entry);
        if (!ok)
            return false;
    }
    return json_end_array(list);
}
} // namespace

bool appoptions_load(appoptions_t& options, const filename_t& file, const dirname_t& data_folder)
{
    bool result = false;
    filecontents_t contents;
    filecontents_initialise(contents);
    if (file.path.length > 0 && filecontents_load(contents, file.path))
    {
        const string_t text = string_make(reinterpret_cast<const char*>(contents.buffer.data),
                                          contents.buffer.num_bytes);
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Options loaded from: %s\n%s", file.path.str, text.str);
        json_reader_t reader;
        json_initialise(reader);
        if (!json_load(reader, text))
        {
            keep_aside(file);
        }
        else if (const json_object_t* root = json_get_root_object(reader))
        {
            apply(options, root);
            appoptions_check_presetindex(options);
            version_bump(options.change);
            result = true;
        }
        else
        {
            // Parsed, but not an object: nothing in it is an option, and
            // the save at exit would replace it.
            keep_aside(file);
            result = true;
        }
        json_release(reader);
    }
    filecontents_release(contents);
    if (!result)
        log_write(LOGLEVEL_WARNING, LOGMODULE_APP, "Unable to load options");
    apply_fallbacks(options, data_folder);
    return result;
}

bool appoptions_save(appoptions_t& options, const filename_t& file)
{
    if (!options.setup || file.path.length == 0)
        return false;
    appoptions_check_presetindex(options);
    if (!dir_exists(file.dir.path))
        dir_create(file.dir.path);

    json_writer_t writer;
    jsonwriter_initialise(writer);
    bool ok = json_open_file_safe(writer, file);
    if (ok)
    {
        json_block_t root;
        ok = json_begin_object(writer, nullptr, root, empty_str, true) && write_members(options, root) &&
             json_end_object(root);
        // The writer saves only a text whose every step succeeded, through a
        // temporary file renamed over the old one.
        ok = json_close(writer) && ok;
    }
    jsonwriter_release(writer);
    if (!ok)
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
    const json_object_t* value = json_get_member_object(object, key);
    if (!value)
        return;
    colour.r = json_get_member_float(value, key_of("red"));
    colour.g = json_get_member_float(value, key_of("green"));
    colour.b = json_get_member_float(value, key_of("blue"));
    colour.a = json_get_member_float(value, key_of("alpha"));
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
    const json_object_t* switches = json_get_member_object(object, loglevel_to_str(level));
    if (!switches)
        return;
    for (u32 module = FIRST_MODULE; module <= LAST_MODULE; ++module)
    {
        const string_t name = logmodule_to_str(module);
        if (json_has_member(switches, name))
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
