/*
 * Simulates a camera from a folder of JPEG files: the preview shows the file at a cursor, and
 * taking a picture copies that file and moves the cursor on. The provider hands the same cursor to
 * the controllers it opens, so a reopened camera continues where the last one stopped. Listing,
 * decoding and copying run on the thread pool with values copied from State; their results come
 * back to the UI thread, where State is updated. A controller needs initialize() to succeed before
 * it shows or takes anything, and dispose() is final.
 */
#include "platform/qt/virtual_camera.h"

#include "platform/qt/diagnostic_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// Leaves a job by exception; runOffThread() catches it on the pool thread and carries it to the UI
// thread.
[[noreturn]] void fail(const QString &reason)
{
    throw std::runtime_error(reason.toStdString());
}

// A future already finished with the exception, for refusals known before any job starts.
template <typename T = void>
QFuture<T> failed(const QString &reason)
{
    return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(std::runtime_error(reason.toStdString())));
}

// Runs `job` on the thread pool and hands its value (or its exception) to `done` on the UI thread.
template <typename Job, typename Done>
void runOffThread(Job job, Done done)
{
    // The pool takes a copyable function, so `job` and `done` must be copyable; a move-only
    // QPromise therefore travels in a shared_ptr. Both are also called as const.
    QThreadPool::globalInstance()->start([job = std::move(job), done = std::move(done)] {
        using Value = decltype(job());
        // Stays empty when the job throws, so `done` gets either a value or a failure. The job
        // must return something: a void result does not fit here.
        std::optional<Value> value;
        std::exception_ptr failure;
        try {
            value.emplace(job());
        } catch (...) {
            // An exception escaping into the pool thread would end the program, so it is kept and
            // passed on.
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, value, failure] { done(value, failure); }, Qt::QueuedConnection);
    });
}

// Future form of runOffThread(). The promise is held by the completion alone and not by a
// controller, so the future still finishes after the controller is gone.
template <typename Job>
auto futureOffThread(Job job)
{
    using Value = decltype(job());
    auto promise = std::make_shared<QPromise<Value>>();
    promise->start();
    QFuture<Value> future = promise->future();
    runOffThread(std::move(job), [promise](const std::optional<Value> &value, std::exception_ptr failure) {
        if (failure)
            promise->setException(failure);
        else
            promise->addResult(*value);
        promise->finish();
    });
    return future;
}

bool isJpegName(const QString &name)
{
    // Takes what follows the last dot: "a.b.JPG" gives "jpg" and is accepted.
    const QString suffix = QFileInfo(name).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
}

