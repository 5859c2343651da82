// A guest that plays one instrument: a looping square wave of 100 frames, +100 then -100, at
// 44100 frames per second (441 Hz), for QV_TG_SECONDS seconds (default 2); then its entry
// returns.
#include <cstdio>
#include <cstdlib>

#include "guest/guest.h"
#include "tests/guests/test_guest.h"

static uint32_t audio(GuestContext* c, uint32_t index)
{
    rt_call(c, 0xf0002000u + index);
    return c->r[0];
}

static void entry(GuestContext* c)
{
    uint32_t mem = tg_scratch(c, 256);
    tg_put_string(mem, "sampler.dsp");
    tg_put_string(mem + 32, "Frequency");
    uint32_t loop_tags = mem + 64;  // loop over the whole sample
    wr32(loop_tags + 0, 31);
    wr32(loop_tags + 4, 0);
    wr32(loop_tags + 8, 32);
    wr32(loop_tags + 12, 100);
    wr32(loop_tags + 16, 0);
    uint32_t info_tags = mem + 96;  // the sample's data address
    wr32(info_tags + 0, 36);
    wr32(info_tags + 8, 0);

    c->r[0] = mem;
    uint32_t tmpl = audio(c, 1);  // LoadInsTemplate
    c->r[0] = tmpl;
    c->r[1] = 100;
    uint32_t inst = audio(c, 2);  // AllocInstrument
    c->r[0] = inst;
    c->r[1] = mem + 32;
    uint32_t knob = audio(c, 4);  // GrabKnob
    c->r[0] = knob;
    c->r[1] = 0x8000;
    rt_swi(c, 0x40000);  // TweakKnob
    c->r[0] = 100;
    c->r[1] = loop_tags;
    uint32_t sample = audio(c, 14);  // MakeSample
    c->r[0] = sample;
    c->r[1] = info_tags;
    audio(c, 9);  // GetAudioItemInfo
    uint32_t data = rd32(info_tags + 4);
    for (uint32_t i = 0; i < 100; i++)
        wr8(data + i, i < 50 ? 100 : uint32_t(-100));
    c->r[0] = inst;
    c->r[1] = sample;
    c->r[2] = 0;
    audio(c, 36);  // AttachSample
    c->r[0] = inst;
    c->r[1] = 0;
    rt_swi(c, 0x40001);  // StartInstrument

    const char* seconds = getenv("QV_TG_SECONDS");
    c->r[0] = uint32_t((seconds ? atof(seconds) : 2.0) * 240);
    audio(c, 5);  // SleepAudioTicks
}

static const FuncTabRow rows[] = {
    {0x200100, entry},
};

extern const TestGuest tg_instrument = {"instrument", rows, 1};
