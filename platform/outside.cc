// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

#include "platform/outside.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int read_regular_file(const char *path, size_t max, std::string &text)
{
    text.clear();
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever;
    // without O_NOCTTY, a terminal could become the program's own.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = NOT_REGULAR;
    else if ((unsigned long long) st.st_size > max) err = EFBIG;
    // A file that grows while it is read stops at max + 1 bytes: too large
    // all the same.
    char buf[16384];
    while (!err && text.size() <= max) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        text.append(buf, (size_t) n);
    }
    if (!err && text.size() > max) err = EFBIG;
    close(fd);
    if (err) text.clear();
    return err;
}

const char *read_error_text(int err)
{
    return err == NOT_REGULAR ? "Not a regular file" : strerror(err);
}

std::string printable(const char *text, size_t size, size_t max)
{
    const size_t n = size < max ? size : max;
    std::string s(text, n);
    for (char &c : s)
        if ((unsigned char) c < 0x20 || (unsigned char) c > 0x7e) c = '?';
    if (size > max) s += "...";
    return s;
}

std::string printable(const std::string &text, size_t max)
{
    return printable(text.data(), text.size(), max);
}

std::string printable(const char *text, size_t max)
{
    if (!text) return "";
    // Only as far as is shown: a value may be megabytes long.
    size_t n = strnlen(text, max + 1);
    return printable(text, n, max);
}
