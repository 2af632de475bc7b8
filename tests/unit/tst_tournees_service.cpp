// The rounds client against servers on 127.0.0.1: the mapping of hydrate rows, the requests it sends
// (path, query, headers, bodies), every failure text, the row cache, time limits and redirects.

#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/services/tournees_service.h"
#include "app/utils/app_exception.h"
#include "app/utils/http_errors.h"
#include "app/utils/log.h"
#include "platform/platform_registry.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/wait_task.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <time.h>

using Json = TourneesService::Json;
using Answer = ScriptedHttpServer::Answer;

// QTest data columns store values by metatype, and several tables below use std::optional<QString>
// as the expected value. The macro has to stand at global scope, outside the anonymous namespace,
// and before the first addColumn that names the type.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The word SECRET inside the token is what cleanup() searches for in the captured log lines. A
// token without that word would leave the check passing whatever is logged.
const QString kToken = QStringLiteral("tok-SECRET-4711");

// The defaults describe an ordinary JSON answer with status 200, so a test spells out only what it
// varies. The returned value is usually appended to the script of the current server.
Answer answer(QByteArray body, int status = 200, QByteArray contentType = "application/json")
{
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

// Present text is put in quotes and a missing value becomes ∅, so an empty string shows as "" and
// cannot be mistaken for no value. Several mapping rules below differ in just that point.
QString show(const std::optional<QString> &text)
{
    return text ? QLatin1Char('"') + *text + QLatin1Char('"') : "∅";
}

// A date that carries the right clock fields but is not in local time gets a suffix. It then
// differs from the expected text, so the date tables check the time spec along with the fields.
QString show(const std::optional<QDateTime> &date)
{
    if (!date)
        return QStringLiteral("∅");
    // The fields the screens read, and whether they are local fields.
    return date->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        + (date->timeSpec() == Qt::LocalTime ? QString() : QStringLiteral(" (not local)"));
}

QString show(const ContactInfo &c)
{
    return QStringLiteral("{nom %1, ville %2, adresse %3}").arg(show(c.nom), show(c.ville), show(c.adresse));
}

// Each field takes its own line under a fixed label, and the expected texts in
// detailFromRow_data() must follow the same order. Alerts are joined with a bar, and brisDeGlace
// prints as a number when set and as ∅ when absent.
QString show(const DossierDetail &d)
{
    return QStringList{QStringLiteral("dossier ") + d.dossier, QStringLiteral("immat ") + show(d.immat),
        QStringLiteral("vehicule ") + show(d.vehicule), QStringLiteral("compagnie ") + show(d.compagnie),
        QStringLiteral("dateSinistre ") + show(d.dateSinistre), QStringLiteral("dateEad ") + show(d.dateEad),
        QStringLiteral("brisDeGlace ") + (d.brisDeGlace ? QString::number(*d.brisDeGlace) : "∅"),
        QStringLiteral("choc ") + show(d.choc), QStringLiteral("lieuExpertise ") + show(d.lieuExpertise),
        QStringLiteral("montant ") + show(d.montantReparationTtc),
        QStringLiteral("procedureVe ") + show(d.procedureVe),
        QStringLiteral("alertes ") + d.alertes.join(QLatin1Char('|')),
        QStringLiteral("reparateur ") + show(d.reparateur), QStringLiteral("assure ") + show(d.assure),
        QStringLiteral("absent ") + QString::number(d.absent)}
        .join(QLatin1Char('\n'));
}

QString show(const DossierStop &s)
{
    return QStringLiteral("%1 | %2 | annule %3 | immat %4 | etat %5 | rdv %6")
        .arg(s.dossier, s.adresse, QString::number(s.annule), show(s.immat), show(s.etat), show(s.rdv));
}

// The failure's type and message, or "<no failure>".
template <typename T> QString failureOf(QCoro::Task<T> task)
{
    // Redirects and time limits get a prefix, so a test can tell them from another failure with
    // similar wording. An exception outside these three types is not turned into text and leaves
    // this function. The task's result is dropped, since callers ask only how it failed.
    try {
        waitTask(std::move(task));
    } catch (const HttpRedirectException &e) {
        return QStringLiteral("redirect: ") + e.message();
    } catch (const HttpTimeoutException &e) {
        return QStringLiteral("timeout: ") + e.message();
    } catch (const AppException &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// Obtains the expected wording by feeding the same text to the JSON library the service uses, so
// the tables do not fix the library's phrasing. If the text parses after all, its dump is
// returned, which shows up as a mismatch in the comparison.
QString parserMessage(const char *text)
{
    try {
        const Json parsed = Json::parse(text);
        return QString::fromStdString(parsed.dump());
    } catch (const Json::parse_error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// A cpp-httplib server on its own thread, for what the scripted server cannot answer (redirects) or
// cannot show (repeated headers).
class ThreadedServer {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // Routes are registered first, then the port is bound, and only then does the thread start
    // listening. Binding on the caller's thread means base() already knows the port when the
    // constructor returns.
    explicit ThreadedServer(Handler handler)
        : m_handler(std::move(handler))
    {
        // The hit is counted before the handler runs, so a request counts whatever the handler
        // does with it. This code runs on the server's side, hence the atomic counter.
        const auto serve = [this](const httplib::Request &request, httplib::Response &response) {
            ++hits;
            m_handler(request, response);
        };
        m_server.Get(".*", serve);
        m_server.Post(".*", serve);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the listen loop is up, so a test may send at once and the stop() in the
        // destructor meets a running server.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes listen_after_bind() return, and the join then waits for the thread that uses
    // m_server and m_handler. Destroying a std::thread that is still joinable would end the
    // process. Locals captured by reference in a handler must be declared before the server, so
    // that they outlive this join.
    ~ThreadedServer()
    {
        m_server.stop();
        m_thread.join();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    std::atomic<int> hits{0};

private:
    Handler m_handler;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace

// The service is called through static functions and keeps its row cache and time limit between
// calls, so the fixture resets them before each test function and each data row. The platform, the
// preferences object and the log sink are set up once for the whole run.
class TestTourneesService : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    // The registry receives a plain pointer to m_prefs, and the application context a pointer to
    // the registry. Both therefore live as members for as long as the tests run.
    PlatformRegistry m_platform;
    std::unique_ptr<ScriptedHttpServer> m_server;
    QStringList m_log;
    // The sink's callback appends to m_log through this. Being declared after m_log, it is
    // destroyed first, so no line can arrive for a list that is already gone.
    std::unique_ptr<ScopedLogSink> m_sink;

    // Runs the list request to its end and returns the stops. A failure comes out as an exception,
    // so tests that expect one use failureOf() instead.
    QList<DossierStop> fetch() { return waitTask(TourneesService::fetchTournees(kToken)); }

    // Wraps a JSON array in the envelope of a successful list. Answers are appended to the script,
    // so calling this twice prepares two successive lists.
    void serveRows(const QByteArray &rows)
    {
        m_server->script.append(answer(R"({"ok":true,"rows":)" + rows + "}"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A fixed zone with summer time, so that zoned instants land on known local fields.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // tzset() makes the C library read the TZ value just set. In this notation CET-1 means one
        // hour ahead of UTC, and summer time adds another hour from the last Sunday of March to
        // the last Sunday of October. 15 March 2024 is thus still UTC+1, while 1 July is UTC+2.
        tzset();
        m_platform.preferences = &m_prefs;
        AppContext::setPlatform(&m_platform);
        m_sink = std::make_unique<ScopedLogSink>([this](const QString &line) { m_log.append(line); });
    }

    void init()
    {
        // The server comes first because the api_url stored below is built from its address. The
        // /v1/mobile part reappears in the request paths that the tests expect.
        m_server = std::make_unique<ScriptedHttpServer>();
        m_prefs.values.clear();
        m_prefs.setString(PrefKeys::apiUrl, m_server->base() + QStringLiteral("/v1/mobile"));
        // Rows left from an earlier test would answer a detail request without contacting the
        // server, and the request counts would then be wrong.
        TourneesService::clearRowCache();
        // timeLimit() lowers the limit to 300 ms. Without this reset, later tests would run under
        // that short limit as well.
        TourneesService::setTimeLimit(TourneesService::kDefaultTimeLimit);
        m_log.clear();
    }

    // Runs after each data row, so every exchange in this class is also checked for the token
    // leaking into the log. The offending line is printed on failure.
    void cleanup()
    {
        for (const QString &line : std::as_const(m_log))
            QVERIFY2(!line.contains(QStringLiteral("SECRET")), qPrintable(line));
        m_server.reset();
    }

    void stopFromRow_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("expected");

        const auto row
            = [](const char *name, QByteArray r, QString expected) { QTest::newRow(name) << r << expected; };
        // The expected text has the layout of show(DossierStop): number, address, cancelled flag,
        // plate, state, appointment. The blanks around 42 are trimmed, and the empty second field
        // means that no address part was found.
        row("number from padded mission only", R"({"mission":" 42 "})",
            "42 |  | annule 0 | immat ∅ | etat ∅ | rdv ∅");
        // For the number, blank text counts as missing and the search moves to the next key. Here
        // numero_mission is reached before dossier, so N1 is taken and D is not.
        row("blank Numero_Mission falls through",
            R"({"Numero_Mission":"  ","numero_mission":"N1","dossier":"D"})",
            "N1 |  | annule 0 | immat ∅ | etat ∅ | rdv ∅");
        row("integer number", R"({"Numero_Mission":123456})",
            "123456 |  | annule 0 | immat ∅ | etat ∅ | rdv ∅");
        row("dossier key", R"({"dossier":" D7","NumeroMission":"Z"})",
            "D7 |  | annule 0 | immat ∅ | etat ∅ | rdv ∅");
        // An empty mission is passed over just like a blank one, which leaves NumeroMission as the
        // source.
        row("NumeroMission last", R"({"mission":"","NumeroMission":"Z9"})",
            "Z9 |  | annule 0 | immat ∅ | etat ∅ | rdv ∅");
        // The plate follows another rule than the number: an Immat that is present ends the search
        // even when empty, and immat is not consulted. The stop then has no plate at all, hence ∅
        // rather than an empty quoted text.
        row("empty Immat wins over immat", R"({"mission":"1","Immat":"","immat":"AB-123-CD"})",
            "1 |  | annule 0 | immat ∅ | etat ∅ | rdv ∅");
        row("null Immat falls to immat", R"({"mission":"1","Immat":null,"immat":" AB-123-CD "})",
            R"(1 |  | annule 0 | immat "AB-123-CD" | etat ∅ | rdv ∅)");
        // The state is trimmed and put in upper case before it is compared, so " annule " becomes
        // ANNULE and sets the cancelled flag.
        row("cancelled by code_etat", R"({"mission":"1","code_etat":" annule "})",
            R"(1 |  | annule 1 | immat ∅ | etat "ANNULE" | rdv ∅)");
        // The first state key decides alone. The ANNULE under code_etat neither replaces TERMINE
        // nor marks the stop as cancelled.
        row("Code_Etat first", R"({"mission":"1","Code_Etat":"termine","code_etat":"ANNULE"})",
            R"(1 |  | annule 0 | immat ∅ | etat "TERMINE" | rdv ∅)");
        // A date key counts only when its value can be read. "demain" is text but no date, so the
        // search goes on to rdv_expertise.
        row("unreadable date falls through",
            R"({"mission":"1","DateRDV_Expertise":"demain","rdv_expertise":"2024-03-15T09:30:00"})",
            "1 |  | annule 0 | immat ∅ | etat ∅ | rdv 2024-03-15 09:30:00.000");
        row("third date key",
            R"({"mission":"1","DateRDV_Expertise":null,"rdv_expertise":" ","date_rdv_expertise":"2024-03-15 14:05"})",
            "1 |  | annule 0 | immat ∅ | etat ∅ | rdv 2024-03-15 14:05:00.000");
        // In March the zone is one hour ahead of UTC, so 08:30Z becomes 09:30 local time.
        row("UTC instant in local time", R"({"mission":"1","DateRDV_Expertise":"2024-03-15T08:30:00Z"})",
            "1 |  | annule 0 | immat ∅ | etat ∅ | rdv 2024-03-15 09:30:00.000");
        // 23:30 at offset -02:00 is 01:30 UTC on 2 July. Summer time adds two hours, giving 03:30
        // on 2 July, a day later than the text says. A mapping that ignored the offset would put
        // the stop on the wrong day.
        row("offset moves the local day",
            R"({"mission":"1","DateRDV_Expertise":"2024-07-01T23:30:00-02:00"})",
            "1 |  | annule 0 | immat ∅ | etat ∅ | rdv 2024-07-02 03:30:00.000");
        // The address is the trimmed place, a comma and the trimmed postcode. With both spellings
        // present, nom goes before Nom and code_postal before cp.
        row("place and postcode",
            R"({"mission":"1","nom":" Garage Martin ","code_postal":" 69002 ","Nom":"x","cp":"y"})",
            "1 | Garage Martin, 69002 | annule 0 | immat ∅ | etat ∅ | rdv ∅");
        // A null nom passes on to Nom, and the numeric postcode 75001 is turned into text before
        // it is joined.
        row("fall-back place keys", R"({"mission":"1","nom":null,"Nom":"Quai","cp":75001})",
            "1 | Quai, 75001 | annule 0 | immat ∅ | etat ∅ | rdv ∅");
        // An empty nom still ends the search for a place, as with the plate. The empty part is
        // then left out of the join, so the address is "75001" with no leading comma.
        row("empty nom wins over Nom", R"({"mission":"1","nom":"","Nom":"ignored","code_postal":"75001"})",
            "1 | 75001 | annule 0 | immat ∅ | etat ∅ | rdv ∅");
    }

    void stopFromRow()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, expected);
        QCOMPARE(show(TourneesService::_stopFromHydrateRow(Json::parse(row.toStdString()))), expected);
    }

    void asDate_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");

        // Without a time the result is local midnight, not midnight UTC, which would show as 01:00
        // here.
        QTest::newRow("date alone") << QByteArray(R"("2024-03-15")") << "2024-03-15 00:00:00.000";
        QTest::newRow("trimmed, blank separator")
            << QByteArray(R"(" 2024-03-15 09:30 ")") << "2024-03-15 09:30:00.000";
        // Digits beyond the millisecond are cut: .1234 is read as 123 ms.
        QTest::newRow("fraction") << QByteArray(R"("2024-03-15T09:30:05.1234")") << "2024-03-15 09:30:05.123";
        // Adding one hour to 23:30 UTC on 31 December crosses into the next day, month and year at
        // once.
        QTest::newRow("Z, last day of the year")
            << QByteArray(R"("2024-12-31T23:30:00Z")") << "2025-01-01 00:30:00.000";
        // An offset may consist of hours alone. 12:00 at +05 is 07:00 UTC, which is 08:00 local
        // time in March.
        QTest::newRow("offset hours only")
            << QByteArray(R"("2024-03-15T12:00+05")") << "2024-03-15 08:00:00.000";
        // +02:00 equals the local offset in July, so the fields come back unchanged. Using the
        // winter offset by mistake would give 23:30 on 30 June.
        QTest::newRow("positive offset, summer")
            << QByteArray(R"("2024-07-01T00:30:00+02:00")") << "2024-07-01 00:30:00.000";
        QTest::newRow("null") << QByteArray("null") << "∅";
        QTest::newRow("blank") << QByteArray(R"("  ")") << "∅";
        // 2024 is a leap year, yet February ends on the 29th. An impossible day gives no date
        // instead of rolling over into March.
        QTest::newRow("day out of month") << QByteArray(R"("2024-02-30")") << "∅";
        QTest::newRow("hour 25") << QByteArray(R"("2024-03-15T25:00")") << "∅";
        QTest::newRow("no minutes") << QByteArray(R"("2024-03-15T09")") << "∅";
        QTest::newRow("French order") << QByteArray(R"("15/03/2024")") << "∅";
        // The whole text has to match. A valid beginning followed by other words is rejected, not
        // read up to the point where it stops making sense.
        QTest::newRow("trailing text") << QByteArray(R"("2024-03-15T09:30 demain")") << "∅";
        // A zone is accepted only after a time, so a bare date with Z is no date at all.
        QTest::newRow("zone without time") << QByteArray(R"("2024-03-15Z")") << "∅";
        QTest::newRow("offset past a day") << QByteArray(R"("2024-03-15T09:30+24:00")") << "∅";
        // Only text is read as a date. The number has the digits of 2024-03-15 but still yields
        // nothing.
        QTest::newRow("number") << QByteArray("20240315") << "∅";
    }

    void asDate()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        QCOMPARE(show(TourneesService::_asDate(Json::parse(value.toStdString()))), expected);
    }

    void asStr_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::optional<QString>>("expected");

        // A real number keeps its fraction mark, so 12.0 does not turn into the integer text 12.
        // The "1234.0" amount in detailFromRow_data() relies on this.
        QTest::newRow("real with zero fraction") << QByteArray("12.0") << std::optional<QString>("12.0");
        QTest::newRow("integer") << QByteArray("890") << std::optional<QString>("890");
        QTest::newRow("negative") << QByteArray("-3") << std::optional<QString>("-3");
        // This is 2^64 - 1, the largest unsigned 64-bit value. Passing it through a signed integer
        // or a double would change its digits.
        QTest::newRow("large unsigned")
            << QByteArray("18446744073709551615") << std::optional<QString>("18446744073709551615");
        QTest::newRow("shortest real") << QByteArray("0.1") << std::optional<QString>("0.1");
        // The exponent is lost in parsing, since the number becomes a double. 1.5e3 is written
        // back as 1500.0.
        QTest::newRow("exponent") << QByteArray("1.5e3") << std::optional<QString>("1500.0");
        // Surrounding blanks survive here. Where a field is meant to be trimmed, that happens
        // after this conversion.
        QTest::newRow("text kept as is") << QByteArray(R"(" a b ")") << std::optional<QString>(" a b ");
        QTest::newRow("boolean") << QByteArray("false") << std::optional<QString>("false");
        QTest::newRow("null") << QByteArray("null") << std::optional<QString>();
        // Lists and objects become their compact JSON text rather than being refused.
        QTest::newRow("array") << QByteArray(R"([1,"x"])") << std::optional<QString>(R"([1,"x"])");
        QTest::newRow("object") << QByteArray(R"({"a":1.0})") << std::optional<QString>(R"({"a":1.0})");
    }

    void asStr()
    {
        QFETCH(QByteArray, value);
        QFETCH(std::optional<QString>, expected);
        const std::optional<QString> text = TourneesService::_asStr(Json::parse(value.toStdString()));
        // Both sides go through show(), so a failure prints readable text and an empty string
        // remains distinct from no value.
        QCOMPARE(show(text), show(expected));
    }

    void decodeBufferLike_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::optional<QString>>("expected");

        // The list holds one character code per entry, and the codes are joined into text.
        QTest::newRow("buffer") << QByteArray(R"({"type":"Buffer","data":[71,97,114,97,103,101]})")
                                << std::optional<QString>("Garage");
        // Code 233 stands directly for é, whereas a UTF-8 reading would need two bytes for it. The
        // blanks at both ends, code 32, are trimmed as they are for plain text.
        QTest::newRow("buffer bytes as Latin-1")
            << QByteArray(R"({"type":"Buffer","data":[32,67,97,102,233,32]})")
            << std::optional<QString>("Café");
        QTest::newRow("text trimmed") << QByteArray(R"(" Garage ")") << std::optional<QString>("Garage");
        QTest::newRow("blank text") << QByteArray(R"("   ")") << std::optional<QString>();
        QTest::newRow("blank buffer")
            << QByteArray(R"({"type":"Buffer","data":[32,9]})") << std::optional<QString>();
        // One unusable code discards the whole buffer. [71,-1] gives no value, not the text "G".
        QTest::newRow("negative code")
            << QByteArray(R"({"type":"Buffer","data":[71,-1]})") << std::optional<QString>();
        // 1114112 is 0x110000, one past U+10FFFF, the last Unicode code point.
        QTest::newRow("past the last plane")
            << QByteArray(R"({"type":"Buffer","data":[1114112]})") << std::optional<QString>();
        // 55296 is 0xD800, the first surrogate. On its own it is not a character, so the buffer is
        // refused.
        QTest::newRow("surrogate half")
            << QByteArray(R"({"type":"Buffer","data":[55296]})") << std::optional<QString>();
        QTest::newRow("real code") << QByteArray(R"({"type":"Buffer","data":[71.5]})")
                                   << std::optional<QString>();
        // The type is compared with its exact case, so "buffer" is not taken for "Buffer".
        QTest::newRow("other type") << QByteArray(R"({"type":"buffer","data":[71]})")
                                    << std::optional<QString>();
        QTest::newRow("data not a list")
            << QByteArray(R"({"type":"Buffer","data":"Garage"})") << std::optional<QString>();
        // A plain number gives nothing here, while _asStr() would turn it into text.
        QTest::newRow("number") << QByteArray("71") << std::optional<QString>();
    }

    void decodeBufferLike()
    {
        QFETCH(QByteArray, value);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(show(TourneesService::_decodeBufferLike(Json::parse(value.toStdString()))), show(expected));
    }

    void detailFromRow_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("expected");

        // The plate keeps its blanks, while make and model are trimmed and joined. The blank
        // Mandant gives way to Compagnie, 14:00Z becomes 15:00 local time, and "GLACE" is
        // recognised in any case. The repairer's address joins the decoded place and the postcode
        // with a dash. The insured's address leaves out the blank second line and puts postcode
        // and town together. The annulled state yields one alert.
        QTest::newRow("every field")
            << QByteArray(R"({"Numero_Mission":"A24-1","Immat":" FG-456-HJ ",
            "Marque":"Renault","Modele":" Clio ","Mandant":"  ","Compagnie":"AXA","Date_Sinistre":"2024-03-01",
            "DateEAD":"2024-03-10T14:00:00Z","Nature_Evenement":"  Bris de GLACE ","Choc_Declare":"Avant",
            "Lieu_Expertise":"Garage","Montant_Reparation_TTC":1234.0,"Procedure_VE":false,"Code_Etat":" annule ",
            "Lese_Nom":"Dupont","Lese_Ville":"Lyon","Lese_Adresse1":"5 quai Rambaud","Lese_Adresse2":" ",
            "Lese_CP":"69002","Lese_Tel_Mobile":"0600000000","Nom_Reparateur":"Garage Martin",
            "Lieu_RV":{"type":"Buffer","data":[71,97,114,97,103,101]},"CP_Reparateur":"69003"})")
            << QStringList{"dossier A24-1", R"(immat " FG-456-HJ ")", R"(vehicule "Renault Clio")",
                   R"(compagnie "AXA")", "dateSinistre 2024-03-01 00:00:00.000",
                   "dateEad 2024-03-10 15:00:00.000", "brisDeGlace 1", R"(choc "Avant")",
                   R"(lieuExpertise "Garage")", R"(montant "1234.0")", R"(procedureVe "false")",
                   "alertes Dossier annulé",
                   R"(reparateur {nom "Garage Martin", ville ∅, adresse "Garage — 69003"})",
                   R"(assure {nom "Dupont", ville "Lyon", adresse "5 quai Rambaud, 69002 Lyon"})", "absent 0"}
                   .join('\n');
        // An empty plate stays an empty text in the detail, unlike in a stop, where it becomes no
        // value. The dossier number is a plain string and is empty when the row has none.
        QTest::newRow("bare") << QByteArray(R"({"Immat":""})")
                              << QStringList{"dossier ", R"(immat "")", "vehicule ∅", "compagnie ∅",
                                     "dateSinistre ∅", "dateEad ∅", "brisDeGlace ∅", "choc ∅",
                                     "lieuExpertise ∅", "montant ∅", "procedureVe ∅", "alertes ",
                                     "reparateur {nom ∅, ville ∅, adresse ∅}",
                                     "assure {nom ∅, ville ∅, adresse ∅}", "absent 0"}
                                     .join('\n');
        // Mandant wins over Compagnie when it is not blank. An event other than broken glass
        // leaves brisDeGlace unset rather than 0. The undecodable place drops out, so the
        // repairer's address is the postcode without a dash, and the postcode without a town ends
        // the insured's address. "hier" is no date, and TERMINE raises no alert.
        QTest::newRow("partial parts")
            << QByteArray(R"({"Numero_Mission":"7","Marque":"Peugeot","Mandant":" Allianz ",
            "Compagnie":"AXA","Nature_Evenement":"Vol","Code_Etat":"TERMINE","Lese_CP":"69002","Lese_Adresse2":"Bât B",
            "Lieu_RV":{"type":"Buffer","data":[71,-1]},"CP_Reparateur":"69003","Date_Sinistre":"hier"})")
            << QStringList{"dossier 7", "immat ∅", R"(vehicule "Peugeot")", R"(compagnie "Allianz")",
                   "dateSinistre ∅", "dateEad ∅", "brisDeGlace ∅", "choc ∅", "lieuExpertise ∅", "montant ∅",
                   "procedureVe ∅", "alertes ", R"(reparateur {nom ∅, ville ∅, adresse "69003"})",
                   R"(assure {nom ∅, ville ∅, adresse "Bât B, 69002"})", "absent 0"}
                   .join('\n');
    }

    void detailFromRow()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, expected);
        const DossierDetail detail = DossierDetail::fromHydrateRow(Json::parse(row.toStdString()));
        QCOMPARE(show(detail), expected);
        // withAbsent() must change that single field and keep the others, so the expected text
        // differs only in its last line. The replacement works on a copy of the expected text.
        QCOMPARE(show(detail.withAbsent(true)), QString(expected).replace("absent 0", "absent 1"));
    }

    // The list keeps the server's order and both stops of a repeated number; rows without a number are
    // dropped and described on the console.
    void fetchKeepsOrderAndLogsRowsWithoutNumber()
    {
        // The second of the four rows has none of the number keys. The third is identified by
        // mission alone and must not be dropped with it.
        serveRows(R"([{"Numero_Mission":"B2","Immat":"X1"},
            {"nom":" Garage ","cp":"69002","DateRDV_Expertise":"2024-03-15","Siret":12345678900012},
            {"mission":" 42 "},{"Numero_Mission":"B2","Immat":"X2"}])");
        const QList<DossierStop> stops = fetch();
        QStringList numbers;
        for (const DossierStop &stop : stops)
            numbers.append(stop.dossier + QLatin1Char(':') + stop.immat.value_or(QString()));
        // Three stops remain in server order. The plates tell the two B2 entries apart, so merging
        // them or sorting the list would show.
        QCOMPARE(numbers, (QStringList{"B2:X1", "42:", "B2:X2"}));
        // A dropped row produces three lines. The keys appear in the order they were received, so
        // the JSON type has to keep insertion order: sorted keys would begin with
        // DateRDV_Expertise. The extract shows trimmed values, and the long Siret number is
        // written with all its digits.
        QCOMPARE(m_log,
            (QStringList{"⚠️ [TOURNEES][MAPPING] Row sans Numero_Mission => item ignoré par défaut.",
                "   keys: [nom, cp, DateRDV_Expertise, Siret]",
                R"(   extrait: nom="Garage" cp="69002" rdv="2024-03-15" siret="12345678900012")"}));
    }

    void requestPathQueryAndHeaders_data()
    {
        // The %1 in this column is replaced by the address of the server created in init(), which
        // is not known when the table is built.
        QTest::addColumn<QString>("apiUrl");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("initiales");
        QTest::addColumn<QByteArray>("target");

        // The slash at the end of the base must not be doubled before tournees. Limit and offset
        // are sent regardless, while an empty site or initiale leaves its parameter out
        // altogether.
        QTest::newRow("trailing slash, nothing else") << "%1/api/"
                                                      << ""
                                                      << "" << QByteArray("/api/tournees?limit=200&offset=0");
        QTest::newRow("site and initiale trimmed")
            << " %1/api/ "
            << " idf "
            << " JD " << QByteArray("/api/tournees?limit=200&offset=0&site=idf&initiale=JD");
        // Query values are form-encoded: a blank becomes +, so a real plus must become %2B. & and
        // = are escaped to keep them from splitting the value, and é is sent as its two UTF-8
        // bytes, %C3%A9.
        QTest::newRow("blanks and delimiters in values")
            << "%1/v1/mobile"
            << "sud est"
            << "A&B=C+é"
            << QByteArray("/v1/mobile/tournees?limit=200&offset=0&site=sud+est&initiale=A%26B%3DC%2B%C3%A9");
        // A query that is already part of api_url is dropped and not merged with the service's own
        // parameters.
        QTest::newRow("base query replaced")
            << "%1/v1/mobile?debug=1"
            << ""
            << "JD" << QByteArray("/v1/mobile/tournees?limit=200&offset=0&initiale=JD");
    }

    void requestPathQueryAndHeaders()
    {
        QFETCH(QString, apiUrl);
        QFETCH(QString, region);
        QFETCH(QString, initiales);
        QFETCH(QByteArray, target);
        m_prefs.setString(PrefKeys::apiUrl, apiUrl.arg(m_server->base()));
        // An empty region is left unset, whereas empty initials are stored as an empty text. The
        // first row thus covers both a missing and an empty preference.
        if (!region.isEmpty())
            m_prefs.setString(PrefKeys::region, region);
        m_prefs.setString(PrefKeys::initiales, initiales);
        serveRows("[]");
        // The token is passed with blanks and a line break around it. The exact comparison of the
        // authorization header below shows that it is trimmed before being sent.
        QVERIFY(
            waitTask(TourneesService::fetchTournees(QStringLiteral("  ") + kToken + QStringLiteral(" \n")))
                .isEmpty());
        QCOMPARE(m_server->requests.size(), 1);
        const ScriptedHttpServer::Request &request = m_server->requests.first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, target);
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(request.headers.value("authorization"), "Bearer " + kToken.toUtf8());
    }

    void fetchFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        // Without a charset the error text is read as Latin-1, where the single byte E9 is é. The
        // next row sends the same word as UTF-8 and declares it, and both must give the same
        // message.
        QTest::newRow("500, Latin-1 without charset")
            << 500 << QByteArray("text/plain") << QByteArray("Panne \xe9lectrique")
            << "HTTP 500: Panne électrique";
        QTest::newRow("500, charset given")
            << 500 << QByteArray("text/plain; charset=utf-8") << QByteArray("Panne \xc3\xa9lectrique")
            << "HTTP 500: Panne électrique";
        // The body would be a valid empty list, but a list is accepted with status 200 only. The
        // status is judged before the content, so the body merely ends up in the message. The POST
        // operations below accept other 2xx codes too.
        QTest::newRow("only 200 is accepted")
            << 201 << QByteArray("application/json") << QByteArray(R"({"ok":true,"rows":[]})")
            << R"(HTTP 201: {"ok":true,"rows":[]})";
        QTest::newRow("not an object") << 200 << QByteArray("application/json") << QByteArray("[]")
                                       << "Réponse API invalide (expected JSON object).";
        QTest::newRow("ok false without error")
            << 200 << QByteArray("application/json") << QByteArray(R"({"ok":false})")
            << "API: ok=false (erreur inconnue)";
        QTest::newRow("ok missing") << 200 << QByteArray("application/json") << QByteArray(R"({"rows":[]})")
                                    << "API: ok=false (erreur inconnue)";
        // Only the JSON boolean true counts as success. The text "true" is treated like false, and
        // so is a missing ok.
        QTest::newRow("ok as text") << 200 << QByteArray("application/json")
                                    << QByteArray(R"({"ok":"true","rows":[]})")
                                    << "API: ok=false (erreur inconnue)";
        QTest::newRow("ok false with error")
            << 200 << QByteArray("application/json") << QByteArray(R"({"ok":false,"error":"site inconnu"})")
            << "API: ok=false (site inconnu)";
        QTest::newRow("rows missing") << 200 << QByteArray("application/json") << QByteArray(R"({"ok":true})")
                                      << "Réponse API invalide (rows manquant).";
        QTest::newRow("rows not a list")
            << 200 << QByteArray("application/json") << QByteArray(R"({"ok":true,"rows":{}})")
            << "Réponse API invalide (rows manquant).";
        // One bad row rejects the entire list. The valid stop before it is not returned either.
        QTest::newRow("a row not an object") << 200 << QByteArray("application/json")
                                             << QByteArray(R"({"ok":true,"rows":[{"mission":"1"},5]})")
                                             << "Réponse API invalide (expected JSON object).";
        // The parser's own message reaches the user unchanged, whatever content type was declared.
        QTest::newRow("not JSON") << 200 << QByteArray("text/html") << QByteArray("<html>panne</html>")
                                  << parserMessage("<html>panne</html>");
    }

    // A failed list, whatever its cause, leaves the cache of the last good one.
    void fetchFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // A good list first puts C1 with plate OLD into the cache, so the failing request
        // afterwards has something it could destroy.
        serveRows(R"([{"Numero_Mission":"C1","Immat":"OLD"}])");
        QCOMPARE(fetch().size(), 1);
        m_server->script.append(answer(body, status, contentType));
        QCOMPARE(failureOf(TourneesService::fetchTournees(kToken)), message);
        // The plate must still come from the first list. The count of two covers the two list
        // requests. A cache emptied by the failure would send a third request for this detail.
        QCOMPARE(waitTask(TourneesService::fetchDossierDetail(kToken, QStringLiteral("C1"))).immat, "OLD");
        QCOMPARE(m_server->requests.size(), 2);
    }

    void refusedBeforeSending_data()
    {
        // The number selects a case of the switch in refusedBeforeSending(). The names array and
        // the loop cover 0 to 3 in the same order, and 4 is kept for the dot row, so new
        // operations must be added in both places.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("apiUrl");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");

        const QString noApi = QStringLiteral("API non configurée : api_url manquant (Paramètres).");
        const QString noToken = QStringLiteral("Non connecté : access token manquant.");
        const char *names[] = {"list", "detail", "reorder", "absent"};
        for (int op = 0; op < 4; ++op) {
            // A null QString asks for the preference to be removed, while the next row stores a
            // blank text. Both must give the same message.
            QTest::addRow("%s, no api_url", names[op]) << op << QString() << kToken << noApi;
            QTest::addRow("%s, blank api_url", names[op]) << op << QStringLiteral(" \t") << kToken << noApi;
            QTest::addRow("%s, blank token", names[op])
                << op << QStringLiteral("%1") << QStringLiteral(" \n ") << noToken;
        }
        // A lone dot needs no escaping, but URL resolution removes such a segment, and the request
        // would then address the collection instead of one dossier. It is therefore refused before
        // sending.
        QTest::newRow("detail, dot as number")
            << 4 << QStringLiteral("%1") << kToken << QStringLiteral("Segment d'adresse invalide: .");
    }

    void refusedBeforeSending()
    {
        QFETCH(int, operation);
        QFETCH(QString, apiUrl);
        QFETCH(QString, token);
        QFETCH(QString, message);
        // isNull() separates "no preference" from "blank preference", which isEmpty() could not do
        // for an empty text. replace() leaves an address without %1 as it is, where arg() would
        // warn about the missing marker.
        if (apiUrl.isNull())
            m_prefs.remove(PrefKeys::apiUrl);
        else
            m_prefs.setString(PrefKeys::apiUrl, QString(apiUrl).replace("%1", m_server->base()));
        const QString failure = [&] {
            switch (operation) {
            case 0:
                return failureOf(TourneesService::fetchTournees(token));
            case 1:
                return failureOf(TourneesService::fetchDossierDetail(token, QStringLiteral("A24-1")));
            case 2:
                return failureOf(TourneesService::reorderStops({QStringLiteral("A24-1")}, token));
            case 3:
                return failureOf(TourneesService::setAbsent(true, token, QStringLiteral("A24-1")));
            default:
                return failureOf(TourneesService::fetchDossierDetail(token, QStringLiteral(".")));
            }
        }();
        QCOMPARE(failure, message);
        // The refusal has to come before any traffic, so a server that was contacted and then
        // ignored would fail here.
        QCOMPARE(m_server->requests.size(), 0);
    }

    // A dossier of the last list is read from its row: no request, no preference, even with the server gone.
    void detailFromCacheSendsNothing()
    {
        // A24/1 occurs twice with different plates, and the middle row has its number only under
        // mission, with blanks around it.
        serveRows(R"([{"Numero_Mission":"A24/1","Immat":"FIRST"},{"mission":" 42 ","Immat":"M"},
            {"Numero_Mission":"A24/1","Immat":"LATER","Code_Etat":"ANNULE"}])");
        QCOMPARE(fetch().size(), 3);
        // With the server and the preferences both gone, a detail can succeed only by coming from
        // the cache.
        m_server.reset();
        m_prefs.values.clear();

        const DossierDetail later
            = waitTask(TourneesService::fetchDossierDetail(kToken, QStringLiteral("A24/1")));
        // For a repeated number the last row wins in the cache, although the list itself shows
        // both stops.
        QCOMPARE(later.immat, "LATER");
        QCOMPARE(later.alertes, QStringList{"Dossier annulé"});
        const DossierDetail missionOnly
            = waitTask(TourneesService::fetchDossierDetail(kToken, QStringLiteral("42")));
        // The row is found under its trimmed stop number, 42, but the detail reads its dossier
        // from Numero_Mission, which this row lacks. Its number is therefore empty while the plate
        // is filled in.
        QCOMPARE(missionOnly.dossier, QString());
        QCOMPARE(missionOnly.immat, "M");
        // A number that is not cached goes on to the configuration check and fails there. This
        // confirms that the successes above did not depend on the preferences.
        QCOMPARE(failureOf(TourneesService::fetchDossierDetail(kToken, QStringLiteral("43"))),
            QStringLiteral("API non configurée : api_url manquant (Paramètres)."));
    }

    // A new list replaces the cache as a whole.
    void newListReplacesCache()
    {
        serveRows(R"([{"Numero_Mission":"OLD-1"}])");
        serveRows(R"([{"Numero_Mission":"NEW-1"}])");
        fetch();
        fetch();
        // OLD-1 was only in the first list, so it has to be requested again. The plate NET shows
        // that the answer came from the server and not from a stale row.
        m_server->script.append(answer(R"({"ok":true,"row":{"Numero_Mission":"OLD-1","Immat":"NET"}})"));
        QCOMPARE(waitTask(TourneesService::fetchDossierDetail(kToken, QStringLiteral("OLD-1"))).immat, "NET");
        QCOMPARE(m_server->requests.size(), 3);
        QCOMPARE(m_server->requests.last().path, QByteArray("/v1/mobile/dossiers/OLD-1?limit=200&offset=0"));
        QCOMPARE(
            waitTask(TourneesService::fetchDossierDetail(kToken, QStringLiteral("NEW-1"))).dossier, "NEW-1");
        // NEW-1 is read from the second list, so the count stays at three: two lists and one
        // detail.
        QCOMPARE(m_server->requests.size(), 3);
    }

    void detailFromNetwork_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");

        // The outcome column holds either this kind of message or the number, a blank and the
        // plate. "A24-9 " therefore means no plate, and " Q" means no number.
        const QString invalid = QStringLiteral("Réponse API invalide (dossier detail).");
        QTest::newRow("ok with row") << 200
                                     << QByteArray(
                                            R"({"ok":true,"row":{"Numero_Mission":"A24-9","Immat":"R"}})")
                                     << "A24-9 R";
        // The row may also arrive without an envelope. It is recognised by Numero_Mission or by
        // Immat, and an object with neither is invalid.
        QTest::newRow("bare row with number")
            << 200 << QByteArray(R"({"Numero_Mission":"A24-9"})") << "A24-9 ";
        QTest::newRow("bare row with plate") << 200 << QByteArray(R"({"Immat":"Q"})") << " Q";
        // With ok set to false the nested row is not used, even though it is complete.
        QTest::newRow("ok false, row ignored")
            << 200 << QByteArray(R"({"ok":false,"row":{"Numero_Mission":"1"}})") << invalid;
        QTest::newRow("row not an object") << 200 << QByteArray(R"({"ok":true,"row":[]})") << invalid;
        QTest::newRow("other object") << 200 << QByteArray(R"({"ok":true})") << invalid;
        QTest::newRow("list") << 200 << QByteArray(R"([{"Numero_Mission":"1"}])") << invalid;
        QTest::newRow("not JSON") << 200 << QByteArray("panne") << parserMessage("panne");
        QTest::newRow("404") << 404 << QByteArray("Not found") << "HTTP 404: Not found";
        // A 204 is refused although it is a 2xx code, since a detail needs a row. The empty body
        // leaves the message ending after the colon and blank.
        QTest::newRow("204") << 204 << QByteArray() << "HTTP 204: ";
    }

    void detailFromNetwork()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        // The same answer is queued twice. The second call must use it up, so the request count
        // has to equal the round, for failures as well as for successes.
        m_server->script = {answer(body, status), answer(body, status)};
        for (int round = 1; round <= 2; ++round) {
            QString result;
            try {
                const DossierDetail d
                    = waitTask(TourneesService::fetchDossierDetail(kToken, QStringLiteral("A24-9")));
                result = d.dossier + QLatin1Char(' ') + d.immat.value_or(QString());
            } catch (const AppException &e) {
                result = e.message();
            }
            QCOMPARE(result, outcome);
            // A detail from the network is never cached.
            QCOMPARE(m_server->requests.size(), round);
        }
    }

    void dossierNumberIsOneSegment_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QByteArray>("path");

        QTest::newRow("slash") << "A24/1" << QByteArray("/v1/mobile/dossiers/A24%2F1");
        // In the path a blank becomes %20, not the + used in the query, where form encoding
        // applies.
        QTest::newRow("blank") << "12 B" << QByteArray("/v1/mobile/dossiers/12%20B");
        QTest::newRow("query and fragment marks") << "a?b#c" << QByteArray("/v1/mobile/dossiers/a%3Fb%23c");
        // The dots stay, but the slash is escaped, so the name remains one segment and cannot
        // climb out of dossiers. A number that is only "." has no slash to escape and is refused
        // instead.
        QTest::newRow("steps up as a name") << "../x" << QByteArray("/v1/mobile/dossiers/..%2Fx");
        QTest::newRow("plain") << "123456" << QByteArray("/v1/mobile/dossiers/123456");
    }

    void dossierNumberIsOneSegment()
    {
        QFETCH(QString, number);
        QFETCH(QByteArray, path);
        m_server->script.append(answer(R"({"Numero_Mission":"x"})"));
        waitTask(TourneesService::fetchDossierDetail(kToken, number));
        QCOMPARE(m_server->requests.size(), 1);
        QCOMPARE(m_server->requests.first().path, path + "?limit=200&offset=0");
    }

    void postBodies_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("reorder") << 0 << QByteArray("/v1/mobile/tournees/reorder")
                                 << QByteArray("{\"ordre\":[\"A24/1\",\"42\",\"Ré \\\"1\\\"\"]}");
        // An empty order is still sent, as an empty list, and not skipped on the client.
        QTest::newRow("reorder, none")
            << 1 << QByteArray("/v1/mobile/tournees/reorder") << QByteArray(R"({"ordre":[]})");
        QTest::newRow("absent") << 2 << QByteArray("/v1/mobile/tournees/absent")
                                << QByteArray(R"({"dossier":"A24/1","absent":true})");
        QTest::newRow("present") << 3 << QByteArray("/v1/mobile/tournees/absent")
                                 << QByteArray(R"({"dossier":"42","absent":false})");
    }

    // Bodies exactly, the context query, any 2xx accepted, anything else reported with its body.
    void postBodies()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        m_prefs.setString(PrefKeys::region, QStringLiteral("idf"));
        m_prefs.setString(PrefKeys::initiales, QStringLiteral("JD"));
        // Each call starts a new operation, because a task stands for one request and cannot be
        // run again. The operation number is captured by value.
        const auto send = [operation]() -> QCoro::Task<> {
            switch (operation) {
            case 0:
                return TourneesService::reorderStops({"A24/1", "42", "Ré \"1\""}, kToken);
            case 1:
                return TourneesService::reorderStops({}, kToken);
            case 2:
                return TourneesService::setAbsent(true, kToken, QStringLiteral("A24/1"));
            default:
                return TourneesService::setAbsent(false, kToken, QStringLiteral("42"));
            }
        };
        // The answers are used in this order. An empty 204, a 200 with a body and a 299 at the top
        // of the range all count as success, while the 404 must be reported with its text.
        m_server->script = {answer({}, 204), answer(R"({"ok":true})", 200), answer("", 299),
            answer("Dossier inconnu", 404, "text/plain")};
        waitTask(send());
        waitTask(send());
        waitTask(send());
        QCOMPARE(failureOf(send()), QStringLiteral("HTTP 404: Dossier inconnu"));
        QCOMPARE(m_server->requests.size(), 4);
        // The refused fourth request is checked like the others: the outcome may not influence
        // what is sent.
        for (const ScriptedHttpServer::Request &request : std::as_const(m_server->requests)) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.path, path + "?limit=200&offset=0&site=idf&initiale=JD");
            QCOMPARE(request.body, body);
            QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
            QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
            QCOMPARE(request.headers.value("authorization"), "Bearer " + kToken.toUtf8());
        }
    }

    // The JSON body's type is declared once, not once by the headers and again by the body.
    void postDeclaresOneContentType()
    {
        // Written on the server's side and read by the test, hence atomic. It is declared before
        // the server so that it still exists while the server shuts down.
        std::atomic<size_t> contentTypes{0};
        ThreadedServer server([&contentTypes](const httplib::Request &request, httplib::Response &response) {
            contentTypes = request.get_header_value_count("Content-Type");
            response.status = 204;
        });
        m_prefs.setString(PrefKeys::apiUrl, server.base());
        waitTask(TourneesService::setAbsent(true, kToken, QStringLiteral("1")));
        QCOMPARE(contentTypes.load(), size_t(1));
    }

    void timeLimit_data()
    {
        QTest::addColumn<bool>("post");
        QTest::addColumn<bool>("silent");

        // A silent server and one that answers far too late are separate cases. The POST row shows
        // that the limit also covers operations that send a body.
        QTest::newRow("list, no answer") << false << true;
        QTest::newRow("list, late answer") << false << false;
        QTest::newRow("absence, no answer") << true << true;
    }

    void timeLimit()
    {
        QFETCH(bool, post);
        QFETCH(bool, silent);
        Answer late = answer(R"({"ok":true,"rows":[]})");
        late.silent = silent;
        // The 20 s delay lies far above the 300 ms limit set below and also above the 10 s bound
        // at the end. A client that waited for the answer would exceed that bound.
        late.delayMs = 20000;
        m_server->script.append(late);
        TourneesService::setTimeLimit(std::chrono::milliseconds(300));
        QElapsedTimer clock;
        clock.start();
        const QString failure = post
            ? failureOf(TourneesService::setAbsent(true, kToken, QStringLiteral("1")))
            : failureOf(TourneesService::fetchTournees(kToken));
        // Only the prefix added by failureOf() is checked, so the test depends on the type of the
        // failure and not on its wording.
        QVERIFY2(failure.startsWith(QStringLiteral("timeout: ")), qPrintable(failure));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    // A redirect to another server fails, and that server never sees the request (nor its token).
    void redirectToAnotherServerFails()
    {
        std::atomic<bool> sawToken{false};
        // This server would give a valid list, so a followed redirect would look like a success
        // rather than fail for some other reason. It starts first because its port is needed for
        // the Location header.
        ThreadedServer other([&sawToken](const httplib::Request &request, httplib::Response &response) {
            sawToken = request.has_header("Authorization");
            response.set_content(R"({"ok":true,"rows":[]})", "application/json");
        });
        const QString target = other.base() + QStringLiteral("/x");
        ThreadedServer origin([target](const httplib::Request &, httplib::Response &response) {
            response.status = 302;
            response.set_header("Location", target.toStdString());
        });
        m_prefs.setString(PrefKeys::apiUrl, origin.base() + QStringLiteral("/v1/mobile"));
        QCOMPARE(failureOf(TourneesService::fetchTournees(kToken)),
            QStringLiteral("redirect: Redirection vers un autre serveur refusée."));
        QCOMPARE(failureOf(TourneesService::reorderStops({"1"}, kToken)),
            QStringLiteral("redirect: Redirection vers un autre serveur refusée."));
        // One hit per operation: neither the GET nor the POST is repeated after the refusal.
        QCOMPARE(origin.hits.load(), 2);
        QCOMPARE(other.hits.load(), 0);
        QVERIFY(!sawToken);
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in a .cpp file
// and its generated code needs the full class definition.
ZENTOVA_TEST_MAIN(TestTourneesService)
#include "tst_tournees_service.moc"
