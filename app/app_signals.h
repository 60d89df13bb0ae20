// SIGTERM and SIGINT end the program as Quit does. Their handlers only write
// the signal's number into a pipe (the self-pipe); the interface thread's
// event loop watches its read end and quits there, where saving is safe.
// The pipe is process-wide (signals are) and lives until the process ends.
#pragma once

namespace orvo
{
// Creates the pipe once and installs the handlers for SIGTERM and SIGINT.
// False (logged) when the pipe or a handler cannot be set up.
bool appsignals_install();
// Puts the default handling back: a signal from now on ends the process at
// once (a second Ctrl-C while the program is already quitting).
void appsignals_restore();
// The pipe's read end, non-blocking; -1 before appsignals_install.
int appsignals_fd();
// Empties the pipe; the number of the last signal read, 0 when none waited.
int appsignals_take();
} // namespace orvo
