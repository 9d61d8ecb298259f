// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// Any LV2 plugin through lilv, ours or a peer's, as the benchmarks and the
// quality tools run them: ours from this build's bundle, the peers from the
// system's plugins; every port connected, audio to the caller's buffers,
// controls to their defaults unless given, atom ports to empty sequences.
#ifndef VOMRA_TOOLS_LV2PEER_PEER_H
#define VOMRA_TOOLS_LV2PEER_PEER_H

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>
#include <vector>

namespace lv2peer {

using Controls = std::map<std::string, float>;

class Peer
{
public:
    // in and out hold one buffer per audio port of the plugin; a plugin
    // with more audio ports than buffers gets them again, round robin.
    // ok() is false when the plugin is not installed or will not start.
    Peer(const std::string &uri, double rate, const Controls &controls,
         const std::vector<float *> &in, const std::vector<float *> &out);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool ok() const { return _inst != nullptr; }
    // To be called before every run(): empty input sequences, output
    // sequences with room. Not part of what a benchmark times.
    void prepare();
    void run(int frames) { lilv_instance_run(_inst, (uint32_t) frames); }
    // A control port's value by symbol (e.g. an output such as "latency");
    // NaN when the plugin has no such control.
    float control(const std::string &symbol) const;

private:
    const LilvPlugin *_plugin = nullptr;
    LilvInstance *_inst = nullptr;
    std::vector<float> _values;
    std::map<std::string, uint32_t> _control_index;
    std::vector<std::vector<uint64_t>> _atoms;
    std::vector<std::pair<uint32_t, bool>> _atom_ports;  // index, is input
    LV2_URID _seq = 0, _chunk = 0;
};

}  // namespace lv2peer

#endif
