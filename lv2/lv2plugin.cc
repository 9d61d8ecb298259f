// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The limiter as LV2 plugins for 1, 2, 6 and 8 channels, each in a
// sample-peak and a true-peak version: the same input-gain ramp and the same
// engine as the JACK program, on the host's buffers. The two versions are
// separate plugins, so that a host never sees the latency change under it.
// The port indices mirror limiter.ttl.in.

#include <lv2/core/lv2.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "engine/gainramp.h"
#include "engine/tarnex.h"
#include "lv2/metertake.h"

namespace {

enum Port : uint32_t {
    PORT_INPUT = 0,      // input gain, dB
    PORT_THRESHOLD = 1,  // dB
    PORT_RELEASE = 2,    // ms
    PORT_REDUCTION = 3,  // out: largest gain reduction of the last run, dB
    PORT_LATENCY = 4,    // out: look-ahead delay, frames
    PORT_AUDIO = 5,      // in_1 .. in_N, then out_1 .. out_N
    // After the audio ports, notify: the meter takes for the plugin's
    // window; then auto, the automatic release (toggled). Each came last,
    // so that the ports before it keep their indices.
};

// A control's range and its value before a host sets it.
struct Range
{
    float lo, hi, def;
};
constexpr Range INPUT_DB = {-10.0f, 30.0f, 0.0f};
constexpr Range THRESHOLD_DB = {-10.0f, 0.0f, 0.0f};
constexpr Range RELEASE_MS = {1.0f, 1000.0f, 10.0f};

// What a control port holds, clamped to its range; a NaN (or a port the
// host never connected) leaves the previous value.
float control(const float *port, const Range &r, float previous)
{
    if (!port) return previous;
    const float v = *port;
    if (v != v) return previous;
    return v < r.lo ? r.lo : v > r.hi ? r.hi : v;
}

// A toggled port is on above 0, as LV2 has it.
bool toggle(const float *port, bool previous)
{
    if (!port) return previous;
    const float v = *port;
    if (v != v) return previous;
    return v > 0.0f;
}

class Lv2limiter
{
public:
    enum { MAX_CHANNELS = 8 };

    Lv2limiter(int channels, double rate, bool true_peak, const LV2_Feature *const *features);
    void connect(uint32_t port, void *data);
    void activate();
    void run(uint32_t frames);

private:
    void follow_controls();
    void write_reduction(metertake::Take &take);
    void post_take(const metertake::Take *take);

