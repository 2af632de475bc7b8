#pragma once

#include "platform/connectivity.h"

// Connection kinds from the network interfaces that are up and running: Wi-Fi, Ethernet, mobile broadband
// (wwan devices and PPP links), VPN tunnels.
class LinuxConnectivity : public Connectivity {
public:
    QList<Kind> connectionKinds() override;
    QStringList interfaceAddresses() override;
};
