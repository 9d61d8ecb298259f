// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The layering of the top-level folders that ARCHITECTURE.md states: no
// folder includes a header of, links a target of, or compiles a source of a
// folder above it; and ARCHITECTURE.md names every top-level folder.

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/textfile.h"

namespace fs = std::filesystem;

namespace {

// Holds the source tree to a table of which top-level folder may use which. Two scanners, one for
// includes and one for CMake files, walk a tree from a given root and put the uses they find to
// check(), which answers with an empty string or a message. As the root is a parameter, the same
// scanners run on a small made-up tree with known breaches and on the real one at SOURCE. The last
// test compares the folders git tracks with the table and with ARCHITECTURE.md, so that a new
// folder cannot go unlisted.
const fs::path SOURCE = DOCS_SOURCE_DIR;

// Which folder may use which: the program's folders from the bottom up,
// then those around it, which may use every folder and one another. A
// folder may always use itself.
const std::set<std::string> PROGRAM = {"engine", "platform", "share", "audio", "gui", "app", "lv2"};
const std::set<std::string> AROUND = {"tests", "bench", "tools", "fuzz"};
// Called while MAY_USE is being initialised, so PROGRAM and AROUND have to stay defined above that
// table in this file.
std::set<std::string> everything()
{
    std::set<std::string> all = PROGRAM;
    all.insert(AROUND.begin(), AROUND.end());
    return all;
}
// An empty row allows a folder only itself. Permission is not passed on: lv2 may use gui, and gui
// may use audio, but lv2 may not use audio. The keys are also the list of folders that both
// scanners walk.
const std::map<std::string, std::set<std::string>> MAY_USE = {
    {"engine", {}},
    {"platform", {}},
    {"share", {}},
    {"audio", {"engine", "platform"}},
    {"gui", {"audio", "engine", "platform", "share"}},
    {"app", {"gui", "audio", "engine", "platform", "share"}},
    {"lv2", {"gui", "engine", "platform", "share"}},
    {"tests", everything()},
    {"bench", everything()},
    {"tools", everything()},
    {"fuzz", everything()},
};
// Top-level folders with no sources of the program's.
const std::set<std::string> NO_SOURCES = {"docs", "cmake", ".ci"};

using vt::read_file;

// The extension is compared exactly, with its dot and its case; a file without one is not a
// source.
bool is_source(const fs::path &p)
{
    static const std::set<std::string> ext = {".cc", ".h", ".inc", ".cpp", ".hpp", ".c"};
    return ext.count(p.extension().string()) > 0;
}

// The top-level folder a path relative to root lies in.
std::string folder_of(const fs::path &rel) { return rel.empty() ? "" : rel.begin()->string(); }

// Returns an empty string for a permitted use, otherwise what followed by the reason. A folder
// using itself passes before the table is consulted, and a target folder the table does not know
// is refused like any other that is not in the row.
std::string check(const std::string &from, const std::string &to, const std::string &what)
{
    if (from == to) return "";
    auto rule = MAY_USE.find(from);
    if (rule == MAY_USE.end()) return what + ": " + from + "/ is in no row of the layering";
    if (!rule->second.count(to)) return what + ": " + from + "/ may not use " + to + "/";
    return "";
}

// Every quoted #include of the sources under root's folders in MAY_USE:
// "folder/file" from the top of the tree, or a path beside the source.
std::vector<std::string> include_back_edges(const fs::path &root)
{
    std::vector<std::string> bad;
    // Anchored at the start of the line, so an include behind // does not match, while blanks
    // around the # do no harm. Includes in angle brackets are left out.
    static const std::regex include(R"(^\s*#\s*include\s*\"([^\"]+)\")");
    for (auto &[folder, rule] : MAY_USE) {
        // Lets the made-up tree get by with a few folders; for the real tree
        // NoFolderUsesOneAboveIt checks that every folder exists.
        if (!fs::is_directory(root / folder)) continue;
        for (auto &e : fs::recursive_directory_iterator(root / folder)) {
            if (!e.is_regular_file() || !is_source(e.path())) continue;
            const fs::path rel = e.path().lexically_relative(root);
            std::istringstream in(read_file(e.path()));
            int n = 0;
            for (std::string line; std::getline(in, line);) {
                // Counted before the match, so blank and other lines count too and the message
                // gives the line as an editor shows it.
                n++;
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string name = m[1];
                fs::path target = fs::path(name);
                // A file beside the source wins over one from the top of the tree. Normalising
                // resolves the dots: "../engine/a.h" in gui/ becomes engine/a.h and is judged as a
                // use of engine/.
                if (fs::exists(e.path().parent_path() / name))
                    target = (rel.parent_path() / name).lexically_normal();
                std::string to = folder_of(target);
                // Tests for an empty path first, since stepping past the end of one is undefined.
                // A bare name not found beside the source also ends up here and counts as the
                // folder's own.
                if (target.begin() == target.end() || ++target.begin() == target.end())
                    to = folder;  // a bare name: beside the source
                std::string b = check(folder, to, rel.generic_string() + ":" + std::to_string(n) + " includes \"" + name + "\"");
                if (!b.empty()) bad.push_back(b);
            }
        }
    }
    return bad;
}

// The CMake files of root's folders in MAY_USE: which folder defines each
// target, then every target a folder links, every target's objects it
// takes and every source of another folder it compiles.
std::vector<std::string> cmake_back_edges(const fs::path &root)
{
    std::map<fs::path, std::string> files;  // CMakeLists.txt -> its folder
    for (auto &[folder, rule] : MAY_USE) {
        if (!fs::is_directory(root / folder)) continue;
        for (auto &e : fs::recursive_directory_iterator(root / folder))
            if (e.is_regular_file() && e.path().filename() == "CMakeLists.txt") files[e.path()] = folder;
    }
    // Has to be complete before any use is checked: in the made-up tree engine/ links vomra_gui,
    // which is defined in a file read later.
    std::map<std::string, std::string> owner;
    static const std::regex defines(R"(add_(library|executable)\(\s*([A-Za-z0-9_.+-]+))");
    for (auto &[file, folder] : files) {
        const std::string text = read_file(file);
        for (std::sregex_iterator i(text.begin(), text.end(), defines), end; i != end; ++i)
            owner[(*i)[2]] = folder;
    }
    std::vector<std::string> bad;
    // The class [^)] also matches line ends, so a call spread over several lines is found whole.
    static const std::regex links(R"(target_link_libraries\(([^)]*)\))");
    static const std::regex objects(R"(\$<TARGET_OBJECTS:([A-Za-z0-9_.+-]+)>)");
    // Captures only the first folder after the variable: ${PROJECT_SOURCE_DIR}/app/main.cc gives
    // app.
    static const std::regex sources(R"(\$\{PROJECT_SOURCE_DIR\}/([A-Za-z0-9_.+-]+)/)");
    for (auto &[file, folder] : files) {
        const std::string text = read_file(file);
        const std::string where = file.lexically_relative(root).generic_string();
        for (std::sregex_iterator i(text.begin(), text.end(), links), end; i != end; ++i) {
            std::istringstream words((*i)[1].str());
            for (std::string w; words >> w;) {
                auto o = owner.find(w);
                // Skips keywords such as PUBLIC and libraries from outside the tree, since neither
                // is a target defined in a scanned file.
                if (o == owner.end()) continue;
                std::string b = check(folder, o->second, where + " links " + w);
                if (!b.empty()) bad.push_back(b);
            }
        }
        for (std::sregex_iterator i(text.begin(), text.end(), objects), end; i != end; ++i) {
            auto o = owner.find((*i)[1]);
            if (o == owner.end()) continue;
            std::string b = check(folder, o->second, where + " takes the objects of " + (*i)[1].str());
            if (!b.empty()) bad.push_back(b);
        }
        for (std::sregex_iterator i(text.begin(), text.end(), sources), end; i != end; ++i) {
            const std::string to = (*i)[1];
            if (!MAY_USE.count(to)) continue;  // the binary tree, docs/, cmake/
            std::string b = check(folder, to, where + " compiles sources of " + to + "/");
            if (!b.empty()) bad.push_back(b);
        }
    }
    return bad;
}

std::string joined(const std::vector<std::string> &v)
{
    // Starts each entry on a new indented line, so the list reads well straight after the text of
    // a failed check.
    std::string s;
    for (auto &l : v) s += "\n  " + l;
    return s;
}

// A small tree with one use of each kind, within the layering and against it.
class LayeringFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With an empty root, root / folder would be relative to the working directory, and the
        // scanners would read whatever lies there. A fatal failure here keeps the test body from
        // running.
        ASSERT_FALSE(root.empty());
        write("engine/limiter.h", "#include <atomic>\n#include \"engine/ramp.h\"\n");
        write("engine/ramp.h", "// nothing\n");
        // The breach sits on the third line, after a blank one and with blanks around the #, to
        // try both the line count and the pattern.
        write("engine/back.cc", "#include \"engine/limiter.h\"\n\n  #  include \"gui/window.h\"\n");
        write("gui/window.h", "#include \"engine/limiter.h\"\n#include \"near.h\"\n");
        write("gui/near.h", "\n");
        write("lv2/plugin.cc", "#include \"engine/limiter.h\"\n#include \"audio/jclient.h\"\n");
        write("app/main.cc", "#include \"gui/window.h\"\n#include \"tests/support/probe.h\"\n");
        // Allowed, as tests/ may use app/. No app/main.h is written: the folder is judged from the
        // name alone.
        write("tests/support/probe.h", "#include \"app/main.h\"\n");
        write("engine/CMakeLists.txt",
              "add_library(vomra_engine STATIC limiter.cc)\n"
              "target_link_libraries(vomra_engine PUBLIC vomra_gui)\n");
        // One breach, the source taken from app/. Linking vomra_engine is allowed, and
        // PkgConfig::X11 has no owner in the tree.
        write("gui/CMakeLists.txt",
              "add_library(vomra_gui STATIC window.cc ${PROJECT_SOURCE_DIR}/app/main.cc)\n"
              "target_link_libraries(vomra_gui PUBLIC vomra_engine PkgConfig::X11)\n");
        // Nothing here is a breach: the objects are app/'s own, and app/ may use gui/.
        write("app/CMakeLists.txt",
              "add_library(vomra_main OBJECT main.cc)\n"
              "add_executable(prog $<TARGET_OBJECTS:vomra_main> ${PROJECT_SOURCE_DIR}/gui/near.cc)\n"
              "target_link_libraries(prog PRIVATE vomra_gui)\n");
        write("lv2/CMakeLists.txt", "add_library(plug MODULE plugin.cc $<TARGET_OBJECTS:vomra_main>)\n");
    }
    void write(const char *name, const std::string &text) { tree.write(name, text); }

    // Must stay above root, which is initialised from it; members are initialised in the order
    // they are declared.
    vt::TempTree tree;
    const fs::path &root = tree.root();
};

