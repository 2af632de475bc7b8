// The photo editor's controller: circles and notes with their thresholds, hit testing and undo; the annotated
// copy (folder, name, size, never over an existing file, no EXIF); rotation and flips of the photo file
// (geometry, kept tags read back by exiftool, the photo intact when the disk is full); the metadata dialog's
// model with both position sources; the map address, copy and share.
#include "app/features/gallery/annot_painter.h"
#include "app/features/gallery/image_preview_page.h"
#include "app/services/app_context.h"
#include "app/utils/image_codec.h"
#include "platform/platform_registry.h"
#include "platform/url_launcher.h"
#include "tests/support/exiftool.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/wait_task.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Fixtures;
using Action = ImagePreviewPage::RotateAction;

// Lets the enum travel through addColumn() and QFETCH(). The macro specialises a Qt template, so
// it has to stand at global scope, ahead of the anonymous namespace.
Q_DECLARE_METATYPE(ImagePreviewPage::RotateAction)

namespace {

// Opens nothing: it keeps the address and returns the prepared answer, so a refusal can be played
// out by setting answer to false. A refused address is recorded as well.
class RecordingLauncher : public UrlLauncher {
public:
    QList<QUrl> opened;
    bool answer = true;
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return answer;
    }
};

// init() deletes this folder and all it holds before each test, so the home folder must be a
// throwaway one whenever these tests run.
QString root()
{
    return QDir::homePath() + QStringLiteral("/Documents/photos_pexaro");
}

