/*
 * Drives NeuralNet end to end through setStructure, doLearn, doRecognise and their asynchronous
 * forms, checking how input vectors reach entries, how one neuron's output is carried over a link
 * to another, and how net time advances. Synapse gammas serve as probes. gammaOf reads a neuron's
 * first synapse on an entry, and expectedGamma replays chosen inputs through
 * Computer::getGammaFunctionValue, so equal values prove which inputs reached that synapse and in
 * what order. Profiler callbacks of kind 1, attached before learning, record a neuron's output
 * once per input vector. Each test holds an EngineGuard, so the back-end and verbosity are reset
 * afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "neural/entry.h"
#include "neural/neuralnet.h"
#include "neural/profiler.h"
#include "neural/receptor.h"
#include "neural/synapse.h"
#include "neural/system.h"
#include "neural_fixtures.h"

namespace zerv {
namespace {

using testing::EngineGuard;

// Reads synapse 0 of the given entry index; every entry probed in these tests carries exactly one
// synapse in its document.
float gammaOf(NeuralNet& net, const std::string& neuron, long entry) {
    return net.getNeuron(neuron)->getEntry(entry)->getSynapse(0)->getGamma();
}

// Gamma of a k1 1.2 synapse after the given inputs.
float expectedGamma(const std::vector<float>& inputs) {
    // Starts from 0, as a fresh synapse does, and folds the inputs in order with k2 1200, which
    // SynapseTest shows is k1 1.2 times 1000.
    float g = 0.0f;
    for (float x : inputs) g = Computer::getGammaFunctionValue(g, 1.2f, 1200.0f, x);
    return g;
}

TEST(NeuralNetTest, TwoNeuronTransferFeedsEntriesAndCarriesOutputs) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(testing::TwoNeuronDocument));
    std::vector<float> alphaOutputs;
    // Fires once per transferred vector, as the size check below shows, so alphaOutputs ends up
    // holding alpha's newest output after each step.
    Profiler::doAttachCallback(&net, 1, [&](NeuralNet* n) {
        alphaOutputs.push_back(n->getNeuron("alpha")->doSignalReceive(-1).second);
    });
    // Each inner vector is one step; its values go to the entries "a" and "b" by position.
    const auto result = net.doLearn({{1, 2}, {3, 4}});
    EXPECT_EQ(net.getTime(), 2);
    ASSERT_EQ(alphaOutputs.size(), 2u);
    // Alpha's entry 0 saw 1 then 3, and entry 1 saw 2 then 4, so each vector is split across the
    // entries in order.
    EXPECT_FLOAT_EQ(gammaOf(net, "alpha", 0), expectedGamma({1, 3}));
    EXPECT_FLOAT_EQ(gammaOf(net, "alpha", 1), expectedGamma({2, 4}));
    // Beta's gamma equals the fold of alpha's outputs from the same steps, so alpha's output
    // reaches beta within the step that produced it.
    EXPECT_FLOAT_EQ(gammaOf(net, "beta", 0), expectedGamma(alphaOutputs));
    // A nonzero second output means the beta check above is not met by zeros alone.
    EXPECT_GT(alphaOutputs[1], 0.0f);
    // The result holds one (value, name) pair per output signal: here only "beta", whose value is
    // beta's latest output.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].second, "beta");
    EXPECT_EQ(result[0].first, net.getNeuron("beta")->doSignalReceive(-1).second);
    // The single link comes from beta's input_signals naming alpha.
    ASSERT_EQ(net.getLinks().size(), 1u);
    EXPECT_EQ(net.getLinks()[0].SourceName, "alpha");
    EXPECT_EQ(net.getLinks()[0].TargetName, "beta");
}

TEST(NeuralNetTest, LinkCacheAndRestrictedTransfers) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(testing::TwoNeuronDocument));
    // The link list is built lazily: its key is empty until a transfer needs the list, is "all"
    // after an unrestricted transfer, and doClearCache empties it again.
    EXPECT_EQ(net.getLinksKey(), "");
    net.doLearn({{1, 1}});
    EXPECT_EQ(net.getLinksKey(), "all");
    net.doClearCache();
    EXPECT_EQ(net.getLinksKey(), "");
    net.doLearn({{1, 1}});
    EXPECT_EQ(net.getLinksKey(), "all");
    EXPECT_EQ(net.getLinks().size(), 1u);

    // ["b", "a"]: the vector's first value goes into entry "b".
    net.doLearn({{5, 7}}, true, {"b", "a"});
    // The key joins the selected entry names in the given order, so "b","a" gives "ba".
    EXPECT_EQ(net.getLinksKey(), "ba");
    // Entry index 1 is "b", which took the first value 5; entry 0, "a", took 7.
    EXPECT_FLOAT_EQ(gammaOf(net, "alpha", 1), expectedGamma({5}));
    EXPECT_FLOAT_EQ(gammaOf(net, "alpha", 0), expectedGamma({7}));
    // Names that match no entry, such as "zzz", are dropped from the selection, leaving the key
    // "ab".
    net.doLearn({{5, 7}}, true, {"a", "b", "zzz"});
    EXPECT_EQ(net.getLinksKey(), "ab");

    // No known entry: empty selection, time still advances per vector.
    net.doLearn({{1}, {2}}, true, {"zzz"});
    // Time is 2 here, although earlier calls in this test ran four vectors, so this call counted
    // from zero.
    EXPECT_EQ(net.getLinksKey(), "");
    EXPECT_EQ(net.getTime(), 2);
}

TEST(NeuralNetTest, BackwardLinkCarriesThePreviousOutput) {
    EngineGuard guard;
    NeuralNet net;
    // x (latency 1) reads the entry and y; y (latency 0) reads x: y -> x is forward,
    // x -> y backward, so y sees 0 first and then x's previous output.
    ASSERT_TRUE(net.setStructure(R"({"name":"loop","desc":"","version":"1","entries":["in"],"output_signals":["x"],
      "neurons":[
       {"name":"x","size":100,"dimensions":3,"latency":1,"input_signals":["in","y"],
        "synapses":[{"entry":0,"position":[50,50,50]},{"entry":1,"position":[50,40,50]}],
        "receptors":[{"position":[50,50,60],"scopes":[[50,50,60]]}]},
       {"name":"y","size":100,"dimensions":3,"latency":0,"input_signals":["x"],
        "synapses":[{"entry":0,"position":[50,50,50]}],
        "receptors":[{"position":[50,50,60],"scopes":[[50,50,60]]}]}]})"));
    // Collects x's output after each of the three steps.
    std::vector<float> xOutputs;
    Profiler::doAttachCallback(&net, 1, [&](NeuralNet* n) {
        xOutputs.push_back(n->getNeuron("x")->doSignalReceive(-1).second);
    });
    net.doLearn({{1}, {2}, {3}});
    ASSERT_EQ(xOutputs.size(), 3u);
    // Both neurons stepped once per vector even though x and y read each other.
    EXPECT_EQ(net.getNeuron("x")->getTime(), 3);
    EXPECT_EQ(net.getNeuron("y")->getTime(), 3);
    // Over three steps y's entry saw 0, then x's step-0 output, then x's step-1 output; x's last
    // output never reaches y within the call.
    EXPECT_FLOAT_EQ(gammaOf(net, "y", 0), expectedGamma({0, xOutputs[0], xOutputs[1]}));
    // x's entry "in" took the raw inputs 1, 2 and 3, unaffected by the loop through y.
    EXPECT_FLOAT_EQ(gammaOf(net, "x", 0), expectedGamma({1, 2, 3}));
}

// Latencies at the two ends of the 32-bit range: the link's difference keeps its sign.
TEST(NeuralNetTest, LatenciesAtTheEndsOfTheirRange) {
    EngineGuard guard;
    // backward tells whether the link from x to y must come out with a negative Delta.
    const struct {
        const char* xLatency;
        const char* yLatency;
        bool backward;
    } cases[] = {{"-2147483648", "2147483647", false}, {"2147483647", "-2147483648", true}};
    for (const auto& c : cases) {
        NeuralNet net;
        ASSERT_TRUE(net.setStructure(std::string(R"({"name":"l","desc":"","version":"1","entries":["in"],
          "output_signals":["y"],"neurons":[
           {"name":"x","size":100,"dimensions":3,"latency":)") + c.xLatency + R"(,"input_signals":["in"],
            "synapses":[{"entry":0,"position":[50,50,50]}],"receptors":[{"position":[50,50,60]}]},
           {"name":"y","size":100,"dimensions":3,"latency":)" + c.yLatency + R"(,"input_signals":["x"],
            "synapses":[{"entry":0,"position":[50,50,50]}],"receptors":[{"position":[50,50,60]}]}]})"));
        // Two one-value vectors, so y must step twice whichever direction the link takes.
        net.doSignalTransfer({{1}, {1}});
        ASSERT_EQ(net.getLinks().size(), 1u) << c.xLatency;
        EXPECT_EQ(net.getLinks()[0].Delta < 0, c.backward) << c.xLatency;
        EXPECT_EQ(net.getNeuron("y")->getTime(), 2) << c.xLatency;
    }
}

// In each structure some neuron can never receive all its inputs: x and y read each other at the
// same default latency, or z reads "nowhere", which no entry or neuron provides.
TEST(NeuralNetTest, TransfersThatCanNeverSettleStop) {
    EngineGuard guard;
    const struct {
        const char* what;
        const char* doc;
    } cases[] = {
        {"cycle of equal latencies", R"({"name":"c","desc":"","version":"1","entries":["in"],"output_signals":["x"],
          "neurons":[{"name":"x","size":10,"dimensions":3,"input_signals":["in","y"]},
                     {"name":"y","size":10,"dimensions":3,"input_signals":["x"]}]})"},
        {"entry nothing feeds", R"({"name":"u","desc":"","version":"1","entries":["in"],"output_signals":["z"],
          "neurons":[{"name":"x","size":10,"dimensions":3,"input_signals":["in"]},
                     {"name":"z","size":10,"dimensions":3,"input_signals":["x","nowhere"]}]})"},
    };
    for (const auto& c : cases) {
        NeuralNet net;
        ASSERT_TRUE(net.setStructure(c.doc)) << c.what;
        ::testing::internal::CaptureStderr();
        // The transfer gives up with a message on stderr instead of waiting forever, and still
        // counts both vectors in net time.
        net.doSignalTransfer({{1}, {2}});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Signal propagation stopped"), std::string::npos) << c.what;
        EXPECT_EQ(net.getTime(), 2) << c.what;
    }
}

TEST(NeuralNetTest, ReceiveRecogniseAndState) {
    EngineGuard guard;
    // A net with no structure loaded reports a buffer size of -1, counts as learned and returns
    // nothing when asked to receive.
    NeuralNet empty;
    EXPECT_EQ(empty.getSignalBufferSize(), -1);
    EXPECT_TRUE(empty.isLearned());
    EXPECT_TRUE(empty.doSignalReceive("").empty());

    NeuralNet net;
    ASSERT_TRUE(net.setStructure(testing::TwoNeuronDocument));
    // An unknown ensemble name yields an empty result, not an error.
    EXPECT_TRUE(net.doSignalReceive("no-such-ensemble").empty());
    // doRecognise leaves the learned flag set; only the doLearn call below clears it.
    net.doRecognise({{1, 1}, {1, 1}});
    EXPECT_TRUE(net.isLearned());
    EXPECT_EQ(net.getTime(), 2);
    // With false as the second argument, time continues from 2 to 3 instead of restarting, and
    // beta steps along with it.
    net.doRecognise({{1, 1}}, false);
    EXPECT_EQ(net.getTime(), 3);
    EXPECT_EQ(net.getNeuron("beta")->getTime(), 3);
    net.doLearn({{1, 1}});
    EXPECT_FALSE(net.isLearned());
    EXPECT_EQ(net.getSignalBufferSize(), 1);
    // doFindEntry returns the position of the name in the document's entries list, or -1 when it
    // is absent.
    EXPECT_EQ(net.doFindEntry("b"), 1);
    EXPECT_EQ(net.doFindEntry("c"), -1);

    // Deleting a neuron removes it and its link but leaves output_signals as it was, so "beta"
    // stays listed while receiving from it yields nothing.
    net.doDeleteNeuron("beta");
    EXPECT_EQ(net.getNeuron("beta"), nullptr);
    EXPECT_EQ(net.getOutputs(), (std::vector<std::string>{"beta"}));
    EXPECT_TRUE(net.doSignalReceive("").empty());
    EXPECT_TRUE(net.getLinks().empty());
    net.doLearn({{1, 1}});  // the link walk skips the missing neuron
    // Alpha's time of 1 shows that this learn restarted time and still stepped alpha alone.
    EXPECT_EQ(net.getNeuron("alpha")->getTime(), 1);
}

TEST(NeuralNetTest, AsynchronousTransferReportsErrorsInsteadOfEndingTheProcess) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(testing::TwoNeuronDocument));
    std::promise<NeuralNet::Result> done;
    ::testing::internal::CaptureStderr();
    // Inputs of 1e9 drive a coordinate out of range. The failure is printed to stderr, and the
    // callback still receives an empty result, so the promise is fulfilled.
    net.doRecogniseAsync({{1e9f, 1e9f}}, [&](NeuralNet::Result r) { done.set_value(std::move(r)); });
    auto future = done.get_future();
    // The 10-second limit keeps a callback that never runs from hanging the test.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(future.get().empty());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Signal transfer failed: EX_POSITION_OUT_RANGES"),
              std::string::npos);

    std::promise<NeuralNet::Result> ok;
    // The same net still works afterwards: a normal learn delivers the single beta result.
    net.doLearnAsync({{1, 2}}, [&](NeuralNet::Result r) { ok.set_value(std::move(r)); });
    auto okFuture = ok.get_future();
    ASSERT_EQ(okFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(okFuture.get().size(), 1u);
}

// Callbacks are keyed by network pointer and kind. doEmit runs only those matching both, in the
// order they were attached, so b's callback and a's kind-0 callback stay silent.
TEST(ProfilerTest, CallbacksRunPerNetworkAndKindInAttachmentOrder) {
    EngineGuard guard;
    NeuralNet a, b;
    std::vector<std::string> calls;
    Profiler::doEmit(&a, 1);  // nothing attached: nothing happens
    Profiler::doAttachCallback(&a, 1, [&](NeuralNet*) { calls.push_back("a1-first"); });
    Profiler::doAttachCallback(&b, 1, [&](NeuralNet*) { calls.push_back("b1"); });
    Profiler::doAttachCallback(&a, 0, [&](NeuralNet*) { calls.push_back("a0"); });
    Profiler::doAttachCallback(&a, 1, [&](NeuralNet* n) {
        EXPECT_EQ(n, &a);
        calls.push_back("a1-second");
    });
    Profiler::doEmit(&a, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1-first", "a1-second"}));
    calls.clear();
    // Nothing is attached under kind 2.
    Profiler::doEmit(&a, 2);
    EXPECT_TRUE(calls.empty());

    NeuralNet c;
    // A null callback is stored as given; emitting it throws std::bad_function_call, as calling an
    // empty std::function does.
    Profiler::doAttachCallback(&c, 0, nullptr);
    EXPECT_THROW(Profiler::doEmit(&c, 0), std::bad_function_call);
}

TEST(ProfilerTest, DestroyedNetworkLeavesNoCallbacks) {
    EngineGuard guard;
    int calls = 0;
    std::uintptr_t address;
    {
        NeuralNet net;
        // Keeping the address as an integer leaves no pointer into the destroyed object.
        address = reinterpret_cast<std::uintptr_t>(&net);
        Profiler::doAttachCallback(&net, 0, [&](NeuralNet*) { ++calls; });
    }
    // Emitting for the old address runs nothing, so the callback registered for net was dropped
    // when net was destroyed.
    Profiler::doEmit(reinterpret_cast<NeuralNet*>(address), 0);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zerv
