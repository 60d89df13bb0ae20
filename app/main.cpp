// The program's entry: one Lumivane application on the stack, started and
// run; its exit status is the event loop's, or the command line's when the
// program did not start. Without a display it runs on Qt's offscreen
// platform, as a headless grid computer does; "-h" needs none, and a display
// that cannot be opened is said in one line.
#include "app/app_arguments.h"
#include "app/app_lumivane.h"
#include "app/app_qtmessages.h"
#include "app/app_system.h"
#include "app/mainwindow/mainwindow_create.h"
#include "orvo/core/core_folders.h"
#include "orvo/grid/grid_tcl.h"

#include <cstdio>
#include <cstdlib>

namespace
{
bool has_value(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// Qt ends the process when the platform it was given, or found, cannot
// start; a computer without a display gets the offscreen platform instead,
// which runs everything but drawing to a screen.
void choose_platform()
{
    if (has_value("QT_QPA_PLATFORM") || has_value("DISPLAY") || has_value("WAYLAND_DISPLAY"))
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::printf("No display (DISPLAY and WAYLAND_DISPLAY are not set): running on Qt's offscreen platform\n");
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    {
        // The usage, and a command line that cannot be used, are said before
        // the display is opened: they need none.
        orvo::Arguments command_line(nullptr);
        if (!command_line.Parse(argc, argv, false))
        {
            command_line.Parse(argc, argv);
            return command_line.getExitStatus();
        }
    }
    if (orvo::instance_exists())
        return 0;
    orvo::set_qtplugin_path();
    choose_platform();
    // Qt speaks as soon as the application is made, before the log is open.
    orvo::appqtmessages_hold(argc > 0 ? argv[0] : nullptr);
    orvo::tcl_library_initialise(argc > 0 ? argv[0] : nullptr);
    int status = 0;
    {
        orvo::Lumivane::setMainWindowFactory(orvo::mainwindow_create);
        orvo::Lumivane application(argc, argv);
        status = application.initialise(argc, argv) ? application.run() : application.exitStatus();
    }
    orvo::tcl_library_release();
    return status;
}
