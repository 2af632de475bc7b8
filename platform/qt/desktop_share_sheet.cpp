/*
 * Hands texts and files to other desktop programs: mail goes through the portal or else a
 * command-line mail program, copies are saved where the portal's file chooser says, and files are
 * shown in the file manager or else by opening their folder. Both share methods end in
 * composeEmail(). Outcomes known at once are posted through later(), so the callback does not run
 * inside the caller's own call; the others come from D-Bus replies or a worker thread. m_context
 * ties the posted answers and the file manager's reply to the sheet's lifetime.
 */
#include "platform/qt/desktop_share_sheet.h"

#include "platform/qt/diagnostic_line.h"
#include "platform/qt/portal_request.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A file manager that stays silent for 5 seconds counts as failed, and the folder is opened
// instead.
constexpr int kFileManagerTimeoutMs = 5000;

ShareSheet::Result failed(QString message)
{
    ShareSheet::Result result;
    result.status = ShareSheet::Result::Status::failed;
    result.errorMessage = std::move(message);
    return result;
}

ShareSheet::Result cancelled()
{
    ShareSheet::Result result;
    result.status = ShareSheet::Result::Status::cancelled;
    return result;
}

// Copies `source` to `target` through a temporary sibling, synced to the disk before the rename, so that
// a full disk never leaves a truncated copy. Returns the reason of a failure.
std::optional<QString> copyDurably(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    QByteArray chunk;
    // Reads at most 1 MiB at a time, so memory use does not grow with the file: 2.5 MiB takes
    // reads of 1, 1 and 0.5 MiB. An empty source skips the loop and gives an empty copy.
    while (!in.atEnd()) {
        chunk = in.read(1 << 20);
        // An empty chunk alone is no failure; the file's error state decides. Returning without
        // commit() makes QSaveFile discard its temporary file, so an existing target stays as it
        // was.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return in.errorString();
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return out.errorString();
        }
    }
    // flush() must come first: fsync() only covers bytes already handed to the kernel, not those
    // still in Qt's buffer.
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        const QString reason = out.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno))
                                                            : out.errorString();
        out.cancelWriting();
        return reason;
    }
    // Only here does the target name start to refer to the new content.
    if (!out.commit())
        return out.errorString();
    return std::nullopt;
}

} // namespace

DesktopShareSheet::DesktopShareSheet(QString emailProgram)
    : m_emailProgram(std::move(emailProgram))
{
}

// Posts the answer to the event loop of m_context's thread. If the sheet is destroyed first,
// m_context goes with it and the queued answer is dropped.
void DesktopShareSheet::later(Callback done, Result result)
{
    QMetaObject::invokeMethod(
        &m_context, [done = std::move(done), result = std::move(result)] { done(result); }, Qt::QueuedConnection);
}

void DesktopShareSheet::shareText(const QString &text, const QString &subject, Callback done)
{
    // With no paths the portal is not asked to carry descriptors, so the bus need not support
    // passing them.
    composeEmail({}, text, subject, std::move(done));
}

void DesktopShareSheet::shareFiles(
    const QStringList &paths, const QString &text, const QString &subject, Callback done)
{
    composeEmail(paths, text, subject, std::move(done));
}

void DesktopShareSheet::composeEmail(
    const QStringList &paths, const QString &text, const QString &subject, Callback done)
{
    // Every attachment is opened first: a message that silently lacks a file must not go out.
    QList<QDBusUnixFileDescriptor> attachments;
    for (const QString &path : paths) {
        // O_CLOEXEC keeps the descriptor from being inherited by programs started meanwhile.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        // Opening a directory read-only succeeds, so the type is checked as well. When open()
        // fails the second test is skipped, and errno still holds its reason.
        if (fd < 0 || !QFileInfo(path).isFile()) {
            const QString reason = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                          : QStringLiteral("ce n'est pas un fichier");
            // A directory's descriptor is not yet wrapped in an object that would close it.
            if (fd >= 0)
                ::close(fd);
            later(std::move(done), failed(QStringLiteral("Fichier illisible: %1 (%2)").arg(path, reason)));
            return;
        }
        // The descriptor object keeps a duplicate.
        attachments.append(QDBusUnixFileDescriptor(fd));
        ::close(fd);
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool canPassFiles
        = paths.isEmpty() || bus.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing);
    // Decided before the portal is asked: without a bus, or with files that the bus cannot carry,
    // only the mail program remains. It gets the paths, not the descriptors.
    if (!bus.isConnected() || !canPassFiles) {
        runEmailProgram(paths, text, subject, std::move(done));
        return;
    }

    QVariantMap options;
    if (!subject.isEmpty())
        options.insert(QStringLiteral("subject"), subject);
    if (!text.isEmpty())
        options.insert(QStringLiteral("body"), text);
    PortalRequest::registerTypes();
    if (!attachments.isEmpty())
        options.insert(QStringLiteral("attachment_fds"), QVariant::fromValue(attachments));
    // Becomes null when the sheet, which owns m_context, is destroyed. The handler below checks it
    // before touching m_emailProgram or calling a method of the sheet.
    QPointer<QObject> context(&m_context);
    PortalRequest::start(QStringLiteral("org.freedesktop.portal.Email"), QStringLiteral("ComposeEmail"),
        {QString()}, options,
        [this, context, paths, text, subject, done = std::move(done)](PortalRequest::Outcome outcome) mutable {
            // Only a failed request goes on to the mail program. A cancelled one is reported as
            // such, since a second compose window would override the expert's choice.
            switch (outcome.kind) {
            case PortalRequest::Outcome::Kind::answered:
                done(Result());
                return;
            case PortalRequest::Outcome::Kind::cancelled:
                done(cancelled());
                return;
            case PortalRequest::Outcome::Kind::failed:
                // Once the sheet is gone there is no fallback, and the callback is not called.
                if (!context)
                    return;
                DiagnosticLine::write(QStringLiteral("ℹ️ Portail e-mail indisponible (%1), essai de %2")
                                          .arg(outcome.errorMessage, m_emailProgram));
                runEmailProgram(paths, text, subject, std::move(done));
                return;
            }
        });
}

