// The Debian package as a user gets it: built with CPack from a build of
// its own (prefix /usr), installed with dpkg on this machine, the installed
// program run against a private jackd and Xvfb, then purged again.
//
// It changes the machine while it runs, so it takes a lock against other
// runs of itself, leaves alone a vomra-tarn that someone else installed
// (and any file the package would overwrite), and purges the package on
// every way out of the test.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::string BUILD = PKG_BUILD_DIR;
const std::string DATA_DIR = "/usr/share/vomra-tarn";

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs a shell command with its output in a log; returns the exit status.
// Not through vt::Proc: dpkg must never be killed half-way because the
// test died.
int run(const std::string &cmd, std::string *output = nullptr)
{
    std::string log = BUILD + "-command.log";
    int st = system(("{ " + cmd + "; } >" + quote(log) + " 2>&1").c_str());
    if (output) *output = read_file(log);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) v.push_back(l);
    return v;
}

std::string architecture()
{
    std::string out;
    run("{ dpkg --print-architecture 2>/dev/null; }", &out);
    return lines(out).empty() ? "" : lines(out)[0];
}

const std::string DEB = BUILD + "/vomra-tarn_0.3.3_" + architecture() + ".deb";

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The files (not directories) the package installs, as absolute paths.
std::vector<std::string> package_files()
{
    std::string out;
    if (run("dpkg-deb --fsys-tarfile " + quote(DEB) + " | tar -t", &out) != 0) return {};
    std::vector<std::string> files;
    for (auto &l : lines(out))
        if (l.back() != '/') files.push_back(l.substr(l.find('/')));
    return files;
}

// "installed", "half-installed" ..., or "" when dpkg knows no such package.
std::string package_state()
{
    std::string out;
    run("{ dpkg-query -W -f='${db:Status-Status}' vomra-tarn 2>/dev/null; }", &out);
    return out == "not-installed" ? "" : out;
}

// Other runs of this test on the machine wait here. The lock is taken on
// the dpkg database directory, which every run finds and none has to
// create or leave behind (dpkg's own locks are fcntl locks on files in it).
class MachineLock
{
public:
    MachineLock() : _fd(open("/var/lib/dpkg", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        _held = _fd >= 0 && vt::wait_for([this] { return flock(_fd, LOCK_EX | LOCK_NB) == 0; }, 240000);
    }
    ~MachineLock()
    {
        if (_fd >= 0) close(_fd);
    }
    bool held() const { return _held; }

private:
    int _fd;
    bool _held = false;
};

// Purges the package on the way out of the test, however it ends.
struct Installation
{
    bool installed = false;
    std::string purge_output;
    int purge()
    {
        installed = false;
        return run("dpkg --purge vomra-tarn", &purge_output);
    }
    ~Installation()
    {
        if (installed) purge();
    }
};

void build_package()
{
    std::string out;
    std::string configure = quote(PKG_CMAKE) + " -S " + quote(PKG_SOURCE_DIR) + " -B " + quote(BUILD) +
                            " -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr"
                            " -DVOMRA_DATA_DIR=" + DATA_DIR +
                            " -DVOMRA_BUILD_TESTS=OFF -DVOMRA_BUILD_BENCH=OFF";
    ASSERT_EQ(run(configure, &out), 0) << out;
    ASSERT_EQ(run(quote(PKG_CMAKE) + " --build " + quote(BUILD) + " -j2 --target vomra-tarn", &out), 0)
        << out;
    unlink(DEB.c_str());
    ASSERT_EQ(run("cd " + quote(BUILD) + " && " + quote(PKG_CPACK) + " -G DEB", &out), 0) << out;
    ASSERT_TRUE(exists(DEB)) << out;
}

void check_control_fields()
{
    std::string out;
    ASSERT_EQ(run("dpkg-deb -f " + quote(DEB) + " Package Version Architecture Depends", &out), 0);
    EXPECT_NE(out.find("Package: vomra-tarn\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Version: 0.3.3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Architecture: " + architecture() + "\n"), std::string::npos) << out;
    for (const char *dep : {"libjack-jackd2-0 | libjack0", "libx11-6", "libxft2", "libcairo2",
                            "libpng16-16"})
        EXPECT_NE(out.find(dep), std::string::npos) << "Depends lacks " << dep << "\n" << out;
}

// The installed program, against servers of the test's own: its window,
// its ports, a burst limited to the threshold of 0 dB, and SIGINT.
void run_installed_program()
{
    vt::Xvfb xvfb;
    vt::Jackd jackd;
    vt::Proc p({"/usr/bin/vomra-tarn", "-k", "2", "-s", jackd.name()}, {"DISPLAY=" + xvfb.display()});
    Window w = vt::find_window(xvfb.conn(), "vomra-tarn");
    ASSERT_NE(w, (Window) None) << "status " << p.wait(0) << ": " << p.err();
    char *title = nullptr;
    ASSERT_TRUE(XFetchName(xvfb.conn(), w, &title));
    EXPECT_STREQ(title, "vomra-tarn");
    XFree(title);
    {
        vt::JackPeer peer(jackd.name(), 2);
        ASSERT_TRUE(peer.connect_to("vomra-tarn"));
        std::vector<float> burst(24000);
        for (size_t i = 0; i < burst.size(); i++)
            burst[i] = 2.0f * (float) sin(2 * M_PI * 440.0 * (double) i / peer.rate());
        ASSERT_TRUE(peer.start({burst, burst}, 24000));
        ASSERT_TRUE(peer.wait_done());
        for (int c = 0; c < 2; c++) {
            float peak = 0;
            for (float v : peer.recorded(c)) peak = fmaxf(peak, fabsf(v));
            EXPECT_LE(peak, 1.0001f) << "channel " << c + 1;
            EXPECT_GT(peak, 0.9f) << "channel " << c + 1 << " did not come through";
        }
    }
    // The handler is installed after the window is built.
    EXPECT_TRUE(p.wait_catches(SIGINT)) << p.err();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(5000), 0) << p.err();
}

