// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// Plays a test signal into a running vomra-tarn and reports what comes out.
//
//   vomra-tarn-demo [-s server] [-c client] [-x clients] [-t seconds]
//
// Two JACK clients: "demo-player" plays a 440 Hz tone at -12 dBFS with a
// 0.5 s burst at +6 dBFS every 2 s into the limiter's in_N ports;
// "demo-monitor" listens to the player (before_N) and to the limiter's
// out_N (after_N). Two clients, because one that both fed and listened to
// the limiter would make a cycle in the JACK graph. Once per 2 s cycle it
// prints the peaks of the tone and of the burst before and after the
// limiter. The limiter is the JACK client named by -c (default
// "vomra-tarn"). With -x the demo waits for one of that name that is not
// in the given list (one name a line: the limiters that ran before), also
// when JACK had to number it (vomra-tarn-01). Its channel count is read
// from its ports. Stops on SIGINT or SIGTERM, after -t seconds, or when the limiter
// or the JACK server goes away.

#include <errno.h>
#include <jack/jack.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

const int MAX_CHANNELS = 16;
const double TONE_HZ = 440.0;
const float TONE_DB = -12.0f;
const float BURST_DB = 6.0f;
const double CYCLE_S = 2.0;
const double BURST_S = 0.5;
// The tone is measured only once the release after a burst is over.
const double SETTLE_S = 0.25;

std::atomic<bool> stop_requested{false};
std::atomic<bool> server_gone{false};

void on_signal(int) { stop_requested.store(true); }
void on_shutdown(void *) { server_gone.store(true); }

float db_to_gain(float db) { return powf(10.0f, db / 20.0f); }
float gain_to_db(float g) { return g > 1e-9f ? 20.0f * log10f(g) : -180.0f; }

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Peaks of one 2 s cycle, before and after the limiter.
struct Report
{
    float tone_in = 0, tone_out = 0, burst_in = 0, burst_out = 0;
};

// One cycle report at a time goes from the monitor's process callback to
// the main thread; a ring with one writer and one reader needs no lock.
class ReportRing
{
public:
    void push(const Report &r)
    {
        unsigned w = _write.load(std::memory_order_relaxed);
        if (w - _read.load(std::memory_order_acquire) >= SIZE) return;  // reader asleep
        _ring[w % SIZE] = r;
        _write.store(w + 1, std::memory_order_release);
    }
    bool pop(Report &r)
    {
        unsigned rd = _read.load(std::memory_order_relaxed);
        if (rd == _write.load(std::memory_order_acquire)) return false;
        r = _ring[rd % SIZE];
        _read.store(rd + 1, std::memory_order_release);
        return true;
    }

private:
    static const unsigned SIZE = 8;
    Report _ring[SIZE];
    std::atomic<unsigned> _write{0}, _read{0};
};

struct Demo
{
    jack_client_t *player = nullptr, *monitor = nullptr;
    int channels = 0;
    jack_port_t *tone[MAX_CHANNELS] = {}, *before[MAX_CHANNELS] = {}, *after[MAX_CHANNELS] = {};
    jack_nframes_t cycle_len = 0, burst_start = 0, settle_len = 0;
    float tone_gain = 0, burst_gain = 0;
    double phase_step = 0;

    // Player side. The monitor runs after the player in every cycle of the
    // graph, so it reads the position the player had for the same period.
    std::atomic<bool> started{false};
    std::atomic<unsigned long long> period_pos{0};
    std::atomic<jack_nframes_t> period_frame{0};
    unsigned long long pos = 0;
    double phase = 0;

    // Monitor side.
    Report acc;
    ReportRing reports;
};

