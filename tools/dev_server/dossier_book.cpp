/*
 * Keeps an ordered list of built-in dossiers in memory and serves them as JSON rows. Entries hold
 * their dates as day offsets, and materialise turns these into calendar dates at each read, so the
 * data keeps its distance from today. Methods that touch m_entries take m_mutex first and then use
 * indexOf and materialise, which do not lock. reset, which the constructor also calls, brings back
 * the initial rows, order and absence flags.
 */
#include "dossier_book.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace {

using Json = DossierBook::Json;

// Gives the local date dayOffset days from today, negative for the past. mktime carries a day
// beyond the end of the month: the 30th plus 3 in a month of 30 days becomes the 3rd of the next.
std::string localDate(int dayOffset)
{
    std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday += dayOffset;
    day.tm_hour = 12; // away from daylight-saving changes
    // Lets mktime work out whether daylight saving applies on the target day instead of keeping
    // today's flag.
    day.tm_isdst = -1;
    std::mktime(&day);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &day);
    return text;
}

// minutes counts from midnight: 9 * 60 + 30 is 570, and 570 / 60 = 9 with remainder 30 gives
// "T09:30:00" after the date.
std::string dateTime(int dayOffset, int minutes, char separator = 'T')
{
    char time[32];
    std::snprintf(time, sizeof time, "%c%02d:%02d:00", separator, minutes / 60, minutes % 60);
    return localDate(dayOffset) + time;
}

// A text as the API's database driver sends binary columns: {"type": "Buffer", "data": [bytes]}, here
// with the bytes of its Latin-1 encoding.
Json latin1Buffer(const std::u32string &text)
{
    // Latin-1 bytes equal the first 256 code points, so è, U+00E8, becomes 232. A character above
    // U+00FF would give a number that is not a byte.
    Json data = Json::array();
    for (char32_t c : text)
        data.push_back(static_cast<unsigned>(c));
    return Json{{"type", "Buffer"}, {"data", std::move(data)}};
}

// A row's dossier number: "Numero_Mission", or failing that the trimmed "mission" that some rows carry
// alone; "" for a row without either.
std::string numberOf(const Json &row)
{
    if (const auto n = row.find("Numero_Mission"); n != row.end() && n->is_string())
        return n->get<std::string>();
    const auto m = row.find("mission");
    if (m == row.end() || !m->is_string())
        return {};
    const std::string &text = m->get_ref<const std::string &>();
    // For " A24-118830 " the first character kept is at 1 and the last at 10, so 10 characters are
    // taken. "Numero_Mission" above is returned untrimmed.
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Holds pointers it does not own; reset fills them with string literals. immat may be null, the
// other two may not, since they are turned into strings without a test.
struct Vehicle {
    const char *immat;
    const char *marque;
    const char *modele;
};

struct Insured {
    const char *nom;
    const char *adresse1;
    const char *adresse2;
    const char *cp;
    const char *ville;
    const char *mobile;
    const char *fixe;
};

struct Repairer {
    const char *nom;
    Json lieu; // text or buffer object
    const char *cp;
    const char *siret;
};

// A null numero leaves "Numero_Mission" out of the row altogether, while a null immat, mandant or
// procedureVe is written as JSON null. The other text pointers must not be null.
Json hydrateRow(const char *numero, const Vehicle &v, const char *etat, const char *lieuNom, const char *lieuCp,
                const char *mandant, const char *nature, const char *choc, const char *lieuExpertise,
                Json montant, const char *procedureVe, const Repairer &r, const Insured &a)
{
    Json row;
    if (numero)
        row["Numero_Mission"] = numero;
    row["Immat"] = v.immat ? Json(v.immat) : Json(nullptr);
    row["Marque"] = v.marque;
    row["Modele"] = v.modele;
    row["Code_Etat"] = etat;
    row["nom"] = lieuNom;
    row["code_postal"] = lieuCp;
    row["Mandant"] = mandant ? Json(mandant) : Json(nullptr);
    row["Compagnie"] = "Zentova Assurances";
    row["Nature_Evenement"] = nature;
    row["Choc_Declare"] = choc;
    row["Lieu_Expertise"] = lieuExpertise;
    // Taken as JSON because the rows differ here: most hold a text such as "2 450,00", one holds
    // the number 890 and one an empty text.
    row["Montant_Reparation_TTC"] = std::move(montant);
    row["Procedure_VE"] = procedureVe ? Json(procedureVe) : Json(nullptr);
    row["Nom_Reparateur"] = r.nom;
    row["Lieu_RV"] = r.lieu;
    row["CP_Reparateur"] = r.cp;
    row["Siret"] = r.siret;
    row["Lese_Nom"] = a.nom;
    row["Lese_Adresse1"] = a.adresse1;
    row["Lese_Adresse2"] = a.adresse2;
    row["Lese_CP"] = a.cp;
    row["Lese_Ville"] = a.ville;
    row["Lese_Tel_Mobile"] = a.mobile;
    row["Lese_Tel_Fixe"] = a.fixe;
    return row;
}

} // namespace

