// The photo table and the recent-photos list over the running program's
// photos: the filter of deleted and hidden photos in both and the switch
// that shows them in the table only, the columns of a first start, a click
// in the list showing a photo where the table needs an activation, and a
// photo still on its camera downloaded when activated.
#include "tables_test_support.h"

#include "app/app_actions.h"
#include "app/app_models.h"
#include "app/display/display_photomenu.h"
#include "app/tables/tables_photo.h"
#include "app/tables/tables_photolist.h"
#include "gui/gui_photoviewer.h"
#include "gui/gui_session.h"
#include "support/support_model_testers.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_state.h"
#include "ui_tables_photo.h"
#include "ui_tables_photolist.h"

#include <QHeaderView>
#include <QImageReader>
#include <QListView>
#include <QScrollBar>
#include <QMainWindow>
#include <QSortFilterProxyModel>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

using namespace orvo;

using lumivane_gui::PhotoViewer;

namespace
{
typedef std::vector<std::string> Names;
const int NAME = 1;
const int NAME_AND_LOCATION = 2;

bool lists(const Names& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

gridcameraselection_t single(gridcamera_t* camera)
{
    gridcameraselection_t selection;
    gridcameraselection_initialise(selection);
    selection.type = GRIDSELECTION_SINGLE;
    selection.camera = camera;
    return selection;
}

// The newest photo of the camera that satisfies the condition, or null.
gridphoto_t* newest_photo(const gridcamera_t* camera, const std::function<bool(const gridphoto_t*)>& condition)
{
    for (u64 i = grid_num_photos(); i-- > 0;)
    {
        gridphoto_t* photo = grid_get_photo(i);
        if (photo && photo->camera == camera && condition(photo))
            return photo;
    }
    return nullptr;
}

class PhotoViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The views' first state (columns, sorting, what was measured) is
        // under test: each case has a program of its own.
        lumivane_gui::SessionSettings settings;
        settings.own = true;
        app = lumivane_gui::StartWithCameras(true, settings);
        ASSERT_NE(app, nullptr);
        tab.reset(new PhotoDBWidget(nullptr));
        list.reset(new PhotoList(nullptr));
        ASSERT_TRUE(tables_test::ShowWindow(tab.get(), 1100, 360));
        ASSERT_TRUE(tables_test::ShowWindow(list.get(), 260, 360));
        // The core's own window (this program has no interface window) with
        // a viewer in its centre, found by the command objects made here.
        viewer = lumivane_gui::InstallPhotoViewer();
        ASSERT_NE(viewer, nullptr);
    }
    void TearDown() override
    {
        tab.reset();
        list.reset();
    }

    Names InTable() const { return tables_test::ColumnTexts(tab->proxy(), NAME); }
    Names InList() const { return tables_test::ColumnTexts(list->proxy(), NAME_AND_LOCATION); }
    // The row of a photo in a view's model, column 0.
    static QModelIndex Row(const QAbstractItemModel* model, const gridphoto_t* photo, int column = 0)
    {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data(Qt::UserRole).value<gridphoto_t*>() == photo)
                return model->index(row, column);
        return QModelIndex();
    }
    // A click on the photo's row in the view.
    static void Click(QAbstractItemView* view, const gridphoto_t* photo, int column)
    {
        const QModelIndex cell = Row(view->model(), photo, column);
        ASSERT_TRUE(cell.isValid());
        view->scrollTo(cell);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(cell).center());
    }
    // Shoots the camera and waits for the photo that satisfies the condition.
    gridphoto_t* Shoot(gridcamera_t* camera, const std::function<bool(const gridphoto_t*)>& condition)
    {
        const u64 before = grid_num_photos();
        gridcameraselection_t selection = single(camera);
        grid_shoot(selection);
        gridcameraselection_release(selection);
        gridphoto_t* photo = nullptr;
        lumivane_gui::TickUntil([&] {
            photo = grid_num_photos() > before ? newest_photo(camera, condition) : nullptr;
            return photo != nullptr;
        });
        EXPECT_NE(photo, nullptr) << "no photo came from the camera";
        return photo;
    }

    Lumivane* app = nullptr;
    std::unique_ptr<PhotoDBWidget> tab;
    std::unique_ptr<PhotoList> list;
    PhotoViewer* viewer = nullptr;
};

