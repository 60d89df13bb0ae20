// The camera-controls form as uic builds it on a bare widget: every object
// with its class, text, tool tip, range and first state, and where each sits
// in its layout.
#include "display_test_support.h"

#include "app/app_icons.h"
#include "gui/gui_session.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <memory>

namespace
{
// Returns the caption an object shows, so one table column can cover several classes: a button's
// text, a label's text or a group box's title. Any other class gives an empty string. That is why
// the table gives null text for combos and spin boxes, which skips the text check for them.
std::string text_of(QObject* object)
{
    // QAbstractButton matches push, radio and check buttons alike, so this one branch serves all
    // three.
    if (QAbstractButton* button = qobject_cast<QAbstractButton*>(object))
        return button->text().toStdString();
    if (QLabel* label = qobject_cast<QLabel*>(object))
        return label->text().toStdString();
    if (QGroupBox* group = qobject_cast<QGroupBox*>(object))
        return group->title().toStdString();
    return std::string();
}

// Loads a picture from the Qt resource system. A null image means the path does not resolve. The
// EXPECT records that but still returns the null image, so the caller's comparison fails as well
// instead of the test stopping here.
QImage picture(const char* path)
{
    const QImage image = QPixmap(QString::fromLatin1(path)).toImage();
    EXPECT_FALSE(image.isNull()) << path << " is not embedded";
    return image;
}

// Checks both axes of the size policy. EXPECT does not stop on failure, so a wrong horizontal
// policy still lets the vertical one be reported.
void expect_policy(QWidget* widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    EXPECT_EQ(widget->sizePolicy().horizontalPolicy(), horizontal);
    EXPECT_EQ(widget->sizePolicy().verticalPolicy(), vertical);
}

// ASSERT inside a helper returns only from the helper. A widget that is not a label ends this
// check, while the caller's loop goes on with the next object.
void expect_warning(QWidget* widget)
{
    QLabel* label = qobject_cast<QLabel*>(widget);
    ASSERT_NE(label, nullptr);
    // Compares pixels through QImage, so any pixmap with the same content passes, not just one
    // particular pixmap object.
    EXPECT_EQ(label->pixmap(Qt::ReturnByValue).toImage(), picture(":/icons/normal/exclamation.png"));
}

// fixed_width is true only for the two small-step focus buttons, whose minimum width is pinned to
// 40 like their maximum. The other focus buttons keep a minimum of 0 and may shrink below 40.
void expect_focus_button(QWidget* widget, const char* icon, bool fixed_width)
{
    QPushButton* button = qobject_cast<QPushButton*>(widget);
    ASSERT_NE(button, nullptr);
    // Both sides are converted to ARGB32 because QImage equality also compares format. The icon is
    // drawn at 16x16 in the Normal, Off state, so the match holds only if that drawing has the
    // resource image's own size.
    EXPECT_EQ(button->icon().pixmap(16, 16, QIcon::Normal, QIcon::Off).toImage().convertToFormat(QImage::Format_ARGB32),
              picture(icon).convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(button->maximumWidth(), 40);
    EXPECT_EQ(button->minimumWidth(), fixed_width ? 40 : 0);
}

void expect_right_aligned(QWidget* widget)
{
    QLabel* label = qobject_cast<QLabel*>(widget);
    ASSERT_NE(label, nullptr);
    // Alignment is compared as the whole flag set, so a label with AlignRight and no vertical flag
    // would fail.
    EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
}

// One row of the object table: the name to look up, the exact class expected, the texts, and an
// optional extra check.
struct form_object_t
{
    const char* name;
    // Compared with metaObject()->className(), so this must be the most-derived class, not a base
    // such as QAbstractButton.
    const char* cls;
    const char* text; // null: the class has no text to check
    // Always compared, so it must never be null. An empty string demands that the object has no
    // tool tip.
    const char* tip;
    std::function<void(QWidget*)> state; // the first state beyond class and texts
};

// Claims that the widget named object is held directly by the QGridLayout named layout, at row and
// column, spanning rows by columns cells.
struct grid_place_t
{
    const char* layout;
    const char* object;
    int row, column, rows, columns;
};

// Claims the item at index in the QBoxLayout named layout. A nested layout is matched by its
// objectName just like a widget.
struct box_place_t
{
    const char* layout;
    const char* object; // a widget or a layout
    int index;
};

// Builds a fresh form for each test, so state from one test never reaches the next.
class Form : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order of steps is fixed: the session check runs first, and the widget is created
        // only after it, as the field comment requires. Resources are registered before setupUi
        // runs and before any picture() lookup in the tests.
        ASSERT_NE(lumivane_gui::StartSession(), nullptr);
        orvo::resources_register();
        widget.reset(new QWidget);
        // setupUi parents every object it makes to the host, so findChild can reach each one by
        // name, and all of them are deleted with the host when the fixture is destroyed.
        ui.setupUi(widget.get());
    }

