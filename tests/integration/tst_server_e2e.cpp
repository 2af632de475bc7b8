// The server screen end to end, under Xvfb: the program (signed in, settings complete) with three dossiers of
// photos in its store; the expert opens "Serveur" from the drawer, ticks "Tout sélectionner", sends and
// confirms. The development server answers each request late, so the progress lines are read while they
// change, through the accessibility bus as a screen reader reads them. The run ends with the success snack
// bar; every photo is on the server, recorded as sent and still in its folder.

#include "app/services/app_context.h"
#include "app/services/secure_storage.h"
#include "dev_stack_fixture.h"
#include "platform/qt/json_preference_store.h"
#include "platform/qt/keychain_secure_store.h"
#include "tests/support/accessibility_bus.h"
#include "tests/support/isolated_home.h"
#include "tests/support/program_driver.h"
#include "tests/support/wait_task.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString kHostExe = QStringLiteral(ZENTOVA_HOST_EXE);
const QStringList kDossiers{QStringLiteral("SRV-1001"), QStringLiteral("SRV-1002"), QStringLiteral("SRV-1003")};
constexpr int kPhotosPerDossier = 3;

// A photo with some texture, so that it compresses like one.
QByteArray photo(int seed)
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor(90, 130, 200));
    sky.setColorAt(1, QColor(40 + 10 * seed, 70, 50));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator random(quint32(11 + seed));
    for (int i = 0; i < 300; ++i)
        painter.fillRect(int(random.bounded(1600)), int(random.bounded(1200)), 30, 20,
            QColor::fromRgb(random.generate() | 0xff000000u));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 88);
    return bytes;
}

} // namespace

class TestServerEndToEnd : public QObject {
    Q_OBJECT

    DevStack m_stack;
    KeychainSecureStore m_keychain{QStringLiteral("photos_zentova")};
    PlatformRegistry m_platform;
    std::unique_ptr<accessibility_bus::Client> m_a11y;
    std::optional<accessibility_bus::Node> m_app;

    static QString storeDir(const QString &dossier)
    {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/photos_pexaro/")
            + dossier;
    }
    static QStringList photos(const QString &folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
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
        QTest::qWait(400);
        QVERIFY(runTool(QStringLiteral("import"), {QStringLiteral("-window"), window,
            dir + QLatin1Char('/') + name + QStringLiteral(".png")}));
    }

    std::optional<accessibility_bus::Node> control(const QString &role, const QString &name, int timeoutMs = 30000)
    {
        return m_a11y->waitFor(*m_app, role, name, timeoutMs);
    }

    // Waits until the control is there, then runs its action (the first of `actions` it has).
    void act(const QString &role, const QString &name, const QStringList &actions = {QStringLiteral("Press")})
    {
        const auto node = control(role, name);
        QVERIFY2(node, qPrintable(role + QStringLiteral(" \"") + name + QStringLiteral("\" not found")));
        for (const QString &action : actions)
            if (m_a11y->doAction(*node, action))
                return;
        QFAIL(qPrintable(QStringLiteral("no action on ") + name));
    }

