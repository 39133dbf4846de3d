#include "interface/web_routes.h"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "analysis/base.h"
#include "analysis/global_history.h"
#include "app/json_text.h"
#include "app/settings_service.h"
#include "app/utilities.h"
#include "interface/bridge/glimmora_bridge_web.h"
#include "app/log_rate.h"
#include "interface/interface.h"
#include "interface/json_string_writer.h"
#include "interface/web.h"
#include "interface/web_access.h"

using nlohmann::json;

namespace webroutes {

const char* const RefusalAnswer = "{\"status\":\"0\"}";

namespace {

// Bodies each route can use: a token or nothing, a query of four names, an
// application path (or its hexadecimal form, four digits per UTF-16 unit),
// the settings document. Anything larger is refused before it is read.
constexpr std::size_t TokenBodyBytes = 1024;
constexpr std::size_t QueryBodyBytes = 16 * 1024;
constexpr std::size_t PathBodyBytes = 4 * global_history::kMaxPathBytes + 1024;
constexpr std::size_t SettingsBodyBytes = SettingsService::kMaxFileBytes;

const char* const JsonType = "application/json";
const char* const TextType = "text/plain; charset=utf-8";
const int LogLevel = 4;

// out holds "{" and the members written so far.
void appendKey(std::string& out, const char* key) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('"');
    out += key;
    out += "\":";
}

void appendStringMember(std::string& out, const char* key, const std::string& value) {
    appendKey(out, key);
    jsonwriter::AppendString(out, value);
}

// "web_interface_enable" read as an int: a boolean, or a number whose whole
// part fits an int (the start-up reads the stored value as an int, and a
// number beyond that range cannot be read as one).
std::optional<bool> readEnable(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (!value.is_number()) return std::nullopt;
    const double whole = std::trunc(value.get<double>());
    if (!(whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max())) return std::nullopt;
    return whole != 0.0;
}

// The web settings of a section; nothing when a present value has the wrong type.

void answerJson(WebAnswer& response, std::string text) { response.setContent(std::move(text), JsonType); }

void answerText(WebAnswer& response, int status, const std::string& text) {
    response.status = status;
    response.setContent(text, TextType);
}

// The LAN refusal of a request without the token.
void answerRefusal(WebAnswer& response) {
    answerJson(response, RefusalAnswer);
    response.refusal = "missing or wrong access token";
}

}  // namespace

bool isLanPortText(const std::string& text, std::string* reason) {
    const auto refuse = [reason](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    if (text.empty()) return true;  // the standard port
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos || text[0] == '0')
        return refuse("\"web_interface_port\" must be a whole number from 1 to 65535 written without leading zeros, "
                      "or empty");
    const long number = std::stol(text);
    if (number < 1 || number > 65535)
        return refuse("\"web_interface_port\" must be a whole number from 1 to 65535, or empty");
    if (number == Interface::InternalPort)
        return refuse("\"web_interface_port\" cannot be " + std::to_string(Interface::InternalPort) +
                      ": the program's internal web server uses it");
    return true;
}

std::optional<WebSettings> readWebSettings(const json& section) {
    WebSettings settings;
    if (!section.is_object()) return settings;
    auto enable = section.find("web_interface_enable");
    if (enable != section.end()) {
        const std::optional<bool> flag = readEnable(*enable);
        if (!flag) return std::nullopt;
        settings.enable = *flag;
    }
    auto port = section.find("web_interface_port");
    if (port != section.end()) {
        if (!port->is_string()) return std::nullopt;
        settings.port = port->get<std::string>();
    }
    return settings;
}

SyncRequest ReadSyncRequest(const std::string& body) {
    SyncRequest request;
    // A token is 16 hexadecimal digits: a body beginning with "{" is the object form.
    if (body.empty() || body.front() != '{') {
        request.token = body;
        return request;
    }
    json object;
    if (!jsontext::parse(body, object) || !object.is_object()) return request;
    const auto token = object.find("token");
    if (token != object.end() && token->is_string()) request.token = token->get<std::string>();
    const auto after = object.find("after");
    if (after != object.end() && (after->is_number_unsigned() || (after->is_number_integer() && *after >= 0)))
        request.after = after->get<std::uint64_t>();
    return request;
}

