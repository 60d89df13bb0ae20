// The display: cells that follow the camera model, the layout per mode,
// the photo flow of each cell, shader programs and the frame.
#include "app/display/display_display.h"

#include "app/app_actions.h"
#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/display/display_nodes.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_scope.h"
#include "orvo/core/core_time.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <QHash>
#include <QRegExp>
#include <QSet>
#include <QSortFilterProxyModel>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace orvo
{
const char* const lumivane_vertex = "void main()\n"
                                    "{\n"
                                    "    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                                    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                                    "    gl_FrontColor = gl_Color;\n"
                                    "}\n";

// A channel is clipped when |c - 0.5| >= 0.5; the pulse runs once a second.
#define LUMIVANE_PULSE                                                            \
    "    vec3 clipped = step(vec3(0.5), abs(tex.rgb - vec3(0.5)));\n"            \
    "    if (clipped.r + clipped.g + clipped.b > 0.0)\n"                          \
    "    {\n"                                                                     \
    "        float pulse = (sin(Lumivane_Timer * 6.28318531) + 1.0) * 0.5;\n"     \
    "        tex.rgb = mix(tex.rgb, vec3(1.0) - tex.rgb, pulse);\n"               \
    "    }\n"

const char* const lumivane_fragment_highlight = "uniform sampler2D texture0;\n"
                                                "uniform float Lumivane_Timer;\n"
                                                "void main()\n"
                                                "{\n"
                                                "    vec4 tex = texture2D(texture0, gl_TexCoord[0].st);\n"
                                                LUMIVANE_PULSE
                                                "    gl_FragColor = gl_Color * tex;\n"
                                                "}\n";

const char* const lumivane_fragment_liveview =
    "uniform sampler2D texture0;\n"
    "uniform float Lumivane_Brightness;\n"
    "void main()\n"
    "{\n"
    "    vec4 tex = texture2D(texture0, gl_TexCoord[0].st);\n"
    "    gl_FragColor = gl_Color * tex * vec4(Lumivane_Brightness, Lumivane_Brightness, Lumivane_Brightness, 1.0);\n"
    "}\n";

const char* const lumivane_fragment_liveview_highlight =
    "uniform sampler2D texture0;\n"
    "uniform float Lumivane_Timer;\n"
    "uniform float Lumivane_Brightness;\n"
    "void main()\n"
    "{\n"
    "    vec4 tex = texture2D(texture0, gl_TexCoord[0].st);\n"
    LUMIVANE_PULSE
    "    gl_FragColor = gl_Color * tex * vec4(Lumivane_Brightness, Lumivane_Brightness, Lumivane_Brightness, 1.0);\n"
    "}\n";

#undef LUMIVANE_PULSE

namespace
{
const char* const LABEL_FONT = "DejaVuSans.ttf";
const int LABEL_FONT_POINTS = 10;
const char* const STORAGE_CARD = "Card";
const char* const STORAGE_JPEG = "JPEG";
// Every camera but those whose status name begins with "A" (Absent).
const char* const PRESENT_FILTER = "^[^A]";
const u32 CLEAR_MASK = 0x4100; // colour and depth

image_codec_factory_t const CODECS[] = {jpeg_codec_create, raw_codec_create, png_codec_create, tiff_codec_create};

bool text_equals(const string_t& text, const char* expected)
{
    const size_t length = std::strlen(expected);
    return text.length == length && std::memcmp(text.str, expected, length) == 0;
}

bool differ(float a, float b)
{
    const float smaller = a < b ? a : b;
    return std::fabs(a - b) > FLT_EPSILON * (smaller > 1.0f ? smaller : 1.0f);
}

bool has_sources(const Program& program)
{
    return program.vertex_source.length > 0 && program.fragment_source.length > 0;
}

void set_float(scope_variable_t* variable, float value)
{
    if (!variable || !variable->data || variable->size < sizeof(value))
        return;
    std::memcpy(variable->data, &value, sizeof(value));
    ++variable->version;
}

// The fit zoom of a mode: one cell fills the view, or every cell fits.
float mode_fit(displaymode_t mode, i32 columns)
{
    if (mode == DISPLAYMODE_MULTIPLE_CAMERAS || mode == DISPLAYMODE_MULTIPLE_LIVEVIEW)
        return 1.0f / static_cast<float>(columns > 0 ? columns : 1);
    return 1.0f;
}

// The new texture storage the photos taken for one frame may make: the
// driver clears each new texture, and fresh memory costs a page fault per
// page (with Mesa's software renderer about half a millisecond per 256 x 128
// texture, the cell of a 160 x 120 photo), so the first photos of 64
// cameras at once would hold one tick for a tenth of a second. Beyond it a
// photo waits for the next frame: eight such photos a frame.
const i64 NEW_STORAGE_PER_FRAME = i64(1) << 20;
// A display that has not drawn for this long is hidden: nothing it takes
// costs a frame.
const u64 HIDDEN_AFTER_MS = 500;

u64 review_ticks(i32 seconds)
{
    // A negative review time would wrap into one that never ends.
    return time_compute_ticks(seconds > 0 ? static_cast<u64>(seconds) : 0, TIMEUNIT_SECONDS);
}
} // namespace

// --- camera displays -------------------------------------------------------------------------

CameraDisplay::CameraDisplay(display_options_t& options, gridcamera_t* camera)
    : closing(false), arrived(nullptr), requested_path{empty_str}, requested(-1), unshown_path{empty_str}
{
    std::memset(static_cast<void*>(&client), 0, sizeof(client));
    if (!scene_camera_initialise(scene, &options, camera))
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Camera display nodes not linked: %s",
                   camera ? camera->name.str : "");
    image_client_initialise(client, this, cameradisplay_load, nullptr);
}

