// The gallery of dossiers' controller over a real store in an isolated home, with the fake Ui, share sheet and
// picker: the sorts and the number order, the search with select-all and the multiple delete, rename, the
// selection across reloads, the refusals while a server run sends a dossier, the ZIP share (checked with
// unzip) and the import.

#include "app/features/gallery/dossier_zip.h"
#include "app/features/gallery/gallery_page.h"
#include "app/services/app_context.h"
#include "app/services/send_request_bus.h"
#include "app/services/server_run_registry.h"
#include "app/services/storage_service.h"
#include "app/utils/image_codec.h"
#include "app/utils/private_temp.h"
#include "platform/platform_registry.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using namespace Fixtures;

// Every path in these tests is built on this folder, which init() removes and put() or
// putDossier() creates again.
QString root()
{
    return StorageService::_rootDir();
}

// Two colours give two different byte sequences, so a test can tell by comparing bytes which photo
// ended up where.
QByteArray smallJpeg(Rgba colour)
{
    return ImageCodec::encode(solid(16, 12, colour), 85);
}

// A file of the store (relative to the root), with its modification time when one is given.
QString put(const QString &relative, const QByteArray &bytes, const QDateTime &modified = {})
{
    // Missing folders on the way are created, so "77/_sent/78.jpg" also makes the dossier and its
    // _sent folder. The helper returns a value, so it cannot use QVERIFY, which returns nothing;
    // qFatal ends the run instead of letting a test go on with a half-made store.
    const QString path = root() + u'/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The flush must come before setFileTime: bytes still in QFile's buffer would be written at
    // close and move the modification time to now, which would upset the date sorts and the ZIP
    // times.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        qFatal("cannot write %s", qPrintable(path));
    if (modified.isValid() && !file.setFileTime(modified, QFileDevice::FileModificationTime))
        qFatal("cannot date %s", qPrintable(path));
    return path;
}

// A dossier without photos, for the sort rows where it has no date of its own.
void putDossier(const QString &name)
{
    QDir().mkpath(root() + u'/' + name);
}

// Returns the non-empty lines of standard output; standard error is not part of the result. A
// program that cannot start or runs past 20 seconds ends the whole test run, so callers get a
// result only from a process that finished.
QStringList run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        qFatal("%s did not end", qPrintable(program));
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The entries of an archive, after unzip -t found it sound.
QStringList zipEntries(const QString &archive)
{
    // Starts as a failure value, so only an exit code of 0 written by run() counts as a sound
    // archive.
    int status = -1;
    const QStringList test = run(QStringLiteral("unzip"), {QStringLiteral("-t"), archive}, &status);
    if (status != 0)
        qWarning() << "unzip -t:" << test;
    // A damaged archive yields a name that no expected list holds, so the caller's QCOMPARE fails
    // and prints it; unzip's own lines go to the warning above.
    if (status != 0)
        return {QStringLiteral("<unsound>")};
    // zipinfo mode with bare names, one per line in the archive's own order. Comparisons with this
    // list therefore check the order of the entries as well as their names.
    return run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
}

// Reads the raw bytes of one entry. run() would not do here, because it decodes the output as
// UTF-8 and splits it at line ends, which would ruin a JPEG.
QByteArray zipEntry(const QString &archive, const QString &entry)
{
    QProcess process;
    process.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entry});
    process.waitForFinished(20000);
    return process.readAllStandardOutput();
}

} // namespace

