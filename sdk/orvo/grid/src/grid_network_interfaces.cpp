// The computer's addresses through Qt's interface list (only interfaces that
// are up), for the transport's choice of the address it binds.
#include "grid_network_internal.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace orvo
{
void network_each_host_address(network_address_visitor_t visit, void* user)
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses)
    {
        const QByteArray text = address.toString().toUtf8();
        visit(user, text.constData(), address.protocol() == QAbstractSocket::IPv4Protocol, address.isLoopback());
    }
}
} // namespace orvo
