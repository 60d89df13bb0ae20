// The headless node's start, tick and stop.
#include "node_application.h"

#include "node_hold.h"

#include "orvo/camera/camera_datasurface.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_thread.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_database.h"
#include "orvo/grid/grid_discovery.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_update.h"
#include "support/image/image_camera_samples.h"

#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace lumivane_node
{
using namespace orvo;

namespace
{
const int TICK_MS = 30;
// The status file's tick figures are written at least this often.
const unsigned long long STATUS_FORCE_TICKS = 100;
volatile std::sig_atomic_t quit_requested = 0;
volatile std::sig_atomic_t replug_requested = 0;

void pump(void* queue)
{
    static_cast<MessageQueue*>(queue)->Pump();
}

// The grid's half of what the program's controller does with each camera
// event: the tick's local scan mirrors only photos it has not seen, so a
// photo's later states (downloaded, deleted, renamed) reach the grid only
// through these events. Without them a camera's photo stays at "Camera"
// once its first state was mirrored before its download ended, and is
// never offered to other nodes.
bool mirror_event(void* target, const CameraEvent& event)
{
    const CameraDataSurface& surface = *static_cast<const CameraDataSurface*>(target);
    switch (event.type)
    {
    case CAMERAEVENT_STATUS:
    case CAMERAEVENT_CAMERA_LIST:
        grid_scan_local();
        break;
    case CAMERAEVENT_PHOTO_TAKEN:
    case CAMERAEVENT_PHOTO_DOWNLOADED:
    case CAMERAEVENT_PHOTO_STATUS:
    {
        const vector_t<photo_t>& photos = surface.GetPhotos();
        const i32 index = event.photo;
        if (index >= 0 && static_cast<u64>(index) < photos.count && photos.data[index].index == index)
            grid_scan_local_photo(photos.data[index]);
        break;
    }
    case CAMERAEVENT_CAMERA_STATUS:
    {
        const vector_t<camera_t>& cameras = surface.GetCameras();
        const cameraid_t& id = event.camera;
        if (id.id >= 0 && id.index >= 0 && static_cast<u64>(id.index) < cameras.count &&
            cameras.data[id.index].id.id == id.id)
            grid_scan_local_camera(cameras.data[id.index]);
        break;
    }
    default:
        break;
    }
    return false;
}

const char* const NODE_NAME_FILE = "node_name.txt";

// The processor time this thread has spent: a tick's own share of its
// duration, the rest being time other threads held the processors.
unsigned long long ThreadCpuMicroseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000ull + static_cast<unsigned long long>(now.tv_nsec) / 1000;
}

std::string SavedNodeName(const node_options_t& options)
{
    std::ifstream in(options.data + "/" + NODE_NAME_FILE);
    std::string name;
    return in && std::getline(in, name) && !name.empty() ? name : options.name;
}
} // namespace

NodeApplication::NodeApplication(int& argc, char** argv) : QCoreApplication(argc, argv)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(TICK_MS);
    connect(&m_timer, &QTimer::timeout, this, &NodeApplication::Tick);
}

NodeApplication::~NodeApplication()
{
    Stop();
}

void NodeApplication::RequestQuit()
{
    quit_requested = 1;
}

void NodeApplication::RequestReplug()
{
    replug_requested = 1;
}

