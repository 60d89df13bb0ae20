// An operator's keys reach a camera only as a command the operator chose.
// Typed at the program's window with the simulated cameras, counting the
// setting requests that reach them: a setting cell of the Cameras tab, a
// list of the camera-controls panel and a tile's list change a camera's
// setting only for a value chosen in the open list (a click, or Enter on
// the highlighted entry); typed text and the arrows on a closed list, and
// moving across the cells, send nothing. The Name and Group cells still
// edit by typing, and the shoot letter shoots from the table.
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

// Requests of one type that reached the cameras' processor since the count
// was made. Settled: a clock query, which nothing else here sends, is sent
// after the keys and waited for; requests travel in order.
class Sent
{
public:
    explicit Sent(int type) : m_type(type), m_start(CameraProcessor::GetRequestCount(type)) {}

    int Settled() const
    {
        const int fence = CameraProcessor::GetRequestCount(CameraRequest::QueryTime);
        grid_check_clocks();
        EXPECT_TRUE(lumivane_gui::TickUntil(
            [fence] { return CameraProcessor::GetRequestCount(CameraRequest::QueryTime) > fence; }));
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
    OISCameraWidget* tile = nullptr;
    for (OISCameraWidget* each : strip->tiles())
        if (each->camera() == camera)
            tile = each;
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
