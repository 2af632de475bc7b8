#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class QVideoSink;

// Which way a camera looks.
enum class LensDirection { front, back, external };

struct CameraDescription {
    QString name;
    LensDirection lensDirection = LensDirection::external;
    // The platform's identity of the device (a device path, a folder): what open() is given back.
    QByteArray id;
};

enum class CameraFlashMode { off, automatic, always, torch };
enum class CameraFocusMode { automatic, locked };
enum class CameraExposureMode { automatic, locked };
// How many pixels the camera is asked for; max is the largest the device offers.
enum class CameraResolution { low, medium, high, veryHigh, ultraHigh, max };

// One opened camera. Every call is made on the UI thread; the futures complete on the UI thread. A failure
// is a std::runtime_error whose what() is the platform's reason, as the expert may read it after "Camera
// error: " or "Capture error: ". Destroying the controller disposes of it.
class CameraController {
public:
    virtual ~CameraController() = default;

    // Opens the device. Fails when it cannot be opened (missing, busy in another program).
    virtual QFuture<void> initialize() = 0;
    virtual bool isInitialized() const = 0;

    // Where the preview goes: the video sink of the view (a VideoOutput's videoSink); null stops it.
    virtual void setPreviewSink(QVideoSink *sink) = 0;

    virtual QFuture<double> minZoomLevel() = 0;
    virtual QFuture<double> maxZoomLevel() = 0;
    virtual QFuture<void> setZoomLevel(double level) = 0;
    virtual QFuture<void> setFlashMode(CameraFlashMode mode) = 0;
    virtual QFuture<void> setFocusMode(CameraFocusMode mode) = 0;
    virtual QFuture<void> setExposureMode(CameraExposureMode mode) = 0;
    // A point of the preview, each coordinate 0…1 from the top-left corner; nothing: the camera's default.
    virtual QFuture<void> setFocusPoint(std::optional<QPointF> point) = 0;
    virtual QFuture<void> setExposurePoint(std::optional<QPointF> point) = 0;

    // Takes a picture into a new JPEG file inside `folder` (the application's private temporary folder)
    // and answers its path. The file, readable and writable by its owner only, then belongs to the caller.
    // A folder that does not exist fails.
    virtual QFuture<QString> takePicture(QString folder) = 0;

    // Like takePicture(), but from the preview stream as it is now: much quicker than a still capture where
    // the camera streams already, at the preview's size. By default a still capture.
    virtual QFuture<QString> grabPreviewFrame(QString folder) { return takePicture(std::move(folder)); }

    // Releases the device now; later calls fail. Also done by the destructor.
    virtual void dispose() = 0;
};

// The device's cameras.
class CameraProvider {
public:
    virtual ~CameraProvider() = default;

    // The cameras present now, in the platform's order; throws std::runtime_error when they cannot be
    // listed. Call on the UI thread.
    virtual QList<CameraDescription> availableCameras() = 0;

    // Whether the program may use a camera (asks the user where the platform does). Never fails.
    virtual QFuture<bool> requestPermission() = 0;

    // A controller of `camera` (one of availableCameras()), not yet initialised; pictures are JPEG files.
    virtual std::unique_ptr<CameraController> open(const CameraDescription &camera, CameraResolution resolution)
        = 0;
};
