// The expert's main job, end to end, under Xvfb: the program (signed in, settings complete) with the
// virtual camera serving a folder of pictures; the expert types a dossier, opens the camera, takes three
// photos and sends them to the development server, then leaves the camera. Everything is driven through the
// accessibility bus and the keyboard, as a screen reader user would. The photos must be in the store with
// their date stamp and valid EXIF, recorded as sent, and on the server.

#include "program_session.h"
#include "tests/support/exiftool.h"
#include "tests/support/isolated_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

const QString kDossier = QStringLiteral("E2E-4521");

} // namespace

class TestPhotoEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    ProgramSession m_session;

    QString cameraDir() const { return m_work.filePath(QStringLiteral("camera")); }
    static QString storeDir() { return ProgramSession::storeDir(kDossier); }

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

private Q_SLOTS:
    void initTestCase()
    {
        m_session.start({QStringLiteral("exiftool")});
        if (QTest::currentTestFailed())
            return;

        QVERIFY(QDir().mkpath(cameraDir()));
        for (int i = 0; i < 3; ++i) {
            QFile picture(cameraDir() + QStringLiteral("/shot%1.jpg").arg(i));
            QVERIFY(picture.open(QIODevice::WriteOnly));
            picture.write(ProgramSession::texturedJpeg(40 + 40 * i, quint32(7 + i), 400, 90));
        }
    }

    void typeDossierTakeThreePhotosAndSendThem()
    {
        Child program;
        m_session.launch(program, {{QStringLiteral("ZENTOVA_CAMERA_DIR"), cameraDir()}});
        if (QTest::currentTestFailed())
            return;

        // The dossier, typed into its field.
        const auto field = m_session.control(QStringLiteral("text"), QStringLiteral("N° de dossier"));
        QVERIFY2(field, "the dossier field is not on the accessibility bus");
        QVERIFY(m_session.a11y().grabFocus(*field));
        QVERIFY(program_window::type(kDossier));
        m_session.shoot(QStringLiteral("photo_dossier"));

        // The camera: its preview, then three photos, one after the other.
        m_session.press(QStringLiteral("push button"), QStringLiteral("Ouvrir l’appareil photo"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(program.waitFor(QStringLiteral("Caméra virtuelle"), 30000), qPrintable(program.output()));
        // A shot is stored at once and then finished (stamp, EXIF); the shutter takes the next one only after
        // that, so the test, like a person, presses again when a press found it busy.
        for (int shot = 1; shot <= 3; ++shot) {
            for (int attempt = 0; attempt < 10 && ProgramSession::photos(storeDir()).size() < shot; ++attempt) {
                m_session.press(QStringLiteral("push button"), QStringLiteral("Prendre une photo"));
                if (QTest::currentTestFailed())
                    return;
                (void)QTest::qWaitFor([&] { return ProgramSession::photos(storeDir()).size() == shot; }, 3000);
            }
            QVERIFY2(ProgramSession::photos(storeDir()).size() == shot, qPrintable(program.output() + storeListing()));
            const QString latest = storeDir() + QLatin1Char('/') + ProgramSession::photos(storeDir()).constLast();
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return Exiftool::tags(latest).value(QStringLiteral("IFD0:Software")).toString()
                                 == QLatin1String("zentova_mobile");
                         },
                         30000),
                qPrintable(program.output()));
        }

        m_session.shoot(QStringLiteral("camera_three_shots"));
        m_session.shoot(QStringLiteral("camera_portrait"), 540, 960);
        m_session.shoot(QStringLiteral("camera_landscape"));

        // The dossier sent from the camera screen.
        m_session.press(QStringLiteral("push button"), QStringLiteral("Envoyer les photos du dossier"));
        if (QTest::currentTestFailed())
            return;
        const QString serverFolder = m_session.stack().dataDir() + QStringLiteral("/idf/") + kDossier;
        QVERIFY2(QTest::qWaitFor([&] { return ProgramSession::photos(serverFolder).size() == 3; }, 60000),
            qPrintable(program.output() + m_session.stack().serverOutput()));

        m_session.shoot(QStringLiteral("camera_sent"));

        // Leaving the camera hands the last photo to the photo screen, which offers to send it.
        m_session.press(QStringLiteral("push button"), QStringLiteral("Terminer"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(m_session.control(QStringLiteral("push button"), QStringLiteral("Envoyer cette photo")),
            qPrintable(program.output()));
        m_session.shoot(QStringLiteral("photo_last_photo"));
        m_session.shoot(QStringLiteral("photo_last_photo_portrait"), 540, 960);
        program.stop();

        // In the store: three photos named for the dossier, stamped and tagged, recorded as sent.
        const QStringList photos = ProgramSession::photos(storeDir());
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