CameraDisplay::~CameraDisplay()
{
    // The client's last answers arrive while it is released: a picture kept
    // then would be kept for ever, so from here they go straight back.
    closing = true;
    image_client_unload(client, scene.photo.image);
    scene.photo.image = nullptr;
    image_client_unload(client, arrived);
    arrived = nullptr;
    image_client_release(client);
    scene_camera_release(scene);
    stringid_release(requested_path);
    stringid_release(unshown_path);
}

void CameraDisplay::Enable(bool enabled)
{
    scene.cell.enabled = enabled;
}

void CameraDisplay::Preload()
{
    // The cell's visibility, not the photo node's: a photo node without a
    // picture is disabled and keeps the flag of its last draw, which after
    // a failed load may say "off screen" for ever.
    if (!scene.cell.enabled || !scene.cell.visible || scene.pending_path.length == 0)
        return;
    // The picture waiting to be taken is the loaded one as far as asking goes.
    const image_t* image = arrived ? arrived : scene.photo.image;
    if (!image || image->path.str != scene.pending_path.str)
        Request(scene.pending_path, true);
    stringid_release(scene.pending_path);
    scene.pending_path = {empty_str};
}

void CameraDisplay::PreparePhoto(gridphoto_t*)
{
    if (scene.cell.enabled && scene.photo.enabled)
        scene.photo.load_start = time_get_ticks();
}

void CameraDisplay::SetPhoto(gridphoto_t* photo)
{
    scene.photo.gridphoto = photo;
    if (!photo)
        return;
    const string_t& path = photo->local_file.path;
    if (scene.cell.enabled && scene.cell.visible && scene.photo.enabled && scene.photo.visible)
    {
        // An older photo still waiting for the cell must not load after this one.
        stringid_release(scene.pending_path);
        scene.pending_path = {empty_str};
        Request(path, false);
        return;
    }
    stringid_resolve(scene.pending_path, path);
}

void CameraDisplay::Request(const string_t& path, bool restart_fade)
{
    if (path.length == 0)
        return;
    const int request = image_client_load(client, path);
    if (request < 0)
        return;
    requested = request;
    stringid_resolve(requested_path, path);
    if (restart_fade || !scene.photo.load_start)
        scene.photo.load_start = time_get_ticks();
}

