// What the tables' tests share: the running program with its simulated
// cameras, cameras and photos found or made in the grid, a widget shown in a
// window of its own, the rows a view shows, and a record's status changed
// for one test and put back.
#pragma once

#include "app/app_lumivane.h"
#include "orvo/grid/grid_enums.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QRegion>
#include <QString>

#include <string>
#include <vector>

class QAbstractItemModel;
class QComboBox;
class QWidget;

namespace orvo
{
struct gridcamera_t;
struct gridphoto_t;
} // namespace orvo

namespace tables_test
{
// The camera whose name is that text ("TEST 2"), or null.
orvo::gridcamera_t* Camera(const std::string& name);
// A property's value text as the grid holds it.
std::string Value(const orvo::gridcamera_t* camera, orvo::gridproperty_type_t type);

// A photo record made in the grid with this location and flags, the models
// told of it.
orvo::gridphoto_t* MakePhoto(const std::string& key, orvo::gridphoto_location_t location, bool local, bool image);
// The photo's location changed, the models told.
void MovePhoto(orvo::gridphoto_t* photo, orvo::gridphoto_location_t location, bool local);

// Shows the widget as a window of its own at that size and waits until it
// is on the screen; false (reported) when it did not come.
bool ShowWindow(QWidget* widget, int width, int height);

// The display texts of one column of every row of a model, in row order.
std::vector<std::string> ColumnTexts(const QAbstractItemModel* model, int column);

// The texts of a combo box's items, in order.
std::vector<std::string> ComboTexts(const QComboBox* combo);

// The region the watched widget was asked to paint, gathered, and the
// number of its paints.
class PaintRecorder : public QObject
{
public:
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A camera's status changed for one test (the models told); put back, and
// told again, when this goes.
class StatusGuard
{
public:
    StatusGuard(orvo::gridcamera_t* camera, orvo::gridcamera_status_t status);
    ~StatusGuard();
    StatusGuard(const StatusGuard&) = delete;
    StatusGuard& operator=(const StatusGuard&) = delete;

private:
    orvo::gridcamera_t* m_camera;
    orvo::gridcamera_status_t m_saved;
};
} // namespace tables_test
