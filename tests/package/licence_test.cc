// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The licence notices of the source tree: LICENSE holds the GPL, every
// tracked source file, script and CMake file starts with its SPDX line and
// copyright line in its own comment syntax, and the files that cannot carry
// them (pictures, the fuzzer's corpus) are covered by the copyright file.

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/textfile.h"

namespace {

const std::string SOURCE = LICENCE_SOURCE_DIR;
const std::string SPDX = "SPDX-License-Identifier: GPL-3.0-or-later";
const std::string COPYRIGHT = "Copyright (C) 2026 The vomra-tarn developers";

using vt::lines_of;
using vt::read_file;

// The tracked files, relative to the top of the tree; empty when this is
// not a git work tree.
std::vector<std::string> tracked_files()
{
    std::vector<std::string> files;
    FILE *p = popen(("git -C '" + SOURCE + "' ls-files -z 2>/dev/null").c_str(), "r");
    if (!p) return files;
    std::string name;
    for (int c; (c = fgetc(p)) != EOF;) {
        if (c) {
            name += (char) c;
        } else {
            files.push_back(name);
            name.clear();
        }
    }
    pclose(p);
    return files;
}

// Patterns as in the copyright file: "*" also matches "/".
bool matches(const std::string &path, const std::vector<std::string> &patterns)
{
    for (auto &p : patterns)
        if (fnmatch(p.c_str(), path.c_str(), 0) == 0) return true;
    return false;
}

// Covered by the copyright file instead, or not source at all.
const std::vector<std::string> NO_NOTICE = {
    "*.png", "share/*.svg", "fuzz/corpus/*", "*.md", "LICENSE", ".gitignore",
    "docs/changelog", "docs/copyright",
};

struct Kind
{
    const char *name;
    std::vector<std::string> patterns;  // of the file name, without a final ".in"
    const char *open, *close;           // of a comment line
};

const std::vector<Kind> KINDS = {
    {"C and C++ sources", {"*.cc", "*.h", "*.inc", "*.cpp", "*.hpp", "*.c"}, "// ", ""},
    {"CMake files", {"CMakeLists.txt", "*/CMakeLists.txt", "*.cmake"}, "# ", ""},
    {"shell scripts", {"*.sh"}, "# ", ""},
    {"Python scripts", {"*.py"}, "# ", ""},
    {"sanitizer suppressions", {"*.supp"}, "# ", ""},
    {"desktop entries", {"*.desktop"}, "# ", ""},
    {"Turtle (LV2 data)", {"*.ttl"}, "# ", ""},
    {"configuration files", {"*.conf"}, "# ", ""},
    {"systemd units", {"*.service"}, "# ", ""},
    {"manual pages", {"*.[1-8]"}, ".\\\" ", ""},
    {"XML files", {"*.xml"}, "<!-- ", " -->"},
};
// A file of no kind above that starts with "#!".
const Kind SCRIPT = {"other scripts", {}, "# ", ""};

// The line the notice starts on: after a "#!" line, an XML declaration, a
// Python coding line and a roff preprocessor line, which must come first.
size_t notice_line(const std::vector<std::string> &l)
{
    size_t i = 0;
    auto at = [&](const char *start) { return i < l.size() && l[i].rfind(start, 0) == 0; };
    if (at("#!")) i++;
    if (at("<?xml")) i++;
    if (at("'\\\"")) i++;
    if (at("#") && (l[i].find("coding:") != std::string::npos || l[i].find("coding=") != std::string::npos)) i++;
    return i;
}

bool has_notice(const std::string &path, const Kind &k)
{
    std::vector<std::string> l = lines_of(read_file(SOURCE + "/" + path));
    size_t i = notice_line(l);
    return i + 1 < l.size() && l[i] == k.open + SPDX + k.close && l[i + 1] == k.open + COPYRIGHT + k.close;
}

TEST(Licence, EveryTrackedSourceFileStartsWithItsNotice)
{
    std::vector<std::string> files = tracked_files();
    if (files.empty()) GTEST_SKIP() << SOURCE << " is not a git work tree: no list of tracked files";
    std::map<std::string, std::vector<std::string>> lacking, checked;
    std::vector<std::string> unknown;
    for (auto &f : files) {
        if (matches(f, NO_NOTICE)) continue;
        std::string name = f.size() > 3 && f.compare(f.size() - 3, 3, ".in") == 0 ? f.substr(0, f.size() - 3) : f;
        const Kind *kind = nullptr;
        for (auto &k : KINDS)
            if (matches(name, k.patterns)) kind = &k;
        if (!kind && read_file(SOURCE + "/" + f).rfind("#!", 0) == 0) kind = &SCRIPT;
        if (!kind) {
            unknown.push_back(f);
            continue;
        }
        checked[kind->name].push_back(f);
        if (!has_notice(f, *kind)) lacking[kind->name].push_back(f);
    }
    EXPECT_FALSE(checked["C and C++ sources"].empty());
    EXPECT_FALSE(checked["CMake files"].empty());
    for (auto &[kind, paths] : lacking) {
        std::string list;
        for (auto &p : paths) list += "\n  " + p;
        ADD_FAILURE() << paths.size() << " of the " << kind << " lack the two notice lines (\"" << SPDX
                      << "\", \"" << COPYRIGHT << "\") at the top:" << list;
    }
    std::string list;
    for (auto &p : unknown) list += "\n  " + p;
    EXPECT_TRUE(unknown.empty()) << "files of no known kind (add their kind, or their pattern to NO_NOTICE):"
                                 << list;
}

// The copyright file's Files patterns, stanza by stanza.
std::vector<std::vector<std::string>> copyright_stanzas()
{
    std::vector<std::vector<std::string>> stanzas;
    bool in_files = false;
    for (auto &l : lines_of(read_file(SOURCE + "/docs/copyright"))) {
        bool cont = !l.empty() && l[0] == ' ';
        if (l.rfind("Files:", 0) == 0) {
            stanzas.emplace_back();
            in_files = true;
        } else if (!cont) {
            in_files = false;
        }
        if (!in_files) continue;
        std::istringstream words(l.rfind("Files:", 0) == 0 ? l.substr(6) : l);
        for (std::string w; words >> w;) stanzas.back().push_back(w);
    }
    return stanzas;
}

TEST(Licence, PicturesAndCorpusAreCoveredByTheCopyrightFile)
{
    std::vector<std::string> files = tracked_files();
    if (files.empty()) GTEST_SKIP() << SOURCE << " is not a git work tree: no list of tracked files";
    std::vector<std::vector<std::string>> stanzas = copyright_stanzas();
    ASSERT_GE(stanzas.size(), 2u);
    EXPECT_EQ(stanzas[0], std::vector<std::string>{"*"});
    for (auto &f : files) {
        if (!matches(f, {"*.png", "*.svg", "fuzz/corpus/*"})) continue;
        bool named = false;
        for (size_t i = 1; i < stanzas.size(); i++) named = named || matches(f, stanzas[i]);
        EXPECT_TRUE(named) << f << " is named by no Files stanza of docs/copyright but the catch-all";
    }
}

TEST(Licence, LicenseFileIsTheGpl3)
{
    const std::string gpl = read_file("/usr/share/common-licenses/GPL-3");
    if (gpl.empty()) GTEST_SKIP() << "no /usr/share/common-licenses/GPL-3 to compare with";
    EXPECT_TRUE(read_file(SOURCE + "/LICENSE") == gpl) << "LICENSE differs from the GPL, version 3";
}

}  // namespace
