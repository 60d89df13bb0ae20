// The observer list of the grid and the walks that tell it about changes.
// A walk reads the list afresh after every call, so callbacks may register
// records (they are called for the current event too); unregistering during
// a walk only empties the slot, and the list is compacted once the
// outermost walk ends, so no record is skipped or called twice.
#include "orvo/grid/grid_client.h"

#include "orvo/core/core_log.h"

#include <cstring>

namespace orvo
{
namespace
{
void compact_clients()
{
    u64 kept = 0;
    for (u64 i = 0; i < grid.clients.count; ++i)
        if (grid.clients.data[i])
            grid.clients.data[kept++] = grid.clients.data[i];
    grid.clients.count = kept;
    grid.clients_removed = false;
}

// Calls the slot of every registered record that has it set; Call does the
// call for one record.
template <typename Call>
void walk(Call call)
{
    ++grid.clients_walking;
    for (u64 i = 0; i < grid.clients.count; ++i)
    {
        gridclient_t* client = grid.clients.data[i];
        if (client)
            call(client);
    }
    if (--grid.clients_walking == 0 && grid.clients_removed)
        compact_clients();
}
} // namespace

void gridclient_initialise(gridclient_t& client, void* user)
{
    std::memset(&client, 0, sizeof(client));
    client.user = user;
    grid_register(client);
}

void gridclient_release(gridclient_t& client)
{
    grid_unregister(client);
}

bool grid_register(gridclient_t& client)
{
    if (!vector_insert(grid.clients, &client))
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to register grid observer");
        return false;
    }
    return true;
}

void grid_unregister(gridclient_t& client)
{
    if (grid.clients_walking > 0)
    {
        for (u64 i = 0; i < grid.clients.count; ++i)
            if (grid.clients.data[i] == &client)
            {
                grid.clients.data[i] = nullptr;
                grid.clients_removed = true;
            }
        return;
    }
    u64 kept = 0;
    for (u64 i = 0; i < grid.clients.count; ++i)
        if (grid.clients.data[i] != &client)
            grid.clients.data[kept++] = grid.clients.data[i];
    grid.clients.count = kept;
}

bool grid_photos_removed_heard()
{
    for (u64 i = 0; i < grid.clients.count; ++i)
        if (grid.clients.data[i] && grid.clients.data[i]->photos_removed)
            return true;
    return false;
}

#define GRID_NOTIFY_RECORD(slot, type, name)                                                                           \
    void grid_notify_##slot(type* name)                                                                                \
    {                                                                                                                  \
        walk([&](gridclient_t* client) {                                                                               \
            if (client->slot)                                                                                          \
                client->slot(client->user, name, client);                                                              \
        });                                                                                                            \
    }

GRID_NOTIFY_RECORD(camera_added, gridcamera_t, camera)
GRID_NOTIFY_RECORD(photo_added, gridphoto_t, photo)
GRID_NOTIFY_RECORD(node_added, gridnode_t, node)
GRID_NOTIFY_RECORD(camera_updated, gridcamera_t, camera)
GRID_NOTIFY_RECORD(photo_updated, gridphoto_t, photo)
GRID_NOTIFY_RECORD(node_updated, gridnode_t, node)
GRID_NOTIFY_RECORD(options_updated, gridoptions_t, options)
GRID_NOTIFY_RECORD(photo_saved, gridphoto_t, photo)
GRID_NOTIFY_RECORD(warnings_updated, gridwarnings_t, warnings)
#undef GRID_NOTIFY_RECORD

void grid_notify_property_updated(gridcamera_t* camera, u32 mask)
{
    walk([&](gridclient_t* client) {
        if (client->property_updated)
            client->property_updated(client->user, camera, mask);
    });
}

void grid_notify_photos_removed(gridphoto_t* const* photos, const i32* positions, u64 count)
{
    if (count == 0)
        return;
    walk([&](gridclient_t* client) {
        if (client->photos_removed)
            client->photos_removed(client->user, photos, positions, count, client);
    });
}

void grid_notify_camera_stats_updated()
{
    walk([&](gridclient_t* client) {
        if (client->camera_stats_updated)
            client->camera_stats_updated(client->user);
    });
}

void grid_notify_camera_groups_updated()
{
    walk([&](gridclient_t* client) {
        if (client->camera_groups_updated)
            client->camera_groups_updated(client->user);
    });
}
} // namespace orvo