TEST_F(PhotoViews, DeletedAndHiddenPhotosLeaveBothViewsAndComeBackInTheTableOnly)
{
    struct location_case_t
    {
        const char* name;
        gridphoto_location_t location;
        bool local;
        bool listed; // while hidden photos are not asked for
    };
    const location_case_t cases[] = {
        {"orphaned", GRIDPHOTO_LOCATION_ORPHANED, false, true},
        {"deleted", GRIDPHOTO_LOCATION_DELETED, true, false},
        {"hidden", GRIDPHOTO_LOCATION_HIDDEN, true, false},
        {"on the camera", GRIDPHOTO_LOCATION_CAMERA, false, true},
        {"on this computer's disk", GRIDPHOTO_LOCATION_LOCAL_DISK, true, true},
        {"on another computer's disk (\"Network\")", GRIDPHOTO_LOCATION_LOCAL_DISK, false, true},
    };
    std::vector<gridphoto_t*> photos;
    for (const location_case_t& c : cases)
        photos.push_back(tables_test::MakePhoto(std::string("filter ") + c.name, GRIDPHOTO_LOCATION_CAMERA, false, true));
    for (size_t i = 0; i < photos.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        ASSERT_NE(photos[i], nullptr);
        const std::string name = std::string("filter ") + cases[i].name;
        EXPECT_TRUE(lists(InTable(), name) && lists(InList(), name)) << "listed on the camera";
        tables_test::MovePhoto(photos[i], cases[i].location, cases[i].local);
        EXPECT_EQ(lists(InTable(), name), cases[i].listed);
        EXPECT_EQ(lists(InList(), name), cases[i].listed);
        tab->form()->checkShowHiddenPhotos->click();
        EXPECT_TRUE(lists(InTable(), name)) << "the table shows every photo while the box is checked";
        EXPECT_EQ(lists(InList(), name), cases[i].listed) << "the list has no such switch";
        tab->form()->checkShowHiddenPhotos->click();
        EXPECT_EQ(lists(InTable(), name), cases[i].listed);
    }
    const QModelIndex network = Row(app->photoModel, photos[5]);
    EXPECT_EQ(network.data().toString(), QStringLiteral("Network"));
    // The list keeps the order in which the grid learned of the photos.
    Names order;
    for (const std::string& name : InList())
        if (name.rfind("filter ", 0) == 0)
            order.push_back(name);
    EXPECT_EQ(order, (Names{"filter orphaned", "filter on the camera", "filter on this computer's disk",
                            "filter on another computer's disk (\"Network\")"}));
}

