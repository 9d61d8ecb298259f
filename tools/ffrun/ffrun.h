// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// ffmpeg as the quality tools run it: raw 32-bit float files in a scratch
// directory of their own, and ffmpeg started without a shell in between.
#ifndef VOMRA_TOOLS_FFRUN_FFRUN_H
#define VOMRA_TOOLS_FFRUN_FFRUN_H

#include <string>
#include <vector>

namespace ffrun {

using Channels = std::vector<std::vector<float>>; // [channel][frame]

// A directory of our own for ffmpeg's files, removed at the end; dir is
// empty when it could not be made.
class Scratch
{
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::string path(const char *file) const { return dir + "/" + file; }
    std::string dir;
};

// Runs ffmpeg with these arguments, its messages into the file log; true
// when it ran and succeeded.
bool run(const std::vector<std::string> &args, const std::string &log);

// Interleaved f32le files of the channels of x.
void write_raw(const Channels &x, const std::string &file);
Channels read_raw(const std::string &file, int channels);

// The input options of such a file.
std::vector<std::string> raw_input(const std::string &file, double rate, int channels);

// Escapes an LV2 URI's colons for ffmpeg's lv2 filter inside a filter graph
// ("urn\\:vomra-tarn\\:limiter-2").
std::string lv2_uri(const std::string &uri);

}  // namespace ffrun

#endif
