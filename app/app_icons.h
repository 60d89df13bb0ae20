// The icon and cursor table: 56 entries of a pixmap and an icon made from
// the embedded images under ":/icons/", and the display's 3 cursors, owned
// by the application object and reached through it. Filled once when the
// application runs, emptied when it is released. Interface thread only (Qt
// pixmaps and cursors belong to it).
#pragma once

class QCursor;
class QIcon;
class QPixmap;

namespace orvo
{
const int RESOURCES_NUM_ICONS = 56;
const int RESOURCES_NUM_CURSORS = 3;

struct resources_entry_t
{
    QPixmap* pixmap;
    QIcon* icon;
};

struct resources_t
{
    resources_entry_t icons[RESOURCES_NUM_ICONS];
    QCursor* cursors[RESOURCES_NUM_CURSORS]; // 0 drag (entry 20), 1 pan (41), 2 zoom (55)
};

// Resource path of each entry, by index.
extern const char* const resources_paths[RESOURCES_NUM_ICONS];

// Makes the embedded images of the program reachable under ":/"; called by
// resources_load and by every dialog, safe to repeat. A static library's
// resources are otherwise dropped by the linker.
void resources_register();
// Every pointer null; nothing freed (the application's constructor).
void resources_clear(resources_t& resources);
// The 56 pixmaps and icons in index order, then the 3 cursors (hot spot at
// the pixmap's centre). A path that does not resolve gives a null pixmap.
void resources_load(resources_t& resources);
// Deletes everything and nulls the pointers; a second call finds nulls.
void resources_unload(resources_t& resources);
} // namespace orvo
