#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "neural/position.h"

namespace zerv {

// The engine's unit of computation: named entries feed synapses whose fields
// push receptors through the neuron's space; the mean push length is the output.
//
// Thread use: one thread steps or configures a neuron at a time. The input
// buffers, the output ring and the time may in addition be read by the thread
// that feeds a multithread transfer; they are guarded by StateMutex (Time is atomic).
class Neuron {
public:
    class Synapse;
    class Entry;
    class Receptor;

    Neuron();
    Neuron(unsigned xm, unsigned dimensions, long tlo, const std::vector<std::string>& entryNames);
    Neuron(const Neuron& other);
    Neuron& operator=(const Neuron&) = delete;
    ~Neuron();

    // Signal input and output.
    bool doSignalSendEntry(const std::string& name, float x, long t);
    float doFinalizeInput(float x);
    std::pair<int64_t, float> doSignalReceive(long t);
    int getState(long t) const;
    std::vector<std::string> getWaitingEntries() const;
    void doReserveSignalBuffer(long n);
    int64_t getSignalBufferSize() const;
    int64_t getTime() const { return Time.load(); }
    void setTime(long t) { Time.store(t); }

    // Preparation and state.
    void doPrepare();
    void doFinalize();
    void doReset();
    void setLearned(bool b);
    bool isLearned() const { return Learned; }
    void doCreateNewScope(float q);
    void doChangeScope(unsigned long n);

    // Pattern comparison against the receptors' reference scopes.
    std::pair<int, float> doComparePattern(int mode);

    // Creating synapses and receptors.
    void doCreateNewSynapse(const std::string& entryName, const std::vector<float>& position, float k1, long tl,
                            int type);
    void doCreateNewSynapseCluster(const std::vector<float>& center, unsigned radius, float k1, long tl, int type);
    void doCreateNewReceptor(const std::vector<float>& position);
    void doCreateNewReceptorCluster(const std::vector<float>& center, unsigned radius, unsigned count);

    // Entries and links.
    std::vector<std::string> getEntries() const;
    long getEntriesCount() const { return static_cast<long>(Entries.size()); }
    Entry* getEntry(long i) const;
    void doAddEntryName(const std::string& name);
    void setEntries(const std::vector<std::string>& names);
    void doCopyEntry(const std::string& from, const std::string& to);
    void doReplaceEntryName(const std::string& oldName, const std::string& newName);
    void doClearEntries();
    void doLinkOutput(const std::string& name) { LinkOutput.push_back(name); }
    void doClearOutputLinks() { LinkOutput.clear(); }
    std::vector<std::string> getLinkOutput() const { return LinkOutput; }

    // Other accessors.
    Receptor* getReceptor(long i) const;
    long getReceptorsCount() const { return static_cast<long>(Receptors.size()); }
    unsigned getSynapsesCount() const;
    unsigned getXm() const { return Xm; }
    unsigned getDimensionsCount() const { return DimensionsCount; }
    int64_t getTlo() const { return Tlo; }
    int getNID() const { return NID; }
    void setNID(int id) { NID = id; }
    std::string getName() const { return Name; }
    void setName(const std::string& name) { Name = name; }
    int getProcessingMode() const { return ProcessingMode; }
    void setProcessingMode(int mode) { ProcessingMode = mode; }
    int getOutputMode() const { return OutputMode; }
    void setOutputMode(int mode) { OutputMode = mode; }
    const std::vector<float>& getScopeOutputs() const { return ScopeOutputs; }
    void setLambda(float v);
    void setk1(float v);
    void setk2(float v);
    void setk3(float v);

    // Used by the compute back-ends: feeds every entry's next input to its
    // synapses (under the state lock).
    void doProcessEntries();

private:
    using EntryItem = std::pair<std::string, std::unique_ptr<Entry>>;

    Entry* findEntry(const std::string& name) const;
    bool isComplete(long t) const;  // every entry has input for t; lock held

    std::vector<EntryItem> Entries;
    std::vector<std::string> LinkOutput;
    std::vector<std::unique_ptr<Receptor>> Receptors;
    std::atomic<int64_t> Time{0};
    int64_t Tlo = 0;
    unsigned Xm = 0;
    unsigned DimensionsCount = 0;
    std::vector<float> Output;
    int64_t OutputSize = 1;
    int64_t OutputFill = 0;
    int NID = 0;
    int ProcessingMode = 0;
    int OutputMode = 0;
    bool Learned = false;
    std::vector<float> ScopeOutputs;
    std::string Name;

    mutable std::mutex StateMutex;
    std::vector<float> CompareScratch;  // reused by doComparePattern
};

}  // namespace zerv
