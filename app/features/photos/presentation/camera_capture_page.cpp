/*
 * Drives the camera screen through coroutines that start on the calling thread and carry on after
 * their awaits. start() opens the camera and launches the permission, counting and hint tasks; a
 * shutter press takes a picture into a temporary folder, then hands it to a second coroutine that
 * stores and finishes it. Upload and capture share the m_processing, m_uploading and
 * m_uploadClaimed flags, and the upload waits on the gate of the latest shot. The page can be
 * destroyed during an await, so a coroutine holds a QPointer to it and tests that before touching
 * members again.
 */
#include "app/features/photos/presentation/camera_capture_page.h"

#include "app/controllers/auth_controller.h"
#include "app/features/photos/presentation/photo_capture_processor.h"
#include "app/services/app_context.h"
#include "app/services/image_prepare.h"
#include "app/services/location_service.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "app/services/storage_service.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "app/utils/log.h"
#include "app/utils/private_temp.h"
#include "app/utils/text_format.h"
#include "platform/preference_store.h"
#include "platform/sound_player.h"
#include "platform/wake_lock.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;

// A one-shot latch. The shot's coroutine opens it when its work ends, and the upload awaits
// `future`. Once open it stays open, so a later upload that finds an old gate in m_gate passes
// straight through.
struct CameraCapturePage::ProcessingGate {
    QPromise<void> done;
    QFuture<void> future;
    ProcessingGate()
    {
        // A promise has to be started before it can be finished; the future is taken once here so
        // that waiters can copy it.
        done.start();
        future = done.future();
    }
    ~ProcessingGate() { open(); }
    void open()
    {
        // Makes a second call harmless: _processCapture opens the gate, and the destructor calls
        // open() again when the last owner lets go.
        if (!future.isFinished())
            done.finish();
    }
};

