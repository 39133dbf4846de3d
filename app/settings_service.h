#pragma once
// The user's settings: one JSON document kept in the cache folder's "settings"
// file (indent 4), filled with defaults on the first start, read by the
// controller and the web request threads, replaced when the user saves.
// The document is guarded by a mutex: a save may replace it while request
// threads read it.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

class SettingsService {
public:
    // Largest settings file the program loads; a larger one is set aside.
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    // Loads the settings file; writes the defaults when "app_settings" is missing.
    // A file that cannot be settings (no plain file, over 1 MiB, nested too
    // deep, not JSON, not an object, "app_settings" not an object) is renamed
    // to "settings-damaged" and the defaults are written in its place.
    static void doLoad();
    // Writes a copy of data to the settings file, then makes it the document.
    // False, with the reason and nothing changed (file and document), when it
    // could not be written or could not be loaded back (larger than the file's
    // bound, nested deeper than the settings reader accepts, or of a shape the
    // next start would set aside or replace with the defaults: the start-up
    // load's own check). refused tells a refused document (set) from a file
    // that could not be written (cleared). A new file that is in place
    // although the folder could not be flushed is what the next start loads:
    // it counts as saved (the failure is logged).
    static bool doSave(nlohmann::json& data, std::string* why = nullptr, bool* refused = nullptr);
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