int play(jack_nframes_t n, void *arg)
{
    Demo *d = static_cast<Demo *>(arg);
    float *out[MAX_CHANNELS];
    for (int c = 0; c < d->channels; c++) out[c] = (float *) jack_port_get_buffer(d->tone[c], n);
    bool on = d->started.load(std::memory_order_acquire);
    d->period_pos.store(d->pos, std::memory_order_relaxed);
    d->period_frame.store(jack_last_frame_time(d->player), std::memory_order_release);
    for (jack_nframes_t i = 0; i < n; i++) {
        float v = 0;
        if (on) {
            jack_nframes_t p = (jack_nframes_t) ((d->pos + i) % d->cycle_len);
            float g = p >= d->burst_start ? d->burst_gain : d->tone_gain;
            v = g * (float) sin(d->phase);
            d->phase += d->phase_step;
            if (d->phase > 2 * M_PI) d->phase -= 2 * M_PI;
        }
        for (int c = 0; c < d->channels; c++) out[c][i] = v;
    }
    if (on) d->pos += n;
    return 0;
}

int listen(jack_nframes_t n, void *arg)
{
    Demo *d = static_cast<Demo *>(arg);
    if (!d->started.load(std::memory_order_acquire)) return 0;
    if (d->period_frame.load(std::memory_order_acquire) != jack_last_frame_time(d->monitor)) return 0;
    unsigned long long pos = d->period_pos.load(std::memory_order_relaxed);
    const float *in[MAX_CHANNELS], *out[MAX_CHANNELS];
    for (int c = 0; c < d->channels; c++) {
        in[c] = (const float *) jack_port_get_buffer(d->before[c], n);
        out[c] = (const float *) jack_port_get_buffer(d->after[c], n);
    }
    for (jack_nframes_t i = 0; i < n; i++) {
        jack_nframes_t p = (jack_nframes_t) ((pos + i) % d->cycle_len);
        if (p == 0 && pos + i > 0) {
            d->reports.push(d->acc);
            d->acc = Report();
        }
        float a = 0, b = 0;
        for (int c = 0; c < d->channels; c++) {
            a = fmaxf(a, fabsf(in[c][i]));
            b = fmaxf(b, fabsf(out[c][i]));
        }
        if (p >= d->burst_start) {
            d->acc.burst_in = fmaxf(d->acc.burst_in, a);
            d->acc.burst_out = fmaxf(d->acc.burst_out, b);
        } else if (p >= d->settle_len) {
            d->acc.tone_in = fmaxf(d->acc.tone_in, a);
            d->acc.tone_out = fmaxf(d->acc.tone_out, b);
        }
    }
    return 0;
}

jack_client_t *open_client(const char *name, const char *server)
{
    int options = JackNoStartServer | JackUseExactName;
    if (server) options |= JackServerName;
    jack_status_t status;
    return jack_client_open(name, (jack_options_t) options, &status, server);
}

bool port_exists(jack_client_t *c, const std::string &name)
{
    return jack_port_by_name(c, name.c_str()) != nullptr;
}

// Names of the clients with a port in_1 that are name or, as JACK names a
// second client that asks for a taken name, name-01, name-02 ...
std::vector<std::string> limiters(jack_client_t *c, const std::string &name)
{
    std::vector<std::string> found;
    const char **ports = jack_get_ports(c, ":in_1$", nullptr, JackPortIsInput);
    for (int i = 0; ports && ports[i]; i++) {
        std::string client(ports[i], strchr(ports[i], ':'));
        std::string rest = client.substr(0, name.size()) == name ? client.substr(name.size()) : "-";
        bool numbered = rest.size() > 1 && rest[0] == '-' &&
                        rest.find_first_not_of("0123456789", 1) == std::string::npos;
        if (rest.empty() || numbered) found.push_back(client);
    }
    jack_free(ports);
    return found;
}

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    for (auto &x : v)
        if (x == s) return true;
    return false;
}

int count_inputs(jack_client_t *c, const std::string &client)
{
    int n = 0;
    while (n < MAX_CHANNELS && port_exists(c, client + ":in_" + std::to_string(n + 1))) n++;
    return n;
}

