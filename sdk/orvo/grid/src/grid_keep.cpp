// The bound on the records another computer's word makes this node keep:
// new keys counted on the sender's node record, refused past the bound
// with one line a sender and status period.
#include "orvo/grid/grid_keep.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace
{
// Bytes of a refused key quoted in its line.
const u64 QUOTED_KEY_BYTES = 64;

// Whether the sender's new records are counted: another computer's, and
// the external API's (a program), never this computer's own.
bool counted(const gridnode_t* sender)
{
    return sender && sender != grid.local_node && !sender->is_local;
}

void refuse(gridnode_t* sender, const char* kind, u64 bound, const string_t& key)
{
    grid.dispatch_refused = true;
    ++sender->num_keys_refused;
    // The key is another computer's text: quoted printable and cut short,
    // for a line that is written.
    stringbuffer_t quoted;
    stringbuffer_initialise(quoted);
    if (gridrefusal_due(sender))
        stringbuffer_append_printable(quoted, key.str, key.length, QUOTED_KEY_BYTES);
    gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                    "Refusing new %s of node %s (\"%s\"): it made %llu records here, the most one computer may "
                    "(%llu new keys refused so far)",
                    kind, sender->header.id.str, quoted.str, static_cast<unsigned long long>(bound),
                    static_cast<unsigned long long>(sender->num_keys_refused));
    stringbuffer_release(quoted);
}

template <typename Record>
Record* keep(gridnode_t* sender, const string_t& key, Record* (*lookup)(const string_t&),
             Record* (*find)(const string_t&), u64 gridnode_t::*made, u64 bound, const char* kind)
{
    if (Record* known = lookup(key))
        return known;
    if (!counted(sender))
        return find(key);
    if (sender->*made >= bound)
    {
        refuse(sender, kind, bound, key);
        return nullptr;
    }
    Record* record = find(key);
    if (record)
        ++(sender->*made);
    return record;
}
} // namespace

gridcamera_t* gridkeep_camera(gridnode_t* sender, const string_t& key)
{
    return keep<gridcamera_t>(sender, key, grid_lookup_camera, grid_find_camera, &gridnode_t::num_cameras_made,
                              GRID_MAX_CAMERAS_PER_SENDER, "cameras");
}

gridphoto_t* gridkeep_photo(gridnode_t* sender, const string_t& key)
{
    return keep<gridphoto_t>(sender, key, grid_lookup_photo, grid_find_photo, &gridnode_t::num_photos_made,
                             GRID_MAX_PHOTOS_PER_SENDER, "photos");
}
} // namespace orvo
