// Photo store listings against a plain recursive scan of the same tree.
//
// Builds a store of 1,000 dossiers x 20 photos (4 of each dossier's photos in "_sent") in a temporary home,
// then, in several rounds, times (a) what a gallery screen does: listDossiers, then listAllImages of every
// dossier, awaited one after the other on the event loop; (b) one recursive_directory_iterator walk that
// counts the ".jpg" files. The listings pay for a worker job per call and for sorting; the goal is that
// they cost at most 1.5 times the plain scan. The run also times empty worker jobs, the floor that the
// 1,001 awaited calls pay whatever the listing does.
//
//   storage_bench [rounds]      (default 9)

#include "app/services/storage_service.h"
#include "app/utils/background.h"
#include "tests/support/isolated_home.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr int kDossiers = 1000;
constexpr int kPhotosPerDossier = 20;
constexpr int kSentPerDossier = 4;

int makeStore()
{
    const QString root = StorageService::_rootDir();
    const QDateTime first(QDate(2024, 3, 15), QTime(8, 0, 0), Qt::LocalTime);
    const QByteArray bytes(64, 'x');
    int photos = 0;
    for (int d = 0; d < kDossiers; ++d) {
        const QString dossier = QString::number(240000 + d);
        const QString dir = root + u'/' + dossier;
        QDir().mkpath(dir + QStringLiteral("/_sent"));
        for (int p = 0; p < kPhotosPerDossier; ++p) {
            const QString name = StorageService::photoFileName(dossier, first.addSecs(d * 60 + p));
            QFile file(dir + (p < kSentPerDossier ? QStringLiteral("/_sent/") : QStringLiteral("/")) + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return -1;
            ++photos;
        }
        QFile status(dir + QStringLiteral("/_upload_status.json"));
        if (!status.open(QIODevice::WriteOnly))
            return -1;
        status.write(R"({"files":{}})");
    }
    return photos;
}

// What a screen does: one awaited call after the other.
QCoro::Task<qsizetype> storeListings()
{
    qsizetype photos = 0;
    const QStringList dossiers = co_await StorageService::listDossiers();
    for (const QString &dossier : dossiers) {
        const QStringList all = co_await StorageService::listAllImages(dossier);
        photos += all.size();
    }
    co_return photos;
}

qsizetype plainScan(const std::filesystem::path &root)
{
    qsizetype photos = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto &name = entry.path().native();
        if (entry.is_regular_file() && name.size() >= 4 && name.compare(name.size() - 4, 4, ".jpg") == 0)
            ++photos;
    }
    return photos;
}

// Milliseconds for `count` awaited worker jobs that do nothing.
QCoro::Task<double> emptyRoundTrips(int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        auto job = [i] { return i; };
        co_await Background::run(std::move(job));
    }
    co_return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QCoro::Task<int> runBench(int rounds)
{
    const int made = makeStore();
    if (made < 0) {
        std::fprintf(stderr, "storage_bench: cannot write the store\n");
        co_return 1;
    }
    const std::filesystem::path root(QFile::encodeName(StorageService::_rootDir()).toStdString());
    std::printf("store: %d dossiers, %d photos, %d rounds\n", kDossiers, made, rounds);

    std::vector<double> listings;
    std::vector<double> scans;
    std::vector<double> floors;
    for (int round = 0; round <= rounds; ++round) { // round 0 warms the caches and is not counted
        QElapsedTimer timer;
        timer.start();
        const qsizetype listed = co_await storeListings();
        const double listingMs = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        const qsizetype scanned = plainScan(root);
        const double scanMs = double(timer.nsecsElapsed()) / 1e6;

        if (listed != made || scanned != made) {
            std::fprintf(stderr, "storage_bench: counted %lld listed, %lld scanned, %d made\n",
                static_cast<long long>(listed), static_cast<long long>(scanned), made);
            co_return 1;
        }
        const double floorMs = co_await emptyRoundTrips(kDossiers + 1);
        if (round > 0) {
            listings.push_back(listingMs);
            scans.push_back(scanMs);
            floors.push_back(floorMs);
        }
    }

    const double listing = median(listings);
    const double scan = median(scans);
    std::printf("store listings: %.1f ms\n", listing);
    std::printf("plain recursive scan: %.1f ms\n", scan);
    std::printf("ratio: %.2f (goal <= 1.5)\n", listing / scan);
    const double floor = median(floors);
    std::printf("of which %d empty worker round trips: %.1f ms (%.1f us each)\n", kDossiers + 1, floor,
        floor * 1000.0 / (kDossiers + 1));
    std::printf("(medians; best: %.1f ms and %.1f ms)\n", *std::min_element(listings.begin(), listings.end()),
        *std::min_element(scans.begin(), scans.end()));
    co_return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    IsolatedHome home; // the store lives in a temporary Documents folder, removed at exit
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 9;

    int exitCode = 1;
    std::optional<QCoro::Task<>> bench;
    QTimer::singleShot(0, &app, [&] {
        bench.emplace([](int n, int *code) -> QCoro::Task<> {
            *code = co_await runBench(n);
            QCoreApplication::quit();
        }(rounds, &exitCode));
    });
    app.exec();
    return exitCode;
}
