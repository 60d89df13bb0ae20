/*
 * Installs a PhotoViewer as the running program's main-window central widget; each viewed photo's
 * computed name and local file path become text that tests read back.
 */
#include "gui/gui_photoviewer.h"

#include "app/app_lumivane.h"
#include "orvo/grid/grid_photo.h"

#include <QMainWindow>

namespace lumivane_gui
{
void PhotoViewer::handleViewPhoto(gridphoto_t* photo)
{
    m_text = photo ? QString::fromUtf8(photo->computed_name.str, static_cast<int>(photo->computed_name.length)) +
                         QStringLiteral("\n") +
                         QString::fromUtf8(photo->local_file.path.str, static_cast<int>(photo->local_file.path.length))
                   : QString();
}

PhotoViewer* InstallPhotoViewer()
{
    orvo::Lumivane* app = orvo::Lumivane::instance();
    if (!app || !app->mainWindow)
        return nullptr;
    // Any other central widget fails the qobject_cast and is replaced; later calls reuse the
    // installed viewer.
    PhotoViewer* viewer = qobject_cast<PhotoViewer*>(app->mainWindow->centralWidget());
    if (!viewer)
    {
        viewer = new PhotoViewer;
        app->mainWindow->setCentralWidget(viewer);
    }
    return viewer;
}
} // namespace lumivane_gui
