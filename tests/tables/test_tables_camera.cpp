// The camera table over the running program's simulated cameras: the absent
// and group filters, the setting editor (its list, a pick reaching the
// camera, a list filled and dropped open once), the header state through an
// options save and reload and against bytes it cannot use, the selection
// label, and the tab as it looks.
#include "tables_test_support.h"

#include "app/app_actions.h"
#include "app/app_dialog.h"
#include "app/app_models.h"
#include "app/app_outsidetext.h"
#include "app/display/display_cameramenu.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_node.h"
#include "gui/gui_session.h"
// The camera layer has a member named "slots", which Qt defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_processor.h"
#pragma pop_macro("slots")
#include "orvo/colour/colour_orientation.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"
#include "ui_tables_camera.h"
#include "ui_tables_node.h"

#include <QComboBox>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace orvo;
using tables_test::StatusGuard;

namespace
{
typedef std::vector<std::string> Names;
const Names ALL = {"TEST 0", "TEST 1", "TEST 2", "TEST 3"};
const int NAME = CAMERAGRIDMODEL_COLUMN_NAME;

// Counts the times a widget is shown.
class ShowCounter : public QObject
{
public:
    int shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shown;
        return false;
    }
};

class CameraTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = lumivane_gui::StartWithCameras(true);
        ASSERT_NE(app, nullptr);
        tab.reset(new CameraDBWidget(nullptr));
        ui = tab->form();
        ASSERT_TRUE(tables_test::ShowWindow(tab.get(), 1200, 420));
    }
    void TearDown() override { tab.reset(); }

    // The names the table lists, in its order.
    Names Listed() const { return tables_test::ColumnTexts(tab->groupFilter(), NAME); }
    // A camera's group set as the Group cell's editor commits it.
    void SetGroup(const char* name, const char* group)
    {
        const QModelIndex cell = Cell(name, CAMERAGRIDMODEL_COLUMN_GROUP);
        ASSERT_TRUE(cell.flags() & Qt::ItemIsEditable);
        ASSERT_TRUE(ui->table->model()->setData(cell, QString::fromUtf8(group), Qt::EditRole));
    }
    // The table's index of a camera's cell in that column.
    QModelIndex Cell(const char* name, int column) const
    {
        QAbstractItemModel* model = ui->table->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, NAME).data().toString() == QLatin1String(name))
                return model->index(row, column);
        return QModelIndex();
    }

    Lumivane* app = nullptr;
    std::unique_ptr<CameraDBWidget> tab;
    Ui_CameraDBWidget* ui = nullptr;
};

TEST_F(CameraTable, AbsentCamerasAreHiddenUntilAskedForAndNoOtherStatusIs)
{
    EXPECT_EQ(Listed(), ALL) << "sorted by name at first";
    struct status_case_t
    {
        const char* name;
        gridcamera_status_t status;
        bool listed_unless_asked;
    };
    const status_case_t cases[] = {
        {"absent: the only status hidden", GRIDCAMERA_STATUS_ABSENT, false},
        {"lost: still listed", GRIDCAMERA_STATUS_LOST, true},
        {"disconnected", GRIDCAMERA_STATUS_DISCONNECTED, true},
        {"busy", GRIDCAMERA_STATUS_BUSY, true},
        {"error", GRIDCAMERA_STATUS_ERROR, true},
    };
    for (const status_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        StatusGuard guard(tables_test::Camera("TEST 2"), c.status);
        const Names without = {"TEST 0", "TEST 1", "TEST 3"};
        EXPECT_EQ(Listed(), c.listed_unless_asked ? ALL : without);
        ui->checkShowAbsentCameras->click();
        EXPECT_EQ(Listed(), ALL) << "every camera while the box is checked";
        ui->checkShowAbsentCameras->click();
        EXPECT_EQ(Listed(), c.listed_unless_asked ? ALL : without);
    }
    EXPECT_EQ(Listed(), ALL);
}

