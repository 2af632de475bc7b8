/*
 * Times a window's frames by pairing two signals: afterAnimating stores a start time, and
 * frameSwapped takes it and queues a start/end pair. Both handlers run directly on the emitting
 * thread and touch only the shared state, whose mutex guards the queue, the owner and the posted
 * flag. A queued _deliver then empties the queue on the object's own thread.
 */
#include "app/shell/frame_timings.h"

#include <QQuickWindow>

#include <atomic>
#include <chrono>
#include <mutex>

qint64 FrameTimings::nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Written from the render thread, read on the UI thread.
struct FrameTimings::Shared {
    std::atomic<qint64> frameStartUs{-1};
    std::mutex mutex;
    FrameTimings *owner = nullptr; // cleared when the owner goes, under the mutex
    QList<FrameTiming> pending;
    bool deliveryPosted = false;
};

FrameTimings::FrameTimings(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

FrameTimings::~FrameTimings()
{
    setWindow(nullptr);
    std::lock_guard lock(m_shared->mutex);
    m_shared->owner = nullptr;
}

void FrameTimings::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_window = window;
    m_shared->frameStartUs = -1;
    if (!window)
        return;

    std::shared_ptr<Shared> shared = m_shared;
    m_connections.append(connect(
        window, &QQuickWindow::afterAnimating, this, [shared] { shared->frameStartUs = nowUs(); },
        Qt::DirectConnection));
    m_connections.append(connect(
        window, &QQuickWindow::frameSwapped, this,
        [shared] {
            // Taking the start also resets it to -1, so a swap without a preceding afterAnimating
            // adds nothing.
            const qint64 start = shared->frameStartUs.exchange(-1);
            if (start < 0)
                return;
            // Held until the call is posted: the destructor clears owner under the same mutex, so
            // the object cannot go in between.
            std::lock_guard lock(shared->mutex);
            shared->pending.append(FrameTiming{start, nowUs()});
            if (shared->deliveryPosted || !shared->owner)
                return;
            shared->deliveryPosted = true;
            QMetaObject::invokeMethod(shared->owner, &FrameTimings::_deliver, Qt::QueuedConnection);
        },
        Qt::DirectConnection));
}

void FrameTimings::_deliver()
{
    QList<FrameTiming> batch;
    {
        std::lock_guard lock(m_shared->mutex);
        batch.swap(m_shared->pending);
        // Cleared under the same lock as the swap, so a later frame posts a new delivery.
        m_shared->deliveryPosted = false;
    }
    if (!batch.isEmpty() && m_window)
        Q_EMIT reported(batch);
}
