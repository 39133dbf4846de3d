#pragma once

#include <exception>
#include <string>
#include <vector>

namespace zerv {

// Error codes of the engine; what() gives the texts listed in error.cpp.
enum ErrorCode : unsigned {
    EX_NEURALNET_NEURONS = 0,
    EX_NEURALNET_INPUT = 1,
    EX_NEURALNET_ENTRIES = 2,
    EX_NEURALNET_NEURON_ENTRIES = 3,
    EX_NEURALNET_LINKTYPE = 4,
    EX_NEURON_INPUT = 5,
    EX_NEURON_ENTRIES = 6,
    EX_NEURON_RECEPTORS = 7,
    EX_POSITION_OUT_RANGES = 8,
    EX_POSITION_RANGES = 9,
    EX_POSITION_DIMENSIONS = 10,
};

// The engine's one exception type. Code 8 carries two parameters: the offending
// coordinate and the space bound.
class Error : public std::exception {
public:
    Error();
    explicit Error(unsigned code);
    Error(unsigned code, std::vector<float> parameters);

    const char* what() const noexcept override;

    unsigned getCode() const { return Code; }
    const std::vector<float>& getParameters() const { return Parameters; }

private:
    unsigned Code;
    std::vector<float> Parameters;
    std::string Text;  // built once; lives as long as the error object
};

}  // namespace zerv