TEST_F(CameraTable, TheGroupFilterActsOnlyWhileCheckedAndMatchesPartOfTheGroup)
{
    QComboBox* groups = ui->comboCameraGroup;
    const auto choose = [&](const char* group) { groups->setCurrentIndex(groups->findText(QLatin1String(group))); };
    struct step_t
    {
        const char* name;
        std::function<void()> act;
        Names listed;
        bool list_enabled;
    };
    const step_t steps[] = {
        {"no group yet", [] {}, ALL, false},
        // The group list's model refreshes and its first group becomes its
        // current text: nobody asked for a group, so no camera goes.
        {"groups appear while the box is unchecked",
         [&] {
             SetGroup("TEST 0", "Studio");
             SetGroup("TEST 1", "Studio B");
             SetGroup("TEST 2", "studio");
             ASSERT_TRUE(lumivane_gui::TickUntil([&] {
                 return tables_test::ColumnTexts(tab->groupFilter(), CAMERAGRIDMODEL_COLUMN_GROUP) ==
                        Names{"Studio", "Studio B", "studio", ""};
             }));
             EXPECT_EQ(groups->currentText(), QStringLiteral("Studio"));
         },
         ALL, false},
        {"checked with Studio: Studio B contains it, studio does not", [&] { ui->checkFilterByGroup->click(); },
         Names({"TEST 0", "TEST 1"}), true},
        {"Studio B chosen", [&] { choose("Studio B"); }, Names{"TEST 1"}, true},
        {"unchecked: every camera again", [&] { ui->checkFilterByGroup->click(); }, ALL, false},
        {"another group chosen while unchecked changes nothing", [&] { choose("studio"); }, ALL, false},
        {"checked again: the group shown applies", [&] { ui->checkFilterByGroup->click(); }, Names{"TEST 2"},
         true},
    };
    for (const step_t& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(Listed(), step.listed);
        EXPECT_EQ(groups->isEnabled(), step.list_enabled);
    }
    lumivane_gui::SaveScreenshot(tab.get(), "tables_cameras_group_filter");
    // The groups go again (the model refuses an empty text).
    ui->checkFilterByGroup->click();
    for (const char* name : {"TEST 0", "TEST 1", "TEST 2"})
    {
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        selection.type = GRIDSELECTION_SINGLE;
        selection.camera = tables_test::Camera(name);
        grid_set_camera_group(selection, empty_str);
        gridcameraselection_release(selection);
    }
}