void DesktopShareSheet::runEmailProgram(
    const QStringList &paths, const QString &text, const QString &subject, Callback done)
{
    // Arguments one by one, never through a shell: a subject or a file name cannot run anything.
    QStringList arguments{QStringLiteral("--utf8")};
    if (!subject.isEmpty())
        arguments << QStringLiteral("--subject") << subject;
    if (!text.isEmpty())
        arguments << QStringLiteral("--body") << text;
    // Absolute paths do not depend on the mail program's working directory.
    for (const QString &path : paths)
        arguments << QStringLiteral("--attach") << QFileInfo(path).absoluteFilePath();
    // Success only means that the program started: it runs detached, and whether the message is
    // sent is not known here.
    if (!QProcess::startDetached(m_emailProgram, arguments)) {
        later(std::move(done), failed(QStringLiteral("Aucun programme de messagerie disponible (%1)").arg(m_emailProgram)));
        return;
    }
    later(std::move(done), Result());
}

void DesktopShareSheet::saveCopyAs(const QString &path, Callback done)
{
    const QFileInfo source(path);
    // Checked before the dialog opens, so the expert is not asked for a place for a file that does
    // not exist.
    if (!source.isFile()) {
        later(std::move(done), failed(QStringLiteral("Fichier introuvable: %1").arg(path)));
        return;
    }
    const QVariantMap options{{QStringLiteral("current_name"), source.fileName()},
        {QStringLiteral("modal"), true}};
    // The handler captures the source as an absolute path and nothing of the sheet, so the save
    // can finish after the sheet is destroyed.
    PortalRequest::start(QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("SaveFile"),
        {QString(), QStringLiteral("Enregistrer une copie")}, options,
        [source = source.absoluteFilePath(), done = std::move(done)](PortalRequest::Outcome outcome) mutable {
            if (outcome.kind == PortalRequest::Outcome::Kind::cancelled) {
                done(cancelled());
                return;
            }
            if (outcome.kind == PortalRequest::Outcome::Kind::failed) {
                done(failed(QStringLiteral("Sélecteur de fichiers indisponible: %1").arg(outcome.errorMessage)));
                return;
            }
            const QStringList uris = outcome.results.value(QStringLiteral("uris")).toStringList();
            // An answer without any URI gives an empty URL, which fails the local-file test below
            // just as a remote location does.
            const QUrl target = uris.isEmpty() ? QUrl() : QUrl(uris.first());
            if (!target.isLocalFile()) {
                done(failed(QStringLiteral("Emplacement non pris en charge: %1").arg(target.toString())));
                return;
            }
            // The copy runs on a worker: an archive can be large. Its answer comes back to this thread.
            const QString targetPath = target.toLocalFile();
            // The application object receives the worker's answer, so delivery does not depend on
            // the sheet either.
            QObject *home = QCoreApplication::instance();
            QThreadPool::globalInstance()->start([source, targetPath, home, done = std::move(done)]() mutable {
                Result result;
                // A returned reason means failure; no value means the copy is in place, and its
                // path is reported to the caller.
                if (const std::optional<QString> failure = copyDurably(source, targetPath))
                    result = failed(QStringLiteral("Copie impossible vers %1: %2").arg(targetPath, *failure));
                else
                    result.path = targetPath;
                QMetaObject::invokeMethod(
                    home, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
            });
        });
}

void DesktopShareSheet::showInFileManager(const QStringList &paths, Callback done)
{
    if (paths.isEmpty()) {
        later(std::move(done), failed(QStringLiteral("Aucun fichier à montrer")));
        return;
    }
    QStringList uris;
    for (const QString &path : paths)
        uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    // The fallback opens one folder, that of the first path, even when the files lie in several.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath());

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Holds its own copy of the folder, so it can run after this method has returned, from the
    // queue or from the reply handler.
    auto openFolder = [folder](Callback finish) {
        if (QDesktopServices::openUrl(folder))
            finish(Result());
        else
            finish(failed(QStringLiteral("Impossible d'ouvrir le dossier %1").arg(folder.toLocalFile())));
    };
    if (!bus.isConnected()) {
        // Queued rather than run directly, so that the callback comes after this method has
        // returned, as with later().
        QMetaObject::invokeMethod(
            &m_context, [openFolder, done = std::move(done)]() mutable { openFolder(std::move(done)); },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage show = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    show << uris << QString();
    // m_context owns the watcher: destroying the sheet while the call is pending drops the reply,
    // and the callback is not called.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(show, kFileManagerTimeoutMs), &m_context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context,
        [openFolder, done = std::move(done)](QDBusPendingCallWatcher *pending) mutable {
            pending->deleteLater();
            const QDBusPendingReply<> reply = *pending;
            // A missing service, a refusal and a timeout all arrive here as errors and lead to the
            // folder being opened.
            if (!reply.isError()) {
                done(Result());
                return;
            }
            DiagnosticLine::write(QStringLiteral("ℹ️ Gestionnaire de fichiers indisponible (%1), ouverture du dossier")
                                      .arg(reply.error().message()));
            openFolder(std::move(done));
        });
}
