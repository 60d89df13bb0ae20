// The function the program names to make its main window (the application
// core does not know the window's class): the tabbed MainWindow.
#pragma once

class QMainWindow;

namespace orvo
{
// The window, without a parent; the application owns and shows it.
QMainWindow* mainwindow_create();
} // namespace orvo
