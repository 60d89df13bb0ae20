// The interpreter wrapper: one Tcl interpreter whose standard output is the
// log, the native commands registered by factory, running a script and
// stopping it. Everything runs on the owner thread but the cancellation,
// which another thread asks for through the cancel lock; see grid_tcl.h.
#include "orvo/grid/grid_tcl.h"

#include "grid_tcl_guard.h"

#include "orvo/core/core_log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace orvo
{
namespace
{
const u64 REGISTRATION_CAPACITY = 4;
const char* const OUTPUT_CHANNEL_NAME = "custom";
const char* const OUTPUT_CHANNEL_TYPE = "lumivane-log";
const char* const HEAP_TAG = "tcl";

// --- standard output --------------------------------------------------------------------------------

// The channel is line-buffered, so each call carries one line: it becomes one
// log line, the script's text after the log's header like any other, so
// that nothing a script prints can stand at the start of a line of the log
// and pass for a line of its own. The line's own end is left to the log,
// which ends every line itself (and escapes any other it holds).
int channel_output(ClientData, const char* buffer, int length, int* error)
{
    *error = 0;
    if (length <= 0)
        return 0;
    int text = length;
    if (buffer[text - 1] == '\n')
        --text;
    log_writef(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "%.*s", text, buffer);
    return length;
}

int channel_close(ClientData, Tcl_Interp*)
{
    return 0;
}

// Standard output cannot be read.
int channel_input(ClientData, char*, int, int* error)
{
    *error = EINVAL;
    return -1;
}

// Always writable and never readable: there is nothing to watch. A script
// that asks for channel events must not call a null procedure.
void channel_watch(ClientData, int)
{
}

// --- commands ----------------------------------------------------------------------------------------------

void tcl_mem_free(char* block)
{
    heap_free(block, HEAP_TAG);
}

void command_deleted(ClientData data)
{
    if (tcl_registration_t* registration = static_cast<tcl_registration_t*>(data))
        registration->token = nullptr;
}

int command_dispatch(ClientData data, Tcl_Interp* interp, int argc, const char* argv[])
{
    tcl_registration_t* registration = static_cast<tcl_registration_t*>(data);
    if (!registration || !registration->command)
        return TCL_ERROR;
    tcl_command_t* command = registration->command;
    if (tcl_command_should_stop(command))
    {
        log_write(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL script exiting due to request to stop");
        return TCL_RETURN;
    }

    stringbuffer_t text;
    stringbuffer_initialise(text);
    stringbuffer_set(text, "Processing TCL command:");
    for (int i = 0; i < argc; ++i)
        stringbuffer_appendf(text, " %s", argv[i]);
    log_write(LOGLEVEL_INFO, LOGMODULE_SCRIPT, text.str);

    int code = TCL_OK;
    if (tcl_command_execute(command, argc, argv, text))
    {
        char* block = static_cast<char*>(heap_alloc(text.length + 1, 1, HEAP_TAG));
        if (block)
        {
            std::memcpy(block, text.str, text.length + 1);
            Tcl_SetResult(interp, block, tcl_mem_free);
        }
        log_writef(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL command returned: %s", text.str);
    }
    else if (tcl_command_should_stop(command))
    {
        log_write(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL script exiting due to request to stop");
        code = TCL_RETURN;
    }
    else
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "TCL command failed: %s", text.str);
        // The words of the call, so that a script's catch can tell which call failed.
        Tcl_Obj* message = Tcl_NewObj();
        for (int i = 0; i < argc; ++i)
        {
            Tcl_AppendToObj(message, argv[i], -1);
            Tcl_AppendToObj(message, " ", 1);
        }
        Tcl_AppendToObj(message, "failed", -1);
        Tcl_SetObjResult(interp, message);
        code = TCL_ERROR;
    }
    stringbuffer_release(text);
    return code;
}

// Closes and frees an entry whose Tcl command is gone.
void registration_end(tcl_registration_t* registration)
{
    tcl_command_t* command = registration->command;
    if (command)
        command->interpreter = nullptr;
    tcl_command_close(command);
    tcl_command_destroy(command);
    delete registration;
}

bool registration_offer(tcl_interpreter_t& t, tcl_registration_t* registration)
{
    registration->token = Tcl_CreateCommand(t.interp, registration->command->name.str, command_dispatch,
                                            registration, command_deleted);
    if (registration->token)
        return true;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to register TCL command: %s", registration->command->name.str);
    return false;
}

// --- the interpreter itself ---------------------------------------------------------------------------

void set_interp(tcl_interpreter_t& t, Tcl_Interp* interp)
{
    mutex_lock(t.cancel_lock);
    t.interp = interp;
    mutex_unlock(t.cancel_lock);
}

// Tcl gives a channel made while one of the thread's standard channels is
// closed that standard channel's place: it renames the channel "stdin",
// "stdout" or "stderr" and keeps a reference of its own, which nothing ever
// gives back. Our channel would outlive its interpreter, be handed to the
// next one as "stdout", and the channel made after a script's next "close
// stdout" (or a file a script opens then) would be registered under that
// name a second time, which Tcl ends the program for. Marking the closed
// places as deliberately empty keeps Tcl from filling them.
void std_places_hold()
{
    const int types[] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};
    for (const int type : types)
        if (!Tcl_GetStdChannel(type))
            Tcl_SetStdChannel(nullptr, type);
}

// Makes standard output the log. The channel belongs to the interpreter
// from here on: deleting the interpreter closes it, as does a script's
// "close stdout".
void output_open(tcl_interpreter_t& t, Tcl_Interp* interp)
{
    std_places_hold();
    std::memset(&t.channel_type, 0, sizeof(t.channel_type));
    t.channel_type.typeName = OUTPUT_CHANNEL_TYPE;
    t.channel_type.version = TCL_CHANNEL_VERSION_5;
    t.channel_type.closeProc = channel_close;
    t.channel_type.inputProc = channel_input;
    t.channel_type.outputProc = channel_output;
    t.channel_type.watchProc = channel_watch;
    t.channel = Tcl_CreateChannel(&t.channel_type, OUTPUT_CHANNEL_NAME, nullptr, TCL_WRITABLE);
    if (!t.channel)
    {
        log_write(LOGLEVEL_WARNING, LOGMODULE_SCRIPT, "Failed to create the TCL output channel: scripts print nowhere");
        return;
    }
    Tcl_RegisterChannel(interp, t.channel);
    Tcl_SetStdChannel(t.channel, TCL_STDOUT);
    Tcl_SetChannelOption(nullptr, t.channel, "-buffering", "line");
}

// A channel a script opened after closing standard output took its place
// (Tcl's way to send standard output to a file). It is closed as "close
// stdout" would close it, its text written, so that no channel of the
// script's stays registered under the name "stdout" for the next one Tcl
// names so. True when standard output is ours.
bool output_reclaim(tcl_interpreter_t& t, Tcl_Interp* interp)
{
    Tcl_Channel current = Tcl_GetChannel(interp, "stdout", nullptr);
    if (current && Tcl_GetChannelType(current) == &t.channel_type)
        return true;
    if (current)
    {
        log_write(LOGLEVEL_INFO, LOGMODULE_SCRIPT,
                  "TCL standard output was replaced by a script's channel: it is closed");
        if (Tcl_UnregisterChannel(interp, current) != TCL_OK)
            log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT,
                       "TCL script's channel in standard output's place failed to close: %s",
                       Tcl_GetStringResult(interp));
    }
    return false;
}

// A script that closed standard output closed it for the scripts after it
// too: they get a new one.
void output_check(tcl_interpreter_t& t)
{
    if (output_reclaim(t, t.interp))
        return;
    log_write(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL standard output was closed: it is opened again");
    output_open(t, t.interp);
    Tcl_ResetResult(t.interp);
}

// Deletes an interpreter of ours. The thread's standard output is taken from
// it first: our channel goes with the interpreter (Tcl closes a channel that
// no interpreter holds), and the next interpreter made on this thread is not
// handed this one's standard output.
void interp_discard(tcl_interpreter_t& t, Tcl_Interp* interp)
{
    output_reclaim(t, interp);
    Tcl_SetStdChannel(nullptr, TCL_STDOUT);
    Tcl_DeleteInterp(interp);
}

// Makes the Tcl interpreter with its output channel, secured for scripts
// (its "exit", the stack guard, and the same for every child it makes).
bool interp_create(tcl_interpreter_t& t)
{
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (!interp)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to create TCL interpreter");
        return false;
    }
    if (Tcl_Init(interp) != TCL_OK)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to initialise TCL: %s", Tcl_GetStringResult(interp));
        Tcl_DeleteInterp(interp);
        return false;
    }

    output_open(t, interp);

    if (!tcl_guard_interpreter(interp))
    {
        interp_discard(t, interp);
        t.channel = nullptr;
        return false;
    }
    set_interp(t, interp);
    return true;
}

