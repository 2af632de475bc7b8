// The desktop adapters against fake desktop services on the session bus: wake lock, sharing, picker,
// file manager; plus the clipboard, sounds without an audio device and the method channels.

#include "platform/method_channel.h"
#include "platform/qt/dbus_wake_lock.h"
#include "platform/qt/desktop_share_sheet.h"
#include "platform/qt/diagnostic_line.h"
#include "platform/qt/gui_clipboard.h"
#include "platform/qt/portal_picture_picker.h"
#include "platform/qt/qt_sound_player.h"
#include "tests/support/fake_desktop_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <optional>

using Answer = FakeDesktopBus::Answer;
using Status = ShareSheet::Result::Status;

// The table columns below hold both enums, and Qt's meta-type system must know them for addColumn
// and QFETCH to carry them.
Q_DECLARE_METATYPE(FakeDesktopBus::Answer)
Q_DECLARE_METATYPE(ShareSheet::Result::Status)

namespace {

// Collects the adapters' diagnostic lines while it lives.
class DiagnosticLines {
public:
    // The sink captures this object and appends to its list, so the object must stay where it is;
    // hence the deleted copy operations below.
    DiagnosticLines()
        : m_id(DiagnosticLine::addSink([this](const QString &line) { m_lines.append(line); }))
    {
    }
    // Ends the registration before the list goes away, so no later line is written into a dead
    // object.
    ~DiagnosticLines() { DiagnosticLine::removeSink(m_id); }
    DiagnosticLines(const DiagnosticLines &) = delete;
    DiagnosticLines &operator=(const DiagnosticLines &) = delete;
    QStringList lines() const { return m_lines; }

private:
    int m_id;
    QStringList m_lines;
};

// Waits until the calls this connection made so far have been answered and their answers handled: the
// bus keeps one connection's messages in order, so a reply to a later round trip comes after them.
void settle(const QString &service)
{
    // The Ping goes to the standard Peer interface, which D-Bus libraries usually serve themselves
    // whatever the path. What counts is that the name is owned, so callers pass one that the fake
    // holds.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        service, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    // The blocking call returns with its own reply; earlier asynchronous answers may still be
    // queued for this thread, and this delivers them.
    QCoreApplication::processEvents();
}

// A missing fixture stops the whole run through qFatal, since QVERIFY can't be used in a function
// that returns a value. The path comes back so that callers can write and name a file in one line.
QString writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write a fixture");
    return path;
}

// An `xdg-email` of our own on PATH that writes its arguments, NUL-separated, to a file.
class FakeEmailProgram {
public:
    // Puts its own folder first on PATH, so a lookup by name finds this script before an installed
    // one. The old entries stay behind it, because the script itself needs tools such as mv.
    explicit FakeEmailProgram(const QTemporaryDir &dir)
        : m_log(dir.filePath(QStringLiteral("xdg-email.args")))
        , m_oldPath(qgetenv("PATH"))
    {
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        const QString script = bin + QStringLiteral("/xdg-email");
        // The log is written under a .part name and then renamed within the same folder, so ran()
        // can't see a half-written file. NUL is the separator because an argument can contain
        // newlines, quotes and spaces but not NUL.
        writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + m_log.toUtf8() + ".part\"\n"
                          "mv \"" + m_log.toUtf8() + ".part\" \"" + m_log.toUtf8() + "\"\n");
        // Without the execute bit the script couldn't be started as a program.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin.toUtf8() + ':' + m_oldPath);
    }
    // Restores PATH for the tests that follow, which run in the same process.
    ~FakeEmailProgram() { qputenv("PATH", m_oldPath); }
    FakeEmailProgram(const FakeEmailProgram &) = delete;
    FakeEmailProgram &operator=(const FakeEmailProgram &) = delete;

    bool ran() const { return QFile::exists(m_log); }
    QStringList arguments() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Each argument is followed by a NUL, so splitting leaves an empty piece at the end: "a",
        // NUL, "b", NUL gives a, b and "". That piece is dropped, and a run without arguments
        // gives an empty list.
        QStringList arguments = QString::fromUtf8(file.readAll()).split(QChar(0));
        arguments.removeLast();
        return arguments;
    }

private:
    QString m_log;
    QByteArray m_oldPath;
};

} // namespace

