// A link slower than the others, for tests of what arrives out of turn: the
// node program holds what it sends to one other node (--hold-sends-to) from
// SIGUSR1 on, as a link busy with live view or a transfer would, and lets
// it go, in the order it was sent, on SIGUSR2. Only a link of the network
// transport is held; a link made anew meanwhile loses what was held, as the
// link it was sent on would have.
#pragma once

#include <string>

namespace lumivane_node
{
// The address whose link is held on request; empty: none.
void nodehold_set_target(const std::string& address);
// The two signals' handlers (async-signal-safe): hold, let go.
void nodehold_request_hold();
void nodehold_request_release();
// On the tick: applies what was requested. Lets go of anything held when
// asked to stop (at exit).
void nodehold_tick(bool stop = false);
} // namespace lumivane_node
