#pragma once
// The facade through which the processing side reaches its front ends: it
// keeps the latest texts of every cycle in a data container and hands the
// container to whichever of the two web servers and the linked-app channel is
// running. It owns the servers and the channel.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "interface/data_container.h"
#include "interface/link.h"
#include "interface/web.h"

class Assistant;
class EventManager;

class Interface {
public:
    static constexpr int InternalPort = 18180;
    static constexpr int DefaultCommonPort = 18080;

    Interface(bool serverOk, const std::string& version);
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // Starts the internal server on port 18180.
    void doInitWebInternal(bool firstStart, const std::shared_ptr<Assistant>& assistant,
                           const std::shared_ptr<EventManager>& eventManager) const;
    // (Re)starts the LAN server on the port the text names. A leading number
    // outside the int range throws std::out_of_range.
    void doInitWebCommon(const std::string& port, const std::shared_ptr<Assistant>& assistant,
                         const std::shared_ptr<EventManager>& eventManager) const;
    void doDeInitWebCommon() const;
    // What the LAN server really does: switched on by the settings or not,
    // listening or not, and why not when it is switched on but does not listen.
    LanServerState getLanServerState() const;

    bool isNeedCheckUpdates() const;
    bool isInterfaceActive() const;
    void setUnreadEvents(bool unread) const;

    void doApplyEventList(const std::string& text);
    // The same, with the event list itself: shared, not copied; its text is
    // made only when a page asks for it.
    void doApplyEventList(std::shared_ptr<const EventList> list);
    void doApplyEventData(const std::string& text);
    void doApplyMonitorData(const std::string& text, float deviationSum);
    void doApplySystemEventData(const std::string& text);
    void doApplyProcessData(const std::string& text);
    void doUpdateApplicationStats(const std::string& text);
    void doApplySystemStatusData(const std::string& text);
    void doUpdateGlobalHistory(const std::string& text);
    void doApplyAssistantData(const std::string& text, const nlohmann::json& options);
    void doUpdateAssistantData(const std::string& text, const nlohmann::json& options);
    // Called on the update check's own thread.
    void setHasUpdate(const std::string& version);
    void doProcessNotifications(std::vector<std::string>& notifications) const;

    // The three pushes of a cycle, in this order; after the third the list of
    // new event records is empty.
    void doProcessWebInternal();
    void doProcessWebCommon();
    void doProcessLinkApp();

    // A copy of the current container.
    DataContainer getContainer() const;

    // The internal server's port, 18180 unless changed before doInitWebInternal
    // (tests give 0, a free port chosen by the system).
    void setInternalPort(int port) { internalPort = port; }
    // The servers, for tests that talk to them.
    Web& getWebInternal() const { return *webInternal; }
    Web& getWebCommon() const { return *webCommon; }

    // Port number of a "web_interface_port" text: 18080 when empty or not
    // beginning with a number; std::out_of_range when the number exceeds int.
    static int getCommonPort(const std::string& text);

private:
    InitContainer makeInitContainer(bool firstStart) const;

    bool serverOk;
    std::string version;
    int internalPort = InternalPort;
    // Guards the container: the update check writes latestVersion from its own
    // thread while the processing thread fills and pushes the rest.
    mutable std::mutex containerMutex;
    DataContainer container;
    // A restart of the LAN server (stop, then start) runs whole: the start-up
    // and the settings route may ask for one at the same time.
    mutable std::mutex commonMutex;
    std::unique_ptr<Web> webInternal;
    std::unique_ptr<Web> webCommon;
    std::unique_ptr<Link> link;
};
