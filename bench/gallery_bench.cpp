// Opening the gallery of dossiers on a store of 1,000 dossiers × 20 photos, against the least work for the
// same picture on screen.
//
//   (a) the gallery view created in a window until every row in sight shows its thumbnail (each visible
//       delegate's Image reports Ready): the whole-store listing, the sort, the rows, and the covers decoded
//       at their displayed size off the UI thread;
//   (b) a plain recursive walk of the store (nftw, one stat per entry, each ".jpg" file's size and time)
//       plus decoding the same rows' cover photos at their displayed size with libjpeg-turbo's scaled
//       decoding (ImageCodec::decode with scaleAtLeast), one after the other.
//
// The photos are 1600 × 1200 JPEGs, written once into a temporary home. Each round brings other dossiers to
// the top (their newest photo's time moves on), so no round finds its thumbnails already decoded. The goal
// is (a) at most 1.5 times (b), as the median of the rounds' ratios; the program exits with 1 when missed.

#include "app/services/app_context.h"
#include "bench_support.h"
#include "app/utils/image_codec.h"
#include "platform/platform_registry.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/picture_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ftw.h>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(Zentova_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_GalleryPlugin)

namespace {

constexpr int kDossiers = 1000;
constexpr int kPhotos = 20;
constexpr int kRounds = 7;
constexpr double kGoal = 1.5;
const QString kView = QStringLiteral("qrc:/qt/qml/Zentova/Gallery/GalleryView.qml");

QString storeRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/photos_pexaro");
}

QString dossierName(int i)
{
    return QString::number(100000 + i);
}

QString photoPath(int dossier, int photo)
{
    const QString name = dossierName(dossier);
    return storeRoot() + u'/' + name + QStringLiteral("/Keltrix.2024031514") + QString::number(1000 + photo).right(2)
        + QStringLiteral("00.") + name + QStringLiteral(".jpg");
}

void setTime(const QString &path, qint64 seconds)
{
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimes(QFile::encodeName(path).constData(), times) != 0)
        throw std::runtime_error("cannot date " + path.toStdString());
}

// A camera-sized picture with a few flat areas and a gradient band: a real JPEG of modest size.
QByteArray photoBytes(int variant)
{
    Picture p = Fixtures::quadrants(1600, 1200);
    for (int y = 500; y < 700; ++y) {
        for (int x = 0; x < 1600; ++x) {
            std::uint8_t *px = p.pixel(x, y);
            px[0] = std::uint8_t((x / 7 + variant * 40) & 0xFF);
            px[1] = std::uint8_t((y + variant * 13) & 0xFF);
            px[2] = std::uint8_t((x + y) / 13);
        }
    }
    return ImageCodec::encode(p, 85);
}

qint64 g_base = 0;

void writeStore()
{
    std::vector<QByteArray> variants;
    for (int v = 0; v < 8; ++v)
        variants.push_back(photoBytes(v));
    g_base = QDateTime::currentSecsSinceEpoch() - 10 * 24 * 3600;
    for (int d = 0; d < kDossiers; ++d) {
        QDir().mkpath(storeRoot() + u'/' + dossierName(d));
        for (int i = 0; i < kPhotos; ++i) {
            const QString path = photoPath(d, i);
            QFile file(path);
            const QByteArray &bytes = variants[std::size_t((d + i) % 8)];
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                throw std::runtime_error("cannot write the store");
            file.close();
            setTime(path, g_base + d * 60 + i);
        }
    }
}

// Round r: the dossiers r*count … r*count+count-1 get the newest photos of the store.
QStringList bringToTop(int round, int count)
{
    QStringList names;
    for (int j = 0; j < count; ++j) {
        const int d = (kDossiers - 1 - round * count - j + kDossiers) % kDossiers;
        setTime(photoPath(d, 0), g_base + 30 * 24 * 3600 + round * 1000 + (count - j));
        names.append(dossierName(d));
    }
    return names;
}

// --- (b) ---

struct Scanned {
    qint64 latest = 0;
    std::string cover; // the greatest path, as the gallery picks it
    qint64 bytes = 0;
};
std::map<std::string, Scanned> *g_scan = nullptr;
std::size_t g_rootLength = 0;

int scanned(const char *path, const struct stat *info, int type, struct FTW *)
{
    if (type != FTW_F || !S_ISREG(info->st_mode))
        return 0;
    const std::size_t length = std::strlen(path);
    if (length < 4 || strcasecmp(path + length - 4, ".jpg") != 0 || length <= g_rootLength + 1)
        return 0;
    const char *rest = path + g_rootLength + 1;
    const char *slash = std::strchr(rest, '/');
    if (!slash)
        return 0;
    Scanned &dossier = (*g_scan)[std::string(rest, std::size_t(slash - rest))];
    dossier.latest = std::max(dossier.latest, qint64(info->st_mtim.tv_sec) * 1000 + info->st_mtim.tv_nsec / 1000000);
    dossier.bytes += info->st_size;
    if (dossier.cover < path)
        dossier.cover = path;
    return 0;
}

