// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The vomra-tarn developers
//
// The meter take on the plugin's "notify" port: each run posts the meter
// statistics it took (peak relative to the threshold, largest and smallest
// gain) as one event, a vector of three floats, which the plugin's window
// receives through its host. Allocates nothing: run() writes with it.

#ifndef VOMRA_LV2_METERTAKE_H
#define VOMRA_LV2_METERTAKE_H

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <string.h>

namespace metertake {

struct Take
{
    float peak;
    float gmax;
    float gmin;
};

struct Urids
{
    LV2_URID sequence = 0;
    LV2_URID vector = 0;
    LV2_URID float_type = 0;
};

// False when the host offers no URID map.
inline bool map_urids(const LV2_Feature *const *features, Urids &u)
{
    for (int i = 0; features && features[i]; i++) {
        if (strcmp(features[i]->URI, LV2_URID__map) != 0) continue;
        const LV2_URID_Map *m = static_cast<const LV2_URID_Map *>(features[i]->data);
        u.sequence = m->map(m->handle, LV2_ATOM__Sequence);
        u.vector = m->map(m->handle, LV2_ATOM__Vector);
        u.float_type = m->map(m->handle, LV2_ATOM__Float);
        return true;
    }
    return false;
}

// The event's body as it travels.
struct Message
{
    LV2_Atom_Vector vector;
    float values[3];
};

// Replaces what the host left in seq (its atom size: the capacity) by a
// sequence of the take, or an empty one when take is null or there is no
// room.
inline void post(LV2_Atom_Sequence *seq, const Urids &u, const Take *take)
{
    const uint32_t capacity = seq->atom.size;
    seq->atom.type = u.sequence;
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
    const uint32_t event_size = sizeof(LV2_Atom_Event) + sizeof(Message) - sizeof(LV2_Atom);
    if (!take || capacity < sizeof(LV2_Atom_Sequence_Body) + lv2_atom_pad_size(event_size))
        return;
    LV2_Atom_Event *ev = lv2_atom_sequence_end(&seq->body, seq->atom.size);
    ev->time.frames = 0;
    Message *m = reinterpret_cast<Message *>(&ev->body);
    m->vector.atom.type = u.vector;
    m->vector.atom.size = sizeof(Message) - sizeof(LV2_Atom);
    m->vector.body.child_size = sizeof(float);
    m->vector.body.child_type = u.float_type;
    m->values[0] = take->peak;
    m->values[1] = take->gmax;
    m->values[2] = take->gmin;
    seq->atom.size += lv2_atom_pad_size(event_size);
}

// The take in an event's body; false for anything else.
inline bool read(const LV2_Atom *a, const Urids &u, Take &take)
{
    if (a->type != u.vector || a->size != sizeof(Message) - sizeof(LV2_Atom)) return false;
    const Message *m = reinterpret_cast<const Message *>(a);
    if (m->vector.body.child_type != u.float_type || m->vector.body.child_size != sizeof(float))
        return false;
    take = {m->values[0], m->values[1], m->values[2]};
    return true;
}

}  // namespace metertake

#endif