// Waits until the limiter's client exists and its port count holds still
// (it registers its ports one by one after it has started). With fresh set,
// only a client that is not one of those before counts: the one just started.
bool find_limiter(jack_client_t *c, bool fresh, const std::vector<std::string> &before,
                  std::string &client, int &channels)
{
    const std::string name = client;
    int last = -1;
    for (int tries = 0; tries < 300 && !stop_requested.load(); tries++) {
        int n = 0;
        for (auto &l : limiters(c, name)) {
            if (fresh ? contains(before, l) : l != name) continue;
            client = l;
            n = count_inputs(c, client);
            break;
        }
        if (n > 0 && n == last) {
            channels = n;
            return true;
        }
        last = n;
        sleep_ms(100);
    }
    return false;
}

bool link_ports(jack_client_t *c, const std::string &src, const std::string &dst)
{
    int r = jack_connect(c, src.c_str(), dst.c_str());
    if (r != 0 && r != EEXIST) {
        fprintf(stderr, "vomra-tarn-demo: can't connect %s -> %s\n", src.c_str(), dst.c_str());
        return false;
    }
    printf("connected %s -> %s\n", src.c_str(), dst.c_str());
    return true;
}

std::string db_text(float g)
{
    float db = gain_to_db(g);
    if (fabsf(db) < 0.05f) db = 0.0f;
    char s[32];
    snprintf(s, sizeof(s), "%+.1f dBFS", db);
    return s;
}

void print_report(const Report &r, bool &seen)
{
    // The tone passes the limiter untouched unless the knobs are turned far
    // up, so its change of level is the input gain; what the burst loses
    // beyond that is the limiter's gain reduction.
    float tone_change = gain_to_db(r.tone_out) - gain_to_db(r.tone_in);
    float burst_change = gain_to_db(r.burst_out) - gain_to_db(r.burst_in);
    float reduction = tone_change - burst_change;
    if (!seen && reduction > 0.5f) {
        printf("Gain reduction seen: the limiter holds the bursts down while the tone passes.\n");
        seen = true;
    }
    printf("burst %s -> %s, tone %s -> %s: the burst is pulled down by %.1f dB\n",
           db_text(r.burst_in).c_str(), db_text(r.burst_out).c_str(),
           db_text(r.tone_in).c_str(), db_text(r.tone_out).c_str(),
           fabsf(reduction) < 0.05f ? 0.0f : reduction);
}

struct Options
{
    const char *server = nullptr;
    std::string client = "vomra-tarn";
    bool fresh = false;
    std::vector<std::string> before;
    double seconds = 0;
};

bool parse(int ac, char **av, Options &o)
{
    int opt;
    while ((opt = getopt(ac, av, "s:c:x:t:")) != -1) {
        switch (opt) {
        case 's': o.server = optarg; break;
        case 'c': o.client = optarg; break;
        case 'x':
            o.fresh = true;
            for (const char *p = optarg; *p;) {
                const char *e = strchr(p, '\n');
                std::string n = e ? std::string(p, e) : std::string(p);
                if (!n.empty()) o.before.push_back(n);
                p = e ? e + 1 : p + n.size();
            }
            break;
        case 't': o.seconds = atof(optarg); break;
        default: return false;
        }
    }
    return optind == ac;
}

bool wire(Demo &d, const std::string &limiter)
{
    std::string player = jack_get_client_name(d.player);
    std::string monitor = jack_get_client_name(d.monitor);
    bool ok = true;
    for (int c = 0; c < d.channels; c++) {
        std::string k = std::to_string(c + 1);
        ok = link_ports(d.player, player + ":tone_" + k, limiter + ":in_" + k) && ok;
        ok = link_ports(d.player, limiter + ":out_" + k, monitor + ":after_" + k) && ok;
        ok = link_ports(d.player, player + ":tone_" + k, monitor + ":before_" + k) && ok;
    }
    return ok;
}

