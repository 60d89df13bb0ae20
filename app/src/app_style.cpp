// The built-in dark style sheet and its "dark.qss" override.
#include "app/app_style.h"

#include "app/app_application.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_privatefolder.h"

#include <QApplication>
#include <QStyleFactory>

namespace orvo
{
// Name looked up in the data folder; when read, its contents replace the built-in sheet whole
// rather than adding to it.
const char* const STYLESHEET_OVERRIDE_NAME = "dark.qss";

namespace
{
// A style sheet is kilobytes: a larger file in the private folder is not read.
const u64 STYLESHEET_LIMIT = u64(1) << 20;

// Built-in Qt style sheet, applied as it stands when no override is found or read; the url(:/...)
// images come from the Qt resource system.
const char DARK_STYLE[] = R"QSS(QWidget {
    color: rgb(240, 240, 240);
    background-color: rgb(110, 110, 110);
    selection-color: rgb(255, 255, 255);
    selection-background-color: rgb(85, 135, 245);
}
QWidget:disabled {
    color: rgb(150, 150, 150);
}
QGroupBox {
    border: 1px solid rgb(80, 80, 80);
    border-radius: 4px;
    margin-top: 0.5em;
    padding-top: 0.5em;
}
QGroupBox::title {
    subcontrol-origin: margin;
    padding-left: 0.5em;
    padding-right: 0.5em;
    padding-top: 0px;
}
QComboBox, QDateTimeEdit, QDial, QDoubleSpinBox, QLineEdit, QPlainTextEdit, QSpinBox, QTimeEdit {
    color: rgb(255, 255, 255);
    background-color: rgb(140, 140, 140);
}
QDateTimeEdit, QDoubleSpinBox, QSpinBox, QTimeEdit {
    padding-top: 0.1em;
    padding-bottom: 0.1em;
}
QComboBox {
    background-color: rgb(100, 100, 100);
}
QComboBox:hover {
    background-color: rgb(25, 75, 185);
}
QComboBox:disabled {
    background-color: rgb(90, 90, 90);
}
QComboBox::separator {
    background-color: rgb(130, 130, 130);
    width: 2px;
    height: 2px;
}
QToolButton {
    border-color: rgb(80, 80, 80);
}
QPushButton {
    border: 1px solid rgb(80, 80, 80);
    border-radius: 4px;
    padding: 4px 8px;
    color: rgb(250, 250, 250);
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(160, 160, 160), stop: 1 rgb(100, 100, 100));
}
QPushButton:hover {
    color: rgb(255, 255, 255);
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(115, 175, 255), stop: 1 rgb(35, 95, 235));
}
QPushButton:pressed {
    padding: 1px -1px -1px 1px;
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(95, 155, 235), stop: 1 rgb(15, 75, 215));
}
QPushButton:disabled {
    color: rgb(180, 180, 180);
    background-color: rgb(120, 120, 120);
}
QSlider::indicator, QGroupBox::indicator, QCheckBox::indicator, QRadioButton::indicator, QTableView::indicator {
    width: 10px;
    height: 10px;
    border: 1px solid rgb(80, 80, 80);
    border-radius: 0px;
    background-color: rgb(130, 130, 130);
}
QRadioButton::indicator {
    border-radius: 5px;
}
QSlider::indicator:hover, QGroupBox::indicator:hover, QCheckBox::indicator:hover, QRadioButton::indicator:hover, QTableView::indicator:hover {
    border-color: rgb(85, 135, 245);
}
QCheckBox::indicator:checked, QGroupBox::indicator:checked, QTableView::indicator:checked {
    image: url(:/icons/shadowless/tick-button.png);
}
QRadioButton::indicator:checked {
    image: url(:/icons/shadowless/tick-circle.png);
}
QTabWidget::pane {
    border: 1px solid rgb(80, 80, 80);
    top: -1px;
}
QTabBar::tab {
    border: 1px solid rgb(80, 80, 80);
    border-top-left-radius: 4px;
    border-top-right-radius: 4px;
    padding: 4px 8px;
    color: rgb(250, 250, 250);
    background-color: rgb(110, 110, 110);
}
QTabBar::tab:hover {
    color: rgb(255, 255, 255);
    border-bottom-width: 1px;
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(115, 175, 255), stop: 1 rgb(35, 95, 235));
}
QTabBar::tab:selected {
    border-bottom-width: 0px;
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(160, 160, 160), stop: 1 rgb(110, 110, 110));
}
QSplitter::handle, QMainWindow::separator {
    background-color: rgb(70, 70, 70);
    width: 4px;
    height: 4px;
}
QSplitter::handle:hover, QSplitter::handle:pressed, QMainWindow::separator:hover, QMainWindow::separator:pressed {
    background-color: rgb(85, 135, 245);
}
QTableView, QTableWidget {
    background-color: rgb(110, 110, 110);
    alternate-background-color: rgb(130, 130, 130);
}
QMenuBar::item:selected {
    background-color: rgb(85, 135, 245);
}
QMenu {
    border: 1px solid rgb(70, 70, 70);
    background-color: rgb(130, 130, 130);
}
QDockWidget {
    border: 1px solid rgb(70, 70, 70);
    color: rgb(230, 230, 230);
    titlebar-close-icon: url(:/icons/cross-small-white-shadowless-11.png);
    titlebar-normal-icon: url(:/icons/chevron-small-shadowless-11.png);
}
QDockWidget::title {
    text-align: left;
    padding: 5px 10px;
    background-color: rgb(70, 70, 70);
}
QDockWidget::close-button, QDockWidget::float-button {
    icon-size: 14px;
}
QDockWidget::close-button:hover, QDockWidget::float-button:hover {
    color: rgb(255, 255, 255);
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(115, 175, 255), stop: 1 rgb(35, 95, 235));
}
QDockWidget::close-button:pressed, QDockWidget::float-button:pressed {
    padding: 1px -1px -1px 1px;
}
#frameDisplay {
    border: 1px solid rgb(80, 80, 80);
}
)QSS";

