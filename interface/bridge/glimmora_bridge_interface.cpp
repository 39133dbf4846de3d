/*
 * Implements the event bridge. The constructor attaches the window events, and the ready event
 * sets windowReady before it calls onWindowReady. doEventCatch splits an incoming message at its
 * first bar and runs every handler attached under that name, in attach order. doEventSend runs its
 * script call only once the ready event has arrived.
 */
#include "interface/bridge/glimmora_bridge_interface.h"

GlimmoraBridgeInterface::GlimmoraBridgeInterface() {
    doEventAttach("doWindowReady", [this](const std::string&) {
        windowReady = true;
        onWindowReady();
    });
    doEventAttach("doWindowMove", [this](const std::string&) { onWindowMove(); });
    doEventAttach("doWindowMaximize", [this](const std::string&) { onWindowMaximize(); });
    doEventAttach("doWindowMinimize", [this](const std::string&) { onWindowMinimize(); });
    doEventAttach("doWindowClose", [this](const std::string&) { onWindowClose(); });
}

GlimmoraBridgeInterface::~GlimmoraBridgeInterface() = default;

void GlimmoraBridgeInterface::doEventAttach(const std::string& name, BridgeEventHandler handler) {
    // A multimap keeps equal keys in insertion order.
    handlers.emplace(name, std::move(handler));
}

bool GlimmoraBridgeInterface::isWindowReady() const { return windowReady; }

void GlimmoraBridgeInterface::doEventCatch(const std::string& message) {
    if (message.empty()) return;
    const std::size_t bar = message.find('|');
    const std::string name = bar == std::string::npos ? message : message.substr(0, bar);
    // Without a bar, the whole message serves as both name and data, so "doWindowMove" is passed
    // "doWindowMove" as its data.
    const std::string data = bar == std::string::npos ? message : message.substr(bar + 1);
    if (name.empty() || name == "0") return;
    auto range = handlers.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) it->second(data);  // empty handler: bad_function_call
}

void GlimmoraBridgeInterface::doEventSend(const std::string& name, const std::string& data) {
    // Sends made before doWindowReady is dispatched are dropped, not queued.
    if (!windowReady) return;
    WebViewCommandExecutor("glimmora.doEventHandle('" + name + "', '" + data + "');");
}
