#pragma once

#include "platform/camera.h"

#include <stdexcept>

// Cameras a test lists, or a failure.
class FakeCameras : public CameraProvider {
public:
    QList<CameraDescription> cameras;
    bool fail = false;

    QList<CameraDescription> availableCameras() override
    {
        if (fail)
            throw std::runtime_error("camera listing failed");
        return cameras;
    }
    QFuture<bool> requestPermission() override { return QtFuture::makeReadyFuture(true); }
    std::unique_ptr<CameraController> open(const CameraDescription &, CameraResolution) override { return nullptr; }

    static QList<CameraDescription> make(int back, int front = 0)
    {
        QList<CameraDescription> list;
        for (int i = 0; i < front; ++i)
            list.append({QStringLiteral("front %1").arg(i), LensDirection::front, QByteArray("front") + QByteArray::number(i)});
        for (int i = 0; i < back; ++i)
            list.append({QStringLiteral("back %1").arg(i), LensDirection::back, QByteArray("back") + QByteArray::number(i)});
        return list;
    }
};