    // Declared before ui, so ui's pointers into the host's children are destroyed first and never
    // outlive the objects they point to.
    std::unique_ptr<QWidget> widget; // made once the application is there
    // Dereferences widget, so it is valid only after SetUp has run.
    QWidget& host() { return *widget; }
    Ui_CameraControls ui;
};

// Checks every named object against its table row, then the eleven setting combos and their
// warnings, then the host widget itself.
TEST_F(Form, EveryObjectHasItsClassTextsRangeAndFirstState)
{
    using P = QSizePolicy;
    const form_object_t objects[] = {
        {"groupBox_3", "QGroupBox", "Active Camera", "", nullptr},
        {"radioSingleCamera", "QRadioButton", "Single", "",
         [](QWidget* w) { EXPECT_TRUE(qobject_cast<QRadioButton*>(w)->isChecked()); }},
        {"comboCameraList", "QComboBox", nullptr, "", [](QWidget* w) { expect_policy(w, P::MinimumExpanding, P::Fixed); }},
        {"radioMultipleCameras", "QRadioButton", "Multiple", "",
         [](QWidget* w) { EXPECT_FALSE(qobject_cast<QRadioButton*>(w)->isChecked()); }},
        {"checkLimitToGroup", "QCheckBox", "Limit to group:", "",
         [](QWidget* w) { EXPECT_FALSE(qobject_cast<QCheckBox*>(w)->isChecked()); }},
        {"comboCameraGroup", "QComboBox", nullptr, "", [](QWidget* w) { expect_policy(w, P::MinimumExpanding, P::Fixed); }},
        {"buttonDetect", "QPushButton", "Detect", "Detect any newly connected cameras and refresh the list", nullptr},
        {"buttonDisconnect", "QPushButton", "Disconnect", "", nullptr},
        {"buttonConnect", "QPushButton", "Connect", "", nullptr},
        {"buttonVideo", "QPushButton", "Video", "",
         [](QWidget* w) {
             // The Video button starts as an unpressed toggle: it is checkable but not checked.
             EXPECT_TRUE(qobject_cast<QPushButton*>(w)->isCheckable());
             EXPECT_FALSE(qobject_cast<QPushButton*>(w)->isChecked());
         }},
        {"buttonAutofocus", "QPushButton", "Auto Focus", "", nullptr},
        {"buttonShoot", "QPushButton", "Shoot", "", [](QWidget* w) { EXPECT_TRUE(qobject_cast<QPushButton*>(w)->isDefault()); }},
        {"groupBox", "QGroupBox", "Power", "", nullptr},
        {"labelBatteryIcon", "QLabel", "", "",
         [](QWidget* w) {
             QLabel* label = qobject_cast<QLabel*>(w);
             EXPECT_EQ(label->pixmap(Qt::ReturnByValue).toImage(), picture(":/icons/normal/battery-full.png"));
             expect_right_aligned(w);
             expect_policy(w, P::Maximum, P::Preferred);
         }},
        {"labelBatteryText", "QLabel", "100%", "",
         [](QWidget* w) {
             EXPECT_FALSE(w->font().italic());
             // The StyleResolved bit shows that the form sets the font style explicitly. A false
             // italic() alone could also come from the inherited default font.
             EXPECT_TRUE(w->font().resolve() & QFont::StyleResolved) << "set explicitly";
             expect_policy(w, P::Maximum, P::Preferred);
         }},
        {"groupBox_2", "QGroupBox", "Storage", "", nullptr},
        {"comboStorage", "QComboBox", nullptr, "",
         [](QWidget* w) {
             QComboBox* combo = qobject_cast<QComboBox*>(w);
             QStringList items;
             for (int i = 0; i < combo->count(); ++i)
                 items << combo->itemText(i);
             // QStringList equality is positional, so the items must appear in exactly this order.
             EXPECT_EQ(items, (QStringList{"Disk", "Card", "Both", "JPEG"}));
             expect_policy(w, P::Maximum, P::Maximum);
         }},
        {"warningStorage", "QLabel", "", "",
         [](QWidget* w) {
             expect_warning(w);
             expect_policy(w, P::Maximum, P::Preferred);
         }},
        {"groupLiveview", "QGroupBox", "Liveview", "", nullptr},
        {"checkLiveview", "QCheckBox", "Enable", "Enable Liveview output", nullptr},
        {"warningLiveview", "QLabel", "", "", expect_warning},
        {"checkZoom", "QCheckBox", "Zoom", "Enable the Liveview zoom region", nullptr},
        {"checkDOF", "QCheckBox", "DOF", "Enable the Depth of Field Preview", nullptr},
        {"buttonLiveviewSettings", "QPushButton", "Settings", "", nullptr},
        {"buttonFocusFar1", "QPushButton", "", "Move the focus distance farther away by a small amout",
         [](QWidget* w) {
             expect_focus_button(w, ":/icons/normal/arrow-180-small.png", true);
             expect_policy(w, P::Minimum, P::Fixed);
         }},
        {"buttonFocusNear1", "QPushButton", "", "Move the focus distance nearer by a small amout",
         [](QWidget* w) {
             expect_focus_button(w, ":/icons/normal/arrow-000-small.png", true);
             expect_policy(w, P::Minimum, P::Fixed);
         }},
        {"buttonFocusFar2", "QPushButton", "", "Move the focus distance farther away",
         [](QWidget* w) { expect_focus_button(w, ":/icons/normal/arrow-180-medium.png", false); }},
        {"buttonFocusNear2", "QPushButton", "", "Move the focus distance nearer",
         [](QWidget* w) { expect_focus_button(w, ":/icons/normal/arrow-000-medium.png", false); }},
        {"buttonFocusFar3", "QPushButton", "", "Move the focus distance farther away by a large amout",
         [](QWidget* w) { expect_focus_button(w, ":/icons/normal/arrow-180.png", false); }},
        {"buttonFocusNear3", "QPushButton", "", "Move the focus distance nearer by a large amout",
         [](QWidget* w) {
             expect_focus_button(w, ":/icons/normal/arrow.png", false);
             expect_policy(w, P::Minimum, P::Fixed);
         }},
        {"labelBulbTimer", "QLabel", "Bulb Timer:", "", expect_right_aligned},
        {"spinBulbTimer", "QDoubleSpinBox", nullptr, "Set the exposure time for bulb shooting",
         [](QWidget* w) {
             QDoubleSpinBox* spin = qobject_cast<QDoubleSpinBox*>(w);
             // The range is 0.01 to 100000 with a start value of 5 and two decimals, so the box
             // first shows "5.00 seconds".
             EXPECT_DOUBLE_EQ(spin->minimum(), 0.01);
             EXPECT_DOUBLE_EQ(spin->maximum(), 100000.0);
             EXPECT_DOUBLE_EQ(spin->value(), 5.0);
             EXPECT_EQ(spin->decimals(), 2);
             EXPECT_EQ(spin->suffix(), QStringLiteral(" seconds"));
             expect_policy(w, P::Maximum, P::Fixed);
         }},
        {"label", "QLabel", "Aperture:", "", expect_right_aligned},
        {"comboAperture", "QComboBox", nullptr, "",
         [](QWidget* w) {
             // Aperture is the only setting combo given a minimum width. Because they share a grid
             // column, this also sets the width of the other combos in that column.
             EXPECT_EQ(w->minimumWidth(), 150);
             expect_policy(w, P::MinimumExpanding, P::Fixed);
         }},
        {"label_2", "QLabel", "Shutter Speed:", "", expect_right_aligned},
        {"label_3", "QLabel", "ISO:", "", expect_right_aligned},
        {"label_4", "QLabel", "Exposure \u00b1:", "", expect_right_aligned},
        {"comboExposure", "QComboBox", nullptr, "", nullptr},
        {"label_5", "QLabel", "Quality:", "", expect_right_aligned},
        {"label_8", "QLabel", "Program Mode:", "", expect_right_aligned},
        {"label_6", "QLabel", "Metering Mode:", "", expect_right_aligned},
        {"label_7", "QLabel", "White Balance:", "", expect_right_aligned},
        {"label_10", "QLabel", "Focus Mode:", "", expect_right_aligned},
        {"label_11", "QLabel", "Drive Mode:", "", expect_right_aligned},
        {"label_9", "QLabel", "Mirror Lockup:", "", expect_right_aligned},
    };
    // Each row is checked on its own, and SCOPED_TRACE adds the object name to any failure
    // reported inside the row.
    for (const form_object_t& object : objects)
    {
        SCOPED_TRACE(object.name);
        // findChild searches recursively by default, so objects inside group boxes and nested
        // layouts are found. This relies on each name being used only once under the host.
        QWidget* widget = host().findChild<QWidget*>(QLatin1String(object.name));
        // This ASSERT is in the test body, so the first missing object ends the whole test.
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), object.cls);
        // Null skips the text check; an empty string demands an empty caption.
        if (object.text)
        {
            EXPECT_EQ(text_of(widget), object.text);
        }
        EXPECT_EQ(widget->toolTip().toStdString(), object.tip);
        // Null means the object has no state to check beyond class and texts.
        if (object.state)
            object.state(widget);
    }
    // The eleven setting combos besides Storage, each with its warning icon;
    // only Aperture and Exposure differ from Qt's defaults (above).
    const char* const settings[] = {"Aperture",     "ShutterSpeed", "ISO",         "Exposure",   "Quality",
                                    "ProgramMode",  "MeteringMode", "WhiteBalance", "FocusMode", "DriveMode",
                                    "MirrorLockup"};
    // Object names are built from the setting name. For example, "ShutterSpeed" gives
    // comboShutterSpeed and warningShutterSpeed.
    for (const char* setting : settings)
    {
        SCOPED_TRACE(setting);
        QComboBox* combo = host().findChild<QComboBox*>(QStringLiteral("combo") + QLatin1String(setting));
        ASSERT_NE(combo, nullptr);
        // Every setting combo starts with no items.
        EXPECT_EQ(combo->count(), 0);
        QWidget* warning = host().findChild<QWidget*>(QStringLiteral("warning") + QLatin1String(setting));
        ASSERT_NE(warning, nullptr);
        EXPECT_STREQ(warning->metaObject()->className(), "QLabel");
        // A warning label carries only its picture and no text.
        EXPECT_EQ(text_of(warning), "");
        expect_warning(warning);
    }
    EXPECT_EQ(host().objectName(), QStringLiteral("CameraControls"));
    EXPECT_EQ(host().windowTitle(), QStringLiteral("Camera Controls"));
    // Nothing in this test shows the host, so this is the size the form gave it.
    EXPECT_EQ(host().size(), QSize(339, 625));
}

