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

#include <algorithm>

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
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace orvo
{
namespace
{
const char* const SETTING_GEOMETRY = "mainWindow/geometry";
const char* const SETTING_STATE = "mainWindow/state";
// Lines the log view takes per tick at least when lines wait.
const int LOG_LINES_PER_TICK = 128;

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

MainWidget::MainWidget(QWidget* parent) : QWidget(parent), m_maxLines(0)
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
    if (Application* application = Application::instance())
    {
        // Kept here rather than as the document's maximum block count: the
        // document trims one line at a time, laying out each before it goes.
        if (application->options.setup && application->options.line_history > 0)
            m_maxLines = application->options.line_history;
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

void MainWidget::appendLog(const char* text)
{
    if (!text)
        return;
    m_line += QString::fromUtf8(text);
    if (!m_line.endsWith(QLatin1Char('\n')))
        return;
    m_line.chop(1);
    // Each append lays the new line out and scrolls to it: a burst of shots
    // logs a thousand lines or more in one tick, so a tick gathers its lines
    // and adds them at its end in one edit, which lays out only what is shown.
    // Outside a tick a line is shown at once, unless older ones still wait.
    m_pending.append(m_line);
    m_line.clear();
    Application* application = Application::instance();
    if ((!application || !application->isTicking()) && m_pending.size() == 1)
        showLog(1);
}

void MainWidget::flushLog()
{
    // A hundred lines or so per tick, or an eighth of those waiting when
    // more wait: a flood of lines is shown over some ticks instead of holding
    // one, and what waits shrinks by an eighth each tick, so none waits long.
    showLog(std::max(LOG_LINES_PER_TICK, (m_pending.size() + 7) / 8));
}

void MainWidget::showLog(int count)
{
    count = std::min(count, m_pending.size());
    if (count <= 0)
        return;
    if (count == m_pending.size())
    {
        m_log->appendPlainText(m_pending.join(QLatin1Char('\n')));
        m_pending.clear();
    }
    else
    {
        m_log->appendPlainText(m_pending.mid(0, count).join(QLatin1Char('\n')));
        m_pending.erase(m_pending.begin(), m_pending.begin() + count);
    }
    QTextDocument* document = m_log->document();
    if (m_maxLines <= 0 || document->blockCount() <= m_maxLines)
        return;
    // The view trims an eighth below its limit, so that trimming (an edit of
    // its own, after which the document compacts its text) comes once in
    // many ticks. The oldest lines go in one edit, selected by position: a
    // cursor moved block by block would lay out every line it passes.
    const int excess = document->blockCount() - (m_maxLines - m_maxLines / 8);
    QTextCursor cursor(document);
    cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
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
