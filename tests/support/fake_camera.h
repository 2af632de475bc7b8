#pragma once

#include "platform/camera.h"
#include "platform/qt/virtual_camera.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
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

// How the controllers of ScriptedCameras behave. Read at each call: a test may change it while a camera is open.
struct CameraScript {
    QString initializeFailure;     // non-empty: initialize() fails with it
    QString pictureFailure;        // non-empty: takePicture() fails with it (after the delay)
    int pictureDelayMs = 0;        // a picture answers this much later (a timer: the event loop runs meanwhile)
    bool zoomUnsupported = false;  // the zoom range and level fail
    double minZoom = 1.0;          // the range answered; a level outside it fails
    double maxZoom = 4.0;
    bool flashUnsupported = false;
    bool focusUnsupported = false;     // focus mode and point fail
    bool exposureUnsupported = false;  // exposure mode and point fail
};

// What was asked of one opened controller, in order.
struct CameraCalls {
    CameraDescription camera;
    CameraResolution resolution = CameraResolution::max;
    int initializations = 0;
    QList<double> zoomLevels;
    QList<CameraFlashMode> flashModes;
    QList<CameraFocusMode> focusModes;
    QList<CameraExposureMode> exposureModes;
    QList<std::optional<QPointF>> focusPoints;
    QList<std::optional<QPointF>> exposurePoints;
    QStringList pictureFolders;  // one per takePicture() call
    int picturesPending = 0;     // asked and not answered yet
    int mostPicturesPending = 0;
    QVideoSink *previewSink = nullptr;
    bool disposed = false;
};

// Scripted cameras for the screen tests: the table, the permission answer, a listing failure, and controllers
// that follow a CameraScript and record their calls. Pictures come from a folder of JPEG files served in
// turn (the virtual camera does the serving), or from the bytes a test gives with setPictures().
class ScriptedCameras : public CameraProvider {
public:
    QList<CameraDescription> cameras = FakeCameras::make(1);
    bool permission = true;
    QString listingFailure;  // non-empty: availableCameras() throws it
    std::shared_ptr<CameraScript> script = std::make_shared<CameraScript>();
    QList<std::shared_ptr<CameraCalls>> opened;  // one per open(), oldest first
    int permissionRequests = 0;

    explicit ScriptedCameras(QString pictureFolder = {}) : m_folder(std::move(pictureFolder)) {}

    // The pictures served in turn, as files of a folder this provider owns.
    void setPictures(const QList<QByteArray> &jpegs)
    {
        m_own = std::make_unique<QTemporaryDir>();
        for (qsizetype i = 0; i < jpegs.size(); ++i) {
            QFile file(m_own->filePath(QStringLiteral("picture_%1.jpg").arg(i, 3, 10, QLatin1Char('0'))));
            if (!file.open(QIODevice::WriteOnly) || file.write(jpegs.at(i)) != jpegs.at(i).size())
                throw std::runtime_error("cannot write a scripted picture");
        }
        m_folder = m_own->path();
    }

    CameraCalls &last() { return *opened.constLast(); }

    QList<CameraDescription> availableCameras() override
    {
        if (!listingFailure.isEmpty())
            throw std::runtime_error(listingFailure.toStdString());
        return cameras;
    }

    QFuture<bool> requestPermission() override
    {
        ++permissionRequests;
        return QtFuture::makeReadyFuture(permission);
    }

    std::unique_ptr<CameraController> open(const CameraDescription &camera, CameraResolution resolution) override
    {
        auto calls = std::make_shared<CameraCalls>();
        calls->camera = camera;
        calls->resolution = resolution;
        opened.append(calls);
        return std::make_unique<Controller>(m_folder, m_next, script, calls);
    }

private:
    class Controller : public CameraController {
    public:
        Controller(QString folder, std::shared_ptr<qsizetype> next, std::shared_ptr<CameraScript> script,
            std::shared_ptr<CameraCalls> calls)
            : m_camera(std::make_shared<VirtualCameraController>(std::move(folder), std::move(next)))
            , m_script(std::move(script)), m_calls(std::move(calls))
        {
        }
        ~Controller() override { dispose(); }

