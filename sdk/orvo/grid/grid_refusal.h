// The log lines of what another computer or a program makes this node
// refuse, and of the failures that repeat while the grid runs: one line a
// source, level and status period, with the number counted without a line
// since the one before (core_refusal.h). Every refusal that a message from
// another computer or the external API can cause is written through
// gridrefusal_log, and every repeating failure through gridrefusal_repeat,
// so that no sender, however fast it repeats itself, and no failure,
// however often it comes back, grows the log by more than a line a level
// and period.
#pragma once

#include "orvo/core/core_refusal.h"

namespace orvo
{
struct gridnode_t;

// Counts a refusal the sender caused and writes its line when the sender
// had none of its level within the status period (grid_status_period), on
// the sender's node record. A refusal of this computer's own (a null
// sender, the local node) is written every time: the user is there to read
// it. True when the line was written.
bool gridrefusal_log(gridnode_t* sender, u32 level, u32 module, const char* format, ...) ORVO_PRINTF_FORMAT(4, 5);
// Whether the sender's next refusal of the level would be written now: a
// caller whose line costs work to compose (a quoted text) composes it only
// then. Without a level: a Warning's.
bool gridrefusal_due(const gridnode_t* sender, u32 level, u32 module);
bool gridrefusal_due(const gridnode_t* sender);
// The same over a record of its own, for refusals of a sender that has no
// node record (a datagram from an unknown address).
bool gridrefusal_log(refusalline_t& line, u32 level, u32 module, const char* format, ...) ORVO_PRINTF_FORMAT(4, 5);
// A failure that may come back without end (a socket that cannot be
// opened, a camera's broken frames), counted on the record of what fails:
// its line once a status period, " (N more since the last line)".
bool gridrefusal_repeat(refusalline_t& line, u32 level, u32 module, const char* format, ...) ORVO_PRINTF_FORMAT(4, 5);
} // namespace orvo