TEST_F(CameraTable, TheEditorListsTheRangeAndAPickSetsTheColumnsProperty)
{
    struct edit_case_t
    {
        const char* name;
        int column;
        gridproperty_type_t property;
        const char* pick;
    };
    // Columns 17 to 19 run WB, Focus, Drive where the properties run
    // Focus, Drive, WB.
    const edit_case_t cases[] = {
        {"aperture", 10, GRIDPROPERTY_APERTURE, "5.5"},
        {"white balance in column 17", 17, GRIDPROPERTY_WHITEBALANCE, "Cloudy"},
        {"focus mode in column 18", 18, GRIDPROPERTY_FOCUSMODE, "AI Servo"},
        {"drive mode in column 19", 19, GRIDPROPERTY_DRIVEMODE, "Continuous"},
    };
    gridcamera_t* camera = tables_test::Camera("TEST 1");
    ASSERT_NE(camera, nullptr);
    for (const edit_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const gridproperty_t& property = camera->properties.properties[c.property];
        ASSERT_TRUE(property.is_writeable);
        const QModelIndex cell = Cell("TEST 1", c.column);
        ASSERT_TRUE(cell.isValid());
        ASSERT_TRUE(cell.flags() & Qt::ItemIsEditable);
        // Every edit trigger is on: the cell made current opens its editor.
        ui->table->setCurrentIndex(cell);
        QComboBox* editor = qobject_cast<QComboBox*>(ui->table->indexWidget(cell));
        ASSERT_NE(editor, nullptr) << "making the cell current opens a list";
        ShowCounter popups;
        QPointer<QWidget> popup = editor->view()->window();
        popup->installEventFilter(&popups);
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return editor->view()->isVisible(); })) << "dropped open at once";

        Names listed;
        for (int i = 0; i < editor->count(); ++i)
            listed.push_back(editor->itemText(i).toStdString());
        Names range;
        for (u64 i = 0; i < property.range.strings.count; ++i)
            range.push_back(models_text(property.range.strings.data[i]).toStdString());
        EXPECT_EQ(listed, range);
        EXPECT_EQ(editor->currentText().toStdString(), tables_test::Value(camera, c.property)) << "the value selected";
        EXPECT_TRUE(editor->isEnabled());

        // The user moves to an entry of the open list and presses Return.
        const int row = editor->findText(QLatin1String(c.pick));
        ASSERT_GE(row, 0);
        QAbstractItemView* list = editor->view();
        list->setCurrentIndex(list->model()->index(row, editor->modelColumn()));
        QTest::keyClick(list, Qt::Key_Return);
        // The commit changed the cell while the editor was open: the list
        // was not filled and dropped open a second time.
        EXPECT_EQ(popups.shown, 0) << "the list shown again after the pick";
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return !ui->table->indexWidget(cell); })) << "closed after the pick";
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return tables_test::Value(camera, c.property) == c.pick; }))
            << "the camera holds " << tables_test::Value(camera, c.property);
        EXPECT_TRUE(popup.isNull() || !popup->isVisible());
    }
}

// A camera's setting values are outside texts (another computer's camera
// brings its own): the setting list shows each as one plain line, cut and
// without the controls that would break or reorder it, and each entry keeps
// the value whole, as the camera gave it, for the pick to send.
TEST_F(CameraTable, ASettingListShowsTheCamerasValuesAsPlainLinesAndTakesThemWhole)
{
    gridcamera_t* camera = tables_test::Camera("TEST 1");
    ASSERT_NE(camera, nullptr);
    int column = -1;
    for (int c = CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY; c <= CAMERAGRIDMODEL_COLUMN_LAST_PROPERTY; ++c)
        if (cameragridmodel_column_property(c) == GRIDPROPERTY_ISO)
            column = c;
    ASSERT_GE(column, 0);
    const std::vector<std::string> values = {
        "100",
        "x\n[03:30:00.000   Camera    Error] forged",
        "evil\u202Etxt.exe unclosed override",
        "\u05e9\u05dc\u05d5\u05dd 400",
        std::string(300, '8'),
        "<b>1600</b>",
    };
    gridproperty_t& iso = camera->properties.properties[GRIDPROPERTY_ISO];
    stringarray_clear(iso.range);
    for (const std::string& value : values)
        ASSERT_TRUE(stringarray_append(iso.range, string_make(value.c_str())));
    iso.value_index = 1;
    gridproperty_update_value(iso);
    version_bump(iso.range_stamp);
    version_bump(iso.value_stamp);
    grid_notify_property_updated(camera, gridproperty_value_bit(GRIDPROPERTY_ISO) |
                                             gridproperty_range_bit(GRIDPROPERTY_ISO));
    lumivane_gui::Tick(2);

    const QModelIndex cell = Cell("TEST 1", column);
    ASSERT_TRUE(cell.isValid());
    ui->table->setCurrentIndex(cell);
    QComboBox* editor = qobject_cast<QComboBox*>(ui->table->indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return editor->view()->isVisible(); }));
    ASSERT_EQ(editor->count(), static_cast<int>(values.size()));
    for (int i = 0; i < editor->count(); ++i)
    {
        SCOPED_TRACE(values[i].substr(0, 40));
        const QString shown = editor->itemText(i);
        EXPECT_EQ(shown, outsidetext_line(QString::fromStdString(values[i])));
        EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
        EXPECT_FALSE(shown.contains(QChar(0x202E)));
        EXPECT_LE(shown.size(), OUTSIDETEXT_MAX_CHARACTERS + 2);
        EXPECT_EQ(outsidetext_item(editor, i).toStdString(), values[i]) << "the value whole";
    }
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(editor->view(), "tables_outside_setting_list").empty());

    // The right-to-left value is shown isolated, so that it cannot move
    // what is drawn beside it; its entry's value stays as the camera gave it.
    EXPECT_EQ(editor->itemText(3).front(), OUTSIDETEXT_FSI);
    EXPECT_EQ(editor->itemText(3).back(), OUTSIDETEXT_PDI);
    QTest::keyClick(editor->view(), Qt::Key_Escape);
}

