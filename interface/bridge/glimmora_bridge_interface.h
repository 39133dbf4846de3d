#pragma once
// The event bridge between the program and its user interface: a table of
// handlers attached by event name, the dispatch of a "name|data" message to
// them and the call of a script function in the page. Window operations and
// the running of scripts are left to a subclass.
#include <functional>
#include <map>
#include <string>

using BridgeEventHandler = std::function<void(const std::string&)>;

class GlimmoraBridgeInterface {
public:
    // Attaches the five window events ("doWindowReady", "doWindowMove",
    // "doWindowMaximize", "doWindowMinimize", "doWindowClose").
    GlimmoraBridgeInterface();
    virtual ~GlimmoraBridgeInterface();
    GlimmoraBridgeInterface(const GlimmoraBridgeInterface&) = delete;
    GlimmoraBridgeInterface& operator=(const GlimmoraBridgeInterface&) = delete;

    // Asks the page to handle an event; nothing happens before the window is ready.
    virtual void doEventSend(const std::string& name, const std::string& data);
    // Dispatches one "name|data" message to the handlers of its name.
    virtual void doEventCatch(const std::string& message);

    virtual void onWindowReady() = 0;
    virtual void onWindowMove() = 0;
    virtual void onWindowMaximize() = 0;
    virtual void onWindowMinimize() = 0;
    virtual void onWindowClose() = 0;
    // Runs a script text in the page.
    virtual void WebViewCommandExecutor(const std::string& script) = 0;

    // Adds a handler under the name, after those already attached to it.
    void doEventAttach(const std::string& name, BridgeEventHandler handler);
    bool isWindowReady() const;

private:
    std::multimap<std::string, BridgeEventHandler> handlers;
    bool windowReady = false;
};
