// orvo::OISWidget, the camera tile strip: the "OIS" tab of the main window,
// one tile (orvo::OISCameraWidget) per camera that is not absent, side by
// side in a horizontally scrolling row, with a button that detects cameras
// and the auto-connect switch. Tiles are appended at the right end in the
// order their cameras leave Absent and are never removed or reordered; a
// camera that leaves the list and comes back keeps its one tile. Interface
// thread only.
#pragma once

#include <QVector>
#include <QWidget>

class QModelIndex;
class QSortFilterProxyModel;
class Ui_OISWidget;

namespace orvo
{
class OISCameraWidget;
struct gridcamera_t;

class OISWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OISWidget(QWidget* parent);
    ~OISWidget() override;

    Ui_OISWidget* form() const { return m_ui; }
    // The row of tiles, the scroll area's widget.
    QWidget* strip() const { return m_strip; }
    // The application's cameras that are not absent.
    QSortFilterProxyModel* cameraProxy() const { return m_proxy; }
    // The tiles in strip order, left to right.
    const QVector<OISCameraWidget*>& tiles() const { return m_tiles; }
    // The camera's tile, or null.
    OISCameraWidget* tile(const gridcamera_t* camera) const;

public slots:
    // Rows that entered the proxy: a tile for each camera that has none yet.
    void camerasAdded(const QModelIndex& parent, int first, int last);
    // The switch was clicked: the option is set, saved and committed at once.
    void handleAutoConnect();
    // The switch follows the option (without saving anything).
    void handleOptionsChanged();

private:
    Ui_OISWidget* m_ui;
    QWidget* m_strip;
    QSortFilterProxyModel* m_proxy;
    QVector<OISCameraWidget*> m_tiles;
};
} // namespace orvo