TEST_F(CameraTable, AnEditorOfACameraThatIsNotConnectedIsEmptyAndDisabled)
{
    QModelIndex cell = Cell("TEST 3", 11);
    ASSERT_TRUE(cell.isValid());
    CameraDBDelegate* delegate = qobject_cast<CameraDBDelegate*>(ui->table->itemDelegateForColumn(11));
    ASSERT_NE(delegate, nullptr);
    StatusGuard guard(tables_test::Camera("TEST 3"), GRIDCAMERA_STATUS_DISCONNECTED);
    EXPECT_FALSE(cell.flags() & Qt::ItemIsEditable) << "the model offers no editor";
    // Should an editor be open when the camera goes: nothing to pick.
    std::unique_ptr<QWidget> editor(delegate->createEditor(ui->table->viewport(), QStyleOptionViewItem(), cell));
    QComboBox* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(combo, nullptr);
    combo->addItem(QStringLiteral("stale"));
    delegate->setEditorData(combo, cell);
    EXPECT_EQ(combo->count(), 0);
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_FALSE(combo->view()->isVisible());
    // The setting delegates sit on columns 10 to 21 only.
    EXPECT_EQ(qobject_cast<CameraDBDelegate*>(ui->table->itemDelegateForColumn(9)), nullptr);
    EXPECT_NE(qobject_cast<CameraDBDelegate*>(ui->table->itemDelegateForColumn(21)), nullptr);
    EXPECT_EQ(qobject_cast<CameraDBDelegate*>(ui->table->itemDelegateForColumn(22)), nullptr);
}

TEST_F(CameraTable, TheSelectionLabelCountsTheSelectedRows)
{
    struct selection_case_t
    {
        Names selected;
        const char* label;
    };
    const selection_case_t cases[] = {
        {{}, "No cameras selected"},
        {{"TEST 2"}, "1 camera selected"},
        {{"TEST 0", "TEST 1", "TEST 3"}, "3 cameras selected"},
        {{}, "No cameras selected"},
    };
    EXPECT_EQ(ui->labelSelection->text(), QStringLiteral("No cameras selected"));
    for (const selection_case_t& c : cases)
    {
        SCOPED_TRACE(c.label);
        ui->table->clearSelection();
        for (const std::string& name : c.selected)
            ui->table->selectionModel()->select(Cell(name.c_str(), NAME),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        EXPECT_EQ(ui->labelSelection->text().toStdString(), c.label);
        EXPECT_EQ(ui->labelSelection->textFormat(), Qt::PlainText);
    }
    // The selection is the tab's own, for its camera menu.
    ui->table->selectionModel()->select(Cell("TEST 2", NAME), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(tab->actions()->camera(), tables_test::Camera("TEST 2"));
    EXPECT_NE(tab->actions(), app->actions);
    EXPECT_EQ(ui->buttonCamera->menu(), tab->cameraMenu());
}

TEST_F(CameraTable, FormatAndTheClockCommandsReachEveryCamera)
{
    // Format opens its guarded dialog without waiting; nothing is formatted
    // before both confirmations.
    ui->buttonFormat->click();
    FormatDialog* format = tab->findChild<FormatDialog*>();
    ASSERT_NE(format, nullptr);
    EXPECT_TRUE(format->isVisible()) << "shown, and the click returned";
    format->reject();

    // The clock menu's two commands act on every camera.
    ASSERT_EQ(ui->buttonClocks->menu(), tab->clockMenu());
    const QList<QAction*> clocks = tab->clockMenu()->actions();
    ASSERT_EQ(clocks.size(), 2);
    EXPECT_EQ(clocks[0]->text(), QStringLiteral("Check camera clocks"));
    EXPECT_EQ(clocks[1]->text(), QStringLiteral("Synchronise to local time"));
    struct clock_case_t
    {
        int entry;
        CameraRequest::Type request;
    };
    for (const clock_case_t& c : {clock_case_t{0, CameraRequest::QueryTime}, clock_case_t{1, CameraRequest::SetTime}})
    {
        SCOPED_TRACE(clocks[c.entry]->text().toStdString());
        const int before = CameraProcessor::GetRequestCount(c.request);
        clocks[c.entry]->trigger();
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return CameraProcessor::GetRequestCount(c.request) > before; }));
    }
    EXPECT_EQ(CameraProcessor::GetRequestCount(CameraRequest::Format), 0);
}

