// talvoro-journaldump: prints the journal entries the program would read on a
// system-event cycle (watched sources, priority error or worse, at most 50),
// one JSON object per line, oldest first, then {"cursor": ...} of the newest.
//
//   --file F        read journal file F (may be given more than once)
//   --directory D   read the journal files of folder D
//   --after CURSOR  only entries after this cursor (default: the newest ones)
//   --limit N       at most N entries (default 50)
// Without --file or --directory it reads the local system journal.
// Exit status: 0, 1 when the journal cannot be read, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/json_text.h"
#include "sources/event_reader.h"
#include "sources/journal_opener.h"

namespace {

int usage() {
    std::cerr << "usage: talvoro-journaldump [--file F]... [--directory D] [--after CURSOR] [--limit N]\n";
    return 2;
}

nlohmann::json entryJson(const SystemEventInfo& e) {
    nlohmann::json data = nlohmann::json::object();
    for (const auto& field : e.data) data[field.first] = field.second;
    return {{"source", e.source},       {"priority", e.priority}, {"timestamp", e.timestamp},
            {"message_id", e.messageId}, {"message", e.message},   {"data", data}};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    std::string directory;
    std::string after;
    long limit = static_cast<long>(EventReader::ReadLimit);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--file") {
            files.push_back(value);
        } else if (arg == "--directory") {
            directory = value;
        } else if (arg == "--after") {
            after = value;
        } else if (arg == "--limit") {
            char* end = nullptr;
            limit = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || limit < 0) return usage();
        } else {
            return usage();
        }
    }
    if (!files.empty() && !directory.empty()) return usage();
    if (!files.empty()) ler::set_journal_source(ler::JournalSource::files(files));
    if (!directory.empty()) ler::set_journal_source(ler::JournalSource::directory(directory));

    ler::ReadEventsRequest request = EventReader::getRequest(EventReader::getWatchedSources(), after);
    request.limit = static_cast<std::size_t>(limit);
    try {
        const ler::ReadEventsResult result = ler::read_system_events(request);
        for (const SystemEventInfo& e : result.events) std::cout << jsontext::dump(entryJson(e)) << '\n';
        std::cout << jsontext::dump(nlohmann::json{{"cursor", result.cursor}}) << '\n';
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
