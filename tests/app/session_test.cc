// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The program under an NSM session manager, played by the test: the
// announce before any JACK client, the client_id as its JACK name, its
// state saved on request and brought back from the first frame, the dirty
// state, the window shown and hidden as the session asks, bad or missing
// state files, and servers that do not take it on.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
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
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // The program as a session manager launches it: no arguments, the
    // server's address in NSM_URL (the JACK server comes from the
    // environment too). Its window's instance stays "vomra-tarn".
    ft::Running launch(const std::string &url)
    {
        return ft::start_program(*xvfb, ft::args({}), "vomra-tarn", env_for(url));
    }
    // The same, once it has answered srv's open.
    ft::Running opened(const NsmServer &srv)
    {
        ft::Running prog = launch(srv.url());
        EXPECT_NE(prog.window, (Window) None) << prog.proc->err();
        EXPECT_NE(srv.wait_message("/reply /nsm/client/open"), "") << prog.proc->err();
        return prog;
    }
    // The same, without waiting for its window: a server that sends open
    // later leaves the program waiting for it.
    std::unique_ptr<vt::Proc> launch_waiting(const std::string &url)
    {
        std::vector<std::string> env = env_for(url);
        env.push_back("DISPLAY=" + xvfb->display());
        return std::unique_ptr<vt::Proc>(new vt::Proc(ft::args({}), env));
    }
    std::vector<std::string> env_for(const std::string &url)
    {
        return {"NSM_URL=" + url, "JACK_DEFAULT_SERVER=" + jackd.name(),
                "XENVIRONMENT=" + no_resources.path};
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
    // Whether the program's socket, at port, listens on 127.0.0.1 and not
    // on every address. Other sockets on this host may hold the same port
    // on other addresses, but none on every address beside it.
    static ::testing::AssertionResult on_loopback_alone(int port)
    {
        std::vector<std::string> a = udp_addresses(port);
        auto has = [&](const char *hex) { return std::find(a.begin(), a.end(), hex) != a.end(); };
        if (has("0100007F") && !has("00000000")) return ::testing::AssertionSuccess();
        std::string all;
        for (const std::string &x : a) all += " " + x;
        return ::testing::AssertionFailure() << "port " << port << " is bound at" << all;
    }
    // The local addresses of the UDP sockets bound to port on this host,
    // in the kernel's hex ("0100007F" is 127.0.0.1, "00000000" every
    // address).
    static std::vector<std::string> udp_addresses(int port)
    {
        std::vector<std::string> found;
        std::ifstream f("/proc/net/udp");
        char want[8];
        snprintf(want, sizeof(want), ":%04X", port);
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string slot, local;
            in >> slot >> local;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
                found.push_back(local.substr(0, local.size() - 5));
        }
        return found;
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
                  "vomra-tarn.autoRelease: off\n"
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
// it was until a save, which writes every setting.
TEST_F(InSession, StateFilesGoodAndBad)
{
    enum Kind { FILE, FOLDER, FIFO };  // what stands at the path
    struct Case {
        const char *what;
        Kind kind;
        std::string text;
        size_t ports;
        Settings want;
        bool shown;
        std::string message;  // with P for the path
    } cases[] = {
        {"all settings", FILE,
         "! by hand\nvomra-tarn.input: 4.2\nvomra-tarn.threshold: -3\n"
         "vomra-tarn.release: 100\nvomra-tarn.channels: 2\nvomra-tarn.truePeak: on\n"
         "vomra-tarn.autoRelease: on\nvomra-tarn.gui: on\n",
         4, {4.2f, -3.0f, release_at(60), true, true}, true, ""},
        {"garbage", FILE, std::string("\x7f\x01" "ELF garbage\n\nvomra-tarn.threshold: -3\n"), 2,
         {0.0f, -3.0f, 0.01f}, false,
         "Ignoring line 1 of the session state \"P\" (\"??ELF garbage\"): it is no resource line."},
        {"bad values", FILE,
         "vomra-tarn.threshold: loud\nvomra-tarn.channels: 40\nvomra-tarn.release: 100\n"
         "vomra-tarn.volume: 11\nvomra-tarn.truePeak: maybe\nvomra-tarn.autoRelease: 2\n"
         "vomra-tarn.gui: maybe\n",
         2, {0.0f, 0.0f, release_at(60)}, false,
         "Ignoring 6 lines of the session state \"P\", the first line 1 "
         "(\"vomra-tarn.threshold: loud\"): the value does not fit .threshold."},
        {"unreadable", FOLDER, "", 2, DEFAULTS, false,
         "Can't read the session state \"P\" (Is a directory): starting afresh."},
        // Xrm would read the value up to the NUL.
        {"a NUL byte in a line", FILE,
         std::string("vomra-tarn.threshold: -3\0junk\nvomra-tarn.release: 100\n", 54), 2,
         {0.0f, 0.0f, release_at(60)}, false,
         "Ignoring line 1 of the session state \"P\" (\"vomra-tarn.threshold: -3?junk\"): it "
         "holds a NUL byte."},
        {"another program's lines", FILE,
         "other.threshold: -5\nvomra-tarn.release: 100\nvomra-tarnx.channels: 2\n", 2,
         {0.0f, 0.0f, release_at(60)}, false,
         "Ignoring 2 lines of the session state \"P\", the first line 1 (\"other.threshold: "
         "-5\"): it is for another resource name than \"vomra-tarn\"."},
        // Opening one would wait for a writer for ever.
        {"a FIFO", FIFO, "", 2, DEFAULTS, false,
         "Can't read the session state \"P\" (Not a regular file): starting afresh."},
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
        if (c.kind == FOLDER) ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else if (c.kind == FIFO) ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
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
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        if (c.kind == FOLDER) {
            EXPECT_EQ(rmdir(path.c_str()), 0) << "the folder was written into";
        } else if (c.kind == FIFO) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else if (save) {
            EXPECT_EQ(read_all(path),
                      "! vomra-tarn's session state: X resource lines, read when it opens.\n"
                      "vomra-tarn.input: 4.2\nvomra-tarn.threshold: -3.5\n"
                      "vomra-tarn.release: 100\nvomra-tarn.channels: 2\n"
                      "vomra-tarn.truePeak: on\nvomra-tarn.autoRelease: on\n"
                      "vomra-tarn.gui: on\n");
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
        {nullptr, "nonsense\x1b]0;OWNED\x07",
         "NSM_URL \"nonsense?]0;OWNED?\" is no session manager's address: running without one."},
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

// The number of messages the program said it lost for want of room.
int said_lost(const vt::Proc &p)
{
    int n = 0;
    for (const std::string &l : ft::own_lines(p.err())) {
        unsigned k = 0;
        if (sscanf(l.c_str(), "Lost %u messages on the session socket", &k) == 1) n += k;
    }
    return n;
}

// An address of this host that is not a loopback address, or "".
std::string other_local_address()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs *i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const in_addr a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr;
        if ((ntohl(a.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        found = inet_ntop(AF_INET, &a, text, sizeof(text));
    }
    freeifaddrs(list);
    return found;
}

// Another sender on this host, at another loopback address but with the
// session manager's port, steers nothing: neither before the server's open
// nor after it. The program listens on the loopback address alone.
TEST_F(InSession, StrangersWithTheServersPortAreNotObeyed)
{
    const std::string victim = dir + "/victim.txt", evil = "vomra-tarn.nEVIL";
    struct Case {
        const char *what;
        bool before_open;  // the stranger speaks before the server's open, else after it
    } cases[] = {
        {"an announce reply and an open of its own before the server's", true},
        {"a save after the open", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        NsmServer srv(NsmServer::LATER, path, id);
        NsmServer stranger(NsmServer::SILENT, victim, evil, "127.0.0.2", srv.port());
        ASSERT_EQ(stranger.port(), srv.port());
        std::unique_ptr<vt::Proc> p = launch_waiting(srv.url());
        ASSERT_NE(srv.wait_message("/nsm/server/announce"), "") << p->err();
        EXPECT_TRUE(on_loopback_alone(srv.client_port()));
        stranger.aim_at(srv);
        if (c.before_open) {
            stranger.reply_announce();
            stranger.send_open();
        }
        srv.send_open();
        ASSERT_EQ(srv.wait_message("/reply /nsm/client/open"), "/reply /nsm/client/open Open")
            << p->err();
        EXPECT_TRUE(has_client(id));
        EXPECT_FALSE(has_client(evil));
        if (!c.before_open) stranger.save();
        // The answer to an open of the server's own comes after the
        // stranger's words have been taken.
        srv.send_open();
        EXPECT_NE(srv.wait_message("/error /nsm/client/open"), "");
        EXPECT_EQ(srv.count("/reply /nsm/client/save"), 0);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "saved for the stranger";
        srv.save();
        EXPECT_EQ(srv.wait_message("/reply /nsm/client/save"), "/reply /nsm/client/save Saved");
        EXPECT_EQ(access(path.c_str(), F_OK), 0);
        EXPECT_NE(access(victim.c_str(), F_OK), 0);
        EXPECT_EQ(stranger.messages(), std::vector<std::string>{});
        EXPECT_EQ(srv.count("/reply /nsm/client/open"), 1);
        EXPECT_EQ(stop(*p), 0);
    }
}

// However the session manager's address is given, the program reaches it
// and listens on the loopback address alone: nsmd gives the host's name,
// which may stand for 127.0.1.1 or for an address on the network, and a
// server on every address of the host answers from 127.0.0.1.
TEST_F(InSession, TheServerIsReachedAtEveryNameOfThisHost)
{
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    const std::string other = other_local_address();
    struct Case {
        const char *what;
        std::string host;
    } cases[] = {
        {"the loopback address", "127.0.0.1"},
        {"the host's name", host},
        {"another loopback address", "127.0.1.1"},
        {"an address on the network", other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.host.empty()) {
            std::cerr << "This host has no address on a network: \"" << c.what
                      << "\" is not tried.\n";
            continue;
        }
        unlink(path.c_str());
        NsmServer srv(NsmServer::OPEN, path, id, "0.0.0.0");
        ft::Running prog = launch(srv.url(c.host));
        ASSERT_NE(prog.window, (Window) None) << prog.proc->err();
        EXPECT_EQ(srv.wait_message("/reply /nsm/client/open"), "/reply /nsm/client/open Open");
        EXPECT_TRUE(on_loopback_alone(srv.client_port()));
        srv.save();
        EXPECT_EQ(srv.wait_message("/reply /nsm/client/save"), "/reply /nsm/client/save Saved");
        EXPECT_EQ(stop(*prog.proc), 0);
        EXPECT_EQ(ft::own_lines(prog.proc->err()),
                  std::vector<std::string>{"No session state at \"" + path +
                                           "\" yet: starting afresh."});
    }
}

// Every save has its answer, however close together they come: one after
// the other, in one bundle, a thousand at once. What the socket could not
// hold the program says; nothing goes unanswered unseen.
TEST_F(InSession, EverySaveIsAnswered)
{
    NsmServer srv(NsmServer::OPEN, path, id);
    ft::Running prog = opened(srv);
    ASSERT_NE(prog.window, (Window) None);
    struct Case {
        const char *what;
        int bundled;  // saves in one bundle, sent first
        int alone;    // saves of a datagram each, back to back
        bool overflows;  // more than any socket buffer the system allows holds
    } cases[] = {
        {"two in a row", 0, 2, false},
        {"three in a bundle", 3, 0, false},
        {"a bundle and a save", 2, 1, false},
        {"a thousand in a row", 0, 1000, false},
        {"a hundred thousand in a row", 0, 100000, true},
    };
    int asked = 0, barriers = 0;
    // Each save is answered, or said lost by the program, or its answer
    // was lost on the way to this test: this socket's own count, which
    // holds the is_clean messages it lost too, so that it bounds the
    // answers lost from above.
    auto answered = [&] { return srv.count("/reply /nsm/client/save") + said_lost(*prog.proc); };
    auto accounted = [&] { return answered() + (int) srv.lost(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int lost_before = said_lost(*prog.proc);
        if (c.bundled) srv.save_bundle(c.bundled);
        srv.save(c.alone);
        asked += c.bundled + c.alone;
        EXPECT_TRUE(vt::wait_for([&] { return accounted() >= asked; }))
            << accounted() << " of " << asked << "\n" << prog.proc->err();
        if (c.overflows) {
            EXPECT_GT(said_lost(*prog.proc), lost_before);
        }
        // Answered after the saves before it: no more answers come. (Once
        // all is accounted for, at most the lost is_clean messages' number
        // of answers are still on their way, and the socket has room.)
        srv.send_open();
        EXPECT_NE(srv.wait_message("/error /nsm/client/open", ++barriers), "");
        EXPECT_LE(answered(), asked);
        EXPECT_GE(accounted(), asked);
        if (srv.lost() == 0) {
            EXPECT_EQ(answered(), asked);
        }
    }
    EXPECT_EQ(srv.count("/error /nsm/client/save"), 0);
    EXPECT_GT(srv.count("/nsm/client/is_clean"), 0);
    EXPECT_NE(read_all(path).find("vomra-tarn.threshold: 0\n"), std::string::npos);
    EXPECT_EQ(stop(*prog.proc), 0);
    std::vector<std::string> lines = ft::own_lines(prog.proc->err());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "No session state at \"" + path + "\" yet: starting afresh.");
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_EQ(lines[i].compare(0, 5, "Lost "), 0) << lines[i];
}

// Without :switch: a second open is refused with an error, and the
// program stays in the session it opened, under its name.
TEST_F(InSession, ASecondOpenIsRefused)
{
    const std::string other_path = dir + "/other", other_id = "vomra-tarn.nOTHR";
    NsmServer srv(NsmServer::OPEN, path, id);
    ft::Running prog = opened(srv);
    ASSERT_NE(prog.window, (Window) None);
    struct Case {
        const char *what;
        std::string path, id;
    } cases[] = {
        {"the same open again", path, id},
        {"another path and name", other_path, other_id},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        srv.send_open(c.path, c.id);
        EXPECT_EQ(srv.wait_message("/error /nsm/client/open", ++n),
                  "/error /nsm/client/open -1 Can't switch sessions (no :switch: capability): "
                  "staying in the one opened first");
        EXPECT_TRUE(has_client(id));
        EXPECT_FALSE(has_client(other_id));
    }
    srv.save();
    EXPECT_EQ(srv.wait_message("/reply /nsm/client/save"), "/reply /nsm/client/save Saved");
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_NE(access(other_path.c_str(), F_OK), 0);
    EXPECT_EQ(srv.count("/reply /nsm/client/open"), 1);
    EXPECT_EQ(stop(*prog.proc), 0);
    EXPECT_EQ(ft::own_lines(prog.proc->err()),
              std::vector<std::string>{"No session state at \"" + path +
                                       "\" yet: starting afresh."});
}

// A path from the session manager is shown without its control bytes
// and cut short, on stderr and in the answer to a save that failed.
TEST_F(InSession, PathsAreShownPrintableAndShort)
{
    const std::string long_name(300, 'n');
    const std::string long_shown = (dir + "/" + long_name).substr(0, 200) + "...";
    struct Case {
        const char *what;
        std::string path;
        std::string load;   // the line at open
        std::string save;   // the answer to a save
    } cases[] = {
        {"control bytes", dir + "/\x1b]0;OWNED\x07\x1b[2J" + id,
         "No session state at \"" + dir + "/?]0;OWNED??[2J" + id + "\" yet: starting afresh.",
         "/reply /nsm/client/save Saved"},
        {"control bytes where nothing can be saved", dir + "/gone\x1b[2J/" + id,
         "No session state at \"" + dir + "/gone?[2J/" + id + "\" yet: starting afresh.",
         "/error /nsm/client/save -1 Can't save the session state \"" + dir + "/gone?[2J/" + id +
             "\": No such file or directory"},
        {"a name too long for a file", dir + "/" + long_name,
         "Can't read the session state \"" + long_shown +
             "\" (File name too long): starting afresh.",
         "/error /nsm/client/save -1 Can't save the session state \"" + long_shown +
             "\": File name too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NsmServer srv(NsmServer::OPEN, c.path, id);
        ft::Running prog = opened(srv);
        ASSERT_NE(prog.window, (Window) None);
        srv.save();
        // "/reply /nsm/client/save" or "/error /nsm/client/save".
        EXPECT_EQ(srv.wait_message(c.save.substr(0, 23)), c.save);
        EXPECT_EQ(stop(*prog.proc), 0);
        std::vector<std::string> want = {c.load};
        if (c.save[1] == 'e') want.push_back(c.save.substr(c.save.find("Can't")) + ".");
        EXPECT_EQ(ft::own_lines(prog.proc->err()), want);
    }
}

}  // namespace
