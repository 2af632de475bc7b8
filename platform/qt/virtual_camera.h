#pragma once

#include "platform/camera.h"

#include <QString>
#include <QStringList>

#include <memory>

// A camera without hardware: it serves the JPEG files of a folder (*.jpg, *.jpeg, any case) in name order,
// one picture after the other, starting again with the first after the last. It stands in for a webcam
// on machines without one and in tests.
class VirtualCameraProvider : public CameraProvider {
public:
    // Writes a diagnostic line saying which folder the camera serves.
    explicit VirtualCameraProvider(QString folder);

    static QString cameraName();

    QList<CameraDescription> availableCameras() override;
    QFuture<bool> requestPermission() override;
    // A camera that is not this provider's fails at initialize().
    std::unique_ptr<CameraController> open(const CameraDescription &camera, CameraResolution resolution) override;

private:
    QString m_folder;
    // Index of the file the next picture copies: shared by every opening, so the files keep coming in turn.
    std::shared_ptr<qsizetype> m_next = std::make_shared<qsizetype>(0);
};

class VirtualCameraController : public CameraController {
public:
    // The preview is decoded at most this many pixels on its long side.
    static constexpr int kPreviewLongSide = 1280;
    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 4.0;

    // `next`: the cursor to share with other controllers of the same folder (a fresh one when null).
    explicit VirtualCameraController(QString folder, std::shared_ptr<qsizetype> next = {});
    // A controller whose initialize() fails with `reason`.
    static std::unique_ptr<VirtualCameraController> failing(QString reason);
    ~VirtualCameraController() override;

    QFuture<void> initialize() override;
    bool isInitialized() const override;
    void setPreviewSink(QVideoSink *sink) override;
    QFuture<double> minZoomLevel() override;
    QFuture<double> maxZoomLevel() override;
    QFuture<void> setZoomLevel(double level) override;
    QFuture<void> setFlashMode(CameraFlashMode mode) override;
    QFuture<void> setFocusMode(CameraFocusMode mode) override;
    QFuture<void> setExposureMode(CameraExposureMode mode) override;
    QFuture<void> setFocusPoint(std::optional<QPointF> point) override;
    QFuture<void> setExposurePoint(std::optional<QPointF> point) override;
    QFuture<QString> takePicture(QString folder) override;
    void dispose() override;

    // The JPEG files of `folder` in name order; throws std::runtime_error (French reason) when the folder is
    // missing or holds none.
    static QStringList listPictures(const QString &folder);
    // Copies `source` into a new file of `folder` that only its owner may read and write; answers its path.
    // Throws std::runtime_error and leaves nothing behind when it cannot.
    static QString copyToNewFile(const QString &source, const QString &folder);

private:
    struct State;
    // Shows the current file, zoomed, in the preview sink: decoded off the UI thread.
    static void refreshPreview(const std::shared_ptr<State> &state);
    // Why a call is refused: not initialised yet, or disposed.
    QString refusal() const;

    std::shared_ptr<State> m_state;
};
