// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The program under an NSM session manager, played by the test: the
// announce before any JACK client, the client_id as its JACK name, its
// state saved on request and brought back from the first frame, the dirty
// state, the window shown and hidden as the session asks, bad or missing
// state files, and servers that do not take it on.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
        return "/nsm/server/announce vomra-tarn :dirty:optional-gui: " + vt::program_path() +
               " 1 1 " + std::to_string(p.pid());
    }
    static int map_state(Window w)
    {
        XWindowAttributes wa;
        return XGetWindowAttributes(xvfb->conn(), w, &wa) ? wa.map_state : -1;
    }
    // The session manager shows the window; it is on the screen once the
    // program has taken the message.
    static void show(NsmServer &srv, Window w)
    {
        srv.show_gui(true);
        EXPECT_TRUE(vt::wait_for([&] { return map_state(w) == IsViewable; }));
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
        // New to the session: hidden until the session manager shows it.
        EXPECT_NE(srv.wait_message("/nsm/client/gui_is_hidden"), "");
        EXPECT_EQ(map_state(prog.window), IsUnmapped);
        show(srv, prog.window);
        EXPECT_NE(srv.wait_message("/nsm/client/gui_is_shown"), "");
        EXPECT_EQ(srv.count("/nsm/client/is_dirty"), 0) << "showing it changes no setting";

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
                  "vomra-tarn.gui: on\n");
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
    // Saved shown, it comes back shown.
    EXPECT_NE(srv.wait_message("/nsm/client/gui_is_shown"), "");
    EXPECT_TRUE(vt::wait_for([&] { return map_state(prog.window) == IsViewable; }));
    EXPECT_EQ(srv.count("/nsm/client/gui_is_hidden"), 0);
    EXPECT_EQ(stop(*prog.proc), 0);
    EXPECT_EQ(ft::own_lines(prog.proc->err()), std::vector<std::string>{});
    EXPECT_EQ(srv.count("/nsm/client/is_dirty"), 0);
}

// The session shows and hides the window: each request maps or unmaps it
// and is reported, a request for what is there already changes nothing,
// the window manager's close hides it (the program runs on), and a save
// keeps the visibility for the next open.
TEST_F(InSession, TheSessionShowsAndHidesTheWindow)
{
    Display *d = xvfb->conn();
    // A window manager would have made the atoms exist before the program
    // looked them up.
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    NsmServer srv(NsmServer::OPEN, path, id);
    ft::Running prog = launch(srv.url());
    ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
    ASSERT_EQ(srv.wait_message("/reply /nsm/client/open"), "/reply /nsm/client/open Open");
    ASSERT_NE(srv.wait_message("/nsm/client/gui_is_hidden"), "");
    EXPECT_EQ(map_state(prog.window), IsUnmapped);

    struct Step {
        bool show;
        int state;
        const char *report;
        int reports;  // of that kind so far, with this one
    } steps[] = {
        {true, IsViewable, "/nsm/client/gui_is_shown", 1},
        {true, IsViewable, "/nsm/client/gui_is_shown", 1},
        {false, IsUnmapped, "/nsm/client/gui_is_hidden", 2},
        {false, IsUnmapped, "/nsm/client/gui_is_hidden", 2},
        {true, IsViewable, "/nsm/client/gui_is_shown", 2},
    };
    double slowest = 0;
    for (const Step &st : steps) {
        SCOPED_TRACE(std::string(st.show ? "show" : "hide") + " for " + st.report + " " +
                     std::to_string(st.reports));
        const double t0 = vt::now_ms();
        srv.show_gui(st.show);
        EXPECT_TRUE(vt::wait_for([&] { return map_state(prog.window) == st.state; }));
        slowest = std::max(slowest, vt::now_ms() - t0);
        EXPECT_NE(srv.wait_message(st.report, st.reports), "");
    }
    // What the session asked for was there already: a save after it says
    // whether a second report went out.
    srv.save();
    ASSERT_NE(srv.wait_message("/reply /nsm/client/save"), "");
    EXPECT_EQ(srv.count("/nsm/client/gui_is_shown"), 2);
    EXPECT_EQ(srv.count("/nsm/client/gui_is_hidden"), 2);
    EXPECT_NE(read_all(path).find("vomra-tarn.gui: on\n"), std::string::npos);
    printf("The window followed the session manager in %.0f ms at most.\n", slowest);

    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = prog.window;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long) del;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, prog.window, False, NoEventMask, &e);
    XFlush(d);
    EXPECT_NE(srv.wait_message("/nsm/client/gui_is_hidden", 3), "");
    EXPECT_TRUE(vt::wait_for([&] { return map_state(prog.window) == IsUnmapped; }));
    EXPECT_TRUE(prog.proc->running()) << "closing the window stopped the program";
    srv.save();
    ASSERT_NE(srv.wait_message("/reply /nsm/client/save", 2), "");
    EXPECT_NE(read_all(path).find("vomra-tarn.gui: off\n"), std::string::npos);
    EXPECT_EQ(stop(*prog.proc), 0);
    EXPECT_EQ(srv.count("/nsm/client/is_dirty"), 0) << "showing and hiding changes no setting";

    // Saved hidden, it comes back hidden.
    NsmServer again(NsmServer::OPEN, path, id);
    ft::Running next = launch(again.url());
    ASSERT_NE(next.window, (Window) None) << next.proc->err();
    ASSERT_NE(again.wait_message("/nsm/client/gui_is_hidden"), "");
    EXPECT_EQ(map_state(next.window), IsUnmapped);
    EXPECT_EQ(again.count("/nsm/client/gui_is_shown"), 0);
    EXPECT_EQ(stop(*next.proc), 0);
    EXPECT_EQ(ft::own_lines(next.proc->err()), std::vector<std::string>{});
}

