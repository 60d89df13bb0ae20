// What a costly judge said of the texts one sender's messages carried: the
// verdicts of its last GRID_JUDGED_TEXTS texts, each keyed by the field that
// carried it and the hash of its bytes. A master sends its whole options
// with every change, and a peer may send one text without pause: a text the
// sender sent before is not judged again at full cost. A refused text keeps
// its reason, so that its log line reads as when it was judged. The record
// hangs from the sender's node (made on the first verdict, freed with the
// node); the judge itself is deterministic, so a verdict holds for ever.
// Interface thread only.
#pragma once

#include "orvo/core/core_hash.h"
#include "orvo/core/core_string.h"

namespace orvo
{
struct gridnode_t;

// Texts remembered per sender; the one used longest ago makes room.
const u32 GRID_JUDGED_TEXTS = 8;

enum gridjudgement_t : u8
{
    GRIDJUDGEMENT_UNKNOWN = 0, // not judged for this sender, or forgotten
    GRIDJUDGEMENT_TAKEN = 1,
    GRIDJUDGEMENT_REFUSED = 2,
};

struct gridjudged_text_t
{
    u8 hash[HASH_NUM_BYTES];
    u64 length;
    i32 field;
    gridjudgement_t judgement; // UNKNOWN: the slot is free
    u64 used;                  // the record's clock when last found or made
    stringbuffer_t why;        // a refused text's reason
};

struct gridjudged_t
{
    gridjudged_text_t texts[GRID_JUDGED_TEXTS];
    u64 clock;
};

// The sender's verdict on the text in that field; a refused one's reason in
// why (emptied otherwise). UNKNOWN for a null sender.
gridjudgement_t gridjudged_find(gridnode_t* sender, i32 field, const string_t& text, stringbuffer_t& why);
// Remembers the verdict (and a refusal's reason); nothing for a null sender,
// or when the record cannot be allocated (logged): the text is then judged
// again next time, as before.
void gridjudged_remember(gridnode_t* sender, i32 field, const string_t& text, bool taken, const string_t& why);
// Frees the node's record. Safe twice and on a node without one.
void gridjudged_release(gridnode_t* node);
} // namespace orvo
