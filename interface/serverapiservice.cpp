/*
 * Sends commands and downloads files through ServerInterface with this service's endpoints and
 * port. A file download goes first to a private temporary file beside the target. That file is
 * renamed over the target only after a complete transfer has been synced, so the target is
 * replaced only by a finished download.
 */
#include "interface/serverapiservice.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/utilities.h"

std::string ServerAPIService::doCommandSend(unsigned command, const std::vector<std::string>& params,
                                            const std::atomic<bool>* cancel) {
    return ServerInterface::CommandSender(command, params, ApiEndpoint, Port, ApiPath, true, cancel);
}

DownloadResult ServerAPIService::doFileDownloadFile(const std::string& repositoryPath, const std::string& target,
                                                    const std::atomic<bool>* cancel) {
    // The template is the target path plus ".download-XXXXXX" with its zero byte, since mkostemp
    // rewrites the X characters in place and needs a writable, zero-terminated buffer.
    std::vector<char> temporary(target.begin(), target.end());
    const char suffix[] = ".download-XXXXXX";
    temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);  // with its terminating zero
    // O_CLOEXEC keeps the descriptor out of child processes started while the download runs.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        Utilities::Log("server-interface", {"Cannot create download file", target, std::strerror(errno)}, 0, 1);
        return {static_cast<int>(CURLE_WRITE_ERROR), 0, {}};
    }
    DownloadResult result = ServerInterface::FileDownloader(fd, RepositoryEndpoint, Port, repositoryPath, cancel);
    // The data is synced before the rename, so the renamed file's contents are on disk first.
    bool stored = result.resultCode == 0 && ::fsync(fd) == 0;
    // mkostemp makes the file private; the installer is an ordinary file.
    if (stored) stored = ::fchmod(fd, 0644) == 0;
    if (::close(fd) != 0) stored = false;
    if (stored && ::rename(temporary.data(), target.c_str()) != 0) stored = false;
    // Any failure removes the temporary file; a transfer error keeps its own result, while a
    // failure only in storing is reported as CURLE_WRITE_ERROR.
    if (!stored) {
        ::unlink(temporary.data());
        if (result.resultCode == 0) {
            Utilities::Log("server-interface", {"Cannot store download file", target}, 0, 1);
            result = {static_cast<int>(CURLE_WRITE_ERROR), 0, {}};
        }
    }
    return result;
}

DownloadResult ServerAPIService::doFileDownloadStream(const std::string& repositoryPath, std::ostream& stream,
                                                      const std::atomic<bool>* cancel) {
    return ServerInterface::FileDownloader(stream, RepositoryEndpoint, Port, repositoryPath, cancel);
}
