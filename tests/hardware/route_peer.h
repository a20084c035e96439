// A module of route_peer.py seen by a test: what it received, in step with
// what the driver wrote. The module answers a session's messages in order,
// so an identification query through the driver's own session marks the
// point up to which everything written has arrived.
#pragma once
#include <string>
#include <vector>

#include "platform/visa/visa.h"
#include "py_peer.h"
#include "test_paths.h"

class RoutePeer {
public:
    // port 0: a free one.
    RoutePeer(const std::string& kind, const std::string& idn, int port = 0)
        : py(Utf8Path(QRX_ROUTE_PEER_PY).c_str(), {"--kind", kind, "--idn", idn, "--port", std::to_string(port)}) {}
    std::string Resource() const { return py.Resource(); }
    // The session the driver opened on it (0 before).
    uint32_t vi = 0;
    // The program messages since the last call.
    std::vector<std::string> Fresh() {
        Sync();
        std::vector<std::string> out;
        out.swap(pending_);
        return out;
    }
    // The peer's "image" reply once everything written has arrived.
    std::string Image() {
        Sync();
        return py.Control("image");
    }
    PyPeer py;

private:
    void Sync() {
        std::vector<std::string> all;
        char idn[160] = "";
        const bool marked = vi && viQueryf(vi, "*IDN?\n", "%127t", idn) >= VI_SUCCESS;
        all = py.Received();
        size_t end = all.size();
        if (marked && end > seen_ && all[end - 1] == "*IDN?") --end;
        for (size_t i = seen_; i < end; ++i) pending_.push_back(all[i]);
        seen_ = all.size();
    }
    std::vector<std::string> pending_;
    size_t seen_ = 0;
};
