#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "neural/neuron.h"

namespace zerv {

class Interlink;

// A named set of neurons with the network's input entries, output neurons,
// latencies and ensembles, built from a structure document (JSON).
class NeuralNet {
public:
    using Values = std::vector<std::vector<float>>;
    using Result = std::vector<std::pair<float, std::string>>;
    using Callback = std::function<void(Result)>;
    using Selection = std::vector<std::pair<std::string, std::vector<std::string>>>;

    struct Link {
        std::string SourceName;
        std::string TargetName;
        Neuron* Source;
        Neuron* Target;
        int32_t Delta;
    };

    NeuralNet();
    explicit NeuralNet(const std::string& path);
    ~NeuralNet();
    NeuralNet(const NeuralNet&) = delete;
    NeuralNet& operator=(const NeuralNet&) = delete;

    // Structure document. setStructure keeps what was built before a failure and
    // prints the failure; the result (and getStructureError) tells the caller
    // whether the whole document was read.
    bool setStructure(const std::string& text);
    bool setStructure(std::ifstream& stream);
    std::string getStructure(bool compact);
    bool isStructureLoaded() const { return StructureError.empty(); }
    const std::string& getStructureError() const { return StructureError; }

    // Signal transfer, learning and recognition.
    Result doSignalTransfer(const Values& X, const std::vector<std::string>& names = {});
    Result doLearn(const Values& X, bool prepare = true, const std::vector<std::string>& names = {});
    Result doRecognise(const Values& X, bool prepare = true, const std::vector<std::string>& names = {});
    void doSignalTransferAsync(const Values& X, Callback callback, const std::vector<std::string>& names = {});
    void doLearnAsync(const Values& X, Callback callback, bool prepare = true,
                      const std::vector<std::string>& names = {});
    void doRecogniseAsync(const Values& X, Callback callback, bool prepare = true,
                          const std::vector<std::string>& names = {});
    Result doSignalReceive(const std::string& ensemble);
    void doSignalProcessStart(const Values& X, const Selection& selection);
    void doStructurePrepare();
    void doParseLinks(const Selection& selection, const std::string& key);
    int64_t doFindEntry(const std::string& name) const;

    // State.
    void doPrepare();
    void doReset();
    void setLearned(bool b);
    bool isLearned() const;
    void doCreateNewScope();
    void doChangeScope(unsigned long n);
    void doReserveSignalBuffer(long n);
    int64_t getSignalBufferSize() const;
    void setStateSyncEnabled(bool b) { StateSyncEnabled = b; }
    void doClearCache() { LinksKey.clear(); }
    void doSyncNeuronStates(const std::string& name);
    void doDeleteNeuron(const std::string& name);

    // Pattern comparison, replication and ensembles.
    std::vector<float> doComparePatterns(const std::vector<std::string>& names, int mode, int compareMode);
    std::vector<float> doComparePatterns(int mode, int compareMode);
    std::vector<float> doComparePatterns(const std::string& ensemble, int mode, int compareMode);
    Neuron* doReplicateNeuron(const std::string& from, const std::string& to, bool integrate);
    void doReplicateEnsemble(const std::string& from, const std::string& to, bool integrate);
    std::vector<Neuron*> getEnsemble(const std::string& name) const;
    void doIncludeNeuronToEnsemble(const std::string& neuron, const std::string& ensemble);
    void doAddNewOutput(const std::string& name) { Outputs.push_back(name); }
    const std::map<std::string, std::vector<std::string>>& getReplicas() const { return Replicas; }

    // Inspector link. The link listens on host (loopback unless named) at port
    // (0: a free port) and waits up to timeout seconds for the inspector.
    void doInterlinkInit(int port, int timeout, const std::string& host = "127.0.0.1");
    void doInterlinkSyncStructure();
    void doInterlinkSyncData();
    Interlink* getInterlink() const { return InspectorLink.get(); }
    const std::vector<std::vector<std::string>>& getOutputHistory() const { return OutputHistory; }

    // Queries.
    Neuron* getNeuron(const std::string& name) const;
    std::vector<Neuron*> getNeurons() const;
    size_t getNeuronCount() const { return Neurons.size(); }
    std::string getName() const { return Name; }
    std::string getDescription() const { return Description; }
    std::string getVersion() const { return Version; }
    int64_t getTime() const { return Time; }
    const Selection& getEntries() const { return Entries; }
    const std::vector<std::string>& getOutputs() const { return Outputs; }
    const std::map<std::string, int32_t>& getLatencies() const { return Latencies; }
    const std::map<std::string, std::vector<std::string>>& getEnsembles() const { return Ensembles; }
    const std::vector<Link>& getLinks() const { return Links; }
    const std::string& getLinksKey() const { return LinksKey; }

    // Upper bound of propagation passes without progress before a transfer gives
    // up on links that can never settle (an unfed entry, a cycle of equal latencies).
    static constexpr int StalledPassLimit = 2;

private:
    struct NoBackendSelection {};
    // A scratch network that leaves the engine-wide back-end alone.
    explicit NeuralNet(NoBackendSelection);

    bool isLinkUp() const;
    void doCollectOutputs();
    void clearStructure();
    bool readStructure(const std::string& text);
    int32_t getLatency(const std::string& name) const;
    bool propagate(size_t steps, bool waitBetweenPasses);
    int64_t sumOfTimes() const;
    bool anyNeuronReady() const;
    void doAlignNeuronTimes();

    std::string Name;
    std::string Description;
    std::string Version;
    int64_t Time = 0;
    Selection Entries;
    std::map<std::string, std::vector<std::string>> Ensembles;
    std::map<std::string, std::unique_ptr<Neuron>> Neurons;
    std::map<std::string, int32_t> Latencies;
    std::vector<std::string> Outputs;
    std::map<std::string, std::vector<std::string>> Replicas;
    std::vector<Link> Links;
    std::string LinksKey;
    bool StateSyncEnabled = false;
    std::unique_ptr<Interlink> InspectorLink;
    bool LinkCallbacksAttached = false;
    std::vector<std::vector<std::string>> OutputHistory;
    std::string StructureError;
};

}  // namespace zerv
