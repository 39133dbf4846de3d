// The linked-app channel: its cipher and random texts, the stored pairing,
// the pairing against a local stand-in, and uploads that the test decrypts
// with the pairing's keys.
#include "interface/link.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/cacheservice.h"
#include "app/temp_stage.h"
#include "app/utilities.h"
#include "interface/link_crypto.h"
#include "interface/serverinterface.h"
#include "remote/stand_in.h"

namespace {

using namespace remote_test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Turns each %XY into the byte with hexadecimal value XY, as in %3D to =. A % with fewer than two
// characters after it is copied as is.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// EVP_DecodeBlock writes three bytes per four characters, padding included, so the trailing =
// count is taken off: Zm8= decodes to 3 bytes, less 1, giving fo. A negative count means bad input
// and gives an empty string.
std::string base64Decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// AES-256-CBC decryption as the companion application does it.
std::string decrypt(const std::string& cipher, const std::string& key, const std::string& iv) {
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Room for one extra block beyond the input for the decryption output.
    std::string out(cipher.size() + 16, '\0');
    int n = 0, last = 0;
    // Any failing step, such as the padding check under a wrong key, returns a text no expected
    // value equals, so the test reports a mismatch.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &last) != 1)
        return "<decryption failed>";
    out.resize(static_cast<std::size_t>(n + last));
    return out;
}

std::string hostName() {
    char buffer[64] = {};
    (void)gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

// A random source that reports failure for every request.
int failingSource(unsigned char*, int) { return 0; }

// Every byte of 248 and above must be drawn again, not folded onto 0-7.
int skewedSource(unsigned char* buffer, int count) {
    // 248 is four times the 62 characters of [0-9A-Za-z]. Of this pattern only 61 and 0 lie below
    // it, and they give the expected z and 0.
    const unsigned char pattern[] = {250, 61, 255, 248, 0, 249};
    for (int i = 0; i < count; ++i) buffer[i] = pattern[i % 6];
    return 1;
}

TEST(LinkCrypto, CipherTextAndItsWireForm) {
    const std::string key = "0123456789abcdefghijklmnopqrstuv";
    const std::string iv = "ABCDEFGHIJKLMNOP";
    struct Case {
        std::string plain;
        std::size_t cipherBytes;
    } cases[] = {{"sixteen byte txt", 32}, {"", 16}, {"a", 16}, {std::string(100, 'x'), 112}};
    // Padding always adds 1 to 16 bytes up to a whole block: 16 plain bytes give 32, empty and
    // one-byte texts give 16, and 100 bytes give 112.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain.size());
        std::vector<unsigned char> cipher;
        AES256_CBC_Encrypt(c.plain, cipher, key, iv);
        ASSERT_EQ(cipher.size(), c.cipherBytes);
        EXPECT_EQ(decrypt(std::string(cipher.begin(), cipher.end()), key, iv), c.plain);
    }
    std::vector<unsigned char> cipher;
    AES256_CBC_Encrypt("sixteen byte txt", cipher, key, iv);
    // 32 cipher bytes make 11 groups of four characters, 44 in all, the last group padded with one
    // =.
    const std::string text = Base64Encode(cipher.data(), cipher.size());
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    // URLEncoder turns the trailing = into %3D.
    EXPECT_EQ(ServerInterface::URLEncoder(text).substr(ServerInterface::URLEncoder(text).size() - 3), "%3D");
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("foobar"), 6), "Zm9vYmFy");
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("fo"), 2), "Zm8=");
}

TEST(LinkCrypto, ShortKeyOrVectorGivesNoCipherInsteadOfReadingBeyondIt) {
    // Filled beforehand so the check shows the output is cleared, not merely left alone.
    std::vector<unsigned char> cipher{1, 2, 3};
    AES256_CBC_Encrypt("text", cipher, std::string(31, 'k'), std::string(16, 'v'));
    EXPECT_TRUE(cipher.empty());
    AES256_CBC_Encrypt("text", cipher, std::string(32, 'k'), std::string(15, 'v'));
    EXPECT_TRUE(cipher.empty());
}

TEST(LinkCrypto, RandomTextsUseTheAlphabetEvenlyAndRefuseAFailingSource) {
    // Length 0 gives an empty text, which the * in the pattern accepts.
    for (std::size_t length : {0u, 16u, 32u, 200u}) {
        const std::string text = GenerateRandomString(length);
        EXPECT_EQ(text.size(), length);
        EXPECT_TRUE(std::regex_match(text, std::regex("[0-9A-Za-z]*"))) << text;
    }
    EXPECT_NE(GenerateRandomString(32), GenerateRandomString(32));
    {
        ScopedRandomSource skewed(&skewedSource);
        EXPECT_EQ(GenerateRandomString(6), "z0z0z0");
    }
    // For the rest of the test every draw fails, and GenerateRandomString must throw runtime_error
    // with this message.
    ScopedRandomSource failing(&failingSource);
    try {
        GenerateRandomString(16);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Random generation failed");
    }
}

