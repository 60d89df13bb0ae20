// The display tab's, options panel's and extra window's forms as uic builds
// them on bare widgets (every object with its class, texts, icon, range and
// first state), and the slider action's mapping of values onto positions.
#include "app/app_icons.h"
#include "app/display/display_slideraction.h"
#include "gui/gui_session.h"
#include "ui_display_dialog.h"
#include "ui_display_options.h"
#include "ui_display_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <memory>

namespace
{
// Loads an embedded image by resource path and converts it to ARGB32, so that a comparison with an
// icon's rendering compares pixels in the same format. The null check is an EXPECT, not an ASSERT:
// a missing resource is reported, and then the null image also fails the caller's equality check.
QImage Picture(const QString& path)
{
    const QImage image = QPixmap(path).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_FALSE(image.isNull()) << path.toStdString() << " is not embedded";
    return image;
}

// Renders the icon at 16×16 in its Normal/Off state and converts it to ARGB32 to match Picture().
// QImage equality then holds only when this rendering matches the PNG, pixel for pixel and size
// for size.
QImage IconPicture(const QIcon& icon)
{
    return icon.pixmap(16, 16, QIcon::Normal, QIcon::Off).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Every test calls StartSession() and resources_register() first; the icon checks read
// ":/icons/normal/…" paths through Picture().
class Forms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body when no session comes back.
        ASSERT_NE(lumivane_gui::StartSession(), nullptr);
        orvo::resources_register();
    }
};

