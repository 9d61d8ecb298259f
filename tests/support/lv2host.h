// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// A host for the limiter plugins through lilv, as a plugin host does it:
// a world that sees only the bundle of this build, plugins found by URI and
// ports connected by symbol.
#ifndef VOMRA_TESTS_SUPPORT_LV2HOST_H
#define VOMRA_TESTS_SUPPORT_LV2HOST_H

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <memory>
#include <string>
#include <vector>

namespace vt {

// The build tree's LV2_PATH, which holds vomra-tarn.lv2 and nothing else.
std::string lv2_path();
// The sample-peak plugin, or the true-peak one with the same ports.
std::string limiter_uri(int channels, bool true_peak = false);

// A host's URID map: URIs numbered from 1 in the order first asked for.
class UridMap
{
public:
    UridMap();
    LV2_URID map(const char *uri);
    // The feature to hand a plugin or a UI.
    const LV2_Feature *feature() const { return &_feature; }

private:
    static LV2_URID map_cb(LV2_URID_Map_Handle h, const char *uri);
    std::vector<std::string> _uris;
    LV2_URID_Map _map;
    LV2_Feature _feature;
};

class Lv2world
{
public:
    Lv2world();
    ~Lv2world();
    // Null when the world does not have it.
    const LilvPlugin *plugin(const std::string &uri) const;
    LilvWorld *world() const { return _world; }

private:
    LilvWorld *_world;
};

// One instance of a limiter plugin with its control ports connected to the
// members below. Audio ports are connected by the caller (connect_audio),
// or to the instance's own buffers of `max_block` frames.
class Lv2limiter
{
public:
    Lv2limiter(const Lv2world &w, int channels, double rate, int max_block = 0,
               bool true_peak = false);
    ~Lv2limiter();
    bool ok() const { return _inst != nullptr; }
    int channels() const { return _channels; }

    void activate();
    void deactivate();
    void run(int frames);
    // Channel c, counted from 0: in_(c+1) and out_(c+1); in may equal out.
    void connect_audio(int c, const float *in, float *out);
    // The instance's own buffers.
    std::vector<std::vector<float>> in, out;

    float input = 0.0f, threshold = 0.0f, release = 10.0f;  // dB, dB, ms
    float auto_release = 0.0f;                               // the port "auto", toggled
    float reduction = -1.0f, latency = -1.0f;               // written by the plugin

    // Connects the meter port "notify" to a buffer of the instance's own of
    // `capacity` bytes (0: leaves it unconnected), offered anew to every run.
    void connect_notify(uint32_t capacity);
    // What the last run wrote there.
    const LV2_Atom_Sequence *notify() const;
    // The host's map, which the plugin was given.
    UridMap &urids() { return *_urids; }

private:
    uint32_t index(const char *symbol) const;

    LilvWorld *_world;
    const LilvPlugin *_plugin;
    std::unique_ptr<UridMap> _urids;
    std::vector<uint64_t> _notify;   // 8-byte aligned, as atoms are
    uint32_t _notify_capacity = 0;
    LilvInstance *_inst = nullptr;
    int _channels;
    // Looked up once: tests connect the ports anew for every block.
    std::vector<uint32_t> _in_ports, _out_ports;
    bool _active = false;
};

}  // namespace vt

#endif
