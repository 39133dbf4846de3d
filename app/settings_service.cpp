#include "app/settings_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "app/cacheservice.h"
#include "app/file_io.h"
#include "app/json_text.h"
#include "app/log_rate.h"
#include "app/text_file.h"
#include "app/utilities.h"

using nlohmann::json;

namespace {

std::mutex& dataMutex() {
    static std::mutex m;
    return m;
}

// The settings document. Read and replaced only under dataMutex().
json& Data() {
    static json document;
    return document;
}

// Serialises saves, so that the file always holds the last document saved.
std::mutex& saveMutex() {
    static std::mutex m;
    return m;
}

std::string serialise(const json& document) {
    // A text that is not valid UTF-8 must not make saving throw.
    return document.dump(4, ' ', false, json::error_handler_t::replace);
}

// Reports a bad stored value once per key, not on every read.
void reportBadValue(const std::string& key, const std::string& why) {
    static LogRate reported(LogRate::Once);
    reported.log(key, "settings", {"Wrong value of setting", key + ":", why, "- using its default"},
                 Utilities::LogError, 0);
}

bool toInt(const json& value, int& out) {
    switch (value.type()) {
        case json::value_t::boolean:
            out = value.get<bool>() ? 1 : 0;
            return true;
        case json::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
            out = static_cast<int>(v);
            return true;
        }
        case json::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
            out = static_cast<int>(v);
            return true;
        }
        case json::value_t::number_float: {
            const double v = std::trunc(value.get<double>());
            if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())) return false;
            out = static_cast<int>(v);
            return true;
        }
        default:
            return false;
    }
}

// A copy of "app_settings"[key], or nothing when the document, its section or
// the key is missing.
std::optional<json> findSetting(const char* key) {
    std::lock_guard<std::mutex> lock(dataMutex());
    const json& data = Data();
    if (!data.is_object()) return std::nullopt;
    auto section = data.find("app_settings");
    if (section == data.end() || !section->is_object()) return std::nullopt;
    auto item = section->find(key);
    if (item == section->end()) return std::nullopt;
    return *item;
}

int getInt(const char* key, int fallback) {
    const std::optional<json> value = findSetting(key);
    if (!value) return fallback;
    int result = 0;
    if (toInt(*value, result)) return result;
    reportBadValue(key, value->dump(-1, ' ', false, json::error_handler_t::replace));
    return fallback;
}

json getMember(const char* key) { return findSetting(key).value_or(json::array()); }

