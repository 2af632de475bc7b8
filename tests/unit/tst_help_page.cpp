// The fluency meter of the help screen (score, levels, throttling, frames kept) and its guide.

#include "app/features/help/help_page.h"
#include "build_settings.h"
#include "tests/support/isolated_home.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

QList<FrameTiming> frames(int count, double durationMs)
{
    QList<FrameTiming> batch;
    for (int i = 0; i < count; ++i)
        batch.append(FrameTiming{1000 * i, 1000 * i + qint64(durationMs * 1000)});
    return batch;
}

const QDateTime kStart = QDateTime(QDate(2025, 3, 14), QTime(9, 0));

} // namespace

class TestHelpPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void beforeAnyReportTheDeviceIsFluent()
    {
        HelpPage page;
        QCOMPARE(page.score(), 100.0);
        QCOMPARE(page.scoreText(), QStringLiteral("100%"));
        QCOMPARE(page.levelWord(), QStringLiteral("Fluide"));
        QCOMPARE(page.levelColor(), QColor::fromRgba(0xFF16A34A));
    }

    void scoreAndLevel_data()
    {
        QTest::addColumn<int>("smooth");
        QTest::addColumn<int>("slow");
        QTest::addColumn<double>("smoothMs");
        QTest::addColumn<QString>("scoreText");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<QString>("adviceStart");
        QTest::newRow("100 of 120 smooth") << 100 << 20 << 16.0 << "83%" << "Moyen" << QRgb(0xFFD97706)
                                           << "Des ralentissements peuvent apparaître.";
        QTest::newRow("33.3 ms is smooth") << 120 << 0 << 33.3 << "100%" << "Fluide" << QRgb(0xFF16A34A)
                                           << "L'appareil gère bien l'application.";
        QTest::newRow("85 % is fluent") << 85 << 15 << 10.0 << "85%" << "Fluide" << QRgb(0xFF16A34A)
                                        << "L'appareil gère bien";
        QTest::newRow("60 % is medium") << 60 << 40 << 10.0 << "60%" << "Moyen" << QRgb(0xFFD97706) << "Des ralentissements";
        QTest::newRow("59 % is slow") << 59 << 41 << 10.0 << "59%" << "Lent" << QRgb(0xFFDC2626)
                                      << "L'appareil peine à faire tourner l'application.";
    }
    void scoreAndLevel()
    {
        QFETCH(int, smooth);
        QFETCH(int, slow);
        QFETCH(double, smoothMs);
        HelpPage page;
        page.onFrameTimings(frames(smooth, smoothMs) + frames(slow, 33.4), kStart);
        QTEST(page.scoreText(), "scoreText");
        QTEST(page.levelWord(), "level");
        QFETCH(QRgb, colour);
        QCOMPARE(page.levelColor(), QColor::fromRgba(colour));
        QFETCH(QString, adviceStart);
        QVERIFY2(page.advice().startsWith(adviceStart), qPrintable(page.advice()));
    }

    void reportsWithin600msUpdateOnceAndOnly120FramesAreKept()
    {
        HelpPage page;
        QSignalSpy redraws(&page, &HelpPage::scoreChanged);
        page.onFrameTimings(frames(60, 50), kStart);
        QCOMPARE(page.score(), 0.0);
        // 300 ms later: frames are kept but the score stays.
        page.onFrameTimings(frames(60, 10), kStart.addMSecs(300));
        QCOMPARE(redraws.size(), 1);
        QCOMPARE(page.score(), 0.0);
        QCOMPARE(page.frameCount(), 120);
        // 600 ms after the update: the 40 oldest slow frames go, leaving 20 slow and 100 smooth.
        page.onFrameTimings(frames(40, 10), kStart.addMSecs(600));
        QCOMPARE(redraws.size(), 2);
        QCOMPARE(page.frameCount(), 120);
        QCOMPARE(page.scoreText(), QStringLiteral("83%"));
    }

    void guideHasTenSectionsAndTheSupportAddress()
    {
        const QVariantList sections = HelpPage::sections();
        QCOMPARE(sections.size(), 10);
        QCOMPARE(sections.first().toMap().value("title").toString(), QStringLiteral("À quoi sert l'application"));
        const QVariantMap support = sections.last().toMap();
        QCOMPARE(support.value("title").toString(), QStringLiteral("Support"));
        QCOMPARE(support.value("bullets").toStringList(), QStringList{QString::fromUtf8(BuildSettings::kSupportEmail)});
        const QStringList steps = sections[3].toMap().value("bullets").toStringList();
        // The cloud keeps its emoji presentation selector.
        QVERIFY(steps.last().contains(QStringLiteral("☁\uFE0F pour envoyer")));
    }

    void realFramesOfAWindowReachTheMeter()
    {
        HelpPage page;
        QQuickWindow window;
        window.resize(200, 200);
        page.setWindow(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int i = 0; i < 5 && page.frameCount() == 0; ++i) {
            window.update();
            QTest::qWait(50);
        }
        QVERIFY(page.frameCount() > 0);
    }
};

ZENTOVA_TEST_MAIN(TestHelpPage)
#include "tst_help_page.moc"
