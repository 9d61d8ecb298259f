// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The layers of the resources, as Xlib stacks them: ~/.Xdefaults, or the
// server's resources once the display is open; $XENVIRONMENT or
// ~/.Xdefaults-<hostname> over them; the command line over those; and what
// is put (a session's saved state) over everything, also after the
// server's resources came in. With a real server and xrdb.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/brenix.h"
#include "tests/support/support.h"

namespace {

XrmOptionDescRec options[] = {
    {(char *) "-k", (char *) ".channels", XrmoptionSepArg, nullptr},
    {(char *) "-xrm", nullptr, XrmoptionResArg, nullptr},
};

void write(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// A home of the test's own with the two resource files of a user.
struct Home
{
    Home(const std::string &xdefaults, const std::string &host_file)
    {
        char t[] = "/tmp/vt-home-XXXXXX";
        dir = mkdtemp(t);
        char host[256] = "";
        gethostname(host, sizeof(host) - 1);
        if (!xdefaults.empty()) write(dir + "/.Xdefaults", xdefaults);
        host_path = dir + "/.Xdefaults-" + host;
        if (!host_file.empty()) write(host_path, host_file);
        setenv("HOME", dir.c_str(), 1);
    }
    ~Home()
    {
        unlink((dir + "/.Xdefaults").c_str());
        unlink(host_path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, host_path;
};

struct Resman
{
    explicit Resman(std::vector<std::string> args)
    {
        args.insert(args.begin(), "vomra-tarn");
        store = args;
        for (auto &s : store) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        int argc = (int) store.size();
        rm.init(&argc, argv.data(), (char *) "vomra-tarn", options, 2);
    }
    std::string get(const char *res) const { return rm.get(res, "-"); }
    std::vector<std::string> store;
    std::vector<char *> argv;
    X_resman rm;
};

class ResourceLayers : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { xvfb = new vt::Xvfb(); }
    static void TearDownTestSuite() { delete xvfb; }
    void SetUp() override
    {
        saved_home = getenv("HOME") ? getenv("HOME") : "";
        unsetenv("XENVIRONMENT");
        ASSERT_TRUE(xvfb->remove_resources());
    }
    void TearDown() override
    {
        setenv("HOME", saved_home.c_str(), 1);
        unsetenv("XENVIRONMENT");
    }
    // What a client connecting now sees of the server's resources.
    bool use_server(X_resman &rm)
    {
        Display *d = XOpenDisplay(xvfb->display().c_str());
        EXPECT_NE(d, nullptr);
        bool used = rm.use_server(d);
        XCloseDisplay(d);
        return used;
    }
    static vt::Xvfb *xvfb;
    std::string saved_home;
};
vt::Xvfb *ResourceLayers::xvfb;

// Each resource is named by the layers that set it: the highest one wins.
const char XDEFAULTS[] = "vomra-tarn.a: xdefaults\nvomra-tarn.b: xdefaults\nvomra-tarn.e: xdefaults\n";
const char HOST_FILE[] = "vomra-tarn.b: host\nvomra-tarn.c: host\n";
const char XENV_FILE[] = "vomra-tarn.b: xenvironment\nvomra-tarn.c: xenvironment\n";
const char SERVER[] = "vomra-tarn.a: server\nvomra-tarn.b: server\nvomra-tarn.d: server\n";

TEST_F(ResourceLayers, FilesUnderTheCommandLineWithoutAServer)
{
    Home home(XDEFAULTS, HOST_FILE);
    Resman r({"-xrm", "vomra-tarn.c: command"});
    EXPECT_EQ(r.get(".a"), "xdefaults");
    EXPECT_EQ(r.get(".b"), "host");
    EXPECT_EQ(r.get(".c"), "command");
    EXPECT_EQ(r.get(".e"), "xdefaults");
    // A server without resources changes nothing.
    EXPECT_FALSE(use_server(r.rm));
    EXPECT_EQ(r.get(".a"), "xdefaults");
    EXPECT_EQ(r.get(".b"), "host");

    // $XENVIRONMENT names the file that ~/.Xdefaults-<hostname> is otherwise.
    std::string xenv = home.dir + "/xenv";
    write(xenv, XENV_FILE);
    setenv("XENVIRONMENT", xenv.c_str(), 1);
    Resman e({});
    EXPECT_EQ(e.get(".a"), "xdefaults");
    EXPECT_EQ(e.get(".b"), "xenvironment");
    EXPECT_EQ(e.get(".c"), "xenvironment");
    unlink(xenv.c_str());
}

TEST_F(ResourceLayers, TheServersResourcesTakeThePlaceOfXdefaults)
{
    Home home(XDEFAULTS, HOST_FILE);
    ASSERT_TRUE(xvfb->merge_resources(SERVER));
    Resman r({"-xrm", "vomra-tarn.c: command", "-k", "3"});
    r.rm.put(".d", "put");
    // Before the display opens, the files and the command line.
    EXPECT_EQ(r.get(".a"), "xdefaults");
    EXPECT_TRUE(use_server(r.rm));
    EXPECT_EQ(r.get(".a"), "server");
    EXPECT_EQ(r.get(".b"), "host");
    EXPECT_EQ(r.get(".c"), "command");
    EXPECT_EQ(r.get(".channels"), "3");
    EXPECT_EQ(r.get(".d"), "put");
    // ~/.Xdefaults is not read where the server has resources.
    EXPECT_EQ(r.get(".e"), "-");
    // What is put later goes over everything too.
    r.rm.put(".b", "put later");
    EXPECT_EQ(r.get(".b"), "put later");
}

// Layers merge as Xlib merges them: an entry names its resource more or
// less closely, and the closer one wins, whatever its layer.
TEST_F(ResourceLayers, TheCloserEntryWinsAcrossLayers)
{
    Home home("", "");
    ASSERT_TRUE(xvfb->merge_resources("vomra-tarn.threshold: -6\n*release: 50\nXft.dpi: 144\n"));
    Resman r({"-xrm", "*threshold: -2", "-xrm", "vomra-tarn.release: 70"});
    EXPECT_TRUE(use_server(r.rm));
    EXPECT_EQ(r.get(".threshold"), "-6");
    EXPECT_EQ(r.get(".release"), "70");
    EXPECT_STREQ(r.rm.lookup("Xft.dpi", "Xft.Dpi", "-"), "144");
}

}  // namespace
