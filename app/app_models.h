// The item models that put the grid's cameras, nodes and photos, and the
// names of the camera groups, into the interface's tables and pickers. They
// copy no record: a cell is read from the live grid record when a view asks,
// row r is the record at index r of its table, and a model keeps only its row
// count, which follows the grid through an embedded observer record. The
// camera model turns cell edits into grid operations. Interface thread only.
// The presets model lives in app_models_presets.h.
#pragma once

#include "app/app_outsidetext.h"
#include "orvo/core/core_string.h"
#include "orvo/grid/grid_client.h"

#include <QAbstractTableModel>
#include <QPixmap>
#include <QStringListModel>

#include <limits>
#include <string>
#include <vector>
#include <vector>

namespace orvo
{
struct gridcamera_t;
struct gridnode_t;
struct gridphoto_t;
enum network_discovery_t : i32; // orvo/grid/grid_network.h
} // namespace orvo

// The record behind a row travels in Qt::UserRole as one of these.
Q_DECLARE_METATYPE(orvo::gridcamera_t*)
Q_DECLARE_METATYPE(orvo::gridnode_t*)
Q_DECLARE_METATYPE(orvo::gridphoto_t*)
// The discovery mode an entry of a picker offers, as its item data.
Q_DECLARE_METATYPE(orvo::network_discovery_t)

namespace orvo
{
// Entries of the icon table that the models show.
enum models_icon_t : int
{
    MODELS_ICON_CROSS_SMALL = 12,
    MODELS_ICON_EXCLAMATION = 22,
    MODELS_ICON_GHOST_SMALL = 24,
    MODELS_ICON_CAMERA_ARROW = 25,
    MODELS_ICON_IMAGE_ARROW = 26,
    MODELS_ICON_DRIVE_NETWORK = 27,
    MODELS_ICON_NETWORK = 33,
    MODELS_ICON_NETWORK_STATUS = 35,
    MODELS_ICON_NETWORK_OFFLINE = 36,
    MODELS_ICON_NETWORK_BUSY = 37,
    MODELS_ICON_NETWORK_AWAY = 39,
    MODELS_ICON_NONE = -1,
};

// Where the models take the pixmap of an icon-table entry. Null (the
// default) loads the embedded image of the entry by its resource path; the
// application points it at its loaded icon table.
typedef QPixmap (*models_icon_source_t)(int entry);
void models_set_icon_source(models_icon_source_t source);
QPixmap models_icon(int entry);
// The entry a status or location is shown with, or MODELS_ICON_NONE.
int models_camera_icon(i32 status);
int models_node_icon(i32 status);
int models_photo_icon(i32 location, bool is_local);

// Value for Qt::TextAlignmentRole of every cell and header section.
const int MODELS_ALIGNMENT = Qt::AlignLeft | Qt::AlignVCenter;

// What every table model shares: a row count that follows a registry of
// records and only changes through the steps below, a fixed table of column
// labels, and the checks and roles that every cell and header section
// answers alike. Records are found and cells shown by the model itself.
class TableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Rows only under the root: a table has no children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The labels, and the warning icon on the sections whose flag is set.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

public Q_SLOTS:
    // Tells the views to read everything again; the row count stays.
    void reset();

protected:
    // labels: columns entries, static. count: the registry's records now.
    TableModel(const char* const* labels, int columns, u64 count, QObject* parent);

    // True when the index is one of the model's cells.
    bool isCell(const QModelIndex& index) const;
    // Inserts the rows of a registry that has grown to count records.
    void grow(u64 count);
    // Removes the rows of records that left their registry together, from
    // the positions they stood at, highest first (rows not inserted yet
    // have nothing to remove): one removal per run of neighbouring rows,
    // for each removal costs every filter over the model a pass over all
    // its rows.
    void shrink(const i32* rows, u64 count);
    // Where a row's record is while shrink tells the views, run by run, of
    // records that have all left the registry already: the views may read
    // any row between two runs, and each row must still show what it
    // showed until its own run is told. Its position in the registry, or
    // -1 - i for shrink's i-th record (still valid while it runs); the row
    // itself at any other time.
    i64 registryRow(int row) const;
    // Repaints columns first to last of a row, when the model has the row.
    void repaint(i32 row, int first, int last);
    void repaint(i32 row) { repaint(row, 0, m_columns - 1); }
    // Warning icons are off unless a model says otherwise.
    virtual bool sectionWarning(int section) const;
    // Notes the warning icons as the views learn them now (a new model).
    void noteWarnings();
    // Tells the views of the sections among first to last whose warning
    // icon came or went since they last learned it, one signal per run of
    // neighbouring sections: the grid announces any change of any warning,
    // and a header measures every column sized to its contents for each
    // signal (each one a pass over all the rows shown).
    void warningsChanged(int first, int last);
    // A cell's value for Qt::DecorationRole: the entry's pixmap, or nothing.
    static QVariant decoration(int entry);
    // A cell's text as the views show it: names, groups, makes, dates and
    // property values all come from cameras or other computers, so every
    // text passes through outsidetext_line (which leaves the program's own
    // plain texts as they are); numbers stay numbers.
    static QVariant shownText(const QVariant& text);