// A shot of several cameras announces its photos inside one tick, where the
// grid's update runs: they all come into both views by the tick's end, each
// view told once (a row insert per photo made both filter proxies rebuild
// their whole mapping for each), in the order the table is sorted by and
// filtered as photos told one at a time are, their changes within the tick
// included.
TEST_F(PhotoViews, ATicksPhotosComeAtItsEndInOneInsertSortedAndFiltered)
{
    const gridphoto_location_t CAMERA = GRIDPHOTO_LOCATION_CAMERA;
    const gridphoto_location_t DISK = GRIDPHOTO_LOCATION_LOCAL_DISK;
    struct shot_case_t
    {
        const char* name; // announced in this order, which their names do not follow
        gridphoto_location_t location;
        bool local;
        bool moved; // moved to `later` (on this disk if it is one) before the tick ends
        gridphoto_location_t later;
        bool listed;
        const char* shown_as; // column 0
    };
    const shot_case_t cases[] = {
        {"shot m on the camera", CAMERA, false, false, CAMERA, true, "Camera"},
        {"shot c deleted", GRIDPHOTO_LOCATION_DELETED, true, false, CAMERA, false, "Deleted"},
        {"shot x saved within the tick", CAMERA, false, true, DISK, true, "Local Disk"},
        {"shot a hidden", GRIDPHOTO_LOCATION_HIDDEN, true, false, CAMERA, false, "Hidden"},
        {"shot q deleted within the tick", CAMERA, false, true, GRIDPHOTO_LOCATION_DELETED, false, "Deleted"},
        {"shot f on another computer", DISK, false, false, CAMERA, true, "Network"},
        {"shot b on this disk", DISK, true, false, CAMERA, true, "Local Disk"},
    };
    const int count = static_cast<int>(sizeof cases / sizeof cases[0]);
    const auto announce = [&](const std::string& round) {
        std::vector<gridphoto_t*> photos;
        for (const shot_case_t& c : cases)
            photos.push_back(tables_test::MakePhoto(round + c.name, c.location, c.local, true));
        for (size_t i = 0; i < photos.size(); ++i)
            if (photos[i] && cases[i].moved)
                tables_test::MovePhoto(photos[i], cases[i].later, cases[i].later == DISK);
    };
    // The names of the round's photos in a view, in its order.
    const auto round_in = [](const Names& names, const std::string& round) {
        Names found;
        for (const std::string& name : names)
            if (name.rfind(round, 0) == 0)
                found.push_back(name);
        return found;
    };
    const auto expected = [&](const std::string& round, bool all) {
        Names names;
        for (const shot_case_t& c : cases)
            if (all || c.listed)
                names.push_back(round + c.name);
        return names;
    };
    const auto one_tick_with_a_shot = [&](const std::string& round) {
        QSignalSpy model_inserts(app->photoModel, &QAbstractItemModel::rowsInserted);
        QSignalSpy table_inserts(tab->proxy(), &QAbstractItemModel::rowsInserted);
        QSignalSpy list_inserts(list->proxy(), &QAbstractItemModel::rowsInserted);
        const int rows = app->photoModel->rowCount();
        const QMetaObject::Connection shot =
            QObject::connect(app, &Application::tickBegin, [&] { announce(round); });
        app->handleUpdate();
        QObject::disconnect(shot);
        EXPECT_EQ(app->photoModel->rowCount(), rows + count) << "every photo of the tick is a row at its end";
        ASSERT_EQ(model_inserts.count(), 1) << "one insert a tick";
        EXPECT_EQ(model_inserts[0][1].toInt(), rows);
        EXPECT_EQ(model_inserts[0][2].toInt(), rows + count - 1);
        EXPECT_EQ(table_inserts.count(), 1);
        EXPECT_EQ(list_inserts.count(), 1);
        lumivane_gui::Tick(1);
    };

    // Sorted by the date added: in the order announced, after the photos
    // known before; the list in the grid's order.
    one_tick_with_a_shot("first ");
    const Names listed = expected("first ", false);
    const Names table = InTable();
    ASSERT_GE(table.size(), listed.size());
    EXPECT_EQ(Names(table.end() - static_cast<long>(listed.size()), table.end()), listed) << "the newest last";
    EXPECT_EQ(round_in(InList(), "first "), listed);
    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE(cases[i].name);
        const QModelIndex cell = app->photoModel->index(app->photoModel->rowCount() - count + i, 0);
        EXPECT_EQ(cell.data().toString().toStdString(), cases[i].shown_as);
        EXPECT_EQ(cell.sibling(cell.row(), NAME).data().toString().toStdString(), std::string("first ") + cases[i].name);
    }
    // Shown again, the deleted and hidden ones take places among photos
    // added in the same millisecond, where the proxy puts them.
    tab->form()->checkShowHiddenPhotos->click();
    Names all = round_in(InTable(), "first ");
    std::sort(all.begin(), all.end());
    Names every = expected("first ", true);
    std::sort(every.begin(), every.end());
    EXPECT_EQ(all, every);
    EXPECT_EQ(round_in(InList(), "first "), expected("first ", false)) << "the list has no such switch";
    tab->form()->checkShowHiddenPhotos->click();

    // Sorted by name, descending: the next tick's photos take their places
    // among the others by name.
    tab->form()->table->sortByColumn(NAME, Qt::DescendingOrder);
    one_tick_with_a_shot("second ");
    Names both = expected("first ", false);
    const Names second = expected("second ", false);
    both.insert(both.end(), second.begin(), second.end());
    std::sort(both.begin(), both.end(), std::greater<std::string>());
    Names shots;
    for (const std::string& name : InTable())
        if (name.rfind("first shot ", 0) == 0 || name.rfind("second shot ", 0) == 0)
            shots.push_back(name);
    EXPECT_EQ(shots, both);
    EXPECT_EQ(round_in(InList(), "second "), expected("second ", false));
}

// Counts the cells a view asks the size of, to size its columns.
class MeasuringDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    mutable int measured = 0;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++measured;
        return QStyledItemDelegate::sizeHint(option, index);
    }
};

