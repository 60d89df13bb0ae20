// The window the program makes shows the photo, camera and network tables
// on their tabs, and the recent-photos, camera-presets and filename-options
// panels in docks; pictured with four cameras that have shot.
#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/mainwindow/mainwindow_window.h"
#include "app/mainwindow/mainwindow_create.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_filename.h"
#include "app/tables/tables_node.h"
#include "app/tables/tables_photo.h"
#include "app/tables/tables_photolist.h"
#include "app/tables/tables_presets.h"
#include "orvo/grid/grid_state.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QLabel>
#include <QTableView>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTest>

using namespace orvo;

namespace
{
// Registering at static initialisation, before any test starts the session, makes the program
// build its window with mainwindow_create; the comma expression yields true so the call can run as
// a namespace-scope initialiser.
[[maybe_unused]] const bool window_named = (Lumivane::setMainWindowFactory(mainwindow_create), true);

// Finds a dock by object name, checks its title and returns its widget cast to Panel. The result
// is null when the dock is missing or holds another type. It uses EXPECT, since gtest's fatal
// ASSERT only works in functions returning void.
template <typename Panel>
Panel* docked(QMainWindow* window, const char* name, const char* title)
{
    QDockWidget* dock = window->findChild<QDockWidget*>(QLatin1String(name));
    EXPECT_NE(dock, nullptr) << name;
    if (!dock)
        return nullptr;
    EXPECT_EQ(dock->windowTitle(), QLatin1String(title));
    return qobject_cast<Panel*>(dock->widget());
}
} // namespace

TEST(MainWindowTables, TheWindowShowsTheTablesAndTheirDocks)
{
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    // qobject_cast gives null unless the factory above built the window.
    MainWindow* window = qobject_cast<MainWindow*>(app->mainWindow);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(docked<PresetControls>(window, "dockPresetControls", "Camera Presets"), nullptr);
    EXPECT_NE(docked<FilenameOptions>(window, "dockFilenameOptions", "Filename Options"), nullptr);
    PhotoList* recent = docked<PhotoList>(window, "dockPhotoList", "Recent Photos");
    ASSERT_NE(recent, nullptr);

    QTabWidget* tabs = window->mainWidget()->tabs();
    struct tab_t
    {
        const char* title;
        std::function<bool(QWidget*)> is;
    };
    // Each page holds its table, once.
    const tab_t expected[] = {
        {"Photos", [](QWidget* w) { return w->findChildren<PhotoDBWidget*>().size() == 1; }},
        {"Cameras", [](QWidget* w) { return w->findChildren<CameraDBWidget*>().size() == 1; }},
        {"Network", [](QWidget* w) { return w->findChildren<NodeDBWidget*>().size() == 1; }},
    };
    // These pages are remembered for the screenshot and for the selection labels checked further
    // down.
    QWidget* cameras = nullptr;
    QWidget* photos = nullptr;
    for (const tab_t& tab : expected)
    {
        SCOPED_TRACE(tab.title);
        // Tabs are matched by title, not position; if a title repeats, the last match wins, and -1
        // fails the ASSERT below.
        int found = -1;
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QLatin1String(tab.title))
                found = i;
        ASSERT_GE(found, 0);
        EXPECT_TRUE(tab.is(tabs->widget(found)));
        // The pages are picked by the table they contain, so they stay found even if their titles
        // change.
        if (tabs->widget(found)->findChild<CameraDBWidget*>())
            cameras = tabs->widget(found);
        if (tabs->widget(found)->findChild<PhotoDBWidget*>())
            photos = tabs->widget(found);
    }

    // 1280 is the screen width the frame is later held to.
    window->resize(1280, 860);
    window->show();
    window->raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    // Every camera shoots at once, so four connected cameras should list at least four recent
    // photos.
    app->actions->cameraMultiShoot();
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return recent->proxy()->rowCount() >= 4; }))
        << recent->proxy()->rowCount() << " photos listed";
    tabs->setCurrentWidget(cameras);
    lumivane_gui::Tick(3);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(window, "mainwindow_with_tables").empty());

    // The selection labels show their whole text on a screen 1280 wide with
    // the naming and preset panels open beside the tables, and the window
    // still fits it.
    for (const char* name : {"dockPresetControls", "dockFilenameOptions"})
    {
        QDockWidget* dock = window->findChild<QDockWidget*>(QLatin1String(name));
        ASSERT_NE(dock, nullptr) << name;
        // Showing both docks squeezes the tables, which is the case the label widths must survive.
        dock->show();
    }
    lumivane_gui::Tick(2);
    // frameGeometry includes the window frame, so the whole window, decorations too, must fit 1280
    // pixels.
    EXPECT_LE(window->frameGeometry().width(), 1280);
    CameraDBWidget* camera_tab = cameras->findChild<CameraDBWidget*>();
    // photos is only set when a page held a photo table, so it is checked before use.
    ASSERT_NE(photos, nullptr);
    PhotoDBWidget* photo_tab = photos->findChild<PhotoDBWidget*>();
    ASSERT_NE(camera_tab, nullptr);
    ASSERT_NE(photo_tab, nullptr);
    QTableView* camera_table = camera_tab->findChild<QTableView*>(QStringLiteral("table"));
    QTableView* photo_table = photo_tab->findChild<QTableView*>(QStringLiteral("table"));
    ASSERT_NE(camera_table, nullptr);
    ASSERT_NE(photo_table, nullptr);
    struct Label
    {
        const char* name;
        QWidget* page;
        QTableView* table;
        int rows; // selected
        const char* text;
    } labels[] = {
        {"no camera", cameras, camera_table, 0, "No cameras selected"},
        {"four cameras", cameras, camera_table, 4, "4 cameras selected"},
        {"no photo", photos, photo_table, 0, "No photos selected"},
        {"four photos", photos, photo_table, 4, "4 photos selected"},
    };
    for (const Label& l : labels)
    {
        SCOPED_TRACE(l.name);
        tabs->setCurrentWidget(l.page);
        // Clearing first means exactly rows 0 to rows-1 end up selected, each as a whole row.
        l.table->clearSelection();
        for (int row = 0; row < l.rows; ++row)
            l.table->selectionModel()->select(l.table->model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The ticks let the page refresh its label from the new selection.
        lumivane_gui::Tick(2);
        QLabel* label = l.page->findChild<QLabel*>(QStringLiteral("labelSelection"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), l.text);
        // horizontalAdvance is the width the text needs in the label's font; a narrower contents
        // rect means the text is cut off.
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
            << "cut off at " << label->contentsRect().width() << " pixels";
        // Each case leaves its table unselected, so the next case and the final screenshot start
        // from no selection.
        l.table->clearSelection();
    }
    tabs->setCurrentWidget(cameras);
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(window, "mainwindow_cameras_tab").empty());
}
