// The rounds list: what reading the API's answer costs beyond the JSON parser itself.
//
// Makes one answer of 5,000 hydrate rows as the API sends them ({"ok":true,"rows":[...]}: about 25 fields
// each, appointments spread over 30 days, a few dozen places, plates old and new, several états, a repairer's
// place sometimes as a byte buffer, some numbers under "mission" only, some zoned times), then, in several
// rounds, times:
//   (a) parsing that text alone with nlohmann::ordered_json;
//   (b) what the rounds screen waits for: TourneesService::readStopList (parse, checks, mapping of every
//       row, the rows kept for the cache; the background worker runs it) and adoptStopList (the row cache
//       replaced, the previous one freed by the worker), then TourneesPage::filterStops for one day, and again for that day with
//       a search text, as a keystroke leaves it.
// The goal is (b) at most 2 times (a) in the median round; the program exits with 1 when it is missed.
//
//   tournees_bench [rounds]      (default 15)

#include "app/controllers/auth_controller.h"
#include "app/features/tournees/tournees_page.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/services/tournees_service.h"
#include "app/services/ui.h"
#include "bench/bench_support.h"
#include "platform/platform_registry.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/jwt.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/sign_in_fakes.h"

#include <QDate>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Zentova_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_TourneesPlugin)

namespace {

using Json = TourneesService::Json;

constexpr int kRows = 5000;
constexpr int kDays = 30;
constexpr double kGoal = 2.0;

struct Place {
    const char *nom;
    const char *cp;
};

const Place kPlaces[] = {
    {"12 rue Victor Hugo, Lyon", "69002"},
    {"5 quai Rambaud, Lyon", "69002"},
    {"27 boulevard des Belges, Lyon", "69006"},
    {"4 avenue Jean Jaurès, Villeurbanne", "69100"},
    {"18 rue Mercière, Lyon", "69002"},
    {"Parking Part-Dieu, Lyon", "69003"},
    {"3 place Carnot, Lyon", "69002"},
    {"31 avenue Berthelot, Lyon", "69007"},
    {"9 chemin des Vignes, Dardilly", "69570"},
    {"22 rue Francis de Pressensé, Villeurbanne", "69100"},
    {"14 cours Charlemagne, Lyon", "69002"},
    {"Zone industrielle Nord, Vénissieux", "69200"},
    {"2 rue Juliette Récamier, Lyon", "69006"},
    {"60 avenue Jean Mermoz, Lyon", "69008"},
    {"Centre commercial Porte des Alpes, Saint-Priest", "69800"},
    {"11 route de Genas, Bron", "69500"},
    {"7 rue de la Gare, Vaulx-en-Velin", "69120"},
    {"Garage Dupuis, 45 avenue de Saxe, Lyon", "69003"},
    {"1 place Bellecour, Lyon", "69002"},
    {"100 cours Lafayette, Lyon", "69003"},
    {"8 rue Garibaldi, Lyon", "69006"},
    {"Carrosserie des Monts d'Or, Limonest", "69760"},
    {"35 avenue Franklin Roosevelt, Bron", "69500"},
    {"Parc relais Gorge de Loup, Lyon", "69009"},
    {"5 rue du Lac, Caluire-et-Cuire", "69300"},
    {"21 avenue de la République, Oullins", "69600"},
    {"Impasse des Tilleuls, Écully", "69130"},
    {"14 rue Paul Bert, Lyon", "69003"},
    {"Chemin du Moulin, Chaponost", "69630"},
    {"77 rue de Créqui, Lyon", "69006"},
    {"3 allée des Cerisiers, Meyzieu", "69330"},
    {"Station Total, boulevard Laurent Bonnevay, Villeurbanne", "69100"},
    {"18 avenue Berthelot, Lyon", "69007"},
    {"6 montée de la Grande Côte, Lyon", "69001"},
    {"Parking Perrache, Lyon", "69002"},
    {"40 rue de Marseille, Lyon", "69007"},
    {"2 place Jules Ferry, Lyon", "69006"},
    {"9 rue de Bonnel, Lyon", "69003"},
    {"Rue de l'Industrie, Rillieux-la-Pape", "69140"},
    {"12 avenue Lacassagne, Lyon", "69003"},
};

const char *const kEtats[]
    = {"PLANIFIE", "PLANIFIE", "PLANIFIE", "EN_COURS", "A_PLANIFIER", "TERMINE", "ANNULE"};
const char *const kMakes[][2] = {{"Renault", "Clio V"}, {"Peugeot", "308 SW"}, {"Citroën", "C3"},
    {"Volkswagen", "Golf VIII"}, {"Toyota", "Yaris Hybride"}, {"Dacia", "Sandero Stepway"},
    {"Tesla", "Model 3"}, {"Fiat", "500"}, {"Skoda", "Octavia"}, {"Renault", "Mégane III"}};
const char *const kMandants[] = {"MACIF", "MAAF", "GMF", "AXA", "Matmut", "Groupama", "Allianz", "MAIF"};
const char *const kNatures[] = {"Collision", "Bris de glace", "Vandalisme", "Grêle", "Incendie", "Vol"};
const char *const kInsured[] = {"Mme Sophie Martin", "M. Karim Benali", "Mme Élodie Garnier",
    "M. Thomas Roux", "Mme Claire Fontaine", "M. Antoine Lambert", "M. Lucas Girard", "Mme Inès Moreau"};

std::string plate(std::mt19937 &random)
{
    const auto letter = [&random] { return char('A' + random() % 26); };
    char text[16];
    if (random() % 8 == 0) // the former layout: digits, letters, département
        std::snprintf(text, sizeof text, "%u %c%c %02u", unsigned(random() % 9000 + 1000), letter(), letter(),
            unsigned(random() % 95 + 1));
    else
        std::snprintf(text, sizeof text, "%c%c-%03u-%c%c", letter(), letter(), unsigned(random() % 1000),
            letter(), letter());
    return text;
}

Json latin1Buffer(const std::u32string &text)
{
    Json data = Json::array();
    for (char32_t c : text)
        data.push_back(unsigned(c));
    return Json{{"type", "Buffer"}, {"data", std::move(data)}};
}

// The answer's text, and the first day of the appointments.
std::string makeAnswer(QDate firstDay)
{
    std::mt19937 random(4711);
    Json rows = Json::array();
    for (int i = 0; i < kRows; ++i) {
        const Place &place = kPlaces[random() % std::size(kPlaces)];
        const auto *make = kMakes[random() % std::size(kMakes)];
        const QDate day = firstDay.addDays(qint64(random() % kDays));
        const int minutes = 8 * 60 + int(random() % 40) * 15;
        char time[40];
        const bool zoned = random() % 10 == 0;
        std::snprintf(time, sizeof time, "T%02d:%02d:00%s", minutes / 60, minutes % 60, zoned ? "Z" : "");
        const std::string number = "A24-" + std::to_string(100000 + i);

        Json row;
        if (random() % 50 == 0)
            row["mission"] = " " + number + " ";
        else
            row["Numero_Mission"] = number;
        row["Immat"] = plate(random);
        row["Marque"] = make[0];
        row["Modele"] = make[1];
        row["Code_Etat"] = kEtats[random() % std::size(kEtats)];
        row["nom"] = place.nom;
        row["code_postal"] = place.cp;
        row["DateRDV_Expertise"] = day.toString(Qt::ISODate).toStdString() + time;
        row["Mandant"] = kMandants[random() % std::size(kMandants)];
        row["Compagnie"] = "Zentova Assurances";
        row["Nature_Evenement"] = kNatures[random() % std::size(kNatures)];
        row["Choc_Declare"] = "Avant gauche";
        row["Lieu_Expertise"] = random() % 2 ? "Garage" : "Sur place";
        row["Montant_Reparation_TTC"] = random() % 3 ? Json(std::to_string(random() % 9000 + 100) + ",00")
                                                     : Json(double(random() % 900000) / 100.0);
        row["Procedure_VE"] = random() % 20 == 0 ? Json("VGE") : Json("Non");
        row["Nom_Reparateur"] = "Garage du Centre";
        row["Lieu_RV"]
            = random() % 5 == 0 ? latin1Buffer(U"4 avenue Jean Jaurès, Villeurbanne") : Json(place.nom);
        row["CP_Reparateur"] = place.cp;
        row["Siret"] = "41234567800015";
        row["Lese_Nom"] = kInsured[random() % std::size(kInsured)];
        row["Lese_Adresse1"] = "8 rue de la République";
        row["Lese_Adresse2"] = "";
        row["Lese_CP"] = "69001";
        row["Lese_Ville"] = "Lyon";
        row["Lese_Tel_Mobile"] = "06 12 34 56 78";
        row["Lese_Tel_Fixe"] = "04 78 12 34 56";
        row["Date_Sinistre"] = day.addDays(-int(random() % 60) - 1).toString(Qt::ISODate).toStdString();
        row["DateEAD"] = nullptr;
        row["Absent"] = false;
        rows.push_back(std::move(row));
    }
    return Json{{"ok", true}, {"rows", std::move(rows)}, {"error", nullptr}}.dump();
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

constexpr double kFrameMs = 1000.0 / 60.0;

bool turnUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct KeystrokeFigures {
    bool ok = false;
    int shownStops = 0;
    double echoMedian = 0, echoMax = 0;
    double filterMedian = 0, filterMax = 0;
};

// The rounds screen loaded with the answer from a loopback server, in a window: each keystroke typed into
// its search field is timed to the next frame (the field's echo), and the debounce's end to the frame that
// shows the filtered list.
KeystrokeFigures measureKeystrokes(const std::string &answer)
{
    KeystrokeFigures figures;
    IsolatedHome home;
    MemoryPreferences preferences;
    MemorySecureStore secure;
    secure.entries.insert(QStringLiteral("kc_access_token"), makeJwt({{QStringLiteral("sub"), QStringLiteral("jd")}}));
    PlatformRegistry registry;
    registry.preferences = &preferences;
    registry.secureStore = &secure;
    AppContext::setPlatform(&registry);
    FakeUi ui;
    const ScopedUi installed(&ui);
    ScriptedHttpServer api;
    api.fallback.body = QByteArray::fromStdString(answer);
    preferences.setString(PrefKeys::apiUrl, api.base());
    AuthController auth;

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Zentova/Tournees/TourneesView.qml")));
    const std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("auth"), QVariant::fromValue<QObject *>(&auth)}})));
    if (!view) {
        std::fprintf(stderr, "tournees_bench: %s\n", qPrintable(component.errorString()));
        return figures;
    }
    QQuickWindow window;
    window.resize(1280, 720);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(1280, 720));
    window.show();
    auto *page = view->property("page").value<TourneesPage *>();
    auto *field = view->findChild<QQuickItem *>(QStringLiteral("searchField"));
    if (!page || !field
        || !turnUntil([page] { return !page->loading() && !page->displayedStops().isEmpty(); }, 60000)) {
        std::fprintf(stderr, "tournees_bench: the rounds screen did not load its stops\n");
        return figures;
    }
    figures.shownStops = int(page->displayedStops().size());
    field->forceActiveFocus();
    turnUntil([] { return false; }, 300); // the first frames

    QElapsedTimer clock;
    clock.start();
    double lastFrame = 0;
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        lastFrame = msSince(clock);
        ++frames;
    });
    double debounceEnd = -1;
    QObject::connect(page, &TourneesPage::searchPendingChanged, page, [&] {
        if (!page->searchPending()) {
            debounceEnd = msSince(clock);
            // A frame is asked for at once: when the list does not change, none would come until the
            // cursor blinks. It is drawn once the filter has run and the list has been laid out again.
            window.update();
        }
    });

    std::vector<double> echoes, filters;
    const QString word = QStringLiteral("rambaud");
    for (int pass = 0; pass < 2; ++pass) {
        for (qsizetype i = 0; i < 2 * word.size(); ++i) {
            const int framesBefore = frames;
            debounceEnd = -1;
            const double pressed = msSince(clock);
            if (i < word.size())
                QTest::keyClick(&window, word.at(i).toLatin1());
            else
                QTest::keyClick(&window, Qt::Key_Backspace);
            if (!turnUntil([&] { return frames > framesBefore; }, 2000))
                return figures;
            echoes.push_back(lastFrame - pressed);
            if (!turnUntil([&] { return debounceEnd >= 0; }, 2000))
                return figures;
            const int framesAtDebounce = frames;
            if (!turnUntil([&] { return frames > framesAtDebounce; }, 2000))
                return figures;
            filters.push_back(lastFrame - debounceEnd);
            turnUntil([] { return false; }, 30);
        }
    }
    if (!page->searchText().isEmpty()) {
        std::fprintf(stderr, "tournees_bench: the search field did not take the keystrokes\n");
        return figures;
    }
    figures.echoMedian = bench::median(echoes);
    figures.echoMax = *std::max_element(echoes.begin(), echoes.end());
    figures.filterMedian = bench::median(filters);
    figures.filterMax = *std::max_element(filters.begin(), filters.end());
    figures.ok = true;
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 15;

    const QDate firstDay = QDate::currentDate();
    const std::string text = makeAnswer(firstDay);
    // The body as the service's worker reads it, decoded from the answer's charset and trimmed.
    const QByteArray body = QByteArray::fromStdString(text);
    const QDate day = firstDay.addDays(3);
    const QString query = QStringLiteral("rambaud");
    std::printf("answer: %d rows over %d days, %.1f MB, %d rounds\n", kRows, kDays, double(text.size()) / 1e6,
        rounds);

    std::vector<double> parses;
    std::vector<double> releases;
    std::vector<double> lists;
    std::vector<double> ratios;
    qsizetype stops = 0;
    qsizetype ofDay = 0;
    qsizetype found = 0;
    for (int round = 0; round <= rounds; ++round) { // round 0 warms the caches and is not counted
        QElapsedTimer timer;
        double parseMs = 0;
        std::size_t parsedRows = 0;
        double releasedMs = 0;
        const auto parse = [&] {
            timer.start();
            {
                const Json parsed = Json::parse(text);
                parseMs = msSince(timer);
                parsedRows = parsed["rows"].size();
            }
            releasedMs = msSince(timer);
        };
        // The two sides take turns at going first, so that neither always meets the caches as the other
        // left them.
        if (round % 2 == 1)
            parse();
        timer.start();
        const QList<DossierStop> all = TourneesService::adoptStopList(TourneesService::readStopList(body));
        const QList<DossierStop> shown = TourneesPage::filterStops(all, day, QString());
        const QList<DossierStop> searched = TourneesPage::filterStops(all, day, query);
        const double listMs = msSince(timer);
        if (round % 2 == 0)
            parse();

        if (parsedRows != std::size_t(kRows) || all.size() != kRows || shown.isEmpty()
            || searched.isEmpty()) {
            std::fprintf(stderr,
                "tournees_bench: parsed %zu rows, mapped %lld stops, %lld of the day, %lld found\n",
                parsedRows, static_cast<long long>(all.size()), static_cast<long long>(shown.size()),
                static_cast<long long>(searched.size()));
            return 1;
        }
        stops = all.size();
        ofDay = shown.size();
        found = searched.size();
        if (round > 0) {
            parses.push_back(parseMs);
            lists.push_back(listMs);
            ratios.push_back(listMs / parseMs);
            releases.push_back(releasedMs);
        }
    }

    // Each round's two sides run back to back: the median of the rounds' ratios holds against a load that
    // comes and goes on a shared machine better than a ratio of two medians would.
    const double ratio = bench::median(ratios);
    std::printf("JSON parse alone (nlohmann::ordered_json): %.1f ms\n", bench::median(parses));
    std::printf("parse + map %lld stops + filter the day (%lld) and search \"%s\" (%lld): %.1f ms\n",
        static_cast<long long>(stops), static_cast<long long>(ofDay), qPrintable(query),
        static_cast<long long>(found), bench::median(lists));
    std::printf("ratio: %.2f, median of the rounds' ratios (goal <= %.1f)%s\n", ratio, kGoal,
        ratio <= kGoal ? "" : "  MISSED");
    std::printf("(medians; best: %.1f ms and %.1f ms)\n", *std::min_element(parses.begin(), parses.end()),
        *std::min_element(lists.begin(), lists.end()));
    // The list side also releases the previous list's rows (the row cache it replaces): for scale, the
    // parse with the release of its own document.
    std::printf("for comparison, JSON parse and release of the document: %.1f ms\n", bench::median(releases));


    const KeystrokeFigures keys = measureKeystrokes(text);
    if (!keys.ok)
        return 1;
    std::printf("search keystrokes on the rounds screen (%d stops of the day drawn in a 1280 x 720 window):\n",
        keys.shownStops);
    std::printf("  key to the next frame: median %.1f ms, longest %.1f ms\n", keys.echoMedian, keys.echoMax);
    std::printf("  debounce to the filtered list's frame: median %.1f ms, longest %.1f ms (goal <= %.1f, one "
                "frame)%s\n",
        keys.filterMedian, keys.filterMax, kFrameMs, keys.filterMedian <= kFrameMs ? "" : "  MISSED");
    return ratio <= kGoal && keys.filterMedian <= kFrameMs ? 0 : 1;
}
