#pragma once

#include "platform/camera.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QVideoSink;

// The plate scanner: the first camera's preview, a picture about once a second read by the host's OCR and
// searched for a plate, and a vote over the pictures. Closes with the accepted plate, or with nothing when
// the expert goes back.
class WindowsPlateScannerPage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The view's video sink (a VideoOutput's videoSink): where the preview goes.
    Q_PROPERTY(QObject *previewSink READ previewSink WRITE setPreviewSink NOTIFY previewSinkChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    // A camera is open and previewing; false when there is none or it could not be opened.
    Q_PROPERTY(bool cameraReady READ cameraReady NOTIFY stateChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(int attempts READ attempts NOTIFY stateChanged)

public:
    static constexpr std::chrono::milliseconds kTick{1100};
    static constexpr std::chrono::milliseconds kAcceptPause{250};
    static constexpr std::chrono::milliseconds kDefaultStepLimit{10000};
    static constexpr int kMinAttempts = 3;
    static constexpr int kMaxAttempts = 12;
    static constexpr int kEnoughVotes = 2;

    // How long one step (picture and recognition) may take before it is given up, and the period of the
    // loop: tests change them. A zero or negative value restores the default.
    static void setStepLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds stepLimit();
    static void setTickInterval(std::chrono::milliseconds interval);

    explicit WindowsPlateScannerPage(QObject *parent = nullptr);
    ~WindowsPlateScannerPage() override;

    void classBegin() override { }
    void componentComplete() override { start(); }
    // The opening steps; once.
    void start();

    QObject *previewSink() const;
    void setPreviewSink(QObject *sink);
    bool loading() const { return m_loading; }
    bool cameraReady() const { return bool(m_controller); }
    bool scanning() const { return m_scanning; }
    bool busy() const { return m_busy; }
    QString statusText() const { return m_statusText; }
    int attempts() const { return m_attempts; }
    // Plate → pictures it was read in, in the order the plates were first read.
    const QList<std::pair<QString, int>> &votes() const { return m_votes; }
    bool loopRunning() const { return m_loop.isActive(); }
    CameraController *controller() const { return m_controller.get(); }

    // The floating button.
    Q_INVOKABLE void togglePause();
    // The title bar's back action: closes without a result.
    Q_INVOKABLE void back();

    QCoro::Task<> _initCamera();
    // One picture read and counted; does nothing unless scanning, idle and with an initialised camera.
    QCoro::Task<> _scanOnce();
    // The plate with the most votes, the first read on equal counts; empty without votes.
    static QString leaderOf(const QList<std::pair<QString, int>> &votes);

Q_SIGNALS:
    void previewSinkChanged();
    void stateChanged();

private:
    // One step's picture and recognition, shared with the coroutine that does them: it may outlive the
    // wait of the screen (a time-out) and the screen itself.
    struct Step;

    static QCoro::Task<> _readPicture(std::shared_ptr<Step> step, CameraController *camera);
    // Counts one recognised picture; the plate to accept, if any.
    std::optional<QString> _countReading(const QString &plate);
    void _startLoop();
    void _resetVotes();
    void _setStatus(const QString &text);
    void _close(const QVariant &result);
    void _releaseCamera();

    QPointer<QVideoSink> m_sink;
    int m_route = 0;
    bool m_started = false;
    bool m_closed = false;
    std::unique_ptr<CameraController> m_controller;
    bool m_loading = true;
    bool m_scanning = true;
    bool m_busy = false;
    QString m_statusText;
    QList<std::pair<QString, int>> m_votes;
    int m_attempts = 0;
    QTimer m_loop;
    std::shared_ptr<Step> m_step;
    // Moves on at every pause and resume: a step that spans one does not count.
    quint64 m_round = 0;
};
