// The host's OCR channel service through a method channel registry, as the application calls it: pictures
// drawn in the test, Tesseract for real.

#include "app/utils/plate_parser.h"
#include "host/ocr_channel_service.h"
#include "platform/method_channel.h"
#include "tests/support/plate_picture.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Runs the OCR service the way the application does: calls go through a method channel registry,
// the service's worker reads the picture, and the answer comes back through a callback while the
// test keeps the event loop turning. Pictures, damaged headers and language folders are made in a
// temporary directory. The tests cover recognised plates, the exact refusals, answer order, thread
// use, a responsive calling thread and the choice of language. The service must be registered
// before the first call, and the thread count taken before the first recognition.
const QString kChannel = QStringLiteral("zentova/ocr");
const QString kMissingPath = QStringLiteral("Paramètre 'path' manquant");

// The threads of this process now.
int threadCount()
{
    // Linux keeps one directory per thread there, named by its id, so counting directories without
    // the dot entries counts threads.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Folds an answer into one line, so that a single comparison checks kind, code and message and a
// failure prints all three. Error details are left out; tests that care check them separately.
QString describe(const MethodAnswer &answer)
{
    switch (answer.kind) {
    case MethodAnswer::Kind::success:
        return QStringLiteral("success \"%1\"").arg(answer.value.toString());
    case MethodAnswer::Kind::error:
        return QStringLiteral("error %1 \"%2\"").arg(answer.errorCode, answer.errorMessage);
    case MethodAnswer::Kind::notImplemented:
        break;
    }
    return QStringLiteral("not implemented");
}

// A JPEG whose header claims `width` × `height` while its data is that of a 16 × 16 picture: what a decoder
// must refuse before allocating.
QByteArray jpegClaiming(int width, int height)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::gray);
    QByteArray data;
    {
        // The inner block closes the buffer before the bytes behind it are edited.
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "JPEG", 80);
    }
    // Looks for the frame header, FF C0 (baseline) or FF C2 (progressive). After the marker come
    // two length bytes and one precision byte, so height starts at offset 5 and width at 7, both
    // high byte first. A height of 6000 (0x1770) is written as 17 70, a width of 10000 (0x2710) as
    // 27 10.
    for (qsizetype i = 0; i + 8 < data.size(); ++i) {
        const uchar marker = uchar(data[i + 1]);
        if (uchar(data[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            data[i + 5] = char(height >> 8);
            data[i + 6] = char(height & 0xFF);
            data[i + 7] = char(width >> 8);
            data[i + 8] = char(width & 0xFF);
            return data;
        }
    }
    // No frame header found: the empty result also covers a picture that could not be encoded.
    return {};
}

// The head of a 24-bit BMP of `width` × `height` without its pixels: read by Qt, not by libjpeg-turbo.
QByteArray bmpClaiming(qint32 width, qint32 height)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    // The pixels start after 14 bytes of file header and 40 of picture header, hence 54. For 10000
    // × 6000 the claimed size is 54 + 180000000 bytes, which still fits 32 bits. Rows of 30000
    // bytes need no padding, as that is a multiple of four.
    out << quint32(54 + 3 * width * height) << quint32(0) << quint32(54);
    out << quint32(40) << width << height << quint16(1) << quint16(24) << quint32(0) << quint32(0)
        << qint32(2835) << qint32(2835) << quint32(0) << quint32(0);
    return data;
}

} // namespace

// Qt Test runs the private slots in the order declared here, calling a slot's _data partner first
// to fill its table. Pictures and the service are shared between the tests through the members.
class TestOcrChannel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void readsPlateFrames_data();
    void readsPlateFrames();
    void runsOnOneThreadWithoutOpenMpTeams();
    void pictureWithoutTextIsEmpty_data();
    void pictureWithoutTextIsEmpty();
    void refusesWhatIsNoReadablePicture_data();
    void refusesWhatIsNoReadablePicture();
    void badArguments_data();
    void badArguments();
    void otherMethodsAreNotImplemented();
    void callsAreAnsweredInOrder();
    void uiThreadKeepsRunningDuringRecognition();
    void missingLanguageDataThenInstalled();
    void languageFromLocale_data();
    void languageFromLocale();

