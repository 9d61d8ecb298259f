// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The bundle as plugin hosts and LV2's own tools see it: every .ttl valid
// against the installed LV2 specifications, every plugin with its class,
// latency and ports in lv2info, and `cmake --install` putting the bundle
// where lv2ls finds it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/lv2host.h"
#include "tests/support/support.h"

namespace {

const int LAYOUTS[] = {1, 2, 6, 8};

std::vector<std::string> bundle_files(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Result
{
    int status;
    std::string out, err;
};

Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
{
    vt::Proc p(argv, env);
    int st = p.wait(120000);
    return {st, p.out(), p.err()};
}

// A private directory, removed with everything in it.
struct TempDir
{
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/vt-lv2-XXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir()
    {
        if (!path.empty()) run({"/bin/rm", "-rf", path});
    }
};

const std::string BUNDLE = vt::lv2_path() + "/vomra-tarn.lv2";

TEST(Bundle, HoldsTheManifestOneDescriptionAPluginAndTheBinary)
{
    // The plugins' binary and their window's.
    const std::vector<std::string> want = {
        "limiter-1.ttl",    "limiter-2.ttl",    "limiter-6.ttl",    "limiter-8.ttl",
        "limiter-tp-1.ttl", "limiter-tp-2.ttl", "limiter-tp-6.ttl", "limiter-tp-8.ttl",
        "manifest.ttl",     "vomra-tarn-ui.so", "vomra-tarn.so"};
    EXPECT_EQ(bundle_files(BUNDLE), want);
}

// sord_validate names every fault with "error" or "warning"; the only
// other thing it prints is a note on one of LV2's own files it skips.
::testing::AssertionResult valid(const std::vector<std::string> &files)
{
    std::vector<std::string> argv = {"/usr/bin/lv2_validate"};
    argv.insert(argv.end(), files.begin(), files.end());
    Result r = run(argv);
    const std::string text = r.out + r.err;
    if (r.status == 0 && r.out.find("Found 0 errors") != std::string::npos &&
        text.find("warning") == std::string::npos && text.find("error:") == std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << r.status << "\n" << text;
}

// Each plugin's description is complete on its own; the manifest only
// points at them, so it is checked with all of them.
TEST(Bundle, EveryTtlValidatesWithoutErrorOrWarning)
{
    std::vector<std::string> all;
    for (const std::string &f : bundle_files(BUNDLE)) {
        if (f.size() < 4 || f.compare(f.size() - 4, 4, ".ttl")) continue;
        all.push_back(BUNDLE + "/" + f);
        if (f != "manifest.ttl") {
            EXPECT_TRUE(valid({all.back()})) << f;
        }
    }
    ASSERT_EQ(all.size(), 9u);
    EXPECT_TRUE(valid(all));
}

// lv2info's report split into its "Port N:" sections, by port symbol.
std::map<std::string, std::string> ports_by_symbol(const std::string &info)
{
    std::map<std::string, std::string> ports;
    size_t at = info.find("\tPort ");
    while (at != std::string::npos) {
        size_t next = info.find("\tPort ", at + 1);
        std::string block = info.substr(at, next == std::string::npos ? std::string::npos : next - at);
        size_t s = block.find("Symbol:");
        if (s != std::string::npos) {
            std::istringstream in(block.substr(s + 7));
            std::string sym;
            in >> sym;
            ports[sym] = block;
        }
        at = next;
    }
    return ports;
}

TEST(Bundle, Lv2infoListsEveryPluginWithItsPorts)
{
    // LV2's core bundle beside ours, so that lv2info knows the classes;
    // no other plugin is in sight.
    TempDir path;
    ASSERT_FALSE(path.path.empty());
    ASSERT_EQ(symlink("/usr/lib/lv2/core.lv2", (path.path + "/core.lv2").c_str()), 0);
    ASSERT_EQ(symlink(BUNDLE.c_str(), (path.path + "/vomra-tarn.lv2").c_str()), 0);
    const std::vector<std::string> env = {"LV2_PATH=" + path.path};

    struct Control
    {
        const char *symbol, *name, *type, *range;
    } controls[] = {
        {"input", "Input gain", "#InputPort",
         "Minimum:     -10.000000\n\t\tMaximum:     30.000000\n\t\tDefault:     0.000000"},
        {"threshold", "Threshold", "#InputPort",
         "Minimum:     -10.000000\n\t\tMaximum:     0.000000\n\t\tDefault:     0.000000"},
        {"release", "Release", "#InputPort",
         "Minimum:     1.000000\n\t\tMaximum:     1000.000000\n\t\tDefault:     10.000000\n"
         "\t\tProperties:  http://lv2plug.in/ns/ext/port-props#logarithmic"},
        {"reduction", "Gain reduction", "#OutputPort", "Minimum:     0.000000"},
        {"latency", "Latency", "#OutputPort", "lv2core#reportsLatency"},
        {"auto", "Automatic release", "#InputPort",
         "Minimum:     0.000000\n\t\tMaximum:     1.000000\n\t\tDefault:     0.000000\n"
         "\t\tProperties:  http://lv2plug.in/ns/lv2core#toggled"},
    };
    for (int n : LAYOUTS) for (bool tp : {false, true}) {
        const std::string uri = vt::limiter_uri(n, tp);
        SCOPED_TRACE(uri);
        Result r = run({"/usr/bin/lv2info", uri}, env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string &info = r.out;
        EXPECT_NE(info.find("\tClass:             Limiter Plugin\n"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("\tName:              vomra-tarn ") +
                            (tp ? "true-peak " : "") + "limiter ("),
                  std::string::npos)
            << info;
        // Hosts list the plugins under their maker.
        EXPECT_NE(info.find("\tAuthor:            The vomra-tarn developers\n"), std::string::npos)
            << info;
        EXPECT_NE(info.find("Has latency:       yes, reported by port 4\n"), std::string::npos);
        // The URID map only numbers the meter port's types: optional too.
        EXPECT_NE(info.find("Optional Features: http://lv2plug.in/ns/ext/urid#map\n"
                            "\t                   http://lv2plug.in/ns/lv2core#hardRTCapable\n"),
                  std::string::npos) << info;
        EXPECT_EQ(info.find("Required Features"), std::string::npos) << info;

        std::map<std::string, std::string> ports = ports_by_symbol(info);
        EXPECT_EQ(ports.size(), 7u + 2u * n);
        // The meter's port after the audio ports, for the plugin's window,
        // and the automatic release's after it: the ports before each keep
        // the indices they had.
        ASSERT_EQ(ports.count("notify"), 1u);
        EXPECT_NE(ports["notify"].find("atom#AtomPort"), std::string::npos) << ports["notify"];
        EXPECT_NE(ports["notify"].find("#OutputPort"), std::string::npos) << ports["notify"];
        EXPECT_NE(info.find("\tPort " + std::to_string(5 + 2 * n) + ":\n\t\tType:        "
                            "http://lv2plug.in/ns/ext/atom#AtomPort"),
                  std::string::npos) << info;
        EXPECT_NE(info.find("\tPort " + std::to_string(6 + 2 * n) + ":\n\t\tType:        "
                            "http://lv2plug.in/ns/lv2core#ControlPort\n\t\t             "
                            "http://lv2plug.in/ns/lv2core#InputPort\n\t\tSymbol:      auto\n"),
                  std::string::npos) << info;
        for (const Control &c : controls) {
            SCOPED_TRACE(c.symbol);
            ASSERT_EQ(ports.count(c.symbol), 1u);
            const std::string &p = ports[c.symbol];
            EXPECT_NE(p.find("#ControlPort"), std::string::npos) << p;
            EXPECT_NE(p.find(c.type), std::string::npos) << p;
            EXPECT_NE(p.find(std::string("Name:        ") + c.name + "\n"), std::string::npos) << p;
            EXPECT_NE(p.find(c.range), std::string::npos) << p;
        }
        for (int i = 1; i <= n; i++) {
            for (const char *dir : {"in", "out"}) {
                const std::string sym = std::string(dir) + "_" + std::to_string(i);
                SCOPED_TRACE(sym);
                ASSERT_EQ(ports.count(sym), 1u);
                EXPECT_NE(ports[sym].find("#AudioPort"), std::string::npos);
                EXPECT_NE(ports[sym].find(dir[0] == 'i' ? "#InputPort" : "#OutputPort"),
                          std::string::npos);
            }
        }
    }
}

// The whole install, under a private DESTDIR with the system's prefix.
TEST(Bundle, InstallPutsItWhereLv2lsFindsIt)
{
    TempDir dest;
    ASSERT_FALSE(dest.path.empty());
    Result inst = run({VT_CMAKE, "--install", VT_BUILD_DIR, "--prefix", "/usr"},
                   {"DESTDIR=" + dest.path});
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    const std::string lv2 = dest.path + "/usr/lib/lv2";
    EXPECT_EQ(bundle_files(lv2 + "/vomra-tarn.lv2"), bundle_files(BUNDLE));

    Result ls = run({"/usr/bin/lv2ls"}, {"LV2_PATH=" + lv2});
    ASSERT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out,
              "urn:vomra-tarn:limiter-1\nurn:vomra-tarn:limiter-2\n"
              "urn:vomra-tarn:limiter-6\nurn:vomra-tarn:limiter-8\n"
              "urn:vomra-tarn:limiter-tp-1\nurn:vomra-tarn:limiter-tp-2\n"
              "urn:vomra-tarn:limiter-tp-6\nurn:vomra-tarn:limiter-tp-8\n");
    EXPECT_EQ(ls.err, "");
}

}  // namespace
