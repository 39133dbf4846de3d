// A transfer that failed part-way (a neuron raised an error) leaves the network
// one step ahead of its neurons. The next transfer, without a preparation in
// between, must finish or fail on every back-end, never spin.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "neural/error.h"
#include "neural/neuralnet.h"
#include "neural/system.h"
#include "neural/neural_fixtures.h"

namespace zerv {
namespace {

// Runs f on its own thread; false when it has not returned within the time.
bool returnsWithin(std::chrono::seconds limit, std::function<void()> f) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([f = std::move(f), done] {
        try {
            f();
        } catch (...) {
        }
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

const char* const kOneNeuron = R"({"name":"one","desc":"","version":"1","entries":["in"],"output_signals":["n"],
  "neurons":[{"name":"n","size":100,"dimensions":3,"input_signals":["in"],
    "synapses":[{"entry":0,"position":[50,50,50],"k1":1.2}],
    "receptors":[{"position":[50,50,60],"scopes":[[50,50,60]]}]}]})";

struct BackendCase {
    int kind;
    int workers;
};

void PrintTo(const BackendCase& c, std::ostream* out) { *out << "kind " << c.kind << ", " << c.workers << " workers"; }

class TransferAfterFailure : public ::testing::TestWithParam<BackendCase> {};

TEST_P(TransferAfterFailure, NextTransferAndRecognitionFinish) {
    testing::EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(kOneNeuron));
    System::setComputeBackend(GetParam().kind, GetParam().workers);
    try {
        net.doSignalTransfer({{1e9f}});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.getCode(), 8u);
    }
    // Each call either answers the output or fails with the engine's error;
    // what it must not do is keep the caller waiting.
    int finished = 0;
    const bool returned = returnsWithin(std::chrono::seconds(10), [&] {
        for (int i = 0; i < 3; ++i) {
            try {
                EXPECT_EQ(i == 2 ? net.doRecognise({{0.5f}}, false).size() : net.doSignalTransfer({{0}}).size(), 1u);
            } catch (const Error& e) {
                EXPECT_EQ(e.getCode(), 8u);
            }
            ++finished;
        }
    });
    if (!returned) {
        std::cerr << "a transfer after a failed one did not return" << std::endl;
        std::_Exit(1);  // the transfer thread still uses the network
    }
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(net.getNeuron("n")->getTime(), net.getTime()) << "neuron and network times agree again";
    System::setComputeBackend(0, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, TransferAfterFailure,
                         ::testing::Values(BackendCase{0, 0}, BackendCase{1, 1}, BackendCase{1, 2}));

}  // namespace
}  // namespace zerv
