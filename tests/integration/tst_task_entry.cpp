// `photos_zentova --task NAME`: the unattended jobs run without a window and beside a running instance,
// the exit code tells whether the job got through, the journal says why, a stop signal ends the job
// cleanly, and a run removes what a killed one left behind.

#include "app/services/preference_keys.h"
#include "app/services/storage_service.h"
#include "app/utils/image_codec.h"
#include "platform/qt/json_preference_store.h"
#include "platform/qt/keychain_secure_store.h"
#include "tests/support/isolated_home.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/stop_process.h"
#include "tests/support/wait_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// ZENTOVA_HOST_EXE must be defined by the build as a string literal, since QStringLiteral accepts
// nothing else.
const QString kHostExe = QStringLiteral(ZENTOVA_HOST_EXE);
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
// Ends at the colon because the reason that follows varies; tests look for this prefix with
// contains().
const QString kNoKeyring
    = QStringLiteral("[BackgroundUpload] Trousseau de cles verrouille ou injoignable, jetons illisibles: ");

// Environment for every host process started here. It copies the test's own variables, so the XDG
// folders and home of the test also apply to the child, then overrides what must differ.
QProcessEnvironment environment(
    const QString &runtimeDir, const QString &bus = QStringLiteral("unix:path=/nonexistent"))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // By default no session bus: the secure store cannot be reached.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    // QT_QPA_PLATFORM already keeps Qt off the screen; without DISPLAY, other libraries in the
    // child find no X server either.
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

// A session bus and a Secret Service (gnome-keyring) of this test's own, so that locking the keyring or
// storing tokens never touches a keyring other tests use. The test process's own secure-store calls go to it.
class PrivateKeyring {
public:
    // The keyring daemon is a client of the bus, so it is stopped first and the bus after it.
    ~PrivateKeyring()
    {
        stopProcess(m_keyring);
        stopProcess(m_bus);
    }

    // Brings up the bus, then the keyring on it, and returns once the Secret Service name is
    // owned. On the first step that fails it returns false with the reason in *error, which must
    // not be null; what was already started is left to the destructor.
    bool start(QString *error)
    {
        // --nofork keeps the daemon a direct child that the destructor can stop; --print-address=1
        // writes the generated address to standard output, where it is read below.
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        // Being started is not enough: the address exists only once the bus listens. Waiting for a
        // whole line avoids reading a truncated address.
        if (!m_bus.waitForStarted(10000) || !QTest::qWaitFor([this] { return m_bus.canReadLine(); }, 30000)) {
            *error = QStringLiteral("dbus-daemon ne démarre pas");
            return false;
        }
        // The line ends with a newline that would otherwise become part of the address.
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        // gnome-keyring keeps its files in "keyrings" under XDG_DATA_HOME, so this puts them in
        // the temporary folder rather than in the user's data.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        env.remove(QStringLiteral("DISPLAY"));
        QDir().mkpath(m_data.filePath(QStringLiteral("keyrings")));
        m_keyring.setProcessEnvironment(env);
        m_keyring.start(
            QStringLiteral("gnome-keyring-daemon"), {"--foreground", "--unlock", "--components=secrets"});
        if (!m_keyring.waitForStarted(10000)) {
            *error = QStringLiteral("gnome-keyring-daemon ne démarre pas");
            return false;
        }
        // With --unlock the daemon reads the keyring password from standard input up to end of
        // file, hence the channel is closed right after the write.
        m_keyring.write("zentova-test");
        m_keyring.closeWriteChannel();
        QDBusConnection bus = connection();
        // A running daemon has not necessarily claimed its bus name yet. Calls made before that
        // would find no Secret Service, so the name is polled for up to 30 s.
        if (!bus.isConnected()
            || !QTest::qWaitFor(
                [&bus] { return bus.interface()->isServiceRegistered(kSecrets).value(); }, 30000)) {
            *error = QStringLiteral("le Secret Service ne répond pas sur ") + m_address;
            return false;
        }
        // The secure-store calls of this process go to the private bus from now on.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        return true;
    }