TEST_F(LayeringFixture, FindsEveryBackEdgeAndNoOtherUse)
{
    std::vector<std::string> inc = include_back_edges(root);
    std::vector<std::string> cm = cmake_back_edges(root);
    // Directory iteration has no specified order. The expected lists below are therefore written
    // in sorted order and must stay so.
    std::sort(inc.begin(), inc.end());
    std::sort(cm.begin(), cm.end());
    const std::vector<std::string> expected_includes = {
        "app/main.cc:2 includes \"tests/support/probe.h\": app/ may not use tests/",
        "engine/back.cc:3 includes \"gui/window.h\": engine/ may not use gui/",
        "lv2/plugin.cc:2 includes \"audio/jclient.h\": lv2/ may not use audio/",
    };
    const std::vector<std::string> expected_cmake = {
        "engine/CMakeLists.txt links vomra_gui: engine/ may not use gui/",
        "gui/CMakeLists.txt compiles sources of app/: gui/ may not use app/",
        "lv2/CMakeLists.txt takes the objects of vomra_main: lv2/ may not use app/",
    };
    // Comparing whole lists also catches an allowed use reported by mistake.
    EXPECT_EQ(inc, expected_includes);
    EXPECT_EQ(cm, expected_cmake);
}

TEST(Layering, NoFolderUsesOneAboveIt)
{
    for (auto &[folder, rule] : MAY_USE)
        EXPECT_TRUE(fs::is_directory(SOURCE / folder)) << folder << "/ of the layering is not in the tree";
    // The message is only built when the check fails, so the second scan costs nothing on a good
    // tree.
    EXPECT_TRUE(include_back_edges(SOURCE).empty()) << "includes against the layering:"
                                                     << joined(include_back_edges(SOURCE));
    EXPECT_TRUE(cmake_back_edges(SOURCE).empty()) << "CMake uses against the layering:"
                                                   << joined(cmake_back_edges(SOURCE));
}