TEST_F(CameraTable, TheHeaderStateSurvivesAnOptionsSaveAndReload)
{
    QHeaderView* header = ui->table->horizontalHeader();
    // The default: every column in model order, sorted by name.
    EXPECT_EQ(header->hiddenSectionCount(), 0);
    EXPECT_EQ(header->sortIndicatorSection(), NAME);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    for (int column = 0; column < CAMERAGRIDMODEL_COLUMNS; ++column)
        EXPECT_EQ(header->visualIndex(column), column);

    // "Serial" unticked: hidden at once, and in the option at once.
    QList<QAction*> columns = tab->columnMenu()->actions();
    ASSERT_EQ(columns.size(), CAMERAGRIDMODEL_COLUMNS);
    EXPECT_EQ(columns[5]->text(), QStringLiteral("Serial"));
    columns[5]->trigger();
    EXPECT_TRUE(header->isSectionHidden(5));
    const QByteArray stored(reinterpret_cast<const char*>(app->options.cameradb_state.data),
                            static_cast<int>(app->options.cameradb_state.num_bytes));
    EXPECT_EQ(stored, header->saveState());
    // A move and a sort reach the option when the tab goes.
    header->moveSection(header->visualIndex(23), 0);
    ui->table->sortByColumn(12, Qt::DescendingOrder);
    tab.reset();

    options_save();
    memorybuffer_set(app->options.cameradb_state, nullptr, 0);
    ASSERT_TRUE(options_load());
    ASSERT_GT(app->options.cameradb_state.num_bytes, 0u);

    CameraDBWidget again(nullptr);
    QHeaderView* restored = again.form()->table->horizontalHeader();
    EXPECT_TRUE(restored->isSectionHidden(5));
    EXPECT_EQ(restored->hiddenSectionCount(), 1);
    EXPECT_EQ(restored->logicalIndex(0), 23);
    EXPECT_EQ(restored->sortIndicatorSection(), 12);
    EXPECT_EQ(restored->sortIndicatorOrder(), Qt::DescendingOrder);
    const QList<QAction*> actions = again.columnMenu()->actions();
    ASSERT_EQ(actions.size(), CAMERAGRIDMODEL_COLUMNS);
    for (int column = 0; column < CAMERAGRIDMODEL_COLUMNS; ++column)
        EXPECT_EQ(actions[column]->isChecked(), column != 5) << "column " << column;
    // Ticked again: shown.
    actions[5]->trigger();
    EXPECT_FALSE(restored->isSectionHidden(5));
    memorybuffer_set(app->options.cameradb_state, nullptr, 0);
}

