// The server screen's run against its least work: ServerUploadRun (the screen's count of unsent photos, then
// the run) sends 100 photos of 1 MiB in 5 dossiers to the development API server, with image_resize
// "original" and photos that no decoder reads, so that no picture work weighs in. Beside it, measured in the
// same run: curl -F with the same bytes in the same grouping (one curl process per request the run makes,
// timed by curl's own time_total, its process start-up left out), each request followed by the flushed
// status rewrites of its files through StorageService::setFileStatus, as the run records them. Goal: at
// most 1.2 times that sum. The run's time is also shown by step, and the upload client alone with the same
// grouping, to tell the run's own cost from the client's. Everything is flushed to disk before each
// measurement. The API server runs in a process of its own; the benchmark is the identity provider it checks
// its RS256 token against.

#include "bench_support.h"
#include "process_timing.h"

#include "app/controllers/auth_controller.h"
#include "app/features/server/server_upload_run.h"
#include "app/services/app_context.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "app/services/secure_storage.h"
#include "app/services/storage_service.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "tests/support/fake_platform.h"
#include "tests/support/isolated_home.h"
#include "tests/support/sign_in_fakes.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace bench;

namespace {

constexpr int kDossiers = 5;
constexpr int kPerDossier = 20;
constexpr std::size_t kPhotoSize = 1024 * 1024;
constexpr int kRounds = 5;
constexpr double kGoal = 1.2;

struct Baseline {
    double curlMs = 0;
    double statusMs = 0;
    int requests = 0;
};

// The run's diagnostic lines (the upload client's) go to standard output: silenced while measuring.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    int m_saved = -1;
};

QString storeRoot()
{
    return QDir::homePath() + QStringLiteral("/Documents/photos_pexaro");
}

// The dossiers of one round, their photos written as the camera names them.
QStringList writeDossiers(int round, std::mt19937 &random, std::vector<std::vector<std::filesystem::path>> &files)
{
    QStringList dossiers;
    files.clear();
    for (int d = 0; d < kDossiers; ++d) {
        const QString dossier = QStringLiteral("R%1-D%2").arg(round).arg(d);
        const std::filesystem::path folder = (storeRoot() + QLatin1Char('/') + dossier).toStdString();
        std::filesystem::create_directories(folder);
        files.push_back(writeBenchPhotos(folder, kPerDossier, kPhotoSize, random));
        dossiers.append(dossier);
    }
    return dossiers;
}

// The least work for one dossier: curl -F of the files of each request the run makes (grouped by
// ServerUploadRun::_splitBySize), each followed by the flushed status rewrites of its files, as the run
// records them after each answer. Each half is timed on its own.
bool curlDossier(const std::string &token, const QString &dossier, const std::vector<std::filesystem::path> &files,
    int port, Baseline &baseline)
{
    QList<qint64> sizes;
    for (const auto &file : files)
        sizes.append(qint64(std::filesystem::file_size(file)));
    for (const QList<int> &batch : ServerUploadRun::_splitBySize(sizes)) {
        std::vector<std::string> args{"curl", "-sS", "-f", "-o", "/dev/null", "-H",
            "Authorization: Bearer " + token, "-H", "Accept: application/json", "-F", "site=idf", "-F",
            "dossier=" + dossier.toStdString(), "-F", "upload_id=bench"};
        for (const int index : batch) {
            args.push_back("-F");
            args.push_back("photos=@" + files.at(std::size_t(index)).string() + ";type=image/jpeg");
        }
        args.push_back("http://127.0.0.1:" + std::to_string(port) + "/v1/mobile/photos");
        const std::optional<CurlRun> run = runCurlTimed(args);
        if (!run)
            return false;
        baseline.curlMs += run->totalMs;
        ++baseline.requests;
        QElapsedTimer timer;
        timer.start();
        for (const int index : batch)
            QCoro::waitFor(StorageService::setFileStatus(dossier,
                QString::fromStdString(files.at(std::size_t(index)).filename().string()), UploadStatus::sent));
        baseline.statusMs += double(timer.nsecsElapsed()) / 1e6;
    }
    return true;
}

