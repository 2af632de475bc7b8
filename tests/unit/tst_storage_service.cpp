/*
 * Runs StorageService against real folders: photos lie in one folder per dossier under a common
 * root, sent ones in its "_sent" subfolder, upload statuses in a "_upload_status.json" beside
 * them. init() removes the root before each test function and data row; the test then lays out
 * files by hand or through the service, awaits the service's coroutines, and checks both their
 * answers and what is on disk. Helpers ahead of the class build paths, read the status file
 * without going through the service, and turn an exception from a task into a test failure.
 * Capture sources and link targets live in m_outside, which init() leaves alone.
 */
#include "app/services/storage_service.h"
#include "app/utils/app_exception.h"
#include "app/utils/file_lock.h"
#include "app/utils/time_format.h"
#include "tests/support/isolated_home.h"
#include "tests/support/task_failure.h"
#include "tests/support/tmpfs_mount.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <latch>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The tests compare these bytes and their number only, so they need not form a real picture.
const QByteArray kPhotoBytes = QByteArrayLiteral("\xFF\xD8 not decoded \xFF\xD9");

// Worked out at each call rather than once at load time: the Documents location depends on the
// process environment, which may still be changed before the tests start.
QString root()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/photos_pexaro");
}

// Joins as is, without trimming, so callers give a folder by its stored name: "AB 12", not " AB 12
// ".
QString inRoot(const QString &relative)
{
    return root() + u'/' + relative;
}

// Makes missing parent folders and replaces any former content. A failed QVERIFY2 leaves only this
// helper: the failure is recorded, but the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes = kPhotoBytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), qPrintable(path));
}

// A missing or unreadable file gives the same empty array as an empty file, so a check needs
// known, non-empty content to prove that a file is there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    // setFileTime needs an open file, and ReadWrite opens it without cutting its content as
    // WriteOnly would.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// Every entry of a folder, hidden ones included, by name.
QStringList entriesOf(const QString &dir)
{
    // Hidden brings in the lock file and dot-named temporaries, so a stray one fails a comparison.
    // Names sort by character code: "." before "K", then "_", then small letters; the expected
    // lists follow that order.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList prefixed(const QString &dir, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths << dir + u'/' + name;
    return paths;
}

// Reads the file directly, so that a test sees what was written and not the service's view of it.
// The last argument turns exceptions off: malformed text gives a discarded value, for which
// is_object() is false.
Json statusFileOf(const QString &dossierFolder)
{
    return Json::parse(readFile(inRoot(dossierFolder) + QStringLiteral("/_upload_status.json")).toStdString(),
        nullptr, false);
}

// Keys come in file order because ordered_json keeps insertion order; several tests rely on that
// to check an entry's place. at() throws if there is no "files" member.
QStringList fileKeys(const Json &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.at("files").items())
        keys << QString::fromStdString(key);
    return keys;
}

// A number, an object or a null shows up as "<not text>" in the comparison that fails, instead of
// throwing from get().
QString textOf(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QStringLiteral("<not text>");
}

// QCoro::waitFor never returns from a task that throws. await() reports such a failure as a failure of
// the running test and gives a default value, so that a fault fails fast instead of hanging.
template <typename T> QCoro::Task<T> reported(QCoro::Task<T> task)
{
    // Kept outside the try block so that the code after it can tell success from failure: it stays
    // empty when the awaited task throws.
    std::optional<T> value;
    QString failure;
    try {
        value.emplace(co_await task);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!value) {
        // QTest::qFail only records the failure; the test itself runs on with the default value
        // made next, which is why T must be default constructible.
        QTest::qFail(qPrintable(QStringLiteral("unexpected failure: ") + failure), __FILE__, __LINE__);
        value.emplace();
    }
    co_return std::move(*value);
}

QCoro::Task<> reported(QCoro::Task<> task)
{
    QString failure;
    // There is no value to look at here, and an exception's text may be empty, so a separate flag
    // tells that one was caught.
    bool failed = false;
    try {
        co_await task;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        failed = true;
    }
    if (failed)
        QTest::qFail(qPrintable(QStringLiteral("unexpected failure: ") + failure), __FILE__, __LINE__);
}

// Moves the task into reported(), whose frame keeps it alive until it ends. For a task without a
// value the plain overload of reported() wins over the template, whose std::optional<void> could
// not compile.
template <typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(reported(std::move(task)));
}

QString timestampOf(const QString &path)
{
    // Takes the second part between dots: "Keltrix.20240315143005.D.jpg" gives "20240315143005".
    return QFileInfo(path).fileName().section(u'.', 1, 1);
}

} // namespace

class TestStorageService : public QObject {
    Q_OBJECT

    QTemporaryDir m_outside; // sources and link targets outside the store

private Q_SLOTS:
    // Removes the root itself and not just its content, so that tests can check which calls create
    // it. The Documents folder around it stays.
    void init() { QDir(root()).removeRecursively(); }

    // ---- names -------------------------------------------------------------------------------------

