#include "interface/serverinterface.h"

#include <curl/curl.h>

#include <mutex>

#include "app/utilities.h"

namespace {
// Set once at start-up, before any thread that sends requests exists.
std::string UserAgent;
std::string CertPathAPI;
std::string CertPathRepository;
}  // namespace

bool ServerInterface::doInitInterface(const std::string& appFolder, const std::string& version) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const bool ssl = info && (info->features & CURL_VERSION_SSL);
    Utilities::Log("server-interface",
                   {"Loaded curl library:", info && info->version ? info->version : "",
                    info && info->host ? info->host : "", info && info->ssl_version ? info->ssl_version : "",
                    ssl ? "SSL OK" : "SSL failed"},
                   2, 4, false, "");
    UserAgent = "Bramblex Group/Talvoro/" + version;
    CertPathAPI = appFolder + "/../etc/api-secure";
    CertPathRepository = appFolder + "/../etc/repository-secure";
    // Global set-up once per process; the library is never cleaned up.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    return true;
}

std::string ServerInterface::getUserAgent() { return UserAgent; }
std::string ServerInterface::getCertPathAPI() { return CertPathAPI; }
std::string ServerInterface::getCertPathRepository() { return CertPathRepository; }
