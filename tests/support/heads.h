// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Messages a test peer collected, looked up by how their text begins.

#ifndef VOMRA_TESTS_HEADS_H
#define VOMRA_TESTS_HEADS_H

#include <string>
#include <vector>

namespace vt {

inline bool starts(const std::string &s, const std::string &head)
{
    return s.compare(0, head.size(), head) == 0;
}

// The n-th item (from 1) whose text_of(item) starts with head, or nullptr.
template <class T, class TextOf>
const T *nth_starting(const std::vector<T> &items, const std::string &head, int n, TextOf text_of)
{
    for (const T &m : items)
        if (starts(text_of(m), head) && --n == 0) return &m;
    return nullptr;
}

template <class T, class TextOf>
int count_starting(const std::vector<T> &items, const std::string &head, TextOf text_of)
{
    int n = 0;
    for (const T &m : items) n += starts(text_of(m), head);
    return n;
}

}  // namespace vt

#endif
