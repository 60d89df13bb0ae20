// Command records and the process-wide Tcl set-up; see grid_tcl.h. A record
// only forwards to its callbacks: what a command does is its factory's.
#include "orvo/grid/grid_tcl.h"

#include "grid_tcl_guard.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_platform.h"

#include <mutex>

namespace orvo
{
namespace
{
std::mutex library_mutex;
bool library_ready = false;
bool library_finalised = false;
} // namespace

void tcl_library_initialise(const char* argv0)
{
    std::lock_guard<std::mutex> lock(library_mutex);
    if (library_ready || library_finalised)
        return;
    stringbuffer_t path;
    stringbuffer_initialise(path);
    if (!argv0 && platform_executable_path(path))
        argv0 = path.str;
    Tcl_FindExecutable(argv0);
    stringbuffer_release(path);
    // Scripts' interpreters have their own exit; this catches whatever still
    // calls Tcl's, so that it never ends the program unsaved.
    Tcl_SetExitProc(tcl_guard_exit_reached);
    library_ready = true;
}

void tcl_library_release()
{
    std::lock_guard<std::mutex> lock(library_mutex);
    if (!library_ready)
        return;
    // A thread parked inside Tcl's exit still stands on Tcl's state.
    if (tcl_guard_thread_parked())
    {
        log_write(LOGLEVEL_WARNING, LOGMODULE_SCRIPT, "TCL left unfinalised: a thread is parked in its exit");
        return;
    }
    Tcl_Finalize();
    // Tcl does not start again in the same process.
    library_finalised = true;
}

void tcl_command_initialise(tcl_command_t& command, const string_t& name, void* user, bool (*open)(void*),
                            void (*close)(void*), void (*destroy)(void*),
                            bool (*execute)(void*, int, const char**, stringbuffer_t&))
{
    command.references = 1;
    command.name = name;
    command.user = user;
    command.interpreter = nullptr;
    command.open = open;
    command.close = close;
    command.destroy = destroy;
    command.execute = execute;
}

void tcl_command_release(tcl_command_t&)
{
}

bool tcl_command_open(tcl_command_t* command)
{
    return !command || !command->open || command->open(command->user);
}

void tcl_command_close(tcl_command_t* command)
{
    if (command && command->close)
        command->close(command->user);
}

void tcl_command_destroy(tcl_command_t* command)
{
    if (command && command->destroy)
        command->destroy(command->user);
}

bool tcl_command_execute(tcl_command_t* command, int argc, const char** argv, stringbuffer_t& result)
{
    return command && command->execute && command->execute(command->user, argc, argv, result);
}

bool tcl_command_should_stop(const tcl_command_t* command)
{
    return !command || !command->interpreter || command->interpreter->stop;
}
} // namespace orvo
