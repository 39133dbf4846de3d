// Reading and writing a network's structure document (JSON).
#include <algorithm>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "neural/entry.h"
#include "neural/interlink.h"
#include "neural/neuralnet.h"
#include "neural/receptor.h"
#include "neural/synapse.h"
#include "neural/system.h"

namespace zerv {

using json = nlohmann::json;

namespace {

// A missing key, or a key of something that is not an object, reads as null.
const json& member(const json& object, const char* key) {
    // The null lives for the whole program, so the returned reference stays valid. Arrays, strings
    // and numbers passed as object all read every key as null instead of throwing.
    static const json null;
    if (!object.is_object()) return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// List rule of the document: null is an empty list, an object lists its member
// values in key order, any other single value is a one-element list.
std::vector<const json*> listOf(const json& value) {
    // The pointers refer into value itself, so the list is only usable while the parsed document
    // is alive.
    std::vector<const json*> out;
    if (value.is_null()) return out;
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value) out.push_back(&element);
        return out;
    }
    out.push_back(&value);
    return out;
}

// Texts must be JSON strings; numbers accept numbers and booleans. Anything else
// (null included, so a missing required key) raises the JSON library's type error.
std::string text(const json& value) { return value.get<std::string>(); }

template <typename T>
T number(const json& value) {
    return value.get<T>();
}

std::vector<float> floats(const json& value) {
    std::vector<float> out;
    for (const json* v : listOf(value)) out.push_back(number<float>(*v));
    return out;
}

// Follows the same list rule as floats, so a single string "x" becomes {"x"}.
std::vector<std::string> texts(const json& value) {
    std::vector<std::string> out;
    for (const json* v : listOf(value)) out.push_back(text(*v));
    return out;
}

// A failure that stops reading with its own console line (no exception text).
struct StopReading {
    std::string Message;
};

// Counts with the list rule before any value is converted. With dimensions 3, a missing position
// counts 0 and a bare number counts 1, and both stop the reading.
void checkPositionSize(const json& object, unsigned dimensions) {
    if (listOf(member(object, "position")).size() != dimensions)
        throw StopReading{"Error: position vector size not equal dimension count"};
}

}  // namespace

// Any reading failure is left in StructureError, because the result of setStructure is dropped.
// The default backend is chosen whether or not the file read.
NeuralNet::NeuralNet(const std::string& path) {
    std::ifstream stream(path);
    setStructure(stream);
    stream.close();
    if (System::getVerbosityLevel() > 1) std::cout << "Using default compute backend." << std::endl;
    System::setComputeBackend(0, 0);
}

// Name, Description, Version and StructureError are not touched here. readStructure overwrites the
// first three, and setStructure clears the last.
void NeuralNet::clearStructure() {
    Neurons.clear();
    Entries.clear();
    Outputs.clear();
    Latencies.clear();
    Ensembles.clear();
    Replicas.clear();
    Links.clear();
    LinksKey.clear();
}

// Lines are joined without newlines. JSON strings cannot hold a raw newline, so the parsed
// document is the same.
bool NeuralNet::setStructure(std::ifstream& stream) {
    if (!stream.is_open()) {
        if (System::getVerbosityLevel() > 0) std::cerr << "Error opening file" << std::endl;
        StructureError = "Error opening file";
        return false;
    }
    std::string text, line;
    while (std::getline(stream, line)) text += line;
    return setStructure(text);
}

bool NeuralNet::setStructure(const std::string& text) {
    // The old structure is cleared before reading, so a failure leaves whatever was built up to
    // that point. A caller that must keep the old network reads into a separate instance first.
    clearStructure();
    StructureError.clear();
    try {
        return readStructure(text);
    } catch (const StopReading& stop) {
        std::cout << stop.Message << std::endl;
        StructureError = stop.Message;
    } catch (const std::exception& e) {
        if (System::getVerbosityLevel() > 0) std::cerr << "Error parsing structure: " << e.what() << std::endl;
        StructureError = std::string("Error parsing structure: ") + e.what();
    }
    return false;
}

