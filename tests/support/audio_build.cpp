/*
 * Builds test fixtures for the audio folio and the event broker by calling their OS calls as guest
 * code would. audio_call looks a handler up by name and runs it on a fresh register set. The
 * sample and voice builders stack on it, passing strings and tag lists copied into guest memory
 * and taking items from r0. One of the start functions must run first, because it sets up that
 * memory and the kernel objects.
 */
#include "tests/support/audio_build.h"

#include <cstdlib>
#include <cstring>

#include "devices/hle_audio.h"
#include "devices/hle_input.h"
#include "runtime/hle.h"
#include "runtime/hle_kobj.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/host.h"

void start_audio_env()
{
    env_set("QV_HEADLESS", "1");
    mem_init();
    sched_use_virtual_clock();
    sched_init();
    hle_kobj_init();
    hle_audio_init();
}

void start_input_env(bool headless)
{
    start_audio_env();
    // Unset only after the audio set-up has run with it and before the input set-up, so sound
    // stays headless while the input poll does not.
    if (!headless)
        env_unset("QV_HEADLESS");
    hle_input_init();
}

uint32_t audio_call(const char* name, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
    GuestFn fn = hle_find(name);
    // A name that is not registered ends the whole program, so a misspelt call cannot pass for a
    // result of 0.
    if (!fn)
        abort();
    GuestContext c{};
    c.r[0] = r0;
    c.r[1] = r1;
    c.r[2] = r2;
    c.r[3] = r3;
    c.r[SP] = 0x3effff0;
    c.r[LR] = 0xffff0000;
    fn(&c);
    return c.r[0];
}

static uint32_t string_of(const char* s)
{
    uint32_t a = gm_alloc(strlen(s) + 1, 0);
    gput_str(a, s);
    return a;
}

uint32_t guest_words(std::initializer_list<uint32_t> words)
{
    uint32_t a = gm_alloc(4 * words.size(), 0);
    uint32_t at = a;
    for (uint32_t w : words) {
        wr32(at, w);
        at += 4;
    }
    return a;
}

int constant_sample(uint32_t frames, int value, FrameRange loop, FrameRange release)
{
    uint32_t tags = guest_words(
        {31, loop.begin, 32, loop.end, 33, release.begin, 34, release.end, 0, 0});
    int sample = int(audio_call("MakeSample", frames, tags));
    mem_fill(sample_data_of(sample), uint32_t(value), frames);
    return sample;
}

uint32_t sample_data_of(int sample)
{
    // The call writes its answer over the argument of tag 36, so the address is read back from the
    // list, not from r0.
    uint32_t tags = guest_words({36, 0, 0, 0});
    audio_call("GetAudioItemInfo", uint32_t(sample), tags);
    return rd32(tags + 4);
}

int instrument(const char* template_name)
{
    uint32_t tmpl = audio_call("LoadInsTemplate", string_of(template_name));
    return int(audio_call("AllocInstrument", tmpl, 100));
}

void tweak(int instrument, const char* knob, int value)
{
    uint32_t k = audio_call("GrabKnob", uint32_t(instrument), string_of(knob));
    audio_call("TweakKnob", k, uint32_t(value));
    audio_call("DeleteItem", k);
}

int start_voice(int sample, int frequency, int* attachment)
{
    int inst = instrument();
    tweak(inst, "Frequency", frequency);
    int att = int(audio_call("AttachSample", uint32_t(inst), uint32_t(sample), 0));
    if (attachment)
        *attachment = att;
    audio_call("StartInstrument", uint32_t(inst), 0);
    return inst;
}
