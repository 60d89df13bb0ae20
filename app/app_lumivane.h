// orvo::Lumivane, the product class: the application with its command line,
// the grid, the camera presets, barcode scanning, the application-wide
// command object, the controller (Logic, with the worker threads), the four
// grid models and the main window. Exactly one exists, on the stack of main; other parts reach it, and
// its pointers, through Lumivane::instance(). The main window belongs to the
// interface above this library: the program names the function that makes
// it, and the core reaches it only through what every window of the
// program holds (the script panel's parameters, the central widget's
// handleViewPhoto slot).
#pragma once

#include "app/app_application.h"

class QMainWindow;

namespace orvo
{
class Actions;
class Arguments;
class CameraGridModel;
class CameraGroupsModel;
class Logic;
class NodeGridModel;
class PhotoGridModel;

class ScriptParameters;

// Makes the main window (without a parent), or null when it cannot.
using mainwindow_factory_t = QMainWindow* (*)();

class Lumivane : public Application
{
    Q_OBJECT

public:
    Lumivane(int& argc, char** argv);
    ~Lumivane() override;

    static Lumivane* instance();

    // The command line, then the base start-up, the grid, the camera presets
    // and barcode scanning. False when the program must not start: see
    // exitStatus.
    bool initialise(int argc, char** argv) override;
    // The viewer detached, the window and the models deleted, the
    // controller deleted (its stop saves presets and database and ends the
    // worker threads), the command object deleted, barcode scanning, the
    // presets and the grid released, then the base shut-down. Safe to repeat.
    void release() override;
    // Creates the command object, creates and starts the controller, then
    // creates the models and creates and shows the main window. False when
    // the controller cannot start.
    bool start() override;
    // The process's exit status when initialise returned false: 0 after
    // "-h", non-zero after a command line that was refused.
    int exitStatus() const;
    // The function start calls to make the main window; null (the default)
    // makes an empty QMainWindow, for programs and tests of the core
    // without the interface.
    static void setMainWindowFactory(mainwindow_factory_t factory);
    // The script panel of the main window, whose parameters a script run
    // reads; null without a window or a panel.
    ScriptParameters* scriptParameters() const;

    Actions* actions;                // owned; null until start
    Arguments* arguments;            // owned; null until initialise
    Logic* logic;                    // owned; null until start
    CameraGridModel* cameraModel;    // owned; null until start
    NodeGridModel* nodeModel;        // owned; null until start
    PhotoGridModel* photoModel;      // owned; null until start
    CameraGroupsModel* groupsModel;  // owned; null until start
    QMainWindow* mainWindow;         // owned; null until start

private:
    bool m_grid; // the grid was set up by initialise
};
} // namespace orvo
