// The controller: start and stop of the worker threads, the tick's work,
// camera events into the grid, live-view frames into the frame store,
// scripts, and the warnings it raises.
#include "app/app_logic.h"

#include "app/app_application.h"
#include "app/app_barcode.h"
#include "app/app_dialog.h"
#include "app/app_dialog_seams.h"
#include "app/app_log.h"
#include "app/app_lumivane.h"
#include "app/app_outsidetext.h"
#include "app/app_presets.h"
#include "app/app_scriptui.h"
#include "app/app_system.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_msghub.h"
#include "orvo/graphics/graphics_fontservice.h"
#include "orvo/graphics/graphics_imageservice.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_database.h"
#include "orvo/grid/grid_discovery.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_script_command.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_update.h"

// The PTP context has a member named like Qt's keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_processor.h"
#pragma pop_macro("slots")

#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <cmath>
#include <cstring>

namespace orvo
{
namespace
{
const char* const LOGIC_LOCATION = "Lumivane::Logic";
const char* const CAMERA_THREAD_NAME = "CAMERA";
const char* const LOAD_THREAD_NAME = "LOAD";
const char* const SCRIPT_THREAD_NAME = "TCL";
const char* const NOT_RENAMED =
    QT_TRANSLATE_NOOP("orvo::Logic", "The photo did not pass filename validation and has not been renamed.");
const char* const NOT_DOWNLOADED =
    QT_TRANSLATE_NOOP("orvo::Logic", "The photo did not pass filename validation and has not been downloaded.");

Application* application()
{
    return Application::instance();
}

appoptions_t* app_options()
{
    Application* app = application();
    return app && app->options.setup ? &app->options : nullptr;
}

QString warning_title()
{
    const appoptions_t* options = app_options();
    QString product = options && options->product_name.length > 0
                          ? QString::fromUtf8(options->product_name.str, static_cast<int>(options->product_name.length))
                          : QStringLiteral("Lumivane 3");
    return product + QStringLiteral(" Warning");
}

QWidget* main_window()
{
    Lumivane* app = Lumivane::instance();
    return app ? app->mainWindow : nullptr;
}

// The parameters of the main window's script panel, in its order.
void panel_parameters(std::vector<scriptvariable_t>& parameters)
{
    Lumivane* app = Lumivane::instance();
    const ScriptParameters* panel = app ? app->scriptParameters() : nullptr;
    if (!panel)
        return;
    for (const script_parameter_t& parameter : panel->scriptParameters())
    {
        const QByteArray name = parameter.name.toUtf8();
        const QByteArray value = parameter.value.toUtf8();
        parameters.push_back(scriptvariable_t{std::string(name.constData(), static_cast<size_t>(name.size())),
                                              std::string(value.constData(), static_cast<size_t>(value.size())),
                                              parameter.valid});
    }
}

void pump_queue(void* queue)
{
    static_cast<MessageQueue*>(queue)->Pump();
}

bool route_event(void* target, const CameraEvent& event)
{
    static_cast<Logic*>(target)->EventNotify(event);
    return false;
}

// The options the links, discovery and the API read, from the
// application's options; the address a status check fills in goes back.
void apply_network_options(appoptions_t& options)
{
    networkoptions_t& net = *network_get_options();
    net.enable_network = options.enable_network;
    stringbuffer_set(net.address, options.network_address);
    net.port = options.network_port;
    stringbuffer_set(net.discovery_mode, options.network_discovery_mode);
    stringbuffer_set(net.multicast_group, options.network_multicast_group);
    net.master = options.network_master;
    net.enable_api = options.enable_api;
    stringbuffer_set(net.api_server_endpoint, options.api_server_endpoint);
    stringbuffer_set(net.api_publisher_endpoint, options.api_publisher_endpoint);
}

// Rates that are both not numbers have not changed: comparing them as
// numbers would announce them again on every tick.
bool rate_changed(float cached, float now)
{
    if (std::isnan(cached) && std::isnan(now))
        return false;
    return !(cached == now);
}
} // namespace

Logic::Logic(QObject* parent)
    : QObject(parent), MessageProcessor(LOGIC_LOCATION, true), m_processorId(0), m_sequence(-1), m_batch(-1),
      m_nodes(-1), m_rateIn(0.0f), m_rateOut(0.0f), m_autoRun(false), m_cameraLostFlag(false), m_networkStatus(0),
      m_networkPort(-1), m_surface("ui"), m_discovery(nullptr), m_started(false), m_gridBound(false),
      m_networkUp(false), m_loadUp(false), m_scriptUp(false), m_clientUp(false), m_distributorUp(false),
      m_queueUp(false), m_cameraUp(false), m_routed(false), m_tickConnected(false), m_scriptServer(nullptr),
      m_inTick(false), m_nestedTicks(0), m_beeps(0), m_filenameRepeats(0), m_lastSession(-1)
{
    stringbuffer_initialise(m_networkAddress);
    m_queue.SetName("MAIN");
    msgthread_initialise(m_scriptThread, SCRIPT_THREAD_NAME);
    msgthread_initialise(m_loadThread, LOAD_THREAD_NAME);
    // "LOAD" decodes photos for the display: a photo shown a tick later is
    // fine, a tick stretched while the interface thread waits for a
    // processor is not.
    m_loadThread.nice = THREAD_NICE_BEHIND_TICK;
    std::memset(static_cast<void*>(&m_scriptClient), 0, sizeof(m_scriptClient));
    std::memset(static_cast<void*>(&m_gridClient), 0, sizeof(m_gridClient));
}

Logic::~Logic()
{
    // First of all: a tick that fires while the rest is taken apart (the
    // camera thread's stop lets Qt deliver events) must not reach this object.
    DisconnectTick();
    Stop();
    stringbuffer_release(m_networkAddress);
}

void Logic::DisconnectTick()
{
    Application* app = application();
    if (app)
    {
        disconnect(app, &Application::tickBegin, this, &Logic::handleUpdate);
        disconnect(app, &Application::optionsChanged, this, &Logic::handleOptionsChanged);
    }
    m_tickConnected = false;
}

bool Logic::Start()
{
    if (m_started)
        return true;
    m_started = true;
    appoptions_t* options = app_options();
    bool ok = options != nullptr;

    if (ok)
    {
        // 1, 2: the grid observer, the surface, the database, links, API, presets.
        gridclient_initialise(m_gridClient, this);
        m_gridClient.options_updated = logic_options_updated;
        m_gridClient.photo_saved = logic_photo_saved;
        grid_set_datasurface(m_surface);
        m_gridBound = true;
        // Without a data folder there are no such files to read (the start
        // said so once): nothing to report as unreadable.
        if (options->database_file.path.length)
            grid_load(options->database_file);
        network_initialise();
        externalapi_initialise();
        m_networkUp = true;
        if (options->presets_file.path.length)
            presets_load(options->presets_file);

        // 3: "LOAD" with the image and the font server.
        msgthread_add_server(m_loadThread, image_server_create());
        msgthread_add_server(m_loadThread, font_server_create());
        m_loadUp = msgthread_start(m_loadThread);

        // 4: "TCL" with the script server.
        m_scriptServer = tcl_server_create();
        msgthread_add_server(m_scriptThread, m_scriptServer);
        m_scriptUp = msgthread_start(m_scriptThread);
        if (!m_scriptUp)
            m_scriptServer = nullptr;

        // 5: the script client, bound to its server so that a stop cancels a
        // running script at once; the script command and the parameters.
        m_clientUp = tcl_client_initialise(m_scriptClient, this, logic_tcl_run, logic_tcl_stop, logic_tcl_status);
        if (m_clientUp)
        {
            tcl_client_set_server(m_scriptClient, m_scriptServer);
            tcl_client_register(m_scriptClient, camera_command_create);
            tcl_client_register(m_scriptClient, scriptparameters_command_create);
        }

        // 6: the in-process messages.
        m_distributorUp = Distributor::Start();
        m_queueUp = m_distributorUp && m_queue.Initialise();
        ok = m_distributorUp && m_queueUp;
    }

    if (ok)
    {
        // 7: the camera processor on "CAMERA". On Linux both camera options
        // reach cameras through the one USB driver; without access to USB it
        // finds no camera and says so.
        CameraProcessor::SupportPTP = options->support_ptp || options->support_canon_eos;
        CameraProcessor* processor = new CameraProcessor();
        m_processorId = m_cameraThread.Add(processor);
        if (m_processorId == 0)
            delete processor;
        m_queue.Register(this);
        m_queue.Register(&m_surface);
        log_write(LOGLEVEL_INFO, LOGMODULE_APP, "Starting asynchronous camera thread");
        m_cameraUp = m_processorId != 0 && m_cameraThread.Start(CAMERA_THREAD_NAME, pump_queue, &m_queue);
        ok = m_cameraUp && m_surface.Initialise();
    }

    if (ok)
    {
        // 8: camera events reach EventNotify after the surface's own update.
        m_routed = m_surface.AddRoute(this, route_event);

        // 9: numbering, then the options to the grid and the cameras.
        if (options->reset_sequence_num)
            options->sequence_num = 1;
        if (options->reset_batch_num)
            options->batch_num = 1;
        grid_set_sequence_num(options->sequence_num);
        grid_set_batch_num(options->batch_num);
        options_commit();

        // 10: detect cameras; live-view frames come here.
        MessageEncoder* encoder = m_queue.GetEncoder();
        if (encoder->Begin() && encoder->AddField(CAMERAFIELD_REQUEST, static_cast<int>(CameraRequest::DetectCameras)))
        {
            Message request = encoder->End();
            if (!request.IsNull())
                SendRequest(request, m_surface.GetProcessorLocation());
        }
        Subscribe(CAMERA_LIVEVIEW_CHANNEL);

        // 11: the tick, the options, discovery.
        Application* app = application();
        connect(app, &Application::tickBegin, this, &Logic::handleUpdate, Qt::UniqueConnection);
        connect(app, &Application::optionsChanged, this, &Logic::handleOptionsChanged, Qt::UniqueConnection);
        m_tickConnected = true;
        m_discovery = new Discovery(nullptr);
    }

    // 12: the camera-lost warning exists exactly between Start and Stop.
    if (!m_cameraLost)
    {
        WarningDialog* dialog = new WarningDialog(nullptr);
        connect(&dialog->timer, &QTimer::timeout, this, &Logic::playCameraLostSound);
        m_cameraLost = dialog;
    }
    if (ok)
        log_write(LOGLEVEL_INFO, LOGMODULE_APP, "Application logic started");
    else
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to start application logic");
    return ok;
}

void Logic::Stop()
{
    DisconnectTick();
    if (!m_started)
        return;
    m_started = false;
    appoptions_t* options = app_options();

    // 1: the warning and discovery.
    delete m_cameraLost.data();
    m_cameraLost = nullptr;
    delete m_filenameBox.data();
    m_filenameBox = nullptr;
    delete m_discovery;
    m_discovery = nullptr;

    // 2: presets and the database, only when Start loaded them.
    if (options && m_gridBound)
    {
        presets_save(options->presets_file);
        grid_save(options->database_file);
    }

    // 3, 7, 8: the script first, while the distributor still carries the
    // stop and the answers: the client is bound to the server, so a running
    // script is cancelled at once, and the "TCL" thread then ends within its
    // pass rather than at the distributor's end.
    if (m_clientUp)
    {
        if (tcl_client_stop(m_scriptClient) < 0)
            log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to stop script execution");
        tcl_client_unregister(m_scriptClient, scriptparameters_command_create);
        tcl_client_unregister(m_scriptClient, camera_command_create);
        tcl_client_release(m_scriptClient);
        m_clientUp = false;
    }
    tcl_client_set_server(m_scriptClient, nullptr);
    if (m_scriptUp)
    {
        msgthread_stop(m_scriptThread, nullptr, nullptr);
        m_scriptUp = false;
    }
    msgthread_release(m_scriptThread);
    m_scriptServer = nullptr;
    m_sessionTokens.clear();
    scriptparameters_clear();

    // 4: no more events into this object.
    m_routed = false;

    // 5: the in-process distributor; the log file flushed.
    if (m_distributorUp)
    {
        Distributor::Stop();
        m_distributorUp = false;
    }
    if (Application* app = application())
        if (app->log)
            app->log->flush();

    // 6: the camera thread, Qt's events flowing meanwhile.
    if (m_cameraUp || m_cameraThread.IsRunning())
        m_cameraThread.Stop(logic_process_events, this);
    m_cameraUp = false;
    m_surface.Release();
    m_queue.Unregister(&m_surface);
    m_queue.Unregister(this);
    m_queue.Release();
    m_queueUp = false;

    // 8: "LOAD".
    if (m_loadUp)
    {
        msgthread_stop(m_loadThread, nullptr, nullptr);
        m_loadUp = false;
    }
    msgthread_release(m_loadThread);

    // 9: the API, the links, the observer.
    if (m_networkUp)
    {
        externalapi_release();
        network_release();
        m_networkUp = false;
    }
    gridclient_release(m_gridClient);
}

// --- the tick ------------------------------------------------------------------------------------------

void Logic::handleUpdate()
{
    if (m_inTick)
    {
        // Nothing the controller runs may wait inside a tick; should a
        // nested event loop ever come back, the tick refuses to run twice.
        if (m_nestedTicks++ == 0)
            log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Tick entered while a tick was running; skipped");
        return;
    }
    m_inTick = true;

    // 1: replies of the servers, then the camera processor's messages.
    distributor_pump(nullptr);
    if (m_queueUp)
        m_queue.Pump();
    // Scans the workers have finished, applied in the order asked.
    barcode_update();

    // 2
    network_update();
    externalapi_update();
    grid_update();

    // 3
    int nodes = 0;
    float rate_in = 0.0f;
    float rate_out = 0.0f;
    grid_node_stats(nodes, rate_in, rate_out);
    const gridwarnings_t* warnings = grid_get_warnings();

    // 4: numbering.
    if (const appoptions_t* options = app_options())
    {
        if (options->sequence_num != m_sequence || options->batch_num != m_batch)
        {
            m_sequence = options->sequence_num;
            m_batch = options->batch_num;
            emit numberingChanged();
        }
    }

    // 5: network.
    const i32 status = network_get_status();
    const i32 port = network_get_port();
    const string_t& address = network_get_address();
    if (nodes != m_nodes || status != m_networkStatus || port != m_networkPort ||
        !string_equal(address, m_networkAddress))
    {
        m_nodes = nodes;
        m_networkStatus = status;
        m_networkPort = port;
        stringbuffer_set(m_networkAddress, address);
        emit networkStatus();
    }

    // 6: bandwidth.
    if (rate_changed(m_rateIn, rate_in) || rate_changed(m_rateOut, rate_out))
    {
        m_rateIn = rate_in;
        m_rateOut = rate_out;
        emit bandwidthChanged(rate_in, rate_out);
    }

    // 7: the camera-lost edge.
    const bool lost = warnings && warnings->camera_lost;
    if (lost != m_cameraLostFlag)
    {
        m_cameraLostFlag = lost;
        if (lost)
        {
            playCameraLostSound();
            const appoptions_t* options = app_options();
            if (options && options->show_camera_lost_popup)
                ShowCameraLostDialog();
        }
    }
    m_inTick = false;
}

void Logic::ShowCameraLostDialog()
{
    WarningDialog* dialog = m_cameraLost.data();
    if (!dialog)
        return;
    // Showing it (again) restarts its beep interval.
    dialog->show();
    QApplication::alert(dialog, 0);
}

void Logic::handleOptionsChanged()
{
    appoptions_t* options = app_options();
    if (!options)
        return;
    apply_network_options(*options);
    network_check_status();
    externalapi_check_status();
    // The status check fills an empty address in; the options keep it.
    const string_t& address = network_get_options()->address;
    if (!string_equal(address, options->network_address))
        stringbuffer_set(options->network_address, address);
}

void Logic::playCameraLostSound()
{
    ++m_beeps;
    dialog_beep();
}

void Logic::receiveMessage(const char* text)
{
    emit statusMessage(text);
}

void Logic::handleEnableAutoRun(bool enabled)
{
    m_autoRun = enabled;
}

void Logic::WakeScreensaver()
{
    screensaver_wake();
}

// --- messages of the camera processor -------------------------------------------------------------------

void Logic::ReceiveRequest(const Message&)
{
}

void Logic::ReceiveResponse(const Message& message)
{
    i32 type = -1;
    photoid_t index = -1;
    if (!camerarequest_get_int(message, CAMERAFIELD_REQUEST, type) ||
        (type != CameraRequest::Rename && type != CameraRequest::Download) ||
        !camerarequest_get_photo(message, index))
        return;
    const photo_t& photo = FindPhoto(index);
    if (photo.index < 0 || photo.name_valid)
        return;
    ShowFilenameWarning(tr(type == CameraRequest::Rename ? NOT_RENAMED : NOT_DOWNLOADED));
}

void Logic::ReceiveEvent(const Message& message)
{
    const MessageHeader* header = message.GetHeader();
    i32 type = -1;
    cameraid_t id{CAMERAID_NONE, 0};
    const void* frame = nullptr;
    u32 size = 0;
    if (!header || header->dstId != CameraProcessor::BroadcastLiveviewId ||
        !camerarequest_get_int(message, CAMERAFIELD_EVENT, type) || type != CAMERAEVENT_LIVEVIEW ||
        !camerarequest_get_camera(message, id) ||
        !camerarequest_get_data(message, CAMERAFIELD_LIVEVIEW_FRAME, 1, frame, size))
        return;
    gridcamera_t* camera = grid_find_camera(id);
    if (camera)
        grid_liveview_store(camera, static_cast<const unsigned char*>(frame), size);
}

const photo_t& Logic::FindPhoto(i32 index) const
{
    const vector_t<photo_t>& photos = m_surface.GetPhotos();
    if (index >= 0 && static_cast<u64>(index) < photos.count && photos.data[index].index == index)
        return photos.data[index];
    static photo_t none = [] {
        photo_t photo;
        photo_initialise(photo, cameraid_t{CAMERAID_NONE, 0});
        return photo;
    }();
    return none;
}

const photo_t& Logic::CurrentPhoto() const
{
    return FindPhoto(m_surface.m_activePhoto);
}

void Logic::EventNotify(const CameraEvent& event)
{
    if (!m_routed)
        return;
    if (appoptions_t* options = app_options())
    {
        if (event.sequence > 0)
            options->sequence_num = event.sequence;
        if (event.batch > 0)
            options->batch_num = event.batch;
    }
    if (event.text)
        emit statusMessage(event.text);

    switch (event.type)
    {
    case CAMERAEVENT_STATUS:
    case CAMERAEVENT_CAMERA_LIST:
        grid_scan_local();
        break;
    case CAMERAEVENT_PHOTO_TAKEN:
    {
        const photo_t& photo = FindPhoto(event.photo);
        gridphoto_t* grid_photo = photo.index >= 0 ? grid_scan_local_photo(photo) : nullptr;
        const appoptions_t* options = app_options();
        if (options && options->wake_screen_saver)
            WakeScreensaver();
        if (m_autoRun && photo.index >= 0 && !string_equal(photo.origin, string_make("script")))
            runScript(photo);
        if (grid_photo)
            emit photoTaken(grid_photo);
        if (photo.index >= 0 && !photo.name_valid)
            ShowFilenameWarning(tr(NOT_DOWNLOADED));
        break;
    }
    case CAMERAEVENT_PHOTO_DOWNLOADED:
    case CAMERAEVENT_PHOTO_STATUS:
    {
        const photo_t& photo = FindPhoto(event.photo);
        if (photo.index >= 0)
            grid_scan_local_photo(photo);
        break;
    }
    case CAMERAEVENT_CAMERA_STATUS:
    {
        const vector_t<camera_t>& cameras = m_surface.GetCameras();
        const cameraid_t& id = event.camera;
        if (id.id >= 0 && id.index >= 0 && static_cast<u64>(id.index) < cameras.count &&
            cameras.data[id.index].id.id == id.id)
            grid_scan_local_camera(cameras.data[id.index]);
        break;
    }
    default:
        break;
    }
}

// --- warnings ---------------------------------------------------------------------------------------------

void Logic::ShowFilenameWarning(const QString& text)
{
    log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "%s", text.toUtf8().constData());
    // A burst of photos with names that fail validation gives one box that
    // counts them; shown without waiting, so the tick goes on meanwhile.
    if (m_filenameBox && m_filenameText == text)
    {
        ++m_filenameRepeats;
        m_filenameBox->setInformativeText(tr("This happened %n times.", nullptr, m_filenameRepeats));
        return;
    }
    delete m_filenameBox.data();
    QMessageBox* box = new QMessageBox(QMessageBox::Critical, warning_title(), text, QMessageBox::Ok, main_window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    m_filenameBox = box;
    m_filenameText = text;
    m_filenameRepeats = 1;
    box->show();
}

void Logic::handleRollback()
{
    const photo_t& photo = CurrentPhoto();
    if (photo.index < 0)
        return;
    const int count = static_cast<int>(m_surface.GetPhotos().count) - photo.index;
    // The photo's name is an outside text: one plain line, never markup.
    const QString text =
        tr("This will delete photo '%1' and all subsequent photos, and rollback to before they were taken.\n"
           "Up to %2 photo(s) will be deleted.\nAre you sure you want to continue?")
            .arg(outsidetext_line(photo.name))
            .arg(count);
    QMessageBox* box = new QMessageBox(QMessageBox::Critical, warning_title(), QString(),
                                       QMessageBox::Ok | QMessageBox::Cancel, main_window());
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::ApplicationModal);
    const i32 index = photo.index;
    QPointer<Logic> self(this);
    connect(box, &QMessageBox::finished, this, [self, index](int answer) {
        if (self && answer == QMessageBox::Ok)
            self->SendRollback(index);
    });
    box->show();
}

