/*
 * Builds the readable text of an engine error once, at construction, from its code and parameters.
 * what() returns a pointer into that text, which stays valid as long as the error lives.
 */
#include "neural/error.h"

#include <cstdio>

namespace zerv {

namespace {

std::string buildText(unsigned code, const std::vector<float>& p) {
    switch (code) {
    case EX_NEURALNET_NEURONS: return "EX_NEURALNET_NEURONS ~ Out of neuron list";
    case EX_NEURALNET_INPUT:
        return "EX_NEURALNET_INPUT ~ The number of input signals does not match the neural net entries count";
    case EX_NEURALNET_ENTRIES: return "EX_NEURALNET_ENTRIES ~ Out of neural net entries list";
    case EX_NEURALNET_NEURON_ENTRIES:
        return "EX_NEURALNET_NEURON_ENTRIES ~ The number of links more than the neuron entries count";
    case EX_NEURALNET_LINKTYPE: return "EX_NEURALNET_LINKTYPE ~ Unknown link type";
    case EX_NEURON_INPUT:
        return "EX_NEURON_INPUT ~ The number of input signals does not match the neuron entries count";
    case EX_NEURON_ENTRIES: return "EX_NEURON_ENTRIES ~ Out of entry list";
    case EX_NEURON_RECEPTORS: return "EX_NEURON_RECEPTORS ~ Out of receptor list";
    case EX_POSITION_OUT_RANGES: {
        // An error built without its parameters still gets a readable text.
        const double v = p.size() > 0 ? p[0] : 0.0;
        const double m = p.size() > 1 ? p[1] : 0.0;
        char buf[512];
        // Shows the failed check v < 0 || v > m with the coordinate in both places; a text longer
        // than the buffer is cut off.
        std::snprintf(buf, sizeof buf, "EX_POSITION_OUT_RANGES ~ Coordinates out of range (%f < 0 || %f > %f)", v, v,
                      m);
        return buf;
    }
    case EX_POSITION_RANGES: return "EX_POSITION_RANGES ~ Not equal coordinates ranges";
    case EX_POSITION_DIMENSIONS: return "EX_POSITION_DIMENSIONS ~ Not equal space dimensions of positions";
    // Any code outside the enum gets this text.
    default: return "No exception";
    }
}

}  // namespace

Error::Error() : Error(0) {}

// Parameters is declared before Text, so it is already built, and empty here, when buildText reads
// it.
Error::Error(unsigned code) : Code(code), Text(buildText(code, Parameters)) {}

Error::Error(unsigned code, std::vector<float> parameters)
    : Code(code), Parameters(std::move(parameters)), Text(buildText(Code, Parameters)) {}

const char* Error::what() const noexcept { return Text.c_str(); }

}  // namespace zerv