// The walk, then the `count` newest dossiers' covers decoded at 56 × 56 or just above. Milliseconds.
double leastWork(int count, int &decoded)
{
    QElapsedTimer timer;
    timer.start();
    std::map<std::string, Scanned> dossiers;
    g_scan = &dossiers;
    const QByteArray root = QFile::encodeName(storeRoot());
    g_rootLength = std::size_t(root.size());
    if (::nftw(root.constData(), scanned, 64, FTW_PHYS) != 0)
        throw std::runtime_error("walk failed");
    std::vector<const Scanned *> order;
    for (const auto &entry : dossiers)
        order.push_back(&entry.second);
    std::partial_sort(order.begin(), order.begin() + count, order.end(),
        [](const Scanned *a, const Scanned *b) { return a->latest > b->latest; });
    decoded = 0;
    for (int i = 0; i < count; ++i) {
        QFile file(QFile::decodeName(QByteArray::fromStdString(order[std::size_t(i)]->cover)));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read a cover");
        const QByteArray bytes = file.readAll();
        const auto header = ImageCodec::readHeader(bytes);
        if (!header)
            throw std::runtime_error("not a JPEG");
        const auto [num, den] = ImageCodec::scaleAtLeast(header->width, header->height, 56, 56);
        if (ImageCodec::decode(bytes, num, den))
            ++decoded;
    }
    g_scan = nullptr;
    return double(timer.nsecsElapsed()) / 1e6;
}

// --- (a) ---

QList<QQuickItem *> visibleRows(QQuickItem *view, QQuickItem **listOut = nullptr)
{
    QList<QQuickItem *> rows;
    auto *list = view->findChild<QQuickItem *>(QStringLiteral("dossierList"));
    if (listOut)
        *listOut = list;
    if (!list)
        return rows;
    auto *content = list->property("contentItem").value<QQuickItem *>();
    if (!content)
        return rows;
    const qreal top = list->property("contentY").toReal();
    const qreal bottom = top + list->height();
    for (QQuickItem *item : content->childItems()) {
        if (!item->isVisible() || !item->objectName().startsWith(QStringLiteral("dossierRow_")))
            continue;
        if (item->y() + item->height() > top && item->y() < bottom)
            rows.append(item);
    }
    return rows;
}

bool everyThumbnailShown(QQuickItem *view, int expectedRows)
{
    const QList<QQuickItem *> rows = visibleRows(view);
    if (rows.isEmpty() || (expectedRows > 0 && rows.size() < expectedRows))
        return false;
    for (QQuickItem *row : rows) {
        auto *thumbnail = row->findChild<QQuickItem *>(QStringLiteral("thumbnail"));
        if (!thumbnail || thumbnail->property("status").toInt() != 1) // Image.Ready
            return false;
    }
    return true;
}

struct Opened {
    double ms = 0;
    int rows = 0;
    QStringList names;
};

Opened openGallery(QQmlComponent &component, QQuickWindow &window, int expectedRows)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem *>(component.create()));
    if (!view)
        throw std::runtime_error(component.errorString().toStdString());
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(window.width(), window.height()));
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (everyThumbnailShown(view.get(), expectedRows))
            loop.quit();
        else if (timer.elapsed() > 60000)
            loop.exit(1);
    });
    poll.start();
    if (loop.exec() != 0)
        throw std::runtime_error("the thumbnails did not show within a minute");
    Opened opened;
    opened.ms = double(timer.nsecsElapsed()) / 1e6;
    const QList<QQuickItem *> rows = visibleRows(view.get());
    opened.rows = int(rows.size());
    for (QQuickItem *row : rows)
        opened.names.append(row->property("name").toString());
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return opened;
}

} // namespace

int main(int argc, char *argv[])
{
    IsolatedHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("gallery_bench"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    MemoryPreferences preferences;
    PlatformRegistry registry;
    registry.preferences = &preferences;
    AppContext::setPlatform(&registry);

    try {
        QElapsedTimer setup;
        setup.start();
        writeStore();
        std::printf("store: %d dossiers × %d photos of 1600 × 1200 (%.1f s to write), %d rounds\n", kDossiers,
            kPhotos, double(setup.elapsed()) / 1000.0, kRounds);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, QUrl(kView));
        if (component.isError())
            throw std::runtime_error(component.errorString().toStdString());
        QQuickWindow window;
        window.resize(1280, 720);
        window.show();

        // A first opening compiles the view and finds how many rows are in sight; not counted.
        const Opened warm = openGallery(component, window, 0);
        const int rows = warm.rows;
        std::printf("rows in sight: %d (first opening, not counted: %.1f ms)\n", rows, warm.ms);

        std::vector<double> gallery, least, ratios;
        for (int round = 1; round <= kRounds; ++round) {
            const QStringList top = bringToTop(round, rows);
            int decoded = 0;
            const double b = leastWork(rows, decoded);
            const Opened a = openGallery(component, window, rows);
            if (decoded != rows || a.names != top) {
                std::fprintf(stderr, "gallery_bench: round %d shows %s, expected %s (%d decoded)\n", round,
                    qPrintable(a.names.join(u',')), qPrintable(top.join(u',')), decoded);
                return 1;
            }
            gallery.push_back(a.ms);
            least.push_back(b);
            ratios.push_back(a.ms / b);
        }
        const double ratio = bench::median(ratios);
        std::printf("gallery opened until every row in sight shows its thumbnail: %.1f ms\n", bench::median(gallery));
        std::printf("plain recursive walk + scaled decoding of the %d covers in sight: %.1f ms\n", rows, bench::median(least));
        std::printf("ratio: %.2f, median of the rounds' ratios (goal <= %.1f)%s\n", ratio, kGoal,
            ratio <= kGoal ? "" : "  MISSED");
        std::printf("(best: %.1f ms and %.1f ms)\n", *std::min_element(gallery.begin(), gallery.end()),
            *std::min_element(least.begin(), least.end()));
        std::fflush(stdout);
        return ratio <= kGoal ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gallery_bench: %s\n", e.what());
        return 1;
    }
}
