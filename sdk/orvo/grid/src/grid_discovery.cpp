// Discovery over QUdpSocket: listening, the master's periodic datagram and
// the reading of what arrives.
#include "orvo/grid/grid_discovery.h"
#include "orvo/grid/grid_endpoint.h"
#include "orvo/grid/grid_read_budget.h"

#include "orvo/core/core_log.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QUdpSocket>

namespace orvo
{
Discovery::Discovery(QObject* parent)
    : QObject(parent), m_mode(NETWORK_DISCOVERY_MANUAL), m_nextMessageNumber(0), m_port(0), m_socket(nullptr)
{
    stringbuffer_initialise(m_multicastGroup);
    countdown_clear(m_sendCountdown);
    msgbuilder_initialise(m_builder);
    msgframer_initialise(m_framer);
    // The application object declares tick() and optionsChanged(); this
    // library cannot name its class, so the signals are found by name, and a
    // program without them drives the two slots itself.
    if (QCoreApplication* application = QCoreApplication::instance())
    {
        const QMetaObject* meta = application->metaObject();
        if (meta->indexOfSignal("tick()") >= 0)
            connect(application, SIGNAL(tick()), this, SLOT(handleUpdate()));
        if (meta->indexOfSignal("optionsChanged()") >= 0)
            connect(application, SIGNAL(optionsChanged()), this, SLOT(handleOptions()));
    }
    handleOptions();
}

Discovery::~Discovery()
{
    if (m_socket)
        stopDiscovery();
    stringbuffer_release(m_multicastGroup);
    msgbuilder_release(m_builder);
    msgframer_release(m_framer);
}

void Discovery::handleOptions()
{
    const networkoptions_t& options = *network_get_options();
    if (!options.enable_network)
    {
        if (m_socket)
            stopDiscovery();
        return;
    }
    const network_discovery_t mode = network_discovery_from_str(options.discovery_mode);
    const int port = options.port;
    const bool group_changed =
        mode == NETWORK_DISCOVERY_MULTICAST && !string_equal(m_multicastGroup, options.multicast_group);
    if (port == m_port && mode == m_mode && !group_changed)
        return;
    if (m_socket)
        stopDiscovery();
    m_mode = mode;
    m_port = port;
    if (mode == NETWORK_DISCOVERY_MULTICAST)
        stringbuffer_set(m_multicastGroup, options.multicast_group);
    else
        stringbuffer_clear(m_multicastGroup);
    startDiscovery();
}

void Discovery::handleUpdate()
{
    // Qt signals datagrams as they come, not those a read left waiting.
    if (m_socket && m_socket->hasPendingDatagrams())
        processPendingDatagrams();
    if (network_get_options()->enable_network && network_get_status() == NETWORK_STATUS_READY)
    {
        if (!countdown_expired(m_sendCountdown))
            return;
        startDiscovery();
        sendDiscovery();
        countdown_start(m_sendCountdown, NETWORK_DISCOVERY_PERIOD_TICKS, TIMEUNIT_TICKS);
        return;
    }
    if (m_socket)
        stopDiscovery();
    // The first tick after the network is ready again sends at once.
    countdown_clear(m_sendCountdown);
}

void Discovery::startDiscovery()
{
    if (m_mode == NETWORK_DISCOVERY_MANUAL || m_socket)
        return;
    // A port outside 1-65535 would wrap to another one in the cast below.
    stringbuffer_t why;
    stringbuffer_initialise(why);
    const bool port = gridendpoint_check_port(m_port, why);
    if (!port)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Refusing port %d for node discovery: %s", m_port, why.str);
    stringbuffer_release(why);
    if (!port)
        return;
    QUdpSocket* socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(m_port), QUdpSocket::ShareAddress))
    {
        delete socket;
        log_write(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Failed to bind UDP socket for node discovery");
        return;
    }
    log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Waiting for GRID node broadcast on port: %d", m_port);
    if (m_mode == NETWORK_DISCOVERY_MULTICAST)
    {
        if (!socket->joinMulticastGroup(QHostAddress(QString::fromUtf8(m_multicastGroup.str))))
        {
            delete socket;
            log_write(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Failed to join multicast group");
            return;
        }
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Listening to multicast group: %s", m_multicastGroup.str);
    }
    connect(socket, &QUdpSocket::readyRead, this, &Discovery::processPendingDatagrams);
    m_socket = socket;
}

void Discovery::stopDiscovery()
{
    log_write(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Stopped listener for GRID node broadcast");
    if (!m_socket)
        return;
    // Deleted late: it may be inside its own signal. A last readyRead of it
    // finds no socket here, or the next one, and reads only that.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->deleteLater();
    m_socket = nullptr;
}

void Discovery::sendDiscovery()
{
    if (m_mode == NETWORK_DISCOVERY_MANUAL || !m_socket || !network_get_options()->master)
        return;
    msg_t* msg = network_build_discovery(m_builder);
    if (!msg)
    {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->deleteLater();
        m_socket = nullptr;
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to build node discovery message");
        return;
    }
    msg->ref_num = static_cast<u32>(m_nextMessageNumber++);
    msg->type = MSG_TYPE_EVENT;
    msg->flags = MSG_FLAG_QUIET;
    const QHostAddress destination = m_mode == NETWORK_DISCOVERY_MULTICAST
                                         ? QHostAddress(QString::fromUtf8(m_multicastGroup.str))
                                         : QHostAddress(QHostAddress::Broadcast);
    const qint64 written = m_socket->writeDatagram(reinterpret_cast<const char*>(msg), msg->num_bytes, destination,
                                                   static_cast<quint16>(m_port));
    if (written != static_cast<qint64>(msg->num_bytes))
    {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->deleteLater();
        m_socket = nullptr;
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to send client discovery message");
    }
}

void Discovery::processPendingDatagrams()
{
    // Datagrams sent faster than they are read would hold this read, and
    // the interface thread with it, for as long as they came.
    gridreadbudget_t budget;
    gridreadbudget_begin(budget, NETWORK_DISCOVERY_READ_BUDGET_TICKS, NETWORK_MAX_FRAMES_PER_TICK);
    while (m_socket && m_socket->hasPendingDatagrams() && gridreadbudget_more(budget))
    {
        gridreadbudget_took(budget);
        const qint64 size = m_socket->pendingDatagramSize();
        QByteArray datagram(size > 0 ? static_cast<int>(size) : 0, Qt::Uninitialized);
        QHostAddress sender;
        const qint64 read = m_socket->readDatagram(datagram.data(), datagram.size(), &sender);
        if (read < 0)
            break;
        // The datagram's source in dotted form (an IPv4-mapped form read as
        // its IPv4 address): it must be the address the datagram names.
        bool ipv4 = false;
        const quint32 source = sender.toIPv4Address(&ipv4);
        const QByteArray text = ipv4 ? QHostAddress(source).toString().toLatin1() : QByteArray();
        network_receive_discovery(m_framer, datagram.constData(), static_cast<u64>(read),
                                  string_make(text.constData(), static_cast<u64>(text.size())));
    }
}
} // namespace orvo