// The columns are sized by their contents from the rows on screen, and from
// one row while the table is not shown (a tab behind another): measuring
// every row of every column whenever photos come would take far longer
// than a tick with thousands of photos.
TEST_F(PhotoViews, TheColumnsAreSizedFromTheRowsOnScreenAndHardlyAnyWhileHidden)
{
    QTableView* table = tab->form()->table;
    MeasuringDelegate* delegate = new MeasuringDelegate(table);
    table->setItemDelegate(delegate);
    const int shown_columns = PHOTOGRIDMODEL_COLUMNS - table->horizontalHeader()->hiddenSectionCount();
    const auto add_photos = [&](const std::string& prefix) {
        for (int i = 0; i < 300; ++i)
            tables_test::MakePhoto(prefix + std::to_string(i), GRIDPHOTO_LOCATION_LOCAL_DISK, true, true);
        lumivane_gui::Tick(2);
    };
    struct visibility_case_t
    {
        const char* name;
        bool shown;
    };
    for (const visibility_case_t& c : {visibility_case_t{"hidden", false}, visibility_case_t{"shown", true}})
    {
        SCOPED_TRACE(c.name);
        tab->setVisible(c.shown);
        lumivane_gui::Tick(2);
        delegate->measured = 0;
        add_photos(std::string("measured ") + c.name + " ");
        const int on_screen = table->viewport()->height() / std::max(1, table->verticalHeader()->defaultSectionSize()) + 2;
        // A few sizings while the photos came, each of at most the rows the
        // table measures.
        const int rows = c.shown ? on_screen : 1;
        EXPECT_LE(delegate->measured, 8 * rows * shown_columns) << "rows measured: far more than " << rows;
        EXPECT_LT(delegate->measured, 300 * shown_columns / 4);
    }
}

TEST_F(PhotoViews, AFirstStartHidesNameAndLocationAndBatchAndSortsByTheDateAdded)
{
    ASSERT_EQ(app->options.photodb_state.num_bytes, 0u);
    QHeaderView* header = tab->form()->table->horizontalHeader();
    const QList<QAction*> columns = tab->columnMenu()->actions();
    ASSERT_EQ(columns.size(), PHOTOGRIDMODEL_COLUMNS);
    const char* const titles[PHOTOGRIDMODEL_COLUMNS] = {"Location", "Name",     "Name and location", "Camera",
                                                        "Batch",    "Size",     "Format",            "Filesize",
                                                        "Captured", "Added"};
    for (int column = 0; column < PHOTOGRIDMODEL_COLUMNS; ++column)
    {
        SCOPED_TRACE(titles[column]);
        const bool hidden = column == 2 || column == 4;
        EXPECT_EQ(columns[column]->text().toStdString(), titles[column]);
        EXPECT_EQ(header->isSectionHidden(column), hidden);
        EXPECT_EQ(columns[column]->isChecked(), !hidden);
    }
    EXPECT_EQ(header->sortIndicatorSection(), 9);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // "Batch" ticked: shown, and the state in the option at once.
    columns[4]->trigger();
    EXPECT_FALSE(header->isSectionHidden(4));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(app->options.photodb_state.data),
                         static_cast<int>(app->options.photodb_state.num_bytes)),
              header->saveState());
    // A tab made with that state shows "Batch" and still hides the other.
    PhotoDBWidget again(nullptr);
    EXPECT_FALSE(again.form()->table->horizontalHeader()->isSectionHidden(4));
    EXPECT_TRUE(again.form()->table->horizontalHeader()->isSectionHidden(2));
}

TEST_F(PhotoViews, AClickInTheListShowsAPhotoWhereTheTableNeedsAnActivation)
{
    // A photo of each camera, saved here.
    gridcameraselection_t all;
    gridcameraselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    grid_shoot(all);
    gridcameraselection_release(all);
    gridcamera_t* camera = tables_test::Camera("TEST 0");
    ASSERT_NE(camera, nullptr);
    gridphoto_t* photo = nullptr;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        photo = newest_photo(camera, [](const gridphoto_t* p) {
            return p->location == GRIDPHOTO_LOCATION_LOCAL_DISK && p->is_local && p->is_image;
        });
        return photo && InList().size() >= 4;
    }));
    const QString name = models_text(photo->computed_name);
    viewer->handleViewPhoto(nullptr);

    // The table: a click selects the row, nothing is shown.
    QTableView* table = tab->form()->table;
    ASSERT_NO_FATAL_FAILURE(Click(table, photo, NAME));
    EXPECT_EQ(tab->actions()->photo(), photo);
    EXPECT_EQ(tab->form()->labelSelection->text(), QStringLiteral("1 photo selected"));
    EXPECT_TRUE(viewer->photoText().isEmpty()) << "selecting in the table shows nothing";
    // Activated (Return on the current row): shown.
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(viewer->photoText().startsWith(name)) << viewer->photoText().toStdString();

    // The list: one click shows it.
    viewer->handleViewPhoto(nullptr);
    ASSERT_NO_FATAL_FAILURE(Click(list->form()->list, photo, NAME_AND_LOCATION));
    EXPECT_EQ(list->actions()->photo(), photo);
    EXPECT_TRUE(viewer->photoText().startsWith(name)) << viewer->photoText().toStdString();
    EXPECT_NE(list->actions(), tab->actions());
    EXPECT_NE(list->actions(), app->actions);

    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(tab.get(), "tables_photos").empty());
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(list.get(), "tables_recent_photos").empty());
}

