// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The program's window as the X11 UI of every limiter plugin: the same
// main window, knobs and meter, built inside the host's window and run
// from the host's idle calls. Each instance has an X connection, pictures
// and knobs of its own, so any number of them live in one host and come
// and go in any order.

#include <lv2/atom/atom.h>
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

private:
    PluginWindow() = default;

    X_display *disp = nullptr;
    X_rootwin *root = nullptr;
    X_foreignwin *parent = nullptr;
    Resources res;
    bool res_loaded = false;
    PortLink *link = nullptr;   // owned by win
    Mainwin *win = nullptr;
    metertake::Urids urids;
    LV2_URID event_transfer = 0;
    uint32_t auto_index = 0;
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
    std::string dir = VOMRA_UI_PICTURES;
    if (dir[0] != '/') {
        dir = bundle ? bundle : ".";
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        dir += "/" VOMRA_UI_PICTURES;
    }
    w->res_loaded = true;
    if (!load_resources(w->res, w->disp, DEFAULT_VALUE_FONT, dir.c_str())) {
        delete w;
        return nullptr;
    }
    w->root = new X_rootwin(w->disp);
    w->parent = new X_foreignwin(w->disp, (Window) (uintptr_t) parent_id);
    // The true-peak plugins are the limiter-tp-N ones.
    const bool tp = plugin && strstr(plugin, ":limiter-tp-");
    w->link = new PortLink(write, controller, tp);
    w->auto_index = auto_port(plugin);
    w->win = new Mainwin(w->parent, &w->res, w->link, 0, 0, "vomra-tarn", "Vomra-tarn");
    if (auto *resize = static_cast<const LV2UI_Resize *>(feature(features, LV2_UI__resize)))
        resize->ui_resize(resize->handle, 640, 75);
    *widget = (LV2UI_Widget) (uintptr_t) w->win->win();
    XFlush(w->disp->dpy());
    return w;
}

PluginWindow::~PluginWindow()
{
    // The main window first: its knobs draw with the resources.
    delete win;
    if (res_loaded) free_resources(res, disp);
    delete parent;
    delete root;
    delete disp;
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
        win->knob((int) port)->assign_value(v);
        win->show_value((int) port);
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

const void *extension_data(const char *uri)
{
    if (!strcmp(uri, LV2_UI__idleInterface)) return &idle_interface;
    return nullptr;
}

const LV2UI_Descriptor descriptor = {"urn:vomra-tarn:ui", instantiate, cleanup, port_event,
                                     extension_data};

}  // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor *lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
