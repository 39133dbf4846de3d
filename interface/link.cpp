/*
 * Runs the linked-app channel. doLinkInit loads a stored pairing from the cache. doLinkCreate
 * draws a fresh identifier and keys and runs the pairing on its own thread. doSendData encrypts
 * and uploads the latest container once paired, from what doUpdateData put in current. stateMutex
 * keeps the stored entry and the pairing in step, dataMutex guards the containers, and wakeMutex
 * with wake lets a stop cut a poll pause short; each new pairing and the destructor stop and join
 * the previous pairing thread first.
 */
#include "interface/link.h"

#include <unistd.h>

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cacheservice.h"
#include "app/json_text.h"
#include "app/utilities.h"
#include "interface/link_crypto.h"
#include "interface/serverapiservice.h"

namespace {

// Console-only lines: the channel writes nothing to the log file. Debug lines
// never carry the identifier, the keys or any cipher text.
void debugLine(const std::string& text, const std::string& tag) { Utilities::LogC("DBG", {text}, 3, 3, tag); }
void errorLine(const std::string& text) { Utilities::LogC("talvoro-link", {text}, 0, 3, ""); }

// The buffer is zero-filled and gethostname gets one byte less than its size, so even a truncated
// name still ends in a zero byte.
std::string hostName() {
    char buffer[64] = {};
    (void)gethostname(buffer, sizeof buffer - 1);
    return std::string(buffer);
}

// A server answer as a debug line may show it: short, since nothing but a
// status is expected.
std::string shown(const std::string& answer) { return answer.size() <= 32 ? answer : answer.substr(0, 32) + "..."; }

// A pairing counts only with an identifier and keys as long as the cipher needs: 16 bytes of
// vector and 32 of key; AES256_CBC_Encrypt would produce nothing with shorter ones.
bool usable(const std::string& id, const std::string& key1, const std::string& key2) {
    return !id.empty() && key1.size() >= 16 && key2.size() >= 32;
}

}  // namespace

Link::Link() : Link(std::chrono::seconds(5)) {}

Link::Link(std::chrono::milliseconds pollInterval_) : pollInterval(pollInterval_) {}

// closing is set first so that an upload in doSendData, which passes it as its cancel flag, can
// give up; the pairing thread is then stopped and joined before the members it uses are destroyed.
Link::~Link() {
    closing.store(true);
    doStopPairing();
}

bool Link::isInitialized() const { return initialized.load(); }

bool Link::isLinked() const { return linked.load(); }