    QString address() const { return m_address; }

    // Turns the asynchronous write into a blocking one: the event loop runs until the callback has
    // filled `ok`. True means the store answered in time and accepted the value.
    bool store(const QString &key, const QString &value)
    {
        KeychainSecureStore store(QStringLiteral("photos_zentova"));
        // Empty means no answer yet, which a plain bool could not tell from a refused write.
        std::optional<bool> ok;
        store.write(key, value, [&ok](SecureStore::Result result) { ok = result.ok; });
        return QTest::qWaitFor([&ok] { return ok.has_value(); }, 30000) && *ok;
    }

    // Locks the collection behind the "default" alias by talking to the Secret Service directly.
    // It works in two calls: ReadAlias turns the alias into an object path, then Lock receives
    // that path.
    bool lock()
    {
        QDBusConnection bus = connection();
        QDBusMessage alias
            = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
        alias << QStringLiteral("default");
        const QDBusMessage collection = bus.call(alias);
        if (collection.type() != QDBusMessage::ReplyMessage)
            return false;
        const QDBusObjectPath path = collection.arguments().value(0).value<QDBusObjectPath>();
        QDBusMessage lock
            = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        // Lock takes an array of object paths, so even a single collection is wrapped in a list.
        lock << QVariant::fromValue(QList<QDBusObjectPath>{path});
        // The Secret Service answers "/" when the alias points to no collection; Lock is then not
        // called and the result is false.
        return path.path() != QLatin1String("/") && bus.call(lock).type() == QDBusMessage::ReplyMessage;
    }

private:
    // Needs m_address, so it is useful only after start() has read it. Qt keeps connections by
    // name: the first call opens this one and later calls get the same one back.
    QDBusConnection connection() const
    {
        return QDBusConnection::connectToBus(m_address, QStringLiteral("zentova-private-keyring"));
    }

    QProcess m_bus;
    QProcess m_keyring;
    // Removed when the members are destroyed, which is after the destructor body has stopped the
    // daemon that writes here.
    QTemporaryDir m_data;
    QString m_address;
};

} // namespace