bool NodeApplication::Start(const node_options_t& options, const std::string& address, std::string& error)
{
    m_options = options;
    m_started = true;
    const std::string photos = options.data + "/photos";
    dir_create(string_make(photos.c_str()));
    m_status = std::make_unique<StatusWriter>(options.data + "/" + NODE_STATUS_FILE, options.status_photos);

    // As in the program itself, grid_initialise installs the grid's message
    // dispatch and photo transfer: the links hand what they read to
    // gridmsg_handle and a download queues transfers.
    if (!grid_initialise())
    {
        error = "the grid could not be set up";
        return false;
    }
    network_initialise();
    externalapi_initialise();

    // The camera layer: never real USB devices here.
    CameraProcessor::SupportPTP = false;
    if (!Distributor::Initialise() || !Distributor::Start())
    {
        error = "the message distributor could not start";
        return false;
    }
    m_queue.SetName("MAIN");
    if (!m_queue.Initialise())
    {
        error = "the interface queue could not be linked";
        return false;
    }
    if (!options.samples.empty())
    {
        if (!dir_exists(string_make(options.samples.c_str())) && !lumivane_test::WriteCameraSamples(options.samples, 4, 4))
        {
            error = "the sample photos could not be written";
            return false;
        }
        testdriver_settings_t settings = testdriver_get_settings();
        settings.sample_folder = options.samples;
        testdriver_set_settings(settings);
    }
    CameraProcessor* processor = new CameraProcessor();
    const std::string prefix =
        !options.serial_prefix.empty() ? options.serial_prefix : options.name.empty() ? std::string("N") : options.name;
    if (!options.cameras.empty())
    {
        if (!m_responders.Plug(options.cameras, prefix, options.photo_bytes, !options.unplugged))
        {
            delete processor;
            error = "the loopback backend could not start";
            return false;
        }
        if (!options.photo.empty() && !m_responders.ShootPhoto(options.photo))
        {
            delete processor;
            error = "the photo could not be read: " + options.photo;
            return false;
        }
        processor->AddDriver(m_responders.Driver(processor));
    }
    m_thread = new MessageThread();
    m_thread->Add(processor);
    if (!m_thread->Start("CAMERA", pump, &m_queue))
    {
        error = "the CAMERA thread could not start";
        return false;
    }
    m_surface = new CameraDataSurface("Node");
    if (!m_queue.Register(m_surface) || !m_surface->Initialise())
    {
        error = "the camera data surface could not start";
        return false;
    }
    grid_set_datasurface(*m_surface);
    if (!m_surface->AddRoute(m_surface, mirror_event))
    {
        error = "the camera events could not be routed to the grid";
        return false;
    }

    // What the options file and the command line give the controller.
    gridoptions_t& grid_options = *grid_get_options();
    stringbuffer_set(grid_options.photo_path, photos.c_str());
    stringbuffer_set(grid_options.filename_expression, "LVP_[S]");
    // The node's name as it was last renamed, as the program keeps it in
    // its options file; the command line's until then.
    stringbuffer_set(grid_options.node_name, SavedNodeName(options).c_str());
    stringbuffer_set(grid_options.default_storage, "Disk");
    grid_options.auto_connect = true;
    grid_options.network_master = options.master;
    grid_options.network_transfer_mode = gridtransfermode_from_str(string_make(options.transfer_mode.c_str()));
    grid_options.status_period_ms = static_cast<u32>(options.status_period_ms);

    filename_t database;
    filename_initialise(database);
    filename_set(database, string_make((options.data + "/lumivane3_db.json").c_str()));
    grid_load(database);
    filename_release(database);

    networkoptions_t& net = *network_get_options();
    net.enable_network = options.network;
    stringbuffer_set(net.address, address.c_str());
    net.port = options.port;
    stringbuffer_set(net.discovery_mode, options.discovery.c_str());
    if (!options.group.empty())
        stringbuffer_set(net.multicast_group, options.group.c_str());
    net.master = options.master;
    net.enable_api = options.api;
    if (!options.api_server.empty())
        stringbuffer_set(net.api_server_endpoint, options.api_server.c_str());
    if (!options.api_publisher.empty())
        stringbuffer_set(net.api_publisher_endpoint, options.api_publisher.c_str());

    m_discovery = new Discovery(this);
    // optionsChanged, as the program's options commit causes it.
    network_check_status();
    externalapi_check_status();
    grid_set_options();
    Q_EMIT optionsChanged();
    for (const std::string& node : options.add_nodes)
        network_add_node(string_make(node.c_str()));
    gridlocal_detect_cameras();

    m_timer.start();
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Node started: %s (network %d, API %s)", address.c_str(),
               network_get_status(), externalapi_is_open() ? "open" : "closed");
    return true;
}

void NodeApplication::Tick()
{
    if (quit_requested)
    {
        m_timer.stop();
        quit();
        return;
    }
    orvo::timer_t timer;
    timer_start(timer);
    const unsigned long long cpu = ThreadCpuMicroseconds();
    // A tick pulls photos when a transfer was queued at its start or its
    // end: the tick that takes the last chunk, or applies the last save,
    // empties the queue.
    const bool queued = grid.transfer_queue.count > 0;
    if (replug_requested)
    {
        replug_requested = 0;
        m_responders.SetPlugged(!m_responders.Plugged());
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Test cameras %s",
                   m_responders.Plugged() ? "plugged in" : "unplugged");
    }
    m_queue.Pump();
    nodehold_tick();
    network_update();
    externalapi_update();
    grid_update();
    Q_EMIT tick();
    m_status->AddTick(timer_elapsed(timer), ThreadCpuMicroseconds() - cpu, queued || grid.transfer_queue.count > 0);
    ++m_ticks;
    if (m_ticks % 10 == 0)
        m_status->Write(m_ticks % STATUS_FORCE_TICKS == 0);
}

void NodeApplication::Stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_timer.stop();
    nodehold_tick(true);
    if (m_status)
        m_status->Write(true, true);

    filename_t database;
    filename_initialise(database);
    filename_set(database, string_make((m_options.data + "/lumivane3_db.json").c_str()));
    grid_save(database);
    filename_release(database);
    const gridoptions_t& saved = *grid_get_options();
    std::ofstream(m_options.data + "/" + NODE_NAME_FILE) << std::string(saved.node_name.str, saved.node_name.length);

    if (m_thread)
    {
        m_thread->Stop(pump, &m_queue);
        delete m_thread;
        m_thread = nullptr;
    }
    m_queue.Pump();
    for (const std::string& line : m_responders.Violations())
        log_writef(LOGLEVEL_ERROR, LOGMODULE_TEST, "Responder: %s", line.c_str());
    delete m_discovery;
    m_discovery = nullptr;
    externalapi_release();
    network_release();
    grid_release();
    m_queue.Release();
    delete m_surface;
    m_surface = nullptr;
    Distributor::Stop();
    Distributor::Release();
}
} // namespace lumivane_node