// A stand-in of the maker's server that records the channel's commands.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(authorities().trusted.caFile.empty());
        ServerInterface::doInitInterface(Utilities::AppDir(), "1.0.0");
        ASSERT_TRUE(standIn.valid());
        scoped = std::make_unique<ScopedServerTransport>(routeTo(standIn.port(), authorities().trusted.caFile));
        standIn.server().Post("/api.main.php", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            bodies.push_back(req.body);
            const std::string cmd = req.body.substr(0, 8);
            std::string answer = "ERR";
            // cmd=7501 gets accept, and cmd=7503 takes the next queued poll answer, or 0 when the
            // queue is empty. cmd=7504 gets stored, anything else ERR.
            if (cmd == "cmd=7501") answer = accept;
            if (cmd == "cmd=7503") answer = polls.empty() ? "0" : polls.front();
            if (cmd == "cmd=7503" && !polls.empty()) polls.erase(polls.begin());
            if (cmd == "cmd=7504") answer = "stored";
            res.set_content(frame(answer), "text/plain");
            // Wakes waitFor after every request, since its predicates may read bodies.
            changed.notify_all();
        });
        standIn.start();
    }

    // Status callback for doLinkCreate that appends each status under the mutex and wakes waitFor.
    LinkStatusCallback recorder() {
        return [this](std::string status) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(std::move(status));
            changed.notify_all();
        };
    }

    // Waits up to five seconds for the predicate, rechecked on every notify, and returns whether
    // it held.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), done);
    }

    // Writes the pairing as the single record of Link::SettingsEntry.
    void store(const json& pairing) { CacheService::doCacheWrite(Link::SettingsEntry, {pairing.dump()}); }

    talvoro_test::TempStage stage;
    StandIn standIn{authorities().trusted};
    std::unique_ptr<ScopedServerTransport> scoped;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> bodies;
    std::vector<std::string> statuses;
    std::string accept = "registered";
    // Answers to cmd=7503, consumed front first.
    std::vector<std::string> polls;
};

TEST_F(LinkTest, StoredPairingIsUsedOnlyWhenComplete) {
    // The complete case has a non-empty id, a 16-byte key1 and a 32-byte key2, all strings; each
    // damaged case breaks one of these.
    const std::string id(16, 'I'), iv(16, 'V'), key(32, 'K');
    struct Case {
        const char* what;
        std::vector<std::string> records;
        bool linked;
        bool complaint;  // a console line says the stored pairing is unusable
    } cases[] = {
        {"nothing stored", {}, false, false},
        {"complete", {json{{"id", id}, {"key1", iv}, {"key2", key}}.dump()}, true, false},
        {"key of 31 bytes", {json{{"id", id}, {"key1", iv}, {"key2", key.substr(1)}}.dump()}, false, true},
        {"vector of 15 bytes", {json{{"id", id}, {"key1", iv.substr(1)}, {"key2", key}}.dump()}, false, true},
        {"no identifier", {json{{"id", ""}, {"key1", iv}, {"key2", key}}.dump()}, false, true},
        {"key not a string", {json{{"id", id}, {"key1", iv}, {"key2", 5}}.dump()}, false, true},
        {"not JSON", {"{\"id\":"}, false, true},
        {"not an object", {"[1,2]"}, false, true},
        {"pairing begun, never confirmed", {""}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the stored records before a new Link reads them.
        CacheService::doCacheWrite(Link::SettingsEntry, c.records);
        Link link;
        EXPECT_FALSE(link.isInitialized());
        testing::internal::CaptureStderr();
        link.doLinkInit();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("[ERR] [talvoro-link] Stored pairing is damaged") != std::string::npos, c.complaint)
            << err;
        // doLinkInit marks the channel initialised even when the stored pairing is rejected.
        EXPECT_TRUE(link.isInitialized());
        EXPECT_EQ(link.isLinked(), c.linked);
        DataContainer data;
        data.monitorData = "[]";
        // Every case tries an upload, so the count of bodies shows which pairings were used.
        link.doUpdateData(data);
        link.doSendData();
    }
    // Only the complete pairing uploaded.
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].rfind("cmd=7504&id=" + id + "&data=", 0), 0u) << bodies[0];
}

