/*
 * Checks the JSON preference store against real files in temporary folders, and the counter that
 * announces saved settings. The store tests write through one object and read through it or a
 * second one on the same path, which separates what is on disk from what is in memory. Damaged
 * files, blocked folders and a full disk are covered too: a failed write must return false and
 * leave the readable values unchanged. The settings counter is a shared singleton, so its test
 * measures differences.
 */
#include "app/services/settings_bus.h"
#include "platform/qt/json_preference_store.h"
#include "tests/support/isolated_home.h"
#include "tests/support/tmpfs_mount.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestPreferences : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typedValuesRoundTrip()
    {
        QTemporaryDir dir;
        // The folder "sub" does not exist yet, so the first write has to create it.
        const QString path = dir.filePath(QStringLiteral("sub/preferences.json"));
        JsonPreferenceStore store(path);
        QVERIFY(!store.contains(QStringLiteral("initiales")));
        QCOMPARE(store.getString(QStringLiteral("initiales")), std::nullopt);

        // The blanks are part of the value: the store must give them back untrimmed.
        QVERIFY(store.setString(QStringLiteral("initiales"), QStringLiteral("  JD ")));
        QVERIFY(store.setBool(QStringLiteral("enable_gps"), false));
        QVERIFY(store.setInt(QStringLiteral("cleanup_days"), 45));
        QCOMPARE(store.getString(QStringLiteral("initiales")), QStringLiteral("  JD "));
        QCOMPARE(store.getBool(QStringLiteral("enable_gps")), false);
        QCOMPARE(store.getInt(QStringLiteral("cleanup_days")), 45);

        // A key read as another type gives no value.
        QCOMPARE(store.getInt(QStringLiteral("initiales")), std::nullopt);
        QCOMPARE(store.getBool(QStringLiteral("cleanup_days")), std::nullopt);
        QCOMPARE(store.getString(QStringLiteral("enable_gps")), std::nullopt);

        // The removal is checked here in memory and below through a new store, so it must have
        // reached the file.
        QVERIFY(store.remove(QStringLiteral("initiales")));
        QVERIFY(!store.contains(QStringLiteral("initiales")));

        // A fresh store on the same file (the next start) reads the same values.
        JsonPreferenceStore next(path);
        QCOMPARE(next.getInt(QStringLiteral("cleanup_days")), 45);
        QCOMPARE(next.getBool(QStringLiteral("enable_gps")), false);
        QVERIFY(!next.contains(QStringLiteral("initiales")));
    }

    void writesReplaceTheFileWholeAndOtherWritersAreSeen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        JsonPreferenceStore ui(path);
        // Both stores are opened before the file exists, so neither can pass by having loaded the
        // final content at the start.
        JsonPreferenceStore task(path); // another process's view of the same file
        QVERIFY(ui.setString(QStringLiteral("region"), QStringLiteral("idf")));
        QCOMPARE(task.getString(QStringLiteral("region")), QStringLiteral("idf"));
        QVERIFY(
            task.setString(QStringLiteral("cleanup_last_run"), QStringLiteral("2024-03-15T14:30:05.000")));
        QVERIFY(ui.setBool(QStringLiteral("api_retry"), true));
        // The UI's write kept the other writer's key: it re-read the file before rewriting it.
        QCOMPARE(ui.getString(QStringLiteral("cleanup_last_run")), QStringLiteral("2024-03-15T14:30:05.000"));
        // Hidden files are listed as well, so a temporary file left over from a rewrite would be
        // noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("preferences.json")});
    }

    void unreadableFileGivesDefaultsAndIsReplacedOnWrite()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The closing brace is missing, so the text is not valid JSON even though the region could
        // be made out.
        file.write("{\"region\": \"idf\""); // cut short
        file.close();
        JsonPreferenceStore store(path);
        QCOMPARE(store.getString(QStringLiteral("region")), std::nullopt);
        // A damaged file must not block saving: the write succeeds, and a new store can read the
        // result.
        QVERIFY(store.setString(QStringLiteral("initiales"), QStringLiteral("AB")));
        JsonPreferenceStore next(path);
        QCOMPARE(next.getString(QStringLiteral("initiales")), QStringLiteral("AB"));
    }

    void failedWriteIsReportedAndNotCached()
    {
        QTemporaryDir dir;
        // The configuration folder's place is taken by a file: nothing can be written there.
        QFile blocker(dir.filePath(QStringLiteral("config")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // "config" is a regular file, so no folder of that name can be created and the write must
        // fail.
        JsonPreferenceStore store(dir.filePath(QStringLiteral("config/preferences.json")));
        QVERIFY(!store.setInt(QStringLiteral("cleanup_days"), 60));
        // Had the value been cached before the write, 60 would be returned here although it was
        // never stored.
        QCOMPARE(store.getInt(QStringLiteral("cleanup_days")), std::nullopt);
    }

    // On a full disk every kind of write fails and the former file stays as it was, with no temporary
    // beside it; the values read are still the stored ones.
    void fullDiskKeepsTheFormerFile()
    {
        QTemporaryDir dir;
        TmpfsMount disk(dir.filePath(QStringLiteral("config")));
        // Without a mounted disk of limited size the condition cannot be produced, so the test is
        // skipped and not failed.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QString path = disk.folder() + QStringLiteral("/preferences.json");
        JsonPreferenceStore store(path);
        QVERIFY(store.setString(QStringLiteral("initiales"), QStringLiteral("JD")));
        QVERIFY(store.setInt(QStringLiteral("cleanup_days"), 30));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes are taken before the disk is filled, for an exact comparison after the failed
        // writes.
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(disk.fill());

        QVERIFY(!store.setString(QStringLiteral("initiales"), QStringLiteral("AB")));
        QVERIFY(!store.setBool(QStringLiteral("enable_gps"), false));
        QVERIFY(!store.setInt(QStringLiteral("cleanup_days"), 60));
        // Removing a key rewrites the file too, so it needs space and must fail like the others.
        QVERIFY(!store.remove(QStringLiteral("initiales")));

        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // The .filler file comes from filling the disk; beside it just the preferences may remain.
        QCOMPARE(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{QStringLiteral(".filler"), QStringLiteral("preferences.json")}));
        QCOMPARE(store.getString(QStringLiteral("initiales")), QStringLiteral("JD"));
        QCOMPARE(store.getInt(QStringLiteral("cleanup_days")), 30);
        QVERIFY(!store.contains(QStringLiteral("enable_gps")));
        // A new store has no memory of earlier values, so this 30 comes from the file.
        QCOMPARE(JsonPreferenceStore(path).getInt(QStringLiteral("cleanup_days")), 30);
    }

    void settingsRevisionCountsSaves()
    {
        SettingsBus &bus = SettingsBus::instance();
        QSignalSpy spy(&bus, &SettingsBus::settingsRevisionChanged);
        // The instance is shared within the process, so the starting value is read and not assumed
        // to be zero.
        const int before = bus.settingsRevision();
        bus.bumpSettingsRevision();
        bus.bumpSettingsRevision();
        QCOMPARE(bus.settingsRevision(), before + 2);
        QCOMPARE(spy.count(), 2);
        // The signal carries the new revision: the second one must report the value after both
        // saves.
        QCOMPARE(spy.at(1).at(0).toInt(), before + 2);
    }
};

ZENTOVA_TEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
