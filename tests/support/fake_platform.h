#pragma once

#include "platform/connectivity.h"
#include "platform/location.h"

#include <stdexcept>

// Scripted connectivity: the kinds and addresses a test sets, or a failure.
class FakeConnectivity : public Connectivity {
public:
    QList<Kind> kinds{Kind::wifi};
    QStringList addresses;
    bool failKinds = false;
    bool failAddresses = false;

    QList<Kind> connectionKinds() override
    {
        if (failKinds)
            throw std::runtime_error("connectivity query failed");
        return kinds;
    }
    QStringList interfaceAddresses() override
    {
        if (failAddresses)
            throw std::runtime_error("interface listing failed");
        return addresses;
    }
};

// Scripted location: service state, permission answers and one position (or a failure).
class FakeLocation : public LocationProvider {
public:
    bool enabled = true;
    LocationPermission permission = LocationPermission::whileInUse;
    LocationPermission requestAnswer = LocationPermission::whileInUse;
    std::optional<GeoPosition> position;
    int requests = 0;
    int positionCalls = 0;

    bool isLocationServiceEnabled() override { return enabled; }
    LocationPermission checkPermission() override { return permission; }
    QFuture<LocationPermission> requestPermission() override
    {
        ++requests;
        return QtFuture::makeReadyFuture(requestAnswer);
    }
    QFuture<GeoPosition> currentPosition(bool, double, int) override
    {
        ++positionCalls;
        if (position)
            return QtFuture::makeReadyFuture(*position);
        return QtFuture::makeExceptionalFuture<GeoPosition>(
            std::make_exception_ptr(std::runtime_error("no fix")));
    }
};
