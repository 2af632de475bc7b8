#pragma once

#include "platform/camera.h"

// Cameras as Qt Multimedia lists them; a camera whose position is unknown (a USB webcam) is external.
class QtCameraProvider : public CameraProvider {
public:
    QList<CameraDescription> availableCameras() override;
};