DossierBook::DossierBook()
{
    reset();
}

// Builds the new list before taking the lock, so readers wait only for the final move and see
// either the old list or the new one, never a mixture. The order of the add calls is the order in
// which rounds returns the rows.
void DossierBook::reset()
{
    const Repairer garageCentre{"Garage du Centre", "12 rue Victor Hugo, Lyon", "69002", "41234567800015"};
    const Repairer carrosserieSaone{"Carrosserie de la Saône", "5 quai Rambaud, Lyon", "69002", "52345678900021"};
    const Repairer lepine{"Carrosserie Lépine", latin1Buffer(U"4 avenue Jean Jaurès, Villeurbanne"), "69100",
                          "63456789000034"};
    const Repairer autoBrotteaux{"Auto Services Brotteaux", "27 boulevard des Belges, Lyon", "69006",
                                 "74567890100042"};

    std::vector<Entry> entries;
    // day and minutes place the appointment, and the last two arguments count days back from
    // today. The first call, with 0, 9 * 60, 12 and -1, means today at 09:00, "Date_Sinistre" 12
    // days ago and a null "DateEAD".
    auto add = [&](Json row, int day, int minutes, int sinistreDaysAgo, int eadDaysAgo) {
        entries.push_back(Entry{std::move(row), day, minutes, sinistreDaysAgo, eadDaysAgo, false});
    };
    add(hydrateRow("123456", {"AB-123-CD", "Renault", "Clio V"}, "PLANIFIE", "12 rue Victor Hugo, Lyon", "69002",
                   "MACIF", "Collision", "Avant gauche", "Sur place", "2 450,00", "Non", garageCentre,
                   {"Mme Sophie Martin", "8 rue de la République", "", "69001", "Lyon", "06 12 34 56 78",
                    "04 78 12 34 56"}),
        0, 9 * 60, 12, -1);
    add(hydrateRow("A24-118752", {"FG-456-HJ", "Peugeot", "308 SW"}, "PLANIFIE", "5 quai Rambaud, Lyon", "69002",
                   "MAAF", "Collision", "Arrière droit", "Garage", "1 180,50", "Non", carrosserieSaone,
                   {"M. Karim Benali", "14 cours Charlemagne", "Bâtiment B", "69002", "Lyon", "07 45 12 89 63",
                    ""}),
        0, 10 * 60 + 30, 20, 3);
    add(hydrateRow("A24-118760", {"1234 AB 69", "Citroën", "C3"}, "PLANIFIE", "5 quai Rambaud, Lyon", "69002",
                   "GMF", "Vandalisme", "Latéral gauche", "Garage", Json(890), "Non", carrosserieSaone,
                   {"Mme Élodie Garnier", "3 place Carnot", "", "69002", "Lyon", "06 98 76 54 32", ""}),
        0, 11 * 60 + 15, 9, -1);
    add(hydrateRow("A24-118771", {"KL-789-MN", "Volkswagen", "Golf VIII"}, "ANNULE", "27 boulevard des Belges, Lyon",
                   "69006", "AXA", "Collision", "Avant", "Sur place", "", nullptr, autoBrotteaux,
                   {"M. Thomas Roux", "41 rue Duguesclin", "", "69006", "Lyon", "06 11 22 33 44",
                    "04 72 00 11 22"}),
        0, 14 * 60, 15, -1);
    // A row of the round that the API sends without its dossier number (a booking not yet filed).
    {
        // Without a number this entry appears in rounds but cannot be reached by row, contains,
        // setAbsent or searchByPlate.
        Json row;
        row["Immat"] = "";
        row["nom"] = "Parking Part-Dieu, Lyon";
        row["code_postal"] = "69003";
        row["Code_Etat"] = "A_PLANIFIER";
        row["Siret"] = "85012345600018";
        add(std::move(row), 0, 15 * 60, 0, -1);
    }
    add(hydrateRow("A24-118785", {"PQ-012-RS", "Toyota", "Yaris Hybride"}, "EN_COURS",
                   "4 avenue Jean Jaurès, Villeurbanne", "69100", nullptr, "Grêle", "Toit et capot", "Garage",
                   "3 960,00", "Non", lepine,
                   {"Mme Claire Fontaine", "22 rue Francis de Pressensé", "Appartement 12", "69100", "Villeurbanne",
                    "06 55 44 33 22", ""}),
        0, 16 * 60 + 30, 30, 1);
    add(hydrateRow("A24-118790", {"ST-345-UV", "Dacia", "Sandero Stepway"}, "PLANIFIE",
                   "12 rue Victor Hugo, Lyon", "69002", "Matmut", "Bris de glace", "Pare-brise", "Sur place",
                   "640,00", "Non", garageCentre,
                   {"M. Antoine Lambert", "6 montée de la Grande Côte", "", "69001", "Lyon", "07 12 12 12 12", ""}),
        1, 9 * 60 + 30, 4, -1);
    add(hydrateRow("A24-118802", {"567 XYZ 13", "Renault", "Mégane III"}, "A_PLANIFIER",
                   "27 boulevard des Belges, Lyon", "69006", "Groupama", "Incendie", "Compartiment moteur",
                   "Garage", "7 850,00", "VGE", autoBrotteaux,
                   {"M. Lucas Girard", "9 chemin des Vignes", "", "69570", "Dardilly", "06 70 80 90 10",
                    "04 78 66 55 44"}),
        1, 14 * 60, 25, -1);
    add(hydrateRow("A24-118815", {"WX-678-YZ", "Tesla", "Model 3"}, "PLANIFIE", "5 quai Rambaud, Lyon", "69002",
                   "Allianz", "Collision", "Avant droit", "Garage", "5 320,00", "Non", carrosserieSaone,
                   {"Mme Inès Moreau", "31 avenue Berthelot", "", "69007", "Lyon", "06 01 02 03 04", ""}),
        2, 10 * 60, 7, -1);
    // Carries the same plate as the first entry, so a search for AB-123-CD finds two dossiers.
    add(hydrateRow("A23-097311", {"AB-123-CD", "Renault", "Clio V"}, "TERMINE", "12 rue Victor Hugo, Lyon", "69002",
                   "MACIF", "Bris de glace", "Lunette arrière", "Sur place", "410,00", "Non", garageCentre,
                   {"Mme Sophie Martin", "8 rue de la République", "", "69001", "Lyon", "06 12 34 56 78",
                    "04 78 12 34 56"}),
        3, 8 * 60 + 45, 200, 190);
    // A row of today's round that the API sends with its number under "mission" only, padded with blanks.
    {
        // The null number keeps "Numero_Mission" out of the row, so numberOf falls back to
        // "mission".
        Json row = hydrateRow(nullptr, {"BC-234-DE", "Fiat", "500"}, "PLANIFIE", "18 rue Mercière, Lyon", "69002",
                              "MAIF", "Collision", "Arrière", "Sur place", "1 020,00", "Non", garageCentre,
                              {"Mme Nadia Perrin", "18 rue Mercière", "", "69002", "Lyon", "06 23 45 67 89", ""});
        row["mission"] = " A24-118830 ";
        add(std::move(row), 0, 17 * 60 + 15, 6, -1);
    }
    // A dossier whose number holds a "/", which a client must send as one encoded path segment.
    add(hydrateRow("A24/1", {"HJ-901-KL", "Skoda", "Octavia"}, "PLANIFIE", "27 boulevard des Belges, Lyon", "69006",
                   "Generali", "Collision", "Latéral droit", "Garage", "2 075,00", "Non", autoBrotteaux,
                   {"M. Hugo Chevalier", "2 rue Juliette Récamier", "", "69006", "Lyon", "06 34 56 78 90", ""}),
        1, 16 * 60, 11, -1);

    const std::lock_guard lock(m_mutex);
    m_entries = std::move(entries);
}

