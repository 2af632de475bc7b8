#pragma once

#include "platform/location.h"

#include <functional>

class QGeoPositionInfoSource;
class QObject;

// Location through Qt Positioning (GeoClue on a Linux desktop). The source factory lets tests feed an
// NMEA log. Qt 6.4 has no permission API: the permission follows whether a source is available.
class QtLocationProvider : public LocationProvider {
public:
    using SourceFactory = std::function<QGeoPositionInfoSource *(QObject *parent)>;

    explicit QtLocationProvider(SourceFactory factory = {});

    bool isLocationServiceEnabled() override;
    LocationPermission checkPermission() override;
    QFuture<LocationPermission> requestPermission() override;
    QFuture<GeoPosition> currentPosition(
        bool highAccuracy, double distanceFilterMetres, int timeLimitMs) override;

private:
    SourceFactory m_factory;
};
