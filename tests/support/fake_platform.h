/*
 * Replaces the platform adapters with objects whose answers are public fields and whose calls are
 * counted or recorded. A test sets the fields, runs the code under test and reads the records
 * back. Connectivity and clipboard answer directly and location returns futures that are already
 * finished, while share sheet, picker and sound player call back through answerLater(), so their
 * callbacks need an application object and a running event loop. Nothing here is locked, so test
 * and code under test should use these objects from one thread.
 */
#pragma once

#include "platform/clipboard.h"
#include "platform/connectivity.h"
#include "platform/location.h"
#include "platform/picture_picker.h"
#include "platform/share_sheet.h"
#include "platform/sound_player.h"
#include "platform/wake_lock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <stdexcept>

// Scripted connectivity: the kinds and addresses a test sets, or a failure.
class FakeConnectivity : public Connectivity {
public:
    QList<Kind> kinds{Kind::wifi};
    QStringList addresses;
    bool failKinds = false;
    bool failAddresses = false;

    QList<Kind> connectionKinds() override
    {
        if (failKinds)
            throw std::runtime_error("connectivity query failed");
        return kinds;
    }
    QStringList interfaceAddresses() override
    {
        if (failAddresses)
            throw std::runtime_error("interface listing failed");
        return addresses;
    }
};

// Scripted location: service state, permission answers and one position (or a failure).
class FakeLocation : public LocationProvider {
public:
    bool enabled = true;
    LocationPermission permission = LocationPermission::whileInUse;
    // Only what requestPermission() returns. `permission` is left as it is, so a test in which a
    // later checkPermission() should see the grant has to set that field itself.
    LocationPermission requestAnswer = LocationPermission::whileInUse;
    // Empty means that currentPosition() fails with "no fix". Neither `enabled` nor `permission`
    // is consulted there.
    std::optional<GeoPosition> position;
    int requests = 0;
    int positionCalls = 0;

    bool isLocationServiceEnabled() override { return enabled; }
    LocationPermission checkPermission() override { return permission; }
    QFuture<LocationPermission> requestPermission() override
    {
        ++requests;
        return QtFuture::makeReadyFuture(requestAnswer);
    }
    QFuture<GeoPosition> currentPosition(bool, double, int) override
    {
        ++positionCalls;
        if (position)
            return QtFuture::makeReadyFuture(*position);
        // The error travels inside the future and is thrown where the result is fetched, not by
        // this call.
        return QtFuture::makeExceptionalFuture<GeoPosition>(
            std::make_exception_ptr(std::runtime_error("no fix")));
    }
};

// Answers later on the UI thread, as the real adapters do.
template<typename Result>
void answerLater(std::function<void(Result)> done, Result result)
{
    // Callers may pass no callback, as the default arguments of FakeSoundPlayer do; invoking an
    // empty std::function would throw.
    if (!done)
        return;
    // The result is captured now, so changing a fake's `answer` after the call affects only later
    // calls. Queuing guarantees that the caller has returned to the event loop before `done` runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = std::move(done), result = std::move(result)] { done(result); },
        Qt::QueuedConnection);
}

// Counts holds: how many were taken, how many are held now, and why.
class FakeWakeLock : public WakeLock {
public:
    int acquired = 0;
    // Goes up in acquire() and down when a hold is destroyed: after two acquires and one release,
    // `acquired` is 2 and `held` is 1.
    int held = 0;
    QStringList reasons;

    std::unique_ptr<Hold> acquire(const QString &reason) override
    {
        ++acquired;
        ++held;
        reasons.append(reason);
        return std::make_unique<CountedHold>(held);
    }

private:
    class CountedHold : public Hold {
    public:
        explicit CountedHold(int &held)
            : m_held(held)
        {
        }
        ~CountedHold() override { --m_held; }
        // A copy would decrement the counter a second time.
        CountedHold(const CountedHold &) = delete;
        CountedHold &operator=(const CountedHold &) = delete;

    private:
        // Refers to the counter inside the FakeWakeLock, which therefore has to outlive its holds.
        int &m_held;
    };
};

// A share sheet that records what it was given and answers `answer`.
class FakeShareSheet : public ShareSheet {
public:
    // One call to the share sheet, appended before the callback is queued. Fields that a kind
    // doesn't use stay empty: saveCopy has exactly one path and no text, showInFileManager has
    // only paths.
    struct Shared {
        enum class Kind { text, files, saveCopy, showInFileManager };
        Kind kind = Kind::text;
        QStringList paths;
        QString text;
        QString subject;
    };
    QList<Shared> shared;
    Result answer;

    void shareText(const QString &text, const QString &subject, Callback done) override
    {
        shared.append({Shared::Kind::text, {}, text, subject});
        answerLater(std::move(done), answer);
    }
    void shareFiles(const QStringList &paths, const QString &text, const QString &subject, Callback done) override
    {
        shared.append({Shared::Kind::files, paths, text, subject});
        answerLater(std::move(done), answer);
    }
    void saveCopyAs(const QString &path, Callback done) override
    {
        shared.append({Shared::Kind::saveCopy, {path}, {}, {}});
        answerLater(std::move(done), answer);
    }
    void showInFileManager(const QStringList &paths, Callback done) override
    {
        shared.append({Shared::Kind::showInFileManager, paths, {}, {}});
        answerLater(std::move(done), answer);
    }
};

// A picker that "picks" the paths a test set (none: the expert cancelled).
class FakePicturePicker : public PicturePicker {
public:
    Result answer;
    int picks = 0;

    void pickImages(Callback done) override
    {
        ++picks;
        answerLater(std::move(done), answer);
    }
};

// Records the sounds asked for; `failing` sources fail with "no audio".
class FakeSoundPlayer : public SoundPlayer {
public:
    QList<QUrl> played;
    int clicks = 0;
    bool failing = false;

    void play(const QUrl &source, Callback done = {}) override
    {
        played.append(source);
        answerLater(std::move(done), outcome());
    }
    void playClick(Callback done = {}) override
    {
        ++clicks;
        answerLater(std::move(done), outcome());
    }

private:
    // Evaluated when the sound is requested, so flipping `failing` afterwards doesn't alter an
    // answer already queued.
    Result outcome() const
    {
        Result result;
        result.ok = !failing;
        if (failing)
            result.errorMessage = QStringLiteral("no audio");
        return result;
    }
};

// `secret` tells which setter wrote last: setSecretText() followed by setText() leaves it false.
// text() returns the content in both cases.
class FakeClipboard : public Clipboard {
public:
    QString content;
    bool secret = false;

    void setText(const QString &text) override
    {
        content = text;
        secret = false;
    }
    void setSecretText(const QString &text) override
    {
        content = text;
        secret = true;
    }
    QString text() override { return content; }
};