void Logic::SendRollback(i32 photo)
{
    if (!m_queueUp)
        return;
    log_write(LOGLEVEL_INFO, LOGMODULE_APP, "ROLLBACK!");
    CameraMessageBuilder builder(m_queue.GetEncoder(), photo, cameraid_t{CAMERAID_NONE, 0}, m_surface.GetName(),
                                 false);
    Message request = builder.Rollback();
    if (!request.IsNull())
        SendRequest(request, m_surface.GetProcessorLocation());
}

// --- scripts --------------------------------------------------------------------------------------------------

void Logic::loadScript(const filename_t& filename)
{
    if (appoptions_t* options = app_options())
        filename_set(options->script_file, filename.path);
    emit scriptLoaded();
}

void Logic::runScript()
{
    runScript(CurrentPhoto());
}

void Logic::runScript(const photo_t& photo)
{
    const appoptions_t* options = app_options();
    if (!options || !m_clientUp)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to start script execution");
        return;
    }
    std::vector<scriptvariable_t> parameters;
    if (m_parameterSource)
        m_parameterSource(parameters);
    else
        panel_parameters(parameters);

    filecontents_t contents;
    filecontents_initialise(contents);
    if (!filecontents_load(contents, options->script_file.path))
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to load script contents");
        filecontents_release(contents);
        return;
    }
    stringbuffer_t argv;
    stringbuffer_initialise(argv);
    if (photo.index >= 0)
        stringbuffer_format(argv, "%d", photo.index);

    const unsigned long long token = scriptparameters_post(parameters, argv);
    stringbuffer_t script;
    stringbuffer_initialise(script);
    const string_t text{reinterpret_cast<const char*>(contents.buffer.data), contents.buffer.num_bytes};
    int session = -1;
    if (token != 0 && scriptparameters_build(token, text, script))
        session = tcl_client_run(m_scriptClient, argv, script);
    if (session < 0)
    {
        scriptparameters_discard(token);
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to start script execution");
    }
    else
    {
        m_sessionTokens[session] = token;
        m_lastSession = session;
    }
    stringbuffer_release(script);
    stringbuffer_release(argv);
    filecontents_release(contents);
}