// The file decoded at most `longSide` pixels on its long side: the JPEG decoder scales while decoding, so a
// 12-megapixel photo never exists in memory at full size.
QImage decodeScaled(const QString &file, int longSide)
{
    QImageReader reader(file);
    // Applies the orientation stored in the photo, so a portrait shot is shown upright.
    reader.setAutoTransform(true);
    // Read from the file without decoding the pixels. With longSide 1280, a 4000x3000 photo is
    // decoded at 1280x960; a smaller one keeps its size. The box is square, so a later quarter
    // turn still fits in it.
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > longSide)
        reader.setScaledSize(size.scaled(longSide, longSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // The pixel format toFrame() copies row by row; another format would scramble the colours.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// The centre 1/zoom of the picture brought back to its size: a digital zoom.
QImage zoomed(const QImage &image, double zoom)
{
    if (zoom <= 1.0 || image.isNull())
        return image;
    // For 1280x960 at zoom 4 the crop is 320x240, taken from (480, 360). The floor of 1 keeps a
    // very narrow picture from giving an empty crop.
    const QSize crop(std::max(1, int(image.width() / zoom)), std::max(1, int(image.height() / zoom)));
    const QRect rect((image.width() - crop.width()) / 2, (image.height() - crop.height()) / 2, crop.width(),
        crop.height());
    return image.copy(rect).scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Qt 6.4 builds no video frame from an image: copy the rows into a mapped frame.
QVideoFrame toFrame(const QImage &image)
{
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_RGBA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // The frame may pad its rows differently from the image, so each row is placed by the frame's
    // stride, and the shorter of the two lengths is copied to stay inside both buffers.
    const int stride = frame.bytesPerLine(0);
    const qsizetype row = std::min<qsizetype>(stride, image.bytesPerLine());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * stride, image.constScanLine(y), size_t(row));
    frame.unmap();
    return frame;
}

// What a preview job brings back. A null image means the file could not be decoded; otherwise file
// and image become the cache for the next preview.
struct Preview {
    QString file;
    QImage image;  // the file scaled, before zoom
    QVideoFrame frame;
};

} // namespace

// Everything that must outlive a single call. The controller owns it, and completions hold it
// weakly, so a late result neither keeps it alive nor touches freed memory.
struct VirtualCameraController::State {
    QString folder;
    QString failure;  // initialize() fails with it
    // Counts up without wrapping; the modulo is taken on reading. Another controller of the same
    // provider may move it too.
    std::shared_ptr<qsizetype> next;
    QStringList files;
    bool initialized = false;
    bool disposed = false;
    // Becomes null by itself when the sink is destroyed, which stops the preview.
    QPointer<QVideoSink> sink;
    double zoom = 1.0;
    // The decoded file the preview shows. One preview is made at a time; asks meanwhile (a burst of shots, a
    // pinch) are folded into one more, made from the state of that moment.
    QString shownFile;
    // Kept unzoomed, so a zoom change crops it again without decoding the file.
    QImage shownImage;
    bool previewBusy = false;
    bool previewAgain = false;

    // With 3 files and the cursor at 4, the answer is the file at index 1. The empty test also
    // avoids a modulo by zero.
    QString currentFile() const { return files.isEmpty() ? QString() : files.at(*next % files.size()); }
};

// Safe to call after any change: it does nothing until the camera is initialized and has a sink.
// The job works on copies of the file name, image and zoom, so State may change while it runs.
void VirtualCameraController::refreshPreview(const std::shared_ptr<State> &state)
{
    if (!state->initialized || state->disposed || !state->sink)
        return;
    if (state->previewBusy) {
        state->previewAgain = true;
        return;
    }
    state->previewBusy = true;
    const QString file = state->currentFile();
    // Reuses the decoded picture when the file is the same; a null image tells the job to decode.
    const QImage decoded = file == state->shownFile ? state->shownImage : QImage();
    const double zoom = state->zoom;
    auto job = [file, decoded, zoom] {
        Preview preview{file, decoded, {}};
        if (preview.image.isNull())
            preview.image = decodeScaled(file, VirtualCameraController::kPreviewLongSide);
        if (!preview.image.isNull())
            preview.frame = toFrame(zoomed(preview.image, zoom));
        return preview;
    };
    std::weak_ptr<State> weak = state;
    runOffThread(std::move(job), [weak](const std::optional<Preview> &preview, std::exception_ptr) {
        const auto alive = weak.lock();
        if (!alive || alive->disposed)
            return;
        // Cleared whatever the outcome, even an exception, or no later preview could start.
        alive->previewBusy = false;
        if (preview && preview->image.isNull()) {
            DiagnosticLine::write(QStringLiteral("Caméra virtuelle : aperçu illisible : ") + preview->file);
        } else if (preview) {
            // Cached even if the sink has gone meanwhile, so a new sink gets its picture without
            // another decoding.
            alive->shownFile = preview->file;
            alive->shownImage = preview->image;
            if (alive->sink)
                alive->sink->setVideoFrame(preview->frame);
        }
        // The flag is cleared before the new round starts, so a request made during that round is
        // noted afresh. Three zoom changes during one job lead to one extra preview, at the last
        // level.
        if (std::exchange(alive->previewAgain, false))
            refreshPreview(alive);
    });
}

namespace {

// Coordinates are fractions of the preview, both edges included. No point at all is accepted; a
// NaN coordinate is not.
bool isPreviewPoint(const std::optional<QPointF> &point)
{
    return !point || (point->x() >= 0.0 && point->x() <= 1.0 && point->y() >= 0.0 && point->y() <= 1.0);
}

} // namespace

VirtualCameraProvider::VirtualCameraProvider(QString folder)
    : m_folder(QDir(folder).absolutePath())
{
    DiagnosticLine::write(QStringLiteral("📷 Caméra virtuelle : elle sert les photos de ") + m_folder);
}

QString VirtualCameraProvider::cameraName()
{
    return QStringLiteral("Caméra virtuelle");
}

QList<CameraDescription> VirtualCameraProvider::availableCameras()
{
    // The absolute folder path serves as the id, and open() compares against it.
    return {CameraDescription{cameraName(), LensDirection::external, m_folder.toUtf8()}};
}

QFuture<bool> VirtualCameraProvider::requestPermission()
{
    return QtFuture::makeReadyFuture(true);
}

// An unknown camera still gives a controller, never null, so the caller learns of it in the same
// place as other failures. The resolution has no effect.
std::unique_ptr<CameraController> VirtualCameraProvider::open(const CameraDescription &camera, CameraResolution)
{
    if (camera.id != m_folder.toUtf8())
        return VirtualCameraController::failing(QStringLiteral("Caméra introuvable : ") + camera.name);
    return std::make_unique<VirtualCameraController>(m_folder, m_next);
}

VirtualCameraController::VirtualCameraController(QString folder, std::shared_ptr<qsizetype> next)
    : m_state(std::make_shared<State>())
{
    m_state->folder = std::move(folder);
    m_state->next = next ? std::move(next) : std::make_shared<qsizetype>(0);
}

std::unique_ptr<VirtualCameraController> VirtualCameraController::failing(QString reason)
{
    auto controller = std::make_unique<VirtualCameraController>(QString());
    controller->m_state->failure = std::move(reason);
    return controller;
}

// Marks the state disposed, so completions still queued stop there.
VirtualCameraController::~VirtualCameraController()
{
    dispose();
}

// Refusals known beforehand come first; otherwise the folder is listed on the pool. The future
// finishes on the UI thread, after the state is filled in.
QFuture<void> VirtualCameraController::initialize()
{
    if (m_state->disposed)
        return failed(QStringLiteral("Caméra fermée"));
    if (!m_state->failure.isEmpty())
        return failed(m_state->failure);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    auto job = [folder = m_state->folder] { return listPictures(folder); };
    std::weak_ptr<State> weak = m_state;
    runOffThread(std::move(job), [weak, promise](const std::optional<QStringList> &files, std::exception_ptr failure) {
        const auto state = weak.lock();
        // Disposed or destroyed while the folder was being listed: the caller gets an error
        // instead of a future that never ends.
        if (!failure && (!state || state->disposed))
            failure = std::make_exception_ptr(std::runtime_error(QStringLiteral("Caméra fermée").toStdString()));
        if (failure) {
            promise->setException(failure);
        } else {
            state->files = *files;
            state->initialized = true;
            // Must follow the two lines above, since refreshPreview() ignores an uninitialized
            // state. A sink set before initialize() gets its first picture here.
            refreshPreview(state);
        }
        promise->finish();
    });
    return future;
}

QString VirtualCameraController::refusal() const
{
    return m_state->disposed ? QStringLiteral("Caméra fermée") : QStringLiteral("Caméra non initialisée");
}

bool VirtualCameraController::isInitialized() const
{
    return m_state->initialized && !m_state->disposed;
}

// May be called before initialize(): the sink is remembered. Passing null stops the preview, and a
// job already running then delivers no frame.
void VirtualCameraController::setPreviewSink(QVideoSink *sink)
{
    if (m_state->disposed)
        return;
    m_state->sink = sink;
    refreshPreview(m_state);
}

QFuture<double> VirtualCameraController::minZoomLevel()
{
    if (!isInitialized())
        return failed<double>(refusal());
    return QtFuture::makeReadyFuture(kMinZoom);
}

QFuture<double> VirtualCameraController::maxZoomLevel()
{
    if (!isInitialized())
        return failed<double>(refusal());
    return QtFuture::makeReadyFuture(kMaxZoom);
}

QFuture<void> VirtualCameraController::setZoomLevel(double level)
{
    if (!isInitialized())
        return failed(refusal());
    // Written as a negation so that NaN, for which both comparisons are false, is refused as well.
    if (!(level >= kMinZoom && level <= kMaxZoom))
        return failed(QStringLiteral("Niveau de zoom hors limites : %1").arg(level));
    if (level != m_state->zoom) {
        // Affects the preview alone; takePicture() copies the file as it is.
        m_state->zoom = level;
        refreshPreview(m_state);
    }
    return QtFuture::makeReadyFuture();
}

// Accepted without effect once the camera is initialized, as are the focus and exposure modes
// below.
QFuture<void> VirtualCameraController::setFlashMode(CameraFlashMode)
{
    return isInitialized() ? QtFuture::makeReadyFuture() : failed(refusal());
}

QFuture<void> VirtualCameraController::setFocusMode(CameraFocusMode)
{
    return isInitialized() ? QtFuture::makeReadyFuture() : failed(refusal());
}

QFuture<void> VirtualCameraController::setExposureMode(CameraExposureMode)
{
    return isInitialized() ? QtFuture::makeReadyFuture() : failed(refusal());
}

QFuture<void> VirtualCameraController::setFocusPoint(std::optional<QPointF> point)
{
    if (!isInitialized())
        return failed(refusal());
    return isPreviewPoint(point) ? QtFuture::makeReadyFuture() : failed(QStringLiteral("Point hors de l'aperçu"));
}

QFuture<void> VirtualCameraController::setExposurePoint(std::optional<QPointF> point)
{
    return setFocusPoint(point);
}

QFuture<QString> VirtualCameraController::takePicture(QString folder)
{
    if (!isInitialized())
        return failed<QString>(refusal());
    // A picture that cannot be written does not use up its file.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return failed<QString>(QStringLiteral("Dossier de destination introuvable : ") + folder);
    // The file is chosen and the cursor moved before the copy is queued, so two quick shots get
    // two different files. The preview then moves on to the next one.
    const QString source = m_state->currentFile();
    ++*m_state->next;
    refreshPreview(m_state);
    auto job = [source, folder] { return copyToNewFile(source, folder); };
    return futureOffThread(std::move(job));
}

// Can be called again without effect. Running jobs are not cancelled: a copy under way still
// finishes its future, while a preview result is discarded.
void VirtualCameraController::dispose()
{
    if (m_state->disposed)
        return;
    m_state->disposed = true;
    m_state->initialized = false;
    m_state->sink = nullptr;
    m_state->shownImage = QImage();
}

QStringList VirtualCameraController::listPictures(const QString &folder)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        fail(QStringLiteral("Dossier de la caméra virtuelle introuvable : ") + folder);
    QStringList files;
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Readable, QDir::NoSort)) {
        if (isJpegName(entry.fileName()))
            files.append(entry.absoluteFilePath());
    }
    if (files.isEmpty())
        fail(QStringLiteral("Aucune photo JPEG dans le dossier de la caméra virtuelle : ") + folder);
    // Plain character order on the full paths: "IMG_10.jpg" comes before "IMG_2.jpg", and capitals
    // before small letters.
    std::sort(files.begin(), files.end());
    return files;
}

