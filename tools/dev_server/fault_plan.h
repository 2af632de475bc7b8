#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Misbehaviour planned by a test for the next requests of a route: an answer status and body (with a
// Location header for a redirect), a pause before answering, a connection closed mid-request, and for the photo route a file refused with a reason
// or left out of the results. Safe to use from several threads.
struct Fault {
    std::string route;               // route name, or "*" for every route
    int remaining = 1;               // requests still to affect
    std::optional<int> status;
    std::optional<std::string> body;
    std::string contentType = "application/json";
    int delayMs = 0;
    bool drop = false;
    std::string refuseFile;          // multipart file name, as sent
    std::string refuseReason;
    std::string omitFile;            // multipart file name, as sent
    std::string location;            // a Location header on the planned answer (a redirect)

    // Reads a fault from its JSON description; the error tells what is wrong with it.
    static std::optional<Fault> fromJson(const nlohmann::json &description, std::string &error);
    nlohmann::ordered_json toJson() const;
};

class FaultPlan {
public:
    static const std::vector<std::string> &routes();

    void add(Fault fault);
    void clear();
    // The first planned fault for the route, used up by one.
    std::optional<Fault> take(const std::string &route);
    nlohmann::ordered_json pending() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
};
