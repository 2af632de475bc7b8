#pragma once

#include <QString>

#include <memory>

// Keeps the screen awake while an operation runs (an upload, the camera). Each holder acquires its own
// hold and keeps it as long as it needs the screen awake; destroying the hold releases it, so a hold kept
// in a member or a local variable ends on every path: success, failure, cancellation, screen closed.
class WakeLock {
public:
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    virtual ~WakeLock() = default;

    // Asks the platform to keep the screen awake for `reason` (shown by the desktop). Never blocks and
    // never fails: without a platform service the hold does nothing (a diagnostic line says why).
    // Acquire and destroy holds on the UI thread.
    [[nodiscard]] virtual std::unique_ptr<Hold> acquire(const QString &reason) = 0;
};