void interp_delete(tcl_interpreter_t& t)
{
    Tcl_Interp* interp = t.interp;
    if (!interp)
        return;
    set_interp(t, nullptr);
    // Tcl calls command_deleted for every registered command.
    interp_discard(t, interp);
    t.channel = nullptr;
}

// Tcl leaves a cancelled interpreter cancelled: every later evaluation would
// fail at once. A fresh one takes its place and the registered commands are
// offered to it again; their records, and their state, carry over.
void interp_renew(tcl_interpreter_t& t)
{
    interp_delete(t);
    if (!interp_create(t))
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to renew TCL interpreter after a stopped script");
        return;
    }
    for (u64 i = 0; i < t.registrations.count; ++i)
        registration_offer(t, t.registrations.data[i]);
    log_write(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL interpreter renewed after a stopped script");
}

void retired_end(tcl_interpreter_t& t)
{
    for (u64 i = 0; i < t.retired.count; ++i)
        registration_end(t.retired.data[i]);
    t.retired.count = 0;
}

i64 registration_index(const tcl_interpreter_t& t, tcl_command_factory_t factory)
{
    for (u64 i = 0; i < t.registrations.count; ++i)
        if (t.registrations.data[i]->factory == factory)
            return static_cast<i64>(i);
    return -1;
}

