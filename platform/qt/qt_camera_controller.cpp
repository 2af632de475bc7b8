/*
 * Drives one camera device through Qt Multimedia and hands results back as futures. initialize()
 * builds the camera, capture and session, and frames then cross from the streaming thread to the
 * UI thread through a FrameMailbox. They reach _onFrame(), which completes a pending start, feeds
 * the preview and serves waiting grabs. takePicture() files a promise in m_pictures under the
 * capture's id, and _settlePicture() takes it out again on success, error or time limit. A camera
 * error or dispose() also settles what is still waiting, so no caller is left hanging.
 */
#include "platform/qt/qt_camera_controller.h"

#include "platform/qt/diagnostic_line.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageCapture>
#include <QImageWriter>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

std::exception_ptr reasonOf(const QString &reason)
{
    return std::make_exception_ptr(std::runtime_error(reason.toStdString()));
}

// T is the result type of the future the caller must return; the default void suits the setters,
// which only report success or failure.
template <typename T = void>
QFuture<T> failed(const QString &reason)
{
    return QtFuture::makeExceptionalFuture<T>(reasonOf(reason));
}

QString closedReason()
{
    return QStringLiteral("Caméra fermée");
}

QString notReadyReason()
{
    return QStringLiteral("Caméra non initialisée");
}

// Both edges count as inside: (0, 1) passes and (1.2, 0.5) does not. A NaN coordinate fails its
// comparisons and is refused too.
bool isPreviewPoint(const QPointF &point)
{
    return point.x() >= 0.0 && point.x() <= 1.0 && point.y() >= 0.0 && point.y() <= 1.0;
}

// The short side of each preset, as phone cameras name them (240p … 2160p).
int shortSideOf(CameraResolution resolution)
{
    switch (resolution) {
    case CameraResolution::low:
        return 240;
    case CameraResolution::medium:
        return 480;
    case CameraResolution::high:
        return 720;
    case CameraResolution::veryHigh:
        return 1080;
    case CameraResolution::ultraHigh:
        return 2160;
    case CameraResolution::max:
        break;
    }
    // max has no ceiling: any short side is at or below this value, so photoSize() simply takes
    // the largest area.
    return std::numeric_limits<int>::max();
}

// `image` as a new owner-only JPEG file of `folder`; answers its path, or throws with nothing left behind.
QString writeJpeg(const QImage &image, const QString &folder)
{
    // Qt replaces the XXXXXX with characters that make the name unique. Until auto-removal is
    // switched off below, leaving this function by an exception deletes the file.
    QTemporaryFile file(folder + QStringLiteral("/CAP_XXXXXX.jpg"));
    if (!file.open())
        throw std::runtime_error(QStringLiteral("Écriture impossible dans %1 : %2").arg(folder, file.errorString()).toStdString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(90);
    // The flush pushes buffered bytes out now, so that a full disk is noticed while the file can
    // still be dropped.
    if (!writer.write(image) || !file.flush())
        throw std::runtime_error(QStringLiteral("Écriture impossible dans %1 : %2").arg(folder, writer.errorString()).toStdString());
    file.setAutoRemove(false);
    return file.fileName();
}

} // namespace

// Held by shared_ptr in the frame handler and in the call queued to the UI thread, so it outlives
// a controller that is released while such a call is still waiting.
struct QtCameraController::FrameMailbox {
    // Guards latest and posted, which both threads use.
    QMutex mutex;
    QVideoFrame latest;
    // True from the moment a UI call is queued until that call takes the frame; it keeps at most
    // one call per mailbox in the event queue.
    bool posted = false;
    QtCameraController *owner = nullptr;  // read and cleared on the UI thread only
};

// Only stores the choice and prepares the time limit; the device is not opened before
// initialize().
QtCameraController::QtCameraController(CameraDescription camera, CameraResolution resolution)
    : m_description(std::move(camera))
    , m_resolution(resolution)
{
    m_startLimit.setSingleShot(true);
    m_startLimit.setInterval(kStartLimitMs);
    connect(&m_startLimit, &QTimer::timeout, this, [this] {
        _failStart(QStringLiteral("La caméra n'a pas démarré en %1 s").arg(kStartLimitMs / 1000));
    });
}

// Repeats nothing when dispose() was already called, since that method returns at once the second
// time.
QtCameraController::~QtCameraController()
{
    dispose();
}