    i32 m_rows;

private:
    // Shrink's rows among the model's, highest first, while it runs; the
    // first `told` of them are removed from the views already.
    const i32* m_leaving = nullptr;
    u64 m_leavingFirst = 0; // the index in shrink's rows of m_leaving[0]
    u64 m_leavingCount = 0;
    u64 m_leavingTold = 0;
    const char* const* m_labels;
    int m_columns;
    std::vector<bool> m_warned; // section s's icon as the views last learned it
};

// A table model whose row r is record r of its registry. The model says how
// a row's record is found, which icon a cell shows and its text; the roles
// and the checks before them are answered here for every model alike.
template <typename Record>
class RecordTableModel : public TableModel
{
public:
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        Record* found = record(index);
        if (!found)
            return QVariant();
        switch (role)
        {
        case Qt::TextAlignmentRole: return MODELS_ALIGNMENT;
        case Qt::UserRole: return QVariant::fromValue(found);
        case Qt::DecorationRole: return decoration(cellIcon(found, index.column()));
        case Qt::DisplayRole: return shownText(cellText(found, index.column()));
        case Qt::EditRole: return cellText(found, index.column());
        default: return QVariant();
        }
    }

protected:
    using TableModel::TableModel;

    // The record of a valid cell of this model, else null.
    Record* record(const QModelIndex& index) const { return isCell(index) ? rowRecord(index.row()) : nullptr; }
    // The record of a row below the row count, or null.
    virtual Record* rowRecord(int row) const = 0;
    // The icon-table entry of a cell, or MODELS_ICON_NONE.
    virtual int cellIcon(const Record*, int) const { return MODELS_ICON_NONE; }
    // The cell for Qt::EditRole, and, shown as an outside text, for
    // Qt::DisplayRole.
    virtual QVariant cellText(Record* record, int column) const = 0;
};

const int CAMERAGRIDMODEL_COLUMNS = 25;
const int NODEGRIDMODEL_COLUMNS = 9;
const int PHOTOGRIDMODEL_COLUMNS = 10;
// Camera model columns that the code names.
const int CAMERAGRIDMODEL_COLUMN_NAME = 1;
const int CAMERAGRIDMODEL_COLUMN_GROUP = 2;
const int CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY = 10;
const int CAMERAGRIDMODEL_COLUMN_LAST_PROPERTY = 21;
const int CAMERAGRIDMODEL_COLUMN_CLOCK = 23;

// The grid property a camera model column shows, or GRIDPROPERTY_NONE. The
// columns run WB, Focus, Drive where the property types run Focus, Drive, WB.
gridproperty_type_t cameragridmodel_column_property(int column);

// One row per grid camera; the only editable model.
class CameraGridModel : public RecordTableModel<gridcamera_t>
{
    Q_OBJECT

public:
    explicit CameraGridModel(QObject* parent = nullptr);
    ~CameraGridModel() override;

    // Names, groups and writeable properties become grid operations; the
    // cell shows the new value once the grid reports the change.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The camera of a valid index of this model, else null.
    gridcamera_t* camera(const QModelIndex& index) const { return record(index); }

public Q_SLOTS:
    void cameraAdded(gridcamera_t* camera);
    // During a tick the camera's row waits for the tick's signal, which the
    // model hears before the windows repaint; outside a tick it is told at
    // once.
    void cameraUpdated(gridcamera_t* camera);
    void propertyUpdated(gridcamera_t* camera);
    void warningsUpdated();
    // Tells the views of the rows reported since the last time.
    void repaintReported();

protected:
    gridcamera_t* rowRecord(int row) const override;
    int cellIcon(const gridcamera_t* record, int column) const override;
    QVariant cellText(gridcamera_t* record, int column) const override;
    bool sectionWarning(int section) const override;

private:
    // What decides the cells of one row as the views last learned them.
    struct shown_row_t
    {
        bool connected = false;
        bool reported = false; // waits in m_reported
        // The rate whose text the cell holds, formatted again only when the
        // value moved; none at first.
        float rate = std::numeric_limits<float>::quiet_NaN();
        std::string cells[CAMERAGRIDMODEL_COLUMNS];
    };

