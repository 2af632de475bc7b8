// The whole-store listing against a plain recursive scan of the same tree.
//
// Builds a store of 1,000 dossiers x 20 photos (4 of each dossier's photos in "_sent", their statuses in
// each dossier's status file beside a failure with its message) in a temporary home, then, in several
// rounds with warm caches, times:
//   (a) listStore: every dossier with its photos' sizes, dates and statuses, one job on the worker,
//       awaited from the event loop as a screen awaits it, until the list is in hand;
//   (b) a plain recursive walk of the tree (nftw) that reads each ".jpg" file's size and time;
//   (c) for comparison, what a screen did before: listDossiers, then listAllImages of every dossier,
//       awaited one after the other, and the floor those 1,001 jobs pay (empty worker jobs).
// The goal is (a) at most 1.5 times (b) in the median round; the program exits with 1 when it is missed.
//
//   storage_bench [rounds]      (default 15)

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
#include <string>
#include <string_view>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>

namespace {

constexpr int kDossiers = 1000;
constexpr int kPhotosPerDossier = 20;
constexpr int kSentPerDossier = 4;

// What a listing found, to check that both sides read the same photos, sizes and times.
struct Tally {
    qsizetype photos = 0;
    qint64 bytes = 0;
    qint64 latestMs = 0; // latest modification time
    qsizetype statuses = 0; // photos with a recorded status (listStore and the made store only)
};

// Entries as the store writes them: compact, "status", "message" when there is one, "updated_at".
std::string statusEntry(const QString &name, const char *status, const char *message = nullptr)
{
    std::string entry = '"' + name.toStdString() + R"(":{"status":")" + status + '"';
    if (message)
        entry += std::string(R"(,"message":")") + message + '"';
    return entry + R"(,"updated_at":"2024-03-15T08:30:00.123"})";
}

// The store; what it holds, or nullopt when it cannot be written.
std::optional<Tally> makeStore()
{
    const QString root = StorageService::_rootDir();
    const QDateTime first(QDate(2024, 3, 15), QTime(8, 0, 0), Qt::LocalTime);
    Tally made;
    for (int d = 0; d < kDossiers; ++d) {
        const QString dossier = QString::number(240000 + d);
        const QString dir = root + u'/' + dossier;
        QDir().mkpath(dir + QStringLiteral("/_sent"));
        std::string statuses = R"({"files":{)";
        for (int p = 0; p < kPhotosPerDossier; ++p) {
            const QString name = StorageService::photoFileName(dossier, first.addSecs(d * 60 + p));
            const bool sent = p < kSentPerDossier;
            const QByteArray bytes(64 + p, 'x');
            QFile file(dir + (sent ? QStringLiteral("/_sent/") : QStringLiteral("/")) + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return std::nullopt;
            ++made.photos;
            made.bytes += bytes.size();
            if (sent)
                statuses += statusEntry(name, "sent") + ',';
            else if (p == kSentPerDossier)
                statuses += statusEntry(name, "failed_retryable", "Serveur indisponible (HTTP 503)") + ',';
        }
        statuses.back() = '}';
        statuses += '}';
        QFile status(dir + QStringLiteral("/_upload_status.json"));
        if (!status.open(QIODevice::WriteOnly) || status.write(statuses.data(), qint64(statuses.size())) < 0)
            return std::nullopt;
    }
    made.statuses = qsizetype(kDossiers) * (kSentPerDossier + 1);
    return made;
}

Tally tallied(const QList<StoreDossier> &store)
{
    Tally tally;
    for (const StoreDossier &dossier : store) {
        if (dossier.modified.isValid())
            tally.latestMs = std::max(tally.latestMs, dossier.modified.toMSecsSinceEpoch());
        for (const StorePhoto &photo : dossier.photos) {
            ++tally.photos;
            tally.bytes += photo.size;
            tally.statuses += photo.status.isEmpty() ? 0 : 1;
        }
    }
    return tally;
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

// nftw's callback has no context argument: the scan in progress.
Tally *g_scanned = nullptr;

int scanned(const char *path, const struct stat *info, int type, FTW *where)
{
    const std::string_view name(path + where->base);
    if (type == FTW_F && S_ISREG(info->st_mode) && name.size() >= 4
        && name.substr(name.size() - 4) == ".jpg") {
        ++g_scanned->photos;
        g_scanned->bytes += info->st_size;
        g_scanned->latestMs = std::max(
            g_scanned->latestMs, qint64(info->st_mtim.tv_sec) * 1000 + info->st_mtim.tv_nsec / 1000000);
    }
    return 0;
}

// The C library's walk of the whole tree, never following a link: one stat per entry, from which it
// takes each ".jpg" regular file's size and time.
Tally plainScan(const std::filesystem::path &root)
{
    Tally tally;
    g_scanned = &tally;
    if (::nftw(root.c_str(), scanned, 64, FTW_PHYS) != 0)
        tally.photos = -1;
    g_scanned = nullptr;
    return tally;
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
    const std::optional<Tally> made = makeStore();
    if (!made) {
        std::fprintf(stderr, "storage_bench: cannot write the store\n");
        co_return 1;
    }
    const std::filesystem::path root(QFile::encodeName(StorageService::_rootDir()).toStdString());
    std::printf("store: %d dossiers, %lld photos, %d rounds\n", kDossiers,
        static_cast<long long>(made->photos), rounds);

    std::vector<double> wholeStore;
    std::vector<double> scans;
    std::vector<double> perDossier;
    std::vector<double> floors;
    for (int round = 0; round <= rounds; ++round) { // round 0 warms the caches and is not counted
        QElapsedTimer timer;
        Tally scanned;
        double scanMs = 0;
        const auto scan = [&] {
            timer.start();
            scanned = plainScan(root);
            scanMs = double(timer.nsecsElapsed()) / 1e6;
        };
        // The two compared walks take turns at going first, so that neither always meets the caches or a
        // neighbour's load as the other left them.
        if (round % 2 == 1)
            scan();
        timer.start();
        QList<StoreDossier> store = co_await StorageService::listStore();
        const double wholeMs = double(timer.nsecsElapsed()) / 1e6; // the list in hand, as a screen gets it
        const Tally listed = tallied(store);
        store = {};
        if (round % 2 == 0)
            scan();

        timer.restart();
        const qsizetype perDossierPhotos = co_await storeListings();
        const double perDossierMs = double(timer.nsecsElapsed()) / 1e6;

        if (listed.photos != made->photos || listed.bytes != made->bytes || listed.statuses != made->statuses
            || scanned.photos != made->photos || scanned.bytes != made->bytes
            || listed.latestMs != scanned.latestMs || perDossierPhotos != made->photos) {
            std::fprintf(stderr,
                "storage_bench: listed %lld photos (%lld bytes, %lld statuses, latest %lld), scanned %lld "
                "(%lld bytes, latest %lld), %lld one dossier at a time; made %lld (%lld bytes, %lld "
                "statuses)\n",
                static_cast<long long>(listed.photos), static_cast<long long>(listed.bytes),
                static_cast<long long>(listed.statuses), static_cast<long long>(listed.latestMs),
                static_cast<long long>(scanned.photos), static_cast<long long>(scanned.bytes),
                static_cast<long long>(scanned.latestMs), static_cast<long long>(perDossierPhotos),
                static_cast<long long>(made->photos), static_cast<long long>(made->bytes),
                static_cast<long long>(made->statuses));
            co_return 1;
        }
        const double floorMs = co_await emptyRoundTrips(kDossiers + 1);
        if (round > 0) {
            wholeStore.push_back(wholeMs);
            scans.push_back(scanMs);
            perDossier.push_back(perDossierMs);
            floors.push_back(floorMs);
        }
    }

    const double whole = median(wholeStore);
    const double scan = median(scans);
    // Each round's two walks run back to back: the median of the rounds' ratios holds against a load that
    // comes and goes on a shared machine better than a ratio of two medians would.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < wholeStore.size(); ++i)
        ratios.push_back(wholeStore[i] / scans[i]);
    const double ratio = median(ratios);
    constexpr double kGoal = 1.5;
    std::printf("whole-store listing (listStore, one job): %.1f ms\n", whole);
    std::printf("plain recursive scan with size and time: %.1f ms\n", scan);
    std::printf("ratio: %.2f, median of the rounds' ratios (goal <= %.1f)%s\n", ratio, kGoal,
        ratio <= kGoal ? "" : "  MISSED");
    std::printf("(medians; best: %.1f ms and %.1f ms)\n",
        *std::min_element(wholeStore.begin(), wholeStore.end()),
        *std::min_element(scans.begin(), scans.end()));
    const double floor = median(floors);
    std::printf("for comparison, names only (listDossiers + listAllImages per dossier, no size, date or "
                "status): %.1f ms, of which %d empty worker round trips: %.1f ms (%.1f us each)\n",
        median(perDossier), kDossiers + 1, floor, floor * 1000.0 / (kDossiers + 1));
    co_return ratio <= kGoal ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    IsolatedHome home; // the store lives in a temporary Documents folder, removed at exit
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 15;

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
