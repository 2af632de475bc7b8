// The rounds list: what reading the API's answer costs beyond the JSON parser itself.
//
// Makes one answer of 5,000 hydrate rows as the API sends them ({"ok":true,"rows":[...]}: about 25 fields
// each, appointments spread over 30 days, a few dozen places, plates old and new, several états, a repairer's
// place sometimes as a byte buffer, some numbers under "mission" only, some zoned times), then, in several
// rounds, times:
//   (a) parsing that text alone with nlohmann::ordered_json;
//   (b) what the rounds screen waits for: TourneesService::stopsFromBody (parse, checks, mapping of every
//       row, the row cache refilled), then TourneesPage::filterStops for one day, and again for that day with
//       a search text, as a keystroke leaves it.
// The goal is (b) at most 2 times (a) in the median round; the program exits with 1 when it is missed.
//
//   tournees_bench [rounds]      (default 15)

#include "app/features/tournees/tournees_page.h"
#include "app/services/tournees_service.h"
#include "bench/bench_support.h"

#include <QDate>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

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

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 15;

    const QDate firstDay = QDate::currentDate();
    const std::string text = makeAnswer(firstDay);
    // The body as the service receives it from the HTTP client, decoded once.
    const QString body = QString::fromStdString(text);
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
        const QList<DossierStop> all = TourneesService::stopsFromBody(body);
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

    // Next here: a keystroke in the rounds screen's search field redrawn within one frame (the screen
    // loaded with these stops, the debounce fired, the list drawn).

    return ratio <= kGoal ? 0 : 1;
}