// Checks where every object sits: grid cells, box-layout indexes, margins and the two spacers.
TEST_F(Form, EveryObjectSitsInItsPlace)
{
    // gridLayout_2 skips row 3, going from row 2 straight to row 4; the emptiness of that row is
    // checked below the loop.
    const grid_place_t grids[] = {
        {"gridLayout_5", "radioSingleCamera", 0, 0, 1, 1},
        {"gridLayout_5", "comboCameraList", 0, 1, 1, 2},
        {"gridLayout_5", "radioMultipleCameras", 1, 0, 1, 1},
        {"gridLayout_5", "checkLimitToGroup", 1, 1, 1, 1},
        {"gridLayout_5", "comboCameraGroup", 1, 2, 1, 1},
        {"gridLayout", "buttonDetect", 0, 0, 1, 1},
        {"gridLayout", "buttonDisconnect", 0, 1, 1, 1},
        {"gridLayout", "buttonConnect", 0, 2, 1, 1},
        {"gridLayout", "buttonVideo", 1, 0, 1, 1},
        {"gridLayout", "buttonAutofocus", 1, 1, 1, 1},
        {"gridLayout", "buttonShoot", 1, 2, 1, 1},
        {"gridLayout_4", "checkLiveview", 0, 0, 1, 1},
        {"gridLayout_4", "warningLiveview", 0, 1, 1, 1},
        {"gridLayout_4", "checkZoom", 1, 0, 1, 1},
        {"gridLayout_4", "checkDOF", 2, 0, 1, 1},
        {"gridLayout_4", "buttonLiveviewSettings", 3, 0, 1, 2},
        {"gridLayout_3", "buttonFocusFar1", 0, 0, 1, 1},
        {"gridLayout_3", "buttonFocusNear1", 0, 1, 1, 1},
        {"gridLayout_3", "buttonFocusFar2", 1, 0, 1, 1},
        {"gridLayout_3", "buttonFocusNear2", 1, 1, 1, 1},
        {"gridLayout_3", "buttonFocusFar3", 2, 0, 1, 1},
        {"gridLayout_3", "buttonFocusNear3", 2, 1, 1, 1},
        {"gridLayout_2", "labelBulbTimer", 0, 0, 1, 1},
        {"gridLayout_2", "spinBulbTimer", 0, 1, 1, 1},
        {"gridLayout_2", "label", 1, 0, 1, 1},
        {"gridLayout_2", "comboAperture", 1, 1, 1, 1},
        {"gridLayout_2", "warningAperture", 1, 2, 1, 1},
        {"gridLayout_2", "label_2", 2, 0, 1, 1},
        {"gridLayout_2", "comboShutterSpeed", 2, 1, 1, 1},
        {"gridLayout_2", "warningShutterSpeed", 2, 2, 1, 1},
        {"gridLayout_2", "label_3", 4, 0, 1, 1},
        {"gridLayout_2", "comboISO", 4, 1, 1, 1},
        {"gridLayout_2", "warningISO", 4, 2, 1, 1},
        {"gridLayout_2", "label_4", 5, 0, 1, 1},
        {"gridLayout_2", "comboExposure", 5, 1, 1, 1},
        {"gridLayout_2", "warningExposure", 5, 2, 1, 1},
        {"gridLayout_2", "label_5", 6, 0, 1, 1},
        {"gridLayout_2", "comboQuality", 6, 1, 1, 1},
        {"gridLayout_2", "warningQuality", 6, 2, 1, 1},
        {"gridLayout_2", "label_8", 7, 0, 1, 1},
        {"gridLayout_2", "comboProgramMode", 7, 1, 1, 1},
        {"gridLayout_2", "warningProgramMode", 7, 2, 1, 1},
        {"gridLayout_2", "label_6", 8, 0, 1, 1},
        {"gridLayout_2", "comboMeteringMode", 8, 1, 1, 1},
        {"gridLayout_2", "warningMeteringMode", 8, 2, 1, 1},
        {"gridLayout_2", "label_7", 9, 0, 1, 1},
        {"gridLayout_2", "comboWhiteBalance", 9, 1, 1, 1},
        {"gridLayout_2", "warningWhiteBalance", 9, 2, 1, 1},
        {"gridLayout_2", "label_10", 10, 0, 1, 1},
        {"gridLayout_2", "comboFocusMode", 10, 1, 1, 1},
        {"gridLayout_2", "warningFocusMode", 10, 2, 1, 1},
        {"gridLayout_2", "label_11", 11, 0, 1, 1},
        {"gridLayout_2", "comboDriveMode", 11, 1, 1, 1},
        {"gridLayout_2", "warningDriveMode", 11, 2, 1, 1},
        {"gridLayout_2", "label_9", 12, 0, 1, 1},
        {"gridLayout_2", "comboMirrorLockup", 12, 1, 1, 1},
        {"gridLayout_2", "warningMirrorLockup", 12, 2, 1, 1},
    };
    for (const grid_place_t& place : grids)
    {
        SCOPED_TRACE(std::string(place.layout) + " " + place.object);
        QGridLayout* grid = host().findChild<QGridLayout*>(QLatin1String(place.layout));
        QWidget* widget = host().findChild<QWidget*>(QLatin1String(place.object));
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(widget, nullptr);
        // indexOf returns -1 when the widget is not held directly by this grid, for example when
        // it sits in a nested layout.
        const int index = grid->indexOf(widget);
        ASSERT_GE(index, 0) << "not in the layout";
        // Starts at -1 so that a value the call failed to set cannot pass as a real position.
        int row = -1, column = -1, rows = -1, columns = -1;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        EXPECT_EQ(row, place.row);
        EXPECT_EQ(column, place.column);
        EXPECT_EQ(rows, place.rows);
        EXPECT_EQ(columns, place.columns);
    }
    // Row 3 of the settings stays empty.
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(ui.gridLayout_2->itemAtPosition(3, column), nullptr);

    // Each box layout's item order is given by index. "_2" is a layout's object name, used as it
    // stands.
    const box_place_t boxes[] = {
        {"verticalLayout", "groupBox_3", 0},          {"verticalLayout", "gridLayout", 1},
        {"verticalLayout", "horizontalLayout", 2},    {"verticalLayout", "gridLayout_2", 3},
        {"horizontalLayout", "_2", 1},                {"horizontalLayout", "groupLiveview", 2},
        {"_2", "groupBox", 0},                        {"_2", "groupBox_2", 1},
        {"horizontalLayout_4", "labelBatteryIcon", 0}, {"horizontalLayout_4", "labelBatteryText", 1},
        {"horizontalLayout_6", "comboStorage", 0},    {"horizontalLayout_6", "warningStorage", 1},
        {"horizontalLayout_2", "gridLayout_4", 0},    {"horizontalLayout_2", "gridLayout_3", 1},
    };
    for (const box_place_t& place : boxes)
    {
        SCOPED_TRACE(std::string(place.layout) + " " + place.object);
        QBoxLayout* box = host().findChild<QBoxLayout*>(QLatin1String(place.layout));
        ASSERT_NE(box, nullptr);
        // Checks the count first because itemAt returns null past the end, and that item is
        // dereferenced next.
        ASSERT_GT(box->count(), place.index);
        QLayoutItem* item = box->itemAt(place.index);
        // An item holds a widget or a layout. A spacer item has neither, so held is null and the
        // ASSERT fires.
        QObject* held = item->widget() ? static_cast<QObject*>(item->widget()) : item->layout();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->objectName().toStdString(), place.object);
    }

    struct margins_t
    {
        QLayout* layout;
        QMargins margins;
    };
    const margins_t margins[] = {
        {ui.verticalLayout, QMargins(6, 6, 6, 6)},     {ui.gridLayout_5, QMargins(4, 4, 4, 4)},
        {ui.horizontalLayout_4, QMargins(4, 4, 4, 4)}, {ui.horizontalLayout_6, QMargins(4, 4, 4, 4)},
        {ui.horizontalLayout_2, QMargins(4, 4, 4, 4)},
    };
    // Each listed layout has equal margins on all four sides.
    for (const margins_t& expected : margins)
    {
        SCOPED_TRACE(expected.layout->objectName().toStdString());
        EXPECT_EQ(expected.layout->contentsMargins(), expected.margins);
    }
    // Only the top margin of _2 is fixed by the form; its other sides are not checked.
    EXPECT_EQ(ui._2->contentsMargins().top(), 0);

    // The spacers: one that pushes the power and storage groups right, one
    // that keeps everything at the top.
    ASSERT_EQ(ui.horizontalLayout->itemAt(0)->spacerItem(), ui.horizontalSpacer);
    // The horizontal spacer sits at index 0, before _2 at index 1 and groupLiveview at index 2.
    // Its Expanding width takes up the free space to their left.
    EXPECT_EQ(ui.horizontalSpacer->sizeHint(), QSize(40, 20));
    EXPECT_EQ(ui.horizontalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // Index 4 comes right after gridLayout_2 at index 3. The Expanding height below all the
    // content keeps that content at the top.
    ASSERT_EQ(ui.verticalLayout->itemAt(4)->spacerItem(), ui.verticalSpacer);
    EXPECT_EQ(ui.verticalSpacer->sizeHint(), QSize(20, 40));
    EXPECT_EQ(ui.verticalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}
} // namespace