// A header after a restore: one section per column, each in one place, a
// sort indicator on a column or none, the hidden count right, and every
// column shown through its action.
void expect_usable(QHeaderView* header, QMenu* columns, int count)
{
    EXPECT_EQ(header->count(), count);
    EXPECT_LT(header->sortIndicatorSection(), count);
    int hidden = 0;
    std::vector<bool> placed(static_cast<size_t>(count), false);
    for (int logical = 0; logical < count; ++logical)
    {
        const int visual = header->visualIndex(logical);
        ASSERT_GE(visual, 0);
        ASSERT_LT(visual, count);
        EXPECT_FALSE(placed[static_cast<size_t>(visual)]);
        placed[static_cast<size_t>(visual)] = true;
        hidden += header->isSectionHidden(logical);
    }
    EXPECT_EQ(hidden, header->hiddenSectionCount());
    const QList<QAction*> actions = columns->actions();
    ASSERT_EQ(actions.size(), count);
    for (int column = 0; column < count; ++column)
    {
        EXPECT_EQ(actions[column]->isChecked(), !header->isSectionHidden(column));
        if (!actions[column]->isChecked())
            actions[column]->trigger();
    }
    EXPECT_EQ(header->hiddenSectionCount(), 0);
    int length = 0;
    for (int column = 0; column < count; ++column)
        length += header->sectionSize(column);
    EXPECT_EQ(header->length(), length);
}

TEST_F(CameraTable, ACorruptOrWrongWidthHeaderStateLeavesAUsableHeader)
{
    // States made by real headers: the camera table's (25 columns, one
    // hidden, one moved, sorted by the last) and the network table's (9).
    tab->columnMenu()->actions()[3]->trigger();
    ui->table->horizontalHeader()->moveSection(24, 0);
    ui->table->sortByColumn(24, Qt::AscendingOrder);
    const QByteArray wide = ui->table->horizontalHeader()->saveState();
    QByteArray narrow;
    {
        NodeDBWidget network(nullptr);
        network.form()->table->horizontalHeader()->hideSection(4);
        network.form()->table->sortByColumn(8, Qt::AscendingOrder);
        narrow = network.form()->table->horizontalHeader()->saveState();
    }
    tab.reset();
    QByteArray flipped = wide;
    for (int i = 24; i < flipped.size(); i += 5)
        flipped[i] = static_cast<char>(0xff);

    // Two damaged states of the network table that Qt's reader takes on
    // trust: one makes the sorting view read past the header's arrays, the
    // other repeats a section 721 million times.
    const QByteArray sorts_past = QByteArray::fromBase64(
        "AAAA/wAAAAAAAAAAAAAAAAEAAAAAAAAAAQEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIAAA/wAAAACgAAABAAEAAAAAAAAAAQEAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAIAAA/wAAAACgAAABAAABAQAAAAAAAAAA+AAAAAAACQ==");
    const QByteArray repeats = QByteArray::fromBase64(
        "AAAA/wAAAAAAAAABAAAAAAAAAAEBAAAAAAAAAAAAAAAAAAAAAAAAAYMAAAAJAQEAAAEAAAAAAAAACQAAAGj/////AAAAhAAAAAMAAAAJAAAAKwAA"
        "AAEAAAADAAAAKwAAAAABAAAAAwAAACsAAAABAAAAAwAAACsAAAEAAAADAAAAKwAAAAEAAAADAAAAKwAAAAEAAAADAAAAKwAAAAEAAAADAAAAKwAA"
        "AAEAAAADAAAAKwAAAAEAAAADAAAD6AAAAAAA");
    struct state_case_t
    {
        const char* name;
        QByteArray bytes;
        bool camera_table; // else the network table
    };
    const state_case_t cases[] = {
        {"a damaged state that has the view sort past the header's arrays", sorts_past, false},
        {"a damaged state that repeats a section without end", repeats, false},
        {"not a header state", QByteArray("not a header state at all"), true},
        {"a state cut short", wide.left(wide.size() / 2), true},
        {"a state with bytes overwritten", flipped, true},
        {"the network table's narrower state in the camera table", narrow, true},
        // Qt takes it, sorts by a column the table lacks and miscounts its
        // hidden sections: refused.
        {"the camera table's wider state in the network table", wide, false},
    };
    for (const state_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        memorybuffer_t& option = c.camera_table ? app->options.cameradb_state : app->options.nodedb_state;
        memorybuffer_set(option, c.bytes.constData(), static_cast<u64>(c.bytes.size()));
        if (c.camera_table)
        {
            CameraDBWidget table(nullptr);
            expect_usable(table.form()->table->horizontalHeader(), table.columnMenu(), CAMERAGRIDMODEL_COLUMNS);
            EXPECT_EQ(table.form()->table->model()->rowCount(), 4) << "the rows are all there";
        }
        else
        {
            NodeDBWidget table(nullptr);
            QHeaderView* header = table.form()->table->horizontalHeader();
            EXPECT_EQ(header->sortIndicatorSection(), 1) << "sorted by name as without a state";
            expect_usable(header, table.columnMenu(), NODEGRIDMODEL_COLUMNS);
        }
        memorybuffer_set(option, nullptr, 0);
    }
}

