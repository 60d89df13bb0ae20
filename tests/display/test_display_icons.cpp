// Pictures by resource path: the icon table's own copies while the table is
// loaded, and otherwise the embedded image, loaded once and kept by its path
// (a tile asks for its status picture at every change of its camera).
#include "app/app_icons.h"
#include "app/app_lumivane.h"
#include "app/display/display_icons.h"
#include "gui/gui_session.h"

#include <gtest/gtest.h>

#include <QPixmap>

using namespace orvo;

namespace
{
const char* const IN_TABLE = ":/icons/normal/status-away.png";
// The table names the camera picture without its extension.
const char* const OUTSIDE_TABLE = ":/icons/normal/camera.png";

TEST(DisplayIcons, APictureIsTheTablesOrLoadedOnceAndKeptByItsPath)
{
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    ASSERT_GE(display_icon_entry(IN_TABLE), 0);
    ASSERT_LT(display_icon_entry(OUTSIDE_TABLE), 0);

    // The program's table is loaded once, as its start does; the widgets
    // hold its cursors, so it stays loaded.
    if (!app->resources.icons[display_icon_entry(IN_TABLE)].pixmap)
        resources_load(app->resources);
    struct Case
    {
        const char* name;
        const char* path;
        bool from_table; // the table's own copy
    } cases[] = {
        {"a table entry", IN_TABLE, true},
        {"a path outside the table", OUTSIDE_TABLE, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QPixmap first = display_pixmap(c.path);
        const QPixmap again = display_pixmap(c.path);
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(first.cacheKey(), again.cacheKey()) << "the same picture, not loaded again";
        EXPECT_EQ(first.toImage(), QPixmap(QString::fromLatin1(c.path)).toImage());
        const resources_entry_t& entry = app->resources.icons[display_icon_entry(IN_TABLE)];
        if (c.from_table)
        {
            EXPECT_EQ(first.cacheKey(), entry.pixmap->cacheKey());
        }
    }
    // A path that names nothing gives no picture, however often asked.
    EXPECT_TRUE(display_pixmap(":/icons/normal/no-such-picture.png").isNull());
    EXPECT_TRUE(display_pixmap(":/icons/normal/no-such-picture.png").isNull());
}
} // namespace