// Works on a copy of the stored row, so the entry keeps its offsets and the dates are worked out
// afresh at the next call.
Json DossierBook::materialise(const Entry &entry) const
{
    Json row = entry.row;
    // Appointments one day ahead have a blank between date and time and the others a "T", so both
    // forms occur in the rows.
    row["DateRDV_Expertise"] = dateTime(entry.rdvDay, entry.rdvMinutes, entry.rdvDay == 1 ? ' ' : 'T');
    // A row without a number gets its appointment but neither of these two dates. A negative
    // eadDaysAgo gives null, and any other value gives that day at 14:00.
    if (!numberOf(row).empty()) {
        row["Date_Sinistre"] = localDate(-entry.sinistreDaysAgo);
        row["DateEAD"] = entry.eadDaysAgo < 0 ? Json(nullptr) : Json(dateTime(-entry.eadDaysAgo, 14 * 60));
    }
    row["Absent"] = entry.absent;
    return row;
}

// Returns m_entries.size() when nothing matches, which callers must test before indexing. The
// caller must hold m_mutex, and the index is valid only until the list changes. An empty number is
// turned away first, because numberOf gives "" for the entry without one and would match it.
std::size_t DossierBook::indexOf(const std::string &numero) const
{
    if (numero.empty())
        return m_entries.size();
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry &e) { return numberOf(e.row) == numero; });
    return static_cast<std::size_t>(it - m_entries.begin());
}

