// A give-back among many photos, shared by the headless benchmark
// (bench_grid_giveback) and the window's (bench_tables_views): two linked
// computers' photos fill the table through their words, in one of three
// layouts; one computer's photos all turn Deleted at once (its words, in one
// tick with no budget in force); then, under a budget of 1 MiB, the ticks
// that give them back are timed one by one until nothing more goes (or
// MOST_TICKS ran). The reference of the same run: a tick with nothing to
// give back, and the same entries taken out of a std::vector of the
// table's records.
#pragma once

#include "grid/grid_golden.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench_giveback
{
using namespace orvo;

// Where the going computer's photos stand in the table.
enum layout_t
{
    LAYOUT_CONTIGUOUS, // all of them first: the oldest rows go, one run
    LAYOUT_SHOTS,      // shots of 150 cameras by each computer in turn: a run a shot
    LAYOUT_ALTERNATE,  // one photo each in turn: every photo a run of its own
};

inline const char* layout_name(layout_t layout)
{
    switch (layout)
    {
    case LAYOUT_CONTIGUOUS: return "contiguous";
    case LAYOUT_SHOTS: return "shots";
    default: return "alternate";
    }
}

const char* const GOING = "198.51.100.21";
const char* const STAYING = "198.51.100.22";
const u64 SHOT = 150;
const u64 BUDGET = 1048576;

inline string_t S(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

inline void no_send(gridnode_t*, const msg_t*) {}

inline gridnode_t* link(const char* address)
{
    static int transport = 0;
    gridnode_t* node = grid_find_node(S(address));
    if (node)
    {
        gridnode_connect(node, no_send, nullptr, &transport, S(std::string("tcp://") + address + ":54542"));
        node->status = GRIDNODE_STATUS_READY;
    }
    return node;
}

inline std::vector<u8> photo_word(const std::string& key, const char* location)
{
    using grid_test::Str;
    return grid_test::Golden::Message(
        MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0,
        {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, key), Str(MSGFIELD_CAMERA_KEY, "Sony|A1|1"),
         Str(MSGFIELD_PHOTO_UUID, key), Str(MSGFIELD_PHOTO_COMPUTED_NAME, "DSC" + key + ".ARW"),
         Str(MSGFIELD_PHOTO_DATE_CAPTURED, "2024-05-01 10:00:00"), Str(MSGFIELD_PHOTO_LOCATION, location)});
}

inline void say(gridnode_t* sender, const std::vector<u8>& bytes)
{
    gridmsg_handle(sender, reinterpret_cast<const msg_t*>(bytes.data()));
}

// The two computers and the going one's photo keys.
struct rig_t
{
    gridnode_t* going = nullptr;
    gridnode_t* staying = nullptr;
    std::vector<std::string> going_keys;
};

// Keys are new for every fill of a process: a program runs several.
inline u64& serial()
{
    static u64 next = 0;
    return next;
}

// Adds photos until the table holds `photos`, half of them the going
// computer's, laid out as asked; `tick` runs after every 4,096 words, as
// the program's ticks run between a link's reads. Their words are taken
// as a synchronise answer is (no room of new records in the way).
inline bool fill(rig_t& rig, u64 photos, layout_t layout, const std::function<void()>& tick)
{
    rig.going = link(GOING);
    rig.staying = link(STAYING);
    if (!rig.going || !rig.staying)
        return false;
    const bool answer = gridkeep_set_answer(true);
    const u64 first = grid_num_photos();
    const u64 count = photos > first ? photos - first : 0;
    for (u64 i = 0; i < count; ++i)
    {
        bool going = false;
        switch (layout)
        {
        case LAYOUT_CONTIGUOUS: going = i < count / 2; break;
        case LAYOUT_SHOTS: going = (i / SHOT) % 2 == 0; break;
        case LAYOUT_ALTERNATE: going = i % 2 == 0; break;
        }
        const std::string key = std::string(going ? "going-" : "staying-") + std::to_string(serial()++);
        say(going ? rig.going : rig.staying, photo_word(key, "Local Disk"));
        if (going)
            rig.going_keys.push_back(key);
        if (i % 4096 == 4095)
            tick();
    }
    gridkeep_set_answer(answer);
    tick();
    return grid_num_photos() == photos;
}

inline double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The photos a row's table holds: 20k to 200k, in the quick mode 2k and 5k.
inline std::vector<i64> photo_counts(bool quick)
{
    return quick ? std::vector<i64>{2000, 5000} : std::vector<i64>{20000, 50000, 100000, 200000};
}

// Ticks of a give-back timed at most: one that gives back a run of rows
// at a time among 200k photos shown takes tens of thousands. What is left
// then is counted.
const int MOST_TICKS = 400;

struct giveback_t
{
    u64 photos = 0;        // in the table before
    u64 given_back = 0;    // records that left the table
    u64 left = 0;          // Deleted records still in the table at the end (those under the budget stay)
    bool finished = false; // a tick gave nothing back before MOST_TICKS ran
    int ticks = 0;         // ticks that gave something back
    double longest_ms = 0; // the longest of them
    double total_ms = 0;   // all of them
    double deleted_ms = 0; // the tick of the Deleted words, nothing given back
    double quiet_ms = 0;   // the longest of ticks with nothing to do (reference)
    double vector_ms = 0;  // the same records out of a std::vector (reference)
};

// The going computer's photos turn Deleted (its words, then a tick, under no
// budget); then `open` runs (the window's views made and shown, when
// given); then the ticks with nothing to do, and, the budget in force,
// those that give back, until one gives nothing back or MOST_TICKS ran.
inline giveback_t give_back(rig_t& rig, const std::function<void()>& tick,
                            const std::function<void()>& open = nullptr)
{
    giveback_t result;
    result.photos = grid_num_photos();
    // The reference: the table's records in a vector, the going ones taken
    // out in one pass.
    std::vector<gridphoto_t*> table;
    for (u64 i = 0; i < result.photos; ++i)
        table.push_back(grid_get_photo(i));
    auto start = std::chrono::steady_clock::now();
    table.erase(std::remove_if(table.begin(), table.end(), [&](gridphoto_t* photo) { return photo->node == rig.going; }),
                table.end());
    result.vector_ms = ms_since(start);

    const u64 budget = grid.deleted_budget;
    grid.deleted_budget = ~u64(0);
    start = std::chrono::steady_clock::now();
    for (const std::string& key : rig.going_keys)
        say(rig.going, photo_word(key, "Deleted"));
    tick();
    result.deleted_ms = ms_since(start);
    if (open)
        open();
    for (int i = 0; i < 5; ++i)
    {
        start = std::chrono::steady_clock::now();
        tick();
        result.quiet_ms = std::max(result.quiet_ms, ms_since(start));
    }

    grid.deleted_budget = BUDGET;
    for (int i = 0; i < MOST_TICKS; ++i)
    {
        const u64 before = grid_num_photos();
        start = std::chrono::steady_clock::now();
        tick();
        const double ms = ms_since(start);
        if (grid_num_photos() == before)
        {
            result.finished = true;
            break;
        }
        result.given_back += before - grid_num_photos();
        ++result.ticks;
        result.total_ms += ms;
        result.longest_ms = std::max(result.longest_ms, ms);
    }
    result.left = grid.deleted_photos.count - grid.deleted_head;
    grid.deleted_budget = budget;
    return result;
}

// The row's counters (bench_grid_giveback.cpp names them).
inline void report(benchmark::State& state, const giveback_t& result)
{
    state.counters["photos"] = double(result.photos);
    state.counters["given_back"] = double(result.given_back);
    state.counters["deleted_left"] = double(result.left);
    state.counters["finished"] = result.finished ? 1 : 0;
    state.counters["ticks"] = result.ticks;
    state.counters["longest_tick_ms"] = result.longest_ms;
    state.counters["total_ms"] = result.total_ms;
    state.counters["deleted_tick_ms"] = result.deleted_ms;
    state.counters["quiet_tick_ms"] = result.quiet_ms;
    state.counters["vector_remove_ms"] = result.vector_ms;
    state.counters["period_ms"] = 30.0;
}

// Every photo of the two computers given back (untimed), so that the next
// fill of the process starts from the same table.
inline void clear(rig_t& rig, const std::function<void()>& tick)
{
    std::vector<gridphoto_t*> photos;
    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        gridphoto_t* photo = grid_get_photo(i);
        if (photo->node == rig.going || photo->node == rig.staying)
            photos.push_back(photo);
    }
    for (gridphoto_t* photo : photos)
        say(photo->node, photo_word(std::string(photo->header.id.str, photo->header.id.length), "Deleted"));
    const u64 budget = grid.deleted_budget;
    grid.deleted_budget = 0;
    for (u64 before = ~u64(0); before != grid_num_photos();)
    {
        before = grid_num_photos();
        tick();
    }
    grid.deleted_budget = budget;
    rig.going_keys.clear();
}
} // namespace bench_giveback
