// The pace at which another computer's word makes this node keep records:
// a room of new records for each sender, filling again with time; new keys
// past it refused, with one line a sender and status period.
#include "orvo/grid/grid_keep.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace
{
// Bytes of a refused key quoted in its line.
const u64 QUOTED_KEY_BYTES = 64;
const double TICKS_PER_SECOND = 1000000.0;

// A sender's answer to this node's synchronise request is being handled.
bool taking_answer = false;

struct room_t
{
    double gridnode_t::*room;
    u64 gridnode_t::*made;
    double burst;
    double per_second;
    const char* kind;
};

const room_t CAMERAS = {&gridnode_t::camera_room, &gridnode_t::num_cameras_made, double(GRID_KEEP_CAMERAS_BURST),
                        double(GRID_KEEP_CAMERAS_PER_MINUTE) / 60.0, "cameras"};
const room_t PHOTOS = {&gridnode_t::photo_room, &gridnode_t::num_photos_made, double(GRID_KEEP_PHOTOS_BURST),
                       double(GRID_KEEP_PHOTOS_PER_SECOND), "photos"};

// Whether the sender's new records are counted: another computer's, and
// the external API's (a program), never this computer's own.
bool counted(const gridnode_t* sender)
{
    return sender && sender != grid.local_node && !sender->is_local;
}

// Both rooms filled for the time since they were last reckoned, up to
// their bursts; full at a sender's first new key.
void reckon(gridnode_t* sender)
{
    const u64 now = time_get_ticks();
    if (!sender->room_set)
    {
        sender->camera_room = CAMERAS.burst;
        sender->photo_room = PHOTOS.burst;
        sender->room_set = true;
    }
    else if (now > sender->room_reckoned)
    {
        const double seconds = double(now - sender->room_reckoned) / TICKS_PER_SECOND;
        for (const room_t* r : {&CAMERAS, &PHOTOS})
        {
            const double filled = sender->*(r->room) + seconds * r->per_second;
            sender->*(r->room) = filled < r->burst ? filled : r->burst;
        }
    }
    sender->room_reckoned = now;
}

void refuse(gridnode_t* sender, const room_t& r, const string_t& key)
{
    grid.dispatch_refused = true;
    grid.request_refused = true;
    ++sender->num_keys_refused;
    // The key is another computer's text: quoted printable and cut short,
    // for a line that is written.
    stringbuffer_t quoted;
    stringbuffer_initialise(quoted);
    if (gridrefusal_due(sender))
        stringbuffer_append_printable(quoted, key.str, key.length, QUOTED_KEY_BYTES);
    // The window shows the count (the node's row), told with each line.
    if (gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Refusing new %s of node %s (\"%s\"): it makes them faster than %.0f at once and %.1f a "
                        "second (%llu new keys refused so far)",
                        r.kind, sender->header.id.str, quoted.str, r.burst, r.per_second,
                        static_cast<unsigned long long>(sender->num_keys_refused)))
        grid_notify_node_updated(sender);
    stringbuffer_release(quoted);
}

template <typename Record>
Record* keep(gridnode_t* sender, const string_t& key, Record* (*lookup)(const string_t&),
             Record* (*find)(const string_t&), const room_t& r)
{
    if (Record* known = lookup(key))
        return known;
    if (!counted(sender))
        return find(key);
    reckon(sender);
    double& room = sender->*(r.room);
    if (room < 1.0 && !taking_answer)
    {
        refuse(sender, r, key);
        return nullptr;
    }
    Record* record = find(key);
    if (record)
    {
        ++(sender->*(r.made));
        room = room >= 1.0 ? room - 1.0 : 0.0;
    }
    return record;
}
} // namespace

gridcamera_t* gridkeep_camera(gridnode_t* sender, const string_t& key)
{
    return keep<gridcamera_t>(sender, key, grid_lookup_camera, grid_find_camera, CAMERAS);
}

gridphoto_t* gridkeep_photo(gridnode_t* sender, const string_t& key)
{
    return keep<gridphoto_t>(sender, key, grid_lookup_photo, grid_find_photo, PHOTOS);
}

bool gridkeep_set_answer(bool answer)
{
    const bool before = taking_answer;
    taking_answer = answer;
    return before;
}
} // namespace orvo