// The tests share one process and one session bus, so each builds its own FakeDesktopBus and owns
// just the names its case needs; a name left out stands for a service that isn't there.
class TestDesktopFacilities : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wakeLockReleasedOnEveryPath_data();
    void wakeLockReleasedOnEveryPath();
    void wakeLockOneReleasePerHolder();
    void shareFilesThroughEmailPortal_data();
    void shareFilesThroughEmailPortal();
    void shareFallsBackToXdgEmail();
    void shareRefusesUnreadableAttachment();
    void showInFileManager();
    void picturePicker_data();
    void picturePicker();
    void saveCopyAs();
    void clipboardRoundTrip();
    void soundWithoutAudioDeviceAnswersPromptly();
    void methodChannels();
    void methodChannelAnswersFromWorkerThread();

private:
    QTemporaryDir m_dir;
};

void TestDesktopFacilities::wakeLockReleasedOnEveryPath_data()
{
    QTest::addColumn<bool>("portal");
    QTest::addColumn<Answer>("portalAnswer");
    QTest::addColumn<bool>("screenSaver");
    QTest::addColumn<QStringList>("screenSaverPaths");
    QTest::addColumn<Answer>("screenSaverAnswer");
    QTest::addColumn<bool>("releaseBeforeAnswer");
    QTest::addColumn<QString>("expectedInhibitPath");   // where the granted Inhibit was served; empty: none
    QTest::addColumn<QString>("expectedReleaseMember"); // Close or UnInhibit; empty: nothing to release

    // The object paths under which the fake serves the screen saver. The adapter has to find it at
    // either one.
    const QStringList standard{QStringLiteral("/org/freedesktop/ScreenSaver")};
    const QStringList legacy{QStringLiteral("/ScreenSaver")};
    const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    // Where a service is marked absent, its answer column has no effect, as its name is never
    // owned on the bus.
    QTest::newRow("portal grants, released after") << true << Answer::grant << false << standard << Answer::grant
                                                   << false << portalPath << "Close";
    // With hold, the fake keeps its reply back until releaseHeld(), which opens the gap between
    // asking and being granted.
    QTest::newRow("released before the portal answers") << true << Answer::hold << false << standard
                                                        << Answer::grant << true << portalPath << "Close";
    // Both services are present, so this row checks that a refusal, and not just an absent portal,
    // leads on to the screen saver.
    QTest::newRow("portal refuses, screen saver grants") << true << Answer::refuse << true << standard
                                                         << Answer::grant << false << standard.first() << "UnInhibit";
    QTest::newRow("no portal, screen saver at its old path") << false << Answer::grant << true << legacy
                                                             << Answer::grant << false << legacy.first() << "UnInhibit";
    QTest::newRow("released before the screen saver answers") << false << Answer::grant << true << standard
                                                               << Answer::hold << true << standard.first() << "UnInhibit";
    // Two empty strings: no Inhibit is granted, so there is nothing to release, and a diagnostic
    // line is expected instead.
    QTest::newRow("both refuse") << true << Answer::refuse << true << standard << Answer::refuse << false << QString()
                                 << QString();
    QTest::newRow("no service at all") << false << Answer::grant << false << standard << Answer::grant << false
                                       << QString() << QString();
}

