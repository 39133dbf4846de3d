/*
 * Tests the JSON structure format that NeuralNet::setStructure reads and getStructure writes: key
 * order and layout of the output, defaults written back, how entries and links are derived, list
 * shorthands, and how failures are reported. withNeurons wraps a neuron array into a document with
 * the name, desc and version strings the parser expects, plus any extra top-level fields. A failed
 * load returns false, clears isStructureLoaded and sets getStructureError. It prints to stdout or
 * stderr depending on the failure, and parse errors are muted at verbosity 0.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "neural/entry.h"
#include "neural/neuralnet.h"
#include "neural/receptor.h"
#include "neural/synapse.h"
#include "neural/system.h"
#include "neural_fixtures.h"

namespace zerv {
namespace {

using json = nlohmann::json;
using testing::EngineGuard;

std::string withNeurons(const std::string& neurons, const std::string& extra = "") {
    // extra must begin with a comma, as the callers pass it.
    return R"({"name":"n","desc":"d","version":"v")" + extra + R"(,"neurons":)" + neurons + "}";
}

TEST(StructureTest, MinimalDocumentRoundTrips) {
    EngineGuard guard;
    NeuralNet net;
    EXPECT_TRUE(net.setStructure(R"({"name":"n","desc":"d","version":"v"})"));
    EXPECT_TRUE(net.isStructureLoaded());
    // Keys come out sorted (desc, name, version); true gives compact output and false gives
    // four-space indenting.
    EXPECT_EQ(net.getStructure(true), R"({"desc":"d","name":"n","version":"v"})");
    EXPECT_EQ(net.getStructure(false), "{\n    \"desc\": \"d\",\n    \"name\": \"n\",\n    \"version\": \"v\"\n}");
}

TEST(StructureTest, FullDocumentIsWrittenBackInTheDocumentedShape) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(withNeurons(
        R"([{"name":"b","size":100,"dimensions":3,"latency":2,"ensemble":"g","input_signals":["IN","a"],
             "synapses":[{"entry":1,"position":[1,2,3]},{"entry":0,"position":[4,5,6],"k1":0.5,"neurotransmitter":"deactivation","tl":3}],
             "receptors":[{"position":[7,8,9],"scopes":[[7,8,9.5]]}]},
            {"name":"a","size":100,"dimensions":3,"input_signals":["IN"]}])",
        R"(,"entries":["IN"],"output_signals":["b"])")));
    // Comparing parsed values ignores object key layout but keeps array order, so the order of
    // neurons, synapses and receptors counts.
    const json written = json::parse(net.getStructure(true));
    // Neuron a comes before b, and entry 0's synapse before entry 1's, unlike the input. An unset
    // k1 comes back as the float 1.2 widened to double, an unset neurotransmitter as "activation",
    // receptors as type "single", and tl is not written.
    const json expected = json::parse(R"({
      "desc":"d","name":"n","version":"v","entries":["IN"],"output_signals":["b"],
      "neurons":[
        {"dimensions":3,"input_signals":["IN"],"name":"a","size":100},
        {"dimensions":3,"ensemble":"g","input_signals":["IN","a"],"latency":2,"name":"b","size":100,
         "synapses":[{"entry":0,"k1":0.5,"neurotransmitter":"deactivation","position":[4.0,5.0,6.0]},
                     {"entry":1,"k1":1.2000000476837158,"neurotransmitter":"activation","position":[1.0,2.0,3.0]}],
         "receptors":[{"position":[7.0,8.0,9.0],"scopes":[[7.0,8.0,9.5]],"type":"single"}]}]})");
    EXPECT_EQ(written, expected) << written.dump(2);
    const std::string compact = net.getStructure(true);
    EXPECT_NE(compact.find("\"k1\":1.2000000476837158"), std::string::npos);
    // The compact form holds no spaces or newlines at all.
    EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
    // Written and read again, the document is a fixed point.
    NeuralNet again;
    ASSERT_TRUE(again.setStructure(compact));
    EXPECT_EQ(again.getStructure(true), compact);
}

TEST(StructureTest, EntriesLinksDefaultsAndEntryIndex) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(withNeurons(
        R"([{"name":"x","size":10,"dimensions":3,"input_signals":["IN","IN"]},
            {"name":"y","size":10,"dimensions":3,"input_signals":["a","b"],
             "synapses":[{"entry":1,"position":[1,1,1],"neurotransmitter":"DEACTIVATION"}]},
            {"name":"a","size":10,"dimensions":3,"input_signals":["IN"]},
            {"name":"b","size":10,"dimensions":3,"input_signals":["x"]}])",
        R"(,"entries":["IN"])")));
    ASSERT_EQ(net.getEntries().size(), 1u);
    // Each entry pairs its name with the neurons reading it, once per mention and in document
    // order: x twice, then a.
    EXPECT_EQ(net.getEntries()[0].second, (std::vector<std::string>{"x", "x", "a"}));
    // Each neuron's link outputs list the neurons whose input_signals name it.
    EXPECT_EQ(net.getNeuron("x")->getLinkOutput(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(net.getNeuron("a")->getLinkOutput(), (std::vector<std::string>{"y"}));
    const Neuron::Entry* b = net.getNeuron("y")->getEntry(1);
    ASSERT_EQ(b->getSynapsesCount(), 1);
    // The defaults are k1 1.2 and tl 0. The upper-case "DEACTIVATION" yields type 0, while the
    // lower-case spelling in the full-document test is written back as "deactivation".
    EXPECT_FLOAT_EQ(b->getSynapse(0)->getk1(), 1.2f);
    EXPECT_EQ(b->getSynapse(0)->getTl(), 0);
    EXPECT_EQ(b->getSynapse(0)->getNeurotransmitterType(), 0);
    // Entry 0 ("a") has no synapse, since the only synapse names entry 1.
    EXPECT_EQ(net.getNeuron("y")->getEntry(0)->getSynapsesCount(), 0);
}

TEST(StructureTest, ClusterAndSingleReceptorScopes) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(withNeurons(
        R"([{"name":"c","size":10,"dimensions":3,
             "receptors":[{"type":"cluster","position":[5,5,0],"count":4,"radius":2,"scopes":[[1,1,1],[2,2,2]]}]},
            {"name":"s","size":10,"dimensions":3,
             "receptors":[{"position":[5,5,5],"scopes":[[1,1,1],[2,2,2]]}]}])")));
    const Neuron* c = net.getNeuron("c");
    ASSERT_EQ(c->getReceptorsCount(), 4);
    // The cluster's receptors keep the start scope they are created with; every
    // cluster receptor and scope element adds one scope to every receptor.
    for (long i = 0; i < 4; ++i) EXPECT_EQ(c->getReceptor(i)->getScopesCount(), 9u);
    // 9 scopes = 1 start scope + 4 receptors × 2 elements; each of the 8 added scopes gets one
    // output.
    EXPECT_EQ(c->getScopeOutputs().size(), 8u);
    // Added scopes follow receptor order: index 0 is the start, 1-2 belong to receptor 0 and 3-4
    // to receptor 1, so index 4 is receptor 1's [2,2,2].
    EXPECT_EQ(c->getReceptor(1)->getScopes()[4].getPositionValue(0), 2.0f);  // receptor 1's second element
    // A single receptor given scopes keeps only those two, not its start.
    EXPECT_EQ(net.getNeuron("s")->getReceptor(0)->getScopesCount(), 2u);
    // Written back, cluster receptors are single receptors at their start positions.
    const json written = json::parse(net.getStructure(true));
    EXPECT_EQ(written["neurons"][0]["receptors"].size(), 4u);
    EXPECT_EQ(written["neurons"][0]["receptors"][0]["type"], "single");
    // The first cluster receptor sits at the centre plus the radius along x.
    EXPECT_EQ(written["neurons"][0]["receptors"][0]["position"], json::parse("[7.0,5.0,0.0]"));
}

TEST(StructureTest, DuplicateNeuronKeepsTheFirst) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(withNeurons(
        R"([{"name":"d","size":10,"dimensions":3,"latency":1,"ensemble":"e"},
            {"name":"d","size":20,"dimensions":3,"latency":5,"ensemble":"e"}])")));
    // The first d keeps size 10 and latency 1, yet ensemble "e" lists d twice because both
    // declarations add to it.
    EXPECT_EQ(net.getNeuron("d")->getXm(), 10u);
    EXPECT_EQ(net.getLatencies().at("d"), 1);
    EXPECT_EQ(net.getEnsembles().at("e"), (std::vector<std::string>{"d", "d"}));
}

TEST(StructureTest, ListRulesForNullObjectsAndScalars) {
    EngineGuard guard;
    NeuralNet net;
    ASSERT_TRUE(net.setStructure(R"({"name":"n","desc":"d","version":"v","entries":"IN","output_signals":null,
        "neurons":{"k":{"name":"x","size":true,"dimensions":1,"input_signals":"IN",
                        "synapses":[{"entry":0,"position":1}]}}})"));
    // A scalar where a list is expected counts as a one-element list ("IN", input_signals "IN",
    // position 1), and an object of neurons is read through its values.
    EXPECT_EQ(net.getEntries()[0].second, (std::vector<std::string>{"x"}));
    // A size of true reads as 1.
    EXPECT_EQ(net.getNeuron("x")->getXm(), 1u);
    EXPECT_EQ(net.getNeuron("x")->getSynapsesCount(), 1u);
    // A null output_signals gives an empty list.
    EXPECT_TRUE(net.getOutputs().empty());
}

TEST(StructureTest, FailuresArePrintedAndReportedToTheCaller) {
    EngineGuard guard;
    const std::string good = R"({"name":"g","size":10,"dimensions":3})";
    const struct {
        const char* what;
        std::string doc;
        std::string out;  // expected standard output
        std::string err;  // expected standard error
        size_t neurons;   // neurons left
    } cases[] = {
        {"not JSON", "{nope", "", "Error parsing structure: [json.exception.parse_error.101]", 0},
        {"missing desc", R"({"name":"n","version":"v"})", "",
         "Error parsing structure: [json.exception.type_error.302] type must be string, but is null", 0},
        {"wrong type", withNeurons("[" + good + R"(,{"name":"x","size":"big","dimensions":3}])"), "",
         "Error parsing structure: [json.exception.type_error.302] type must be number, but is string", 1},
        {"entry past the end", withNeurons(R"([{"name":"x","size":10,"dimensions":1,"input_signals":["a"],
           "synapses":[{"entry":1,"position":[1]}]}])"),
         "", "type must be string, but is null", 0},
        {"position out of range", withNeurons(R"([{"name":"x","size":10,"dimensions":1,"receptors":[{"position":[11]}]}])"),
         "", "Error parsing structure: EX_POSITION_OUT_RANGES ~ Coordinates out of range (11.000000 < 0 || 11.000000 > 10.000000)", 0},
        {"cluster in two dimensions", withNeurons(R"([{"name":"x","size":10,"dimensions":2,
           "receptors":[{"type":"cluster","position":[1,1],"count":2,"radius":1}]}])"),
         "", "EX_POSITION_DIMENSIONS", 0},
        {"position length", withNeurons("[" + good + R"(,{"name":"x","size":10,"dimensions":3,"synapses":[{"entry":0,"position":[1,2]}]}])"),
         "Error: position vector size not equal dimension count\n", "", 1},
        {"entry missing", withNeurons(R"([{"name":"x","size":10,"dimensions":1,"input_signals":["a"],"synapses":[{"position":[1]}]}])"),
         "Error: entry number must be set\n", "", 0},
        {"unequal scope counts", withNeurons(R"([{"name":"x","size":10,"dimensions":1,
           "receptors":[{"position":[1],"scopes":[[1]]},{"position":[2],"scopes":[[1],[2]]}]}])"),
         "", "Error parsing structure: receptors of neuron \"x\" hold different numbers of scopes", 0},
    };
    for (const auto& c : cases) {
        NeuralNet net;
        // Neurons from this earlier load do not survive the failed one: the counts come only from
        // neurons the failing document defined before its bad one, which is one where good
        // precedes it and none otherwise.
        ASSERT_TRUE(net.setStructure(withNeurons("[" + good + "]")));
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Two failures print an "Error:" line to stdout and leave stderr empty; the rest go to
        // stderr, most of them prefixed "Error parsing structure:".
        const bool loaded = net.setStructure(c.doc);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_FALSE(net.isStructureLoaded()) << c.what;
        EXPECT_FALSE(net.getStructureError().empty()) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        // An empty expected err means stderr must be empty; otherwise the expected text only has
        // to appear in it.
        if (c.err.empty())
            EXPECT_EQ(err, "") << c.what;
        else
            EXPECT_NE(err.find(c.err), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(net.getNeuronCount(), c.neurons) << c.what;
    }
    // At verbosity 0 the parse errors are silent, the result still tells.
    System::setVerbosityLevel(0);
    NeuralNet quiet;
    ::testing::internal::CaptureStderr();
    // An array document fails to load.
    EXPECT_FALSE(quiet.setStructure("[]"));
    // EngineGuard puts the verbosity back to 1 when the test ends.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(StructureTest, LoadingFromAFile) {
    EngineGuard guard;
    // The fixtures directory comes from a macro that expands to a string.
    NeuralNet net(std::string(TALVORO_FIXTURES_DIR) + "/neural/rating-model.json");
    EXPECT_TRUE(net.isStructureLoaded());
    EXPECT_EQ(net.getName(), "rating-model");
    Neuron* n = net.getNeuron("cpu.load");
    ASSERT_NE(n, nullptr);
    // The receptor of neuron cpu.load holds two scopes from the file.
    EXPECT_EQ(n->getReceptor(0)->getScopesCount(), 2u);
    // The monitor's rating: deviation from the nearer scope (60.2) of the pushed receptor.
    EXPECT_NEAR(testing::rate(*n, 1.0f), 0.032272f, 1e-5f);

    ::testing::internal::CaptureStderr();
    // A file that cannot be opened prints "Error opening file" and leaves the net unloaded.
    NeuralNet missing("/nonexistent/model.json");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error opening file\n");
    EXPECT_FALSE(missing.isStructureLoaded());
}

}  // namespace
}  // namespace zerv
