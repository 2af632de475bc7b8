#pragma once

#include <QFuture>

// One position fix: degrees, metres above sea level, horizontal accuracy in metres.
struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double accuracy = 0;
};

enum class LocationPermission { denied, deniedForever, whileInUse, always, unableToDetermine };

// The device's location facility.
class LocationProvider {
public:
    virtual ~LocationProvider() = default;

    virtual bool isLocationServiceEnabled() = 0;
    virtual LocationPermission checkPermission() = 0;
    virtual QFuture<LocationPermission> requestPermission() = 0;
    // One current fix. The future holds an exception (std::runtime_error with the reason) when no fix
    // arrives within the time limit or the source fails. Call on the UI thread.
    virtual QFuture<GeoPosition> currentPosition(
        bool highAccuracy, double distanceFilterMetres, int timeLimitMs)
        = 0;
};