Json DossierBook::rounds(std::size_t offset, std::size_t limit) const
{
    const std::lock_guard lock(m_mutex);
    Json rows = Json::array();
    // Comparing the number of rows with limit avoids the sum offset + limit, which could overflow
    // for large values.
    for (std::size_t i = offset; i < m_entries.size() && rows.size() < limit; ++i)
        rows.push_back(materialise(m_entries[i]));
    return rows;
}

std::optional<Json> DossierBook::row(const std::string &numero) const
{
    const std::lock_guard lock(m_mutex);
    const std::size_t index = indexOf(numero);
    if (index == m_entries.size())
        return std::nullopt;
    return materialise(m_entries[index]);
}

bool DossierBook::contains(const std::string &numero) const
{
    const std::lock_guard lock(m_mutex);
    return indexOf(numero) != m_entries.size();
}

// Reduces a plate to ASCII letters and digits in upper case, so "ab 123 cd" and "AB-123-CD" both
// become "AB123CD".
std::string DossierBook::normalisePlate(const std::string &plate)
{
    std::string out;
    for (char c : plate) {
        // isalnum is undefined for negative values, hence the unsigned char. The test against 0x80
        // drops the bytes of accented letters whatever the locale.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80)
            out.push_back(static_cast<char>(std::toupper(u)));
    }
    return out;
}

// Compares both plates in normalised form, so a caller may pass the text as typed or already
// normalised. More than one dossier can match, and they come in the order of the round.
Json DossierBook::searchByPlate(const std::string &plate) const
{
    const std::string wanted = normalisePlate(plate);
    const std::lock_guard lock(m_mutex);
    Json found = Json::array();
    for (const Entry &entry : m_entries) {
        const std::string numero = numberOf(entry.row);
        const auto immat = entry.row.find("Immat");
        if (numero.empty() || immat == entry.row.end() || !immat->is_string())
            continue;
        // An empty search finds nothing, rather than matching plates that also normalise to
        // nothing.
        if (wanted.empty() || normalisePlate(immat->get<std::string>()) != wanted)
            continue;
        // The row is const here, so reading a key does not create it: an entry with a number and a
        // text plate must also have "Marque", "Modele" and "Code_Etat". The date takes a "T" even
        // where materialise would use a blank.
        found.push_back(Json{{"numero_dossier", numero},
                             {"immatriculation", *immat},
                             {"vehicule", entry.row["Marque"].get<std::string>() + " " + entry.row["Modele"].get<std::string>()},
                             {"etat", entry.row["Code_Etat"]},
                             {"date_rdv", dateTime(entry.rdvDay, entry.rdvMinutes)}});
    }
    return found;
}

// Puts the listed entries first, in the order given, and lets the others follow in their present
// order. With entries 1, 2, 3 and the list 3, 9, 3, 1 the result is 3, 1, 2, and 9 is returned as
// unknown.
std::vector<std::string> DossierBook::reorder(const std::vector<std::string> &ordre)
{
    const std::lock_guard lock(m_mutex);
    std::vector<Entry> ordered;
    std::vector<bool> taken(m_entries.size(), false);
    std::vector<std::string> unknown;
    for (const std::string &numero : ordre) {
        const std::size_t index = indexOf(numero);
        if (index == m_entries.size()) {
            unknown.push_back(numero);
            continue;
        }
        // A repeated number counts once; without this test its entry would be in the book twice.
        if (taken[index])
            continue;
        taken[index] = true;
        // Copied and not moved, because indexOf still searches m_entries for the numbers that
        // follow.
        ordered.push_back(m_entries[index]);
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!taken[i])
            ordered.push_back(m_entries[i]);
    }
    m_entries = std::move(ordered);
    return unknown;
}

// The flag is kept on the entry and not in its row; materialise writes it out as "Absent" at the
// next read. Returns true for a known number even if the flag already had that value.
bool DossierBook::setAbsent(const std::string &numero, bool absent)
{
    const std::lock_guard lock(m_mutex);
    const std::size_t index = indexOf(numero);
    if (index == m_entries.size())
        return false;
    m_entries[index].absent = absent;
    return true;
}

Json DossierBook::absences() const
{
    const std::lock_guard lock(m_mutex);
    Json out = Json::object();
    for (const Entry &entry : m_entries) {
        // Entries not marked absent are left out instead of listed as false. The entry without a
        // number cannot turn up here with an empty key, since setAbsent never finds it.
        if (entry.absent)
            out[numberOf(entry.row)] = true;
    }
    return out;
}
