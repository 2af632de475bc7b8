/*
 * Turns the platform's list of connection kinds into two flags and a label. The label follows a
 * fixed precedence, Wi-Fi before mobile before Ethernet, when several links are up at once.
 */
#include "app/services/network_info.h"

#include "app/services/app_context.h"
#include "platform/connectivity.h"

#include <algorithm>
#include <exception>

NetworkInfo NetworkInfo::current()
{
    QList<Connectivity::Kind> kinds;
    bool known = false;
    try {
        if (Connectivity *connectivity = AppContext::platform().connectivity) {
            kinds = connectivity->connectionKinds();
            known = true;
        }
    } catch (const std::exception &) {
        known = false;
    }
    NetworkInfo info;
    // all_of is true for an empty list, so no links at all counts as offline; "known" keeps a
    // failed or impossible query from looking the same.
    const bool none
        = std::all_of(kinds.cbegin(), kinds.cend(), [](Connectivity::Kind k) { return k == Connectivity::Kind::none; });
    info.isOffline = known && none;
    info.isWifi = kinds.contains(Connectivity::Kind::wifi);
    if (info.isWifi)
        info.label = QStringLiteral("Wi-Fi");
    else if (kinds.contains(Connectivity::Kind::mobile))
        info.label = QStringLiteral("Réseau mobile");
    else if (kinds.contains(Connectivity::Kind::ethernet))
        info.label = QStringLiteral("Ethernet");
    else if (info.isOffline)
        info.label = QStringLiteral("Hors ligne");
    else
        info.label = QStringLiteral("Réseau inconnu");
    return info;
}
