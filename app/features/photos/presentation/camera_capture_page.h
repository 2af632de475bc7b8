#pragma once

#include "platform/camera.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class AuthController;
class QVideoSink;

// The full-screen camera of one dossier: shots copied into the photo store and post-processed one after
// the other, zoom, flash, tap-to-focus, and the batch upload of the dossier's photos not sent yet. Closes
// with the path of the last photo saved during the visit (or nothing).
class CameraCapturePage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString dossier READ dossier WRITE setDossier NOTIFY inputsChanged)
    Q_PROPERTY(QString captureCode READ captureCode WRITE setCaptureCode NOTIFY inputsChanged)
    Q_PROPERTY(QObject *auth READ auth WRITE setAuth NOTIFY inputsChanged)
    // The view's video sink (a VideoOutput's videoSink): where the preview goes.
    Q_PROPERTY(QObject *previewSink READ previewSink WRITE setPreviewSink NOTIFY inputsChanged)

    Q_PROPERTY(bool loading READ loading NOTIFY cameraChanged)
    Q_PROPERTY(CaptureState shutterState READ shutterState NOTIFY shotChanged)
    Q_PROPERTY(bool takingPicture READ takingPicture NOTIFY shotChanged)
    Q_PROPERTY(bool processing READ processing NOTIFY shotChanged)
    Q_PROPERTY(bool shutterEnabled READ shutterEnabled NOTIFY shotChanged)
    Q_PROPERTY(QString lastSavedFile READ lastSavedFile NOTIFY shotChanged)
    Q_PROPERTY(bool gpsEnabled READ gpsEnabled NOTIFY gpsChanged)
    Q_PROPERTY(bool gpsPermission READ gpsPermission NOTIFY gpsChanged)
    // "off", "auto" or "always".
    Q_PROPERTY(QString flashMode READ flashModeName NOTIFY cameraChanged)
    Q_PROPERTY(double currentZoom READ currentZoom NOTIFY cameraChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY shotChanged)
    Q_PROPERTY(QString uploadProgressText READ uploadProgressText NOTIFY uploadChanged)
    Q_PROPERTY(int photoCount READ photoCount NOTIFY uploadChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY uploadChanged)
    Q_PROPERTY(bool resultIsError READ resultIsError NOTIFY uploadChanged)
    Q_PROPERTY(bool focusVisible READ focusVisible NOTIFY focusChanged)
    Q_PROPERTY(QPointF focusPoint READ focusPoint NOTIFY focusChanged)
    Q_PROPERTY(bool hintVisible READ hintVisible NOTIFY hintChanged)
    Q_PROPERTY(double hintOpacity READ hintOpacity NOTIFY hintChanged)