u64 CameraDisplay::NewStorage(image_t& image) const
{
    display_options_t* options = scene.cell.options;
    if (!options || !options->render_time || !options->show_photos || options->mode == DISPLAYMODE_DISABLED ||
        !scene.cell.enabled || !scene.cell.visible)
        return 0;
    const u64 now = time_get_ticks();
    if (now > options->render_time &&
        now - options->render_time > time_compute_ticks(HIDDEN_AFTER_MS, TIMEUNIT_MILLISECONDS))
        return 0;
    // The level of detail for the whole cell: the photo fits inside it, so
    // this is never less than what the draw picks.
    const rectangle_t& bounds = scene.cell.bounds;
    const float width = bounds.x1 - bounds.x0;
    const float height = bounds.y1 - bounds.y0;
    const i32 w = width > 0 ? static_cast<i32>(width < 65536.0f ? width : 65536.0f) : 0;
    const i32 h = height > 0 ? static_cast<i32>(height < 65536.0f ? height : 65536.0f) : 0;
    const TextureGrid* next = scene_choose_thumbnail(image, w, h);
    if (scene.photo.image && texturegrid_same_storage(*scene_choose_thumbnail(*scene.photo.image, w, h), *next))
        return 0;
    return texturegrid_storage_bytes(*next);
}

void CameraDisplay::Take(image_t* image)
{
    const display_options_t* options = scene.cell.options;
    // The shown picture's textures in this display's context go back now,
    // while the picture is still held: the new one, drawn in this tick,
    // takes their storage instead of having the driver make new.
    if (scene.photo.image && options && options->render_context)
        image_dispose_context(*scene.photo.image, options->render_context);
    image_client_unload(client, scene.photo.image);
    scene.photo.image = image;
    scene.photo.load_start = 0;
    if (!image)
        return;
    scene.review_start = time_get_ticks();
    scene.review_duration = review_ticks(options ? options->review_time : 0);
}

void CameraDisplay::Arrive(image_t* image, int request)
{
    // A file that cannot be shown leaves its cell dark: the log says which,
    // once, however often the cell asks for it again.
    if (!image && request >= 0 && request == requested && requested_path.length > 0 &&
        requested_path.str != unshown_path.str)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Photo cannot be shown on the display: %s", requested_path.str);
        stringid_resolve(unshown_path, requested_path);
    }
    // A newer answer replaces a picture still waiting.
    image_client_unload(client, arrived);
    arrived = nullptr;
    display_options_t* options = scene.cell.options;
    const u64 cost = image ? NewStorage(*image) : 0;
    if (cost == 0 || !options || options->storage_budget > 0)
    {
        if (options)
            options->storage_budget -= static_cast<i64>(cost);
        Take(image);
        return;
    }
    arrived = image;
}

void CameraDisplay::TakeArrived()
{
    if (!arrived)
        return;
    display_options_t* options = scene.cell.options;
    const u64 cost = NewStorage(*arrived);
    if (cost > 0 && options && options->storage_budget <= 0)
        return;
    if (options)
        options->storage_budget -= static_cast<i64>(cost);
    image_t* image = arrived;
    arrived = nullptr;
    Take(image);
}

void cameradisplay_load(void* user, int request, image_t* image)
{
    CameraDisplay* display = static_cast<CameraDisplay*>(user);
    if (display->closing)
    {
        image_client_unload(display->client, image);
        return;
    }
    display->Arrive(image, request);
}

// --- which cameras are present, for the displays of one camera --------------------------------

// The cameras of a camera model that are present, told to the displays of
// one camera (the tiles'): one object per model, a child of it, in place of
// a filter over the whole model for each display. A burst of shots changes
// every camera's row several times a tick; each change is read here once,
// and a display hears only of its own camera coming and going.
class CameraPresence : public QObject
{
public:
    // The model's, made at its first use.
    static CameraPresence* of(QAbstractItemModel* model)
    {
        QObject* found = model->findChild<QObject*>(QLatin1String(OBJECT_NAME), Qt::FindDirectChildrenOnly);
        return found ? static_cast<CameraPresence*>(found) : new CameraPresence(model);
    }

    // The display follows the camera from now on; true when it is present.
    bool follow(Display* display, gridcamera_t* camera)
    {
        m_followers[camera].append(display);
        for (int row = 0; row < m_model->rowCount(); ++row)
            if (rowCamera(row) == camera)
                return present(row);
        return false;
    }

