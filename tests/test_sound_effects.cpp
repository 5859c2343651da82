// The game's sound effects: the ten loads with their reads through the stream reader, the voices
// made by the sound player's set-up, the play table with its cuts and empty slots, the stop, and
// the loads' faults (a refused sample, a request that cannot be sent), and the item count of
// many plays.
#include <gtest/gtest.h>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"
#include "tests/support/sound_rig.h"

namespace {

// Runs the effect loading and playing routines straight from the test and checks what they leave
// in guest memory, which OS calls they make and which reads reach the fake reader. effects_start
// looks up the guest addresses kept here, and call then runs one routine at a time. Loads have to
// come before plays, since a play takes its sample and its level from the two 18-slot tables that
// the loads fill.
struct EffectsWorld {
    SoundRig rig;
    uint32_t samples = 0, levels = 0, descriptors = 0, message = 0;
};

// The rig with the sound player started (it makes the effect voices), a descriptor of length
// 100 * (k + 1) for each load, and main's message in StartupRecord +4.
void effects_start(EffectsWorld& w)
{
    sound_rig_boot(w.rig);
    sound_rig_start(w.rig);
    w.samples = gi_addr(w.rig.img, "EffectSamples");
    w.levels = gi_addr(w.rig.img, "EffectLevels");
    w.descriptors = gi_addr(w.rig.img, "EffectDescriptors");
    // A descriptor takes 8 bytes, with the length in its second word. For k = 9 the words are 109
    // and 1000, so the lengths tell the ten loads apart and all stay below one 2048-byte sector.
    for (uint32_t k = 0; k < 10; k++) {
        wr32(w.descriptors + 8 * k, 100 + k);
        wr32(w.descriptors + 8 * k + 4, 100 * (k + 1));
    }
    GuestContext c = guest_context();
    int port = new_port(&c, "main effects");
    w.message = uint32_t(new_message(&c, port));
    wr32(gi_addr(w.rig.img, "StartupRecord") + 4, w.message);
}

// Arguments go into r0 upwards, so four is the limit: a fifth would land in r4, which the callee
// has to keep. The routine's result is dropped; tests look at guest memory and spied calls
// instead.
void call(GuestFn fn, std::initializer_list<uint32_t> args)
{
    GuestContext c = guest_context();
    int i = 0;
    for (uint32_t a : args)
        c.r[i++] = a;
    c.r[LR] = 0x2fff00;
    GuestContext before = c;
    fn(&c);
    for (int r = 4; r <= 11; r++)
        EXPECT_EQ(c.r[r], before.r[r]) << "r" << r;
    EXPECT_EQ(c.r[SP], before.r[SP]);
}

}  // namespace

TEST(SoundEffects, VoicesMadeBySoundPlayerAndSlotsEmpty)
{
    EffectsWorld w;
    effects_start(w);
    uint32_t E = w.rig.E;
    EXPECT_GT(int32_t(rd32(E + 64)), 0);
    EXPECT_GT(int32_t(rd32(E + 80)), 0);
    EXPECT_NE(rd32(E + 64), rd32(E + 80));
    EXPECT_EQ(rd8(E + 72), 0u);
    EXPECT_EQ(rd8(E + 76), 0u);
    for (uint32_t k = 0; k < 18; k++)
        EXPECT_EQ(rd32(w.samples + 4 * k), 0u) << k;
}