        QFuture<void> initialize() override
        {
            ++m_calls->initializations;
            if (!m_script->initializeFailure.isEmpty())
                return failed<void>(m_script->initializeFailure);
            return m_camera->initialize();
        }
        bool isInitialized() const override { return m_camera->isInitialized(); }
        void setPreviewSink(QVideoSink *sink) override
        {
            m_calls->previewSink = sink;
            m_camera->setPreviewSink(sink);
        }
        QFuture<double> minZoomLevel() override { return zoomAnswer(m_script->minZoom); }
        QFuture<double> maxZoomLevel() override { return zoomAnswer(m_script->maxZoom); }
        QFuture<void> setZoomLevel(double level) override
        {
            m_calls->zoomLevels.append(level);
            if (m_script->zoomUnsupported)
                return failed<void>(QStringLiteral("zoom unsupported"));
            if (!m_camera->isInitialized())
                return m_camera->setZoomLevel(level);
            if (!(level >= m_script->minZoom && level <= m_script->maxZoom))
                return failed<void>(QStringLiteral("zoom out of range"));
            // The preview zooms within the virtual camera's own range.
            return m_camera->setZoomLevel(
                std::clamp(level, VirtualCameraController::kMinZoom, VirtualCameraController::kMaxZoom));
        }
        QFuture<void> setFlashMode(CameraFlashMode mode) override
        {
            m_calls->flashModes.append(mode);
            return m_script->flashUnsupported ? failed<void>(QStringLiteral("flash unsupported")) : m_camera->setFlashMode(mode);
        }
        QFuture<void> setFocusMode(CameraFocusMode mode) override
        {
            m_calls->focusModes.append(mode);
            return m_script->focusUnsupported ? failed<void>(QStringLiteral("focus unsupported")) : m_camera->setFocusMode(mode);
        }
        QFuture<void> setExposureMode(CameraExposureMode mode) override
        {
            m_calls->exposureModes.append(mode);
            return m_script->exposureUnsupported ? failed<void>(QStringLiteral("exposure unsupported"))
                                                 : m_camera->setExposureMode(mode);
        }
        QFuture<void> setFocusPoint(std::optional<QPointF> point) override
        {
            m_calls->focusPoints.append(point);
            return m_script->focusUnsupported ? failed<void>(QStringLiteral("focus unsupported")) : m_camera->setFocusPoint(point);
        }
        QFuture<void> setExposurePoint(std::optional<QPointF> point) override
        {
            m_calls->exposurePoints.append(point);
            return m_script->exposureUnsupported ? failed<void>(QStringLiteral("exposure unsupported"))
                                                 : m_camera->setExposurePoint(point);
        }

        // The picture is taken when the delay is over, so a failure or a file comes after it.
        QFuture<QString> takePicture(QString folder) override
        {
            m_calls->pictureFolders.append(folder);
            if (!m_camera->isInitialized())
                return m_camera->takePicture(folder);
            m_calls->mostPicturesPending = std::max(m_calls->mostPicturesPending, ++m_calls->picturesPending);
            auto promise = std::make_shared<QPromise<QString>>();
            promise->start();
            QFuture<QString> future = promise->future();
            auto settle = [promise, calls = m_calls](const QFuture<QString> &picture) {
                --calls->picturesPending;
                try {
                    promise->addResult(picture.result());
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                promise->finish();
            };
            // Holds the camera, not the controller: a picture still pending when the controller goes fails then.
            auto shoot = [camera = m_camera, script = m_script, folder, settle] {
                if (!script->pictureFailure.isEmpty())
                    return settle(failed<QString>(script->pictureFailure));
                camera->takePicture(folder).then(QCoreApplication::instance(), settle);
            };
            if (m_script->pictureDelayMs > 0)
                QTimer::singleShot(m_script->pictureDelayMs, QCoreApplication::instance(), shoot);
            else
                shoot();
            return future;
        }

        void dispose() override
        {
            m_calls->disposed = true;
            m_camera->dispose();
        }

    private:
        QFuture<double> zoomAnswer(double level)
        {
            if (m_script->zoomUnsupported)
                return failed<double>(QStringLiteral("zoom unsupported"));
            if (!m_camera->isInitialized())
                return m_camera->minZoomLevel();  // its refusal
            return QtFuture::makeReadyFuture(level);
        }

        template <typename T>
        static QFuture<T> failed(const QString &reason)
        {
            return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(std::runtime_error(reason.toStdString())));
        }

        std::shared_ptr<VirtualCameraController> m_camera;
        std::shared_ptr<CameraScript> m_script;
        std::shared_ptr<CameraCalls> m_calls;
    };

    QString m_folder;
    std::unique_ptr<QTemporaryDir> m_own;
    std::shared_ptr<qsizetype> m_next = std::make_shared<qsizetype>(0);
};
