// The log lines of what another computer or a program makes this node
// refuse: one line a sender and status period, with the number refused
// without a line since the one before (core_refusal.h). Every refusal that
// a message from another computer or the external API can cause is
// written through gridrefusal_log, so that no sender, however fast it
// repeats itself, grows the log by more than a line a period.
#pragma once

#include "orvo/core/core_refusal.h"

namespace orvo
{
struct gridnode_t;

// Counts a refusal the sender caused and writes its line when the sender
// had none within the status period (grid_status_period), on the sender's
// node record. A refusal of this computer's own (a null sender, the local
// node) is written every time: the user is there to read it. True when
// the line was written.
bool gridrefusal_log(gridnode_t* sender, u32 level, u32 module, const char* format, ...) ORVO_PRINTF_FORMAT(4, 5);
// Whether the sender's next refusal would be written now: a caller whose
// line costs work to compose (a quoted text) composes it only then.
bool gridrefusal_due(const gridnode_t* sender);
// The same over a record of its own, for refusals of a sender that has no
// node record (a datagram from an unknown address).
bool gridrefusal_log(refusalline_t& line, u32 level, u32 module, const char* format, ...) ORVO_PRINTF_FORMAT(4, 5);
} // namespace orvo
