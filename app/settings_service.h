#pragma once
// The user's settings: one JSON document kept in the cache folder's "settings"
// file (indent 4), filled with defaults on the first start, read by the
// controller and the web request threads, replaced when the user saves.
// The document is guarded by a mutex: a save may replace it while request
// threads read it.
#include <string>

#include <nlohmann/json.hpp>

class SettingsService {
public:
    // Loads the settings file; writes the defaults when "app_settings" is missing.
    static void doLoad();
    // Replaces the document with a copy of data and writes it to the settings file.
    static void doSave(nlohmann::json& data);
    // A copy of the whole document (null before doLoad).
    static nlohmann::json getData();

    // Integer settings under "app_settings"; a missing key, or a value that is not
    // a number or a boolean or does not fit an int, gives the default shown.
    static int getLocale();          // "lang", default 0
    static int getEventLevel();      // "event_level" + 2, default 2
    static int getEventAssistant();  // "event_ass", default 0
    static int isUpdatesEnabled();   // "auto_update", default 0
    static int isLinkEnabled();      // "talvoro_link", default 0

    // Copies of "overlay" and "favorite_sensors"; an empty array when absent.
    static nlohmann::json getOverlaySettings();
    static nlohmann::json getFavoriteSensors();

    // The "app_settings" written on the first start, for the given locale name and
    // whether the "installed" marker exists.
    static nlohmann::json makeDefaultAppSettings(const std::string& localeName, bool installed);

    // The settings file: the cache folder + "settings".
    static std::string getSettingsPath();
};