namespace {

// One clock for the whole process, built on first use. It starts as an empty function, which
// nowUs() takes to mean the steady clock.
CameraCapturePage::Clock &clockSeam()
{
    static CameraCapturePage::Clock clock;
    return clock;
}

qint64 nowUs()
{
    if (const auto &clock = clockSeam())
        return clock();
    // The steady clock does not jump when the system time is changed, so the interval between two
    // shots cannot come out negative or far too long.
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A camera future's outcome: its value, its failure rethrown, or a failure when the camera dropped the
// request without an answer (a disposed controller).
template <typename T> QCoro::Task<T> settled(QFuture<T> future)
{
    // Waiting through a QFuture<void> reads no value. The typed future is then checked for a
    // result first, since result() on a finished future that holds none is not allowed.
    QFuture<void> finished(future);
    co_await finished;
    if constexpr (std::is_void_v<T>) {
        co_return;
    } else {
        if (future.resultCount() == 0)
            throw std::runtime_error("requête de la caméra abandonnée");
        co_return future.result();
    }
}

// What one shot needs once the picture is there; the screen may be gone by then.
struct Shot {
    // Values copied from the page when processing begins, so a setting changed later, or the
    // page's destruction, does not alter a shot already under way.
    QString cameraFile;
    QString dossier;
    QString captureCode;
    bool watermark = true;
    bool locate = false;
};

// A kept photo of the upload: its stored file, and what is sent for it.
struct Outgoing {
    // The two paths can differ: uploads go out under the prepared file's name, while the sent
    // status is kept under the stored file's name. recordOutcome() maps one to the other.
    QString storeFile;
    QString sentFile;
    qint64 size = 0;
    QString storeName() const { return TextFormat::lastComponent(storeFile); }
    QString sentName() const { return TextFormat::lastComponent(sentFile); }
};

// Records the answer of a batch in the store; counts what was sent and what was not.
QCoro::Task<std::pair<int, int>> recordOutcome(QString dossier, BatchOutcome outcome, QList<Outgoing> batch)
{
    // A free function with its own copies of its arguments, so it can finish writing statuses
    // after the page is gone. The pair it returns is (sent, not sent).
    int ok = 0;
    int errors = 0;
    if (outcome.batchFailure) {
        // An answer that cannot be read says nothing of any file: none is taken for sent.
        Log::line(QStringLiteral("⚠️ Réponse du lot illisible: ") + outcome.batchFailure->message);
        // The whole batch counts as errors: with 3 files the result is (0, 3). No status is
        // written, so these photos are picked up again by the next upload.
        co_return std::pair{0, int(batch.size())};
    }
    for (const BatchOutcome::File &file : std::as_const(outcome.files)) {
        if (!file.sent) {
            ++errors;
            continue;
        }
        ++ok;
        // The answer names files as they were sent, so the match is on sentName() and the status
        // is written under storeName().
        for (const Outgoing &item : std::as_const(batch))
            if (item.sentName() == file.name)
                co_await StorageService::setFileStatus(dossier, item.storeName(), UploadStatus::sent);
    }
    co_return std::pair{ok, errors};
}

} // namespace

void CameraCapturePage::setClock(Clock clock)
{
    clockSeam() = std::move(clock);
}

// The route is read at construction, while this screen's route is current, and kept so that
// closing later targets this screen and not whatever is on top by then.
CameraCapturePage::CameraCapturePage(QObject *parent)
    : QObject(parent)
    , m_route(Ui::instance().currentRoute())
{
    // Single shot, so starting it again while it runs restarts the countdown: a second tap keeps
    // the focus mark for a full interval from that tap.
    m_focusTimer.setSingleShot(true);
    m_focusTimer.setInterval(kFocusResetMs);
    connect(&m_focusTimer, &QTimer::timeout, this, &CameraCapturePage::_resetFocus);
}

CameraCapturePage::~CameraCapturePage()
{
    // The sink is detached before the controller is disposed, as in _finish(). After _finish() the
    // controller is still held, so both calls are made once more here.
    if (m_controller) {
        m_controller->setPreviewSink(nullptr);
        m_controller->dispose();
    }
}

void CameraCapturePage::setDossier(const QString &dossier)
{
    if (dossier == m_dossier)
        return;
    m_dossier = dossier;
    Q_EMIT inputsChanged();
}

void CameraCapturePage::setCaptureCode(const QString &code)
{
    if (code == m_captureCode)
        return;
    m_captureCode = code;
    Q_EMIT inputsChanged();
}

QObject *CameraCapturePage::auth() const
{
    return m_auth;
}

void CameraCapturePage::setAuth(QObject *auth)
{
    // An object of another type casts to null and is treated as no controller at all; an upload
    // then ends in the reconnect dialog for lack of a token.
    auto *controller = qobject_cast<AuthController *>(auth);
    if (controller == m_auth)
        return;
    m_auth = controller;
    Q_EMIT inputsChanged();
}

QObject *CameraCapturePage::previewSink() const
{
    return m_sink;
}

void CameraCapturePage::setPreviewSink(QObject *sink)
{
    auto *videoSink = qobject_cast<QVideoSink *>(sink);
    if (videoSink == m_sink)
        return;
    m_sink = videoSink;
    // Covers a sink that arrives after the camera is open. One that arrives earlier is only
    // remembered, and _openCamera() attaches it once the controller is ready.
    if (m_controller)
        m_controller->setPreviewSink(videoSink);
    Q_EMIT inputsChanged();
}

QString CameraCapturePage::dossierText() const
{
    return StorageService::effectiveDossier(m_dossier);
}

// ---- opening -----------------------------------------------------------------------------------------

void CameraCapturePage::start()
{
    // componentComplete() calls this, and it may also be called directly. The flag keeps a second
    // call from opening a second camera.
    if (m_started)
        return;
    m_started = true;
    PreferenceStore &prefs = AppContext::preferences();
    // The life-cycle re-read, the immersive mode and the orientations have nothing to act on in a desktop
    // window; the orientation preference is still read, as the screen keeps it.
    m_orientationLock = prefs.getBool(PrefKeys::orientationLock).value_or(true);
    // The task is not awaited: it runs up to its first suspension, then start() goes on. The
    // preferences below are therefore read without waiting for the camera.
    _openCamera();
    // An unset preference counts as enabled. With GPS disabled the permission is not requested,
    // m_gpsPermission stays false and shots are saved without a position.
    m_gpsEnabled = prefs.getBool(PrefKeys::enableGps).value_or(true);
    m_watermarkEnabled = prefs.getBool(PrefKeys::enableWatermark).value_or(true);
    Q_EMIT gpsChanged();
    if (m_gpsEnabled)
        QTimer::singleShot(kGpsRequestDelayMs, this, [this] { _requestGpsPermission(); });
    _recountPhotos();
    _showFocusHintOnce();
}

QList<CameraDescription> CameraCapturePage::_candidates(const QList<CameraDescription> &all)
{
    // Keeps the order of the back cameras, which matters because the stored preference is an index
    // into this list. Without a back camera the full list is used, so a machine with only a front
    // or external camera still works.
    QList<CameraDescription> back;
    for (const CameraDescription &camera : all)
        if (camera.lensDirection == LensDirection::back)
            back.append(camera);
    return back.isEmpty() ? all : back;
}

int CameraCapturePage::_selectCamera(int candidates, std::optional<qint64> preferred)
{
    if (candidates <= 0)
        return 0;
    // A stored index may come from a time when more cameras were present, so it is clamped:
    // preference 5 with 3 candidates gives 2, and -1 gives 0.
    if (preferred)
        return int(std::clamp<qint64>(*preferred, 0, candidates - 1));
    // Without a preference the second camera is taken when there is one: 1 candidate gives index
    // 0, 2 or 3 candidates give index 1.
    return candidates >= 2 ? 1 : 0;
}

void CameraCapturePage::_closeLater()
{
    // Never during the push that builds the screen: the opener starts waiting for the route only after it.
    QMetaObject::invokeMethod(
        this, [this] { Ui::instance().closeWithResult(m_route, QVariant()); }, Qt::QueuedConnection);
}

// Asks for permission, picks a camera, initializes it, tries the optional settings, and only then
// hands the controller to the page. Until that last step the controller is a local, so an early
// exit leaves the members that describe an open camera untouched.
QCoro::Task<> CameraCapturePage::_openCamera()
{
    QPointer<CameraCapturePage> self(this);
    std::exception_ptr failure;
    try {
        CameraProvider *provider = AppContext::platform().cameras;
        if (!provider) {
            Log::line(QStringLiteral("❌ Aucune caméra sur cette plateforme"));
            _closeLater();
            co_return;
        }
        const bool granted = co_await settled(provider->requestPermission());
        if (!self)
            co_return;
        if (!granted) {
            Log::line(QStringLiteral("❌ Permission caméra refusée"));
            _closeLater();
            co_return;
        }
        const QList<CameraDescription> all = provider->availableCameras();
        if (all.isEmpty()) {
            Log::line(QStringLiteral("❌ Aucune caméra disponible"));
            _closeLater();
            co_return;
        }
        m_cameras = _candidates(all);
        m_selectedIndex
            = _selectCamera(int(m_cameras.size()), AppContext::preferences().getInt(PrefKeys::preferredBackCamera));
        // The index is in range: the list was checked for emptiness above, _candidates() does not
        // empty it, and _selectCamera() clamps to its size.
        std::unique_ptr<CameraController> controller
            = provider->open(m_cameras.at(m_selectedIndex), CameraResolution::max);
        if (!controller)
            throw std::runtime_error("caméra impossible à ouvrir");
        co_await settled(controller->initialize());
        // The page went away during initialization. The new controller belongs to this coroutine
        // alone, so it has to be disposed here.
        if (!self) {
            controller->dispose();
            co_return;
        }

        double minZoom = 1.0;
        double maxZoom = 1.0;
        // Zoom, flash, focus and exposure are optional. Each has its own try block, so a camera
        // lacking one of them still opens, with a log line instead of a closed screen.
        try {
            minZoom = co_await settled(controller->minZoomLevel());
            maxZoom = co_await settled(controller->maxZoomLevel());
        } catch (...) {
            // Both limits are reset together, because the first call may have succeeded before the
            // second failed. With a range of 1.0 to 1.0, _setZoom() then has nothing to change.
            minZoom = maxZoom = 1.0;
            Log::line(QStringLiteral("⚠️ Zoom indisponible: ") + failureText(std::current_exception()));
        }
        try {
            co_await settled(controller->setFlashMode(CameraFlashMode::automatic));
        } catch (...) {
            Log::line(QStringLiteral("⚠️ Flash indisponible: ") + failureText(std::current_exception()));
        }
        try {
            co_await settled(controller->setFocusMode(CameraFocusMode::automatic));
        } catch (...) {
            Log::line(QStringLiteral("⚠️ Focus auto indisponible: ") + failureText(std::current_exception()));
        }
        try {
            co_await settled(controller->setExposureMode(CameraExposureMode::automatic));
        } catch (...) {
            Log::line(QStringLiteral("⚠️ Exposition auto indisponible: ") + failureText(std::current_exception()));
        }
        // Aims for 1.0 within the range: limits 0.5 to 8 give 1.0, limits 2 to 8 give 2.0. The
        // inner max keeps the upper bound from falling below the lower one, which std::clamp does
        // not allow.
        double zoom = std::clamp(1.0, minZoom, std::max(minZoom, maxZoom));
        try {
            co_await settled(controller->setZoomLevel(zoom));
        } catch (...) {
            zoom = minZoom;
            Log::line(QStringLiteral("⚠️ Zoom initial indisponible: ") + failureText(std::current_exception()));
        }
        // One check is enough for the awaits above, since they work on locals only. From here on
        // members are written, with no further suspension in between.
        if (!self) {
            controller->dispose();
            co_return;
        }

        if (m_controller)
            m_controller->dispose();
        m_controller = std::move(controller);
        // Attached before cameraChanged is emitted, so the view leaves its loading state with the
        // preview already connected.
        m_controller->setPreviewSink(m_sink);
        m_loading = false;
        m_minZoom = minZoom;
        m_maxZoom = std::max(minZoom, maxZoom);
        m_currentZoom = zoom;
        m_pinchStartZoom = zoom;
        Q_EMIT cameraChanged();
        Q_EMIT shotChanged();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        Ui::instance().showSnackBar(this, QStringLiteral("Camera error: ") + failureText(failure));
        _closeLater();
    }
}

// Runs after a short delay and only when GPS is enabled. An error counts as a refusal; shots that
// begin processing before the answer arrives are not located.
QCoro::Task<> CameraCapturePage::_requestGpsPermission()
{
    QPointer<CameraCapturePage> self(this);
    Log::line(QStringLiteral("📍 Demande permission GPS..."));
    bool granted = false;
    try {
        granted = co_await LocationService::checkAndRequestPermission();
        if (granted)
            Log::line(QStringLiteral("✅ Permission GPS accordée"));
        else
            Log::line(QStringLiteral("❌ Permission GPS refusée"));
    } catch (...) {
        Log::line(QStringLiteral("❌ Erreur demande permission GPS: ") + failureText(std::current_exception()));
        granted = false;
    }
    if (!self)
        co_return;
    m_gpsPermission = granted;
    Q_EMIT gpsChanged();
    if (!granted)
        Ui::instance().showSnackBar(this,
            QStringLiteral("⚠️ Permission GPS refusée - Les photos ne seront pas géolocalisées"), 3000ms);
}

QCoro::Task<> CameraCapturePage::_showFocusHintOnce()
{
    QPointer<CameraCapturePage> self(this);
    try {
        PreferenceStore &prefs = AppContext::preferences();
        if (prefs.getBool(PrefKeys::focusHintShown).value_or(false))
            co_return;
        // Written first: the hint shows once per installation, even when the screen closes before it shows.
        prefs.setBool(PrefKeys::focusHintShown, true);
        co_await QCoro::sleepFor(1500ms);
        if (!self)
            co_return;
        // Timeline of the hint: it appears 1.5 s after opening, stays fully opaque for 3 s, then
        // fades for 0.6 s. It stays visible during the fade and is hidden only afterwards, so the
        // view has something to fade.
        m_hintVisible = true;
        m_hintOpacity = 1.0;
        Q_EMIT hintChanged();
        co_await QCoro::sleepFor(3000ms);
        if (!self)
            co_return;
        m_hintOpacity = 0.0; // the view fades over 600 ms
        Q_EMIT hintChanged();
        co_await QCoro::sleepFor(600ms);
        if (!self)
            co_return;
        m_hintVisible = false;
        Q_EMIT hintChanged();
    } catch (...) {
    }
}

QCoro::Task<> CameraCapturePage::_recountPhotos()
{
    QPointer<CameraCapturePage> self(this);
    const QString dossier = dossierText();
    // Listings run on the worker and may end out of order: only the latest one asked for is shown, so the
    // opening's count never overwrites the count after a shot.
    const quint64 request = ++m_recountRequests;
    int count = 0;
    try {
        count = int((co_await StorageService::listImages(dossier)).size());
    } catch (...) {
        Log::line(QStringLiteral("⚠️ Photos du dossier illisibles: ") + failureText(std::current_exception()));
        // A failed listing keeps the count last shown rather than dropping it to zero.
        co_return;
    }
    // Example: the opening asks as request 1 and a shot as request 2. If the answer to 1 comes
    // last, 1 differs from 2 and it is ignored. An unchanged count emits no signal.
    if (!self || request != m_recountRequests || count == m_photoCount)
        co_return;
    m_photoCount = count;
    Q_EMIT uploadChanged();
}

// ---- shots -------------------------------------------------------------------------------------------

void CameraCapturePage::setShutterState(CaptureState state)
{
    m_shutterState = state;
    Q_EMIT shotChanged();
}

void CameraCapturePage::shutterPressed()
{
    _capture();
}

QCoro::Task<> CameraCapturePage::_capture()
{
    // This guard and the flags set below run without a suspension between them, so a second press
    // cannot slip in. m_takingPicture covers the time until the picture arrives, m_processing the
    // time until it is stored and finished.
    if (!m_controller || !m_controller->isInitialized() || m_shutterState == CaptureState::capturing
        || m_takingPicture || m_processing || m_uploading || m_uploadClaimed)
        co_return;
    const qint64 now = nowUs();
    // With a 350000 µs minimum, a press 300000 µs after the last accepted one is dropped and one
    // exactly 350000 µs after it passes. A dropped press does not move m_lastShotUs, so repeated
    // tapping does not extend the wait.
    if (m_lastShotUs && now - *m_lastShotUs < kMinShotIntervalUs)
        co_return;
    m_lastShotUs = now;
    m_takingPicture = true;
    setShutterState(CaptureState::capturing);

    QPointer<CameraCapturePage> self(this);
    QString file;
    // Kept for after the catch block, because C++ does not allow co_await inside a handler and the
    // error display below has to wait.
    std::exception_ptr failure;
    try {
        const QString folder = PrivateTemp::folder();
        file = co_await settled(m_controller->takePicture(folder));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // The picture came after the screen closed: it is dropped, not left in the temporary folder.
        if (!failure && !file.isEmpty())
            QFile::remove(file);
        co_return;
    }
    if (failure) {
        setShutterState(CaptureState::error);
        Ui::instance().showSnackBar(this, QStringLiteral("Capture error: ") + failureText(failure));
        // m_takingPicture stays true during this pause, so the error state remains for its full
        // time and a new press is ignored until the page is idle again.
        co_await QCoro::sleepFor(std::chrono::milliseconds(kErrorShowMs));
        if (!self)
            co_return;
        m_takingPicture = false;
        m_processing = false;
        setShutterState(CaptureState::idle);
        co_return;
    }
    m_shutterState = CaptureState::idle;
    // Set before m_takingPicture is cleared, so there is no moment when both are false and another
    // shot could start. The gate also exists before the signal, so an upload begun from a signal
    // handler finds it.
    m_processing = true;
    m_gate = std::make_shared<ProcessingGate>();
    Q_EMIT shotChanged();
    m_takingPicture = false;
    Q_EMIT shotChanged();
    _playShutterSound();
    // Not awaited: the shot is finished in the background. _processCapture() takes its own
    // reference to m_gate before it first suspends.
    _processCapture(file);
}

void CameraCapturePage::_playShutterSound()
{
    // The callback captures nothing from the page, so it may run after the screen has closed. When
    // the sound cannot be played, the player's click stands in for it.
    AppContext::sound().play(QUrl(kSoundUrl), [](SoundPlayer::Result result) {
        if (result.ok)
            return;
        AppContext::sound().playClick();
        Log::line(QStringLiteral("⚠️ Son de declenchement indisponible: ") + result.errorMessage);
    });
}

// Reads the tags, waits for a position, copies the picture into the store, deletes the camera's
// file, then post-processes the stored copy. It works from the Shot values, so it completes even
// if the screen closes; the page is touched only while it still exists.
QCoro::Task<> CameraCapturePage::_processCapture(QString cameraFile)
{
    QPointer<CameraCapturePage> self(this);
    // Opened when this shot is done, whatever happens to the screen meanwhile.
    std::shared_ptr<ProcessingGate> gate = m_gate;
    const Shot shot{cameraFile, dossierText(), m_captureCode, m_watermarkEnabled, m_gpsEnabled && m_gpsPermission};
    QString stored;
    try {
        std::optional<QCoro::Task<std::optional<GeoPosition>>> locating;
        // The position request starts before the tags are read and is awaited after them, so the
        // two waits overlap instead of adding up.
        if (shot.locate)
            locating.emplace(LocationService::getCurrentPositionWithTimeout());
        // Has to come before the camera's file is removed below. The tags are carried in memory to
        // postProcessCaptured().
        const ExifAttributes tags = co_await PhotoCaptureProcessor::_readExifSafe(shot.cameraFile);
        std::optional<GeoPosition> position;
        if (locating) {
            try {
                position = co_await std::move(*locating);
            } catch (...) {
                // A shot without a position is still worth keeping, so a location failure does not
                // reach the outer handler.
                position.reset();
            }
        }
        try {
            stored = co_await StorageService::saveCaptured(shot.dossier, shot.cameraFile, shot.captureCode);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // The camera's file is then the only copy of the shot: it stays, and the log says where.
            Log::line(QStringLiteral("⚠️ Photo non enregistrée, conservée dans ") + shot.cameraFile);
            if (self)
                Ui::instance().showSnackBar(self, QStringLiteral("Capture error: ") + failureText(failure));
            // Leaves by the outer handler, which skips the removal and the post-processing.
            // `stored` stays empty, so no recount follows either.
            std::rethrow_exception(failure);
        }
        // Only reached once saveCaptured() has returned, so a stored copy exists before the
        // camera's file goes.
        QFile::remove(shot.cameraFile);
        co_await PhotoCaptureProcessor::postProcessCaptured(
            shot.dossier, shot.captureCode, shot.watermark, tags, position, stored);
        if (self) {
            // Set only after post-processing succeeds. If that step throws, the photo is in the
            // store and counted, but it does not become the screen's result and no "Saved" message
            // appears.
            m_lastSavedFile = stored;
            Q_EMIT shotChanged();
            Ui::instance().showSnackBar(this, QStringLiteral("Saved: ") + TextFormat::lastComponent(stored));
        }
    } catch (...) {
        Log::line(QStringLiteral("❌ Erreur traitement photo: ") + failureText(std::current_exception()));
    }
    // Done on success and failure alike, and before the page check: an upload suspended on this
    // gate must be resumed even when the screen has gone.
    if (gate)
        gate->open();
    if (!self)
        co_return;
    m_processing = false;
    Q_EMIT shotChanged();
    // A photo stored but not finished is in the store all the same: the count follows the store.
    if (!stored.isEmpty())
        co_await _recountPhotos();
}

// ---- flash, zoom, focus ------------------------------------------------------------------------------

CameraFlashMode CameraCapturePage::_nextFlash(CameraFlashMode mode)
{
    // The button cycles off, automatic, always, off. Torch is not part of the cycle and leads back
    // into it at automatic.
    switch (mode) {
    case CameraFlashMode::off:
        return CameraFlashMode::automatic;
    case CameraFlashMode::automatic:
        return CameraFlashMode::always;
    case CameraFlashMode::always:
        return CameraFlashMode::off;
    case CameraFlashMode::torch:
        return CameraFlashMode::automatic;
    }
    return CameraFlashMode::automatic;
}

QString CameraCapturePage::_flashName(CameraFlashMode mode)
{
    switch (mode) {
    case CameraFlashMode::off:
        return QStringLiteral("off");
    case CameraFlashMode::automatic:
        return QStringLiteral("auto");
    case CameraFlashMode::always:
        return QStringLiteral("always");
    case CameraFlashMode::torch:
        return QStringLiteral("torch");
    }
    return QString();
}

void CameraCapturePage::flashPressed()
{
    _toggleFlash();
}

// The next mode is worked out from m_flashMode, which changes only after the camera has accepted
// it. On failure the view keeps showing the mode still in force.
QCoro::Task<> CameraCapturePage::_toggleFlash()
{
    if (!m_controller || !m_controller->isInitialized())
        co_return;
    QPointer<CameraCapturePage> self(this);
    const CameraFlashMode next = _nextFlash(m_flashMode);
    try {
        co_await settled(m_controller->setFlashMode(next));
    } catch (...) {
        Log::line(QStringLiteral("❌ Erreur changement flash: ") + failureText(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    m_flashMode = next;
    Q_EMIT cameraChanged();
    Log::line(QStringLiteral("💡 Mode flash: ") + _flashName(next));
}

void CameraCapturePage::pinchStarted()
{
    // The scale of a pinch is relative to the start of the gesture. From zoom 2.0, scales 1.2 and
    // then 1.5 give 2.4 and 3.0; applying them to the current zoom would compound them.
    m_pinchStartZoom = m_currentZoom;
}

void CameraCapturePage::pinchUpdated(double scale)
{
    _setZoom(m_pinchStartZoom * scale);
}

void CameraCapturePage::wheelTurned(int angleDelta)
{
    if (angleDelta == 0)
        return;
    // The exponent is the number of notches: 120 multiplies the zoom by 1.1, 240 by 1.21, and -120
    // divides it by 1.1. High-resolution wheels that send less than 120 move it by a matching
    // fraction.
    _setZoom(m_currentZoom * std::pow(kWheelStep, angleDelta / 120.0));
}

QCoro::Task<> CameraCapturePage::_setZoom(double requested)
{
    // NaN would pass through std::clamp unchanged, because its comparisons are false, so
    // non-finite requests are rejected first.
    if (!m_controller || !std::isfinite(requested))
        co_return;
    const double zoom = std::clamp(requested, m_minZoom, m_maxZoom);
    // Skips changes too small to matter, including requests beyond a limit already reached, so a
    // gesture does not flood the camera with calls.
    if (std::abs(zoom - m_currentZoom) < 0.01)
        co_return;
    QPointer<CameraCapturePage> self(this);
    try {
        co_await settled(m_controller->setZoomLevel(zoom));
    } catch (...) {
        Log::line(QStringLiteral("⚠️ Zoom indisponible: ") + failureText(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    m_currentZoom = zoom;
    Q_EMIT cameraChanged();
}

void CameraCapturePage::focusTapped(double x, double y, double width, double height)
{
    _handleFocusTap(QPointF(x, y), QSizeF(width, height));
}

namespace {

// Focus and exposure on `point` (none: the camera's default), both modes back to automatic. Each step
// goes on after a failure; `failurePrefix` empty: failures are not logged.
QCoro::Task<> applyFocus(QPointer<QObject> owner, CameraController *camera, std::optional<QPointF> point,
    QString failurePrefix)
{
    // The point is set before the modes go back to automatic. Each step is a function, so its
    // camera call is made only when its turn comes and the owner has been checked again.
    std::function<QFuture<void>()> steps[] = {
        [camera, point] { return camera->setFocusPoint(point); },
        [camera, point] { return camera->setExposurePoint(point); },
        [camera] { return camera->setFocusMode(CameraFocusMode::automatic); },
        [camera] { return camera->setExposureMode(CameraExposureMode::automatic); },
    };
    for (auto &step : steps) {
        // The controller goes with the screen.
        if (!owner)
            co_return;
        try {
            co_await settled(step());
        } catch (...) {
            if (!failurePrefix.isEmpty())
                Log::line(failurePrefix + failureText(std::current_exception()));
        }
    }
}

} // namespace

void CameraCapturePage::_handleFocusTap(QPointF tap, QSizeF preview)
{
    // Written as !(x > 0) so that a NaN size is refused along with zero and negative ones; the
    // division below needs a positive size.
    if (!m_controller || !m_controller->isInitialized() || !(preview.width() > 0) || !(preview.height() > 0))
        return;
    // The camera takes fractions of the preview: a tap at x = 150 in a width of 300 gives 0.5, and
    // one at 310 is held to 1.0. m_focusPoint keeps the tap in view coordinates, for the mark.
    const QPointF point(std::clamp(tap.x() / preview.width(), 0.0, 1.0),
        std::clamp(tap.y() / preview.height(), 0.0, 1.0));
    applyFocus(this, m_controller.get(), point, QStringLiteral("⚠️ Tap-to-focus indisponible: "));
    m_focusPoint = tap;
    Q_EMIT focusChanged();
    m_focusTimer.start();
}

void CameraCapturePage::_resetFocus()
{
    m_focusPoint.reset();
    Q_EMIT focusChanged();
    // No point means the camera's default. The empty prefix keeps this automatic reset out of the
    // log on cameras that have no focus point.
    if (m_controller)
        applyFocus(this, m_controller.get(), std::nullopt, QString());
}

// ---- upload ------------------------------------------------------------------------------------------

QList<QList<int>> CameraCapturePage::_splitBySize(const QList<qint64> &sizes, qint64 limit)
{
    return PhotosService::splitBySize(sizes, limit);
}

void CameraCapturePage::setResult(const QString &text, bool error)
{
    m_resultText = text;
    m_resultIsError = error;
    Q_EMIT uploadChanged();
}

void CameraCapturePage::setProgressText(const QString &text)
{
    m_progressText = text;
    Q_EMIT uploadChanged();
}

void CameraCapturePage::closeResult()
{
    // An empty text stands for no result, and the error flag is cleared with it.
    setResult(QString(), false);
}

void CameraCapturePage::uploadPressed()
{
    _uploadCurrentDossierBatch();
}

QCoro::Task<> CameraCapturePage::_showReconnectDialog()
{
    // Copied before the dialog opens, because the page may be gone when it is answered; nothing
    // after the await uses the page.
    QPointer<AuthController> auth = m_auth;
    ConfirmRequest request;
    request.title = QStringLiteral("Session expirée");
    request.message = QStringLiteral("Votre session a expiré. Veuillez vous reconnecter avant l'envoi.");
    request.confirmLabel = QStringLiteral("Se reconnecter");
    request.cancelLabel = QStringLiteral("Fermer");
    const bool again = co_await Ui::instance().confirm(request);
    if (again && auth)
        co_await auth->signIn();
}

// Claims the upload, waits for the shot in processing, collects the photos not marked as sent,
// obtains a token, then prepares and sends them in batches, recording each answer before the next
// batch. Each way out that leaves the page alive has to clear m_uploadClaimed, or the shutter and
// the upload button stay blocked.
QCoro::Task<> CameraCapturePage::_uploadCurrentDossierBatch()
{
    if (m_uploading || m_uploadClaimed)
        co_return;
    m_uploadClaimed = true;
    Q_EMIT shotChanged();
    QPointer<CameraCapturePage> self(this);
    const QString dossier = dossierText();
    QPointer<AuthController> auth = m_auth;

    // The shot being processed goes with this upload, finished: its stamp and tags are written first.
    if (const std::shared_ptr<ProcessingGate> gate = m_gate) {
        // Gates are opened on failure too, so a shot that could not be processed does not hold the
        // upload back.
        QFuture<void> processed = gate->future;
        co_await processed;
        if (!self)
            co_return;
    }

    QList<Outgoing> kept;
    std::optional<QString> token;
    try {
        const QStringList files = co_await StorageService::listImages(dossier);
        for (const QString &file : files) {
            const auto status = co_await StorageService::getFileStatus(dossier, TextFormat::lastComponent(file));
            const bool sent = status && status->is_object() && status->value("status", std::string())
                == UploadStatus::sent.toStdString();
            // A photo with no status, a status that is not an object, or one other than sent is
            // included. Photos refused earlier are thus tried again without any extra bookkeeping.
            if (!sent)
                kept.append(Outgoing{file, file, 0});
        }
        // The token is requested only when there is something to send, so an empty dossier does
        // not lead to a sign-in prompt.
        if (!kept.isEmpty() && auth)
            token = co_await auth->getAccessToken();
    } catch (...) {
        const QString text = failureText(std::current_exception());
        if (self) {
            m_uploadClaimed = false;
            Q_EMIT shotChanged();
            setResult(QStringLiteral("Erreur envoi: ") + text, true);
        }
        co_return;
    }
    if (!self)
        co_return;
    if (kept.isEmpty()) {
        m_uploadClaimed = false;
        Q_EMIT shotChanged();
        setResult(QStringLiteral("Aucune photo a envoyer."), false);
        co_return;
    }
    if (!TextFormat::hasText(token)) {
        m_uploadClaimed = false;
        Q_EMIT shotChanged();
        _showReconnectDialog();
        co_return;
    }

    m_uploading = true;
    Q_EMIT shotChanged();
    setProgressText(QStringLiteral("Preparation"));
    // Everything below lives in this coroutine, not in the screen: a batch in flight when the screen closes
    // is still recorded, and its copies and the wake lock still go.
    std::unique_ptr<WakeLock::Hold> awake = AppContext::wakeLock().acquire(QStringLiteral("Envoi des photos"));
    std::unique_ptr<PrivateTemp::WorkFolder> work;
    int ok = 0;
    int errors = 0;
    bool finished = false;
    std::exception_ptr failure;
    try {
        // Prepared files go into this folder, which is released after the last batch or a failure.
        // It is created inside the try block so that an error here is reported like any other.
        work = std::make_unique<PrivateTemp::WorkFolder>(QStringLiteral("upload"));
        QList<qint64> sizes;
        for (Outgoing &item : kept) {
            item.sentFile = co_await prepareImageForUpload(item.storeFile, work->path());
            item.size = QFileInfo(item.sentFile).size();
            // `sizes` runs parallel to `kept`, so the indexes returned by _splitBySize() can be
            // used directly on `kept`.
            sizes.append(item.size);
        }
        const QList<QList<int>> batches = _splitBySize(sizes);
        const QString accessToken = token->trimmed();
        const auto n = batches.size();
        for (qsizetype b = 0; b < n; ++b) {
            // Once the screen has closed no further batch is started. The one already in flight
            // was recorded in the previous turn, and the rest stay unsent for a later upload.
            if (!self)
                break;
            setProgressText(QStringLiteral("Envoi %1/%2").arg(b + 1).arg(n));
            QList<Outgoing> batch;
            QStringList files;
            QStringList names;
            for (int index : batches.at(b)) {
                batch.append(kept.at(index));
                files.append(kept.at(index).sentFile);
                names.append(kept.at(index).sentName());
            }
            // The batch number at the end keeps the ids of one upload apart even if two batches
            // start within the same millisecond.
            const PhotosService::Fields fields{{QStringLiteral("dossier"), dossier},
                {QStringLiteral("upload_id"),
                    QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_')
                        + QString::number(TextFormat::stableHash(dossier)) + QLatin1Char('_')
                        + QString::number(b)}};
            // Captures the controller's guarded pointer and not the page, since the request can
            // outlast the screen.
            const PhotosService::TokenRefresh refresh = [auth] { return AuthController::forceRefreshOf(auth); };
            const HttpResponse response
                = co_await PhotosService::uploadFilesBatch(accessToken, fields, files, refresh, true);
            if (self)
                setProgressText(QStringLiteral("Analyse"));
            // A status outside 200 to 299 ends the whole upload. Batches recorded before it keep
            // their sent status, so the next attempt begins with what is left.
            if (response.statusCode < 200 || response.statusCode > 299)
                throw AppException(QStringLiteral("HTTP ") + QString::number(response.statusCode));
            const BatchOutcome outcome = PhotosService::batchOutcome(response.statusCode, response.text(), names);
            const auto [sent, refused] = co_await recordOutcome(dossier, outcome, batch);
            ok += sent;
            errors += refused;
        }
        finished = bool(self);
    } catch (...) {
        failure = std::current_exception();
        Log::line(QStringLiteral("❌ Erreur envoi lot: ") + failureText(failure));
    }

    // Released before the recount and the page check, so neither the wake lock nor the temporary
    // copies are held longer than the transfer needs.
    awake.reset();
    work.reset();
    if (!self)
        co_return;
    // Awaited while m_uploading is still set, so controls are unlocked only after the count has
    // been refreshed.
    co_await _recountPhotos();
    if (!self)
        co_return;
    m_uploading = false;
    m_uploadClaimed = false;
    Q_EMIT shotChanged();
    setProgressText(QString());
    if (failure) {
        // An expired session gets the sign-in dialog instead of an error text. The upload is not
        // resumed after signing in; the button has to be pressed again.
        if (SessionExpiredException::matches(failure))
            _showReconnectDialog();
        else
            setResult(QStringLiteral("Erreur envoi: ") + failureText(failure), true);
    } else if (finished) {
        // A batch can be answered and still contain refused files, so the result is marked as an
        // error as soon as one was not accepted.
        setResult(QStringLiteral("Envoi termine: %1 ok, %2 erreurs.").arg(ok).arg(errors), errors > 0);
    }
}

// ---- leaving -----------------------------------------------------------------------------------------

void CameraCapturePage::_finish()
{
    // Blocks a second close while the first is under way, for instance from a double press on the
    // button.
    if (m_closing)
        return;
    m_closing = true;
    m_focusTimer.stop();
    // An invalid QVariant tells the opener that no photo was saved during the visit.
    const QVariant result = m_lastSavedFile.isEmpty() ? QVariant() : QVariant(m_lastSavedFile);
    Ui::instance().closeWithResult(m_route, result);
    // The close may not have taken effect. The guard is then lifted so that finish() works again,
    // and the camera is left running because the screen is still in use.
    if (Ui::instance().currentRoute() == m_route) {
        // Something above the screen kept it open.
        m_closing = false;
        return;
    }
    // Frees the camera as soon as the screen has closed, without waiting for the page's
    // destruction. Requests still pending may then end without an answer, which settled() turns
    // into an error where a value was expected.
    if (m_controller) {
        m_controller->setPreviewSink(nullptr);
        m_controller->dispose();
    }
}
