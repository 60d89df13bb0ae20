// The main window the program runs with for now, and its central widget.
#include "app/app_mainwindow.h"

#include "app/app_actions.h"
#include "app/app_application.h"
#include "app/app_log.h"
#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_models_presets.h"
#include "app/app_scriptui.h"
#include "orvo/grid/grid_photo.h"

#include <QAction>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace orvo
{
namespace
{
const char* const SETTING_GEOMETRY = "mainWindow/geometry";
const char* const SETTING_STATE = "mainWindow/state";

QString to_qstring(const string_t& text)
{
    return QString::fromUtf8(text.str, static_cast<int>(text.length));
}

QTableView* make_table(QAbstractItemModel* model, const char* name, QWidget* parent)
{
    QTableView* view = new QTableView(parent);
    view->setObjectName(QLatin1String(name));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    return view;
}
} // namespace

MainWidget::MainWidget(QWidget* parent) : QWidget(parent)
{
    // The window's tabs above, the photo's name and the log below.
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QSplitter* splitter = new QSplitter(Qt::Vertical, this);
    layout->addWidget(splitter);
    m_tabs = new QTabWidget(splitter);
    QWidget* lower = new QWidget(splitter);
    QVBoxLayout* lowerLayout = new QVBoxLayout(lower);
    m_photo = new QLabel(lower);
    // Photo names come from cameras and other computers: never rich text.
    m_photo->setTextFormat(Qt::PlainText);
    m_photo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_log = new QPlainTextEdit(lower);
    m_log->setReadOnly(true);
    // Nothing to undo in a log; the history would keep every line ever shown.
    m_log->setUndoRedoEnabled(false);
    m_log->setObjectName(QStringLiteral("log"));
    lowerLayout->addWidget(m_photo);
    lowerLayout->addWidget(m_log, 1);
    splitter->addWidget(m_tabs);
    splitter->addWidget(lower);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    Application* application = Application::instance();
    // Kept by the log view rather than as the document's maximum block
    // count: the document trims one line at a time, laying out each before
    // it goes.
    logview_initialise(m_logView, m_log,
                       application && application->options.setup ? application->options.line_history
                                                                 : LOGVIEW_MAX_LINES);
    if (application)
    {
        // Direct: the text is valid only while the signal is emitted.
        if (application->log)
            connect(application->log, &Log::logMessage, this, &MainWidget::appendLog, Qt::DirectConnection);
        connect(application, &Application::tickEnd, this, &MainWidget::flushLog);
    }
}

QString MainWidget::photoText() const
{
    return m_photo->text();
}

void MainWidget::handleViewPhoto(gridphoto_t* photo)
{
    if (!photo)
    {
        m_photo->clear();
        return;
    }
    m_photo->setText(to_qstring(photo->computed_name) + QStringLiteral("\n") + to_qstring(photo->local_file.path));
}

MainWidget::~MainWidget()
{
    logview_release(m_logView);
}

void MainWidget::appendLog(const char* text)
{
    logview_append(m_logView, text);
}

void MainWidget::flushLog()
{
    logview_flush(m_logView);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    Lumivane* product = Lumivane::instance();
    m_main = new MainWidget(this);
    QTabWidget* tabs = m_main->tabs();
    m_cameras = make_table(product ? product->cameraModel : nullptr, "cameras", tabs);
    m_nodes = make_table(product ? product->nodeModel : nullptr, "computers", tabs);
    m_photos = make_table(product ? product->photoModel : nullptr, "photos", tabs);
    m_presetModel = new CameraPresetsModel(this);
    m_presets = make_table(m_presetModel, "presets", tabs);
    m_groups = new QListView(tabs);
    m_groups->setObjectName(QStringLiteral("groups"));
    m_groups->setModel(product ? product->groupsModel : nullptr);
    tabs->addTab(m_cameras, tr("Cameras"));
    tabs->addTab(m_nodes, tr("Computers"));
    tabs->addTab(m_photos, tr("Photos"));
    tabs->addTab(m_groups, tr("Groups"));
    tabs->addTab(m_presets, tr("Presets"));
    // The central widget shows the photos the command objects view.
    setCentralWidget(m_main);

    // Double-clicks act through the application's command object: a photo
    // activated is shown in the central widget.
    if (product && product->actions)
    {
        connect(m_cameras, &QAbstractItemView::activated, product->actions, &Actions::cameraActivate);
        connect(m_nodes, &QAbstractItemView::activated, product->actions, &Actions::nodeActivate);
        connect(m_photos, &QAbstractItemView::activated, product->actions, &Actions::photoActivate);
    }

    QDockWidget* dock = new QDockWidget(tr("Script"), this);
    dock->setObjectName(QStringLiteral("scriptDock"));
    m_script = new ScriptControls(product ? static_cast<QObject*>(product->logic) : nullptr, dock);
    dock->setWidget(m_script);
    addDockWidget(Qt::RightDockWidgetArea, dock);

    Application* application = Application::instance();
    if (application && application->options.setup && application->options.product_name.length > 0)
        setWindowTitle(to_qstring(application->options.product_name));
    else
        setWindowTitle(QStringLiteral("Lumivane 3"));

    QMenu* menu = menuBar()->addMenu(tr("&File"));
    if (application)
        menu->addAction(tr("Locate Log File"), application, &Application::handleLocateLog);
    // The update checker and the feedback form are not part of this
    // platform; their commands stay where users look for them.
    menu->addAction(tr("Check for Updates..."))->setEnabled(false);
    menu->addAction(tr("Send Feedback..."))->setEnabled(false);
    menu->addSeparator();
    QAction* quit = menu->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence::Quit);

    resize(1024, 640);
    QSettings settings;
    restoreGeometry(settings.value(QLatin1String(SETTING_GEOMETRY)).toByteArray());
    restoreState(settings.value(QLatin1String(SETTING_STATE)).toByteArray());
}

MainWindow::~MainWindow()
{
    QSettings settings;
    settings.setValue(QLatin1String(SETTING_GEOMETRY), saveGeometry());
    settings.setValue(QLatin1String(SETTING_STATE), saveState());
}

ScriptUIWidget* MainWindow::scriptUI() const
{
    return m_script->scriptUI();
}

MainWidget* MainWindow::mainWidget() const
{
    return m_main;
}
} // namespace orvo
