// An operator's keys and clicks reach a camera only as a command the
// operator chose. Typed and clicked at the program's window with the
// simulated cameras, counting the setting requests that reach them: a
// setting cell of the Cameras tab, a list of the camera-controls panel and
// a tile's list change a camera's setting only for a value chosen in the
// open list (a click, or Enter on the highlighted entry); typed text and
// the arrows on a closed list, a slow click on it (the pointer's button
// held past the double-click interval, through the X server), and moving
// across the cells, send nothing, and a camera that holds the chosen value
// is not sent it again. The Name and Group cells still edit by typing, and
// the shoot letter shoots from the table.
#include "gui/gui_pointer.h"
#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/display/display_cameracontrols.h"
#include "app/display/display_tile.h"
#include "app/display/display_tilestrip.h"
#include "app/mainwindow/mainwindow_create.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/mainwindow/mainwindow_window.h"
#include "app/tables/tables_camera.h"
// The camera layer has a member named "slots", which Qt defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_processor.h"
#pragma pop_macro("slots")
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"
#include "ui_display_cameracontrols.h"
#include "ui_display_tile.h"
#include "ui_mainwindow_tabs.h"
#include "ui_mainwindow_window.h"
#include "ui_tables_camera.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
[[maybe_unused]] const bool window_named = (Lumivane::setMainWindowFactory(mainwindow_create), true);

// The window's single-letter shortcuts: a key test that means to type text
// at a list picks none of them.
const char* const SHORTCUT_LETTERS = "ASIEQMWTZFR";

std::string Text(const string_t& text)
{
    return models_text(text).toStdString();
}

std::string Value(const gridcamera_t* camera, gridproperty_type_t type)
{
    return Text(camera->properties.properties[type].value);
}

// By serial number: a test may rename the camera.
gridcamera_t* CameraWithSerial(const char* serial)
{
    for (u64 i = 0; i < grid_num_cameras(); ++i)
        if (gridcamera_t* camera = grid_get_camera(i))
            if (Text(camera->serial_number) == serial)
                return camera;
    return nullptr;
}

// Every request sent so far has reached the cameras' processor: a clock
// query, which nothing else here sends, is sent and waited for; requests
// travel in order.
void RequestsReached()
{
    const int fence = CameraProcessor::GetRequestCount(CameraRequest::QueryTime);
    grid_check_clocks();
    EXPECT_TRUE(lumivane_gui::TickUntil(
        [fence] { return CameraProcessor::GetRequestCount(CameraRequest::QueryTime) > fence; }));
}

// Requests of one type that reached the cameras' processor since the count
// was made, settled as above.
class Sent
{
public:
    explicit Sent(int type) : m_type(type), m_start(CameraProcessor::GetRequestCount(type)) {}

    int Settled() const
    {
        RequestsReached();
        return CameraProcessor::GetRequestCount(m_type) - m_start;
    }

private:
    int m_type;
    int m_start;
};

class KeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = lumivane_gui::StartSession();
        ASSERT_NE(app, nullptr);
        window = qobject_cast<MainWindow*>(app->mainWindow);
        ASSERT_NE(window, nullptr);
        window->resize(1280, 900);
        ASSERT_TRUE(lumivane_gui::Activate(window));
        ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
        camera = CameraWithSerial("0"); // "TEST 0"
        ASSERT_NE(camera, nullptr);
        // The operator picks the camera in the panel's list: the window's
        // commands and shortcuts act on it.
        panel = qobject_cast<CameraControls*>(window->form()->dockCameraControls->widget());
        ASSERT_NE(panel, nullptr);
        QComboBox* cameras = panel->form()->comboCameraList;
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return cameras->count() == 4; }));
        const int listed = cameras->findText(models_text(camera->name));
        cameras->setCurrentIndex(listed);
        panel->handleCameraList(listed);
        ASSERT_EQ(app->actions->camera(), camera);
    }

    // A key as the window system hands it on: to the open list when one is
    // open, else to the focus widget, through the window's shortcuts first.
    void Type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(Target(), key, modifiers); }
    void Type(char key) { QTest::keyClick(Target(), key); }
    QWidget* Target() const
    {
        if (!window->isActiveWindow() && !QApplication::activePopupWidget())
            lumivane_gui::Activate(window);
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup->focusWidget() ? popup->focusWidget() : popup;
        return QApplication::focusWidget() ? QApplication::focusWidget() : window;
    }

    // Arrows and text at a list that has the focus with its list closed:
    // nothing reaches the camera, the list keeps the camera's value, and a
    // list the key opened is closed again with Escape. `focused` gives the
    // list the focus with its list closed, before each key: the window
    // system may take the activation away between two keys (a slow X
    // server), which closes a table's editor. `text` is a key whose
    // keyboard search would find another value (0: none).
    void ExpectClosedListKeysSendNothing(const std::function<QComboBox*()>& focused, gridproperty_type_t type,
                                         char text)
    {
        const std::string before = Value(camera, type);
        const Sent sent(CameraRequest::SetProperty);
        // The keys that open the list last.
        const Qt::Key keys[] = {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home, Qt::Key(text),
                                Qt::Key_Down, Qt::Key_Up};
        for (Qt::Key key : keys)
        {
            if (!key)
                continue;
            SCOPED_TRACE(QKeySequence(key).toString().toStdString());
            const QPointer<QComboBox> list = focused();
            ASSERT_FALSE(list.isNull());
            ASSERT_TRUE(list->hasFocus());
            ASSERT_FALSE(list->view()->isVisible());
            if (key == Qt::Key(text))
                Type(text);
            else
                Type(key);
            if (list.isNull())
                continue;
            EXPECT_EQ(list->currentText().toStdString(), before);
            if (list->view()->isVisible())
                Type(Qt::Key_Escape);
        }
        EXPECT_EQ(sent.Settled(), 0);
        EXPECT_EQ(Value(camera, type), before);
    }

    // The open list's entry `row` chosen by Enter on the highlighted entry,
    // or by a click on it.
    void Choose(QComboBox* list, int row, bool click)
    {
        QAbstractItemView* view = list->view();
        ASSERT_TRUE(lumivane_gui::TickUntil([view] { return view->isVisible(); }));
        const QModelIndex entry = view->model()->index(row, list->modelColumn(), list->rootModelIndex());
        if (!click)
        {
            view->setCurrentIndex(entry);
            Type(Qt::Key_Return);
            return;
        }
        view->scrollTo(entry);
        // An entry's rectangle may run past the narrow list's edge: the
        // middle of its visible part.
        const QPoint at(view->viewport()->width() / 2, view->visualRect(entry).center().y());
        QTest::mouseMove(view->viewport(), at);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        lumivane_gui::Tick();
    }

    // The screen where the window lies, open lists (windows of their own)
    // included.
    void SaveScreen(const std::string& name) const
    {
        const QRect area = window->frameGeometry();
        const QPixmap shot = window->windowHandle()->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        EXPECT_TRUE(shot.save(QString::fromStdString(lumivane_gui::ScreensFolder() + "/" + name + ".png")));
    }

    // A row of the list other than the camera's value: the next, else the
    // one before.
    static int OtherRow(const QComboBox* list)
    {
        return list->currentIndex() + 1 < list->count() ? list->currentIndex() + 1 : list->currentIndex() - 1;
    }

    // A key whose keyboard search on the list finds another value than the
    // one shown, and that is no shortcut of the window; 0 when none.
    static char SearchKey(const QComboBox* list)
    {
        for (int i = 0; i < list->count(); ++i)
        {
            const QString text = list->itemText(i);
            if (i == list->currentIndex() || text.isEmpty() || text.at(0).toUpper() == list->currentText().at(0).toUpper())
                continue;
            const char key = text.at(0).toUpper().toLatin1();
            if (key && !std::strchr(SHORTCUT_LETTERS, key))
                return text.at(0).toLatin1();
        }
        return 0;
    }

    Lumivane* app = nullptr;
    MainWindow* window = nullptr;
    CameraControls* panel = nullptr;
    gridcamera_t* camera = nullptr;
};

