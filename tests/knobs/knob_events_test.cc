// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Real pointer and keyboard input through the X server, and the other X
// events a knob meets.

#include "tests/knobs/knob_scene.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <math.h>

namespace kt {
namespace {

// Drives knobs with XTest pointer and key input and a few directly sent X events, then checks
// step, value, callbacks, drag record and repainting. Each input call pumps the event queue, so
// its callbacks are in calls when it returns; a size of calls taken beforehand and passed here as
// from yields just the codes that action caused. The drag record is static and shared between
// knobs, so cases that compare it first bring it to a known state with settle(). Repainting shows
// as marker pixels disappearing from a window filled with the marker colour.
std::vector<int> codes(const std::vector<Call> &calls, size_t from = 0)
{
    std::vector<int> c;
    for (size_t i = from; i < calls.size(); i++) c.push_back(calls[i].code);
    return c;
}

const std::vector<int> none;
const std::vector<int> grab = {CB_GRAB};
const std::vector<int> change = {CB_CHANGE};
const std::vector<int> done = {CB_RELEASE};

class KnobInputTest : public KnobTest
{
protected:
    // A plain press and release at (11, 11), so that the drag record holds
    // (0, 11, 11, step, no keys) before the case starts.
    DragRecord settle(X_window *k, int step)
    {
        // (11, 11) is within reach of the pivot in both styles used here, so this press really
        // starts a drag and overwrites whatever an earlier knob left in the record.
        move(k, 11, 11);
        click(1);
        // The click itself adds a grab and a release, which must not count towards the case.
        calls.clear();
        DragRecord r = drag_record();
        EXPECT_EQ(r, (DragRecord{0, 11, 11, step, 0u}));
        return r;
    }

