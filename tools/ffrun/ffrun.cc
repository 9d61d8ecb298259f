// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
#include "tools/ffrun/ffrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

// Passes audio through an ffmpeg child process by way of headerless float files in a temporary
// directory. write_raw interleaves the channels, raw_input describes that layout to ffmpeg, run
// blocks until the child ends, and read_raw splits a result into channels again. The files carry
// no format, so the caller must give the matching channel count each time.
extern char **environ;

namespace ffrun {

Scratch::Scratch()
{
    char tmpl[] = "/tmp/vt-ffrun-XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
}

Scratch::~Scratch()
{
    if (dir.empty()) return;
    // rmdir removes only an empty directory, so a file under a new name must join this list.
    for (const char *f : {"in.raw", "out.raw", "log", "meta"}) unlink(path(f).c_str());
    rmdir(dir.c_str());
}

bool run(const std::vector<std::string> &args, const std::string &log)
{
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of all, which must stay unchanged until the spawn.
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of descriptor 1, so that stderr shares the log.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    const int err = posix_spawnp(&pid, "ffmpeg", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Needs at least one channel, and none shorter than the first.
void write_raw(const Channels &x, const std::string &file)
{
    std::vector<float> inter;
    for (size_t i = 0; i < x[0].size(); ++i)
        for (const auto &ch : x) inter.push_back(ch[i]);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(inter.data()), inter.size() * sizeof(float));
}

Channels read_raw(const std::string &file, int channels)
{
    std::ifstream f(file, std::ios::binary);
    std::vector<float> v(channels);
    Channels x(channels);
    // An incomplete last frame fails the read and is dropped.
    while (f.read(reinterpret_cast<char *>(v.data()), sizeof(float) * channels))
        for (int c = 0; c < channels; ++c) x[c].push_back(v[c]);
    return x;
}

std::vector<std::string> raw_input(const std::string &file, double rate, int channels)
{
    return {"-f", "f32le", "-ar", std::to_string(static_cast<int>(rate)), "-ac",
            std::to_string(channels), "-i", file};
}

std::string lv2_uri(const std::string &uri)
{
    std::string p = uri;
    // Stepping by 3 passes both inserted backslashes and the colon, which would otherwise be found
    // again.
    for (size_t at = 0; (at = p.find(':', at)) != std::string::npos; at += 3) p.insert(at, "\\\\");
    return p;
}

}  // namespace ffrun