    void unfollow(Display* display, const gridcamera_t* camera)
    {
        const auto found = m_followers.find(camera);
        if (found == m_followers.end())
            return;
        found->removeAll(display);
        if (found->isEmpty())
            m_followers.erase(found);
    }

private:
    // The class has no meta-object of its own: the name finds it.
    static constexpr const char* OBJECT_NAME = "lumivane_camera_presence";

    explicit CameraPresence(QAbstractItemModel* model)
        : QObject(model), m_model(model),
          m_filter(QLatin1String(PRESENT_FILTER), Qt::CaseSensitive, QRegExp::RegExp)
    {
        setObjectName(QLatin1String(OBJECT_NAME));
        // The status column decides; the other columns change nothing here.
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
            if (!from.parent().isValid() && from.column() <= DISPLAY_STATUS_COLUMN && DISPLAY_STATUS_COLUMN <= to.column())
                rowsChanged(from.row(), to.row());
        });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
            if (!parent.isValid())
                rowsChanged(first, last);
        });
        // Read while the rows are still there.
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (parent.isValid())
                        return;
                    for (int row = first; row <= last; ++row)
                        tell(rowCamera(row), false);
                });
        // Moving rows changes no camera's presence; a reset or a new layout
        // may change any.
        connect(model, &QAbstractItemModel::modelReset, this, &CameraPresence::everyRowChanged);
        connect(model, &QAbstractItemModel::layoutChanged, this, &CameraPresence::everyRowChanged);
    }

    gridcamera_t* rowCamera(int row) const
    {
        return m_model->index(row, DISPLAY_STATUS_COLUMN).data(Qt::UserRole).value<gridcamera_t*>();
    }

    // As the full display's filter decides: by the status column's text.
    bool present(int row) const
    {
        return m_filter.indexIn(m_model->index(row, DISPLAY_STATUS_COLUMN).data(Qt::DisplayRole).toString()) >= 0;
    }

    void rowsChanged(int first, int last)
    {
        if (m_followers.isEmpty())
            return;
        for (int row = first; row <= last; ++row)
        {
            gridcamera_t* camera = rowCamera(row);
            if (m_followers.contains(camera))
                tell(camera, present(row));
        }
    }

    void everyRowChanged()
    {
        QSet<const gridcamera_t*> present_cameras;
        for (int row = 0; row < m_model->rowCount(); ++row)
        {
            gridcamera_t* camera = rowCamera(row);
            if (m_followers.contains(camera) && present(row))
                present_cameras.insert(camera);
        }
        for (const gridcamera_t* camera : m_followers.keys())
            tell(camera, present_cameras.contains(camera));
    }

    void tell(const gridcamera_t* camera, bool listed)
    {
        const auto found = m_followers.constFind(camera);
        if (found == m_followers.constEnd())
            return;
        // A copy: a display told may be the one that goes.
        const QVector<Display*> displays = *found;
        for (Display* display : displays)
            display->setOnlyListed(listed);
    }

    QAbstractItemModel* m_model;
    QRegExp m_filter;
    QHash<const gridcamera_t*, QVector<Display*>> m_followers;
};

// --- the display -----------------------------------------------------------------------------

