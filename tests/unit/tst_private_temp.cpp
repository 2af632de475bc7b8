// The private temporary folder: mode 0700 whatever it was, refused when it is not the user's own folder;
// temporary files inside it; work folders of ended runs removed, those of live runs kept.

#include "app/utils/app_exception.h"
#include "app/utils/private_temp.h"
#include "tests/support/isolated_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString expectedFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tmp");
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AppException &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestPrivateTemp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QDir(expectedFolder()).removeRecursively();
        QFile::remove(expectedFolder());
    }

    void folderIsPrivate_data()
    {
        QTest::addColumn<int>("existing"); // -1: none
        QTest::newRow("created") << -1;
        QTest::newRow("0755 tightened") << 0755;
        QTest::newRow("0777 tightened") << 0777;
        QTest::newRow("0700 kept") << 0700;
    }

    void folderIsPrivate()
    {
        QFETCH(int, existing);
        const QString path = expectedFolder();
        if (existing >= 0) {
            QVERIFY(QDir().mkpath(path));
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existing)), 0);
        }
        QCOMPARE(PrivateTemp::folder(), path);
        QCOMPARE(modeOf(path), mode_t(0700));

        // Files are made inside it, for the user alone, and go with their object.
        QString name;
        {
            const auto file = PrivateTemp::createFile(QStringLiteral("camera_XXXXXX.jpg"));
            name = file->fileName();
            QCOMPARE(QFileInfo(name).absolutePath(), path);
            QVERIFY(QFileInfo(name).fileName().startsWith(QLatin1String("camera_")));
            QVERIFY(name.endsWith(QLatin1String(".jpg")));
            QCOMPARE(modeOf(name), mode_t(0600));
            QVERIFY(file->write("x") == 1);
        }
        QVERIFY(!QFile::exists(name));
    }

    // Never a folder someone else could have prepared: its mode is not changed through a link either.
    void foreignFolderIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("another user's folder") << "owner";
    }

    void foreignFolderIsRefused()
    {
        QFETCH(QString, kind);
        const QString path = expectedFolder();
        QTemporaryDir elsewhere;
        QCOMPARE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755), 0);
        if (kind == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::link(elsewhere.path(), path));
        } else {
            if (::geteuid() != 0)
                QSKIP("changing a folder's owner needs root");
            QVERIFY(QDir().mkpath(path));
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        }
        const QString reason = kind == QLatin1String("link") ? QStringLiteral(" est un lien symbolique")
                                                             : QStringLiteral(" appartient à un autre utilisateur");
        QCOMPARE(failureOf([] { PrivateTemp::folder(); }),
            QStringLiteral("Dossier temporaire privé refusé: ") + path + reason);
        QVERIFY(!failureOf([] { PrivateTemp::WorkFolder run(QStringLiteral("upload")); }).isEmpty());
        QVERIFY(!failureOf([] { PrivateTemp::createFile(QStringLiteral("x_XXXXXX")); }).isEmpty());
        QCOMPARE(modeOf(kind == QLatin1String("link") ? elsewhere.path() : path), mode_t(0755));
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }

    // Work folders of runs that ended without their clean-up (killed, power cut) go; those of a live run, and
    // anything that is not a work folder, stay.
    void leftoversOfEndedRunsAreRemoved()
    {
        const QDir temp(PrivateTemp::folder());
        const auto folder = [&temp](const QString &name, bool owner) {
            const QString path = temp.filePath(name);
            QDir().mkpath(path + QStringLiteral("/0"));
            QFile(path + QStringLiteral("/0/Keltrix.x.jpg")).open(QIODevice::WriteOnly);
            if (owner) // its run held the lock on it; the kernel dropped the lock when the run died
                QFile(path + QStringLiteral("/.owner")).open(QIODevice::WriteOnly);
            return path;
        };
        const QString killed = folder(QStringLiteral("work_upload_killed"), true);
        const QString unclaimedOld = folder(QStringLiteral("work_upload_unclaimedOld"), false);
        const QString unclaimedNew = folder(QStringLiteral("work_upload_unclaimedNew"), false);
        const QString other = folder(QStringLiteral("other_folder"), true);
        QFile(temp.filePath(QStringLiteral("work_file"))).open(QIODevice::WriteOnly);
        // A run that died between creating its folder and claiming it, two hours ago.
        const struct timespec old[2]
            = {{QDateTime::currentSecsSinceEpoch() - 7200, 0}, {QDateTime::currentSecsSinceEpoch() - 7200, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(unclaimedOld).constData(), old, 0), 0);
        // A live run of this very process.
        PrivateTemp::WorkFolder live(QStringLiteral("upload"));
        QFile(live.filePath(QStringLiteral("copy.jpg"))).open(QIODevice::WriteOnly);

        QStringList removed;
        for (const PrivateTemp::WorkFolder::Leftover &leftover : PrivateTemp::WorkFolder::removeLeftovers()) {
            QVERIFY(leftover.removed);
            removed.append(leftover.name);
        }
        removed.sort();
        QCOMPARE(removed, (QStringList{"work_upload_killed", "work_upload_unclaimedOld"}));
        QVERIFY(!QFileInfo::exists(killed));
        QVERIFY(!QFileInfo::exists(unclaimedOld));
        QVERIFY(QFileInfo::exists(live.filePath(QStringLiteral("copy.jpg"))));
        QVERIFY(QFileInfo::exists(unclaimedNew + QStringLiteral("/0/Keltrix.x.jpg")));
        QVERIFY(QFileInfo::exists(other + QStringLiteral("/.owner")));
        QVERIFY(QFileInfo::exists(temp.filePath(QStringLiteral("work_file"))));
    }

    // A run's folder is its own, private, and goes with the run however the run ends.
    void workFolderGoesWithItsRun()
    {
        QString path;
        try {
            PrivateTemp::WorkFolder run(QStringLiteral("upload"));
            path = run.path();
            QCOMPARE(QFileInfo(path).absolutePath(), PrivateTemp::folder());
            QVERIFY(QFileInfo(path).fileName().startsWith(QLatin1String("work_upload_")));
            QCOMPARE(modeOf(path), mode_t(0700));
            QVERIFY(QDir().mkpath(run.filePath(QStringLiteral("0"))));
            QFile(run.filePath(QStringLiteral("0/copy.jpg"))).open(QIODevice::WriteOnly);
            throw AppException(QStringLiteral("échec de l'envoi"));
        } catch (const AppException &) {
        }
        QVERIFY(!path.isEmpty());
        QVERIFY(!QFileInfo::exists(path));
    }
};

ZENTOVA_TEST_MAIN(TestPrivateTemp)
#include "tst_private_temp.moc"
