#pragma once

#include <QList>
#include <QString>

// Which way a camera looks.
enum class LensDirection { front, back, external };

struct CameraDescription {
    QString name;
    LensDirection lensDirection = LensDirection::external;
};

// The device's cameras.
class CameraProvider {
public:
    virtual ~CameraProvider() = default;

    // The cameras present now, in the platform's order; throws std::runtime_error when they cannot be
    // listed. Call on the UI thread.
    virtual QList<CameraDescription> availableCameras() = 0;
};