class CameraTableKeys : public KeysTest
{
protected:
    void SetUp() override
    {
        KeysTest::SetUp();
        if (HasFatalFailure())
            return;
        QTabWidget* tabs = window->mainWidget()->tabs();
        tabs->setCurrentWidget(window->mainWidget()->form()->tab_Cameras);
        CameraDBWidget* tab = tabs->currentWidget()->findChild<CameraDBWidget*>();
        ASSERT_NE(tab, nullptr);
        table = tab->form()->table;
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return table->model()->rowCount() == 4; }));
    }

    QModelIndex Cell(int column) const
    {
        const QAbstractItemModel* rows = table->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->index(row, 0).data(Qt::UserRole).value<gridcamera_t*>() == camera)
                return rows->index(row, column);
        return QModelIndex();
    }

    QComboBox* Editor(int column) const { return qobject_cast<QComboBox*>(table->indexWidget(Cell(column))); }

    // The table has the focus on the cell, with no editor open: the cell
    // made current opens one (every edit trigger is on), which the
    // operator's Escapes close, its list first.
    void NoEditorOn(int column)
    {
        table->setFocus();
        table->setCurrentIndex(Cell(column));
        lumivane_gui::Tick();
        CloseEditor();
        ASSERT_EQ(QApplication::focusWidget(), table);
        ASSERT_EQ(table->currentIndex(), Cell(column));
    }

    void CloseEditor()
    {
        for (int i = 0; i < 3 && QApplication::focusWidget() != table; ++i)
            Type(Qt::Key_Escape);
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return !table->indexWidget(table->currentIndex()); }));
    }

    // The cell made current: its editor open with the list dropped open.
    QComboBox* OpenEditor(int column)
    {
        NoEditorOn(column > CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY ? column - 1 : column + 1);
        table->setCurrentIndex(Cell(column));
        lumivane_gui::Tick();
        QComboBox* editor = Editor(column);
        EXPECT_NE(editor, nullptr);
        if (editor)
            EXPECT_TRUE(lumivane_gui::TickUntil([editor] { return editor->view()->isVisible(); }));
        return editor;
    }

    // Every setting of the camera, to see that nothing moved.
    std::vector<std::string> Settings() const
    {
        std::vector<std::string> values;
        for (int type = 0; type < GRIDPROPERTY_COUNT; ++type)
            values.push_back(Value(camera, static_cast<gridproperty_type_t>(type)));
        return values;
    }

    // The setting columns the camera lets the operator edit.
    std::vector<int> EditableSettings() const
    {
        std::vector<int> columns;
        for (int column = CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY; column <= CAMERAGRIDMODEL_COLUMN_LAST_PROPERTY; ++column)
            if (Cell(column).flags() & Qt::ItemIsEditable)
                columns.push_back(column);
        return columns;
    }

    QTableView* table = nullptr;
};
} // namespace

// Each setting cell: a printable key with no editor open, then the arrows,
// Home, End, Page Up, Page Down and Enter on its editor with the list
// closed, send nothing; a value chosen in the open list, by Enter or by a
// click (the columns take turns), sends exactly that value once.
TEST_F(CameraTableKeys, EverySettingCellChangesOnlyByAChoiceInItsOpenList)
{
    const std::vector<int> columns = EditableSettings();
    // Every setting the simulated camera has: all but mirror lock-up.
    ASSERT_EQ(columns.size(), 11u);
    bool click = false;
    for (int column : columns)
    {
        const gridproperty_type_t type = cameragridmodel_column_property(column);
        SCOPED_TRACE(table->model()->headerData(column, Qt::Horizontal).toString().toStdString());
        const std::string before = Value(camera, type);

        // A key typed on the cell with no editor open.
        QComboBox* editor = OpenEditor(column);
        ASSERT_NE(editor, nullptr);
        const char text = SearchKey(editor);
        CloseEditor();
        NoEditorOn(column);
        if (text)
        {
            const Sent sent(CameraRequest::SetProperty);
            Type(text);
            EXPECT_EQ(sent.Settled(), 0) << "typed " << text;
            EXPECT_EQ(Value(camera, type), before);
            CloseEditor();
        }

        // The editor open, its list closed.
        const auto editing = [&]() -> QComboBox* {
            QComboBox* open = Editor(column);
            if (!open || !open->hasFocus())
                open = OpenEditor(column);
            if (open && open->view()->isVisible())
                Type(Qt::Key_Escape);
            return open;
        };
        ExpectClosedListKeysSendNothing(editing, type, text);
        {
            const Sent sent(CameraRequest::SetProperty);
            ASSERT_NE(editing(), nullptr);
            Type(Qt::Key_Return);
            EXPECT_EQ(sent.Settled(), 0) << "Enter on the closed list";
            EXPECT_EQ(Value(camera, type), before);
        }
        CloseEditor();

        // A choice in the open list.
        editor = OpenEditor(column);
        ASSERT_NE(editor, nullptr);
        const int row = OtherRow(editor);
        const std::string chosen = editor->itemText(row).toStdString();
        const Sent sent(CameraRequest::SetProperty);
        if (column == CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY + 1)
            SaveScreen("mainwindow_keys_camera_table_list");
        Choose(editor, row, click);
        EXPECT_EQ(sent.Settled(), 1) << (click ? "a click" : "Enter");
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return Value(camera, type) == chosen; }))
            << "the camera holds " << Value(camera, type) << ", chosen " << chosen;
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return !table->indexWidget(Cell(column)); })) << "closed";
        click = !click;
    }
}

