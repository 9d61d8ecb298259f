// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The program's window on its JACK client: the one part of the window that
// needs JACK, apart so that a plugin's window links without it.

#include "gui/limiterlink.h"
#include "gui/mainwin.h"

namespace {

class JclientLink : public LimiterLink
{
public:
    explicit JclientLink(Jclient *jc) : jclient(jc) {}

    const char *title() const override { return jclient->client_name(); }
    JclientSettings start_settings() const override { return jclient->start_settings(); }
    bool true_peak() const override { return jclient->limiter()->true_peak != 0; }
    bool auto_release() const override { return jclient->limiter()->auto_release.load(); }
    void set_gain_db(float db) override { jclient->set_gain_db(db); }
    void set_limit_db(float db) override { jclient->limiter()->set_limit_db(db); }
    void set_recovery(float s) override { jclient->limiter()->set_recovery(s); }
    bool take_meter(float &peak, float &gmax, float &gmin) override
    {
        jclient->limiter()->take_meter(peak, gmax, gmin);
        return true;
    }

private:
    Jclient *jclient;
};

}  // namespace

LimiterLink *jclient_link(Jclient *jclient)
{
    return new JclientLink(jclient);
}

Mainwin::Mainwin(X_window *parent, X_resman *resman, int x, int y, Jclient *jc)
    : Mainwin(parent, &program_resources, jclient_link(jc), x, y, resman->rname(),
              resman->rclas())
{
}
