// The product class: its start-up and its ordered, repeatable shut-down.
#include "app/app_lumivane.h"

#include "app/app_actions.h"
#include "app/app_arguments.h"
#include "app/app_barcode.h"
#include "app/app_logic.h"
#include "app/app_models.h"
#include "app/app_presets.h"
#include "app/app_scriptui.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_state.h"

// The PTP context has a member named like Qt's keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_processor.h"
#pragma pop_macro("slots")

#include <QMainWindow>

namespace orvo
{
namespace
{
// The models' decorations come from the application's icon table; an entry
// the table does not hold gives an empty pixmap rather than a load by path.
QPixmap icon_table_entry(int entry)
{
    Application* application = Application::instance();
    if (!application || entry < 0 || entry >= RESOURCES_NUM_ICONS)
        return QPixmap();
    const QPixmap* pixmap = application->resources.icons[entry].pixmap;
    return pixmap ? *pixmap : QPixmap();
}

mainwindow_factory_t window_factory = nullptr;

template <typename T> void delete_owned(T*& pointer)
{
    delete pointer;
    pointer = nullptr;
}
} // namespace

Lumivane::Lumivane(int& argc, char** argv)
    : Application(argc, argv), actions(nullptr), arguments(nullptr), logic(nullptr), cameraModel(nullptr),
      nodeModel(nullptr), photoModel(nullptr), groupsModel(nullptr), mainWindow(nullptr), m_grid(false)
{
}

Lumivane::~Lumivane()
{
    Lumivane::release();
}

Lumivane* Lumivane::instance()
{
    return qobject_cast<Lumivane*>(QCoreApplication::instance());
}

bool Lumivane::initialise(int argc, char** argv)
{
    if (!arguments)
        arguments = new Arguments(this);
    if (!arguments->Parse(argc, argv))
        return false;
    if (!Application::initialise(argc, argv))
        return false;
    // A grid without its local node still runs, and releases, safely.
    grid_initialise();
    m_grid = true;
    presets_initialise();
    barcode_initialise();
    if (arguments->disableCameras)
    {
        options.support_canon_eos = false;
        options.support_ptp = false;
    }
    // "-d" is saved with the options, so every later start runs without
    // cameras too: say so once, and how to undo it. The simulated cameras,
    // asked for by the environment, are found all the same.
    if (!options.support_canon_eos && !options.support_ptp)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP,
                   "Camera support is off%s: %s. To turn it on, quit and set \"supportPTP\" "
                   "(and \"supportCanonEOS\") to true in %s",
                   arguments->disableCameras ? " (-d given)" : "",
                   camera_simulated_requested()
                       ? "no USB camera will be found, only the simulated cameras (LUMIVANE_SIMULATED_CAMERAS=1)"
                       : "no camera will be found",
                   optionsFile.path.str ? optionsFile.path.str : "");
    return true;
}

void Lumivane::release()
{
    detachLog();
    delete_owned(mainWindow);
    // The scanner's pictures come from the "LOAD" thread, which the
    // controller stops: its client goes first, while they are still valid.
    if (m_grid)
        barcode_release();
    delete_owned(groupsModel);
    delete_owned(photoModel);
    delete_owned(nodeModel);
    delete_owned(cameraModel);
    delete_owned(logic);
    delete_owned(actions);
    models_set_icon_source(nullptr);
    if (m_grid)
    {
        presets_release();
        grid_release();
        m_grid = false;
    }
    delete_owned(arguments);
    Application::release();
}

bool Lumivane::start()
{
    if (!actions)
        actions = new Actions(this);
    if (!logic)
    {
        logic = new Logic(this);
        if (!logic->Start())
            return false;
    }
    models_set_icon_source(icon_table_entry);
    if (!cameraModel)
        cameraModel = new CameraGridModel(nullptr);
    if (!nodeModel)
        nodeModel = new NodeGridModel(nullptr);
    if (!photoModel)
        photoModel = new PhotoGridModel(nullptr);
    if (!groupsModel)
        groupsModel = new CameraGroupsModel(nullptr);
    if (!mainWindow)
        mainWindow = window_factory ? window_factory() : new QMainWindow(nullptr);
    if (!mainWindow)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to create the main window");
        return false;
    }
    // By name, so that a window's own show slot (which hides QWidget::show,
    // not virtual) runs: it also leaves full screen and fits the screen.
    QMetaObject::invokeMethod(mainWindow, "show", Qt::DirectConnection);
    return true;
}

void Lumivane::setMainWindowFactory(mainwindow_factory_t factory)
{
    window_factory = factory;
}

ScriptParameters* Lumivane::scriptParameters() const
{
    ScriptUIWidget* panel = mainWindow ? mainWindow->findChild<ScriptUIWidget*>() : nullptr;
    return panel;
}

int Lumivane::exitStatus() const
{
    return arguments ? arguments->getExitStatus() : 0;
}
} // namespace orvo