// Whatever the state file holds, open is answered and the program runs
// with the good values; what was wrong is one line, and the file stays as
// it was until a save.
TEST_F(InSession, StateFilesGoodAndBad)
{
    struct Case {
        const char *what;
        bool directory;  // the path is a folder: it cannot be read as a file
        std::string text;
        size_t ports;
        Settings want;
        bool shown;
        std::string message;  // with P for the path
    } cases[] = {
        {"all settings", false,
         "! by hand\nvomra-tarn.input: 4.2\nvomra-tarn.threshold: -3\n"
         "vomra-tarn.release: 100\nvomra-tarn.channels: 2\nvomra-tarn.truePeak: on\n"
         "vomra-tarn.gui: on\n",
         4, {4.2f, -3.0f, release_at(60), true}, true, ""},
        {"garbage", false, std::string("\x7f\x01" "ELF garbage\n\nvomra-tarn.threshold: -3\n"), 2,
         {0.0f, -3.0f, 0.01f}, false,
         "Ignoring line 1 of the session state \"P\" (\"??ELF garbage\"): it is no resource line."},
        {"bad values", false,
         "vomra-tarn.threshold: loud\nvomra-tarn.channels: 40\nvomra-tarn.release: 100\n"
         "vomra-tarn.volume: 11\nvomra-tarn.truePeak: maybe\nvomra-tarn.gui: maybe\n",
         2, {0.0f, 0.0f, release_at(60)}, false,
         "Ignoring 5 lines of the session state \"P\", the first line 1 "
         "(\"vomra-tarn.threshold: loud\"): the value does not fit .threshold."},
        {"unreadable", true, "", 2, DEFAULTS, false,
         "Can't read the session state \"P\" (Is a directory): starting afresh."},
    };
    const std::vector<float> in = probe();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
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
        EXPECT_NE(srv.wait_message(c.shown ? "/nsm/client/gui_is_shown"
                                           : "/nsm/client/gui_is_hidden"),
                  "");
        show(srv, prog.window);
        drag(xvfb->conn(), prog.window, 1, -5);
        EXPECT_NE(srv.wait_message("/nsm/client/is_dirty"), "");
        EXPECT_EQ(stop(*prog.proc), 0);
        std::string message = c.message;
        if (!message.empty()) message.replace(message.find('P'), 1, path);
        EXPECT_EQ(ft::own_lines(prog.proc->err()),
                  message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message});
        if (c.directory) {
            EXPECT_EQ(rmdir(path.c_str()), 0) << "the folder was written into";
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
    show(srv, prog.window);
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
