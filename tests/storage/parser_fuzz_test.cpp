// Bounded random fuzzing of everything that decodes device bytes or kernel
// text: SMART pages, sense data, NVMe pages (whole, truncated, random) and the
// two readers fed random answers through the fake transport. Run under the
// sanitizers; a crash or an out-of-bounds read fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "app/clock.h"
#include "fake_drive_transport.h"
#include "storage/linux_ioctl_collectors.h"
#include "storage/mount_table.h"
#include "storage/nvme_decode.h"
#include "storage/sata_smart_decode.h"

namespace sr = storage_reader;
using namespace storage_test;

namespace {

// Wall-clock cap for one fuzz test; Budget also stops at 20000 rounds, whichever limit comes
// first.
constexpr auto kBudget = std::chrono::milliseconds(1500);

// more() counts a round before checking both limits, so rounds() includes the call that ended the
// loop. Requiring more than 10 shows that the loop body ran.
class Budget {
public:
    bool more() { return ++rounds_ <= 20000 && std::chrono::steady_clock::now() - start_ < kBudget; }
    int rounds() const { return rounds_; }

private:
    // Set at construction, so the time limit runs from when the test creates the Budget.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    int rounds_ = 0;
};

// Draws every byte from the caller's generator, so each test stays reproducible from its fixed
// seed.
Bytes randomBytes(std::mt19937& rng, std::size_t size) {
    Bytes b(size);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
    return b;
}

// A size near one of the interesting lengths.
std::size_t sizeNear(std::mt19937& rng, std::size_t full) {
    // The four picks are equally likely: the exact length, one byte short, anything from 0 to full
    // + 16, or zero. full must be at least 1 so full - 1 does not wrap. Callers pass 512 or 4096
    // with buffers of 600 or 4200, so every pick stays inside the buffer.
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<std::size_t> any(0, full + 16);
    switch (pick(rng)) {
        case 0: return full;
        case 1: return full - 1;
        case 2: return any(rng);
        default: return 0;
    }
}

}  // namespace

// The decoders must succeed exactly when the length reaches 512 and return at most 30 entries, the
// slot count of a 512-byte SMART page. The count key must equal the decoded list size.
TEST(ParserFuzz, SmartPagesAndSense) {
    std::mt19937 rng(0x5EED);
    Budget budget;
    while (budget.more()) {
        const Bytes page = randomBytes(rng, 600);
        const std::size_t len = sizeNear(rng, 512);
        const auto attrs = sr::decodeSmartAttributes(page.data(), len);
        const auto thresholds = sr::decodeSmartThresholds(page.data(), len);
        EXPECT_EQ(attrs.has_value(), len >= 512);
        if (attrs) {
            EXPECT_LE(attrs->size(), 30u);
            sr::DeviceInfo d;
            sr::writeSmartAttributeKeys(d, *attrs);
            EXPECT_EQ(sr::getParameterValue(d, "smart.attribute_count"), std::to_string(attrs->size()));
        }
        if (thresholds) {
            EXPECT_LE(thresholds->size(), 30u);
        }
        // Sense is 32 random bytes read through a length of 0 to 32. Half the time byte 0 gets a
        // descriptor or fixed response code, and byte 8 gets the descriptor code the health tests
        // use, so random input reaches register parsing more often.
        std::uniform_int_distribution<std::size_t> senseLen(0, 32);
        Bytes sense = randomBytes(rng, 32);
        if (rng() % 2) sense[0] = (rng() % 2) ? 0x72 : 0x70;
        if (rng() % 2) sense[8] = 0x09;
        const auto regs = sr::ataRegistersFromSense(sense.data(), senseLen(rng));
        const std::string verdict = sr::smartHealthVerdict(regs);
        EXPECT_TRUE(verdict == "passed" || verdict == "failed" || verdict == "unavailable");
    }
    EXPECT_GT(budget.rounds(), 10);
}

