// The gallery end to end, under Xvfb: the program (signed in) with three dossiers of photos in its store, one
// photo sent and one refused by the server. The expert opens "Galerie" from the drawer, opens a dossier (the
// grid shows the "Envoyée" and "Échec" badges, the refusal's message on a tap), opens a photo, draws two
// circles with the pointer and adds a note through its dialog, and saves the annotated copy, which then shows
// in the dossier beside the original. Controls are found through the accessibility bus by their names, the
// pointer is moved with xdotool inside the photo's extents.

#include "program_session.h"
#include "tests/support/isolated_home.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QString kDossier = QStringLiteral("GAL-1001");
const QString kRefusal = QStringLiteral("Photo refusée : plaque illisible");

QString photoName(const QString &dossier, int day, int index)
{
    return QStringLiteral("Keltrix.202503%1%2.%3.jpg")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(QStringLiteral("0915%1").arg(10 + index))
        .arg(dossier);
}

bool writePhoto(const QString &path, int seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(ProgramSession::texturedJpeg(60 + 25 * seed, quint32(31 + seed), 260, 88)) > 0;
}

} // namespace

class TestGalleryEndToEnd : public QObject {
    Q_OBJECT

    ProgramSession m_session;
    QString m_sent;
    QString m_failed;
    QString m_edited;


