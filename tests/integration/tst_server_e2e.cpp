// The server screen end to end, under Xvfb: the program (signed in, settings complete) with three dossiers of
// photos in its store; the expert opens "Serveur" from the drawer, ticks "Tout sélectionner", sends and
// confirms. The development server answers each request late, so the progress lines are read while they
// change, through the accessibility bus as a screen reader reads them. The run ends with the success snack
// bar; every photo is on the server, recorded as sent and still in its folder.

#include "program_session.h"
#include "tests/support/isolated_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace {

const QStringList kDossiers{QStringLiteral("SRV-1001"), QStringLiteral("SRV-1002"), QStringLiteral("SRV-1003")};
constexpr int kPhotosPerDossier = 3;

} // namespace

class TestServerEndToEnd : public QObject {
    Q_OBJECT

    ProgramSession m_session;

    // The names of every label under `node` that begins with one of `prefixes`.
    void collectLabels(const accessibility_bus::Node &node, const QStringList &prefixes, QStringList &out, int depth = 0)
    {
        if (depth > 40)
            return;
        for (const accessibility_bus::Node &child : m_session.a11y().children(node)) {
            const QString name = m_session.a11y().name(child);
            if (std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString &p) { return name.startsWith(p); })
                && m_session.a11y().roleName(child) == QLatin1String("label"))
                out.append(name);
            collectLabels(child, prefixes, out, depth + 1);
        }
    }

    // The statuses recorded in a dossier's status file, by file name.
    static QJsonObject statuses(const QString &dossier)
    {
        QFile file(ProgramSession::storeDir(dossier) + QStringLiteral("/_upload_status.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("files")).toObject();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Its screenshots are taken while the run goes on, so they wait for the window only briefly.
        m_session.shotSettleMs = 400;
        m_session.start();
        if (QTest::currentTestFailed())
            return;

        // Three dossiers of photos taken on the 4th, 5th and 6th of March 2025.
        for (int d = 0; d < kDossiers.size(); ++d) {
            QVERIFY(QDir().mkpath(ProgramSession::storeDir(kDossiers[d])));
            for (int p = 0; p < kPhotosPerDossier; ++p) {
                QFile file(ProgramSession::storeDir(kDossiers[d])
                    + QStringLiteral("/Keltrix.202503%1%2.%3.jpg")
                          .arg(4 + d, 2, 10, QLatin1Char('0'))
                          .arg(QStringLiteral("0915%1").arg(10 + p))
                          .arg(kDossiers[d]));
                QVERIFY(file.open(QIODevice::WriteOnly));
                const int seed = d * kPhotosPerDossier + p;
                QVERIFY(file.write(ProgramSession::texturedJpeg(40 + 10 * seed, quint32(11 + seed), 300, 88)) > 0);
            }
        }
    }

    void sendThreeDossiersFromTheServerScreen()
    {
        // Every upload answered late, so that each step stays on screen a while.
        QVERIFY(m_session.stack().plan(R"({"route":"photos","delay_ms":700,"count":40})"));

        Child program;
        m_session.launch(program);
        if (QTest::currentTestFailed())
            return;

        m_session.openFromDrawer(QStringLiteral("Envois au serveur"));
        if (QTest::currentTestFailed())
            return;
        // The rows, then every one ticked.
        for (const QString &dossier : kDossiers)
            QVERIFY2(m_session.control(QStringLiteral("check box"), dossier), qPrintable(dossier + program.output()));
        m_session.act(QStringLiteral("check box"), QStringLiteral("Tout sélectionner"),
            {QStringLiteral("Toggle"), QStringLiteral("Press")});
        if (QTest::currentTestFailed())
            return;
        m_session.shoot(QStringLiteral("server_dossiers"));
        if (QTest::currentTestFailed())
            return;

        m_session.act(QStringLiteral("push button"), QStringLiteral("Envoyer les dossiers sélectionnés"));
        if (QTest::currentTestFailed())
            return;
        // The confirmation names the three dossiers.
        QStringList message;
        QVERIFY(QTest::qWaitFor(
            [&] {
                message.clear();
                collectLabels(m_session.app(), {QStringLiteral("Plaque: ")}, message);
                return !message.isEmpty();
            },
            30000));
        QVERIFY2(message.constFirst().contains(QStringLiteral("Dossiers sélectionnés: 3\nDossier(s): SRV-1001, SRV-1002, "
                                                              "SRV-1003\n")),
            qPrintable(message.constFirst()));
        QVERIFY2(message.constFirst().contains(QStringLiteral("Fichiers (à envoyer): 9\n")), qPrintable(message.constFirst()));
        m_session.act(QStringLiteral("push button"), QStringLiteral("Envoyer"));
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
            collectLabels(m_session.app(),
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
                m_session.shoot(QStringLiteral("server_run"));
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
        m_session.act(QStringLiteral("push button"), QStringLiteral("Afficher le debug"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_session.control(QStringLiteral("push button"), QStringLiteral("Masquer le debug")));
        m_session.shoot(QStringLiteral("server_debug"));
        m_session.shoot(QStringLiteral("server_debug_portrait"), 540, 960);
        program.stop();
        // The screen ran its whole course without a QML warning.
        QVERIFY2(!program.output().contains(QStringLiteral("Zentova/Server/")), qPrintable(program.output()));

        // On the server, recorded as sent, and still in the dossier's folder (this screen moves nothing).
        for (const QString &dossier : kDossiers) {
            const QString serverFolder = m_session.stack().dataDir() + QStringLiteral("/idf/") + dossier;
            QVERIFY2(ProgramSession::photos(serverFolder).size() == kPhotosPerDossier,
                qPrintable(dossier + QLatin1Char(' ') + ProgramSession::photos(serverFolder).join(QLatin1Char(','))));
            const QStringList stored = ProgramSession::photos(ProgramSession::storeDir(dossier));
            QCOMPARE(stored.size(), kPhotosPerDossier);
            const QJsonObject recorded = statuses(dossier);
            for (const QString &name : stored)
                QCOMPARE(recorded.value(name).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("sent"));
        }
        QVERIFY(m_session.stack().waitServerIdle());
    }
};

ZENTOVA_TEST_MAIN(TestServerEndToEnd)
#include "tst_server_e2e.moc"