// The upload client alone, with the same grouping: uploadFilesBatch per request, nothing else.
std::optional<double> clientDossier(const std::string &token, const QString &dossier,
    const std::vector<std::filesystem::path> &files)
{
    QList<qint64> sizes;
    QStringList paths;
    for (const auto &file : files) {
        sizes.append(qint64(std::filesystem::file_size(file)));
        paths.append(QString::fromStdString(file.string()));
    }
    double ms = 0;
    for (const QList<int> &batch : ServerUploadRun::_splitBySize(sizes)) {
        QStringList part;
        for (const int index : batch)
            part.append(paths.at(index));
        QElapsedTimer timer;
        timer.start();
        const HttpResponse response = QCoro::waitFor(PhotosService::uploadFilesBatch(QString::fromStdString(token),
            {{QStringLiteral("dossier"), dossier}, {QStringLiteral("upload_id"), QStringLiteral("bench")}}, part, {},
            true));
        if (!response.isSuccess())
            return std::nullopt;
        ms += double(timer.nsecsElapsed()) / 1e6;
    }
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    IsolatedHome home;
    QCoreApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("server_run_bench"));
    const std::filesystem::path work = home.path().toStdString();
    std::mt19937 random(42);

    const BenchIssuer identity;
    const std::string &token = identity.token();
    const ServerProcess api({ZENTOVA_DEV_SERVER_EXE, "--port", "0", "--issuer", identity.issuer(), "--data-dir",
        (work / "server").string(), "--quiet"});
    if (api.port() < 0) {
        std::fprintf(stderr, "server_run_bench: the API server did not start\n");
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1/v1/mobile").arg(api.port());

    JsonPreferenceStore preferences(QString::fromStdString((work / "preferences.json").string()));
    MemorySecureStore secure;
    FakeWakeLock wakeLock;
    PlatformRegistry platform;
    platform.preferences = &preferences;
    platform.secureStore = &secure;
    platform.wakeLock = &wakeLock;
    AppContext::setPlatform(&platform);
    preferences.setString(PrefKeys::region, QStringLiteral("idf"));
    preferences.setString(PrefKeys::apiUrl, base);
    preferences.setString(PrefKeys::imageResize, QStringLiteral("original"));
    secure.entries = {{SecureStorage::kAccessToken, QString::fromStdString(token)}};
    AuthController auth;
    while (!auth.initialized())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    std::vector<double> runTimes;
    std::vector<double> curlTimes;
    std::vector<double> statusTimes;
    std::vector<double> countTimes;
    std::vector<double> clientTimes;
    std::vector<double> prepareTimes;
    std::vector<double> sendTimes;
    std::vector<double> analyseTimes;
    int requests = 0;
    int curlRequests = 0;
    bool failed = false;
    // One warm-up round, then the measured ones.
    for (int round = 0; round <= kRounds && !failed; ++round) {
        std::vector<std::vector<std::filesystem::path>> files;
        const QStringList dossiers = writeDossiers(round, random, files);
        // Every measurement starts with nothing left to write back: a flushed rewrite would otherwise pay for
        // the photos just written.
        ::sync();
        const QuietStdout quiet;

        auto run = std::make_shared<ServerUploadRun>(ServerUploadRun::Settings{QStringLiteral("idf"),
                                                          base + QStringLiteral("/photos"), QStringLiteral("Wi-Fi"), true},
            QPointer<AuthController>(&auth));
        // Where the run's time goes, by its step.
        QElapsedTimer timer;
        QString step;
        double stepStart = 0;
        std::map<QString, double> steps;
        int batchLines = 0;
        QObject::connect(run.get(), &ServerUploadRun::countersChanged, [&] {
            const QString now = run->counters().step.section(QLatin1Char(' '), 0, 0);
            if (now == step)
                return;
            const double at = double(timer.nsecsElapsed()) / 1e6;
            steps[step] += at - stepStart;
            stepStart = at;
            step = now;
        });
        QObject::connect(run.get(), &ServerUploadRun::logLine, [&batchLines](const QString &line) {
            batchLines += line.startsWith(QStringLiteral("  • Batch ")) ? 1 : 0;
        });
        timer.start();
        const int total = QCoro::waitFor(run->countUnsent(dossiers));
        const double countMs = double(timer.nsecsElapsed()) / 1e6;
        const ServerUploadRun::Outcome outcome = QCoro::waitFor(run->run(dossiers, total));
        const double runMs = double(timer.nsecsElapsed()) / 1e6;
        failed = total != kDossiers * kPerDossier || outcome.sent != total || outcome.failed != 0 || outcome.runError;

        // The same bytes and statuses the least costly way, to dossiers of their own on the same server.
        ::sync();
        Baseline baseline;
        for (int d = 0; d < kDossiers && !failed; ++d)
            failed = !curlDossier(token, QStringLiteral("C%1-D%2").arg(round).arg(d), files.at(std::size_t(d)),
                api.port(), baseline);
        ::sync();
        double clientMs = 0;
        for (int d = 0; d < kDossiers && !failed; ++d) {
            const std::optional<double> ms
                = clientDossier(token, QStringLiteral("U%1-D%2").arg(round).arg(d), files.at(std::size_t(d)));
            failed = !ms;
            clientMs += ms.value_or(0);
        }

        for (const QString &dossier : dossiers)
            QDir(storeRoot() + QLatin1Char('/') + dossier).removeRecursively();
        if (round == 0)
            continue;
        runTimes.push_back(runMs);
        curlTimes.push_back(baseline.curlMs);
        statusTimes.push_back(baseline.statusMs);
        countTimes.push_back(countMs);
        clientTimes.push_back(clientMs);
        prepareTimes.push_back(steps[QStringLiteral("Preparation")]);
        sendTimes.push_back(steps[QStringLiteral("Envoi")]);
        analyseTimes.push_back(steps[QStringLiteral("Analyse")]);
        requests = batchLines;
        curlRequests = baseline.requests;
    }
    if (failed || requests != curlRequests) {
        std::fprintf(stderr, "server_run_bench: an upload failed\n");
        return 1;
    }

    const double runMs = median(runTimes);
    const double curlMs = median(curlTimes);
    const double statusMs = median(statusTimes);
    const double ratio = runMs / (curlMs + statusMs);
    std::printf("ServerUploadRun vs curl -F + status rewrites, %d photos of 1 MiB in %d dossiers (%d requests) to "
                "the development API (own process), median of %d runs\n",
        kDossiers * kPerDossier, kDossiers, requests, kRounds);
    std::printf("  ServerUploadRun    : %8.1f ms  (count of unsent photos + run)\n", runMs);
    std::printf("    of which          count %.1f, preparation %.1f, sending %.1f, answers and statuses %.1f ms\n",
        median(countTimes), median(prepareTimes), median(sendTimes), median(analyseTimes));
    std::printf("  curl -F            : %8.1f ms  (sum of time_total, one process per request)\n", curlMs);
    std::printf("  status rewrites    : %8.1f ms  (%d flushed setFileStatus, after each request its files')\n",
        statusMs, kDossiers * kPerDossier);
    std::printf("  upload client alone: %8.1f ms  (uploadFilesBatch per request, same grouping; for reference)\n",
        median(clientTimes));
    std::printf("  ratio              : %8.2f (goal <= %.1f) %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "MISSED");
    return ratio <= kGoal ? 0 : 1;
}