// Never blocks: a FIFO in the marker's place counts as no marker.
bool canOpenForReading(const std::string& path) {
    const int fd = textfile::openPlainFile(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Why a settings text cannot be taken as settings (an empty text when it
// can): too large, nested too deep to copy safely (a document nested
// thousands deep overflows the stack in every copy made of it later), not
// JSON, or not the shape of a settings document. The start-up load and every
// save apply this one check, so that nothing is saved that the next start
// would set aside. document receives the parsed value.
std::string settingsTextRefusal(const std::string& text, json& document) {
    document = nullptr;
    if (text.size() > SettingsService::kMaxFileBytes) return "larger than 1 MiB";
    if (text.empty()) return std::string();
    if (jsontext::nestingDepth(text) > jsontext::kMaxDepth)
        return "nested deeper than " + std::to_string(jsontext::kMaxDepth) + " levels";
    std::string why;
    if (!jsontext::parse(text, document, &why)) return "not valid JSON: " + why;
    if (document.is_null()) return std::string();
    if (!document.is_object()) return "not a JSON object";
    const auto section = document.find("app_settings");
    if (section != document.end() && !section->is_object()) return "\"app_settings\" is not an object";
    return std::string();
}

// Reads the settings file and tells why it cannot be taken as settings (an
// empty text when it can): not a plain file, or refused by settingsTextRefusal.
// exists is false when there is no file (the first start).
std::string readSettingsFile(const std::string& path, bool& exists, json& document) {
    document = nullptr;
    struct stat info {};
    // The cache folder's files are never read through a link.
    exists = ::lstat(path.c_str(), &info) == 0;
    if (!exists) return std::string();
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    std::string text;
    // One byte past the bound tells a file that is too large from one that fits.
    if (!textfile::readWhole(path, text, SettingsService::kMaxFileBytes + 1, false)) return "cannot be read";
    return settingsTextRefusal(text, document);
}

// Why a document cannot be saved as settings, or an empty text when it can:
// the next start must keep it as it is, neither setting it aside as damaged
// nor replacing it with the defaults.
std::string storageRefusal(const std::string& text) {
    json loaded;
    const std::string damage = settingsTextRefusal(text, loaded);
    if (!damage.empty()) return "the settings would be " + damage;
    if (!loaded.is_object() || !loaded.contains("app_settings"))
        return "the settings hold no \"app_settings\" object (the next start would write the defaults)";
    return std::string();
}

}  // namespace

std::string SettingsService::getSettingsPath() { return Utilities::ResDir() + "settings"; }

json SettingsService::makeDefaultAppSettings(const std::string& localeName, bool installed) {
    json settings = json::object();
    settings["auto_start"] = installed;
    settings["auto_update"] = 1;
    settings["lang"] = localeName.find("ru_RU") != std::string::npos ? 0 : 1;
    settings["event_level"] = 0;
    settings["event_ass"] = 1;
    settings["overlay"] = {{"enable", false},
                           {"color", 0},
                           {"mode", 0},
                           {"hotkey", {{"key", "X"}, {"mods", {{"alt", true}, {"ctrl", false}, {"shift", false}}}}}};
    settings["web_interface_enable"] = false;
    settings["web_interface_port"] = "";
    return settings;
}

void SettingsService::doLoad() {
    const std::string path = getSettingsPath();
    bool exists = false;
    json document;  // null until the file yields a value
    const std::string damage = readSettingsFile(path, exists, document);
    // The defaults may replace the file only when nothing the user had is lost.
    bool mayWrite = true;
    if (!damage.empty()) {
        // Set aside, not deleted: the user may want what it held (an older
        // damaged copy is replaced). Only when it is out of the way are the
        // defaults written in its place.
        const std::string aside = Utilities::ResDir() + "settings-damaged";
        const bool setAside = std::rename(path.c_str(), aside.c_str()) == 0;
        Utilities::Log("settings",
                       {"Damaged settings file (" + damage + ")",
                        setAside ? "moved to settings-damaged; using the defaults" : "left in place; using the defaults"},
                       Utilities::LogError, 0);
        document = nullptr;
        mayWrite = setAside;
    }
    try {
        const bool hasSection = document.is_object() && document.contains("app_settings");
        if (!hasSection) {
            document["app_settings"] = json::object();
            const std::string localeName = std::locale("").name();
            Utilities::Log("utils", {"Current system locale:", localeName}, Utilities::LogInfo, 2);
            document["app_settings"] = makeDefaultAppSettings(localeName, canOpenForReading(Utilities::ResDir() + "installed"));
            if (mayWrite) {
                std::lock_guard<std::mutex> save(saveMutex());
                CacheService::doWriteText(path, serialise(document));
            }
        }
    } catch (const std::exception& e) {
        Utilities::Log("settings", {"Error loading settings.", e.what()}, Utilities::LogError, 0);
    }
    {
        std::lock_guard<std::mutex> lock(dataMutex());
        Data() = std::move(document);
    }
    Utilities::Log("settings", {"Loaded settings"}, Utilities::LogInfo, 2);
}

bool SettingsService::doSave(json& data, std::string* why, bool* refused) {
    if (refused) *refused = false;
    json copy = data;
    const std::string text = serialise(copy);
    const std::string refusal = storageRefusal(text);
    if (!refusal.empty()) {
        if (why) *why = refusal;
        if (refused) *refused = true;
        return false;
    }
    std::lock_guard<std::mutex> save(saveMutex());
    // The file first: settings that could not be stored do not take effect,
    // so that what runs is what the next start loads.
    std::string error;
    if (!CacheService::doWriteText(getSettingsPath(), text, &error)) {
        // The write fails after the rename too (the folder could not be
        // flushed): the new file is then in place and is what the next start
        // loads, so it is what runs. Otherwise the old file stays, and so do
        // the settings in memory.
        if (!file_io::holds(getSettingsPath(), text)) {
            if (why) *why = "the settings file could not be written: " + error;
            return false;
        }
        static LogRate unflushed;
        unflushed.log("unflushed", "settings", {"Settings saved, but not yet safe on disk:", error},
                      Utilities::LogError, 0);
    }
    {
        std::lock_guard<std::mutex> lock(dataMutex());
        Data() = std::move(copy);
    }
    return true;
}

json SettingsService::getData() {
    std::lock_guard<std::mutex> lock(dataMutex());
    return Data();
}

int SettingsService::getLocale() { return getInt("lang", 0); }
int SettingsService::getEventLevel() {
    const int level = getInt("event_level", 0);
    return level > std::numeric_limits<int>::max() - 2 ? std::numeric_limits<int>::max() : level + 2;
}
int SettingsService::getEventAssistant() { return getInt("event_ass", 0); }
int SettingsService::isUpdatesEnabled() { return getInt("auto_update", 0); }
int SettingsService::isLinkEnabled() { return getInt("talvoro_link", 0); }

json SettingsService::getOverlaySettings() { return getMember("overlay"); }
json SettingsService::getFavoriteSensors() { return getMember("favorite_sensors"); }
