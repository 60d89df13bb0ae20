// The string-id dictionary: entry blocks, interning, reference counts and the
// shut-down report. Entry blocks live until the process ends; releasing the
// dictionary only frees its table and keeps the blocks on a retired chain so
// that a later set-up adopts them again (ids held across it stay equal).
#include "orvo/core/core_stringid.h"

#include "orvo/core/core_log.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

namespace orvo
{
stringid_context_t stringid_ctx;

namespace
{
// The block in front of every interned text. The count must sit immediately
// before the text: holders reach it from the id alone.
struct entry_header_t
{
    entry_header_t* next; // retired chain, used only after the table is gone
    i32 padding;
    std::atomic<i32> count;
};
static_assert(offsetof(entry_header_t, count) + sizeof(std::atomic<i32>) == sizeof(entry_header_t),
              "the count must sit right before the text");
static_assert(sizeof(std::atomic<i32>) == sizeof(i32), "the count is a plain 32-bit word");

// Entries of a released table, kept reachable and ready to be adopted again.
// Guarded by the dictionary lock.
entry_header_t* retired_entries = nullptr;

entry_header_t* entry_header(const stringid_t& id)
{
    return reinterpret_cast<entry_header_t*>(const_cast<char*>(id.str) - sizeof(entry_header_t));
}

// The text up to its length or its first zero byte: a view that is not
// terminated at its length must not make the dictionary read past it.
string_t clip_text(const string_t& text)
{
    if (!text.str || text.length == 0)
        return string_t{empty_str.str, 0};
    const void* zero = std::memchr(text.str, 0, text.length);
    u64 length = zero ? static_cast<u64>(static_cast<const char*>(zero) - text.str) : text.length;
    return string_t{text.str, length};
}

// Buckets up to this size are scanned by hash; a larger one (a dictionary
// far past its bucket count) is searched in its strcmp order instead, so a
// lookup never walks a long bucket.
const u64 SCAN_LIMIT = 32;

u32 text_hash(const string_t& key)
{
    return static_cast<u32>(container_traits<stringid_t>::hash(key));
}

// Called with the lock held and the table set up.
vector_t<stringid_entry_t>& bucket_of(u32 hash)
{
    hashtable_t<stringid_entry_t>& table = stringid_ctx.table;
    return table.buckets.data[hash % table.buckets.count];
}

// The entry for key (hash its text hash) in its bucket, or null. Equal texts
// have equal hashes and lengths, so only a text that agrees on both is read.
const stringid_entry_t* find_entry(const string_t& key, u32 hash)
{
    const vector_t<stringid_entry_t>& bucket = bucket_of(hash);
    if (bucket.count > SCAN_LIMIT)
    {
        u64 position = 0;
        return vector_search(bucket, key, position) ? &bucket.data[position] : nullptr;
    }
    for (u64 i = 0; i < bucket.count; ++i)
    {
        const stringid_entry_t& entry = bucket.data[i];
        if (entry.hash == hash && entry.length == key.length && std::memcmp(entry.str, key.str, key.length) == 0)
            return &entry;
    }
    return nullptr;
}

// Places a new entry at its strcmp position; false when the text is there
// already or the bucket cannot grow.
bool insert_entry(const stringid_entry_t& entry)
{
    vector_t<stringid_entry_t>& bucket = bucket_of(entry.hash);
    u64 position = 0;
    if (vector_search(bucket, static_cast<const string_t&>(entry), position) ||
        !detail::vector_place(bucket, position, entry))
        return false;
    ++stringid_ctx.table.num_entries;
    return true;
}

void retire_table_entries()
{
    hashtable_t<stringid_entry_t>& table = stringid_ctx.table;
    for (u64 b = 0; b < table.buckets.count; ++b)
    {
        const vector_t<stringid_entry_t>& bucket = table.buckets.data[b];
        for (u64 i = 0; i < bucket.count; ++i)
        {
            entry_header_t* header = entry_header(bucket.data[i]);
            header->next = retired_entries;
            retired_entries = header;
        }
    }
}

void adopt_retired_entries()
{
    entry_header_t* keep = nullptr;
    while (entry_header_t* header = retired_entries)
    {
        retired_entries = header->next;
        stringid_entry_t entry;
        entry.str = reinterpret_cast<const char*>(header + 1);
        entry.length = std::strlen(entry.str);
        entry.hash = text_hash(entry);
        if (insert_entry(entry))
            header->next = nullptr;
        else
        {
            header->next = keep;
            keep = header;
        }
    }
    retired_entries = keep;
}

// Called with the lock held.
bool ensure_table()
{
    if (stringid_ctx.table.buckets.count != 0)
        return true;
    if (!hashtable_initialise(stringid_ctx.table, STRINGID_NUM_BUCKETS))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "string id dictionary: cannot create %llu buckets",
                   (unsigned long long)STRINGID_NUM_BUCKETS);
        return false;
    }
    adopt_retired_entries();
    return true;
}
} // namespace

