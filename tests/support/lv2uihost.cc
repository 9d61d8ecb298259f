// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
#include "tests/support/lv2uihost.h"

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <string.h>

#include <stdexcept>

#include "lv2/metertake.h"

namespace vt {

namespace {

// Finds a plugin's UI through lilv, loads its shared object and runs it in an X window of the
// host's own. The constructor goes from the bundle's data to the descriptor, then makes the parent
// window and the features, and instantiates the UI last. Control values and meter takes go in
// through port_event; port writes and resize requests come back through static callbacks that get
// the Lv2ui as their handle. The UI is given pointers to this object and its members, so it must
// stay in place while the UI lives, and the caller's display must outlive it.
std::string node_path(const LilvNode *n, bool dir)
{
    char *p = lilv_file_uri_parse(lilv_node_as_uri(n), nullptr);
    std::string s = p ? p : "";
    lilv_free(p);
    // An empty path stays empty instead of turning into the root directory.
    if (dir && !s.empty() && s.back() != '/') s += '/';
    return s;
}

}  // namespace

Lv2uiInfo find_ui(const Lv2world &w, const std::string &plugin_uri)
{
    Lv2uiInfo info;
    const LilvPlugin *p = w.plugin(plugin_uri);
    if (!p) return info;
    LilvUIs *uis = lilv_plugin_get_uis(p);
    LilvNode *x11 = lilv_new_uri(w.world(), LV2_UI__X11UI);
    LILV_FOREACH(uis, i, uis)
    {
        const LilvUI *ui = lilv_uis_get(uis, i);
        // The strings are copied because the UI list that owns the nodes is freed below. The break
        // keeps the first UI listed.
        info.uri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        info.binary = node_path(lilv_ui_get_binary_uri(ui), false);
        info.bundle = node_path(lilv_ui_get_bundle_uri(ui), true);
        info.x11 = lilv_ui_is_a(ui, x11);
        break;
    }
    lilv_node_free(x11);
    lilv_uis_free(uis);
    return info;
}

Lv2ui::Lv2ui(const Lv2world &w, Display *d, const std::string &plugin_uri, int x, int y,
             const std::string &bundle, float scale_factor)
    : _dpy(d), _scale_factor(scale_factor)
{
    Lv2uiInfo info = find_ui(w, plugin_uri);
    // An empty binary covers both an unknown plugin and one without a UI, so the plugin looked up
    // next is not null.
    if (info.binary.empty()) throw std::runtime_error("no UI for " + plugin_uri);
    const LilvPlugin *p = w.plugin(plugin_uri);
    LilvNode *sym = lilv_new_string(w.world(), "notify");
    _notify_index = lilv_port_get_index(p, lilv_plugin_get_port_by_symbol(p, sym));
    lilv_node_free(sym);

    // Each instance opens the object as a host does; the loader shares it.
    _lib = dlopen(info.binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_lib) throw std::runtime_error(dlerror());
    auto get = (LV2UI_DescriptorFunction) dlsym(_lib, "lv2ui_descriptor");
    // Ends at the matching URI or at the null that follows the last descriptor; without the entry
    // point _desc keeps its initial null. Both failures reach the throw below.
    for (uint32_t i = 0; get && (_desc = get(i)); i++)
        if (info.uri == _desc->URI) break;
    if (!_desc) throw std::runtime_error("no descriptor " + info.uri);

    _parent = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 640, 75, 0, 0, 0);
    XMapWindow(d, _parent);
    // The server must know the window before the UI gets its id: a UI with a connection of its own
    // could otherwise name it too early.
    XSync(d, False);
    _resize = {this, resize_cb};
    LV2_Feature parent = {LV2_UI__parent, (void *) (uintptr_t) _parent};
    LV2_Feature resize = {LV2_UI__resize, &_resize};
    // The options a host passes: here the scale factor alone.
    _options[0] = {LV2_OPTIONS_INSTANCE, 0, _urids.map(LV2_UI__scaleFactor), sizeof(float),
                   _urids.map(LV2_ATOM__Float), &_scale_factor};
    // The second element of _options stays all zero and ends the list.
    _options_feature = {LV2_OPTIONS__options, _options};
    // Without a scale factor the fourth entry is null and ends the list there.
    const LV2_Feature *features[] = {&parent, _urids.feature(), &resize,
                                     scale_factor > 0 ? &_options_feature : nullptr, nullptr};
    LV2UI_Widget widget = nullptr;
    _handle = _desc->instantiate(_desc, plugin_uri.c_str(),
                                 (bundle.empty() ? info.bundle : bundle).c_str(), write_cb, this,
                                 &widget, features);
    if (!_handle) return;
    _widget = (Window) (uintptr_t) widget;
    _idle = (const LV2UI_Idle_Interface *) _desc->extension_data(LV2_UI__idleInterface);
}

