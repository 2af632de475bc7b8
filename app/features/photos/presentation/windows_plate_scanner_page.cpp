/*
 * Runs a camera screen that photographs a number plate again and again until repeated OCR readings
 * agree. start() opens the first camera and then a timer; a tick that finds the screen idle takes
 * one frame, reads it and adds the plate to a running vote. One step at a time is in flight,
 * described by a shared Step that the reader, the time limit and the waiting scan all touch, and
 * whoever settles it first decides its outcome. The winning plate closes the route as its result,
 * while back() closes it with an empty one. Coroutines check after a wait that the screen still
 * exists and is not closed before touching its members.
 */
#include "app/features/photos/presentation/windows_plate_scanner_page.h"

#include "app/services/app_context.h"
#include "app/services/ui.h"
#include "app/services/windows_ocr.h"
#include "app/utils/app_exception.h"
#include "app/utils/plate_parser.h"
#include "app/utils/private_temp.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QFile>
#include <QPromise>
#include <QVideoSink>

#include <algorithm>
#include <stdexcept>

namespace {

// The value is a function-local static, so a change applies to every scanner screen in the
// process.
std::chrono::milliseconds &stepLimitSeam()
{
    static std::chrono::milliseconds limit = WindowsPlateScannerPage::kDefaultStepLimit;
    return limit;
}

std::chrono::milliseconds &tickSeam()
{
    static std::chrono::milliseconds interval = WindowsPlateScannerPage::kTick;
    return interval;
}

// A camera future's outcome: its value, its failure rethrown, or a failure when the camera dropped the
// request without an answer (a disposed controller).
template <typename T> QCoro::Task<T> settled(QFuture<T> future)
{
    // Waiting on a void copy takes no result, so a future that finished without one can be
    // detected below before result() is called on it.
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

QString limitText(std::chrono::milliseconds limit)
{
    // Whole seconds are shown as seconds: 8000 ms gives "8 s", while 1500 ms stays "1500 ms".
    if (limit.count() % 1000 == 0)
        return QStringLiteral("délai de %1 s dépassé").arg(limit.count() / 1000);
    return QStringLiteral("délai de %1 ms dépassé").arg(limit.count());
}

} // namespace

// One grab-and-read attempt, held by shared_ptr because _readPicture may still be running after
// the screen has given up on it. The future only signals the end; the outcome itself is in plate
// and failure.
struct WindowsPlateScannerPage::Step {
    QPromise<void> done;
    QFuture<void> finished;
    QTimer limit;
    // The picture while it exists: whoever ends the step first deletes it, once.
    QString picture;
    // Success: the plate read (empty: none); otherwise the failure.
    QString plate;
    std::exception_ptr failure;
    bool settled = false;
    // Nobody waits for this step any more (time-out, screen closed): what comes late is only cleaned up.
    bool abandoned = false;
    // The pause/resume round the step belongs to.
    quint64 round = 0;

    Step()
    {
        done.start();
        finished = done.future();
        limit.setSingleShot(true);
    }
    ~Step() { dropPicture(); }
    Step(const Step &) = delete;
    Step &operator=(const Step &) = delete;

