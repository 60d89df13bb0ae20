// Securing interpreters for scripts; see grid_tcl_guard.h. Tcl offers no hook
// for the creation of an interpreter, so the "interp" command of every
// secured interpreter is wrapped: a child it makes is secured before the
// script gets its name back, and carries the wrapper on to its own children.
#include "grid_tcl_guard.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace orvo
{
const char* const TCL_EXIT_REFUSED = "exit is not available to scripts: the script ends here and the program keeps "
                                     "running";
const char* const TCL_STACK_REFUSED = "too many nested evaluations: the script thread's stack is nearly full";

namespace
{
// What the guard leaves free below the deepest command it lets start: the C
// stack that one command may use before the next is checked (sorting with a
// script comparison, a child's evaluation, compiling a large body), with
// room for the sanitizers' larger frames.
const size_t STACK_MARGIN_MIN = 512 * 1024;
const size_t STACK_MARGIN_SHARE = 8; // at least an eighth of the stack

std::atomic<bool> parked{false};

// --- exit ------------------------------------------------------------------------------------------

// A script must not end the program from the script thread: the options,
// presets and database would not be saved. It ends the script instead.
int exit_command(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const*)
{
    log_write(LOGLEVEL_WARNING, LOGMODULE_SCRIPT, "TCL script called exit: the script ends, the program keeps running");
    Tcl_SetObjResult(interp, Tcl_NewStringObj(TCL_EXIT_REFUSED, -1));
    return TCL_ERROR;
}

// A safe interpreter keeps Tcl's exit hidden, where its parent can still
// invoke it or expose it again: the hidden one is replaced as well.
bool exit_replace(Tcl_Interp* interp)
{
    const bool hidden = Tcl_ExposeCommand(interp, "exit", "exit") == TCL_OK;
    Tcl_ResetResult(interp);
    bool ok = Tcl_CreateObjCommand(interp, "exit", exit_command, nullptr, nullptr) != nullptr;
    if (hidden)
        ok = Tcl_HideCommand(interp, "exit", "exit") == TCL_OK && ok;
    Tcl_ResetResult(interp);
    return ok;
}

// --- the stack --------------------------------------------------------------------------------------

// The lowest address a command may start above on the calling thread, or 0
// when the thread's stack cannot be told.
uintptr_t stack_limit()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void* base = nullptr;
    size_t size = 0;
    const int got = pthread_attr_getstack(&attributes, &base, &size);
    pthread_attr_destroy(&attributes);
    if (got != 0 || !base || size == 0)
        return 0;
    const size_t margin = std::max(STACK_MARGIN_MIN, size / STACK_MARGIN_SHARE);
    if (margin >= size)
        return 0;
    return reinterpret_cast<uintptr_t>(base) + margin;
}

// Tcl counts nesting per interpreter, and several of its paths recurse on the
// C stack (a comparison script of lsort, a child's eval, an alias between
// interpreters): a raised "interp recursionlimit", or children nested at the
// default limit, overflowed the thread's stack. Every command is checked
// against the stack itself before it runs.
int stack_check(ClientData limit, Tcl_Interp* interp, int, const char*, Tcl_Command, int, Tcl_Obj* const*)
{
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here >= reinterpret_cast<uintptr_t>(limit))
        return TCL_OK;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(TCL_STACK_REFUSED, -1));
    Tcl_SetErrorCode(interp, "TCL", "LIMIT", "STACK", nullptr);
    return TCL_ERROR;
}

bool stack_guard(Tcl_Interp* interp)
{
    const uintptr_t limit = stack_limit();
    if (!limit)
    {
        log_write(LOGLEVEL_WARNING, LOGMODULE_SCRIPT,
                  "TCL stack guard not installed: the script thread's stack could not be read");
        return true;
    }
    // Inline compilation stays: Tcl's compiled commands do not nest evaluations.
    return Tcl_CreateObjTrace(interp, 0, TCL_ALLOW_INLINE_COMPILATION, stack_check,
                              reinterpret_cast<ClientData>(limit), nullptr) != nullptr;
}

// --- children ---------------------------------------------------------------------------------------

// The "interp" command as Tcl made it.
struct interp_command_t
{
    Tcl_ObjCmdProc* proc;
    ClientData data;
    Tcl_CmdDeleteProc* delete_proc;
    ClientData delete_data;
};

// Whether the word selects "interp create", as Tcl's own unique prefixes do.
bool selects_create(Tcl_Obj* word)
{
    int length = 0;
    const char* text = Tcl_GetStringFromObj(word, &length);
    return length >= 2 && length <= 6 && std::strncmp(text, "create", static_cast<size_t>(length)) == 0;
}

int interp_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    const interp_command_t* original = static_cast<const interp_command_t*>(data);
    const int code = original->proc(original->data, interp, objc, objv);
    if (code != TCL_OK || objc < 2 || !selects_create(objv[1]))
        return code;
    // The result is the new child's path.
    Tcl_Obj* path = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(path);
    Tcl_Interp* child = Tcl_GetSlave(interp, Tcl_GetString(path));
    int result = TCL_OK;
    if (child && tcl_guard_interpreter(child))
        Tcl_SetObjResult(interp, path);
    else
    {
        // An unsecured child must never run a line.
        if (child)
            Tcl_DeleteInterp(child);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("interp create refused: the new interpreter could not be made safe "
                                                  "for scripts",
                                                  -1));
        result = TCL_ERROR;
    }
    Tcl_DecrRefCount(path);
    return result;
}

void interp_command_deleted(ClientData data)
{
    interp_command_t* original = static_cast<interp_command_t*>(data);
    if (original->delete_proc)
        original->delete_proc(original->delete_data);
    delete original;
}

// Wraps the interpreter's own "interp", keeping its command record (and so
// its name, namespace and hidden state) as it is.
bool interp_wrap(Tcl_Interp* interp)
{
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, "::interp", &info))
        return true; // without it no child can be made
    if (info.objProc == interp_command)
        return true;
    interp_command_t* original =
        new (std::nothrow) interp_command_t{info.objProc, info.objClientData, info.deleteProc, info.deleteData};
    if (!original)
        return false;
    info.objProc = interp_command;
    info.objClientData = original;
    info.deleteProc = interp_command_deleted;
    info.deleteData = original;
    if (!Tcl_SetCommandInfo(interp, "::interp", &info))
    {
        delete original;
        return false;
    }
    return true;
}
} // namespace

bool tcl_guard_interpreter(Tcl_Interp* interp)
{
    const char* failed = nullptr;
    if (!interp)
        failed = "no interpreter";
    else if (!exit_replace(interp))
        failed = "exit";
    else if (!stack_guard(interp))
        failed = "the stack guard";
    else if (!interp_wrap(interp))
        failed = "interp";
    if (!failed)
        return true;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to secure TCL interpreter for scripts: %s", failed);
    return false;
}

void tcl_guard_exit_reached(ClientData status)
{
    parked.store(true, std::memory_order_release);
    log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT,
               "TCL exit %d reached past the scripts' own exit: the thread that called it stops here, the program "
               "keeps running",
               static_cast<int>(reinterpret_cast<intptr_t>(status)));
    // Tcl_Exit must not return, and nothing of the thread's may run on.
    for (;;)
        thread_sleep(1, TIMEUNIT_SECONDS);
}

bool tcl_guard_thread_parked()
{
    return parked.load(std::memory_order_acquire);
}
} // namespace orvo
