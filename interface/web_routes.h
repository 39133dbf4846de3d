#pragma once
// The bridge routes of the web servers: every route is a thin handler over
// one of these functions, which build the answers and apply the settings.
//
// Answers with content are compact JSON with their keys in sorted order;
// documents of other components (the hardware list, the event-source table,
// the status, event records, the event list) travel as JSON strings holding
// their text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "interface/data_container.h"
#include "interface/init_container.h"

class GlimmoraBridgeWeb;
class Web;

// Called by the settings route with the new "web_interface_enable" and port text.
using WebSettingsCallback = std::function<void(bool, std::string)>;

// What the LAN server really does, for the page: whether the settings switch
// it on, whether it listens (and on which port), and why not when it should
// but does not (the port is taken, the stored port is refused, ...).
struct LanServerState {
    bool enabled = false;
    bool running = false;
    int port = 0;        // the port it listens on; the configured one when it does not
    std::string reason;  // empty while it runs or is switched off
};
using LanStateQuery = std::function<LanServerState()>;

namespace webroutes {

// The LAN server's answer to a request without its token.
extern const char* const RefusalAnswer;

// The body of "doSyncData" and "doInitCommon": the LAN server's access token
// alone, or a JSON object {"token": text, "after": number}, "after" being the
// number of the newest event record the page has (both members optional; the
// internal server needs no token).
struct SyncRequest {
    std::string token;
    std::optional<std::uint64_t> after;
};
SyncRequest ReadSyncRequest(const std::string& body);

// {"data","event_data","event_run","event_seq","latest_version","status":"1",
//  "system_event_data","system_status"}: "event_data" the records numbered
// after the page's last one, "event_seq" the newest number (a count below
// event_seq minus the page's number, a number below the page's or another
// "event_run" tell the page to load the list again).
std::string SyncDataAnswer(const DataContainer& snapshot);

// {"app_settings","event_list","event_run","event_seq","first_start","is_root",
//  "local_ip","status":"1","system_name","token","version"}: "event_seq" the
// number of the newest record in "event_list"; "app_settings" (the settings document's
// section, null when it has none) and "token" only on the internal server,
// the empty text on the LAN server.
// On the internal server a "lan_server" member (LanStateText) is added when
// lanState is given.
std::string InitCommonAnswer(const DataContainer& snapshot, const InitContainer& init, bool internal,
                             const std::string& token, const nlohmann::json& settings, bool isRoot,
                             const LanServerState* lanState = nullptr);
// The same answer in three pieces to be sent one after the other: the members
// before the event list, the event list's escaped text (the snapshot's shared
// buffer itself, not a copy), and the members after it.
std::vector<std::shared_ptr<const std::string>> InitCommonAnswerPieces(const DataContainer& snapshot,
                                                                      const InitContainer& init, bool internal,
                                                                      const std::string& token,
                                                                      const nlohmann::json& settings, bool isRoot,
                                                                      const LanServerState* lanState = nullptr);

// {"enabled","port","reason","running"} of the LAN server's state.
std::string LanStateText(const LanServerState& state);

// The LAN server's settings.
struct WebSettings {
    bool enable = false;  // "web_interface_enable" != 0; off when absent
    std::string port;     // "web_interface_port"; empty when absent
};

// The one reading of the LAN server's settings from an "app_settings" object,
// used by the start, the settings save and the state the page is shown:
// nullopt when "web_interface_enable" is neither a boolean nor a number within
// the int range, or "web_interface_port" is not a text. Absent members keep
// the defaults above (a missing switch is off); a section that is not an
// object gives the defaults.
std::optional<WebSettings> readWebSettings(const nlohmann::json& section);

// Whether a "web_interface_port" text may be used for the LAN server: empty
// (the standard port 18080), or digits 1-65535 without leading zeros, other
// than the internal server's own port. False with the reason otherwise.
bool isLanPortText(const std::string& text, std::string* reason = nullptr);

// Replaces "app_settings" with the body and saves the settings; restarts or
// stops the LAN server through onChanged when its enable flag or port text
// changed. The body must be a JSON object (null would be stored as settings
// that the next start replaces with the defaults), "web_interface_enable" a
// number or boolean and "web_interface_port" a text that isLanPortText
// accepts, and the settings must be storable (see SettingsService::doSave);
// otherwise nothing is saved or restarted and false is returned with the
// reason in error and the HTTP status in status: 400 for settings that are
// refused, 500 when the settings file could not be written. Saves run one at
// a time.
bool SaveAppSettings(const std::string& body, const WebSettingsCallback& onChanged, std::string& error,
                     int* status = nullptr);

// Registers the routes of a server on its bridge: those of both servers, and
// on the internal server also the ones that change tracked applications and
// settings.
void AttachRoutes(Web& web, const GlimmoraBridgeWeb& bridge, int port, const WebSettingsCallback& onChanged);

}  // namespace webroutes
