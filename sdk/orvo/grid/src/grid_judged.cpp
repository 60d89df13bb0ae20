// The verdicts a sender's costly texts got, by field and hash, with the
// reasons of the refused ones.
#include "orvo/grid/grid_judged.h"

#include "orvo/core/core_memory.h"
#include "orvo/grid/grid_node.h"

#include <cstring>
#include <new>

namespace orvo
{
namespace
{
const char* const HEAP_TAG = "gridjudged";

// Texts are matched by field, length and hash only, never by their bytes; slots still marked
// unknown count as empty and are skipped.
gridjudged_text_t* find(gridjudged_t& judged, i32 field, const string_t& text, const u8 (&hash)[HASH_NUM_BYTES])
{
    for (gridjudged_text_t& slot : judged.texts)
        if (slot.judgement != GRIDJUDGEMENT_UNKNOWN && slot.field == field && slot.length == text.length &&
            std::memcmp(slot.hash, hash, HASH_NUM_BYTES) == 0)
            return &slot;
    return nullptr;
}

// A free slot, else the one used longest ago.
gridjudged_text_t& room(gridjudged_t& judged)
{
    gridjudged_text_t* oldest = &judged.texts[0];
    for (gridjudged_text_t& slot : judged.texts)
    {
        if (slot.judgement == GRIDJUDGEMENT_UNKNOWN)
            return slot;
        // The first unknown slot is returned at once. Otherwise the smallest used stamp wins, and
        // on a tie the earlier slot stays because the comparison is strict.
        if (slot.used < oldest->used)
            oldest = &slot;
    }
    return *oldest;
}
} // namespace

gridjudgement_t gridjudged_find(gridnode_t* sender, i32 field, const string_t& text, stringbuffer_t& why)
{
    // The reason is cleared first, so callers see an empty reason unless the text was refused.
    stringbuffer_clear(why);
    if (!sender || !sender->judged)
        return GRIDJUDGEMENT_UNKNOWN;
    u8 hash[HASH_NUM_BYTES];
    compute_hash(hash, text.str, text.length);
    gridjudged_t& judged = *sender->judged;
    gridjudged_text_t* slot = find(judged, field, text, hash);
    if (!slot)
        return GRIDJUDGEMENT_UNKNOWN;
    // Each hit advances the shared clock, for example from 7 to 8, so this slot becomes the last
    // one room() would evict.
    slot->used = ++judged.clock;
    if (slot->judgement == GRIDJUDGEMENT_REFUSED)
        stringbuffer_set(why, slot->why);
    return slot->judgement;
}

void gridjudged_remember(gridnode_t* sender, i32 field, const string_t& text, bool taken, const string_t& why)
{
    if (!sender)
        return;
    // The table is allocated on the first remember; if allocation fails, nothing is kept and finds
    // keep returning unknown.
    if (!sender->judged)
    {
        void* block = heap_alloc(sizeof(gridjudged_t), alignof(gridjudged_t), HEAP_TAG);
        if (!block)
            return;
        sender->judged = new (block) gridjudged_t();
        // Every slot's reason buffer is initialised once here, so release and set work on all
        // slots, used or not.
        for (gridjudged_text_t& slot : sender->judged->texts)
            stringbuffer_initialise(slot.why);
    }
    u8 hash[HASH_NUM_BYTES];
    compute_hash(hash, text.str, text.length);
    gridjudged_t& judged = *sender->judged;
    gridjudged_text_t* slot = find(judged, field, text, hash);
    if (!slot)
    {
        // A new text overwrites a free slot or the least recently used verdict.
        slot = &room(judged);
        std::memcpy(slot->hash, hash, HASH_NUM_BYTES);
        slot->length = text.length;
        slot->field = field;
    }
    slot->judgement = taken ? GRIDJUDGEMENT_TAKEN : GRIDJUDGEMENT_REFUSED;
    slot->used = ++judged.clock;
    // Clearing the reason means a text refused and later taken reports no stale reason.
    if (taken)
        stringbuffer_clear(slot->why);
    else
        stringbuffer_set(slot->why, why);
}

void gridjudged_release(gridnode_t* node)
{
    if (!node || !node->judged)
        return;
    for (gridjudged_text_t& slot : node->judged->texts)
        stringbuffer_release(slot.why);
    node->judged->~gridjudged_t();
    heap_free(node->judged, HEAP_TAG);
    // The pointer is cleared so a second release does nothing.
    node->judged = nullptr;
}
} // namespace orvo
