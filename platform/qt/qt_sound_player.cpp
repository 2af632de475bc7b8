/*
 * Plays a sound through a QMediaPlayer created for that one call and reports the outcome through
 * an optional callback. Requests that cannot start go through fail(); for the others, the player's
 * signals and a timer meet in one closure that ends the playback a single time. The players are
 * children of m_players, so sounds may overlap, and destroying this object cuts them off.
 */
#include "platform/qt/qt_sound_player.h"

#include "platform/qt/diagnostic_line.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>

#include <memory>

namespace {

// A short sound that has not ended by then is given up (a stalled audio server).
constexpr int kPlayLimitMs = 15000;

} // namespace

QtSoundPlayer::QtSoundPlayer(QString clickPath)
    : m_clickPath(std::move(clickPath))
{
}

void QtSoundPlayer::fail(Callback done, const QString &reason)
{
    DiagnosticLine::write(QStringLiteral("🔇 Son non joué: ") + reason);
    if (!done)
        return;
    // Queued so that `done` runs after play() has returned. With m_players as context, the call is
    // dropped if this object is destroyed first.
    QMetaObject::invokeMethod(
        &m_players,
        [done = std::move(done), reason] {
            Result result;
            result.ok = false;
            result.errorMessage = reason;
            done(result);
        },
        Qt::QueuedConnection);
}

void QtSoundPlayer::play(const QUrl &source, Callback done)
{
    if (source.isLocalFile() && !QFileInfo(source.toLocalFile()).isFile()) {
        fail(std::move(done), QStringLiteral("fichier introuvable: ") + source.toLocalFile());
        return;
    }
    // Without an output the player would wait for one; tell at once instead.
    if (QMediaDevices::audioOutputs().isEmpty()) {
        fail(std::move(done), QStringLiteral("aucune sortie audio"));
        return;
    }

    auto *player = new QMediaPlayer(&m_players);
    // Child of the player, so both are deleted together.
    auto *output = new QAudioOutput(player);
    player->setAudioOutput(output);
    player->setLoops(1);
    // `end` is copied into two connections and a timer; the shared pointer gives these copies one
    // callback.
    auto finish = std::make_shared<Callback>(std::move(done));
    auto end = [player, finish](bool ok, const QString &reason) {
        // Once: an error can follow the end, and the time limit can follow either.
        if (player->property("finished").toBool())
            return;
        player->setProperty("finished", true);
        // Deferred because `end` can run inside one of the player's own signals.
        player->deleteLater();
        if (!ok)
            DiagnosticLine::write(QStringLiteral("🔇 Son non joué: ") + reason);
        if (*finish) {
            Result result;
            result.ok = ok;
            result.errorMessage = reason;
            (*finish)(result);
        }
    };
    QObject::connect(player, &QMediaPlayer::errorOccurred, player,
        [end](QMediaPlayer::Error, const QString &message) { end(false, message); });
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player, [end](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia)
            end(true, QString());
        else if (status == QMediaPlayer::InvalidMedia)
            end(false, QStringLiteral("son illisible"));
    });
    // With the player as context, the timer does nothing once the player is deleted.
    QTimer::singleShot(kPlayLimitMs, player, [end] { end(false, QStringLiteral("délai dépassé")); });
    player->setSource(source);
    player->play();
}

void QtSoundPlayer::playClick(Callback done)
{
    play(QUrl::fromLocalFile(m_clickPath), std::move(done));
}
