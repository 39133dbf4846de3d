/*
 * Answers a client's JSON query for a hardware parameter's description from a knowledge base that
 * is parsed once at start-up. The query must be an object with string "hwtype", "pgroup" and
 * "pname". The lookup runs type, then group, then name, and falls back to the group's "*" entry.
 * The description is chosen by language and returned hex-encoded. Both kinds of failure are logged
 * through one shared rate limiter, each under its own label.
 */
#include "analysis/base.h"

#include <nlohmann/json.hpp>

#include "analysis/knowledge_base_text.h"
#include "app/json_text.h"
#include "app/log_rate.h"
#include "app/utilities.h"

using nlohmann::json;

namespace {

constexpr int kLogLevel = 4;

// Parsed once during static initialisation and only read afterwards, so
// concurrent queries need no lock.
const json ParameterBase = json::parse(ParameterBaseString);

// Any client can repeat a bad query: its lines go out at most once a minute.
LogRate& queryLines() {
    static LogRate lines;
    return lines;
}

// The debug line carrying the query is written only when the rate-limited error line was let
// through, so the two always appear together.
void logIncorrectQuery(const std::string& shown) {
    if (!queryLines().log("incorrect query", "KnowledgeBase",
                          {"Error retrieving parameter description - incorrect query"}, Utilities::LogError,
                          kLogLevel))
        return;
    Utilities::LogC("DBG", {shown}, Utilities::LogDebug, kLogLevel, "getParameterDescription");
}

}  // namespace

std::string KnowledgeBase::getParameterDescription(const std::string& query, int lang) {
    json request;
    if (!jsontext::parse(query, request)) {
        // Not JSON at all: shown as received, cut to a readable length.
        logIncorrectQuery(jsontext::validUtf8(query.substr(0, 256)));
        return std::string();
    }
    // Copies a string member into out; a member that is missing or not a string makes the whole
    // query malformed.
    const auto text = [&request](const char* key, std::string& out) {
        const auto it = request.find(key);
        if (it == request.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    std::string type, group, name;
    // For example, {"hwtype":"Cpu","pgroup":"Clock"} lacks "pname", so it is logged pretty-printed
    // and the empty text is returned.
    if (!request.is_object() || !text("hwtype", type) || !text("pgroup", group) || !text("pname", name)) {
        logIncorrectQuery(jsontext::dump(request, 2));
        return std::string();
    }
    // The vendor-specific GPU types all read from the one "Gpu" section of the base.
    if (type == "GpuNvidia" || type == "GpuAmd" || type == "GpuIntel") type = "Gpu";

    const json* entry = nullptr;
    const auto typeIt = ParameterBase.find(type);
    if (typeIt != ParameterBase.end() && typeIt->is_object()) {
        const auto groupIt = typeIt->find(group);
        if (groupIt != typeIt->end() && groupIt->is_object()) {
            auto leaf = groupIt->find(name);
            // A group may give one entry under "*" for every name; an exact name takes precedence
            // over it.
            if (leaf == groupIt->end()) leaf = groupIt->find("*");
            if (leaf != groupIt->end()) entry = &*leaf;
        }
    }
    const json* description = nullptr;
    if (entry && entry->is_object()) {
        const auto it = entry->find(lang != 0 ? "desc_en" : "desc_ru");
        if (it != entry->end() && it->is_string()) description = &*it;
    }
    // A missing type, group or name, a non-object entry, or no string description in the chosen
    // language all end here, with "{}" rather than the empty text used for malformed queries.
    if (!description) {
        queryLines().log("unknown reading", "KnowledgeBase",
                         {"Error retrieving parameter description (" + jsontext::validUtf8(type) + ", " +
                          jsontext::validUtf8(group) + ", " + jsontext::validUtf8(name) + ")"},
                         Utilities::LogError, kLogLevel);
        return "{}";
    }
    return Utilities::String2Hex(description->get<std::string>());
}
