// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
#include "tests/support/lv2host.h"

#include <stdexcept>

namespace vt {

// Loads this build's plugin bundle through lilv and runs limiter instances on buffers the tests
// can reach. Lv2world holds the loaded bundle; Lv2limiter finds its plugin there by URI,
// instantiates it with a URID map and connects the ports by symbol. A test then activates the
// instance, sets the control members, runs blocks and reads what the plugin wrote. The plugin and
// world pointers are borrowed from Lv2world, which must outlive the instance.
std::string lv2_path()
{
    return VT_LV2_PATH;
}

std::string limiter_uri(int channels, bool true_peak)
{
    // Two channels give urn:vomra-tarn:limiter-2, or urn:vomra-tarn:limiter-tp-2 with true peak.
    return std::string("urn:vomra-tarn:limiter-") + (true_peak ? "tp-" : "") +
           std::to_string(channels);
}

// The map holds this object's address and the feature points at the map, so a UridMap must not be
// copied or moved once handed out.
UridMap::UridMap() : _map{this, map_cb}, _feature{LV2_URID__map, &_map} {}

LV2_URID UridMap::map(const char *uri)
{
    // A URI seen before gets its old number, its position plus one. 0 is never given out, as LV2
    // keeps it for a failed mapping.
    for (size_t i = 0; i < _uris.size(); i++)
        if (_uris[i] == uri) return (LV2_URID) (i + 1);
    _uris.push_back(uri);
    return (LV2_URID) _uris.size();
}

LV2_URID UridMap::map_cb(LV2_URID_Map_Handle h, const char *uri)
{
    return static_cast<UridMap *>(h)->map(uri);
}

Lv2world::Lv2world() : _world(lilv_world_new())
{
    // Only this build's bundle, whatever the machine has installed.
    LilvNode *path = lilv_new_string(_world, lv2_path().c_str());
    // Set before lilv_world_load_all, which searches the path.
    lilv_world_set_option(_world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(_world);
}

Lv2world::~Lv2world()
{
    lilv_world_free(_world);
}

const LilvPlugin *Lv2world::plugin(const std::string &uri) const
{
    LilvNode *u = lilv_new_uri(_world, uri.c_str());
    const LilvPlugin *p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(_world), u);
    lilv_node_free(u);
    return p;
}

Lv2limiter::Lv2limiter(const Lv2world &w, int channels, double rate, int max_block,
                       bool true_peak)
    : in(channels, std::vector<float>(max_block)), out(channels, std::vector<float>(max_block)),
      _world(w.world()), _plugin(w.plugin(limiter_uri(channels, true_peak))),
      _urids(new UridMap()), _channels(channels)
{
    if (!_plugin) throw std::runtime_error("no plugin " + limiter_uri(channels, true_peak));
    // As hosts do; the plugin numbers the types of its meter port with it.
    const LV2_Feature *features[] = {_urids->feature(), nullptr};
    _inst = lilv_plugin_instantiate(_plugin, rate, features);
    // A failed instantiation is not thrown, unlike a missing plugin: ok() is false and no port is
    // connected.
    if (!_inst) return;
    struct
    {
        const char *symbol;
        float *value;
    } controls[] = {{"input", &input},         {"threshold", &threshold}, {"release", &release},
                    {"reduction", &reduction}, {"latency", &latency},
                    {"auto", &auto_release}};
    for (auto &c : controls) lilv_instance_connect_port(_inst, index(c.symbol), c.value);
    for (int c = 0; c < channels; c++) {
        const std::string n = std::to_string(c + 1);
        _in_ports.push_back(index(("in_" + n).c_str()));
        _out_ports.push_back(index(("out_" + n).c_str()));
    }
    // With the default max_block of 0 these buffers hold no frames, so the caller must connect its
    // own before running any.
    for (int c = 0; c < channels; c++) connect_audio(c, in[c].data(), out[c].data());
}

Lv2limiter::~Lv2limiter()
{
    if (!_inst) return;
    // LV2 pairs each deactivate with an activate, so an instance that is not active is only freed.
    if (_active) lilv_instance_deactivate(_inst);
    lilv_instance_free(_inst);
}

uint32_t Lv2limiter::index(const char *symbol) const
{
    LilvNode *s = lilv_new_string(_world, symbol);
    const LilvPort *port = lilv_plugin_get_port_by_symbol(_plugin, s);
    lilv_node_free(s);
    if (!port) throw std::runtime_error(std::string("no port ") + symbol);
    return lilv_port_get_index(_plugin, port);
}

void Lv2limiter::connect_audio(int c, const float *in_buf, float *out_buf)
{
    // LV2 hands the plugin non-const pointers; the plugin only reads inputs.
    lilv_instance_connect_port(_inst, _in_ports.at(c), const_cast<float *>(in_buf));
    lilv_instance_connect_port(_inst, _out_ports.at(c), out_buf);
}

void Lv2limiter::activate()
{
    lilv_instance_activate(_inst);
    _active = true;
}

void Lv2limiter::deactivate()
{
    lilv_instance_deactivate(_inst);
    _active = false;
}

void Lv2limiter::connect_notify(uint32_t capacity)
{
    // Room for the atom header and the body, rounded up to whole 8-byte words: a capacity of 100
    // gives (8 + 100 + 7) / 8 = 14 words, 112 bytes for the 108 needed. The assign may move the
    // buffer, so the port is connected again after it.
    _notify.assign((sizeof(LV2_Atom) + capacity + 7) / 8, 0);
    _notify_capacity = capacity;
    lilv_instance_connect_port(_inst, index("notify"), capacity ? _notify.data() : nullptr);
}

const LV2_Atom_Sequence *Lv2limiter::notify() const
{
    return reinterpret_cast<const LV2_Atom_Sequence *>(_notify.data());
}

void Lv2limiter::run(int frames)
{
    // The host offers the whole buffer to each run: the atom's size is its
    // room, and a type the plugin must overwrite.
    if (_notify_capacity) {
        LV2_Atom *a = reinterpret_cast<LV2_Atom *>(_notify.data());
        a->size = _notify_capacity;
        a->type = 0;
    }
    lilv_instance_run(_inst, (uint32_t) frames);
}

}  // namespace vt