void TestDesktopFacilities::wakeLockReleasedOnEveryPath()
{
    QFETCH(bool, portal);
    QFETCH(Answer, portalAnswer);
    QFETCH(bool, screenSaver);
    QFETCH(QStringList, screenSaverPaths);
    QFETCH(Answer, screenSaverAnswer);
    QFETCH(bool, releaseBeforeAnswer);
    QFETCH(QString, expectedInhibitPath);
    QFETCH(QString, expectedReleaseMember);

    FakeDesktopBus fake;
    // The answers are set before the names are owned, so no call can meet the fake's defaults.
    fake.inhibit = portalAnswer;
    fake.screenSaverInhibit = screenSaverAnswer;
    fake.screenSaverPaths = screenSaverPaths;
    // A name that is always there, to settle on.
    QVERIFY(fake.own(QStringLiteral("org.zentova.FakeDesktop")));
    if (portal)
        QVERIFY(fake.own(QLatin1String(FakeDesktopBus::kPortal)));
    if (screenSaver)
        QVERIFY(fake.own(QLatin1String(FakeDesktopBus::kScreenSaver)));
    // Declared before the wake lock, so it collects from the lock's construction on and outlives
    // it.
    DiagnosticLines diagnostics;
    DBusWakeLock wakeLock;

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<WakeLock::Hold> hold = wakeLock.acquire(QStringLiteral("Envoi des photos"));
    // In the hold rows the reply is sent much later by this same test, so an acquire that waited
    // for it would overrun this bound.
    QVERIFY2(clock.elapsed() < 1000, "acquiring must not wait for the desktop");

    // Looks for an Inhibit at the expected path, because a refused portal call is recorded too.
    // Under hold it means the request has arrived, not yet that it was answered.
    const auto granted = [&] {
        for (const FakeDesktopBus::Call &call : fake.calls(QStringLiteral("Inhibit")))
            if (call.path == expectedInhibitPath)
                return true;
        return false;
    };
    if (expectedInhibitPath.isEmpty()) {
        // With nobody granting, the diagnostic line is the visible outcome; acquire() itself
        // reports no failure.
        QTRY_VERIFY(!diagnostics.lines().isEmpty());
        QVERIFY(diagnostics.lines().first().contains(QStringLiteral("veille")));
    } else {
        QTRY_VERIFY(granted());
    }
    if (releaseBeforeAnswer) {
        // The hold is dropped while the reply is withheld. No request path or cookie is known yet,
        // so no release can have been sent; it must follow once releaseHeld() lets the answer
        // through.
        hold.reset();
        settle(QStringLiteral("org.zentova.FakeDesktop"));
        QVERIFY(fake.calls(expectedReleaseMember).isEmpty());
        fake.releaseHeld();
    } else {
        // Lets the granted answer be handled before the hold is dropped; without this the row
        // could turn into the released-before-answer case.
        settle(QStringLiteral("org.zentova.FakeDesktop"));
        hold.reset();
    }

    if (expectedReleaseMember.isEmpty()) {
        // Gives a stray release time to reach the fake before its absence is checked.
        settle(QStringLiteral("org.zentova.FakeDesktop"));
        QVERIFY(fake.calls(QStringLiteral("Close")).isEmpty());
        QVERIFY(fake.calls(QStringLiteral("UnInhibit")).isEmpty());
        return;
    }
    QTRY_COMPARE(fake.calls(expectedReleaseMember).size(), 1);
    const FakeDesktopBus::Call release = fake.calls(expectedReleaseMember).first();
    const QList<FakeDesktopBus::Call> inhibits = fake.calls(QStringLiteral("Inhibit"));
    if (expectedReleaseMember == QLatin1String("Close")) {
        // The request the portal returned is the one closed.
        QVERIFY(release.path.startsWith(expectedInhibitPath + QStringLiteral("/request/")));
        // Once the portal has granted, the screen saver must not be asked as well.
        QCOMPARE(inhibits.size(), 1);
        QCOMPARE(inhibits.first().arguments.value(1).toUInt(), 8u); // idle
        // The reason passed to acquire() travels in the options map, the portal call's third
        // argument.
        QCOMPARE(inhibits.first().arguments.value(2).toMap().value(QStringLiteral("reason")).toString(),
            QStringLiteral("Envoi des photos"));
    } else {
        QCOMPARE(release.path, expectedInhibitPath);
        QCOMPARE(release.arguments.value(0).toUInt(), 100u); // the cookie the fake gave
        // The last Inhibit, because after a portal refusal the first one recorded is the portal's.
        // The screen saver takes the reason as its second argument.
        QCOMPARE(inhibits.last().arguments.value(1).toString(), QStringLiteral("Envoi des photos"));
    }
    // The wait above ends as soon as one release is seen; this round trip lets a second one
    // arrive. Close and UnInhibit are added up, so releasing through both services would fail too.
    settle(QStringLiteral("org.zentova.FakeDesktop"));
    QCOMPARE(fake.calls(QStringLiteral("Close")).size() + fake.calls(QStringLiteral("UnInhibit")).size(), 1);
}

void TestDesktopFacilities::wakeLockOneReleasePerHolder()
{
    FakeDesktopBus fake;
    QVERIFY(fake.own(QLatin1String(FakeDesktopBus::kPortal)));
    DBusWakeLock wakeLock;
    auto camera = wakeLock.acquire(QStringLiteral("Appareil photo"));
    auto upload = wakeLock.acquire(QStringLiteral("Envoi"));
    // Two holders make two requests of their own, not one shared between them.
    QTRY_COMPARE(fake.calls(QStringLiteral("Inhibit")).size(), 2);
    settle(QLatin1String(FakeDesktopBus::kPortal));

    // The later holder goes first, so releases don't have to follow the order of acquiring.
    upload.reset();
    QTRY_COMPARE(fake.calls(QStringLiteral("Close")).size(), 1);
    const QString firstClosed = fake.calls(QStringLiteral("Close")).first().path;
    camera.reset();
    QTRY_COMPARE(fake.calls(QStringLiteral("Close")).size(), 2);
    // A different request path the second time: each hold closes its own request and not the
    // other's.
    QVERIFY(fake.calls(QStringLiteral("Close")).last().path != firstClosed);
    settle(QLatin1String(FakeDesktopBus::kPortal));
    // After the last round trip there are still two, so neither request was closed twice.
    QCOMPARE(fake.calls(QStringLiteral("Close")).size(), 2);
}

