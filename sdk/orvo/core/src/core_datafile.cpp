// The program's own data files: lstat decides what is at the path before
// anything is opened (a FIFO is never opened, a link never followed, an
// oversized file never read), the read itself refuses a link that was swapped
// in meanwhile (O_NOFOLLOW) and a file that grew, and rename(2), which acts on
// the entry and never on what a link names, sets things aside and puts the
// saved file in place.
#include "orvo/core/core_datafile.h"

#include "orvo/core/core_disks.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_privatefolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace orvo
{
const char* const DATAFILE_BAD_SUFFIX = ".bad";

namespace
{
const char* kind_of_entry(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

// A non-regular entry at the path is in the way of the file: it keeps its
// place under another name.
void set_aside_foreign(const filename_t& file, const char* label, mode_t mode)
{
    log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "%s is %s, not a file of its own: %s", label, kind_of_entry(mode),
               file.path.str);
    datafile_set_aside(file, label);
}

bool kind_fits(json_type_t type, datafilekind_t kind)
{
    switch (kind)
    {
    case DATAFILE_TEXT:
        return type == JSON_TYPE_STRING;
    case DATAFILE_FLAG:
        return type == JSON_TYPE_TRUE || type == JSON_TYPE_FALSE;
    case DATAFILE_NUMBER:
        return type == JSON_TYPE_NUMBER;
    case DATAFILE_OBJECT:
        return type == JSON_TYPE_OBJECT;
    case DATAFILE_LIST:
        return type == JSON_TYPE_ARRAY;
    }
    return false;
}

const char* kind_name(datafilekind_t kind)
{
    switch (kind)
    {
    case DATAFILE_TEXT:
        return "text";
    case DATAFILE_FLAG:
        return "true or false";
    case DATAFILE_NUMBER:
        return "a number";
    case DATAFILE_OBJECT:
        return "an object";
    case DATAFILE_LIST:
        return "a list";
    }
    return "unknown";
}

const char* type_name(json_type_t type)
{
    switch (type)
    {
    case JSON_TYPE_STRING:
        return "text";
    case JSON_TYPE_NUMBER:
        return "a number";
    case JSON_TYPE_OBJECT:
        return "an object";
    case JSON_TYPE_ARRAY:
        return "a list";
    case JSON_TYPE_TRUE:
        return "true";
    case JSON_TYPE_FALSE:
        return "false";
    case JSON_TYPE_NULL:
        return "null";
    }
    return "unknown";
}

void log_ignored(const json_value_t* value, datafilekind_t kind, const char* label, const char* prefix,
                 const char* name)
{
    log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "%s: \"%s%s\" is %s, not %s: ignored", label, prefix, name,
               type_name(value->type), kind_name(kind));
}
} // namespace

datafileload_t datafile_load(filecontents_t& contents, const filename_t& file, const char* label)
{
    filecontents_release(contents);
    filecontents_initialise(contents);
    if (file.path.length == 0 || !datafile_may_use(file, label))
        return DATAFILE_REFUSED;
    struct stat status;
    if (lstat(file.path.str, &status) != 0)
    {
        const int cause = errno;
        if (cause == ENOENT || cause == ENOTDIR)
            return DATAFILE_MISSING;
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to look at %s: %s - %s", label, file.path.str,
                   std::strerror(cause));
        return DATAFILE_REFUSED;
    }
    if (!S_ISREG(status.st_mode))
    {
        set_aside_foreign(file, label, status.st_mode);
        return DATAFILE_REFUSED;
    }
    const u64 size = status.st_size > 0 ? static_cast<u64>(status.st_size) : 0;
    if (size > DATAFILE_SIZE_LIMIT)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "%s holds %llu bytes, more than the %llu it may: %s", label,
                   static_cast<unsigned long long>(size), static_cast<unsigned long long>(DATAFILE_SIZE_LIMIT),
                   file.path.str);
        datafile_set_aside(file, label);
        return DATAFILE_REFUSED;
    }
    if (size == 0)
    {
        // Nothing in it to keep: the save replaces it.
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "%s is empty: %s", label, file.path.str);
        return DATAFILE_REFUSED;
    }
    // The loader logs why it failed: the entry was swapped or grew since the
    // look above, or the bytes cannot be read (a permission, a disk error),
    // and then the save must not replace what is there.
    if (!filecontents_load_nofollow(contents, file.path, DATAFILE_SIZE_LIMIT))
    {
        datafile_set_aside(file, label);
        return DATAFILE_REFUSED;
    }
    return DATAFILE_LOADED;
}

