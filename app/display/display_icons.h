// The interface's way to the application's icon table: the pixmap or icon
// of an embedded image, named by its resource path, taken from the table
// the application loaded (so that every view shares one copy), or loaded
// from the path itself when no application or table is there. Interface
// thread only.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace orvo
{
// The table entry of the path, the first one unless `occurrence` asks for a
// later entry of the same file; -1 when the table has none.
int display_icon_entry(const char* path, int occurrence = 0);
QPixmap display_pixmap(const char* path, int occurrence = 0);
QIcon display_icon(const char* path, int occurrence = 0);
} // namespace orvo