Display::Display(QObject* parent, gridcamera_t* only)
    : QObject(parent), m_timer(nullptr), m_brightness(nullptr), m_variablesContext(0), m_created(0),
      m_overlay(*this), m_lastMode(DISPLAYMODE_RECENT_PHOTO), m_lastFocus(nullptr), m_proxy(nullptr),
      m_only(only), m_onlyListed(false), m_closing(false), m_drawnHash(0), m_drawn(false), m_prepared(false)
{
    display_frame_begin(m_frame);
    scene_drawlist_initialise(m_drawList);
    display_options_initialise(*this);
    vector_initialise(m_cameras, DISPLAY_TABLE_CAPACITY, false);
    std::memset(static_cast<void*>(&m_imageClient), 0, sizeof(m_imageClient));
    std::memset(static_cast<void*>(&m_fontClient), 0, sizeof(m_fontClient));
    gridclient_initialise(m_gridClient, this);
    // A photo out of the table has no position there: one pass over the
    // display's photos lets go of every one that went, however many.
    m_gridClient.photos_removed = [](void* user, gridphoto_t* const*, const i32*, u64, gridclient_t*) {
        Display& display = *static_cast<Display*>(user);
        const auto gone = [](const gridphoto_t* photo) { return photo && photo->header.index < 0; };
        if (gone(display.recent_photo))
            display.recent_photo = nullptr;
        if (gone(display.histogram_photo))
            display.histogram_photo = nullptr;
        for (u64 i = 0; i < display.m_cameras.count; ++i)
            if (CameraDisplay* cell = display.m_cameras.data[i])
                if (gone(cell->scene.photo.gridphoto))
                    cell->scene.photo.gridphoto = nullptr;
    };

    Lumivane* application = Lumivane::instance();
    QAbstractItemModel* model = application ? application->cameraModel : nullptr;
    if (m_only)
    {
        // One camera: the model's presence tells it when the camera comes
        // and goes; without a model it is never listed.
        if (model)
        {
            CameraPresence* presence = CameraPresence::of(model);
            m_presence = presence;
            setOnlyListed(presence->follow(this, m_only));
        }
    }
    else
    {
        m_proxy = new QSortFilterProxyModel(this);
        if (model)
            m_proxy->setSourceModel(model);
        m_proxy->setDynamicSortFilter(true);
        m_proxy->setSortCaseSensitivity(Qt::CaseSensitive);
        m_proxy->setFilterRole(Qt::DisplayRole);
        m_proxy->setFilterRegExp(QRegExp(QLatin1String(PRESENT_FILTER), Qt::CaseSensitive, QRegExp::RegExp));
        m_proxy->setFilterKeyColumn(DISPLAY_STATUS_COLUMN);

        if (m_proxy->rowCount() > 0)
            enableCameraDisplay(QModelIndex(), 0, m_proxy->rowCount() - 1);
        connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &Display::enableCameraDisplay);
        // Rows are read while they are still there: once removed, the same
        // row numbers name the cameras that moved up.
        connect(m_proxy, &QAbstractItemModel::rowsAboutToBeRemoved, this, &Display::disableCameraDisplay);
        connect(m_proxy, &QAbstractItemModel::modelReset, this, &Display::resetCameraDisplays);
    }
    if (application && application->logic)
    {
        connect(application->logic, &Logic::photoTaken, this, &Display::handlePhotoTaken);
        connect(application->logic, &Logic::photoSaved, this, &Display::handleViewPhoto);
    }

    m_photoHighlight.Initialise(lumivane_vertex, lumivane_fragment_highlight);
    m_liveviewBrightness.Initialise(lumivane_vertex, lumivane_fragment_liveview);
    m_liveviewHighlight.Initialise(lumivane_vertex, lumivane_fragment_liveview_highlight);
    m_created = time_get_ticks();

    image_client_initialise(m_imageClient, this, display_loadimage, nullptr);
    for (image_codec_factory_t factory : CODECS)
        image_client_register(m_imageClient, factory);
    font_client_initialise(m_fontClient, this, display_loadfont, nullptr);
    font_client_load(m_fontClient, string_make(LABEL_FONT), LABEL_FONT_POINTS);
}

Display::~Display()
{
    // Answers that arrive while the clients close go straight back.
    m_closing = true;
    gridclient_release(m_gridClient);
    if (m_presence)
        static_cast<CameraPresence*>(m_presence.data())->unfollow(this, m_only);
    for (u64 i = 0; i < m_cameras.count; ++i)
        delete m_cameras.data[i];
    vector_release(m_cameras);
    scene_drawlist_release(m_drawList);
    for (image_codec_factory_t factory : CODECS)
        image_client_unregister(m_imageClient, factory);
    image_client_unload(m_imageClient, background_image);
    background_image = nullptr;
    image_client_release(m_imageClient);
    font_client_unload(m_fontClient, label_font);
    label_font = nullptr;
    font_client_release(m_fontClient);
    m_photoHighlight.Release();
    m_liveviewBrightness.Release();
    m_liveviewHighlight.Release();
    // Last: it forgets every pointer the options hold.
    display_options_release(*this);
}

int Display::listedCount() const
{
    if (!m_proxy)
        return m_onlyListed ? 1 : 0;
    return m_proxy->rowCount();
}

gridcamera_t* Display::listedCamera(int row) const
{
    if (!m_proxy)
        return row == 0 && m_onlyListed ? m_only : nullptr;
    return rowCamera(row);
}

void Display::setOnlyListed(bool listed)
{
    if (listed == m_onlyListed)
        return;
    m_onlyListed = listed;
    if (listed)
    {
        if (CameraDisplay* display = ensureCameraDisplay(m_only))
            display->Enable(true);
    }
    else if (CameraDisplay* display = cameraDisplay(m_only))
        display->Enable(false);
}

gridcamera_t* Display::rowCamera(int row, const QModelIndex& parent) const
{
    const QModelIndex index = m_proxy->index(row, DISPLAY_STATUS_COLUMN, parent);
    return index.isValid() ? index.data(Qt::UserRole).value<gridcamera_t*>() : nullptr;
}

CameraDisplay* Display::cameraDisplay(const gridcamera_t* camera) const
{
    if (!camera || camera->header.index < 0)
        return nullptr;
    const u64 index = static_cast<u64>(camera->header.index);
    return index < m_cameras.count ? m_cameras.data[index] : nullptr;
}

CameraDisplay* Display::ensureCameraDisplay(gridcamera_t* camera)
{
    if (!camera || camera->header.index < 0)
        return nullptr;
    const u64 index = static_cast<u64>(camera->header.index);
    while (m_cameras.count <= index)
        if (!vector_insert(m_cameras, static_cast<CameraDisplay*>(nullptr)))
            return nullptr; // the rest of the display skips a camera without a cell
    if (!m_cameras.data[index])
    {
        m_cameras.data[index] = new (std::nothrow) CameraDisplay(*this, camera);
        if (!m_cameras.data[index])
            log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "FATAL ERROR failed to allocate %d bytes",
                       static_cast<int>(sizeof(CameraDisplay)));
    }
    return m_cameras.data[index];
}

void Display::enableCameraDisplay(const QModelIndex& parent, int first, int last)
{
    for (int row = first; row <= last; ++row)
        if (CameraDisplay* display = ensureCameraDisplay(rowCamera(row, parent)))
            display->Enable(true);
}

void Display::disableCameraDisplay(const QModelIndex& parent, int first, int last)
{
    for (int row = first; row <= last; ++row)
        if (CameraDisplay* display = cameraDisplay(rowCamera(row, parent)))
            display->Enable(false);
}

void Display::resetCameraDisplays()
{
    for (u64 i = 0; i < m_cameras.count; ++i)
        if (m_cameras.data[i])
            m_cameras.data[i]->Enable(false);
    if (m_proxy->rowCount() > 0)
        enableCameraDisplay(QModelIndex(), 0, m_proxy->rowCount() - 1);
}

void Display::handlePhotoTaken(gridphoto_t* photo)
{
    if (!photo || !photo->camera)
        return;
    CameraDisplay* display = cameraDisplay(photo->camera);
    if (!display)
        return;
    // No file will come: the photo stays on the card, or only its JPEG
    // twin is kept, or no download folder is set and the camera layer
    // keeps every photo on its camera (the grid's folder is the one it
    // is given).
    const gridoptions_t* options = grid_get_options();
    if (!options || options->photo_path.length == 0)
        return;
    const string_t& storage = photo->camera->properties.properties[GRIDPROPERTY_STORAGE].value;
    if (text_equals(storage, STORAGE_CARD))
        return;
    if (text_equals(storage, STORAGE_JPEG) && photo->format != IMAGEFORMAT_JPEG)
        return;
    display->PreparePhoto(photo);
}

void Display::handleViewPhoto(gridphoto_t* photo)
{
    if (!photo || !photo->is_image || !photo->camera)
        return;
    CameraDisplay* display = cameraDisplay(photo->camera);
    if (!display)
        return;
    recent_photo = photo;
    display->SetPhoto(photo);
}

void Display::handleSetBackground(const string_t& path)
{
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Setting background image: %.*s", static_cast<int>(path.length),
               path.str);
    image_client_load(m_imageClient, path);
}

void display_loadimage(void* user, int, image_t* image)
{
    Display* display = static_cast<Display*>(user);
    image_client_unload(display->m_imageClient, display->m_closing ? image : display->background_image);
    if (!display->m_closing)
        display->background_image = image;
}

