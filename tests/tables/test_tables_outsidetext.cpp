// Hostile names (10,000 characters, line breaks, direction overrides and
// isolates, zero-width characters, markup) in the camera, network and photo
// tables and the camera table's group list: every column stays at most its
// cap wide so the others stay in view, every cell and list entry is one
// plain line without direction controls of its own, and the group list
// keeps its width.
#include "tables_test_support.h"

#include "app/app_models.h"
#include "app/app_outsidetext.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_node.h"
#include "app/tables/tables_photo.h"
#include "gui/gui_session.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_state.h"
#include "ui_tables_camera.h"
#include "ui_tables_node.h"
#include "ui_tables_photo.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTableView>

#include <memory>

using namespace orvo;

namespace
{
const int NAME = 1;

struct hostile_t
{
    const char* name;
    std::string raw;
    const char* screenshot; // saved for this case, or null
};

// The table's columns fit their cap, and the column after the name starts
// inside the view however long the name.
void ExpectColumnsInView(QTableView* table, const char* where)
{
    SCOPED_TRACE(where);
    QHeaderView* header = table->horizontalHeader();
    // Capped well inside the view, so a capped name leaves room for more.
    const int cap = header->maximumSectionSize();
    EXPECT_LE(cap, table->viewport()->width() / 2);
    for (int column = 0; column < header->count(); ++column)
        EXPECT_LE(header->sectionSize(column), cap) << "column " << column;
    const int next = header->visualIndex(NAME) + 1;
    ASSERT_LT(next, header->count());
    EXPECT_LT(header->sectionViewportPosition(header->logicalIndex(next)), table->viewport()->width())
        << "the name pushed the next column out of view";
}

// A shown text: one line, none of the direction controls that could reorder
// what is beside it.
void ExpectOneIsolatedLine(const QString& shown, const char* where)
{
    SCOPED_TRACE(where);
    EXPECT_FALSE(shown.contains('\n'));
    EXPECT_LE(shown.size(), OUTSIDETEXT_MAX_CHARACTERS + 2);
    for (ushort control : {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067})
        EXPECT_FALSE(shown.contains(QChar(control))) << std::hex << control;
}

class TablesOutsideTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = lumivane_gui::StartWithCameras(true);
        ASSERT_NE(app, nullptr);
        cameras.reset(new CameraDBWidget(nullptr));
        nodes.reset(new NodeDBWidget(nullptr));
        photos.reset(new PhotoDBWidget(nullptr));
        ASSERT_TRUE(tables_test::ShowWindow(cameras.get(), 1100, 360));
        ASSERT_TRUE(tables_test::ShowWindow(nodes.get(), 900, 360));
        ASSERT_TRUE(tables_test::ShowWindow(photos.get(), 1100, 360));
    }
    void TearDown() override
    {
        cameras.reset();
        nodes.reset();
        photos.reset();
    }

    Lumivane* app = nullptr;
    std::unique_ptr<CameraDBWidget> cameras;
    std::unique_ptr<NodeDBWidget> nodes;
    std::unique_ptr<PhotoDBWidget> photos;
};

TEST_F(TablesOutsideTexts, HostileNamesKeepEveryTableAndTheGroupListInShape)
{
    gridcamera_t* camera = grid_get_camera(0);
    gridnode_t* node = grid.local_node;
    gridphoto_t* photo = tables_test::MakePhoto("outside", GRIDPHOTO_LOCATION_LOCAL_DISK, true, true);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(photo, nullptr);
    gridcamera_link_photo(camera, photo);
    Ui_CameraDBWidget& camera_form = *cameras->form();
    camera_form.checkFilterByGroup->setChecked(true);

    const hostile_t cases[] = {
        {"10,000 characters", std::string(10000, 'n'), "tables_outside_network_long_name"},
        {"a line break", "Red\nBlue", "tables_outside_camera_group_newline"},
        {"right-to-left override", "cam\u202Egpj.exe\u202C-end", "tables_outside_photo_override"},
        {"embeddings and overrides left open", "a\u202Db\u202Bc\u202Ad", nullptr},
        {"isolates", "\u2069x\u2066y\u2067z\u2068", nullptr},
        {"zero-width characters", "a\u200Bb\u200Dc", nullptr},
        {"markup", "<b>bold</b><img src=\"file:///etc/hostname\">", nullptr},
    };
    for (const hostile_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        stringbuffer_set(camera->name, c.raw);
        stringbuffer_set(camera->group, c.raw);
        stringbuffer_set(node->name, c.raw);
        stringbuffer_set(photo->computed_name, c.raw);
        grid_notify_camera_updated(camera);
        grid_notify_node_updated(node);
        grid_notify_photo_updated(photo);
        app->groupsModel->cameraGroupsUpdated();
        lumivane_gui::Tick(2);
        for (QTableView* table : {camera_form.table, nodes->form()->table, photos->form()->table})
            table->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);

        ExpectColumnsInView(camera_form.table, "cameras");
        ExpectColumnsInView(nodes->form()->table, "network");
        ExpectColumnsInView(photos->form()->table, "photos");
        for (const std::string& text : tables_test::ColumnTexts(camera_form.table->model(), NAME))
            ExpectOneIsolatedLine(QString::fromStdString(text), "camera names");
        for (const std::string& text : tables_test::ColumnTexts(nodes->form()->table->model(), NAME))
            ExpectOneIsolatedLine(QString::fromStdString(text), "node names");
        for (const std::string& text : tables_test::ColumnTexts(photos->form()->table->model(), NAME))
            ExpectOneIsolatedLine(QString::fromStdString(text), "photo names");
        for (const std::string& text : tables_test::ComboTexts(camera_form.comboCameraGroup))
            ExpectOneIsolatedLine(QString::fromStdString(text), "group list");
        // The list keeps its width, and the filter still finds the camera by
        // its group as it came.
        EXPECT_LE(camera_form.comboCameraGroup->sizeHint().width(), 400);
        camera_form.comboCameraGroup->setCurrentIndex(
            camera_form.comboCameraGroup->findData(QString::fromStdString(c.raw), Qt::EditRole));
        EXPECT_EQ(camera_form.table->model()->rowCount(), 1) << "the group filter lost the camera";

        if (c.screenshot)
        {
            QWidget* shown = c.raw.size() > 1000 ? static_cast<QWidget*>(nodes.get())
                             : c.raw.find('\n') != std::string::npos ? static_cast<QWidget*>(cameras.get())
                                                                      : static_cast<QWidget*>(photos.get());
            EXPECT_FALSE(lumivane_gui::SaveScreenshot(shown, c.screenshot).empty());
        }
    }
}
} // namespace
