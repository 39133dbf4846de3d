#include "interface/web.h"

#include "app/cacheservice.h"
#include "app/utilities.h"

namespace {
const char* const TokenEntry = "common-web-token";
}

Web::Web(bool internal_, std::string token_) : internal(internal_) {
    if (internal) {
        token = std::move(token_);
        return;
    }
    const std::vector<std::string> stored = CacheService::doCacheRead(TokenEntry);
    if (!stored.empty()) {
        token = stored.front();
    } else {
        token = Utilities::doGenerateToken(8);
        CacheService::doCacheWrite(TokenEntry, {token});
    }
}

Web::~Web() { doDeInit(); }

void Web::doInit(const InitContainer& initData_, int /*port*/, const WebSettingsCallback& /*onSettingsChanged*/) {
    // The listener is not written yet: keep the start data, open no port.
    std::lock_guard<std::mutex> lock(dataMutex);
    initData = initData_;
}

void Web::doDeInit() {
    if (listenThread.joinable()) listenThread.join();
    initialized = false;
}

void Web::doUpdateData(const DataContainer& container) {
    std::lock_guard<std::mutex> lock(dataMutex);
    std::vector<std::string> pending = std::move(current.eventData);
    current = container;
    pending.insert(pending.end(), container.eventData.begin(), container.eventData.end());
    current.eventData = std::move(pending);
}

std::string Web::getToken() const { return token; }

bool Web::isInitialized() const { return initialized; }
