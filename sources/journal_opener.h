#pragma once
// Where the journal reader opens the journal: the local system journal by
// default, or a set of journal files or one journal folder, which tests and
// diagnostic tools choose through code (there is no environment variable).
#include <string>
#include <vector>

typedef struct sd_journal sd_journal;

namespace ler {

struct JournalSource {
    enum class Kind { Local, Files, Directory };
    Kind kind = Kind::Local;
    // Kind::Files: the journal files; Kind::Directory: the folder (first element).
    std::vector<std::string> paths;

    static JournalSource local() { return JournalSource(); }
    static JournalSource files(std::vector<std::string> files) { return {Kind::Files, std::move(files)}; }
    static JournalSource directory(std::string folder) { return {Kind::Directory, {std::move(folder)}}; }
};

void set_journal_source(const JournalSource& source);
JournalSource journal_source();

// Sets a journal source for the life of a scope, restoring the previous one after.
class ScopedJournalSource {
public:
    explicit ScopedJournalSource(const JournalSource& source);
    ~ScopedJournalSource();
    ScopedJournalSource(const ScopedJournalSource&) = delete;
    ScopedJournalSource& operator=(const ScopedJournalSource&) = delete;

private:
    JournalSource previous_;
};

// Opens the chosen journal into *journal. Returns the library's result and sets
// *call to the name of the call made ("sd_journal_open" for the local journal
// with the local-only flag, "sd_journal_open_files", "sd_journal_open_directory").
int open_journal(sd_journal** journal, const char** call);

}  // namespace ler