    void dropPicture()
    {
        if (!picture.isEmpty())
            QFile::remove(picture);
        picture.clear();
    }
    // The first outcome wins and later calls change nothing, so a reading that arrives after a
    // time-out cannot overwrite it. plate and failure are stored before finish() because the
    // waiting coroutine reads them once the future is done.
    void settle(QString found, std::exception_ptr error)
    {
        if (settled)
            return;
        settled = true;
        limit.stop();
        plate = std::move(found);
        failure = std::move(error);
        done.finish();
    }
    // Ends the wait without stopping the camera or the OCR. The flag tells _readPicture to delete
    // a picture that arrives later, since none may exist yet when this runs.
    void abandon(const QString &reason)
    {
        abandoned = true;
        dropPicture();
        settle(QString(), std::make_exception_ptr(std::runtime_error(reason.toStdString())));
    }
};

void WindowsPlateScannerPage::setStepLimit(std::chrono::milliseconds limit)
{
    // Zero or a negative value restores the default. The limit is read as a step starts, so a step
    // already running keeps its own.
    stepLimitSeam() = limit.count() > 0 ? limit : kDefaultStepLimit;
}

std::chrono::milliseconds WindowsPlateScannerPage::stepLimit()
{
    return stepLimitSeam();
}

void WindowsPlateScannerPage::setTickInterval(std::chrono::milliseconds interval)
{
    // _startLoop reads this value, so a timer already running keeps its interval.
    tickSeam() = interval.count() > 0 ? interval : kTick;
}

// The route current at construction is taken as this screen's own; _close later uses it to close
// the screen and to see whether it really went.
WindowsPlateScannerPage::WindowsPlateScannerPage(QObject *parent)
    : QObject(parent)
    , m_route(Ui::instance().currentRoute())
{
    connect(&m_loop, &QTimer::timeout, this, [this] { _scanOnce(); });
}

WindowsPlateScannerPage::~WindowsPlateScannerPage()
{
    m_loop.stop();
    if (m_step)
        m_step->abandon(QStringLiteral("scanner fermé"));
    _releaseCamera();
}

QObject *WindowsPlateScannerPage::previewSink() const
{
    return m_sink;
}

void WindowsPlateScannerPage::setPreviewSink(QObject *sink)
{
    // Null or an object that is not a QVideoSink gives null here, which clears the preview.
    auto *videoSink = qobject_cast<QVideoSink *>(sink);
    if (videoSink == m_sink)
        return;
    m_sink = videoSink;
    // Before the camera is ready the sink is only remembered; _initCamera hands it over
    // afterwards.
    if (m_controller && !m_closed)
        m_controller->setPreviewSink(videoSink);
    Q_EMIT previewSinkChanged();
}

void WindowsPlateScannerPage::_setStatus(const QString &text)
{
    m_statusText = text;
    Q_EMIT stateChanged();
}

// ---- opening -----------------------------------------------------------------------------------------

void WindowsPlateScannerPage::start()
{
    if (m_started)
        return;
    m_started = true;
    _initCamera();
}

QCoro::Task<> WindowsPlateScannerPage::_initCamera()
{
    QPointer<WindowsPlateScannerPage> self(this);
    std::exception_ptr failure;
    try {
        CameraProvider *provider = AppContext::platform().cameras;
        if (!provider)
            throw std::runtime_error("accès aux caméras indisponible");
        const QList<CameraDescription> cameras = provider->availableCameras();
        if (cameras.isEmpty()) {
            m_loading = false;
            _setStatus(QStringLiteral("Aucune caméra détectée sur ce PC"));
            co_return;
        }
        std::unique_ptr<CameraController> controller = provider->open(cameras.first(), CameraResolution::high);
        if (!controller)
            throw std::runtime_error("caméra impossible à ouvrir");
        // The controller stays local until it is initialized, so _releaseCamera cannot reach it
        // yet. If the screen goes during this wait, the branch below has to dispose of it.
        co_await settled(controller->initialize());
        if (!self || m_closed) {
            controller->dispose();
            co_return;
        }
        m_controller = std::move(controller);
        if (m_sink)
            m_controller->setPreviewSink(m_sink);
        m_loading = false;
        _setStatus(QStringLiteral("Centrez la plaque puis patientez…"));
        _startLoop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || m_closed)
        co_return;
    m_loading = false;
    _setStatus(QStringLiteral("Erreur caméra: ") + failureText(failure));
}

void WindowsPlateScannerPage::_startLoop()
{
    m_loop.stop();
    m_loop.start(tickSeam());
}

// ---- scanning ----------------------------------------------------------------------------------------

QString WindowsPlateScannerPage::leaderOf(const QList<std::pair<QString, int>> &votes)
{
    // With votes A 2, B 2 the result is A; with A 1, B 2 it is B. An empty list gives an empty
    // string.
    const std::pair<QString, int> *leader = nullptr;
    for (const auto &vote : votes) {
        // Strictly more: on equal counts the plate read first keeps the lead.
        if (!leader || vote.second > leader->second)
            leader = &vote;
    }
    return leader ? leader->first : QString();
}

void WindowsPlateScannerPage::_resetVotes()
{
    m_votes.clear();
    m_attempts = 0;
}

QCoro::Task<> WindowsPlateScannerPage::_readPicture(std::shared_ptr<Step> step, CameraController *camera)
{
    try {
        // The camera is used only here, before the first wait: the screen (and its camera) may go meanwhile.
        QFuture<QString> shot = camera->grabPreviewFrame(PrivateTemp::folder());
        const QString picture = co_await settled(shot);
        // The path is stored in the step before the abandoned check, so that dropPicture() has a
        // file to delete.
        step->picture = picture;
        if (step->abandoned) {
            step->dropPicture();
            co_return;
        }
        const QString text = co_await WindowsOcr::recognizeFile(picture);
        step->dropPicture();
        // No plate in the text is a successful but empty reading: it counts as an attempt without
        // adding a vote.
        step->settle(PlateParser::findBestPlate(text).value_or(QString()), nullptr);
    } catch (...) {
        step->dropPicture();
        step->settle(QString(), std::current_exception());
    }
}

QCoro::Task<> WindowsPlateScannerPage::_scanOnce()
{
    // The timer keeps ticking during a step or a pause; those ticks are dropped here, not queued.
    if (m_closed || !m_scanning || m_busy || !m_controller || !m_controller->isInitialized())
        co_return;
    QPointer<WindowsPlateScannerPage> self(this);
    m_busy = true;
    Q_EMIT stateChanged();

    auto step = std::make_shared<Step>();
    step->round = m_round;
    m_step = step;
    // The timer belongs to the step, so capturing the shared_ptr in its handler would make the
    // step keep itself alive.
    Step *raw = step.get();
    const std::chrono::milliseconds limit = stepLimit();
    // A step that hangs (a camera that never answers, an OCR that never ends) would stop the scan for good.
    connect(&step->limit, &QTimer::timeout, &step->limit, [raw, limit] { raw->abandon(limitText(limit)); });
    step->limit.start(limit);
    // Not awaited: the wait below is on the step's future, which the time limit can also finish.
    _readPicture(step, m_controller.get());
    QFuture<void> finished = step->finished;
    co_await finished;
    if (!self || m_closed)
        co_return;
    if (m_step == step)
        m_step.reset();
    if (step->round != m_round) {
        // Paused or resumed meanwhile: this reading belongs to a vote that is over.
        m_busy = false;
        Q_EMIT stateChanged();
        co_return;
    }

    std::optional<QString> accepted;
    try {
        // A failed step is shown in the status but never reaches _countReading, so it uses up no
        // attempt and the next tick tries again.
        if (step->failure)
            std::rethrow_exception(step->failure);
        accepted = _countReading(step->plate);
    } catch (const PlatformException &failure) {
        _setStatus(QStringLiteral("OCR indisponible: ") + failure.message());
    } catch (...) {
        _setStatus(QStringLiteral("Erreur: ") + failureText(std::current_exception()));
    }
    if (accepted) {
        m_loop.stop();
        _setStatus(QStringLiteral("Plaque détectée: ") + *accepted);
        // m_busy stays true during this pause, so no new step can start while the accepted plate
        // is on display.
        co_await QCoro::sleepFor(kAcceptPause);
        if (!self || m_closed)
            co_return;
        m_busy = false;
        Q_EMIT stateChanged();
        _close(*accepted);
        co_return;
    }
    m_busy = false;
    Q_EMIT stateChanged();
}

// Adds one reading and returns the leader once it is accepted. After A, B, A the votes are A 2, B
// 1 with three attempts: A is accepted if three reaches kMinAttempts and two reaches kEnoughVotes.
// At kMaxAttempts the leader is accepted whatever its count.
std::optional<QString> WindowsPlateScannerPage::_countReading(const QString &plate)
{
    ++m_attempts;
    if (!plate.isEmpty()) {
        auto found = std::find_if(m_votes.begin(), m_votes.end(), [&plate](const auto &vote) { return vote.first == plate; });
        if (found != m_votes.end())
            ++found->second;
        else
            m_votes.append({plate, 1});
    }
    const QString leader = leaderOf(m_votes);
    if (m_attempts >= kMinAttempts && !m_votes.isEmpty()) {
        // The leader comes from this same non-empty list, so the search always finds it.
        const int count = std::find_if(m_votes.cbegin(), m_votes.cend(), [&leader](const auto &vote) {
            return vote.first == leader;
        })->second;
        if (count >= kEnoughVotes || m_attempts >= kMaxAttempts)
            return leader;
    }
    // A full run without a single plate starts a new count, and scanning goes on.
    if (m_attempts >= kMaxAttempts && m_votes.isEmpty()) {
        _resetVotes();
        _setStatus(QStringLiteral("Aucune plaque détectée. Réessayez."));
    } else if (!m_votes.isEmpty()) {
        _setStatus(QStringLiteral("Lecture: ") + leader);
    } else {
        Q_EMIT stateChanged();
    }
    return std::nullopt;
}

void WindowsPlateScannerPage::togglePause()
{
    if (m_closed)
        return;
    m_scanning = !m_scanning;
    // The round moves on both pause and resume. A step begun in round 4 and finished after a quick
    // pause and resume finds round 6 and is discarded, although m_scanning is true again.
    ++m_round;
    if (m_scanning) {
        _resetVotes();
        _setStatus(QStringLiteral("Scan en cours…"));
    } else {
        _setStatus(QStringLiteral("Scan en pause"));
    }
}

// ---- leaving -----------------------------------------------------------------------------------------

void WindowsPlateScannerPage::back()
{
    _close(QVariant());
}

void WindowsPlateScannerPage::_close(const QVariant &result)
{
    if (m_closed)
        return;
    // Set before the route is closed, so that a nested call to _close returns at once.
    m_closed = true;
    Ui::instance().closeWithResult(m_route, result);
    if (Ui::instance().currentRoute() == m_route) {
        // Something above the screen kept it open.
        m_closed = false;
        return;
    }
    // Scanning is torn down only once the route has really gone; a refused close leaves the step
    // and the camera as they were.
    m_loop.stop();
    if (m_step)
        m_step->abandon(QStringLiteral("scanner fermé"));
    m_step.reset();
    _releaseCamera();
}

// The controller is disposed of but the pointer stays set, so m_closed, not the pointer, tells
// that the camera is no longer usable.
void WindowsPlateScannerPage::_releaseCamera()
{
    if (!m_controller)
        return;
    m_controller->setPreviewSink(nullptr);
    m_controller->dispose();
}
