// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Text that comes from outside the program (files, the environment, peers
// on a socket): read without waiting on what is no file, and made safe to
// show on a terminal.

#ifndef VOMRA_PLATFORM_OUTSIDE_H
#define VOMRA_PLATFORM_OUTSIDE_H

#include <stddef.h>

#include <string>

// Reads the regular file at path into text, at most max bytes. Opening
// never waits: a FIFO, a device or a socket is refused unread. 0, or why
// not: an errno value (ENOENT, EACCES, EISDIR for a directory, EFBIG for a
// file of more than max bytes, ...) or NOT_REGULAR.
enum { NOT_REGULAR = -1 };
int read_regular_file(const char *path, size_t max, std::string &text);
// What a result of read_regular_file means, for a message ("Is a
// directory", "Not a regular file").
const char *read_error_text(int err);

// How much of an outside text a message shows: a path, or a value.
const size_t SHOWN_PATH_MAX = 200;
const size_t SHOWN_TEXT_MAX = 80;

// text for a message: every byte that is not printable ASCII (control
// bytes, escape sequences, NUL, UTF-8) as '?', and at most max bytes of
// it, followed by "..." when it was longer.
std::string printable(const char *text, size_t size, size_t max);
std::string printable(const std::string &text, size_t max = SHOWN_TEXT_MAX);
std::string printable(const char *text, size_t max = SHOWN_TEXT_MAX);

#endif
