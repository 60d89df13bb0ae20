// orvo::OISWidget, the camera tile strip: the "OIS" tab of the main window,
// one place per camera that is not absent, side by side in a horizontally
// scrolling row, with a button that detects cameras and the auto-connect
// switch. Places are appended at the right end in the order their cameras
// leave Absent and are never removed or reordered; a camera that leaves the
// list and comes back keeps its one place. A place holds the camera's tile
// (orvo::OISCameraWidget) once the place has come into view or within a
// view's width of it, and keeps it from then on; until then it is an empty
// gap of a tile's width, so the row scrolls as far as it would with every
// tile made. Another computer may announce hundreds of cameras; only those
// the operator scrolls to cost a tile. Interface thread only.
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

// One place of the strip: its camera (a reference held while the strip
// lives) and its tile, null until built.
struct tileplace_t
{
    gridcamera_t* camera;
    OISCameraWidget* tile;
};

class OISWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OISWidget(QWidget* parent);
    ~OISWidget() override;

    Ui_OISWidget* form() const { return m_ui; }
    // The row of places, the scroll area's widget.
    QWidget* strip() const { return m_strip; }
    // The application's cameras that are not absent.
    QSortFilterProxyModel* cameraProxy() const { return m_proxy; }
    // The places in strip order, left to right.
    const QVector<tileplace_t>& places() const { return m_places; }
    // The tiles built so far, in strip order.
    const QVector<OISCameraWidget*>& tiles() const { return m_tiles; }
    // The camera's tile, or null (no place, or its tile not built yet).
    OISCameraWidget* tile(const gridcamera_t* camera) const;
    // The camera's tile, built now wherever its place is; null for a camera
    // without a place.
    OISCameraWidget* buildTile(const gridcamera_t* camera);
    // The width of a place whose tile is not built: the width the first
    // tile built asked for; 0 before.
    int placeWidth() const { return m_placeWidth; }

public slots:
    // Rows that entered the proxy: a place for each camera that has none yet.
    void camerasAdded(const QModelIndex& parent, int first, int last);
    // The switch was clicked: the option is set, saved and committed at once.
    void handleAutoConnect();
    // The switch follows the option (without saving anything).
    void handleOptionsChanged();
    // Builds the tiles of the places in view or within a view's width of
    // it, when the strip is shown.
    void buildTilesInView();

protected:
    // The view shown or resized asks for the tiles near it on the next pass
    // of the event loop.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int placeIndex(const gridcamera_t* camera) const;
    OISCameraWidget* buildPlace(int index);
    void scheduleBuild();

    Ui_OISWidget* m_ui;
    QWidget* m_strip;
    QSortFilterProxyModel* m_proxy;
    QVector<tileplace_t> m_places;    // item i of the strip's box is place i
    QVector<OISCameraWidget*> m_tiles; // the built ones, in strip order
    int m_placeWidth;
    bool m_buildPending;
};
} // namespace orvo
