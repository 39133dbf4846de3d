#pragma once
// The two endpoints of the maker's server: numbered commands go to the API
// endpoint, files come from the repository endpoint.
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "interface/serverinterface.h"

class ServerAPIService {
public:
    static constexpr const char* ApiEndpoint = "https://api.bramblex.com";
    static constexpr const char* RepositoryEndpoint = "https://repository.bramblex.com";
    static constexpr const char* ApiPath = "/api.main.php";
    static constexpr int Port = 443;

    // Sends the command to the API endpoint; its payload, or "ERR".
    static std::string doCommandSend(unsigned command, const std::vector<std::string>& params,
                                     const std::atomic<bool>* cancel = nullptr);

    // Downloads the repository path into the target file. The body goes to a
    // temporary file beside the target, which replaces the target only after
    // a complete transfer answered with status 200; otherwise the target is
    // left as it was and no partial file stays behind.
    static DownloadResult doFileDownloadFile(const std::string& repositoryPath, const std::string& target,
                                             const std::atomic<bool>* cancel = nullptr);
    // Downloads the repository path into the caller's stream (one complete
    // body or nothing).
    static DownloadResult doFileDownloadStream(const std::string& repositoryPath, std::ostream& stream,
                                               const std::atomic<bool>* cancel = nullptr);
};
