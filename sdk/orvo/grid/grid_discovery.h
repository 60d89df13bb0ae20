// Discovery: the QObject that finds other nodes by UDP. Every node whose
// discovery mode is not Manual listens on the network port; a master node
// also sends a datagram every 5 seconds to the broadcast address or the
// multicast group, naming its address and endpoint, and every listener
// links to the sender (grid_network.h builds and parses the datagram). It
// follows the application's tick() and optionsChanged() signals when the
// application object has them; a program without them calls handleUpdate
// and handleOptions itself. Interface thread only. The only Qt header of the
// grid: code without Qt includes grid_network.h instead.
#pragma once

#include "orvo/core/core_msgbuilder.h"
#include "orvo/core/core_msgframer.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_network.h"

#include <QObject>

class QUdpSocket;

namespace orvo
{
class Discovery : public QObject
{
    Q_OBJECT

public:
    // Reads the options at once (handleOptions).
    explicit Discovery(QObject* parent = nullptr);
    // Stops listening and frees the builder, framer and group text.
    ~Discovery() override;
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    network_discovery_t mode() const { return m_mode; }
    bool isListening() const { return m_socket != nullptr; }
    // Datagrams sent so far; the next one carries this reference number.
    int nextMessageNumber() const { return m_nextMessageNumber; }

public Q_SLOTS:
    // Follows enable_network, the mode, the port and the multicast group:
    // listening stops, and starts again when any of them changed.
    void handleOptions();
    // While the network is ready: a master sends at once and then every
    // 5 seconds; otherwise listening stops. Datagrams a read left (it stops
    // at NETWORK_DISCOVERY_READ_BUDGET_TICKS) are read first.
    void handleUpdate();
    // Reads the datagrams that have arrived, within the read's budget and
    // count (NETWORK_DISCOVERY_READ_BUDGET_TICKS, NETWORK_MAX_FRAMES_PER_TICK).
    void processPendingDatagrams();

public:
    void startDiscovery();
    void stopDiscovery();
    void sendDiscovery();

private:
    network_discovery_t m_mode;
    int m_nextMessageNumber;
    int m_port;
    stringbuffer_t m_multicastGroup; // the group while in Multicast mode, else empty
    countdown_t m_sendCountdown;
    msgbuilder_t m_builder;
    msgframer_t m_framer;
    QUdpSocket* m_socket; // owned; null while not listening
};
} // namespace orvo
