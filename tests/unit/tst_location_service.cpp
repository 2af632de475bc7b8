/*
 * Drives LocationService through a PlatformRegistry whose location pointer is aimed at a provider
 * living on the running test's stack. The table-driven tests use a FakeLocation configured from
 * the row, and the last test uses a QtLocationProvider reading NMEA text from a temporary file.
 * The registry is handed to AppContext once, before the tests, so a test only has to set the
 * pointer before it calls the service. QCoro::waitFor turns the service's coroutines into plain
 * results. A missing position is judged by nullopt together with the single log line it leaves.
 */
#include "app/services/app_context.h"
#include "app/services/location_service.h"
#include "app/utils/log.h"
#include "platform/platform_registry.h"
#include "platform/qt/qt_location_provider.h"
#include "tests/support/fake_platform.h"
#include "tests/support/isolated_home.h"

#include <QFile>
#include <QGuiApplication>
#include <QNmeaPositionInfoSource>
#include <QTemporaryDir>
#include <QTest>

// Lets QVariant carry the enum, which the test table columns and QFETCH depend on.
Q_DECLARE_METATYPE(LocationPermission)

namespace {

using P = LocationPermission;

// The checksum is the XOR of the bytes between the dollar sign and the asterisk, both excluded.
QByteArray nmea(const QByteArray &body)
{
    char sum = 0;
    for (const char c : body)
        sum ^= c;
    // The cast to uchar keeps the sum within 0 to 255 where char is signed. Padding gives the two
    // digits NMEA expects, so a sum of 7 is written as 07.
    return "$" + body + "*" + QByteArray::number(uchar(sum), 16).toUpper().rightJustified(2, '0') + "\r\n";
}

} // namespace

class TestLocationService : public QObject {
    Q_OBJECT

