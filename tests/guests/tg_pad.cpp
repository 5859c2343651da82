// A guest that reads the control pad through the event broker as the game's client does: it
// finds the port "eventbroker", sends it a configure request from a reply port of its own, and
// then logs every message that comes back ("[pad] configured <result>" for the answer,
// "[pad] <seconds> <bits>" for each event), replying to each event, for QV_TG_SECONDS seconds
// (default 3).
#include <cstdio>
#include <cstdlib>

#include "guest/guest.h"
#include "tests/guests/test_guest.h"

static uint32_t swi(GuestContext* c, uint32_t number, uint32_t r0, uint32_t r1 = 0,
                    uint32_t r2 = 0, uint32_t r3 = 0)
{
    c->r[0] = r0;
    c->r[1] = r1;
    c->r[2] = r2;
    c->r[3] = r3;
    rt_swi(c, number);
    return c->r[0];
}

static uint32_t lookup(GuestContext* c, uint32_t item)
{
    c->r[0] = item;
    rt_call(c, 0xf000000cu);  // LookupItem
    return c->r[0];
}

static void entry(GuestContext* c)
{
    uint32_t mem = tg_scratch(c, 512);
    tg_put_string(mem, "eventbroker");
    tg_put_string(mem + 16, "padclient");
    // Tag lists: the broker's name; the reply port's name; the message's reply port.
    uint32_t find_tags = mem + 32, port_tags = mem + 48, msg_tags = mem + 64;
    wr32(find_tags, 1);
    wr32(find_tags + 4, mem);
    wr32(find_tags + 8, 0);
    wr32(port_tags, 1);
    wr32(port_tags + 4, mem + 16);
    wr32(port_tags + 8, 0);
    uint32_t request = mem + 128;
    wr32(request, 1);  // configure

    uint32_t broker = swi(c, 0x10004, 0x10a, find_tags);         // FindItem
    uint32_t port = swi(c, 0x10000, 0x10a, port_tags, 0);        // CreateSizedItem
    wr32(msg_tags, 10);
    wr32(msg_tags + 4, port);
    wr32(msg_tags + 8, 0);
    uint32_t configure = swi(c, 0x10000, 0x109, msg_tags, 0);
    swi(c, 0x10010, broker, configure, request, 108);            // SendMsg

    // The end of the run: an audio cue signalled after the given seconds.
    const char* limit = getenv("QV_TG_SECONDS");
    double seconds = limit ? atof(limit) : 3.0;
    uint32_t cue = swi(c, 0x10000, 0x405, 0, 0);  // CreateSizedItem
    c->r[0] = cue;
    rt_call(c, 0xf0002012u);  // GetCueSignal
    uint32_t cue_mask = c->r[0];
    rt_call(c, 0xf000202au);  // GetAudioTime
    swi(c, 0x4000d, cue, c->r[0] + uint32_t(seconds * 240));  // SignalAtTime
    uint32_t port_mask = rd32(lookup(c, port) + 36);

    for (;;) {
        while (uint32_t msg = swi(c, 0x10013, port)) {  // GetMsg
            uint32_t node = lookup(c, msg);
            uint32_t s = swi(c, 0x10026, 0);  // SampleSystemTime
            uint32_t us = c->r[1];
            if (msg == configure) {
                fprintf(stderr, "[pad] configured %d\n", int32_t(rd32(node + 40)));
            } else {
                fprintf(stderr, "[pad] %u.%06u %08x\n", s, us, rd32(rd32(node + 44) + 32));
                swi(c, 0x10012, msg, 0, 0, 0);  // ReplyMsg
            }
        }
        if (swi(c, 0x10001, port_mask | cue_mask) & cue_mask)  // WaitSignal
            return;
    }
}

static const FuncTabRow rows[] = {
    {0x200100, entry},
};

extern const TestGuest tg_pad = {"pad", rows, 1};
