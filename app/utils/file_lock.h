#pragma once

#include <QString>

// An exclusive advisory lock on a file, shared between threads and processes, held for the lifetime of
// the object. The kernel releases it when its holder dies, so a crash never leaves a lock behind.
// Blocks until the lock is taken: use it on the background worker, not on the UI thread.
// A lock that cannot be taken (its folder missing or read-only, the path a folder) throws AppException:
// going on without it would let two holders at once do what the lock serialises.
class FileLock {
public:
    explicit FileLock(const QString &lockFilePath);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Always true for a constructed lock; kept for the callers that check it.
    bool isLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
