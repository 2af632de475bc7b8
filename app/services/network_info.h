#pragma once

#include <QString>

// What the platform says of the network, as the upload screens describe it to the expert.
struct NetworkInfo {
    bool isOffline = false;
    bool isWifi = false;
    QString label; // "Wi-Fi", "Réseau mobile", "Ethernet", "Hors ligne" or "Réseau inconnu"

    // Asks the platform now. A platform that cannot tell is no proof of being offline.
    static NetworkInfo current();
};