// Marks an evaluation of the session as under way, unless a cancel covers it.
bool evaluation_begin(tcl_interpreter_t& t, int session)
{
    mutex_lock(t.cancel_lock);
    const bool refused = session >= 0 && session < t.cancel_before;
    if (!refused)
    {
        t.evaluating = true;
        t.session = session;
        t.cancelled = false;
    }
    mutex_unlock(t.cancel_lock);
    return !refused;
}

// Whether the evaluation that ended was cancelled.
bool evaluation_end(tcl_interpreter_t& t)
{
    mutex_lock(t.cancel_lock);
    t.evaluating = false;
    const bool cancelled = t.cancelled;
    t.cancelled = false;
    mutex_unlock(t.cancel_lock);
    return cancelled;
}

void result_set(stringbuffer_t& result, const char* text)
{
    if (text && *text)
        stringbuffer_set(result, text);
    else
        stringbuffer_clear(result);
}

// The line of the script on which the error arose (Tcl's -errorline: for an
// error inside a procedure, the line that called it), or 0 when Tcl gives none.
int error_line(Tcl_Interp* interp, int code)
{
    Tcl_Obj* options = Tcl_GetReturnOptions(interp, code);
    Tcl_IncrRefCount(options);
    Tcl_Obj* key = Tcl_NewStringObj("-errorline", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* value = nullptr;
    int line = 0;
    if (Tcl_DictObjGet(nullptr, options, key, &value) != TCL_OK || !value ||
        Tcl_GetIntFromObj(nullptr, value, &line) != TCL_OK || line < 1)
        line = 0;
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return line;
}
} // namespace

