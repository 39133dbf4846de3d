#pragma once

#include <functional>

namespace zerv {

class NeuralNet;

// Per-network observers of signal transfers. Event kind 1: after each time step
// of a transfer on the default back-end; kind 0: at the end of every transfer.
class Profiler {
public:
    static void doAttachCallback(NeuralNet* net, int event, std::function<void(NeuralNet*)> callback);
    // Calls the callbacks of net attached for event, in attachment order. An empty
    // callback raises std::bad_function_call.
    static void doEmit(NeuralNet* net, int event);
    // Forgets every callback of net (a destroyed network's address may be reused).
    static void doDetach(NeuralNet* net);
};

}  // namespace zerv