// Runs on the pool thread. Until auto-removal is switched off at the end, any throw destroys
// `out`, which deletes the partial file.
QString VirtualCameraController::copyToNewFile(const QString &source, const QString &folder)
{
    // An empty name would put the picture at the root of the file system.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        fail(QStringLiteral("Dossier de destination introuvable : ") + folder);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Lecture de %1 impossible : %2").arg(source, in.errorString()));
    // Created with owner-only rights under a name nobody else chose; removed again unless fully written.
    QTemporaryFile out(folder + QStringLiteral("/CAP_XXXXXX.jpg"));
    if (!out.open())
        fail(QStringLiteral("Écriture impossible dans %1 : %2").arg(folder, out.errorString()));
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // Copies 1 MiB at a time, so memory use does not grow with the photo: 2.5 MiB takes reads of
    // 1, 1 and 0.5 MiB, then a read of 0 ends the loop.
    for (;;) {
        const qint64 read = in.read(chunk.data(), chunk.size());
        if (read < 0)
            fail(QStringLiteral("Lecture de %1 impossible : %2").arg(source, in.errorString()));
        if (read == 0)
            break;
        // A short write, as on a full disk, counts as a failure.
        if (out.write(chunk.constData(), read) != read)
            fail(QStringLiteral("Écriture de la photo impossible : ") + out.errorString());
    }
    // Pushes out buffered data so that a late write error shows while the file can still be
    // removed.
    if (!out.flush())
        fail(QStringLiteral("Écriture de la photo impossible : ") + out.errorString());
    out.setAutoRemove(false);
    return out.fileName();
}