    // Checks every call recorded since the last clear: the sender must be this knob, and the event
    // pointer must be null even when an X event caused the call.
    void expect_calls_from(X_window *k)
    {
        for (const Call &c : calls) {
            EXPECT_EQ(c.w, k);
            EXPECT_TRUE(c.null_event);
        }
    }
};

// Reach is a circle around the pivot with its edge included. With the main style it is 11 + 3 = 14
// from (11.5, 11.5): (0, 4) is sqrt(11.5² + 7.5²) = 13.73 away and counts, (1, 2) is sqrt(10.5² +
// 9.5²) = 14.16 away and does not.
TEST_F(KnobInputTest, PressCountsOnlyWithinPointerLengthPlusThreeOfThePivot)
{
    // Pivot (12, 12) and pointer 7 put whole pixels at exactly 10.
    KnobStyle exact = main_style();
    // Reach is now 7 + 3 = 10. (18, 20) is 6 across and 8 down, exactly 10, so a strict comparison
    // in the knob would fail that row.
    exact.pivot_x = exact.pivot_y = 12;
    exact.pointer_length = 7;
    struct Row { const char *name; bool main; int x, y; bool counts; };
    const Row rows[] = {
        {"pivot", true, 11, 11, true},
        {"nearest within 14 (13.73)", true, 0, 4, true},
        {"nearest beyond 14 (14.16)", true, 1, 2, false},
        {"corner", true, 0, 0, false},
        {"far corner", true, 22, 22, false},
        {"exactly at reach, straight down", false, 12, 22, true},
        {"exactly at reach, 6 across 8 down", false, 18, 20, true},
        {"just beyond reach (10.05)", false, 13, 22, false},
        {"beyond reach (10.63)", false, 19, 20, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto k = lin(input_knob, r.main ? &style : &exact);
        DragRecord before = settle(k.get(), 50);
        move(k.get(), r.x, r.y);
        // Shift goes down after settle() recorded no keys, so a press that touched the record at
        // all would show in its keys field.
        shift(true);
        press(1);
        if (r.counts) {
            EXPECT_EQ(codes(calls), grab);
            EXPECT_EQ(drag_record(), (DragRecord{1, r.x, r.y, 50, ShiftMask}));
        } else {
            EXPECT_EQ(codes(calls), none);
            EXPECT_EQ(drag_record(), before) << "not even the keys change";
        }
        release(1);
        shift(false);
        const std::vector<int> grab_and_release = {CB_GRAB, CB_RELEASE};
        // After a press out of reach no button is recorded, so the release that follows must be
        // silent too.
        EXPECT_EQ(codes(calls), r.counts ? grab_and_release : none);
        EXPECT_EQ(k->cur_step(), 50);
        expect_calls_from(k.get());
    }
}

// The step is the press step plus dx minus dy, clamped to the ends; right and up raise it. It is
// worked out from the press point on each motion, not added up from move to move: after (4, 2)
// gives 50 + 4 - 2 = 52, (4, 5) gives 50 + 4 - 5 = 49.
TEST_F(KnobInputTest, DragTurnsOneStepPerPixelFromThePressPoint)
{
    struct Move { int dx, dy, step; };
    struct Row { const char *name; KnobArgs args; int start; std::vector<Move> moves; double value; };
    // Steps of 0.1 put -0.2 at step 98. Moving 5 right asks for 103 and stops at 100; coming back
    // to 1 right gives 99, so the overshoot is not lost at the clamp.
    const KnobArgs near_top = {false, -10, 0, -0.2, 100, 1};
    // Steps of 0.2 put -9.6 at step 2. Moving 4 down asks for -2 and stops at 0, and 1 down gives
    // 1, which is -9.8.
    const KnobArgs near_bottom = {false, -10, 30, -9.6, 200, 5};
    const Row rows[] = {
        {"7 right and 2 down", input_knob, 50, {{7, 2, 55}}, 1.0},
        {"one change per step change", input_knob, 50,
         {{1, 0, 51}, {3, 1, 52}, {4, 2, 52}, {4, 5, 49}}, -0.2},
        {"up and left", input_knob, 50, {{-2, -6, 54}}, 0.8},
        {"back to the press step by 3 right and 3 down", input_knob, 50,
         {{5, 0, 55}, {3, 3, 50}}, 0.0},
        {"3 right and 3 down from the start", input_knob, 50, {{3, 3, 50}}, 0.0},
        {"past the top end and back", near_top, 98,
         {{5, 0, 100}, {8, 0, 100}, {3, 0, 100}, {2, 0, 100}, {1, 0, 99}, {0, 0, 98}}, -0.2},
        {"past the low end and back", near_bottom, 2,
         {{0, 4, 0}, {0, 3, 0}, {0, 2, 0}, {0, 1, 1}}, -9.8},
        {"release knob", release_knob, 30, {{-30, 0, 0}}, 0.0010000000474974513},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto k = any(r.args);
        X_window *w = k->knob();
        ASSERT_EQ(k->step(), r.start);
        settle(w, r.start);
        // A point in reach but different from the (11, 11) of settle(), so the record proves that
        // this press was stored. The 30 pixel move ends at x -21, outside the window; the server's
        // automatic grab while a button is held still delivers it.
        const int px = 9, py = 13;
        move(w, px, py);
        press(1);
        EXPECT_EQ(codes(calls), grab);
        EXPECT_EQ(drag_record(), (DragRecord{1, px, py, r.start, 0u}));
        int prev = r.start;
        for (const Move &m : r.moves) {
            SCOPED_TRACE(testing::Message() << "to " << m.dx << ", " << m.dy);
            size_t n = calls.size();
            move(w, px + m.dx, py + m.dy);
            EXPECT_EQ(k->step(), m.step);
            // Motion that leaves the step where it was, as when held against an end, must cause no
            // callback; a changed step causes exactly one.
            EXPECT_EQ(codes(calls, n), m.step != prev ? change : none);
            if (calls.size() > n) {
                EXPECT_EQ(calls.back().value, k->knob()->get_value())
                    << "the knob has moved before it calls back";
            }
            prev = m.step;
        }
        size_t n = calls.size();
        release(1);
        EXPECT_EQ(codes(calls, n), done);
        EXPECT_NEAR(k->knob()->get_value(), r.value, 1e-12);
        // Release clears the button and leaves the step of the press in place, even though the
        // knob has since turned.
        DragRecord after = drag_record();
        EXPECT_EQ(after.button, 0);
        EXPECT_EQ(after.step, r.start) << "the record keeps the press";
        expect_calls_from(w);
    }
}

// One click is one wheel step of the knob's own setting, or a single step with Shift, clamped at
// the ends. The release knob goes from 30 to 33, which is about 0.001 to the power 1 - 33/90, or
// 0.01259.
TEST_F(KnobInputTest, WheelTurnsByTheWheelStepOrByOneWithShift)
{
    struct Row { const char *name; KnobArgs args; int button; bool shift; int step; double value; };
    const KnobArgs at_top = {false, -10, 30, 30, 200, 5};
    const KnobArgs at_bottom = {false, -10, 30, -10, 200, 5};
    // 29.6 is step 198, so 5 more would be 203; the turn is cut short at 200 but still counts as a
    // change.
    const KnobArgs near_top = {false, -10, 30, 29.6, 200, 5};
    const Row rows[] = {
        {"up", input_knob, 4, false, 55, 1.0},
        {"up with Shift", input_knob, 4, true, 51, 0.2},
        {"down", input_knob, 5, false, 45, -1.0},
        {"down with Shift", input_knob, 5, true, 49, -0.2},
        {"threshold up at its top", threshold_knob, 4, false, 100, 0.0},
        {"threshold down", threshold_knob, 5, false, 99, -0.1},
        {"release up", release_knob, 4, false, 33, 0.012589254496648075617},
        {"up at the top end", at_top, 4, false, 200, 30.0},
        {"down at the low end", at_bottom, 5, false, 0, -10.0},
        {"up past the top end", near_top, 4, false, 200, 30.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto k = any(r.args);
        X_window *w = k->knob();
        int start = k->step();
        move(w, 11, 11);
        shift(r.shift);
        mark(w);
        // While watched is set, on_callback() counts the marker pixels during the call. That fixes
        // the order: all 529 still present then, none left once the click has been handled.
        watched = w;
        click(r.button);
        watched = nullptr;
        shift(false);
        EXPECT_EQ(k->step(), r.step);
        EXPECT_NEAR(k->knob()->get_value(), r.value, 1e-12);
        if (r.step != start) {
            ASSERT_EQ(codes(calls), change);
            EXPECT_EQ(calls[0].marked, 23 * 23) << "calls back before it redraws";
            EXPECT_EQ(calls[0].value, k->knob()->get_value());
            EXPECT_EQ(marked(w), 0) << "redrawn";
        } else {
            EXPECT_EQ(codes(calls), none);
            EXPECT_EQ(marked(w), 23 * 23) << "not redrawn";
        }
        expect_calls_from(w);
        calls.clear();
    }
}

// Each act lists the codes it must cause, checked straight after it. In the row with a fresh
// press, button 1 turns 50 to 53 by moving from x 11 to 14; button 3 then takes over the drag, so
// releasing 1 is silent and ends nothing. Moving to 16 with just button 3 held leaves the step at
// 53.
TEST_F(KnobInputTest, OtherButtonsAndStrayMotionLeaveTheKnobAndTheDragAlone)
{
    enum Kind { MOVE, PRESS, RELEASE, SHIFT };
    struct Act { Kind kind; int a, b; std::vector<int> codes; };
    struct Row { const char *name; KnobArgs args; std::vector<Act> acts; int step; bool same_record; };
    const KnobArgs unpositioned = {false, -10, 30, 0, -1, 5};
    // Presses made at (0, 0) are 16.3 from the pivot, beyond the reach of 14. They hold a button
    // down without starting a drag, which is what the stray release and stray motion rows need.
    const Row rows[] = {
        {"buttons 6 and 7 do nothing",
         input_knob,
         {{SHIFT, 1, 0, none}, {PRESS, 6, 0, none}, {RELEASE, 6, 0, none},
          {PRESS, 7, 0, none}, {RELEASE, 7, 0, none}, {SHIFT, 0, 0, none}},
         50, false},
        {"the release of another button leaves the drag running",
         input_knob,
         {{MOVE, 0, 0, none}, {PRESS, 2, 0, none}, {MOVE, 11, 11, none},
          {PRESS, 1, 0, grab}, {RELEASE, 2, 0, none}, {MOVE, 15, 11, change},
          {RELEASE, 1, 0, done}},
         54, false},
        {"the wheel does nothing during a drag",
         input_knob,
         {{PRESS, 1, 0, grab}, {PRESS, 4, 0, none}, {RELEASE, 4, 0, none},
          {PRESS, 5, 0, none}, {RELEASE, 5, 0, none}, {RELEASE, 1, 0, done}},
         50, false},
        {"motion without a drag does nothing",
         input_knob,
         {{MOVE, 0, 0, none}, {PRESS, 1, 0, none}, {MOVE, 11, 11, none},
          {MOVE, 20, 3, none}, {RELEASE, 1, 0, none}},
         50, true},
        {"a press during a drag starts it afresh with its button",
         input_knob,
         {{PRESS, 1, 0, grab}, {MOVE, 14, 11, change}, {PRESS, 3, 0, grab},
          {RELEASE, 1, 0, none}, {MOVE, 16, 11, none}, {RELEASE, 3, 0, done}},
         53, false},
        {"only button 1 motion reaches the knob",
         input_knob,
         {{PRESS, 2, 0, grab}, {MOVE, 16, 11, none}, {RELEASE, 2, 0, done}},
         50, false},
        {"an unpositioned knob grabs and releases but never turns",
         unpositioned,
         {{PRESS, 1, 0, grab}, {MOVE, 16, 8, none}, {RELEASE, 1, 0, done},
          {PRESS, 4, 0, none}, {RELEASE, 4, 0, none}},
         -1, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto k = lin(r.args);
        DragRecord before = settle(k.get(), r.args.step_count < 0 ? -1 : 50);
        // Only a grab or a change redraws.
        bool redraws = false;
        // Worked out before the acts run, because the marker has to be painted first if it is to
        // survive the whole row.
        for (const Act &a : r.acts) redraws |= a.codes == grab || a.codes == change;
        if (!redraws) mark(k.get());
        for (size_t i = 0; i < r.acts.size(); i++) {
            const Act &a = r.acts[i];
            SCOPED_TRACE(i);
            size_t n = calls.size();
            // A grab or turn earlier in the row may have wiped the marker, so it is painted again
            // just before the release that ends the drag.
            if (a.codes == done) mark(k.get());
            if (a.kind == MOVE) move(k.get(), a.a, a.b);
            else if (a.kind == PRESS) press(a.a);
            else if (a.kind == RELEASE) release(a.a);
            else shift(a.a != 0);
            EXPECT_EQ(codes(calls, n), a.codes);
            if (a.codes == done) {
                EXPECT_EQ(marked(k.get()), 23 * 23) << "a release does not redraw";
            }
            if (a.kind == PRESS && a.a > 5 && a.codes.empty()) {
                // The press arrived: it took the keys, and no more.
                EXPECT_EQ(drag_record().keys, (unsigned) ShiftMask);
            }
        }
        EXPECT_EQ(k->cur_step(), r.step);
        EXPECT_EQ(drag_record().button, 0);
        if (r.same_record) {
            EXPECT_EQ(drag_record(), before);
        }
        if (!redraws) {
            EXPECT_EQ(marked(k.get()), 23 * 23) << "never redrawn";
        }
        expect_calls_from(k.get());
    }
}

// A nonzero count announces further Expose events, and a window may wait for the last of them. The
// knob does not wait, so counts 1 and 7 must repaint just as 0 does.
TEST_F(KnobInputTest, EveryExposeRedrawsWhateverItsCount)
{
    auto k = lin(input_knob);
    Display *d = disp->dpy();
    for (int count : {0, 1, 7}) {
        SCOPED_TRACE(count);
        mark(k.get());
        XEvent e = XEvent();
        e.xexpose.type = Expose;
        e.xexpose.window = k->win();
        e.xexpose.width = 4;
        e.xexpose.height = 4;
        e.xexpose.count = count;
        XSendEvent(d, k->win(), False, ExposureMask, &e);
        pump();
        EXPECT_EQ(marked(k.get()), 0);
    }
    SCOPED_TRACE("exposed by the server");
    mark(k.get());
    // The server clears and exposes 25 of the 529 pixels. No marker may remain anywhere, so the
    // knob has to repaint beyond the exposed patch.
    XClearArea(d, k->win(), 3, 3, 5, 5, True);
    pump();
    EXPECT_EQ(marked(k.get()), 0);
    EXPECT_TRUE(calls.empty());
}

// An event type the knob has no action for yields one line on stderr with its number, and leaves
// pixels, record, step and callbacks as they were.
TEST_F(KnobInputTest, OtherEventTypesOnlyReportTheirNumber)
{
    struct Row { const char *name; int type; };
    const Row rows[] = {
        {"a client message", ClientMessage},
        {"a copy with nothing to expose", NoExpose},
        {"a key press", KeyPress},
    };
    auto k = lin(input_knob);
    Display *d = disp->dpy();
    // Keys go to the window under the pointer once the knob asks for them.
    k->x_add_events(KeyPressMask);
    // With the focus on PointerRoot, keys follow the pointer, and settle() leaves it inside the
    // knob at (11, 11).
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    // A default GC has graphics exposures on, so a copy whose source is fully visible makes the
    // server answer with NoExpose.
    GC gc = XCreateGC(d, k->win(), 0, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        DragRecord before = settle(k.get(), 50);
        mark(k.get());
        // Capture starts after settle() and mark(), so the text compared below comes from the one
        // event alone.
        StderrCapture err;
        if (r.type == ClientMessage) {
            XEvent e = XEvent();
            e.xclient.type = ClientMessage;
            e.xclient.window = k->win();
            e.xclient.message_type = XInternAtom(d, "VT_PROBE", False);
            e.xclient.format = 32;
            // With an empty event mask the server sends the event to the client that created the
            // window, whatever events were selected.
            XSendEvent(d, k->win(), False, NoEventMask, &e);
            pump();
        } else if (r.type == NoExpose) {
            // Source and target are both covered in marker colour, so the copy does not alter the
            // marker count.
            XCopyArea(d, k->win(), k->win(), gc, 0, 0, 4, 4, 10, 10);
            pump();
        } else {
            KeyCode kc = XKeysymToKeycode(d, XK_a);
            XTestFakeKeyEvent(d, kc, True, CurrentTime);
            // Lets the key up again so it is not held into later input. The expected text has one
            // line, for the press.
            XTestFakeKeyEvent(d, kc, False, CurrentTime);
            pump();
        }
        EXPECT_EQ(err.text(), "RotaryCtl: event " + std::to_string(r.type) + "\n");
        EXPECT_EQ(marked(k.get()), 23 * 23) << "not redrawn";
        EXPECT_EQ(drag_record(), before);
        EXPECT_EQ(k->cur_step(), 50);
        EXPECT_TRUE(calls.empty());
    }
    XFreeGC(d, gc);
}

}  // namespace
}  // namespace kt