bool setup(Demo &d)
{
    jack_nframes_t rate = jack_get_sample_rate(d.player);
    d.cycle_len = (jack_nframes_t) (CYCLE_S * rate);
    d.burst_start = (jack_nframes_t) ((CYCLE_S - BURST_S) * rate);
    d.settle_len = (jack_nframes_t) (SETTLE_S * rate);
    d.tone_gain = db_to_gain(TONE_DB);
    d.burst_gain = db_to_gain(BURST_DB);
    d.phase_step = 2 * M_PI * TONE_HZ / rate;
    for (int c = 0; c < d.channels; c++) {
        std::string k = std::to_string(c + 1);
        d.tone[c] = jack_port_register(d.player, ("tone_" + k).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                       JackPortIsOutput, 0);
        d.before[c] = jack_port_register(d.monitor, ("before_" + k).c_str(),
                                         JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        d.after[c] = jack_port_register(d.monitor, ("after_" + k).c_str(),
                                        JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!d.tone[c] || !d.before[c] || !d.after[c]) return false;
    }
    jack_set_process_callback(d.player, play, &d);
    jack_set_process_callback(d.monitor, listen, &d);
    jack_on_shutdown(d.player, on_shutdown, nullptr);
    jack_on_shutdown(d.monitor, on_shutdown, nullptr);
    return jack_activate(d.player) == 0 && jack_activate(d.monitor) == 0;
}

// Prints the reports until a stop; returns the exit status.
int report_loop(Demo &d, const std::string &limiter, double seconds)
{
    double left_ms = seconds > 0 ? seconds * 1000 : -1;
    bool seen = false;
    for (int tick = 0;; tick++) {
        if (stop_requested.load()) return 0;
        if (server_gone.load()) {
            printf("The JACK server has stopped.\n");
            return 1;
        }
        if (tick % 25 == 0 && !port_exists(d.player, limiter + ":in_1")) {
            printf("%s has gone away.\n", limiter.c_str());
            return 0;
        }
        Report r;
        while (d.reports.pop(r)) print_report(r, seen);
        if (left_ms >= 0 && (left_ms -= 20) < 0) return 0;
        sleep_ms(20);
    }
}

}  // namespace

int main(int ac, char **av)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (!parse(ac, av, o)) {
        fprintf(stderr, "usage: vomra-tarn-demo [-s server] [-c client] [-x clients] [-t seconds]\n");
        return 2;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);

    Demo d;
    d.player = open_client("demo-player", o.server);
    d.monitor = d.player ? open_client("demo-monitor", o.server) : nullptr;
    if (!d.monitor) {
        fprintf(stderr, "vomra-tarn-demo: can't open the JACK clients demo-player and demo-monitor "
                        "(no server, or another demo is running)\n");
        if (d.player) jack_client_close(d.player);
        return 1;
    }
    int status = 1;
    std::string limiter = o.client;
    if (!find_limiter(d.player, o.fresh, o.before, limiter, d.channels)) {
        if (!stop_requested.load())
            fprintf(stderr, "vomra-tarn-demo: no limiter found in the JACK graph\n");
        status = stop_requested.load() ? 0 : 1;
    } else if (!setup(d)) {
        fprintf(stderr, "vomra-tarn-demo: can't set up the JACK clients\n");
    } else {
        printf("Playing a %.0f Hz tone at %.0f dBFS with a %.1f s burst at %+.0f dBFS every %.0f s "
               "into %s (%d channel%s).\n",
               TONE_HZ, TONE_DB, BURST_S, BURST_DB, CYCLE_S, limiter.c_str(), d.channels,
               d.channels > 1 ? "s" : "");
        if (wire(d, limiter)) {
            d.started.store(true, std::memory_order_release);
            status = report_loop(d, limiter, o.seconds);
        }
    }
    if (!server_gone.load()) {
        jack_deactivate(d.monitor);
        jack_deactivate(d.player);
    }
    jack_client_close(d.monitor);
    jack_client_close(d.player);
    return status;
}
