/*
 * Keeps the chosen journal source in one process-wide value behind a mutex, which the setters and
 * journal_source share. open_journal copies it once and opens the matching journal.
 */
#include "sources/journal_opener.h"

#include <mutex>

#include <systemd/sd-journal.h>

namespace ler {
namespace {

std::mutex& sourceMutex() {
    static std::mutex m;
    return m;
}

JournalSource& sourceValue() {
    static JournalSource value;
    return value;
}

}  // namespace

void set_journal_source(const JournalSource& source) {
    std::lock_guard<std::mutex> lock(sourceMutex());
    sourceValue() = source;
}

JournalSource journal_source() {
    std::lock_guard<std::mutex> lock(sourceMutex());
    return sourceValue();
}

ScopedJournalSource::ScopedJournalSource(const JournalSource& source) : previous_(journal_source()) {
    set_journal_source(source);
}

ScopedJournalSource::~ScopedJournalSource() { set_journal_source(previous_); }

int open_journal(sd_journal** journal, const char** call) {
    const JournalSource source = journal_source();
    switch (source.kind) {
    case JournalSource::Kind::Files: {
        *call = "sd_journal_open_files";
        // sd_journal_open_files takes a null-terminated array of C strings; they point into the
        // local copy source, which outlives the call.
        std::vector<const char*> paths;
        for (const std::string& path : source.paths) paths.push_back(path.c_str());
        paths.push_back(nullptr);
        return sd_journal_open_files(journal, paths.data(), 0);
    }
    case JournalSource::Kind::Directory:
        *call = "sd_journal_open_directory";
        // With no folder given, an empty path is passed.
        return sd_journal_open_directory(journal, source.paths.empty() ? "" : source.paths.front().c_str(), 0);
    case JournalSource::Kind::Local:
        break;
    }
    *call = "sd_journal_open";
    return sd_journal_open(journal, SD_JOURNAL_LOCAL_ONLY);
}

}  // namespace ler
