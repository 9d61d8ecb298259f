// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The program's window as the X11 UI of every limiter plugin: the same
// main window, knobs and meter, built inside the host's window and run
// from the host's idle calls. Each instance has an X connection, pictures
// and knobs of its own, so any number of them live in one host and come
// and go in any order.

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "gui/limiterlink.h"
#include "gui/mainwin.h"
#include "gui/resources.h"
#include "gui/scale.h"
#include "lv2/metertake.h"
#include "platform/brenix.h"

namespace {

// The control ports, numbered as in lv2plugin.cc, are the knobs' indices.
enum : uint32_t { PORT_INPUT = KNOB_INPUT, PORT_THRESHOLD = KNOB_THRESHOLD,
                  PORT_RELEASE = KNOB_RELEASE };

// The automatic release's port comes after the audio ports and notify:
// 6 + 2 N for the N-channel plugins, "urn:vomra-tarn:limiter-N" and
// "urn:vomra-tarn:limiter-tp-N". 0, which is no toggle, for any other.
uint32_t auto_port(const char *plugin)
{
    const char *dash = plugin ? strrchr(plugin, '-') : nullptr;
    const int n = dash ? atoi(dash + 1) : 0;
    return n > 0 ? 6u + 2u * (uint32_t) n : 0u;
}

// The knobs write the plugin's control ports through the host; the meter
// takes that arrive between two of the window's updates are folded into
// one: the highest peak and the widest range of gain.
class PortLink : public LimiterLink
{
public:
    PortLink(LV2UI_Write_Function write, LV2UI_Controller controller, bool true_peak)
        : write(write), controller(controller), tp(true_peak)
    {
    }

    const char *title() const override { return "vomra-tarn"; }
    JclientSettings start_settings() const override { return JclientSettings(); }
    bool true_peak() const override { return tp; }
    bool auto_release() const override { return autorel; }
    void set_gain_db(float db) override { send(PORT_INPUT, db); }
    void set_limit_db(float db) override { send(PORT_THRESHOLD, db); }
    // The port is in ms.
    void set_recovery(float s) override { send(PORT_RELEASE, s * 1000.0f); }

    bool take_meter(float &peak, float &gmax, float &gmin) override
    {
        if (!pending) return false;
        peak = folded.peak;
        gmax = folded.gmax;
        gmin = folded.gmin;
        pending = false;
        return true;
    }

    // The host's value of the automatic release's port.
    void set_auto_release(bool on) { autorel = on; }

    void add_take(const metertake::Take &t)
    {
        if (!pending) {
            folded = t;
        } else {
            folded.peak = std::max(folded.peak, t.peak);
            folded.gmax = std::max(folded.gmax, t.gmax);
            folded.gmin = std::min(folded.gmin, t.gmin);
        }
        pending = true;
    }

private:
    void send(uint32_t port, float v) { write(controller, port, sizeof v, 0, &v); }

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    bool tp;
    bool autorel = false;
    metertake::Take folded = {0.0f, 1.0f, 1.0f};
    bool pending = false;
};

const void *feature(const LV2_Feature *const *features, const char *uri)
{
    for (int i = 0; features && features[i]; i++)
        if (!strcmp(features[i]->URI, uri)) return features[i]->data;
    return nullptr;
}

// The scale a host's options ask for (ui:scaleFactor), 0 for none.
double scale_option(const LV2_Options_Option *options, LV2_URID scale_factor, LV2_URID float_type)
{
    for (const LV2_Options_Option *o = options; o && o->key; o++)
        if (o->key == scale_factor && o->type == float_type && o->size == sizeof(float) && o->value)
            return host_scale(*static_cast<const float *>(o->value));
    return 0;
}

class PluginWindow
{
public:
    // Null, after one line on stderr, when the window cannot be built.
    static PluginWindow *create(const char *plugin, const char *bundle, LV2UI_Write_Function write,
                                LV2UI_Controller controller, LV2UI_Widget *widget,
                                const LV2_Feature *const *features);
    ~PluginWindow();

    int idle();
    void port_event(uint32_t port, uint32_t size, uint32_t format, const void *buffer);
    // The options interface: a new ui:scaleFactor redraws the window at
    // that scale.
    uint32_t get_options(LV2_Options_Option *options);
    uint32_t set_options(const LV2_Options_Option *options);

private:
    PluginWindow() = default;
    // Draws the window at scale s from now on; keeps the scale it has when
    // the pictures for s cannot be loaded.
    void rescale(double s);
    void tell_size();

