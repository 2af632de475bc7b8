#pragma once

#include "app/services/http/http_message.h"
#include "app/utils/app_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

// The expert must sign in again: the API keeps refusing the token and no refresh helps. Every upload path
// recognises it by its type and stops.
class SessionExpiredException : public std::exception {
public:
    static inline const QString kText = QStringLiteral("Session expiree ou non autorisee. Reconnectez-vous.");

    const QString &message() const { return kText; }
    // Always the fixed text, without the "Exception: " prefix of general failures.
    QString text() const { return kText; }
    const char *what() const noexcept override;

    // Whether a caught failure is an expired session.
    static bool matches(const std::exception_ptr &failure);
};

// A request given up because the process is stopping (PhotosService::abortRequests): whether the server
// kept its files is unknown, so no photo status may be written from it.
class UploadAbortedException : public AppException {
public:
    UploadAbortedException();
    static bool matches(const std::exception_ptr &failure);
};

// The upload status vocabulary of a photo; no status means pending.
namespace UploadStatus {
inline const QString sent = QStringLiteral("sent");
inline const QString failedRetryable = QStringLiteral("failed_retryable");
inline const QString failedAction = QStringLiteral("failed_action");
} // namespace UploadStatus

// A classified upload failure: the French message for the expert and the photo's new status.
struct UploadFailureInfo {
    QString message;
    QString status;

    bool operator==(const UploadFailureInfo &) const = default;
};

// One per-file result of an answer.
struct UploadItem {
    QString filename;
    bool accepted = false;
    std::optional<QString> reason;

    bool operator==(const UploadItem &) const = default;
};

// The verdict on a whole single-file answer.
struct UploadSummary {
    bool ok = false;
};

// What a batch answer means for each file of the batch.
struct BatchOutcome {
    struct File {
        QString name; // as sent
        bool sent = false;
        UploadFailureInfo failure; // when not sent
    };
    // Set when the answer fails the batch as a whole: no per-file status comes from it.
    std::optional<UploadFailureInfo> batchFailure;
    QList<File> files; // one per distinct name of the batch, in batch order
};

// The one client of the API's photo endpoint, and the reading of its answers. Configuration, tokens and
// files are read afresh at every call; the only shared state is the jitter's random generator.
class PhotosService {
public:
    using TokenRefresh = std::function<QCoro::Task<std::optional<QString>>()>;
    using Fields = QList<std::pair<QString, QString>>;

    struct Config {
        QUrl endpoint;
        QString plaque;
    };

    // Durations the tests shorten: the pauses between attempts are multiplied by pauseScale (the log
    // still shows the nominal pause), and responseLimit bounds the wait for the status line and headers.
    struct Timing {
        double pauseScale = 1.0;
        std::chrono::milliseconds responseLimit{60000};
    };
    static void setTiming(Timing timing);
    static Timing timing();

    static constexpr int kMaxAttempts = 6;
    static constexpr int kMaxRefreshes = 2;

    // Ends the requests in flight and the pauses between attempts with UploadAbortedException, and makes
    // every later attempt end the same way until allowRequests(). An answer already complete is kept.
    static void abortRequests();
    static void allowRequests();
    static bool requestsAborted();

    // --- Sending ---
    static QCoro::Task<HttpResponse> uploadFile(
        QString accessToken, Fields fields, QString file, TokenRefresh onRefresh, bool retry);
    static QCoro::Task<HttpResponse> uploadFilesBatch(
        QString accessToken, Fields fields, QStringList files, TokenRefresh onRefresh, bool retry);

    static Config _loadConfig();
    static QString _normalizeBase(const QString &text);
    static QUrl _ensurePhotosEndpoint(const QUrl &uri);
    static QCoro::Task<HttpResponse> _uploadOnce(QString token, Config config, Fields fields, QString file);
    static QCoro::Task<HttpResponse> _uploadBatchOnce(
        QString token, Config config, Fields fields, QStringList files);
    static bool _isRetryableBody(const QString &body);
    static bool _looksLikeBase64(const QString &text);
    static QString _shortPath(const QString &path);
    static void _log(const QString &text);

    // --- Reading answers and failures ---
    static UploadFailureInfo failureFromResponse(const QString &body, int status);
    static UploadFailureInfo failureFromException(const std::exception_ptr &error);
    static UploadFailureInfo failureFromException(const std::exception &error);
    static UploadFailureInfo failureFromReason(const std::optional<QString> &reason);
    static bool _containsFtpPermissionDenied(const QString &text);
    static UploadSummary summarizeUploadResponse(const HttpResponse &response);
    static UploadSummary _summarizeUploadBody(const QString &body, int status);
    static UploadSummary _summarizeResults(const nlohmann::ordered_json &answer, int status);
    static std::optional<qint64> _asInt(const nlohmann::ordered_json &value);
    static QList<UploadItem> parseUploadResults(const QString &body);
    // The rule every batch sender follows, for the names of the batch's files as sent.
    static BatchOutcome batchOutcome(int status, const QString &body, const QStringList &sentNames);
    // The grouping every batch sender follows: batches as lists of indexes into `sizes`, in order; a batch
    // closes before a file that would take its total beyond `limit`, and a file above the limit travels alone.
    // A negative size (a file that could not be examined) counts as 0.
    static QList<QList<int>> splitBySize(const QList<qint64> &sizes, qint64 limit);

private:
    // The retry loop shared by both operations; `once` sends one request with the given token.
    static QCoro::Task<HttpResponse> sendWithRetries(QString accessToken, bool retry, QString attemptLabel,
        QString finalFailure, TokenRefresh onRefresh,
        std::function<QCoro::Task<HttpResponse>(QString token, Config config)> once);
    static int pauseMs(int attempt, bool longer);
};
