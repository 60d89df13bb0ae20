// Icons of the application's table by resource path.
#include "app/display/display_icons.h"

#include "app/app_application.h"

#include <QPixmapCache>

#include <cstring>

namespace orvo
{
namespace
{
const resources_entry_t* table_entry(const char* path, int occurrence)
{
    const int entry = display_icon_entry(path, occurrence);
    Application* application = Application::instance();
    if (entry < 0 || !application)
        return nullptr;
    const resources_entry_t& found = application->resources.icons[entry];
    return found.pixmap && found.icon ? &found : nullptr;
}
} // namespace

int display_icon_entry(const char* path, int occurrence)
{
    if (!path)
        return -1;
    for (int i = 0; i < RESOURCES_NUM_ICONS; ++i)
        if (std::strcmp(resources_paths[i], path) == 0 && occurrence-- == 0)
            return i;
    return -1;
}

QPixmap display_pixmap(const char* path, int occurrence)
{
    if (const resources_entry_t* entry = table_entry(path, occurrence))
        return *entry->pixmap;
    resources_register();
    // Without the loaded table: the embedded images never change, so they
    // are kept by their path alone. Loading by path asks the file's date
    // on every call, which costs more than the picture is worth on a tick.
    const QString file = QString::fromLatin1(path ? path : "");
    const QString key = QStringLiteral("lumivane:") + file;
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap) && pixmap.load(file))
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon display_icon(const char* path, int occurrence)
{
    if (const resources_entry_t* entry = table_entry(path, occurrence))
        return *entry->icon;
    resources_register();
    return QIcon(QString::fromLatin1(path));
}
} // namespace orvo