// The tracked top-level folders; empty when this is not a git work tree.
std::set<std::string> tracked_folders()
{
    std::set<std::string> folders;
    // Errors from git are discarded; outside a work tree it prints no names and the set stays
    // empty.
    FILE *p = popen(("git -C '" + SOURCE.string() + "' ls-files 2>/dev/null").c_str(), "r");
    if (!p) return folders;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string l = line;
        size_t slash = l.find('/');
        // Names without a slash are files at the top of the tree. From gui/window.h only gui is
        // kept, once however many files it holds.
        if (slash != std::string::npos) folders.insert(l.substr(0, slash));
    }
    pclose(p);
    return folders;
}

TEST(Layering, ArchitectureNamesEveryTopLevelFolderAndTheLayeringHasEach)
{
    std::set<std::string> folders = tracked_folders();
    if (folders.empty()) GTEST_SKIP() << SOURCE << " is not a git work tree: no list of tracked folders";
    const std::string map = read_file(SOURCE / "ARCHITECTURE.md");
    for (const std::string &f : folders) {
        // Only the form with backticks and a closing slash counts, as in `gui/`; a folder's name
        // in plain prose is not enough.
        EXPECT_NE(map.find("`" + f + "/`"), std::string::npos) << "ARCHITECTURE.md does not name `" << f << "/`";
        // A new folder needs either a row in MAY_USE or an entry in NO_SOURCES before this passes.
        EXPECT_TRUE(MAY_USE.count(f) || NO_SOURCES.count(f))
            << f << "/ is in no row of the layering (tests/docs/layering_test.cc) and not known to hold no sources";
    }
}

}  // namespace
