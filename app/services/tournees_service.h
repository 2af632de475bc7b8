#pragma once

#include "app/services/http/http_message.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

// A person or a business of a dossier, as the detail screen shows it.
struct ContactInfo {
    std::optional<QString> nom;
    std::optional<QString> ville;
    std::optional<QString> adresse;

    bool operator==(const ContactInfo &) const = default;
};

// One stop (appointment) of the expert's round.
struct DossierStop {
    QString dossier;               // never empty for a kept stop
    QString adresse;               // place and postcode joined by ", "; may be empty
    bool annule = false;           // etat is "ANNULE"
    std::optional<QString> immat;  // trimmed, never empty
    std::optional<QString> etat;   // trimmed and upper-cased, never empty
    std::optional<QDateTime> rdv;  // a zoned instant is held in local time

    bool operator==(const DossierStop &) const = default;
};

// The detail of one dossier, read from its hydrate row. A changed copy is made to change a field.
struct DossierDetail {
    using Json = nlohmann::ordered_json;

    QString dossier; // "" when the row has no "Numero_Mission"
    std::optional<QString> immat;
    std::optional<QString> vehicule;
    std::optional<QString> compagnie;
    std::optional<QDateTime> dateSinistre;
    std::optional<QDateTime> dateEad;
    std::optional<bool> brisDeGlace; // true or none
    std::optional<QString> choc;
    std::optional<QString> lieuExpertise;
    std::optional<QString> montantReparationTtc;
    std::optional<QString> procedureVe;
    QStringList alertes;
    ContactInfo reparateur;
    ContactInfo assure;
    bool absent = false;

    static DossierDetail fromHydrateRow(const Json &row);
    DossierDetail withAbsent(bool value) const;

    bool operator==(const DossierDetail &) const = default;
};

// The client of the organisation's API for the expert's rounds: the stops of the regional office, one
// dossier's detail, a new stop order, a vehicle marked absent. Every failure is an AppException (or one of
// the HTTP client's typed failures) whose message() is the French text; callers show failureText().
//
// It keeps no state but the process-wide row cache: the raw row of each stop of the last list, which a
// dossier opened from that list is read from without a request.
class TourneesService {
public:
    using Json = nlohmann::ordered_json;

    static constexpr std::chrono::milliseconds kDefaultTimeLimit{30000};
    // The time limit of every request of the rounds and dossier screens (tests shorten it).
    static void setTimeLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds timeLimit();

    static QCoro::Task<QList<DossierStop>> fetchTournees(QString accessToken);
    static QCoro::Task<DossierDetail> fetchDossierDetail(QString accessToken, QString dossier);
    static QCoro::Task<> reorderStops(QStringList dossiers, QString accessToken);
    static QCoro::Task<> setAbsent(bool absent, QString accessToken, QString dossier);

    // A sound list answer: the kept stops in the server's order, and the raw row of each by its number.
    struct StopList {
        QList<DossierStop> stops;
        QHash<QString, Json> rows;
    };
    // What fetchTournees makes of a 200 answer's text (UTF-8, trimmed); raises on an unsound answer. It touches
    // no shared state, so that the background worker runs it: a long list takes several frames to read.
    static StopList readStopList(const QByteArray &utf8);
    // Makes `list` the row cache (on the UI thread) and returns its stops.
    static QList<DossierStop> adoptStopList(StopList list);

    // Empties the row cache (tests).
    static void clearRowCache();

    // The parts of a request, shared with the dossier screen's own request.
    static QString _baseUrlOrThrow();
    static HttpFields _ctxQuery();
    // base + path, the path's segments each encoded (a dossier number travels as one segment), then query.
    static QUrl _uri(const QString &base, const QStringList &pathSegments, const HttpFields &query);
    // The headers and the bearer of a request; the trimmed token (raises when blank).
    static HttpRequest _ctxRequest(const QByteArray &method, const QUrl &url, const QString &accessToken);

    // Mapping of hydrate rows.
    static DossierStop _stopFromHydrateRow(const Json &row);
    static std::optional<QString> _asStr(const Json &value);
    static std::optional<QDateTime> _asDate(const Json &value);
    static std::optional<QString> _firstNonEmpty(const QList<std::optional<QString>> &values);
    static QString _joinNonEmpty(const QList<std::optional<QString>> &values, const QString &separator);
    static std::optional<QString> _decodeBufferLike(const Json &value);
    static bool _isNonEmpty(const QString &text);
};
