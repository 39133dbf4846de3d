// Cost of the remote services: preparing one linked-app upload (JSON text,
// AES-256-CBC, Base64, URL encoding) and one command round trip against a
// local TLS stand-in, with the resident size before and after.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>

#include "app/utilities.h"
#include "interface/link.h"
#include "interface/link_crypto.h"
#include "interface/serverapiservice.h"
#include "remote/stand_in.h"

namespace {

// Takes the second field of /proc/self/statm (resident pages) and scales it by the page size in
// KiB, so 2500 pages of 4096 bytes give 10000; if the file cannot be read, both fields stay zero
// and it returns 0.
long residentKb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_UploadPreparation(benchmark::State& state) {
    DataContainer data;
    // The JSON list holds range(0) filler bytes inside two brackets, so the upload grows with the
    // benchmark argument.
    data.monitorData = "[" + std::string(static_cast<std::size_t>(state.range(0)), 'x') + "]";
    data.systemStatus = R"({"cpu_usage":1.5,"mem_usage":12000,"parameter_count":900,"updated_count":120})";
    data.eventData = {R"({"id":1,"text":"event"})"};
    // A fixed 32-byte key and 16-byte IV match the AES-256 key and CBC block sizes, so every
    // iteration encrypts with the same parameters.
    const std::string key(32, 'K'), iv(16, 'V');
    for (auto _ : state) {
        const std::string plain = Link::getUploadText(data);
        std::vector<unsigned char> cipher;
        AES256_CBC_Encrypt(plain, cipher, key, iv);
        std::string wire = ServerInterface::URLEncoder(Base64Encode(cipher.data(), cipher.size()));
        benchmark::DoNotOptimize(wire);
    }
    // Only the filler bytes are counted, not the rest of the upload text: 1000 iterations at 100
    // KiB report 102,400,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UploadPreparation)->Arg(100 * 1024);

void BM_CommandRoundTrip(benchmark::State& state) {
    using namespace remote_test;
    ServerInterface::doInitInterface(Utilities::AppDir(), "1.0.0");
    StandIn standIn(authorities().trusted);
    // The handler ignores the request and answers every POST with the framed text "1.2.3", which
    // the loop checks for.
    standIn.server().Post("/api.main.php", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(frame("1.2.3"), "text/plain");
    });
    standIn.start();
    ScopedServerTransport route(routeTo(standIn.port(), authorities().trusted.caFile));
    // These twenty uncounted calls run before the baseline, so first-call setup does not show up
    // as growth.
    for (int i = 0; i < 20; ++i) ServerAPIService::doCommandSend(7400, {""});  // warm-up
    const long before = residentKb();
    for (auto _ : state) {
        std::string answer = ServerAPIService::doCommandSend(7400, {""});
        if (answer != "1.2.3") state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(answer);
    }
    // Growth is the resident size after the 2000 timed round trips minus the size taken after the
    // warm-up; each counter reads the size anew.
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
    state.counters["rss_kb"] = static_cast<double>(residentKb());
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace
