// The function the program names to make its main window: the application
// core's plain window with the interface's widgets added to it (the
// camera-controls, camera-presets, filename-options and recent-photos panels
// and the log viewer in docks; the display as the first tab, then the photo,
// camera and network tabs in place of the core's plain tables, and the
// camera tile strip last; the status strip in the corner of the tabs), until
// the tabbed main window takes its place.
#pragma once

class QMainWindow;

namespace orvo
{
// The window, without a parent; the application owns and shows it.
QMainWindow* mainwindow_create();
} // namespace orvo
