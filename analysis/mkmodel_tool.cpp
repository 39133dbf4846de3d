// Build tool: turns the table of normal operating ranges into the rating model
// and writes it as the resource "n3-model-data-2k" of an etc folder, in the
// program's record format.
//   talvoro-mkmodel <normal_ranges.tsv> <etc folder> <version>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/model_table.h"
#include "app/cacheservice.h"
#include "neural/neuralnet.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <normal_ranges.tsv> <etc folder> <version>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();

    std::vector<ratingmodel::NormalRange> rows;
    std::string error;
    if (!ratingmodel::parseNormalRanges(text.str(), rows, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
        return 1;
    }
    const std::string structure = ratingmodel::buildModelStructure(rows, "talvoro-normal-ranges", argv[3]);
    if (structure.empty()) {
        std::fprintf(stderr, "%s: the engine could not build the model\n", argv[0]);
        return 1;
    }

    const std::string name = "n3-model-data-2k";
    const std::string folder = argv[2];
    CacheService::doWrite(name, {structure}, folder, false, true, true);
    // Load it back the way the program does, so that a model the engine would
    // drop a neuron of fails the build instead of the first start.
    const std::vector<std::string> stored = CacheService::doRead(name, folder, false, true, true);
    zerv::NeuralNet check;
    if (stored.size() != 1 || !check.setStructure(stored.front()) || check.getNeuronCount() != rows.size()) {
        std::fprintf(stderr, "%s: %s/%s does not load back whole\n", argv[0], folder.c_str(), name.c_str());
        return 1;
    }
    return 0;
}