    PlatformRegistry m_registry;
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        AppContext::setPlatform(&m_registry);
        // The log without a fix waits this limit out, so a short value keeps the run quick.
        LocationService::setTimeLimit(std::chrono::milliseconds(300));
    }

    void permission_data()
    {
        // In the rows with 0 requests, the answer is the opposite of what the expected result
        // needs, so a request made by mistake would also flip the result.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<P>("state");
        QTest::addColumn<P>("answer");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("requests");
        QTest::newRow("service off") << false << P::whileInUse << P::whileInUse << false << 0;
        QTest::newRow("granted while in use") << true << P::whileInUse << P::denied << true << 0;
        QTest::newRow("granted always") << true << P::always << P::denied << true << 0;
        // An undetermined state counts as allowed and does not lead to a request.
        QTest::newRow("undetermined") << true << P::unableToDetermine << P::denied << true << 0;
        QTest::newRow("denied forever, not asked") << true << P::deniedForever << P::always << false << 0;
        QTest::newRow("denied, asked, granted") << true << P::denied << P::whileInUse << true << 1;
        QTest::newRow("denied, asked, denied") << true << P::denied << P::denied << false << 1;
        QTest::newRow("denied, asked, denied forever") << true << P::denied << P::deniedForever << false << 1;
    }

    void permission()
    {
        QFETCH(bool, enabled);
        QFETCH(P, state);
        QFETCH(P, answer);
        QFETCH(bool, allowed);
        QFETCH(int, requests);
        FakeLocation location;
        location.enabled = enabled;
        location.permission = state;
        location.requestAnswer = answer;
        // The registry keeps a bare pointer to this local object, so it is valid only until the
        // test returns.
        m_registry.location = &location;
        QCOMPARE(QCoro::waitFor(LocationService::checkAndRequestPermission()), allowed);
        QCOMPARE(location.requests, requests);
    }

    void noPositionCases_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<P>("state");
        QTest::addColumn<QString>("line");
        QTest::newRow("denied") << true << P::denied
                                << "⚠️ getCurrentPositionWithTimeout: permission non accordée";
        QTest::newRow("denied forever")
            << true << P::deniedForever << "⚠️ getCurrentPositionWithTimeout: permission non accordée";
        QTest::newRow("service off") << false << P::whileInUse
                                     << "⚠️ getCurrentPositionWithTimeout: service GPS désactivé";
        QTest::newRow("no fix") << true << P::whileInUse
                                << "❌ Erreur lors de la récupération de la position: no fix";
    }

    void noPositionCases()
    {
        QFETCH(bool, enabled);
        QFETCH(P, state);
        QFETCH(QString, line);
        FakeLocation location;
        location.enabled = enabled;
        location.permission = state;
        m_registry.location = &location;
        QStringList lines;
        // The sink writes into lines by reference, so lines is declared first and outlives it.
        ScopedLogSink sink([&lines](const QString &l) { lines << l; });
        QCOMPARE(QCoro::waitFor(LocationService::getCurrentPositionWithTimeout()), std::nullopt);
        // Comparing the whole list also catches extra log lines, not just a wrong one.
        QCOMPARE(lines, QStringList{line});
        QCOMPARE(location.requests, 0); // never asks for the permission here
    }

    // The Qt Positioning adapter fed by an NMEA log, as on a machine with a GPS receiver.
    void positionFromAnNmeaLog()
    {
        const QString path = m_dir.filePath("fix.nmea");
        {
            // The inner scope closes the file, which flushes it before the provider opens it for
            // reading.
            QFile log(path);
            QVERIFY(log.open(QIODevice::WriteOnly));
            for (int s = 53; s <= 56; ++s) {
                const QByteArray time = "0926" + QByteArray::number(s) + ".00";
                // Coordinates are degrees followed by minutes: 4851.3968 is 48 + 51.3968 / 60 =
                // 48.856613, and 00221.1333 is 2 + 21.1333 / 60 = 2.352222. This sentence also
                // supplies the date.
                log.write(nmea("GPRMC," + time + ",A,4851.3968,N,00221.1333,E,0.0,0.0,140325,,,A"));
                // The altitude of 35.0 and the HDOP of 0.9 come from this sentence alone.
                log.write(nmea("GPGGA," + time + ",4851.3968,N,00221.1333,E,1,08,0.9,35.0,M,46.9,M,,"));
            }
        }
        QtLocationProvider provider([path](QObject *parent) {
            auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
            // The file is a child of the source, so it lives as long as the source that reads it.
            auto *file = new QFile(path, source);
            file->open(QIODevice::ReadOnly);
            source->setDevice(file);
            // Qt derives an accuracy from the HDOP only once a range error is set.
            source->setUserEquivalentRangeError(5.0);
            return source;
        });
        m_registry.location = &provider;
        QVERIFY(QCoro::waitFor(LocationService::checkAndRequestPermission()));
        const auto position = QCoro::waitFor(LocationService::getCurrentPositionWithTimeout());
        QVERIFY(position);
        QCOMPARE(QString::number(position->latitude, 'f', 6), "48.856613");
        QCOMPARE(QString::number(position->longitude, 'f', 6), "2.352222");
        QCOMPARE(position->altitude, 35.0);
        QCOMPARE(position->accuracy, 9.0); // Qt reports 2 × HDOP (0.9) × the range error (5 m)

        // A log without a fix: the time limit passes, nothing comes back.
        QtLocationProvider silent([this](QObject *parent) {
            auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
            auto *file = new QFile(m_dir.filePath("empty.nmea"), source);
            // ReadWrite creates the missing file; ReadOnly would fail to open it.
            file->open(QIODevice::ReadWrite);
            source->setDevice(file);
            return source;
        });
        m_registry.location = &silent;
        QStringList lines;
        ScopedLogSink sink([&lines](const QString &l) { lines << l; });
        QCOMPARE(QCoro::waitFor(LocationService::getCurrentPositionWithTimeout()), std::nullopt);
        QCOMPARE(lines.size(), 1);
        // Only the prefix is compared, as the rest is the provider's own error text.
        QVERIFY(lines.first().startsWith("❌ Erreur lors de la récupération de la position: "));
        // Both providers are destroyed on return, so the registry must let go of them.
        m_registry.location = nullptr;
    }
};

ZENTOVA_TEST_MAIN(TestLocationService)
#include "tst_location_service.moc"
