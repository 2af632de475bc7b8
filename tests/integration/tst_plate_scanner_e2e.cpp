// The plate scanner end to end, under Xvfb: the program (signed in, plate scanner switched on in its
// preferences) with the virtual camera serving pictures of the plate FG-456-HJ drawn in the test. The expert
// presses "Scanner une plaque" on the photo screen; the scanner screen reads the pictures through the host's
// OCR service, accepts the plate and closes; the photo screen offers the plate in "Plaque reconnue", finds
// its dossier on the development server and, once confirmed, puts it into the dossier field.
//
// How many pictures the scanner took, and that it removed each of them, is read from the kernel's file
// notifications on the program's private temporary folder: the pictures live there for a fraction of a
// second, too briefly to be seen by listing the folder. Controls are found through the accessibility bus.

#include "program_session.h"
#include "tests/support/isolated_home.h"
#include "tests/support/plate_picture.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QString kPlate = QStringLiteral("FG-456-HJ");
const QString kDossier = QStringLiteral("A24-118752");
const QString kReading = QStringLiteral("Lecture: ") + kPlate;
const QString kDetected = QStringLiteral("Plaque détectée: ") + kPlate;

// AT-SPI state bits (AtspiStateType).
constexpr int kStateShowing = 25;

// The files made and removed in one folder while the object lives, from inotify: a picture that exists for
// a few milliseconds is counted all the same.
class FolderWatch {
public:
    explicit FolderWatch(const QString &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
    }
    ~FolderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    bool watching() const { return m_fd >= 0 && m_watch >= 0; }

    // Names that appeared, in order, and those that went (each name once).
    QStringList made()
    {
        read();
        return m_made;
    }
    // Names made while watching and still there.
    QStringList left()
    {
        read();
        QStringList names;
        for (const QString &name : std::as_const(m_made))
            if (!m_removed.contains(name))
                names << name;
        return names;
    }

private:
    void read()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
            if (size <= 0)
                return;
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->len == 0)
                    continue;
                const QString name = QFile::decodeName(event->name);
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (!m_made.contains(name))
                        m_made << name;
                    m_removed.remove(name);
                } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    m_removed.insert(name);
                }
            }
        }
    }

    int m_fd = -1;
    int m_watch = -1;
    QStringList m_made;
    QSet<QString> m_removed;
};

// The camera's pictures among file names (the virtual camera names them "CAP_….jpg").
QStringList pictures(const QStringList &names)
{
    QStringList found;
    for (const QString &name : names)
        if (name.startsWith(QLatin1String("CAP_"))
            && name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
            found << name;
    return found;
}

} // namespace

class TestPlateScannerEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    ProgramSession m_session;
    // A connection of our own to the accessibility bus, for what the session's client does not ask: a text
    // field's content and whether a control is showing.
    std::optional<QDBusConnection> m_atspi;

    // The program's private temporary folder, where the scanner's pictures are taken. It is made here
    // beforehand (owner only, as the program makes it) so that it can be watched from the start.
    static QString privateTemp()
    {
        return qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Zentova/photos_zentova/tmp");
    }

    QString cameraDir(const QString &scenario) const { return m_work.filePath(scenario); }

    enum class Frame {
        plate, // the plate, sharp
        blurred, // the plate out of focus: a person makes it out, the OCR does not
        noNumber, // a plate without its number
    };

    // A folder of pictures for the virtual camera, served in name order; each drawn with its own seed, as
    // frames of a camera differ. The plate is held where the scanner's frame is, a little above the middle
    // (drawn on a taller picture, whose top is cut off).
    bool writeCamera(const QString &scenario, const QList<Frame> &frames)
    {
        const QString dir = cameraDir(scenario);
        if (!QDir().mkpath(dir))
            return false;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const QImage tall = PlatePicture::frame(
                frames[i] == Frame::noNumber ? QString() : kPlate, {1280, 900}, quint32(11 + 7 * i));
            QImage picture = tall.copy(0, 180, 1280, 720);
            if (frames[i] == Frame::blurred)
                picture = picture.scaled(64, 36, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (!picture.save(
                    dir + QStringLiteral("/%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0')), "JPEG", 90))
                return false;
        }
        return true;
    }

    QString text(const accessibility_bus::Node &node)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            node.service, node.path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
        call << 0 << -1;
        const QDBusReply<QString> reply = m_atspi->call(call, QDBus::Block, 5000);
        return reply.isValid() ? reply.value() : QString();
    }

    bool showing(const accessibility_bus::Node &node)
    {
        const QDBusMessage reply
            = m_atspi->call(QDBusMessage::createMethodCall(node.service, node.path,
                                accessibility_bus::kAccessible, QStringLiteral("GetState")),
                QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        QList<uint> words;
        const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            uint word = 0;
            array >> word;
            words << word;
        }
        array.endArray();
        return words.size() > kStateShowing / 32 && (words[kStateShowing / 32] >> (kStateShowing % 32)) & 1u;
    }


    struct Status {
        QString text;
        // Camera pictures taken when the text was seen.
        qsizetype pictures = 0;
    };

    // Follows the scanner's status line, from the moment it reads `first`, until the screen has closed:
    // the texts in the order they were shown, each with the number of pictures taken by then. The line is
    // one label whose name changes, asked for alone so that a text shown for a quarter of a second is seen.
    QList<Status> followStatus(
        FolderWatch &watch, const QString &first, int timeoutMs, const std::function<void()> &onFirst = {})
    {
        QList<Status> seen;
        const auto label = m_session.waitPrefix(QStringLiteral("label"), first, timeoutMs);
        if (!label)
            return seen;
        seen.append({m_session.a11y().name(*label), pictures(watch.made()).size()});
        if (onFirst)
            onFirst();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            const QString now = m_session.a11y().name(*label);
            if (now.isEmpty() || !showing(*label))
                break; // the label went with its screen
            if (now != seen.constLast().text)
                seen.append({now, pictures(watch.made()).size()});
            QTest::qWait(15);
        }
        return seen;
    }

    static QString describe(const QList<Status> &statuses)
    {
        QStringList lines;
        for (const Status &status : statuses)
            lines << QStringLiteral("\"%1\" after %2 picture(s)").arg(status.text).arg(status.pictures);
        return QStringLiteral("statuses: ") + lines.join(QStringLiteral("; "));
    }

    // Presses the photo screen's scanner button, which shows since the scanner is switched on.
    void openScanner()
    {
        const auto button
            = m_session.control(QStringLiteral("push button"), QStringLiteral("Scanner une plaque"));
        QVERIFY2(button, qPrintable(m_session.tree()));
        QVERIFY2(showing(*button), "the scanner button does not show although the scanner is switched on");
        QVERIFY(m_session.a11y().doAction(*button, QStringLiteral("Press")));
    }

    // The "Plaque reconnue" dialog's field once it shows, holding `plate`.
    std::optional<accessibility_bus::Node> recognisedField(const QString &plate)
    {
        std::optional<accessibility_bus::Node> field;
        const bool shown = QTest::qWaitFor(
            [&] {
                field = m_session.a11y().find(
                    m_session.app(), QStringLiteral("text"), QStringLiteral("Immatriculation"));
                return field && showing(*field) && text(*field) == plate;
            },
            30000);
        return shown ? field : std::nullopt;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_session.start();
        if (QTest::currentTestFailed())
            return;
        QString error;
        const QString address = accessibility_bus::start(&error);
        QVERIFY2(!address.isEmpty(), qPrintable(error));
        m_atspi = QDBusConnection::connectToBus(address, QStringLiteral("zentova-test-atspi-text"));
        QVERIFY(m_atspi->isConnected());

        // The expert has switched the plate scanner on in the settings.
        JsonPreferenceStore preferences(
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/Zentova/photos_zentova/preferences.json"));
        QVERIFY(preferences.setBool(QStringLiteral("enable_plate_scanner"), true));

        QVERIFY(QDir().mkpath(privateTemp()));
        QVERIFY(QFile::setPermissions(privateTemp(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // Read, read, nothing: the plate has two votes after the second picture, and is accepted only once
        // three pictures have been recognised.
        QVERIFY(writeCamera(QStringLiteral("twice"), {Frame::plate, Frame::plate, Frame::noNumber}));
        // Read once, then eleven pictures out of focus: accepted at the twelfth.
        QList<Frame> once(12, Frame::blurred);
        once[0] = Frame::plate;
        QVERIFY(writeCamera(QStringLiteral("once"), once));
    }

    void cleanupTestCase()
    {
        if (m_atspi)
            QDBusConnection::disconnectFromBus(QStringLiteral("zentova-test-atspi-text"));
    }

    // The plate read in two of the first three pictures: accepted after the third, its dossier found on
    // the server and put into the dossier field once confirmed.
    void plateReadTwiceFindsItsDossier()
    {
        Child program;
        m_session.launch(
            program, {{QStringLiteral("ZENTOVA_CAMERA_DIR"), cameraDir(QStringLiteral("twice"))}});
        if (QTest::currentTestFailed())
            return;
        FolderWatch watch(privateTemp());
        FolderWatch sharedTemp(QDir::tempPath());
        QVERIFY(watch.watching() && sharedTemp.watching());

        openScanner();
        if (QTest::currentTestFailed())
            return;
        const QList<Status> statuses = followStatus(watch, kReading, 60000);
        QVERIFY2(!statuses.isEmpty(),
            qPrintable(QStringLiteral("no \"Lecture: FG-456-HJ\"\n") + m_session.tree() + program.output()));
        QVERIFY2(statuses.size() >= 2 && statuses.constLast().text == kDetected,
            qPrintable(describe(statuses) + u'\n' + program.output()));
        // Accepted once the third picture had been taken, and no picture taken after that.
        QVERIFY2(statuses.constLast().pictures == 3, qPrintable(describe(statuses)));
        for (const Status &status : statuses.first(statuses.size() - 1))
            QVERIFY2(status.text == kReading, qPrintable(describe(statuses)));

        // The photo screen's dialog, with the plate as it was read.
        const auto field = recognisedField(kPlate);
        QVERIFY2(field, qPrintable(m_session.tree() + program.output()));
        m_session.shoot(QStringLiteral("plate_recognised"));
        if (QTest::currentTestFailed())
            return;
        // The plate is in the layout the search expects: no other form is suggested.
        QVERIFY(!m_session.findPrefix(m_session.app(), QStringLiteral("label"), QStringLiteral("Format propose")));
        m_session.press(QStringLiteral("push button"), QStringLiteral("Continuer"));
        if (QTest::currentTestFailed())
            return;

        // Its dossier on the development server, confirmed.
        QVERIFY2(m_session.control(QStringLiteral("label"), QStringLiteral("Dossier trouvé")),
            qPrintable(m_session.tree() + program.output()));
        QVERIFY2(m_session.waitPrefix(QStringLiteral("label"), QStringLiteral("Numéro de dossier: ") + kDossier, 5000),
            qPrintable(m_session.tree()));
        m_session.shoot(QStringLiteral("plate_dossier_found"));
        if (QTest::currentTestFailed())
            return;
        m_session.press(QStringLiteral("push button"), QStringLiteral("Confirmer"));
        if (QTest::currentTestFailed())
            return;
        const auto dossierField = m_session.control(QStringLiteral("text"), QStringLiteral("N° de dossier"));
        QVERIFY(dossierField);
        QTRY_COMPARE_WITH_TIMEOUT(text(*dossierField), kDossier, 15000);
        QVERIFY2(m_session.control(QStringLiteral("label"),
                     QStringLiteral("Dossier ") + kDossier + QStringLiteral(" sélectionné"), 10000),
            qPrintable(m_session.tree()));

        // Every picture the scanner took was removed again, none went to the shared temporary folder.
        QVERIFY2(pictures(watch.made()).size() == 3, qPrintable(watch.made().join(u' ')));
        QVERIFY2(watch.left().isEmpty(), qPrintable(QStringLiteral("left: ") + watch.left().join(u' ')));
        QVERIFY2(pictures(sharedTemp.made()).isEmpty(), qPrintable(sharedTemp.made().join(u' ')));
        QVERIFY2(pictures(QDir(privateTemp()).entryList(QDir::Files)).isEmpty(),
            qPrintable(QDir(privateTemp()).entryList(QDir::Files).join(u' ')));
        program.stop();
    }

    // The plate read in the first picture only: the scanner keeps reading it out until the twelfth picture,
    // where it is accepted for want of a better one. The expert then cancels the dialog: no search is made.
    void plateReadOnceAcceptedAtTheTwelfthPicture()
    {
        Child program;
        m_session.launch(
            program, {{QStringLiteral("ZENTOVA_CAMERA_DIR"), cameraDir(QStringLiteral("once"))}});
        if (QTest::currentTestFailed())
            return;
        FolderWatch watch(privateTemp());
        QVERIFY(watch.watching());

        // The screenshot is taken while the status reads the plate; it has about ten seconds left then.
        qsizetype shotAfter = -1;
        openScanner();
        if (QTest::currentTestFailed())
            return;
        const QList<Status> statuses = followStatus(watch, kReading, 90000, [&] {
            m_session.shoot(QStringLiteral("plate_scanner"));
            shotAfter = pictures(watch.made()).size();
        });
        QVERIFY2(!statuses.isEmpty(),
            qPrintable(QStringLiteral("no \"Lecture: FG-456-HJ\"\n") + m_session.tree() + program.output()));
        QVERIFY2(statuses.constLast().text == kDetected,
            qPrintable(describe(statuses) + u'\n' + program.output()));
        QVERIFY2(statuses.constLast().pictures == 12, qPrintable(describe(statuses)));
        QVERIFY2(shotAfter < 12, "the screenshot was taken after the plate was accepted");

        const auto field = recognisedField(kPlate);
        QVERIFY2(field, qPrintable(m_session.tree() + program.output()));
        const qsizetype outputBefore = program.output().size();
        m_session.press(QStringLiteral("push button"), QStringLiteral("Annuler"));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!showing(*field), 10000);
        const auto dossierField = m_session.control(QStringLiteral("text"), QStringLiteral("N° de dossier"));
        QVERIFY(dossierField);
        QCOMPARE(text(*dossierField), QString());
        QVERIFY2(!program.output().mid(outputBefore).contains(QStringLiteral("Recherche dossier")),
            qPrintable(program.output()));

        QVERIFY2(pictures(watch.made()).size() == 12, qPrintable(watch.made().join(u' ')));
        QVERIFY2(watch.left().isEmpty(), qPrintable(QStringLiteral("left: ") + watch.left().join(u' ')));
        program.stop();
    }
};

ZENTOVA_TEST_MAIN(TestPlateScannerEndToEnd)
#include "tst_plate_scanner_e2e.moc"
