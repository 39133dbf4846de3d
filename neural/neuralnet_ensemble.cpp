// Pattern comparison over groups of neurons, replication of neurons and ensembles.
#include <algorithm>
#include <iostream>

#include "neural/neuralnet.h"
#include "neural/system.h"

namespace zerv {

namespace {

// A name beginning with `from` gets that beginning replaced by `to`; any other
// name gets `to` put in front.
std::string renamed(const std::string& name, const std::string& from, const std::string& to) {
    // Example: renamed("a.x", "a", "b") gives "b.x"; renamed("c", "a", "b") gives "bc".
    if (name.compare(0, from.size(), from) == 0) return to + name.substr(from.size());
    return to + name;
}

}  // namespace

std::vector<float> NeuralNet::doComparePatterns(const std::vector<std::string>& names, int mode, int compareMode) {
    const std::vector<std::string>& list = names.empty() ? Outputs : names;
    std::vector<float> values;
    for (const auto& name : list) {
        Neuron* n = getNeuron(name);
        // Stops at the first unknown name, so the result can be shorter than the list.
        if (!n) break;
        values.push_back(n->doComparePattern(compareMode).second);
    }
    // Only mode 1 rescales; every other mode returns the raw values.
    if (mode != 1 || values.empty()) return values;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const float low = *lo;
    const float range = *hi - low;
    // Example: 2, 5, 8 give low 2 and range 6, so 1, 0.5, 0. Equal values all become 1.
    for (float& v : values) v = range != 0.0f ? 1.0f - (v - low) / range : 1.0f;
    return values;
}

std::vector<float> NeuralNet::doComparePatterns(int mode, int compareMode) {
    return doComparePatterns(std::vector<std::string>{}, mode, compareMode);
}

std::vector<float> NeuralNet::doComparePatterns(const std::string& ensemble, int mode, int compareMode) {
    const auto it = Ensembles.find(ensemble);
    if (it == Ensembles.end()) return {};
    const std::vector<std::string> members = it->second;
    return doComparePatterns(members, mode, compareMode);
}

Neuron* NeuralNet::doReplicateNeuron(const std::string& from, const std::string& to, bool integrate) {
    // doParseLinks skips its work when the key matches LinksKey; clearing it forces the links to
    // be rebuilt.
    LinksKey.clear();
    Neuron* source = getNeuron(from);
    if (!source) {
        if (System::getVerbosityLevel() > 0)
            std::cout << "Neuron replication error: element " << from << " not found" << std::endl;
        return nullptr;
    }
    if (getNeuron(to)) {
        if (System::getVerbosityLevel() > 0)
            std::cout << "Neuron replication error: element " << to << " already exists" << std::endl;
        return nullptr;
    }
    auto copy = std::make_unique<Neuron>(*source);
    copy->setName(to);
    Neuron* added = copy.get();
    Neurons.emplace(to, std::move(copy));
    // Each entry of the copy that is a network entry now also feeds the copy; otherwise a neuron
    // of that name gets an output link to it. Other names are skipped.
    if (integrate) {
        for (const auto& e : added->getEntries()) {
            const int64_t index = doFindEntry(e);
            if (index >= 0)
                Entries[static_cast<size_t>(index)].second.push_back(to);
            else if (Neuron* feeder = getNeuron(e))
                feeder->doLinkOutput(to);
        }
    }
    return added;
}

void NeuralNet::doReplicateEnsemble(const std::string& from, const std::string& to, bool integrate) {
    LinksKey.clear();
    const auto source = Ensembles.find(from);
    if (source != Ensembles.end()) {
        const std::vector<std::string> members = source->second;
        std::map<std::string, std::string> names;
        // Example: from "e1" to "e2" maps member "e1.n" to "e2.n".
        for (const auto& m : members) names.emplace(m, renamed(m, from, to));
        const bool targetExisted = Ensembles.count(to) > 0;
        std::vector<std::string> collected;

        for (const auto& p : members) {
            Neuron* original = getNeuron(p);
            if (!original) continue;
            const std::string& n = names[p];
            auto copy = std::make_unique<Neuron>(*original);
            copy->setName(n);

            for (const auto& q : copy->getEntries()) {
                const bool member = names.count(q) > 0;
                std::string lookup = q;
                // Entries from other members point to their replicas; outside entries are renamed
                // only when integrating. lookup keeps the name searched in Entries.
                if (member) {
                    copy->doReplaceEntryName(q, names[q]);
                } else if (integrate) {
                    lookup = renamed(q, from, to);
                    copy->doReplaceEntryName(q, lookup);
                }
                // When integrating, a renamed outside entry that is not a network entry yet
                // becomes a new one feeding only this replica.
                const int64_t index = doFindEntry(lookup);
                if (index >= 0)
                    Entries[static_cast<size_t>(index)].second.push_back(n);
                else if (!member && integrate)
                    Entries.emplace_back(lookup, std::vector<std::string>{n});
            }

            // Output links to members go to their replicas; links to outside neurons stay.
            const std::vector<std::string> targets = copy->getLinkOutput();
            copy->doClearOutputLinks();
            for (const auto& t : targets) copy->doLinkOutput(names.count(t) ? names[t] : t);

            // A replica of an output is an output too; emplace leaves an existing latency for the
            // new name unchanged.
            if (std::find(Outputs.begin(), Outputs.end(), p) != Outputs.end()) Outputs.push_back(n);
            const auto latency = Latencies.find(p);
            if (latency != Latencies.end()) Latencies.emplace(n, latency->second);

            Neurons.emplace(n, std::move(copy));  // a taken name keeps its neuron
            // Replicas maps each original to its replica names, which doSyncNeuronStates reads.
            Replicas[p].push_back(n);
            // An ensemble that already existed gets the replicas appended; a new one is filled
            // from collected at the end.
            const auto target = Ensembles.find(to);
            if (target != Ensembles.end() && targetExisted)
                target->second.push_back(n);
            else
                collected.push_back(n);
        }
        if (!targetExisted) Ensembles[to] = collected;
    }

    const auto target = Ensembles.find(to);
    // Also prints when from is unknown, as long as to exists.
    if (System::getVerbosityLevel() > 1 && target != Ensembles.end()) {
        std::cout << "Entries: ";
        for (const auto& e : Entries) std::cout << e.first << " ";
        std::cout << std::endl << to << " -";
        for (const auto& m : target->second) std::cout << " " << m;
        std::cout << std::endl << "Outputs: ";
        for (const auto& o : Outputs) std::cout << o << " ";
        std::cout << std::endl;
    }
}

std::vector<Neuron*> NeuralNet::getEnsemble(const std::string& name) const {
    std::vector<Neuron*> out;
    const auto it = Ensembles.find(name);
    if (it == Ensembles.end()) return out;
    // An unknown member name yields a null pointer in the result.
    for (const auto& m : it->second) out.push_back(getNeuron(m));
    return out;
}

void NeuralNet::doIncludeNeuronToEnsemble(const std::string& neuron, const std::string& ensemble) {
    // Creates the ensemble when missing; a name already present is added again.
    Ensembles[ensemble].push_back(neuron);
}

}  // namespace zerv
