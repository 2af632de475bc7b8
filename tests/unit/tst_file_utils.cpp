// The file helpers under the store's rewrites: the per-file lock, and the temporary-then-rename rewrite of
// a photo when the disk is full or the rename fails.

#include "app/utils/app_exception.h"
#include "app/utils/file_lock.h"
#include "app/utils/file_replace.h"
#include "tests/support/isolated_home.h"
#include "tests/support/tmpfs_mount.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// The message of the AppException that `action` throws, or "<no failure>".
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const AppException &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), qPrintable(path));
}

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestFileUtils : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A lock that cannot be taken fails instead of letting its holder go on unlocked.
    void lockThatCannotBeTakenThrows_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("folder missing") << "missing/session_refresh.lock";
        QTest::newRow("path is a folder") << "folder";
        QTest::newRow("a file in place of the folder") << "file/session_refresh.lock";
    }
    void lockThatCannotBeTakenThrows()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        writeFile(dir.filePath(QStringLiteral("file")), "x");
        const QString path = dir.filePath(relative);
        const QString failure = failureOf([&] { const FileLock lock(path); });
        QVERIFY2(
            failure.startsWith(QStringLiteral("Verrou impossible à prendre: ") + path + QStringLiteral(" (")),
            qPrintable(failure));
    }

    // A photo rewrite on a full disk fails, keeps the photo as it was and leaves no temporary behind.
    void fullDiskLeavesThePhotoAndNoTemporary_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("date burnt in") << ".tmp";
        QTest::newRow("EXIF rewrite") << ".exiftmp";
    }
    void fullDiskLeavesThePhotoAndNoTemporary()
    {
        QFETCH(QString, suffix);
        QTemporaryDir dir;
        TmpfsMount disk(dir.filePath(QStringLiteral("store")));
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QString photo = disk.folder() + QStringLiteral("/Keltrix.20240101100000.D.jpg");
        const QByteArray original("\xFF\xD8 original \xFF\xD9");
        writeFile(photo, original);
        QVERIFY(disk.fill());

        const QString temporary = photo + suffix;
        const QString failure = failureOf([&] {
            FileReplace::writeFlushed(temporary, QByteArray(64 * 1024, 'n'));
            FileReplace::replace(temporary, photo);
        });
        QVERIFY2(
            failure.startsWith(QStringLiteral("Écriture impossible: ") + temporary), qPrintable(failure));
        QCOMPARE(readFile(photo), original);
        QCOMPARE(entriesOf(disk.folder()),
            (QStringList{QStringLiteral(".filler"), QStringLiteral("Keltrix.20240101100000.D.jpg")}));

        // With room again the same rewrite goes through.
        disk.release();
        FileReplace::writeFlushed(temporary, "rewritten");
        FileReplace::replace(temporary, photo);
        QCOMPARE(readFile(photo), QByteArray("rewritten"));
        QCOMPARE(entriesOf(disk.folder()), QStringList{QStringLiteral("Keltrix.20240101100000.D.jpg")});
    }

    // A rename that fails (the photo's place is now a folder) takes the temporary away and nothing else.
    void failedRenameRemovesTheTemporaryOnly()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Keltrix.20240101100000.D.jpg"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        const QString temporary = target + QStringLiteral(".tmp");
        FileReplace::writeFlushed(temporary, "new");
        const QString failure = failureOf([&] { FileReplace::replace(temporary, target); });
        QVERIFY2(
            failure.startsWith(QStringLiteral("Remplacement impossible: ") + target), qPrintable(failure));
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("Keltrix.20240101100000.D.jpg")});
        QCOMPARE(entriesOf(target), QStringList{QStringLiteral("inside")});
    }
};

ZENTOVA_TEST_MAIN(TestFileUtils)
#include "tst_file_utils.moc"
