#pragma once

#include "platform/wake_lock.h"

// Wake lock through the desktop portal's Inhibit (idle), or the older org.freedesktop.ScreenSaver service
// when there is no portal. Every call is asynchronous: acquiring and releasing never block the UI thread,
// and a hold released before the desktop answered is given back as soon as the answer arrives.
class DBusWakeLock : public WakeLock {
public:
    std::unique_ptr<Hold> acquire(const QString &reason) override;
};
