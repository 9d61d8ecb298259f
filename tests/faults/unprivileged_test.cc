// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program as an ordinary user starts it: no root, and a memory-lock
// limit far below what the program holds, so that locking fails.

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/faults/faults.h"

namespace {

const char *const USER = "nobody";

// Runs as USER (real and effective ids) while it lives; the saved id
// stays root, so the test process can come back. JACK keeps its sockets
// per user, so a client of USER's server must run as USER too.
class AsUser
{
public:
    AsUser(uid_t uid, gid_t gid)
    {
        ok = setresgid(gid, gid, 0) == 0 && setresuid(uid, uid, 0) == 0;
    }
    ~AsUser()
    {
        if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0) ADD_FAILURE() << "still not root";
    }
    bool ok;
};

// The line of /proc/PID/<file> that begins with key, or "".
std::string proc_line(pid_t pid, const char *file, const std::string &key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
    std::string l;
    while (std::getline(f, l))
        if (l.rfind(key, 0) == 0) return l;
    return "";
}

TEST(Unprivileged, MemoryLockFailsAndAudioStillPasses)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
    struct passwd *pw = getpwnam(USER);
    ASSERT_NE(pw, nullptr);
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    {
        // A checkout under a directory only root may enter (mktemp -d
        // makes one) keeps the program and its pictures from USER.
        AsUser as(uid, gid);
        ASSERT_TRUE(as.ok);
        if (access(vt::program_path().c_str(), X_OK) != 0 ||
            access((vt::data_dir() + "/.").c_str(), R_OK | X_OK) != 0)
            GTEST_SKIP() << USER << " cannot reach " << vt::program_path() << " or "
                         << vt::data_dir();
    }
    const std::vector<std::string> as_user = {"setpriv", "--reuid=" + std::to_string(uid),
                                              "--regid=" + std::to_string(gid), "--clear-groups"};
    // An Xvfb of root's without -ac takes local connections of any user.
    vt::Xvfb xvfb;
    vt::Jackd jackd(48000, 256, as_user);
    ASSERT_TRUE(jackd.running()) << jackd.log();

    std::string name = "user" + vt::unique_tag();
    std::vector<std::string> argv = {"prlimit", "--memlock=65536:65536"};
    argv.insert(argv.end(), as_user.begin(), as_user.end());
    for (const std::string &a : ft::args({"-name", name, "-s", jackd.name()})) argv.push_back(a);
    ft::Running prog = ft::start_program(xvfb, argv, name);
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    pid_t pid = prog.proc->pid();
    EXPECT_EQ(proc_line(pid, "status", "Uid:"),
              "Uid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t" +
                  std::to_string(uid) + "\t" + std::to_string(uid));
    EXPECT_NE(proc_line(pid, "limits", "Max locked memory").find("65536"), std::string::npos);
    {
        AsUser user(uid, gid);
        ASSERT_TRUE(user.ok);
        vt::JackPeer peer(jackd.name(), 1);
        ASSERT_TRUE(peer.connect_to(name));
        std::vector<float> tone = ft::sine(0.5f, 997, 9600, 48000);
        ASSERT_TRUE(ft::take(peer, {tone}, 12000));
        size_t lag = ft::onset(peer.recorded(0));
        EXPECT_GE(lag, ft::min_delay(48000));
        EXPECT_LT(lag, 1000u);
        EXPECT_EQ(ft::delayed_error(tone, peer.recorded(0), lag, 0, 9600), 0.0f);
    }
    EXPECT_EQ(ft::interrupt(*prog.proc), 0) << prog.proc->err();
    // libjack may add lines of its own about locking its shared memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers turn mlockall into a no-op that succeeds.
    const std::vector<std::string> own = {};
#else
    const std::vector<std::string> own = {"Warning: memory lock failed."};
#endif
    EXPECT_EQ(ft::own_lines(prog.proc->err()), own) << prog.proc->err();
}

}  // namespace
