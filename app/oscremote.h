// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers

// The OSC remote's protocol: what each message under /vomra-tarn/ does
// to the control values, what is sent back, and the subscribers who get
// the meter every 50 ms and every change of a control. It talks through
// an OscOut and is told the time; the socket is someone else's. Main
// thread only.

#ifndef VOMRA_APP_OSCREMOTE_H
#define VOMRA_APP_OSCREMOTE_H

#include <lo/lo.h>

#include <string>
#include <vector>

#include "app/notice.h"
#include "app/oscsocket.h"
#include "gui/controls.h"

class OscOut
{
public:
    virtual ~OscOut() {}
    virtual void send(const OscAddress &to, const char *path, lo_message m) = 0;
};

class OscRemote : public Controls::Listener
{
public:
    enum { MAX_SUBSCRIBERS = 8, DEFAULT_SECONDS = 10, MAX_SECONDS = 3600 };

    // latency: the look-ahead delay in frames, for /vomra-tarn/get.
    OscRemote(Controls &controls, OscOut &out, int latency);
    ~OscRemote();

    // One message from a sender that may be heard; anything it does not
    // know is said once a second at most, and changes nothing.
    void handle(double now_ms, const OscAddress &from, const char *path, const char *types,
                lo_arg **argv, int argc);
    // What came that was no message, or from a sender not heard.
    void ignore(double now_ms, const std::string &why);
    // Every 50 ms: the meter take to each subscriber, in dB: the peak
    // relative to the threshold, the largest and the smallest reduction;
    // subscriptions that have run out end first.
    void tick(double now_ms, float peak, float gmax, float gmin);
    virtual void on_control(int k, double v) override;

    int subscribers() const { return (int) subs.size(); }

private:
    struct Subscriber
    {
        OscAddress peer;
        double until_ms;
    };

    bool set_control(double now_ms, const OscAddress &from, const char *path, const char *types,
                     lo_arg **argv);
    void send_values(const OscAddress &to);
    void send_control(const OscAddress &to, int k, double v);
    void subscribe(double now_ms, const OscAddress &from, const char *types, lo_arg **argv);
    void unsubscribe(const OscAddress &from);

    Controls &controls;
    OscOut &out;
    int latency;
    std::vector<Subscriber> subs;
    ThrottledNotice notice;
};

// The meter take in dB as the remote sends it.
struct MeterDb
{
    float peak;
    float largest;
    float smallest;
};
MeterDb meter_db(float peak, float gmax, float gmin);

#endif
