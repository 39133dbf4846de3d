/*
 * Runs the update check and the installer download, each on a worker thread of its own, keeping at
 * most one thread per kind in a process-wide pair guarded by a mutex. Starting a job stops the
 * previous one of its kind through its cancel flag and joins it, then launches a new thread with a
 * fresh flag. The same flag reaches the server request, so a stop ends the transfer and suppresses
 * the callback. Versions are compared by splitting dotted text and comparing the pieces as
 * numbers.
 */
#include "interface/updaterservice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/utilities.h"
#include "interface/serverapiservice.h"

namespace {

const char* const Module = "updater-service";

void logLine(int type, const std::vector<std::string>& parts) { Utilities::Log(Module, parts, type, 4, false, ""); }

// One thread of the service with the flag that stops its request.
struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> cancel;

    void stop() {
        // Setting the flag first makes the worker's request end soon, so the join below does not
        // wait for a whole transfer.
        if (cancel) cancel->store(true);
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
        if (thread.joinable()) thread.detach();  // only when a callback itself asked for the stop
        cancel.reset();
    }
};

// The service's threads. Its destructor also stops them, so a program that
// ends without calling doStop never destroys a running thread.
struct Workers {
    std::mutex mutex;
    Worker check;
    Worker install;
    ~Workers() {
        check.stop();
        install.stop();
    }
};

Workers& workers() {
    // A function-local static: built on first use, with its destructor run at program exit.
    static Workers instance;
    return instance;
}

// Splits at every dot and keeps empty pieces: "1..2" gives 1, an empty piece and 2, while "" gives
// one empty piece, which stoi rejects.
std::vector<std::string> splitVersion(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return pieces;
        start = dot + 1;
    }
}

void runCheck(const std::string& currentVersion, const LatestVersionCallback& onLatestVersion,
              const std::atomic<bool>& cancel) {
    const std::string latest = ServerAPIService::doCommandSend(7400, {""}, &cancel);
    // A cancelled check reports nothing, not even a failure, even when the request had already
    // finished.
    if (cancel.load()) return;
    if (latest == "ERR") {
        logLine(Utilities::LogError, {"No connection"});
        onLatestVersion("");
        return;
    }
    logLine(Utilities::LogInfo, {"Latest version", latest});
    if (UpdaterService::isNewerVersion(currentVersion, latest)) {
        logLine(Utilities::LogInfo, {"Detected new version", latest});
        onLatestVersion(latest);
        return;
    }
    logLine(Utilities::LogInfo, {"Updates not found"});
}

void runInstall(const InstallResultCallback& onInstallResult, const std::atomic<bool>& cancel) {
    logLine(Utilities::LogInfo, {"Downloading installer"});
    const std::string target = Utilities::AppDir() + "/../etc/" + UpdaterService::InstallerName;
    const DownloadResult result = ServerAPIService::doFileDownloadFile(UpdaterService::InstallerPath, target, &cancel);
    logLine(Utilities::LogInfo,
            {"Downloaded with result", std::to_string(result.resultCode), "size", std::to_string(result.bytes)});
    // Checked after the download, so a stopped install gives no callback; a failed download
    // reports "error_" plus its code, for example "error_404".
    if (cancel.load()) return;
    onInstallResult(result.resultCode != 0 ? "error_" + std::to_string(result.resultCode) : std::string());
}

void start(Worker& slot, std::function<void(const std::atomic<bool>&)> work) {
    slot.stop();
    // The flag is shared with the thread, so it stays valid after stop resets the slot's pointer
    // or detaches the thread.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    slot.cancel = cancel;
    slot.thread = std::thread([cancel, work = std::move(work)] { work(*cancel); });
}

}  // namespace

bool UpdaterService::isNewerVersion(const std::string& current, const std::string& latest) {
    const std::vector<std::string> mine = splitVersion(current);
    const std::vector<std::string> theirs = splitVersion(latest);
    for (std::size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
        try {
            // Compared as numbers, so "10" is newer than "9". stoi also accepts a number followed
            // by other text, and throws when there is no number or it is out of range; both cases
            // are caught below.
            const int l = std::stoi(theirs[i]);
            const int c = std::stoi(mine[i]);
            if (l > c) return true;
            if (l < c) return false;
        } catch (const std::exception& e) {
            logLine(Utilities::LogError, {"Error checking version:", e.what()});
        }
    }
    return false;
}

void UpdaterService::doCheckUpdatesAsync(const std::string& currentVersion,
                                         const LatestVersionCallback& onLatestVersion) {
    Workers& all = workers();
    // The mutex stops concurrent calls from racing on the same slot; the callback is captured by
    // copy into the thread.
    std::lock_guard<std::mutex> lock(all.mutex);
    start(all.check, [currentVersion, onLatestVersion](const std::atomic<bool>& cancel) {
        runCheck(currentVersion, onLatestVersion, cancel);
    });
}

void UpdaterService::doInstallLatestVersionAsync(const InstallResultCallback& onInstallResult) {
    Workers& all = workers();
    std::lock_guard<std::mutex> lock(all.mutex);
    start(all.install, [onInstallResult](const std::atomic<bool>& cancel) { runInstall(onInstallResult, cancel); });
}

void UpdaterService::doStop() {
    Workers& all = workers();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.check.stop();
    all.install.stop();
}
