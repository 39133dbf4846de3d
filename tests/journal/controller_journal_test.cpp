// The journal road through the running controller: a journal that cannot be
// opened costs one log line, not one per cycle, and once it can be read its
// entries are counted in the event-source table and stored as events.
#include <gtest/gtest.h>

#include "app/controller.h"
#include "app/root_path.h"
#include "controller/controller_probe.h"
#include "journal/journal_fixture.h"
#include "sources/journal_opener.h"

namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ControllerJournal, UnreadableJournalIsLoggedOnceThenEntriesBecomeEvents) {
    talvoro_test::TempStage stage;
    stage.writeOfflineSettings();
    rootfs::ScopedRoot root(stage.root());  // no hardware: only the journal matters here
    talvoro_test::JournalDir dir;
    const std::string file = dir.file("system.journal");
    ler::ScopedJournalSource source(ler::JournalSource::files({file}));

    ControllerOptions options;

    options.internalWebPort = 0;  // a free port: no test takes 18180 unasked
    options.timing = talvoro_test::idleTiming();
    options.requestExit = [] {};
    Controller controller(nullptr, false, false, false, std::move(options));

    LoopTimingConfig everyCycle;
    everyCycle.eventEveryMs = 0;  // every cycle reads the journal
    LoopTiming timing(everyCycle);
    for (int i = 0; i < 30; ++i) ControllerProbe::runCycle(controller, timing);
    EXPECT_EQ(occurrences(stage.logText(), "Processing cycle failed: sd_journal_open_files failed: "), 1u)
        << stage.logText();
    EXPECT_TRUE(ControllerProbe::eventManager(controller).getEventList().is_null());

    talvoro_test::ExportText text;
    text.entry("smartd", 3, "one").entry("smartd", 6, "not watched").entry("smartd", 3, "two");
    ASSERT_TRUE(talvoro_test::writeJournal(file, text.text()));
    ControllerProbe::runCycle(controller, timing);
    ControllerProbe::runCycle(controller, timing);  // nothing new: nothing twice

    const nlohmann::json events = ControllerProbe::eventManager(controller).getEventList();
    ASSERT_EQ(events.size(), 2u) << events.dump();
    EXPECT_EQ(events[0]["hw_type"], "smartd");
    EXPECT_EQ(events[0]["info"]["name"], Utilities::String2Hex("two"));
    EXPECT_EQ(events[1]["info"]["name"], Utilities::String2Hex("one"));
    EXPECT_EQ(occurrences(stage.logText(), "sd_journal_open_files failed"), 1u);
}

}  // namespace