// Each test fills the store with put(), builds a page with loadedPage(), drives the page's
// asynchronous methods through waitTask() and then checks three things: the list, the files on
// disk and what the fakes recorded. The fakes and the platform are members because AppContext is
// given a pointer to m_platform, which itself points to them, so they must outlive every test.
class TestGalleryPage : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    FakeShareSheet m_share;
    FakePicturePicker m_picker;
    PlatformRegistry m_platform;
    // Made anew for each test, so recorded snacks, confirmations and pushes start empty. A test
    // puts the replies to the coming confirmations into `answers`, in the order they will be
    // asked.
    std::unique_ptr<FakeUi> m_ui;

    // Gives a page whose list is already filled. With another sort than the page's default, two
    // loads run: the one started by the property and the explicit one. Only the second is waited
    // for, which is enough because an older load does not replace a newer one's list, as
    // olderLoadDoesNotOverwrite() checks.
    std::unique_ptr<GalleryPage> loadedPage(int sort = GalleryPage::DateDesc)
    {
        auto page = std::make_unique<GalleryPage>();
        if (sort != page->sort()) {
            page->setProperty("sort", sort); // starts a load of its own
        }
        waitTask(page->_load());
        return page;
    }

    // The names in display order, without those the search hides, so one comparison covers both
    // the filter and the sort.
    static QStringList shown(GalleryPage &page) { return page.dossiers()->names(); }

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the platform is in place before any page is
    // built.
    void initTestCase()
    {
        m_platform.preferences = &m_prefs;
        m_platform.shareSheet = &m_share;
        m_platform.picturePicker = &m_picker;
        AppContext::setPlatform(&m_platform);
    }

    // Qt Test runs this before each test function and again before each data row, so no row sees
    // the dossiers or shares of the row before.
    void init()
    {
        QDir(root()).removeRecursively();
        m_ui = std::make_unique<FakeUi>();
        m_share.shared.clear();
        // An empty answer stands for a picker closed without a choice; import() relies on it for
        // its second step.
        m_picker.answer = {};
    }

    // Also runs after a failed test. The registry is shared by the whole process, so a run left
    // open by refusedWhileSending() would make later deletes and renames of that dossier fail.
    void cleanup()
    {
        ServerRunRegistry::instance().end();
        m_ui.reset();
    }

    // Expected is the sign of comparing a with b. Two numbers compare by value, a number comes
    // before text, and two texts compare by code unit.
    void numberOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("numeric, not text") << "9" << "10" << -1;
        // The outer blanks are dropped and 0x0B is 11, so 12 against 11 gives 1.
        QTest::newRow("blanks around, hexadecimal") << " 12 " << "0x0B" << 1;
        QTest::newRow("signed") << "-5" << "3" << -1;
        QTest::newRow("equal values") << "007" << "7" << 0;
        QTest::newRow("number before text") << "99999" << "A1" << -1;
        QTest::newRow("text after number") << "abc" << "12" << 1;
        // This is 2^63, one more than a signed 64-bit integer can hold. It falls back to text, and
        // text comes after the number 1.
        QTest::newRow("beyond 64 bits is text") << "9223372036854775808" << "1" << 1;
        // -2^63 still fits, so it stays a number and is below 0.
        QTest::newRow("lowest 64-bit value") << "-9223372036854775808" << "0" << -1;
        // "a" is code unit 97 and "A" is 65, so lower case comes after upper case.
        QTest::newRow("code units") << "abc" << "ABC" << 1;
        QTest::newRow("inner blank is text") << "12 3" << "5" << 1;
    }
    void numberOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(GalleryPage::_compareDossierNumber(a, b), expected);
        // The swapped call must give the opposite sign, and 0 must stay 0. A sort built on a
        // comparison without this symmetry would have no defined order.
        QCOMPARE(GalleryPage::_compareDossierNumber(b, a), -expected);
    }

    // Each dossier as "name" (no photo) or "name:hour" (one photo modified at that hour).
    void sorts_data()
    {
        QTest::addColumn<QStringList>("store");
        QTest::addColumn<int>("sort");
        QTest::addColumn<QStringList>("expected");
        // With the base at 08:00 the photos date from 11:00 for "10", 09:00 for "9", 12:00 for
        // "abc" and 10:00 for "A12". The date order thus differs from the number order, and a row
        // cannot pass with the wrong sort.
        const QStringList four{"10:3", "9:1", "abc:4", "A12:2"};
        QTest::newRow("dossier ascending") << four << int(GalleryPage::DossierAsc) << QStringList{"9", "10", "A12", "abc"};
        QTest::newRow("dossier descending") << four << int(GalleryPage::DossierDesc) << QStringList{"abc", "A12", "10", "9"};
        QTest::newRow("date descending") << four << int(GalleryPage::DateDesc) << QStringList{"abc", "10", "A12", "9"};
        QTest::newRow("date ascending") << four << int(GalleryPage::DateAsc) << QStringList{"9", "A12", "10", "abc"};
        // Without photos both count as 1970 and keep the listing's order, in both directions.
        const QStringList empty{"y", "x", "z:1"};
        // x comes before y here as well as in the ascending row. Simply reversing the ascending
        // result would give z, y, x and fail.
        QTest::newRow("equal dates, descending") << empty << int(GalleryPage::DateDesc) << QStringList{"z", "x", "y"};
        QTest::newRow("equal dates, ascending") << empty << int(GalleryPage::DateAsc) << QStringList{"x", "y", "z"};
    }
    void sorts()
    {
        QFETCH(QStringList, store);
        QFETCH(int, sort);
        QFETCH(QStringList, expected);
        const QDateTime base(QDate(2024, 3, 15), QTime(8, 0));
        for (const QString &entry : store) {
            const QString name = entry.section(u':', 0, 0);
            putDossier(name);
            // The hour after the colon is added to the base, so "10:3" is dated 08:00 plus 3
            // hours.
            if (entry.contains(u':'))
                put(name + u'/' + name + QStringLiteral(".jpg"), smallJpeg(kRed), base.addSecs(3600 * entry.section(u':', 1).toInt()));
        }
        auto page = loadedPage();
        page->setSort(sort);
        // The load started by setSort() is not waited for directly, so the list is polled until it
        // matches or 10 seconds have passed.
        QTRY_COMPARE_WITH_TIMEOUT(shown(*page), expected, 10000);
    }

    // The search shows 1234 and 0120, not 1342; select-all and the multiple delete also take the hidden one.
    void searchSelectAllAndDeleteSelected()
    {
        // Only "1234" and "0120" contain "12"; in "1342" the two digits are apart. Under the
        // ascending sort "0120" counts as 120 and comes first.
        for (const QString &name : {QStringLiteral("1234"), QStringLiteral("0120"), QStringLiteral("1342")})
            put(name + u'/' + name + QStringLiteral(".jpg"), smallJpeg(kBlue));
        auto page = loadedPage(GalleryPage::DossierAsc);
        // The blanks around the search text must be ignored, as no dossier name contains " 12 ".
        page->setSearchText(QStringLiteral(" 12 "));
        QCOMPARE(shown(*page), (QStringList{"0120", "1234"}));
        page->setAllSelected(true);
        QCOMPARE(page->selectedCount(), 3);
        QVERIFY(page->isSelected(QStringLiteral("1342")));

        // One reply for one question: the whole batch is confirmed once, and the message counts
        // the hidden dossier too.
        m_ui->answers = {true};
        waitTask(page->_deleteSelectedDossiers());
        QCOMPARE(m_ui->confirmations.size(), 1);
        QCOMPARE(m_ui->confirmations[0].title, QStringLiteral("Supprimer les dossiers ?"));
        QCOMPARE(m_ui->confirmations[0].message,
            QStringLiteral("3 dossier(s) seront supprimes.\nToutes les photos (y compris _sent) seront supprimees."));
        QCOMPARE(m_ui->snackTexts(), QStringList{"3 dossier(s) supprimes."});
        // The progress display must be closed again once the delete is over.
        QCOMPARE(m_ui->openProgress.size(), 0);
        QCOMPARE(page->dossierCount(), 0);
        QVERIFY(QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

        // The deleted dossiers have left the selection, so the second call finds nothing ticked
        // and only shows a snack.
        waitTask(page->_deleteSelectedDossiers());
        QCOMPARE(m_ui->snackTexts().last(), QStringLiteral("Aucun dossier selectionne."));
    }

    // The first answer refuses and the files must still be there; the second accepts and the
    // folder goes with its _sent part. Unlike the multiple delete, a single one shows no snack on
    // success.
    void deleteOneAsksFirst()
    {
        put(QStringLiteral("77/77.jpg"), smallJpeg(kRed));
        put(QStringLiteral("77/_sent/78.jpg"), smallJpeg(kRed));
        auto page = loadedPage();
        m_ui->answers = {false, true};
        waitTask(page->_deleteDossier(QStringLiteral("77")));
        QVERIFY(QFileInfo::exists(root() + QStringLiteral("/77/77.jpg")));
        waitTask(page->_deleteDossier(QStringLiteral("77")));
        QCOMPARE(m_ui->confirmations[1].title, QStringLiteral("Supprimer le dossier ?"));
        QCOMPARE(m_ui->confirmations[1].message,
            QStringLiteral("Dossier: 77\nToutes les photos (y compris _sent) seront supprimées."));
        QCOMPARE(m_ui->confirmations[1].confirmLabel, QStringLiteral("Supprimer"));
        QCOMPARE(m_ui->confirmations[1].cancelLabel, QStringLiteral("Annuler"));
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/77")));
        QCOMPARE(page->dossierCount(), 0);
        QVERIFY(m_ui->snackTexts().isEmpty());
    }

    // Each row gives the typed name, the snacks expected and the dossiers left. The typed name is
    // trimmed first, so "   " is empty and invalid, while " 555 " equals the present name and ends
    // without a message.
    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("snacks");
        QTest::addColumn<QStringList>("dossiers");
        QTest::newRow("blanks") << "   " << QStringList{"Nom invalide."} << QStringList{"555", "900"};
        QTest::newRow("same name") << " 555 " << QStringList{} << QStringList{"555", "900"};
        // The inner blank is replaced rather than refused, and the snack names the dossier as it
        // was really stored.
        QTest::newRow("sanitised") << "12 3" << QStringList{"Dossier renomme en 12_3"} << QStringList{"12_3", "900"};
        // An existing dossier is never merged into: both stay, and the failure reaches the user as
        // a snack.
        QTest::newRow("taken") << "900"
                               << QStringList{"Erreur renommage: Exception: Dossier deja existant"}
                               << QStringList{"555", "900"};
    }
    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, snacks);
        QFETCH(QStringList, dossiers);
        put(QStringLiteral("555/Keltrix.20240315142530.555.jpg"), smallJpeg(kGreen));
        put(QStringLiteral("900/900.jpg"), smallJpeg(kGreen));
        auto page = loadedPage(GalleryPage::DossierAsc);
        page->setSelected(QStringLiteral("555"), true);
        waitTask(page->_renameDossier(QStringLiteral("555"), typed));
        QCOMPARE(m_ui->snackTexts(), snacks);
        QStringList sorted = dossiers;
        // The expected names are put in the page's own order, so a row may list them in any order.
        std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
            return GalleryPage::_compareDossierNumber(a, b) < 0;
        });
        QCOMPARE(shown(*page), sorted);
        // The renamed dossier keeps its tick.
        QCOMPARE(page->selectedCount(), 1);
    }

    // Ticks belong to names and survive a reload, while allSelected() is judged against the
    // dossiers now listed. With c added, 2 of 3 are ticked and it turns false; with c gone, 2 of 2
    // are ticked and it turns true again without a new click.
    void selectionKeptAcrossReloads()
    {
        put(QStringLiteral("a/a.jpg"), smallJpeg(kRed));
        put(QStringLiteral("b/b.jpg"), smallJpeg(kRed));
        auto page = loadedPage();
        page->setSelected(QStringLiteral("a"), true);
        page->setSelected(QStringLiteral("b"), true);
        QVERIFY(page->allSelected());
        put(QStringLiteral("c/c.jpg"), smallJpeg(kRed));
        waitTask(page->_load());
        QVERIFY(page->isSelected(QStringLiteral("a")));
        QVERIFY(page->isSelected(QStringLiteral("b")));
        QVERIFY(!page->isSelected(QStringLiteral("c")));
        QVERIFY(!page->allSelected());
        QCOMPARE(page->selectedCount(), 2);

        // A dossier gone: dropped from the selection; the others all ticked again.
        QDir(root() + QStringLiteral("/c")).removeRecursively();
        waitTask(page->_load());
        QVERIFY(page->allSelected());
        QCOMPARE(page->selectedCount(), 2);
    }

    // A load started earlier that ends later does not replace the newer one's list.
    void olderLoadDoesNotOverwrite()
    {
        put(QStringLiteral("a/a.jpg"), smallJpeg(kRed));
        auto page = loadedPage();
        // This load is started before b exists and its task is kept aside, so it can be waited for
        // after the newer one. If its result were still applied, the list could fall back to a
        // alone and the count to 1.
        auto older = page->_load();
        put(QStringLiteral("b/b.jpg"), smallJpeg(kRed));
        waitTask(page->_load());
        QCOMPARE(page->dossierCount(), 2);
        waitTask(std::move(older));
        QCOMPARE(page->dossierCount(), 2);
    }

    // Only 777 is part of the run. The four refusals come from the delete, the rename, mayChange()
    // itself and the multiple delete, one snack each.
    void refusedWhileSending()
    {
        put(QStringLiteral("777/777.jpg"), smallJpeg(kRed));
        put(QStringLiteral("888/888.jpg"), smallJpeg(kRed));
        auto page = loadedPage();
        QVERIFY(ServerRunRegistry::instance().begin({QStringLiteral("777")}));
        const QString refusal = QStringLiteral("Envoi en cours pour ce dossier.");

        waitTask(page->_deleteDossier(QStringLiteral("777")));
        waitTask(page->_renameDossier(QStringLiteral("777"), QStringLiteral("779")));
        QVERIFY(!page->mayChange(QStringLiteral("777")));
        // The selection now holds both dossiers. One busy dossier refuses the whole batch, so 888
        // must survive as well.
        page->setAllSelected(true);
        waitTask(page->_deleteSelectedDossiers());
        QCOMPARE(m_ui->snackTexts(), (QStringList{refusal, refusal, refusal, refusal}));
        // The refusal comes before the question, so the user is not asked to confirm something
        // that cannot be done.
        QVERIFY(m_ui->confirmations.isEmpty());
        QVERIFY(QFileInfo::exists(root() + QStringLiteral("/777/777.jpg")));
        QVERIFY(QFileInfo::exists(root() + QStringLiteral("/888/888.jpg")));

        // The other dossier is free.
        QVERIFY(page->mayChange(QStringLiteral("888")));
        // Once the run has ended, the same delete that was refused above goes through.
        ServerRunRegistry::instance().end();
        m_ui->answers = {true};
        waitTask(page->_deleteDossier(QStringLiteral("777")));
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/777")));
    }

    // Files of zero bytes do not count as photos, whether pending or sent. With nothing left to
    // pack, the share sheet is not opened and the progress display is closed.
    void zipOfEmptyFiles()
    {
        put(QStringLiteral("40/a.jpg"), {});
        put(QStringLiteral("40/_sent/b.jpg"), {});
        auto page = loadedPage();
        waitTask(page->_shareDossierZip(QStringLiteral("40")));
        QCOMPARE(m_ui->snackTexts(), QStringList{"Aucune image partageable dans ce dossier."});
        QVERIFY(m_share.shared.isEmpty());
        QCOMPARE(m_ui->openProgress.size(), 0);
    }

    // A pending and a sent photo of the same name both go in; empty, hidden and ".tmp" files stay out; each
    // entry keeps its photo's time.
    void zipHoldsTheUsablePhotos()
    {
        // The basic ZIP time field counts in steps of two seconds, so an even second such as 30
        // can be stored exactly and compared as text.
        const QDateTime when(QDate(2024, 3, 15), QTime(14, 25, 30));
        const QByteArray pending = smallJpeg(kRed);
        const QByteArray sent = smallJpeg(kBlue);
        const QByteArray other = smallJpeg(kGreen);
        put(QStringLiteral("A 1/X.jpg"), pending, when);
        put(QStringLiteral("A 1/_sent/X.jpg"), sent, when.addSecs(-3600));
        put(QStringLiteral("A 1/Y.jpg"), other, when);
        put(QStringLiteral("A 1/empty.jpg"), {});
        put(QStringLiteral("A 1/.hidden.jpg"), other);
        put(QStringLiteral("A 1/Z.jpg.tmp"), other);
        put(QStringLiteral("A 1/W.tmp"), other);
        auto page = loadedPage();
        waitTask(page->_shareDossierZip(QStringLiteral("A 1")));
        QVERIFY2(m_ui->snackTexts().isEmpty(), qPrintable(m_ui->snackTexts().join(u'|')));
        QTRY_COMPARE(m_share.shared.size(), 1);
        const auto &shared = m_share.shared[0];
        QCOMPARE(shared.text, QStringLiteral("Dossier A 1"));
        QCOMPARE(shared.paths.size(), 1);
        const QString archive = shared.paths[0];
        QCOMPARE(QFileInfo(archive).absolutePath(), QFileInfo(PrivateTemp::folder()).absoluteFilePath());
        // The blank in "A 1" becomes an underscore in the file name, while the shared text keeps
        // the real name.
        QVERIFY2(QFileInfo(archive).fileName().startsWith(QStringLiteral("dossier_A_1.")), qPrintable(archive));
        // Pending photos come first, then the sent one, whose name is already taken by then and
        // becomes X_1.jpg.
        QCOMPARE(zipEntries(archive), (QStringList{"X.jpg", "Y.jpg", "X_1.jpg"}));
        // The bytes show which photo received which name; the names alone would not reveal a swap.
        QCOMPARE(zipEntry(archive, QStringLiteral("X.jpg")), pending);
        QCOMPARE(zipEntry(archive, QStringLiteral("X_1.jpg")), sent);
        // zipinfo -T: the entry times as yyyymmdd.hhmmss, local time.
        const QStringList details = run(QStringLiteral("unzip"), {QStringLiteral("-Z"), QStringLiteral("-T"), archive});
        const QString stamp = when.toString(QStringLiteral("yyyyMMdd.HHmmss"));
        const QString sentStamp = when.addSecs(-3600).toString(QStringLiteral("yyyyMMdd.HHmmss"));
        // value(0) gives an empty string when no line matches, so a lacking entry fails the check
        // and prints the listing instead of reading past the end of the list.
        QVERIFY2(details.filter(QStringLiteral(" X.jpg")).value(0).contains(stamp), qPrintable(details.join(u'\n')));
        QVERIFY2(details.filter(QStringLiteral(" X_1.jpg")).value(0).contains(sentStamp), qPrintable(details.join(u'\n')));
        // zipinfo writes a method beginning with "def" for deflated entries and "stor" for those
        // stored as they are, so this checks that the photo is compressed.
        QVERIFY2(details.filter(QStringLiteral(" X.jpg")).value(0).contains(QStringLiteral(" def")), qPrintable(details.join(u'\n')));
    }

    // Two archives in the same second share a path: the second replaces the first. An archive of another
    // second goes at the next share.
    void zipSameSecondAndEarlierArchives()
    {
        const QDateTime when(QDate(2024, 3, 15), QTime(14, 25, 30));
        put(QStringLiteral("123456/a.jpg"), smallJpeg(kRed));
        // Dated a minute earlier, this archive is stamped 142430 and the next 142530. The paths
        // differ, and creating the second must remove the first.
        const QString first = waitTask(DossierZip::create(QStringLiteral("123456"), when.addSecs(-60)));
        QVERIFY(QFileInfo::exists(first));
        const QString second = waitTask(DossierZip::create(QStringLiteral("123456"), when));
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("dossier_123456.20240315142530.zip"));
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(zipEntries(second), QStringList{"a.jpg"});
        put(QStringLiteral("123456/b.jpg"), smallJpeg(kBlue));
        const QString third = waitTask(DossierZip::create(QStringLiteral("123456"), when));
        QCOMPARE(third, second);
        // The third call packs the folder again from scratch: a.jpg appears once, although the
        // replaced archive already held it.
        QCOMPARE(zipEntries(third), (QStringList{"a.jpg", "b.jpg"}));
        QCOMPARE(QDir(PrivateTemp::folder()).entryList({QStringLiteral("dossier_*.zip")}).size(), 1);
    }

    void zipNames_data()
    {
        QTest::addColumn<QString>("dossier");
        QTest::addColumn<QString>("name");
        QTest::newRow("digits") << "123456" << "dossier_123456.20240315142530.zip";
        // Each of the two dots, the slash and the blank becomes an underscore, so "../x y" turns
        // into "___x_y" after the prefix "dossier_". No path separator is left that could lead out
        // of the folder.
        QTest::newRow("path parts") << "../x y" << "dossier____x_y.20240315142530.zip";
        QTest::newRow("kept characters") << "AB_12-c" << "dossier_AB_12-c.20240315142530.zip";
    }
    void zipNames()
    {
        QFETCH(QString, dossier);
        QFETCH(QString, name);
        QCOMPARE(DossierZip::archiveName(dossier, QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30))), name);
    }

    void entryNamesStayUnique()
    {
        // Only the last part of each path counts. The second and third X.jpg become X_1 and X_2;
        // the file really called X_1.jpg then finds its name taken and gets its own suffix,
        // X_1_1.jpg. Without an extension the number goes at the end.
        QCOMPARE(DossierZip::entryNames({"/d/X.jpg", "/d/_sent/X.jpg", "/e/X.jpg", "/d/X_1.jpg", "/d/noext", "/e/noext"}),
            (QStringList{"X.jpg", "X_1.jpg", "X_2.jpg", "X_1_1.jpg", "noext", "noext_1"}));
    }

    // The sources lie outside the store, as picked photos do. Both hold the same bytes, so the
    // count of 2 at the end also shows that equal content is not merged.
    void import()
    {
        QTemporaryDir outside;
        const QString one = outside.filePath(QStringLiteral("one.jpg"));
        const QString two = outside.filePath(QStringLiteral("two.jpg"));
        for (const QString &path : {one, two}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(smallJpeg(kYellow));
        }
        auto page = loadedPage();
        waitTask(page->_importFromGallery(QStringLiteral("  ")));
        // A blank dossier name stops the import before the picker is opened.
        QCOMPARE(m_picker.picks, 0);

        waitTask(page->_importFromGallery(QStringLiteral("555")));
        QCOMPARE(m_ui->snackTexts(), QStringList{"Aucune photo selectionnee."});

        m_picker.answer.paths = {one, two};
        waitTask(page->_importFromGallery(QStringLiteral("555")));
        QCOMPARE(m_ui->snackTexts().last(), QStringLiteral("2 photo(s) importee(s) dans \"555\"."));
        // The dossier did not exist before, so the import created it, and the page shows it
        // without a load requested by the test.
        QCOMPARE(shown(*page), QStringList{"555"});
        QCOMPARE(page->dossiers()->rows()[0].photoCount, 2);
    }

    void openAndSend()
    {
        put(QStringLiteral("31/31.jpg"), smallJpeg(kRed));
        auto page = loadedPage();
        // The task runs as far as pushing the view and then waits for it to be closed, so it is
        // kept and finished only after pop().
        auto opened = page->_openDossier(QStringLiteral("31"));
        QCOMPARE(m_ui->pushes.size(), 1);
        QCOMPARE(m_ui->pushes[0].view, QUrl(QStringLiteral("qrc:/qt/qml/Zentova/Gallery/DossierGalleryView.qml")));
        QCOMPARE(m_ui->pushes[0].properties.value(QStringLiteral("dossier")).toString(), QStringLiteral("31"));
        // Added while the view is open: the count of 2 below is reached only if the page reloads
        // on return.
        put(QStringLiteral("32/32.jpg"), smallJpeg(kRed));
        m_ui->pop();
        waitTask(std::move(opened));
        QCOMPARE(page->dossierCount(), 2);

        // The bus is shared by the whole process, so the check is on the increase rather than on a
        // fixed count.
        const int before = SendRequestBus::instance().counter();
        page->send(QStringLiteral("31"));
        QCOMPARE(SendRequestBus::instance().counter(), before + 1);
        QCOMPARE(SendRequestBus::instance().value()->dossier, QStringLiteral("31"));
    }
};

// The class is declared in a .cpp file, so the moc code included below must come after it to see
// the full declaration.
ZENTOVA_TEST_MAIN(TestGalleryPage)
#include "tst_gallery_page.moc"
