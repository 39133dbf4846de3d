/*
 * Checks how describeOperatingSystem builds "Linux <kernel> <PRETTY_NAME>" from os-release style
 * text, and falls back to plain "Linux" when no uncommented PRETTY_NAME line is found or no stream
 * is given.
 */
#include "app/os_description.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(OsDescription, PrettyNameTable) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Linux 6.1.0 Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Plain Name\n", "Linux 6.1.0 Plain Name"},             // unquoted: as it stands
        {"PRETTY_NAME=\"one\"\nPRETTY_NAME=\"two\"\n", "Linux 6.1.0 one"},  // first line wins
        {"PRETTY_NAME=\"\n", "Linux 6.1.0 \""},                            // a lone quote is kept
        {"PRETTY_NAME=\"Windows-style\"\r\n", "Linux 6.1.0 Windows-style"},
        {"NAME=x\n# PRETTY_NAME=\"commented\"\n", "Linux"},
        {"", "Linux"},
    };
    // Only the first PRETTY_NAME line counts. Quotes are removed only when they form a pair, a
    // trailing carriage return is dropped, and a line starting with # is ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        EXPECT_EQ(describeOperatingSystem(&in, "6.1.0"), c.expected);
    }
}

TEST(OsDescription, MissingFileGivesLinux) { EXPECT_EQ(describeOperatingSystem(nullptr, "6.1.0"), "Linux"); }

}  // namespace