// Returns the running Application's data folder, or an empty folder when there is no instance; an
// empty path makes Load_dark skip the override.
const dirname_t& application_data_folder()
{
    // Built once on first use, so every call without an instance returns the same initialised
    // empty folder.
    static const dirname_t none = [] {
        dirname_t empty;
        dirname_initialise(empty);
        return empty;
    }();
    Application* application = Application::instance();
    return application ? application->dataFolder : none;
}
} // namespace

// Uses the application's own data folder.
void StyleSheet::Load_dark()
{
    Load_dark(application_data_folder());
}

// Starts from the built-in sheet, swaps in the override file if it can be read, then sets the
// Fusion style and applies the sheet.
void StyleSheet::Load_dark(const dirname_t& data_folder)
{
    QString sheet = QString::fromUtf8(DARK_STYLE);
    filename_t custom;
    filename_initialise(custom);
    // Short-circuits: an empty folder path, a failed name join or a missing file leaves the
    // built-in sheet and skips all reading.
    if (data_folder.path.length > 0 && filename_set(custom, data_folder.path, string_make(STYLESHEET_OVERRIDE_NAME)) &&
        file_exists(custom.path))
    {
        filecontents_t contents;
        filecontents_initialise(contents);
        // An unreadable file has its cause logged and leaves the built-in
        // sheet. One in the private folder keeps its rule and is never read
        // through a link.
        stringbuffer_t refused;
        stringbuffer_initialise(refused);
        // A file inside the private folder must pass the private-file judgement and is loaded
        // without following links, up to STYLESHEET_LIMIT; any other path takes the plain load
        // with no size limit here.
        const bool in_private = dir_in_private(custom.path);
        const bool read = in_private ? dir_judge_private_file(custom.path, refused) &&
                                           filecontents_load_nofollow(contents, custom.path, STYLESHEET_LIMIT)
                                     : filecontents_load(contents, custom.path);
        // The refusal text is released as soon as the judgement is made; this function never reads
        // it.
        stringbuffer_release(refused);
        if (read)
        {
            const char* text = reinterpret_cast<const char*>(contents.buffer.data);
            // The length comes from the loaded buffer, not from a terminator, so only num_bytes
            // bytes become the sheet.
            sheet = QString::fromUtf8(text, static_cast<int>(contents.buffer.num_bytes));
            log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Using custom stylesheet: %s: %s", custom.path.str, text);
        }
        // fromUtf8 has already copied the text into the QString, so the buffer can be freed here.
        filecontents_release(contents);
    }
    filename_release(custom);
    // Fusion is set before the sheet and even without an application object, because setStyle is
    // static.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    // With no QApplication yet, the sheet is built and then dropped.
    if (qApp)
        qApp->setStyleSheet(sheet);
}

// Always the built-in text, whether or not an override was loaded.
const char* StyleSheet::Dark()
{
    return DARK_STYLE;
}
} // namespace orvo
