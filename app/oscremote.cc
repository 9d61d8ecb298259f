// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/oscremote.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "platform/outside.h"

namespace {

// The controls by knob index, with the factor from the knob's unit to the
// unit of the message (the release travels in ms).
struct ControlPath
{
    const char *path;
    double unit;
};
const ControlPath control_paths[N_KNOBS] = {
    {"/vomra-tarn/input", 1.0},
    {"/vomra-tarn/threshold", 1.0},
    {"/vomra-tarn/release", 1000.0},
};

// OSC packs its arguments on 4-byte boundaries, under lo_arg's alignment:
// they are read as bytes, not through the union.
float float_arg(lo_arg *a)
{
    float f;
    memcpy(&f, a, sizeof f);
    return f;
}

int32_t int_arg(lo_arg *a)
{
    int32_t i;
    memcpy(&i, a, sizeof i);
    return i;
}

}  // namespace

MeterDb meter_db(float peak, float gmax, float gmin)
{
    // The window's own sums: its bar is 200 log10 of the peak plus a hair,
    // its history 200 log10 of the gains, in tenths of a dB.
    return {20.0f * log10f(peak + 0.000001f), 0.0f - 20.0f * log10f(gmin),
            0.0f - 20.0f * log10f(gmax)};
}

OscRemote::OscRemote(Controls &c, OscOut &o, int frames)
    : controls(c), out(o), latency(frames)
{
    controls.add_listener(this);
}

OscRemote::~OscRemote()
{
    controls.remove_listener(this);
}

void OscRemote::handle(double now_ms, const OscAddress &from, const char *path, const char *types,
                       lo_arg **argv, int)
{
    if (set_control(now_ms, from, path, types, argv)) return;
    if (!strcmp(path, "/vomra-tarn/get") && !*types) {
        send_values(from);
        return;
    }
    if (!strcmp(path, "/vomra-tarn/subscribe")) {
        subscribe(now_ms, from, types, argv);
        return;
    }
    if (!strcmp(path, "/vomra-tarn/unsubscribe") && !*types) {
        unsubscribe(from);
        return;
    }
    ignore(now_ms, "Ignoring the OSC message \"" + printable(path) + "\" ," + printable(types, 8) +
                       " from " + from.text());
}

// A float in the message's unit, as a knob turn would take it: on the
// knob's steps, the ends for what lies beyond them. A value that is no
// number turns nothing.
bool OscRemote::set_control(double now_ms, const OscAddress &from, const char *path,
                            const char *types, lo_arg **argv)
{
    for (int k = 0; k < N_KNOBS; k++) {
        if (strcmp(path, control_paths[k].path) || strcmp(types, "f")) continue;
        float v = float_arg(argv[0]);
        if (isnan(v))
            ignore(now_ms, std::string("Ignoring the OSC message \"") + path + "\" from " +
                               from.text() + ": its value is no number");
        else
            controls.set(k, v / control_paths[k].unit);
        return true;
    }
    return false;
}

void OscRemote::ignore(double now_ms, const std::string &why)
{
    notice.say(now_ms, why);
}

void OscRemote::send_control(const OscAddress &to, int k, double v)
{
    lo_message m = lo_message_new();
    lo_message_add_float(m, (float) (v * control_paths[k].unit));
    out.send(to, control_paths[k].path, m);
    lo_message_free(m);
}

void OscRemote::send_values(const OscAddress &to)
{
    for (int k = 0; k < N_KNOBS; k++) send_control(to, k, controls.value(k));
    const struct {
        const char *path;
        int value;
    } facts[] = {{"/vomra-tarn/truePeak", controls.link()->true_peak() ? 1 : 0},
                 {"/vomra-tarn/autoRelease", controls.link()->auto_release() ? 1 : 0},
                 {"/vomra-tarn/latency", latency}};
    for (const auto &f : facts) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, f.value);
        out.send(to, f.path, m);
        lo_message_free(m);
    }
}

// Seconds from 1 on, at most an hour; without them, the default. A
// subscriber who asks again gets the new time from now.
void OscRemote::subscribe(double now_ms, const OscAddress &from, const char *types, lo_arg **argv)
{
    int seconds = DEFAULT_SECONDS;
    if (!strcmp(types, "i")) {
        seconds = std::min<int32_t>(int_arg(argv[0]), MAX_SECONDS);
    } else if (*types) {
        seconds = 0;
    }
    if (seconds < 1) {
        ignore(now_ms, "Ignoring the OSC message \"/vomra-tarn/subscribe\" ," + printable(types, 8) +
                           " from " + from.text() + ": it asks for no time");
        return;
    }
    const double until = now_ms + seconds * 1000.0;
    for (Subscriber &s : subs) {
        if (s.peer == from) {
            s.until_ms = until;
            return;
        }
    }
    if (subs.size() >= MAX_SUBSCRIBERS) {
        ignore(now_ms, "Ignoring a subscription from " + from.text() + ": " +
                           std::to_string((int) MAX_SUBSCRIBERS) + " subscribers already");
        return;
    }
    subs.push_back({from, until});
}

void OscRemote::unsubscribe(const OscAddress &from)
{
    subs.erase(std::remove_if(subs.begin(), subs.end(),
                              [&](const Subscriber &s) { return s.peer == from; }),
               subs.end());
}

void OscRemote::tick(double now_ms, float peak, float gmax, float gmin)
{
    subs.erase(std::remove_if(subs.begin(), subs.end(),
                              [&](const Subscriber &s) { return s.until_ms <= now_ms; }),
               subs.end());
    if (subs.empty()) return;
    const MeterDb db = meter_db(peak, gmax, gmin);
    lo_message m = lo_message_new();
    lo_message_add_float(m, db.peak);
    lo_message_add_float(m, db.largest);
    lo_message_add_float(m, db.smallest);
    for (const Subscriber &s : subs) out.send(s.peer, "/vomra-tarn/meter", m);
    lo_message_free(m);
}

void OscRemote::on_control(int k, double v)
{
    for (const Subscriber &s : subs) send_control(s.peer, k, v);
}
