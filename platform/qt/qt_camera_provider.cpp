#include "platform/qt/qt_camera_provider.h"

#include <QCameraDevice>
#include <QMediaDevices>

QList<CameraDescription> QtCameraProvider::availableCameras()
{
    QList<CameraDescription> cameras;
    for (const QCameraDevice &device : QMediaDevices::videoInputs()) {
        CameraDescription camera;
        camera.name = device.description();
        switch (device.position()) {
        case QCameraDevice::BackFace:
            camera.lensDirection = LensDirection::back;
            break;
        case QCameraDevice::FrontFace:
            camera.lensDirection = LensDirection::front;
            break;
        case QCameraDevice::UnspecifiedPosition:
            camera.lensDirection = LensDirection::external;
            break;
        }
        cameras.append(camera);
    }
    return cameras;
}

QFuture<bool> QtCameraProvider::requestPermission()
{
    return QtFuture::makeReadyFuture(true);
}

std::unique_ptr<CameraController> QtCameraProvider::open(const CameraDescription &, CameraResolution)
{
    return nullptr;
}