public:
    enum class CaptureState { idle, capturing, error };
    Q_ENUM(CaptureState)

    static constexpr qint64 kMinShotIntervalUs = 350000;
    static constexpr qint64 kBatchLimitBytes = 12582912;
    static constexpr int kErrorShowMs = 500;
    static constexpr int kFocusResetMs = 1200;
    static constexpr int kGpsRequestDelayMs = 500;
    // Zoom factor of one wheel notch (120 eighths of a degree).
    static constexpr double kWheelStep = 1.1;
    static inline const QString kSoundUrl = QStringLiteral("qrc:/zentova/sounds/shutter.mp3");

    // A monotonic clock in microseconds: the 350 ms between shots is measured on it. Tests drive their own;
    // an empty function restores the steady clock.
    using Clock = std::function<qint64()>;
    static void setClock(Clock clock);

    explicit CameraCapturePage(QObject *parent = nullptr);
    ~CameraCapturePage() override;

    void classBegin() override { }
    void componentComplete() override { start(); }
    // The opening steps; once.
    void start();

    QString dossier() const { return m_dossier; }
    void setDossier(const QString &dossier);
    QString captureCode() const { return m_captureCode; }
    void setCaptureCode(const QString &code);
    QObject *auth() const;
    void setAuth(QObject *auth);
    QObject *previewSink() const;
    void setPreviewSink(QObject *sink);

    int route() const { return m_route; }
    bool loading() const { return m_loading; }
    CaptureState shutterState() const { return m_shutterState; }
    bool takingPicture() const { return m_takingPicture; }
    bool processing() const { return m_processing; }
    bool shutterEnabled() const
    {
        return m_shutterState != CaptureState::capturing && !m_uploading && !m_uploadClaimed && !m_processing;
    }
    QString lastSavedFile() const { return m_lastSavedFile; }
    bool gpsEnabled() const { return m_gpsEnabled; }
    bool gpsPermission() const { return m_gpsPermission; }
    bool watermarkEnabled() const { return m_watermarkEnabled; }
    bool orientationLock() const { return m_orientationLock; }
    CameraFlashMode flashMode() const { return m_flashMode; }
    QString flashModeName() const { return _flashName(m_flashMode); }
    double minZoom() const { return m_minZoom; }
    double maxZoom() const { return m_maxZoom; }
    double currentZoom() const { return m_currentZoom; }
    bool uploading() const { return m_uploading; }
    QString uploadProgressText() const { return m_progressText; }
    int photoCount() const { return m_photoCount; }
    QString resultText() const { return m_resultText; }
    bool resultIsError() const { return m_resultIsError; }
    bool focusVisible() const { return m_focusPoint.has_value(); }
    QPointF focusPoint() const { return m_focusPoint.value_or(QPointF()); }
    bool hintVisible() const { return m_hintVisible; }
    double hintOpacity() const { return m_hintOpacity; }
    const QList<CameraDescription> &cameras() const { return m_cameras; }
    int selectedIndex() const { return m_selectedIndex; }
    CameraController *controller() const { return m_controller.get(); }

    // The controls of the view.
    Q_INVOKABLE void shutterPressed();
    Q_INVOKABLE void uploadPressed();
    Q_INVOKABLE void finish() { _finish(); }
    Q_INVOKABLE void flashPressed();
    Q_INVOKABLE void pinchStarted();
    Q_INVOKABLE void pinchUpdated(double scale);
    // A wheel turn over the preview; angleDelta in eighths of a degree (120 per notch).
    Q_INVOKABLE void wheelTurned(int angleDelta);
    Q_INVOKABLE void focusTapped(double x, double y, double width, double height);
    Q_INVOKABLE void closeResult();

    // The camera among `candidates` (back lenses, else all) for the stored preference.
    static int _selectCamera(int candidates, std::optional<qint64> preferred);
    static QList<CameraDescription> _candidates(const QList<CameraDescription> &all);
    // Indexes of the files in each batch, in order: a batch is closed before a file that would take it past
    // the limit; a file larger than the limit is a batch of its own.
    static QList<QList<int>> _splitBySize(const QList<qint64> &sizes, qint64 limit = kBatchLimitBytes);
    static CameraFlashMode _nextFlash(CameraFlashMode mode);
    static QString _flashName(CameraFlashMode mode);

    QCoro::Task<> _openCamera();
    QCoro::Task<> _capture();
    QCoro::Task<> _processCapture(QString cameraFile);
    QCoro::Task<> _uploadCurrentDossierBatch();
    QCoro::Task<> _toggleFlash();
    QCoro::Task<> _setZoom(double requested);
    void _handleFocusTap(QPointF tap, QSizeF preview);
    void _finish();

Q_SIGNALS:
    void inputsChanged();
    void cameraChanged();
    void shotChanged();
    void gpsChanged();
    void uploadChanged();
    void focusChanged();
    void hintChanged();

private:
    // Shared with the coroutines that outlive the screen: a shot still being processed, which the upload
    // waits for.
    struct ProcessingGate;

    QString dossierText() const;
    QCoro::Task<> _requestGpsPermission();
    QCoro::Task<> _showFocusHintOnce();
    QCoro::Task<> _recountPhotos();
    QCoro::Task<> _showReconnectDialog();
    void _playShutterSound();
    void _closeLater();
    void _resetFocus();
    void setShutterState(CaptureState state);
    void setResult(const QString &text, bool error);
    void setProgressText(const QString &text);

    QString m_dossier;
    QString m_captureCode;
    QPointer<AuthController> m_auth;
    QPointer<QVideoSink> m_sink;
    int m_route = 0;
    bool m_started = false;
    bool m_closing = false;

    std::unique_ptr<CameraController> m_controller;
    QList<CameraDescription> m_cameras;
    int m_selectedIndex = 0;
    bool m_loading = true;
    CaptureState m_shutterState = CaptureState::idle;
    bool m_takingPicture = false;
    std::optional<qint64> m_lastShotUs; // none: the epoch, any press is late enough
    QString m_lastSavedFile;
    bool m_gpsPermission = false;
    bool m_gpsEnabled = true;
    bool m_watermarkEnabled = true;
    bool m_orientationLock = true;
    CameraFlashMode m_flashMode = CameraFlashMode::automatic;
    bool m_uploading = false;
    // From the press of the upload button: set before the wait for a shot in processing, so that neither a
    // second upload nor a new shot starts meanwhile.
    bool m_uploadClaimed = false;
    QString m_progressText;
    int m_photoCount = 0;
    quint64 m_recountRequests = 0;
    QString m_resultText;
    bool m_resultIsError = false;
    bool m_processing = false;
    std::shared_ptr<ProcessingGate> m_gate;
    double m_minZoom = 1.0;
    double m_maxZoom = 1.0;
    double m_currentZoom = 1.0;
    double m_pinchStartZoom = 1.0;
    std::optional<QPointF> m_focusPoint;
    QTimer m_focusTimer;
    bool m_hintVisible = false;
    double m_hintOpacity = 0.0;
};