Lv2ui::~Lv2ui()
{
    // The UI cleans up first, while its parent window and its code still exist; unloading the
    // library comes last.
    if (_handle) _desc->cleanup(_handle);
    if (_parent) XDestroyWindow(_dpy, _parent);
    XSync(_dpy, False);
    if (_lib) dlclose(_lib);
}

void Lv2ui::write_cb(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format,
                     const void *buffer)
{
    Lv2ui *ui = static_cast<Lv2ui *>(c);
    // Anything but a control value is recorded as a write to no port.
    if (format != 0 || size != sizeof(float)) ui->writes.push_back({UINT32_MAX, 0.0f});
    else ui->writes.push_back({port, *static_cast<const float *>(buffer)});
}

int Lv2ui::resize_cb(LV2UI_Feature_Handle h, int w, int hgt)
{
    Lv2ui *ui = static_cast<Lv2ui *>(h);
    ui->asked_width = w;
    ui->asked_height = hgt;
    // The UI may ask during instantiate, when _handle is not set yet; the display and parent used
    // here already are. X refuses a zero size, so such a request is only recorded.
    if (w > 0 && hgt > 0) XResizeWindow(ui->_dpy, ui->_parent, (unsigned) w, (unsigned) hgt);
    return 0;
}

bool Lv2ui::set_scale_factor(float factor)
{
    auto *opts = (const LV2_Options_Interface *) _desc->extension_data(LV2_OPTIONS__interface);
    if (!opts) return false;
    // The option points at this member, so changing it is enough to pass the new value on.
    _scale_factor = factor;
    return opts->set(_handle, _options) == LV2_OPTIONS_SUCCESS;
}

void Lv2ui::idle()
{
    if (_idle) _idle->idle(_handle);
}

void Lv2ui::set_control(uint32_t port, float value)
{
    // Format 0 means a plain float, the same rule write_cb applies to the other direction.
    _desc->port_event(_handle, port, sizeof value, 0, &value);
}

void Lv2ui::send_take(float peak, float gmax, float gmin)
{
    metertake::Urids u;
    const LV2_Feature *features[] = {_urids.feature(), nullptr};
    metertake::map_urids(features, u);
    // A sequence of one take, as the plugin writes it; the host hands the
    // UI each event's body.
    uint64_t buf[16];
    LV2_Atom_Sequence *seq = reinterpret_cast<LV2_Atom_Sequence *>(buf);
    // The size states the room for the body, as in Lv2limiter::run: 16 words are 128 bytes, less
    // the 8 of the header leaves 120.
    seq->atom.size = sizeof buf - sizeof(LV2_Atom);
    metertake::Take t = {peak, gmax, gmin};
    metertake::post(seq, u, &t);
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev)
    {
        // The event transfer format passes a whole atom, so the size counts its header as well as
        // its body.
        _desc->port_event(_handle, _notify_index, sizeof(LV2_Atom) + ev->body.size,
                          _urids.map(LV2_ATOM__eventTransfer), &ev->body);
    }
}

}  // namespace vt