TEST_F(PhotoViews, APhotoStillOnItsCameraIsDownloadedWhenActivated)
{
    gridcamera_t* camera = tables_test::Camera("TEST 2");
    ASSERT_NE(camera, nullptr);
    gridcameraselection_t selection = single(camera);
    grid_set_property(selection, GRIDPROPERTY_STORAGE, string_make("Card"));
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return tables_test::Value(camera, GRIDPROPERTY_STORAGE) == "Card"; }));
    gridphoto_t* photo = Shoot(camera, [](const gridphoto_t* p) { return p->location == GRIDPHOTO_LOCATION_CAMERA; });
    ASSERT_NE(photo, nullptr);
    EXPECT_FALSE(photo->is_local);

    // A click in the list selects it and shows nothing: it is not here.
    viewer->handleViewPhoto(nullptr);
    ASSERT_NO_FATAL_FAILURE(Click(list->form()->list, photo, NAME_AND_LOCATION));
    EXPECT_EQ(list->actions()->photo(), photo);
    EXPECT_TRUE(viewer->photoText().isEmpty());

    // Activated in the table: downloaded.
    QTableView* table = tab->form()->table;
    const QModelIndex cell = Row(table->model(), photo, NAME);
    ASSERT_TRUE(cell.isValid());
    table->setCurrentIndex(cell);
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] {
        return photo->is_local && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK;
    })) << "the photo was not downloaded";
    EXPECT_EQ(Row(table->model(), photo).data().toString(), QStringLiteral("Local Disk"));

    grid_set_property(selection, GRIDPROPERTY_STORAGE, string_make("Disk"));
    gridcameraselection_release(selection);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return tables_test::Value(camera, GRIDPROPERTY_STORAGE) == "Disk"; }));
}

// The picture's size as its file holds it; empty when it cannot be read.
std::string FileSize(const gridphoto_t* photo)
{
    const QSize size = QImageReader(QString::fromUtf8(photo->local_file.path.str,
                                                      static_cast<int>(photo->local_file.path.length)))
                           .size();
    return size.isValid() ? std::to_string(size.width()) + "x" + std::to_string(size.height()) : std::string();
}

// A saved photo shows its picture's size in the Size column, whether its
// camera saved it at once or it was downloaded later; a photo only on its
// camera, whose size nobody stated, shows none.
TEST_F(PhotoViews, ASavedPhotoShowsItsPictureSize)
{
    const int SIZE = 5;
    QTableView* table = tab->form()->table;
    gridcamera_t* camera = tables_test::Camera("TEST 1");
    ASSERT_NE(camera, nullptr);
    gridphoto_t* saved = Shoot(camera, [](const gridphoto_t* p) { return p->is_local; });
    ASSERT_NE(saved, nullptr);
    ASSERT_FALSE(FileSize(saved).empty());
    EXPECT_TRUE(lumivane_gui::TickUntil([&] {
        return Row(table->model(), saved, SIZE).data().toString().toStdString() == FileSize(saved);
    })) << "shown: " << Row(table->model(), saved, SIZE).data().toString().toStdString() << ", the file's "
        << FileSize(saved);

    gridcameraselection_t selection = single(camera);
    grid_set_property(selection, GRIDPROPERTY_STORAGE, string_make("Card"));
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return tables_test::Value(camera, GRIDPROPERTY_STORAGE) == "Card"; }));
    gridphoto_t* kept = Shoot(camera, [](const gridphoto_t* p) { return p->location == GRIDPHOTO_LOCATION_CAMERA; });
    ASSERT_NE(kept, nullptr);
    lumivane_gui::Tick(2);
    EXPECT_EQ(Row(table->model(), kept, SIZE).data().toString(), QString()) << "on the camera: not known";
    const QModelIndex cell = Row(table->model(), kept, NAME);
    ASSERT_TRUE(cell.isValid());
    table->setCurrentIndex(cell);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return kept->is_local; })) << "the photo was not downloaded";
    EXPECT_TRUE(lumivane_gui::TickUntil([&] {
        return Row(table->model(), kept, SIZE).data().toString().toStdString() == FileSize(kept);
    })) << "downloaded later: shown " << Row(table->model(), kept, SIZE).data().toString().toStdString();
    grid_set_property(selection, GRIDPROPERTY_STORAGE, string_make("Disk"));
    gridcameraselection_release(selection);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return tables_test::Value(camera, GRIDPROPERTY_STORAGE) == "Disk"; }));
}

