// orvo::Lumivane, the product class: the application with its command line,
// the grid and the main window. Exactly one exists, on the stack of main;
// other parts reach it, and its pointers, through Lumivane::instance().
// The controller, the command object and the item models join it when they
// are built; until then the main window is the only thing it starts.
#pragma once

#include "app/app_application.h"

namespace orvo
{
class Arguments;
class MainWindow;

class Lumivane : public Application
{
    Q_OBJECT

public:
    Lumivane(int& argc, char** argv);
    ~Lumivane() override;

    static Lumivane* instance();

    // The command line, then the base start-up and the grid. False when the
    // program must not start: see exitStatus.
    bool initialise(int argc, char** argv) override;
    // The viewer detached, the window deleted, the grid released, then the
    // base shut-down. Safe to repeat.
    void release() override;
    // Creates and shows the main window.
    bool start() override;
    // The process's exit status when initialise returned false: 0 after
    // "-h", non-zero after a command line that was refused.
    int exitStatus() const;

    Arguments* arguments;   // owned; null until initialise
    MainWindow* mainWindow; // owned; null until start

private:
    bool m_grid; // the grid was set up by initialise
};
} // namespace orvo
