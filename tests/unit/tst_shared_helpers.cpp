/*
 * Checks small helpers used across the app: time, number and hash formatting, the exception type,
 * background jobs run from coroutines, and the log's removable sinks. Qt Test calls the private
 * slots one by one, and iso8601Local runs once per row of its _data slot. Expected texts are
 * spelled out, so a changed format fails here. The functions share no state.
 */
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/log.h"
#include "app/utils/text_format.h"
#include "app/utils/time_format.h"
#include "tests/support/isolated_home.h"

#include <QGuiApplication>
#include <QTest>

using namespace std::chrono;

class TestSharedHelpers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iso8601Local_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("expected");
        QTest::newRow("microseconds shown when not zero") << qint64(589793) << QStringLiteral("53.589793");
        QTest::newRow("milliseconds only") << qint64(589000) << QStringLiteral("53.589");
        QTest::newRow("whole second keeps .000") << qint64(0) << QStringLiteral("53.000");
        // 1002 µs is 1 ms and 2 µs, so both groups are padded: 001 then 002.
        QTest::newRow("leading zeros") << qint64(1002) << QStringLiteral("53.001002");
    }

    void iso8601Local()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, expected);
        const QDateTime local(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::LocalTime);
        // Seconds come from the local wall time, so the expected text holds whatever the machine's
        // time zone; the microseconds are added separately because QDateTime carries milliseconds
        // at most.
        const auto when
            = TimeFormat::Clock::time_point(seconds(local.toSecsSinceEpoch()) + microseconds(micros));
        QCOMPARE(TimeFormat::iso8601Local(when), QStringLiteral("2025-03-14T09:26:") + expected);
        // It reads back to the same local time, to the millisecond.
        QCOMPARE(
            TimeFormat::parseIso8601Local(TimeFormat::iso8601Local(when)), local.addMSecs(micros / 1000));
    }

    void parseRejectsOtherForms()
    {
        // Well formed, but there is no month 13: the date itself is checked too, not just the
        // layout.
        QVERIFY(!TimeFormat::parseIso8601Local(QStringLiteral("2025-13-01T00:00:00")).isValid());
        QVERIFY(!TimeFormat::parseIso8601Local(QStringLiteral("hier")).isValid());
        QVERIFY(!TimeFormat::parseIso8601Local(QStringLiteral("2025-03-14 09:26:53")).isValid());
        QVERIFY(TimeFormat::parseIso8601Local(QStringLiteral("2025-03-14T09:26:53")).isValid());
    }

    void timestamp14()
    {
        const QDateTime local(QDate(2024, 3, 15), QTime(14, 30, 5), Qt::LocalTime);
        QCOMPARE(TimeFormat::timestamp14(local), QStringLiteral("20240315143005"));
    }

    void megabytes()
    {
        QCOMPARE(TextFormat::megabytes(1048576), QStringLiteral("1.00"));
        QCOMPARE(TextFormat::megabytes(0), QStringLiteral("0.00"));
        QCOMPARE(TextFormat::megabytes(5 * 1048576 + 524288), QStringLiteral("5.50"));
    }

    void stableHashIsFixed()
    {
        // Identifiers built from it must not change between runs or machines.
        QCOMPARE(TextFormat::stableHash(QString()), 2166136261u);
        QCOMPARE(TextFormat::stableHash(QStringLiteral("123456")),
            TextFormat::stableHash(QStringLiteral("123456")));
        // A written-out value pins the algorithm; the comparison above would also pass for a hash
        // seeded anew at each start.
        QCOMPARE(TextFormat::stableHash(QStringLiteral("a")), 0xe40c292cu);
        QVERIFY(TextFormat::stableHash(QStringLiteral("AB 12"))
            != TextFormat::stableHash(QStringLiteral("AB_12")));
    }

    void appExceptionText()
    {
        const AppException e(QStringLiteral("Délai de connexion dépassé."));
        QCOMPARE(e.message(), QStringLiteral("Délai de connexion dépassé."));
        QCOMPARE(e.text(), QStringLiteral("Exception: Délai de connexion dépassé."));
        QCOMPARE(QString::fromUtf8(e.what()), e.text());
    }

    void backgroundJobsTakeCopiesAndRethrowTyped()
    {
        auto measure = [](QString text) -> QCoro::Task<qsizetype> {
            // The job owns its own copy of the text, 8 + 6 = 14 characters long.
            auto job = [text] { return text.size(); };
            co_return co_await Background::run(std::move(job));
        };
        // A text built at run time: literals are static and would hide a wrong release.
        QCOMPARE(QCoro::waitFor(measure(QString::fromUtf8("dossier ") + QString::number(123456))), qsizetype(14));

        auto failing = []() -> QCoro::Task<QString> {
            try {
                // Thrown inside the job, it must arrive at the co_await still as AppException for
                // the catch below to match.
                co_await Background::run([] { throw AppException(QStringLiteral("Disque plein")); });
            } catch (const AppException &e) {
                co_return e.message();
            }
            // Reached only if nothing was thrown; the empty text then fails the comparison.
            co_return QString();
        };
        QCOMPARE(QCoro::waitFor(failing()), QStringLiteral("Disque plein"));
    }

    void logSinkSeesLinesUntilRemoved()
    {
        QStringList seen;
        {
            // The sink lives until the inner block ends, so the second line below must not reach
            // seen.
            ScopedLogSink sink([&](const QString &line) { seen << line; });
            Log::line(QStringLiteral("✅ un"));
        }
        Log::line(QStringLiteral("deux"));
        QCOMPARE(seen, QStringList{QStringLiteral("✅ un")});
    }
};

ZENTOVA_TEST_MAIN(TestSharedHelpers)
#include "tst_shared_helpers.moc"