// The neurons are walked twice. The first pass records who reads each name, so entries and output
// links can be resolved before any neuron is built.
bool NeuralNet::readStructure(const std::string& source) {
    const json doc = json::parse(source);
    const int verbosity = System::getVerbosityLevel();

    // All three keys are required strings, and a missing one raises the library's type error.
    Name = text(member(doc, "name"));
    Description = text(member(doc, "desc"));
    Version = text(member(doc, "version"));

    const auto neurons = listOf(member(doc, "neurons"));
    // Neuron B with input_signals ["x","A"] adds x->B and A->B. The same name read by several
    // neurons yields several pairs.
    std::multimap<std::string, std::string> readers;  // input name -> neuron naming it
    for (const json* n : neurons) {
        const std::string name = text(member(*n, "name"));
        for (const json* input : listOf(member(*n, "input_signals"))) readers.emplace(text(*input), name);
    }

    // With the pairs above, entry "x" becomes ("x", {"B"}). An entry that no neuron reads is still
    // kept, with an empty list.
    for (const json* e : listOf(member(doc, "entries"))) {
        const std::string entry = text(*e);
        std::vector<std::string> fed;
        const auto range = readers.equal_range(entry);
        for (auto it = range.first; it != range.second; ++it) {
            if (verbosity > 1) std::cout << entry << " -> " << it->second << std::endl;
            fed.push_back(it->second);
        }
        Entries.emplace_back(entry, std::move(fed));
    }

    for (const json* o : listOf(member(doc, "output_signals"))) {
        const std::string output = text(*o);
        if (verbosity > 1) std::cout << "Output " << output << std::endl;
        Outputs.push_back(output);
    }

    for (const json* n : neurons) {
        const std::string name = text(member(*n, "name"));
        // size and dimensions are required. size becomes the neuron's Xm and is also the first
        // argument of every Position built below.
        const unsigned size = number<unsigned>(member(*n, "size"));
        const unsigned dimensions = number<unsigned>(member(*n, "dimensions"));
        const json& latency = member(*n, "latency");
        if (!latency.is_null()) {
            const int32_t value = number<int32_t>(latency);
            if (verbosity > 1) std::cout << name << " with latency " << value << std::endl;
            Latencies.emplace(name, value);
        }
        const json& inputsJson = member(*n, "input_signals");
        const std::vector<std::string> inputs = texts(inputsJson);
        // Built with tlo 0 and one empty Entry per input name, in document order. That order is
        // what a synapse's "entry" index counts.
        auto neuron = std::make_unique<Neuron>(size, dimensions, 0, inputs);
        const json& ensemble = member(*n, "ensemble");
        // Ensemble members keep the order in which their neurons appear in the document.
        if (!ensemble.is_null()) Ensembles[text(ensemble)].push_back(name);

        for (const json* s : listOf(member(*n, "synapses"))) {
            checkPositionSize(*s, dimensions);
            const std::vector<float> position = floats(member(*s, "position"));
            const json& k1Json = member(*s, "k1");
            // Defaults are k1 1.2 and tl 0. Any neurotransmitter text other than "deactivation"
            // gives type 0, and a non-string raises a type error.
            const float k1 = k1Json.is_null() ? 1.2f : number<float>(k1Json);
            const json& tlJson = member(*s, "tl");
            const long tl = tlJson.is_null() ? 0 : static_cast<long>(number<unsigned>(tlJson));
            const json& ntJson = member(*s, "neurotransmitter");
            const int type = !ntJson.is_null() && text(ntJson) == "deactivation" ? 1 : 0;
            const json& typeJson = member(*s, "type");
            if (!typeJson.is_null() && text(typeJson) == "cluster") {
                // radius is required for a cluster. The cluster places one synapse per entry of
                // this neuron, so the synapse's own "entry" key is ignored.
                const unsigned radius = number<unsigned>(member(*s, "radius"));
                neuron->doCreateNewSynapseCluster(position, radius, k1, tl, type);
            } else {
                const json& entryJson = member(*s, "entry");
                if (entryJson.is_null()) throw StopReading{"Error: entry number must be set"};
                const unsigned index = number<unsigned>(entryJson);
                const auto inputList = listOf(inputsJson);
                static const json null;
                // The index picks from input_signals under the list rule. With ["x","y"], entry 1
                // gives "y", while entry 2 reads null and raises a type error.
                const std::string entryName = text(index < inputList.size() ? *inputList[index] : null);
                neuron->doCreateNewSynapse(entryName, position, k1, tl, type);
            }
        }

        for (const json* r : listOf(member(*n, "receptors"))) {
            checkPositionSize(*r, dimensions);
            const std::vector<float> position = floats(member(*r, "position"));
            const auto scopes = listOf(member(*r, "scopes"));
            const json& typeJson = member(*r, "type");
            if (!typeJson.is_null() && text(typeJson) == "cluster") {
                // count and radius are required. The new receptors are appended, so they are the
                // last count receptors of the neuron.
                const unsigned count = number<unsigned>(member(*r, "count"));
                const unsigned radius = number<unsigned>(member(*r, "radius"));
                neuron->doCreateNewReceptorCluster(position, radius, count);
                const long total = neuron->getReceptorsCount();
                for (long i = total - static_cast<long>(count); i < total; ++i) {
                    for (const json* scope : scopes) {
                        const Position values(size, floats(*scope));
                        neuron->doCreateNewScope(0.0f);
                        neuron->getReceptor(i)->setPos(&values);
                    }
                }
            } else {
                neuron->doCreateNewReceptor(position);
                Neuron::Receptor* receptor = neuron->getReceptor(neuron->getReceptorsCount() - 1);
                // The new receptor is reset before its scopes are added. Each scope listed in the
                // document adds one scope, then passes its values to setPos.
                receptor->doReset();
                for (const json* scope : scopes) {
                    const Position values(size, floats(*scope));
                    receptor->doCreateNewScope();
                    receptor->setPos(&values);
                }
            }
        }

        // Every receptor must hold the same number of scopes: the comparison
        // averages scope j over all receptors.
        for (long i = 1; i < neuron->getReceptorsCount(); ++i) {
            if (neuron->getReceptor(i)->getScopesCount() != neuron->getReceptor(0)->getScopesCount())
                throw std::runtime_error("receptors of neuron \"" + name + "\" hold different numbers of scopes");
        }

        // If A is read by B, A links its output to B. A name read by no neuron gets no output
        // link.
        const auto range = readers.equal_range(name);
        for (auto it = range.first; it != range.second; ++it) {
            neuron->doLinkOutput(it->second);
            if (verbosity > 1) std::cout << name << " -> " << it->second << std::endl;
        }

        neuron->setName(name);
        Neurons.emplace(name, std::move(neuron));
    }

    if (verbosity > 1) {
        for (const auto& e : Ensembles) {
            std::cout << e.first << " -";
            for (const auto& m : e.second) std::cout << " " << m;
            std::cout << std::endl;
        }
    }
    // When the inspector is connected, it receives the text exactly as read, not a document
    // rebuilt by getStructure.
    if (isLinkUp()) InspectorLink->setStructure(source);
    return true;
}

