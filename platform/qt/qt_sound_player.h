#pragma once

#include "platform/sound_player.h"

#include <QObject>

// Short sounds through Qt Multimedia. The click is the freedesktop sound theme's camera shutter.
class QtSoundPlayer : public SoundPlayer {
public:
    static constexpr char kDefaultClick[] = "/usr/share/sounds/freedesktop/stereo/camera-shutter.oga";

    explicit QtSoundPlayer(QString clickPath = QString::fromLatin1(kDefaultClick));

    void play(const QUrl &source, Callback done = {}) override;
    void playClick(Callback done = {}) override;

private:
    void fail(Callback done, const QString &reason);

    QString m_clickPath;
    QObject m_players; // parent of the players still sounding
};