// Right and Tab across the row open each setting's editor in turn (its list
// dropped open, which the operator's Escape closes before moving on), and
// move on without sending anything.
TEST_F(CameraTableKeys, MovingAcrossTheCellsSendsNothing)
{
    const std::vector<std::string> before = Settings();
    const int last = EditableSettings().back();
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Tab})
    {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        const Sent sent(CameraRequest::SetProperty);
        NoEditorOn(CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY - 1);
        int opened = 0;
        for (int step = 0; step < 30 && table->currentIndex().column() < last; ++step)
        {
            Type(key);
            if (QComboBox* editor = Editor(table->currentIndex().column()))
            {
                ++opened;
                if (lumivane_gui::TickUntil([editor] { return editor->view()->isVisible(); }))
                    Type(Qt::Key_Escape);
            }
        }
        EXPECT_EQ(table->currentIndex().column(), last);
        EXPECT_GE(opened, 11) << "every setting's editor opened on the way";
        CloseEditor();
        EXPECT_EQ(sent.Settled(), 0);
        EXPECT_EQ(Settings(), before);
    }
}

// The shoot letter shoots from the table, as everywhere in the window, and
// changes no setting; the Name and Group cells take typed text once their
// editor is open (T among it), commit it with Enter and drop it with
// Escape.
TEST_F(CameraTableKeys, TheShootLetterShootsAndTextCellsStillEdit)
{
    const std::vector<std::string> settings = Settings();
    struct Shot
    {
        const char* name;
        std::function<void()> focus;
    } shots[] = {
        {"on a setting cell", [&] { NoEditorOn(CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY + 5); }},
        {"on a name cell", [&] { NoEditorOn(CAMERAGRIDMODEL_COLUMN_NAME); }},
        {"on a setting editor with its list closed", [&] {
             OpenEditor(CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY + 1);
             Type(Qt::Key_Escape);
         }},
    };
    for (const Shot& s : shots)
    {
        SCOPED_TRACE(s.name);
        s.focus();
        const Sent photos(CameraRequest::TakePhoto);
        const Sent settings_sent(CameraRequest::SetProperty);
        Type(Qt::Key_T);
        EXPECT_EQ(photos.Settled(), 1) << "T shoots";
        EXPECT_EQ(settings_sent.Settled(), 0);
        CloseEditor();
    }
    EXPECT_EQ(Settings(), settings);
    EXPECT_EQ(Text(camera->name), "TEST 0");

    struct Edit
    {
        const char* name;
        int column;
        const char* typed; // the first key opens the editor, the others go into it
        Qt::Key end;
        std::string expected;
    } edits[] = {
        {"a name committed", CAMERAGRIDMODEL_COLUMN_NAME, "Hut 7", Qt::Key_Return, "Hut 7"},
        {"a name dropped", CAMERAGRIDMODEL_COLUMN_NAME, "Barn", Qt::Key_Escape, "Hut 7"},
        {"a group committed", CAMERAGRIDMODEL_COLUMN_GROUP, "Left rat", Qt::Key_Return, "Left rat"},
        {"a group dropped", CAMERAGRIDMODEL_COLUMN_GROUP, "Back", Qt::Key_Escape, "Left rat"},
    };
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.name);
        NoEditorOn(e.column);
        const Sent photos(CameraRequest::TakePhoto);
        for (const char* c = e.typed; *c; ++c)
            Type(*c);
        QLineEdit* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "the typed key opened the cell's editor";
        EXPECT_EQ(editor->text().toStdString(), e.typed);
        Type(e.end);
        EXPECT_EQ(photos.Settled(), 0) << "no letter typed into the editor shoots";
        const gridcamera_t* named = camera;
        const bool name = e.column == CAMERAGRIDMODEL_COLUMN_NAME;
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return Text(name ? named->name : named->group) == e.expected; }))
            << Text(name ? named->name : named->group);
    }
}