    const int channels;
    const uint32_t rate;
    const bool true_peak;
    const float *in[MAX_CHANNELS];
    float *out[MAX_CHANNELS];
    const float *input_port;
    const float *threshold_port;
    const float *release_port;
    float *reduction_port;
    float *latency_port;
    LV2_Atom_Sequence *notify_port;
    const float *auto_port;
    metertake::Urids urids;
    bool have_urids;     // without the host's URID map, notify stays silent
    float input_db;      // the control values in use
    float threshold_db;
    float release_ms;
    bool auto_release;
    bool fresh;          // no run since activation: the gain starts where it is set
    float reduction;     // dB, of the last run that had frames
    Gainramp ramp;
    Tarnex engine;
};

Lv2limiter::Lv2limiter(int nchan, double host_rate, bool tp, const LV2_Feature *const *features)
    : channels(nchan), rate((uint32_t) host_rate), true_peak(tp), in{}, out{}, input_port(nullptr),
      threshold_port(nullptr), release_port(nullptr), reduction_port(nullptr),
      latency_port(nullptr), notify_port(nullptr), auto_port(nullptr), have_urids(false),
      input_db(INPUT_DB.def), threshold_db(THRESHOLD_DB.def), release_ms(RELEASE_MS.def),
      auto_release(false), fresh(true), reduction(0.0f)
{
    have_urids = metertake::map_urids(features, urids);
    activate();
}

void Lv2limiter::connect(uint32_t port, void *data)
{
    float *p = static_cast<float *>(data);
    switch (port) {
    case PORT_INPUT: input_port = p; return;
    case PORT_THRESHOLD: threshold_port = p; return;
    case PORT_RELEASE: release_port = p; return;
    case PORT_REDUCTION: reduction_port = p; return;
    case PORT_LATENCY: latency_port = p; return;
    }
    if (port < PORT_AUDIO) return;
    const uint32_t i = port - PORT_AUDIO;
    if (i < (uint32_t) channels) in[i] = p;
    else if (i < 2u * channels) out[i - channels] = p;
    else if (i == 2u * channels) notify_port = static_cast<LV2_Atom_Sequence *>(data);
    else if (i == 2u * channels + 1) auto_port = p;
}

// A fresh limiter: empty delay lines, no gain reduction, as the program
// starts. The controls in use stay, so nothing is lost between a host's
// deactivate and activate.
void Lv2limiter::activate()
{
    engine.setup(channels, (float) rate, threshold_db, release_ms / 1000.0f, true_peak);
    ramp.setup(rate);
    fresh = true;
    reduction = 0.0f;
}

void Lv2limiter::follow_controls()
{
    const float t = control(threshold_port, THRESHOLD_DB, threshold_db);
    if (t != threshold_db) engine.set_limit_db(threshold_db = t);
    const float r = control(release_port, RELEASE_MS, release_ms);
    if (r != release_ms) engine.set_recovery((release_ms = r) / 1000.0f);
    const bool a = toggle(auto_port, auto_release);
    if (a != auto_release) engine.set_auto_release(auto_release = a);
    const float g = control(input_port, INPUT_DB, input_db);
    // After activation the gain starts at the value set, as a session
    // reopened at +12 dB expects; every later change ramps over 1/30 s.
    if (fresh) ramp.reset(Gainramp::factor(g));
    else if (g != input_db) ramp.set_gain_db(g);
    input_db = g;
    fresh = false;
}

// The meter's lowest gain since the last run, in dB of reduction. Taking
// it restarts the meter's range for the next run.
void Lv2limiter::write_reduction(metertake::Take &take)
{
    engine.take_meter(take.peak, take.gmax, take.gmin);
    const float db = take.gmin > 0.0f ? -20.0f * log10f(take.gmin) : 1000.0f;
    reduction = db > 0.0f ? db : 0.0f;
}

// A run without frames took nothing and posts an empty sequence.
void Lv2limiter::post_take(const metertake::Take *take)
{
    if (notify_port && have_urids) metertake::post(notify_port, urids, take);
}

void Lv2limiter::run(uint32_t frames)
{
    if (latency_port) *latency_port = (float) engine.delay_len;
    follow_controls();
    bool connected = true;
    for (int c = 0; c < channels; c++) connected = connected && in[c] && out[c];
    metertake::Take take;
    const metertake::Take *taken = nullptr;
    if (frames > 0 && connected) {
        const float *src[MAX_CHANNELS];
        float *dst[MAX_CHANNELS];
        for (int c = 0; c < channels; c++) {
            src[c] = in[c];
            dst[c] = out[c];
        }
        // In place on the outputs: input x gain, then the limiter, cut into
        // chunks wherever a gain ramp ends, as the JACK client does.
        int remaining = (int) frames;
        while (remaining > 0) {
            const int k = ramp.next_chunk(remaining);
            ramp.apply(src, dst, channels, k);
            engine.run(k, dst);
            for (int c = 0; c < channels; c++) {
                src[c] += k;
                dst[c] += k;
            }
            remaining -= k;
        }
        write_reduction(take);
        taken = &take;
    }
    if (reduction_port) *reduction_port = reduction;
    post_take(taken);
}

template <int N, bool TP>
LV2_Handle instantiate(const LV2_Descriptor *, double rate, const char *,
                       const LV2_Feature *const *features)
{
    // Below 8000 Hz the limiter's filters step past their targets, as the
    // program refuses such servers; a rate that is no number is refused too.
    if (!(rate >= 8000.0 && rate <= 4294967295.0)) return nullptr;
    try {
        return new Lv2limiter(N, rate, TP, features);
    } catch (...) {
        // No exception may cross into a C host.
        return nullptr;
    }
}

void connect_port(LV2_Handle h, uint32_t port, void *data)
{
    static_cast<Lv2limiter *>(h)->connect(port, data);
}

void activate(LV2_Handle h)
{
    static_cast<Lv2limiter *>(h)->activate();
}

void run(LV2_Handle h, uint32_t frames)
{
    static_cast<Lv2limiter *>(h)->run(frames);
}

void cleanup(LV2_Handle h)
{
    delete static_cast<Lv2limiter *>(h);
}

const void *extension_data(const char *)
{
    return nullptr;
}

#define LIMITER(n, kind, tp)                                                                \
    {                                                                                       \
        "urn:vomra-tarn:limiter-" kind #n, instantiate<n, tp>, connect_port, activate, run, \
            nullptr, cleanup, extension_data                                                \
    }
const LV2_Descriptor descriptors[] = {
    LIMITER(1, "", false),    LIMITER(2, "", false),    LIMITER(6, "", false),
    LIMITER(8, "", false),    LIMITER(1, "tp-", true),  LIMITER(2, "tp-", true),
    LIMITER(6, "tp-", true),  LIMITER(8, "tp-", true),
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : nullptr;
}
