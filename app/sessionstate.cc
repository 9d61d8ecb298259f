// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "app/sessionstate.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/outside.h"

bool SessionState::operator==(const SessionState &o) const
{
    for (int k = 0; k < N_KNOBS; k++)
        if (knob[k] != o.knob[k]) return false;
    return channels == o.channels && true_peak == o.true_peak && auto_release == o.auto_release &&
           gui == o.gui;
}

namespace {

// A state file is a handful of short lines; anything much larger is not one.
const size_t MAX_STATE_BYTES = 65536;

// A whole number of channels the program runs with.
bool channels_fit(const char *, const char *text)
{
    char *end = nullptr;
    errno = 0;
    long n = strtol(text, &end, 10);
    return end != text && *end == 0 && errno == 0 && n >= 1 && n <= Jclient::MAX_CHANNELS;
}

// What may stand in a state file: one more setting is one more row here
// and one more line in state_lines().
struct StateResource
{
    const char *name;
    bool (*fits)(const char *res, const char *text);
};

const StateResource state_resources[] = {
    {start_resource_name(KNOB_INPUT), start_value_fits},
    {start_resource_name(KNOB_THRESHOLD), start_value_fits},
    {start_resource_name(KNOB_RELEASE), start_value_fits},
    {".channels", channels_fit},
    {TRUE_PEAK_RESOURCE, start_value_fits},
    {AUTO_RELEASE_RESOURCE, start_value_fits},
    {GUI_RESOURCE, start_value_fits},
};

struct Line
{
    const char *res;
    char text[40];
};

// The lines that save s, in the order they are written.
std::vector<Line> state_lines(const SessionState &s)
{
    std::vector<Line> lines;
    for (int k = 0; k < N_KNOBS; k++) {
        Line l = {start_resource_name(k), {}};
        start_resource_text(k, s.knob[k], l.text, sizeof(l.text));
        lines.push_back(l);
    }
    Line c = {".channels", {}};
    snprintf(c.text, sizeof(c.text), "%d", s.channels);
    lines.push_back(c);
    Line t = {TRUE_PEAK_RESOURCE, {}};
    snprintf(t.text, sizeof(t.text), "%s", s.true_peak ? "on" : "off");
    lines.push_back(t);
    Line a = {AUTO_RELEASE_RESOURCE, {}};
    snprintf(a.text, sizeof(a.text), "%s", s.auto_release ? "on" : "off");
    lines.push_back(a);
    Line g = {GUI_RESOURCE, {}};
    snprintf(g.text, sizeof(g.text), "%s", s.gui ? "on" : "off");
    lines.push_back(g);
    return lines;
}

std::string trimmed(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && isspace((unsigned char) s[a])) a++;
    while (b > a && isspace((unsigned char) s[b - 1])) b--;
    return s.substr(a, b - a);
}

// Why a line is no setting, or "" when it is one (res and value then say
// which, and what it is set to); blank lines and comments are settings of
// nothing. A setting is this program's, under its resource name rname, as
// the program writes it.
std::string judge(const std::string &line, const std::string &rname, const StateResource *&res,
                  std::string &value)
{
    res = nullptr;
    // Xrm would end the line there, and take what stands before it.
    if (line.find('\0') != std::string::npos) return "it holds a NUL byte";
    std::string l = trimmed(line);
    if (l.empty() || l[0] == '!') return "";
    size_t colon = l.find(':');
    if (colon == std::string::npos) return "it is no resource line";
    std::string key = trimmed(l.substr(0, colon));
    value = trimmed(l.substr(colon + 1));
    size_t dot = key.rfind('.');
    std::string name = dot == std::string::npos ? "" : key.substr(dot);
    if (dot == 0 || key.find_first_of("*?") != std::string::npos)
        return "it names no setting of the program";
    for (const StateResource &r : state_resources) {
        if (name != r.name) continue;
        if (key != rname + r.name)
            return "it is for another resource name than \"" + printable(rname, 64) + "\"";
        if (!r.fits(r.name, value.c_str())) return "the value does not fit " + name;
        res = &r;
        return "";
    }
    return "it names no setting of the program";
}

// What the file says, for a message: short, and nothing a terminal would
// take as a command.
std::string shown(const std::string &line)
{
    return printable(trimmed(line), 40);
}

// For stderr and for the session manager, whose log may be a terminal too.
void say_why_not(char *error, size_t size, const char *path, int err)
{
    snprintf(error, size, "Can't save the session state \"%s\": %s",
             printable(path, SHOWN_PATH_MAX).c_str(), strerror(err));
}

}  // namespace

void load_session_state(const char *path, X_resman &resman)
{
    const std::string where = printable(path, SHOWN_PATH_MAX);
    std::string text;
    int err = read_regular_file(path, MAX_STATE_BYTES, text);
    if (err == ENOENT) {
        fprintf(stderr, "No session state at \"%s\" yet: starting afresh.\n", where.c_str());
        return;
    }
    if (err) {
        fprintf(stderr, "Can't read the session state \"%s\" (%s): starting afresh.\n",
                where.c_str(), read_error_text(err));
        return;
    }
    int bad = 0, first_bad = 0, number = 0;
    std::string first_line, first_why;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at), value;
        at = end + 1;
        number++;
        const StateResource *res;
        std::string problem = judge(line, resman.rname(), res, value);
        if (res) resman.put(res->name, value.c_str());
        if (problem.empty()) continue;
        if (bad++ == 0) {
            first_bad = number;
            first_line = shown(line);
            first_why = problem;
        }
    }
    if (bad == 1)
        fprintf(stderr, "Ignoring line %d of the session state \"%s\" (\"%s\"): %s.\n", first_bad,
                where.c_str(), first_line.c_str(), first_why.c_str());
    else if (bad > 1)
        fprintf(stderr,
                "Ignoring %d lines of the session state \"%s\", the first line %d (\"%s\"): %s.\n",
                bad, where.c_str(), first_bad, first_line.c_str(), first_why.c_str());
}

bool save_session_state(const char *path, const char *rname, const SessionState &s, char *error,
                        size_t size)
{
    // A name of its own that nobody else can have made, in the same folder
    // so that the rename stays within one file system.
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        say_why_not(error, size, path, errno);
        return false;
    }
    std::string text = "! vomra-tarn's session state: X resource lines, read when it opens.\n";
    for (const Line &l : state_lines(s)) text += std::string(rname) + l.res + ": " + l.text + "\n";
    bool ok = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == (ssize_t) text.size()
              && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        say_why_not(error, size, path, err);
    }
    return ok;
}