TEST_F(LinkTest, FreshChannelSendsNothing) {
    store(json{{"id", std::string(16, 'I')}, {"key1", std::string(16, 'V')}, {"key2", std::string(32, 'K')}});
    // Without doLinkInit the stored pairing is not loaded, so no upload happens.
    Link link;  // never initialised
    DataContainer data;
    data.monitorData = "[]";
    link.doUpdateData(data);
    link.doSendData();
    EXPECT_TRUE(bodies.empty());
}

TEST_F(LinkTest, PairingRegistersPollsAndStoresTheKeysWithoutPrintingThem) {
    // Two answers other than 1, one of them not a number, keep the pairing polling; the third ends
    // it.
    polls = {"0", "ERR-not-one", "1"};
    Link link(std::chrono::milliseconds(20));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(link.doLinkCreate(recorder()));
    // Nothing is stored until a poll confirms the pairing.
    EXPECT_EQ(CacheService::doCacheRead(Link::SettingsEntry), std::vector<std::string>{});
    // Two statuses: the query text with the new id, keys and host name, then linked.
    const bool done = waitFor([this] { return statuses.size() == 2; });
    const std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    EXPECT_TRUE(link.isLinked());

    std::smatch m;
    ASSERT_TRUE(std::regex_match(statuses[0], m,
                                 std::regex("\\?id=([0-9A-Za-z]{16})&k1=([0-9A-Za-z]{16})&k2=([0-9A-Za-z]{32})&name=(.*)")))
        << statuses[0];
    EXPECT_EQ(m[4].str(), hostName());
    EXPECT_EQ(statuses[1], "linked");
    const std::string id = m[1], iv = m[2], key = m[3];
    EXPECT_EQ(CacheService::doCacheRead(Link::SettingsEntry),
              std::vector<std::string>{"{\"id\":\"" + id + "\",\"key1\":\"" + iv + "\",\"key2\":\"" + key + "\"}"});
    // One 7501 request, then three polls, the last of them answered 1.
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0], "cmd=7501&id=" + id + "&ansvalidate=1");
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(bodies[i], "cmd=7503&id=" + id + "&ansvalidate=1");
    // The three generated texts appear in the status only, never on stdout, stderr or in the log.
    for (const std::string& secret : {id, iv, key}) EXPECT_EQ(console.find(secret), std::string::npos) << console;
    EXPECT_EQ(stage.logText().find(id), std::string::npos);

    // A restarted program finds the pairing.
    Link again;
    again.doLinkInit();
    EXPECT_TRUE(again.isLinked());

    // The companion application decrypts its uploads with the keys it was given.
    DataContainer data;
    data.monitorData = "[]";
    again.doUpdateData(data);
    again.doSendData();
    ASSERT_EQ(bodies.size(), 5u);
    const std::string prefix = "cmd=7504&id=" + id + "&data=";
    ASSERT_EQ(bodies[4].rfind(prefix, 0), 0u) << bodies[4];
    // The body ends in &ansvalidate=1, 14 characters, which are cut off along with the prefix.
    const std::string encoded = bodies[4].substr(prefix.size(), bodies[4].size() - prefix.size() - 14);
    // Undoes the steps in reverse: percent-decoding, Base64, then AES with key2 as key and key1 as
    // vector.
    EXPECT_EQ(decrypt(base64Decode(percentDecode(encoded)), key, iv),
              R"({"data":"[]","event_data":[],"system_status":""})");
}