void display_loadfont(void* user, int, font_t* font)
{
    Display* display = static_cast<Display*>(user);
    if (display->m_closing)
    {
        font_client_unload(display->m_fontClient, font);
        return;
    }
    if (!font)
        return;
    font_client_unload(display->m_fontClient, display->label_font);
    display->label_font = font;
}

void Display::update()
{
    matrix4x4_t identity;
    matrix_set_identity(identity);
    for (u64 i = 0; i < m_cameras.count; ++i)
        if (m_cameras.data[i])
            m_cameras.data[i]->TakeArrived();
    if (mode == DISPLAYMODE_DISABLED)
    {
        root.enabled = false;
    }
    else
    {
        root.enabled = true;
        // Sorted once: the proxy keeps its rows sorted from then on.
        if (m_proxy && (m_proxy->sortColumn() != DISPLAY_NAME_COLUMN || m_proxy->sortOrder() != Qt::AscendingOrder))
            m_proxy->sort(DISPLAY_NAME_COLUMN, Qt::AscendingOrder);
        cell_scale = cell_padding < 0 ? 1.0f : static_cast<float>(100 - (cell_padding < 20 ? cell_padding : 20)) / 100.0f;
        const int count = listedCount();
        scene_layout_size(count, rows, columns);

        if (mode == DISPLAYMODE_ACTIVE_CAMERA)
        {
            Lumivane* application = Lumivane::instance();
            focus_camera = application && application->actions ? application->actions->camera() : nullptr;
        }
        else if (mode == DISPLAYMODE_RECENT_PHOTO && recent_photo && recent_photo->camera)
            focus_camera = recent_photo->camera;
        const float fit = mode_fit(mode, columns);
        show_photos = mode != DISPLAYMODE_MULTIPLE_LIVEVIEW;

        for (int row = 0; row < count; ++row)
        {
            gridcamera_t* camera = listedCamera(row);
            CameraDisplay* display = cameraDisplay(camera);
            if (!display)
                continue;
            display->scene.cell.cell_index = row;
            if (camera == focus_camera)
                focus_index = row;
            if (show_photos)
                display->Preload();
        }

        if (mode == m_lastMode)
        {
            if (focus_camera != m_lastFocus)
                pan = vector3_t{0, 0, 0};
            if (differ(fit, zoom_fit))
            {
                zoom = zoom / zoom_fit * fit;
                zoom_fit = fit;
                zoom_min = fit / zoom_out_factor;
                zoom_max = zoom_limit;
            }
        }
        else
        {
            pan = vector3_t{0, 0, 0};
            zoom_fit = fit;
            zoom = fit;
            zoom_min = fit / zoom_out_factor;
            zoom_max = zoom_limit;
        }
    }
    m_lastMode = mode;
    m_lastFocus = focus_camera;
    // The cells update in every mode, Disabled too: the scene stays current.
    scene_update_hierarchy(root, identity, 1.0f);
    if (show_overlay)
        m_overlay.Update();
}

void Display::resolveVariables(GraphicsDevice& device)
{
    if (m_variablesContext == device.context_id && m_timer && m_brightness)
        return;
    m_timer = scope_resolve(device.state.variables, string_make("Lumivane_Timer"), sizeof(float), sizeof(float));
    m_brightness =
        scope_resolve(device.state.variables, string_make("Lumivane_Brightness"), sizeof(float), sizeof(float));
    m_variablesContext = device.context_id;
}

