// The icon and cursor table over the embedded images.
#include "app/app_icons.h"

#include "orvo/core/core_log.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>

// Outside any namespace: the macro declares a function of the global one.
static void register_icon_resources()
{
    Q_INIT_RESOURCE(app_icons);
}

namespace orvo
{
// Indexed by icon number: resources_load builds entry i of the pixmap and icon tables from path i.
// Reordering this list changes which image every index gives.
const char* const resources_paths[RESOURCES_NUM_ICONS] = {
    ":/icons/normal/paper-plane-return.png", ":/icons/normal/camera-lens.png", ":/icons/normal/barcode-2d.png",
    ":/icons/normal/battery-empty.png", ":/icons/normal/battery-full.png", ":/icons/normal/battery.png",
    ":/icons/normal/battery-low.png", ":/icons/normal/battery-plug.png", ":/icons/normal/battery--exclamation.png",
    ":/icons/normal/folder-open-image.png", ":/icons/normal/clock--exclamation.png",
    // No extension: Qt's image reader tries the suffixes it knows.
    ":/icons/normal/camera", ":/icons/normal/cross-small.png", ":/icons/normal/clock--arrow.png",
    ":/icons/normal/clock--pencil.png", ":/icons/normal/plug--arrow.png", ":/icons/normal/cross.png",
    ":/icons/normal/drive-download.png", ":/icons/normal/plug-disconnect-prohibition.png",
    ":/icons/normal/monitor.png", ":/icons/shadowless/layer-resize.png", ":/icons/normal/image--pencil.png",
    ":/icons/normal/exclamation.png", ":/icons/normal/ghost.png", ":/icons/normal/ghost-small.png",
    ":/icons/normal/camera--arrow.png", ":/icons/normal/image--arrow.png", ":/icons/normal/drive-network.png",
    ":/icons/normal/question-white.png", ":/icons/normal/images.png", ":/icons/normal/information.png",
    ":/icons/normal/map-pin.png", ":/icons/normal/computer-network.png", ":/icons/normal/network.png",
    ":/icons/normal/network-ip-local.png", ":/icons/normal/network-status.png",
    ":/icons/normal/network-status-offline.png", ":/icons/normal/network-status-busy.png",
    ":/icons/normal/network-wireless.png", ":/icons/normal/network-status-away.png",
    ":/icons/normal/arrow-circle-315.png", ":/icons/shadowless/arrow-move.png", ":/icons/normal/present.png",
    ":/icons/normal/document-task.png", ":/icons/normal/edit-image-center.png", ":/icons/normal/arrow-circle-315.png",
    ":/icons/normal/edit-signiture.png", ":/icons/normal/burn--minus.png", ":/icons/normal/status.png",
    ":/icons/normal/status-offline.png", ":/icons/normal/status-busy.png", ":/icons/normal/status-away.png",
    ":/icons/normal/lumivane.png", ":/icons/normal/tick.png", ":/icons/normal/drive-upload.png",
    ":/icons/shadowless/magnifier-zoom.png",
};

namespace
{
// Indices into resources_paths, each below RESOURCES_NUM_ICONS. The cursor at position i is made
// from the pixmap of the icon at that index.
const int CURSOR_ENTRIES[RESOURCES_NUM_CURSORS] = {20, 41, 55};
} // namespace

void resources_register()
{
    // Registration runs once per process; later calls, from each Dialog and from resources_load,
    // return at once.
    static bool registered = false;
    if (registered)
        return;
    register_icon_resources();
    registered = true;
}

// Sets every pointer to null without freeing anything. Use it on a table whose pointers are not
// yet valid, so a later resources_load or resources_unload can delete them.
void resources_clear(resources_t& resources)
{
    for (resources_entry_t& entry : resources.icons)
        entry = resources_entry_t{nullptr, nullptr};
    for (QCursor*& cursor : resources.cursors)
        cursor = nullptr;
}

void resources_load(resources_t& resources)
{
    resources_register();
    // Frees any earlier load first, so loading twice does not leak. This needs the table to hold
    // valid or null pointers, as resources_clear leaves it.
    resources_unload(resources);
    for (int i = 0; i < RESOURCES_NUM_ICONS; ++i)
    {
        const QString path = QString::fromLatin1(resources_paths[i]);
        resources.icons[i].pixmap = new QPixmap(path);
        resources.icons[i].icon = new QIcon(path);
    }
    for (int i = 0; i < RESOURCES_NUM_CURSORS; ++i)
        resources.cursors[i] = new QCursor(*resources.icons[CURSOR_ENTRIES[i]].pixmap, -1, -1);
    // The icons are built into the program: a missing one is a fault of
    // the build, told once each.
    int loaded = 0;
    for (int i = 0; i < RESOURCES_NUM_ICONS; ++i)
    {
        if (!resources.icons[i].pixmap->isNull())
            ++loaded;
        else
            log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Icon not found: %s", resources_paths[i]);
    }
    // Logged at info level even when some icons are missing, after the warnings for each of them.
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Icons loaded: %d of %d, %d cursors", loaded, RESOURCES_NUM_ICONS,
               RESOURCES_NUM_CURSORS);
}

void resources_unload(resources_t& resources)
{
    // Deleting a null pointer does nothing, so unloading a cleared table is harmless. The reset to
    // null below makes a second unload harmless too.
    for (resources_entry_t& entry : resources.icons)
    {
        delete entry.pixmap;
        delete entry.icon;
        entry = resources_entry_t{nullptr, nullptr};
    }
    for (QCursor*& cursor : resources.cursors)
    {
        delete cursor;
        cursor = nullptr;
    }
}
} // namespace orvo
