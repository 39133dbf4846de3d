/*
 * Checks four Utilities helpers against fixed expectations: String2Hex turning UTF-8 into hex
 * groups per UTF-16 unit, ChooseLocalIPv4 picking from a hand-built interface list, getLocalIP on
 * the real system, and doGenerateToken's length, alphabet and spread. Interface entries come from
 * the entry helper, so each case changes only the field it is about.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>

#include "app/utilities.h"

namespace {

struct HexCase {
    const char* what;
    std::string text;
    std::string hex;
};

// Each UTF-16 unit becomes four uppercase hex digits, high byte first: U+1F600, four UTF-8 bytes,
// becomes the surrogate pair D83D DE00. One trailing zero byte vanishes while two leave a 0000
// group, and any invalid or cut sequence empties the whole result.
TEST(String2Hex, EncodesUtf16LittleEndianUnits) {
    const std::vector<HexCase> cases = {
        {"one letter", "A", "0041"},
        {"empty", "", ""},
        {"two-byte character", "\xC3\xA9", "00E9"},
        {"outside the BMP gives a surrogate pair", "\xF0\x9F\x98\x80", "D83DDE00"},
        {"mixed", "a\xD0\xAF", "0061042F"},
        {"byte order mark is a character", "\xEF\xBB\xBF" "A", "FEFF0041"},
        {"one trailing zero byte is dropped", std::string("A\0", 2), "0041"},
        {"a single zero byte gives nothing", std::string("\0", 1), ""},
        {"two trailing zero bytes leave one group", std::string("A\0\0", 3), "00410000"},
        {"invalid UTF-8 anywhere spoils all", "ab\xFF" "cd", ""},
        {"cut sequence at the end", "ab\xC3", ""},
    };
    for (const HexCase& c : cases) EXPECT_EQ(Utilities::String2Hex(c.text, 0), c.hex) << c.what;
}

Utilities::InterfaceAddress entry(const char* name, const char* ip, bool up = true, bool running = true,
                                  bool loopback = false) {
    Utilities::InterfaceAddress a;
    a.name = name;
    a.hasAddress = true;
    a.up = up;
    a.running = running;
    a.loopback = loopback;
    a.ipv4 = true;
    in_addr parsed{};
    inet_pton(AF_INET, ip, &parsed);
    a.addressHostOrder = ntohl(parsed.s_addr);
    return a;
}

TEST(LocalIP, ChoosesTheFirstUsablePrivateAddress) {
    using List = std::vector<Utilities::InterfaceAddress>;
    Utilities::InterfaceAddress noAddress;
    noAddress.name = "tun0";
    Utilities::InterfaceAddress ipv6 = entry("eth0", "10.0.0.1");
    ipv6.ipv4 = false;

    struct Case {
        const char* what;
        List list;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, ""},
        {"only link-local", {entry("lo", "127.0.0.1", true, true, true), entry("eth0", "169.254.3.4")}, ""},
        {"loopback, link-local, then private",
         {entry("lo", "127.0.0.1", true, true, true), entry("eth0", "169.254.0.9"), entry("eth1", "192.168.1.20")},
         "192.168.1.20"},
        {"up but not running is passed over", {entry("eth0", "10.1.1.1", true, false), entry("wlan0", "10.2.2.2")},
         "10.2.2.2"},
        {"down is passed over", {entry("eth0", "10.1.1.1", false, true)}, ""},
        {"entries without address or not IPv4", {noAddress, ipv6, entry("eth1", "172.16.0.5")}, "172.16.0.5"},
        {"first of several wins", {entry("a", "10.0.0.7"), entry("b", "10.0.0.8")}, "10.0.0.7"},
        {"widest dotted text", {entry("a", "255.255.255.254")}, "255.255.255.254"},
        {"169.254 bounds only", {entry("a", "169.255.0.1")}, "169.255.0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utilities::ChooseLocalIPv4(c.list), c.expected) << c.what;
}

TEST(LocalIP, SystemAnswerIsEmptyOrADottedAddress) {
    const std::string ip = Utilities::getLocalIP();
    // An empty answer is accepted; otherwise it must parse as IPv4, and rfind at position 0 checks
    // that it does not start with 127.
    if (ip.empty()) return;
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
    EXPECT_NE(ip.rfind("127.", 0), 0u);
}

TEST(Token, IsSixteenLowerCaseHexDigitsAndDiffers) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        // Length is twice the argument, so 8 gives 16, 3 gives 6 and 0 gives nothing; fifty
        // distinct draws show tokens differ.
        const std::string token = Utilities::doGenerateToken(8);
        ASSERT_EQ(token.size(), 16u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(Utilities::doGenerateToken(0), "");
    EXPECT_EQ(Utilities::doGenerateToken(3).size(), 6u);
}

}  // namespace