// --- lifecycle -------------------------------------------------------------------------------------------

bool tcl_interpreter_initialise(tcl_interpreter_t& t)
{
    t.interp = nullptr;
    t.channel = nullptr;
    t.stop = false;
    t.evaluating_here = false;
    t.evaluating = false;
    t.session = TCL_SESSION_NONE;
    t.cancel_before = 0;
    t.cancelled = false;
    vector_initialise(t.registrations, REGISTRATION_CAPACITY, false);
    vector_initialise(t.retired, REGISTRATION_CAPACITY, false);
    t.cancel_lock_ready = mutex_initialise(t.cancel_lock);
    if (!t.cancel_lock_ready)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to create TCL interpreter: no lock for its cancellation");
        return false;
    }
    if (!interp_create(t))
        return false;
    log_write(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL initialised");
    return true;
}

void tcl_interpreter_release(tcl_interpreter_t& t)
{
    for (u64 i = 0; i < t.registrations.count; ++i)
    {
        tcl_registration_t* registration = t.registrations.data[i];
        if (t.interp && registration->token)
            Tcl_DeleteCommandFromToken(t.interp, registration->token);
        registration_end(registration);
    }
    t.registrations.count = 0;
    retired_end(t);
    vector_release(t.registrations);
    vector_release(t.retired);
    if (t.interp)
    {
        interp_delete(t);
        log_write(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL released");
    }
    if (t.cancel_lock_ready)
        mutex_release(t.cancel_lock);
    t.cancel_lock_ready = false;
}

// --- running ---------------------------------------------------------------------------------------------

bool tcl_interpreter_run(tcl_interpreter_t& t, const string_t& argv, const string_t& script, stringbuffer_t& result)
{
    return tcl_interpreter_evaluate(t, TCL_SESSION_NONE, argv, script, result) == TCL_OUTCOME_OK;
}

tcl_outcome_t tcl_interpreter_evaluate(tcl_interpreter_t& t, int session, const string_t& argv, const string_t& script,
                                       stringbuffer_t& result)
{
    if (!t.interp)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Unable to run script, interpreter is not initialised");
        return TCL_OUTCOME_FAILED;
    }
    if (script.length > static_cast<u64>(INT_MAX) || argv.length > static_cast<u64>(INT_MAX))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "TCL script refused: %llu bytes are more than Tcl takes",
                   static_cast<unsigned long long>(script.length));
        return TCL_OUTCOME_FAILED;
    }
    if (!evaluation_begin(t, session))
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL script %d dropped: it was stopped before it started", session);
        return TCL_OUTCOME_DROPPED;
    }

    t.stop = false;
    output_check(t);
    if (argv.length)
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL argv: %.*s", static_cast<int>(argv.length), argv.str);
        Tcl_SetVar2Ex(t.interp, "argv", nullptr, Tcl_NewStringObj(argv.str, static_cast<int>(argv.length)), 0);
    }
    t.evaluating_here = true;
    const int code = Tcl_EvalEx(t.interp, script.str, static_cast<int>(script.length), 0);
    t.evaluating_here = false;
    const bool cancelled = evaluation_end(t);

    tcl_outcome_t outcome = TCL_OUTCOME_OK;
    // A cancel that came as the script was ending may have found it done.
    if (cancelled && code != TCL_OK)
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL script stopped: %s", Tcl_GetStringResult(t.interp));
        stringbuffer_clear(result);
        outcome = TCL_OUTCOME_STOPPED;
    }
    else if (code != TCL_OK)
    {
        result_set(result, Tcl_GetVar(t.interp, "errorInfo", TCL_GLOBAL_ONLY));
        // Where in the script, in the words tclsh uses for a file's line.
        if (const int line = error_line(t.interp, code))
            stringbuffer_appendf(result, "\n    (script line %d)", line);
        log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "TCL script failed: %s", result.str);
        outcome = TCL_OUTCOME_FAILED;
    }
    else
    {
        result_set(result, Tcl_GetStringResult(t.interp));
        log_writef(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "TCL script completed: %s", result.str);
    }
    retired_end(t);
    if (cancelled)
        interp_renew(t);
    return outcome;
}