int container_traits<stringid_t>::compare(const string_t& a, const string_t& b)
{
    // strcmp order for texts without inner zero bytes, without needing them
    // to be terminated.
    u64 n = a.length < b.length ? a.length : b.length;
    int order = n ? std::memcmp(a.str, b.str, n) : 0;
    if (order != 0)
        return order;
    return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
}

u64 container_traits<stringid_t>::hash(const string_t& key)
{
    // elf_hash over a bounded view; the same buckets as elf_hash(text).
    // Every record found by text hashes its key here, byte after byte. The
    // step folds the top nibble into bits 4..7 and clears it, as
    // g = h & 0xF0000000; h ^= g >> 24; h &= ~g does, with a shorter chain
    // of dependent operations.
    u32 h = 0;
    for (u64 i = 0; i < key.length && key.str[i]; ++i)
    {
        const u32 x = (h << 4) + static_cast<u32>(static_cast<i32>(static_cast<i8>(key.str[i])));
        h = (x & 0x0FFFFFFFu) ^ ((x >> 24) & 0xF0u);
    }
    return h;
}

void stringid_library_initialise()
{
    if (!mutex_lock(stringid_ctx.lock))
        return;
    if (stringid_ctx.initialise_count++ == 0)
        ensure_table();
    mutex_unlock(stringid_ctx.lock);
}

void stringid_library_release()
{
    if (!mutex_lock(stringid_ctx.lock))
        return;
    if (stringid_ctx.initialise_count <= 1)
    {
        retire_table_entries();
        hashtable_release(stringid_ctx.table);
        stringid_ctx.initialise_count = 0;
    }
    else
        --stringid_ctx.initialise_count;
    mutex_unlock(stringid_ctx.lock);
}

// Entries stay for the whole run by design (held ids must stay readable and
// equal), but for those a holder forgets (stringid_forget), so an entry
// whose one reference is the dictionary's own is no leak, however many
// there are: every photo adds some. Only an entry that
// someone still holds at shut-down means a holder that never let go.
void stringid_library_check()
{
    if (!mutex_lock(stringid_ctx.lock))
        return;
    const hashtable_t<stringid_entry_t>& table = stringid_ctx.table;
    u64 held = 0;
    for (u64 b = 0; b < table.buckets.count; ++b)
    {
        const vector_t<stringid_entry_t>& bucket = table.buckets.data[b];
        for (u64 i = 0; i < bucket.count; ++i)
            held += stringid_count(bucket.data[i]) > 1 ? 1 : 0;
    }
    // log_lock is false when the level is off for General or the log is closed.
    if (table.num_entries != 0 && log_lock(LOGLEVEL_DEBUG, LOGMODULE_GENERAL))
    {
        log_printf("string id dictionary: %llu entries, %llu still held", (unsigned long long)table.num_entries,
                   (unsigned long long)held);
        log_unlock();
    }
    if (held != 0 && log_lock(LOGLEVEL_WARNING, LOGMODULE_GENERAL))
    {
        log_printf("string id dictionary: %llu unfreed entries", (unsigned long long)held);
        for (u64 b = 0; b < table.buckets.count; ++b)
        {
            const vector_t<stringid_entry_t>& bucket = table.buckets.data[b];
            for (u64 i = 0; i < bucket.count; ++i)
            {
                i32 count = stringid_count(bucket.data[i]);
                if (count > 1)
                    log_printf("\nref_count %d: %s", count, bucket.data[i].str);
            }
        }
        log_unlock();
    }
    mutex_unlock(stringid_ctx.lock);
}