TEST_F(CameraTable, TheTabAsItLooks)
{
    // A camera name holding markup is shown as it is.
    gridcamera_t* camera = tables_test::Camera("TEST 3");
    ASSERT_NE(camera, nullptr);
    grid_rename_camera(camera, string_make("<b>TEST</b> 3"));
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        const Names names = Listed();
        return std::find(names.begin(), names.end(), "<b>TEST</b> 3") != names.end();
    }));
    ui->table->selectionModel()->select(Cell("TEST 1", NAME), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(tab.get(), "tables_cameras").empty());
    grid_rename_camera(tables_test::Camera("<b>TEST</b> 3"), string_make("TEST 3"));
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return Listed() == ALL; }));
}
} // namespace

namespace
{
// A tick's reports of cameras reach the views once, at the tick's signal
// (before the windows repaint), neighbouring rows changed alike in one
// signal; a cell that changes and comes back within the tick reaches them
// not at all. (The orientation: the only cell the cameras' own reports
// leave to the program.)
TEST_F(CameraTable, ATicksReportsReachTheViewsOnceAtItsSignal)
{
    const int ORIENTATION = 24;
    CameraGridModel* model = app->cameraModel;
    ASSERT_NE(model, nullptr);
    gridcamera_t* first = grid_get_camera(0);
    gridcamera_t* second = grid_get_camera(1);
    ASSERT_TRUE(first && second);
    const imageorientation_t saved[2] = {first->orientation, second->orientation};
    lumivane_gui::Tick(2);

    // The orientation column's signals, as rows first to last.
    typedef std::vector<std::pair<int, int>> Rows;
    Rows signalled;
    int before_tick = -1; // signals heard before the tick's own slots ran
    const auto listen = QObject::connect(
        model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& top_left, const QModelIndex& bottom_right) {
            if (top_left.column() <= ORIENTATION && bottom_right.column() >= ORIENTATION)
                signalled.emplace_back(top_left.row(), bottom_right.row());
        });
    std::function<void()> during;
    const auto begin = QObject::connect(app, &Application::tickBegin, [&] {
        if (during)
            during();
    });
    // Connected after the model: runs once the model has told the views.
    const auto at_tick = QObject::connect(app, &Application::tick, [&] {
        before_tick = static_cast<int>(signalled.size());
    });
    const auto set = [](gridcamera_t* camera, imageorientation_t orientation) {
        camera->orientation = orientation;
        grid_notify_camera_updated(camera);
    };
    struct Step
    {
        const char* name;
        std::function<void()> change;
        Rows expected;
    } steps[] = {
        {"turned and back within the tick",
         [&] {
             set(first, IMAGEORIENTATION_ROTATE90);
             set(first, saved[0]);
         },
         {}},
        {"two neighbouring cameras turned, reported twice each",
         [&] {
             set(second, IMAGEORIENTATION_ROTATE180);
             set(first, IMAGEORIENTATION_ROTATE180);
             set(second, IMAGEORIENTATION_ROTATE180);
         },
         {{0, 1}}},
        {"one of them back", [&] { set(second, saved[1]); }, {{1, 1}}},
        {"the other back", [&] { set(first, saved[0]); }, {{0, 0}}},
    };
    ASSERT_NE(saved[0], IMAGEORIENTATION_ROTATE180);
    ASSERT_NE(saved[1], IMAGEORIENTATION_ROTATE180);
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        signalled.clear();
        before_tick = -1;
        during = step.change;
        app->handleUpdate();
        during = nullptr;
        EXPECT_EQ(signalled, step.expected);
        EXPECT_EQ(before_tick, static_cast<int>(step.expected.size())) << "told before the tick's other slots";
    }
    // Outside a tick a report is told at once.
    signalled.clear();
    set(second, IMAGEORIENTATION_ROTATE270);
    EXPECT_EQ(signalled, Rows({{1, 1}}));
    set(second, saved[1]);
    QObject::disconnect(listen);
    QObject::disconnect(begin);
    QObject::disconnect(at_tick);
}
} // namespace