// The same 4200-byte buffer serves as both the controller page and the namespace page; each writer
// must return true exactly when the length reaches its full page.
TEST(ParserFuzz, NvmePages) {
    std::mt19937 rng(0xC0FFEE);
    Budget budget;
    while (budget.more()) {
        sr::DeviceInfo d;
        const Bytes identify = randomBytes(rng, 4200);
        const Bytes log = randomBytes(rng, 600);
        const std::size_t idLen = sizeNear(rng, 4096);
        EXPECT_EQ(sr::writeNvmeControllerKeys(d, identify.data(), idLen), idLen >= 4096);
        EXPECT_EQ(sr::writeNvmeNamespaceKeys(d, identify.data(), idLen), idLen >= 4096);
        const std::size_t logLen = sizeNear(rng, 512);
        EXPECT_EQ(sr::writeNvmeHealthKeys(d, log.data(), logLen), logLen >= 512);
    }
    EXPECT_GT(budget.rounds(), 10);
}

// Caches are cleared every round, so both readers resend their commands and parse this round's
// random replies. ScsiReply's fields are the ioctl result, data, residue, status, sense and the ok
// flag. An NVMe page is removed 1 time in 5 and otherwise holds up to 4999 random bytes.
TEST(ParserFuzz, ReadersWithRandomAnswers) {
    clockseam::FakeClock clock;
    std::mt19937 rng(42);
    Budget budget;
    FakeDriveTransport fake;
    while (budget.more()) {
        sr::forgetDriveHealthCaches({});
        FakeDrive& drive = fake.drives["/dev/sda"];
        for (std::uint8_t feature : {0xD0, 0xD1, 0xDA}) {
            ScsiReply r;
            r.ioctlResult = (rng() % 8 == 0) ? -1 : 0;
            r.data = randomBytes(rng, rng() % 600);
            r.resid = (rng() % 4 == 0) ? static_cast<int>(rng() % 600) : 0;
            r.status = (rng() % 2) ? 0x02 : 0x00;
            r.sense = randomBytes(rng, rng() % 40);
            if (!r.sense.empty() && rng() % 2) r.sense[0] = 0x72;
            r.ok = rng() % 2;
            drive.smart[feature] = r;
        }
        FakeDrive& nvme = fake.drives["/dev/nvme0n1"];
        for (std::uint32_t key : {kIdentifyControllerKey, kIdentifyNamespaceKey, kHealthLogKey}) {
            if (rng() % 5 == 0)
                nvme.nvme.erase(key);
            else
                nvme.nvme[key] = randomBytes(rng, rng() % 5000);
        }
        sr::DeviceInfo sata;
        sata.id = "/dev/sda";
        sr::collectSataSmart(sata, fake);
        // Whatever the answers, SATA writes at least its 80 defaults and NVMe exactly 47 keys.
        EXPECT_GE(sata.parameters.size(), 80u);
        sr::DeviceInfo n;
        n.id = "/dev/nvme0n1";
        sr::collectNvmeInfo(n, fake);
        EXPECT_EQ(n.parameters.size(), 47u);
        // Clearing the log stops recorded commands from piling up over as many as 20000 rounds;
        // time moves 1 s per round.
        fake.clearLog();
        clock.advanceMs(1000);
    }
    sr::forgetDriveHealthCaches({});
    // No handle may stay open after any of the failure paths the random answers took.
    EXPECT_EQ(fake.openHandles, 0);
}

// Strings of up to 11 characters drawn from backslashes, digits and a few letters form escape
// sequences, some valid and some broken. Unescaping must never lengthen a field, and the base name
// of "/dev/" + s must be no longer than s. The alphabet size minus 1 leaves out the terminating
// NUL.
TEST(ParserFuzz, MountFields) {
    std::mt19937 rng(7);
    Budget budget;
    const char alphabet[] = "\\0123456789/abnp ";
    while (budget.more()) {
        std::string s;
        for (std::size_t i = 0, n = rng() % 12; i < n; ++i) s.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
        EXPECT_LE(sr::unescapeMountField(s).size(), s.size());
        const std::string base = sr::mountBaseDeviceName("/dev/" + s);
        EXPECT_LE(base.size(), s.size());
    }
}