bool tcl_interpreter_is_cancelled(tcl_interpreter_t& t, int session)
{
    if (!t.cancel_lock_ready)
        return false;
    mutex_lock(t.cancel_lock);
    const bool cancelled = session >= 0 && session < t.cancel_before;
    mutex_unlock(t.cancel_lock);
    return cancelled;
}

void tcl_interpreter_stop(tcl_interpreter_t& t)
{
    t.stop = true;
}

void tcl_interpreter_cancel(tcl_interpreter_t& t, int before_session)
{
    if (!t.cancel_lock_ready)
        return;
    mutex_lock(t.cancel_lock);
    if (before_session > t.cancel_before)
        t.cancel_before = before_session;
    if (t.evaluating && t.interp && t.session < before_session && !t.cancelled)
    {
        Tcl_CancelEval(t.interp, nullptr, nullptr, TCL_CANCEL_UNWIND);
        t.cancelled = true;
    }
    mutex_unlock(t.cancel_lock);
}

// --- commands -------------------------------------------------------------------------------------------

bool tcl_interpreter_register(tcl_interpreter_t& t, tcl_command_factory_t factory)
{
    if (!t.interp)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Unable to register TCL command, interpreter is not initialised");
        return false;
    }
    const i64 index = registration_index(t, factory);
    if (index >= 0)
    {
        tcl_registration_t* registration = t.registrations.data[index];
        registration->uses += 1;
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_SCRIPT, "TCL command already registered: %s",
                   registration->command->name.str);
        return true;
    }

    tcl_registration_t* registration = new (std::nothrow) tcl_registration_t();
    if (!registration)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to allocate TCL command");
        return false;
    }
    registration->uses = 1;
    registration->factory = factory;
    registration->command = factory ? factory() : nullptr;
    if (!registration->command)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to create TCL command");
        delete registration;
        return false;
    }
    tcl_command_t* command = registration->command;
    command->interpreter = &t;
    bool ok = tcl_command_open(command);
    if (!ok)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to open TCL command: %s", command->name.str);
    ok = ok && registration_offer(t, registration);
    if (ok && !vector_insert(t.registrations, registration))
    {
        Tcl_DeleteCommandFromToken(t.interp, registration->token);
        ok = false;
    }
    if (!ok)
    {
        registration_end(registration);
        return false;
    }
    log_writef(LOGLEVEL_INFO, LOGMODULE_SCRIPT, "Registered TCL command: %s", command->name.str);
    return true;
}

void tcl_interpreter_unregister(tcl_interpreter_t& t, tcl_command_factory_t factory)
{
    const i64 index = registration_index(t, factory);
    if (index < 0)
        return;
    tcl_registration_t* registration = t.registrations.data[index];
    registration->uses -= 1;
    if (registration->uses > 0)
        return;
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_SCRIPT, "Unregistering TCL command: %s", registration->command->name.str);
    if (t.interp && registration->token)
        Tcl_DeleteCommandFromToken(t.interp, registration->token);
    vector_remove(t.registrations, static_cast<u64>(index));
    // The script under way may be inside this very command: it learns that it
    // should stop (no interpreter) and the record ends after the script.
    registration->command->interpreter = nullptr;
    if (!t.evaluating_here)
        registration_end(registration);
    else if (!vector_insert(t.retired, registration))
        log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Unregistered TCL command left behind: %s",
                   registration->command->name.str);
}

const tcl_registration_t* tcl_interpreter_find(const tcl_interpreter_t& t, tcl_command_factory_t factory)
{
    const i64 index = registration_index(t, factory);
    return index >= 0 ? t.registrations.data[index] : nullptr;
}
} // namespace orvo
