/*
 * Turns JSON fault descriptions into checked Fault values and keeps them in a list that requests
 * consume. fromJson validates everything up front, so a bad description is refused with a message
 * when it is planned, not when a request meets it. Accepted faults go through add() to the end of
 * the list, take() hands out the first match and counts it down, and pending() shows what is left.
 * The list is shared between threads, and each FaultPlan method that touches it holds the mutex
 * for its whole duration.
 */
#include "fault_plan.h"

#include <algorithm>

namespace {

// Long enough for any client time-out we test, short enough that a mistaken plan does not hang a run.
constexpr int kMaxDelayMs = 5 * 60 * 1000;

// An absent or null key succeeds and leaves out untouched, so a default set in the struct, such as
// the content type, survives. False means the key is present with the wrong type, and error then
// says so.
bool readText(const nlohmann::json &d, const char *key, std::string &out, std::string &error)
{
    const auto it = d.find(key);
    if (it == d.end() || it->is_null())
        return true;
    if (!it->is_string()) {
        error = std::string("\"") + key + "\" doit être un texte";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// Same convention as readText, with inclusive bounds. The type check comes first, so 2.0 is
// refused because JSON stores it as a float, and the range is tested as long long before narrowing
// to int.
bool readInt(const nlohmann::json &d, const char *key, int low, int high, std::optional<int> &out, std::string &error)
{
    const auto it = d.find(key);
    if (it == d.end() || it->is_null())
        return true;
    if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high) {
        error = std::string("\"") + key + "\" doit être un entier entre " + std::to_string(low) + " et "
                + std::to_string(high);
        return false;
    }
    out = it->get<int>();
    return true;
}

} // namespace

// Names that a fault may target, "*" included. The static vector is built on first use and lives
// until the program ends, so callers may keep the reference.
const std::vector<std::string> &FaultPlan::routes()
{
    static const std::vector<std::string> names{"phealth", "me",     "dossier", "photos",       "tournees",
                                                "dossiers", "reorder", "absent", "notification", "*"};
    return names;
}

std::optional<Fault> Fault::fromJson(const nlohmann::json &d, std::string &error)
{
    if (!d.is_object()) {
        error = "une panne se décrit par un objet JSON";
        return std::nullopt;
    }
    Fault fault;
    if (!readText(d, "route", fault.route, error))
        return std::nullopt;
    const auto &names = FaultPlan::routes();
    // A missing route also ends here: it is still the empty string, which is not in the list.
    if (std::find(names.begin(), names.end(), fault.route) == names.end()) {
        error = "route inconnue: \"" + fault.route + "\"";
        return std::nullopt;
    }
    std::optional<int> count;
    std::optional<int> delay;
    if (!readInt(d, "count", 1, 1000, count, error) || !readInt(d, "status", 100, 599, fault.status, error)
        || !readInt(d, "delay_ms", 0, kMaxDelayMs, delay, error))
        return std::nullopt;
    // Without a count the fault affects one request.
    fault.remaining = count.value_or(1);
    fault.delayMs = delay.value_or(0);
    std::string body;
    // The body is read through a local string because an empty body differs from none: "" sets the
    // optional and counts as an effect, null leaves it unset.
    if (d.contains("body") && !d["body"].is_null()) {
        if (!readText(d, "body", body, error))
            return std::nullopt;
        fault.body = body;
    }
    if (!readText(d, "content_type", fault.contentType, error) || !readText(d, "refuse_file", fault.refuseFile, error)
        || !readText(d, "refuse_reason", fault.refuseReason, error) || !readText(d, "omit_file", fault.omitFile, error)
        || !readText(d, "location", fault.location, error))
        return std::nullopt;
    // A line break in the value would end the Location header and start another line of the
    // answer.
    if (fault.location.find_first_of("\r\n") != std::string::npos) {
        error = "\"location\" doit tenir sur une ligne";
        return std::nullopt;
    }
    if (const auto drop = d.find("drop"); drop != d.end() && !drop->is_null()) {
        if (!drop->is_boolean()) {
            error = "\"drop\" doit être un booléen";
            return std::nullopt;
        }
        fault.drop = drop->get<bool>();
    }
    // File names only mean something where files are uploaded. "*" is allowed because it covers
    // the photos route too.
    if ((!fault.refuseFile.empty() || !fault.omitFile.empty()) && fault.route != "photos" && fault.route != "*") {
        error = "refuse_file et omit_file ne valent que pour la route photos";
        return std::nullopt;
    }
    // A fault without effect would use up requests unnoticed. The content type and the refusal
    // reason only qualify other fields, so {"route": "me", "count": 2, "content_type":
    // "text/plain"} is refused.
    if (!fault.status && !fault.body && fault.delayMs == 0 && !fault.drop && fault.refuseFile.empty()
        && fault.omitFile.empty() && fault.location.empty()) {
        error = "la panne ne change rien (status, body, delay_ms, drop, refuse_file, omit_file ou location attendu)";
        return std::nullopt;
    }
    // Filled in last, even when no file is refused; toJson therefore prints the reason only beside
    // refuse_file.
    if (fault.refuseReason.empty())
        fault.refuseReason = "refusé par le serveur";
    return fault;
}

nlohmann::ordered_json Fault::toJson() const
{
    nlohmann::ordered_json out{{"route", route}, {"remaining", remaining}};
    if (status)
        out["status"] = *status;
    if (body)
        out["body"] = *body;
    if (delayMs)
        out["delay_ms"] = delayMs;
    if (drop)
        out["drop"] = true;
    if (!refuseFile.empty()) {
        out["refuse_file"] = refuseFile;
        out["refuse_reason"] = refuseReason;
    }
    if (!omitFile.empty())
        out["omit_file"] = omitFile;
    if (!location.empty())
        out["location"] = location;
    return out;
}

void FaultPlan::add(Fault fault)
{
    const std::lock_guard lock(m_mutex);
    m_faults.push_back(std::move(fault));
}

void FaultPlan::clear()
{
    const std::lock_guard lock(m_mutex);
    m_faults.clear();
}

// The search follows insertion order, so a "*" fault added earlier wins over a later one naming
// the route exactly.
std::optional<Fault> FaultPlan::take(const std::string &route)
{
    const std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_faults.begin(), m_faults.end(),
                                 [&](const Fault &f) { return f.route == route || f.route == "*"; });
    if (it == m_faults.end())
        return std::nullopt;
    // Copied before the countdown, since erase() destroys the element. With a count of 3, the
    // first caller gets a copy saying 3 while the list keeps 2; the third call removes the entry.
    Fault taken = *it;
    if (--it->remaining <= 0)
        m_faults.erase(it);
    return taken;
}

nlohmann::ordered_json FaultPlan::pending() const
{
    const std::lock_guard lock(m_mutex);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Fault &fault : m_faults)
        out.push_back(fault.toJson());
    return out;
}