    // The camera's row is told of now, or at the tick's signal.
    void report(gridcamera_t* camera);
    // Notes rows first to last as the views learn them whole (inserted).
    void noteShown(i32 first, i32 last);
    shown_row_t& shownRow(i32 row);
    // The columns of the row whose content differs from what the views last
    // learned, noted afresh; bit c for column c. The grid reports a camera
    // for any change of its record, most of which no cell shows, and a
    // camera's state often goes and comes back within one tick.
    u32 takeChanged(i32 row);
    // Tells the views about those cells of rows first to last: one
    // dataChanged per run of neighbouring columns, for every signal passes
    // through each filter over the model, one per display among them, and a
    // view repaints all it shows for a change of more than one cell.
    void repaintCells(i32 first, i32 last, u32 columns);

    gridclient_t m_client;
    // The clock and rate cells are formatted here; cellText() is const.
    mutable stringbuffer_t m_scratch;
    std::vector<shown_row_t> m_shown;
    std::vector<i32> m_reported; // rows reported in this tick, once each
};

// The distinct group names of the cameras, in the order the cameras were
// first seen; for the views' group filters and pickers.
class CameraGroupsModel : public QStringListModel
{
    Q_OBJECT

public:
    explicit CameraGroupsModel(QObject* parent = nullptr);
    ~CameraGroupsModel() override;

    // Qt::DisplayRole shows a group as an outside text (one line, its
    // direction isolated); Qt::EditRole gives the group as the cameras hold
    // it, for the filters and commands that name the group.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

public Q_SLOTS:
    // Builds the list again; an unchanged list is left alone so that a view
    // keeps its current choice.
    void cameraGroupsUpdated();

private:
    gridclient_t m_client;
};

// One row per grid node; nothing is editable.
class NodeGridModel : public RecordTableModel<gridnode_t>
{
    Q_OBJECT

public:
    explicit NodeGridModel(QObject* parent = nullptr);
    ~NodeGridModel() override;

    gridnode_t* node(const QModelIndex& index) const { return record(index); }

public Q_SLOTS:
    void nodeAdded(gridnode_t* node);
    void nodeUpdated(gridnode_t* node);
    void warningsUpdated();

protected:
    gridnode_t* rowRecord(int row) const override;
    int cellIcon(const gridnode_t* record, int column) const override;
    QVariant cellText(gridnode_t* record, int column) const override;
    bool sectionWarning(int section) const override;

private:
    gridclient_t m_client;
};

// One row per grid photo; nothing is editable. Photos the grid gives back
// (grid_remove_photos) lose their rows at once, a run of neighbouring rows
// in one removal. A shot of a whole rig announces dozens of photos in one
// tick, and every row insert makes each filter proxy over the model
// rebuild its whole mapping: so the photos a tick announces become rows in
// one insert at the tick's end (Application's tickEnd), before the views
// repaint; outside a tick each photo becomes its row at once.
class PhotoGridModel : public RecordTableModel<gridphoto_t>
{
    Q_OBJECT

public:
    explicit PhotoGridModel(QObject* parent = nullptr);
    ~PhotoGridModel() override;

    gridphoto_t* photo(const QModelIndex& index) const { return record(index); }

public Q_SLOTS:
    void photoAdded(gridphoto_t* photo);
    void photoUpdated(gridphoto_t* photo);
    // The photos and their positions before: count of them, highest first
    // (grid_client.h).
    void photosRemoved(gridphoto_t* const* photos, const i32* positions, u64 count);
    // Inserts the rows of every photo announced so far.
    void insertAnnounced();

protected:
    gridphoto_t* rowRecord(int row) const override;
    int cellIcon(const gridphoto_t* record, int column) const override;
    QVariant cellText(gridphoto_t* record, int column) const override;

private:
    gridclient_t m_client;
    gridphoto_t* const* m_leavingPhotos = nullptr; // the grid's, while their rows are removed
};

// --- observer callbacks (user pointer: the model) ------------------------------------------------
void cgm_camera_added(void* user, gridcamera_t* camera, gridclient_t* client);
void cgm_camera_updated(void* user, gridcamera_t* camera, gridclient_t* client);
void cgm_property_updated(void* user, gridcamera_t* camera, u32 mask);
void cgm_warnings_updated(void* user, gridwarnings_t* warnings, gridclient_t* client);
void cgm_camera_groups_updated(void* user);
void ngm_node_added(void* user, gridnode_t* node, gridclient_t* client);
void ngm_node_updated(void* user, gridnode_t* node, gridclient_t* client);
void ngm_warnings_updated(void* user, gridwarnings_t* warnings, gridclient_t* client);
void pgm_photo_added(void* user, gridphoto_t* photo, gridclient_t* client);
void pgm_photo_updated(void* user, gridphoto_t* photo, gridclient_t* client);
void pgm_photos_removed(void* user, gridphoto_t* const* photos, const i32* positions, u64 count,
                        gridclient_t* client);

// --- shared by the table models ------------------------------------------------------------------
// UTF-8 text of a record as a QString.
QString models_text(const string_t& text);
} // namespace orvo