TEST(SoundEffects, TenLoadsInOrderIntoTheirSlots)
{
    EffectsWorld w;
    effects_start(w);
    std::vector<uint32_t> lengths, reads;
    // The hook runs at the moment of each read, so it catches list words that the next load
    // overwrites, and shows that they are set before the read is served.
    w.rig.reader.direct_read = [&](uint32_t request) {
        reads.push_back(rd32(request));
        // The stretch's length from its descriptor, the sample's recorded length from the list.
        lengths.push_back(rd32(rd32(request) + 4));
        EXPECT_EQ(rd32(0x204094), lengths.back());
        EXPECT_EQ(rd32(0x20409c), lengths.back());
        EXPECT_EQ(rd32(request + 4), rd32(0x2040b4));
    };
    // Installed after set-up and then cleared, because starting the player makes samples too and
    // those must not count towards the ten.
    os_spy({"MakeSample"});
    os_spy_clear();
    call(f_1b2c8, {});
    struct Slot {
        uint32_t slot, level;
    };
    // Listed in load order, not slot order: load 0 fills slot 3 at level 0x1600, load 9 fills slot
    // 9 at 0x6000. Ten slots are named here, and the other eight of the 18 are checked as empty
    // below.
    const Slot order[] = {{3, 0x1600}, {4, 0x3000}, {1, 0x6000}, {6, 0x6000}, {2, 0x7fff},
                          {12, 0x6000}, {8, 0x3000}, {7, 0x4000}, {10, 0x6000}, {9, 0x6000}};
    ASSERT_EQ(reads.size(), 10u);
    std::vector<SpyCall> made = os_spy_calls_of("MakeSample");
    ASSERT_EQ(made.size(), 10u);
    for (uint32_t k = 0; k < 10; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(reads[k], w.descriptors + 8 * k);
        EXPECT_EQ(lengths[k], 100 * (k + 1));
        EXPECT_EQ(made[k].r[0], 2048u);
        EXPECT_EQ(rd32(w.samples + 4 * order[k].slot), made[k].result);
        EXPECT_EQ(rd32(w.levels + 4 * order[k].slot), order[k].level);
    }
    for (uint32_t empty : {0u, 5u, 11u, 13u, 14u, 15u, 16u, 17u})
        EXPECT_EQ(rd32(w.samples + 4 * empty), 0u) << empty;
}

TEST(SoundEffects, SizeRoundsUpToSectorsAndRecordsTheLength)
{
    EffectsWorld w;
    effects_start(w);
    os_spy({"MakeSample", "SetAudioItemInfo"});
    // Lengths on either side of a sector's edge: 2048 still fits one sector, 2049 needs two, 4097
    // needs three. Only the sample's size is rounded; the recorded length stays exact.
    const uint32_t lengths[][2] = {{1, 2048}, {2048, 2048}, {2049, 4096}, {4097, 6144}};
    for (const auto& k : lengths) {
        SCOPED_TRACE(k[0]);
        os_spy_clear();
        wr32(w.descriptors + 4, k[0]);
        call(f_3e98, {w.descriptors, w.message, 5, 0x1234});
        std::vector<SpyCall> made = os_spy_calls_of("MakeSample");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].r[0], k[1]);
        std::vector<SpyCall> info = os_spy_calls_of("SetAudioItemInfo");
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].r[1], 0x204090u);
        EXPECT_EQ(rd32(0x204094), k[0]);
        EXPECT_EQ(rd32(0x20409c), k[0]);
        EXPECT_EQ(rd32(w.samples + 20), made[0].result);
        EXPECT_EQ(rd32(w.levels + 20), 0x1234u);
    }
    // A slot outside the table records nothing.
    os_spy_clear();
    // Slot 18 would land at samples + 72, the first word behind the 18-word table.
    call(f_3e98, {w.descriptors, w.message, 18, 0x1234});
    EXPECT_EQ(rd32(w.samples + 72), 0u);
}

TEST(SoundEffects, RefusedSampleOrUnsentRequestLeavesTheSlotEmpty)
{
    EffectsWorld w;
    effects_start(w);
    os_spy({"MakeSample", "SendMsg"});
    size_t reads_before = w.rig.reader.calls.size();
    os_spy_answer("MakeSample", uint32_t(-5));
    call(f_3e98, {w.descriptors, w.message, 4, 0x3000});
    EXPECT_EQ(rd32(w.samples + 16), 0u);
    // Without a sample there is no memory to read into, so the load must give up before it reaches
    // the reader.
    EXPECT_EQ(w.rig.reader.calls.size(), reads_before);
    os_spy_forward("MakeSample");

    // A negative send: no wait for a reply that never comes.
    os_spy_answer("SendMsg", uint32_t(-1));
    uint64_t before = now_us();
    call(f_3e98, {w.descriptors, w.message, 4, 0x3000});
    EXPECT_LT(now_us() - before, 1000u);
    EXPECT_EQ(rd32(w.samples + 16), 0u);
    os_spy_forward("SendMsg");
}