TEST_F(LinkTest, UploadDecryptsToTheContainerWithThePairingsKeys) {
    const std::string id = "Id0123456789abcd", iv = "Vector0123456789", key = "Key0123456789abcdefghijklmnopqrs";
    store(json{{"id", id}, {"key1", iv}, {"key2", key}});
    Link link;
    link.doLinkInit();
    struct Case {
        std::vector<std::string> events;
        std::string expectedEvents;
    } cases[] = {{{}, "[]"}, {{R"({"a":1})", "{\"b\":\"\xc3\xa9\"}"}, R"(["{\"a\":1}","{\"b\":\"é\"}"])"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedEvents);
        bodies.clear();
        DataContainer data;
        data.monitorData = R"([{"id":"cpu"}])";
        data.systemStatus = R"({"cpu_usage":1.5})";
        data.eventData = c.events;
        // eventList is set only to show that it never reaches the plaintext.
        data.eventList = "not uploaded";
        link.doUpdateData(data);
        link.doSendData();
        ASSERT_EQ(bodies.size(), 1u);
        const std::string prefix = "cmd=7504&id=" + id + "&data=";
        ASSERT_EQ(bodies[0].rfind(prefix, 0), 0u);
        const std::string encoded = bodies[0].substr(prefix.size(), bodies[0].size() - prefix.size() - 14);
        EXPECT_EQ(bodies[0].substr(bodies[0].size() - 14), "&ansvalidate=1");
        // The Base64 characters +, / and = must all be percent-encoded in the body.
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << "Base64 is URL-encoded";
        const std::string plain = decrypt(base64Decode(percentDecode(encoded)), key, iv);
        EXPECT_EQ(plain, R"({"data":"[{\"id\":\"cpu\"}]","event_data":)" + c.expectedEvents +
                             R"(,"system_status":"{\"cpu_usage\":1.5}"})");
    }
    // No monitor data yet: nothing to upload.
    bodies.clear();
    // An empty container has no monitor data, so doSendData sends nothing.
    link.doUpdateData(DataContainer());
    link.doSendData();
    EXPECT_TRUE(bodies.empty());
}

TEST_F(LinkTest, RefusedRegistrationAndFailedRandomSourceEndThePairing) {
    const json old{{"id", std::string(16, 'I')}, {"key1", std::string(16, 'V')}, {"key2", std::string(32, 'K')}};
    store(old);
    Link link(std::chrono::milliseconds(20));
    link.doLinkInit();
    {
        // A failing random source makes doLinkCreate return false before any request, leaving the
        // stored pairing in use and in storage.
        ScopedRandomSource failing(&failingSource);
        EXPECT_FALSE(link.doLinkCreate(recorder()));
    }
    EXPECT_TRUE(link.isLinked()) << "the stored pairing stays";
    EXPECT_EQ(CacheService::doCacheRead(Link::SettingsEntry), std::vector<std::string>{old.dump()});
    EXPECT_TRUE(bodies.empty());

    accept = "ERR";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(link.doLinkCreate(recorder()));
    ASSERT_TRUE(waitFor([this] { return !statuses.empty(); }));
    // Leaves time for several 20 ms poll intervals, so a poll after the refusal would show up in
    // bodies.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string err = testing::internal::GetCapturedStderr();
    // A refused registration reports one empty status.
    EXPECT_EQ(statuses, std::vector<std::string>{""});
    EXPECT_EQ(bodies.size(), 1u) << "no polling after a refused registration";
    // The old pairing no longer counts once a new pairing has begun and been refused.
    EXPECT_FALSE(link.isLinked());
    EXPECT_NE(err.find("[ERR] [talvoro-link] No connection "), std::string::npos) << err;
}

TEST_F(LinkTest, PairingStartedAgainFromItsOwnCallbackReplacesItsThread) {
    accept = "ERR";
    auto link = std::make_unique<Link>(std::chrono::milliseconds(20));
    std::atomic<int> retries{0};
    // A caller that retries a refused registration from the status callback,
    // which runs on the very thread the new pairing replaces.
    LinkStatusCallback retrying = [&, record = recorder()](std::string status) {
        // retries goes 0, 1, 2: the first two empty statuses start a new pairing from inside the
        // callback and the third does not, giving three statuses and three requests.
        const bool again = status.empty() && retries++ < 2;
        record(std::move(status));
        if (again) {
            EXPECT_TRUE(link->doLinkCreate(retrying));
        }
    };
    ASSERT_TRUE(link->doLinkCreate(retrying));
    ASSERT_TRUE(waitFor([this] { return statuses.size() == 3; }));
    link.reset();
    EXPECT_EQ(statuses, (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(bodies.size(), 3u);
}

TEST_F(LinkTest, NewPairingOrDestructionStopsAPollingThreadPromptly) {
    auto link = std::make_unique<Link>();  // polls every 5 s: a stop must not wait for the next poll
    ASSERT_TRUE(link->doLinkCreate(recorder()));
    ASSERT_TRUE(waitFor([this] { return statuses.size() == 1; }));
    auto start = Clock::now();
    ASSERT_TRUE(link->doLinkCreate(recorder()));
    // 2.5 s is half the 5 s poll period, so a new pairing that waited for the next poll would
    // exceed it.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 2500);
    ASSERT_TRUE(waitFor([this] { return statuses.size() == 2; }));
    start = Clock::now();
    link.reset();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 2500);
    // Neither thread reached a poll, because each was stopped before its first 5 s wait ended.
    EXPECT_EQ(bodies.size(), 2u) << "only the two registrations";
}

}  // namespace
