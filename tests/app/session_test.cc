// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The program under an NSM session manager, played by the test: the
// announce before any JACK client, the client_id as its JACK name, its
// state saved on request and brought back from the first frame, the dirty
// state, bad or missing state files, and servers that do not take it on.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/takes.h"
#include "tests/faults/faults.h"
#include "tests/support/nsmserver.h"

namespace {

using namespace takes;
using vt::NsmServer;

std::string read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_all(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class InSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { xvfb = new vt::Xvfb(); }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override
    {
        char d[] = "/tmp/vt-session-XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir = d;
        id = "vomra-tarn.nT" + vt::unique_tag();
        path = dir + "/" + id;
    }
    void TearDown() override
    {
        unlink((path + "/x").c_str());
        rmdir(path.c_str());
        unlink(path.c_str());
        rmdir(dir.c_str());
    }

    // The program as a session manager launches it: no arguments, the
    // server's address in NSM_URL (the JACK server comes from the
    // environment too). Its window's instance stays "vomra-tarn".
    ft::Running launch(const std::string &url)
    {
        return ft::start_program(*xvfb, ft::args({}), "vomra-tarn",
                                 {"NSM_URL=" + url, "JACK_DEFAULT_SERVER=" + jackd.name(),
                                  "XENVIRONMENT=" + no_resources.path});
    }
    bool has_client(const std::string &name)
    {
        char *uuid = jack_get_uuid_for_client_name(peer.client(), name.c_str());
        jack_free(uuid);
        return uuid != nullptr;
    }
    std::vector<std::string> ports(const std::string &client)
    {
        std::vector<std::string> r;
        const char **p = jack_get_ports(peer.client(), (client + ":.*").c_str(), nullptr, 0);
        for (int i = 0; p && p[i]; i++) r.push_back(p[i]);
        jack_free(p);
        return r;
    }
    std::string announce_of(const vt::Proc &p)
    {
        return "/nsm/server/announce vomra-tarn :dirty: " + vt::program_path() + " 1 1 " +
               std::to_string(p.pid());
    }
    static int stop(vt::Proc &p)
    {
        if (!p.wait_catches(SIGTERM)) ADD_FAILURE() << "no SIGTERM handler installed";
        p.signal(SIGTERM);
        return p.wait();
    }

    static vt::Xvfb *xvfb;
    vt::Jackd jackd;
    vt::JackPeer peer{jackd.name(), 1, "vtwatch"};
    ft::ResourceFile no_resources{""};
    std::string dir, id, path;
};
vt::Xvfb *InSession::xvfb = nullptr;

// A fresh client waits for open before it opens JACK, takes the client_id
// as its name, saves what its knobs were turned to, and a session opened
// again brings back the same name and the same sound from the first frame.
TEST_F(InSession, SavedKnobsComeBackWithTheSameName)
{
    const std::vector<float> in = probe();
    {
        NsmServer srv(NsmServer::LATER, path, id);
        vt::Proc *p = nullptr;
        ft::Running prog;
        // The program waits for open: no window, no JACK client until then.
        prog.proc.reset(new vt::Proc(ft::args({}), {"NSM_URL=" + srv.url(),
                                                    "JACK_DEFAULT_SERVER=" + jackd.name(),
                                                    "XENVIRONMENT=" + no_resources.path,
                                                    "DISPLAY=" + xvfb->display()}));
        p = prog.proc.get();
        EXPECT_EQ(srv.wait_message("/nsm/server/announce"), announce_of(*p)) << p->err();
        EXPECT_FALSE(has_client("vomra-tarn"));
        EXPECT_FALSE(has_client(id));
        srv.send_open();
        ASSERT_EQ(srv.wait_message("/reply /nsm/client/open"), "/reply /nsm/client/open Open")
            << p->err();
        EXPECT_TRUE(has_client(id));
        EXPECT_EQ(ports(id).size(), 2u);
        prog.window = vt::await_window(xvfb->conn(), "vomra-tarn");
        ASSERT_NE(prog.window, (Window) None) << p->err();
        EXPECT_EQ(first_difference(play_through(jackd.name(), id, in, in.size()),
                                   expected(DEFAULTS, in, in.size())),
                  -1);
        EXPECT_EQ(srv.count("/nsm/client/is_dirty"), 0);

        drag(xvfb->conn(), prog.window, 1, -30);  // threshold -3 dB
        drag(xvfb->conn(), prog.window, 2, 30);   // release 100 ms
        EXPECT_NE(srv.wait_message("/nsm/client/is_dirty"), "");
        EXPECT_TRUE(access(path.c_str(), F_OK) != 0) << "written before any save";
        srv.save();
        EXPECT_EQ(srv.wait_message("/reply /nsm/client/save"), "/reply /nsm/client/save Saved");
        EXPECT_NE(srv.wait_message("/nsm/client/is_clean"), "");
        EXPECT_EQ(read_all(path),
                  "! vomra-tarn's session state: X resource lines, read when it opens.\n"
                  "vomra-tarn.input: 0\n"
                  "vomra-tarn.threshold: -3\n"
                  "vomra-tarn.release: 100\n"
                  "vomra-tarn.channels: 1\n"
                  "vomra-tarn.truePeak: off\n"
                  "vomra-tarn.autoRelease: off\n");
        // A knob moved after the save makes it dirty again.
        drag(xvfb->conn(), prog.window, 0, 5);
        EXPECT_NE(srv.wait_message("/nsm/client/is_dirty", 2), "");
        EXPECT_EQ(stop(*p), 0);
        EXPECT_EQ(ft::own_lines(p->err()),
                  std::vector<std::string>{"No session state at \"" + path +
                                           "\" yet: starting afresh."});
        // Not saved again: the file holds what the save wrote.
        EXPECT_NE(read_all(path).find("input: 0\n"), std::string::npos);
    }
    NsmServer srv(NsmServer::OPEN, path, id);
    ft::Running prog = launch(srv.url());
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    ASSERT_NE(srv.wait_message("/reply /nsm/client/open"), "");
    EXPECT_EQ(first_difference(play_through(jackd.name(), id, in, in.size()),
                               expected({0.0f, -3.0f, release_at(60)}, in, in.size())),
              -1);
    EXPECT_EQ(stop(*prog.proc), 0);
    EXPECT_EQ(ft::own_lines(prog.proc->err()), std::vector<std::string>{});
    EXPECT_EQ(srv.count("/nsm/client/is_dirty"), 0);
}

// Whatever the state file holds, open is answered and the program runs
// with the good values; what was wrong is one line, and the file stays as
// it was until a save, which writes every setting.
TEST_F(InSession, StateFilesGoodAndBad)
{
    struct Case {
        const char *what;
        bool directory;  // the path is a folder: it cannot be read as a file
        std::string text;
        size_t ports;
        Settings want;
        std::string message;  // with P for the path
    } cases[] = {
        {"all settings", false,
         "! by hand\nvomra-tarn.input: 4.2\nvomra-tarn.threshold: -3\n"
         "vomra-tarn.release: 100\nvomra-tarn.channels: 2\nvomra-tarn.truePeak: on\n"
         "vomra-tarn.autoRelease: on\n",
         4, {4.2f, -3.0f, release_at(60), true, true}, ""},
        {"garbage", false, std::string("\x7f\x01" "ELF garbage\n\nvomra-tarn.threshold: -3\n"), 2,
         {0.0f, -3.0f, 0.01f},
         "Ignoring line 1 of the session state \"P\" (\"??ELF garbage\"): it is no resource line."},
        {"bad values", false,
         "vomra-tarn.threshold: loud\nvomra-tarn.channels: 40\nvomra-tarn.release: 100\n"
         "vomra-tarn.volume: 11\nvomra-tarn.truePeak: maybe\nvomra-tarn.autoRelease: 2\n",
         2, {0.0f, 0.0f, release_at(60)},
         "Ignoring 5 lines of the session state \"P\", the first line 1 "
         "(\"vomra-tarn.threshold: loud\"): the value does not fit .threshold."},
        {"unreadable", true, "", 2, DEFAULTS,
         "Can't read the session state \"P\" (Is a directory): starting afresh."},
    };
    // A low note after the probe, which the automatic release holds steady.
    const std::vector<float> in = ft::concat({probe(), ft::sine(1.0f, 60.0, 4800, RATE)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.want.auto_release) {
            Settings fixed = c.want;
            fixed.auto_release = false;
            ASSERT_NE(first_difference(expected(fixed, in, in.size()),
                                       expected(c.want, in, in.size())),
                      -1)
                << "the input must show the automatic release";
        }
        unlink(path.c_str());
        if (c.directory) ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else write_all(path, c.text);
        NsmServer srv(NsmServer::OPEN, path, id);
        ft::Running prog = launch(srv.url());
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        EXPECT_EQ(srv.wait_message("/reply /nsm/client/open"), "/reply /nsm/client/open Open");
        EXPECT_EQ(ports(id).size(), c.ports);
        EXPECT_EQ(first_difference(play_through(jackd.name(), id, in, in.size()),
                                   expected(c.want, in, in.size())),
                  -1);
        drag(xvfb->conn(), prog.window, 1, -5);
        EXPECT_NE(srv.wait_message("/nsm/client/is_dirty"), "");
        // What stays for the whole run is saved as it was opened.
        const bool save = c.want.auto_release;
        if (save) {
            srv.save();
            EXPECT_EQ(srv.wait_message("/reply /nsm/client/save"), "/reply /nsm/client/save Saved");
        }
        EXPECT_EQ(stop(*prog.proc), 0);
        std::string message = c.message;
        if (!message.empty()) message.replace(message.find('P'), 1, path);
        EXPECT_EQ(ft::own_lines(prog.proc->err()),
                  message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message});
        if (c.directory) {
            EXPECT_EQ(rmdir(path.c_str()), 0) << "the folder was written into";
        } else if (save) {
            EXPECT_EQ(read_all(path),
                      "! vomra-tarn's session state: X resource lines, read when it opens.\n"
                      "vomra-tarn.input: 4.2\nvomra-tarn.threshold: -3.5\n"
                      "vomra-tarn.release: 100\nvomra-tarn.channels: 2\n"
                      "vomra-tarn.truePeak: on\nvomra-tarn.autoRelease: on\n");
        } else {
            EXPECT_EQ(read_all(path), c.text);
        }
    }
}

// A save that cannot be written is answered with an error and said on
// stderr; the program runs on and stays dirty.
TEST_F(InSession, AFailedSaveIsAnError)
{
    const std::string nowhere = dir + "/gone/" + id;
    NsmServer srv(NsmServer::OPEN, nowhere, id);
    ft::Running prog = launch(srv.url());
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    ASSERT_NE(srv.wait_message("/reply /nsm/client/open"), "");
    drag(xvfb->conn(), prog.window, 1, -5);
    EXPECT_NE(srv.wait_message("/nsm/client/is_dirty"), "");
    srv.save();
    const std::string why = "Can't save the session state \"" + nowhere +
                            "\": No such file or directory";
    EXPECT_EQ(srv.wait_message("/error /nsm/client/save"), "/error /nsm/client/save -1 " + why);
    EXPECT_EQ(stop(*prog.proc), 0);
    EXPECT_EQ(srv.count("/nsm/client/is_clean"), 0);
    EXPECT_EQ(ft::own_lines(prog.proc->err()),
              (std::vector<std::string>{"No session state at \"" + nowhere +
                                            "\" yet: starting afresh.",
                                        why + "."}));
}

// No session manager takes the program on: one line, and it runs as
// without one, under its own name.
TEST_F(InSession, WithoutAnAnsweringServerItRunsAlone)
{
    NsmServer silent(NsmServer::SILENT, path, id), refusing(NsmServer::REFUSE, path, id);
    struct Case {
        const NsmServer *srv;
        std::string url, message;
    } cases[] = {
        {&silent, silent.url(),
         "No answer from the session manager at \"" + silent.url() + "\": running without it."},
        {&refusing, refusing.url(),
         "The session manager turned the program away (blacklisted for the test): running "
         "without it."},
        {nullptr, "nonsense", "NSM_URL \"nonsense\" is no session manager's address: running "
                              "without one."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        ft::Running prog = launch(c.url);
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        if (c.srv) {
            EXPECT_EQ(c.srv->wait_message("/nsm/server/announce"), announce_of(*prog.proc));
        }
        EXPECT_EQ(ports("vomra-tarn").size(), 2u);
        EXPECT_EQ(stop(*prog.proc), 0);
        EXPECT_EQ(ft::own_lines(prog.proc->err()), std::vector<std::string>{c.message});
        EXPECT_TRUE(access(path.c_str(), F_OK) != 0);
    }
}

}  // namespace