// The panel's twelve lists and a tile's three follow the same rule: keys on
// the focused list with its list closed send nothing; Down opens it, and a
// value chosen there with Enter, or by a click, is sent once.
TEST_F(KeysTest, ThePanelsAndTilesListsChangeOnlyByAChoiceInTheOpenList)
{
    Ui_CameraControls* form = panel->form();

    OISWidget* strip = window->findChild<OISWidget*>(QStringLiteral("tileStrip"));
    ASSERT_NE(strip, nullptr);
    // Its tab is not open: the tile is built for the test.
    OISCameraWidget* tile = strip->buildTile(camera);
    ASSERT_NE(tile, nullptr);
    QTabWidget* tabs = window->mainWidget()->tabs();

    struct List
    {
        const char* name;
        QComboBox* list;
        gridproperty_type_t type;
        Qt::Key shortcut; // the window's key that gives the list the focus, or 0
        bool tile;
    } lists[] = {
        {"panel aperture", form->comboAperture, GRIDPROPERTY_APERTURE, Qt::Key_A, false},
        {"panel shutter speed", form->comboShutterSpeed, GRIDPROPERTY_SHUTTERSPEED, Qt::Key_S, false},
        {"panel ISO", form->comboISO, GRIDPROPERTY_ISO, Qt::Key_I, false},
        {"panel exposure", form->comboExposure, GRIDPROPERTY_EXPOSURE, Qt::Key_E, false},
        {"panel quality", form->comboQuality, GRIDPROPERTY_QUALITY, Qt::Key_Q, false},
        {"panel program", form->comboProgramMode, GRIDPROPERTY_PROGRAMMODE, Qt::Key(0), false},
        {"panel metering", form->comboMeteringMode, GRIDPROPERTY_METERINGMODE, Qt::Key_M, false},
        {"panel focus mode", form->comboFocusMode, GRIDPROPERTY_FOCUSMODE, Qt::Key(0), false},
        {"panel drive mode", form->comboDriveMode, GRIDPROPERTY_DRIVEMODE, Qt::Key(0), false},
        {"panel white balance", form->comboWhiteBalance, GRIDPROPERTY_WHITEBALANCE, Qt::Key_W, false},
        {"panel storage", form->comboStorage, GRIDPROPERTY_STORAGE, Qt::Key(0), false},
        {"tile aperture", tile->form()->combo_Aperture, GRIDPROPERTY_APERTURE, Qt::Key(0), true},
        {"tile shutter speed", tile->form()->combo_ShutterSpeed, GRIDPROPERTY_SHUTTERSPEED, Qt::Key(0), true},
        {"tile ISO", tile->form()->combo_ISO, GRIDPROPERTY_ISO, Qt::Key(0), true},
    };
    bool click = false;
    for (const List& l : lists)
    {
        SCOPED_TRACE(l.name);
        tabs->setCurrentWidget(l.tile ? strip->parentWidget() : window->mainWidget()->form()->tab_Cameras);
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return l.list->isVisible() && l.list->isEnabled(); }));
        // As the operator gives it the focus: by its shortcut, or a Tab.
        const auto focused = [&] {
            window->centralWidget()->setFocus();
            if (l.shortcut)
                Type(l.shortcut);
            else
                l.list->setFocus(Qt::TabFocusReason);
            return l.list;
        };
        ExpectClosedListKeysSendNothing(focused, l.type, SearchKey(l.list));
        {
            const Sent sent(CameraRequest::SetProperty);
            Type(Qt::Key_Return);
            EXPECT_EQ(sent.Settled(), 0) << "Enter on the closed list";
        }

        // Down opens the list at the shown value; a choice there is sent.
        const int row = OtherRow(l.list);
        const std::string chosen = l.list->itemText(row).toStdString();
        const Sent sent(CameraRequest::SetProperty);
        Type(Qt::Key_Down);
        ASSERT_TRUE(l.list->view()->isVisible());
        EXPECT_EQ(l.list->view()->currentIndex().row(), l.list->currentIndex()) << "opened at the shown value";
        Choose(l.list, row, click);
        EXPECT_EQ(sent.Settled(), 1) << (click ? "a click" : "Enter");
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return Value(camera, l.type) == chosen; }))
            << "the camera holds " << Value(camera, l.type) << ", chosen " << chosen;
        click = !click;
    }
}