// Creates the missing parent folders first. A failed write aborts the run through qFatal(), since
// a test on an absent or stale picture would report something about the page that is not true.
QString writePhoto(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!writeFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

Picture decodeFile(const QString &path)
{
    // A file that cannot be decoded gives a default Picture instead of a dereferenced empty
    // result, so the size check in the calling test is what fails.
    auto picture = ImageCodec::decode(readFile(path));
    return picture ? std::move(*picture) : Picture();
}

// Whether the scene drawn on a clear raster leaves any red accent.
bool anyRed(const AnnotationScene &scene)
{
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this fill, the search below could count them as
    // drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    AnnotPainter::paintScene(painter, scene, 400);
    painter.end();
    // Looks at opacity alone: on a clear raster, one pixel with alpha above 0 means that something
    // was drawn, whatever its colour.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

// Hidden files are listed too, as a temporary name that starts with a dot would otherwise go
// unnoticed. Subfolders are not searched.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

} // namespace

// Drives ImagePreviewPage directly through its handlers, without QML, and watches it through fakes
// registered in AppContext. The fakes live as long as the class, while a new FakeUi is made for
// each test. What a test observes is cleared in init(), apart from the preferences and the
// clipboard, which keep their content.
class TestImagePreviewPage : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    FakeShareSheet m_share;
    FakeClipboard m_clipboard;
    RecordingLauncher m_launcher;
    PlatformRegistry m_platform;
    std::unique_ptr<FakeUi> m_ui;

    // A page opened as a screen of its own, as the dossier screen does.
    std::unique_ptr<ImagePreviewPage> openPage(const QString &file)
    {
        // The route is pushed by hand because the page closes itself through the interface: a
        // successful save removes this entry and a failed one leaves it, which the tests read from
        // routes.
        m_ui->push(
            QUrl(QStringLiteral("qrc:/qt/qml/Zentova/Gallery/ImagePreviewView.qml")), {{"file", file}});
        auto page = std::make_unique<ImagePreviewPage>();
        // The file is set before componentComplete(), the order in which a QML engine assigns an
        // object's initial properties and then announces completion. No engine runs here, so the
        // call is made by hand.
        page->setFile(file);
        page->componentComplete();
        return page;
    }

    static void drag(ImagePreviewPage &page, QPointF from, QPointF to)
    {
        // Reaches the target in two updates, through the midpoint. An error that adds up from one
        // update to the next shows only with more than one.
        page._handlePanStart(from.x(), from.y());
        page._handlePanUpdate((from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        page._handlePanUpdate(to.x(), to.y());
        page._handlePanEnd(to.x(), to.y());
    }

    // Draws outwards from the centre, so the length of the drag is the radius. The circle tool
    // stays chosen afterwards; a test that moves something next has to select the move tool.
    static void circle(ImagePreviewPage &page, QPointF center, double radius)
    {
        page._toolBtn(ImagePreviewPage::Tool::circle);
        drag(page, center, center + QPointF(radius, 0));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_platform.preferences = &m_prefs;
        m_platform.shareSheet = &m_share;
        m_platform.clipboard = &m_clipboard;
        m_platform.urlLauncher = &m_launcher;
        AppContext::setPlatform(&m_platform);
    }

    void init()
    {
        // The new interface starts with no routes and no messages, so a test may compare the whole
        // list of messages. The share and launcher answers go back to their defaults because some
        // tests change them.
        m_ui = std::make_unique<FakeUi>();
        m_share.shared.clear();
        m_share.answer = {};
        m_launcher.opened.clear();
        m_launcher.answer = true;
        QDir(root()).removeRecursively();
    }

    void cleanup() { m_ui.reset(); }

    // ---- drawing and editing -------------------------------------------------------------------------

    void circleThresholds_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<bool>("previewDrawn");
        QTest::addColumn<bool>("kept");
        // Two limits on the radius: from 2 the preview is drawn, from 6 the circle is kept. Both
        // bounds are included: 2.0 is drawn but dropped on release, 6.0 stays.
        QTest::newRow("1.9") << 1.9 << false << false;
        QTest::newRow("2.0") << 2.0 << true << false;
        QTest::newRow("5.9") << 5.9 << true << false;
        QTest::newRow("6.0") << 6.0 << true << true;
    }
    void circleThresholds()
    {
        QFETCH(double, radius);
        QFETCH(bool, previewDrawn);
        QFETCH(bool, kept);
        auto page = openPage(QString());
        page->_toolBtn(ImagePreviewPage::Tool::circle);
        const QPointF center(200, 200);
        page->_handlePanStart(center.x(), center.y());
        page->_handlePanUpdate(center.x() + radius, center.y());
        QCOMPARE(anyRed(page->scene()), previewDrawn);
        // The release point is ignored and the last update decides. Taken at face value, (0, 0)
        // lies about 283 from the centre and would keep the circle in each row.
        page->_handlePanEnd(0, 0);
        QCOMPARE(page->circleCount(), kept ? 1 : 0);
        // The drag is cleared whether or not the circle was kept; otherwise the preview would stay
        // on screen.
        QVERIFY(!page->scene().dragStart && !page->scene().dragCurrent);
        if (kept) {
            QCOMPARE(page->circles()[0].center, center);
            QVERIFY(qFuzzyCompare(page->circles()[0].radius, radius));
            QCOMPARE(page->circles()[0].strokeWidth, 2.0);
        }
    }

    void hitTest_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("kind"); // -1 none, 0 circle, 1 note
        QTest::addColumn<int>("index");
        // Circles 0 and 1 around (100, 100), radius 20; circle 2 around (300, 300); the note at (300, 290).
        QTest::newRow("radius + 18 selects the newer circle") << QPointF(138, 100) << 0 << 1;
        // The reach is the radius plus 18: 20 + 18 = 38 from the centre at (100, 100) still hits,
        // 38.5 does not.
        QTest::newRow("radius + 18.5 misses") << QPointF(138.5, 100) << -1 << -1;
        // This point lies in the note's box and about 9 from the centre of circle 2; notes are
        // tried first, so the note wins.
        QTest::newRow("note over a circle") << QPointF(301, 291) << 1 << 0;
        QTest::newRow("note's left margin 10") << QPointF(290, 291) << 1 << 0;
        QTest::newRow("note's top margin 10") << QPointF(301, 280) << 1 << 0;
        // The note starts at y = 290, so its margin ends at 280 and 279.9 is outside. The point is
        // about 20.1 from the centre of circle 2, within its reach of 38.
        QTest::newRow("above the note's margin: the circle") << QPointF(301, 279.9) << 0 << 2;
    }
    void hitTest()
    {
        QFETCH(QPointF, point);
        QFETCH(int, kind);
        QFETCH(int, index);
        auto page = openPage(QString());
        circle(*page, QPointF(100, 100), 20);
        circle(*page, QPointF(100, 100), 20);
        circle(*page, QPointF(300, 300), 20);
        page->_addTextAt(300, 290, QStringLiteral("  Rayure  "));
        QCOMPARE(page->notes()[0].text, QStringLiteral("Rayure"));
        const auto hit = page->_hitTest(point);
        if (kind < 0) {
            QVERIFY(!hit);
            return;
        }
        QVERIFY(hit);
        QCOMPARE(hit->kind, kind == 0 ? SelKind::circle : SelKind::text);
        QCOMPARE(hit->index, index);
    }

    // The note's box is its text without a width limit; the margin is 10 with half-open edges.
    void noteMarginEdges()
    {
        auto page = openPage(QString());
        page->_addTextAt(50, 60, QStringLiteral("Choc avant\nphare gauche"));
        page->_addTextAt(500, 60, QStringLiteral("x"));
        // The size of the box depends on the font, so the right and bottom limits are computed
        // from it. Left and top need no such step: 50 - 10 = 40 and 60 - 10 = 50 are exact.
        const QRectF box = ImagePreviewPage::_textRect(page->notes()[0]);
        QCOMPARE(box.topLeft(), QPointF(50, 60));
        QVERIFY2(box.height() > 30, "two lines"); // its own line break, no other
        QVERIFY(box.width() > 60);
        const double right = box.right() + 10;
        const double bottom = box.bottom() + 10;
        QVERIFY(page->_hitTest(QPointF(right - 0.01, 70)));
        // The limit itself is outside on the right and at the bottom, and inside on the left and
        // at the top.
        QVERIFY(!page->_hitTest(QPointF(right, 70)));
        QVERIFY(page->_hitTest(QPointF(60, bottom - 0.01)));
        QVERIFY(!page->_hitTest(QPointF(60, bottom)));
        QVERIFY(page->_hitTest(QPointF(40, 50)));
        QVERIFY(!page->_hitTest(QPointF(39.99, 50)));
    }

    void undoRemovesNotesFirst()
    {
        auto page = openPage(QString());
        circle(*page, QPointF(50, 50), 10);
        page->_addTextAt(10, 10, QStringLiteral("Note"));
        circle(*page, QPointF(150, 50), 10);
        circle(*page, QPointF(250, 50), 10);
        page->_toolBtn(ImagePreviewPage::Tool::move);
        // The press is not followed by a release, so both a selection and a move anchor are in
        // place when the undo comes.
        page->_handlePanStart(250, 50);
        QVERIFY(page->selection());
        page->_undo();
        // A selection is an index into the notes or circles. Kept through an undo, it could point
        // past the end or at another item, hence both are cleared.
        QVERIFY(!page->selection() && !page->moveAnchor());
        // The note goes first although two circles were drawn after it: undo does not follow the
        // order of drawing across the two kinds. Among circles the latest goes first, so two
        // further undos leave the one at (50, 50).
        QCOMPARE(page->noteCount(), 0);
        QCOMPARE(page->circleCount(), 3);
        page->_undo();
        page->_undo();
        QCOMPARE(page->circleCount(), 1);
        QCOMPARE(page->circles()[0].center, QPointF(50, 50));
        page->_addTextAt(10, 10, QStringLiteral("   "));
        QCOMPARE(page->noteCount(), 0);
    }

    void moveKeepsSelectionUntilToolChange()
    {
        auto page = openPage(QString());
        circle(*page, QPointF(100, 100), 20);
        page->_addTextAt(300, 300, QStringLiteral("Note"));
        page->_toolBtn(ImagePreviewPage::Tool::move);
        drag(*page, QPointF(110, 100), QPointF(140, 60));
        // The drag covers (30, -40) in two steps of (15, -20), so (100, 100) becomes (130, 60).
        // Adding the whole distance from the start at each update would give (145, 40) instead.
        QCOMPARE(page->circles()[0].center, QPointF(130, 60));
        QCOMPARE(page->circles()[0].radius, 20.0);
        QCOMPARE(page->selection(), (Selection{SelKind::circle, 0}));
        QVERIFY(!page->moveAnchor());
        drag(*page, QPointF(305, 305), QPointF(315, 300));
        QCOMPARE(page->notes()[0].position, QPointF(310, 295));
        // A miss clears the selection; moving then does nothing.
        drag(*page, QPointF(600, 600), QPointF(650, 650));
        QVERIFY(!page->selection());
        QCOMPARE(page->notes()[0].position, QPointF(310, 295));
        drag(*page, QPointF(310, 300), QPointF(310, 310));
        page->_toolBtn(ImagePreviewPage::Tool::pan);
        QVERIFY(!page->selection());
    }

    // ---- the annotated copy --------------------------------------------------------------------------

    void extractPrefix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("photo") << "/a/Keltrix.20240315142530.123456.jpg"
                               << "Keltrix";
        // Nothing stands before the first dot, so a fixed default prefix takes over.
        QTest::newRow("leading dot") << "/a/.20240315142530.jpg"
                                     << "Keltrix";
        // The prefix ends at the first dot, not at the extension, and is trimmed: " Expert " gives
        // "Expert".
        QTest::newRow("blanks") << "/a/ Expert .x.jpg"
                                << "Expert";
    }
    void extractPrefix()
    {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QCOMPARE(ImagePreviewPage::_extractPrefix(path), prefix);
    }

    // A sent photo turned by its EXIF orientation: the copy goes into the dossier folder, twice the area's
    // size, the photo fitted upright and centred, black around it, no EXIF; the photo stays as it was.
    void copyOfASentPhoto()
    {
        Picture stored = quadrants(40, 40);
        stored.exif["Exif.Image.Orientation"] = std::uint16_t(6);
        addCameraTags(stored.exif);
        const QString photo
            = writePhoto(root() + QStringLiteral("/AB 12/_sent/Keltrix.20240315142530.AB_12.jpg"),
                ImageCodec::encode(stored, 92));
        const QByteArray before = readFile(photo);
        auto page = openPage(photo);
        page->_setClock([] { return QDateTime(QDate(2024, 3, 15), QTime(15, 0, 0)); });
        // The copy is twice the area: 600 × 400. The square photo fills the height of 400 and is
        // centred, so it spans x from 100 to 500, with a black band of 100 on each side.
        page->setAreaSize(QSizeF(300, 200));
        circle(*page, QPointF(150, 100), 30);
        page->_addTextAt(10, 150, QStringLiteral("Choc"));
        QSignalSpy busy(page.get(), &ImagePreviewPage::busyChanged);

        page->saveNow();
        QVERIFY(page->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->snackTexts().isEmpty(), 20000);
        QCOMPARE(m_ui->snackTexts(),
            QStringList{QStringLiteral("Copie annotée enregistrée (original conservé).")});
        QVERIFY(m_ui->routes.isEmpty()); // the editor closed
        QVERIFY(!page->busy());

        const QString copy = root() + QStringLiteral("/AB 12/Keltrix.20240315150000.AB_12.jpg");
        QVERIFY2(QFileInfo::exists(copy), qPrintable(QDir(root() + "/AB 12").entryList().join(", ")));
        QCOMPARE(readFile(photo), before);
        // The photo comes from the _sent subfolder, but the copy must land one level up, in the
        // dossier folder.
        QCOMPARE(QDir(root() + QStringLiteral("/AB 12/_sent")).entryList(QDir::Files).size(), 1);
        QVERIFY(leftovers(root() + QStringLiteral("/AB 12")).isEmpty());

        const QByteArray bytes = readFile(copy);
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order;
        // Reading has to succeed and find nothing; an empty result after a failed read would prove
        // nothing. Exiftool then confirms it independently.
        QVERIFY(ImageCodec::readExif(bytes, exif, order));
        QVERIFY(exif.empty());
        QVERIFY(!Exiftool::tags(copy).contains(QStringLiteral("IFD0:Make")));
        const Picture shot = decodeFile(copy);
        QCOMPARE(shot.width, 600);
        QCOMPARE(shot.height, 400);
        // Upright: blue top left, red top right (stored red/green over blue/yellow, turned a quarter).
        QVERIFY(near(meanAround(shot, 150, 60), kBlue));
        // The quarters meet at (300, 200), and the circle reaches 60 from there, so these points
        // see the photo alone. The yellow quarter is not sampled, as the note that starts at (20,
        // 300) may run over it.
        QVERIFY(near(meanAround(shot, 450, 60), kRed));
        QVERIFY(near(meanAround(shot, 450, 340), kGreen));
        QVERIFY(near(meanAround(shot, 20, 200), Rgba{0, 0, 0, 255}, 10));
        QVERIFY(near(meanAround(shot, 580, 200), Rgba{0, 0, 0, 255}, 10));
        // The circle's outline at scale 2: right of its centre by 2 × 30.
        QVERIFY(near(meanAround(shot, 360, 200, 1), Rgba{0xFF, 0x52, 0x52, 255}, 60));
    }

    // Names already taken (an imported picture stamped in the future) move the stamp on; nothing is replaced.
    void copyNeverReplaces()
    {
        const QString photo = writePhoto(root() + QStringLiteral("/AB 12/Keltrix.20240315142530.AB_12.jpg"),
            ImageCodec::encode(quadrants(40, 30), 90));
        // The two names hold plain text, not pictures: a name counts as taken because the file
        // exists, whatever it contains.
        const QString taken0
            = writePhoto(root() + QStringLiteral("/AB 12/Keltrix.20240315150000.AB_12.jpg"), "first");
        const QString taken1
            = writePhoto(root() + QStringLiteral("/AB 12/Keltrix.20240315150001.AB_12.jpg"), "second");
        auto page = openPage(photo);
        page->_setClock([] { return QDateTime(QDate(2024, 3, 15), QTime(15, 0, 0)); });
        page->setAreaSize(QSizeF(120, 90));
        const QString written = waitTask(page->_exportAnnotatedCopy());
        // The stamp starts at the clock's 15:00:00; that second and the next are taken, so the
        // copy is named for 15:00:02.
        QCOMPARE(written, root() + QStringLiteral("/AB 12/Keltrix.20240315150002.AB_12.jpg"));
        QCOMPARE(readFile(taken0), QByteArray("first"));
        QCOMPARE(readFile(taken1), QByteArray("second"));
        QCOMPARE(decodeFile(written).width, 240);
        QVERIFY(leftovers(root() + QStringLiteral("/AB 12")).isEmpty());
    }

    void copyFailures_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<QString>("message");
        // A default QSizeF is invalid, -1 by -1, which stands for an area that was never laid out.
        // It gets another message than (0, 200), a real size with no width.
        QTest::newRow("area never laid out")
            << QSizeF() << "Erreur sauvegarde: Exception: Capture impossible";
        QTest::newRow("empty area") << QSizeF(0, 200) << "Erreur sauvegarde: Exception: Canvas vide (size=0)";
    }
    void copyFailures()
    {
        QFETCH(QSizeF, area);
        QFETCH(QString, message);
        const QString photo
            = writePhoto(root() + QStringLiteral("/D1/a.jpg"), ImageCodec::encode(quadrants(8, 8), 90));
        auto page = openPage(photo);
        page->setAreaSize(area);
        page->saveNow();
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->snackTexts().isEmpty(), 20000);
        QCOMPARE(m_ui->snackTexts(), QStringList{message});
        QCOMPARE(m_ui->routes.size(), 1); // the editor stays
        QVERIFY(!page->busy());
        QCOMPARE(QDir(root() + QStringLiteral("/D1")).entryList(QDir::Files).size(), 1);
    }

    // ---- rotation and flips --------------------------------------------------------------------------

    void transformGeometry_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QSize>("size");
        // Colours at the top left, top right, bottom left, bottom right of the result.
        QTest::addColumn<QList<int>>("corners"); // 0 red, 1 green, 2 blue, 3 yellow
        // Clockwise: the stored bottom left corner, blue, comes to the top left and red to the top
        // right, while 60 × 40 becomes 40 × 60.
        QTest::newRow("rotate90") << Action::rotate90 << "Rotation 90° appliquee." << QSize(40, 60)
                                  << QList<int>{2, 0, 3, 1};
        QTest::newRow("rotate180") << Action::rotate180 << "Rotation 180° appliquee." << QSize(60, 40)
                                   << QList<int>{3, 2, 1, 0};
        QTest::newRow("flipHorizontal") << Action::flipHorizontal << "Retournement horizontal appliquee."
                                        << QSize(60, 40) << QList<int>{1, 0, 3, 2};
        QTest::newRow("flipVertical") << Action::flipVertical << "Retournement vertical appliquee."
                                      << QSize(60, 40) << QList<int>{2, 3, 0, 1};
    }
    void transformGeometry()
    {
        QFETCH(Action, action);
        QFETCH(QString, message);
        QFETCH(QSize, size);
        QFETCH(QList<int>, corners);
        const QString photo
            = writePhoto(root() + QStringLiteral("/D1/p.jpg"), ImageCodec::encode(quadrants(60, 40), 95));
        auto page = openPage(photo);
        page->_applyTransform(action);
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->snackTexts().isEmpty(), 20000);
        QCOMPARE(m_ui->snackTexts(), QStringList{message});
        QCOMPARE(page->imageVersion(), 1);
        // The version in the address changes with the file. The path stays the same, so without it
        // a view could go on showing its cached picture.
        QVERIFY(page->imageSource().toString().endsWith(QStringLiteral("p.jpg?v=1")));
        const Picture turned = decodeFile(photo);
        QCOMPARE(QSize(turned.width, turned.height), size);
        const Rgba colours[] = {kRed, kGreen, kBlue, kYellow};
        const int w = turned.width, h = turned.height;
        // The centres of the four quarters, in the order of the corners column. For the 40 × 60
        // result these are (10, 15), (30, 15), (10, 45) and (30, 45), far from the colour borders
        // where JPEG blurs.
        const QPoint at[] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(near(meanAround(turned, at[i].x(), at[i].y()), colours[corners[i]]),
                qPrintable(QString::number(i)));
        QVERIFY(leftovers(root() + QStringLiteral("/D1")).isEmpty());
    }

    // A photo stored on its side (orientation 6): the pixels come out upright and turned a further quarter,
    // the camera's tags kept and the orientation "1".
    void rotateKeepsTags()
    {
        Picture stored = quadrants(60, 40);
        addCameraTags(stored.exif);
        addRequiredTags(stored.exif, 60, 40);
        stored.exif["Exif.Image.Orientation"] = std::uint16_t(6);
        stored.exif["Exif.Photo.DateTimeOriginal"] = "2024:03:15 14:25:30";
        stored.exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // Exif keeps a coordinate as three fractions, degrees, minutes and seconds; 2988/100 is
        // 29.88 seconds. The typed value makes sure they are stored as unsigned rationals.
        Exiv2::URationalValue latitude;
        latitude.read("48/1 51/1 2988/100");
        stored.exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &latitude);
        stored.exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        Exiv2::URationalValue longitude;
        longitude.read("2/1 21/1 792/100");
        stored.exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &longitude);
        const QString photo
            = writePhoto(root() + QStringLiteral("/D1/side.jpg"), ImageCodec::encode(stored, 95));
        const QJsonObject before = Exiftool::tags(photo);
        QCOMPARE(before.value(QStringLiteral("IFD0:Orientation")).toInt(), 6);

        auto page = openPage(photo);
        page->_applyTransform(Action::rotate90);
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->snackTexts().isEmpty(), 20000);
        QCOMPARE(m_ui->snackTexts(), QStringList{QStringLiteral("Rotation 90° appliquee.")});

        const QJsonObject after = Exiftool::tags(photo);
        QCOMPARE(after.value(QStringLiteral("IFD0:Orientation")).toInt(), 1);
        for (const char *tag : {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal", "GPS:GPSLatitude",
                 "GPS:GPSLatitudeRef", "GPS:GPSLongitude", "GPS:GPSLongitudeRef", "ExifIFD:ISO"}) {
            // Two tags that are both absent would compare equal, so the tag must first be shown to
            // exist.
            QVERIFY2(before.contains(QLatin1String(tag)), tag);
            QCOMPARE(after.value(QLatin1String(tag)), before.value(QLatin1String(tag)));
        }
        // The photo is 40 × 60 upright and 60 × 40 after the further quarter, so the tags must
        // give the size of the final pixels.
        QCOMPARE(after.value(QStringLiteral("ExifIFD:ExifImageWidth")).toInt(), 60);
        QCOMPARE(after.value(QStringLiteral("ExifIFD:ExifImageHeight")).toInt(), 40);
        // Upright: blue red over yellow green (40 × 60); a further quarter: yellow blue over green red.
        const Picture turned = decodeFile(photo);
        QCOMPARE(QSize(turned.width, turned.height), QSize(60, 40));
        QVERIFY(near(meanAround(turned, 15, 10), kYellow));
        QVERIFY(near(meanAround(turned, 45, 10), kBlue));
        QVERIFY(near(meanAround(turned, 15, 30), kGreen));
        QVERIFY(near(meanAround(turned, 45, 30), kRed));
    }

    void transformFailures_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "Erreur rotation: Exception: Fichier introuvable";
        QTest::newRow("not a picture")
            << QByteArray("not a jpeg") << "Erreur rotation: Exception: Image illisible";
    }
    void transformFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString photo = root() + QStringLiteral("/D1/p.jpg");
        QDir().mkpath(root() + QStringLiteral("/D1"));
        if (!content.isEmpty())
            writePhoto(photo, content);
        auto page = openPage(photo);
        page->_applyTransform(Action::rotate180);
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->snackTexts().isEmpty(), 20000);
        QCOMPARE(m_ui->snackTexts(), QStringList{message});
        QCOMPARE(page->imageVersion(), 0);
        QVERIFY(!page->busy());
        QCOMPARE(readFile(photo), content);
        QVERIFY(leftovers(root() + QStringLiteral("/D1")).isEmpty());
    }

    // A full disk: the rotated picture or the copy cannot be written; the photo stays whole, no ".tmp" left.
    void fullDiskKeepsThePhoto_data()
    {
        QTest::addColumn<bool>("rotate");
        QTest::newRow("rotation") << true;
        QTest::newRow("annotated copy") << false;
    }
    void fullDiskKeepsThePhoto()
    {
        QFETCH(bool, rotate);
        // Declared before the mount, so it is destroyed after it: the TmpfsMount object is gone by
        // the time the scratch folder is removed.
        QTemporaryDir scratch;
        const QString folder = scratch.path() + QStringLiteral("/D1");
        TmpfsMount disk(folder);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        Picture noise = Picture::blank(160, 120);
        // A pattern that jumps from byte to byte, 0, 221, 187 for the first three, compresses
        // badly and keeps the JPEG from being tiny.
        for (std::size_t i = 0; i < noise.byteCount(); ++i)
            noise.rgb[i] = std::uint8_t((i * 7919u) >> 3);
        const QString photo = writePhoto(
            folder + QStringLiteral("/Keltrix.20240315142530.D1.jpg"), ImageCodec::encode(noise, 95));
        const QByteArray before = readFile(photo);
        // The disk is filled only once the photo is written and read back; from then on a new file
        // has no room.
        QVERIFY(disk.fill());

        auto page = openPage(photo);
        page->setAreaSize(QSizeF(160, 120));
        if (rotate)
            page->_applyTransform(Action::rotate90);
        else
            page->saveNow();
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->snackTexts().isEmpty(), 20000);
        QVERIFY2(m_ui->snackTexts()[0].startsWith(rotate ? "Erreur rotation: " : "Erreur sauvegarde: "),
            qPrintable(m_ui->snackTexts()[0]));
        QCOMPARE(readFile(photo), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
        QVERIFY(leftovers(folder).isEmpty());
        QCOMPARE(page->imageVersion(), 0);
    }

    // ---- metadata ------------------------------------------------------------------------------------

    void parseNumbers_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("dms");
        QTest::addColumn<double>("rational");
        // Three parts are degrees, minutes and seconds. The 0.0 in the rational column is a
        // placeholder: parseRational() is not called on a value with commas.
        QTest::newRow("rationals") << "48/1,51/1,2988/100" << 48.0 + 51.0 / 60 + 29.88 / 3600 << 0.0;
        QTest::newRow("brackets and blanks") << " [48/1, 30/1, 0/1] " << 48.5 << 0.0;
        QTest::newRow("plain numbers") << "10,30,36" << 10.51 << 0.0;
        QTest::newRow("two parts") << "48/1,51/1" << 0.0 << 0.0;
        // x/2 and abc count as 0, while 3600/y keeps its numerator as if divided by 1: 3600 / 3600
        // = 1 degree.
        QTest::newRow("unreadable parts") << "x/2,abc,3600/y" << 1.0 << 0.0;
        // A denominator of 0 makes the part 0, where an unreadable one leaves the numerator. The
        // same holds for a single rational, as 7/q and 7/0 show.
        QTest::newRow("zero denominator") << "48/1,0/0,5/0" << 48.0 << 0.0;
        QTest::newRow("a rational") << "3500/100" << 0.0 << 35.0;
        QTest::newRow("a number") << "35.5" << 0.0 << 35.5;
        QTest::newRow("unreadable numerator") << "m/4" << 0.0 << 0.0;
        QTest::newRow("unreadable denominator") << "7/q" << 0.0 << 7.0;
        QTest::newRow("n/0") << "7/0" << 0.0 << 0.0;
    }
    void parseNumbers()
    {
        QFETCH(QString, value);
        QFETCH(double, dms);
        QFETCH(double, rational);
        // QCOMPARE on doubles is relative and works poorly against 0. Adding 1 to both sides keeps
        // the comparison meaningful for the expected zeros.
        QCOMPARE(ImagePreviewPage::parseDMS(value) + 1, dms + 1);
        if (!value.contains(u','))
            QCOMPARE(ImagePreviewPage::parseRational(value) + 1, rational + 1);
    }

    void metadataPositions_data()
    {
        QTest::addColumn<QStringList>("attributes"); // name, value, name, value ...
        QTest::addColumn<bool>("geoBox");
        QTest::addColumn<QString>("positionText");
        QTest::addColumn<QString>("mapUrl"); // empty: no "Voir sur carte"
        // The context written in the user comment has its own position, different from the ones in
        // the GPS tags, so a row with both shows which source was used.
        const QString comment
            = QStringLiteral("dossier=AB12 gps_lat=45.764043 gps_lon=-4.835659 gps_alt=170.5m gps_acc=12m");
        // With both sources present, the text shows the tags, 35.0 m being 3500/100, and leaves
        // out the comment's altitude and accuracy, while the map opens at the comment's position.
        QTest::newRow("context wins for the map, tags for the text")
            << QStringList{"GPSLatitudeRef", "N", "GPSLatitude", "48/1,51/1,2988/100", "GPSLongitudeRef", "E",
                   "GPSLongitude", "2/1,21/1,792/100", "GPSAltitude", "3500/100", "GPSProcessingMethod",
                   "fused", "UserComment", comment}
            << true << "48.858300°, 2.352200°\nAltitude: 35.0m\nfused"
            << "https://www.google.com/maps/search/?api=1&query=45.764043,-4.835659";
        // South and west turn the sign: 48 + 30/60 becomes -48.5 and 2 + 15/60 becomes -2.25. The
        // unreadable altitude is shown as 0.0. The text pads to six decimals, the address does
        // not.
        QTest::newRow("tags south and west") << QStringList{"GPSLatitudeRef", "S", "GPSLatitude",
            "48/1,30/1,0/1", "GPSLongitudeRef", "W", "GPSLongitude", "2/1,15/1,0/1", "GPSAltitude", "x"}
                                             << true << "-48.500000°, -2.250000°\nAltitude: 0.0m"
                                             << "https://www.google.com/maps/search/?api=1&query=-48.5,-2.25";
        QTest::newRow("context only")
            << QStringList{"Make", "Keltrix", "UserComment", comment} << true
            << "45.764043°, -4.835659°\nAltitude: 170.5m\nPrécision: ±12m"
            << "https://www.google.com/maps/search/?api=1&query=45.764043,-4.835659";
        // A GPS tag is enough for the box, but without coordinates there is no text and no map.
        QTest::newRow("references without coordinates") << QStringList{"GPSLatitudeRef", "N",
            "GPSLongitudeRef", "E", "UserComment", "dossier=AB12 gps=none"}
                                                        << true << QString() << QString();
        QTest::newRow("no position at all")
            << QStringList{"Make", "Keltrix"} << false << QString() << QString();
    }
    void metadataPositions()
    {
        QFETCH(QStringList, attributes);
        QFETCH(bool, geoBox);
        QFETCH(QString, positionText);
        QFETCH(QString, mapUrl);
        ExifAttributes map;
        for (qsizetype i = 0; i + 1 < attributes.size(); i += 2)
            map.insert(attributes[i], attributes[i + 1]);
        const auto model = ImagePreviewPage::_metadataModel(map);
        QCOMPARE(model.geoBox, geoBox);
        QCOMPARE(model.positionText, positionText);
        QCOMPARE(model.mapPosition.has_value(), !mapUrl.isEmpty());
        if (model.mapPosition)
            QCOMPARE(ImagePreviewPage::_mapUrl(model.mapPosition->x(), model.mapPosition->y())
                         .toString(QUrl::FullyEncoded),
                mapUrl);
        QCOMPARE(model.toVariant().value(QStringLiteral("hasMap")).toBool(), !mapUrl.isEmpty());
    }

    void metadataGroups()
    {
        ExifAttributes map{{"Software", "KX 1.2"}, {"GPSLatitudeRef", "N"}, {"ImageDescription", "Capot"},
            {"Make", "Keltrix"}, {"UserComment", "gps_lat=1"}, {"DateTime", "2024:03:15 14:25:30"},
            {"GPSDateStamp", "2024:03:15"}};
        const auto model = ImagePreviewPage::_metadataModel(map);
        // GPS tags keep the order of insertion; sorted by name, GPSDateStamp would come first.
        QCOMPARE(model.gpsTags,
            (QList<std::pair<QString, QString>>{{"GPSLatitudeRef", "N"}, {"GPSDateStamp", "2024:03:15"}}));
        QVERIFY(model.otherHeading);
        QCOMPARE(model.userComment, std::optional<QString>("gps_lat=1"));
        QCOMPARE(model.imageDescription, std::optional<QString>("Capot"));
        // The remaining tags are sorted by name, and the two free texts, having fields of their
        // own, are absent.
        QCOMPARE(model.otherTags,
            (QList<std::pair<QString, QString>>{
                {"DateTime", "2024:03:15 14:25:30"}, {"Make", "Keltrix"}, {"Software", "KX 1.2"}}));
        // The text for the clipboard holds every attribute in the order of insertion, free texts
        // included.
        QCOMPARE(model.copyText,
            QStringLiteral(
                "Software: KX 1.2\nGPSLatitudeRef: N\nImageDescription: Capot\nMake: Keltrix\n"
                "UserComment: gps_lat=1\nDateTime: 2024:03:15 14:25:30\nGPSDateStamp: 2024:03:15"));
    }

    // From a file: the progress dialog, the dialog's model, "Voir sur carte", "Copier"; a file without EXIF.
    void metadataDialog()
    {
        Picture p = quadrants(16, 16);
        addCameraTags(p.exif);
        // The explicit length of 8 keeps the three NUL bytes of the character code; the text
        // appended after it has none.
        const QByteArray context = QByteArray("ASCII\0\0\0", 8) + "dossier=AB12 gps_lat=45.5 gps_lon=4.25";
        Exiv2::DataValue comment(Exiv2::undefined);
        comment.read(reinterpret_cast<const Exiv2::byte *>(context.constData()), long(context.size()));
        p.exif.add(Exiv2::ExifKey("Exif.Photo.UserComment"), &comment);
        const QString photo = writePhoto(root() + QStringLiteral("/D1/m.jpg"), ImageCodec::encode(p, 90));
        auto page = openPage(photo);
        QSignalSpy ready(page.get(), &ImagePreviewPage::metadataReady);
        const int shownBefore = m_ui->progressShown;
        page->showMetadata();
        // On a busy machine the worker may be done before the screen awaits it, and the dialog already closed.
        QCOMPARE(m_ui->progressShown, shownBefore + 1);
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
        QVERIFY(m_ui->openProgress.isEmpty());
        const QVariantMap model = page->metadata();
        QCOMPARE(model.value("positionText").toString(), QStringLiteral("45.500000°, 4.250000°"));
        QVERIFY(model.value("hasUserComment").toBool());

        page->openMap();
        QCOMPARE(m_launcher.opened,
            QList<QUrl>{QUrl(QStringLiteral("https://www.google.com/maps/search/?api=1&query=45.5,4.25"))});
        // From here the launcher refuses. The first opening went through and left no message, so
        // the list below begins with the refusal.
        m_launcher.answer = false;
        page->openMap();
        page->copyMetadata();
        QCOMPARE(m_ui->snackTexts(),
            (QStringList{
                QStringLiteral("Impossible d'ouvrir Google Maps"), QStringLiteral("Métadonnées copiées.")}));
        const QStringList lines = m_clipboard.content.split(u'\n');
        QVERIFY(lines.contains(QStringLiteral("Make: Keltrix Optics")));
        QVERIFY(lines.contains(QStringLiteral("UserComment: dossier=AB12 gps_lat=45.5 gps_lon=4.25")));

        const QString bare
            = writePhoto(root() + QStringLiteral("/D1/bare.jpg"), ImageCodec::encode(quadrants(8, 8), 90));
        auto plain = openPage(bare);
        QSignalSpy empty(plain.get(), &ImagePreviewPage::metadataEmpty);
        // With no tags, metadataEmpty takes the place of metadataReady, and the progress dialog
        // must close on this path as well.
        plain->showMetadata();
        QTRY_COMPARE_WITH_TIMEOUT(empty.size(), 1, 20000);
        QVERIFY(m_ui->openProgress.isEmpty());
    }

    // ---- share ---------------------------------------------------------------------------------------

    void share_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": no file
        QTest::addColumn<bool>("shareFails");
        QTest::addColumn<QString>("message"); // empty: shared quietly
        QTest::newRow("shared") << QByteArray("jpeg") << false << QString();
        QTest::newRow("missing") << QByteArray("-") << false
                                 << "Erreur partage: Exception: Fichier introuvable";
        QTest::newRow("empty") << QByteArray() << false << "Erreur partage: Exception: Fichier vide";
        QTest::newRow("refused") << QByteArray("jpeg") << true
                                 << "Erreur partage: Exception: portail indisponible";
    }
    void share()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, shareFails);
        QFETCH(QString, message);
        const QString photo = root() + QStringLiteral("/D1/s.jpg");
        QDir().mkpath(root() + QStringLiteral("/D1"));
        // An empty array writes an empty file here, which is not the same case as "-", where the
        // folder exists without the photo.
        if (content != "-")
            writePhoto(photo, content);
        // The sheet itself reports the failure; its message reaches the user behind the page's
        // prefix. init() restores the answer for the next row.
        if (shareFails) {
            m_share.answer.status = ShareSheet::Result::Status::failed;
            m_share.answer.errorMessage = QStringLiteral("portail indisponible");
        }
        auto page = openPage(photo);
        page->share();
        if (message.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(m_share.shared.size(), 1, 20000);
            QCOMPARE(m_share.shared[0].paths, QStringList{photo});
            QCOMPARE(m_share.shared[0].text, QStringLiteral("Photo"));
            QVERIFY(m_ui->snackTexts().isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->snackTexts(), QStringList{message}, 20000);
    }
};

ZENTOVA_TEST_MAIN(TestImagePreviewPage)
#include "tst_image_preview_page.moc"