private:
    // Calls `method` and waits for its one answer.
    std::optional<MethodAnswer> call(MethodChannels &channels, const QString &method, const QVariantMap &arguments)
    {
        // Shared with the callback: an answer that comes after the wait gave up must not write into a gone frame.
        const auto answer = std::make_shared<std::optional<MethodAnswer>>();
        channels.invoke(kChannel, method, arguments, [answer](MethodAnswer given) { *answer = std::move(given); });
        (void)QTest::qWaitFor([&answer] { return answer->has_value(); }, 120000);
        return *answer;
    }
    std::optional<MethodAnswer> recognize(const QString &path)
    {
        return call(m_channels, QStringLiteral("recognize"), {{QStringLiteral("path"), path}});
    }
    // Draws a plate picture once and reuses the file by name, so the same name must go with the
    // same plate, size and seed: a second call with others would return the first picture. An
    // empty path means that saving failed.
    QString pictureOf(const QString &name, const QString &plate, QSize size = {1280, 720}, quint32 seed = 7)
    {
        const QString path = m_dir.filePath(name);
        if (!QFile::exists(path) && !PlatePicture::frame(plate, size, seed).save(path, nullptr, 90))
            return {};
        return path;
    }
    QString blankPicture(const QString &name, QColor colour)
    {
        const QString path = m_dir.filePath(name);
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(colour);
        // Unlike the plate pictures this one is written anew on each call. The format follows the
        // extension of the name, as the null format leaves the choice to Qt.
        return picture.save(path, nullptr, 90) ? path : QString();
    }

    QTemporaryDir m_dir;
    MethodChannels m_channels;
    // Declared after the registry it is registered on, so it would also be destroyed before it.
    std::unique_ptr<OcrChannelService> m_service;
    int m_threadsBeforeRecognition = 0;
};

void TestOcrChannel::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A value inherited from the shell would redirect the search for language data; the tests with
    // recognition need the installed one.
    qunsetenv("TESSDATA_PREFIX");
    m_service = std::make_unique<OcrChannelService>(QStringLiteral(ZENTOVA_OCR_MODULE));
    m_service->registerOn(m_channels);
    // The worker must be running before the count is taken, or it would later look like a thread
    // added by recognition.
    QTRY_VERIFY(threadCount() > 1);
    m_threadsBeforeRecognition = threadCount();
}

void TestOcrChannel::cleanupTestCase()
{
    // Ends the service while the registry and the picture folder still exist, rather than leaving
    // it to the members' destruction.
    m_service.reset();
}

void TestOcrChannel::readsPlateFrames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<quint32>("seed");
    // The seed varies the drawing, so that recognition is not tied to one picture. This first file
    // name is shared with later tests, which ask for the same plate with the default size and
    // seed.
    QTest::newRow("1280×720 JPEG") << "frame7.jpg" << QSize(1280, 720) << 7u;
    QTest::newRow("1280×720 JPEG, other speckles") << "frame21.jpg" << QSize(1280, 720) << 21u;
    QTest::newRow("960×540 JPEG") << "frame960.jpg" << QSize(960, 540) << 11u;
    QTest::newRow("1920×1080 JPEG") << "frame1920.jpg" << QSize(1920, 1080) << 3u;
    // Above the long side Tesseract gets: scaled down while decoding.
    QTest::newRow("4000×2250 JPEG") << "frame4000.jpg" << QSize(4000, 2250) << 5u;
    QTest::newRow("1280×720 PNG") << "frame7.png" << QSize(1280, 720) << 7u;
}