// Most tests seed a token and a photo, run the real program as a child process, then judge it from
// outside: exit code, merged output, requests the scripted server received and files left on disk.
// QtTest runs the slots in declaration order, and they share the preferences, the keyring and the
// private folder, so a new test must leave these usable for the next.
class TestTaskEntry : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // XDG_RUNTIME_DIR of the child processes. tasks() also watches it to learn that the running
    // instance is up.
    QString m_runtime;
    QString m_temp; // the tasks' shared temporary folder (TMPDIR), where they must leave nothing
    QString m_private; // the program's private temporary folder, where each run prepares its copies
    std::unique_ptr<JsonPreferenceStore> m_prefs;
    PrivateKeyring m_keyring;

    // Photo tree with one subfolder per dossier; a sent photo is found in the "_sent" folder of
    // its dossier.
    QString root() const { return QDir::homePath() + QStringLiteral("/Documents/photos_pexaro"); }

    // Returns the bare file name, not the path. The timestamp is fixed, so the name depends on the
    // dossier alone, and a second call for the same dossier overwrites the first photo.
    QString addPhoto(const QString &dossier)
    {
        const QString dir = root() + QLatin1Char('/') + dossier;
        QDir().mkpath(dir);
        const QString name = QStringLiteral("Keltrix.20241215093000.") + dossier + QStringLiteral(".jpg");
        const QByteArray bytes = ImageCodec::encode(Picture::blank(64, 48), 90);
        QFile file(dir + QLatin1Char('/') + name);
        // QVERIFY returns without a value and cannot be used in a function returning a string, so
        // a failed or short write aborts the test program.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write photo");
        return name;
    }

    // Gives names relative to m_private, which is what the tests compare and look up in the
    // output.
    QStringList copyFolders() const
    {
        return QDir(m_private).entryList({QStringLiteral("work_upload_*")}, QDir::Dirs | QDir::Hidden);
    }

    // Starts a task against the private keyring, its photos sent to `server`.
    void startTask(QProcess &task, const ScriptedHttpServer &server)
    {
        // Each test has a server with its own address, so the preference is written before every
        // start; a task launched earlier could read the address of a previous server.
        m_prefs->setString(PrefKeys::apiUrl, server.base() + QStringLiteral("/v1/mobile"));
        QProcessEnvironment env = environment(m_runtime, m_keyring.address());
        env.insert(QStringLiteral("TMPDIR"), m_temp);
        task.setProcessEnvironment(env);
        // Both streams end up in one buffer, so finish() sees a journal line whichever one it was
        // written to.
        task.setProcessChannelMode(QProcess::MergedChannels);
        task.start(kHostExe, {QStringLiteral("--task"), QStringLiteral("periodic_upload")});
    }

    // Starts a task whose upload `server` never answers; true once its request arrived or the task ended.
    bool startTaskUntilFirstRequest(QProcess &task, ScriptedHttpServer &server)
    {
        // Set before the task starts, so that the first request already goes unanswered and the
        // upload stays in flight.
        server.fallback.silent = true;
        startTask(task, server);
        // A task that ended early also gives true, which spares the full two minutes; callers
        // therefore check the request count next.
        return QTest::qWaitFor(
            [&] { return server.requests.size() == 1 || task.state() == QProcess::NotRunning; }, 120000);
    }

    // Output and exit code of a task, once it ended; the event loop runs meanwhile (the scripted server
    // answers from it).
    static std::pair<QString, int> finish(QProcess &task)
    {
        // waitForFinished() would block the event loop, the scripted server could not answer, and
        // the task would wait on it.
        if (!QTest::qWaitFor([&task] { return task.state() == QProcess::NotRunning; }, 120000))
            return {QStringLiteral("still running"), -1};
        const QString output = QString::fromUtf8(task.readAll());
        // The exit code means nothing after a death by signal, so that case becomes -1, distinct
        // from the 0 and 1 the tests expect of a normal end.
        return {output, task.exitStatus() == QProcess::NormalExit ? task.exitCode() : -1};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_runtime = m_dir.filePath(QStringLiteral("run"));
        m_temp = m_dir.filePath(QStringLiteral("tmp"));
        // Must match the folder the host derives from the same XDG_CACHE_HOME, which it inherits
        // through environment().
        m_private = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Zentova/photos_zentova/tmp");
        QDir().mkpath(m_runtime);
        QDir().mkpath(m_temp);
        // The XDG specification requires the runtime folder to be accessible to its owner only,
        // mode 0700.
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The host's own preference file (its organisation and application names).
        m_prefs = std::make_unique<JsonPreferenceStore>(qEnvironmentVariable("XDG_CONFIG_HOME")
            + QStringLiteral("/Zentova/photos_zentova/preferences.json"));
        // Both cleanup rows of tasks() expect the journal line for a disabled cleanup, which
        // depends on this value.
        QVERIFY(m_prefs->setBool(PrefKeys::cleanupEnabled, false));
        QVERIFY(m_prefs->setString(PrefKeys::region, QStringLiteral("idf")));
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
    }

    // Runs before each test and each data row, so a count such as "1 photos envoyees" can only
    // come from the photo the test itself added.
    void init() { QDir(root()).removeRecursively(); }

    void tasks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("cleanup") << QStringList{"--task", "background_cleanup_task"} << 0
                                 << QStringList{"[BackgroundUpload] Nettoyage auto desactive"};
        QTest::newRow("name joined to the option")
            << QStringList{"--task=background_cleanup_task"} << 0
            << QStringList{"[BackgroundUpload] Nettoyage auto desactive"};
        // No photo is waiting here, and the three counts are 0, yet the exit code must be 1:
        // unreadable tokens fail the run by themselves.
        QTest::newRow("upload without a reachable secure store")
            << QStringList{"--task", "periodic_upload"} << 1
            << QStringList{kNoKeyring, "[BackgroundUpload] Bilan: 0 photos envoyees, 0 en echec, 0 ignorees"};
    }
    void tasks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);

        // An instance of the program is running: the task runs all the same.
        QProcess primary;
        primary.setProcessEnvironment(environment(m_runtime));
        primary.start(kHostExe, {});
        QVERIFY(primary.waitForStarted());
        // An entry in the runtime folder is taken as the sign that the instance is up.
        // QDir::System is needed because QDir lists sockets only with that flag.
        QVERIFY(QTest::qWaitFor(
            [&] { return !QDir(m_runtime).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); },
            20000));

        QProcess task;
        task.setProcessEnvironment(environment(m_runtime));
        task.setProcessChannelMode(QProcess::MergedChannels);
        task.start(kHostExe, arguments);
        // Blocking is fine here, unlike in finish(): no scripted server has to answer from this
        // process.
        QVERIFY(task.waitForFinished(60000));
        const QString output = QString::fromUtf8(task.readAll());
        QCOMPARE(task.exitStatus(), QProcess::NormalExit);
        QVERIFY2(task.exitCode() == exitCode, qPrintable(output));
        for (const QString &line : lines)
            QVERIFY2(output.contains(line), qPrintable(output));
        // An unreachable store must not be reported as a missing token, which would point the
        // reader to the wrong cause.
        QVERIFY2(!output.contains(QStringLiteral("Token manquant")), qPrintable(output));
        // The task must neither take over from the running instance nor end it.
        QCOMPARE(primary.state(), QProcess::Running);
        primary.kill();
        primary.waitForFinished(5000);
    }

    // systemd stops a unit with SIGTERM, a terminal with SIGINT: the request in flight is given up, the
    // photos keep their status, the prepared copies go and the run fails.
    void stopSignalEndsTheRunCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
    }
    void stopSignalEndsTheRunCleanly()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
        // Without a readable token the run would end before any request, and there would be
        // nothing in flight to interrupt.
        QVERIFY(m_keyring.store(QStringLiteral("kc_access_token"), QStringLiteral("tok-task")));
        const QString photo = addPhoto(QStringLiteral("T1"));
        // "avant" serves as a marker: had the interrupted run recorded a result for the photo, the
        // message read back at the end would differ.
        waitTask(StorageService::setFileStatus(
            QStringLiteral("T1"), photo, QStringLiteral("failed_retryable"), QStringLiteral("avant")));
        ScriptedHttpServer server;
        QProcess task;
        QVERIFY(startTaskUntilFirstRequest(task, server));
        QCOMPARE(server.requests.size(), 1);
        // Shows that a copy folder exists at the moment of the signal; otherwise finding none
        // afterwards would prove nothing.
        QCOMPARE(copyFolders().size(), 1);
        QCOMPARE(::kill(pid_t(task.processId()), signal), 0);
        const auto [output, code] = finish(task);

        // Exactly 1 is required: a process killed by the signal's default action would give -1
        // from finish().
        QVERIFY2(code == 1, qPrintable(output));
        QVERIFY2(
            output.contains(QStringLiteral("Signal ") + name + QStringLiteral(" reçu")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("[BackgroundUpload] Envoi interrompu : arret demande")),
            qPrintable(output));
        QVERIFY2(output.contains(
                     QStringLiteral("[BackgroundUpload] Bilan: 0 photos envoyees, 0 en echec, 0 ignorees")),
            qPrintable(output));
        QCOMPARE(copyFolders(), QStringList{});
        QVERIFY(QDir(m_temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        // Still the one request from before the signal, so the upload was not tried again on the
        // way out.
        QCOMPARE(server.requests.size(), 1);
        const auto status = waitTask(StorageService::getFileStatus(QStringLiteral("T1"), photo));
        QVERIFY(status && (*status)["message"] == "avant");
        QVERIFY(QFile::exists(root() + QStringLiteral("/T1/") + photo));
    }

    // A run killed outright (SIGKILL, power cut) leaves its copies; the next run removes them and sends
    // the photo. A folder whose run still holds its lock stays.
    void killedRunLeftoversGoWithTheNextRun()
    {
        QVERIFY(m_keyring.store(QStringLiteral("kc_access_token"), QStringLiteral("tok-task")));
        const QString photo = addPhoto(QStringLiteral("T2"));
        ScriptedHttpServer server;
        QProcess task;
        QVERIFY(startTaskUntilFirstRequest(task, server));
        QCOMPARE(server.requests.size(), 1);
        task.kill();
        // -1 confirms that the task died from the kill and had no chance to tidy up.
        QVERIFY(finish(task).second == -1);
        const QStringList left = copyFolders();
        QCOMPARE(left.size(), 1);

        // Imitates the folder of another run in progress: its name fits the work_upload_ pattern,
        // and the test itself holds the lock on its .owner file.
        const QString live = m_private + QStringLiteral("/work_upload_live");
        QDir().mkpath(live);
        // An flock lasts as long as any copy of its descriptor is open; O_CLOEXEC keeps the
        // program started next from holding one.
        const int held = ::open(QFile::encodeName(live + QStringLiteral("/.owner")).constData(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // LOCK_NB makes a lock that is already taken fail the test at once instead of hanging it.
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);

        ScriptedHttpServer answering;
        QProcess next;
        startTask(next, answering);
        // The lock has to be held until the task has ended; closing the descriptor earlier would
        // make the folder look abandoned.
        const auto [output, code] = finish(next);
        ::close(held);
        QVERIFY2(code == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Copies d'un envoi interrompu supprimees: ") + left.first()),
            qPrintable(output));
        QVERIFY2(output.contains(
                     QStringLiteral("[BackgroundUpload] Bilan: 1 photos envoyees, 0 en echec, 0 ignorees")),
            qPrintable(output));
        // The killed run's folder and the new run's own are both gone, and only the locked one
        // remains.
        QCOMPARE(copyFolders(), QStringList{QStringLiteral("work_upload_live")});
        QVERIFY(QFile::exists(root() + QStringLiteral("/T2/_sent/") + photo));
        // init() clears only the photo tree, so this folder would otherwise stay and be counted by
        // any later use of copyFolders().
        QDir(live).removeRecursively();
    }

    // Last: the keyring stays locked. Locked tokens are not missing tokens; an empty keyring is.
    void lockedKeyringIsNamed()
    {
        ScriptedHttpServer server;
        addPhoto(QStringLiteral("T3"));
        QProcess empty;
        // Overwrites the token that earlier tests left in the shared keyring.
        QVERIFY(m_keyring.store(QStringLiteral("kc_access_token"), QString()));
        startTask(empty, server);
        const auto [emptyOutput, emptyCode] = finish(empty);
        // Both halves of this test exit with 1, so only the journal text tells the two causes
        // apart.
        QVERIFY2(emptyCode == 1
                && emptyOutput.contains(QStringLiteral("[BackgroundUpload] Token manquant ou expire")),
            qPrintable(emptyOutput));

        QVERIFY(m_keyring.store(QStringLiteral("kc_access_token"), QStringLiteral("tok-task")));
        // Comes after the store, since a locked collection cannot take a new token; the task then
        // faces a token that exists but cannot be read.
        QVERIFY(m_keyring.lock());
        QProcess locked;
        startTask(locked, server);
        const auto [output, code] = finish(locked);
        QVERIFY2(code == 1, qPrintable(output));
        QVERIFY2(output.contains(kNoKeyring), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("Token manquant")), qPrintable(output));
        QVERIFY2(output.contains(
                     QStringLiteral("[BackgroundUpload] Bilan: 0 photos envoyees, 0 en echec, 0 ignorees")),
            qPrintable(output));
        // One server covers both runs: neither may contact it without a usable token, even though
        // a photo is waiting.
        QCOMPARE(server.requests.size(), 0);
    }
};

ZENTOVA_TEST_MAIN(TestTaskEntry)
#include "tst_task_entry.moc"