// putList leaves out empty lists, so a neuron without synapses has no "synapses" key. nlohmann
// objects sort their keys, so the dump is in key order whatever the insertion order.
std::string NeuralNet::getStructure(bool compact) {
    json doc = json::object();
    auto putList = [](json& object, const char* key, json list) {
        if (!list.empty()) object[key] = std::move(list);
    };

    json entries = json::array();
    for (const auto& e : Entries) entries.push_back(e.first);
    putList(doc, "entries", std::move(entries));

    json neurons = json::array();
    for (const auto& item : Neurons) {
        const Neuron& n = *item.second;
        const unsigned dims = n.getDimensionsCount();
        json object = json::object();
        object["name"] = n.getName();
        object["size"] = n.getXm();
        object["dimensions"] = dims;
        putList(object, "input_signals", json(n.getEntries()));
        // A neuron listed in several ensembles is written with the last one found in Ensembles'
        // iteration order.
        for (const auto& e : Ensembles)
            if (std::find(e.second.begin(), e.second.end(), item.first) != e.second.end()) object["ensemble"] = e.first;

        json synapses = json::array();
        for (long i = 0; i < n.getEntriesCount(); ++i) {
            const Neuron::Entry* entry = n.getEntry(i);
            for (long k = 0; k < entry->getSynapsesCount(); ++k) {
                const Neuron::Synapse* s = entry->getSynapse(k);
                json synapse = json::object();
                // The entry index here matches the index that readStructure uses into
                // input_signals. tl is not written, and a type other than 0 or 1 writes no
                // neurotransmitter, which reads back as activation.
                synapse["entry"] = i;
                synapse["k1"] = static_cast<double>(s->getk1());
                if (s->getNeurotransmitterType() == 0) synapse["neurotransmitter"] = "activation";
                if (s->getNeurotransmitterType() == 1) synapse["neurotransmitter"] = "deactivation";
                json position = json::array();
                for (unsigned d = 0; d < dims; ++d) position.push_back(static_cast<double>(s->getPos()->getPositionValue(d)));
                putList(synapse, "position", std::move(position));
                synapses.push_back(std::move(synapse));
            }
        }
        putList(object, "synapses", std::move(synapses));

        json receptors = json::array();
        for (long i = 0; i < n.getReceptorsCount(); ++i) {
            Neuron::Receptor* r = n.getReceptor(i);
            json receptor = json::object();
            // Every receptor is written as "single" at its getPos0 position. Clusters therefore
            // come back on reading as that many single receptors, and synapse clusters as single
            // synapses.
            receptor["type"] = "single";
            json position = json::array();
            for (unsigned d = 0; d < dims; ++d) position.push_back(static_cast<double>(r->getPos0()->getPositionValue(d)));
            putList(receptor, "position", std::move(position));
            json scopes = json::array();
            for (const Position& scope : r->getScopes()) {
                json values = json::array();
                for (unsigned d = 0; d < scope.getDimensionsCount(); ++d)
                    values.push_back(static_cast<double>(scope.getPositionValue(d)));
                scopes.push_back(std::move(values));
            }
            putList(receptor, "scopes", std::move(scopes));
            receptors.push_back(std::move(receptor));
        }
        putList(object, "receptors", std::move(receptors));

        const auto latency = Latencies.find(item.first);
        if (latency != Latencies.end()) object["latency"] = latency->second;
        neurons.push_back(std::move(object));
    }
    putList(doc, "neurons", std::move(neurons));

    json outputs = json::array();
    for (const auto& o : Outputs) outputs.push_back(o);
    putList(doc, "output_signals", std::move(outputs));

    doc["name"] = Name;
    doc["desc"] = Description;
    doc["version"] = Version;

    // The indented dump is built only when it is printed (verbosity above 2) or returned (compact
    // false). Compact output at verbosity 1 serializes only once.
    const std::string indented = System::getVerbosityLevel() > 2 || !compact ? doc.dump(4) : std::string();
    if (System::getVerbosityLevel() > 2) std::cout << indented << std::endl;
    return compact ? doc.dump() : indented;
}

}  // namespace zerv