std::string SyncDataAnswer(const DataContainer& snapshot) {
    std::size_t size = 128 + snapshot.monitorData.size() + snapshot.systemEventData.size() +
                       snapshot.systemStatus.size() + snapshot.latestVersion.size();
    for (const std::string& record : snapshot.eventData) size += record.size() + 8;
    std::string out;
    out.reserve(size + size / 16);
    out.push_back('{');
    appendStringMember(out, "data", snapshot.monitorData);
    appendKey(out, "event_data");
    out.push_back('[');
    for (std::size_t i = 0; i < snapshot.eventData.size(); ++i) {
        if (i != 0) out.push_back(',');
        jsonwriter::AppendString(out, snapshot.eventData[i]);
    }
    out.push_back(']');
    appendStringMember(out, "event_run", snapshot.eventRun);
    appendKey(out, "event_seq");
    out += std::to_string(snapshot.eventSeq);
    appendStringMember(out, "latest_version", snapshot.latestVersion);
    appendStringMember(out, "status", "1");
    appendStringMember(out, "system_event_data", snapshot.systemEventData);
    appendStringMember(out, "system_status", snapshot.systemStatus);
    out.push_back('}');
    return out;
}

std::string LanStateText(const LanServerState& state) {
    std::string out = "{";
    appendKey(out, "enabled");
    out += state.enabled ? "true" : "false";
    appendKey(out, "port");
    out += std::to_string(state.port);
    appendStringMember(out, "reason", state.reason);
    appendKey(out, "running");
    out += state.running ? "true" : "false";
    out.push_back('}');
    return out;
}

std::vector<std::shared_ptr<const std::string>> InitCommonAnswerPieces(const DataContainer& snapshot,
                                                                      const InitContainer& init, bool internal,
                                                                      const std::string& token,
                                                                      const json& settings, bool isRoot,
                                                                      const LanServerState* lanState) {
    auto head = std::make_shared<std::string>();
    head->push_back('{');
    appendKey(*head, "app_settings");
    if (internal) {
        const bool has = settings.is_object() && settings.contains("app_settings");
        *head += jsontext::dump(has ? settings.at("app_settings") : json());
    } else {
        *head += "\"\"";
    }
    appendKey(*head, "event_list");
    // The rest continues the object whose members so far are in head.
    auto tail = std::make_shared<std::string>("{");
    appendStringMember(*tail, "event_run", snapshot.eventRun);
    appendKey(*tail, "event_seq");
    *tail += std::to_string(snapshot.eventSeq);
    appendStringMember(*tail, "first_start", init.firstStart ? "1" : "0");
    appendKey(*tail, "is_root");
    *tail += isRoot ? "true" : "false";
    if (internal && lanState) {
        appendKey(*tail, "lan_server");
        *tail += LanStateText(*lanState);
    }
    appendStringMember(*tail, "local_ip", init.localIP);
    appendStringMember(*tail, "status", "1");
    appendStringMember(*tail, "system_name", init.systemName);
    appendStringMember(*tail, "token", internal ? token : std::string());
    appendStringMember(*tail, "version", init.version);
    tail->front() = ',';
    tail->push_back('}');
    return {std::move(head), snapshot.eventList.jsonString(), std::move(tail)};
}

std::string InitCommonAnswer(const DataContainer& snapshot, const InitContainer& init, bool internal,
                             const std::string& token, const json& settings, bool isRoot,
                             const LanServerState* lanState) {
    std::string out;
    for (const auto& piece : InitCommonAnswerPieces(snapshot, init, internal, token, settings, isRoot, lanState))
        out += *piece;
    return out;
}

bool SaveAppSettings(const std::string& body, const WebSettingsCallback& onChanged, std::string& error,
                     int* status) {
    // One save (and the LAN restart it causes) at a time.
    static std::mutex saveMutex;
    std::lock_guard<std::mutex> lock(saveMutex);
    // Any local client can repeat these: at most one line a minute each.
    static LogRate lines;
    lines.log("saving", "socket-bridge", {"Saving app settings"}, Utilities::LogInfo, LogLevel);
    if (status) *status = 400;

    json section;
    std::string reason;
    if (!jsontext::parse(body, section, &reason)) {
        error = "Settings are not valid JSON: " + reason;
        return false;
    }
    // null too: stored as the section, the next start would set the file
    // aside and write the defaults.
    if (!section.is_object()) {
        error = "Settings must be a JSON object";
        return false;
    }
    const std::optional<WebSettings> next = readWebSettings(section);
    if (!next) {
        error = "\"web_interface_enable\" must be a number or a boolean (a number within the int range) and "
                "\"web_interface_port\" a text";
        return false;
    }
    if (!isLanPortText(next->port, &error)) return false;

    json document = SettingsService::getData();
    if (!document.is_object()) document = json::object();
    // A stored value of the wrong type (a hand-edited file) counts as a change,
    // so that saving from the page repairs it instead of being refused.
    const std::optional<WebSettings> previous =
        readWebSettings(document.contains("app_settings") ? document["app_settings"] : json());
    document["app_settings"] = std::move(section);
    // Nothing takes effect unless it was stored: settings that could not be
    // written, or that the next start could not load back, are refused.
    std::string why;
    bool refused = false;
    if (!SettingsService::doSave(document, &why, &refused)) {
        if (status && !refused) *status = 500;
        error = "Settings not saved: " + why;
        lines.log("not saved", "socket-bridge", {"Settings not saved:", why}, Utilities::LogError, LogLevel);
        return false;
    }

    const bool changed = !previous || previous->enable != next->enable || previous->port != next->port;
    if (changed && onChanged) onChanged(next->enable, next->port);
    if (status) *status = 200;
    return true;
}

