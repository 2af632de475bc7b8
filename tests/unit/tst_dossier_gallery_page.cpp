// The photos-of-a-dossier screen's controller on a real store in a temporary home, with the fake Ui and the
// fake picture picker: size texts, the grid's items and badges, delete, import, untag (also refused while a
// server run sends the dossier), send and the reload when the preview editor closes.

#include "app/features/gallery/dossier_gallery_page.h"
#include "app/features/gallery/gallery_common.h"
#include "app/services/app_context.h"
#include "app/services/send_request_bus.h"
#include "app/services/server_run_registry.h"
#include "app/services/storage_service.h"
#include "app/utils/image_codec.h"
#include "platform/platform_registry.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString kDossier = QStringLiteral("AB 12");

// Looks the home up at each call instead of during static initialization. init() deletes this
// whole tree, so the home must already be the temporary one whenever this runs.
QString root()
{
    return QDir::homePath() + QStringLiteral("/Documents/photos_pexaro");
}

// The encoded size depends on the encoder, so tests using these pictures compute the expected size
// text from the file on disk instead of writing it out.
QByteArray jpeg(int width = 48, int height = 32)
{
    return ImageCodec::encode(Picture::blank(width, height), 90);
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the missing parents, such as a dossier's "_sent" folder on its first photo; an
    // existing folder is left as it is.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too. qFatal ends the whole program, because QVERIFY cannot
    // be used in a function that returns a value.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A photo of the dossier; `name` may start with "_sent/".
QString photo(const QString &name, const QByteArray &bytes = jpeg())
{
    return writeFile(root() + u'/' + kDossier + u'/' + name, bytes);
}

// What a tile shows, as one line: name|size|Envoyée|Échec: message.
QStringList tiles(const DossierGalleryPage &page)
{
    // Lines keep the order of photos(), so comparing the lists checks the sorting as well. The two
    // badges are tested independently: a tile wrongly carrying both would show both suffixes and
    // fail the comparison.
    QStringList lines;
    for (const QVariant &entry : page.photos()) {
        const QVariantMap item = entry.toMap();
        QString line
            = item[QStringLiteral("name")].toString() + u'|' + item[QStringLiteral("sizeText")].toString();
        if (item[QStringLiteral("isSent")].toBool())
            line += QStringLiteral("|Envoyée");
        if (item[QStringLiteral("failed")].toBool())
            line += QStringLiteral("|Échec: ") + item[QStringLiteral("failureText")].toString();
        lines << line;
    }
    return lines;
}

} // namespace

