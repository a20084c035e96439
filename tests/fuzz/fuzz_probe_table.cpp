// The active probe's table text (ParseProbeTableText) over any bytes: never
// more rows than 1024 or than the text has lines, every name a part of one
// line without ';' or a leading blank, at most 31 characters, the entries
// after the rows clear; the rows written back as "name;y;x;" lines parse
// again to the same rows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "measure/MultimeterPanel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const int rows = ParseProbeTableText(text.c_str());
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (rows < 0 || rows > PROBE_TABLE_SIZE || static_cast<size_t>(rows) > lines) __builtin_trap();
    if (ActiveProbeData.markerCount != PROBE_TABLE_SIZE || !ActiveProbeData.markers) __builtin_trap();
    std::vector<ProbeMarkerRecord> first(ActiveProbeData.markers, ActiveProbeData.markers + rows);
    for (const ProbeMarkerRecord& m : first) {
        const size_t n = strnlen(m.name, sizeof m.name);
        if (n > 31 || std::memchr(m.name, ';', n) || std::memchr(m.name, '\n', n)) __builtin_trap();
        if (n && (m.name[0] == ' ' || m.name[0] == '\t')) __builtin_trap();
        if (m.size != 13 || m.control != 0) __builtin_trap();
    }
    for (int i = rows; i < PROBE_TABLE_SIZE; ++i) {
        const ProbeMarkerRecord& m = ActiveProbeData.markers[i];
        if (m.name[0] || m.top || m.left || m.control) __builtin_trap();
    }
    std::string again;
    for (const ProbeMarkerRecord& m : first)
        again += std::string(m.name) + ";" + std::to_string(m.top) + ";" + std::to_string(m.left) + ";\n";
    if (ParseProbeTableText(again.c_str()) != rows) __builtin_trap();
    for (int i = 0; i < rows; ++i) {
        const ProbeMarkerRecord& m = ActiveProbeData.markers[i];
        if (std::strcmp(m.name, first[i].name) || m.top != first[i].top || m.left != first[i].left) __builtin_trap();
    }
    ResetActProbeTable();
    return 0;
}
