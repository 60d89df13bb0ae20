// The icon and cursor table: every entry loads from the embedded images (the
// extension-less camera entry too), the two entries of one file show one
// picture, the cursors are the shadowless pictures, and unloading twice is
// harmless; and every image the dark style names is embedded.
#include "app/app_icons.h"

#include "app/app_style.h"
#include "app/app_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>

using namespace orvo;

namespace
{
struct Icons : ::testing::Test
{
    lumivane_app_test::Sandbox sandbox;
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    resources_t table;

    void SetUp() override { resources_clear(table); }
    void TearDown() override { resources_unload(table); }

    static bool AllNull(const resources_t& table)
    {
        for (const resources_entry_t& entry : table.icons)
            if (entry.pixmap || entry.icon)
                return false;
        for (QCursor* cursor : table.cursors)
            if (cursor)
                return false;
        return true;
    }
};

TEST_F(Icons, EveryEntryLoadsAndUnloadingTwiceLeavesNulls)
{
    EXPECT_TRUE(AllNull(table));
    resources_load(table);
    for (int i = 0; i < RESOURCES_NUM_ICONS; ++i)
    {
        SCOPED_TRACE(resources_paths[i]);
        ASSERT_NE(table.icons[i].pixmap, nullptr);
        EXPECT_FALSE(table.icons[i].pixmap->isNull());
        ASSERT_NE(table.icons[i].icon, nullptr);
        EXPECT_FALSE(table.icons[i].icon->isNull());
        EXPECT_FALSE(table.icons[i].icon->availableSizes().isEmpty());
    }
    EXPECT_EQ(std::string(resources_paths[11]), ":/icons/normal/camera") << "the path keeps no extension";
    EXPECT_EQ(table.icons[11].pixmap->toImage().convertToFormat(QImage::Format_ARGB32),
              QImage(":/icons/normal/camera.png").convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(table.icons[40].pixmap->toImage(), table.icons[45].pixmap->toImage());
    EXPECT_NE(table.icons[0].pixmap->toImage(), table.icons[1].pixmap->toImage()) << "pictures of their own";

    const int cursor_entries[RESOURCES_NUM_CURSORS] = {20, 41, 55};
    for (int i = 0; i < RESOURCES_NUM_CURSORS; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(table.cursors[i], nullptr);
        EXPECT_EQ(table.cursors[i]->pixmap().toImage(), table.icons[cursor_entries[i]].pixmap->toImage());
        EXPECT_TRUE(QString(resources_paths[cursor_entries[i]]).startsWith(":/icons/shadowless/"));
    }

    // Loading again replaces the table without leaking the first one.
    resources_load(table);
    EXPECT_FALSE(table.icons[52].pixmap->isNull());

    resources_unload(table);
    EXPECT_TRUE(AllNull(table));
    resources_unload(table);
    EXPECT_TRUE(AllNull(table));
}

TEST_F(Icons, TheDialogsPicturesAreEmbeddedToo)
{
    resources_register();
    for (const char* path : {":/icons/24/exclamation.png", ":/icons/normal/information-balloon.png",
                             ":/images/title.png", ":/icons/normal/burn--minus.png"})
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(QPixmap(path).isNull());
    }
}
} // namespace

// The dark style draws checked boxes and radio buttons and the docks' title
// buttons with embedded images: one that is missing draws nothing, and a
// checked box looks unchecked.
TEST_F(Icons, EveryImageTheDarkStyleNamesIsEmbedded)
{
    resources_register();
    const QString style = QString::fromUtf8(StyleSheet::Dark());
    QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    QStringList named;
    for (QRegularExpressionMatchIterator it = url.globalMatch(style); it.hasNext();)
        named << it.next().captured(1);
    named.removeDuplicates();
    EXPECT_GE(named.size(), 4) << "the checked indicators and the two dock title buttons";
    for (const QString& path : named)
    {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(QImage(path).isNull());
    }
}