class TestDossierGalleryPage : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    FakePicturePicker m_picker;
    // Holds plain pointers to the preferences and picker above, and AppContext gets a pointer to
    // this object, so all three are members that live through every test.
    PlatformRegistry m_platform;
    std::unique_ptr<FakeUi> m_ui;

    // Does by hand what a QML engine would do: the dossier is set first, then componentComplete()
    // is called. A listing that never arrives only logs a warning here; the page is returned
    // anyway and the caller's own checks have to fail.
    std::unique_ptr<DossierGalleryPage> loadedPage()
    {
        auto page = std::make_unique<DossierGalleryPage>();
        page->setDossier(kDossier);
        page->componentComplete();
        if (!QTest::qWaitFor([&] { return page->loaded(); }, 10000))
            qWarning("the grid was not listed");
        return page;
    }

    // Runs `operation` and waits for the listing it leads to.
    static bool reloadsAfter(DossierGalleryPage &page, const std::function<void()> &operation)
    {
        // The connection is made before the operation runs, so a listing that finishes within the
        // call itself is not missed.
        bool reloaded = false;
        const auto connection
            = connect(&page, &DossierGalleryPage::reloaded, &page, [&reloaded] { reloaded = true; });
        operation();
        const bool done = QTest::qWaitFor([&] { return reloaded; }, 10000);
        // The lambda writes to a local variable by reference, so it must be disconnected before
        // returning; a later reload of the same page would otherwise write to a dead stack slot.
        disconnect(connection);
        return done;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_platform.preferences = &m_prefs;
        m_platform.picturePicker = &m_picker;
        AppContext::setPlatform(&m_platform);
    }

    void init()
    {
        // Runs before each data row as well as each plain test, so photos and status files of one
        // row cannot show up in the next.
        QDir(root()).removeRecursively();
        m_picker.answer = {};
        // The picker is shared by all tests, so its count restarts here; otherwise the check for
        // exactly one pick would fail from the second import row on.
        m_picker.picks = 0;
        m_ui = std::make_unique<FakeUi>();
    }

    void cleanup()
    {
        // A dialog still open at the end fails the test even when its own checks passed.
        QCOMPARE(m_ui->openDialogs(), 0);
        m_ui.reset();
    }

    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << QStringLiteral("0 o");
        QTest::newRow("below a kilo") << qint64(1023) << QStringLiteral("1023 o");
        QTest::newRow("one kilo") << qint64(1024) << QStringLiteral("1 Ko");
        // 1536 / 1024 = 1.5, shown without decimals as 2.
        QTest::newRow("half rounds up") << qint64(1536) << QStringLiteral("2 Ko");
        // The unit is chosen from the byte count before rounding: 1048575 is still below 1024 ×
        // 1024, so it stays in Ko although 1023.999 rounds to 1024.
        QTest::newRow("just below a mega") << qint64(1048575) << QStringLiteral("1024 Ko");
        QTest::newRow("one mega") << qint64(1048576) << QStringLiteral("1.00 Mo");
        QTest::newRow("mega and a half") << qint64(1572864) << QStringLiteral("1.50 Mo");
    }

    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(GalleryCommon::formatBytes(bytes), text);
    }

    // Files of the dossier (a "_sent/" prefix for sent ones, each of 1024 bytes × its position + 1, so the
    // size column tells them apart) and the status file; the tiles in the grid's order.
    void tilesAndBadges_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("statuses");
        QTest::addColumn<QStringList>("shown");

        // Code units order 'A' (0x41) before '_' (0x5F) before 'c' (0x63), so descending gives
        // c.jpg, _sent/b.jpg, A.jpg. Ignoring case would put "_sent" last, since 'a' is 0x61.
        // Sizes follow the position in the input list, hence 3, 2 and 1 Ko.
        QTest::newRow("by full path in code units, descending") << QStringList{"A.jpg", "_sent/b.jpg",
            "c.jpg"} << QByteArray() << QStringList{"c.jpg|3 Ko", "b.jpg|2 Ko|Envoyée", "A.jpg|1 Ko"};
        QTest::newRow("pending photo recorded sent shows the badge")
            << QStringList{"a.jpg", "b.jpg"} << QByteArray(R"({"files":{"a.jpg":{"status":"sent"}}})")
            << QStringList{"b.jpg|2 Ko", "a.jpg|1 Ko|Envoyée"};
        // b.jpg has no message and gets the default text, c.jpg is pending and gets no badge, and
        // d.jpg has a string where an object is expected, which is ignored without losing the
        // other entries.
        QTest::newRow("failures with and without a message")
            << QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}
            << QByteArray(R"({"files":{"a.jpg":{"status":"failed_action","message":"Plaque illisible"},)"
                          R"("b.jpg":{"status":"failed_retryable"},"c.jpg":{"status":"pending"},)"
                          R"("d.jpg":"failed_action"}})")
            << QStringList{"d.jpg|4 Ko", "c.jpg|3 Ko", "b.jpg|2 Ko|Échec: Échec de l'envoi",
                   "a.jpg|1 Ko|Échec: Plaque illisible"};
        // The status file is keyed by bare name, so this entry matches the photo in "_sent"; being
        // in that folder wins over the recorded failure.
        QTest::newRow("a sent photo is never shown as failed")
            << QStringList{"_sent/a.jpg"}
            << QByteArray(R"({"files":{"a.jpg":{"status":"failed_action","message":"x"}}})")
            << QStringList{"a.jpg|1 Ko|Envoyée"};
        QTest::newRow("malformed status file: nothing recorded")
            << QStringList{"a.jpg"} << QByteArray("{\"files\":{\"a.jpg\":") << QStringList{"a.jpg|1 Ko"};
        QTest::newRow("empty dossier") << QStringList{} << QByteArray() << QStringList{};
    }

    void tilesAndBadges()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, statuses);
        QFETCH(QStringList, shown);
        // Needed for the empty row, where no photo() call creates the folder.
        QDir().mkpath(root() + u'/' + kDossier);
        // The content is filler, not a JPEG: the listing is expected to show these files all the
        // same.
        for (int i = 0; i < files.size(); ++i)
            photo(files[i], QByteArray(1024 * (i + 1), 'x'));
        // A null array means no status file at all, which differs from the malformed row, where a
        // file exists but cannot be parsed.
        if (!statuses.isNull())
            writeFile(root() + u'/' + kDossier + QStringLiteral("/_upload_status.json"), statuses);

        auto page = loadedPage();
        QCOMPARE(tiles(*page), shown);
        QCOMPARE(page->count(), shown.size());
        if (!files.isEmpty()) {
            const QVariantMap first = page->photos().first().toMap();
            QVERIFY(QFileInfo(first[QStringLiteral("file")].toString()).isFile());
            QCOMPARE(first[QStringLiteral("url")].toUrl(),
                QUrl::fromLocalFile(first[QStringLiteral("file")].toString()));
        }
    }

    void deleteAsksAndDeletes()
    {
        const QString kept = photo(QStringLiteral("a.jpg"));
        const QString doomed = photo(QStringLiteral("_sent/b.jpg"));
        auto page = loadedPage();
        QCOMPARE(page->count(), 2);

        m_ui->answers = {false};
        page->deleteImage(doomed);
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->confirmations.size(), 1, 10000);
        // A reference into the fake's list: use it only before the second deletion, which may add
        // a request and move the elements.
        const ConfirmRequest &asked = m_ui->confirmations.first();
        QCOMPARE(asked.title, QStringLiteral("Supprimer cette image ?"));
        QCOMPARE(asked.message, QStringLiteral("b.jpg"));
        QCOMPARE(asked.cancelLabel, QStringLiteral("Annuler"));
        QCOMPARE(asked.confirmLabel, QStringLiteral("Supprimer"));
        QVERIFY(QFile::exists(doomed));

        m_ui->answers = {true};
        // Deletion goes on after the call returns, so the disk is checked only once the new
        // listing has arrived.
        QVERIFY(reloadsAfter(*page, [&] { page->deleteImage(doomed); }));
        QVERIFY(!QFile::exists(doomed));
        QVERIFY(QFile::exists(kept));
        QCOMPARE(tiles(*page),
            QStringList{QStringLiteral("a.jpg|") + GalleryCommon::formatBytes(QFileInfo(kept).size())});
        // Neither the cancelled nor the completed deletion shows a message.
        QCOMPARE(m_ui->snackTexts(), QStringList());
    }

    // Picks made of JPEG pictures, a PNG, and a JPEG removed after it was picked: the outcome's message and
    // the photos saved in the dossier.
    void importFromPicker_data()
    {
        QTest::addColumn<QStringList>("picks");
        QTest::addColumn<QString>("message"); // a message starting with it
        QTest::addColumn<int>("saved");

        const QString count = QStringLiteral("%1 photo(s) importée(s) dans \"AB 12\".");
        QTest::newRow("nothing picked") << QStringList{} << QStringLiteral("Aucune photo sélectionnée.") << 0;
        QTest::newRow("two pictures") << QStringList{"jpeg", "jpeg"} << count.arg(2) << 2;
        QTest::newRow("a PNG is skipped, the others saved")
            << QStringList{"jpeg", "png", "jpeg"} << count.arg(2) + u'\n' + GalleryCommon::kNotJpeg << 2;
        // pick0 is saved, pick1 cannot be read and stops the import, and pick2 is never reached:
        // one photo stays. Only the start of the message is compared.
        QTest::newRow("failing midway keeps what was saved")
            << QStringList{"jpeg", "gone", "jpeg"}
            << QStringLiteral("Erreur import: Exception: Lecture de la photo impossible: pick1.jpg") << 1;
    }

    void importFromPicker()
    {
        QFETCH(QStringList, picks);
        QFETCH(QString, message);
        QFETCH(int, saved);
        // Removed with its files when the test function ends, so it has to outlive the import; the
        // wait for the message below ensures that.
        QTemporaryDir library;
        QStringList paths;
        for (int i = 0; i < picks.size(); ++i) {
            // The PNG gets a .jpg name too, so it can only be told apart by its content. The index
            // in the name is what the failing row expects in its message.
            const QString path = library.filePath(QStringLiteral("pick%1.jpg").arg(i));
            if (picks[i] == QLatin1String("jpeg"))
                writeFile(path, jpeg(40 + i, 30));
            else if (picks[i] == QLatin1String("png"))
                writeFile(path, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\0'));
            paths << path; // "gone": picked, then removed before the import reads it
        }
        m_picker.answer.paths = paths;
        auto page = loadedPage();

        page->importPictures();
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->snackBars.size(), 1, 15000);
        QVERIFY2(m_ui->snackTexts().first().startsWith(message), qPrintable(m_ui->snackTexts().first()));
        QCOMPARE(m_ui->snackBars.first().owner.data(), page.get());
        QCOMPARE(m_picker.picks, 1);
        // Has its own wait because the message may appear before the grid has been listed again.
        QTRY_COMPARE_WITH_TIMEOUT(page->count(), saved, 10000);
        // Counts on disk, independently of the grid, so a skipped or failed pick that left a file
        // behind would be noticed.
        QCOMPARE(
            QDir(root() + u'/' + kDossier).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), saved);
        for (const QVariant &item : page->photos())
            QVERIFY(GalleryCommon::isJpegFile(item.toMap()[QStringLiteral("file")].toString()));
    }

    // The number in the message is what the store answers: the photos moved back, or when none was sent,
    // the pending ones.
    void untagCount_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("count");
        // c.jpg is pending and is not counted, so three files give 2.
        QTest::newRow("sent photos moved back") << QStringList{"_sent/a.jpg", "_sent/b.jpg", "c.jpg"} << 2;
        QTest::newRow("nothing sent, pending ones") << QStringList{"c.jpg"} << 1;
        QTest::newRow("empty dossier") << QStringList{} << 0;
    }

    void untagCount()
    {
        QFETCH(QStringList, files);
        QFETCH(int, count);
        QDir().mkpath(root() + u'/' + kDossier);
        for (const QString &file : std::as_const(files))
            photo(file);
        // Written for every row, even where c.jpg does not exist. Where it does, it starts with
        // the sent badge although it is not in "_sent", so the last loop also checks that
        // untagging clears the recorded status.
        writeFile(root() + u'/' + kDossier + QStringLiteral("/_upload_status.json"),
            R"({"files":{"c.jpg":{"status":"sent"}}})");
        auto page = loadedPage();

        m_ui->answers = {true};
        QVERIFY(reloadsAfter(*page, [&] { page->untag(); }));
        QCOMPARE(m_ui->confirmations.size(), 1);
        const ConfirmRequest &asked = m_ui->confirmations.first();
        QCOMPARE(asked.title, QStringLiteral("Marquer comme non envoyées ?"));
        QCOMPARE(asked.message,
            QStringLiteral(
                "Toutes les photos de ce dossier seront repassées en « à envoyer ». Si elles étaient "
                "déjà sur le serveur, un nouvel envoi en créera une copie."));
        QCOMPARE(asked.cancelLabel, QStringLiteral("Annuler"));
        QCOMPARE(asked.confirmLabel, QStringLiteral("Détaguer"));
        QCOMPARE(m_ui->snackTexts(),
            QStringList{QString::number(count) + QStringLiteral(" photo(s) repassée(s) en « à envoyer ».")});
        // Untagging moves photos without losing any, so the total stays the same.
        QCOMPARE(page->count(), files.size());
        for (const QString &line : tiles(*page))
            QVERIFY2(!line.contains(QStringLiteral("Envoyée")), qPrintable(line));
    }

    // While a server run still has the dossier to send, untag is refused without a question; "Annuler"
    // changes nothing.
    void untagRefusedOrCancelled()
    {
        const QString sent = photo(QStringLiteral("_sent/a.jpg"));
        auto page = loadedPage();

        // The dossier is second in the list, so the refusal must also cover one that waits behind
        // another.
        QVERIFY(ServerRunRegistry::instance().begin({QStringLiteral("other"), kDossier}));
        page->untag();
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->snackTexts(), QStringList{GalleryCommon::kSendingDossier}, 10000);
        QCOMPARE(m_ui->confirmations.size(), 0);
        // The registry is shared by the whole process; without this the second untag would be
        // refused again instead of asking.
        ServerRunRegistry::instance().end();

        m_ui->answers = {false};
        page->untag();
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->confirmations.size(), 1, 10000);
        // Still the one message from the refusal: cancelling adds none.
        QCOMPARE(m_ui->snackBars.size(), 1);
        QVERIFY(QFile::exists(sent));
        QCOMPARE(tiles(*page).first(),
            QStringLiteral("a.jpg|") + GalleryCommon::formatBytes(QFileInfo(sent).size())
                + QStringLiteral("|Envoyée"));
    }

    void sendRequestsTheDossier()
    {
        auto page = loadedPage();
        // The bus outlives each test, so the counter is compared with its earlier value and not
        // with a fixed number.
        const int before = SendRequestBus::instance().counter();
        page->send();
        QCOMPARE(SendRequestBus::instance().counter(), before + 1);
        QCOMPARE(SendRequestBus::instance().value()->dossier, kDossier);
    }

    // The editor closes without a result (the back button) or with one: the grid is read again each time.
    void reloadWhenThePreviewCloses()
    {
        const QString file = photo(QStringLiteral("a.jpg"));
        auto page = loadedPage();

        page->openPreview(file);
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->pushes.size(), 1, 10000);
        QCOMPARE(m_ui->pushes.first().view, QUrl(DossierGalleryPage::kPreviewView));
        QCOMPARE(m_ui->pushes.first().properties, (QVariantMap{{QStringLiteral("file"), file}}));
        // Added while the preview is open, so a count of 2 can only come from a fresh listing.
        photo(QStringLiteral("a.annotated.jpg")); // what the editor may have saved
        QVERIFY(reloadsAfter(*page, [&] { m_ui->pop(); }));
        QCOMPARE(page->count(), 2);

        page->openPreview(file);
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->pushes.size(), 2, 10000);
        // Removing the original makes the second reload visible as well: the count falls from 2 to
        // 1.
        QFile::remove(file);
        QVERIFY(
            reloadsAfter(*page, [&] { Ui::instance().closeWithResult(m_ui->pushes.last().route, true); }));
        QCOMPARE(page->count(), 1);
    }
};

// The .moc include that follows is required because the Q_OBJECT class is defined in this .cpp and
// not in a header.
ZENTOVA_TEST_MAIN(TestDossierGalleryPage)
#include "tst_dossier_gallery_page.moc"
