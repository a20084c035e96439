// A bundle of wires for the twisted-pair test and its benchmark: m wires
// of one length from the first end (connectors A, B, ...) to the second,
// laid in netlist order, pairs made by TWIST.
#pragma once
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct Bundle {
    int m = 4;
    double metres = 2.0;
    std::vector<std::pair<int, int>> twists;      // wire numbers from 1
    std::vector<std::string> extra;               // further netlist lines
    std::vector<int> broken;                      // wire numbers broken ...
    double brokenAt = 0.5;                        // ... at this fraction from the described end

    int Connectors() const { return 2 * ((m + 39) / 40); }
    static std::string Conn(int k) { return std::string(1, static_cast<char>('A' + k)); }
    // The first end's contact of wire w (from 1).
    std::string Near(int w) const { return Conn((w - 1) / 40) + ":" + std::to_string((w - 1) % 40 + 1); }
    std::string Far(int w) const {
        return Conn(Connectors() / 2 + (w - 1) / 40) + ":" + std::to_string((w - 1) % 40 + 1);
    }
    std::string Netlist() const {
        std::string s;
        for (int k = 0; k < Connectors(); ++k) s += "CONNECTOR " + Conn(k) + " " + std::to_string(40 * k) + " 40\n";
        char len[32];
        std::snprintf(len, sizeof len, "%g", metres);
        for (int w = 1; w <= m; ++w) {
            if (std::find(broken.begin(), broken.end(), w) != broken.end()) {
                char frac[32];
                std::snprintf(frac, sizeof frac, "%g", brokenAt);
                s += "BROKEN " + Near(w) + " " + Far(w) + " " + len + " " + frac + "\n";
            } else {
                s += "WIRE " + Near(w) + " " + Far(w) + " 0.05 " + len + "\n";
            }
        }
        for (const auto& [a, b] : twists) s += "TWIST " + Near(a) + " " + Near(b) + "\n";
        for (const std::string& l : extra) s += l + "\n";
        return s;
    }
    std::string ChannelLines() const {
        std::string s;
        for (int k = 0; k < Connectors(); ++k) s += "P1C" + std::to_string(k + 1) + " = " + Conn(k) + ":1-40\n";
        return s;
    }
    // "A:1, A:2;\n" for each pair.
    std::string Pairs(const std::vector<std::pair<int, int>>& pairs) const {
        std::string s;
        for (const auto& [a, b] : pairs) s += Near(a) + ", " + Near(b) + ";\n";
        return s;
    }
    // The pairs 1-2, 3-4, ... of the bundle.
    static std::vector<std::pair<int, int>> Neighbours(int m) {
        std::vector<std::pair<int, int>> p;
        for (int w = 1; w + 1 <= m; w += 2) p.emplace_back(w, w + 1);
        return p;
    }
};

