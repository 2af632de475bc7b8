/*
 * Lists the video inputs Qt Multimedia reports and turns a chosen one into a controller. The id
 * copied into each description is what the controller later searches for, so it must be passed on
 * unchanged. Access rights are judged from the device nodes, without opening a camera.
 */
#include "platform/qt/qt_camera_provider.h"

#include "platform/qt/qt_camera_controller.h"

#include <QCameraDevice>
#include <QMediaDevices>

#include <unistd.h>

QList<CameraDescription> QtCameraProvider::availableCameras()
{
    QList<CameraDescription> cameras;
    for (const QCameraDevice &device : QMediaDevices::videoInputs()) {
        CameraDescription camera;
        camera.name = device.description();
        camera.id = device.id();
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
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    if (devices.isEmpty())
        return QtFuture::makeReadyFuture(true);
    // One usable device is enough: with /dev/video0 refused and /dev/video1 accessible the answer
    // is true. It is false only when all of them are refused nodes.
    for (const QCameraDevice &device : devices) {
        const QByteArray id = device.id();
        // Only a device node says anything about rights; another kind of id is left to the camera's start.
        if (!id.startsWith("/dev/") || ::access(id.constData(), R_OK | W_OK) == 0)
            return QtFuture::makeReadyFuture(true);
    }
    return QtFuture::makeReadyFuture(false);
}

std::unique_ptr<CameraController> QtCameraProvider::open(const CameraDescription &camera, CameraResolution resolution)
{
    // The caller owns the controller and must still call initialize() to start the camera.
    return std::make_unique<QtCameraController>(camera, resolution);
}
