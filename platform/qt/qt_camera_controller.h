#pragma once

#include "platform/camera.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>

class QCamera;
class QImageCapture;
class QMediaCaptureSession;
class QSize;
class QVideoFrame;
template <typename T> class QPromise;

// One camera device through Qt Multimedia: the camera, its capture session and a still-image capture.
// The camera counts as started once its first frame arrives: a device that another program holds can
// report itself active and then deliver nothing.
class QtCameraController : public QObject, public CameraController {
public:
    static constexpr int kStartLimitMs = 10000;
    static constexpr int kPictureLimitMs = 15000;

    QtCameraController(CameraDescription camera, CameraResolution resolution);
    ~QtCameraController() override;

    // The largest size of `offered` whose short side suits `resolution` (any size for max; the smallest when
    // none suits); an invalid size when nothing is offered. Pictures are taken from the camera's stream, so
    // this chooses the stream's format.
    static QSize photoSize(const QList<QSize> &offered, CameraResolution resolution);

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
    // The next frame of the stream, written as a JPEG file off the UI thread.
    QFuture<QString> grabPreviewFrame(QString folder) override;
    void dispose() override;

private:
    struct Picture {
        std::shared_ptr<QPromise<QString>> promise;
        QString path;  // the owner-only file reserved for it
    };

    void _started();
    void _failStart(const QString &reason);
    void _onFrame(const QVideoFrame &frame);
    void _onCameraError(const QString &reason);
    void _settlePicture(int id, const QString &savedFile, const QString &failure);
    void _failGrabs(const QString &reason);
    QFuture<void> _refused() const;
    // Stops the camera and lets the device go.
    void _release();

    CameraDescription m_description;
    CameraResolution m_resolution;
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QImageCapture> m_capture;
    std::unique_ptr<QVideoSink> m_frames;  // the session's sink: passes frames on to the preview
    // Frames come on the camera's streaming thread; the UI thread takes only the newest, so a busy UI never
    // holds a queue of the camera's buffers.
    struct FrameMailbox;
    std::shared_ptr<FrameMailbox> m_mailbox;
    QPointer<QVideoSink> m_preview;
    std::shared_ptr<QPromise<void>> m_starting;
    QTimer m_startLimit;
    std::map<int, Picture> m_pictures;
    struct Grab {
        std::shared_ptr<QPromise<QString>> promise;
        QString folder;
    };
    // Waiting for the next frame; keyed like m_pictures so that their time limit finds them.
    std::map<int, Grab> m_grabs;
    int m_nextGrab = 0;
    bool m_initialized = false;
    bool m_disposed = false;
};
