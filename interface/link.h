#pragma once
// The linked-app channel: pairs the program with the maker's companion
// application through the maker's server, then uploads the current state
// encrypted with the pairing's keys. Nothing in the program starts it; the
// interface pushes data to it only once it is initialised.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "interface/data_container.h"

// Called on the pairing thread: "" when asking the server failed, the pairing
// link text once the server accepted the identifier, "linked" when paired.
using LinkStatusCallback = std::function<void(std::string)>;

class Link {
public:
    static constexpr const char* SettingsEntry = "talvoro_link_settings";
    static constexpr const char* WebEndpoint = "https://link.bramblex.com";

    Link();
    // pollInterval: pause between two questions whether the pairing is complete.
    explicit Link(std::chrono::milliseconds pollInterval);
    // Stops a running pairing and waits for its thread.
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool isInitialized() const;
    // True while a completed pairing is known.
    bool isLinked() const;

    // Loads a stored pairing (a damaged or incomplete one counts as none) and
    // marks the channel initialised.
    void doLinkInit();
    // Starts a new pairing, stopping one still running (also when called from
    // the running pairing's own callback). False, with any stored pairing
    // kept, when no random keys could be drawn; the callback is then not
    // called. Not to be called from two threads at once.
    bool doLinkCreate(const LinkStatusCallback& onLinkStatus);

    void doUpdateData(const DataContainer& container);
    void doCreateLocalSnapshot();
    // Uploads the current state when paired (command 7504).
    void doSendData();

    // The upload's plain text: {"data", "event_data", "system_status"}.
    static std::string getUploadText(const DataContainer& container);
    // The link text handed to the companion application.
    static std::string getLinkText(const std::string& id, const std::string& key1, const std::string& key2,
                                   const std::string& hostName);

private:
    struct Pairing {
        std::string id;
        std::string key1;  // cipher vector, 16 characters
        std::string key2;  // cipher key, 32 characters
    };

    void doStopPairing();
    void doRunPairing(Pairing pairing, LinkStatusCallback onLinkStatus, std::shared_ptr<std::atomic<bool>> stop);
    // Sleeps one poll interval; false when the pairing was stopped.
    bool doWaitPoll(const std::atomic<bool>& stop);

    std::mutex dataMutex;
    DataContainer current;
    DataContainer snapshot;
    std::atomic<bool> initialized{false};
    std::thread pairingThread;
    std::thread retiredThread;  // a pairing thread that replaced itself, still to be joined
    std::shared_ptr<std::atomic<bool>> pairingStop;

    mutable std::mutex stateMutex;  // guards pairing and the stored entry
    Pairing pairing;
    std::atomic<bool> linked{false};
    std::atomic<bool> closing{false};

    std::chrono::milliseconds pollInterval;
    std::mutex wakeMutex;
    std::condition_variable wake;
};
