/*
 * Helpers for the table tests that look up and change grid records, show widgets and read back
 * what views display. Each change made to a camera or photo record is followed by its grid notify
 * call, so the models pick it up. StatusGuard restores the status it replaced when it goes out of
 * scope.
 */
#include "tables_test_support.h"

#include "app/app_models.h"
#include "gui/gui_session.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QPaintEvent>
#include <QTest>
#include <QWidget>

using namespace orvo;

namespace tables_test
{
gridcamera_t* Camera(const std::string& name)
{
    // Scans every camera index in order, so with duplicate names the lowest index wins; null
    // entries are skipped.
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        gridcamera_t* camera = grid_get_camera(i);
        if (camera && models_text(camera->name).toStdString() == name)
            return camera;
    }
    return nullptr;
}

std::string Value(const gridcamera_t* camera, gridproperty_type_t type)
{
    // A null camera yields an empty string instead of a read.
    return camera ? models_text(camera->properties.properties[type].value).toStdString() : std::string();
}

gridphoto_t* MakePhoto(const std::string& key, gridphoto_location_t location, bool local, bool image)
{
    gridphoto_t* photo = grid_find_photo(string_make(key.data(), key.size()));
    if (!photo)
    {
        // ADD_FAILURE is non-fatal: the test goes on and the caller must handle null.
        ADD_FAILURE() << "cannot make the photo " << key;
        return nullptr;
    }
    stringbuffer_set(photo->computed_name, key);
    photo->is_image = image;
    // Leaves the notify call to MovePhoto, so one notification also covers the name and image flag
    // set above.
    MovePhoto(photo, location, local);
    return photo;
}

void MovePhoto(gridphoto_t* photo, gridphoto_location_t location, bool local)
{
    photo->location = location;
    photo->is_local = local;
    grid_notify_photo_updated(photo);
}

bool PaintRecorder::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint)
    {
        // Regions are united across paints; returning false lets the widget still paint.
        painted += static_cast<QPaintEvent*>(event)->region();
        ++paints;
    }
    return false;
}

bool ShowWindow(QWidget* widget, int width, int height)
{
    widget->resize(width, height);
    // Shown, not activated: tests run side by side on one display, where
    // activation is a race between them.
    widget->show();
    widget->raise();
    // Waits at most 5000 ms.
    if (!QTest::qWaitForWindowExposed(widget, 5000))
    {
        ADD_FAILURE() << "the window was not shown";
        return false;
    }
    return true;
}

std::vector<std::string> ColumnTexts(const QAbstractItemModel* model, int column)
{
    std::vector<std::string> texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.push_back(model->index(row, column).data(Qt::DisplayRole).toString().toStdString());
    return texts;
}

std::vector<std::string> ComboTexts(const QComboBox* combo)
{
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.push_back(combo->itemText(i).toStdString());
    return texts;
}

StatusGuard::StatusGuard(gridcamera_t* camera, gridcamera_status_t status)
    : m_camera(camera), m_saved(camera ? camera->status : GRIDCAMERA_STATUS_ABSENT)
{
    if (!camera)
        return;
    camera->status = status;
    grid_notify_camera_updated(camera);
}

StatusGuard::~StatusGuard()
{
    if (!m_camera)
        return;
    m_camera->status = m_saved;
    // Notified again so the models drop the temporary status.
    grid_notify_camera_updated(m_camera);
}
} // namespace tables_test