void TestOcrChannel::readsPlateFrames()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(quint32, seed);
    const QString path = pictureOf(file, QStringLiteral("FG-456-HJ"), size, seed);
    QVERIFY(!path.isEmpty());
    const std::optional<MethodAnswer> answer = recognize(path);
    QVERIFY(answer);
    QVERIFY2(answer->kind == MethodAnswer::Kind::success, qPrintable(describe(*answer)));
    // The type is checked apart from the text, because toString() would also convert other types.
    QCOMPARE(answer->value.typeId(), QMetaType::QString);
    const std::optional<QString> plate = PlateParser::findBestPlate(answer->value.toString());
    QVERIFY2(plate, qPrintable(describe(*answer)));
    // Compared without separators: "FG-456-HJ" becomes "FG456HJ", so how the engine read the
    // dashes does not matter.
    QCOMPARE(PlateParser::clean(*plate), QStringLiteral("FG456HJ"));
}

void TestOcrChannel::runsOnOneThreadWithoutOpenMpTeams()
{
    // Recognitions added no thread beside the service's worker: no OpenMP team was started (libgomp keeps
    // a team's threads for later, so they would still be counted).
    if (!qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT"))
        qWarning("OMP_THREAD_LIMIT is set: libgomp limits the teams itself, the service's own limit is not shown");
    // A recognition of its own, so that the test also proves something when it is run alone.
    QVERIFY(recognize(pictureOf(QStringLiteral("frame7.jpg"), QStringLiteral("FG-456-HJ"))));
    QCOMPARE(threadCount(), m_threadsBeforeRecognition);
}

void TestOcrChannel::pictureWithoutTextIsEmpty_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("white JPEG") << "white.jpg" << QColor(Qt::white);
    QTest::newRow("grey PNG") << "grey.png" << QColor(128, 128, 128);
}

void TestOcrChannel::pictureWithoutTextIsEmpty()
{
    QFETCH(QString, file);
    QFETCH(QColor, colour);
    // If the blank picture could not be saved, its path is empty and the answer is bad_args, which
    // the check of the kind below catches.
    const std::optional<MethodAnswer> answer = recognize(blankPicture(file, colour));
    QVERIFY(answer);
    QVERIFY2(answer->kind == MethodAnswer::Kind::success, qPrintable(describe(*answer)));
    QCOMPARE(answer->value.typeId(), QMetaType::QString);
    // No text is a successful answer with an empty string, not an error: the caller can tell it
    // from an unreadable file.
    QCOMPARE(answer->value.toString(), QString());
}

void TestOcrChannel::refusesWhatIsNoReadablePicture_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("text file") << "text" << "Image illisible";
    QTest::newRow("missing file") << "missing" << "Fichier introuvable";
    QTest::newRow("folder") << "folder" << "Pas un fichier ordinaire";
    // Opening a FIFO for reading blocks until a writer comes: the worker would hang for good.
    QTest::newRow("FIFO") << "fifo" << "Pas un fichier ordinaire";
    QTest::newRow("file above 50 MB") << "huge" << "Fichier trop volumineux (plus de 50 Mo)";
    QTest::newRow("JPEG of 60 megapixels") << "pixels" << "Image trop grande (plus de 50 mégapixels)";
    QTest::newRow("BMP of 60 megapixels") << "bmp" << "Image trop grande (plus de 50 mégapixels)";
    QTest::newRow("truncated JPEG head") << "truncated" << "Image illisible";
}

