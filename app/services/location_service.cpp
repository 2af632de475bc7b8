/*
 * Asks the platform's location facility for the permission and for a single position. The facility
 * is looked up at each call and may be null, which reads as "no location". Both methods look at
 * the permission, but only checkAndRequestPermission can prompt for it, so it has to run before a
 * position is wanted.
 */
#include "app/services/location_service.h"

#include "app/services/app_context.h"
#include "app/utils/app_exception.h"
#include "app/utils/log.h"

#include <QCoroFuture>

#include <exception>

namespace {

std::chrono::milliseconds g_timeLimit{5000};

LocationProvider *provider()
{
    return AppContext::platform().location;
}

} // namespace

void LocationService::setTimeLimit(std::chrono::milliseconds limit)
{
    g_timeLimit = limit;
}

QCoro::Task<bool> LocationService::checkAndRequestPermission()
{
    LocationProvider *location = provider();
    if (!location || !location->isLocationServiceEnabled())
        co_return false;
    LocationPermission permission = location->checkPermission();
    if (permission == LocationPermission::denied) {
        const LocationPermission answer = co_await location->requestPermission();
        co_return answer != LocationPermission::denied &&answer != LocationPermission::deniedForever;
    }
    // A "denied" has been dealt with above, so what is left to exclude is the permanent refusal,
    // for which no prompt is shown.
    co_return permission != LocationPermission::deniedForever;
}

QCoro::Task<std::optional<GeoPosition>> LocationService::getCurrentPositionWithTimeout()
{
    std::exception_ptr failure;
    try {
        // A missing facility is thrown into the handler below, so it ends like a platform error:
        // one log line and an empty result.
        LocationProvider *location = provider();
        if (!location)
            throw std::runtime_error("no location facility");
        const LocationPermission permission = location->checkPermission();
        if (permission == LocationPermission::denied || permission == LocationPermission::deniedForever) {
            Log::line(QStringLiteral("⚠️ getCurrentPositionWithTimeout: permission non accordée"));
            co_return std::nullopt;
        }
        if (!location->isLocationServiceEnabled()) {
            Log::line(QStringLiteral("⚠️ getCurrentPositionWithTimeout: service GPS désactivé"));
            co_return std::nullopt;
        }
        const GeoPosition position = co_await location->currentPosition(true, 0, int(g_timeLimit.count()));
        co_return position;
    } catch (...) {
        failure = std::current_exception();
    }
    Log::line(QStringLiteral("❌ Erreur lors de la récupération de la position: ") + failureText(failure));
    co_return std::nullopt;
}
