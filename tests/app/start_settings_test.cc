// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The program started with its knob settings in X resources: what comes out
// of it from the first sample, what its window shows, and what a bad value
// gives.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/takes.h"
#include "tests/faults/faults.h"
#include "tests/support/releasemeasure.h"
#include "tests/support/tpsignals.h"

namespace {

using namespace takes;

class StartSettings : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { xvfb = new vt::Xvfb(); }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }

    // The program on this test's server, its window at geometry; a user's
    // ~/.Xdefaults never takes part.
    ft::Running start(std::vector<std::string> a, const std::string &instance,
                      const std::string &resources, const char *geometry = "+0+0")
    {
        a.insert(a.end(), {"-s", jackd.name(), "-g", geometry});
        return ft::start_program(*xvfb, ft::args(a), instance,
                                 {"XENVIRONMENT=" + resources});
    }

    std::vector<float> play_through(const std::string &client, const std::vector<float> &in,
                                    size_t frames)
    {
        return takes::play_through(jackd.name(), client, in, frames);
    }

    // The pixels of the three value texts and the three knobs; empty while
    // the window is not on the screen.
    std::vector<unsigned long> shown(Window w) { return takes::shown(xvfb->conn(), w); }

    // Waits until both windows show the same settings.
    bool show_the_same(Window a, Window b)
    {
        return vt::wait_for([&] {
            std::vector<unsigned long> pa = shown(a);
            return !pa.empty() && pa == shown(b);
        });
    }

    // A program whose knobs are turned by hand: knob k by drags[k] pixels.
    // Its window sits below the other's. untouched gets what it showed
    // before.
    ft::Running turned(const std::string &name, const int (&drags)[3],
                       std::vector<unsigned long> *untouched = nullptr)
    {
        ft::Running r = start({"-name", name}, name, no_resources.path, "+0+200");
        if (r.window == None) return r;
        // Presses before the window is on the screen would miss the knobs.
        EXPECT_TRUE(vt::wait_for([&] { return !shown(r.window).empty(); }));
        if (untouched) *untouched = shown(r.window);
        for (int k = 0; k < 3; k++)
            if (drags[k]) drag(r.window, k, drags[k]);
        return r;
    }

    void drag(Window w, int k, int dx) { takes::drag(xvfb->conn(), w, k, dx); }

    static vt::Xvfb *xvfb;
    vt::Jackd jackd;
    ft::ResourceFile no_resources{""};
};
vt::Xvfb *StartSettings::xvfb = nullptr;

// From a resource file and from the command line alike, a full-scale sine
// comes out at -3 dB from the first sample that is limited, exactly as a
// limiter set up at -3 dB gives it, and the window shows the threshold as
// a knob turned down by 30 steps does.
TEST_F(StartSettings, ThresholdHoldsFromTheFirstSample)
{
    // 30 steps of 0.1 dB down.
    std::vector<unsigned long> untouched;
    ft::Running by_hand = turned("turned" + vt::unique_tag(), {0, -30, 0}, &untouched);
    ASSERT_NE(by_hand.window, (Window) None) << by_hand.proc->err();

    ft::ResourceFile file("vomra-tarn.threshold: -3\n");
    struct Case {
        const char *source;
        std::vector<std::string> args;
        std::string resources;
    } cases[] = {
        {"XENVIRONMENT", {}, file.path},
        {"-xrm", {"-xrm", "vomra-tarn.threshold: -3"}, no_resources.path},
    };
    const std::vector<float> in = ft::sine(1.0f, 997, 2048, RATE);
    const std::vector<float> want = expected({0.0f, -3.0f, 0.01f}, in, 2048);
    const float limit = exp2f(-3.0f * 0.1660964f);
    for (auto &c : cases) {
        SCOPED_TRACE(c.source);
        ft::Running prog = start(c.args, "vomra-tarn", c.resources);
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        std::vector<float> got = play_through("vomra-tarn", in, 2048);
        EXPECT_EQ(first_difference(got, want), -1);
        // The limiter's smoothed gain lets this sine pass its threshold by
        // some 2e-5; a full-scale sample let through would be 41 % above.
        EXPECT_LE(peak(got), limit * 1.001f);
        EXPECT_GE(peak(got), limit * 0.99f) << "not limited, or not at all";
        EXPECT_TRUE(show_the_same(prog.window, by_hand.window));
        EXPECT_NE(shown(prog.window), untouched);
        EXPECT_EQ(ft::interrupt(*prog.proc), 0);
        EXPECT_EQ(ft::own_lines(prog.proc->err()), std::vector<std::string>{});
    }
    EXPECT_EQ(ft::interrupt(*by_hand.proc), 0);
}

