// The headless node: a QCoreApplication that does what the program's
// controller does at start, on every 30 ms tick and at stop, without a
// window: the grid bound to a camera data surface, the database loaded, the
// links, discovery and the external API opened from the command line, the
// camera processor on its "CAMERA" thread (simulated cameras by
// LUMIVANE_SIMULATED_CAMERAS=1, responder cameras on the USB layer's
// loopback backend by --cameras), and the status file.
#pragma once

#include "node_cameras.h"
#include "node_options.h"
#include "node_status.h"

#include "orvo/core/core_message_queue.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

namespace orvo
{
class CameraDataSurface;
class CameraProcessor;
class Discovery;
class MessageThread;
} // namespace orvo

namespace lumivane_node
{
class NodeApplication : public QCoreApplication
{
    Q_OBJECT

public:
    NodeApplication(int& argc, char** argv);
    ~NodeApplication() override;

    // False (the reason in error) when anything the node needs cannot be
    // set up; Stop undoes what was done.
    bool Start(const node_options_t& options, const std::string& address, std::string& error);
    void Stop();
    // SIGTERM and SIGINT end the event loop at the next tick.
    static void RequestQuit();
    // SIGHUP unplugs the responder cameras at the next tick, or plugs them
    // in again.
    static void RequestReplug();

Q_SIGNALS:
    // What Discovery follows, as it follows the program's application object.
    void tick();
    void optionsChanged();

private:
    void Tick();

    node_options_t m_options;
    orvo::MessageQueue m_queue;
    orvo::CameraDataSurface* m_surface = nullptr;
    orvo::MessageThread* m_thread = nullptr;
    ResponderCameras m_responders;
    orvo::Discovery* m_discovery = nullptr;
    std::unique_ptr<StatusWriter> m_status;
    QTimer m_timer;
    unsigned long long m_ticks = 0;
    bool m_started = false;
};
} // namespace lumivane_node
