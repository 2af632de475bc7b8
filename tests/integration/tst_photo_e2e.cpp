// The expert's main job, end to end, under Xvfb: the program (signed in, settings complete) with the
// virtual camera serving a folder of pictures; the expert types a dossier, opens the camera, takes three
// photos and sends them to the development server, then leaves the camera. Everything is driven through the
// accessibility bus and the keyboard, as a screen reader user would. The photos must be in the store with
// their date stamp and valid EXIF, recorded as sent, and on the server.

#include "app/services/app_context.h"
#include "app/services/secure_storage.h"
#include "dev_stack_fixture.h"
#include "platform/qt/json_preference_store.h"
#include "platform/qt/keychain_secure_store.h"
#include "tests/support/accessibility_bus.h"
#include "tests/support/exiftool.h"
#include "tests/support/isolated_home.h"
#include "tests/support/program_driver.h"
#include "tests/support/wait_task.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QString kHostExe = QStringLiteral(ZENTOVA_HOST_EXE);
const QString kDossier = QStringLiteral("E2E-4521");

// A camera picture with some texture, so that it compresses like a photo.
QByteArray cameraPicture(int index)
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor(90, 130, 200));
    sky.setColorAt(1, QColor(40 + 40 * index, 70, 50));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator random(quint32(7 + index));
    for (int i = 0; i < 400; ++i)
        painter.fillRect(int(random.bounded(1600)), int(random.bounded(1200)), 30, 20,
            QColor::fromRgb(random.generate() | 0xff000000u));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace

class TestPhotoEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    DevStack m_stack;
    KeychainSecureStore m_keychain{QStringLiteral("photos_zentova")};
    PlatformRegistry m_platform;
    std::unique_ptr<accessibility_bus::Client> m_a11y;
    std::optional<accessibility_bus::Node> m_app;

    QString cameraDir() const { return m_work.filePath(QStringLiteral("camera")); }
    QString storeDir() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/photos_pexaro/")
            + kDossier;
    }

    // Every file of the photo store, for failure messages.
    QString storeListing() const
    {
        const QString root = QFileInfo(storeDir()).path();
        QString listing = QStringLiteral("\nstore:");
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            listing += QStringLiteral("\n  ") + it.next().mid(root.size());
        return listing;
    }

    QStringList storedPhotos(const QString &folder) const
    {
        return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    }

    // Mean difference of the grey levels inside `area` between the stored photo and the closest of the
    // camera's pictures.
    double differenceIn(const QImage &stored, const QRect &area) const
    {
        double best = 1e9;
        for (const QString &name : QDir(cameraDir()).entryList({QStringLiteral("*.jpg")})) {
            const QImage source(cameraDir() + QLatin1Char('/') + name);
            double sum = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    sum += std::abs(qGray(stored.pixel(x, y)) - qGray(source.pixel(x, y)));
            best = std::min(best, sum / (area.width() * area.height()));
        }
        return best;
    }

    // With ZENTOVA_SHOTS_DIR set (scripts/screenshots), photographs the program's window at width × height.
    void shoot(const QString &name, int width = 1280, int height = 720)
    {
        const QString dir = qEnvironmentVariable("ZENTOVA_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        const QString window = program_window::find();
        QVERIFY(!window.isEmpty());
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"), window,
            QString::number(width), QString::number(height)}));
        QTest::qWait(1200);
        QVERIFY(runTool(QStringLiteral("import"), {QStringLiteral("-window"), window,
            dir + QLatin1Char('/') + name + QStringLiteral(".png")}));
    }

    std::optional<accessibility_bus::Node> control(const QString &role, const QString &name, int timeoutMs = 30000)
    {
        return m_a11y->waitFor(*m_app, role, name, timeoutMs);
    }

    // Waits until the control is there, then presses it.
    void press(const QString &role, const QString &name, int timeoutMs = 30000)
    {
        const auto node = control(role, name, timeoutMs);
        QVERIFY2(node, qPrintable(role + QStringLiteral(" \"") + name + QStringLiteral("\" not found")));
        QVERIFY2(m_a11y->doAction(*node, QStringLiteral("Press")), qPrintable(name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QFAIL("needs an X display (scripts/test starts Xvfb)");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a D-Bus session with an unlocked keyring (run through scripts/test)");
        for (const char *tool : {"node", "xdotool", "exiftool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("missing tool: ") + QString::fromLatin1(tool)));
        m_platform.secureStore = &m_keychain;
        AppContext::setPlatform(&m_platform);
        QString error;
        const QString a11yAddress = accessibility_bus::start(&error);
        QVERIFY2(!a11yAddress.isEmpty(), qPrintable(error));
        m_a11y = std::make_unique<accessibility_bus::Client>(a11yAddress);
        QVERIFY(m_a11y->connected());

        // Signed in already: the tokens of the development provider in the session's keyring.
        QVERIFY2(m_stack.start(4 * 3600, &error), qPrintable(error));
        const OidcTokens tokens = m_stack.signIn(QStringLiteral("jdupont"), &error);
        QVERIFY2(!tokens.accessToken.isEmpty(), qPrintable(error));
        waitTask(SecureStorage::write(SecureStorage::kAccessToken, tokens.accessToken));
        waitTask(SecureStorage::write(SecureStorage::kRefreshToken, tokens.refreshToken));
        waitTask(SecureStorage::write(SecureStorage::kIdToken, tokens.idToken));

        // The settings an expert has filled in; no position on this machine, so GPS is off.
        const QString preferencesFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/Zentova/photos_zentova/preferences.json");
        QDir().mkpath(QFileInfo(preferencesFile).path());
        JsonPreferenceStore preferences(preferencesFile);
        QVERIFY(preferences.setString(QStringLiteral("initiales"), QStringLiteral("JD")));
        QVERIFY(preferences.setString(QStringLiteral("region"), QStringLiteral("idf")));
        QVERIFY(preferences.setString(QStringLiteral("api_url"), m_stack.api(QStringLiteral("/v1/mobile")).toString()));
        QVERIFY(preferences.setBool(QStringLiteral("enable_gps"), false));
        QVERIFY(preferences.setBool(QStringLiteral("focus_hint_shown"), true));

        QVERIFY(QDir().mkpath(cameraDir()));
        for (int i = 0; i < 3; ++i) {
            QFile picture(cameraDir() + QStringLiteral("/shot%1.jpg").arg(i));
            QVERIFY(picture.open(QIODevice::WriteOnly));
            picture.write(cameraPicture(i));
        }
    }

    void typeDossierTakeThreePhotosAndSendThem()
    {
        Child program;
        QProcessEnvironment env = windowProgramEnvironment(m_stack.programSettings());
        env.insert(QStringLiteral("ZENTOVA_CAMERA_DIR"), cameraDir());
        program.process.setProcessEnvironment(env);
        program.process.start(kHostExe, {});
        QVERIFY(program.process.waitForStarted(10000));
        QVERIFY2(program.waitFor(QStringLiteral("[MyApp] écran: accueil"), 30000), qPrintable(program.output()));
        QVERIFY2(QTest::qWaitFor([&] { return (m_app = m_a11y->application(program.process.processId())).has_value(); },
                     30000),
            "the program is not on the accessibility bus");

        // The dossier, typed into its field.
        const auto field = control(QStringLiteral("text"), QStringLiteral("N° de dossier"));
        QVERIFY2(field, "the dossier field is not on the accessibility bus");
        QVERIFY(m_a11y->grabFocus(*field));
        QVERIFY(program_window::type(kDossier));
        shoot(QStringLiteral("photo_dossier"));

        // The camera: its preview, then three photos, one after the other.
        press(QStringLiteral("push button"), QStringLiteral("Ouvrir l’appareil photo"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(program.waitFor(QStringLiteral("Caméra virtuelle"), 30000), qPrintable(program.output()));
        // A shot is stored at once and then finished (stamp, EXIF); the shutter takes the next one only after
        // that, so the test, like a person, presses again when a press found it busy.
        for (int shot = 1; shot <= 3; ++shot) {
            for (int attempt = 0; attempt < 10 && storedPhotos(storeDir()).size() < shot; ++attempt) {
                press(QStringLiteral("push button"), QStringLiteral("Prendre une photo"));
                if (QTest::currentTestFailed())
                    return;
                (void)QTest::qWaitFor([&] { return storedPhotos(storeDir()).size() == shot; }, 3000);
            }
            QVERIFY2(storedPhotos(storeDir()).size() == shot, qPrintable(program.output() + storeListing()));
            const QString latest = storeDir() + QLatin1Char('/') + storedPhotos(storeDir()).constLast();
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return Exiftool::tags(latest).value(QStringLiteral("IFD0:Software")).toString()
                                 == QLatin1String("zentova_mobile");
                         },
                         30000),
                qPrintable(program.output()));
        }

        shoot(QStringLiteral("camera_three_shots"));
        shoot(QStringLiteral("camera_portrait"), 540, 960);
        shoot(QStringLiteral("camera_landscape"));

        // The dossier sent from the camera screen.
        press(QStringLiteral("push button"), QStringLiteral("Envoyer les photos du dossier"));
        if (QTest::currentTestFailed())
            return;
        const QString serverFolder = m_stack.dataDir() + QStringLiteral("/idf/") + kDossier;
        QVERIFY2(QTest::qWaitFor([&] { return storedPhotos(serverFolder).size() == 3; }, 60000),
            qPrintable(program.output() + m_stack.serverOutput()));

        shoot(QStringLiteral("camera_sent"));

        // Leaving the camera hands the last photo to the photo screen, which offers to send it.
        press(QStringLiteral("push button"), QStringLiteral("Terminer"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(control(QStringLiteral("push button"), QStringLiteral("Envoyer cette photo")),
            qPrintable(program.output()));
        shoot(QStringLiteral("photo_last_photo"));
        shoot(QStringLiteral("photo_last_photo_portrait"), 540, 960);
        program.stop();

        // In the store: three photos named for the dossier, stamped and tagged, recorded as sent.
        const QStringList photos = storedPhotos(storeDir());
        QCOMPARE(photos.size(), 3);
        for (const QString &name : photos) {
            QVERIFY2(name.startsWith(QStringLiteral("Keltrix.")) && name.endsWith(QStringLiteral(".E2E-4521.jpg")),
                qPrintable(name));
            const QString path = storeDir() + QLatin1Char('/') + name;
            QVERIFY2(Exiftool::validation(path) == QLatin1String("OK"), qPrintable(Exiftool::validation(path)));
            const QJsonObject tags = Exiftool::tags(path);
            QCOMPARE(tags.value(QStringLiteral("IFD0:Software")).toString(), QStringLiteral("zentova_mobile"));
            QVERIFY2(tags.value(QStringLiteral("ExifIFD:UserComment")).toString().contains(
                         QStringLiteral("dossier=E2E-4521; code=720")),
                qPrintable(tags.value(QStringLiteral("ExifIFD:UserComment")).toString()));
            QVERIFY(!tags.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString().isEmpty());
            // The date is burnt into the lower right corner: there the photo differs from the camera's
            // picture far more than elsewhere (where only the JPEG generation differs).
            const QImage stored(path);
            QCOMPARE(stored.size(), QSize(1600, 1200));
            const QRect stamp(1600 - 8 * 16 - 14, 1200 - 30, 8 * 16, 16);
            const QRect elsewhere(200, 200, 8 * 16, 16);
            const double stampChange = differenceIn(stored, stamp);
            QVERIFY2(stampChange > 8 * differenceIn(stored, elsewhere) && stampChange > 10,
                qPrintable(QStringLiteral("%1 vs %2").arg(stampChange).arg(differenceIn(stored, elsewhere))));
        }
        const QJsonObject statuses = QJsonDocument::fromJson([&] {
            QFile file(storeDir() + QStringLiteral("/_upload_status.json"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }()).object();
        for (const QString &name : photos)
            QCOMPARE(statuses.value(QStringLiteral("files")).toObject().value(name).toObject().value(
                         QStringLiteral("status")).toString(),
                QStringLiteral("sent"));
    }
};

ZENTOVA_TEST_MAIN(TestPhotoEndToEnd)
#include "tst_photo_e2e.moc"
