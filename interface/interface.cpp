#include "interface/interface.h"

#include <unistd.h>

#include <stdexcept>

#include "app/settings_service.h"
#include "app/utilities.h"

namespace {

std::string hostName() {
    char buffer[64] = {};
    (void)gethostname(buffer, sizeof buffer - 1);
    return std::string(buffer);
}

}  // namespace

Interface::Interface(bool serverOk_, const std::string& version_) : serverOk(serverOk_) {
    // The LAN server first: it owns the stored access token, which the
    // internal server then shares.
    webCommon = std::make_unique<Web>(false, std::string());
    webInternal = std::make_unique<Web>(true, webCommon->getToken());
    link = std::make_unique<Link>();
    version = version_;
}

Interface::~Interface() {
    // The internal server's settings route may be restarting the LAN server on
    // one of its request threads: stop it (and wait for its requests) before
    // the LAN server is released.
    webInternal->doDeInit();
}

InitContainer Interface::makeInitContainer(bool firstStart) const {
    InitContainer init;
    init.firstStart = firstStart;
    init.systemName = hostName();
    init.localIP = Utilities::getLocalIP();
    init.version = version;
    return init;
}

void Interface::doInitWebInternal(bool firstStart, const std::shared_ptr<Assistant>& assistant,
                                  const std::shared_ptr<EventManager>& eventManager) const {
    // Runs on a request thread of the internal server; the LAN server's starts
    // and stops are serialised by the server itself and by the settings route.
    WebSettingsCallback onWebSettingsChanged = [this, assistant, eventManager](bool enable, std::string port) {
        if (enable)
            doInitWebCommon(port, assistant, eventManager);
        else
            doDeInitWebCommon();
    };
    webInternal->setLanStateQuery([this] { return getLanServerState(); });
    webInternal->doInit(makeInitContainer(firstStart), internalPort, onWebSettingsChanged);
}

LanServerState Interface::getLanServerState() const {
    LanServerState state;
    // The switch as the start-up reads it (readWebSettings): off unless "web_interface_enable" is there and on.
    std::string refusal;
    std::string portText;
    const nlohmann::json settings = SettingsService::getData();
    const auto section = settings.is_object() ? settings.find("app_settings") : settings.end();
    if (section != settings.end()) {
        const std::optional<webroutes::WebSettings> web = webroutes::readWebSettings(*section);
        if (!web) {
            state.enabled = true;
            refusal = "\"web_interface_enable\" or \"web_interface_port\" of the settings has a wrong type";
        } else {
            state.enabled = web->enable;
            portText = web->port;
            if (web->enable && !webroutes::isLanPortText(web->port, &refusal) && refusal.empty())
                refusal = "the port is refused";
        }
    }
    state.running = webCommon->isInitialized();
    if (state.running) {
        state.port = webCommon->getBoundPort();
        return state;
    }
    state.port = refusal.empty() ? getCommonPort(portText) : 0;
    if (!state.enabled) return state;
    state.reason = refusal.empty() ? webCommon->getListenFailure() : refusal;
    if (state.reason.empty()) state.reason = "the LAN server is not started";
    return state;
}

int Interface::getCommonPort(const std::string& text) {
    if (text.empty()) return DefaultCommonPort;
    try {
        return std::stoi(text);
    } catch (const std::invalid_argument&) {
        Utilities::Log("interface", {"Error detecting port for web interface. Using standard port (18080)"}, 0, 4,
                       false, "");
        return DefaultCommonPort;
    }
}

void Interface::doInitWebCommon(const std::string& port, const std::shared_ptr<Assistant>& /*assistant*/,
                                const std::shared_ptr<EventManager>& /*eventManager*/) const {
    std::lock_guard<std::mutex> lock(commonMutex);
    webCommon->doDeInit();
    const int number = getCommonPort(port);
    webCommon->doInit(makeInitContainer(false), number, WebSettingsCallback());
}

void Interface::doDeInitWebCommon() const {
    std::lock_guard<std::mutex> lock(commonMutex);
    webCommon->doDeInit();
}

bool Interface::isNeedCheckUpdates() const { return SettingsService::isUpdatesEnabled() != 0; }

bool Interface::isInterfaceActive() const { return true; }

void Interface::setUnreadEvents(bool /*unread*/) const {}

void Interface::doApplyEventList(const std::string& text) {
    std::lock_guard<std::mutex> lock(containerMutex);
    container.eventList = text;
}

void Interface::doApplyEventList(std::shared_ptr<const EventList> list) {
    std::lock_guard<std::mutex> lock(containerMutex);
    container.eventList = SharedText(std::move(list));
}

void Interface::doApplyEventData(const std::string& text) {
    std::lock_guard<std::mutex> lock(containerMutex);
    container.eventData.push_back(text);
}

void Interface::doApplyMonitorData(const std::string& text, float /*deviationSum*/) {
    std::lock_guard<std::mutex> lock(containerMutex);
    container.monitorData = text;
}

void Interface::doApplySystemEventData(const std::string& text) {
    std::lock_guard<std::mutex> lock(containerMutex);
    container.systemEventData = text;
}

void Interface::doApplyProcessData(const std::string& text) {
    std::lock_guard<std::mutex> lock(containerMutex);
    container.processData = text;
}

void Interface::doUpdateApplicationStats(const std::string& text) {
    std::lock_guard<std::mutex> lock(containerMutex);
    container.applicationStats = text;
}

void Interface::doApplySystemStatusData(const std::string& text) {
    std::lock_guard<std::mutex> lock(containerMutex);
    container.systemStatus = text;
}

void Interface::doUpdateGlobalHistory(const std::string& /*text*/) {}

void Interface::doApplyAssistantData(const std::string& /*text*/, const nlohmann::json& /*options*/) {}

void Interface::doUpdateAssistantData(const std::string& /*text*/, const nlohmann::json& /*options*/) {}

void Interface::setHasUpdate(const std::string& latest) {
    std::lock_guard<std::mutex> lock(containerMutex);
    container.latestVersion = latest;
}

void Interface::doProcessNotifications(std::vector<std::string>& /*notifications*/) const {}

void Interface::doProcessWebInternal() {
    if (!webInternal->isInitialized()) return;
    std::lock_guard<std::mutex> lock(containerMutex);
    webInternal->doUpdateData(container);
}

void Interface::doProcessWebCommon() {
    // Pushed while it does not listen too (a cheap copy: the list is shared),
    // so that its numbered event records have no gap when it starts again.
    std::lock_guard<std::mutex> lock(containerMutex);
    webCommon->doUpdateData(container);
}

void Interface::doProcessLinkApp() {
    if (link->isInitialized()) link->doUpdateData(getContainer());
    std::lock_guard<std::mutex> lock(containerMutex);
    container.eventData.clear();
}

DataContainer Interface::getContainer() const {
    std::lock_guard<std::mutex> lock(containerMutex);
    return container;
}