    X_display *disp = nullptr;
    X_rootwin *root = nullptr;
    X_foreignwin *parent = nullptr;
    std::string pictures;
    Resources *res = nullptr;
    PortLink *link = nullptr;   // owned by win
    Mainwin *win = nullptr;
    const LV2UI_Resize *resize = nullptr;
    metertake::Urids urids;
    LV2_URID event_transfer = 0;
    uint32_t auto_index = 0;
    LV2_URID scale_factor = 0, float_type = 0;
    double scale = 1.0;
    float scale_value = 1.0f;   // what get_options tells
};

PluginWindow *PluginWindow::create(const char *plugin, const char *bundle,
                                   LV2UI_Write_Function write,
                                   LV2UI_Controller controller, LV2UI_Widget *widget,
                                   const LV2_Feature *const *features)
{
    const void *parent_id = feature(features, LV2_UI__parent);
    const LV2_URID_Map *map = static_cast<const LV2_URID_Map *>(feature(features, LV2_URID__map));
    if (!parent_id || !map) {
        fprintf(stderr, "vomra-tarn: the host offers no parent window or no URID map.\n");
        return nullptr;
    }
    PluginWindow *w = new PluginWindow();
    metertake::map_urids(features, w->urids);
    w->event_transfer = map->map(map->handle, LV2_ATOM__eventTransfer);
    w->scale_factor = map->map(map->handle, LV2_UI__scaleFactor);
    w->float_type = map->map(map->handle, LV2_ATOM__Float);
    // A connection of its own: the host's may belong to another toolkit
    // and another thread.
    w->disp = new X_display(nullptr, X_display::Guest());
    if (!w->disp->dpy()) {
        fprintf(stderr, "vomra-tarn: can't open the display.\n");
        delete w;
        return nullptr;
    }
    // The program's pictures, where they are installed relative to the
    // bundle (or at a path of their own); the loader reports each one it
    // cannot load.
    std::string &dir = w->pictures;
    dir = VOMRA_UI_PICTURES;
    if (dir[0] != '/') {
        dir = bundle ? bundle : ".";
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        dir += "/" VOMRA_UI_PICTURES;
    }
    // The scale the host asks for, else the density of its screen as the
    // desktop put it in the server's resources.
    auto options = static_cast<const LV2_Options_Option *>(feature(features, LV2_OPTIONS__options));
    double scale = scale_option(options, w->scale_factor, w->float_type);
    char dpi[64];
    if (!scale && w->disp->server_resource("Xft.dpi", "Xft.Dpi", dpi, sizeof(dpi)))
        scale = scale_for_dpi(dpi);
    w->scale = scale ? scale : 1.0;
    w->res = new Resources();
    if (!load_resources(*w->res, w->disp, DEFAULT_VALUE_FONT, dir.c_str(), w->scale)) {
        delete w;
        return nullptr;
    }
    w->root = new X_rootwin(w->disp);
    w->parent = new X_foreignwin(w->disp, (Window) (uintptr_t) parent_id);
    // The true-peak plugins are the limiter-tp-N ones.
    const bool tp = plugin && strstr(plugin, ":limiter-tp-");
    w->link = new PortLink(write, controller, tp);
    w->auto_index = auto_port(plugin);
    w->win = new Mainwin(w->parent, w->res, w->link, 0, 0, "vomra-tarn", "Vomra-tarn");
    w->resize = static_cast<const LV2UI_Resize *>(feature(features, LV2_UI__resize));
    w->tell_size();
    *widget = (LV2UI_Widget) (uintptr_t) w->win->win();
    XFlush(w->disp->dpy());
    return w;
}

PluginWindow::~PluginWindow()
{
    // The main window first: its knobs draw with the resources.
    delete win;
    if (res) free_resources(*res, disp);
    delete res;
    delete parent;
    delete root;
    delete disp;
}

void PluginWindow::tell_size()
{
    if (resize) resize->ui_resize(resize->handle, res->layout.width, res->layout.height);
}

void PluginWindow::rescale(double s)
{
    if (s == scale) return;
    Resources *next = new Resources();
    if (!load_resources(*next, disp, DEFAULT_VALUE_FONT, pictures.c_str(), s)) {
        fprintf(stderr, "vomra-tarn: staying at scale %g.\n", scale);
        free_resources(*next, disp);
        delete next;
        return;
    }
    win->rescale(next);
    free_resources(*res, disp);
    delete res;
    res = next;
    scale = s;
    tell_size();
    XFlush(disp->dpy());
}

uint32_t PluginWindow::get_options(LV2_Options_Option *options)
{
    uint32_t status = LV2_OPTIONS_SUCCESS;
    for (LV2_Options_Option *o = options; o && o->key; o++) {
        if (o->key == scale_factor) {
            scale_value = (float) scale;
            o->type = float_type;
            o->size = sizeof(float);
            o->value = &scale_value;
        } else {
            status |= LV2_OPTIONS_ERR_UNKNOWN;
        }
    }
    return status;
}

uint32_t PluginWindow::set_options(const LV2_Options_Option *options)
{
    for (const LV2_Options_Option *o = options; o && o->key; o++) {
        if (o->key != scale_factor) continue;
        double s = scale_option(o, scale_factor, float_type);
        if (!s) return LV2_OPTIONS_ERR_BAD_VALUE;
        rescale(s);
    }
    return LV2_OPTIONS_SUCCESS;
}

// One step of the window's loop: its X events, then the meter updates that
// are due, at the program's 50 ms.
int PluginWindow::idle()
{
    root->handle_event();
    while (win->idle_step() != ITC_ctrl::EV_NONE) {
    }
    XFlush(disp->dpy());
    return 0;
}

// Control values from the host move the knobs without writing them back,
// and the automatic release shows in the release's value; meter takes wait
// for the next update.
void PluginWindow::port_event(uint32_t port, uint32_t size, uint32_t format, const void *buffer)
{
    if (format == 0 && size == sizeof(float) && port <= PORT_RELEASE) {
        float v = *static_cast<const float *>(buffer);
        if (port == PORT_RELEASE) v /= 1000.0f;
        win->controls().assign((int) port, v);
    } else if (format == 0 && size == sizeof(float) && auto_index && port == auto_index) {
        const float v = *static_cast<const float *>(buffer);
        link->set_auto_release(v > 0.0f);
        win->show_value(KNOB_RELEASE);
    } else if (format == event_transfer && event_transfer && size >= sizeof(LV2_Atom)) {
        const LV2_Atom *a = static_cast<const LV2_Atom *>(buffer);
        metertake::Take t;
        if (sizeof(LV2_Atom) + a->size <= size && metertake::read(a, urids, t)) link->add_take(t);
    }
}

LV2UI_Handle instantiate(const LV2UI_Descriptor *, const char *plugin_uri, const char *bundle_path,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget *widget, const LV2_Feature *const *features)
{
    try {
        return PluginWindow::create(plugin_uri, bundle_path, write, controller, widget, features);
    } catch (...) {
        // No exception may cross into a C host.
        return nullptr;
    }
}

void cleanup(LV2UI_Handle h)
{
    delete static_cast<PluginWindow *>(h);
}

void port_event(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format,
                const void *buffer)
{
    static_cast<PluginWindow *>(h)->port_event(port, size, format, buffer);
}

int idle(LV2UI_Handle h)
{
    return static_cast<PluginWindow *>(h)->idle();
}

const LV2UI_Idle_Interface idle_interface = {idle};

uint32_t get_options(LV2_Handle h, LV2_Options_Option *options)
{
    return static_cast<PluginWindow *>(h)->get_options(options);
}

uint32_t set_options(LV2_Handle h, const LV2_Options_Option *options)
{
    try {
        return static_cast<PluginWindow *>(h)->set_options(options);
    } catch (...) {
        return LV2_OPTIONS_ERR_UNKNOWN;
    }
}

const LV2_Options_Interface options_interface = {get_options, set_options};

const void *extension_data(const char *uri)
{
    if (!strcmp(uri, LV2_UI__idleInterface)) return &idle_interface;
    if (!strcmp(uri, LV2_OPTIONS__interface)) return &options_interface;
    return nullptr;
}

const LV2UI_Descriptor descriptor = {"urn:vomra-tarn:ui", instantiate, cleanup, port_event,
                                     extension_data};

}  // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor *lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
