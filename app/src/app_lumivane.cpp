// The product class: its start-up and its ordered, repeatable shut-down.
#include "app/app_lumivane.h"

#include "app/app_arguments.h"
#include "app/app_logic.h"
#include "app/app_mainwindow.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
// Stand-ins until the camera presets and barcode scanning are part of the
// program.
void presets_initialise() __attribute__((weak));
void presets_release() __attribute__((weak));
bool barcode_initialise() __attribute__((weak));
void barcode_release() __attribute__((weak));

Lumivane::Lumivane(int& argc, char** argv) : Application(argc, argv), arguments(nullptr), logic(nullptr), mainWindow(nullptr), m_grid(false)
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
    if (presets_initialise)
        presets_initialise();
    if (barcode_initialise)
        barcode_initialise();
    if (arguments->disableCameras)
    {
        options.support_canon_eos = false;
        options.support_ptp = false;
    }
    return true;
}

void Lumivane::release()
{
    detachLog();
    if (mainWindow)
    {
        delete mainWindow;
        mainWindow = nullptr;
    }
    if (logic)
    {
        delete logic;
        logic = nullptr;
    }
    if (m_grid)
    {
        if (barcode_release)
            barcode_release();
        if (presets_release)
            presets_release();
        grid_release();
        m_grid = false;
    }
    if (arguments)
    {
        delete arguments;
        arguments = nullptr;
    }
    Application::release();
}

bool Lumivane::start()
{
    if (!logic)
    {
        logic = new Logic(this);
        if (!logic->Start())
            return false;
    }
    if (!mainWindow)
        mainWindow = new MainWindow(nullptr);
    mainWindow->show();
    return true;
}

int Lumivane::exitStatus() const
{
    return arguments ? arguments->getExitStatus() : 0;
}
} // namespace orvo
