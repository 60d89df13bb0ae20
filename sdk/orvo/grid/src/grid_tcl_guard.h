// What keeps a script's reach to its own run: every interpreter a script can
// use (the service's own, and every child made through "interp create", safe
// ones included, at any depth) gets an "exit" that ends the script instead of
// the program and a guard that refuses a command once the thread's stack is
// nearly used up, whatever recursion limit the script set. Children inherit
// both through a wrapped "interp" command. Whatever still reaches Tcl's own
// exit (an extension's C code, a library an interpreter sourced before it
// was secured) parks the calling thread rather than end the program.
#pragma once

#include <tcl.h>

namespace orvo
{
// The text a script's refused exit leaves as its error.
extern const char* const TCL_EXIT_REFUSED;
// The error of a command refused for want of stack (Tcl's error code is
// "TCL LIMIT STACK", as for its own nesting limit).
extern const char* const TCL_STACK_REFUSED;

// Secures a new interpreter on the thread that will run it: its "exit" (also
// when hidden, as in a safe interpreter), the stack guard and "interp". False
// (logged) when a step failed: the interpreter must then not run scripts.
bool tcl_guard_interpreter(Tcl_Interp* interp);

// Tcl's application exit procedure (Tcl_SetExitProc): logs, then parks the
// calling thread for the rest of the process, since Tcl_Exit must not return.
void tcl_guard_exit_reached(ClientData status);
// True once a thread was parked there: Tcl must not be finalised beneath it.
bool tcl_guard_thread_parked();
} // namespace orvo