TEST_F(Forms, TheDisplayTabsToolbarHoldsEveryButtonWithItsTipIconAndState)
{
    QWidget host;
    Ui_DisplayWidget ui;
    ui.setupUi(&host);
    EXPECT_EQ(host.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(host.size(), QSize(660, 400));
    EXPECT_EQ(ui.verticalLayout->spacing(), 0);
    EXPECT_EQ(ui.verticalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(ui.verticalLayout->itemAt(0)->widget(), ui.frameToolbar);
    EXPECT_EQ(ui.verticalLayout->itemAt(1)->widget(), ui.frameGL);
    EXPECT_EQ(ui.frameToolbar->frameShadow(), QFrame::Raised);
    EXPECT_EQ(ui.frameToolbar->lineWidth(), 0);
    EXPECT_EQ(ui.horizontalLayout->contentsMargins(), QMargins(6, 6, 6, 6));
    EXPECT_EQ(ui.frameGL->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(ui.frameGL->lineWidth(), 0);
    EXPECT_EQ(ui.frameGL->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(ui.frameGL->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(ui.buttonDisplayOptions->text(), QStringLiteral("Options"));
    EXPECT_EQ(ui.buttonDisplayOptions->toolTip(), QStringLiteral("Additional display options"));

    // With instant false, the popup mode goes unchecked; it does not mean the mode is expected to
    // differ.
    struct Button
    {
        QToolButton* button;
        const char* tip;
        const char* icon;
        bool checkable, checked, instant;
    };
    // Array order is layout order: buttonFit should sit at index 1 and buttonScanBarcode at 15.
    // The two combos then follow at 16 and 17, and the spacer at 18.
    const Button buttons[] = {
        {ui.buttonFit, "Fit the photo to the window", "image-resize", false, false, false},
        {ui.buttonScale, "View the photo at 1:1 ratio to the window", "image-resize-actual", false, false, false},
        {ui.buttonFlip, "Flip the display horizontally", "arrow-resize", false, false, false},
        {ui.buttonRotateLeft, "Rotate the display by 90° anticlockwise", "arrow-circle-225-left", false, false, false},
        {ui.buttonRotateRight, "Rotate the display by 90°", "arrow-circle-315", false, false, false},
        {ui.buttonHighlights, "Highlight areas of the photo when the colour is at the edge of the colour range",
         "color--exclamation", true, false, false},
        {ui.buttonGrid, "Draw a grid over the photo", "grid", true, false, false},
        {ui.buttonLabels, "Show photo and camera names", "price-tag-label", true, true, false},
        {ui.buttonHistogram, "Show image histogram for photo and liveview", "chart", true, true, false},
        {ui.buttonBackground, "Load and draw a background image", "monitor-image", false, false, true},
        {ui.buttonZoom, "Mouse drag will zoom the photo display", "magnifier-zoom", true, false, false},
        {ui.buttonPan, "Mouse drag will pan the photo display", "arrow-move", true, true, false},
        {ui.buttonTransparency, "Liveview transparency", "layer-transparent", false, false, true},
        {ui.buttonBrightness, "Liveview brightness", "brightness", false, false, true},
        {ui.buttonScanBarcode, "", "barcode-2d", false, false, false},
    };
    // Left to right after the options button, then the two combos and the spacer.
    int index = 1;
    // Each button must take the next consecutive layout index. One misplaced button shifts every
    // later expected index, so several failures can follow from one move.
    for (const Button& b : buttons)
    {
        SCOPED_TRACE(b.icon);
        EXPECT_EQ(ui.horizontalLayout->indexOf(b.button), index++);
        EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.tip));
        // Compares pixels, not icon identity. The icon name in the table gives the PNG under
        // ":/icons/normal/".
        EXPECT_EQ(IconPicture(b.button->icon()),
                  Picture(QStringLiteral(":/icons/normal/%1.png").arg(QString::fromUtf8(b.icon))));
        EXPECT_TRUE(b.button->autoRaise());
        EXPECT_EQ(b.button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_EQ(b.button->isCheckable(), b.checkable);
        EXPECT_EQ(b.button->isChecked(), b.checked);
        // Only the three popup buttons (background, transparency, brightness) have their popup
        // mode checked.
        if (b.instant)
        {
            EXPECT_EQ(b.button->popupMode(), QToolButton::InstantPopup);
        }
    }
    EXPECT_EQ(ui.horizontalLayout->indexOf(ui.comboMode), index++);
    EXPECT_EQ(ui.horizontalLayout->indexOf(ui.comboCamera), index++);
    // This is an ASSERT because the next two lines dereference spacerItem().
    ASSERT_NE(ui.horizontalLayout->itemAt(index)->spacerItem(), nullptr);
    EXPECT_EQ(ui.horizontalLayout->itemAt(index)->spacerItem()->sizeHint(), QSize(40, 20));
    // Masking with Qt::Horizontal lets the spacer also expand vertically without failing the
    // check.
    EXPECT_TRUE(ui.horizontalLayout->itemAt(index)->expandingDirections() & Qt::Horizontal);
}

TEST_F(Forms, TheOptionsPanelsGridHoldsEachEditorWithItsRange)
{
    QWidget host;
    Ui_DisplayOptionsWidget ui;
    ui.setupUi(&host);
    EXPECT_EQ(host.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(host.size(), QSize(402, 150));
    // An empty string means the label or button must have empty text. The spin box with a null
    // text matches neither cast in the loop, so its null text is never read.
    struct Place
    {
        QWidget* widget;
        int row, column;
        const char* text; // null: no text to check
    };
    const Place places[] = {
        {ui.label_3, 0, 0, "Background Colour:"},
        {ui.button_backgroundColour, 0, 1, ""},
        {ui.check_fadeBetweenLoads, 0, 2, "Fade Between Image Loading"},
        {ui.label_7, 1, 0, "Grid Colour:"},
        {ui.button_gridColour, 1, 1, ""},
        {ui.check_liveviewWheel, 1, 2, "Focus with Mouse Wheel"},
        {ui.label_10, 2, 0, "Grid Dimensions:"},
        {ui.check_autoRotate, 2, 2, "Auto Rotate Images"},
        {ui.label, 3, 0, "Photo Spacing:"},
        {ui.spin_cellPadding, 3, 1, nullptr},
        {ui.label_2, 4, 0, "Photo Review Time:"},
    };
    for (const Place& p : places)
    {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        // indexOf gives -1 for a widget outside the grid. The ASSERT then returns from the whole
        // test body, so later places go unchecked.
        const int at = ui.gridLayout->indexOf(p.widget);
        ASSERT_GE(at, 0);
        // Row and column start at -1, so a position that getItemPosition did not fill fails the
        // comparison. The span outputs are fetched but not compared.
        int row = -1, column = -1, rows = 0, columns = 0;
        ui.gridLayout->getItemPosition(at, &row, &column, &rows, &columns);
        EXPECT_EQ(row, p.row);
        EXPECT_EQ(column, p.column);
        // qobject_cast picks the check for each widget type. Labels must have their text plus
        // right and vertical-centre alignment, and the mask lets other alignment flags be set as
        // well.
        if (QLabel* label = qobject_cast<QLabel*>(p.widget))
        {
            EXPECT_EQ(label->text(), QString::fromUtf8(p.text));
            EXPECT_EQ(label->alignment() & (Qt::AlignRight | Qt::AlignVCenter), Qt::AlignRight | Qt::AlignVCenter);
        }
        else if (QAbstractButton* button = qobject_cast<QAbstractButton*>(p.widget))
        {
            EXPECT_EQ(button->text(), QString::fromUtf8(p.text));
        }
    }
    // The colour buttons show their colour through a style sheet, compared as an exact string:
    // black background, white grid.
    EXPECT_EQ(ui.button_backgroundColour->styleSheet(), QStringLiteral("background-color: rgb(0, 0, 0);"));
    EXPECT_EQ(ui.button_gridColour->styleSheet(), QStringLiteral("background-color: rgb(255, 255, 255);"));
    // Rows 2 and 4 hold boxes of editors.
    EXPECT_EQ(ui.horizontalLayout_10->indexOf(ui.spin_gridRows), 0);
    EXPECT_EQ(ui.horizontalLayout_10->indexOf(ui.label_8), 1);
    EXPECT_EQ(ui.horizontalLayout_10->indexOf(ui.spin_gridColumns), 2);
    EXPECT_EQ(ui.label_8->text(), QStringLiteral("x"));
    EXPECT_EQ(ui.label_8->alignment(), Qt::AlignCenter);
    EXPECT_EQ(ui.horizontalLayout_9->indexOf(ui.spin_reviewTime), 0);
    EXPECT_EQ(ui.horizontalLayout_9->indexOf(ui.label_4), 1);
    EXPECT_EQ(ui.label_4->text(), QStringLiteral("seconds"));

    // Holds each spin box's expected minimum, maximum and starting value from the form.
    struct Range
    {
        QSpinBox* spin;
        int minimum, maximum, value;
    };
    const Range ranges[] = {
        {ui.spin_gridRows, 2, 1000, 10},
        {ui.spin_gridColumns, 2, 100, 10},
        {ui.spin_cellPadding, 0, 20, 10},
        {ui.spin_reviewTime, 0, 100, 2},
    };
    // Each starting value is read before the loop writes to the spin box, so the clamping checks
    // cannot disturb the first-state checks. For example, spin_gridRows set to 1001 reads back
    // 1000, and set to 1 reads back 2.
    for (const Range& r : ranges)
    {
        SCOPED_TRACE(r.spin->objectName().toStdString());
        EXPECT_EQ(r.spin->minimum(), r.minimum);
        EXPECT_EQ(r.spin->maximum(), r.maximum);
        EXPECT_EQ(r.spin->value(), r.value);
        // What is typed or stepped beyond the range stays in it.
        r.spin->setValue(r.maximum + 1);
        EXPECT_EQ(r.spin->value(), r.maximum);
        r.spin->setValue(r.minimum - 1);
        EXPECT_EQ(r.spin->value(), r.minimum);
    }
}

// Both full-screen actions must be owned by the dialog, and only the entering action toggles. F2
// enters full screen; Escape leaves it.
TEST_F(Forms, TheExtraWindowsFormIsModalWithItsTwoFullScreenActions)
{
    QDialog host;
    Ui_DisplayDialog ui;
    ui.setupUi(&host);
    EXPECT_EQ(host.objectName(), QStringLiteral("DisplayDialog"));
    EXPECT_EQ(host.size(), QSize(700, 500));
    EXPECT_TRUE(host.isModal());
    EXPECT_EQ(IconPicture(host.windowIcon()), Picture(QStringLiteral(":/icons/normal/lumivane.png")));
    EXPECT_EQ(host.layout(), ui.vboxLayout);
    EXPECT_EQ(ui.actionFullScreen->text(), QStringLiteral("Full Screen"));
    EXPECT_TRUE(ui.actionFullScreen->isCheckable());
    EXPECT_EQ(ui.actionFullScreen->shortcut(), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(ui.actionFullScreen->parent(), &host);
    EXPECT_EQ(ui.actionExitFullScreen->text(), QStringLiteral("Exit Full Screen"));
    EXPECT_FALSE(ui.actionExitFullScreen->isCheckable());
    EXPECT_EQ(ui.actionExitFullScreen->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(ui.actionExitFullScreen->parent(), &host);
}

// --- the slider action ---------------------------------------------------------------------------

TEST_F(Forms, TheSliderSpreadsItsRangeOverAHundredSteps)
{
    // In the cases, positions are the value times SLIDER_STEPS over (maximum − minimum). For 0 to
    // 4, the value 1 sits at 25. For 2 to 6, the slider spans 50 to 150, so 3 sits at 75, and
    // moving to 150 reads 6.00.
    struct Case
    {
        const char* name;
        float minimum, maximum, value;
        int position;         // where setValue puts the slider
        const char* readout;  // after setValue
        int moved_to;         // then the slider is moved there
        const char* moved_readout;
        int emitted;          // valueChanged of the move: the value's integer part
        float moved_value;
    };
    // The last case sets 9 on a range of 0 to 4. The slider lands at its end, 100, and the readout
    // shows 4.00, not 9.
    const Case cases[] = {
        {"brightness 0 to 4 at 1", 0, 4, 1, 25, "1.00", 90, "3.60", 3, 3.6f},
        {"transparency 0 to 1 at 1", 0, 1, 1, 100, "1.00", 50, "0.50", 0, 0.5f},
        {"a range not starting at 0", 2, 6, 3, 75, "3.00", 150, "6.00", 6, 6.0f},
        {"a value beyond the range stays at its end", 0, 4, 9, 100, "4.00", 0, "0.00", 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh action per case, with no parent, so one case's range and value cannot carry into
        // the next.
        orvo::SliderAction action(nullptr);
        action.setRange(c.minimum, c.maximum);
        action.setValue(c.value);
        // Whatever the range, the slider's span stays the fixed step count; only the positions'
        // offset moves with the minimum.
        EXPECT_EQ(action.slider()->maximum() - action.slider()->minimum(), orvo::SLIDER_STEPS);
        EXPECT_EQ(action.slider()->value(), c.position);
        EXPECT_EQ(action.readout()->text().toStdString(), c.readout);
        // The spy is made after setValue, so any signal from setValue itself is not counted; only
        // the move is. The count is ASSERTed because at(0) below needs one entry.
        QSignalSpy spy(&action, &orvo::SliderAction::valueChanged);
        action.slider()->setValue(c.moved_to);
        ASSERT_EQ(spy.count(), 1);
        // valueChanged carries an int, so 3.6 arrives as 3 and 0.5 as 0.
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.emitted);
        EXPECT_EQ(action.readout()->text().toStdString(), c.moved_readout);
        // EXPECT_FLOAT_EQ allows a few units of rounding, since 90 steps of 4/100 need not give
        // exactly 3.6f.
        EXPECT_FLOAT_EQ(action.value(), c.moved_value);
    }

    // As made: 0 to 1 at 1, "1.00", no title; an empty or reversed range
    // leaves the mapping alone.
    orvo::SliderAction action(nullptr);
    // A new action starts at 0 to 1 with the value 1, which is position 100 and the readout
    // "1.00".
    EXPECT_EQ(action.slider()->minimum(), 0);
    EXPECT_EQ(action.slider()->maximum(), 100);
    EXPECT_EQ(action.slider()->value(), 100);
    EXPECT_EQ(action.readout()->text(), QStringLiteral("1.00"));
    EXPECT_FLOAT_EQ(action.value(), 1.0f);
    EXPECT_TRUE(action.title()->isHidden());
    // Ranges of 3 to 3 and 4 to 1 have no positive span to spread the steps over. The checks after
    // these calls expect both to change neither the value nor the slider's maximum.
    action.setRange(3, 3);
    action.setRange(4, 1);
    EXPECT_FLOAT_EQ(action.value(), 1.0f);
    EXPECT_EQ(action.slider()->maximum(), 100);

    // A title shows; an empty one hides it again.
    action.setText(QStringLiteral("Liveview Brightness"));
    // A non-empty setText shows the title label, and text() reads back what was set.
    EXPECT_FALSE(action.title()->isHidden());
    EXPECT_EQ(action.text(), QStringLiteral("Liveview Brightness"));
    // A null QString counts as empty and hides the title again.
    action.setText(QString());
    EXPECT_TRUE(action.title()->isHidden());
    // A title is plain text.
    EXPECT_EQ(action.title()->textFormat(), Qt::PlainText);
}
} // namespace