void Display::prepare(GraphicsDevice& device)
{
    histogram_image = nullptr;
    histogram_photo = nullptr;
    liveview_program = nullptr;
    photo_program = nullptr;
    histogram_camera = nullptr;
    float width = 0;
    float height = 0;
    scene_viewport_size(device, width, height);
    viewport_size = vector2_t{width, height};
    render_context = device.context_id;

    // Shaders need OpenGL 2.0: older contexts draw without them, and
    // highlights and brightness have no effect there.
    bool pulsing = false;
    if (device.IsVersionAtLeast(2, 0))
    {
        resolveVariables(device);
        const u64 now = time_get_ticks();
        set_float(m_timer, time_compute_unitsf(now > m_created ? now - m_created : 0, TIMEUNIT_SECONDS));
        set_float(m_brightness, brightness);
        if (show_highlights)
        {
            if (has_sources(m_photoHighlight))
                photo_program = &m_photoHighlight;
            if (has_sources(m_liveviewHighlight))
                liveview_program = &m_liveviewHighlight;
            // The highlights pulse with the timer.
            pulsing = photo_program || liveview_program;
        }
        else if (differ(brightness, 1.0f) && has_sources(m_liveviewBrightness))
            liveview_program = &m_liveviewBrightness;
    }

    update();

    display_frame_t& frame = m_frame;
    display_frame_begin(frame);
    display_frame_add_value(frame, device.context_id);
    display_frame_add_value(frame, viewport_size);
    display_frame_add_value(frame, background_colour);
    display_frame_add_value(frame, brightness);
    display_frame_add_scene(frame, root);
    if (show_overlay)
        m_overlay.AddToFrame(frame);
    // The two drawing options of the application change the picture too:
    // switched off on an idle view, the frame without their drawings must
    // differ from the last one drawn with them, or those stay on screen.
    Application* application = Application::instance();
    const bool options = application && application->options.setup;
    const bool diagnostics = options && application->options.draw_diagnostics;
    const bool profile = options && application->options.draw_profile;
    display_frame_add_value(frame, diagnostics);
    display_frame_add_value(frame, profile);
    if (pulsing || diagnostics)
        frame.moving = true;
}

void Display::frameShown()
{
    // The next frame's room for new texture storage, shared by the photos
    // that arrive before it and those it takes.
    render_time = time_get_ticks();
    storage_budget = NEW_STORAGE_PER_FRAME;
}

bool Display::prepareFrame(GraphicsDevice& device)
{
    prepare(device);
    m_prepared = true;
    if (m_frame.moving || !m_drawn || m_frame.hash != m_drawnHash)
        return false;
    m_prepared = false;
    frameShown();
    return true;
}

void Display::render(GraphicsDevice& device, bool prepared)
{
    if (!prepared || !m_prepared)
        prepare(device);
    m_prepared = false;
    // The update recorded the histograms of every cell, on screen or not;
    // the draw pass records those of the pictures it draws, which the
    // overlay shows.
    histogram_image = nullptr;
    histogram_photo = nullptr;
    histogram_camera = nullptr;
    device.Clear(ClearOptions{CLEAR_MASK, background_colour.r, background_colour.g, background_colour.b,
                              background_colour.a, 1.0f, 0});
    // The cells in an order that changes texture less often, to the same
    // pixels; the diagnostics and the overlay after them, over every cell.
    scene_draw_batched(root, device, m_drawList);
    Application* application = Application::instance();
    if (application && application->options.setup && application->options.draw_diagnostics)
        scene_walk_hierarchy(root, scene_debug_bounds, &device);
    if (show_overlay)
        m_overlay.Render(device);
    m_drawnHash = m_frame.hash;
    m_drawn = true;
    frameShown();
}

pixelbuffer_t* Display::findVisibleImage(const image_t** file)
{
    scene_object_t* node = nullptr;
    scene_walk_hierarchy(root, scene_find_picture, &node);
    const image_t* image = nullptr;
    const pixelbuffer_t* found = nullptr;
    if (node)
    {
        found = scene_node_picture(node);
        if (node->kind == SCENE_KIND_PHOTO)
            image = static_cast<const scene_photo_t*>(node)->image;
        else if (node->kind == SCENE_KIND_BACKGROUND)
            image = node->options->background_image;
    }
    else if (focus_camera)
    {
        // The focus camera's photo, while the camera is listed.
        const CameraDisplay* display = cameraDisplay(focus_camera);
        image = display && display->scene.cell.enabled ? display->scene.photo.image : nullptr;
        found = image && image->picture.picture.data ? &image->picture.picture : nullptr;
    }
    if (file)
        *file = found ? image : nullptr;
    return const_cast<pixelbuffer_t*>(found);
}

gridphoto_t* Display::findVisiblePhoto()
{
    gridphoto_t* found = nullptr;
    scene_walk_hierarchy(root, scene_find_photo, &found);
    return found;
}
} // namespace orvo
