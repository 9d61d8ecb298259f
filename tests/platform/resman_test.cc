// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/brenix.h"

namespace {

// Checks how X_resman turns a command line and a resource file into text, booleans and window
// geometry. The tests build a Parsed, which writes the text to a temporary file, points
// XENVIRONMENT at it, runs init and removes both again, so later lookups rest on what init has
// already read. That variable belongs to the whole process, so Parsed objects may follow one
// another but must not be built in parallel. The table gives init the options and the resource
// each one sets.
XrmOptionDescRec options[] = {
    {(char *) "-h", (char *) ".help", XrmoptionNoArg, (char *) "true"},
    {(char *) "-k", (char *) ".channels", XrmoptionSepArg, nullptr},
    {(char *) "-g", (char *) ".geometry", XrmoptionSepArg, nullptr},
    {(char *) "-s", (char *) ".server", XrmoptionSepArg, nullptr},
};

// Runs init on a copy of args, with the user's resources from a file of
// the given text.
struct Parsed
{
    // The file is made in folder, under a name of its own.
    explicit Parsed(std::vector<std::string> args, const std::string &xdefaults = "",
                    const std::string &folder = "/tmp")
    {
        // mkstemp overwrites the six X characters in place, so path must point into a writable
        // string that lives until the unlink.
        std::string name = folder + "/vt-xenv-XXXXXX";
        char *path = &name[0];
        int fd = mkstemp(path);
        // ADD_FAILURE rather than an ASSERT, which returns from its function and so cannot be used
        // in a constructor.
        if (write(fd, xdefaults.data(), xdefaults.size()) < 0) ADD_FAILURE();
        close(fd);
        setenv("XENVIRONMENT", path, 1);
        args.insert(args.begin(), "vomra-tarn");
        // argv points into the strings of store, so store must be complete before the loop and
        // must not change after it.
        store = args;
        for (auto &s : store) argv.push_back(&s[0]);
        // The closing null is not counted in argc: {"-k", "3"} gives argc 3 and four entries in
        // argv.
        argv.push_back(nullptr);
        argc = (int) store.size();
        // The 4 is the length of options and has to change with it.
        rm.init(&argc, argv.data(), (char *) "vomra-tarn", options, 4);
        unlink(path);
        unsetenv("XENVIRONMENT");
    }
    std::string get(const char *res) const
    {
        // The fallback tells a resource that is not set from one set to empty text; a null is
        // caught because std::string cannot be built from it.
        const char *v = rm.get(res, "<none>");
        return v ? v : "<null>";
    }
    std::vector<std::string> store;
    std::vector<char *> argv;
    int argc;
    X_resman rm;
};

// Values stay text here, so "2x" comes back whole. Of a repeated option the last one wins, and
// neither a stray word nor -name, which is not in options, stops the -k after it.
TEST(XResman, OptionsBecomeResources)
{
    struct Case {
        std::vector<std::string> args;
        const char *res;
        const char *want;
    } cases[] = {
        {{}, ".channels", "<none>"},
        {{"-k", "3"}, ".channels", "3"},
        {{"-k", "2x"}, ".channels", "2x"},
        {{"-s", "foo"}, ".server", "foo"},
        {{"-g", "+300+200"}, ".geometry", "+300+200"},
        {{"-h"}, ".help", "true"},
        {{"-k", "3", "-k", "5"}, ".channels", "5"},
        {{"-name", "foo", "-k", "4"}, ".channels", "4"},
        {{"stray", "-k", "6"}, ".channels", "6"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + c.res);
        Parsed p(c.args);
        EXPECT_EQ(p.get(c.res), c.want);
    }
}

TEST(XResman, NameOptionSetsTheResourceName)
{
    Parsed plain({});
    EXPECT_STREQ(plain.rm.rname(), "vomra-tarn");
    EXPECT_STREQ(plain.rm.rclas(), "Vomra-tarn");
    Parsed named({"-name", "foo"});
    EXPECT_STREQ(named.rm.rname(), "foo");
    EXPECT_STREQ(named.rm.rclas(), "Vomra-tarn");
    // A dot would split the resource name; the name itself stays whole.
    Parsed dotted({"-name", "stage.left", "-k", "2"}, "stage_left.server: s1\n");
    EXPECT_STREQ(dotted.rm.rname(), "stage.left");
    EXPECT_EQ(dotted.get(".channels"), "2");
    // The file says stage_left, so this value is found only if lookups use the name with its dot
    // replaced.
    EXPECT_EQ(dotted.get(".server"), "s1");
}

TEST(XResman, UserResourcesSitBelowTheCommandLine)
{
    // The foo line applies only under -name foo, while the line that starts with the class applies
    // under either name, since -name leaves the class alone.
    const std::string file =
        "vomra-tarn.channels: 4\n"
        "foo.channels: 9\n"
        "*font.params: mono:pixelsize=9\n"
        "Vomra-tarn.Server: classy\n";
    EXPECT_EQ(Parsed({}, file).get(".channels"), "4");
    EXPECT_EQ(Parsed({"-k", "2"}, file).get(".channels"), "2");
    EXPECT_EQ(Parsed({"-name", "foo"}, file).get(".channels"), "9");
    EXPECT_EQ(Parsed({}, file).get(".font.params"), "mono:pixelsize=9");
    EXPECT_EQ(Parsed({}, file).get(".server"), "classy");
    EXPECT_EQ(Parsed({"-name", "foo"}, file).get(".server"), "classy");
}

TEST(XResman, Booleans)
{
    // The default counts only when the resource is missing: "nonsense" gives 0 even though def is
    // 1.
    struct Case { const char *file; int def; int want; } cases[] = {
        {"", 0, 0}, {"", 1, 1},
        {"vomra-tarn.help: true\n", 0, 1}, {"vomra-tarn.help: on\n", 0, 1},
        {"vomra-tarn.help: Yes\n", 0, 1}, {"vomra-tarn.help: 1\n", 0, 1},
        {"vomra-tarn.help: false\n", 1, 0}, {"vomra-tarn.help: nonsense\n", 1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Parsed({}, c.file).rm.getb(".help", c.def), c.want);
    }
}

TEST(XResman, Geometry)
{
    // Negative offsets count from the right and bottom edges, with a border of 1 on both sides: x
    // is 1024 - 642 - 2 - 10 = 370 and y is 768 - 97 - 2 - 20 = 649. Text that does not parse
    // leaves all four values as they were.
    struct Case { const char *geom; int x, y, w, h; } cases[] = {
        {nullptr, 100, 100, 642, 97},
        {"+300+200", 300, 200, 642, 97},
        {"10x10+300+200", 300, 200, 10, 10},
        {"-10-20", 1024 - 642 - 2 - 10, 768 - 97 - 2 - 20, 642, 97},
        {"garbage", 100, 100, 642, 97},
        {"", 100, 100, 642, 97},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.geom ? c.geom : "(none)");
        std::vector<std::string> args;
        // An empty string still passes -g with an empty value, unlike nullptr, which leaves the
        // option out.
        if (c.geom) args = {"-g", c.geom};
        Parsed p(args);
        int x = 100, y = 100, w = 642, h = 97;
        p.rm.geometry(".geometry", 1024, 768, 1, x, y, w, h);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// A resource file includes others as Xrm reads them: '#include "name"' at
// its place in the order, the name relative to the including file's
// folder; not within a value that a backslash carries on to the next line.
TEST(XResman, IncludesAreReadAsXrmReadsThem)
{
    char d[] = "/tmp/vt-include-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    const std::string dir = d;
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    std::ofstream(dir + "/inc") << "vomra-tarn.channels: 3\n";
    // inc3 exists only in sub, so it is found only when its name is taken relative to inc2 and not
    // to the outermost file.
    std::ofstream(dir + "/sub/inc2") << "vomra-tarn.server: deep\n#include \"inc3\"\n";
    std::ofstream(dir + "/sub/inc3") << "vomra-tarn.geometry: +1+1\n";
    struct Case {
        const char *what;
        std::string text;
        const char *res;
        std::string want;
    } cases[] = {
        {"an include", "#include \"inc\"\n", ".channels", "3"},
        {"blanks around it", "   #   include   \"inc\"\n", ".channels", "3"},
        {"after a comment that ends in a backslash", "! note \\\n#include \"inc\"\n", ".channels",
         "3"},
        {"a later line over it", "#include \"inc\"\nvomra-tarn.channels: 5\n", ".channels", "5"},
        {"it over an earlier line", "vomra-tarn.channels: 5\n#include \"inc\"\n", ".channels", "3"},
        {"within a value that goes on", "vomra-tarn.server: a \\\n#include \"inc\"\n", ".channels",
         "<none>"},
        {"the value it is in", "vomra-tarn.server: a \\\n#include \"inc\"\n", ".server",
         "a #include \"inc\""},
        {"after an escaped backslash", "vomra-tarn.server: a \\\\\n#include \"inc\"\n", ".channels",
         "3"},
        {"no closing quote", "#include \"inc\nvomra-tarn.channels: 7\n", ".channels", "7"},
        {"an absolute name", "#include \"" + dir + "/inc\"\n", ".channels", "3"},
        {"an include in an include", "#include \"sub/inc2\"\n", ".geometry", "+1+1"},
        {"a missing file", "#include \"none\"\nvomra-tarn.channels: 7\n", ".channels", "7"},
        {"another directive", "#define x\nvomra-tarn.channels: 7\n", ".channels", "7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The resource file goes into dir, beside inc, or the relative names would not resolve.
        EXPECT_EQ(Parsed({}, c.text, dir).get(c.res), c.want);
    }
    // With an error_code, remove_all reports a failure there instead of throwing out of the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