void TestDesktopFacilities::shareFilesThroughEmailPortal_data()
{
    QTest::addColumn<uint>("response");
    QTest::addColumn<Status>("expected");
    QTest::addColumn<bool>("fallsBack");

    // The numbers are the portal's response codes: 0 for success, 1 for cancelled by the user, 2
    // for ended in some other way.
    QTest::newRow("sent") << 0u << Status::done << false;
    QTest::newRow("cancelled by the expert") << 1u << Status::cancelled << false;
    // Code 2 isn't passed on as a failure: the mail goes to xdg-email instead, and the result is
    // then done.
    QTest::newRow("portal cannot compose") << 2u << Status::done << true;
}

void TestDesktopFacilities::shareFilesThroughEmailPortal()
{
    QFETCH(uint, response);
    QFETCH(Status, expected);
    QFETCH(bool, fallsBack);

    QTemporaryDir dir;
    FakeEmailProgram emailProgram(dir);
    // The name has a space and the content starts with bytes that aren't valid UTF-8, so any trip
    // through text on the way would show.
    const QString photo = writeFile(dir.filePath(QStringLiteral("AB123_photo 1.jpg")), "\xff\xd8 photo bytes");
    const QString log = writeFile(dir.filePath(QStringLiteral("debug_upload.txt")), "journal d'envoi");
    FakeDesktopBus fake;
    fake.emailResponse = response;
    QVERIFY(fake.own(QLatin1String(FakeDesktopBus::kPortal)));

    DesktopShareSheet share;
    // Empty until the callback runs, which tells no answer yet from an answer of whatever status.
    std::optional<ShareSheet::Result> result;
    share.shareFiles({photo, log}, QStringLiteral("Dossier AB123"), QStringLiteral("Debug envoi serveur (brut)"),
        [&](ShareSheet::Result r) { result = r; });
    QVERIFY(!result); // never from inside the call
    QTRY_VERIFY(result);
    QCOMPARE(result->status, expected);

    const QList<FakeDesktopBus::Call> composed = fake.calls(QStringLiteral("ComposeEmail"));
    QCOMPARE(composed.size(), 1);
    // The options are the second argument of ComposeEmail. In shareFiles the text comes before the
    // subject, and the next checks catch the two being swapped.
    const QVariantMap options = composed.first().arguments.value(1).toMap();
    QCOMPARE(options.value(QStringLiteral("subject")).toString(), QStringLiteral("Debug envoi serveur (brut)"));
    QCOMPARE(options.value(QStringLiteral("body")).toString(), QStringLiteral("Dossier AB123"));
    // Order matters in both lists: contents are paired with paths by position.
    QCOMPARE(composed.first().attachmentPaths, (QStringList{photo, log}));
    QCOMPARE(composed.first().attachmentContents, (QList<QByteArray>{"\xff\xd8 photo bytes", "journal d'envoi"}));

    // The script is a separate process, and its log can appear after the result has been given,
    // hence the retrying comparison.
    QTRY_COMPARE(emailProgram.ran(), fallsBack);
    if (fallsBack)
        QVERIFY(emailProgram.arguments().contains(photo));
}

