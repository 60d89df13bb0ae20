// The script panel's parameters on their way into a script run. The values
// never become script text: the interface thread files them, with the run's
// argument text, under a token; the run begins with one call of the native
// command "LumivaneScriptParameters <token>", which takes them on the "TCL"
// thread and sets each as a global variable with Tcl_SetVar2Ex (or unsets
// it, for a parameter that is switched off). Braces, backslashes, brackets
// and dollars in a value therefore reach the script unchanged, and a name
// that is not a plain variable name is refused before anything is filed.
#pragma once

#include "orvo/core/core_string.h"
#include "orvo/grid/grid_tcl.h"

#include <string>
#include <vector>

namespace orvo
{
// The native command the prelude calls.
extern const char* const SCRIPTPARAMETERS_COMMAND; // "LumivaneScriptParameters"

// One parameter of the script panel as the controller reads it.
struct scriptvariable_t
{
    std::string name;  // UTF-8
    std::string value; // UTF-8, any bytes a QString gives
    bool valid;        // false: the variable is unset for this run
};

// True for a name made of ASCII letters, digits and underscores that does not
// start with a digit (at most 200 bytes): a name Tcl reads as one plain
// global variable, never an array element, a namespace path or a command.
bool scriptparameter_name_is_valid(const string_t& name);

// Files a run's parameters and argument text (empty: the script's "argv" is
// set empty, so that an earlier run's photo does not leak into this one).
// Returns the token (above 0), or 0 with "Refusing script parameter name: %s"
// logged when a name is not a variable name: then nothing is filed.
unsigned long long scriptparameters_post(const std::vector<scriptvariable_t>& parameters, const string_t& argv);
// Drops what was filed under the token (a run that never started); 0 is ignored.
void scriptparameters_discard(unsigned long long token);
// Drops everything filed (the controller's stop).
void scriptparameters_clear();
// How many tokens are filed and not yet taken.
unsigned long long scriptparameters_pending();
// The run's text: the prelude's call on the script's first line (so that
// Tcl's line numbers in error reports stay the file's own), then the script.
bool scriptparameters_build(unsigned long long token, const string_t& script, stringbuffer_t& out);

// The command's factory, registered with the script service.
tcl_command_t* scriptparameters_command_create();
} // namespace orvo
