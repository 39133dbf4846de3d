/*
 * Checks how a NeuralNet built from JSON structure documents compares patterns across outputs,
 * name lists and ensembles, and how it replicates neurons and whole ensembles. ThreeDistances
 * places receptor scopes at known distances, so normalised and raw values can be traced by hand.
 * Groups wires one entry, a two-neuron link and a two-member ensemble. The replication tests check
 * where copies are wired in: entries, links, outputs, latencies and replica records. They also
 * check that a copy gives its original's output on the same signals, and that state sync carries
 * time and receptor state to registered replicas.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "neural/neuralnet.h"
#include "neural/receptor.h"
#include "neural/system.h"
#include "neural_fixtures.h"

namespace zerv {
namespace {

using testing::EngineGuard;
using Names = std::vector<std::string>;

// Neurons a, b, c in a 1-dimensional space whose single scope lies 0.2, 0.6
// and 1.0 from the receptor's start.
const char* const ThreeDistances = R"({"name":"d","desc":"","version":"1","output_signals":["a","b","c"],
  "neurons":[
    {"name":"a","size":10,"dimensions":1,"receptors":[{"position":[1],"scopes":[[1.2]]}]},
    {"name":"b","size":10,"dimensions":1,"receptors":[{"position":[1],"scopes":[[1.6]]}]},
    {"name":"c","size":10,"dimensions":1,"receptors":[{"position":[1],"scopes":[[2.0]]}]},
    {"name":"e","size":10,"dimensions":1,"receptors":[{"position":[1],"scopes":[[1.2]]}]}]})";

TEST(ComparePatternsTest, NormalisedAndRawDistances) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(ThreeDistances));
    // Only a, b and c are outputs. In mode 1 their distances 0.2, 0.6 and 1.0 map to 1, 0.5 and 0:
    // for b, (1.0 - 0.6) / (1.0 - 0.2) = 0.4 / 0.8 = 0.5.
    const auto normalised = net.doComparePatterns(1, 0);
    ASSERT_EQ(normalised.size(), 3u);
    EXPECT_FLOAT_EQ(normalised[0], 1.0f);
    EXPECT_NEAR(normalised[1], 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(normalised[2], 0.0f);
    // In raw mode this name list yields a single value, a's distance of 0.2, and the unknown name
    // adds nothing.
    const auto raw = net.doComparePatterns(Names{"a", "missing", "b"}, 0, 0);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_NEAR(raw[0], 0.2f, 1e-6f);
    // a and e lie at the same distance, so each listed name, the repeated a included, normalises
    // to 1.
    EXPECT_EQ(net.doComparePatterns(Names{"a", "e", "a"}, 1, 0), (std::vector<float>{1.0f, 1.0f, 1.0f}));
}

TEST(ComparePatternsTest, EmptyListsAndEnsembles) {
    EngineGuard guard;
    NeuralNet net;
    // A structure with no neurons gives empty results in both modes.
    ASSERT_TRUE(net.setStructure(R"({"name":"d","desc":"","version":"1"})"));
    EXPECT_TRUE(net.doComparePatterns(0, 0).empty());
    EXPECT_TRUE(net.doComparePatterns(1, 0).empty());

    ASSERT_TRUE(net.setStructure(ThreeDistances));
    // Including an unknown name still creates the ensemble, holding that name.
    net.doIncludeNeuronToEnsemble("ghost", "phantoms");
    net.doReplicateEnsemble("phantoms", "hollow", false);  // no member is a neuron: empty ensemble
    ASSERT_TRUE(net.getEnsembles().count("hollow"));
    EXPECT_TRUE(net.getEnsembles().at("hollow").empty());
    EXPECT_EQ(net.doComparePatterns(std::string("hollow"), 0, 0).size(), 3u);  // falls back to the outputs
    EXPECT_TRUE(net.doComparePatterns(std::string("nothing"), 0, 0).empty());
    // getEnsemble puts a null pointer where a member name is no neuron, while an unknown ensemble
    // gives an empty list.
    EXPECT_EQ(net.getEnsemble("phantoms"), (std::vector<Neuron*>{nullptr}));
    EXPECT_TRUE(net.getEnsemble("nothing").empty());
    net.doIncludeNeuronToEnsemble("a", "phantoms");
    // Including the same neuron twice keeps both copies, because ensembles are ordered lists of
    // names, not sets.
    net.doIncludeNeuronToEnsemble("a", "phantoms");
    EXPECT_EQ(net.getEnsembles().at("phantoms"), (Names{"ghost", "a", "a"}));
}

// Entry "in" feeds g1 and, with x, neuron a; g2 reads g1.
const char* const Groups = R"({"name":"r","desc":"","version":"1","entries":["in"],"output_signals":["g2","a"],
  "neurons":[
    {"name":"x","size":100,"dimensions":3,"input_signals":["in"],
     "synapses":[{"entry":0,"position":[50,50,50]}],"receptors":[{"position":[50,50,60],"scopes":[[50,50,60]]}]},
    {"name":"a","size":100,"dimensions":3,"input_signals":["in","x"],
     "synapses":[{"entry":0,"position":[50,50,50]},{"entry":1,"position":[50,40,50]}],
     "receptors":[{"position":[50,50,60],"scopes":[[50,50,60]]}]},
    {"name":"g1","size":100,"dimensions":3,"ensemble":"g","latency":1,"input_signals":["in"],
     "synapses":[{"entry":0,"position":[50,50,50]}],"receptors":[{"position":[50,50,60],"scopes":[[50,50,60]]}]},
    {"name":"g2","size":100,"dimensions":3,"ensemble":"g","latency":2,"input_signals":["g1"],
     "synapses":[{"entry":0,"position":[50,50,50]}],"receptors":[{"position":[50,50,60],"scopes":[[50,50,60]]}]}]})";

// Looks up an output value by neuron name. When the name is missing it records a failure and
// returns -1, so the test can go on.
float outputOf(const NeuralNet::Result& result, const std::string& name) {
    for (const auto& r : result)
        if (r.second == name) return r.first;
    ADD_FAILURE() << "no output " << name;
    return -1.0f;
}

TEST(ReplicationTest, NeuronCopyIsWiredIntoEntriesAndLinks) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(Groups));
    // With true, the copy is added to every entry list its original reads and to x's link outputs.
    ASSERT_NE(net.doReplicateNeuron("a", "a2", true), nullptr);
    EXPECT_EQ(net.getEntries()[0].second, (Names{"x", "a", "g1", "a2"}));
    EXPECT_EQ(net.getNeuron("x")->getLinkOutput(), (Names{"a", "a2"}));
    EXPECT_EQ(net.getNeuron("a2")->getName(), "a2");
    // With false, the copy is not wired in, so entry 0 keeps four readers.
    ASSERT_NE(net.doReplicateNeuron("a", "loose", false), nullptr);
    EXPECT_EQ(net.getEntries()[0].second.size(), 4u);

    // The copy gives the same output as its original on the same signals.
    net.doAddNewOutput("a2");
    const auto result = net.doLearn({{1}, {3}, {9}});
    EXPECT_EQ(outputOf(result, "a2"), outputOf(result, "a"));
    EXPECT_GT(outputOf(result, "a"), 0.0f);
    EXPECT_EQ(net.getNeuron("a2")->getReceptor(0)->getPos()->getPositionValue(2),
              net.getNeuron("a")->getReceptor(0)->getPos()->getPositionValue(2));

    ::testing::internal::CaptureStdout();
    // An existing target name or an unknown source returns null and prints one line each on
    // stdout. At verbosity 0 the same failure prints nothing.
    EXPECT_EQ(net.doReplicateNeuron("a", "a2", true), nullptr);
    EXPECT_EQ(net.doReplicateNeuron("nope", "n2", true), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Neuron replication error: element a2 already exists\n"
              "Neuron replication error: element nope not found\n");
    System::setVerbosityLevel(0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(net.doReplicateNeuron("a", "a2", true), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ReplicationTest, EnsembleCopyReadsTheSameEntries) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(Groups));
    // Members are renamed by swapping the ensemble name, so g1 becomes h1 and g2 becomes h2.
    net.doReplicateEnsemble("g", "h", false);
    ASSERT_NE(net.getNeuron("h1"), nullptr);
    ASSERT_NE(net.getNeuron("h2"), nullptr);
    // With false, h1 reads the same entry as g1, and h2 reads h1, so links inside the ensemble
    // point at the copies.
    EXPECT_EQ(net.getNeuron("h2")->getEntries(), (Names{"h1"}));
    EXPECT_EQ(net.getNeuron("h1")->getLinkOutput(), (Names{"h2"}));
    EXPECT_EQ(net.getEntries()[0].second, (Names{"x", "a", "g1", "h1"}));
    EXPECT_EQ(net.getEnsembles().at("h"), (Names{"h1", "h2"}));
    // Because g2 is an output, h2 becomes one too. h2 takes g2's latency of 2, the replica record
    // maps g1 to h1, and the links key stays empty.
    EXPECT_EQ(net.getOutputs(), (Names{"g2", "a", "h2"}));
    EXPECT_EQ(net.getLatencies().at("h2"), 2);
    EXPECT_EQ(net.getReplicas().at("g1"), (Names{"h1"}));
    EXPECT_EQ(net.getLinksKey(), "");

    const auto result = net.doLearn({{1}, {2}, {3}});
    EXPECT_EQ(outputOf(result, "h2"), outputOf(result, "g2"));
    EXPECT_GT(outputOf(result, "h2"), 0.0f);
    // The copies are part of the written structure.
    NeuralNet again;
    // Reading back the written structure brings the copies with it.
    ASSERT_TRUE(again.setStructure(net.getStructure(true)));
    EXPECT_NE(again.getNeuron("h2"), nullptr);
}

TEST(ReplicationTest, IntegratedEnsembleCopyGetsItsOwnEntries) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(Groups));
    // With true, the copy gets a new entry named hin, read only by h1 and listed after the
    // original entry, which keeps its three readers.
    net.doReplicateEnsemble("g", "h", true);
    EXPECT_EQ(net.getNeuron("h1")->getEntries(), (Names{"hin"}));
    ASSERT_EQ(net.getEntries().size(), 2u);
    EXPECT_EQ(net.getEntries()[0].second, (Names{"x", "a", "g1"}));
    EXPECT_EQ(net.getEntries()[1], (std::pair<std::string, Names>{"hin", {"h1"}}));
    // Replicating into an existing ensemble appends; taken names keep their neuron.
    net.doReplicateEnsemble("g", "g", true);
    // g1 and g2 already exist, so their names are appended again and the existing neurons are
    // kept.
    EXPECT_EQ(net.getEnsembles().at("g"), (Names{"g1", "g2", "g1", "g2"}));
    // An unknown source ensemble creates nothing.
    net.doReplicateEnsemble("missing", "m", true);
    EXPECT_FALSE(net.getEnsembles().count("m"));
}

TEST(ReplicationTest, StateSyncCopiesReceptorsAndTimeToReplicas) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(Groups));
    // x2 is made by doReplicateNeuron and is not recorded as a replica, whereas the ensemble copy
    // records h1 as g1's replica.
    ASSERT_NE(net.doReplicateNeuron("x", "x2", false), nullptr);
    net.doReplicateEnsemble("g", "h", false);
    net.setStateSyncEnabled(true);
    // With state sync on, recognition copies g1's time and receptor state to h1.
    net.doRecognise({{1}, {2}}, true, {"in"});
    const Neuron* g1 = net.getNeuron("g1");
    const Neuron* h1 = net.getNeuron("h1");
    EXPECT_EQ(h1->getTime(), g1->getTime());
    EXPECT_EQ(h1->getReceptor(0)->getPosf()->getPositionValue(2), g1->getReceptor(0)->getPosf()->getPositionValue(2));
    EXPECT_EQ(net.getNeuron("x2")->getTime(), 0);  // not a registered replica
}

}  // namespace
}  // namespace zerv