void TestDesktopFacilities::shareFallsBackToXdgEmail()
{
    QTemporaryDir dir;
    FakeEmailProgram emailProgram(dir);
    // A space and an accent in the name: it must arrive as one argument in UTF-8.
    const QString photo = writeFile(dir.filePath(QStringLiteral("photo é 1.jpg")), "jpeg");
    DesktopShareSheet share; // no portal on the bus
    std::optional<ShareSheet::Result> result;
    // Text that a shell would act on stays plain text.
    const QString body = QStringLiteral("Ligne 1\n$(touch %1) `id` ; \"é\"").arg(dir.filePath(QStringLiteral("pwned")));
    // The body holds a newline, a command substitution, backquotes, a semicolon and quotes; the
    // checks below expect it back as a single unchanged argument.
    share.shareFiles({photo}, body, QStringLiteral("Photo"), [&](ShareSheet::Result r) { result = r; });
    QTRY_VERIFY(result);
    QVERIFY(result->ok());
    // A good result means the program was started, not that it has finished, so its log is waited
    // for separately.
    QTRY_VERIFY(emailProgram.ran());
    QCOMPARE(emailProgram.arguments(),
        (QStringList{"--utf8", "--subject", "Photo", "--body", body, "--attach", photo}));
    // Had a shell expanded the body, its touch command would have created this file.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));

    // Text alone, and a missing program reported as a failure.
    result.reset();
    // The constructor takes the program to start. This one doesn't exist and no portal is on the
    // bus, so both ways out are closed and the share has to fail with a message.
    DesktopShareSheet noProgram(dir.filePath(QStringLiteral("bin/absent-mailer")));
    noProgram.shareText(QStringLiteral("log"), QString(), [&](ShareSheet::Result r) { result = r; });
    QTRY_VERIFY(result);
    QCOMPARE(result->status, Status::failed);
    QVERIFY(!result->errorMessage.isEmpty());
}

void TestDesktopFacilities::shareRefusesUnreadableAttachment()
{
    QTemporaryDir dir;
    FakeEmailProgram emailProgram(dir);
    FakeDesktopBus fake;
    // Portal and e-mail program are both available, so the failure below can come from the
    // attachment alone.
    QVERIFY(fake.own(QLatin1String(FakeDesktopBus::kPortal)));
    const QString present = writeFile(dir.filePath(QStringLiteral("a.jpg")), "a");
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));

    DesktopShareSheet share;
    std::optional<ShareSheet::Result> result;
    // One good file and one missing: the whole share is refused, instead of going out without the
    // missing one.
    share.shareFiles({present, missing}, QStringLiteral("Photo"), {}, [&](ShareSheet::Result r) { result = r; });
    QTRY_VERIFY(result);
    QCOMPARE(result->status, Status::failed);
    QVERIFY(result->errorMessage.contains(missing));
    // The round trip lets a stray portal call be recorded first; the fake's log must then be empty
    // for every method.
    settle(QLatin1String(FakeDesktopBus::kPortal));
    QVERIFY(fake.calls().isEmpty());
    QVERIFY(!emailProgram.ran());
}

void TestDesktopFacilities::showInFileManager()
{
    QTemporaryDir dir;
    const QString photo = writeFile(dir.filePath(QStringLiteral("AB 12é.jpg")), "x");
    const QString zip = writeFile(dir.filePath(QStringLiteral("dossier.zip")), "z");
    FakeDesktopBus fake;
    QVERIFY(fake.own(QLatin1String(FakeDesktopBus::kFileManager)));
    DesktopShareSheet share;
    std::optional<ShareSheet::Result> result;
    share.showInFileManager({photo, zip}, [&](ShareSheet::Result r) { result = r; });
    QTRY_VERIFY(result);
    QVERIFY(result->ok());
    const QList<FakeDesktopBus::Call> shown = fake.calls(QStringLiteral("ShowItems"));
    QCOMPARE(shown.size(), 1);
    const QStringList uris = shown.first().arguments.value(0).toStringList();
    QCOMPARE(uris.size(), 2);
    QVERIFY(uris.first().startsWith(QStringLiteral("file:///")));
    QVERIFY(!uris.first().contains(QLatin1Char(' '))); // URIs, encoded
    // Decoding must give back the exact path: the space travels as %20 and the é as %C3%A9.
    QCOMPARE(QUrl(uris.first()).toLocalFile(), photo);
    QCOMPARE(QUrl(uris.last()).toLocalFile(), zip);

    // A file manager that refuses: the folder is opened instead, which offscreen cannot do: a failure,
    // not a success.
    fake.showItems = Answer::refuse;
    // Without the reset the earlier result would satisfy the wait at once, and the old status
    // would be checked.
    result.reset();
    share.showInFileManager({photo}, [&](ShareSheet::Result r) { result = r; });
    QTRY_VERIFY(result);
    QCOMPARE(result->status, Status::failed);
}

