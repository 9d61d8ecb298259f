// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Sanitizer settings compiled into every test binary and into the program
// under test, so that a plain ctest run in a sanitizer build applies them;
// the *SAN_OPTIONS variables still override them.
//
// The exit code is one the program never uses itself (it ends with 0 or 1),
// so a report in the program fails every test that checks its status.

#ifndef VT_SANITIZE_DIR
#error "VT_SANITIZE_DIR must name the folder of the suppression files"
#endif

extern "C" {

// Full stacks for every allocation: the fast unwinder stops inside
// libraries built without frame pointers (cairo, fontconfig), and the leak
// suppressions could then match only by library, not by the call that
// leaked.
const char *__asan_default_options()
{
    return "exitcode=86:halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0";
}

// No statistics of the suppressions used: tests compare the program's
// standard error line by line.
const char *__lsan_default_options()
{
    return "print_suppressions=0:suppressions=" VT_SANITIZE_DIR "/lsan.supp";
}

const char *__ubsan_default_options()
{
    return "exitcode=86:halt_on_error=1:print_stacktrace=1";
}

const char *__tsan_default_options()
{
    return "exitcode=86:halt_on_error=1:second_deadlock_stack=1"
           ":suppressions=" VT_SANITIZE_DIR "/tsan.supp";
}

}
