#pragma once

#include "platform/location.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

// The camera screen's access to the position: the permission, and one position per photo.
class LocationService {
public:
    // Yes when the location may be used (asks once when it was refused before).
    static QCoro::Task<bool> checkAndRequestPermission();
    // One current position within the time limit (5 s), or nothing; never fails.
    static QCoro::Task<std::optional<GeoPosition>> getCurrentPositionWithTimeout();

    // Tests shorten the 5 s limit.
    static void setTimeLimit(std::chrono::milliseconds limit);
};
