// `photos_zentova --task NAME`: the unattended jobs run without a window and beside a running instance,
// and the exit code tells whether the job got through.

#include "app/services/preference_keys.h"
#include "platform/qt/json_preference_store.h"
#include "tests/support/isolated_home.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kHostExe = QStringLiteral(ZENTOVA_HOST_EXE);

QProcessEnvironment environment(const QString &runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No session bus: the secure store cannot be reached.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

} // namespace

class TestTaskEntry : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_runtime;

private Q_SLOTS:
    void initTestCase()
    {
        m_runtime = m_dir.filePath(QStringLiteral("run"));
        QDir().mkpath(m_runtime);
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The host's own preference file (its organisation and application names).
        JsonPreferenceStore store(
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Zentova/photos_zentova/preferences.json"));
        QVERIFY(store.setBool(PrefKeys::cleanupEnabled, false));
    }

    void tasks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        QTest::newRow("cleanup") << QStringList{"--task", "background_cleanup_task"} << 0
                                 << "[BackgroundUpload] Nettoyage auto desactive";
        QTest::newRow("upload without a reachable token")
            << QStringList{"--task", "periodic_upload"} << 1 << "[BackgroundUpload] Erreur upload background: ";
    }
    void tasks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, line);

        // An instance of the program is running: the task runs all the same.
        QProcess primary;
        primary.setProcessEnvironment(environment(m_runtime));
        primary.start(kHostExe, {});
        QVERIFY(primary.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return !QDir(m_runtime).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); }, 20000));

        QProcess task;
        task.setProcessEnvironment(environment(m_runtime));
        task.setProcessChannelMode(QProcess::MergedChannels);
        task.start(kHostExe, arguments);
        QVERIFY(task.waitForFinished(60000));
        const QString output = QString::fromUtf8(task.readAll());
        QCOMPARE(task.exitStatus(), QProcess::NormalExit);
        QVERIFY2(task.exitCode() == exitCode, qPrintable(output));
        QVERIFY2(output.contains(line), qPrintable(output));
        QCOMPARE(primary.state(), QProcess::Running);
        primary.kill();
        primary.waitForFinished(5000);
    }
};

ZENTOVA_TEST_MAIN(TestTaskEntry)
#include "tst_task_entry.moc"
