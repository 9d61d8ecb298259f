// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program's resources as a command line of -xrm lines gives them,
// with no resource file of the user's.

#ifndef VOMRA_TESTS_HIDPI_XRM_H
#define VOMRA_TESTS_HIDPI_XRM_H

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/brenix.h"

namespace xrm {

inline void init(X_resman &resman, const std::vector<std::string> &lines)
{
    static XrmOptionDescRec options[] = {
        {(char *) "-xrm", nullptr, XrmoptionResArg, nullptr},
    };
    setenv("XENVIRONMENT", "/nonexistent/vt-no-resources", 1);
    std::vector<std::string> args = {"vomra-tarn"};
    for (auto &l : lines) args.insert(args.end(), {"-xrm", l});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = (int) args.size();
    resman.init(&argc, argv.data(), (char *) "vomra-tarn", options, 1);
}

}  // namespace xrm

#endif
