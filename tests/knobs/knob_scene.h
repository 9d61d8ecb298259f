// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// A private X server with a panel window for knobs, real input through
// XTest, and a recorder of the knobs' callbacks.

#ifndef VOMRA_TESTS_KNOB_SCENE_H
#define VOMRA_TESTS_KNOB_SCENE_H

#include "tests/support/support.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gui/rlinctl.h"
#include "gui/rlogctl.h"

namespace kt {

// What a knob's callback saw, read while the callback ran.
struct Call
{
    int code;
    X_window *w;
    bool null_event;
    double value;
    long marked;    // marker pixels still in the knob window
};

// The drag record shared by all knobs.
struct DragRecord
{
    int button, x, y, step;
    unsigned keys;
    bool operator==(const DragRecord &o) const
    {
        return button == o.button && x == o.x && y == o.y && step == o.step && keys == o.keys;
    }
};

inline void PrintTo(const DragRecord &r, std::ostream *os)
{
    *os << "{button " << r.button << ", at " << r.x << ", " << r.y << ", step " << r.step
        << ", keys " << r.keys << "}";
}

// Opens up what a knob keeps to itself.
template <class K>
class Probe : public K
{
public:
    using K::K;
    int cur_step() const { return this->step; }
    double cur_angle() const { return this->angle; }
    int cur_state() const { return this->state; }
    void set_format(const char *f) { this->format = f; }
    static DragRecord record()
    {
        return {RotaryCtl::grab_button, RotaryCtl::grab_x, RotaryCtl::grab_y,
                RotaryCtl::grab_step, RotaryCtl::key_state};
    }
};

using Lin = Probe<Rlinctl>;
using Log = Probe<Rlogctl>;

inline DragRecord drag_record()
{
    return Lin::record();
}

// The shared cairo surface frees its picture of the last knob drawn when
// it moves on, which fails once that window is gone; so a knob of the
// tests goes with a fresh context. The program never destroys knobs.
struct KnobDeleter
{
    X_display *disp;
    void operator()(RotaryCtl *k) const
    {
        RotaryCtl::fini_cairo();
        delete k;
        RotaryCtl::init_cairo(disp);
    }
};
template <class K>
using Owned = std::unique_ptr<K, KnobDeleter>;

// A knob as the main window builds one: the class and its five numbers.
struct KnobArgs
{
    bool log;
    double lo, hi, initial;
    int step_count, wheel_step;
};
extern const KnobArgs input_knob, threshold_knob, release_knob;

// Colours of the face picture: every pixel differs from its neighbours,
// none is black, white or the marker.
unsigned long face_pixel(int image, int x, int y);
extern const unsigned long marker_pixel;

class KnobTest : public testing::Test, public X_callback
{
protected:
    void SetUp() override;
    void TearDown() override;

    void on_callback(int code, X_window *w, XEvent *e) override;

    // The main window's knob look (pivot 11.5, 11.5, pointer 11) on the
    // test's face picture, whose knob rectangle sits at (10, 5).
    KnobStyle main_style();

    // Builds, maps and exposes a knob at (20, 0) of the panel, as the main
    // window does; forgets the callbacks of the set-up.
    Owned<Lin> lin(const KnobArgs &a, KnobStyle *st = nullptr);
    Owned<Log> log(const KnobArgs &a, KnobStyle *st = nullptr);
    // Either class, seen through its base with the probe's reads.
    struct AnyKnob;
    std::unique_ptr<AnyKnob> any(const KnobArgs &a, KnobStyle *st = nullptr);
    template <class K>
    Owned<K> build(const KnobArgs &a, KnobStyle *st);

    // Everything the server has for us, handed to the knobs.
    void pump();
    // Pointer to (x, y) of the knob window, buttons and Shift, each
    // followed by pump().
    void move(X_window *k, int x, int y);
    void press(int button);
    void release(int button);
    void click(int button) { press(button); release(button); }
    void shift(bool down);

    // Paints the knob window with the marker colour; marked() counts the
    // marker pixels left, so a redraw in between shows as 0.
    void mark(X_window *k);
    long marked(X_window *k);
    // The window's pixels, as the server has them.
    XImage *pixels(X_window *k);

    std::unique_ptr<vt::Xvfb> xvfb;
    X_display *disp = nullptr;
    X_rootwin *root = nullptr;
    X_window *panel = nullptr;
    XImage *face[2] = {nullptr, nullptr};
    XftColor panel_color;
    KnobStyle style;                // main_style(), for knobs built without one
    GC marker_gc = nullptr;
    X_window *watched = nullptr;    // knob whose pixels the callback counts
    std::vector<Call> calls;
};

// A knob of either class through one interface.
struct KnobTest::AnyKnob
{
    Owned<Lin> l{nullptr, {nullptr}};
    Owned<Log> g{nullptr, {nullptr}};
    RotaryCtl *knob() const { return l ? static_cast<RotaryCtl *>(l.get()) : g.get(); }
    int step() const { return l ? l->cur_step() : g->cur_step(); }
    double angle() const { return l ? l->cur_angle() : g->cur_angle(); }
    void set_format(const char *f) { l ? l->set_format(f) : g->set_format(f); }
};

// What a file descriptor 2 writer printed while the object lived.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    std::string text();

private:
    int _saved;
    std::string _path;
    bool _done = false;
};

}  // namespace kt

#endif
