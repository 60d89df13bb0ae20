// The options dialog as its constructor builds it, before it is first shown:
// every object of the seven pages with its class, text, tool tip, range,
// first state and grid cell; the pages in their order; the window and its
// buttons; and a picture of each page once the options fill it.
#include "mainwindow_options_fixture.h"

#include "app/app_models.h"
#include "orvo/grid/grid_network.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>

#include <functional>
#include <map>
#include <set>

namespace
{
using namespace options_test;

// Where an object sits in the grid layout that holds it; column -1: it is
// in no grid.
struct cell_t
{
    // Row of the grid cell; -1, together with column -1, marks an object that is in no grid.
    int row;
    // Column of the cell; the test compares it, the row and the span one by one against what
    // cell_of reads from the built form.
    int column;
    // How many columns the object spans: 1 for most rows of the inventory, 2 for the product name
    // field.
    int column_span;
};

// What cell_of returns for an object outside any QGridLayout, and what the inventory lists for
// such objects; its span of 1 makes all three fields compare equal.
const cell_t NO_CELL = {-1, -1, 1};

// Searches the layout tree depth first for the layout that directly holds the widget: each item is
// checked for the widget itself, then its nested layout is searched, so the innermost holder is
// returned, or null when the widget is in none.
QLayout* layout_holding(QLayout* layout, QWidget* widget)
{
    // A null layout ends the recursion, since an item that is a widget or a spacer gives null from
    // item->layout().
    if (!layout)
        return nullptr;
    // count() covers widget items, spacers and nested layouts alike.
    for (int i = 0; i < layout->count(); ++i)
    {
        QLayoutItem* item = layout->itemAt(i);
        // A match on this item means this layout, not one of its parents, holds the widget.
        if (item->widget() == widget)
            return layout;
        // A nested layout, such as a row inside a grid, is searched in full before the next
        // sibling item.
        if (QLayout* found = layout_holding(item->layout(), widget))
            return found;
    }
    return nullptr;
}

// Reads the widget's grid cell from its parent's layouts: layout_holding finds the holder, and
// only a QGridLayout yields a cell; a box layout, no layout or no parent gives NO_CELL.
cell_t cell_of(QWidget* widget)
{
    // The search starts at the parent widget's top layout, because a widget is placed by a layout
    // set on its parent; a widget with no parent is searched in nothing.
    QLayout* layout = layout_holding(widget->parentWidget() ? widget->parentWidget()->layout() : nullptr, widget);
    // qobject_cast gives null for a box or form layout and for a null layout alike.
    QGridLayout* grid = qobject_cast<QGridLayout*>(layout);
    if (!grid)
        return NO_CELL;
    // Zeroed so every output is defined; the grid was found holding the widget, so indexOf gives a
    // valid index here.
    int row = 0, column = 0, row_span = 0, column_span = 0;
    grid->getItemPosition(grid->indexOf(widget), &row, &column, &row_span, &column_span);
    // The row span is read but dropped: the inventory checks only row, column and column span.
    return cell_t{row, column, column_span};
}

// The text an object shows, chosen by its class: button text, label text, group box title or line
// edit contents; any other class gives an empty string, which is why the inventory leaves the text
// null for combos, spin boxes, lists and frames.
std::string text_of(QObject* object)
{
    // QAbstractButton covers the inventory's push buttons, check boxes and radio buttons with one
    // cast.
    if (QAbstractButton* button = qobject_cast<QAbstractButton*>(object))
        return Std(button->text());
    if (QLabel* label = qobject_cast<QLabel*>(object))
        return Std(label->text());
    // A group box shows its title, which the inventory lists as its text.
    if (QGroupBox* group = qobject_cast<QGroupBox*>(object))
        return Std(group->title());
    if (QLineEdit* edit = qobject_cast<QLineEdit*>(object))
        return Std(edit->text());
    // Reached only for classes whose rows leave the text null, so this empty result is never
    // compared.
    return std::string();
}

using state_t = std::function<void(QWidget*)>;

// --- first states ------------------------------------------------------------------------------

// A caption in front of an editor.
void caption(QWidget* widget)
{
    // A caption is right-aligned and vertically centred, so it sits against the editor in the next
    // column of its grid row.
    EXPECT_EQ(static_cast<QLabel*>(widget)->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
}

// font() gives the font as resolved for the widget, so italic set on it or inherited from a parent
// both pass.
void italic(QWidget* widget)
{
    EXPECT_TRUE(widget->font().italic());
}

// For the Presets page's captions, which must be both right-aligned and italic.
void italic_caption(QWidget* widget)
{
    caption(widget);
    italic(widget);
}

// A help text: italic and word-wrapped.
void help(QWidget* widget)
{
    italic(widget);
    // Word wrap lets a long help text such as HELP_FILENAME break across lines within the page's
    // width.
    EXPECT_TRUE(static_cast<QLabel*>(widget)->wordWrap());
}

// A label that shows a text of the user's or a camera's: never rich text.
void plain(QWidget* widget)
{
    // Qt::PlainText shows a name holding markup, such as "<b>", exactly as typed; QLabel's default
    // AutoText would guess rich text and render it.
    EXPECT_EQ(static_cast<QLabel*>(widget)->textFormat(), Qt::PlainText);
}

void italic_plain(QWidget* widget)
{
    italic(widget);
    plain(widget);
}

// The bracket letters of the filename legend: bold, 10 point and centred in their cells, each with
// the italic word that explains it in the next column.
void legend_letter(QWidget* widget)
{
    EXPECT_TRUE(widget->font().bold());
    EXPECT_EQ(widget->font().pointSize(), 10);
    EXPECT_EQ(static_cast<QLabel*>(widget)->alignment(), Qt::AlignCenter);
}

// Fixed in both directions, so the reset and reload buttons keep their size hint instead of
// stretching with the page.
void fixed_size(QWidget* widget)
{
    EXPECT_EQ(widget->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(widget->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

// The Name Policy legend frame and the network and API option frames draw no border.
void frameless(QWidget* widget)
{
    EXPECT_EQ(static_cast<QFrame*>(widget)->frameShape(), QFrame::NoFrame);
}

// Returns a check bound to the expected state; the lambda holds its own copy of on, so it outlives
// this call.
state_t checked(bool on)
{
    return [on](QWidget* widget) { EXPECT_EQ(static_cast<QAbstractButton*>(widget)->isChecked(), on); };
}

// Binds minimum, maximum and starting value by copy; range(1, 999, 4), for example, passes only a
// spin box from 1 to 999 that shows 4.
state_t range(int minimum, int maximum, int value)
{
    return [=](QWidget* widget) {
        QSpinBox* spin = static_cast<QSpinBox*>(widget);
        EXPECT_EQ(spin->minimum(), minimum);
        EXPECT_EQ(spin->maximum(), maximum);
        EXPECT_EQ(spin->value(), value);
    };
}

// Checks a combo's items in order and that the first is current; the list is copied into the
// lambda because the inventory passes temporaries.
state_t entries(const QStringList& texts)
{
    return [texts](QWidget* widget) {
        QComboBox* combo = static_cast<QComboBox*>(widget);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
        {
            shown << combo->itemText(i);
            // Only the discovery modes carry item data.
            EXPECT_FALSE(combo->itemData(i).isValid()) << Std(combo->itemText(i));
        }
        EXPECT_EQ(shown, texts);
        EXPECT_EQ(combo->currentIndex(), 0);
    };
}

// One row of the inventory: the object by its objectName, its exact class name, what it shows, its
// tool tip, its grid cell and any further check; the test looks each row up under the tab widget
// and compares field by field.
struct form_object_t
{
    const char* name;
    // Compared with metaObject()->className(), which names the most derived class, so a subclass
    // of the listed class does not match.
    const char* cls;
    const char* text; // title, text or form text; null: the class has none to check
    // Null means the tool tip must be empty.
    const char* tip;
    // NO_CELL for an object held by a box layout or by no layout.
    cell_t cell;
    state_t state; // beyond class, texts and cell; null: nothing more
};

// The help texts are kept as constants so each row stays short; they are compared in full,
// character for character, with the label's text.
const char* const HELP_FILENAME =
    "This controls the filename for each new downloaded photo. This can include the directory separator '/' to "
    "allow control of the sub folder name. The letters in square brackets are automatically replaced using the "
    "following rules. Each letter can also be followed by a number to set the minimum width, for example [S4].";
const char* const HELP_GENERATE =
    "When saving photos to the camera's memory card, the camera will generate the filename. This option forces "
    "Lumivane to always generate its own filename for the photo.";
const char* const HELP_NODE = "This sets the application name which can be used in the photo filename expression. "
                              "This is useful to differentiate the origin of a photo when using multiple computers.";
const char* const HELP_BARCODE =
    "Optional regular expression that will be used to control which cameras are used for barcode scanning. If a "
    "camera's name does not match, then photos from that camera will not be scanned for barcodes.";
const char* const HELP_PRESETS =
    "A subset of the standard options can be saved to a preset. The preset saves a snapshot of the options of when "
    "it was created. Multiple presets can be stored, allowing the options to be changed quickly just by switching "
    "between presets.";
const char* const HELP_VALIDATION =
    "Optional regular expression that will be used to validate the final photo filename. If the filename does not "
    "match, the photo will not be saved and an error will be shown. Leaving this empty will disable filename "
    "validation.";

// Built fresh on each call; the rows follow the seven pages in their order, and the main test also
// requires every named widget under the tabs to appear here.
std::vector<form_object_t> inventory()
{
    // A typed null, so the braced rows read the same whether a text or a tip is absent.
    const char* none = nullptr;
    // The six display modes, in the order the combo must list them.
    const QStringList display_modes = {"Recent Photo",     "Active Camera",     "Fixed Camera",
                                       "Multiple Cameras", "Multiple Liveview", "Disabled"};
    // Rows with a real cell sit in a QGridLayout; the others, such as the folder fields and their
    // Browse buttons, sit in box layouts or none.
    return {
        // Page 1 "General"
        {"groupBox", "QGroupBox", "Photo Download Directory", none, NO_CELL, nullptr},
        {"text_photoPath", "QLineEdit", "", none, NO_CELL, nullptr},
        {"buttonBrowsePhotoPath", "QPushButton", "Browse ...", none, NO_CELL, nullptr},
        {"groupBox_6", "QGroupBox", "Default Settings", none, NO_CELL, nullptr},
        {"label_11", "QLabel", "Camera Storage:", none, {1, 0, 1}, caption},
        {"combo_defaultStorage", "QComboBox", none, none, {1, 1, 1}, entries({"Disk", "Card", "Both", "JPEG"})},
        {"check_autoLoadScript", "QCheckBox", "Auto Load Script", none, {1, 3, 1}, checked(false)},
        {"check_wakeScreenSaver", "QCheckBox", "Wake Screen Saver", none, {1, 4, 1}, checked(false)},
        {"label_51", "QLabel", "Focus Mode:", none, {2, 0, 1}, caption},
        {"combo_defaultFocusMode", "QComboBox", none, none, {2, 1, 1},
         entries({"Not set", "AF Single", "AF Continuous", "AF Auto", "MF"})},
        {"check_autoConnect", "QCheckBox", "Auto Connect Cameras", none, {2, 3, 1}, checked(false)},
        {"check_showMismatchWarning", "QCheckBox", "Show Warning for Camera Settings Mismatch", none, {2, 4, 1},
         checked(false)},
        {"label_13", "QLabel", "Display Mode:", none, {3, 0, 1}, caption},
        {"combo_defaultDisplayMode", "QComboBox", none, none, {3, 1, 1}, entries(display_modes)},
        {"check_autoSynchroniseTime", "QCheckBox", "Auto Synchronise Time", none, {3, 3, 1}, checked(false)},
        {"check_showCameraLostPopup", "QCheckBox", "Show Popup Window for Camera Disconnection", none, {3, 4, 1},
         checked(false)},
        {"groupBox_2", "QGroupBox", "External Editor", none, NO_CELL, nullptr},
        {"check_useCustomEditor", "QRadioButton", "Use Custom Editor", none, {1, 0, 1}, checked(false)},
        {"text_customEditor", "QLineEdit", "", none, {1, 2, 1}, nullptr},
        {"buttonBrowseCustomEditor", "QPushButton", "Browse ...", none, {1, 3, 1}, nullptr},
        {"radioEditorDefault", "QRadioButton", "Use Default Editor", none, {2, 0, 1}, checked(true)},
        {"groupBox_3", "QGroupBox", "Liveview Recording Directory", none, NO_CELL, nullptr},
        {"text_liveviewPath", "QLineEdit", "", none, NO_CELL, nullptr},
        {"buttonBrowseLiveviewPath", "QPushButton", "Browse ...", none, NO_CELL, nullptr},
        {"label_3", "QLabel", "Liveview Recording Data Limit:", none, NO_CELL, caption},
        {"spin_liveviewDataLimit", "QSpinBox", none, none, NO_CELL, range(1, 999999, 10)},
        {"label_5", "QLabel", "GB", none, NO_CELL, nullptr},
        {"buttonResetOptions", "QPushButton", "Reset Options", "Reset options to their default values", NO_CELL,
         fixed_size},
        // Page 2 "Misc"
        {"groupRebranding", "QGroupBox", "Customisation", none, NO_CELL, nullptr},
        {"label_46", "QLabel", "Product Name:", none, {0, 0, 1}, caption},
        {"text_productName", "QLineEdit", "", none, {0, 1, 2}, nullptr},
        {"label_47", "QLabel", "Product Logo:", none, {1, 0, 1}, caption},
        {"text_productLogo", "QLineEdit", "", none, {1, 1, 1}, nullptr},
        {"buttonBrowseProductLogo", "QPushButton", "Browse ...", none, {1, 2, 1}, nullptr},
        {"groupBox_4", "QGroupBox", "Diagnostics", none, NO_CELL, nullptr},
        {"buttonReloadStyleSheet", "QPushButton", "Reload Style Sheet", none, NO_CELL, fixed_size},
        {"check_drawProfile", "QCheckBox", "Draw GPU Profile", none, NO_CELL, checked(false)},
        {"check_drawDiagnostics", "QCheckBox", "Draw Diagnostics", none, NO_CELL, checked(false)},
        // Page 3 "Name Policy"
        {"groupBox_5", "QGroupBox", "Photo Filename", none, NO_CELL, nullptr},
        {"label_6", "QLabel", "Filename Expression:", none, {0, 0, 1}, caption},
        {"text_filenameExpression", "QLineEdit", "[A]_Camera[N]_Photo[S]", none, {0, 1, 1}, nullptr},
        {"label_15", "QLabel", "Preview:", none, {1, 0, 1}, caption},
        {"labelFilenamePreview", "QLabel", "Group1_Camera0_Photo1.jpg", none, {1, 1, 1}, italic_plain},
        {"label_14", "QLabel", HELP_FILENAME, none, NO_CELL, help},
        {"frame", "QFrame", none, none, NO_CELL, frameless},
        {"label_18", "QLabel", "S", none, {0, 0, 1}, legend_letter},
        {"label_19", "QLabel", "Sequence number", none, {0, 1, 1}, italic},
        {"label_22", "QLabel", "A", none, {0, 2, 1}, legend_letter},
        {"label_26", "QLabel", "Application/node name", none, {0, 3, 1}, italic},
        {"label_23", "QLabel", "D", none, {0, 4, 1}, legend_letter},
        {"label_27", "QLabel", "Date", none, {0, 5, 1}, italic},
        {"label_30", "QLabel", "B", none, {1, 0, 1}, legend_letter},
        {"label_31", "QLabel", "Batch number", none, {1, 1, 1}, italic},
        {"label_38", "QLabel", "U", none, {1, 2, 1}, legend_letter},
        {"label_39", "QLabel", "Unique tag", none, {1, 3, 1}, italic},
        {"label_24", "QLabel", "T", none, {1, 4, 1}, legend_letter},
        {"label_28", "QLabel", "Time", none, {1, 5, 1}, italic},
        {"label_21", "QLabel", "C", none, {2, 0, 1}, legend_letter},
        {"label_25", "QLabel", "Camera name", none, {2, 1, 1}, italic},
        {"label_43", "QLabel", "Z", none, {2, 2, 1}, legend_letter},
        {"label_44", "QLabel", "Barcode", none, {2, 3, 1}, italic},
        {"label_49", "QLabel", "M", none, {2, 4, 1}, legend_letter},
        {"label_50", "QLabel", "Milliseconds", none, {2, 5, 1}, italic},
        {"label_12", "QLabel", "O", none, {3, 0, 1}, legend_letter},
        {"label_41", "QLabel", "Original photo name", none, {3, 1, 1}, italic},
        {"label", "QLabel", "E", none, {3, 2, 1}, legend_letter},
        {"label_2", "QLabel", "Photo type (extension)", none, {3, 3, 1}, italic},
        {"label_4", "QLabel", "G", none, {3, 4, 1}, legend_letter},
        {"label_7", "QLabel", "Camera group", none, {3, 5, 1}, italic},
        {"label_8", "QLabel", "X", none, {4, 2, 1}, legend_letter},
        {"label_10", "QLabel", "Camera serial number", none, {4, 3, 1}, italic},
        {"check_generateFilename", "QCheckBox", "Override filename generated by camera", none, NO_CELL, checked(true)},
        {"label_16", "QLabel", HELP_GENERATE, none, NO_CELL, help},
        {"groupBox_8", "QGroupBox", "Application/Node Name", none, NO_CELL, nullptr},
        {"text_applicationName", "QLineEdit", "node", none, NO_CELL, nullptr},
        {"label_29", "QLabel", HELP_NODE, none, NO_CELL, help},
        {"groupBox_7", "QGroupBox", "Reset Sequence Number", none, NO_CELL, nullptr},
        {"check_resetSequenceNum", "QCheckBox", "When application starts", none, NO_CELL, checked(false)},
        {"check_scanSequenceNum", "QCheckBox", "When download directory is empty", none, NO_CELL, checked(false)},
        {"check_resetSequenceNumOnEdit", "QCheckBox", "When Unique Tag or Barcode changes", none, NO_CELL,
         checked(false)},
        {"groupBox_14", "QGroupBox", "Reset Batch Number", none, NO_CELL, nullptr},
        {"check_resetBatchNum", "QCheckBox", "When application starts", none, NO_CELL, checked(false)},
        {"check_scanBatchNum", "QCheckBox", "When download directory is empty", none, NO_CELL, checked(false)},
        {"check_resetBatchNumOnEdit", "QCheckBox", "When Unique Tag or Barcode changes", none, NO_CELL,
         checked(false)},
        // Page 4 "Barcode"
        {"groupBarcodeScanning", "QGroupBox", "Barcode Scanning", none, NO_CELL, nullptr},
        {"check_autoScanBarcode", "QCheckBox", "Auto Scan Barcodes", none, {0, 0, 1}, checked(false)},
        {"check_filterBarcodeScanning", "QCheckBox", "Enable Camera Filter Expression:", none, {1, 0, 1},
         checked(false)},
        {"text_barcodeCameraFilter", "QLineEdit", "", none, {1, 1, 1}, nullptr},
        {"labelBarcodeCameraFilterStatus", "QLabel", "Empty", none, {2, 1, 1}, italic_plain},
        {"label_45", "QLabel", HELP_BARCODE, none, NO_CELL, help},
        // Page 5 "Presets"
        {"groupBox_12", "QGroupBox", "Stored Presets", none, NO_CELL, nullptr},
        {"label_37", "QLabel", HELP_PRESETS, none, NO_CELL, help},
        {"listPresets", "QListWidget", none, none, NO_CELL,
         [](QWidget* widget) {
             // The preset list always shows its vertical scroll bar and must start empty as built.
             QListWidget* list = static_cast<QListWidget*>(widget);
             EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
             EXPECT_EQ(list->count(), 0);
         }},
        {"buttonCreatePreset", "QPushButton", "Create", "Save current options as new preset", NO_CELL, nullptr},
        {"buttonDeletePreset", "QPushButton", "Delete", "Delete selected preset", NO_CELL, nullptr},
        {"buttonRenamePreset", "QPushButton", "Rename", none, NO_CELL, nullptr},
        {"buttonActivatePreset", "QPushButton", "Apply", none, NO_CELL, nullptr},
        {"label_35", "QLabel", "Photo Download Directory:", none, {0, 0, 1}, italic_caption},
        {"labelPresetPhotoPath", "QLabel", "-", none, {0, 1, 1}, plain},
        {"label_36", "QLabel", "Filename Expression:", none, {1, 0, 1}, italic_caption},
        {"labelPresetFilenameExpression", "QLabel", "-", none, {1, 1, 1}, plain},
        {"labelPresetStatusTitle", "QLabel", "Status:", none, {2, 0, 1}, italic_caption},
        {"labelPresetStatus", "QLabel", "-", none, {2, 1, 1}, plain},
        // Page 6 "Validation"
        {"groupBox_13", "QGroupBox", "Filename Validation", none, NO_CELL, nullptr},
        {"label_32", "QLabel", "Regular Expression:", none, {0, 0, 1}, caption},
        {"text_filenameValidation", "QLineEdit", "", none, {0, 1, 1}, nullptr},
        {"label_34", "QLabel", "Status:", none, {1, 0, 1}, caption},
        {"labelFilenameValidationStatus", "QLabel", "Disabled", none, {1, 1, 1}, italic_plain},
        {"label_33", "QLabel", HELP_VALIDATION, none, NO_CELL,
         [](QWidget* widget) {
             // The validation help keeps the help rules and is also aligned to the top left.
             help(widget);
             EXPECT_EQ(static_cast<QLabel*>(widget)->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
         }},
        // Page 7 "Network/API"
        {"groupNetwork", "QGroupBox", "Network Options", none, NO_CELL, nullptr},
        {"check_enableNetwork", "QCheckBox", "Enable connection to Lumivane GRID", none, NO_CELL, checked(false)},
        {"groupNetworkOptions", "QFrame", none, none, NO_CELL, frameless},
        {"label_40", "QLabel", "Port:", none, {1, 0, 1}, caption},
        {"spin_networkPort", "QSpinBox", none, none, {1, 2, 1},
         [](QWidget* widget) {
             // A port from 0 to 65535 that starts at 0, with the number right-aligned like the
             // captions.
             range(0, 65535, 0)(widget);
             EXPECT_EQ(static_cast<QSpinBox*>(widget)->alignment(),
                       Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
         }},
        {"label_42", "QLabel", "Discovery Mode:", none, {2, 0, 1}, caption},
        {"combo_networkDiscoveryMode", "QComboBox", none, none, {2, 2, 1},
         [](QWidget* widget) {
             // Each entry carries its mode as the registered meta-type.
             QComboBox* combo = static_cast<QComboBox*>(widget);
             // A fatal assertion returns from this lambda, so a wrong count stops before
             // itemData(i) is read past the end.
             ASSERT_EQ(combo->count(), 3);
             // The meta-type must be registered under the name orvo::network_discovery_t;
             // otherwise the id is UnknownType and the item data cannot carry the mode.
             const int type = QMetaType::type("orvo::network_discovery_t");
             EXPECT_NE(type, QMetaType::UnknownType);
             const char* const names[] = {"Manual", "Broadcast", "Multicast"};
             for (int i = 0; i < 3; ++i)
             {
                 EXPECT_EQ(Std(combo->itemText(i)), names[i]);
                 EXPECT_EQ(combo->itemData(i).userType(), type);
                 // Item i holds the enum value i, so the order is Manual 0, Broadcast 1, Multicast
                 // 2.
                 EXPECT_EQ(combo->itemData(i).value<network_discovery_t>(), static_cast<network_discovery_t>(i));
             }
         }},
        {"labelNetworkMulticastGroup", "QLabel", "Multicast Group:", none, {3, 0, 1}, caption},
        {"text_networkMulticastGroup", "QLineEdit", "", none, {3, 2, 1}, nullptr},
        {"label_48", "QLabel", "Max Concurrent Transfers:", none, {4, 0, 1}, caption},
        {"spin_networkMaxTransfers", "QSpinBox", none, none, {4, 2, 1}, range(1, 999, 4)},
        {"groupAPI", "QGroupBox", "External API", none, NO_CELL, nullptr},
        {"check_enableAPI", "QCheckBox", "Enable external API", none, NO_CELL, checked(false)},
        {"groupAPIOptions", "QFrame", none, none, NO_CELL, frameless},
        {"label_52", "QLabel", "Event publisher endpoint:", none, {0, 0, 1}, caption},
        {"text_apiPublisherEndpoint", "QLineEdit", "", none, {0, 1, 1}, nullptr},
        {"label_53", "QLabel", "Request/reply server endpoint:", none, {1, 0, 1}, caption},
        {"text_apiServerEndpoint", "QLineEdit", "", none, {1, 1, 1}, nullptr},
    };
}

// The pages in their order, the first current.
void expect_pages(Ui_OptionsDialog& ui)
{
    // Object name and tab text of each page; entry i must match tab i.
    struct Page
    {
        const char* name;
        const char* title;
    } pages[] = {{"tabPhotoDownload", "General"},         {"tabMisc", "Misc"},
                 {"tabNamePolicy", "Name Policy"},        {"tabBarcode", "Barcode"},
                 {"tabPresets", "Presets"},               {"tabFilenameValidation", "Validation"},
                 {"tabNetworkAPI", "Network/API"}};
    QTabWidget* tabs = ui.tabs;
    // Asserted first, so the loop never asks for a tab beyond the count.
    ASSERT_EQ(tabs->count(), 7);
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(pages[i].name);
        EXPECT_EQ(Std(tabs->widget(i)->objectName()), pages[i].name);
        EXPECT_EQ(Std(tabs->tabText(i)), pages[i].title);
        // qobject_cast gives null unless the page's top layout is a QVBoxLayout, which fails the
        // check.
        EXPECT_TRUE(qobject_cast<QVBoxLayout*>(tabs->widget(i)->layout()));
    }
    // The General page is current as built.
    EXPECT_EQ(tabs->currentIndex(), 0);
}

// The fixed gap, the pages' spacers and the filename group's minimum.
void expect_spacers(Ui_OptionsDialog& ui)
{
    // A spacer with the size hint and policies it must have.
    struct Spacer
    {
        const char* name;
        QSpacerItem* spacer;
        QSize size;
        QSizePolicy::Policy horizontal;
        QSizePolicy::Policy vertical;
    } spacers[] = {
        {"the fixed gap in the default settings", ui.horizontalSpacer_6, {30, 20}, QSizePolicy::Fixed,
         QSizePolicy::Minimum},
        {"the General page's", ui.verticalSpacer, {20, 40}, QSizePolicy::Minimum, QSizePolicy::Expanding},
        {"the Name Policy page's small one", ui.verticalSpacer_3, {20, 1}, QSizePolicy::Minimum,
         QSizePolicy::MinimumExpanding},
        {"the Network/API page's", ui.verticalSpacer_9, {20, 40}, QSizePolicy::Minimum, QSizePolicy::Expanding},
    };
    // A spacer's size hint is the size it was made with, so {30, 20} checks the fixed gap's width
    // of 30.
    for (const Spacer& s : spacers)
    {
        SCOPED_TRACE(s.name);
        // SCOPED_TRACE names the spacer in any failure of these three checks.
        EXPECT_EQ(s.spacer->sizeHint(), s.size);
        EXPECT_EQ(s.spacer->sizePolicy().horizontalPolicy(), s.horizontal);
        EXPECT_EQ(s.spacer->sizePolicy().verticalPolicy(), s.vertical);
    }
    // The gap sits in column 2 of the focus mode's row.
    QGridLayout* grid = qobject_cast<QGridLayout*>(ui.groupBox_6->layout());
    ASSERT_NE(grid, nullptr);
    // itemAtPosition returns the QLayoutItem in row 2, column 2, and a QSpacerItem is that item
    // itself, so the pointers compare equal.
    EXPECT_EQ(grid->itemAtPosition(2, 2), ui.horizontalSpacer_6);
    // The filename group keeps at least the room its contents need.
    EXPECT_EQ(ui.groupBox_5->layout()->sizeConstraint(), QLayout::SetMinimumSize);
}

using OptionsForm = OptionsDialogTest;

// Walks the inventory against the built form, then walks every named widget on the pages back to
// the inventory, so an object either missing from the form or absent from the list fails.
TEST_F(OptionsForm, EveryObjectOfTheSevenPagesIsBuiltAsTheFormSays)
{
    // Made but never shown: the form as the constructor leaves it.
    expect_pages(ui());
    expect_spacers(ui());
    QTabWidget* tabs = ui().tabs;
    // Names already checked, for the reverse walk below.
    std::set<std::string> listed;
    for (const form_object_t& expected : inventory())
    {
        SCOPED_TRACE(expected.name);
        listed.insert(expected.name);
        // findChild searches recursively from the tab widget, so objects inside group boxes and
        // frames are found by name.
        QWidget* widget = tabs->findChild<QWidget*>(QString::fromLatin1(expected.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), expected.cls);
        if (expected.text)
        {
            EXPECT_EQ(text_of(widget), expected.text);
        }
        EXPECT_EQ(Std(widget->toolTip()), expected.tip ? expected.tip : "");
        // An object outside any grid yields NO_CELL's -1, -1, 1, which its NO_CELL row matches.
        const cell_t cell = cell_of(widget);
        EXPECT_EQ(cell.row, expected.cell.row);
        EXPECT_EQ(cell.column, expected.cell.column);
        EXPECT_EQ(cell.column_span, expected.cell.column_span);
        // The row's own check runs last, after class, text, tool tip and cell.
        if (expected.state)
            expected.state(widget);
    }
    // Nothing on the pages that the inventory leaves out (Qt's own parts
    // of a widget carry names beginning with "qt_").
    for (int page = 0; page < tabs->count(); ++page)
    {
        // findChildren is recursive as well, so widgets nested in groups and frames are included.
        for (QWidget* widget : tabs->widget(page)->findChildren<QWidget*>())
        {
            const std::string name = Std(widget->objectName());
            // Unnamed widgets and Qt's own qt_ parts are skipped; rfind from position 0 tests only
            // the prefix.
            if (!name.empty() && name.rfind("qt_", 0) != 0)
            {
                EXPECT_TRUE(listed.count(name)) << name << " is not in the inventory";
            }
        }
    }
}

// Checks the window's own properties and its button row, then presses Return in a line edit to
// show that OK, the default button, applies the options and closes the dialog.
TEST_F(OptionsForm, TheWindowIsModalWithOkAsItsDefaultButton)
{
    EXPECT_EQ(Std(dialog->objectName()), "OptionsDialog");
    EXPECT_TRUE(dialog->isModal());
    // The size as the constructor leaves it, checked before the dialog is first shown.
    EXPECT_EQ(dialog->size(), QSize(963, 664));
    EXPECT_EQ(dialog->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(dialog->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(dialog->parentWidget(), app->mainWindow);
    // The title comes from the product's name, not the form's "Lumivane Options".
    EXPECT_EQ(Std(dialog->windowTitle()), "Lumivane 3 Options");
    // The icon is rendered at 16 by 16, and both images are converted to ARGB32 so that QImage
    // equality compares pixels in one format.
    const QImage icon = dialog->windowIcon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = QImage(":/icons/normal/clipboard-task.png").convertToFormat(QImage::Format_ARGB32);
    // A missing resource gives a null image, so the test stops here rather than compare against
    // it.
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(icon, expected);

    struct Button
    {
        QPushButton* button;
        const char* text;
    } buttons[] = {{ui().buttonCancel, "Cancel"}, {ui().buttonApply, "Apply"}, {ui().buttonOK, "OK"}};
    // An expanding spacer, then the three buttons from left to right.
    QHBoxLayout* row = qobject_cast<QHBoxLayout*>(layout_holding(dialog->layout(), ui().buttonOK));
    ASSERT_NE(row, nullptr);
    // Four items: the spacer and the three buttons.
    ASSERT_EQ(row->count(), 4);
    ASSERT_NE(row->itemAt(0)->spacerItem(), nullptr);
    // An item that expands horizontally pushes the buttons to the row's right end.
    EXPECT_TRUE(row->itemAt(0)->expandingDirections() & Qt::Horizontal);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(buttons[i].text);
        EXPECT_EQ(row->itemAt(i + 1)->widget(), buttons[i].button);
        EXPECT_EQ(Std(buttons[i].button->text()), buttons[i].text);
        // Each button is at least 60 wide, and only OK is the default button, so Return goes to
        // OK.
        EXPECT_EQ(buttons[i].button->minimumWidth(), 60);
        EXPECT_EQ(buttons[i].button->isDefault(), buttons[i].button == ui().buttonOK);
    }

    // Return presses OK: the options are applied and the dialog closes.
    dialog->show();
    ASSERT_TRUE(lumivane_gui::Activate(dialog.get()));
    // QLineEdit does not consume Return, so the key reaches the dialog, which presses its default
    // button.
    ui().text_applicationName->setFocus();
    ui().text_applicationName->setText("Returned");
    QTest::keyClick(ui().text_applicationName, Qt::Key_Return);
    // The key is handled before keyClick returns, so the closed dialog can be checked at once.
    EXPECT_FALSE(dialog->isVisible());
    // The typed name has reached the options, which shows that OK applied them before closing.
    EXPECT_EQ(Text(app->options.application_name), "Returned");
}

// One picture per page, the options at their defaults with a preset and a
// validation expression, and the switches of the Barcode and Network/API
// pages ticked in the editors only (nothing is applied, so no link opens),
// so that every part of each page shows.
TEST_F(OptionsForm, EachPageIsPictured)
{
    // A validation expression and one preset, so the Validation and Presets pages are pictured
    // with content rather than empty.
    stringbuffer_set(app->options.filename_validation, "LVP_[0-9]+\\.jpg");
    options_add_preset(string_make("Studio A"));
    dialog->show();
    ASSERT_TRUE(lumivane_gui::Activate(dialog.get()));
    // Row 0 is the one preset just added.
    ui().listPresets->setCurrentRow(0);
    // click() toggles each switch through its signals as a user would; the options change only on
    // Apply or OK, neither of which is pressed here.
    ui().check_filterBarcodeScanning->click();
    ui().text_barcodeCameraFilter->setText(QStringLiteral("^TEST [02]$"));
    ui().check_enableNetwork->click();
    ui().check_enableAPI->click();
    Choose(ui().combo_networkDiscoveryMode, QStringLiteral("Multicast"));
    // Page names in tab order, used in each picture's file name with the page's number from 1, as
    // in options_5_presets.
    const char* const names[] = {"general", "misc", "namepolicy", "barcode", "presets", "validation", "network"};
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(names[i]);
        ui().tabs->setCurrentIndex(i);
        lumivane_gui::Tick(2);
        const std::string path =
            lumivane_gui::SaveScreenshot(dialog.get(), "options_" + std::to_string(i + 1) + "_" + names[i]);
        // An empty path means no picture was saved.
        ASSERT_FALSE(path.empty());
        const QImage picture(Q(path));
        // The picture is in device pixels: a 963 by 664 dialog at a ratio of 2 gives 1926 by 1328.
        EXPECT_EQ(picture.size(), dialog->size() * dialog->devicePixelRatioF());
    }
    // Cancel drops the editors' changes: the network switch was ticked only in its editor, so
    // enable_network stays false.
    ui().buttonCancel->click();
    EXPECT_FALSE(app->options.enable_network);
}
} // namespace
