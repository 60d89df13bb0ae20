// The seven forms as the widgets build them: every named object of each
// with its class, its text and tool tip, and the first states the
// constructors leave (enabled, shown, checked).
#include "tables_test_support.h"

#include "app/tables/tables_addpreset.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_filename.h"
#include "app/tables/tables_node.h"
#include "app/tables/tables_photo.h"
#include "app/tables/tables_photolist.h"
#include "app/tables/tables_presets.h"
#include "gui/gui_session.h"

#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "ui_tables_camera.h"
#include "ui_tables_node.h"
#include "ui_tables_photo.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>

#include <functional>
#include <memory>

using namespace orvo;

namespace
{
// Returns the shown text of a button, a label or a group box (its title), tried in that order; any
// other class gives an empty string, which is why line edits, combos and views are listed below
// with "".
std::string text_of(const QObject* object)
{
    if (const QAbstractButton* button = qobject_cast<const QAbstractButton*>(object))
        return button->text().toStdString();
    if (const QLabel* label = qobject_cast<const QLabel*>(object))
        return label->text().toStdString();
    if (const QGroupBox* group = qobject_cast<const QGroupBox*>(object))
        return group->title().toStdString();
    return std::string();
}

// Bit flags ORed into object_t::state; a flag left out means its opposite is expected. For
// example, SHOWN alone (comboCameraGroup) means visible but disabled by the constructor, and
// ENABLED alone (checkReplace) means enabled but hidden.
enum first_state_t : unsigned
{
    SHOWN = 1,    // not hidden by the constructor
    ENABLED = 2,  // not disabled
    CHECKED = 4,  // a checked button
    PLAIN = 8,    // a label that shows its text as plain text
};

// One expected child, looked up by its object name within its form. cls must equal the
// meta-object's class name exactly, text is compared through text_of, and an empty tip means no
// tool tip at all.
struct object_t
{
    const char* name;
    const char* cls;
    const char* text;
    const char* tip;
    // An OR of first_state_t flags. CHECKED is read only for buttons and PLAIN only for labels, so
    // a label without PLAIN has its text format left unchecked.
    unsigned state;
};

// make builds the widget with no parent, so the test owns it and deletes it. title is the expected
// window title. Only the listed objects are checked; other children may exist.
struct form_t
{
    const char* name;
    std::function<QWidget*()> make;
    const char* title;
    std::vector<object_t> objects;
};

// The usual expectation: shown and enabled, unchecked if a button, text format unchecked if a
// label.
const unsigned ON = SHOWN | ENABLED;

TEST(TablesForms, EveryObjectHasItsClassTextsAndFirstState)
{
    // Every form below is built only after a session has started, and the test stops here if none
    // starts.
    ASSERT_NE(lumivane_gui::StartSession(), nullptr);
    const char* const refresh = "Refresh information in table";
    const char* const columns = "Show or hide specific table columns";
    // Names such as buttonRefresh, label and label_2 repeat across forms; each needs to be unique
    // only within its own form, since lookups are made per widget.
    const form_t forms[] = {
        {"camera table", [] { return new CameraDBWidget(nullptr); }, "Form",
         {{"buttonCamera", "QPushButton", "Camera", "", ON},
          {"buttonFormat", "QPushButton", "Format", "", ON},
          {"buttonClocks", "QPushButton", "Clocks", "", ON},
          {"labelSelection", "QLabel", "No cameras selected", "", ON | PLAIN},
          {"checkFilterByGroup", "QCheckBox", "Filter by group:", "", ON},
          {"comboCameraGroup", "QComboBox", "", "", SHOWN},
          {"checkShowAbsentCameras", "QCheckBox", "Show absent cameras", "", ON},
          {"buttonRefresh", "QToolButton", "...", refresh, ON},
          {"buttonShowColumns", "QPushButton", "Show Columns", columns, ON},
          {"table", "QTableView", "", "", ON}}},
        {"network tab", [] { return new NodeDBWidget(nullptr); }, "Form",
         {{"groupBox_2", "QGroupBox", "Options", "", ON},
          {"checkEnableNetwork", "QCheckBox", "Enable network connection",
           "Connect/disconnect this node from the network", ON},
          {"checkIsMaster", "QCheckBox", "Set as master node",
           "Allow this node to control options of other network nodes", ON},
          {"checkIsLiveviewConsumer", "QCheckBox", "Listen for Liveview",
           "Receive liveview updates from other network nodes", ON},
          {"label_2", "QLabel", "Sync photos:", "", ON},
          {"comboTransferMode", "QComboBox", "", "", ON},
          {"label_6", "QLabel", "Interface:", "", ON},
          {"comboNIC", "QComboBox", "", "", SHOWN},
          {"groupBox", "QGroupBox", "Status", "", ON},
          {"labelStatusText", "QLabel", "Down", "", ON | PLAIN},
          {"label", "QLabel", "Address:", "", ON},
          {"label_3", "QLabel", "Port:", "", ON},
          {"label_5", "QLabel", "Nodes:", "", ON},
          {"label_4", "QLabel", "Bandwidth:", "", ON},
          {"labelAddress", "QLabel", "", "", ON | PLAIN},
          {"labelStats", "QLabel", "1 of 1 connected", "", ON | PLAIN},
          {"labelBandwidth", "QLabel", "0.00 mbytes/sec", "", ON | PLAIN},
          {"buttonNode", "QPushButton", "Node", "", ON},
          {"buttonRefresh", "QToolButton", "...", refresh, ON},
          {"buttonShowColumns", "QPushButton", "Show Columns", columns, ON}}},
        {"photo table", [] { return new PhotoDBWidget(nullptr); }, "Form",
         {{"buttonPhoto", "QPushButton", "Photo", "", ON},
          {"buttonDownloadAll", "QPushButton", "Download All", "", ON},
          {"labelSelection", "QLabel", "No photos selected", "", ON | PLAIN},
          {"checkShowHiddenPhotos", "QCheckBox", "Show hidden photos", "", ON},
          {"buttonRefresh", "QToolButton", "...", refresh, ON},
          {"buttonShowColumns", "QPushButton", "Show Columns", columns, ON}}},
        {"recent photos", [] { return new PhotoList(nullptr); }, "Photos", {{"list", "QListView", "", "", ON}}},
        {"camera presets", [] { return new PresetControls(nullptr); }, "Form",
         {{"label_5", "QLabel", "Preset:", "", ON},
          {"comboCameraPreset", "QComboBox", "", "", ON},
          {"buttonManageCameraPresets", "QPushButton", "Preset", "", ON}}},
        {"add preset", [] { return new AddPresetDialog(nullptr); }, "Add New Camera Preset",
         {{"label", "QLabel", "Name:", "", ON},
          {"textName", "QLineEdit", "", "", ON},
          {"groupSettings", "QGroupBox", "Include the following settings", "", ON},
          {"checkReplace", "QCheckBox", "Replace existing preset?", "", ENABLED},
          {"buttonCancel", "QPushButton", "Cancel", "", ON},
          {"buttonAddPreset", "QPushButton", "Add Preset", "", ON}}},
        {"filename options", [] { return new FilenameOptions(nullptr); }, "Form",
         {{"label", "QLabel", "Preset:", "", ON},
          {"comboOptionsPreset", "QComboBox", "", "", SHOWN},
          {"label_2", "QLabel", "Unique Tag:", "", ON},
          {"textUniqueTag", "QLineEdit", "", "", ON},
          {"labelBarcode", "QLabel", "Barcode:", "", ON},
          {"textBarcode", "QLineEdit", "", "", ON},
          {"label_3", "QLabel", "Sequence Number:", "", ON},
          {"spinSequenceNum", "QSpinBox", "", "", ON},
          {"label_4", "QLabel", "Batch Number:", "", ON},
          {"spinBatchNum", "QSpinBox", "", "", ON},
          {"warningBatchNum", "QLabel", "", "", ENABLED},
          {"buttonResyncBatchNum", "QPushButton", "Resync Batch Number", "", SHOWN}}},
    };
    // Each form is built fresh and destroyed at the end of its own pass, so no form sees another's
    // widgets.
    for (const form_t& form : forms)
    {
        SCOPED_TRACE(form.name);
        // The widget is never shown, so the state checks read what the constructor set rather than
        // on-screen visibility.
        std::unique_ptr<QWidget> widget(form.make());
        EXPECT_EQ(widget->windowTitle().toStdString(), form.title);
        for (const object_t& expected : form.objects)
        {
            SCOPED_TRACE(expected.name);
            QWidget* object = widget->findChild<QWidget*>(QLatin1String(expected.name));
            // An ASSERT inside these loops returns from the whole test, so one missing object
            // leaves the remaining forms unchecked.
            ASSERT_NE(object, nullptr);
            EXPECT_STREQ(object->metaObject()->className(), expected.cls);
            EXPECT_EQ(text_of(object), expected.text);
            EXPECT_EQ(object->toolTip().toStdString(), expected.tip);
            // A widget whose window was never shown reports isHidden() as true. "Shown" therefore
            // means not hidden, or hidden without anyone hiding it explicitly. Only an object the
            // constructor hid carries both the hidden state and WA_WState_ExplicitShowHide;
            // checkReplace and warningBatchNum are the cases here.
            EXPECT_EQ(!object->isHidden() || !object->testAttribute(Qt::WA_WState_ExplicitShowHide),
                      (expected.state & SHOWN) != 0);
            // WA_ForceDisabled is set only by disabling the widget itself. Unlike isEnabled(), it
            // ignores a disabled parent, so this reads the constructor's own setting for that
            // object.
            EXPECT_EQ(!object->testAttribute(Qt::WA_ForceDisabled), (expected.state & ENABLED) != 0);
            if (QAbstractButton* button = qobject_cast<QAbstractButton*>(object))
            {
                // No row here carries CHECKED, so every listed button is expected to start
                // unchecked.
                EXPECT_EQ(button->isChecked(), (expected.state & CHECKED) != 0);
            }
            if (QLabel* label = qobject_cast<QLabel*>(object); label && (expected.state & PLAIN))
            {
                // Plain text instead of automatic detection, so a text holding markup is shown as
                // typed and never rendered.
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
        }
    }
}
// What each tab's buttons reach: the refresh button resets the tab's model
// (every view over it reads all rows again), and a column unticked in "Show
// Columns" is hidden at once and stored in the tab's option at once.
TEST(TablesForms, EachTabsRefreshAndColumnMenuReachTheirModelAndOption)
{
    // The models and options each case points at belong to this session, so they are read before
    // the widgets are built.
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    // One tab: accessors that reach into the built widget, the model its refresh resets, the
    // option its header state is stored in, and the column to toggle, which must exist and start
    // visible.
    struct tab_case_t
    {
        const char* name;
        std::function<QWidget*()> make;
        std::function<QTableView*(QWidget*)> table;
        std::function<QToolButton*(QWidget*)> refresh;
        std::function<QMenu*(QWidget*)> columns;
        QAbstractItemModel* model;
        memorybuffer_t* option;
        int column;
    };
    const tab_case_t cases[] = {
        {"cameras", [] { return new CameraDBWidget(nullptr); },
         [](QWidget* w) { return static_cast<CameraDBWidget*>(w)->form()->table; },
         [](QWidget* w) { return static_cast<CameraDBWidget*>(w)->form()->buttonRefresh; },
         [](QWidget* w) { return static_cast<CameraDBWidget*>(w)->columnMenu(); }, app->cameraModel,
         &app->options.cameradb_state, 24},
        {"network", [] { return new NodeDBWidget(nullptr); },
         [](QWidget* w) { return static_cast<NodeDBWidget*>(w)->form()->table; },
         [](QWidget* w) { return static_cast<NodeDBWidget*>(w)->form()->buttonRefresh; },
         [](QWidget* w) { return static_cast<NodeDBWidget*>(w)->columnMenu(); }, app->nodeModel,
         &app->options.nodedb_state, 7},
        {"photos", [] { return new PhotoDBWidget(nullptr); },
         [](QWidget* w) { return static_cast<PhotoDBWidget*>(w)->form()->table; },
         [](QWidget* w) { return static_cast<PhotoDBWidget*>(w)->form()->buttonRefresh; },
         [](QWidget* w) { return static_cast<PhotoDBWidget*>(w)->columnMenu(); }, app->photoModel,
         &app->options.photodb_state, 0},
    };
    for (const tab_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> tab(c.make());
        // The spy is attached before the click, so it counts only the reset the refresh causes.
        QSignalSpy resets(c.model, &QAbstractItemModel::modelReset);
        c.refresh(tab.get())->click();
        EXPECT_EQ(resets.count(), 1);

        QHeaderView* header = c.table(tab.get())->horizontalHeader();
        QList<QAction*> actions = c.columns(tab.get())->actions();
        // One action per model column, in column order; this is what lets actions[c.column] stand
        // for that column, and its text is checked against the header below.
        ASSERT_EQ(actions.size(), c.model->columnCount());
        ASSERT_TRUE(actions[c.column]->isChecked());
        EXPECT_EQ(actions[c.column]->text(), c.model->headerData(c.column, Qt::Horizontal).toString());
        // Triggering a checked action unticks it, and that hides the section.
        actions[c.column]->trigger();
        EXPECT_TRUE(header->isSectionHidden(c.column));
        // The option's bytes must already equal the header's saved state, with no tick in between:
        // the option is written at the moment of the change.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(c.option->data), static_cast<int>(c.option->num_bytes)),
                  header->saveState());
        // A second trigger ticks it again and shows the section, leaving the header as it was
        // found.
        actions[c.column]->trigger();
        EXPECT_FALSE(header->isSectionHidden(c.column));
        // The stored header state is emptied after each case, so anything built afterwards starts
        // with no saved column layout.
        memorybuffer_set(*c.option, nullptr, 0);
    }
}
} // namespace
