// The application's system services: version, the "Identified OS" line
// read from os-release, the dialog switch for tests, waking the screen saver
// over the session bus, and the update and feedback services this platform
// does not have.
#include "app/app_system.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_platform.h"
#include "orvo/grid/grid_link.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

namespace orvo
{
const char* const APP_NO_DIALOGS_VARIABLE = "LUMIVANE_NO_DIALOGS";

namespace
{
const char* const OS_RELEASE_FILES[] = {"/etc/os-release", "/usr/lib/os-release"};

// One assignment's value with the shell quoting that os-release allows
// undone: '...' literally, "..." with \ before $ " \ ` and newline, and
// outside quotes \ before any character. Stops at the end of the line.
void unquote(const char* text, u64 length, u64& at, stringbuffer_t& out)
{
    stringbuffer_clear(out);
    char quote = 0;
    while (at < length)
    {
        const char c = text[at];
        if (!quote && c == '\n')
            break;
        ++at;
        if (quote == '\'')
        {
            if (c == '\'')
                quote = 0;
            else
                stringbuffer_append(out, c);
        }
        else if (c == '\\' && at < length)
        {
            const char next = text[at];
            const bool escapes = !quote || std::strchr("$\"\\`\n", next) != nullptr;
            if (escapes)
            {
                ++at;
                if (next != '\n')
                    stringbuffer_append(out, next);
            }
            else
                stringbuffer_append(out, c);
        }
        else if (c == '"' && quote == '"')
            quote = 0;
        else if (!quote && (c == '"' || c == '\''))
            quote = c;
        else
            stringbuffer_append(out, c);
    }
}

bool key_is(const char* text, u64 begin, u64 end, const char* key)
{
    const u64 n = std::strlen(key);
    return end - begin == n && std::memcmp(text + begin, key, n) == 0;
}

bool load_os_release(filecontents_t& contents)
{
    for (const char* path : OS_RELEASE_FILES)
    {
        if (filecontents_load_silent(contents, string_make(path)))
            return true;
    }
    return false;
}
} // namespace

const char* app_version()
{
    return GRID_VERSION_TEXT;
}

bool instance_exists()
{
    return false;
}

bool osrelease_parse(const string_t& text, stringbuffer_t& out)
{
    enum
    {
        PRETTY,
        NAME,
        VERSION,
        ID,
        COUNT
    };
    static const char* const keys[COUNT] = {"PRETTY_NAME", "NAME", "VERSION", "ID"};
    stringbuffer_t values[COUNT];
    for (stringbuffer_t& value : values)
        stringbuffer_initialise(value);
    stringbuffer_t value;
    stringbuffer_initialise(value);

    const char* in = text.str;
    const u64 length = text.length;
    u64 at = 0;
    while (at < length)
    {
        while (at < length && (in[at] == ' ' || in[at] == '\t'))
            ++at;
        const u64 key_begin = at;
        while (at < length && in[at] != '=' && in[at] != '\n')
            ++at;
        if (at < length && in[at] == '=' && in[key_begin] != '#')
        {
            const u64 key_end = at++;
            unquote(in, length, at, value);
            for (int k = 0; k < COUNT; ++k)
            {
                if (key_is(in, key_begin, key_end, keys[k]))
                    stringbuffer_copy(values[k], value); // the last assignment counts, as in a shell
            }
        }
        while (at < length && in[at] != '\n')
            ++at;
        ++at;
    }

    stringbuffer_clear(out);
    if (values[PRETTY].length > 0)
        stringbuffer_copy(out, values[PRETTY]);
    else if (values[NAME].length > 0 && values[VERSION].length > 0)
        stringbuffer_format(out, "%s %s", values[NAME].str, values[VERSION].str);
    else if (values[NAME].length > 0)
        stringbuffer_copy(out, values[NAME]);
    else if (values[ID].length > 0)
        stringbuffer_copy(out, values[ID]);
    for (stringbuffer_t& v : values)
        stringbuffer_release(v);
    stringbuffer_release(value);
    return out.length > 0;
}

void identify_os()
{
    stringbuffer_t name;
    stringbuffer_t kernel;
    stringbuffer_initialise(name);
    stringbuffer_initialise(kernel);
    filecontents_t contents;
    filecontents_initialise(contents);
    if (load_os_release(contents))
        osrelease_parse(string_make(reinterpret_cast<const char*>(contents.buffer.data), contents.buffer.num_bytes),
                        name);
    filecontents_release(contents);
    if (!platform_system_version(kernel))
        stringbuffer_set(kernel, "unknown kernel");
    if (name.length > 0)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Identified OS: %s, %s", name.str, kernel.str);
    else
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Identified OS: %s", kernel.str);
    stringbuffer_release(name);
    stringbuffer_release(kernel);
}

bool app_dialogs_suppressed()
{
    const char* value = std::getenv(APP_NO_DIALOGS_VARIABLE);
    return value && *value && std::strcmp(value, "0") != 0;
}

bool screensaver_wake()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                       QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SimulateUserActivity"));
    // A desktop without a screen saver must not have one started for this.
    call.setAutoStartService(false);
    return bus.send(call);
}

void app_feedback()
{
    log_write(LOGLEVEL_INFO, LOGMODULE_APP, "Send Feedback is not available on this platform");
}

void app_check_update()
{
    log_write(LOGLEVEL_INFO, LOGMODULE_APP, "Check for Updates is not available on this platform");
}
namespace
{
int keep_loaded(struct dl_phdr_info* info, size_t, void*)
{
    if (info->dlpi_name && *info->dlpi_name)
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
} // namespace

void app_keep_loaded_libraries()
{
    dl_iterate_phdr(keep_loaded, nullptr);
}

bool app_keep_freed_memory()
{
    // What glibc's own heuristic settles on once it has freed a large
    // mapped block (blocks from half the kept size up mapped on their own,
    // the heap's free top kept up to the whole), set from the start: until
    // then it hands any free top above 128 KiB back after each frame.
    const int mapped = static_cast<int>(APP_KEPT_HEAP_BYTES / 2);
    const int kept = static_cast<int>(APP_KEPT_HEAP_BYTES);
    if (mallopt(M_MMAP_THRESHOLD, mapped) == 1 && mallopt(M_TRIM_THRESHOLD, kept) == 1)
        return true;
    log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Freed memory is handed back to the system at once: "
               "the C library refused a threshold of %d bytes", kept);
    return false;
}
} // namespace orvo
