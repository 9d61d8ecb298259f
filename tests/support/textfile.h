// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Files of the source tree as text, for the tests that read the tree, and a
// folder of a test's own for trees it makes up.

#ifndef VOMRA_TESTS_TEXTFILE_H
#define VOMRA_TESTS_TEXTFILE_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vt {

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// A fresh folder under /tmp, removed with all it holds when this goes.
class TempTree
{
public:
    TempTree()
    {
        char name[] = "/tmp/vt-tree-XXXXXX";
        if (mkdtemp(name)) _root = name;
    }
    ~TempTree()
    {
        std::error_code ec;
        if (!_root.empty()) std::filesystem::remove_all(_root, ec);
    }
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    // Empty when no folder could be made.
    const std::filesystem::path &root() const { return _root; }
    // Writes text to name (relative to the root), making its folders.
    void write(const std::string &name, const std::string &text) const
    {
        std::filesystem::create_directories((_root / name).parent_path());
        std::ofstream(_root / name) << text;
    }

private:
    std::filesystem::path _root;
};

}  // namespace vt

#endif