// Values between steps land on the nearest step, and the program then shows
// and does exactly what one whose knobs were turned to those steps does.
TEST_F(StartSettings, BetweenStepsLandsWhereTurningTheKnobsLands)
{
    std::string name = "between" + vt::unique_tag();
    std::string ref = "turned" + vt::unique_tag();
    ft::ResourceFile file(name + ".input: 4.13\n" + name + ".threshold: -3.04\n" + name +
                          ".release: 11\n");
    // 4.2 dB is 21 steps of 0.2 dB up, -3.0 dB 30 steps of 0.1 dB down,
    // 10.8 ms one step of the release up.
    std::vector<unsigned long> untouched;
    ft::Running by_hand = turned(ref, {21, -30, 1}, &untouched);
    ASSERT_NE(by_hand.window, (Window) None) << by_hand.proc->err();
    ft::Running prog = start({"-name", name}, name, file.path);
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    EXPECT_TRUE(show_the_same(prog.window, by_hand.window));
    EXPECT_NE(shown(prog.window), untouched);

    const std::vector<float> in = probe();
    std::vector<float> got = play_through(name, in, in.size());
    std::vector<float> turned_out = play_through(ref, in, in.size());
    // Turned by hand the input gain ends within some 1e-5 of its target: a
    // ramp ends only that close, and a correction step below half a unit
    // in the last place of the gain leaves it where it is. One step off on
    // any knob would differ by 4e-3 or more here.
    EXPECT_LE(largest_difference(got, turned_out), 2e-5f);
    EXPECT_EQ(first_difference(got, expected({4.2f, -3.0f, release_at(31)}, in, in.size())),
              -1);
    EXPECT_EQ(ft::interrupt(*prog.proc), 0);
    EXPECT_EQ(ft::interrupt(*by_hand.proc), 0);
    EXPECT_EQ(ft::own_lines(prog.proc->err()), std::vector<std::string>{});
}

// The resources are looked up under the resource name, and the command
// line goes over the file.
TEST_F(StartSettings, NamePicksItsOwnSet)
{
    std::string name = "mylim" + vt::unique_tag();
    ft::ResourceFile file("vomra-tarn.threshold: -3\n" + name + ".threshold: -6\n" + name +
                          ".release: 100\n");
    struct Case {
        std::vector<std::string> args;
        std::string instance;
        Settings want;
    } cases[] = {
        {{}, "vomra-tarn", {0.0f, -3.0f, 0.01f}},
        {{"-name", name}, name, {0.0f, -6.0f, release_at(60)}},
        {{"-name", name, "-xrm", name + ".threshold: -5"}, name, {0.0f, -5.0f, release_at(60)}},
    };
    const std::vector<float> in = probe();
    for (auto &c : cases) {
        SCOPED_TRACE(c.instance + " " + std::to_string(c.args.size()));
        ft::Running prog = start(c.args, c.instance, file.path);
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        std::vector<float> got = play_through(c.instance, in, in.size());
        EXPECT_EQ(first_difference(got, expected(c.want, in, in.size())), -1);
        EXPECT_EQ(ft::interrupt(*prog.proc), 0);
    }
}

// A bad value gives its line and the default or the nearer end; the program
// runs on and stops as always.
TEST_F(StartSettings, BadValuesGiveTheirLinesAndRunOn)
{
    struct Case {
        const char *line;
        const char *message;
        Settings want;
    } cases[] = {
        {"vomra-tarn.threshold: abc",
         "Ignoring the resource \".threshold\": \"abc\" is not a number.", DEFAULTS},
        {"vomra-tarn.threshold:", "Ignoring the resource \".threshold\": \"\" is not a number.",
         DEFAULTS},
        {"vomra-tarn.input: 1e999", "Ignoring the resource \".input\": \"1e999\" is not a number.",
         DEFAULTS},
        {"vomra-tarn.release: nan", "Ignoring the resource \".release\": \"nan\" is not a number.",
         DEFAULTS},
        {"vomra-tarn.threshold: -20", "The resource \".threshold\" is -20; using -10.",
         {0.0f, -10.0f, 0.01f}},
        {"vomra-tarn.input: 45", "The resource \".input\" is 45; using 30.", {30.0f, 0.0f, 0.01f}},
        {"vomra-tarn.input: -12.5", "The resource \".input\" is -12.5; using -10.",
         {-10.0f, 0.0f, 0.01f}},
        {"vomra-tarn.release: 1500", "The resource \".release\" is 1500; using 1000.",
         {0.0f, 0.0f, 1.0f}},
        {"vomra-tarn.release: 0.5", "The resource \".release\" is 0.5; using 1.",
         {0.0f, 0.0f, 0.001f}},
    };
    const std::vector<float> in = probe();
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        ft::Running prog = start({"-xrm", c.line}, "vomra-tarn", no_resources.path);
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        std::vector<float> got = play_through("vomra-tarn", in, in.size());
        EXPECT_EQ(first_difference(got, expected(c.want, in, in.size())), -1);
        EXPECT_EQ(ft::interrupt(*prog.proc), 0);
        EXPECT_EQ(ft::own_lines(prog.proc->err()), std::vector<std::string>{c.message});
    }
}

