// The generated harnesses of the topology and shorts tests: chains over
// several connectors wired as daisy chains, elements on free pins, and the
// faults stated to the stand-in, each with the chains and points it must
// make the report name.
#pragma once
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

struct CorpusHarness {
    int connectors = 6;  // A, B, ... of 40 pins on points 0, 40, ...
    std::vector<std::vector<std::string>> chains;  // pin names of chain i (number i + 1)
    std::vector<std::string> netlist;              // statements
    std::vector<std::string> elements;             // chain-list lines of the elements
    std::vector<std::string> freePins;             // pins of no chain

    static std::string Pin(int connector, int pin) {
        return std::string(1, static_cast<char>('A' + connector)) + ":" + std::to_string(pin);
    }
    // q chains of the sizes given, contact j of chain i on connector (i + j) mod n.
    static CorpusHarness Make(const std::vector<int>& sizes, int connectors = 6) {
        CorpusHarness h;
        h.connectors = connectors;
        std::vector<int> next(static_cast<size_t>(connectors), 1);
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::vector<std::string> c;
            for (int j = 0; j < sizes[i]; ++j) {
                const int k = static_cast<int>((i + static_cast<size_t>(j)) % static_cast<size_t>(connectors));
                c.push_back(Pin(k, next[static_cast<size_t>(k)]++));
            }
            for (size_t j = 1; j < c.size(); ++j) h.netlist.push_back("WIRE " + c[j - 1] + " " + c[j] + " 0.1");
            h.chains.push_back(c);
        }
        for (int k = 0; k < connectors; ++k)
            for (int p = next[static_cast<size_t>(k)]; p <= 40; ++p) h.freePins.push_back(Pin(k, p));
        return h;
    }
    static CorpusHarness Random(uint32_t seed, int minChains, int maxChains, int minSize, int maxSize) {
        std::mt19937 rng(seed);
        const int q = std::uniform_int_distribution<int>(minChains, maxChains)(rng);
        std::vector<int> sizes;
        for (int i = 0; i < q; ++i) sizes.push_back(std::uniform_int_distribution<int>(minSize, maxSize)(rng));
        return Make(sizes);
    }
    // Takes two free pins for an element.
    std::pair<std::string, std::string> TakePins() {
        std::string a = freePins.back();
        freePins.pop_back();
        std::string b = freePins.front();
        freePins.erase(freePins.begin());
        return {a, b};
    }
    void AddResistor(int n, const char* ohms, const char* norm) {
        auto [a, b] = TakePins();
        netlist.push_back("RES " + a + " " + b + " " + ohms);
        elements.push_back("R" + std::to_string(n) + " (" + norm + ") = " + a + ", " + b + ";");
    }
    void AddCapacitor(int n, const char* farads, const char* norm) {
        auto [a, b] = TakePins();
        netlist.push_back("CAP " + a + " " + b + " " + farads);
        elements.push_back("C" + std::to_string(n) + " (" + norm + ") = " + a + ", " + b + ";");
    }
    void AddDiode(int n, const char* norm) {
        auto [a, b] = TakePins();
        netlist.push_back("DIODE " + a + " " + b + " 0.65");
        elements.push_back("D" + std::to_string(n) + " (" + norm + ") = " + a + ", " + b + ";");
    }
    std::pair<std::string, std::string> Element(size_t i) const {
        const std::string& e = elements[i];
        const size_t eq = e.find(" = ");
        const size_t comma = e.find(", ", eq);
        return {e.substr(eq + 3, comma - eq - 3), e.substr(comma + 2, e.size() - comma - 3)};
    }

    std::string NetlistText() const {
        std::string s;
        for (int k = 0; k < connectors; ++k)
            s += "CONNECTOR " + std::string(1, static_cast<char>('A' + k)) + " " + std::to_string(40 * k) + " 40\n";
        for (const std::string& l : netlist) s += l + "\n";
        return s;
    }
    std::string ChannelLines() const {
        std::string s;
        for (int k = 0; k < connectors; ++k)
            s += "P1C" + std::to_string(k + 1) + " = " + std::string(1, static_cast<char>('A' + k)) + ":1-40\n";
        return s;
    }
    std::string ChainList() const {
        std::string s;
        for (size_t i = 0; i < chains.size(); ++i) {
            s += "№" + std::to_string(i + 1) + " = ";
            for (size_t j = 0; j < chains[i].size(); ++j) s += (j ? ", " : "") + chains[i][j];
            s += ";\n";
        }
        for (const std::string& e : elements) s += e + "\n";
        return s;
    }
};

// One fault: the statements to the stand-in and the chains (indexes) and
// points the report must name; no other chain's point may appear in it.
struct CorpusFault {
    std::string name;
    std::vector<std::string> statements;
    std::set<int> chains;
    std::vector<std::string> points;
    std::vector<std::string> texts;  // further texts the report must hold
    std::vector<std::string> anyOf;  // at least one of these points named
};