void Logic::stopScript()
{
    if (!m_clientUp || tcl_client_stop(m_scriptClient) < 0)
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to stop script execution");
}

void Logic::EndSession(int session, tcl_status_t status)
{
    if (status != TCL_STATUS_FINISHED && status != TCL_STATUS_FAILED)
        return;
    auto found = m_sessionTokens.find(session);
    if (found == m_sessionTokens.end())
        return;
    // A run dropped before it started never took its parameters.
    scriptparameters_discard(found->second);
    m_sessionTokens.erase(found);
}

// --- callbacks ----------------------------------------------------------------------------------------------------

void logic_options_updated(void*, gridoptions_t* options, gridclient_t*)
{
    options_resync(options);
}

void logic_photo_saved(void* user, gridphoto_t* photo, gridclient_t*)
{
    barcode_autoscan(photo);
    if (Logic* logic = static_cast<Logic*>(user))
        emit logic->photoSaved(photo);
}

void logic_tcl_run(void* user, int session, tcl_status_t status)
{
    if (Logic* logic = static_cast<Logic*>(user))
    {
        logic->EndSession(session, status);
        emit logic->scriptStatusChanged(status);
    }
}

void logic_tcl_stop(void*, int)
{
}

void logic_tcl_status(void* user, int session, tcl_status_t status, const string_t&)
{
    if (Logic* logic = static_cast<Logic*>(user))
    {
        logic->EndSession(session, status);
        emit logic->scriptStatusChanged(status);
    }
}

void logic_process_events(void*)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
} // namespace orvo
