// The program's main window.
#include "app/mainwindow/mainwindow_create.h"

#include "app/mainwindow/mainwindow_window.h"

namespace orvo
{
QMainWindow* mainwindow_create()
{
    return new MainWindow(nullptr);
}
} // namespace orvo
