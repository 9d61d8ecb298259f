// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// A host for the plugins' X11 UI, as a plugin host runs one: the UI found
// through lilv, a parent window of the host's own on the test's X server,
// and the UI's instantiate, port_event, idle and cleanup called from the
// test's thread. What the UI writes to the plugin's ports is recorded.
#ifndef VOMRA_TESTS_SUPPORT_LV2UIHOST_H
#define VOMRA_TESTS_SUPPORT_LV2UIHOST_H

// Xlib after lilv and the LV2 headers: its macros break other headers.
#include "tests/support/lv2host.h"

#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace vt {

// The UI of a plugin as lilv finds it.
struct Lv2uiInfo
{
    std::string uri;
    std::string binary;   // file path
    std::string bundle;   // directory path, with a trailing slash
    bool x11 = false;     // a ui:X11UI
};
Lv2uiInfo find_ui(const Lv2world &w, const std::string &plugin_uri);

// One port write of the UI.
struct PortWrite
{
    uint32_t port;
    float value;
};

class Lv2ui
{
public:
    // A parent window of 640 x 75 at (x, y) on d, mapped, and the UI in it.
    // With bundle set, the UI is told that bundle path instead of its own.
    // A scale factor above 0 goes to the UI as the option ui:scaleFactor.
    // The parent takes the size the UI asks for.
    Lv2ui(const Lv2world &w, Display *d, const std::string &plugin_uri, int x, int y,
          const std::string &bundle = "", float scale_factor = 0);
    ~Lv2ui();
    bool ok() const { return _handle != nullptr; }

    Window parent() const { return _parent; }
    Window widget() const { return _widget; }
    // The size the UI asked for through ui:resize, 0 x 0 before.
    int asked_width = 0, asked_height = 0;
    std::vector<PortWrite> writes;

    void idle();
    // A new ui:scaleFactor through the UI's options interface; false when
    // it has none or refuses the value.
    bool set_scale_factor(float factor);
    // A control port's value, as a host passes it on.
    void set_control(uint32_t port, float value);
    // A meter take as the plugin posts it on its notify port.
    void send_take(float peak, float gmax, float gmin);

private:
    static void write_cb(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format,
                         const void *buffer);
    static int resize_cb(LV2UI_Feature_Handle h, int w, int hgt);

    Display *_dpy;
    Window _parent = 0;
    Window _widget = 0;
    UridMap _urids;
    LV2UI_Resize _resize;
    float _scale_factor = 0;
    LV2_Options_Option _options[2] = {};
    LV2_Feature _options_feature = {};
    void *_lib = nullptr;
    const LV2UI_Descriptor *_desc = nullptr;
    LV2UI_Handle _handle = nullptr;
    const LV2UI_Idle_Interface *_idle = nullptr;
    uint32_t _notify_index = 0;
};

}  // namespace vt

#endif