TEST(Package, InstallsRunsAndRemovesCleanly)
{
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (run("command -v dpkg && command -v dpkg-deb") != 0) GTEST_SKIP() << "no dpkg here";
    MachineLock lock;
    ASSERT_TRUE(lock.held()) << "another run of this test holds the lock for too long";

    ASSERT_NO_FATAL_FAILURE(build_package());
    ASSERT_NO_FATAL_FAILURE(check_control_fields());
    std::vector<std::string> files = package_files();
    const std::vector<std::string> expected = {
        "/usr/bin/vomra-tarn",
        "/usr/share/man/man1/vomra-tarn.1",
        "/usr/share/applications/vomra-tarn.desktop",
        "/usr/share/icons/hicolor/48x48/apps/vomra-tarn.png",
        DATA_DIR + "/parsect.png",
        DATA_DIR + "/redvomra.png",
        DATA_DIR + "/hmeter0.png",
        DATA_DIR + "/hmeter1.png",
    };
    std::vector<std::string> sorted = files, want = expected;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);

    std::string state = package_state();
    if (!state.empty())
        GTEST_SKIP() << "vomra-tarn is installed on this machine already (" << state
                     << "); leaving it alone";
    for (auto &f : files)
        if (exists(f)) GTEST_SKIP() << f << " exists already; the package would overwrite it";

    Installation inst;
    std::string out;
    inst.installed = true;
    ASSERT_EQ(run("dpkg -i " + quote(DEB), &out), 0) << out;
    EXPECT_EQ(package_state(), "installed");
    for (auto &f : files) EXPECT_TRUE(exists(f)) << f;
    // The installed manual names the data directory the program reads.
    std::string page = read_file("/usr/share/man/man1/vomra-tarn.1");
    EXPECT_NE(page.find(DATA_DIR + "/parsect.png"), std::string::npos);
    EXPECT_EQ(page.find("/usr/local/"), std::string::npos);

    run_installed_program();

    ASSERT_EQ(inst.purge(), 0) << inst.purge_output;
    EXPECT_EQ(package_state(), "");
    for (auto &f : files) EXPECT_FALSE(exists(f)) << f << " is still there";
    EXPECT_FALSE(exists(DATA_DIR)) << DATA_DIR << " is still there";
}

}  // namespace
