/*
 * Answers location questions with short-lived Qt position sources made by a factory. The service
 * check creates a source just to inspect it, and the permission answers derive from that check.
 * currentPosition() creates its own source, asks it for one fix and bridges its signals to a
 * future; the first valid fix or error settles the future and disposes of the source.
 */
#include "platform/qt/qt_location_provider.h"

#include <QGeoPositionInfoSource>
#include <QPromise>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

QString errorText(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return QStringLiteral("access to the position source denied");
    case QGeoPositionInfoSource::ClosedError:
        return QStringLiteral("position source closed");
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return QStringLiteral("no position within the time limit");
    default:
        return QStringLiteral("position source error");
    }
}

} // namespace

// An empty factory falls back to Qt's default source, so m_factory can be called without a check.
QtLocationProvider::QtLocationProvider(SourceFactory factory)
    : m_factory(factory ? std::move(factory) : SourceFactory([](QObject *parent) {
        return QGeoPositionInfoSource::createDefaultSource(parent);
    }))
{
}

bool QtLocationProvider::isLocationServiceEnabled()
{
    std::unique_ptr<QGeoPositionInfoSource> source(m_factory(nullptr));
    return source && source->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods;
}

LocationPermission QtLocationProvider::checkPermission()
{
    return isLocationServiceEnabled() ? LocationPermission::whileInUse
                                      : LocationPermission::unableToDetermine;
}

QFuture<LocationPermission> QtLocationProvider::requestPermission()
{
    return QtFuture::makeReadyFuture(checkPermission());
}

QFuture<GeoPosition> QtLocationProvider::currentPosition(
    bool highAccuracy, double distanceFilterMetres, int timeLimitMs)
{
    Q_UNUSED(distanceFilterMetres) // one fix is asked for: there are no further updates to filter
    auto promise = std::make_shared<QPromise<GeoPosition>>();
    QFuture<GeoPosition> future = promise->future();
    promise->start();
    // Has no parent, so settle() below is responsible for deleting it.
    QGeoPositionInfoSource *source = m_factory(nullptr);
    if (!source) {
        promise->setException(std::make_exception_ptr(std::runtime_error("no position source")));
        promise->finish();
        return future;
    }
    if (highAccuracy)
        source->setPreferredPositioningMethods(QGeoPositionInfoSource::SatellitePositioningMethods);

    // The first outcome wins: later signals find the future finished and are ignored.
    // deleteLater() is used because this runs inside a signal of the source itself.
    const auto settle = [promise, source](const GeoPosition *position, const QString &error) {
        if (promise->future().isFinished())
            return;
        if (position)
            promise->addResult(*position);
        else
            promise->setException(std::make_exception_ptr(std::runtime_error(error.toStdString())));
        promise->finish();
        source->deleteLater();
    };
    QObject::connect(
        source, &QGeoPositionInfoSource::positionUpdated, source, [settle](const QGeoPositionInfo &info) {
            // An invalid fix does not end the request; it stays open for a valid one or an error.
            if (!info.isValid())
                return;
            GeoPosition position;
            position.latitude = info.coordinate().latitude();
            position.longitude = info.coordinate().longitude();
            const double altitude = info.coordinate().altitude();
            // A fix without height carries NaN as its altitude; it becomes 0, as does an absent
            // accuracy below, so 0 may also mean unknown.
            position.altitude = std::isnan(altitude) ? 0.0 : altitude;
            position.accuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                : 0.0;
            settle(&position, {});
        });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source,
        [settle](QGeoPositionInfoSource::Error error) { settle(nullptr, errorText(error)); });
    // Asked for only after both signals are connected, so an error raised during this call still
    // settles the future.
    source->requestUpdate(timeLimitMs);
    return future;
}
