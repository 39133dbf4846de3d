// The staged program against a real journal daemon: journald runs by itself in
// a private mount namespace (journald_session.sh), the program reads the
// journal through its default path, and the cache after each run shows what
// it counted and stored. Needs root; takes the real lock file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "app/cacheservice.h"
#include "app/utilities.h"
#include "journal/journal_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json entryJson(const char* folder, const char* name) {
    const std::vector<std::string> records = CacheService::doRead(name, folder, true, true, false);
    if (records.empty()) return json();
    json first = json::parse(records.front());
    // An appended list ("events", one record per stored batch): all its events.
    for (std::size_t i = 1; i < records.size() && first.is_array(); ++i)
        for (json& event : json::parse(records[i])) first.push_back(std::move(event));
    return first;
}

std::vector<std::string> smartdNames(const json& events) {
    std::vector<std::string> names;
    if (!events.is_array()) return names;
    for (const json& e : events)
        if (e["hw_type"] == "smartd") names.push_back(e["info"]["name"]);
    return names;
}

TEST(JournaldProcess, EachSmartdErrorIsReadOnceAcrossARestart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    if (!fs::exists("/lib/systemd/systemd-journald")) GTEST_SKIP() << "no systemd-journald installed";
    if (std::system("unshare -m true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "private mount namespaces are not permitted here";
    const fs::path source = TALVORO_STAGE_DIR;
    ASSERT_TRUE(fs::exists(source / "bin/talvoro"));
    std::string pattern = std::string(TALVORO_BINARY_DIR) + "/journald-stage-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path stage = pattern;
    fs::create_directories(stage / "bin");
    fs::copy_file(source / "bin/talvoro", stage / "bin/talvoro");
    if (fs::exists(source / "etc")) fs::copy(source / "etc", stage / "etc", fs::copy_options::recursive);
    talvoro_test::writeOfflineSettings((stage / "cache").string());

    const std::string script = std::string(TALVORO_SOURCE_DIR) + "/tests/journal/journald_session.sh";
    const int status = std::system(("unshare -m bash '" + script + "' '" + stage.string() + "' > '" +
                                    (stage / "session.out").string() + "' 2>&1")
                                       .c_str());
    const std::string session = talvoro_test::slurp((stage / "session.out").string());
    ASSERT_TRUE(WIFEXITED(status)) << session;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here: " << session;
    ASSERT_EQ(WEXITSTATUS(status), 0) << session;
    const std::string run1 = talvoro_test::slurp((stage / "run1.out").string());
    ASSERT_EQ(run1.find("Program has already started"), std::string::npos) << "another instance holds the lock";

    Utilities::ScopedAppPath app((stage / "bin/talvoro").string());
    const std::vector<std::string> hexes = {
        Utilities::String2Hex("smartd error 1"), Utilities::String2Hex("smartd error 2"),
        Utilities::String2Hex("smartd error 3"), Utilities::String2Hex("smartd error 4"),
        Utilities::String2Hex("smartd error 5")};

    // Run 1: three errors counted and stored as events (newest first); the
    // info entry is not watched.
    EXPECT_EQ(entryJson("cache-run1", "system-event-reader-list")["smartd"], json({{"value", 3}})) << run1;
    EXPECT_EQ(smartdNames(entryJson("cache-run1", "events")),
              (std::vector<std::string>{hexes[2], hexes[1], hexes[0]}));
    EXPECT_NE(run1.find("[DBG] [doAnalyzeSystemEvents] 3 "), std::string::npos) << run1;

    // Run 2, after a restart: only the two new ones.
    EXPECT_EQ(entryJson("cache-run2", "system-event-reader-list")["smartd"], json({{"value", 5}}));
    EXPECT_EQ(smartdNames(entryJson("cache-run2", "events")),
              (std::vector<std::string>{hexes[2], hexes[1], hexes[0], hexes[4], hexes[3]}));

    // The stored cursor is journalctl's cursor of the newest error.
    std::string newest;
    const std::string journal = talvoro_test::slurp((stage / "journal.json").string());
    for (std::size_t at = 0; at < journal.size();) {
        const std::size_t end = journal.find('\n', at);
        const json e = json::parse(journal.substr(at, end - at));
        if (e["PRIORITY"] == "3") newest = e["__CURSOR"];
        at = end == std::string::npos ? journal.size() : end + 1;
    }
    EXPECT_EQ(CacheService::doRead("system-event-reader-last-id", "cache-run2", true, true, false),
              std::vector<std::string>{newest});

    std::error_code ec;
    fs::remove_all(stage, ec);
}

}  // namespace
