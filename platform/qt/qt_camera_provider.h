#pragma once

#include "platform/camera.h"

// Cameras as Qt Multimedia lists them; a camera whose position is unknown (a USB webcam) is external.
class QtCameraProvider : public CameraProvider {
public:
    QList<CameraDescription> availableCameras() override;
    // A desktop asks nobody: granted when a camera's device node may be opened for reading and writing, or
    // when there is no camera at all (the screen then finds none).
    QFuture<bool> requestPermission() override;
    std::unique_ptr<CameraController> open(const CameraDescription &camera, CameraResolution resolution) override;
};