// One pass keeps two candidates: the largest area within the limit and the smallest area overall.
// With 640x480, 1280x720 and 1920x1080 offered, high (720) gives 1280x720, while low (240) fits
// none and falls back to 640x480.
QSize QtCameraController::photoSize(const QList<QSize> &offered, CameraResolution resolution)
{
    // Widened to 64 bits before multiplying, so a huge size cannot overflow int.
    const auto area = [](const QSize &size) { return qint64(size.width()) * size.height(); };
    const int limit = shortSideOf(resolution);
    QSize best;
    QSize smallest;
    for (const QSize &size : offered) {
        if (size.isEmpty())
            continue;
        if (!smallest.isValid() || area(size) < area(smallest))
            smallest = size;
        // The shorter edge is compared, so a portrait 720x1280 is treated like 1280x720. Between
        // equal areas the first one offered stays.
        if (std::min(size.width(), size.height()) <= limit && (!best.isValid() || area(size) > area(best)))
            best = size;
    }
    return best.isValid() ? best : smallest;
}

// Can be called again after a failed start or a later camera error: both leave m_initialized
// false, and the old objects are released before new ones are built.
QFuture<void> QtCameraController::initialize()
{
    if (m_disposed)
        return failed(closedReason());
    if (m_initialized)
        return QtFuture::makeReadyFuture();
    // A second caller during the start shares the pending future instead of opening the device
    // twice.
    if (m_starting)
        return m_starting->future();

    // The device is looked up afresh by id, because the description may date from before it was
    // unplugged.
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    const auto device = std::find_if(devices.cbegin(), devices.cend(),
        [this](const QCameraDevice &candidate) { return candidate.id() == m_description.id; });
    if (device == devices.cend())
        return failed(QStringLiteral("Caméra introuvable : ") + m_description.name);

    _release();  // what a failed start left
    m_starting = std::make_shared<QPromise<void>>();
    m_starting->start();
    // Taken now because _failStart() empties m_starting, which can happen before this method
    // returns.
    QFuture<void> future = m_starting->future();

    m_session = std::make_unique<QMediaCaptureSession>();
    m_camera = std::make_unique<QCamera>(*device);
    m_capture = std::make_unique<QImageCapture>();
    m_frames = std::make_unique<QVideoSink>();
    m_capture->setFileFormat(QImageCapture::JPEG);
    m_capture->setQuality(QImageCapture::VeryHighQuality);
    // GStreamer takes the picture from the camera's stream and cannot scale it on the way (asking the capture
    // for another size breaks it): the stream's format decides. Of the formats of that size, the fastest.
    const QList<QCameraFormat> formats = device->videoFormats();
    QList<QSize> sizes;
    for (const QCameraFormat &format : formats)
        sizes.append(format.resolution());
    if (const QSize size = photoSize(sizes, m_resolution); size.isValid()) {
        QCameraFormat chosen;
        // With the chosen size offered at 30 and at 60 frames per second, the 60 entry replaces
        // the 30 one; on equal rates the first listed stays.
        for (const QCameraFormat &format : formats) {
            if (format.resolution() == size && (chosen.isNull() || format.maxFrameRate() > chosen.maxFrameRate()))
                chosen = format;
        }
        m_camera->setCameraFormat(chosen);
    }
    m_session->setCamera(m_camera.get());
    m_session->setImageCapture(m_capture.get());
    m_session->setVideoSink(m_frames.get());

    // Each start gets its own mailbox. Calls queued under an earlier start still hold the earlier
    // one, whose owner _release() has cleared, so their frames are dropped.
    m_mailbox = std::make_shared<FrameMailbox>();
    m_mailbox->owner = this;
    // The direct connection runs this handler on whichever thread delivers the frame. It therefore
    // captures the mailbox alone and never touches the controller.
    connect(
        m_frames.get(), &QVideoSink::videoFrameChanged, m_frames.get(),
        [mailbox = m_mailbox](const QVideoFrame &frame) {
            {
                QMutexLocker lock(&mailbox->mutex);
                mailbox->latest = frame;
                // A UI call is already on its way and will find this newer frame. If three frames
                // arrive while the UI is busy, the first queues the call, the next two overwrite
                // it, and only the third is shown.
                if (mailbox->posted)
                    return;
                mailbox->posted = true;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [mailbox] {
                    QVideoFrame newest;
                    {
                        QMutexLocker lock(&mailbox->mutex);
                        // Swapping in an empty frame stops the mailbox from holding on to a camera
                        // buffer. Clearing posted under the same lock means the next frame to
                        // arrive queues a new call.
                        newest = std::exchange(mailbox->latest, QVideoFrame());
                        mailbox->posted = false;
                    }
                    // The owner is cleared on this same thread, so it cannot vanish between the
                    // test and the call. The lock is already released, so slow work in _onFrame()
                    // does not stall the streaming thread.
                    if (mailbox->owner)
                        mailbox->owner->_onFrame(newest);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(m_camera.get(), &QCamera::errorOccurred, this,
        [this](QCamera::Error, const QString &text) { _onCameraError(text); });
    connect(m_camera.get(), &QCamera::activeChanged, this, [this](bool active) {
        // Stopping without an error after the start (a device unplugged): later pictures fail.
        if (!active && m_initialized)
            _onCameraError(QStringLiteral("La caméra s'est arrêtée"));
    });
    connect(m_capture.get(), &QImageCapture::imageSaved, this,
        [this](int id, const QString &file) { _settlePicture(id, file, {}); });
    // _settlePicture() reads an empty failure as success, so an error that comes without text is
    // given one here.
    connect(m_capture.get(), &QImageCapture::errorOccurred, this,
        [this](int id, QImageCapture::Error, const QString &text) {
            _settlePicture(id, {}, text.isEmpty() ? QStringLiteral("Échec de la prise de vue") : text);
        });

    // Runs before the error check below because _failStart() stops it; started afterwards, it
    // would keep ticking for a start that is already over.
    m_startLimit.start();
    if (m_camera->error() != QCamera::NoError) {
        // The backend could not even make the camera (a missing GStreamer element, say).
        _failStart(m_camera->errorString());
        return future;
    }
    // Returning from here proves nothing yet: the future finishes with the first frame, an error
    // or the time limit, whichever comes first.
    m_camera->start();
    return future;
}

// Completes the start before anything else, so the preview and grabs are served by a controller
// that already counts as initialized. The costly conversion to an image is done only when a grab
// is waiting.
void QtCameraController::_onFrame(const QVideoFrame &frame)
{
    if (m_starting)
        _started();
    if (m_preview)
        m_preview->setVideoFrame(frame);
    if (m_grabs.empty())
        return;
    // Converted here (the frame's buffer belongs to the camera's pipeline), encoded on a worker.
    const QImage image = frame.toImage();
    if (image.isNull())
        return _failGrabs(QStringLiteral("Image de l'aperçu illisible"));
    // The map is emptied before the work is handed out, so the grabs' time limits no longer find
    // them. One frame serves all the waiting grabs, each writing its own file.
    for (const auto &entry : std::exchange(m_grabs, {})) {
        // The shared promise travels with the task and the call back to the UI thread, so a grab
        // already being encoded still completes after dispose().
        auto promise = entry.second.promise;
        QThreadPool::globalInstance()->start([promise, image, folder = entry.second.folder] {
            QString path;
            std::exception_ptr failure;
            // The exception must not leave the pool thread, so it is carried as a pointer to the
            // UI thread and put into the promise there.
            try {
                path = writeJpeg(image, folder);
            } catch (...) {
                failure = std::current_exception();
            }
            // Futures of the camera complete on the UI thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [promise, path, failure] {
                    if (failure)
                        promise->setException(failure);
                    else
                        promise->addResult(path);
                    promise->finish();
                },
                Qt::QueuedConnection);
        });
    }
}

// Works on a detached map: a continuation that runs inside finish() and asks for another grab adds
// to the fresh m_grabs, not to the one being walked.
void QtCameraController::_failGrabs(const QString &reason)
{
    for (const auto &entry : std::exchange(m_grabs, {})) {
        entry.second.promise->setException(reasonOf(reason));
        entry.second.promise->finish();
    }
}

// Needs a pending start, which _onFrame() checks. State is updated and m_starting emptied before
// finish(), because continuations may run inside it and call back into the controller.
void QtCameraController::_started()
{
    m_startLimit.stop();
    m_initialized = true;
    const auto starting = std::move(m_starting);
    starting->finish();
}

// Does nothing without a pending start, so the time limit and dispose() may call it freely. The
// camera is stopped but not deleted: this can run inside the camera's own error signal, and
// deleting it would destroy the sender. The next initialize() or dispose() releases it.
void QtCameraController::_failStart(const QString &reason)
{
    if (!m_starting)
        return;
    m_startLimit.stop();
    if (m_camera)
        m_camera->stop();
    const auto starting = std::move(m_starting);
    starting->setException(reasonOf(reason));
    starting->finish();
}

// During the start an error fails the start alone. Afterwards it ends the session: pending
// pictures and grabs fail with the same reason, and later requests are refused until initialize()
// succeeds again.
void QtCameraController::_onCameraError(const QString &text)
{
    const QString reason = text.isEmpty() ? QStringLiteral("Erreur de la caméra") : text;
    if (m_starting)
        return _failStart(reason);
    DiagnosticLine::write(QStringLiteral("Caméra %1 : %2").arg(m_description.name, reason));
    // Cleared before anything is settled, so that continuations see a camera that is not ready and
    // a following activeChanged(false) is not reported as a second error.
    m_initialized = false;
    // Loops on the first entry because _settlePicture() erases it, which would invalidate an
    // iterator kept across the call.
    while (!m_pictures.empty())
        _settlePicture(m_pictures.begin()->first, {}, reason);
    _failGrabs(reason);
}

// The single way out for a picture, successful or not. An empty failure means savedFile holds the
// result; otherwise the reserved file is deleted and the promise gets the reason.
void QtCameraController::_settlePicture(int id, const QString &savedFile, const QString &failure)
{
    const auto found = m_pictures.find(id);
    // Already settled, for instance by the time limit before a late report, or by a report before
    // the time limit. The first outcome stands.
    if (found == m_pictures.end())
        return;
    Picture picture = std::move(found->second);
    // Erased before the promise finishes, so a continuation that calls back in cannot settle the
    // same picture again.
    m_pictures.erase(found);

    QString problem = failure;
    QString result = savedFile;
    if (problem.isEmpty()) {
        // The backend may name the file itself: what it names is the picture, our reservation goes.
        if (QFileInfo(result) != QFileInfo(picture.path))
            QFile::remove(picture.path);
        QFile::setPermissions(result, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // size() is also 0 for a file that does not exist, so a save that was reported but left
        // nothing behind fails here too.
        if (QFileInfo(result).size() <= 0) {
            QFile::remove(result);
            problem = QStringLiteral("Photo vide");
        }
    } else {
        QFile::remove(picture.path);
    }
    if (problem.isEmpty())
        picture.promise->addResult(result);
    else
        picture.promise->setException(reasonOf(problem));
    picture.promise->finish();
}

// While this is true m_camera and m_capture exist, since only a frame from a live session sets the
// flag and _release() runs only once it is cleared. The methods below rely on that and use the
// pointers unchecked.
bool QtCameraController::isInitialized() const
{
    return m_initialized && !m_disposed;
}

void QtCameraController::setPreviewSink(QVideoSink *sink)
{
    if (m_disposed)
        return;
    // Not owned: a sink destroyed elsewhere reads as null in _onFrame(). It may be set before
    // initialize() and survives a restart, as _release() leaves it alone.
    m_preview = sink;
}

// Call it only when isInitialized() is false; a closed controller is named as such before one that
// is merely not started.
QFuture<void> QtCameraController::_refused() const
{
    return failed(m_disposed ? closedReason() : notReadyReason());
}

QFuture<double> QtCameraController::minZoomLevel()
{
    if (!isInitialized())
        return failed<double>(m_disposed ? closedReason() : notReadyReason());
    return QtFuture::makeReadyFuture(double(m_camera->minimumZoomFactor()));
}

QFuture<double> QtCameraController::maxZoomLevel()
{
    if (!isInitialized())
        return failed<double>(m_disposed ? closedReason() : notReadyReason());
    // Never below the minimum, so the range cannot be inverted: a reported maximum of 0 with a
    // minimum of 1 gives 1.
    return QtFuture::makeReadyFuture(double(std::max(m_camera->maximumZoomFactor(), m_camera->minimumZoomFactor())));
}

QFuture<void> QtCameraController::setZoomLevel(double level)
{
    if (!isInitialized())
        return _refused();
    const double min = m_camera->minimumZoomFactor();
    const double max = std::max(double(m_camera->maximumZoomFactor()), min);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused. In a
    // range of 1 to 4, 4 passes and 4.5 does not.
    if (!(level >= min && level <= max))
        return failed(QStringLiteral("Niveau de zoom hors limites : %1").arg(level));
    m_camera->setZoomFactor(float(level));
    return QtFuture::makeReadyFuture();
}

// Torch and flash are exclusive choices here. Any mode other than torch first puts the torch out,
// even if the flash mode is then refused.
QFuture<void> QtCameraController::setFlashMode(CameraFlashMode mode)
{
    if (!isInitialized())
        return _refused();
    if (mode == CameraFlashMode::torch) {
        if (!m_camera->isTorchModeSupported(QCamera::TorchOn))
            return failed(QStringLiteral("Torche non prise en charge par cette caméra"));
        m_camera->setTorchMode(QCamera::TorchOn);
        return QtFuture::makeReadyFuture();
    }
    const QCamera::FlashMode flash = mode == CameraFlashMode::off ? QCamera::FlashOff
        : mode == CameraFlashMode::always                         ? QCamera::FlashOn
                                                                  : QCamera::FlashAuto;
    if (m_camera->isTorchModeSupported(QCamera::TorchOff))
        m_camera->setTorchMode(QCamera::TorchOff);
    if (!m_camera->isFlashModeSupported(flash)) {
        // A camera without a flash never fires one: "off" is what it already does.
        if (mode == CameraFlashMode::off)
            return QtFuture::makeReadyFuture();
        return failed(QStringLiteral("Flash non pris en charge par cette caméra"));
    }
    m_camera->setFlashMode(flash);
    return QtFuture::makeReadyFuture();
}

// Any mode but automatic becomes manual. Support is asked first, so that an unsupported mode
// reaches the caller as a failed future; setExposureMode() follows the same pattern.
QFuture<void> QtCameraController::setFocusMode(CameraFocusMode mode)
{
    if (!isInitialized())
        return _refused();
    const QCamera::FocusMode focus = mode == CameraFocusMode::automatic ? QCamera::FocusModeAuto
                                                                        : QCamera::FocusModeManual;
    if (!m_camera->isFocusModeSupported(focus))
        return failed(QStringLiteral("Mode de mise au point non pris en charge par cette caméra"));
    m_camera->setFocusMode(focus);
    return QtFuture::makeReadyFuture();
}

QFuture<void> QtCameraController::setExposureMode(CameraExposureMode mode)
{
    if (!isInitialized())
        return _refused();
    const QCamera::ExposureMode exposure = mode == CameraExposureMode::automatic ? QCamera::ExposureAuto
                                                                                 : QCamera::ExposureManual;
    if (!m_camera->isExposureModeSupported(exposure))
        return failed(QStringLiteral("Mode d'exposition non pris en charge par cette caméra"));
    m_camera->setExposureMode(exposure);
    return QtFuture::makeReadyFuture();
}

// The feature test comes first, so on a camera without focus points even clearing the point fails.
// The range test applies only when a point is given.
QFuture<void> QtCameraController::setFocusPoint(std::optional<QPointF> point)
{
    if (!isInitialized())
        return _refused();
    if (!m_camera->supportedFeatures().testFlag(QCamera::Feature::CustomFocusPoint))
        return failed(QStringLiteral("Point de mise au point non pris en charge par cette caméra"));
    if (point && !isPreviewPoint(*point))
        return failed(QStringLiteral("Point hors de l'aperçu"));
    // (-1, -1): no point of ours, the camera chooses.
    m_camera->setCustomFocusPoint(point.value_or(QPointF(-1, -1)));
    return QtFuture::makeReadyFuture();
}

QFuture<void> QtCameraController::setExposurePoint(std::optional<QPointF> point)
{
    if (!isInitialized())
        return _refused();
    // Qt Multimedia meters the whole picture: only its default can be asked for.
    if (point)
        return failed(QStringLiteral("Point d'exposition non pris en charge par cette caméra"));
    return QtFuture::makeReadyFuture();
}

// Reserves a file, asks the capture to fill it and files the promise under the capture's id. The
// future completes later through _settlePicture().
QFuture<QString> QtCameraController::takePicture(QString folder)
{
    if (!isInitialized())
        return failed<QString>(m_disposed ? closedReason() : notReadyReason());
    // An empty name would put the picture at the root of the file system.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return failed<QString>(QStringLiteral("Dossier de destination introuvable : ") + folder);
    // A new owner-only file that the capture then fills: never a name another program could have chosen.
    QTemporaryFile reserved(folder + QStringLiteral("/CAP_XXXXXX.jpg"));
    if (!reserved.open())
        return failed<QString>(QStringLiteral("Écriture impossible dans %1 : %2").arg(folder, reserved.errorString()));
    reserved.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The file must outlive `reserved`; from here on each failure path has to delete it
    // explicitly.
    reserved.setAutoRemove(false);
    const QString path = reserved.fileName();
    reserved.close();

    const int id = m_capture->captureToFile(path);
    // A refused capture has no id to be reported under later, so the reservation is removed right
    // here.
    if (id < 0) {
        QFile::remove(path);
        const QString text = m_capture->errorString();
        return failed<QString>(text.isEmpty() ? QStringLiteral("Caméra pas prête pour une photo") : text);
    }
    Picture picture{std::make_shared<QPromise<QString>>(), path};
    picture.promise->start();
    // Taken before the picture moves into the map, which leaves picture.promise empty.
    QFuture<QString> future = picture.promise->future();
    m_pictures.emplace(id, std::move(picture));
    // Capture ids only grow: once this picture is settled, the limit finds nothing to do.
    QTimer::singleShot(kPictureLimitMs, this, [this, id] {
        _settlePicture(id, {}, QStringLiteral("La photo n'est pas arrivée en %1 s").arg(kPictureLimitMs / 1000));
    });
    return future;
}

// Only registers the request; no file exists until _onFrame() hands an image to a worker, so a
// grab that times out has nothing to delete.
QFuture<QString> QtCameraController::grabPreviewFrame(QString folder)
{
    if (!isInitialized())
        return failed<QString>(m_disposed ? closedReason() : notReadyReason());
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return failed<QString>(QStringLiteral("Dossier de destination introuvable : ") + folder);
    const int id = m_nextGrab++;
    Grab grab{std::make_shared<QPromise<QString>>(), folder};
    grab.promise->start();
    QFuture<QString> future = grab.promise->future();
    m_grabs.emplace(id, std::move(grab));
    // A stream that stalls without an error must not leave the caller waiting.
    QTimer::singleShot(kPictureLimitMs, this, [this, id] {
        const auto found = m_grabs.find(id);
        if (found == m_grabs.end())
            return;
        // Copied out because erasing the entry destroys its own reference to the promise.
        const auto promise = found->second.promise;
        m_grabs.erase(found);
        promise->setException(reasonOf(QStringLiteral("Aucune image de l'aperçu en %1 s").arg(kPictureLimitMs / 1000)));
        promise->finish();
    });
    return future;
}

// Settles everything still pending before the Qt objects go. Failing the pictures also deletes
// their reserved files. m_disposed is set before that, so a continuation that asks for another
// picture is told the camera is closed.
void QtCameraController::dispose()
{
    if (m_disposed)
        return;
    _failStart(closedReason());
    m_disposed = true;
    m_initialized = false;
    while (!m_pictures.empty())
        _settlePicture(m_pictures.begin()->first, {}, closedReason());
    _failGrabs(closedReason());
    m_preview = nullptr;
    _release();
}

void QtCameraController::_release()
{
    // Cuts off frames already queued for the UI thread: their calls keep the mailbox alive but
    // find no owner.
    if (m_mailbox)
        m_mailbox->owner = nullptr;
    m_mailbox.reset();
    if (m_camera) {
        // Disconnected before stop(), so that stopping on purpose does not come back as a camera
        // error.
        disconnect(m_camera.get(), nullptr, this, nullptr);
        m_camera->stop();
    }
    if (m_capture)
        disconnect(m_capture.get(), nullptr, this, nullptr);
    if (m_session) {
        // The session lets go of its parts before they are deleted, and is itself deleted last.
        m_session->setVideoSink(nullptr);
        m_session->setImageCapture(nullptr);
        m_session->setCamera(nullptr);
    }
    m_capture.reset();
    m_camera.reset();
    m_frames.reset();
    m_session.reset();
}