// The recent list brings each new photo into view while it shows its end;
// a reader who scrolled up to older photos stays there until scrolling back.
TEST_F(PhotoViews, TheRecentListBringsTheNewestPhotoIntoView)
{
    QListView* view = list->form()->list;
    list->resize(260, 90);
    lumivane_gui::Tick(1);
    gridcamera_t* camera = tables_test::Camera("TEST 3");
    ASSERT_NE(camera, nullptr);
    const auto in_view = [&](const gridphoto_t* photo) {
        const QModelIndex row = Row(view->model(), photo, NAME_AND_LOCATION);
        return row.isValid() && view->viewport()->rect().contains(view->visualRect(row));
    };
    gridphoto_t* newest = nullptr;
    for (int shot = 0; shot < 8; ++shot)
    {
        SCOPED_TRACE(shot);
        newest = Shoot(camera, [](const gridphoto_t*) { return true; });
        ASSERT_NE(newest, nullptr);
        lumivane_gui::Tick(1);
        EXPECT_TRUE(in_view(newest)) << "the newest photo is in view";
    }
    ASSERT_GT(view->verticalScrollBar()->maximum(), 0) << "more photos than the list shows";

    // Scrolled up: new photos leave the reader where they are.
    view->scrollToTop();
    const gridphoto_t* first = view->model()->index(0, 0).data(Qt::UserRole).value<gridphoto_t*>();
    for (int shot = 0; shot < 2; ++shot)
    {
        newest = Shoot(camera, [](const gridphoto_t*) { return true; });
        ASSERT_NE(newest, nullptr);
        lumivane_gui::Tick(1);
        EXPECT_EQ(view->verticalScrollBar()->value(), 0);
        EXPECT_FALSE(in_view(newest));
        EXPECT_TRUE(in_view(first));
    }
    // Back at the end: it follows again.
    view->scrollToBottom();
    newest = Shoot(camera, [](const gridphoto_t*) { return true; });
    ASSERT_NE(newest, nullptr);
    lumivane_gui::Tick(1);
    EXPECT_TRUE(in_view(newest));
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(list.get(), "tables_recent_photos_newest").empty());
}

// A burst of shots while the table shows older photos: the photos come
// below the rows on screen, in the order they came, and neither their rows
// nor their downloads repaint a row the table shows or lose its selection;
// the scroll bar reaches them.
TEST_F(PhotoViews, ABurstBelowTheRowsOnScreenRepaintsNoneOfThemAndKeepsTheSelection)
{
    QTableView* table = tab->form()->table;
    for (int i = 0; i < 40; ++i)
        tables_test::MakePhoto("older " + std::to_string(i), GRIDPHOTO_LOCATION_LOCAL_DISK, true, true);
    lumivane_gui::Tick(2);
    table->scrollToTop();
    table->selectRow(1);
    const gridphoto_t* selected = tab->actions()->photo();
    ASSERT_NE(selected, nullptr);
    lumivane_gui::Tick(2);
    const int rows = table->model()->rowCount();
    ASSERT_LT(table->rowAt(table->viewport()->height() - 1), rows - 1) << "rows below the screen";
    tables_test::PaintRecorder painted;
    table->viewport()->installEventFilter(&painted);

    std::vector<gridphoto_t*> burst;
    const int BURST = 64;
    // The photos announced in one tick, then saved in the next.
    for (int step = 0; step < 2; ++step)
    {
        SCOPED_TRACE(step == 0 ? "announced" : "saved");
        const QMetaObject::Connection shot = QObject::connect(app, &Application::tickBegin, [&] {
            if (step == 0)
                for (int i = 0; i < BURST; ++i)
                    burst.push_back(tables_test::MakePhoto("burst " + std::to_string(100 + i),
                                                           GRIDPHOTO_LOCATION_CAMERA, false, true));
            else
                for (gridphoto_t* photo : burst)
                    tables_test::MovePhoto(photo, GRIDPHOTO_LOCATION_LOCAL_DISK, true);
        });
        lumivane_gui::Tick(1);
        QObject::disconnect(shot);
        lumivane_gui::Tick(1);
        EXPECT_EQ(painted.paints, 0) << "repainted " << painted.painted.boundingRect().height() << " pixels' height";
    }
    ASSERT_EQ(table->model()->rowCount(), rows + BURST);
    EXPECT_EQ(tab->actions()->photo(), selected);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(tab->form()->labelSelection->text(), QStringLiteral("1 photo selected"));
    Names names;
    for (const gridphoto_t* photo : burst)
        names.push_back(models_text(photo->computed_name).toStdString());
    const Names shown = InTable();
    EXPECT_EQ(Names(shown.end() - BURST, shown.end()), names) << "the newest last, in the order they came";
    table->scrollToBottom();
    lumivane_gui::Tick(1);
    const QModelIndex newest = Row(table->model(), burst.back());
    ASSERT_TRUE(newest.isValid());
    EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(newest)));
    EXPECT_EQ(newest.data().toString(), QStringLiteral("Local Disk"));
}

