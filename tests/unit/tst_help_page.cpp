// The fluency meter of the help screen (score, levels, throttling, frames kept, the opening left out) and
// its guide.

#include "app/features/help/help_page.h"
#include "build_settings.h"
#include "tests/support/isolated_home.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

// `count` frames of `durationMs` each, one every millisecond from `startUs` on the frames' clock (by default
// now, so after any opening already marked).
QList<FrameTiming> frames(int count, double durationMs, qint64 startUs = FrameTimings::nowUs())
{
    QList<FrameTiming> batch;
    for (int i = 0; i < count; ++i)
        batch.append(FrameTiming{startUs + 1000 * i, startUs + 1000 * i + qint64(durationMs * 1000)});
    return batch;
}

// Asks `window` for frames until `done` holds or 20 s have passed (a loaded machine renders slowly).
template <typename Condition> bool renderUntil(QQuickWindow &window, Condition done)
{
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) {
        window.update();
        QTest::qWait(20);
    }
    return done();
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
        page.markOpened();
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
        page.markOpened();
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
        page.markOpened();
        QVERIFY(renderUntil(window, [&] { return page.frameCount() > 0; }));
    }

    void framesOfTheOpeningAreNotRated()
    {
        HelpPage page;
        QSignalSpy redraws(&page, &HelpPage::scoreChanged);
        QSignalSpy opened(&page, &HelpPage::openedChanged);
        // Building the screen on a busy machine: long frames before the stack has shown it.
        const qint64 openingUs = FrameTimings::nowUs() - 1000000;
        page.onFrameTimings(frames(60, 400, openingUs), kStart);
        QCOMPARE(page.frameCount(), 0);
        QCOMPARE(page.scoreText(), QStringLiteral("100%"));
        QCOMPARE(page.levelWord(), QStringLiteral("Fluide"));
        QCOMPARE(redraws.size(), 0);

        QVERIFY(!page.isOpened());
        page.markOpened();
        page.markOpened();
        QVERIFY(page.isOpened());
        QCOMPARE(opened.size(), 1);
        // A report may still carry frames begun before: only those begun since the opening count.
        page.onFrameTimings(frames(10, 400, openingUs) + frames(40, 10), kStart.addSecs(1));
        QCOMPARE(page.frameCount(), 40);
        QCOMPARE(page.scoreText(), QStringLiteral("100%"));
        QCOMPARE(redraws.size(), 1);
    }

    void theScoreWaitsForEnoughFrames_data()
    {
        QTest::addColumn<int>("slowFrames");
        QTest::addColumn<QString>("scoreText");
        QTest::addColumn<int>("redraws");
        QTest::newRow("one frame") << 1 << "100%" << 0;
        QTest::newRow("one frame short") << HelpPage::kMinFrames - 1 << "100%" << 0;
        QTest::newRow("enough") << HelpPage::kMinFrames << "0%" << 1;
    }
    void theScoreWaitsForEnoughFrames()
    {
        QFETCH(int, slowFrames);
        HelpPage page;
        page.markOpened();
        QSignalSpy redraws(&page, &HelpPage::scoreChanged);
        page.onFrameTimings(frames(slowFrames, 50), kStart);
        QTEST(page.scoreText(), "scoreText");
        QTEST(int(redraws.size()), "redraws");
        QCOMPARE(page.frameCount(), slowFrames);
    }

    // A window whose first frames are slow, as on a loaded machine: the meter does not read 0 % for them.
    void aSlowOpeningOfARealWindowDoesNotReadZero()
    {
        HelpPage page;
        QQuickWindow window;
        window.resize(200, 200);
        page.setWindow(&window);
        // The render thread sleeps through the first frames; the frames of an independent listener tell
        // when they have been reported.
        std::atomic<int> slowFrames{4};
        connect(
            &window, &QQuickWindow::beforeRendering, &window,
            [&slowFrames] {
                if (slowFrames.fetch_sub(1) > 0)
                    QThread::msleep(60);
            },
            Qt::DirectConnection);
        FrameTimings listener;
        listener.setWindow(&window);
        QList<FrameTiming> seen;
        connect(
            &listener, &FrameTimings::reported, &window, [&seen](const QList<FrameTiming> &b) { seen += b; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(renderUntil(window, [&] { return seen.size() >= 4; }));
        QVERIFY(std::any_of(
            seen.cbegin(), seen.cend(), [](const FrameTiming &f) { return f.durationMs() >= 60; }));
        QCOMPARE(page.frameCount(), 0);
        QCOMPARE(page.scoreText(), QStringLiteral("100%"));

        page.markOpened();
        QVERIFY(renderUntil(window, [&] { return page.frameCount() > 0; }));
        QVERIFY(slowFrames.load() <= 0);
        QVERIFY(page.scoreText() != QStringLiteral("0%"));
    }
};

ZENTOVA_TEST_MAIN(TestHelpPage)
#include "tst_help_page.moc"
