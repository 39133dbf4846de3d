/*
 * Unit tests for Neuron and its parts: the leaky accumulator in Synapse, the input buffer and
 * per-synapse delay in Entry, the scope list in Receptor, and whole neuron steps. Several tests
 * reuse the rating neuron from neural_fixtures.h. Its worked step moves the receptor's z from 60
 * to 60.167728, and that value recurs in the processing-mode check. Tests that rate a reading call
 * setLearned(true) and doPrepare before doSignalSendEntry. doSignalReceive(-1) reads the newest
 * output, and doComparePattern rates the receptors against their scopes. The error codes checked
 * are 6 and 7 for bad entry and receptor indexes, 8 for out-of-range coordinates and 10 for wrong
 * coordinate counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "neural/entry.h"
#include "neural/error.h"
#include "neural/neuron.h"
#include "neural/receptor.h"
#include "neural/synapse.h"
#include "neural_fixtures.h"

namespace zerv {
namespace {

using testing::EngineGuard;

TEST(SynapseTest, LeakyAccumulatorAndRollback) {
    auto pos = std::make_shared<Position>(100, 3u);
    Neuron::Synapse s(pos, 1.2f, 0.5f, 0, 0);
    // k2 is k1 times 1000.
    EXPECT_FLOAT_EQ(s.getk2(), 1200.0f);
    // From zero, an input of 0.5 times k1 1.2 gives 0.6, all of it change.
    s.doIn(0.5f);
    EXPECT_FLOAT_EQ(s.getGamma(), 0.6f);
    EXPECT_FLOAT_EQ(s.getdGamma(), 0.6f);
    s.doIn(0.5f);
    // The second 0.5 adds another 0.6 while the held 0.6 leaks by 0.6/1200 = 0.0005, giving 1.1995
    // and a change of 0.5995.
    EXPECT_FLOAT_EQ(s.getGamma(), 1.1995f);
    EXPECT_FLOAT_EQ(s.getdGamma(), 0.5995f);
    // doRollback goes back one step, to the gamma and dGamma from before the last doIn.
    s.doRollback();
    EXPECT_FLOAT_EQ(s.getGamma(), 0.6f);
    EXPECT_FLOAT_EQ(s.getdGamma(), 0.6f);
    const Neuron::Synapse copy(s);
    EXPECT_EQ(copy.getPos(), s.getPos());  // copies share the position
}

TEST(EntryTest, OneElementBufferKeepsOnlyTheLastInput) {
    Neuron::Entry e;
    e.doAddSynapse(std::make_shared<Position>(100, 3u), 100, 1.2f, 0, 0);
    // Each input overwrites the single buffer slot, so the fill stays at 1.
    e.doIn(1.0f, 0);
    e.doIn(2.0f, 1);
    e.doIn(3.0f, 2);
    EXPECT_EQ(e.getBufferFill(), 1);
    e.doProcess();  // three inputs pending, one kept: nothing to feed
    EXPECT_EQ(e.getSynapse(0)->getGamma(), 0.0f);
    // doCheckState is true for the time of the last input, 2, and false for the time after it.
    EXPECT_TRUE(e.doCheckState(2));
    EXPECT_FALSE(e.doCheckState(3));
}

TEST(EntryTest, SynapseLatencyFeedsZeroFirst) {
    Neuron::Entry e;
    // Synapse 0 gets a latency of 2 through the fourth argument; synapse 1 gets none. Both have k1
    // 1.
    e.doAddSynapse(std::make_shared<Position>(100, 3u), 100, 1.0f, 2, 0);
    e.doAddSynapse(std::make_shared<Position>(100, 3u), 100, 1.0f, 0, 0);
    for (long t = 0; t < 3; ++t) {
        e.doIn(1.0f, t);
        e.doProcess();
        // With latency 2, synapse 0 receives 0 at steps 0 and 1 and a 1 at step 2, where dGamma is
        // 1 because gamma starts empty.
        const float expectDelayed = t < 2 ? 0.0f : 1.0f;
        EXPECT_FLOAT_EQ(e.getSynapse(0)->getdGamma(), expectDelayed) << "step " << t;
        // The undelayed synapse changes by more than 0.9 at every step, starting at step 0.
        EXPECT_GT(e.getSynapse(1)->getdGamma(), 0.9f) << "step " << t;
    }
}

TEST(ReceptorTest, ScopesCopiesAndScopeChange) {
    const Position p(10, {1.0f, 2.0f, 3.0f});
    Neuron::Receptor r(&p, 1.0f);
    // A receptor starts with one scope, at its start position.
    EXPECT_EQ(r.getScopesCount(), 1u);
    r.doCreateNewScope();
    EXPECT_EQ(r.getScopesCount(), 2u);
    // An index past the end selects the last scope, index 1 here; 2 does the same.
    r.doChangeScope(5);
    EXPECT_EQ(r.getScopeIndex(), 1u);
    r.doChangeScope(2);
    EXPECT_EQ(r.getScopeIndex(), 1u);
    r.doChangeScope(0);
    EXPECT_EQ(r.getScopeIndex(), 0u);
    // A copy keeps only one scope, as NeuronTest's copy check also shows.
    const Neuron::Receptor copy(r);
    EXPECT_EQ(copy.getScopesCount(), 1u);
    // A reset receptor has no scope; it moves its working position rather than dangling.
    r.doReset();
    EXPECT_EQ(r.getPos(), nullptr);
    EXPECT_EQ(&r.getActivePos(), r.getPosf());
    // With no scopes, changing the scope leaves the index at 0.
    r.doChangeScope(3);
    EXPECT_EQ(r.getScopeIndex(), 0u);
}

// The worked step: space 100, synapse (50,50,50) k1 1.2, receptor (50,50,60), input 1.
TEST(NeuronTest, WorkedStepOfTheRatingNeuron) {
    EngineGuard guard;
    auto n = testing::makeRatingNeuron();
    n->setLearned(true);
    n->doPrepare();
    EXPECT_EQ(n->getTime(), 0);
    // A send at time 0 steps the neuron to time 1.
    EXPECT_TRUE(n->doSignalSendEntry("IN", 1.0f, 0));
    EXPECT_EQ(n->getTime(), 1);
    const Neuron::Receptor* r = n->getReceptor(0);
    const Position* posf = const_cast<Neuron::Receptor*>(r)->getPosf();
    EXPECT_EQ(posf->getPositionValue(0), 50.0f);
    EXPECT_EQ(posf->getPositionValue(1), 50.0f);
    // x and y stay at 50 because the synapse lies straight below the receptor on the z axis; z
    // grows by 0.167728.
    EXPECT_FLOAT_EQ(posf->getPositionValue(2), 60.167728f);
    const auto out = n->doSignalReceive(-1);
    EXPECT_EQ(out.first, 0);
    // The output equals the distance moved this step, 60.167728 - 60.
    EXPECT_FLOAT_EQ(out.second, 0.1677276f);
    EXPECT_NEAR(r->getRs(), 0.0381325f, 1e-7f);
    EXPECT_FLOAT_EQ(r->getLf(), 92.62775f);
    EXPECT_NEAR(r->getFi(), 0.0281325f, 1e-7f);
    // Scope 0 is the start (50,50,60), so the matched scope is 0 and the deviation is again
    // 0.167728.
    const auto cmp = n->doComparePattern(0);
    EXPECT_EQ(cmp.first, 0);
    EXPECT_NEAR(cmp.second, 0.167728f, 1e-5f);
}

TEST(NeuronTest, OutlierReadingRaisesErrorEightPerReadingAndTheNextReadingIsRated) {
    EngineGuard guard;
    auto n = testing::makeRatingNeuron();
    const float normal = testing::rate(*n, 1.0f);
    try {
        testing::rate(*n, 1e6f);  // pushes the receptor far past the space bound
        FAIL() << "no error for an outlier";
    } catch (const Error& e) {
        // Code 8 is the out-of-range coordinate error that Position raises.
        EXPECT_EQ(e.getCode(), 8u);
    }
    // Time restarts with each rate call, so it reads 0 after the failed call and 1 after the next
    // one.
    EXPECT_EQ(n->getTime(), 0);  // the failed step wrote no output
    // The reading after the outlier rates exactly like the first, so the failed step left no moved
    // receptor behind.
    EXPECT_FLOAT_EQ(testing::rate(*n, 1.0f), normal);
    EXPECT_EQ(n->getTime(), 1);
}

TEST(NeuronTest, ReceptorOnItsSynapseIsNotPushed) {
    EngineGuard guard;
    Neuron n(100, 3, 0, {"IN"});
    n.doCreateNewSynapse("IN", {50.0f, 50.0f, 50.0f}, 1.2f, 0, 0);
    n.doCreateNewReceptor({50.0f, 50.0f, 50.0f});
    n.setLearned(true);
    n.doPrepare();
    n.doSignalSendEntry("IN", 1.0f, 0);
    // A receptor on top of its synapse is at distance zero from it and does not move, so the
    // output and the deviation are both 0.
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(n.getReceptor(0)->getPosf()->getPositionValue(i), 50.0f);
    EXPECT_EQ(n.doSignalReceive(-1).second, 0.0f);
    EXPECT_EQ(n.doComparePattern(0).second, 0.0f);
}

TEST(NeuronTest, OutputRingAndReadiness) {
    EngineGuard guard;
    Neuron n(100, 3, 0, {"IN"});
    // The neuron has one receptor and no synapses, so inputs never move it.
    n.doCreateNewReceptor({10.0f, 10.0f, 10.0f});
    // Before any input, the state at time 0 is 0 and "IN" is listed as waiting.
    EXPECT_EQ(n.getState(0), 0);
    EXPECT_EQ(n.getWaitingEntries(), (std::vector<std::string>{"IN"}));
    EXPECT_TRUE(n.doSignalSendEntry("IN", 1.0f, 0));
    EXPECT_TRUE(n.doSignalSendEntry("IN", 1.0f, 1));
    EXPECT_EQ(n.getState(1), 2);
    // doSignalReceive(t) answers (t, output at t); -1 answers the newest, which is time 1.
    EXPECT_EQ(n.doSignalReceive(0), (std::pair<int64_t, float>{0, 0.0f}));
    EXPECT_EQ(n.doSignalReceive(1), (std::pair<int64_t, float>{1, 0.0f}));
    EXPECT_EQ(n.doSignalReceive(-1).first, 1);
    // An unknown entry name still steps a neuron whose entries already have input.
    EXPECT_TRUE(n.doSignalSendEntry("nope", 5.0f, 1));
    EXPECT_EQ(n.getTime(), 3);
    // Asking for time 5, beyond the current time 3, still answers 5 with 0.
    EXPECT_EQ(n.doSignalReceive(5), (std::pair<int64_t, float>{5, 0.0f}));
    // The same unknown-entry send stamped with time 4 returns false.
    EXPECT_FALSE(n.doSignalSendEntry("nope", 5.0f, 4));
    // A neuron without receptors yields NaN.
    Neuron bare(100, 3, 0, {});
    EXPECT_TRUE(bare.doSignalSendEntry("x", 1.0f, 0));
    EXPECT_TRUE(std::isnan(bare.doSignalReceive(-1).second));
}

// Receptor 0 sits 2 and 1 from scopes 0 and 1, receptor 1 sits 4 and 1.
std::unique_ptr<Neuron> makeTwoScopeNeuron() {
    auto n = std::make_unique<Neuron>(100, 3, 0, std::vector<std::string>{"IN"});
    n->doCreateNewReceptor({10.0f, 10.0f, 12.0f});
    n->doCreateNewReceptor({20.0f, 20.0f, 24.0f});
    // Two scope positions per receptor. The distances in the comment above follow from them, all
    // along z.
    const float scopes[2][2][3] = {{{10, 10, 10}, {10, 10, 13}}, {{20, 20, 20}, {20, 20, 25}}};
    for (long r = 0; r < 2; ++r) {
        Neuron::Receptor* receptor = n->getReceptor(r);
        // doReset empties the scopes, so the receptor holds only the two scopes set below.
        receptor->doReset();
        for (const auto& s : scopes[r]) {
            receptor->doCreateNewScope();
            const Position p(100, {s[0], s[1], s[2]});
            // Each setPos after doCreateNewScope gives the newest scope these coordinates.
            receptor->setPos(&p);
        }
    }
    return n;
}

TEST(NeuronTest, ComparePatternMeansPerScope) {
    auto n = makeTwoScopeNeuron();
    // Mode 0 averages each scope over the receptors: scope 0 gives (2+4)/2 = 3 and scope 1 gives
    // (1+1)/2 = 1, so scope 1 wins with 1.
    EXPECT_EQ(n->doComparePattern(0), (std::pair<int, float>{1, 1.0f}));
    // Mode 1 gives no scope index and the mean of all four distances, (2+1+4+1)/4 = 2.
    EXPECT_EQ(n->doComparePattern(1), (std::pair<int, float>{-1, 2.0f}));
    Neuron none(100, 3, 0, {});
    // Without receptors, mode 0 answers (-1, -1) and mode 1 answers NaN.
    EXPECT_EQ(none.doComparePattern(0), (std::pair<int, float>{-1, -1.0f}));
    EXPECT_TRUE(std::isnan(none.doComparePattern(1).second));
}

TEST(NeuronTest, ComparePatternIgnoresScopesBeyondTheFirstReceptors) {
    auto n = makeTwoScopeNeuron();
    n->getReceptor(1)->doCreateNewScope();  // receptor 1 now holds more scopes than receptor 0
    n->getReceptor(1)->doCreateNewScope();
    const auto cmp = n->doComparePattern(0);  // must stay within the first receptor's two scopes
    // Receptor 1's extra scopes leave the answer at scope 1 with a mean of 1.
    EXPECT_EQ(cmp.first, 1);
    EXPECT_FLOAT_EQ(cmp.second, 1.0f);
}

TEST(NeuronTest, ReceptorClusterOnACircle) {
    Neuron n(10, 3, 0, {});
    // Centre (5,5), radius 2, four receptors at equal angles starting on +x: (7,5), (5,7), (3,5)
    // and (5,3); z stays 0.
    n.doCreateNewReceptorCluster({5.0f, 5.0f}, 2, 4);
    ASSERT_EQ(n.getReceptorsCount(), 4);
    const float expected[4][2] = {{7, 5}, {5, 7}, {3, 5}, {5, 3}};
    for (long i = 0; i < 4; ++i) {
        EXPECT_NEAR(n.getReceptor(i)->getPos0()->getPositionValue(0), expected[i][0], 1e-5f);
        EXPECT_NEAR(n.getReceptor(i)->getPos0()->getPositionValue(1), expected[i][1], 1e-5f);
        EXPECT_EQ(n.getReceptor(i)->getPos0()->getPositionValue(2), 0.0f);
    }
    Neuron flat(10, 2, 0, {});
    // A 2-dimensional space rejects the cluster before any receptor is created.
    EXPECT_THROW(flat.doCreateNewReceptorCluster({5.0f, 5.0f}, 2, 4), Error);
    EXPECT_EQ(flat.getReceptorsCount(), 0);
    Neuron synapses(10, 3, 0, {"a", "b"});
    // With the entries "a" and "b", the synapse cluster yields two synapses.
    synapses.doCreateNewSynapseCluster({5.0f, 5.0f}, 2, 1.2f, 0, 0);
    EXPECT_EQ(synapses.getSynapsesCount(), 2u);
}

TEST(NeuronTest, IndexAndCreationErrors) {
    Neuron n(10, 3, 0, {"a"});
    const struct {
        const char* what;
        std::function<void()> call;
        unsigned code;
    } cases[] = {
        {"entry -1", [&] { n.getEntry(-1); }, 6},
        {"entry past end", [&] { n.getEntry(1); }, 6},
        {"receptor past end", [&] { n.getReceptor(n.getReceptorsCount()); }, 7},
        {"synapse length", [&] { n.doCreateNewSynapse("a", {1.0f}, 1.0f, 0, 0); }, 10},
        {"synapse range", [&] { n.doCreateNewSynapse("a", {1.0f, 1.0f, 11.0f}, 1.0f, 0, 0); }, 8},
        {"receptor length", [&] { n.doCreateNewReceptor({1.0f, 1.0f}); }, 10},
        {"receptor range", [&] { n.doCreateNewReceptor({-1.0f, 1.0f, 1.0f}); }, 8},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.getCode(), c.code) << c.what;
        }
    }
    // Failed creations leave no synapse or receptor behind.
    EXPECT_EQ(n.getSynapsesCount(), 0u);
    EXPECT_EQ(n.getReceptorsCount(), 0);
    n.doCreateNewSynapse("unknown", {1.0f, 1.0f, 1.0f}, 1.0f, 0, 0);  // no entry of that name: nothing
    EXPECT_EQ(n.getSynapsesCount(), 0u);
}

TEST(NeuronTest, CopyKeepsStructureAndStartsFresh) {
    EngineGuard guard;
    auto n = testing::makeRatingNeuron();
    n->doLinkOutput("next");
    n->setName("orig");
    // Adds a scope with output 0.5 next to the receptor's start scope.
    n->doCreateNewScope(0.5f);
    testing::rate(*n, 1.0f);
    // The copy keeps the entries, the link outputs and the shared synapse positions, but it is
    // unnamed, at time 0, unlearned, back to one scope per receptor and without scope outputs.
    const Neuron copy(*n);
    EXPECT_EQ(copy.getName(), "");
    EXPECT_EQ(copy.getTime(), 0);
    EXPECT_FALSE(copy.isLearned());
    EXPECT_EQ(copy.getEntries(), n->getEntries());
    EXPECT_EQ(copy.getLinkOutput(), n->getLinkOutput());
    EXPECT_EQ(copy.getReceptor(0)->getScopesCount(), 1u);
    EXPECT_TRUE(copy.getScopeOutputs().empty());
    EXPECT_EQ(copy.getEntry(0)->getSynapse(0)->getPos(), n->getEntry(0)->getSynapse(0)->getPos());
}

TEST(NeuronTest, LearnedProcessingModeOneRestartsEveryStep) {
    EngineGuard guard;
    auto n = testing::makeRatingNeuron();
    n->setProcessingMode(1);
    n->setLearned(true);
    n->doPrepare();
    n->doSignalSendEntry("IN", 1.0f, 0);
    const float first = n->doSignalReceive(-1).second;
    n->doSignalSendEntry("IN", 1.0f, 1);
    // Mode 1 restarts learned processing at each step, so a second identical input gives the first
    // output again: the worked-step value 0.1677276.
    EXPECT_EQ(n->doSignalReceive(-1).second, first);
    EXPECT_FLOAT_EQ(first, 0.1677276f);
}

TEST(NeuronTest, OutputModeTwoAnswersTheMatchedScopeOutput) {
    EngineGuard guard;
    auto n = testing::makeRatingNeuron();
    n->getReceptor(0)->doReset();
    // doCreateNewScope(7.0f) adds one scope whose scope output is 7.
    n->doCreateNewScope(7.0f);  // a scope at the receptor's start: an unmoved receptor matches it
    n->setOutputMode(2);
    n->setLearned(true);
    n->doPrepare();
    // An input of 0 leaves the receptor at its start, on that scope, so output mode 2 answers the
    // scope's output, 7.
    n->doSignalSendEntry("IN", 0.0f, 0);
    EXPECT_EQ(n->doSignalReceive(-1).second, 7.0f);
}

}  // namespace
}  // namespace zerv
