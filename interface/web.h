#pragma once
// One embedded web server of the browser interface: the internal one (port
// 18180) or the LAN one (configured port, access token). It keeps the latest
// data container the processing thread pushes to it.
//
// The listener, its routes and the snapshot taken for the page are still to be
// written: doInit opens no port yet, so the server never reports itself
// running and the interface skips it in its pushes.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "interface/data_container.h"
#include "interface/init_container.h"

// Called by the settings route with the new "web_interface_enable" and port text.
using WebSettingsCallback = std::function<void(bool, std::string)>;

class Web {
public:
    // The internal server takes the token it is given; the LAN server reads its
    // token from the cache entry "common-web-token", or generates and stores one.
    Web(bool internal, std::string token);
    ~Web();
    Web(const Web&) = delete;
    Web& operator=(const Web&) = delete;

    void doInit(const InitContainer& initData, int port, const WebSettingsCallback& onSettingsChanged);
    void doDeInit();
    // Takes the processing thread's push: texts overwritten, new event records appended.
    void doUpdateData(const DataContainer& container);
    std::string getToken() const;
    bool isInitialized() const;

private:
    std::thread listenThread;
    mutable std::mutex dataMutex;
    DataContainer current;
    DataContainer snapshot;
    InitContainer initData;
    std::atomic<bool> initialized{false};
    std::string token;
    bool internal;
};