namespace
{
// Every camera event sent so far has reached the grid: a live-view rate
// asked of one camera comes back as an event behind them.
void EventsReached()
{
    gridcamera_t* camera = CameraWithSerial("3");
    ASSERT_NE(camera, nullptr);
    const int rate = camera->liveview_fps == 5 ? 6 : 5;
    gridcameraselection_t one;
    gridcameraselection_initialise(one);
    one.type = GRIDSELECTION_SINGLE;
    one.camera = camera;
    grid_liveview_fps(one, rate, -1);
    gridcameraselection_release(one);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return camera->liveview_fps == rate; }));
}

const char* const SERIALS[] = {"0", "1", "2", "3"};

// The setting requests of one type that reached each simulated camera (in
// serial order) since the count was made: each one a camera takes raises
// its value's version, for the same value too, and the grid's record
// follows the camera's versions.
class Reached
{
public:
    explicit Reached(gridproperty_type_t type) : m_type(type), m_start(Versions()) {}

    std::vector<int> Settled() const
    {
        RequestsReached();
        EventsReached();
        std::vector<int> counts = Versions();
        for (size_t i = 0; i < counts.size(); ++i)
            counts[i] -= m_start[i];
        return counts;
    }

private:
    std::vector<int> Versions() const
    {
        std::vector<int> versions;
        for (const char* serial : SERIALS)
        {
            const gridcamera_t* camera = CameraWithSerial(serial);
            versions.push_back(camera ? camera->properties.properties[m_type].camera_value_version : -1);
        }
        return versions;
    }

    gridproperty_type_t m_type;
    std::vector<int> m_start;
};

const std::vector<int> NONE = {0, 0, 0, 0};

// The operator's hand at the setting lists: the pointer moved, pressed and
// released through the X server, as a mouse does it. A press held past the
// double-click interval and released where it was is the slow click that
// Qt's combo box took as a choice of the entry under the pointer.
class PointerChoices : public CameraTableKeys
{
protected:
    void SetUp() override
    {
        CameraTableKeys::SetUp();
        if (HasFatalFailure())
            return;
        pointer = std::make_unique<lumivane_gui::RealPointer>();
        form = panel->form();
        strip = window->findChild<OISWidget*>(QStringLiteral("tileStrip"));
        ASSERT_NE(strip, nullptr);
        tile = strip->buildTile(camera);
        ASSERT_NE(tile, nullptr);
    }