void AttachRoutes(Web& web, const GlimmoraBridgeWeb& bridge, int port, const WebSettingsCallback& onChanged) {
    const bool internal = web.isInternal();
    // A page announces itself once per load; anything may repeat the call, so
    // its line is written at most once a minute.
    auto connectedLines = std::make_shared<LogRate>();
    bridge.doEventAttach("doWindowReady", [port, connectedLines](const std::string&, WebAnswer&) {
        connectedLines->log("connected", "socket-bridge", {"[" + std::to_string(port) + "] Client connected"},
                            Utilities::LogInfo, LogLevel);
    }, TokenBodyBytes);
    // Every page gets every new event record: each asks for those after the
    // last one it has, and nothing is taken away from the others.
    bridge.doEventAttach("doSyncData", [&web](const std::string& body, WebAnswer& response) {
        const SyncRequest request = ReadSyncRequest(body);
        if (!web.isInternal() && !webaccess::TokenEquals(request.token, web.getToken())) {
            answerRefusal(response);
            return;
        }
        answerJson(response, SyncDataAnswer(web.doCreateLocalSnapshot(request.after)));
    }, TokenBodyBytes);
    bridge.doEventAttach("doInitCommon", [&web](const std::string& body, WebAnswer& response) {
        if (!web.isInternal() && !webaccess::TokenEquals(ReadSyncRequest(body).token, web.getToken())) {
            answerRefusal(response);
            return;
        }
        const DataContainer snapshot = web.doCreateLocalSnapshot();
        const InitContainer init = web.doTakeInitData();
        const json settings = web.isInternal() ? SettingsService::getData() : json();
        const LanServerState lan = web.isInternal() ? web.getLanState() : LanServerState();
        // The event list goes out as the one escaped copy all answers share.
        response.setContent(InitCommonAnswerPieces(snapshot, init, web.isInternal(), web.getToken(), settings,
                                                   ::geteuid() == 0, &lan),
                            JsonType);
    }, TokenBodyBytes);
    bridge.doEventAttach("doLoadApplicationHistory", [](const std::string&, WebAnswer& response) {
        answerJson(response, GlobalHistory::getApplicationStats());
    }, TokenBodyBytes);
    bridge.doEventAttach("doLoadGlobalHistoryData", [](const std::string& body, WebAnswer& response) {
        answerJson(response, GlobalHistory::getGlobalHistoryData(body));
    }, QueryBodyBytes);
    bridge.doEventAttach("doLoadParameterDescription", [](const std::string& body, WebAnswer& response) {
        answerJson(response, KnowledgeBase::getParameterDescription(body, SettingsService::getLocale()));
    }, QueryBodyBytes);
    if (!internal) return;

    bridge.doEventAttach("doAddApplicationToList", [](const std::string& body, WebAnswer& response) {
        std::string reason;
        bool notStored = false;
        if (!GlobalHistory::doAddApplication(body, &reason, &notStored)) {
            answerText(response, notStored ? 500 : 400, reason);
            return;
        }
        answerJson(response, GlobalHistory::getApplicationStats());
    }, PathBodyBytes);
    bridge.doEventAttach("doRemoveApplication", [](const std::string& body, WebAnswer& response) {
        std::string reason;
        if (!GlobalHistory::doRemoveApplication(body, &reason)) {
            answerText(response, 500, reason);
            return;
        }
        answerJson(response, GlobalHistory::getApplicationStats());
    }, PathBodyBytes);
    // The answer tells the page what the LAN server really does after the
    // save: a port that is taken leaves it off, with the system's reason.
    bridge.doEventAttach("doSaveAppSettings", [onChanged, &web](const std::string& body, WebAnswer& response) {
        std::string error;
        int status = 500;
        if (!SaveAppSettings(body, onChanged, error, &status)) {
            answerText(response, status, error);
            return;
        }
        answerJson(response, "{\"lan_server\":" + LanStateText(web.getLanState()) + "}");
    }, SettingsBodyBytes);
}

}  // namespace webroutes
