// The rounds end to end, under Xvfb: the program (signed in) opens "Tournées" from the drawer and lists
// today's stops of the development server, two of them at the same place and one cancelled. The expert drags
// the last stop of the day to the top by its handle with the pointer; the server receives the new order and
// the list read back from it after a dossier was opened keeps it. A dossier opens with its two tabs, and the
// absence switch reaches the server. Controls are found through the accessibility bus by their names.

#include "program_session.h"
#include "tests/support/isolated_home.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

const QString kFirst = QStringLiteral("123456");
const QString kSamePlaceA = QStringLiteral("A24-118752");
const QString kSamePlaceB = QStringLiteral("A24-118760");
const QString kCancelled = QStringLiteral("A24-118771");
const QString kLast = QStringLiteral("A24-118785");

QString rowName(const QString &dossier)
{
    return QStringLiteral("Dossier ") + dossier + QStringLiteral(", ");
}

} // namespace

class TestTourneesEndToEnd : public QObject {
    Q_OBJECT

    ProgramSession m_session;

    QRect extentsOf(const QString &role, const QString &prefix)
    {
        const auto node = m_session.waitPrefix(role, prefix, 15000);
        return node ? m_session.a11y().extents(*node) : QRect();
    }

private Q_SLOTS:
    void initTestCase() { m_session.start(); }

    void roundsReorderAndDossier()
    {
        Child program;
        m_session.launch(program);
        if (QTest::currentTestFailed())
            return;

        m_session.openFromDrawer(QStringLiteral("Tournées"));
        if (QTest::currentTestFailed())
            return;

        // Today's stops: the same place twice, the cancelled one, never the row without a number.
        const QString button = QStringLiteral("push button");
        QVERIFY2(m_session.waitPrefix(button, rowName(kFirst)), qPrintable(program.output()));
        for (const QString &dossier : {kSamePlaceA, kSamePlaceB, kCancelled, kLast})
            QVERIFY2(m_session.waitPrefix(button, rowName(dossier), 5000), qPrintable(m_session.tree()));
        const auto cancelled = m_session.waitPrefix(button, rowName(kCancelled), 5000);
        QVERIFY(m_session.a11y().name(*cancelled).contains(QStringLiteral(", absent")));
        QVERIFY2(m_session.waitPrefix(QStringLiteral("label"), QStringLiteral("MÊME LIEU ×2"), 5000),
            qPrintable(m_session.tree()));
        QVERIFY(!m_session.findPrefix(m_session.app(), button, rowName(QStringLiteral("A24-118790"))));
        m_session.shoot(QStringLiteral("tournees"));
        m_session.shoot(QStringLiteral("tournees_portrait"), 540, 960);
        m_session.shoot(QStringLiteral("tournees"));
        if (QTest::currentTestFailed())
            return;

        // The last stop of the day dragged by its handle above the first one.
        const QRect from = extentsOf(button, QStringLiteral("Déplacer le dossier ") + kLast);
        const QRect to = extentsOf(button, QStringLiteral("Déplacer le dossier ") + kFirst);
        QVERIFY2(!from.isEmpty() && !to.isEmpty(), qPrintable(m_session.tree()));
        QVERIFY(from.center().y() > to.center().y());
        QVERIFY(ProgramSession::drag(from.center(), QPoint(to.center().x(), to.top() + 4)));
        QJsonArray ordre;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QJsonArray posted = m_session.stack().posted(QStringLiteral("reorder"));
                         if (!posted.isEmpty())
                             ordre = posted.last().toObject().value(QStringLiteral("ordre")).toArray();
                         return !ordre.isEmpty();
                     },
                     20000),
            qPrintable(program.output()));
        QCOMPARE(ordre.first().toString(), kLast);
        QVERIFY(ordre.contains(QJsonValue(kFirst)));
        QVERIFY(QTest::qWaitFor([&] {
            return extentsOf(button, rowName(kLast)).top() < extentsOf(button, rowName(kFirst)).top();
        }, 10000));

        // A dossier with its two tabs; the absence switch reaches the server.
        m_session.act(button, m_session.a11y().name(*m_session.waitPrefix(button, rowName(kSamePlaceA))));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(m_session.control(QStringLiteral("page tab"), QStringLiteral("GENERAL"), 15000),
            qPrintable(m_session.tree() + program.output()));
        const auto alerts = m_session.control(QStringLiteral("label"), QStringLiteral("ALERTES"), 15000);
        QVERIFY(alerts);
        QVERIFY(m_session.a11y().showing(*alerts));
        QVERIFY(m_session.waitPrefix(QStringLiteral("label"), QStringLiteral("Peugeot 308 SW"), 5000));
        m_session.shoot(QStringLiteral("dossier_general"));
        if (QTest::currentTestFailed())
            return;
        const auto repairer = m_session.control(QStringLiteral("label"), QStringLiteral("RÉPARATEUR"), 15000);
        QVERIFY(repairer);
        QVERIFY(!m_session.a11y().showing(*repairer));
        m_session.press(QStringLiteral("page tab"), QStringLiteral("DETAILS"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(QTest::qWaitFor([&] { return m_session.a11y().showing(*repairer); }, 10000),
            "the DETAILS tab is not shown");
        QVERIFY(m_session.control(button, QStringLiteral("Véhicule vu — envoyer mail"), 5000));
        std::optional<accessibility_bus::Node> absent;
        for (const QString &role : {QStringLiteral("check box"), QStringLiteral("toggle button")})
            if (!absent)
                absent = m_session.a11y().find(m_session.app(), role, QStringLiteral("Véhicule absent"));
        QVERIFY2(absent, qPrintable(m_session.tree()));
        QVERIFY(m_session.a11y().doAction(*absent, QStringLiteral("Toggle"))
            || m_session.a11y().doAction(*absent, QStringLiteral("Press")));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QJsonArray posted = m_session.stack().posted(QStringLiteral("absent"));
                         return !posted.isEmpty()
                             && posted.last().toObject().value(QStringLiteral("dossier")).toString() == kSamePlaceA
                             && posted.last().toObject().value(QStringLiteral("absent")).toBool();
                     },
                     20000),
            qPrintable(program.output()));
        m_session.shoot(QStringLiteral("dossier_details"));
        if (QTest::currentTestFailed())
            return;

        // Back on the list, read again from the server: the dragged order stays.
        m_session.press(button, QStringLiteral("Retour"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_session.waitPrefix(button, rowName(kFirst), 15000));
        QVERIFY(QTest::qWaitFor([&] {
            const QRect last = extentsOf(button, rowName(kLast));
            const QRect first = extentsOf(button, rowName(kFirst));
            return !last.isEmpty() && !first.isEmpty() && last.top() < first.top();
        }, 15000));
        program.stop();
        QVERIFY2(!program.output().contains(QStringLiteral("Zentova/Tournees/")), qPrintable(program.output()));
    }
};

ZENTOVA_TEST_MAIN(TestTourneesEndToEnd)
#include "tst_tournees_e2e.moc"