    void TearDown() override
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        if (form)
            form->radioSingleCamera->setChecked(true);
        pointer.reset();
    }

    // The gesture on a closed list's middle (slow, or a click), after which
    // its list is open.
    QComboBox* OpenList(QComboBox* list, bool slow)
    {
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return list->isVisible() && list->isEnabled(); }));
        EXPECT_FALSE(list->view()->isVisible());
        if (!pointer->MoveTo(list, list->rect().center()) || !(slow ? pointer->SlowClick() : pointer->Click()))
            return nullptr;
        return list;
    }

    // The same on a setting cell of the table that is not the current one:
    // the press makes it current, which opens its editor with the list
    // dropped open under the pointer.
    QComboBox* OpenCell(int column, bool slow)
    {
        window->mainWidget()->tabs()->setCurrentWidget(window->mainWidget()->form()->tab_Cameras);
        NoEditorOn(column - 1);
        table->scrollTo(Cell(column));
        const QPoint at = table->visualRect(Cell(column)).center();
        if (!pointer->MoveTo(table->viewport(), at) || !(slow ? pointer->SlowClick() : pointer->Click()))
            return nullptr;
        QComboBox* editor = Editor(column);
        EXPECT_NE(editor, nullptr) << "the press opened the cell's editor";
        return editor;
    }

    // A click on an entry of the open list, which closes it (a table's
    // editor goes with it).
    void ClickEntry(QComboBox* list, int row)
    {
        QPointer<QAbstractItemView> view = list->view();
        ASSERT_TRUE(lumivane_gui::TickUntil([view] { return view->isVisible(); }));
        const QModelIndex entry = view->model()->index(row, list->modelColumn(), list->rootModelIndex());
        view->scrollTo(entry);
        lumivane_gui::Tick();
        const QPoint at(view->viewport()->width() / 2, view->visualRect(entry).center().y());
        // Along the entry's row first, as a hand comes to it: Qt takes a
        // release within the double-click interval of the press that opened
        // the list, where that press was, as part of that click, and only a
        // move away from there makes the next click a choice at once.
        ASSERT_TRUE(pointer->MoveTo(view->viewport(), QPoint(2, at.y())));
        lumivane_gui::Tick();
        ASSERT_TRUE(pointer->MoveTo(view->viewport(), at));
        ASSERT_TRUE(pointer->Click());
        ListClosed(view);
    }

    // Tests go on with the list closed.
    static void ListClosed(const QPointer<QAbstractItemView>& view)
    {
        EXPECT_TRUE(lumivane_gui::TickUntil([view] { return view.isNull() || !view->isVisible(); }))
            << "the choice closed the list";
    }

    // The cameras' setting, one by one, straight through the grid.
    void SetEach(gridproperty_type_t type, const std::vector<std::string>& values)
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            gridcamera_t* each = CameraWithSerial(SERIALS[i]);
            ASSERT_NE(each, nullptr);
            gridcameraselection_t one;
            gridcameraselection_initialise(one);
            one.type = GRIDSELECTION_SINGLE;
            one.camera = each;
            grid_set_property(one, type, string_make(values[i].c_str()));
            gridcameraselection_release(one);
        }
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_TRUE(lumivane_gui::TickUntil([&] { return Value(CameraWithSerial(SERIALS[i]), type) == values[i]; }));
    }

    std::vector<std::string> ValuesOf(gridproperty_type_t type) const
    {
        std::vector<std::string> values;
        for (const char* serial : SERIALS)
            values.push_back(Value(CameraWithSerial(serial), type));
        return values;
    }

    std::unique_ptr<lumivane_gui::RealPointer> pointer;
    Ui_CameraControls* form = nullptr;
    OISWidget* strip = nullptr;
    OISCameraWidget* tile = nullptr;
};
} // namespace