// ".truePeak" takes the words X programs take for a boolean, in any case,
// and puts the limiter in true-peak mode from the first sample: the output
// is what a true-peak limiter gives, and holds the ceiling between samples
// where sample-peak mode lets the peaks of a 12 kHz tone through. Anything
// else gives its line and sample-peak mode.
TEST_F(StartSettings, TruePeakModeHoldsFromTheFirstSample)
{
    struct Case {
        const char *value;
        bool true_peak;
        const char *message;
    } cases[] = {
        {"on", true, nullptr},     {"OFF", false, nullptr}, {"True", true, nullptr},
        {"no", false, nullptr},    {"1", true, nullptr},    {"0", false, nullptr},
        {"yEs", true, nullptr},    {"false", false, nullptr},
        {"maybe", false, "Ignoring the resource \".truePeak\": \"maybe\" is not on or off."},
        {"onn", false, "Ignoring the resource \".truePeak\": \"onn\" is not on or off."},
    };
    // A quarter of the sample rate at 45 degrees: every crest lies halfway
    // between two samples, 3 dB over them, so a sample-peak limiter lets
    // them out 3 dB over its threshold.
    std::vector<float> in(4096);
    for (size_t i = 0; i < in.size(); i++) in[i] = 2.0f * (float) sin(M_PI * (i / 2.0 + 0.25));
    std::vector<unsigned long> sample_peak_shown, true_peak_shown;
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        ft::Running prog =
            start({"-xrm", "vomra-tarn.threshold: -1", "-xrm",
                   std::string("vomra-tarn.truePeak: ") + c.value},
                  "vomra-tarn", no_resources.path);
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        std::vector<float> got = play_through("vomra-tarn", in, in.size());
        const Settings want = {0.0f, -1.0f, 0.01f, c.true_peak};
        EXPECT_EQ(first_difference(got, expected(want, in, in.size())), -1);
        const size_t from = ft::onset(got) + 512;
        const vt_tp::Peaks p = vt_tp::peaks({got}, (int) from, (int) (from + 3000));
        if (c.true_peak) EXPECT_LE(p.true_db, -0.9);
        else EXPECT_GE(p.true_db, 1.9);
        // The threshold's text says which ceiling it is.
        EXPECT_TRUE(vt::wait_for([&] { return !shown(prog.window).empty(); }));
        (c.true_peak ? true_peak_shown : sample_peak_shown) = shown(prog.window);
        EXPECT_EQ(ft::interrupt(*prog.proc), 0);
        const std::vector<std::string> lines =
            c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{};
        EXPECT_EQ(ft::own_lines(prog.proc->err()), lines);
    }
    EXPECT_NE(true_peak_shown, sample_peak_shown);
}

// ".autoRelease" turns the automatic release on from the first sample: the
// output is what a limiter with it on gives, and a 100 Hz note 6 dB over
// the threshold comes out clean at a release of 10 ms, where without it the
// gain ripples with every crest. The release's text says so. Anything else
// gives its line and the fixed release.
TEST_F(StartSettings, AutoReleaseHoldsALowNoteSteady)
{
    struct Case {
        const char *value;
        bool on;
        const char *message;
    } cases[] = {
        {"on", true, nullptr},
        {"off", false, nullptr},
        {"sometimes", false,
         "Ignoring the resource \".autoRelease\": \"sometimes\" is not on or off."},
    };
    const std::vector<float> in = vt_release::sine(RATE, 100.0, 6.0, 1)[0];
    const size_t n = in.size() / 2;  // half a second, a crest every 5 ms
    std::vector<unsigned long> fixed_shown, auto_shown;
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        ft::Running prog = start({"-xrm", "vomra-tarn.threshold: -6", "-xrm",
                                  std::string("vomra-tarn.autoRelease: ") + c.value},
                                 "vomra-tarn", no_resources.path);
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        std::vector<float> got = play_through("vomra-tarn", in, n);
        Settings want = {0.0f, -6.0f, 0.01f};
        want.auto_release = c.on;
        EXPECT_EQ(first_difference(got, expected(want, in, n)), -1);
        // The note as it came out, from its first sample.
        const size_t from = std::min(ft::onset(got) - 1, got.size());
        std::vector<float> note(got.begin() + from, got.begin() + std::min(from + n, got.size()));
        ASSERT_GT(note.size(), n / 2);
        const double thdn = vt_release::thdn_db(note, RATE, 100.0);
        if (c.on) EXPECT_LE(thdn, -80.0);
        else EXPECT_GT(thdn, -70.0);
        EXPECT_TRUE(vt::wait_for([&] { return !shown(prog.window).empty(); }));
        (c.on ? auto_shown : fixed_shown) = shown(prog.window);
        EXPECT_EQ(ft::interrupt(*prog.proc), 0);
        const std::vector<std::string> lines =
            c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{};
        EXPECT_EQ(ft::own_lines(prog.proc->err()), lines);
    }
    EXPECT_NE(auto_shown, fixed_shown);
}