bool stringid_resolve(stringid_t& id, const string_t& text)
{
    const string_t key = clip_text(text);
    const u32 hash = text_hash(key);
    if (!mutex_lock(stringid_ctx.lock))
        return false;

    bool resolved = false;
    stringid_t entry = {empty_str};
    if (ensure_table())
    {
        if (const stringid_entry_t* found = find_entry(key, hash))
        {
            entry = *found;
            // Take the new reference before dropping the old one: resolving an
            // id into its own entry must not pass through zero.
            stringid_incref(entry);
            resolved = true;
        }
        else
        {
            // The key is in memory, so its length plus the header cannot wrap.
            u64 size = sizeof(entry_header_t) + key.length + 1;
            void* block = heap_alloc(size, alignof(entry_header_t), ORVO_HEAP_TAG);
            if (block)
            {
                // One reference for the dictionary, one for the asker.
                entry_header_t* header = new (block) entry_header_t{nullptr, 0, {2}};
                char* copy = reinterpret_cast<char*>(header + 1);
                std::memcpy(copy, key.str, key.length);
                copy[key.length] = 0;
                entry.str = copy;
                entry.length = key.length;
                if (insert_entry(stringid_entry_t{entry, hash}))
                    resolved = true;
                else
                {
                    log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "string id dictionary: cannot store \"%s\"", copy);
                    header->~entry_header_t();
                    heap_free(block, ORVO_HEAP_TAG);
                    entry = stringid_t{empty_str};
                }
            }
        }
    }
    // The old reference goes in every case: on failure the id becomes the
    // empty id so that it is never taken for the entry that was asked for.
    stringid_decref(id);
    id = entry;
    mutex_unlock(stringid_ctx.lock);
    return resolved;
}

bool stringid_find(const string_t& text, stringid_t& found)
{
    found = stringid_t{empty_str};
    const string_t key = clip_text(text);
    const u32 hash = text_hash(key);
    if (!mutex_lock(stringid_ctx.lock))
        return false;
    // Set up as resolve does, so that entries of a released table, which
    // ids held across it still name, are found again.
    const stringid_entry_t* entry = ensure_table() ? find_entry(key, hash) : nullptr;
    if (entry)
        found = *entry;
    mutex_unlock(stringid_ctx.lock);
    return entry != nullptr;
}

void stringid_incref(const stringid_t& id)
{
    if (stringid_is_empty_id(id))
        return;
    entry_header(id)->count.fetch_add(1, std::memory_order_relaxed);
}

void stringid_decref(const stringid_t& id)
{
    if (stringid_is_empty_id(id))
        return;
    i32 count = entry_header(id)->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count <= 0)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "string id released too many times: %s", id.str);
}

void stringid_release(stringid_t& id)
{
    stringid_decref(id);
    id.str = empty_str.str;
    id.length = 0;
}

bool stringid_forget(stringid_t& id)
{
    if (stringid_is_empty_id(id))
        return false;
    const stringid_t held = id;
    id = stringid_t{empty_str};
    if (!mutex_lock(stringid_ctx.lock))
    {
        stringid_decref(held);
        return false;
    }
    bool freed = false;
    entry_header_t* header = entry_header(held);
    // Under the lock no lookup can hand the entry out meanwhile; a count of
    // one left is the dictionary's own.
    if (header->count.fetch_sub(1, std::memory_order_acq_rel) == 2 && stringid_ctx.table.buckets.count != 0)
    {
        const u32 hash = text_hash(held);
        vector_t<stringid_entry_t>& bucket = bucket_of(hash);
        for (u64 i = 0; i < bucket.count; ++i)
            if (bucket.data[i].str == held.str)
            {
                vector_remove(bucket, i);
                --stringid_ctx.table.num_entries;
                header->~entry_header_t();
                heap_free(header, ORVO_HEAP_TAG);
                freed = true;
                break;
            }
    }
    mutex_unlock(stringid_ctx.lock);
    return freed;
}

i32 stringid_count(const stringid_t& id)
{
    if (stringid_is_empty_id(id))
        return 0;
    return entry_header(id)->count.load(std::memory_order_relaxed);
}
} // namespace orvo