// Only the first cached record is read; a record that does not parse as a JSON object, or lacks a
// usable field, logs an error and leaves the channel unlinked, while no record at all counts as no
// pairing without a log line.
void Link::doLinkInit() {
    const std::vector<std::string> records = CacheService::doCacheRead(SettingsEntry);
    Pairing stored;
    bool found = false;
    if (!records.empty()) {
        nlohmann::json document;
        const bool parsed = jsontext::parse(records.front(), document);
        auto text = [&](const char* key) -> std::string {
            auto it = document.find(key);
            return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (parsed && document.is_object()) {
            stored = {text("id"), text("key1"), text("key2")};
            found = usable(stored.id, stored.key1, stored.key2);
        }
        if (!found) errorLine("Stored pairing is damaged or incomplete; not paired");
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // pairing is replaced only when the stored one is usable; linked follows the same test
        // under the same lock.
        if (found) pairing = stored;
        linked.store(found);
    }
    // Set last, so the interface starts pushing data only after the stored pairing has been
    // applied.
    initialized.store(true);
}

bool Link::doLinkCreate(const LinkStatusCallback& onLinkStatus) {
    // The running pairing is stopped and joined before anything changes, so its thread can no
    // longer store its keys or call its callback.
    doStopPairing();
    Pairing fresh;
    try {
        fresh.id = GenerateRandomString(16);
        fresh.key1 = GenerateRandomString(16);
        fresh.key2 = GenerateRandomString(32);
    } catch (const std::runtime_error& e) {
        // On a random failure the stored entry, pairing and linked stay as they were.
        errorLine(e.what());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // The stored entry is blanked and linked cleared before the new keys take over, so
        // doSendData stops uploading with the old pairing.
        CacheService::doCacheWrite(SettingsEntry, {std::string()});
        linked.store(false);
        pairing = fresh;
    }
    debugLine("Pairing started", "doLinkCreate");
    // Each pairing gets its own stop flag, shared with its thread, so resetting pairingStop later
    // does not free a flag the thread still reads.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    pairingStop = stop;
    {
        // The new thread starts only once it is stored, so that its callback
        // may already start the next pairing.
        std::lock_guard<std::mutex> lock(wakeMutex);
        pairingThread = std::thread(&Link::doRunPairing, this, fresh, onLinkStatus, stop);
    }
    return true;
}

void Link::doStopPairing() {
    if (pairingStop) pairingStop->store(true);
    {
        // Taking and releasing wakeMutex after setting the flag means a thread between its
        // predicate check and its wait cannot miss the notify that follows.
        std::lock_guard<std::mutex> lock(wakeMutex);
    }
    wake.notify_all();
    // A pairing thread that started a new pairing from its own callback cannot
    // wait for itself: it ends as soon as its callback returns, so it is set
    // aside and joined by the next stop, from whichever thread that comes.
    if (retiredThread.joinable() && retiredThread.get_id() != std::this_thread::get_id()) retiredThread.join();
    if (pairingThread.joinable()) {
        if (pairingThread.get_id() == std::this_thread::get_id())
            retiredThread = std::move(pairingThread);
        else
            pairingThread.join();
    }
    // The thread keeps its own shared copy of the flag; the next stop then has no flag to set
    // until a new pairing stores one.
    pairingStop.reset();
}

bool Link::doWaitPoll(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    // The predicate ends the pause as soon as stop is set and the thread is woken; spurious
    // wake-ups re-check it, so otherwise the full interval passes.
    wake.wait_for(lock, pollInterval, [&] { return stop.load(); });
    return !stop.load();
}

// The thread first takes and releases wakeMutex, which doLinkCreate holds while storing
// pairingThread. It then sends command 7501 with the identifier. Any answer but "ERR" hands the
// link text to the callback, and command 7503 is polled until it answers "1", when the keys are
// stored and "linked" is reported.
void Link::doRunPairing(Pairing fresh, LinkStatusCallback onLinkStatus, std::shared_ptr<std::atomic<bool>> stop) {
    { std::lock_guard<std::mutex> stored(wakeMutex); }
    const std::string idParam = "id=" + fresh.id;
    const std::string accepted = ServerAPIService::doCommandSend(7501, {idParam}, stop.get());
    // A stop during a request ends the thread without a callback, since a newer pairing or the
    // destructor now owns the state.
    if (stop->load()) return;
    if (accepted == "ERR") {
        errorLine("No connection");
        onLinkStatus("");
        return;
    }
    onLinkStatus(getLinkText(fresh.id, fresh.key1, fresh.key2, hostName()));
    debugLine(std::string("Pairing address handed over for ") + WebEndpoint, "operator()");

    while (doWaitPoll(*stop)) {
        const std::string answer = ServerAPIService::doCommandSend(7503, {idParam}, stop.get());
        if (stop->load()) return;
        debugLine(shown(answer), "operator()");
        // A failed poll is logged and retried after the next pause; any answer other than "1" is
        // retried silently.
        if (answer == "ERR") {
            errorLine("No connection");
            continue;
        }
        if (answer != "1") continue;
        {
            // Storing the keys and setting linked under stateMutex keeps doLinkCreate from
            // blanking the entry between the two.
            std::lock_guard<std::mutex> lock(stateMutex);
            const nlohmann::json record = {{"id", fresh.id}, {"key1", fresh.key1}, {"key2", fresh.key2}};
            CacheService::doCacheWrite(SettingsEntry, {record.dump()});
            linked.store(true);
        }
        onLinkStatus("linked");
        return;
    }
}

void Link::doUpdateData(const DataContainer& container) {
    std::lock_guard<std::mutex> lock(dataMutex);
    current = container;
}

void Link::doCreateLocalSnapshot() {
    std::lock_guard<std::mutex> lock(dataMutex);
    snapshot = current;
}

std::string Link::getUploadText(const DataContainer& container) {
    nlohmann::json events = nlohmann::json::array();
    // Each event record goes in as a JSON string, unparsed, so event_data is an array of texts.
    for (const std::string& record : container.eventData) events.push_back(record);
    const nlohmann::json upload = {
        {"data", container.monitorData}, {"event_data", events}, {"system_status", container.systemStatus}};
    return jsontext::dump(upload);
}

std::string Link::getLinkText(const std::string& id, const std::string& key1, const std::string& key2,
                              const std::string& host) {
    // Values are joined as they are, without URL encoding; the generated identifier and keys hold
    // only letters and digits, but the host name is passed unchanged.
    return "?id=" + id + "&k1=" + key1 + "&k2=" + key2 + "&name=" + host;
}

// The keys are read under stateMutex and the upload is built from a fresh snapshot under
// dataMutex. Encryption and the request run with no lock held, so a slow server does not block
// doUpdateData.
void Link::doSendData() {
    Pairing keys;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        keys = pairing;
    }
    if (!initialized.load() || !linked.load() || !usable(keys.id, keys.key1, keys.key2)) return;

    std::string plain;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        snapshot = current;
        // With no monitor data nothing is uploaded.
        if (snapshot.monitorData.empty()) return;
        plain = getUploadText(snapshot);
    }
    debugLine(std::to_string(plain.size()), "doSendData");

    std::vector<unsigned char> cipher;
    // key2 serves as the 32-byte cipher key and key1 as the 16-byte vector.
    AES256_CBC_Encrypt(plain, cipher, keys.key2, keys.key1);
    if (cipher.empty()) {
        errorLine("Encryption error");
        return;
    }
    // The cipher text travels as Base64, URL-encoded because Base64's "+", "/" and "=" would
    // otherwise be read as form syntax.
    const std::string data = ServerInterface::URLEncoder(Base64Encode(cipher.data(), cipher.size()));
    const std::string answer = ServerAPIService::doCommandSend(7504, {"id=" + keys.id, "data=" + data}, &closing);
    debugLine(shown(answer), "doSendData");
    if (answer == "ERR") errorLine("No connection");
}
