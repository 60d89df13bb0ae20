// The Tcl side of the script service: tcl_command_t, the record through which
// a native command is offered to Tcl; tcl_interpreter_t, one interpreter with
// its standard output written to the log, its registered commands and its
// stop state; and the process-wide set-up of the Tcl library. An interpreter
// belongs to the thread that initialised it; only tcl_interpreter_cancel may
// be called from another thread. The message server that hosts it is
// grid_tcl_service.h.
#pragma once

#include "orvo/core/core_mutex.h"
#include "orvo/core/core_string.h"
#include "orvo/core/core_vector.h"

#include <tcl.h>

namespace orvo
{
// A script's state as the service reports it.
enum tcl_status_t : i32
{
    TCL_STATUS_IDLE = 0,     // nothing has run; also a run reply without a status
    TCL_STATUS_QUEUED = 1,   // the run request was accepted
    TCL_STATUS_RUNNING = 2,  // the script is about to be evaluated
    TCL_STATUS_STOPPING = 3, // a stop arrived while runs were queued or running
    TCL_STATUS_FINISHED = 4, // ended without error, dropped by a stop, or a stop with nothing to stop
    TCL_STATUS_FAILED = 5,   // the evaluation returned an error
};

// The session of an evaluation that no run request started.
const int TCL_SESSION_NONE = -1;

struct tcl_interpreter_t;

// One native command. The execute callback replaces the result's text on
// success and leaves it alone on failure. From a successful registration on,
// the interpreter owns the record and ends it with close, then destroy (which
// frees the record).
struct tcl_command_t
{
    i32 references;                 // 1 once filled
    string_t name;                  // zero-terminated; the Tcl command's name
    void* user;                     // handed to every callback
    tcl_interpreter_t* interpreter; // null until registered
    bool (*open)(void* user);       // null counts as success
    void (*close)(void* user);
    void (*destroy)(void* user);
    bool (*execute)(void* user, int argc, const char** argv, stringbuffer_t& result); // null counts as failure
};

// Makes and fills a new command record, or null.
typedef tcl_command_t* (*tcl_command_factory_t)();

// The interpreter's entry for one factory.
struct tcl_registration_t
{
    i32 uses;                      // registrations of the factory still outstanding
    tcl_command_t* command;
    tcl_command_factory_t factory;
    Tcl_Command token;             // cleared when Tcl deletes the command
};

// What became of one evaluation.
enum tcl_outcome_t : i32
{
    TCL_OUTCOME_OK = 0,
    TCL_OUTCOME_FAILED = 1,
    TCL_OUTCOME_STOPPED = 2, // cancelled while it ran
    TCL_OUTCOME_DROPPED = 3, // a stop that covers the session came before it started: not evaluated
};

// A zeroed record is a valid, uninitialised interpreter.
struct tcl_interpreter_t
{
    Tcl_Interp* interp;                           // null when absent
    Tcl_Channel channel;                          // standard output, written to the log
    Tcl_ChannelType channel_type;                 // the channel's procedures; the channel points here
    bool stop;                                    // set by a stop request, cleared when a run starts
    vector_t<tcl_registration_t*> registrations;  // in registration order
    // Entries unregistered while a script ran: their command may be on the
    // stack, so close and destroy wait for the end of the evaluation.
    vector_t<tcl_registration_t*> retired;
    bool evaluating_here;                         // owner thread: inside tcl_interpreter_evaluate

