// The function the program names to make its main window: the application
// core's plain window with the interface's widgets added to it (the
// camera-controls panel and the log viewer in their docks, the status strip
// in the corner of the tabs, the display as the first tab), until the tabbed
// main window takes its place.
#pragma once

class QMainWindow;

namespace orvo
{
// The window, without a parent; the application owns and shows it.
QMainWindow* mainwindow_create();
} // namespace orvo