// Whether a filter over the photo model holds each row its filter passes
// exactly once (every row when hidden photos are shown, else those not
// Deleted nor Hidden), in its sort order.
std::string FilterHolds(const QSortFilterProxyModel* proxy, bool hidden_shown)
{
    const QAbstractItemModel* source = proxy->sourceModel();
    std::set<int> mapped;
    for (int row = 0; row < proxy->rowCount(); ++row)
    {
        const QModelIndex at = proxy->mapToSource(proxy->index(row, 0));
        if (!at.isValid() || !mapped.insert(at.row()).second)
            return "row " + std::to_string(row) + " maps to no row or to one twice";
        const gridphoto_t* photo = at.data(Qt::UserRole).value<gridphoto_t*>();
        if (photo != grid_get_photo(u64(at.row())))
            return "row " + std::to_string(row) + " is not its record";
        if (row > 0 && proxy->sortColumn() >= 0)
        {
            const QModelIndex before = proxy->mapToSource(proxy->index(row - 1, proxy->sortColumn()));
            const QModelIndex here = proxy->mapToSource(proxy->index(row, proxy->sortColumn()));
            // Every column the cases sort by is a text.
            const int compared = QString::compare(here.data().toString(), before.data().toString(), Qt::CaseSensitive);
            const bool wrong = proxy->sortOrder() == Qt::AscendingOrder ? compared < 0 : compared > 0;
            if (wrong)
                return "row " + std::to_string(row) + " is out of order";
        }
    }
    int passing = 0;
    for (int row = 0; row < source->rowCount(); ++row)
    {
        const gridphoto_t* photo = grid_get_photo(u64(row));
        passing += hidden_shown || (photo->location != GRIDPHOTO_LOCATION_DELETED &&
                                    photo->location != GRIDPHOTO_LOCATION_HIDDEN);
    }
    if (passing != proxy->rowCount())
        return std::to_string(proxy->rowCount()) + " rows where " + std::to_string(passing) + " pass";
    return "";
}

