#pragma once

// The real program in a window test, signed in to the development stack with its settings complete, and
// driven through the accessibility bus as a screen reader user would. The helpers that check with QTest
// macros return nothing: a caller looks at QTest::currentTestFailed() after them.

#include "app/services/app_context.h"
#include "app/services/secure_storage.h"
#include "dev_stack_fixture.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "platform/qt/keychain_secure_store.h"
#include "tests/support/accessibility_bus.h"
#include "tests/support/program_driver.h"
#include "tests/support/wait_task.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QMap>
#include <QPainter>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>

class ProgramSession {
public:
    // How long a screenshot waits for the window to settle at its new size.
    int shotSettleMs = 1200;

    // For initTestCase: checks the display, the session bus and the tools (node, xdotool and `extraTools`),
    // starts the accessibility bus and the development stack, stores the tokens of a signed-in expert in the
    // session's keyring and writes the program's settings.
    void start(const QStringList &extraTools = {})
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QFAIL("needs an X display (scripts/test starts Xvfb)");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a D-Bus session with an unlocked keyring (run through scripts/test)");
        for (const QString &tool : QStringList{QStringLiteral("node"), QStringLiteral("xdotool")} + extraTools)
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QFAIL(qPrintable(QStringLiteral("missing tool: ") + tool));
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
    }

    // Starts the program in `program` (with `extraEnvironment` added to the window test's environment) and
    // waits until it shows its home screen and is on the accessibility bus.
    void launch(Child &program, const QMap<QString, QString> &extraEnvironment = {})
    {
        QProcessEnvironment env = windowProgramEnvironment(m_stack.programSettings());
        for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it)
            env.insert(it.key(), it.value());
        program.process.setProcessEnvironment(env);
        program.process.start(QStringLiteral(ZENTOVA_HOST_EXE), {});
        QVERIFY(program.process.waitForStarted(10000));
        QVERIFY2(program.waitFor(QStringLiteral("[MyApp] écran: accueil"), 30000), qPrintable(program.output()));
        QVERIFY2(QTest::qWaitFor([&] { return (m_app = m_a11y->application(program.process.processId())).has_value(); },
                     30000),
            "the program is not on the accessibility bus");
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
        QTest::qWait(shotSettleMs);
        QVERIFY(runTool(QStringLiteral("import"), {QStringLiteral("-window"), window,
            dir + QLatin1Char('/') + name + QStringLiteral(".png")}));
    }

    std::optional<accessibility_bus::Node> control(const QString &role, const QString &name, int timeoutMs = 30000)
    {
        return m_a11y->waitFor(*m_app, role, name, timeoutMs);
    }

    // Waits until the control is there, then runs its action (the first of `actions` it has).
    void act(const QString &role, const QString &name, const QStringList &actions = {QStringLiteral("Press")},
        int timeoutMs = 30000)
    {
        const auto node = control(role, name, timeoutMs);
        QVERIFY2(node, qPrintable(role + QStringLiteral(" \"") + name + QStringLiteral("\" not found")));
        for (const QString &action : actions)
            if (m_a11y->doAction(*node, action))
                return;
        QFAIL(qPrintable(QStringLiteral("no action on ") + name));
    }
    void press(const QString &role, const QString &name, int timeoutMs = 30000)
    {
        act(role, name, {QStringLiteral("Press")}, timeoutMs);
    }
    // Opens the home screen's drawer and picks `entry` in it.
    void openFromDrawer(const QString &entry)
    {
        press(QStringLiteral("push button"), QStringLiteral("Ouvrir le menu"));
        if (!QTest::currentTestFailed())
            press(QStringLiteral("list item"), entry);
    }

    // The pointer, moved with xdotool in screen coordinates as the expert's mouse.
    static bool pointer(const QStringList &steps) { return runTool(QStringLiteral("xdotool"), steps); }
    static bool moveTo(QPoint p)
    {
        return pointer({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
            QString::number(p.y())});
    }
    static bool click(QPoint p) { return moveTo(p) && pointer({QStringLiteral("click"), QStringLiteral("1")}); }
    // Presses at `from`, moves in ten steps as a hand does, releases at `to`.
    static bool drag(QPoint from, QPoint to)
    {
        if (!moveTo(from) || !pointer({QStringLiteral("mousedown"), QStringLiteral("1")}))
            return false;
        for (int i = 1; i <= 10; ++i) {
            QTest::qWait(35);
            if (!moveTo(from + (to - from) * i / 10))
                return false;
        }
        QTest::qWait(80);
        return pointer({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    // A dossier's folder in the program's photo store, and the photos of a folder by name.
    static QString storeDir(const QString &dossier)
    {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/photos_pexaro/")
            + dossier;
    }
    static QStringList photos(const QString &folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    }

    // A 1600 × 1200 picture with some texture, so that it compresses like a photo: a gradient whose lower
    // colour has the red level `red`, under `rectangles` small rectangles placed and coloured from `seed`.
    static QByteArray texturedJpeg(int red, quint32 seed, int rectangles, int quality)
    {
        QImage image(1600, 1200, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, image.height());
        sky.setColorAt(0, QColor(90, 130, 200));
        sky.setColorAt(1, QColor(red, 70, 50));
        painter.fillRect(image.rect(), sky);
        QRandomGenerator random(seed);
        for (int i = 0; i < rectangles; ++i)
            painter.fillRect(int(random.bounded(1600)), int(random.bounded(1200)), 30, 20,
                QColor::fromRgb(random.generate() | 0xff000000u));
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        return bytes;
    }

    DevStack &stack() { return m_stack; }
    accessibility_bus::Client &a11y() { return *m_a11y; }
    // The program on the accessibility bus (after launch).
    const accessibility_bus::Node &app() const { return *m_app; }

    // The first node under `root` with that role whose name starts with `prefix`.
    std::optional<accessibility_bus::Node> findPrefix(
        const accessibility_bus::Node &root, const QString &role, const QString &prefix, int depth = 0)
    {
        if (depth > 40)
            return std::nullopt;
        for (const accessibility_bus::Node &child : a11y().children(root)) {
            if (a11y().name(child).startsWith(prefix) && a11y().roleName(child) == role)
                return child;
            if (const auto found = findPrefix(child, role, prefix, depth + 1))
                return found;
        }
        return std::nullopt;
    }
    // The same in the whole program, waited for.
    std::optional<accessibility_bus::Node> waitPrefix(const QString &role, const QString &prefix, int timeoutMs = 30000)
    {
        std::optional<accessibility_bus::Node> found;
        if (!QTest::qWaitFor([&] { return (found = findPrefix(app(), role, prefix)).has_value(); }, timeoutMs))
            return std::nullopt;
        return found;
    }

    // The program's accessible objects as "role: name" lines, for a failure's message.
    QString tree()
    {
        QStringList lines;
        dump(app(), lines);
        return lines.join(u'\n') + u'\n';
    }

private:
    void dump(const accessibility_bus::Node &root, QStringList &out, int depth = 0)
    {
        if (depth > 40)
            return;
        for (const accessibility_bus::Node &child : a11y().children(root)) {
            out << QString(depth * 2, u' ') + a11y().roleName(child) + QStringLiteral(": ") + a11y().name(child);
            dump(child, out, depth + 1);
        }
    }

    DevStack m_stack;
    KeychainSecureStore m_keychain{QStringLiteral("photos_zentova")};
    PlatformRegistry m_platform;
    std::unique_ptr<accessibility_bus::Client> m_a11y;
    std::optional<accessibility_bus::Node> m_app;
};
