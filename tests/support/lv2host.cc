// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
#include "tests/support/lv2host.h"

#include <stdexcept>

namespace vt {

std::string lv2_path()
{
    return VT_LV2_PATH;
}

std::string limiter_uri(int channels, bool true_peak)
{
    return std::string("urn:vomra-tarn:limiter-") + (true_peak ? "tp-" : "") +
           std::to_string(channels);
}

Lv2world::Lv2world() : _world(lilv_world_new())
{
    // Only this build's bundle, whatever the machine has installed.
    LilvNode *path = lilv_new_string(_world, lv2_path().c_str());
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
      _channels(channels)
{
    if (!_plugin) throw std::runtime_error("no plugin " + limiter_uri(channels, true_peak));
    _inst = lilv_plugin_instantiate(_plugin, rate, nullptr);
    if (!_inst) return;
    struct
    {
        const char *symbol;
        float *value;
    } controls[] = {{"input", &input},         {"threshold", &threshold}, {"release", &release},
                    {"reduction", &reduction}, {"latency", &latency}};
    for (auto &c : controls) lilv_instance_connect_port(_inst, index(c.symbol), c.value);
    for (int c = 0; c < channels; c++) {
        const std::string n = std::to_string(c + 1);
        _in_ports.push_back(index(("in_" + n).c_str()));
        _out_ports.push_back(index(("out_" + n).c_str()));
    }
    for (int c = 0; c < channels; c++) connect_audio(c, in[c].data(), out[c].data());
}

Lv2limiter::~Lv2limiter()
{
    if (!_inst) return;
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

void Lv2limiter::run(int frames)
{
    lilv_instance_run(_inst, (uint32_t) frames);
}

}  // namespace vt