// Another computer's photos among others, turned Deleted and given back
// past the budget, in runs of rows the cases lay out, under each sort and
// filter of the table: the photo model loses one run of rows per signal,
// its rows stay the grid's table, both views hold exactly the rows their
// filters pass in their order, Qt's model tester finds nothing wrong, and
// the table's selection and its Actions let go of what went and keep the
// rest.
TEST_F(PhotoViews, AGiveBackOfAnotherComputersPhotosLeavesBothViewsExactRunByRun)
{
    struct giveback_case_t
    {
        const char* name;
        std::function<bool(int)> goes; // the photo of that row is the going computer's
        bool hidden_shown;             // the table's "Show hidden photos"
        int sort_column;
        Qt::SortOrder order;
    };
    // Few: Qt's model tester reads every cell of a model at each signal.
    const int PHOTOS = 120;
    const int ADDED = 9;
    const giveback_case_t cases[] = {
        {"the oldest rows, Deleted photos hidden", [](int row) { return row < 72; }, false, ADDED,
         Qt::AscendingOrder},
        {"every other row, Deleted photos shown", [](int row) { return row % 2 == 0; }, true, ADDED,
         Qt::AscendingOrder},
        {"shots of 7, shown, the table by name backwards", [](int row) { return (row / 7) % 2 == 1; }, true, NAME,
         Qt::DescendingOrder},
        {"the first and the last row, shown", [](int row) { return row == 0 || row == PHOTOS - 1; }, true, ADDED,
         Qt::AscendingOrder},
    };
    QTableView* table = tab->form()->table;
    gridnode_t* going = grid_find_node(string_make("198.51.100.31"));
    gridnode_t* staying = grid_find_node(string_make("198.51.100.32"));
    ASSERT_TRUE(going && staying);
    int serial = 0;
    for (const giveback_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (tab->form()->checkShowHiddenPhotos->isChecked() != c.hidden_shown)
            tab->form()->checkShowHiddenPhotos->click();
        table->sortByColumn(c.sort_column, c.order);
        // The names are the rows shuffled, so that a sort by name scatters
        // each run of rows.
        std::vector<gridphoto_t*> theirs, others;
        for (int row = 0; row < PHOTOS; ++row)
        {
            const std::string key = "giveback " + std::to_string((serial++ * 7919) % 100003);
            gridphoto_t* photo = tables_test::MakePhoto(key, GRIDPHOTO_LOCATION_LOCAL_DISK, false, true);
            ASSERT_NE(photo, nullptr);
            gridnode_link_photo(c.goes(row) ? going : staying, photo);
            (c.goes(row) ? theirs : others).push_back(photo);
        }
        lumivane_gui::Tick(1);
        lumivane_test::ModelTesters testers({app->photoModel, tab->proxy(), list->proxy()});
        // Selected in the table: a photo that goes and one that stays.
        table->clearSelection();
        if (c.hidden_shown)
        {
            for (gridphoto_t* photo : {theirs.front(), others.front()})
            {
                const QModelIndex row = Row(table->model(), photo);
                ASSERT_TRUE(row.isValid());
                table->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            ASSERT_EQ(tab->actions()->photoSelection().photos.count, 2u);
        }
        for (gridphoto_t* photo : theirs)
        {
            photo->location = GRIDPHOTO_LOCATION_DELETED;
            gridtask_photo_updated(photo);
        }
        lumivane_gui::Tick(1);
        // Their rows' runs in the photo model, which each go in one signal.
        int runs = 0;
        for (int row = 0; row < app->photoModel->rowCount(); ++row)
        {
            const gridphoto_t* photo = grid_get_photo(u64(row));
            runs += photo->node == going && (row == 0 || grid_get_photo(u64(row - 1))->node != going);
        }
        QSignalSpy removed(app->photoModel, &QAbstractItemModel::rowsRemoved);
        const u64 before = grid_num_photos();
        const u64 budget = grid.deleted_budget;
        grid.deleted_budget = 1;
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return grid_num_photos() == before - theirs.size(); }));
        grid.deleted_budget = budget;
        lumivane_gui::Tick(1);

        EXPECT_EQ(removed.count(), runs) << "one signal a run of rows";
        EXPECT_EQ(going->photos.count, 0u);
        ASSERT_EQ(app->photoModel->rowCount(), int(grid_num_photos()));
        for (int row = 0; row < app->photoModel->rowCount(); ++row)
            ASSERT_EQ(app->photoModel->index(row, 0).data(Qt::UserRole).value<gridphoto_t*>(),
                      grid_get_photo(u64(row)))
                << row;
        EXPECT_EQ(FilterHolds(tab->proxy(), c.hidden_shown), "") << "the table";
        EXPECT_EQ(FilterHolds(list->proxy(), false), "") << "the list";
        EXPECT_EQ(lumivane_test::ModelTesters::Failures(), std::vector<std::string>{});
        if (c.hidden_shown)
        {
            const QModelIndexList rows = table->selectionModel()->selectedRows(0);
            ASSERT_EQ(rows.size(), 1) << "the selection keeps the photo that stays";
            EXPECT_EQ(rows[0].data(Qt::UserRole).value<gridphoto_t*>(), others.front());
            EXPECT_EQ(tab->actions()->photo(), others.front()) << "the tab's Actions follow the selection";
            EXPECT_EQ(tab->form()->labelSelection->text(), QStringLiteral("1 photo selected"));
        }
    }
    // The photo that stays selected, among the others that stay.
    const QModelIndexList selected = table->selectionModel()->selectedRows(0);
    if (!selected.isEmpty())
        table->scrollTo(selected.first(), QAbstractItemView::PositionAtCenter);
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(tab.get(), "tables_photo_after_give_back").empty());
    table->sortByColumn(ADDED, Qt::AscendingOrder);
}
} // namespace
