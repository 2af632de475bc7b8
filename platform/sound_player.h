#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Short sounds: an application asset and the platform's click.
class SoundPlayer {
public:
    struct Result {
        bool ok = true;
        QString errorMessage;
    };
    using Callback = std::function<void(Result result)>;

    virtual ~SoundPlayer() = default;

    // Plays the sound once (a local file or a qrc: URL). `done` (optional) is called once, later, on the
    // caller's thread: when the sound has played to its end, or at once with the reason when it cannot be
    // played (no audio output, unreadable file).
    virtual void play(const QUrl &source, Callback done = {}) = 0;
    // The platform's camera click.
    virtual void playClick(Callback done = {}) = 0;
};
