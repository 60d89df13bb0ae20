// The log viewer: its form, the level menu of three groups of module check
// boxes, and the line limit.
#include "app/mainwindow/mainwindow_log.h"

#include "app/app_application.h"
#include "app/app_log.h"
#include "ui_mainwindow_log.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidgetAction>

namespace orvo
{
namespace
{
// The option's own default, for a viewer built without the options.
const int DEFAULT_LINE_HISTORY = 4000;

struct module_box_t
{
    logmodule_t module;
    const char* text;
};

// The modules whose levels the user switches here, in the menu's order;
// Unknown, Example and Test get no box.
const module_box_t MODULE_BOXES[] = {
    {LOGMODULE_APP, "App"},         {LOGMODULE_CAMERA, "Camera"},   {LOGMODULE_FONT, "Font"},
    {LOGMODULE_GENERAL, "General"}, {LOGMODULE_GRAPHICS, "Graphics"}, {LOGMODULE_IMAGE, "Image"},
    {LOGMODULE_MESSAGE, "Message"}, {LOGMODULE_NETWORK, "Network"}, {LOGMODULE_SCRIPT, "Script"},
};

// The levels of the menu, left to right.
const loglevel_t MENU_LEVELS[] = {LOGLEVEL_INFO, LOGLEVEL_VERBOSE, LOGLEVEL_TRACE};

appoptions_t* app_options()
{
    Application* application = Application::instance();
    return application && application->options.setup ? &application->options : nullptr;
}
} // namespace

LogWidget::LogWidget(QWidget* parent) : QWidget(parent), m_ui(new Ui_LogWidget), m_levels(nullptr), m_view()
{
    qRegisterMetaType<logwidget_data_t>("logwidget_data_t");
    m_ui->setupUi(this);
    // The form asks for "Courier", which many Linux systems do not have:
    // the hint lets the font database fall back to the system's monospace
    // face rather than to a proportional one, so columns of the log line up.
    QFont font = m_ui->textLog->font();
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    m_ui->textLog->setFont(font);

    // Typed digits take effect when the entry is committed, the arrows at
    // once. Set before the spin box is connected: nothing is written back.
    m_ui->spinLineHistory->setKeyboardTracking(false);
    const appoptions_t* options = app_options();
    const int lines = logview_clamp_lines(options ? options->line_history : DEFAULT_LINE_HISTORY);
    m_ui->spinLineHistory->setValue(lines);
    logview_initialise(m_view, m_ui->textLog, lines);

    // "Log Levels" drops down the three level groups side by side.
    QMenu* menu = new QMenu(this);
    QWidgetAction* action = new QWidgetAction(this);
    m_levels = new QWidget(this);
    QHBoxLayout* layout = new QHBoxLayout(m_levels);
    for (loglevel_t level : MENU_LEVELS)
        layout->addWidget(createGroup(level));
    action->setDefaultWidget(m_levels);
    menu->addAction(action);
    m_ui->buttonLogLevels->setMenu(menu);

    // The form clears the view; lines waiting for it were logged before the
    // click and go as well.
    connect(m_ui->buttonClear, &QPushButton::clicked, this, [this] { logview_clear(m_view); });
    if (Application* application = Application::instance())
    {
        // Direct: the text is valid only while the signal is emitted.
        if (application->log)
            connect(application->log, &Log::logMessage, this, &LogWidget::handleMessage, Qt::DirectConnection);
        connect(application, &Application::tickEnd, this, [this] { logview_flush(m_view); });
        connect(m_ui->buttonBrowse, &QPushButton::clicked, application, &Application::handleLocateLog);
    }
    connect(m_ui->spinLineHistory, qOverload<int>(&QSpinBox::valueChanged), this, &LogWidget::updateLineHistory);
}

LogWidget::~LogWidget()
{
    logview_release(m_view);
    delete m_ui;
}

QWidget* LogWidget::createGroup(loglevel_t level)
{
    QGroupBox* group = new QGroupBox(this);
    QVBoxLayout* layout = new QVBoxLayout;
    for (const module_box_t& entry : MODULE_BOXES)
    {
        QCheckBox* box = new QCheckBox(QString::fromLatin1(entry.text), this);
        box->setProperty("loglevel", QVariant::fromValue(logwidget_data_t{level, entry.module}));
        box->setChecked(log_is_enabled(level, entry.module));
        layout->addWidget(box);
        // Only now: setting the box from the log's state switches nothing.
        connect(box, &QCheckBox::toggled, this, &LogWidget::enableLog);
    }
    const string_t name = loglevel_to_str(level);
    group->setTitle(QString::fromLatin1(name.str, static_cast<int>(name.length)));
    group->setLayout(layout);
    return group;
}

void LogWidget::handleMessage(const char* text)
{
    logview_append(m_view, text);
}

void LogWidget::updateLineHistory(int lines)
{
    lines = logview_clamp_lines(lines);
    // In place: saved with the other options when the file is next written.
    if (appoptions_t* options = app_options())
        options->line_history = lines;
    logview_set_max_lines(m_view, lines);
}

void LogWidget::enableLog(bool on)
{
    const QObject* source = sender();
    if (!source)
        return;
    const QVariant value = source->property("loglevel");
    if (!value.isValid() || !value.canConvert<logwidget_data_t>())
        return;
    const logwidget_data_t data = value.value<logwidget_data_t>();
    log_enable(data.level, data.module, on);
}
} // namespace orvo
