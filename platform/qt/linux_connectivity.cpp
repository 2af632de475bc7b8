/*
 * Derives the connection kinds and the usable IP addresses from Qt's list of network interfaces.
 * Each call lists the interfaces afresh and keeps no state. connectionKinds looks only at running
 * links, while interfaceAddresses does not check the link flags.
 */
#include "platform/qt/linux_connectivity.h"

#include <QFile>
#include <QNetworkInterface>

namespace {

// The kernel marks mobile broadband devices with DEVTYPE=wwan, whatever their link type.
bool isWwan(const QNetworkInterface &interface)
{
    // The name check comes first and saves reading the sysfs file.
    if (interface.name().startsWith(QLatin1String("wwan")))
        return true;
    QFile uevent(QStringLiteral("/sys/class/net/%1/uevent").arg(interface.name()));
    return uevent.open(QIODevice::ReadOnly) && uevent.readAll().contains("DEVTYPE=wwan");
}

} // namespace

QList<Connectivity::Kind> LinuxConnectivity::connectionKinds()
{
    QList<Kind> kinds;
    // Keeps one entry per kind, in the order first met: two Ethernet links and then Wi-Fi give
    // ethernet, wifi.
    const auto add = [&kinds](Kind kind) {
        if (!kinds.contains(kind))
            kinds.append(kind);
    };
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        // Tested before the type, because a mobile broadband device may present itself as an
        // Ethernet link.
        if (isWwan(interface)) {
            add(Kind::mobile);
            continue;
        }
        switch (interface.type()) {
        case QNetworkInterface::Wifi:
            add(Kind::wifi);
            break;
        case QNetworkInterface::Ethernet:
            add(Kind::ethernet);
            break;
        case QNetworkInterface::Ppp:
            add(Kind::mobile);
            break;
        case QNetworkInterface::Virtual:
            add(Kind::vpn);
            break;
        default:
            add(Kind::other);
            break;
        }
    }
    // none therefore stands alone and never appears beside another kind.
    if (kinds.isEmpty())
        kinds.append(Kind::none);
    return kinds;
}

QStringList LinuxConnectivity::interfaceAddresses()
{
    QStringList addresses;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Neither kind of address can be reached from beyond the local link.
            if (ip.isLoopback() || ip.isLinkLocal())
                continue;
            if (ip.protocol() != QAbstractSocket::IPv4Protocol
                && ip.protocol() != QAbstractSocket::IPv6Protocol)
                continue;
            QHostAddress plain = ip;
            plain.setScopeId(QString()); // "fe80::1%eth0" would not be an address text
            addresses.append(plain.toString());
        }
    }
    return addresses;
}