void TestOcrChannel::refusesWhatIsNoReadablePicture()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // The "missing" row matches none of the branches below, so nothing is created at this path.
    const QString path = m_dir.filePath(QStringLiteral("refused-") + kind);
    QFile file(path);
    if (kind == QLatin1String("text")) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("FG-456-HJ\nune ligne de texte, pas une image\n");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("huge")) {
        // Sparse: a valid JPEG head, then a hole up to 60 MB.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The head claims only 16 × 16, so the size of the file is the one limit this row exceeds.
        file.write(jpegClaiming(16, 16));
        // 60 million bytes lie above 50 MB whether a megabyte is counted as 1000 × 1000 or 1024 ×
        // 1024 bytes.
        QVERIFY(file.resize(60LL * 1000 * 1000));
    } else if (kind == QLatin1String("pixels")) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 10000 × 6000 makes 60 megapixels in a file of a few hundred bytes or so: the limit on
        // file size cannot be what refuses it.
        file.write(jpegClaiming(10000, 6000));
    } else if (kind == QLatin1String("bmp")) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bmpClaiming(10000, 6000));
    } else if (kind == QLatin1String("truncated")) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Forty bytes still begin like a JPEG, so the refusal has to come from reading the head,
        // not from an unknown signature.
        file.write(jpegClaiming(16, 16).left(40));
    }
    // Flushes what was written before the service opens the file by path. For the rows that never
    // opened it this does nothing.
    file.close();

    QElapsedTimer clock;
    clock.start();
    const std::optional<MethodAnswer> answer = recognize(path);
    QVERIFY2(answer, "no answer: the service hung on the file");
    QCOMPARE(describe(*answer), QStringLiteral("error ocr_failed \"%1\"").arg(message));
    QVERIFY(!answer->errorDetails.isValid());
    // Refusals cost no recognition.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

void TestOcrChannel::badArguments_data()
{
    QTest::addColumn<QVariantMap>("arguments");
    // A real, readable plate picture: if a bad argument were accepted after all, the row would
    // answer its text instead of the error.
    const QString plate = pictureOf(QStringLiteral("frame7.jpg"), QStringLiteral("FG-456-HJ"));
    QTest::newRow("no arguments") << QVariantMap();
    QTest::newRow("no path") << QVariantMap{{QStringLiteral("file"), plate}};
    QTest::newRow("empty path") << QVariantMap{{QStringLiteral("path"), QString()}};
    // The registry carries a map, never a bare list: the list arrives as the value under "path".
    QTest::newRow("list") << QVariantMap{{QStringLiteral("path"), QVariantList{plate}}};
    // Not text, though QVariant would turn them into one.
    QTest::newRow("number") << QVariantMap{{QStringLiteral("path"), 42}};
    QTest::newRow("bytes") << QVariantMap{{QStringLiteral("path"), plate.toUtf8()}};
    // Cut at the NUL, the path would name the plate picture and answer its text.
    QTest::newRow("NUL") << QVariantMap{{QStringLiteral("path"), plate + QChar(u'\0') + QStringLiteral(".txt")}};
}

void TestOcrChannel::badArguments()
{
    QFETCH(QVariantMap, arguments);
    const std::optional<MethodAnswer> answer = call(m_channels, QStringLiteral("recognize"), arguments);
    QVERIFY(answer);
    QCOMPARE(describe(*answer), QStringLiteral("error bad_args \"%1\"").arg(kMissingPath));
    QVERIFY(!answer->errorDetails.isValid());
}

void TestOcrChannel::otherMethodsAreNotImplemented()
{
    // The arguments are valid, so only the method name can be the reason for the answer.
    const QVariantMap arguments{
        {QStringLiteral("path"), pictureOf(QStringLiteral("frame7.jpg"), QStringLiteral("FG-456-HJ"))}};
    // "Recognize" shows that names are matched by case, and the empty name that it is treated like
    // any other unknown one.
    for (const QString &method : {QStringLiteral("scan"), QStringLiteral("Recognize"), QString()}) {
        const std::optional<MethodAnswer> answer = call(m_channels, method, arguments);
        QVERIFY(answer);
        QCOMPARE(describe(*answer), QStringLiteral("not implemented"));
    }
}