namespace
{
// A camera this computer holds that another computer says it has too: the
// status cell names the claimant beside the exclamation icon, and once the
// user removes the claimant the cell is the camera's status alone again.
void FakeSend(gridnode_t*, const msg_t*) {}

TEST_F(CameraTable, AContestedCameraNamesTheClaimantInItsStatusUntilTheUserRemovesIt)
{
    gridcamera_t* camera = tables_test::Camera("TEST 2");
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return camera->status == GRIDCAMERA_STATUS_READY; }));
    gridnode_t* claimant = grid_find_node(string_make("198.51.100.3"));
    ASSERT_NE(claimant, nullptr);
    static int transport = 0;
    gridnode_connect(claimant, FakeSend, nullptr, &transport, string_make("tcp://198.51.100.3:54542"));
    claimant->status = GRIDNODE_STATUS_READY;
    // Its word that it holds the camera, as its own record (no NodeKey).
    ASSERT_TRUE(gridmsg_begin(MSGFIELD_CAMERA_UPDATED_MSG));
    ASSERT_TRUE(gridmsg_add(MSGFIELD_CAMERA_SELECTION, string_make("Single")));
    ASSERT_TRUE(gridmsg_add(MSGFIELD_CAMERA_KEY, static_cast<const string_t&>(camera->header.id)));
    ASSERT_TRUE(gridmsg_add(MSGFIELD_CAMERA_STATUS, string_make("Ready")));
    const msg_t* claim = gridmsg_finish(MSG_TYPE_EVENT, 0);
    ASSERT_NE(claim, nullptr);
    const std::vector<u8> bytes(reinterpret_cast<const u8*>(claim), reinterpret_cast<const u8*>(claim) + claim->num_bytes);
    gridmsg_handle(claimant, reinterpret_cast<const msg_t*>(bytes.data()));
    const QModelIndex status = Cell("TEST 2", 0);
    ASSERT_TRUE(lumivane_gui::TickUntil(
        [&] { return status.data().toString() == QLatin1String("Ready, contested by 198.51.100.3"); }));
    EXPECT_FALSE(status.data(Qt::DecorationRole).value<QPixmap>().isNull());
    ui->table->selectionModel()->select(Cell("TEST 2", NAME), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(tab.get(), "tables_cameras_contested").empty());
    // The user removes the claimant from the network table.
    grid_remove_node(claimant);
    EXPECT_EQ(claimant->status, GRIDNODE_STATUS_REMOVED);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return status.data().toString() == QLatin1String("Ready"); }));
}
} // namespace