    // Shared with the threads that cancel, under cancel_lock.
    mutex_t cancel_lock;
    bool cancel_lock_ready;
    bool evaluating;   // an evaluation is under way
    int session;       // the session being evaluated
    int cancel_before; // sessions below this (0 and up) may no longer start
    bool cancelled;    // Tcl_CancelEval was called on the evaluation under way
};

// --- the Tcl library ----------------------------------------------------------------------------
// Tells Tcl where the program is (Tcl_FindExecutable) before the first
// interpreter is made, and installs the exit procedure that parks a thread
// which reaches Tcl's own exit instead of ending the program. Call once from
// main with argv[0] (null: the path of the running executable); later calls
// do nothing.
void tcl_library_initialise(const char* argv0);
// Frees what Tcl holds for the process (Tcl_Finalize) once every thread that
// ran an interpreter has stopped, at the program's end: Tcl cannot start
// again in the same process. Safe without a matching initialise; does nothing
// while a thread is parked in Tcl's exit.
void tcl_library_release();

// --- command records -------------------------------------------------------------------------------
void tcl_command_initialise(tcl_command_t& command, const string_t& name, void* user, bool (*open)(void*),
                            void (*close)(void*), void (*destroy)(void*),
                            bool (*execute)(void*, int, const char**, stringbuffer_t&));
void tcl_command_release(tcl_command_t& command);
bool tcl_command_open(tcl_command_t* command);
void tcl_command_close(tcl_command_t* command);
void tcl_command_destroy(tcl_command_t* command);
bool tcl_command_execute(tcl_command_t* command, int argc, const char** argv, stringbuffer_t& result);
// True when the record is not registered or its interpreter was asked to stop.
bool tcl_command_should_stop(const tcl_command_t* command);

// --- interpreter lifecycle ----------------------------------------------------------------------------
// Creates the interpreter and its standard output channel, secured for
// scripts: in it and in every child a script makes, "exit" ends the script
// instead of the program, and a command that would start with the thread's
// stack nearly full fails with "too many nested evaluations" (error code
// TCL LIMIT STACK) whatever recursion limit the script set. False (logged)
// when Tcl cannot make, initialise or secure it; the record is then usable
// without an interpreter.
bool tcl_interpreter_initialise(tcl_interpreter_t& interpreter);
// Deletes every registered command (close, then destroy) and the interpreter.
// Safe twice and on a zeroed record. Nobody may cancel from here on.
void tcl_interpreter_release(tcl_interpreter_t& interpreter);

// --- running -----------------------------------------------------------------------------------------------
// Evaluates a script with the session TCL_SESSION_NONE: true when it ended
// without error. The result holds the script's result, or on an error
// errorInfo followed by the line of the script where it arose ("\n    (script
// line N)", Tcl's -errorline); it is untouched when there is no interpreter.
bool tcl_interpreter_run(tcl_interpreter_t& interpreter, const string_t& argv, const string_t& script,
                         stringbuffer_t& result);
// The same for a session. Sets the variable "argv" when argv is not empty and
// clears the stop flag. A script cancelled while it ran comes back STOPPED
// with an empty result, and the interpreter is then made afresh (Tcl keeps a
// cancelled interpreter cancelled): registered commands carry over, variables
// do not.
tcl_outcome_t tcl_interpreter_evaluate(tcl_interpreter_t& interpreter, int session, const string_t& argv,
                                       const string_t& script, stringbuffer_t& result);
// True when a stop that covers the session was asked for: a run of that
// session must not start.
bool tcl_interpreter_is_cancelled(tcl_interpreter_t& interpreter, int session);
// Sets the stop flag: every later call of a registered command returns the
// Tcl code 2 (TCL_RETURN) until the next run starts.
void tcl_interpreter_stop(tcl_interpreter_t& interpreter);
// Any thread: from now on sessions from 0 up to before_session - 1 do not
// start, and an evaluation of such a session, or of TCL_SESSION_NONE, that is
// under way is cancelled (Tcl_CancelEval with unwinding, so that a script's
// catch cannot hold it). A pure Tcl loop stops this way.
void tcl_interpreter_cancel(tcl_interpreter_t& interpreter, int before_session);

// --- commands ----------------------------------------------------------------------------------------------
// Makes the factory's command and offers it to Tcl; a factory already
// registered only counts one more use. False (logged) without an
// interpreter, when the factory gives no record, its open fails or Tcl refuses
// the command (then close and destroy have run).
bool tcl_interpreter_register(tcl_interpreter_t& interpreter, tcl_command_factory_t factory);
// Counts one use less; the last deletes the Tcl command and ends the record
// (at once, or after the script that is running). Unknown factories are ignored.
void tcl_interpreter_unregister(tcl_interpreter_t& interpreter, tcl_command_factory_t factory);
// The registration of a factory, or null.
const tcl_registration_t* tcl_interpreter_find(const tcl_interpreter_t& interpreter, tcl_command_factory_t factory);
} // namespace orvo