void TestOcrChannel::callsAreAnsweredInOrder()
{
    // The costs differ on purpose: a missing file is refused at once, while plates take a full
    // recognition. Answers sent as soon as each was ready would put the last path first.
    const QStringList paths{pictureOf(QStringLiteral("frame7.jpg"), QStringLiteral("FG-456-HJ")),
        blankPicture(QStringLiteral("white.jpg"), Qt::white),
        pictureOf(QStringLiteral("other.jpg"), QStringLiteral("AB-123-CD"), {1280, 720}, 9),
        m_dir.filePath(QStringLiteral("absent.jpg"))};
    // Shared with the callbacks, so that an answer arriving after a timed-out test still has a
    // list to write to.
    const auto answers = std::make_shared<QStringList>();
    for (const QString &path : paths) {
        // All four calls are made before the event loop turns again, so they are pending together.
        m_channels.invoke(kChannel, QStringLiteral("recognize"), {{QStringLiteral("path"), path}},
            [answers](const MethodAnswer &answer) {
                QString text = describe(answer);
                // A recognised plate replaces the whole description, as the raw text may hold
                // other marks. The blank picture and the missing file have no plate and keep
                // theirs.
                if (const auto plate = PlateParser::findBestPlate(answer.value.toString()))
                    text = *plate;
                *answers << text;
            });
    }
    QTRY_COMPARE_WITH_TIMEOUT(answers->size(), 4, 120000);
    QCOMPARE(*answers,
        QStringList({QStringLiteral("FG-456-HJ"), QStringLiteral("success \"\""), QStringLiteral("AB-123-CD"),
            QStringLiteral("error ocr_failed \"Fichier introuvable\"")}));
}

void TestOcrChannel::uiThreadKeepsRunningDuringRecognition()
{
    // A page of text: long to recognise, so that a UI thread waiting for it would stall far beyond a tick.
    const QString path = m_dir.filePath(QStringLiteral("page.png"));
    {
        QImage page(1600, 1200, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(30);
        painter.setFont(font);
        for (int line = 0; line < 20; ++line)
            painter.drawText(40, 50 + line * 38,
                QStringLiteral("Ligne %1 : le véhicule FG-456-HJ est garé devant le dépôt numéro %2.")
                    .arg(line + 1)
                    .arg(line * 7 + 3));
        // The painter must let go of the picture before it is saved.
        painter.end();
        QVERIFY(page.save(path));
    }
    QElapsedTimer clock;
    // -1 means that no tick has come yet; the first tick only sets the mark and yields no gap.
    qint64 last = -1, longestGap = 0;
    // Declared after the clock and the values its handler refers to, so it is destroyed before
    // them.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0)
            longestGap = std::max(longestGap, now - last);
        last = now;
    });
    clock.start();
    ticker.start(10);
    // Ticking before the calls: a handler that held the thread from the start would otherwise go unseen.
    QTRY_VERIFY(last >= 0);
    const auto answered = std::make_shared<int>(0);
    constexpr int kCalls = 2;
    for (int i = 0; i < kCalls; ++i)
        m_channels.invoke(kChannel, QStringLiteral("recognize"), {{QStringLiteral("path"), path}},
            [answered](const MethodAnswer &answer) { *answered += answer.kind == MethodAnswer::Kind::success; });
    const qint64 start = clock.elapsed();
    // Waiting here keeps the event loop running, so the ticks go on and are measured. Only
    // successes are counted: a refused call would end in the timeout.
    QTRY_COMPARE_WITH_TIMEOUT(*answered, kCalls, 120000);
    // The mean over both calls, from sending them to the last answer.
    const qint64 perRecognition = (clock.elapsed() - start) / kCalls;
    // A UI thread that waited for the engine would stall for a whole recognition; a loaded machine delays a
    // timer by a few tens of milliseconds at most.
    qInfo("longest gap %lld ms, recognition %lld ms", longestGap, perRecognition);
    // The limit grows with the engine's time but never falls below 50 ms. At 800 ms per
    // recognition a gap must stay under 400 ms; at 60 ms half would be 30, so 50 applies.
    QVERIFY2(longestGap < std::max<qint64>(50, perRecognition / 2),
        qPrintable(QStringLiteral("longest gap %1 ms, recognition %2 ms").arg(longestGap).arg(perRecognition)));
}

