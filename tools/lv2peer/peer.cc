// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
#include "tools/lv2peer/peer.h"

#include <lv2/atom/atom.h>

#include <cmath>

namespace lv2peer {

namespace {

// Finds a plugin in one of two lilv worlds, instantiates it with a small URI-to-number map as its
// feature, and gives every port memory before activating it. The worlds are function statics, so
// the plugin pointers and the map handed to instances outlive the constructor. Control values and
// atom buffers belong to the Peer, audio buffers to the caller, who must keep them alive while the
// plugin runs. prepare() resets the atom headers, run() works on the connected memory, and
// control() reads the values back.
constexpr uint32_t ATOM_BYTES = 8192;

// The one feature the peers require: URIDs for their atom ports.
struct Urids
{
    std::map<std::string, LV2_URID> ids;
    // Numbers start at 1, since LV2 keeps 0 for "no URID". A first URI gets 1, a second 2, and the
    // first asked again still 1, because emplace leaves an existing entry alone. The handle and
    // the feature point into this object, so it must stay where it was built.
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char *uri) {
                         auto &ids = static_cast<Urids *>(h)->ids;
                         auto it = ids.emplace(uri, (LV2_URID) ids.size() + 1).first;
                         return it->second;
                     }};
    LV2_Feature feature{LV2_URID__map, &map};
};

// Our plugins come from this build's bundle alone, the peers from the
// system's: a vomra-tarn bundle installed there (or being installed or
// removed by a package test) must not stand in for the one built here.
struct World
{
    LilvWorld *world = lilv_world_new();
    Urids urids;
    explicit World(const char *lv2_path)
    {
        LilvNode *path = lilv_new_string(world, lv2_path);
        // Must come before the load, which searches the path set at that time.
        lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(world);
    }
    ~World() { lilv_world_free(world); }
    static World &get(const std::string &uri)
    {
        // Both worlds are loaded on the first call, whichever one it asks for.
        static World ours(VT_LV2_PATH), system("/usr/lib/lv2");
        return uri.rfind("urn:vomra-tarn:", 0) == 0 ? ours : system;
    }
};

}  // namespace

Peer::Peer(const std::string &uri_text, double rate, const Controls &controls,
           const std::vector<float *> &in, const std::vector<float *> &out)
{
    World &w = World::get(uri_text);
    LilvNode *uri = lilv_new_uri(w.world, uri_text.c_str());
    _plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uri);
    lilv_node_free(uri);
    // Leaving here keeps _inst null, which is what ok() reports. Empty buffer lists are refused
    // because the round robin below takes a remainder by their size.
    if (!_plugin || in.empty() || out.empty()) return;
    const LV2_Feature *features[] = {&w.urids.feature, nullptr};
    _inst = lilv_plugin_instantiate(_plugin, rate, features);
    if (!_inst) return;
    LilvNode *audio = lilv_new_uri(w.world, LILV_URI_AUDIO_PORT);
    LilvNode *control = lilv_new_uri(w.world, LILV_URI_CONTROL_PORT);
    LilvNode *atom = lilv_new_uri(w.world, LV2_ATOM__AtomPort);
    LilvNode *input = lilv_new_uri(w.world, LILV_URI_INPUT_PORT);
    const uint32_t n = lilv_plugin_get_num_ports(_plugin);
    // Sized once, before any port is connected: the plugin keeps the addresses of these elements,
    // and a later resize would move them.
    _values.assign(n, 0.0f);
    _atoms.resize(n);
    std::vector<float> mins(n), maxs(n), defs(n);
    lilv_plugin_get_port_ranges_float(_plugin, mins.data(), maxs.data(), defs.data());
    size_t ain = 0, aout = 0;
    for (uint32_t i = 0; i < n; i++) {
        const LilvPort *port = lilv_plugin_get_port_by_index(_plugin, i);
        const bool is_in = lilv_port_is_a(_plugin, port, input);
        const std::string sym = lilv_node_as_string(lilv_port_get_symbol(_plugin, port));
        if (lilv_port_is_a(_plugin, port, audio)) {
            float *buf = is_in ? in[ain++ % in.size()] : out[aout++ % out.size()];
            lilv_instance_connect_port(_inst, i, buf);
        } else if (lilv_port_is_a(_plugin, port, control)) {
            // A NaN default means the plugin states none, so 0 stands in. A value given for a
            // symbol the plugin lacks is ignored.
            _values[i] = std::isnan(defs[i]) ? 0.0f : defs[i];
            auto it = controls.find(sym);
            if (it != controls.end()) _values[i] = it->second;
            _control_index[sym] = i;
            lilv_instance_connect_port(_inst, i, &_values[i]);
        } else {
            // Atom ports get sequences; anything else at least memory.
            _atoms[i].assign(ATOM_BYTES / sizeof(uint64_t), 0);
            lilv_instance_connect_port(_inst, i, _atoms[i].data());
            if (lilv_port_is_a(_plugin, port, atom)) _atom_ports.push_back({i, is_in});
        }
    }
    for (LilvNode *node : {audio, control, atom, input}) lilv_node_free(node);
    // Taken from the same map the plugin was given, so both sides mean the same type by a number.
    _seq = w.urids.map.map(w.urids.map.handle, LV2_ATOM__Sequence);
    _chunk = w.urids.map.map(w.urids.map.handle, LV2_ATOM__Chunk);
    lilv_instance_activate(_inst);
}

Peer::~Peer()
{
    if (!_inst) return;
    lilv_instance_deactivate(_inst);
    lilv_instance_free(_inst);
}

void Peer::prepare()
{
    for (auto &a : _atom_ports) {
        auto *s = reinterpret_cast<LV2_Atom_Sequence *>(_atoms[a.first].data());
        // An input's size covers the sequence body and no events. An output's size states the room
        // after the 8-byte atom header, 8192 - 8 = 8184 bytes; the plugin overwrites it with what
        // it wrote, hence the reset before each run.
        s->atom.type = a.second ? _seq : _chunk;
        s->atom.size = a.second ? sizeof(LV2_Atom_Sequence_Body) : ATOM_BYTES - sizeof(LV2_Atom);
        s->body.unit = 0;
        s->body.pad = 0;
    }
}

float Peer::control(const std::string &symbol) const
{
    auto it = _control_index.find(symbol);
    return it == _control_index.end() ? NAN : _values[it->second];
}

}  // namespace lv2peer
