#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The dossiers and rounds that the substitute API serves: realistic French rows in the organisation's
// "hydrate" layout, with appointments placed relative to the current day (so that today always has
// stops), plus what experts posted since the start (stop order, absences). Safe to use from several threads.
class DossierBook {
public:
    using Json = nlohmann::ordered_json;

    DossierBook();

    // Rows in the current stop order, from offset, at most limit of them.
    Json rounds(std::size_t offset, std::size_t limit) const;
    std::optional<Json> row(const std::string &numero) const;
    bool contains(const std::string &numero) const;
    // Dossiers whose plate, reduced to A–Z and 0–9, equals the given one.
    Json searchByPlate(const std::string &plate) const;

    // Puts the named dossiers first, in the given order; the others follow in their previous order.
    // Returns the numbers that name no dossier.
    std::vector<std::string> reorder(const std::vector<std::string> &ordre);
    bool setAbsent(const std::string &numero, bool absent);
    Json absences() const;
    void reset();

    static std::string normalisePlate(const std::string &plate);

private:
    struct Entry {
        Json row;            // without its dates
        int rdvDay = 0;      // days from today
        int rdvMinutes = 0;  // minutes after midnight, local time
        int sinistreDaysAgo = 0;
        int eadDaysAgo = -1; // -1: never seen
        bool absent = false;
    };

    Json materialise(const Entry &entry) const;
    // Index of the dossier in m_entries, or m_entries.size() when there is none.
    std::size_t indexOf(const std::string &numero) const;

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