void datafile_refuse(const filename_t& file, const filecontents_t& contents, const char* label, const char* what,
                     const char* why)
{
    stringbuffer_t prefix;
    stringbuffer_initialise(prefix);
    // The first bytes as one line of printable ASCII, so nothing in a file
    // can break the log line.
    stringbuffer_append_printable(prefix, contents.buffer.data, contents.buffer.num_bytes, DATAFILE_PREFIX_BYTES);
    log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "%s could not be read as %s (%llu bytes, beginning \"%s\"): %s, %s",
               label, what, static_cast<unsigned long long>(contents.buffer.num_bytes), prefix.str, file.path.str,
               why);
    stringbuffer_release(prefix);
    datafile_set_aside(file, label);
}

void datafile_refuse_json(const filename_t& file, const filecontents_t& contents, const char* label,
                          const char* what, const json_reader_t& reader)
{
    char why[JSON_ERROR_TEXT_SIZE];
    datafile_refuse(file, contents, label, what,
                    reader.error != 0 ? json_error_text(reader, why) : "its root is not an object");
}

bool datafile_move_aside(const filename_t& file, stringbuffer_t& aside)
{
    if (!stringbuffer_format(aside, "%s%s", file.path.str, DATAFILE_BAD_SUFFIX))
    {
        errno = ENOMEM;
        return false;
    }
    return std::rename(file.path.str, aside.str) == 0;
}

bool datafile_set_aside(const filename_t& file, const char* label)
{
    stringbuffer_t aside;
    stringbuffer_initialise(aside);
    const bool moved = datafile_move_aside(file, aside);
    if (moved)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "%s kept as: %s", label, aside.str);
    else
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "%s could not be kept aside as %s%s: %s", label, file.path.str,
                   DATAFILE_BAD_SUFFIX, std::strerror(errno));
    stringbuffer_release(aside);
    return moved;
}

const char* datafile_foreign_entry(const filename_t& file)
{
    struct stat status;
    if (file.path.length == 0 || lstat(file.path.str, &status) != 0 || S_ISREG(status.st_mode))
        return nullptr;
    return kind_of_entry(status.st_mode);
}

bool datafile_may_use(const filename_t& file, const char* label)
{
    stringbuffer_t why;
    stringbuffer_initialise(why);
    bool ok = dir_judge_private_file(file.path, why);
    if (!ok)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "%s not read or written, the private folder's rule refuses it (%s): %s",
                   label, why.str, file.path.str);
    stringbuffer_release(why);
    // Its folder's disk gone, the file there is not the one kept, and one
    // written there would hide under the disk once it is back.
    std::string gone;
    if (ok && file.dir.path.length && !disks_judge(file.dir.path, gone))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "%s not read or written, %s: %s", label, gone.c_str(),
                   file.path.str);
        ok = false;
    }
    return ok;
}

bool datafile_save(const filename_t& file, const memory_t& block, const char* label)
{
    if (file.path.length == 0 || !datafile_may_use(file, label))
        return false;
    struct stat status;
    if (lstat(file.path.str, &status) == 0 && !S_ISREG(status.st_mode))
        set_aside_foreign(file, label, status.st_mode);
    if (file.dir.path.length > 0 && !dir_exists(file.dir.path))
        dir_create(file.dir.path);
    return file_save_safe_nofollow(file.path, block);
}

bool datafile_save_json(const filename_t& file, const char* label, datafile_write_t write, void* user)
{
    stringbuffer_t text;
    stringbuffer_initialise(text);
    json_writer_t writer;
    jsonwriter_initialise(writer);
    bool ok = json_open_string(writer, text) && write(writer, user);
    ok = json_close(writer) && ok;
    // What is saved must load again: a text larger than a load takes would
    // be set aside at the next start, and everything in it lost. The file
    // keeps what it holds instead.
    if (ok && text.length > DATAFILE_SIZE_LIMIT)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP,
                   "%s not saved: %llu bytes are more than a load takes (%llu), the file keeps what it held: %s",
                   label, static_cast<unsigned long long>(text.length),
                   static_cast<unsigned long long>(DATAFILE_SIZE_LIMIT), file.path.str);
        ok = false;
    }
    ok = ok && datafile_save(file, memory_t{text.str, text.length}, label);
    jsonwriter_release(writer);
    stringbuffer_release(text);
    return ok;
}

bool datafile_value_is(const json_value_t* value, datafilekind_t kind, const char* label, const char* place)
{
    if (!value)
        return false;
    if (kind_fits(value->type, kind))
        return true;
    log_ignored(value, kind, label, place, "");
    return false;
}

const json_value_t* datafile_member(const json_object_t* object, const char* name, datafilekind_t kind,
                                    const char* label, const char* prefix)
{
    const json_value_t* value = json_get_member(object, string_make(name));
    if (!value || kind_fits(value->type, kind))
        return value;
    log_ignored(value, kind, label, prefix ? prefix : "", name);
    return nullptr;
}
} // namespace orvo
