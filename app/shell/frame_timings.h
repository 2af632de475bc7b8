#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>

#include <memory>

#include <QQuickWindow>

// One rendered frame, in microseconds of a monotonic clock: from the start of the frame's work on the UI
// thread (animations advanced) to the moment the rendered frame was handed to the screen.
struct FrameTiming {
    qint64 vsyncStartUs = 0;
    qint64 rasterFinishUs = 0;

    double durationMs() const { return double(rasterFinishUs - vsyncStartUs) / 1000.0; }
};
Q_DECLARE_METATYPE(FrameTiming)

// Reports of the frames a window renders, in batches, on the UI thread. The render loop may draw on a
// thread of its own: frames are gathered there and handed over in one batch per turn of the event loop.
class FrameTimings : public QObject {
    Q_OBJECT

public:
    explicit FrameTimings(QObject *parent = nullptr);
    ~FrameTimings() override;

    // The clock of the frame times, in microseconds.
    static qint64 nowUs();

    // Stops listening to the previous window; null stops listening.
    void setWindow(QQuickWindow *window);
    QQuickWindow *window() const { return m_window; }

Q_SIGNALS:
    void reported(const QList<FrameTiming> &batch);

private:
    struct Shared;
    void _deliver();

    std::shared_ptr<Shared> m_shared;
    QPointer<QQuickWindow> m_window;
    QList<QMetaObject::Connection> m_connections;
};