void TestDesktopFacilities::picturePicker_data()
{
    QTest::addColumn<bool>("portal");
    QTest::addColumn<uint>("response");
    QTest::addColumn<QStringList>("uris");
    QTest::addColumn<QStringList>("expectedPaths");
    QTest::addColumn<bool>("expectError");

    // b comes before a, so a sorted result would fail, and %20 has to come back as a space.
    const QStringList picked{QStringLiteral("file:///photos/b%201.jpg"), QStringLiteral("file:///photos/a.JPG")};
    QTest::newRow("two pictures, in the picker's order")
        << true << 0u << picked << QStringList{"/photos/b 1.jpg", "/photos/a.JPG"} << false;
    // Cancelling isn't an error: no paths and no message. An absent portal also gives no paths,
    // but with a message.
    QTest::newRow("cancelled") << true << 1u << QStringList() << QStringList() << false;
    // An sftp URI has no local path. It is dropped without an error and the local file beside it
    // is kept.
    QTest::newRow("a remote file is left out")
        << true << 0u << QStringList{"sftp://host/x.jpg", "file:///p/y.jpg"} << QStringList{"/p/y.jpg"} << false;
    QTest::newRow("no portal") << false << 0u << QStringList() << QStringList() << true;
}

void TestDesktopFacilities::picturePicker()
{
    QFETCH(bool, portal);
    QFETCH(uint, response);
    QFETCH(QStringList, uris);
    QFETCH(QStringList, expectedPaths);
    QFETCH(bool, expectError);

    FakeDesktopBus fake;
    fake.fileChooserResponse = response;
    fake.chosenUris = uris;
    if (portal)
        QVERIFY(fake.own(QLatin1String(FakeDesktopBus::kPortal)));
    PortalPicturePicker picker;
    std::optional<PicturePicker::Result> result;
    picker.pickImages([&](PicturePicker::Result r) { result = r; });
    QTRY_VERIFY(result);
    QCOMPARE(result->paths, expectedPaths);
    QCOMPARE(!result->errorMessage.isEmpty(), expectError);
    // Without a portal no request was recorded, so there is nothing further to check.
    if (!portal)
        return;
    const QList<FakeDesktopBus::Call> opened = fake.calls(QStringLiteral("OpenFile"));
    QCOMPARE(opened.size(), 1);
    // OpenFile takes the parent window, the title and then the options, so the map is the third
    // argument.
    const QVariantMap options = opened.first().arguments.value(2).toMap();
    QCOMPARE(options.value(QStringLiteral("multiple")).toBool(), true);
    // filters: a(sa(us)); the JPEG MIME type is among the rules.
    const QDBusArgument filters = options.value(QStringLiteral("filters")).value<QDBusArgument>();
    // Qt DBus hands nested structures over as a raw QDBusArgument; checking its signature confirms
    // the shape without unpacking the rules.
    QCOMPARE(filters.currentSignature(), QStringLiteral("a(sa(us))"));
}

void TestDesktopFacilities::saveCopyAs()
{
    QTemporaryDir dir;
    // 3 << 20 is 3145728 bytes, enough that a copy made in blocks needs more than one of any
    // ordinary size.
    const QString source = writeFile(dir.filePath(QStringLiteral("dossier AB.zip")), QByteArray(3 << 20, 'z'));
    const QString target = dir.filePath(QStringLiteral("copie.zip"));
    FakeDesktopBus fake;
    // The fake answers the save dialog with the same chosenUris that the picker test uses for
    // opening.
    fake.chosenUris = {QUrl::fromLocalFile(target).toString()};
    QVERIFY(fake.own(QLatin1String(FakeDesktopBus::kPortal)));
    DesktopShareSheet share;
    std::optional<ShareSheet::Result> result;
    share.saveCopyAs(source, [&](ShareSheet::Result r) { result = r; });
    QTRY_VERIFY(result);
    QVERIFY2(result->ok(), qPrintable(result->errorMessage));
    QCOMPARE(result->path, target);
    QFile copy(target);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray(3 << 20, 'z'));
    // The dialog is offered the bare file name, without the folder the source lies in.
    QCOMPARE(fake.calls(QStringLiteral("SaveFile")).first().arguments.value(2).toMap().value("current_name").toString(),
        QStringLiteral("dossier AB.zip"));

    // Cancelled: nothing written. A folder that cannot be written: a failure.
    fake.fileChooserResponse = 1;
    // A URI is supplied along with the cancelled response, so it is the response code that has to
    // stop the copy.
    fake.chosenUris = {QUrl::fromLocalFile(dir.filePath(QStringLiteral("other.zip"))).toString()};
    result.reset();
    share.saveCopyAs(source, [&](ShareSheet::Result r) { result = r; });
    QTRY_VERIFY(result);
    QCOMPARE(result->status, Status::cancelled);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("other.zip"))));

    fake.fileChooserResponse = 0;
    // The dialog succeeds again, but the target's folders don't exist, so the failure comes from
    // writing the copy.
    fake.chosenUris = {QUrl::fromLocalFile(dir.filePath(QStringLiteral("no/such/folder/x.zip"))).toString()};
    result.reset();
    share.saveCopyAs(source, [&](ShareSheet::Result r) { result = r; });
    QTRY_VERIFY(result);
    QCOMPARE(result->status, Status::failed);
}

