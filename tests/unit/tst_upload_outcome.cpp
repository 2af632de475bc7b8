// Reading the photo endpoint's answers and the upload failures: failure classes, verdicts, per-file results
// and what a batch answer means for each file.

#include "app/services/photos_service.h"
#include "app/utils/app_exception.h"
#include "app/utils/http_errors.h"
#include "tests/support/isolated_home.h"

#include <QGuiApplication>
#include <QTest>

#include <memory>

// Checks how PhotosService turns server answers, exceptions and rejection reasons into a message
// plus a failure kind, and how it decides which files of a batch were taken. Qt Test pairs the
// slots by name: one ending in _data fills rows, and its namesake runs once per row and fetches
// the columns by name. The service functions are called directly on literal values, so a run needs
// no server. Rows share nothing but the constants below. Exceptions travel in a table column, and
// Qt must know the pointer type as a meta-type before it can store one there.
Q_DECLARE_METATYPE(std::shared_ptr<std::exception>)

namespace {

// The kinds are compared as text together with the message, so renaming either one in the service
// breaks the failure tables. The batch rows further down spell the same values out in full.
const QString R = QStringLiteral("failed_retryable");
const QString A = QStringLiteral("failed_action");

using Json = nlohmann::ordered_json;

} // namespace

class TestUploadOutcome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The status is judged before the body. 401, 403, 404, 408, 422, 429 and the 5xx range have
    // fixed messages; the body matters for a status outside these, where a permission refusal is
    // searched in it. "Permission denied" under 599 therefore stays a server outage, while under
    // 400 it becomes an FTP refusal that needs action.
    void failureFromResponse_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("kind");
        // Most messages are written without accents, but some hold a typographic apostrophe (’).
        // The comparison is exact, so a straight apostrophe in the service would fail these rows.
        const QString session = QStringLiteral("Session expiree ou non autorisee. Reconnectez-vous.");
        QTest::newRow("401") << 401 << "" << session << R;
        QTest::newRow("403 wins over a 550 body") << 403 << "550" << session << R;
        QTest::newRow("404") << 404 << ""
                             << QStringLiteral("Dossier introuvable. Verifiez l’immatriculation.") << A;
        QTest::newRow("408") << 408 << ""
                             << "Serveur trop lent. Reessayez plus tard." << R;
        QTest::newRow("422") << 422 << ""
                             << "Fichier refuse par le serveur (validation)." << A;
        QTest::newRow("429") << 429 << ""
                             << "Trop de requetes. Attendez puis relancez." << R;
        QTest::newRow("500") << 500 << ""
                             << "Serveur indisponible. Reessayez plus tard." << R;
        // 599 is the upper edge of the server range; the 600 row below shows that the next value
        // already gets the generic message.
        QTest::newRow("599 with permission body") << 599 << "Permission denied"
                                                  << "Serveur indisponible. Reessayez plus tard." << R;
        QTest::newRow("400 permission denied any case")
            << 400 << R"({"error":"PERMISSION DENIED"})"
            << "Acces FTP refuse (droits). Contactez le support." << A;
        // The code is found in plain text, so the body need not be JSON for the refusal to be
        // recognised.
        QTest::newRow("400 550") << 400 << "ftp 550"
                                 << "Acces FTP refuse (droits). Contactez le support." << A;
        QTest::newRow("400 plain") << 400 << "bad" << QStringLiteral("Erreur d’envoi (HTTP 400).") << R;
        // The function does not question the caller's verdict: handed a 200, it still builds a
        // failure, the generic one with the status in it.
        QTest::newRow("200 judged a failure")
            << 200 << "" << QStringLiteral("Erreur d’envoi (HTTP 200).") << R;
        QTest::newRow("600") << 600 << "" << QStringLiteral("Erreur d’envoi (HTTP 600).") << R;
    }
    void failureFromResponse()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(QString, kind);
        // The outer parentheses are needed: without them the comma inside the braces would split
        // the macro's arguments.
        QCOMPARE(PhotosService::failureFromResponse(body, status), (UploadFailureInfo{message, kind}));
    }

    // The rows fix an order of precedence. A message that already starts like one of the known
    // user texts is kept as it is; otherwise the exception type chooses the message; then a
    // missing file or a 550 is looked for in the text; whatever is left gets the generic retryable
    // message.
    void failureFromException_data()
    {
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("kind");
        // The text goes through fromUtf8 because of the typographic apostrophe. The helper returns
        // a pointer to the derived class, so each row casts it: a table column accepts a value of
        // its exact declared type. Holding a pointer also keeps the derived type, which a
        // std::exception stored by value would lose.
        const auto app = [](const char *m) { return std::make_shared<AppException>(QString::fromUtf8(m)); };
        QTest::newRow("session expired type")
            << std::shared_ptr<std::exception>(std::make_shared<SessionExpiredException>())
            << "Session expiree ou non autorisee. Reconnectez-vous." << R;
        // The prefix is enough here: a plain AppException is treated as an expired session, and
        // its own wording survives.
        QTest::newRow("session text kept") << std::shared_ptr<std::exception>(app("Session expiree (autre)"))
                                           << "Session expiree (autre)" << R;
        QTest::newRow("dossier not found stays action")
            << std::shared_ptr<std::exception>(app("Dossier introuvable. Verifiez l’immatriculation."))
            << QStringLiteral("Dossier introuvable. Verifiez l’immatriculation.") << A;
        QTest::newRow("ftp refused") << std::shared_ptr<std::exception>(
            app("Acces FTP refuse (droits). Contactez le support."))
                                     << "Acces FTP refuse (droits). Contactez le support." << A;
        QTest::newRow("file refused")
            << std::shared_ptr<std::exception>(app("Fichier refuse: flou")) << "Fichier refuse: flou" << A;
        QTest::newRow("server unavailable stays retryable")
            << std::shared_ptr<std::exception>(app("Serveur indisponible. Reessayez plus tard."))
            << "Serveur indisponible. Reessayez plus tard." << R;
        QTest::newRow("too many requests")
            << std::shared_ptr<std::exception>(app("Trop de requetes. Attendez puis relancez."))
            << "Trop de requetes. Attendez puis relancez." << R;
        // A timeout type would normally give "Delai depasse", but the text starts with "Serveur",
        // so it is kept. The next row has the same type with "60 s", which matches no prefix, and
        // there the type decides.
        QTest::newRow("prefix rows win over the type") << std::shared_ptr<std::exception>(
            std::make_shared<HttpTimeoutException>(QStringLiteral("Serveur muet")))
                                                       << "Serveur muet" << R;
        QTest::newRow("time-out") << std::shared_ptr<std::exception>(
            std::make_shared<HttpTimeoutException>(QStringLiteral("60 s")))
                                  << "Delai depasse. Reessayez plus tard." << R;
        QTest::newRow("socket") << std::shared_ptr<std::exception>(
            std::make_shared<HttpSocketException>(QStringLiteral("Connection refused")))
                                << "Pas de connexion. Verifiez le reseau." << R;
        QTest::newRow("protocol") << std::shared_ptr<std::exception>(
            std::make_shared<HttpProtocolException>(QStringLiteral("bad header")))
                                  << "Erreur reseau. Reessayez plus tard." << R;
        QTest::newRow("generic client error")
            << std::shared_ptr<std::exception>(std::make_shared<HttpClientException>(QStringLiteral("TLS")))
            << QStringLiteral("Erreur d’envoi. Reessayez plus tard.") << R;
        // Unlike "Dossier introuvable", this text is replaced rather than kept, so the local path
        // does not reach the user. Retrying cannot bring the file back, hence the action kind.
        QTest::newRow("missing file")
            << std::shared_ptr<std::exception>(app("Fichier introuvable: /tmp/x.jpg"))
            << "Fichier introuvable. Reprenez la photo." << A;
        // The 550 search also covers exceptions from outside the application's own classes,
        // through their what() text.
        QTest::newRow("550 in a foreign error")
            << std::shared_ptr<std::exception>(std::make_shared<std::runtime_error>("ftp: 550 denied"))
            << "Acces FTP refuse (droits). Contactez le support." << A;
        // This is the text failureFromResponse builds for a plain 400. Passed back in as an
        // exception it loses its status number, while the session, folder and FTP texts come
        // through unchanged.
        QTest::newRow("unexpected status falls through")
            << std::shared_ptr<std::exception>(app("Erreur d’envoi (HTTP 400)."))
            << QStringLiteral("Erreur d’envoi. Reessayez plus tard.") << R;
        QTest::newRow("missing token") << std::shared_ptr<std::exception>(app("Access token manquant"))
                                       << QStringLiteral("Erreur d’envoi. Reessayez plus tard.") << R;
    }
    void failureFromException()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(QString, message);
        QFETCH(QString, kind);
        // The pointer is dereferenced to a base reference, so the function has to find the real
        // class at run time.
        QCOMPARE(PhotosService::failureFromException(*error), (UploadFailureInfo{message, kind}));
    }

    // Covers the overload for a captured exception. "reset" matches no known text, so the network
    // message can come only from the recovered type. make_exception_ptr stores the static type of
    // its argument, which is why the concrete exceptions are passed directly.
    void failureFromExceptionPointerKeepsTheType()
    {
        const auto info = PhotosService::failureFromException(
            std::make_exception_ptr(HttpSocketException(QStringLiteral("reset"))));
        QCOMPARE(info.message, QStringLiteral("Pas de connexion. Verifiez le reseau."));
        const auto expired
            = PhotosService::failureFromException(std::make_exception_ptr(SessionExpiredException()));
        QCOMPARE(expired.message, SessionExpiredException::kText);
        QCOMPARE(failureText(std::make_exception_ptr(SessionExpiredException())),
            QStringLiteral("Session expiree ou non autorisee. Reconnectez-vous."));
    }

    // A missing or blank reason still yields a message and counts as needing action. Permission
    // refusals are looked for before the FTP failure text: "ftp upload failed" alone may be
    // retried, but with 550 in it a retry would meet the same refusal.
    void failureFromReason_data()
    {
        QTest::addColumn<QString>("reason"); // null: absent
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("kind");
        QTest::newRow("absent") << QString() << "Fichier refuse par le serveur." << A;
        QTest::newRow("blank") << "   "
                               << "Fichier refuse par le serveur." << A;
        QTest::newRow("ftp upload failed any case") << "FTP Upload FAILED"
                                                    << "Echec FTP. Reessayez plus tard." << R;
        QTest::newRow("ftp failed with 550") << "ftp upload failed: 550"
                                             << "Acces FTP refuse (droits). Contactez le support." << A;
        QTest::newRow("permission denied") << "Permission Denied"
                                           << "Acces FTP refuse (droits). Contactez le support." << A;
        QTest::newRow("validation") << "Validation: pas un JPEG"
                                    << "Fichier refuse par le serveur (validation)." << A;
        QTest::newRow("422") << "code 422"
                             << "Fichier refuse par le serveur (validation)." << A;
        // An unrecognised reason is shown to the user, trimmed, behind "Fichier refuse: ".
        // failureFromException keeps texts with that prefix, so the detail survives if the message
        // is later thrown.
        QTest::newRow("other, trimmed") << "  photo floue "
                                        << "Fichier refuse: photo floue" << A;
    }
    void failureFromReason()
    {
        QFETCH(QString, reason);
        QFETCH(QString, message);
        QFETCH(QString, kind);
        // A null QString stands for an absent reason. Testing isNull rather than isEmpty lets a
        // present but empty text reach the function as a value.
        const std::optional<QString> r = reason.isNull() ? std::nullopt : std::optional<QString>(reason);
        QCOMPARE(PhotosService::failureFromReason(r), (UploadFailureInfo{message, kind}));
    }

    // A status outside 2xx is never a success. Within 2xx, a blank body or JSON without a results
    // list counts as taken, and text that is not JSON does not. With a list, a count readable as
    // an integer decides; without one, the entries do, and a single rejection fails the whole
    // answer.
    void summarizeUploadBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("taken");
        QTest::newRow("200 one rejected")
            << R"({"results":[{"filename":"a","accepted":true},{"filename":"b","accepted":false}]})" << 200
            << false;
        // A captive portal's login page, or any other text that is not JSON, says nothing of the file.
        QTest::newRow("200 not JSON") << "OK" << 200 << false;
        QTest::newRow("200 HTML page")
            << "<!DOCTYPE html><html><body>Connexion Wi-Fi</body></html>" << 200 << false;
        QTest::newRow("200 empty body") << "" << 200 << true;
        QTest::newRow("200 blank body") << " \r\n " << 200 << true;
        QTest::newRow("200 JSON text") << R"("ok")" << 200 << true;
        // The count is not matched against the list: 3 with one entry is still a success, because
        // it is above zero.
        QTest::newRow("201 all accepted, count 3")
            << R"({"accepted":3,"results":[{"accepted":true}]})" << 201 << true;
        QTest::newRow("422 never") << R"({"accepted":1,"results":[{"accepted":true}]})" << 422 << false;
        // An empty list without a count proves nothing was kept, so it fails; the next row has the
        // same list, and the count "2", sent as text, turns it into a success.
        QTest::newRow("200 empty results, no count") << R"({"results":[]})" << 200 << false;
        QTest::newRow("200 empty results, count text") << R"({"results":[],"accepted":"2"})" << 200 << true;
        // The count outranks the entries: 0 fails the answer although the one entry says accepted.
        // In the next row "x" gives no integer, so the entry decides again.
        QTest::newRow("200 count 0 overrides kept")
            << R"({"results":[{"accepted":true}],"accepted":0})" << 200 << false;
        QTest::newRow("200 count not numeric: kept")
            << R"({"results":[{"accepted":true}],"accepted":"x"})" << 200 << true;
        // Only the JSON boolean true means accepted; the text "true" does not.
        QTest::newRow("accepted \"true\" is a rejection")
            << R"({"results":[{"accepted":"true"}]})" << 200 << false;
        QTest::newRow("non-object entries skipped")
            << R"({"results":[1,"x",{"accepted":true}]})" << 200 << true;
        // An object under results is treated as if there were no list, so the false inside it is
        // not read.
        QTest::newRow("results not a list") << R"({"results":{"accepted":false}})" << 200 << true;
        QTest::newRow("500 all accepted") << R"({"results":[{"accepted":true}]})" << 500 << false;
        QTest::newRow("JSON list") << R"([{"accepted":false}])" << 204 << true;
    }
    void summarizeUploadBody()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(bool, taken);
        QCOMPARE(PhotosService::_summarizeUploadBody(body, status).ok, taken);
    }

    // The header names no charset, so the body has to be read as UTF-8. The é is two bytes there,
    // and a Latin-1 reading would turn it into two characters. The verdict alone would not show
    // this, hence the second check on the file name.
    void summarizeDecodesDeclaredCharset()
    {
        HttpResponse response;
        response.statusCode = 200;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = QStringLiteral(R"({"results":[{"filename":"é.jpg","accepted":true}]})").toUtf8();
        QVERIFY(PhotosService::summarizeUploadResponse(response).ok);
        // value(0) gives a default item when the list is empty, so a failed parse shows up as a
        // mismatch instead of an out-of-range access.
        QCOMPARE(
            PhotosService::parseUploadResults(response.text()).value(0).filename, QStringLiteral("é.jpg"));
    }

    // Reals are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Text must hold a whole number:
    // "1.5" is refused although the real 1.5 would be cut. A boolean is not taken as 0 or 1.
    void asInt_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("value");
        QTest::newRow("integer") << "7" << true << qint64(7);
        QTest::newRow("negative") << "-3" << true << qint64(-3);
        QTest::newRow("real truncated") << "2.9" << true << qint64(2);
        QTest::newRow("negative real towards zero") << "-2.9" << true << qint64(-2);
        // Converting an out-of-range real to an integer is undefined in C++, so the function has
        // to clamp before it casts.
        QTest::newRow("huge real saturates") << "1e300" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("text") << "\"12\"" << true << qint64(12);
        QTest::newRow("text with sign") << "\"+4\"" << true << qint64(4);
        QTest::newRow("text not a number") << "\"1.5\"" << false << qint64(0);
        QTest::newRow("bool") << "true" << false << qint64(0);
        QTest::newRow("null") << "null" << false << qint64(0);
        QTest::newRow("list") << "[1]" << false << qint64(0);
    }
    void asInt()
    {
        QFETCH(QString, json);
        QFETCH(bool, present);
        QFETCH(qint64, value);
        // Json::parse throws on malformed input, so each row must be valid JSON; the text rows
        // therefore carry their own escaped quotes.
        const std::optional<qint64> result = PhotosService::_asInt(Json::parse(json.toStdString()));
        QCOMPARE(result.has_value(), present);
        // An empty optional must not be dereferenced. The zeros in the absent rows are only filler
        // and are not compared.
        if (present)
            QCOMPARE(*result, value);
    }

    // Unusable bodies give an empty list rather than an error, so a caller cannot tell "not JSON"
    // from "no results" by this function alone.
    void parseUploadResults_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QList<UploadItem>>("items");
        QTest::newRow("blank") << "  " << QList<UploadItem>{};
        QTest::newRow("not JSON") << "<html>" << QList<UploadItem>{};
        QTest::newRow("JSON list") << R"([{"filename":"a","accepted":true}])" << QList<UploadItem>{};
        QTest::newRow("no results") << R"({"ok":true})" << QList<UploadItem>{};
        // Four entries give three items. The bare 7 is skipped; " a.jpg " is trimmed and its blank
        // reason dropped; the second object has no name and its accepted value 1 counts as a
        // rejection; the numeric name 12 becomes the text "12".
        QTest::newRow("entries") << R"({"results":[{"filename":" a.jpg ","accepted":true,"reason":"  "},
                                      7, {"accepted":1,"reason":" flou "}, {"filename":12,"accepted":false}]})"
                                 << QList<UploadItem>{{"a.jpg", true, std::nullopt},
                                        {"", false, QStringLiteral("flou")}, {"12", false, std::nullopt}};
    }
    void parseUploadResults()
    {
        QFETCH(QString, body);
        QFETCH(QList<UploadItem>, items);
        QCOMPARE(PhotosService::parseUploadResults(body), items);
    }

    // A batch failure and per-file results exclude each other: when the whole answer is unusable,
    // the file list stays empty. Otherwise each distinct name gets one line, in the order sent.
    void batchOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("batchFailure"); // status:message, empty: none
        QTest::addColumn<QStringList>("perFile"); // name=sent or name=status:message
        const QStringList names{"a.jpg", "b.jpg", "c.jpg"};
        const QStringList allSent{"a.jpg=sent", "b.jpg=sent", "c.jpg=sent"};
        const QString none = QStringLiteral("failed_retryable:Pas de resultat serveur.");
        const QStringList noneSent{"a.jpg=" + none, "b.jpg=" + none, "c.jpg=" + none};
        // The body is ignored once the status fails, even though it reports a.jpg as accepted.
        QTest::newRow("503 fails the batch")
            << 503 << R"({"results":[{"filename":"a.jpg","accepted":true}]})"
            << "failed_retryable:Serveur indisponible. Reessayez plus tard." << QStringList{};
        QTest::newRow("2xx empty body: all sent") << 200 << ""
                                                  << "" << allSent;
        QTest::newRow("2xx JSON without results: all sent") << 201 << R"({"ok":true})"
                                                            << "" << allSent;
        QTest::newRow("2xx JSON list: all sent") << 200 << "[]"
                                                 << "" << allSent;
        // A 2xx status is not enough. A login page from a Wi-Fi portal also answers 200, and
        // marking the files as sent would lose them, so text that is not JSON makes the whole
        // batch retryable.
        QTest::newRow("2xx HTML page fails the batch")
            << 200
            << "<html><head><title>Portail captif</title></head><body>Acceptez les conditions</body></html>"
            << QStringLiteral("failed_retryable:Réponse serveur invalide.") << QStringList{};
        QTest::newRow("2xx plain text fails the batch")
            << 204 << "OK" << QStringLiteral("failed_retryable:Réponse serveur invalide.") << QStringList{};
        // Four files went (a.jpg twice): a count below four leaves unknown which were kept.
        QTest::newRow("empty results, none accepted") << 200 << R"({"results":[],"accepted":0})"
                                                      << "" << noneSent;
        QTest::newRow("no results, fewer accepted") << 200 << R"({"accepted":3})"
                                                    << "" << noneSent;
        // An entry that is not an object counts as no result, so this list is handled like an
        // empty one, and the count "1" is read from text.
        QTest::newRow("no object results, count as text") << 200 << R"({"results":[7],"accepted":"1"})"
                                                          << "" << noneSent;
        // The count is compared with the names sent, duplicates included: 4 equals four, so all
        // are sent. With 3, as above, nothing says which file is missing, and each one is marked
        // for retry.
        QTest::newRow("no results, every file accepted") << 200 << R"({"results":[],"accepted":4})"
                                                         << "" << allSent;
        // A count that cannot be read is treated as absent, so nothing contradicts the 2xx status.
        QTest::newRow("no results, count not numeric") << 200 << R"({"results":[],"accepted":"x"})"
                                                       << "" << allSent;
        // The first entry for a name wins, so the later rejection of a.jpg is ignored. Names that
        // were not sent, and empty ones, are dropped. The 550 reason of b.jpg gets the same
        // message as in failureFromReason, and c.jpg, which the server does not mention, becomes
        // retryable.
        QTest::newRow("mixed, missing, stranger and duplicate")
            << 200
            << R"({"results":[{"filename":"a.jpg","accepted":true},{"filename":"b.jpg","accepted":false,"reason":"550 denied"},
                   {"filename":"zzz.jpg","accepted":true},{"filename":"a.jpg","accepted":false},{"filename":"","accepted":true}]})"
            << ""
            << QStringList{"a.jpg=sent",
                   "b.jpg=failed_action:Acces FTP refuse (droits). Contactez le support.",
                   "c.jpg=failed_retryable:Pas de resultat serveur."};
    }
    void batchOutcome()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, batchFailure);
        QFETCH(QStringList, perFile);
        // a.jpg is sent twice on purpose: the count rows need four names, while the expected lists
        // hold three lines.
        const BatchOutcome outcome
            = PhotosService::batchOutcome(status, body, {"a.jpg", "b.jpg", "c.jpg", "a.jpg"});
        QCOMPARE(outcome.batchFailure.has_value(), !batchFailure.isEmpty());
        if (outcome.batchFailure)
            QCOMPARE(outcome.batchFailure->status + QLatin1Char(':') + outcome.batchFailure->message,
                batchFailure);
        // The outcome is flattened into text, so one list comparison covers names, order, kinds
        // and messages. The failure fields are read only for files that were not sent.
        QStringList seen;
        for (const auto &file : outcome.files)
            seen.append(file.name + QLatin1Char('=')
                + (file.sent ? QStringLiteral("sent")
                             : file.failure.status + QLatin1Char(':') + file.failure.message));
        QCOMPARE(seen, perFile);
    }

    // Entries are read in order until one decides. A 550 or a permission refusal means no retry,
    // "ftp upload failed" without either means retry, and other reasons decide nothing. If no
    // entry decides, the body is not retryable.
    void retryableBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("blank") << " " << false;
        QTest::newRow("not an object") << R"([{"reason":"ftp upload failed"}])" << false;
        QTest::newRow("ftp upload failed any case")
            << R"({"results":[{"accepted":false,"reason":"FTP upload FAILED"}]})" << true;
        QTest::newRow("also 550") << R"({"results":[{"accepted":false,"reason":"ftp upload failed: 550"}]})"
                                  << false;
        QTest::newRow("also permission denied")
            << R"({"results":[{"reason":"ftp upload failed, Permission denied"}]})" << false;
        // The accepted entry is passed over, otherwise its 550 would have stopped the search with
        // false. The second entry has no accepted field and is still examined.
        QTest::newRow("accepted entries skipped")
            << R"({"results":[{"accepted":true,"reason":"550"},{"reason":"ftp upload failed"}]})" << true;
        // "x" decides nothing, "550" ends the search with false, and the retryable third entry is
        // not reached.
        QTest::newRow("first deciding entry stops")
            << R"({"results":[{"reason":"x"},{"reason":"550"},{"reason":"ftp upload failed"}]})" << false;
        QTest::newRow("no deciding entry") << R"({"results":[{"reason":"flou"}]})" << false;
    }
    void retryableBody()
    {
        QFETCH(QString, body);
        QFETCH(bool, retryable);
        QCOMPARE(PhotosService::_isRetryableBody(body), retryable);
    }

    // 200 characters is the threshold, and the first two rows sit on either side of it.
    void looksLikeBase64_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("yes");
        QTest::newRow("short") << QString(199, QLatin1Char('A')) << false;
        QTest::newRow("one block") << QString(200, QLatin1Char('A')) << true;
        // Line breaks must not end the run: the longest unbroken piece is 150 characters, too
        // short alone, but 150 + 4 + 60 gives 214.
        QTest::newRow("with line breaks and padding")
            << QString(150, QLatin1Char('b')) + "\n+/==\n" + QString(60, QLatin1Char('9')) << true;
        // The braces are not Base64 characters, so length cannot trigger this row; the data URI
        // prefix alone does.
        QTest::newRow("data uri") << "{\"x\":\"data:image/png;" + QString(250, QLatin1Char('{')) << true;
        // Longer than 200 characters, but spaces do not count as Base64, so a padded JSON answer
        // is not mistaken for image data.
        QTest::newRow("json") << "{\"results\":[" + QString(250, QLatin1Char(' ')) + "]}" << false;
    }
    void looksLikeBase64()
    {
        QFETCH(QString, text);
        QFETCH(bool, yes);
        QCOMPARE(PhotosService::_looksLikeBase64(text), yes);
    }

    // The photos segment is added once, with or without a trailing slash on the base, and a path
    // that already ends in it is left alone, its own slash included.
    void endpoint_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("/v1/mobile") << "https://h/v1/mobile"
                                    << "https://h/v1/mobile/photos";
        QTest::newRow("/v1/mobile/") << "https://h/v1/mobile/"
                                     << "https://h/v1/mobile/photos";
        QTest::newRow("already photos") << "https://h/v1/mobile/photos"
                                        << "https://h/v1/mobile/photos";
        QTest::newRow("photos/ kept as is") << "https://h/v1/mobile/photos/"
                                            << "https://h/v1/mobile/photos/";
        QTest::newRow("no path") << "https://h"
                                 << "https://h/photos";
        QTest::newRow("root") << "https://h/"
                              << "https://h/photos";
        // The segment goes into the path, before the query; appending it to the whole text would
        // give "?k=1/photos".
        QTest::newRow("query kept") << "https://h/api?k=1"
                                    << "https://h/api/photos?k=1";
    }
    void endpoint()
    {
        QFETCH(QString, base);
        QFETCH(QString, endpoint);
        QCOMPARE(PhotosService::_ensurePhotosEndpoint(QUrl(base)).toString(), endpoint);
        // This check does not depend on the row and repeats with the same input: outer blanks and
        // the final slash are both removed.
        QCOMPARE(
            PhotosService::_normalizeBase(QStringLiteral(" https://h/v1/ ")), QStringLiteral("https://h/v1"));
    }
};

// The class is defined in a source file, so the moc output is included after it, where the full
// definition is visible. Without that include the meta-object code would be missing and the test
// would not link.
ZENTOVA_TEST_MAIN(TestUploadOutcome)
#include "tst_upload_outcome.moc"
