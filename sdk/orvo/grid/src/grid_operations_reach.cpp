// Whether a request's selection can be handed on: each camera or photo it
// names goes to the computer that acts on it, or the request is answered
// false with one line naming what could not be. The operations themselves
// still run for the records that can be reached.
#include "orvo/grid/grid_operations.h"

#include "grid_operations_internal.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_refusal.h"

namespace orvo
{
namespace
{
// Bytes of a record's key quoted in the line that refuses it.
const u64 QUOTED_KEY_BYTES = 120;

// Why a record cannot be handed on, or REACHED.
enum reach_t
{
    REACHED,
    REACH_NO_COMPUTER, // no computer holds it (kept from the database)
    REACH_NOT_LINKED,  // its computer's link is not Ready
    REACH_OVERDUE,     // its computer's link is Ready, but it has answered nothing lately
    REACH_NOT_HERE,    // Lost or Absent: its computer no longer has it
    REACH_CONTESTED,   // named by its key, which two computers say they hold
};

// by_key: the selection names the record by its key (Single, Multiple).
reach_t reach_of(const gridcamera_t* camera, bool by_key)
{
    const gridnode_t* owner = camera->node;
    if (!owner)
        return REACH_NO_COMPUTER;
    reach_t reach = REACHED;
    if (gridops::owned_elsewhere(owner))
        reach = !gridnode_is_linked(owner)       ? REACH_NOT_LINKED
                : gridnode_is_overdue(owner)     ? REACH_OVERDUE
                : gridcamera_is_present(camera) ? REACHED
                                                : REACH_NOT_HERE;
    // This computer's camera is reached through the camera layer alone.
    else if (!gridops::is_local_bound(camera))
        reach = REACH_NOT_HERE;
    return reach == REACHED && by_key && gridclaim_rival(camera) ? REACH_CONTESTED : reach;
}

reach_t reach_of(const gridphoto_t* photo, bool)
{
    const gridnode_t* owner = photo->node;
    if (!owner)
        return REACH_NO_COMPUTER;
    if (!gridops::owned_elsewhere(owner))
        return REACHED;
    // Deleted by its computer, or gone from it (a process started anew
    // without it): no request of it would find the photo there.
    return !gridnode_is_linked(owner)                     ? REACH_NOT_LINKED
           : gridnode_is_overdue(owner)                   ? REACH_OVERDUE
           : photo->location == GRIDPHOTO_LOCATION_DELETED ? REACH_NOT_HERE
                                                          : REACHED;
}

// Who holds a contested camera; photos are never contested.
void contest_of(stringbuffer_t& why, const gridcamera_t* camera)
{
    gridclaim_describe_contest(why, camera);
}

void contest_of(stringbuffer_t&, const gridphoto_t*) {}

const char* status_of(const gridcamera_t* camera)
{
    return gridcamera_status_to_str(camera->status).str;
}

const char* status_of(const gridphoto_t* photo)
{
    return gridphoto_location_to_str(photo->location).str;
}

// The first unreached record and its reason, as the log quotes them.
struct first_t
{
    stringbuffer_t key;
    stringbuffer_t why;
};

template <typename T>
void describe(first_t& first, const T* record, reach_t reach)
{
    stringbuffer_clear(first.key);
    stringbuffer_append_printable(first.key, record->header.id.str, record->header.id.length, QUOTED_KEY_BYTES);
    switch (reach)
    {
    case REACH_NO_COMPUTER: stringbuffer_set(first.why, "no computer holds it"); break;
    case REACH_NOT_LINKED:
        stringbuffer_format(first.why, "its computer %s is not linked (%s)", record->node->header.id.str,
                            gridnode_status_to_str(record->node->status).str);
        break;
    case REACH_OVERDUE:
    {
        stringbuffer_t silence;
        stringbuffer_initialise(silence);
        gridnode_describe_silence(silence, record->node);
        stringbuffer_format(first.why, "its computer %s %s", record->node->header.id.str, silence.str);
        stringbuffer_release(silence);
        break;
    }
    case REACH_CONTESTED: contest_of(first.why, record); break;
    default: stringbuffer_format(first.why, "its computer does not have it (%s)", status_of(record)); break;
    }
}

// One body for cameras and photos. A request of this computer (the API, the
// window) is judged on every record; one of another computer only on this
// computer's records, for the others are their owners' to judge, and its
// Group and All ask only for what is here.
template <typename T>
bool reaches(const vector_t<T*>& list, gridselection_t type, gridnode_t* sender, const char* request,
             const char* kind)
{
    const bool remote = sender && sender->is_remote;
    const bool every = type == GRIDSELECTION_SINGLE || type == GRIDSELECTION_MULTIPLE;
    if (remote && !every)
        return true;
    first_t first;
    stringbuffer_initialise(first.key);
    stringbuffer_initialise(first.why);
    u64 named = 0;
    u64 reached = 0;
    for (u64 i = 0; i < list.count; ++i)
    {
        const T* record = list.data[i];
        if (remote && gridops::owned_elsewhere(record->node))
            continue;
        ++named;
        const reach_t reach = reach_of(record, every);
        if (reach == REACHED)
            ++reached;
        else if (named - reached == 1)
            describe(first, record, reach);
    }
    const u64 missed = named - reached;
    // A Single or Multiple selection promises every record it names; a Group
    // or All one leaves out what is away, as a shot does, and fails only
    // when it reaches nothing.
    const bool refused = every ? missed > 0 || (!remote && named == 0) : reached == 0;
    // A list emptied by keys no node knows was refused, and logged, already.
    const bool logged = refused && (missed > 0 || !grid.request_refused);
    if (logged && missed == 0)
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_APP, "%s not handed on: it names no %s that can be reached",
                        request, kind);
    else if (logged && named == 1)
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_APP, "%s not handed on for the %s \"%s\": %s", request,
                        kind, first.key.str, first.why.str);
    else if (logged)
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_APP,
                        "%s not handed on for %llu of its %llu %ss, the first \"%s\": %s", request,
                        static_cast<unsigned long long>(missed), static_cast<unsigned long long>(named), kind,
                        first.key.str, first.why.str);
    if (refused)
        gridops::refuse_request();
    stringbuffer_release(first.key);
    stringbuffer_release(first.why);
    return !refused;
}
} // namespace

bool grid_reaches(const gridcameraselection_t& selection, gridnode_t* sender, const char* request)
{
    gridcameraselection_computelist(selection, grid.camera_list);
    return reaches(grid.camera_list, selection.type, sender, request, "camera");
}

bool grid_reaches(const gridphotoselection_t& selection, gridnode_t* sender, const char* request)
{
    gridphotoselection_computelist(selection, grid.photo_list);
    return reaches(grid.photo_list, selection.type, sender, request, "photo");
}
} // namespace orvo