    // The names of every label under `node` that begins with one of `prefixes`.
    void collectLabels(const accessibility_bus::Node &node, const QStringList &prefixes, QStringList &out, int depth = 0)
    {
        if (depth > 40)
            return;
        for (const accessibility_bus::Node &child : m_a11y->children(node)) {
            const QString name = m_a11y->name(child);
            if (std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString &p) { return name.startsWith(p); })
                && m_a11y->roleName(child) == QLatin1String("label"))
                out.append(name);
            collectLabels(child, prefixes, out, depth + 1);
        }
    }

    // The statuses recorded in a dossier's status file, by file name.
    static QJsonObject statuses(const QString &dossier)
    {
        QFile file(storeDir(dossier) + QStringLiteral("/_upload_status.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("files")).toObject();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QFAIL("needs an X display (scripts/test starts Xvfb)");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a D-Bus session with an unlocked keyring (run through scripts/test)");
        for (const char *tool : {"node", "xdotool"})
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

        const QString preferencesFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/Zentova/photos_zentova/preferences.json");
        QDir().mkpath(QFileInfo(preferencesFile).path());
        JsonPreferenceStore preferences(preferencesFile);
        QVERIFY(preferences.setString(QStringLiteral("initiales"), QStringLiteral("JD")));
        QVERIFY(preferences.setString(QStringLiteral("region"), QStringLiteral("idf")));
        QVERIFY(preferences.setString(QStringLiteral("api_url"), m_stack.api(QStringLiteral("/v1/mobile")).toString()));
        QVERIFY(preferences.setBool(QStringLiteral("enable_gps"), false));
        QVERIFY(preferences.setBool(QStringLiteral("focus_hint_shown"), true));

        // Three dossiers of photos taken on the 4th, 5th and 6th of March 2025.
        for (int d = 0; d < kDossiers.size(); ++d) {
            QVERIFY(QDir().mkpath(storeDir(kDossiers[d])));
            for (int p = 0; p < kPhotosPerDossier; ++p) {
                QFile file(storeDir(kDossiers[d])
                    + QStringLiteral("/Keltrix.202503%1%2.%3.jpg")
                          .arg(4 + d, 2, 10, QLatin1Char('0'))
                          .arg(QStringLiteral("0915%1").arg(10 + p))
                          .arg(kDossiers[d]));
                QVERIFY(file.open(QIODevice::WriteOnly));
                QVERIFY(file.write(photo(d * kPhotosPerDossier + p)) > 0);
            }
        }
    }

    void sendThreeDossiersFromTheServerScreen()
    {
        // Every upload answered late, so that each step stays on screen a while.
        QVERIFY(m_stack.plan(R"({"route":"photos","delay_ms":700,"count":40})"));

        Child program;
        program.process.setProcessEnvironment(windowProgramEnvironment(m_stack.programSettings()));
        program.process.start(kHostExe, {});
        QVERIFY(program.process.waitForStarted(10000));
        QVERIFY2(program.waitFor(QStringLiteral("[MyApp] écran: accueil"), 30000), qPrintable(program.output()));
        QVERIFY2(QTest::qWaitFor([&] { return (m_app = m_a11y->application(program.process.processId())).has_value(); },
                     30000),
            "the program is not on the accessibility bus");

        act(QStringLiteral("push button"), QStringLiteral("Ouvrir le menu"));
        if (QTest::currentTestFailed())
            return;
        act(QStringLiteral("list item"), QStringLiteral("Envois au serveur"));
        if (QTest::currentTestFailed())
            return;
        // The rows, then every one ticked.
        for (const QString &dossier : kDossiers)
            QVERIFY2(control(QStringLiteral("check box"), dossier), qPrintable(dossier + program.output()));
        act(QStringLiteral("check box"), QStringLiteral("Tout sélectionner"),
            {QStringLiteral("Toggle"), QStringLiteral("Press")});
        if (QTest::currentTestFailed())
            return;
        shoot(QStringLiteral("server_dossiers"));
        if (QTest::currentTestFailed())
            return;

        act(QStringLiteral("push button"), QStringLiteral("Envoyer les dossiers sélectionnés"));
        if (QTest::currentTestFailed())
            return;
        // The confirmation names the three dossiers.
        QStringList message;
        QVERIFY(QTest::qWaitFor(
            [&] {
                message.clear();
                collectLabels(*m_app, {QStringLiteral("Plaque: ")}, message);
                return !message.isEmpty();
            },
            30000));
        QVERIFY2(message.constFirst().contains(QStringLiteral("Dossiers sélectionnés: 3\nDossier(s): SRV-1001, SRV-1002, "
                                                              "SRV-1003\n")),
            qPrintable(message.constFirst()));
        QVERIFY2(message.constFirst().contains(QStringLiteral("Fichiers (à envoyer): 9\n")), qPrintable(message.constFirst()));
        act(QStringLiteral("push button"), QStringLiteral("Envoyer"));
        if (QTest::currentTestFailed())
            return;

        // The progress lines while the run goes on, until the success snack bar.
        const QString done = QStringLiteral("Envoi termine: 9/9 envoyes.");
        QStringList dossierLines;
        QStringList otherLines;
        bool shot = false;
        bool finished = false;
        QElapsedTimer clock;
        clock.start();
        while (!finished && clock.elapsed() < 120000) {
            QStringList labels;
            collectLabels(*m_app,
                {QStringLiteral("Dossiers: "), QStringLiteral("Dossier SRV-"), QStringLiteral("Etape: "),
                    QStringLiteral("Fichier: "), done},
                labels);
            for (const QString &label : labels) {
                if (label == done)
                    finished = true;
                else if (label.startsWith(QStringLiteral("Dossiers: ")) && !dossierLines.contains(label))
                    dossierLines.append(label);
                else if (!label.startsWith(QStringLiteral("Dossiers: ")) && !otherLines.contains(label))
                    otherLines.append(label);
            }
            if (!shot && !finished && dossierLines.size() >= 2) {
                shot = true;
                shoot(QStringLiteral("server_run"));
            }
            QTest::qWait(50);
        }
        QVERIFY2(finished, qPrintable(dossierLines.join(QLatin1String(" | ")) + program.output()));
        QVERIFY2(dossierLines.size() >= 2, qPrintable(dossierLines.join(QLatin1String(" | "))));
        for (const QString &line : dossierLines)
            QVERIFY2(QRegularExpression(QStringLiteral("^Dossiers: [0-3]/3$")).match(line).hasMatch(), qPrintable(line));
        QVERIFY2(std::any_of(otherLines.cbegin(), otherLines.cend(),
                     [](const QString &l) { return l.startsWith(QStringLiteral("Etape: ")); }),
            qPrintable(otherLines.join(QLatin1String(" | "))));

        // The debug panel after the run: the log of the run, tokens redacted.
        act(QStringLiteral("push button"), QStringLiteral("Afficher le debug"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(control(QStringLiteral("push button"), QStringLiteral("Masquer le debug")));
        shoot(QStringLiteral("server_debug"));
        shoot(QStringLiteral("server_debug_portrait"), 540, 960);
        program.stop();
        // The screen ran its whole course without a QML warning.
        QVERIFY2(!program.output().contains(QStringLiteral("Zentova/Server/")), qPrintable(program.output()));

        // On the server, recorded as sent, and still in the dossier's folder (this screen moves nothing).
        for (const QString &dossier : kDossiers) {
            const QString serverFolder = m_stack.dataDir() + QStringLiteral("/idf/") + dossier;
            QVERIFY2(photos(serverFolder).size() == kPhotosPerDossier,
                qPrintable(dossier + QLatin1Char(' ') + photos(serverFolder).join(QLatin1Char(','))));
            const QStringList stored = photos(storeDir(dossier));
            QCOMPARE(stored.size(), kPhotosPerDossier);
            const QJsonObject recorded = statuses(dossier);
            for (const QString &name : stored)
                QCOMPARE(recorded.value(name).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("sent"));
        }
        QVERIFY(m_stack.waitServerIdle());
    }
};

ZENTOVA_TEST_MAIN(TestServerEndToEnd)
#include "tst_server_e2e.moc"