void TestDesktopFacilities::clipboardRoundTrip()
{
    GuiClipboard clipboard;
    // Covers a newline, accents and an emoji beyond 16 bits, which a QString stores as two units.
    const QString text = QStringLiteral("Log brut\nligne 2 — éàü 📷");
    clipboard.setText(text);
    QCOMPARE(clipboard.text(), text);
}

void TestDesktopFacilities::soundWithoutAudioDeviceAnswersPromptly()
{
    // A sound asset of our own: 50 ms of silence, 8 kHz, 16-bit mono PCM.
    QTemporaryDir dir;
    QByteArray wav;
    // Appends a number lowest byte first, as RIFF requires: 16000 is 0x3E80 and becomes 80 3E 00
    // 00.
    const auto le = [&wav](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.append(char((value >> (8 * i)) & 0xff));
    };
    // 400 samples at 8000 per second last 0.05 s.
    const quint32 samples = 400;
    wav.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 36 + 800 = 836 for a file of 844 bytes.
    le(36 + samples * 2, 4);
    wav.append("WAVEfmt ");
    // The format block: 16 bytes long, PCM, one channel, 8000 samples per second, 8000 * 2 = 16000
    // bytes per second, 2 bytes per sample frame, 16 bits.
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
    wav.append("data");
    le(samples * 2, 4);
    wav.append(QByteArray(samples * 2, 0));
    const QString asset = writeFile(dir.filePath(QStringLiteral("shutter.wav")), wav);

    QtSoundPlayer sound;
    DiagnosticLines diagnostics;
    QElapsedTimer clock;
    clock.start();
    std::optional<SoundPlayer::Result> played;
    std::optional<SoundPlayer::Result> click;
    std::optional<SoundPlayer::Result> missing;
    // Three sounds are started back to back with a callback each, so none may displace another's
    // answer.
    sound.play(QUrl::fromLocalFile(asset), [&](SoundPlayer::Result r) { played = r; });
    sound.playClick([&](SoundPlayer::Result r) { click = r; });
    sound.play(QUrl::fromLocalFile(dir.filePath(QStringLiteral("absent.mp3"))), [&](SoundPlayer::Result r) { missing = r; });
    QVERIFY2(clock.elapsed() < 1000, "playing must not wait for the audio device");
    QTRY_VERIFY(played && click && missing);
    // The absent file must fail whether or not there is an audio device, and its message has to
    // name it.
    QVERIFY(!missing->ok);
    QVERIFY(missing->errorMessage.contains(QStringLiteral("absent.mp3")));
    // The test machines have no audio output: the sounds then fail at once, each with its reason.
    for (const SoundPlayer::Result &result : {*played, *click})
        QVERIFY(result.ok || !result.errorMessage.isEmpty());
    // The absent file fails on every machine, so at least one diagnostic line is expected even
    // where audio works.
    QVERIFY(!diagnostics.lines().isEmpty());
}

