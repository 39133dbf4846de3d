/*
 * Checks how System picks, replaces and drops compute back-ends, and that the multithread back-end
 * gives the same network results as the default one. Each test opens with an EngineGuard from
 * neural_fixtures.h. Tests switch back-ends with System::setComputeBackend(kind, parameter) and
 * read the kind, the parameter and the back-end object back through System's getters. Kind 0 gives
 * a ComputeBackendDefault and kind 1 a ComputeBackendMultithread. One test runs a transfer on a
 * detached thread so that a transfer that never returns is caught by a time limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "neural/default.h"
#include "neural/entry.h"
#include "neural/error.h"
#include "neural/multithread.h"
#include "neural/neuralnet.h"
#include "neural/receptor.h"
#include "neural/synapse.h"
#include "neural/system.h"
#include "neural_fixtures.h"

namespace zerv {
namespace {

using testing::EngineGuard;

TEST(SystemTest, BackendSelection) {
    EngineGuard guard;
    // Kind 1 with parameter 0 still yields two workers, yet the stored parameter reads 0, and
    // synchronisation is reported as needed.
    System::setComputeBackend(1, 0);
    EXPECT_EQ(System::getComputeBackendKind(), 1);
    EXPECT_EQ(System::getComputeBackendParameter(), 0);
    EXPECT_TRUE(System::isSynchronizationNeeded());
    auto* mt = dynamic_cast<ComputeBackendMultithread*>(System::getComputeBackend());
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(mt->getWorkersCount(), 2);

    // For kind 0 the given parameter 7 is not kept: the getter reads 1, and the default back-end
    // needs no synchronisation.
    System::setComputeBackend(0, 7);
    EXPECT_EQ(System::getComputeBackendParameter(), 1);
    EXPECT_FALSE(System::isSynchronizationNeeded());
    EXPECT_NE(dynamic_cast<ComputeBackendDefault*>(System::getComputeBackend()), nullptr);

    ::testing::internal::CaptureStderr();
    // Kind 2 is not built in. A message goes to stderr, the kind becomes -1, no back-end object is
    // left, and the parameter reads 1, not the 5 passed.
    System::setComputeBackend(2, 5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "\nThe OpenCL compute backend is not supported by the current build. Rebuild zervcore library with the "
              "ZERV_OPENCL_SUPPORT=ON flag.\n");
    EXPECT_EQ(System::getComputeBackendKind(), -1);
    EXPECT_EQ(System::getComputeBackend(), nullptr);
    EXPECT_EQ(System::getComputeBackendParameter(), 1);

    // An unknown kind is stored together with its parameter as given, but no back-end object is
    // made for it.
    System::setComputeBackend(9, 4);
    EXPECT_EQ(System::getComputeBackendKind(), 9);
    EXPECT_EQ(System::getComputeBackendParameter(), 4);
    EXPECT_EQ(System::getComputeBackend(), nullptr);
}

TEST(SystemTest, ReplacedMultithreadBackendsStopTheirWorkers) {
    EngineGuard guard;
    // Twenty rounds of making a three-worker back-end and replacing it with the default one; the
    // loop only finishes if each replaced back-end lets its workers end.
    for (int i = 0; i < 20; ++i) {
        System::setComputeBackend(1, 3);
        System::setComputeBackend(0, 0);
    }
    // An idle back-end registered with no hosts finishes at once.
    ComputeBackendMultithread backend(4);
    backend.doRegisterHost({});
    // The calls run in the order register, wait, unregister, and with an empty host list the wait
    // must not block.
    backend.doWaitTarget();
    backend.doUnregisterHost();
}

TEST(DefaultBackendTest, NeuronWithoutFieldStaysAndYieldsZero) {
    EngineGuard guard;
    Neuron n(100, 3, 0, {"IN"});
    n.doCreateNewSynapse("IN", {10.0f, 10.0f, 10.0f}, 1.2f, 0, 0);
    n.doCreateNewReceptor({90.0f, 90.0f, 90.0f});
    n.setLearned(true);
    n.doPrepare();
    n.doSignalSendEntry("IN", -1.0f, 0);  // negative input: dfi < 0, no push
    // The second member of the received pair is the output, and the receptor's z coordinate stays
    // at its starting value of 90.
    EXPECT_EQ(n.doSignalReceive(-1).second, 0.0f);
    EXPECT_EQ(n.getReceptor(0)->getPosf()->getPositionValue(0), 90.0f);
}

// Outputs, receptor positions and synapse states of every neuron after a transfer.
std::vector<float> transferState(NeuralNet& net, const NeuralNet::Values& X) {
    std::vector<float> state;
    // The doLearn outputs come first; then, for each neuron, its time, the three coordinates of
    // every receptor and the gamma of entry 0's first synapse. Two runs compare equal only when
    // both outputs and inner state match.
    for (const auto& r : net.doLearn(X)) state.push_back(r.first);
    for (Neuron* n : net.getNeurons()) {
        state.push_back(static_cast<float>(n->getTime()));
        for (long i = 0; i < n->getReceptorsCount(); ++i)
            for (unsigned d = 0; d < 3; ++d) state.push_back(n->getReceptor(i)->getPos()->getPositionValue(d));
        state.push_back(n->getEntry(0)->getSynapse(0)->getGamma());
    }
    return state;
}

TEST(MultithreadBackendTest, SameResultsAsTheDefaultBackend) {
    EngineGuard guard;
    // Five value vectors of two values each.
    const NeuralNet::Values X = {{1, 2}, {3, 4}, {0.5f, 0.25f}, {2, 1}, {1, 1}};
    NeuralNet reference;
    reference.setStructure(testing::TwoNeuronDocument);
    // The reference is computed before this test switches to any multithread back-end.
    const std::vector<float> expected = transferState(reference, X);

    for (int workers : {2, 3}) {
        NeuralNet net;
        ASSERT_TRUE(net.setStructure(testing::TwoNeuronDocument));
        System::setComputeBackend(1, workers);
        EXPECT_EQ(transferState(net, X), expected) << workers << " workers";
        // A second transfer of the same length reuses the buffers.
        EXPECT_EQ(transferState(net, X), expected) << workers << " workers, second run";
        // Returns to the default back-end, so the next round's network is built under it.
        System::setComputeBackend(0, 0);
    }
}

TEST(MultithreadBackendTest, WorkerErrorReachesTheCaller) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(testing::TwoNeuronDocument));
    System::setComputeBackend(1, 2);
    try {
        // A value of 1e9 pushes a position past its space bound, which raises Error code 8; with
        // two workers the test expects it to reach this caller.
        net.doLearn({{1e9f, 1e9f}, {1, 1}});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.getCode(), 8u);
    }
    // The back-end is usable again afterwards.
    EXPECT_EQ(net.doLearn({{1, 2}, {3, 4}}).size(), 1u);
    // One output for two vectors and a time of 2 for beta show that the later transfer ran in full
    // after the error.
    EXPECT_EQ(net.getNeuron("beta")->getTime(), 2);
}

// Runs f on its own thread; false when it has not returned within the time.
bool returnsWithin(std::chrono::seconds limit, std::function<void()> f) {
    // The promise is held in a shared_ptr, so the detached thread keeps it alive even after this
    // function has returned on a time-out.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([f = std::move(f), done] {
        f();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// A transfer without value vectors after one that could not settle (z waits for an
// entry nothing feeds): the propagation pass must not wait for workers that can
// never finish.
TEST(MultithreadBackendTest, EmptyTransferAfterAStalledOneReturns) {
    EngineGuard guard;
    NeuralNet net;
    // z reads x and a signal called nowhere that nothing provides, so z can never collect all of
    // its inputs.
    ASSERT_TRUE(net.setStructure(R"({"name":"u","desc":"","version":"1","entries":["in"],"output_signals":["z"],
      "neurons":[{"name":"x","size":10,"dimensions":3,"input_signals":["in"]},
                 {"name":"z","size":10,"dimensions":3,"input_signals":["x","nowhere"]}]})"));
    System::setComputeBackend(1, 2);
    ::testing::internal::CaptureStderr();
    // This transfer stalls at z: x reaches time 1, z stays at 0, and a Signal propagation stopped
    // message is written to stderr.
    net.doSignalTransfer({{1}});
    // The empty transfer runs on a helper thread with a ten-second limit, so a hang fails the test
    // instead of blocking the whole run.
    if (!returnsWithin(std::chrono::seconds(10), [&net] { net.doSignalTransfer({}); })) {
        std::cerr << "an empty transfer on the multithread back-end did not return" << std::endl;
        // std::_Exit ends the process without running destructors, so the thread that is still
        // running never touches a destroyed network.
        std::_Exit(1);  // the transfer thread still uses the network: no clean way on
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Signal propagation stopped"), std::string::npos);
    // The network's time counts the stalled transfer as one step.
    EXPECT_EQ(net.getTime(), 1);
    EXPECT_EQ(net.getNeuron("x")->getTime(), 1);
    EXPECT_EQ(net.getNeuron("z")->getTime(), 0);
}

}  // namespace
}  // namespace zerv