    void photoFileName_data()
    {
        QTest::addColumn<QString>("dossier");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        const QDateTime march(QDate(2024, 3, 15), QTime(14, 30, 5), Qt::LocalTime);
        QTest::newRow("number") << "123456" << march << "Keltrix.20240315143005.123456.jpg";
        QTest::newRow("zero padding") << "7" << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime)
                                      << "Keltrix.20240102030405.7.jpg";
        // With no usable text the photo still needs a name part, so the fixed word "sans_dossier"
        // takes its place; blanks alone count as empty.
        QTest::newRow("empty") << "" << march << "Keltrix.20240315143005.sans_dossier.jpg";
        QTest::newRow("spaces only") << "   " << march << "Keltrix.20240315143005.sans_dossier.jpg";
        // The outer spaces go first, then the inner one becomes "_". In the other order the name
        // would begin and end with "_".
        QTest::newRow("inner space, trimmed") << " AB 12 " << march << "Keltrix.20240315143005.AB_12.jpg";
        QTest::newRow("dash and underscore kept") << "a-b_C9" << march << "Keltrix.20240315143005.a-b_C9.jpg";
        // Outside ASCII letters, digits, "-" and "_", a character becomes one "_": É, then ".ç/"
        // as three, then "!". Replacing the dot matters, since dots separate the parts of the
        // name.
        QTest::newRow("accents and punctuation")
            << "Évry.ç/x!" << march << "Keltrix.20240315143005._vry___x_.jpg";
    }

    void photoFileName()
    {
        QFETCH(QString, dossier);
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        QCOMPARE(StorageService::photoFileName(dossier, time), expected);
    }

    void dateFromFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDateTime>("expected"); // invalid: no date
        const QDateTime march(QDate(2024, 3, 15), QTime(14, 30, 5), Qt::LocalTime);
        QTest::newRow("photo name") << "Keltrix.20240315143005.123.jpg" << march;
        // The "_1" belongs to the dossier part, so the date is read as usual.
        QTest::newRow("collision suffix") << "Keltrix.20240315143005.123_1.jpg" << march;
        QTest::newRow("full path") << "/x/_sent/Keltrix.20240315143005.123.jpg" << march;
        QTest::newRow("13 digits") << "Keltrix.2024031514300.123.jpg" << QDateTime();
        // Fourteen characters as required, but the last is a letter.
        QTest::newRow("not digits") << "Keltrix.2024031514300a.123.jpg" << QDateTime();
        // Also fourteen characters: a sign and 13 digits. A number parser would accept the sign,
        // so a successful conversion is not proof enough of a date.
        QTest::newRow("signed number") << "Keltrix.+0240315143005.jpg" << QDateTime();
        // All digits and the right length, yet month 13 makes no date.
        QTest::newRow("no such month") << "Keltrix.20241315143005.123.jpg" << QDateTime();
        // The date must be the second part between dots; a name without dots has none, even if it
        // consists of 14 digits.
        QTest::newRow("one part") << "20240315143005" << QDateTime();
        QTest::newRow("imported picture") << "IMG_0001.jpg" << QDateTime();
    }

    void dateFromFilename()
    {
        QFETCH(QString, name);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> date = StorageService::_dateFromFilename(name);
        // An invalid expected date stands for "no value", so this line checks that a date is found
        // exactly when one is due, and the next compares it only if there is one.
        QCOMPARE(date.has_value(), expected.isValid());
        if (date)
            QCOMPARE(*date, expected);
    }

    void replaceDossierInFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("oldPart");
        QTest::addColumn<QString>("newPart");
        QTest::addColumn<QString>("expected");
        QTest::newRow("photo name") << "Keltrix.20240101100000.123.jpg"
                                    << "123"
                                    << "456"
                                    << "Keltrix.20240101100000.456.jpg";
        // The name holds "12" twice as a part; the one right after the timestamp is the dossier,
        // and the later one stays.
        QTest::newRow("only the dossier component") << "Keltrix.20240101100000.12.12.jpg"
                                                    << "12"
                                                    << "9"
                                                    << "Keltrix.20240101100000.9.12.jpg";
        // "123" also occurs inside 20241231120000, where a plain text replacement would spoil the
        // date. The collision suffix "_1" is kept behind the new dossier.
        QTest::newRow("suffixed name, digits also in the timestamp") << "Keltrix.20241231120000.123_1.jpg"
                                                                     << "123"
                                                                     << "456"
                                                                     << "Keltrix.20241231120000.456_1.jpg";
        // The two parts are the same text, so position alone decides: the first is the timestamp
        // and stays, the second becomes "X".
        QTest::newRow("dossier equal to the timestamp") << "Keltrix.20240101100000.20240101100000.jpg"
                                                        << "20240101100000"
                                                        << "X"
                                                        << "Keltrix.20240101100000.X.jpg";
        // With no timestamp there is no dossier part to aim at, and the old text is replaced where
        // it stands in the name.
        QTest::newRow("undated name") << "photo123.jpg"
                                      << "123"
                                      << "456"
                                      << "photo456.jpg";
        // Another dossier's part is not touched: the name comes back as it was.
        QTest::newRow("absent") << "Keltrix.20240101100000.789.jpg"
                                << "123"
                                << "456"
                                << "Keltrix.20240101100000.789.jpg";
    }

    void replaceDossierInFilename()
    {
        QFETCH(QString, name);
        QFETCH(QString, oldPart);
        QFETCH(QString, newPart);
        QFETCH(QString, expected);
        QCOMPARE(StorageService::_replaceDossierInFilename(name, oldPart, newPart), expected);
    }

    // ---- saving ------------------------------------------------------------------------------------

    void saveCaptured_data()
    {
        // One text gives two names: the folder keeps it once trimmed, the photo's part is reduced
        // to plain characters. "Évry-5" is stored in "Évry-5" as "_vry-5".
        QTest::addColumn<QString>("dossier");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("part");
        QTest::newRow("number") << "123456"
                                << "123456"
                                << "123456";
        QTest::newRow("spaces only") << "   "
                                     << "sans_dossier"
                                     << "sans_dossier";
        QTest::newRow("inner space") << " AB 12 "
                                     << "AB 12"
                                     << "AB_12";
        QTest::newRow("accents") << "Évry-5"
                                 << "Évry-5"
                                 << "_vry-5";
    }

    void saveCaptured()
    {
        QFETCH(QString, dossier);
        QFETCH(QString, folder);
        QFETCH(QString, part);
        const QString source = m_outside.filePath(QStringLiteral("capture.jpg"));
        writeFile(source);

        // One second of margin on either side of the call, since the name carries a time taken
        // somewhere in between.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString saved = await(StorageService::saveCaptured(dossier, source, QStringLiteral("720")));
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        QCOMPARE(QFileInfo(saved).path(), inRoot(folder));
        // The part is escaped so that its characters match literally, and the anchors rule out
        // extra text such as a collision suffix.
        const auto match = QRegularExpression(QStringLiteral("^Keltrix\\.(\\d{14})\\.")
            + QRegularExpression::escape(part) + QStringLiteral("\\.jpg$"))
                               .match(QFileInfo(saved).fileName());
        QVERIFY2(match.hasMatch(), qPrintable(saved));
        const QDateTime stamped = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMddHHmmss"));
        // The stamp has whole seconds only, so the milliseconds of the lower bound are dropped: a
        // stamp of 10:00:04 would otherwise count as earlier than 10:00:04.700.
        QVERIFY(stamped >= before.addMSecs(-before.time().msec()) && stamped <= after);
        QCOMPARE(readFile(saved), kPhotoBytes);
        // The capture is copied, not moved: the source must still be there.
        QVERIFY(QFile::exists(source));
    }

    void savesWithinOneSecondGetConsecutiveSeconds()
    {
        const QString source = m_outside.filePath(QStringLiteral("capture.jpg"));
        writeFile(source);
        QStringList saved;
        for (int i = 0; i < 3; ++i)
            saved << await(StorageService::saveCaptured(QStringLiteral("D"), source));
        const QDateTime first
            = QDateTime::fromString(timestampOf(saved[0]), QStringLiteral("yyyyMMddHHmmss"));
        // The second and third save find earlier seconds taken and move on to the next free one:
        // after 10:00:00 come 10:00:01 and 10:00:02. A clock tick between two saves leads to the
        // same names.
        QCOMPARE(timestampOf(saved[1]), TimeFormat::timestamp14(first.addSecs(1)));
        QCOMPARE(timestampOf(saved[2]), TimeFormat::timestamp14(first.addSecs(2)));

        // Saves started together still find distinct names: none overwrites another.
        std::vector<QCoro::Task<QString>> together;
        // A QCoro task starts when it is called, so the four saves are under way side by side
        // before the first one is awaited.
        for (int i = 0; i < 4; ++i)
            together.push_back(StorageService::saveCaptured(QStringLiteral("D"), source));
        for (auto &task : together)
            saved << await(std::move(task));
        // 3 saves in turn and 4 together make 7 different paths; a name given out twice would
        // shrink the set.
        QCOMPARE(QSet<QString>(saved.begin(), saved.end()).size(), 7);
        // Distinct paths alone could hide a lost file, so the photos on disk are counted as well.
        QCOMPARE(await(StorageService::listImages(QStringLiteral("D"))).size(), 7);
    }

    void saveCapturedReportsAFailedCopy()
    {
        // TaskFailure::of gives the text of the failure a task ended with, so an expected error
        // can be compared like any other value.
        const QString message = TaskFailure::of(StorageService::saveCaptured(
            QStringLiteral("D"), m_outside.filePath(QStringLiteral("missing.jpg"))));
        QVERIFY2(message.startsWith(QStringLiteral("Copie de la photo impossible: ")), qPrintable(message));
        // The failed save must not leave an empty or partial photo for the listing to show.
        QVERIFY(await(StorageService::listImages(QStringLiteral("D"))).isEmpty());
    }

    // ---- listings ----------------------------------------------------------------------------------

    void listingsKeepPhotosDirectlyInTheFolder()
    {
        const QString dir = inRoot(QStringLiteral("D"));
        // Only the ending ".jpg" counts, in any letter case: "A.JPG" and "y.JpG" are photos, while
        // "c.jpeg", "d.jpg.txt" and "z.png" are not. Files in deeper folders test that listings do
        // not descend.
        for (const char *name : {"b.jpg", "A.JPG", "c.jpeg", "d.jpg.txt", "notes.txt", "sub/deep.jpg",
                 "_sent/x.jpg", "_sent/y.JpG", "_sent/z.png", "_sent/inner/w.jpg"})
            writeFile(dir + u'/' + QLatin1String(name));
        // A folder with a photo's name, and below it links to a real photo: neither is a regular
        // file of the dossier, so both stay out.
        QDir().mkpath(dir + QStringLiteral("/folder.jpg"));
        writeFile(m_outside.filePath(QStringLiteral("target.jpg")));
        QFile::link(m_outside.filePath(QStringLiteral("target.jpg")), dir + QStringLiteral("/link.jpg"));
        QFile::link(
            m_outside.filePath(QStringLiteral("target.jpg")), dir + QStringLiteral("/_sent/link.jpg"));

        // The padded text must lead to the folder "D", as the listings trim a dossier before use.
        const QString dossier = QStringLiteral(" D ");
        // The returned paths are full ones and already sorted, capitals first.
        QCOMPARE(await(StorageService::listImages(dossier)),
            prefixed(dir, {QStringLiteral("A.JPG"), QStringLiteral("b.jpg")}));
        QCOMPARE(await(StorageService::listSentImages(dossier)),
            prefixed(dir, {QStringLiteral("_sent/x.jpg"), QStringLiteral("_sent/y.JpG")}));
        // One list sorted by full path: "A" < "_" < "b" in code units.
        QCOMPARE(await(StorageService::listAllImages(dossier)),
            prefixed(dir,
                {QStringLiteral("A.JPG"), QStringLiteral("_sent/x.jpg"), QStringLiteral("_sent/y.JpG"),
                    QStringLiteral("b.jpg")}));
    }

    void listingsCreateTheFoldersTheyName()
    {
        // Asking for pending photos makes the dossier's folder but not "_sent", which that listing
        // does not read.
        QVERIFY(await(StorageService::listImages(QStringLiteral("P"))).isEmpty());
        QVERIFY(QFileInfo(inRoot(QStringLiteral("P"))).isDir());
        QVERIFY(!QFileInfo::exists(inRoot(QStringLiteral("P/_sent"))));

        // Asking for sent photos makes "_sent", and with it the dossier's folder above.
        QVERIFY(await(StorageService::listSentImages(QStringLiteral("S"))).isEmpty());
        QVERIFY(QFileInfo(inRoot(QStringLiteral("S/_sent"))).isDir());

        writeFile(inRoot(QStringLiteral("A/one.jpg")));
        // The combined listing copes with a missing "_sent" and does not make it; it makes the
        // dossier's folder only.
        QCOMPARE(await(StorageService::listAllImages(QStringLiteral("A"))).size(), 1);
        QVERIFY(!QFileInfo::exists(inRoot(QStringLiteral("A/_sent"))));
        QVERIFY(await(StorageService::listAllImages(QStringLiteral("N"))).isEmpty());
        QVERIFY(QFileInfo(inRoot(QStringLiteral("N"))).isDir());
    }

    void listDossiersNeverReturnsSent()
    {
        // With no root yet the answer is an empty list rather than a failure, and the root is made
        // on the way.
        QVERIFY(await(StorageService::listDossiers()).isEmpty());
        QVERIFY(QFileInfo(root()).isDir());

        // Folder names are converted from UTF-8 because of "Évry"; a Latin-1 conversion would make
        // a different name.
        for (const char *name : {"b", "A", "_sent", "sans_dossier", "Évry", "AB 12"})
            QDir().mkpath(inRoot(QString::fromUtf8(name)));
        writeFile(inRoot(QStringLiteral("_sent/x.jpg")));
        // Together with "_sent" these are the root entries that are no dossier: a photo lying
        // loose and a link to a dossier's folder.
        writeFile(inRoot(QStringLiteral("loose.jpg")));
        QFile::link(inRoot(QStringLiteral("b")), inRoot(QStringLiteral("link")));
        // Sorted by character code, so "É" comes after the whole of ASCII. "sans_dossier" is
        // listed like any other dossier.
        QCOMPARE(await(StorageService::listDossiers()),
            (QStringList{QStringLiteral("A"), QStringLiteral("AB 12"), QStringLiteral("b"),
                QStringLiteral("sans_dossier"), QStringLiteral("Évry")}));
    }

    // ---- whole-store listing -----------------------------------------------------------------------

    // One dossier "D" among root entries that are no dossier. In `files`, a path ending in "/" is made
    // as a folder and one starting with "@" as a link to a photo outside the store. `photos` gives what
    // the listing must say of each photo, in order: [_sent/]name=status[|message].
    void listStoreAgreesWithThePerDossierListings_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("statuses");
        QTest::addColumn<QStringList>("photos");

        // The status "sent" does not make a pending photo a sent one: the last expected entry has
        // the status but no "_sent/" in front, since the folder alone decides.
        QTest::newRow("pending with and without status")
            << QStringList{"Keltrix.20240101100000.D.jpg", "Keltrix.20240101110000.D.jpg", "B.JPG"}
            << QByteArray(R"({"files":{"Keltrix.20240101110000.D.jpg":{"status":"sent","updated_at":"x"}}})")
            << QStringList{"B.JPG=", "Keltrix.20240101100000.D.jpg=", "Keltrix.20240101110000.D.jpg=sent"};
        // The reverse case: a photo lying in "_sent" without an entry is flagged as sent while its
        // status stays empty. "_" sorts between "K" and "a", which puts the sent photos in the
        // middle.
        QTest::newRow("sent folder with and without a sent status")
            << QStringList{"_sent/Keltrix.20240101090000.D.jpg", "_sent/Keltrix.20240101130000.D.jpg",
                   "Keltrix.20240101120000.D.jpg", "a.jpg"}
            << QByteArray(R"({"files":{"Keltrix.20240101090000.D.jpg":{"status":"sent"}}})")
            << QStringList{"Keltrix.20240101120000.D.jpg=", "_sent/Keltrix.20240101090000.D.jpg=sent",
                   "_sent/Keltrix.20240101130000.D.jpg=", "a.jpg="};
        // Three entries beyond the ordinary: "gone.jpg" has a status but no file and is not
        // listed, "y.jpg" has a bare text where an object belongs and counts as having no status,
        // and the unrelated member "other" is ignored.
        QTest::newRow("failures with their messages")
            << QStringList{"Keltrix.20240101100000.D.jpg", "_sent/x.jpg", "y.jpg", "Évry.jpg"}
            << QByteArray(R"({"files":{"Keltrix.20240101100000.D.jpg":{"status":"failed_action",)"
                          R"("message":"Photo refusée : plaque illisible"},"gone.jpg":{"status":"sent"},)"
                          R"("x.jpg":{"status":"failed_retryable","message":"HTTP 503"},"y.jpg":"sent",)"
                          R"("Évry.jpg":{"status":"sent"}},"other":1})")
            << QStringList{"Keltrix.20240101100000.D.jpg=failed_action|Photo refusée : plaque illisible",
                   "_sent/x.jpg=failed_retryable|HTTP 503", "y.jpg=", "Évry.jpg=sent"};
        // Temporaries, the lock file, other endings, deeper folders, a folder named like a photo
        // and links: added to one real photo, they must leave no trace in the listing.
        const QStringList noPhotos{".thumbnail", "Keltrix.20240101100000.D.jpg.tmp", ".upload_status.lock",
            "notes.txt", "c.jpeg", "sub/deep.jpg", "folder.jpg/", "@link.jpg", "_sent/z.png",
            "_sent/inner/w.jpg", "_sent/Keltrix.20240101090000.D.jpg.tmp", "@_sent/l.jpg"};
        QTest::newRow("files that are no photo left out")
            << (QStringList{"Keltrix.20240101100000.D.jpg"} + noPhotos) << QByteArray()
            << QStringList{"Keltrix.20240101100000.D.jpg="};
        QStringList many;
        QByteArray manyStatuses = "{\"files\":{";
        QStringList manyPhotos;
        for (int i = 0; i < 12; ++i) {
            // Two digits, padded with zero, make the sorted order equal to the order of creation:
            // p00 to p11.
            const QString name = QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
            many << name;
            // Photos 0, 3, 6 and 9 are sent and the rest failed, so a status given to a
            // neighbouring photo would show.
            const char *status = i % 3 == 0 ? "sent" : "failed_retryable";
            manyStatuses += (i ? "," : "") + ('"' + name + "\":{\"status\":\"").toUtf8() + status + "\"}";
            manyPhotos << name + u'=' + QLatin1String(status);
        }
        QTest::newRow("many statuses") << many << manyStatuses + "}}" << manyPhotos;
        // A dossier is listed even without photos. The null QByteArray means that no status file
        // is written.
        QTest::newRow("empty dossier") << QStringList{"_sent/"} << QByteArray() << QStringList{};
        // Text cut off in the middle of a value: the photo is still listed, only without its
        // status.
        QTest::newRow("malformed status file")
            << QStringList{"_sent/a.jpg"} << QByteArray("{\"files\":{\"a.jpg\":{\"status\":\"se")
            << QStringList{"_sent/a.jpg="};
    }

    void listStoreAgreesWithThePerDossierListings()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, statuses);
        QFETCH(QStringList, photos);

        const QString dir = inRoot(QStringLiteral("D"));
        // Made first, so that the dossier exists whatever the row puts into it.
        QDir().mkpath(dir);
        const QString outside = m_outside.filePath(QStringLiteral("target.jpg"));
        writeFile(outside);
        // Ending and first character choose between folder, link and photo. A photo's bytes are
        // repeated as many times as its path has characters, so photos with paths of different
        // lengths differ in size and a mixed-up size is noticed.
        for (const QString &file : std::as_const(files)) {
            if (file.endsWith(u'/'))
                QDir().mkpath(dir + u'/' + file);
            else if (file.startsWith(u'@'))
                QVERIFY(QFile::link(outside, dir + u'/' + file.mid(1)));
            else
                writeFile(dir + u'/' + file, kPhotoBytes.repeated(int(file.size())));
        }
        // isNull() and not isEmpty(): a null array means no status file at all, while an empty one
        // would stand for an empty file.
        if (!statuses.isNull())
            writeFile(dir + QStringLiteral("/_upload_status.json"), statuses);
        writeFile(inRoot(QStringLiteral("loose.jpg")));
        writeFile(inRoot(QStringLiteral("_sent/x.jpg")));
        // Followed, this link would list the dossier a second time under the name "link".
        QVERIFY(QFile::link(dir, inRoot(QStringLiteral("link"))));

        const QList<StoreDossier> store = await(StorageService::listStore());
        // One dossier only: the loose photo, the root's own "_sent" and the link are left out.
        QCOMPARE(store.size(), 1);
        const StoreDossier &dossier = store.first();
        QCOMPARE(dossier.name, QStringLiteral("D"));
        QCOMPARE(dossier.folder, dir);

        QStringList described;
        QStringList paths;
        for (const StorePhoto &photo : dossier.photos) {
            // Rebuilds the notation of the data rows, so one list comparison covers order, name,
            // folder, status and message together.
            described << (photo.sent ? QStringLiteral("_sent/") : QString()) + photo.name + u'='
                    + photo.status + (photo.message.isEmpty() ? QString() : u'|' + photo.message);
            paths << photo.path;
            const QFileInfo info(photo.path);
            // Size and date must be those of the file itself, not values left at their defaults.
            QCOMPARE(photo.size, info.size());
            QCOMPARE(photo.modified, info.lastModified());
        }
        QCOMPARE(described, photos);

        // What a screen read with a job per call before: the same photos, order, statuses and sent flags.
        QCOMPARE(await(StorageService::listDossiers()), QStringList{dossier.name});
        QCOMPARE(paths, await(StorageService::listAllImages(dossier.name)));
        const QStringList sent = await(StorageService::listSentImages(dossier.name));
        for (const StorePhoto &photo : dossier.photos) {
            // The flag must agree with the listing of "_sent", path by path.
            QCOMPARE(photo.sent, sent.contains(photo.path));
            // Statuses are looked up by bare file name, whether the photo lies in "_sent" or not.
            // No entry compares equal to an empty status.
            const auto entry = await(StorageService::getFileStatus(dossier.name, photo.name));
            QCOMPARE(photo.status, entry ? textOf(entry->value("status", Json())) : QString());
        }

        // The one-dossier listing: the same photos with the same facts, pending ones first.
        QStringList oneDossier;
        QStringList onePaths;
        for (const StorePhoto &photo : await(StorageService::listDossierPhotos(dossier.name))) {
            oneDossier << (photo.sent ? QStringLiteral("_sent/") : QString()) + photo.name + u'=' + photo.status
                    + (photo.message.isEmpty() ? QString() : u'|' + photo.message);
            onePaths << photo.path;
            QCOMPARE(photo.size, QFileInfo(photo.path).size());
        }
        // Pending photos first and then the sent ones, each group in the order of its own listing,
        // whereas the whole-store listing mixes them by path.
        QCOMPARE(onePaths,
            await(StorageService::listImages(dossier.name)) + await(StorageService::listSentImages(dossier.name)));
        // That different order is why both lists are sorted before they are compared; the order
        // itself has been checked just above.
        std::sort(oneDossier.begin(), oneDossier.end());
        QStringList expected = photos;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(oneDossier, expected);
    }

    void listStoreGivesEveryDossierWithItsLatestDate()
    {
        // As with the list of dossiers, a missing root gives an empty answer and is made.
        QVERIFY(await(StorageService::listStore()).isEmpty());
        QVERIFY(QFileInfo(root()).isDir());

        const QDateTime base(QDate(2024, 3, 15), QTime(8, 0, 0), Qt::LocalTime);
        struct Photo {
            const char *path;
            int minutes; // after `base`
        };
        // The dates are set so that neither the first nor the last photo read is always the
        // latest: "b" has its latest in "_sent" and "A" has it in the first of two pending photos.
        const Photo photos[] = {{"b/Keltrix.20240101100000.b.jpg", 5},
            {"b/_sent/Keltrix.20240101090000.b.jpg", 30}, {"A/Keltrix.20240101100000.A.jpg", 50},
            {"A/Keltrix.20240101110000.A.jpg", 10}, {"AB 12/_sent/one.jpg", 1}, {"Évry/deux.jpg", 2}};
        for (const Photo &photo : photos) {
            writeFile(inRoot(QString::fromUtf8(photo.path)));
            // Set after the file is written, since writing would give it the current time again.
            setModified(inRoot(QString::fromUtf8(photo.path)), base.addSecs(60 * photo.minutes));
        }
        // A dossier with no photos at all, and a "_sent" in the root that is no dossier.
        QDir().mkpath(inRoot(QStringLiteral("sans_dossier/_sent")));
        QDir().mkpath(inRoot(QStringLiteral("_sent")));

        const QList<StoreDossier> store = await(StorageService::listStore());
        QStringList names;
        QList<QDateTime> dates;
        for (const StoreDossier &dossier : store) {
            names << dossier.name;
            dates << dossier.modified;
            // The full path of the dossier's folder is given beside its name, so a caller need not
            // build it.
            QCOMPARE(dossier.folder, inRoot(dossier.name));
        }
        QCOMPARE(names, await(StorageService::listDossiers()));
        // In the order A, AB 12, b, sans_dossier, Évry: the later of 50 and 10 minutes, then 1,
        // then the later of 5 and 30, then an invalid date for the dossier without photos, then 2
        // minutes, which is 120 seconds.
        QCOMPARE(dates,
            (QList<QDateTime>{base.addSecs(60 * 50), base.addSecs(60), base.addSecs(60 * 30), QDateTime(),
                base.addSecs(120)}));
    }

    // ---- sent photos -------------------------------------------------------------------------------

    void markAsSent()
    {
        const QString dir = inRoot(QStringLiteral("D"));
        const QString photo = dir + QStringLiteral("/Keltrix.20240101100000.D.jpg");
        writeFile(photo);
        // The returned path is where the photo now lies; the one passed in is no longer valid
        // after the move.
        const QString sent = await(StorageService::markAsSent(QStringLiteral("D"), photo));
        QCOMPARE(sent, dir + QStringLiteral("/_sent/Keltrix.20240101100000.D.jpg"));
        QVERIFY(!QFile::exists(photo));
        QCOMPARE(readFile(sent), kPhotoBytes);
        // The entry's key is the bare file name, so it is found although the photo has changed
        // folders.
        auto status = await(StorageService::getFileStatus(QStringLiteral("D"), QFileInfo(photo).fileName()));
        QVERIFY(status);
        QCOMPARE(textOf(status->at("status")), QStringLiteral("sent"));

        // A photo of that name is already in "_sent": the pending copy stays, the status is recorded.
        const QString again = dir + QStringLiteral("/Keltrix.20240101110000.D.jpg");
        writeFile(again);
        // Different content, to show below which of the two files survives.
        writeFile(dir + QStringLiteral("/_sent/Keltrix.20240101110000.D.jpg"), "earlier");
        // The answer is the path of the photo already there, as after an ordinary move.
        QCOMPARE(await(StorageService::markAsSent(QStringLiteral("D"), again)),
            dir + QStringLiteral("/_sent/Keltrix.20240101110000.D.jpg"));
        QVERIFY(QFile::exists(again));
        QCOMPARE(
            readFile(dir + QStringLiteral("/_sent/Keltrix.20240101110000.D.jpg")), QByteArray("earlier"));
        QCOMPARE(fileKeys(statusFileOf(QStringLiteral("D"))),
            (QStringList{QStringLiteral("Keltrix.20240101100000.D.jpg"),
                QStringLiteral("Keltrix.20240101110000.D.jpg")}));

        // A photo that is gone comes back unchanged and records nothing.
        const QString gone = dir + QStringLiteral("/Keltrix.20240101120000.D.jpg");
        QCOMPARE(await(StorageService::markAsSent(QStringLiteral("D"), gone)), gone);
        // Still the two entries from before: no status for a photo that does not exist.
        QCOMPARE(fileKeys(statusFileOf(QStringLiteral("D"))).size(), 2);
    }

    void unmarkDossierSent_data()
    {
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<bool>("sentFolder");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("expectedCount");
        QTest::addColumn<QStringList>("expectedPending");
        // The count is of photos that came back: 2, with "n.txt" left out and the photo already
        // pending not counted.
        QTest::newRow("sent photos come back")
            << QStringList{"p.jpg"} << true << QStringList{"s1.jpg", "s2.jpg", "n.txt"} << 2
            << QStringList{"p.jpg", "s1.jpg", "s2.jpg"};
        // With nothing to bring back the answer is the number of pending photos instead, here 3.
        QTest::newRow("nothing sent: count of pending") << QStringList{"a.jpg", "b.jpg",
            "c.jpg"} << true << QStringList{} << 3 << QStringList{"a.jpg", "b.jpg", "c.jpg"};
        QTest::newRow("no sent folder")
            << QStringList{"a.jpg"} << false << QStringList{} << 1 << QStringList{"a.jpg"};
        // The returning photo gets the suffix "_1", so the pending "x.jpg" is not overwritten.
        QTest::newRow("name taken in pending")
            << QStringList{"x.jpg"} << true << QStringList{"x.jpg"} << 1 << QStringList{"x.jpg", "x_1.jpg"};
    }

    void unmarkDossierSent()
    {
        QFETCH(QStringList, pending);
        QFETCH(bool, sentFolder);
        QFETCH(QStringList, sent);
        QFETCH(int, expectedCount);
        QFETCH(QStringList, expectedPending);
        const QString dir = inRoot(QStringLiteral("D"));
        QDir().mkpath(dir);
        for (const QString &name : pending)
            writeFile(dir + u'/' + name);
        if (sentFolder)
            QDir().mkpath(dir + QStringLiteral("/_sent"));
        for (const QString &name : sent)
            writeFile(dir + QStringLiteral("/_sent/") + name);
        // Written for all rows, even those without a photo "s1.jpg", so that the clearing of old
        // entries is checked each time.
        writeFile(dir + QStringLiteral("/_upload_status.json"),
            R"({"version":2,"files":{"s1.jpg":{"status":"sent","updated_at":"2024-01-01T00:00:00.000"}}})");

        QCOMPARE(await(StorageService::unmarkDossierSent(QStringLiteral("D"))), expectedCount);
        QCOMPARE(await(StorageService::listImages(QStringLiteral("D"))), prefixed(dir, expectedPending));
        // The entries are gone but "files" stays as an empty object, and "version" keeps its value
        // and place.
        QCOMPARE(readFile(dir + QStringLiteral("/_upload_status.json")),
            QByteArray(R"({"version":2,"files":{}})"));
        // Skipped for the row without "_sent", because this listing would make the folder.
        if (sentFolder)
            QVERIFY(await(StorageService::listSentImages(QStringLiteral("D"))).isEmpty());
    }

    void deleteSentOlderThanReadsTheNameDateFirst()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // Builds a photo name dated the given number of days back, so the test holds on whatever
        // day it runs.
        const auto stamped = [&](int daysAgo) {
            return QStringLiteral("Keltrix.") + TimeFormat::timestamp14(now.addDays(-daysAgo))
                + QStringLiteral(".D.jpg");
        };
        const QString sent = inRoot(QStringLiteral("D/_sent/"));
        const QString oldByName = sent + stamped(40); // modified yesterday: the name decides
        const QString recentByName = sent + stamped(10); // modified long ago: the name decides
        const QString oldUndated = sent + QStringLiteral("IMG_1.jpg");
        // Has no date in its name and is never given an old one, so its fresh modification time
        // keeps it. The capital ending shows that it is judged as a photo.
        const QString recentUndated = sent + QStringLiteral("IMG_2.JPG");
        const QString oldPending = inRoot(QStringLiteral("D/")) + stamped(40);
        const QString oldNotPhoto = sent + QStringLiteral("notes.txt");
        // One day past the limit of 30, and in a second dossier, to show that the whole store is
        // gone through.
        const QString otherDossier = inRoot(QStringLiteral("E/_sent/")) + stamped(31);
        for (const QString &path :
            {oldByName, recentByName, oldUndated, recentUndated, oldPending, oldNotPhoto, otherDossier})
            writeFile(path);
        // Name and modification time are made to disagree for the first two files; deleting by
        // modification time would get both of them wrong.
        setModified(oldByName, now.addDays(-1));
        setModified(recentByName, now.addDays(-40));
        setModified(oldUndated, now.addDays(-40));
        // Old enough to go by its date, but it is no photo and must stay.
        setModified(oldNotPhoto, now.addDays(-40));
        // A link to a folder elsewhere is not walked into.
        const QString elsewhere = m_outside.filePath(QStringLiteral("elsewhere/_sent/")) + stamped(40);
        writeFile(elsewhere);
        // Behind the link lies a "_sent" folder with a photo 40 days old, which would be deleted
        // if links were followed.
        QFile::link(m_outside.filePath(QStringLiteral("elsewhere")), inRoot(QStringLiteral("linked")));

        // The three are the old dated photo, the old undated one and the one of 31 days in the
        // other dossier.
        QCOMPARE(await(StorageService::deleteSentOlderThan(std::chrono::days(30))), 3);
        QVERIFY(!QFile::exists(oldByName));
        QVERIFY(!QFile::exists(oldUndated));
        QVERIFY(!QFile::exists(otherDossier));
        // A pending photo stays however old it is: only "_sent" is cleaned out.
        for (const QString &kept : {recentByName, recentUndated, oldPending, oldNotPhoto, elsewhere})
            QVERIFY2(QFile::exists(kept), qPrintable(kept));
    }

    // ---- statuses ----------------------------------------------------------------------------------

    void statusEntriesAreCompactAndOrdered()
    {
        const QString d = QStringLiteral("D");
        // Blanks and the line break around the message must be trimmed before it is stored.
        await(StorageService::setFileStatus(d, QStringLiteral("a.jpg"), QStringLiteral("failed_action"),
            QStringLiteral("  Refusé par le serveur \n")));
        // A message of blanks only is empty once trimmed, and then the member is left out rather
        // than stored as "".
        await(StorageService::setFileStatus(
            d, QStringLiteral("b.jpg"), QStringLiteral("failed_retryable"), QStringLiteral("   ")));
        // The fraction has three digits, or six when the microseconds are not zero; both forms are
        // accepted, as the clock decides.
        const QString iso = QStringLiteral(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?")");
        const QRegularExpression shape(
            QStringLiteral(
                R"(^\{"files":\{"a\.jpg":\{"status":"failed_action","message":"Refusé par le serveur","updated_at":)")
            + iso + QStringLiteral(R"(\},"b\.jpg":\{"status":"failed_retryable","updated_at":)") + iso
            + QStringLiteral(R"(\}\}\}$)"));
        const QString text = QString::fromUtf8(readFile(inRoot(QStringLiteral("D/_upload_status.json"))));
        // The pattern is anchored at both ends and has no blanks between members, so indentation,
        // a different member order or an extra member would fail.
        QVERIFY2(shape.match(text).hasMatch(), qPrintable(text));

        // A new status replaces the whole entry: no message left over, the entry keeps its place.
        await(StorageService::setFileStatus(d, QStringLiteral("a.jpg"), QStringLiteral("sent")));
        const auto entry = await(StorageService::getFileStatus(d, QStringLiteral("a.jpg")));
        QVERIFY(entry);
        QStringList members;
        for (const auto &[key, value] : entry->items())
            members << QString::fromStdString(key);
        // The former "message" is gone, which shows that the entry was replaced and not merged.
        QCOMPARE(members, (QStringList{QStringLiteral("status"), QStringLiteral("updated_at")}));
        QCOMPARE(fileKeys(statusFileOf(d)), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        // A photo never recorded gives no value, not an empty entry.
        QVERIFY(!await(StorageService::getFileStatus(d, QStringLiteral("c.jpg"))));
    }

    // A batch's statuses in one rewrite: each entry as setFileStatus writes it, the others kept.
    void statusesOfABatchInOneRewrite()
    {
        const QString d = QStringLiteral("B");
        await(StorageService::setFileStatus(d, QStringLiteral("old.jpg"), QStringLiteral("sent")));
        const QString file = inRoot(QStringLiteral("B/_upload_status.json"));
        // Noted before the empty batch: an unchanged modification time shows that no file was
        // written for it.
        const QDateTime before = QFileInfo(file).lastModified();
        await(StorageService::setFileStatuses(d, {}));
        QCOMPARE(QFileInfo(file).lastModified(), before);
        // The first entry has no message, the second one has blanks around it, as setFileStatus
        // also allows.
        await(StorageService::setFileStatuses(d,
            {{QStringLiteral("a.jpg"), QStringLiteral("sent"), {}},
                {QStringLiteral("b.jpg"), QStringLiteral("failed_retryable"), QStringLiteral(" Pas de resultat serveur. ")}}));
        // New entries follow the one already there, in the order of the batch.
        QCOMPARE(fileKeys(statusFileOf(d)),
            (QStringList{QStringLiteral("old.jpg"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        const auto b = await(StorageService::getFileStatus(d, QStringLiteral("b.jpg")));
        QVERIFY(b);
        QCOMPARE(QString::fromStdString((*b)["message"].get<std::string>()), QStringLiteral("Pas de resultat serveur."));
        const auto a = await(StorageService::getFileStatus(d, QStringLiteral("a.jpg")));
        // An empty message leaves no member behind.
        QVERIFY(a && !a->contains("message"));
    }

    void statusFileKeepsOtherMembers()
    {
        // "version" and "z" are not used by the statuses; they stand on either side of "files" to
        // show that unknown members and their places survive a rewrite.
        writeFile(inRoot(QStringLiteral("D/_upload_status.json")),
            R"({"version":2,"files":{"old.jpg":{"status":"sent","updated_at":"2024-01-01T00:00:00.000"}},"z":[1,2]})");
        await(StorageService::setFileStatus(
            QStringLiteral("D"), QStringLiteral("new.jpg"), QStringLiteral("failed_retryable")));
        const Json map = statusFileOf(QStringLiteral("D"));
        QStringList members;
        for (const auto &[key, value] : map.items())
            members << QString::fromStdString(key);
        QCOMPARE(
            members, (QStringList{QStringLiteral("version"), QStringLiteral("files"), QStringLiteral("z")}));
        QVERIFY(map.at("z") == Json::parse("[1,2]"));
        // The older entry keeps its own date: a rewrite does not stamp the entries it only carries
        // over.
        QCOMPARE(textOf(map.at("files").at("old.jpg").at("updated_at")),
            QStringLiteral("2024-01-01T00:00:00.000"));
        QCOMPARE(fileKeys(map), (QStringList{QStringLiteral("old.jpg"), QStringLiteral("new.jpg")}));
    }

    void malformedStatusFileCountsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A file that is present but has no bytes, unlike a missing one.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray(" \n\t ");
        QTest::newRow("cut short") << QByteArray("{\"files\":{\"a.jpg\":{\"status\":\"se");
        QTest::newRow("array") << QByteArray("[1,2]");
        // Valid JSON, but a text at the top level where an object is needed; the array before it
        // is a similar case.
        QTest::newRow("text") << QByteArray(R"("files")");
        QTest::newRow("files not an object") << QByteArray(R"({"files":["a.jpg"]})");
        // The file is sound and only the entry has the wrong kind, so the lookup must check that
        // level as well.
        QTest::newRow("entry not an object") << QByteArray(R"({"files":{"a.jpg":"sent"}})");
        // The byte FF cannot occur in UTF-8, so the parser rejects the whole text although its
        // brackets match.
        QTest::newRow("not UTF-8") << QByteArray("{\"files\":{\"a\xff.jpg\":{}}}");
    }

    void malformedStatusFileCountsAsEmpty()
    {
        QFETCH(QByteArray, content);
        writeFile(inRoot(QStringLiteral("D/_upload_status.json")), content);
        // await() would report an exception as a failure, so this also checks that bad content is
        // not an error to the caller.
        QVERIFY(!await(StorageService::getFileStatus(QStringLiteral("D"), QStringLiteral("a.jpg"))));
        // Writing has to work from the same bad content and end with a well-formed object that
        // holds the new entry.
        await(StorageService::setFileStatus(
            QStringLiteral("D"), QStringLiteral("b.jpg"), QStringLiteral("failed_retryable")));
        const Json map = statusFileOf(QStringLiteral("D"));
        QVERIFY(map.is_object());
        QCOMPARE(textOf(map.at("files").at("b.jpg").at("status")), QStringLiteral("failed_retryable"));
    }

    void statusPipeReadsAsEmpty()
    {
        // Opening a pipe for reading waits for a writer: the store must not stall on one.
        writeFile(inRoot(QStringLiteral("D/a.jpg")));
        // The pipe takes the status file's place. Nobody ever writes to it, so code that opened it
        // in the ordinary way would block here for good.
        QCOMPARE(
            ::mkfifo(QFile::encodeName(inRoot(QStringLiteral("D/_upload_status.json"))).constData(), 0600),
            0);
        QVERIFY(!await(StorageService::getFileStatus(QStringLiteral("D"), QStringLiteral("a.jpg"))));
        // The whole-store listing reads statuses too, and must list the photo without one.
        const QList<StoreDossier> store = await(StorageService::listStore());
        QCOMPARE(store.size(), 1);
        QCOMPARE(store.first().photos.size(), 1);
        QVERIFY(store.first().photos.first().status.isEmpty());
    }

    void statusFileIsReplacedNotRewrittenInPlace()
    {
        const QString d = QStringLiteral("D");
        await(StorageService::setFileStatus(d, QStringLiteral("a.jpg"), QStringLiteral("sent")));
        const QString status = inRoot(QStringLiteral("D/_upload_status.json"));
        const QString before = inRoot(QStringLiteral("D/before.json"));
        // A hard link is a second name for the same file. Writing in place would change what
        // "before.json" shows; putting a new file under the status name leaves it alone.
        QVERIFY(::link(QFile::encodeName(status).constData(), QFile::encodeName(before).constData()) == 0);
        const QByteArray old = readFile(status);

        await(StorageService::setFileStatus(d, QStringLiteral("b.jpg"), QStringLiteral("sent")));
        // The former file was never opened for writing: a crash midway would have left it whole.
        QCOMPARE(readFile(before), old);
        QCOMPARE(fileKeys(statusFileOf(d)), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        // The lock file stays after the update, but no temporary may remain.
        QCOMPARE(entriesOf(inRoot(d)),
            (QStringList{QStringLiteral(".upload_status.lock"), QStringLiteral("_upload_status.json"),
                QStringLiteral("before.json")}));
    }

    void concurrentStatusUpdatesLoseNothing()
    {
        const QString d = QStringLiteral("D");
        QStringList names;
        std::vector<QCoro::Task<void>> updates;
        // The tasks run side by side, and an update rewrites the whole file from what it has read.
        // Without a lock around reading and writing, two could start from the same content and one
        // entry would be lost.
        for (int i = 0; i < 50; ++i) {
            names << QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
            updates.push_back(
                StorageService::setFileStatus(d, names.last(), QStringLiteral("failed_retryable")));
        }
        for (auto &update : updates)
            await(std::move(update));
        QStringList recorded = fileKeys(statusFileOf(d));
        // The order in which the updates get their turn is not fixed. names is already sorted
        // thanks to the zero padding.
        recorded.sort();
        QCOMPARE(recorded, names);
    }

    void statusWriterWaitsForAnotherLockHolder()
    {
        // Another holder of the dossier's lock (another process, or a thread here) does a slow update;
        // a writer started meanwhile must wait and build on its result.
        const QString d = QStringLiteral("D");
        await(StorageService::setFileStatus(d, QStringLiteral("a.jpg"), QStringLiteral("sent")));
        const QString dir = inRoot(d);
        // Lets the test go on only when the thread really holds the lock; otherwise the writer
        // could get there first and would not have to wait.
        std::latch locked(1);
        std::thread holder([&] {
            // Declared ahead of the file, so it is destroyed after it: the content is flushed and
            // the file closed before the lock is released.
            const FileLock lock(dir + QStringLiteral("/.upload_status.lock"));
            locked.count_down();
            // Read before the pause: an entry written by someone else in the meantime would be
            // missing from what is written back.
            Json map = statusFileOf(d);
            std::this_thread::sleep_for(300ms);
            map["files"]["other.jpg"]
                = {{"status", "failed_action"}, {"updated_at", "2024-01-01T00:00:00.000"}};
            QFile file(dir + QStringLiteral("/_upload_status.json"));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(QByteArray::fromStdString(map.dump()));
        });
        locked.wait();
        QElapsedTimer waited;
        waited.start();
        await(StorageService::setFileStatus(d, QStringLiteral("b.jpg"), QStringLiteral("sent")));
        // Taken before join(), so that the time the thread needs to end is not counted as waiting.
        const qint64 elapsed = waited.elapsed();
        holder.join();
        // Less than the 300 ms of the pause, because the thread may have begun it a little before
        // the timer started.
        QVERIFY2(elapsed >= 200, qPrintable(QString::number(elapsed)));
        // "b.jpg" comes last, after the holder's "other.jpg": the waiting writer read the file
        // only once it had the lock.
        QCOMPARE(fileKeys(statusFileOf(d)),
            (QStringList{QStringLiteral("a.jpg"), QStringLiteral("other.jpg"), QStringLiteral("b.jpg")}));
    }

    // ---- failures of the file system ---------------------------------------------------------------

    // A status update on a full disk fails and keeps the former status file, byte for byte.
    void fullDiskKeepsTheFormerStatusFile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("setFileStatus") << QStringLiteral("setFileStatus");
        QTest::newRow("markAsSent") << QStringLiteral("markAsSent");
        QTest::newRow("unmarkDossierSent") << QStringLiteral("unmarkDossierSent");
    }
    void fullDiskKeepsTheFormerStatusFile()
    {
        QFETCH(QString, operation);
        const QString d = QStringLiteral("D");
        const QString dir = inRoot(d);
        // Mounted before any file is laid out, since a mount hides what the folder held earlier.
        // Where mounting is not possible the row is skipped, not failed.
        TmpfsMount disk(dir);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QString pending = QStringLiteral("Keltrix.20240101100000.D.jpg");
        const QString sent = QStringLiteral("Keltrix.20240101090000.D.jpg");
        writeFile(dir + u'/' + pending);
        writeFile(dir + QStringLiteral("/_sent/") + sent);
        await(StorageService::setFileStatus(d, sent, QStringLiteral("sent")));
        // Gives the photo a status that the operations would change, so a lost or altered file can
        // be told from the former one.
        await(StorageService::setFileStatus(
            d, pending, QStringLiteral("failed_retryable"), QStringLiteral("503")));
        const QString statusPath = dir + QStringLiteral("/_upload_status.json");
        const QByteArray before = readFile(statusPath);
        // Makes sure there is real content to lose; the byte comparison would otherwise also hold
        // for two empty reads.
        QVERIFY(before.contains("failed_retryable"));
        // Filled only now, because the preparation itself needs room on the disk.
        QVERIFY(disk.fill());

        QString failure;
        if (operation == u"setFileStatus")
            failure = TaskFailure::of(StorageService::setFileStatus(d, pending, QStringLiteral("sent")));
        else if (operation == u"markAsSent")
            failure = TaskFailure::of(StorageService::markAsSent(d, dir + u'/' + pending));
        else
            failure = TaskFailure::of(StorageService::unmarkDossierSent(d));
        // All three operations write statuses and must fail with the same opening words, whichever
        // was called.
        QVERIFY2(failure.startsWith(QStringLiteral("Enregistrement des statuts impossible: ")),
            qPrintable(failure));
        QCOMPARE(readFile(statusPath), before);
        // Nothing beside it: no temporary of the failed write.
        QStringList others;
        // Photos are left out of this check, which looks only for files that a failed write of the
        // statuses would leave.
        for (const QString &name : entriesOf(dir))
            if (!name.endsWith(QStringLiteral(".jpg")))
                others << name;
        QCOMPARE(others,
            (QStringList{QStringLiteral(".filler"), QStringLiteral(".upload_status.lock"),
                QStringLiteral("_sent"), QStringLiteral("_upload_status.json")}));

        // With room again, statuses are recorded on top of the former ones.
        disk.release();
        await(StorageService::setFileStatus(d, QStringLiteral("later.jpg"), QStringLiteral("sent")));
        // The two former entries are still there in their places, and the new one follows them.
        QCOMPARE(fileKeys(statusFileOf(d)), (QStringList{sent, pending, QStringLiteral("later.jpg")}));
    }

    // The dossier's lock cannot be taken (its place is held by a folder): every writer fails and writes
    // nothing, rather than going on unlocked.
    void writersFailWhenTheLockCannotBeTaken()
    {
        const QString d = QStringLiteral("D");
        const QString dir = inRoot(d);
        const QString photo = dir + QStringLiteral("/Keltrix.20240101100000.D.jpg");
        writeFile(photo);
        // A folder cannot be opened as a lock file, so taking the lock fails at once, even for a
        // user with full rights.
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/.upload_status.lock")));
        const QString expected
            = QStringLiteral("Verrou impossible à prendre: ") + dir + QStringLiteral("/.upload_status.lock");
        // The calls run one after the other in the order written, and they share the dossier, so a
        // later one would meet whatever an earlier one had left.
        const QStringList failures{
            TaskFailure::of(
                StorageService::setFileStatus(d, QStringLiteral("a.jpg"), QStringLiteral("sent"))),
            TaskFailure::of(StorageService::markAsSent(d, photo)),
            TaskFailure::of(StorageService::unmarkDossierSent(d)),
            TaskFailure::of(StorageService::saveCaptured(d, photo)),
        };
        for (const QString &failure : failures)
            QVERIFY2(failure.startsWith(expected), qPrintable(failure));
        // The photo has not moved, and there is no "_sent", no status file and no second photo:
        // the lock is taken before anything is changed.
        QCOMPARE(entriesOf(dir),
            (QStringList{
                QStringLiteral(".upload_status.lock"), QStringLiteral("Keltrix.20240101100000.D.jpg")}));
    }

    // ---- dossiers ----------------------------------------------------------------------------------

    void renameDossierRenamesPhotos_data()
    {
        // The names are what the caller passes; the parts are the forms they take inside photo
        // names.
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("oldPart");
        QTest::addColumn<QString>("newPart");
        // The new name is padded, to show that it is trimmed for the folder as well as for the
        // photos.
        QTest::newRow("numbers") << "123"
                                 << " 456 "
                                 << "123"
                                 << "456";
        QTest::newRow("inner spaces") << "AB 12"
                                      << "CD 34"
                                      << "AB_12"
                                      << "CD_34";
        // The folders differ but both texts reduce to "AB_12", so the photos are to keep their
        // names without being seen as collisions with themselves.
        QTest::newRow("same photo part") << "AB 12"
                                         << "AB_12"
                                         << "AB_12"
                                         << "AB_12";
    }

    void renameDossierRenamesPhotos()
    {
        QFETCH(QString, oldName);
        QFETCH(QString, newName);
        QFETCH(QString, oldPart);
        QFETCH(QString, newPart);
        const QString from = inRoot(oldName);
        writeFile(from + QStringLiteral("/Keltrix.20240101100000.") + oldPart + QStringLiteral(".jpg"));
        // A photo in "_sent" as well, since renaming has to reach both folders.
        writeFile(from + QStringLiteral("/_sent/Keltrix.20240101090000.") + oldPart + QStringLiteral(".jpg"));

        await(StorageService::renameDossier(oldName, newName));
        const QString to = inRoot(newName.trimmed());
        // The folder is moved as a whole: nothing stays under the old name.
        QVERIFY(!QFileInfo::exists(from));
        QCOMPARE(await(StorageService::listAllImages(newName)),
            (QStringList{to + QStringLiteral("/Keltrix.20240101100000.") + newPart + QStringLiteral(".jpg"),
                to + QStringLiteral("/_sent/Keltrix.20240101090000.") + newPart + QStringLiteral(".jpg")}));
    }

    void renameDossierAvoidsTakenNames()
    {
        const QString from = inRoot(QStringLiteral("123"));
        const QByteArray statusBytes
            = R"({"files":{"Keltrix.20240101100000.123.jpg":{"status":"sent","updated_at":"x"}}})";
        // Each file's content is its own first name, which tells later where it came from. The
        // first photo finds its new name taken; the third finds both the plain name and "_1"
        // taken.
        for (const char *name : {"Keltrix.20240101100000.123.jpg", "Keltrix.20240101100000.456.jpg",
                 "Keltrix.20240101110000.123.jpg", "Keltrix.20240101110000.456.jpg",
                 "Keltrix.20240101110000.456_1.jpg", "notes.123.txt"})
            writeFile(from + u'/' + QLatin1String(name), name);
        writeFile(from + QStringLiteral("/_upload_status.json"), statusBytes);

        await(StorageService::renameDossier(QStringLiteral("123"), QStringLiteral("456")));
        const QString to = inRoot(QStringLiteral("456"));
        // 100000.123 becomes 100000.456_1, and 110000.123 becomes 110000.456_2, the first free
        // number. The photos already named 456 stay as they were, and "notes.123.txt" is no photo
        // and keeps its name.
        QCOMPARE(entriesOf(to),
            (QStringList{QStringLiteral(".upload_status.lock"),
                QStringLiteral("Keltrix.20240101100000.456.jpg"),
                QStringLiteral("Keltrix.20240101100000.456_1.jpg"),
                QStringLiteral("Keltrix.20240101110000.456.jpg"),
                QStringLiteral("Keltrix.20240101110000.456_1.jpg"),
                QStringLiteral("Keltrix.20240101110000.456_2.jpg"), QStringLiteral("_upload_status.json"),
                QStringLiteral("notes.123.txt")}));
        // Photos keep their content under the new names; the status file travels unchanged.
        QCOMPARE(readFile(to + QStringLiteral("/Keltrix.20240101100000.456_1.jpg")),
            QByteArray("Keltrix.20240101100000.123.jpg"));
        // Content tells the renamed photo from the "_1" that was there before: neither has
        // overwritten the other.
        QCOMPARE(readFile(to + QStringLiteral("/Keltrix.20240101110000.456_2.jpg")),
            QByteArray("Keltrix.20240101110000.123.jpg"));
        QCOMPARE(readFile(to + QStringLiteral("/_upload_status.json")), statusBytes);
    }

    void renameDossierFailures_data()
    {
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("message"); // empty: no failure
        // Both names are checked, and blanks alone count as an empty name.
        QTest::newRow("empty old name") << ""
                                        << "B"
                                        << "Nom de dossier invalide";
        QTest::newRow("blank new name") << "A"
                                        << "  "
                                        << "Nom de dossier invalide";
        QTest::newRow("no such dossier") << "Z"
                                         << "B"
                                         << "Dossier introuvable";
        // A file of that name exists in the root, but only a folder can be a dossier.
        QTest::newRow("a file is no dossier") << "loose.jpg"
                                              << "B"
                                              << "Dossier introuvable";
        QTest::newRow("folder taken") << "A"
                                      << "C"
                                      << "Dossier deja existant";
        // Anything of that name blocks the move, not just another dossier.
        QTest::newRow("name taken by a file") << "A"
                                              << "loose.jpg"
                                              << "Dossier deja existant";
        // Once trimmed the names are equal, so there is nothing to do. Without this case the
        // dossier would be refused as already taken by itself.
        QTest::newRow("same name once trimmed") << "A"
                                                << " A "
                                                << "";
    }

    void renameDossierFailures()
    {
        QFETCH(QString, oldName);
        QFETCH(QString, newName);
        QFETCH(QString, message);
        writeFile(inRoot(QStringLiteral("A/Keltrix.20240101100000.A.jpg")));
        QDir().mkpath(inRoot(QStringLiteral("C")));
        writeFile(inRoot(QStringLiteral("loose.jpg")));
        const QString failure = TaskFailure::of(StorageService::renameDossier(oldName, newName));
        // An empty message in the table means success, for which TaskFailure::of gives the text
        // "<no failure>".
        QCOMPARE(failure, message.isEmpty() ? QStringLiteral("<no failure>") : message);
        // The photo is the only entry: these renames end before even the lock file is made, unlike
        // one that goes through.
        QCOMPARE(entriesOf(inRoot(QStringLiteral("A"))),
            QStringList{QStringLiteral("Keltrix.20240101100000.A.jpg")});
    }

    void invalidDossierTextsAreRefused_data()
    {
        QTest::addColumn<QString>("dossier");
        // A separator would turn one name into a path of two levels; the backslash is refused as
        // well, though it is an ordinary character in Linux file names.
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        // The NUL is put in with arg(), so it stands inside the text and the "b" after it is kept.
        QTest::newRow("NUL") << QString(QStringLiteral("a%1b")).arg(QChar(u'\0'));
        // Becomes "." once trimmed, which would mean the root itself; checking the text before
        // trimming would miss it.
        QTest::newRow("dot") << " . ";
        QTest::newRow("dot dot") << "..";
        // Leads out of the root and straight back into it, so looking only at where the path ends
        // would not refuse it.
        QTest::newRow("parent path") << "../photos_pexaro";
        // An ordinary name to the file system, but reserved: the listing of dossiers leaves it
        // out.
        QTest::newRow("the root's sent folder") << "_sent";
    }

    void invalidDossierTextsAreRefused()
    {
        QFETCH(QString, dossier);
        const QString documents = QFileInfo(root()).path();
        // A file just outside the root: deleting the dossier ".." would take it away, and the last
        // checks look for it.
        writeFile(documents + QStringLiteral("/keep.txt"));
        writeFile(inRoot(QStringLiteral("ok/Keltrix.20240101100000.ok.jpg")));
        const QString photo = inRoot(QStringLiteral("ok/Keltrix.20240101100000.ok.jpg"));
        const QString source = m_outside.filePath(QStringLiteral("capture.jpg"));
        writeFile(source);
        const QString invalid = QStringLiteral("Nom de dossier invalide");

        // From here on each call that takes a dossier gets the refused text, and must fail with
        // the same message whether it reads, writes or deletes.
        QCOMPARE(TaskFailure::of(StorageService::saveCaptured(dossier, source)), invalid);
        QCOMPARE(TaskFailure::of(StorageService::listImages(dossier)), invalid);
        QCOMPARE(TaskFailure::of(StorageService::listSentImages(dossier)), invalid);
        QCOMPARE(TaskFailure::of(StorageService::listAllImages(dossier)), invalid);
        // The photo is real and lies in a valid dossier; only the dossier's name is wrong, and the
        // photo must not be moved.
        QCOMPARE(TaskFailure::of(StorageService::markAsSent(dossier, photo)), invalid);
        QCOMPARE(TaskFailure::of(
                     StorageService::setFileStatus(dossier, QStringLiteral("x.jpg"), QStringLiteral("sent"))),
            invalid);
        QCOMPARE(TaskFailure::of(StorageService::getFileStatus(dossier, QStringLiteral("x.jpg"))), invalid);
        QCOMPARE(TaskFailure::of(StorageService::deleteDossier(dossier)), invalid);
        QCOMPARE(TaskFailure::of(StorageService::unmarkDossierSent(dossier)), invalid);
        // Renaming takes two names, so the text is tried first as the old one and then as the new
        // one.
        QCOMPARE(TaskFailure::of(StorageService::renameDossier(dossier, QStringLiteral("new"))), invalid);
        QCOMPARE(TaskFailure::of(StorageService::renameDossier(QStringLiteral("ok"), dossier)), invalid);

        // Nothing was made or removed beside the root.
        QCOMPARE(
            entriesOf(documents), (QStringList{QStringLiteral("keep.txt"), QStringLiteral("photos_pexaro")}));
        QCOMPARE(entriesOf(root()), QStringList{QStringLiteral("ok")});
        // No lock file, status file or "_sent" here: the refusal comes before the first change on
        // disk.
        QCOMPARE(entriesOf(inRoot(QStringLiteral("ok"))),
            QStringList{QStringLiteral("Keltrix.20240101100000.ok.jpg")});
    }

    void deleteDossierAndImage()
    {
        writeFile(inRoot(QStringLiteral("D/_sent/Keltrix.20240101100000.D.jpg")));
        writeFile(inRoot(QStringLiteral("D/Keltrix.20240101110000.D.jpg")));
        // The padded name finds "D", and the folder goes with its sent and pending photos.
        await(StorageService::deleteDossier(QStringLiteral(" D ")));
        QVERIFY(!QFileInfo::exists(inRoot(QStringLiteral("D"))));
        // A dossier that does not exist counts as deleted; await() would report a failure.
        await(StorageService::deleteDossier(QStringLiteral("never there")));

        // A linked dossier loses its link, never what it points to.
        const QString elsewhere = m_outside.filePath(QStringLiteral("elsewhere/photo.jpg"));
        writeFile(elsewhere);
        QFile::link(m_outside.filePath(QStringLiteral("elsewhere")), inRoot(QStringLiteral("L")));
        await(StorageService::deleteDossier(QStringLiteral("L")));
        // isSymLink() looks at the link itself, so it would also notice one left behind that
        // points nowhere.
        QVERIFY(!QFileInfo(inRoot(QStringLiteral("L"))).isSymLink());
        QVERIFY(QFile::exists(elsewhere));

        const QString photo = inRoot(QStringLiteral("E/Keltrix.20240101100000.E.jpg"));
        writeFile(photo);
        // Takes the photo's full path, not a dossier and a name.
        await(StorageService::deleteImage(photo));
        QVERIFY(!QFile::exists(photo));
        // The photo is already gone, and deleting it again is no error.
        await(StorageService::deleteImage(photo));
        // Something that is there but cannot be removed as a file, here a folder, does give a
        // failure.
        QVERIFY(TaskFailure::of(StorageService::deleteImage(inRoot(QStringLiteral("E"))))
                    .startsWith(QStringLiteral("Suppression de la photo impossible: ")));
    }
};

ZENTOVA_TEST_MAIN(TestStorageService)
#include "tst_storage_service.moc"