void TestDesktopFacilities::methodChannels()
{
    MethodChannels channels;
    // One handler plays the outcomes in turn, chosen by method and path: not implemented, an
    // error, no answer, an exception and a success sent twice.
    channels.setHandler(QStringLiteral("zentova/ocr"), [](const QString &method, const QVariantMap &arguments, MethodReply reply) {
        if (method != QLatin1String("recognize"))
            return reply.notImplemented();
        const QString path = arguments.value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            return reply.error(QStringLiteral("bad_args"), QStringLiteral("Paramètre 'path' manquant"));
        // The reply object goes out of use without an answer; the caller must then get the error
        // no_answer rather than wait for ever.
        if (path == QLatin1String("drop"))
            return; // the reply dropped unanswered
        // An exception must not escape into the caller; it becomes an answer with the code
        // "error".
        if (path == QLatin1String("throw"))
            throw std::runtime_error("engine failure");
        reply.success(QStringLiteral("AB-123-CD"));
        reply.success(QStringLiteral("second answer, ignored"));
    });
    MethodChannel ocr(channels, QStringLiteral("zentova/ocr"));

    // One row per call. The last field is the value for a success and the error code for an error;
    // it is empty for not implemented.
    struct Case {
        QString channel;
        QString method;
        QVariantMap arguments;
        MethodAnswer::Kind kind;
        QString valueOrCode;
    };
    const QList<Case> cases{
        {"zentova/ocr", "recognize", {{"path", "/tmp/frame.jpg"}}, MethodAnswer::Kind::success, "AB-123-CD"},
        {"zentova/ocr", "recognize", {}, MethodAnswer::Kind::error, "bad_args"},
        {"zentova/ocr", "recognize", {{"path", "drop"}}, MethodAnswer::Kind::error, "no_answer"},
        {"zentova/ocr", "recognize", {{"path", "throw"}}, MethodAnswer::Kind::error, "error"},
        {"zentova/ocr", "translate", {}, MethodAnswer::Kind::notImplemented, {}},
        {"zentova/other", "recognize", {}, MethodAnswer::Kind::notImplemented, {}},
    };
    for (const Case &c : cases) {
        QList<MethodAnswer> answers;
        channels.invoke(c.channel, c.method, c.arguments, [&](MethodAnswer a) { answers.append(a); });
        QVERIFY(answers.isEmpty()); // never from inside the call
        QTRY_COMPARE(answers.size(), 1);
        // Delivers whatever is still queued, so a second answer would show up in the count below.
        QCoreApplication::processEvents();
        QCOMPARE(answers.size(), 1); // exactly one answer
        QCOMPARE(answers.first().kind, c.kind);
        // The recognised text is in the value and a refusal's code in errorCode, so the column is
        // compared with whichever applies.
        const QString seen = c.kind == MethodAnswer::Kind::success ? answers.first().value.toString()
                                                                   : answers.first().errorCode;
        QCOMPARE(seen, c.valueOrCode);
    }
    // Registering again replaces; an empty handler removes.
    channels.setHandler(QStringLiteral("zentova/ocr"), [](const QString &, const QVariantMap &, MethodReply reply) {
        // An int this time: answers carry a QVariant, and the new value shows that the second
        // handler took the first one's place.
        reply.success(2);
    });
    std::optional<MethodAnswer> answer;
    ocr.invoke(QStringLiteral("recognize"), {}, [&](MethodAnswer a) { answer = a; });
    QTRY_VERIFY(answer);
    QCOMPARE(answer->value.toInt(), 2);
    // An empty function takes the channel out of the registry, so hasHandler() turns false; the
    // "zentova/other" row above shows that a call without a handler is answered as not
    // implemented.
    channels.setHandler(QStringLiteral("zentova/ocr"), {});
    QVERIFY(!channels.hasHandler(QStringLiteral("zentova/ocr")));
}

void TestDesktopFacilities::methodChannelAnswersFromWorkerThread()
{
    MethodChannels channels;
    channels.setHandler(QStringLiteral("zentova/ocr"), [](const QString &, const QVariantMap &arguments, MethodReply reply) {
        // The lambda keeps its own copy of the reply, which stays usable after the handler has
        // returned. The handler's return must not be taken for a dropped reply.
        QThread *worker = QThread::create([reply, arguments] {
            reply.success(arguments.value(QStringLiteral("path")));
        });
        // Connected before the start, so finished can't be missed. The thread object belongs to
        // the thread that created it, whose event loop then deletes it.
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    });
    // Set inside the callback, so it records the thread that ran it and not the one that produced
    // the answer.
    QThread *answeredOn = nullptr;
    std::optional<MethodAnswer> answer;
    channels.invoke(QStringLiteral("zentova/ocr"), QStringLiteral("recognize"), {{QStringLiteral("path"), QStringLiteral("p.jpg")}},
        [&](MethodAnswer a) {
            answer = a;
            answeredOn = QThread::currentThread();
        });
    // Retrying runs this thread's event loop, through which the worker's answer has to be
    // delivered.
    QTRY_VERIFY(answer);
    QCOMPARE(answer->value.toString(), QStringLiteral("p.jpg"));
    // The reply was given on the worker, but the callback must run on the thread that called
    // invoke(), so callers need no locking for what they capture.
    QCOMPARE(answeredOn, QThread::currentThread());
}

// Written out instead of QTEST_MAIN so that the bus object comes before the application. Locals
// are destroyed in reverse order, so the bus also outlasts the test object and the application. A
// QGuiApplication is needed for the clipboard.
int main(int argc, char *argv[])
{
    PrivateSessionBus bus;
    QGuiApplication application(argc, argv);
    TestDesktopFacilities test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_facilities.moc"