TEST(SoundEffects, PlayTableCutsOnItsVoiceAndSkipsEmptySlots)
{
    EffectsWorld w;
    effects_start(w);
    call(f_1b2c8, {});
    uint32_t E = w.rig.E;
    uint32_t v0 = rd32(E + 64), v1 = rd32(E + 80);
    os_spy({"StopInstrument", "DetachSample", "AttachSample", "TweakKnob", "StartInstrument"});
    struct Case {
        uint32_t slot;
        const char* calls;  // the voice's calls
        uint32_t voice;
    };
    // The order matters, as a voice's first play finds nothing to stop. Slot 1 starts voice 1
    // fresh, so slot 2 cuts it; slot 3 starts voice 0, and slot 12 still has that sound to cut
    // after the two empty slots did nothing.
    const Case cases[] = {
        {1, "AttachSample TweakKnob StartInstrument", 1},
        {2, "StopInstrument DetachSample AttachSample TweakKnob StartInstrument", 1},
        {3, "AttachSample TweakKnob StartInstrument", 0},
        {0, "", 0},
        {5, "", 0},
        {12, "StopInstrument DetachSample AttachSample TweakKnob StartInstrument", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.slot);
        os_spy_clear();
        // The attachment of the voice that the case does not use, for example E + 68 when voice 1
        // plays. It must survive, or a play on one voice would disturb the other.
        uint32_t other_att = rd32(E + (k.voice ? 68 : 84));
        call(f_4520, {k.slot});
        EXPECT_EQ(os_spy_names(), k.calls);
        if (*k.calls) {
            uint32_t inst = k.voice ? v1 : v0;
            for (const SpyCall& c : os_spy_calls()) {
                if (c.name != "DetachSample" && c.name != "TweakKnob") {
                    EXPECT_EQ(c.r[0], inst) << c.name;
                }
            }
            std::vector<SpyCall> att = os_spy_calls_of("AttachSample");
            EXPECT_EQ(att[0].r[1], rd32(w.samples + 4 * k.slot));
            EXPECT_EQ(rd32(E + (k.voice ? 84 : 68)), att[0].result);
            EXPECT_EQ(os_spy_calls_of("TweakKnob")[0].r[1], rd32(w.levels + 4 * k.slot));
            EXPECT_EQ(rd8(E + (k.voice ? 76 : 72)), 1u);
        }
        EXPECT_EQ(rd32(E + (k.voice ? 68 : 84)), other_att);
    }

    // The stop: voice 1, then voice 0; the busy flags stay.
    os_spy_clear();
    call(f_4a24, {});
    std::vector<SpyCall> stops = os_spy_calls_of("StopInstrument");
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].r[0], v1);
    EXPECT_EQ(stops[1].r[0], v0);
    EXPECT_EQ(rd8(E + 72), 1u);
    EXPECT_EQ(rd8(E + 76), 1u);
}

TEST(SoundEffects, ManyPlaysLeaveTheItemCountFlat)
{
    EffectsWorld w;
    effects_start(w);
    call(f_1b2c8, {});
    // One play on each voice first, so that both already hold an attachment. From then on a play
    // swaps one attachment for another, and a single item leaked per play would raise the count by
    // 10000.
    call(f_4520, {1});
    call(f_4520, {3});
    int before = sound_items_in_use();
    for (int i = 0; i < 10000; i++)
        call(f_4520, {i % 2 ? 1u : 3u});
    EXPECT_EQ(sound_items_in_use(), before);
}

TEST(SoundEffects, InputNamesTakeTheDigits)
{
    EffectsWorld w;
    effects_start(w);
    const uint32_t name = 0x20441c;
    struct Case {
        uint32_t input;
        uint8_t c5, c6;
    };
    // "Input" fills bytes 0 to 4 of the name, so the digits go to bytes 5 and 6. Input 12 gives
    // '1' and '2', while a one-digit input needs the zero at byte 6 to end the name.
    const Case cases[] = {{7, '7', 0}, {6, '6', 0}, {12, '1', '2'}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input);
        call(f_4124, {rd32(w.rig.S + 148), rd32(w.rig.S + 56), k.input, k.input});
        EXPECT_EQ(rd8(name + 5), k.c5);
        EXPECT_EQ(rd8(name + 6), k.c6);
    }
}