    // A tool of the editor's bar: a push button, or a toggle button for the ones that stay chosen.
    void chooseTool(const QString &name)
    {
        for (const QString &role : {QStringLiteral("toggle button"), QStringLiteral("push button")})
            if (const auto node = m_session.control(role, name, 2000)) {
                QVERIFY(m_session.a11y().doAction(*node, QStringLiteral("Press")));
                return;
            }
        QFAIL(qPrintable(QStringLiteral("tool not found: ") + name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_session.start();
        if (QTest::currentTestFailed())
            return;

        // GAL-1001: four photos, one sent (in "_sent"), one refused by the server; two more dossiers.
        const QString dir = ProgramSession::storeDir(kDossier);
        m_sent = photoName(kDossier, 4, 0);
        m_failed = photoName(kDossier, 4, 1);
        m_edited = photoName(kDossier, 4, 2);
        QVERIFY(writePhoto(dir + QStringLiteral("/_sent/") + m_sent, 0));
        QVERIFY(writePhoto(dir + u'/' + m_failed, 1));
        QVERIFY(writePhoto(dir + u'/' + m_edited, 2));
        QVERIFY(writePhoto(dir + u'/' + photoName(kDossier, 4, 3), 3));
        QJsonObject files;
        files.insert(m_sent,
            QJsonObject{{QStringLiteral("status"), QStringLiteral("sent")},
                {QStringLiteral("updated_at"), QStringLiteral("2025-03-04T09:20:00")}});
        files.insert(m_failed,
            QJsonObject{{QStringLiteral("status"), QStringLiteral("failed_action")},
                {QStringLiteral("message"), kRefusal},
                {QStringLiteral("updated_at"), QStringLiteral("2025-03-04T09:20:02")}});
        QFile status(dir + QStringLiteral("/_upload_status.json"));
        QVERIFY(status.open(QIODevice::WriteOnly));
        QVERIFY(status.write(QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson()) > 0);
        status.close();
        for (int i = 0; i < 2; ++i)
            QVERIFY(writePhoto(ProgramSession::storeDir(QStringLiteral("GAL-1002")) + u'/'
                    + photoName(QStringLiteral("GAL-1002"), 5, i),
                4 + i));
        QVERIFY(writePhoto(ProgramSession::storeDir(QStringLiteral("GAL-1003")) + u'/'
                + photoName(QStringLiteral("GAL-1003"), 6, 0),
            6));
    }

    void galleryDossierAndEditor()
    {
        Child program;
        m_session.launch(program);
        if (QTest::currentTestFailed())
            return;

        // The gallery of dossiers.
        m_session.openFromDrawer(QStringLiteral("Galerie"));
        if (QTest::currentTestFailed())
            return;
        const auto row = m_session.waitPrefix(
            QStringLiteral("push button"), QStringLiteral("Dossier ") + kDossier + QStringLiteral(", 4"));
        QVERIFY2(row, qPrintable(program.output()));
        QVERIFY(m_session.waitPrefix(QStringLiteral("push button"), QStringLiteral("Dossier GAL-1003, 1")));
        m_session.shoot(QStringLiteral("gallery"));
        if (QTest::currentTestFailed())
            return;

        // The dossier's grid with its badges; the refusal's message on a tap of "Échec".
        QVERIFY(m_session.a11y().doAction(*row, QStringLiteral("Press")));
        QVERIFY2(m_session.control(QStringLiteral("push button"), m_failed), qPrintable(program.output()));
        QVERIFY(m_session.control(QStringLiteral("push button"), m_sent));
        QVERIFY(m_session.control(QStringLiteral("push button"), QStringLiteral("Envoyer ce dossier")));
        QVERIFY(
            m_session.control(QStringLiteral("push button"), QStringLiteral("Marquer comme non envoyées")));
        QVERIFY(
            m_session.control(QStringLiteral("push button"), QStringLiteral("Importer depuis la galerie")));
        const auto badge = m_session.control(QStringLiteral("push button"), QStringLiteral("Échec"));
        QVERIFY(badge);
        QCOMPARE(m_session.a11y().description(*badge), kRefusal);
        QVERIFY(m_session.a11y().doAction(*badge, QStringLiteral("Press")));
        QVERIFY(m_session.control(QStringLiteral("tool tip"), kRefusal, 10000)
            || m_session.control(QStringLiteral("label"), kRefusal, 10000));
        m_session.shoot(QStringLiteral("dossier_grid"));
        m_session.shoot(QStringLiteral("dossier_grid_portrait"), 540, 960);
        if (QTest::currentTestFailed())
            return;

        // The editor: two circles and a note.
        m_session.press(QStringLiteral("push button"), m_edited);
        if (QTest::currentTestFailed())
            return;
        const auto photo = m_session.control(QStringLiteral("graphic"), m_edited);
        QVERIFY2(photo, qPrintable(m_session.tree() + program.output()));
        QRect area;
        QVERIFY(
            QTest::qWaitFor([&] { return (area = m_session.a11y().extents(*photo)).width() > 100; }, 15000));
        // The photo (4:3) fitted in the area.
        const double scale = std::min(area.width() / 1600.0, area.height() / 1200.0);
        const QRect picture(area.center().x() - int(800 * scale), area.center().y() - int(600 * scale),
            int(1600 * scale), int(1200 * scale));
        const auto at = [&picture](double fx, double fy) {
            return QPoint(picture.x() + int(fx * picture.width()), picture.y() + int(fy * picture.height()));
        };
        chooseTool(QStringLiteral("Entourer"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(ProgramSession::drag(at(0.30, 0.40), at(0.42, 0.40)));
        QVERIFY(ProgramSession::drag(at(0.68, 0.62), at(0.76, 0.62)));
        chooseTool(QStringLiteral("Texte"));
        if (QTest::currentTestFailed())
            return;
        const QPoint notePoint = at(0.38, 0.72);
        QVERIFY(ProgramSession::click(notePoint));
        const auto ok = m_session.control(QStringLiteral("push button"), QStringLiteral("OK"), 15000);
        QVERIFY2(ok, qPrintable(program.output()));
        // Typed into the dialog's field, which has the focus; then a click on "OK".
        QVERIFY(program_window::type(QStringLiteral("Rayure aile avant")));
        const QRect okBox = m_session.a11y().extents(*ok);
        QVERIFY(!okBox.isEmpty());
        QVERIFY(ProgramSession::click(okBox.center()));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !m_session.a11y().find(
                    m_session.app(), QStringLiteral("push button"), QStringLiteral("OK"));
            },
            10000));
        m_session.shoot(QStringLiteral("editor"));
        if (QTest::currentTestFailed())
            return;

        // The annotated copy, beside the original in the dossier, and on its grid.
        const QStringList before = ProgramSession::photos(ProgramSession::storeDir(kDossier));
        m_session.press(QStringLiteral("push button"), QStringLiteral("Sauvegarder (copie GED)"));
        if (QTest::currentTestFailed())
            return;
        QStringList after;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         after = ProgramSession::photos(ProgramSession::storeDir(kDossier));
                         return after.size() == before.size() + 1;
                     },
                     30000),
            qPrintable(program.output()));
        QString copy;
        for (const QString &name : std::as_const(after))
            if (!before.contains(name))
                copy = name;
        QVERIFY(before.contains(m_edited));
        QVERIFY2(copy.endsWith(QStringLiteral(".GAL-1001.jpg")), qPrintable(copy));
        QVERIFY2(m_session.control(QStringLiteral("push button"), copy), qPrintable(program.output()));
        QVERIFY(m_session.control(QStringLiteral("push button"), m_edited, 2000));
        m_session.shoot(QStringLiteral("dossier_grid_after_copy"));
        program.stop();
        // The three screens ran without a QML warning.
        QVERIFY2(
            !program.output().contains(QStringLiteral("Zentova/Gallery/")), qPrintable(program.output()));
    }
};

ZENTOVA_TEST_MAIN(TestGalleryEndToEnd)
#include "tst_gallery_e2e.moc"
