// talvoro-journaldump, the diagnostic that prints what the program would read.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "journal/journal_fixture.h"

namespace {

// The tool is run from the staged build tree, the same place the process tests use.
const std::string kTool = std::string(TALVORO_STAGE_DIR) + "/bin/talvoro-journaldump";

// Output is discarded. A run ended by a signal returns -1, which cannot be confused with an exit
// code.
int exitStatus(const std::string& args) {
    const int status = std::system((kTool + " " + args + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard error is dropped and each stdout line is parsed as one JSON value. A trailing newline
// stops the loop, because at then equals the text's size.
std::vector<nlohmann::json> lines(const std::string& args) {
    std::vector<nlohmann::json> out;
    const std::string text = talvoro_test::runCommand(kTool + " " + args + " 2>/dev/null");
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    }
    return out;
}

// The 10 fixture errors plus the bad nvme entry give 11 event lines, followed by one cursor line.
// The 0xff byte is printed as a replacement character. --limit 2 gives two events plus the cursor.
// Reading after the newest entry prints only an empty cursor. An open failure exits with 1 and bad
// arguments exit with 2.
TEST(JournalDump, PrintsTheWatchedErrorsAndTheCursorOfTheNewest) {
    talvoro_test::JournalDir dir;
    const std::string file = dir.file("system.journal");
    ASSERT_TRUE(talvoro_test::writeJournal(file, talvoro_test::fixtureExport("kernel.export")));
    ASSERT_TRUE(talvoro_test::writeJournal(file, talvoro_test::fixtureExport("services.export")));
    talvoro_test::ExportText bad;
    bad.entry({{"SYSLOG_IDENTIFIER", "nvme"}, {"PRIORITY", "3"}, {"MESSAGE", std::string("nvme0: \xff")}});
    ASSERT_TRUE(talvoro_test::writeJournal(file, bad.text()));

    const std::vector<nlohmann::json> all = lines("--file '" + file + "'");
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[0]["message"], "mce: [Hardware Error]: CPU 2: Machine Check: 0 Bank 5: be00000000800400");
    EXPECT_EQ(all[10]["message"], "nvme0: \xEF\xBF\xBD");
    const std::string newest = talvoro_test::journalctlJson(file).back()["__CURSOR"];
    EXPECT_EQ(all[11], nlohmann::json({{"cursor", newest}}));

    EXPECT_EQ(lines("--directory '" + dir.path() + "' --limit 2").size(), 3u);
    EXPECT_EQ(lines("--file '" + file + "' --after '" + newest + "'"),
              std::vector<nlohmann::json>{nlohmann::json({{"cursor", ""}})});
    EXPECT_EQ(exitStatus("--file '" + dir.file("missing.journal") + "'"), 1);
    EXPECT_EQ(exitStatus("--limit x"), 2);
    EXPECT_EQ(exitStatus("--frobnicate 1"), 2);
}

}  // namespace
