// A node's clock that runs faster than the system's, so that a benchmark
// can run days of a rig in minutes: every clock of the core (the monotonic
// ticks of its timers, countdowns and paces, and the wall clock of its log
// and dates) runs `scale` times as fast. It moves in steps: within each
// second of the system's clock it runs at the system's pace, so that the
// budgets of one tick (a read of the links, of the API) are as long as on a
// computer, and at each second's end it leaps the rest of the scale ahead.
#pragma once

namespace lumivane_node
{
// Installs it for the rest of the process; a scale of 1 leaves the system's
// clocks.
void nodeclock_install(unsigned scale);
} // namespace lumivane_node