void TestOcrChannel::missingLanguageDataThenInstalled()
{
    // Asked while TESSDATA_PREFIX is unset, so that it names the installed data and not the empty
    // folder set below.
    const QString systemData = OcrChannelService::dataFolder();
    QVERIFY(QFile::exists(systemData + QStringLiteral("/eng.traineddata")));
    QTemporaryDir data;
    QVERIFY(data.isValid());
    qputenv("TESSDATA_PREFIX", QFile::encodeName(data.path()));
    // Also runs when a check below returns early, so the tests that follow find the variable unset
    // again, as initTestCase left it.
    const auto restore = qScopeGuard([] { qunsetenv("TESSDATA_PREFIX"); });
    MethodChannels channels;
    // A service of its own, because the shared one may already have an engine running from the
    // installed data. It goes before the registry and the folder, which are declared earlier.
    OcrChannelService service(QStringLiteral(ZENTOVA_OCR_MODULE));
    service.registerOn(channels);
    const QVariantMap arguments{
        {QStringLiteral("path"), pictureOf(QStringLiteral("frame7.jpg"), QStringLiteral("FG-456-HJ"))}};

    std::optional<MethodAnswer> answer = call(channels, QStringLiteral("recognize"), arguments);
    QVERIFY(answer);
    QCOMPARE(describe(*answer),
        QStringLiteral("error ocr_failed \"Aucun moteur OCR disponible. Installez un module de langue OCR "
                       "(paquet tesseract-ocr-fra ou tesseract-ocr-eng).\""));

    // Installed meanwhile: the next call starts the engine.
    QVERIFY(QFile::link(systemData + QStringLiteral("/eng.traineddata"), data.filePath(QStringLiteral("eng.traineddata"))));
    answer = call(channels, QStringLiteral("recognize"), arguments);
    QVERIFY(answer);
    QVERIFY2(answer->kind == MethodAnswer::Kind::success, qPrintable(describe(*answer)));
    QCOMPARE(PlateParser::findBestPlate(answer->value.toString()), QStringLiteral("FG-456-HJ"));
}

void TestOcrChannel::languageFromLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("French") << "fr_FR" << QStringList{"eng", "fra"} << "fra";
    QTest::newRow("English") << "en_GB" << QStringList{"eng", "fra"} << "eng";
    QTest::newRow("German with its data") << "de_DE" << QStringList{"deu", "eng"} << "deu";
    QTest::newRow("German, English as fall-back") << "de_DE" << QStringList{"eng", "fra"} << "eng";
    QTest::newRow("French without data") << "fr_FR" << QStringList{"eng"} << "eng";
    // French data does not serve a Portuguese locale: English is the fall-back, and without it the
    // result is empty.
    QTest::newRow("nothing usable") << "pt_BR" << QStringList{"fra"} << "";
    QTest::newRow("no data at all") << "fr_FR" << QStringList{} << "";
}

void TestOcrChannel::languageFromLocale()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, installed);
    QFETCH(QString, expected);
    QTemporaryDir data;
    QVERIFY(data.isValid());
    for (const QString &language : installed) {
        // Opening for writing creates an empty file. The choice therefore rests on file names
        // alone, without loading the data.
        QFile file(data.filePath(language + QStringLiteral(".traineddata")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The folder is passed in, so neither the installed languages nor the environment decide the
    // result.
    QCOMPARE(OcrChannelService::languageFor(QLocale(locale), data.path()), expected);
}

QTEST_MAIN(TestOcrChannel)
#include "tst_ocr_channel.moc"