// The values are judged before the display is opened: a typo shows also
// when the program cannot start, whose status stays what it was.
TEST(StartSettingsWithoutServers, BadValueIsReportedBeforeTheDisplay)
{
    ft::ResourceFile none("");
    vt::Proc p(ft::args({"-xrm", "vomra-tarn.threshold: -1 dB"}),
               {"DISPLAY=:999999", "XENVIRONMENT=" + none.path});
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.err(), "Ignoring the resource \".threshold\": \"-1 dB\" is not a number.\n"
                       "Can't open display.\n");
}

// A value from the resources is shown without its control bytes, which a
// terminal would take as commands, and cut short.
TEST(StartSettingsWithoutServers, ValuesAreShownPrintableAndShort)
{
    const std::string huge(8 << 20, 'x');
    struct Case {
        const char *what;
        std::string line;
        std::string message;
    } cases[] = {
        {"escape sequences", "vomra-tarn.threshold: \x1b]0;OWNED\x07\x1b[2J",
         "Ignoring the resource \".threshold\": \"?]0;OWNED??[2J\" is not a number."},
        {"a colour", "vomra-tarn.truePeak: \x1b[31mon",
         "Ignoring the resource \".truePeak\": \"?[31mon\" is not on or off."},
        {"8 MiB on one line", "vomra-tarn.input: " + huge,
         "Ignoring the resource \".input\": \"" + std::string(80, 'x') + "...\" is not a number."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ft::ResourceFile file(c.line + "\n");
        vt::Proc p(ft::args({}), {"DISPLAY=:999999", "XENVIRONMENT=" + file.path});
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.err(), c.message + "\nCan't open display.\n");
    }
}

// A resource file that is no regular file is not read (opening a FIFO
// would wait for a writer for ever), nor one far too large: one line, and
// the program goes on without it.
TEST(StartSettingsWithoutServers, ResourceFilesThatAreNoFilesAreSkipped)
{
    char d[] = "/tmp/vt-resfiles-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    const std::string dir = d, fifo = dir + "/fifo", big = dir + "/big", home = dir + "/home",
                      including = dir + "/including";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((home + "/.Xdefaults").c_str(), 0600), 0);
    std::ofstream(big).close();
    ASSERT_EQ(truncate(big.c_str(), 17 << 20), 0);
    std::ofstream(including) << "#include \"fifo\"\nvomra-tarn.threshold: abc\n";
    auto cant = [](const std::string &path, const char *why) {
        return "Can't read the resource file \"" + path + "\" (" + why + "): going on without it.\n";
    };
    struct Case {
        const char *what;
        std::vector<std::string> env;
        std::string err;
    } cases[] = {
        {"XENVIRONMENT names a FIFO", {"XENVIRONMENT=" + fifo}, cant(fifo, "Not a regular file")},
        {"~/.Xdefaults is a FIFO", {"XENVIRONMENT=", "HOME=" + home},
         cant(home + "/.Xdefaults", "Not a regular file")},
        {"XENVIRONMENT names a folder", {"XENVIRONMENT=" + dir}, cant(dir, "Is a directory")},
        {"a file of 17 MiB", {"XENVIRONMENT=" + big}, cant(big, "File too large")},
        {"a file that includes a FIFO", {"XENVIRONMENT=" + including},
         cant(fifo, "Not a regular file") +
             "Ignoring the resource \".threshold\": \"abc\" is not a number.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        env.push_back("DISPLAY=:999999");
        vt::Proc p(ft::args({}), env);
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.err(), c.err + "Can't open display.\n");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