// One camera's lists (the panel's in Single mode, its tile's, its setting
// cell): a slow click on the closed list opens it and chooses nothing; an
// entry clicked there then goes to the camera once; the entry of the value
// the camera holds, clicked, sends nothing.
TEST_F(PointerChoices, OnOneCamerasListsASlowClickChoosesNothingAndAClickedEntryGoesOnce)
{
    const int shutter = CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY + 1;
    ASSERT_EQ(cameragridmodel_column_property(shutter), GRIDPROPERTY_SHUTTERSPEED);
    struct list_case_t
    {
        const char* name;
        gridproperty_type_t type;
        std::function<QComboBox*(bool slow)> open;
    } lists[] = {
        {"the panel's aperture list", GRIDPROPERTY_APERTURE,
         [&](bool slow) { return OpenList(form->comboAperture, slow); }},
        {"the tile's ISO list", GRIDPROPERTY_ISO,
         [&](bool slow) {
             window->mainWidget()->tabs()->setCurrentWidget(strip->parentWidget());
             return OpenList(tile->form()->combo_ISO, slow);
         }},
        {"the table's shutter-speed cell", GRIDPROPERTY_SHUTTERSPEED,
         [&](bool slow) { return OpenCell(shutter, slow); }},
    };
    const std::vector<int> first_only = {1, 0, 0, 0};
    for (const list_case_t& l : lists)
    {
        SCOPED_TRACE(l.name);
        const std::string before = Value(camera, l.type);
        {
            const Reached reached(l.type);
            QPointer<QComboBox> list = l.open(true);
            ASSERT_FALSE(list.isNull());
            EXPECT_TRUE(list->view()->isVisible()) << "the list stays open for a choice";
            EXPECT_EQ(reached.Settled(), NONE) << "the slow click chose " << list->currentText().toStdString();
            EXPECT_EQ(Value(camera, l.type), before);

            const int row = OtherRow(list);
            const std::string chosen = list->itemText(row).toStdString();
            const Reached choice(l.type);
            ClickEntry(list, row);
            EXPECT_EQ(choice.Settled(), first_only) << "chosen " << chosen;
            EXPECT_TRUE(lumivane_gui::TickUntil([&] { return Value(camera, l.type) == chosen; }))
                << "the camera holds " << Value(camera, l.type) << ", chosen " << chosen;
        }
        {
            QPointer<QComboBox> list = l.open(false);
            ASSERT_FALSE(list.isNull());
            const Reached reached(l.type);
            ClickEntry(list, list->currentIndex());
            EXPECT_EQ(reached.Settled(), NONE) << "the camera holds the value already";
        }
    }
}

// Multiple mode, the cameras at ISO 100, 100, 800 and 100 (the panel shows
// the first camera's 100 beside its warning sign): the slow click on the
// closed list sends nothing, no camera changes; the shown entry clicked in
// the open list goes to the camera at 800 only; another value, chosen with
// the keys or by a click, goes to every camera once.
TEST_F(PointerChoices, InMultipleModeAChoiceGoesToTheCamerasThatHoldAnotherValue)
{
    SetEach(GRIDPROPERTY_ISO, {"100", "100", "800", "100"});
    form->radioMultipleCameras->click();
    ASSERT_EQ(app->actions->cameraSelection().type, GRIDSELECTION_ALL);
    QComboBox* list = form->comboISO;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return list->currentText() == "100" && form->warningISO->isVisible(); }));

    {
        const Reached reached(GRIDPROPERTY_ISO);
        ASSERT_NE(OpenList(list, true), nullptr);
        EXPECT_TRUE(list->view()->isVisible()) << "the list stays open for a choice";
        lumivane_gui::Tick();
        SaveScreen("mainwindow_pointer_slow_click_open_list");
        EXPECT_EQ(reached.Settled(), NONE);
        EXPECT_EQ(ValuesOf(GRIDPROPERTY_ISO), (std::vector<std::string>{"100", "100", "800", "100"}));
    }
    {
        const Reached reached(GRIDPROPERTY_ISO);
        ClickEntry(list, list->findText("100"));
        EXPECT_EQ(reached.Settled(), (std::vector<int>{0, 0, 1, 0}));
        EXPECT_EQ(ValuesOf(GRIDPROPERTY_ISO), (std::vector<std::string>{"100", "100", "100", "100"}));
    }
    {
        // Down opens the list at the shown value, Down moves to 200, Enter
        // chooses it.
        const Reached reached(GRIDPROPERTY_ISO);
        list->setFocus(Qt::TabFocusReason);
        Type(Qt::Key_Down);
        Type(Qt::Key_Down);
        Type(Qt::Key_Return);
        ListClosed(list->view());
        EXPECT_EQ(reached.Settled(), (std::vector<int>{1, 1, 1, 1}));
        EXPECT_EQ(ValuesOf(GRIDPROPERTY_ISO), (std::vector<std::string>{"200", "200", "200", "200"}));
    }
    {
        const Reached reached(GRIDPROPERTY_ISO);
        ASSERT_NE(OpenList(list, false), nullptr);
        ClickEntry(list, list->findText("400"));
        EXPECT_EQ(reached.Settled(), (std::vector<int>{1, 1, 1, 1}));
        EXPECT_EQ(ValuesOf(GRIDPROPERTY_ISO), (std::vector<std::string>{"400", "400", "400", "400"}));
    }
}
