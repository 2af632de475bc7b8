#pragma once

#include <QList>
#include <QStringList>

// The machine's network connections as the platform reports them.
class Connectivity {
public:
    enum class Kind { wifi, ethernet, mobile, vpn, bluetooth, other, none };

    virtual ~Connectivity() = default;

    // Kinds of the connections that are up now; {none} when there is none. Throws when the platform cannot
    // tell.
    virtual QList<Kind> connectionKinds() = 0;
    // Addresses (IPv4 dotted, IPv6 text form) of the network interfaces in the platform's order, loopback
    // and link-local addresses left out. Throws when the interfaces cannot be listed.
    virtual QStringList interfaceAddresses() = 0;
};
