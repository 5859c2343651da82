// The library's folio openers and the call stubs of the graphics, audio and operamath folios:
// each stub reaches its folio's vector through the right library variable with the caller's
// registers, and each opener keeps its folio's item and base.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/os_spy.h"

namespace {

// Also the index into route_words, so both must keep the same order. GFX_A and GFX_B reach the
// same base by different words.
enum Route { GFX_A, GFX_B, AUDIO, MATH };

struct Stub {
    uint32_t addr;
    Route route;
    // Position in the folio's table, counted downward: vector i is the word 4 * i below the folio
    // base.
    uint32_t vector;
    const char* name;
    int masked;  // the register whose priority the stub cuts to a byte, or -1
};

const Stub stubs[] = {
    {0x21e538, GFX_A, 1, "MapCel", -1},
    {0x21e550, GFX_A, 12, "CreateScreenGroup", -1},
    {0x21e55c, GFX_A, 30, "MoveTo", -1},
    {0x21e568, GFX_A, 25, "SetBGPen", -1},
    {0x21e574, GFX_A, 24, "SetFGPen", -1},
    {0x21e6d0, GFX_B, 26, "kAddScreenGroup", -1},
    {0x21e6f8, GFX_B, 40, "kDisplayScreen", -1},
    {0x21e71c, GFX_B, 37, "kDrawText8", -1},
    {0x21e734, GFX_B, 18, "kEnableHAVG", -1},
    {0x21e740, GFX_B, 16, "kEnableVAVG", -1},
    {0x21e7dc, GFX_B, 22, "kSetScreenColors", -1},
    {0x21e800, GFX_B, 43, "kDrawCels", -1},
    {0x21ec24, AUDIO, 1, "LoadInsTemplate", -1},
    {0x21ed5c, AUDIO, 2, "AllocInstrument", 1},
    {0x21ed6c, AUDIO, 4, "GrabKnob", -1},
    {0x21ee14, AUDIO, 9, "GetAudioItemInfo", -1},
    {0x21ec08, AUDIO, 10, "LoadInstrument", 2},
    {0x21eccc, AUDIO, 14, "MakeSample", -1},
    {0x21ed90, AUDIO, 17, "SleepUntilTime", -1},
    {0x21edc0, AUDIO, 19, "OwnAudioClock", -1},
    {0x21ed14, AUDIO, 36, "AttachSample", -1},
    {0x21ed38, AUDIO, 37, "DetachSample", -1},
    {0x21edd8, AUDIO, 42, "GetAudioTime", -1},
    {0x21e438, MATH, 2, "MulSF16", -1},
    {0x21e3f0, MATH, 3, "DivUF16", -1},
};

// The library variable each route reads the base from: the image word that names it, and the
// offset of the base from the address the word holds.
struct RouteWord {
    uint32_t word;
    uint32_t base_offset;
};
// For 0x21e510 the word holds the address of the item variable and the base follows 4 bytes later.
// For 0x21e6dc it holds the address of the base variable itself.
const RouteWord route_words[] = {{0x21e510, 4}, {0x21e6dc, 0}, {0x21eba4, 4}, {0x21e3ec, 0}};

// Replaces each folio call with a spy that gives a fixed answer, then checks that arguments, stack
// pointer and return address arrive as the caller set them.
TEST(FolioStubs, EachReachesItsCallWithTheCallersRegisters)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    // The bases are stored by hand, so this test does not depend on the openers.
    wr32(gi_addr(img, "GraphicsFolio") + 4, folio_base(1));
    wr32(gi_addr(img, "AudioFolio") + 4, folio_base(2));
    wr32(gi_addr(img, "MathFolio"), folio_base(3));
    uint32_t k = 0;
    for (const Stub& s : stubs) {
        SCOPED_TRACE(s.name);
        os_spy({s.name});
        // k makes the answers and arguments differ from stub to stub, so a value left over from
        // the stub before cannot pass.
        os_spy_answer(s.name, 0xabc000 + k);
        os_spy_clear();
        // Both values have bits set above their low byte 0xc8. A stub that cuts the priority to a
        // byte gives 0xc8, and one that does not passes 0x220001c8 unchanged when k is 0.
        uint32_t r1 = 0x220001c8 + (k << 12), r2 = 0x330001c8 + (k << 12);
        LibDevCall call = libdev_call(s.addr, {0x1100 + k, r1, r2, 0x4400 + k});
        EXPECT_EQ(call.kept, "");
        EXPECT_EQ(call.c.r[0], 0xabc000 + k);
        ASSERT_EQ(os_spy_names(), s.name);
        const SpyCall& seen = os_spy_calls()[0];
        EXPECT_EQ(seen.r[0], 0x1100 + k);
        EXPECT_EQ(seen.r[1], s.masked == 1 ? 0xc8u : r1);
        EXPECT_EQ(seen.r[2], s.masked == 2 ? 0xc8u : r2);
        EXPECT_EQ(seen.r[3], 0x4400 + k);
        EXPECT_EQ(seen.sp, guest_context().r[SP]);
        // The folio call sees the caller's own return address, so it returns straight to the
        // caller and not through the stub.
        EXPECT_EQ(seen.lr, LIB_CALLER_RET);
        k++;
    }
}

// A fake folio whose vector words lead to test functions that tell which vector was taken.
constexpr uint32_t VEC_FNS = 0x2f0000;  // function for vector i at VEC_FNS + 4i
// Where the vectors of the wrong base lead. It lies clear of the 64 test functions, which end at
// 0x2f0100.
constexpr uint32_t POISON_FN = 0x2f1000;
constexpr uint32_t FAKE_BASE = 0x380000;
constexpr uint32_t POISON_BASE = 0x390000;
constexpr uint32_t PAIRS = 0x370000;

// The vector that was taken: -1 for the poison function, 0 when none ran.
int g_hit;
uint32_t g_hit_ip, g_hit_lr;

// A table row holds a plain function pointer that carries no data, so the vector number is built
// into a function of its own for each N.
template <int N>
void vec_fn(GuestContext* c)
{
    g_hit = N;
    g_hit_ip = c->r[IP];
    g_hit_lr = c->r[LR];
}

// Expands to one row per vector, each at its own guest address, and adds the poison function as a
// last row.
template <int... N>
std::vector<FuncTabRow> vec_rows(std::integer_sequence<int, N...>)
{
    return {{VEC_FNS + 4 * uint32_t(N), vec_fn<N>}..., {POISON_FN, vec_fn<-1>}};
}

TEST(FolioStubs, EachTakesItsOwnVectorThroughItsOwnWord)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img, vec_rows(std::make_integer_sequence<int, 64>{})), "");
    // Starts at 1 because the tables grow downward from the base; the word at the base itself is
    // not a vector here.
    for (uint32_t i = 1; i < 64; i++) {
        wr32(FAKE_BASE - 4 * i, VEC_FNS + 4 * i);
        wr32(POISON_BASE - 4 * i, POISON_FN);
    }
    // Pairs of words: the fake base in the second word, in the first, or in neither.
    put_words(PAIRS, {POISON_BASE, FAKE_BASE, FAKE_BASE, POISON_BASE, POISON_BASE, POISON_BASE});
    for (const Stub& s : stubs) {
        SCOPED_TRACE(s.name);
        // Redirects all four library words for each stub. The stub's own word leads to the fake
        // base and the other three to a pair of poison words, so reading a wrong word gives -1.
        for (int r = GFX_A; r <= MATH; r++) {
            // The pair also checks the offset. A route with offset 4 gets poison first and the
            // fake base second, and a route with offset 0 gets them the other way round.
            uint32_t pair = r != s.route ? PAIRS + 16
                            : route_words[r].base_offset ? PAIRS
                                                         : PAIRS + 8;
            wr32(route_words[r].word, pair);
        }
        g_hit = 0;
        LibDevCall call = libdev_call(s.addr, {1, 2, 3, 4});
        EXPECT_EQ(g_hit, int(s.vector));
        // The stub leaves the folio base in ip when it jumps to the vector.
        EXPECT_EQ(g_hit_ip, FAKE_BASE);
        EXPECT_EQ(g_hit_lr, LIB_CALLER_RET);
        EXPECT_EQ(call.kept, "");
    }
}

TEST(FolioStubs, RealHandlersAnswerThroughTheOpenedFolios)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    // The audio and operamath openers run first, because the calls below go through the bases they
    // store.
    ASSERT_EQ(libdev_call(0x21eb0c, {}).c.r[0], 0u);
    ASSERT_EQ(libdev_call(0x21e35c, {}).c.r[0], 0u);
    // 480 ticks pass in two simulated seconds, so the audio clock runs at 240 ticks a second.
    EXPECT_EQ(libdev_call(0x21ed90, {0, 480}).c.r[0], 0u);  // SleepUntilTime: two seconds
    EXPECT_EQ(now_us(), 2000000u);
    EXPECT_EQ(libdev_call(0x21edd8, {}).c.r[0], 480u);
    // In 16.16 fixed point this is 1.5 times -2.0, giving -3.0. The divisions that follow are 1.0
    // / 2.0 = 0.5, and a divisor of zero, which gives 0.
    EXPECT_EQ(libdev_call(0x21e438, {0x18000, uint32_t(-0x20000)}).c.r[0], uint32_t(-0x30000));
    EXPECT_EQ(libdev_call(0x21e3f0, {0x10000, 0x20000}).c.r[0], 0x8000u);
    EXPECT_EQ(libdev_call(0x21e3f0, {1, 0}).c.r[0], 0u);
    EXPECT_TRUE(gi_verify(img).empty());
    EXPECT_TRUE(gi_stray_writes(img).empty());
}

// Several image words must name the same variable. If they drifted apart, an opener would fill one
// variable while the stubs read another.
TEST(LibraryImage, WordsNamingOneVariableAliasAndStringsSitExactly)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    uint32_t item = rd32(0x21e510);
    EXPECT_EQ(rd32(0x21eac8), item) << "the graphics item variable";
    EXPECT_EQ(rd32(0x21e6dc), item + 4) << "the graphics base variable follows it";
    EXPECT_EQ(rd32(0x21eb08), item + 4);
    EXPECT_EQ(rd32(0x21e3ec), gi_addr(img, "MathFolio"));
    EXPECT_EQ(rd32(0x21eba4), gi_addr(img, "AudioFolio"));
    const char broker[] = "eventbroker";
    // sizeof counts the closing zero too, so 12 bytes are compared and the name ends exactly at
    // 0x21ef34, the word checked next.
    for (uint32_t i = 0; i < sizeof broker; i++)
        EXPECT_EQ(rd8(0x21ef28 + i), uint32_t(uint8_t(broker[i])));
    EXPECT_EQ(rd32(0x21ef34), gi_addr(img, "EventClientState")) << "right after the name";
    EXPECT_EQ(rd32(rd32(0x21e500) + 4 * 256), 0x200000u) << "32.0 at the ratio 1";
    EXPECT_EQ(rd32(rd32(0x21fe78) + 4 * 4096), 0x80000000u) << "1.0 times 2^31";
}

// Openers.

struct Opener {
    const char* what;
    uint32_t addr;
    uint32_t name;
    // Passed to folio_base to get the base address that the opener is expected to store.
    int folio;
    const char* record;
    int item_at;  // offset of the item variable in the record, or -1
    uint32_t base_at;
};

const Opener openers[] = {
    {"graphics", 0x21ea6c, 0x21eabc, 1, "GraphicsFolio", 0, 4},
    {"audio", 0x21eb0c, 0x21eb4c, 2, "AudioFolio", 0, 4},
    {"operamath", 0x21e35c, 0x21e3a8, 3, "MathFolio", -1, 0},
};

bool inside(uint32_t lr, uint32_t entry)
{
    return lr >= entry && lr < entry + 0x100;
}

// Opens each folio twice. The second pass must make the same calls and leave the same base, and
// add one more to the open count.
TEST(Openers, EachKeepsItsFolioAndAddsAnOpen)
{
    // One kernel start per test process: the item table is not made anew by a second start.
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img, seam_recorders()), "");
    os_spy({"FindItem", "OpenItem", "LookupItem", "__vfprintf"});
    for (const Opener& o : openers) {
        SCOPED_TRACE(o.what);
        uint32_t base = folio_base(o.folio);
        // The folio's own structure holds its item number at +24, which gives an expected value
        // that does not come from the opener.
        int item = int(rd32(base + 24));
        uint32_t rec = gi_addr(img, o.record);
        for (int n = 1; n <= 2; n++) {
            SCOPED_TRACE(n);
            os_spy_clear();
            seam_calls().clear();
            LibDevCall call = libdev_call(o.addr, {});
            EXPECT_EQ(call.kept, "");
            EXPECT_EQ(call.c.r[0], 0u);
            EXPECT_EQ(item_get(item)->opens, n);
            EXPECT_EQ(rd32(rec + o.base_at), base);
            if (o.item_at >= 0) {
                EXPECT_EQ(rd32(rec + uint32_t(o.item_at)), uint32_t(item));
            }
            // __vfprintf is spied on as well, so this list also shows that a successful open
            // reports nothing.
            ASSERT_EQ(os_spy_names(), "FindItem OpenItem LookupItem");
            const std::vector<SpyCall>& calls = os_spy_calls();
            EXPECT_EQ(calls[0].r[0], 0x104u);
            ASSERT_EQ(calls[0].tags.size(), 1u);
            EXPECT_EQ(calls[0].tags[0].tag, 1u);
            EXPECT_EQ(calls[0].tags[0].value, o.name);
            EXPECT_EQ(calls[1].r[0], uint32_t(item));
            EXPECT_EQ(calls[1].r[1], 0u);
            EXPECT_EQ(calls[2].r[0], uint32_t(item));
            ASSERT_EQ(seam_calls().size(), 2u);
            EXPECT_EQ(seam_calls()[0].routine, 0x21f90cu);
            EXPECT_EQ(seam_calls()[1].routine, 0x2001acu);
            for (const SeamCall& s : seam_calls())
                EXPECT_TRUE(inside(s.lr, o.addr)) << std::hex << s.routine << " lr " << s.lr;
        }
    }
    EXPECT_TRUE(gi_verify(img).empty());
    EXPECT_TRUE(gi_stray_writes(img).empty());
}

struct Missing {
    const char* what;
    uint32_t addr;
    uint32_t name;
    const char* calls;
    // The error returned to the caller. It depends on which step notices the missing folio: -2
    // from the find, or -1 from the open.
    uint32_t result;
    uint32_t format;
    int item_var;  // offset in the record of an item variable written with the error, or -1
    const char* record;
    uint32_t base_at;
};

const Missing missing[] = {
    // The find is not checked: the open refuses the invalid item, the report names the error.
    {"operamath", 0x21e35c, 0x21e3a8, "FindItem OpenItem __vfprintf GetSysErr __vfprintf",
     0xffffffff, 0x21e3b4, -1, "MathFolio", 0},
    {"graphics", 0x21ea6c, 0x21eabc, "FindItem OpenItem __vfprintf", 0xffffffff, 0x21eacc, 0,
     "GraphicsFolio", 4},
    {"audio", 0x21eb0c, 0x21eb4c, "FindItem __vfprintf", 0xfffffffe, 0x21eb54, -1,
     "AudioFolio", 4},
};

// Spoils one folio name after the other in the image and follows the opener to the step where it
// gives up.
TEST(Openers, AMissingFolioIsReportedAndReturnedWithoutABase)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    os_spy({"FindItem", "OpenItem", "LookupItem", "__vfprintf", "GetSysErr"});
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.what);
        wr8(m.name, 'x');
        os_spy_clear();
        LibDevCall call = libdev_call(m.addr, {});
        EXPECT_EQ(call.kept, "");
        EXPECT_EQ(call.c.r[0], m.result);
        EXPECT_EQ(os_spy_names(), m.calls);
        // The first report is recognised by the address of its format string, which __vfprintf
        // gets in r1.
        EXPECT_EQ(os_spy_calls_of("__vfprintf")[0].r[1], m.format);
        uint32_t rec = gi_addr(img, m.record);
        EXPECT_EQ(rd32(rec + m.base_at), 0u) << "the base stays unset";
        if (m.item_var >= 0) {
            EXPECT_EQ(rd32(rec + uint32_t(m.item_var)), m.result);
        }
    }
}

TEST(Openers, AFailedAudioOpenIsKeptAsTheItemAndReported)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    os_spy({"OpenItem", "__vfprintf"});
    // The folio is found here and only its open fails, a path that the missing names above do not
    // reach for audio.
    os_spy_answer("OpenItem", 0xfffffffd);
    LibDevCall call = libdev_call(0x21eb0c, {});
    EXPECT_EQ(call.c.r[0], 0xfffffffdu);
    uint32_t rec = gi_addr(img, "AudioFolio");
    // The item variable takes the error -3 itself, while the base stays zero. A negative item
    // therefore means that the open failed.
    EXPECT_EQ(rd32(rec), 0xfffffffdu);
    EXPECT_EQ(rd32(rec + 4), 0u);
    EXPECT_EQ(os_spy_names(), "OpenItem __vfprintf");
    // This format differs from the 0x21eb54 used when the folio is not found, so the two failures
    // give different reports.
    EXPECT_EQ(os_spy_calls()[1].r[1], 0x21eba8u);
}

// Two threads open the audio folio: one base, two opens.
constexpr uint32_t OPENER_THREAD = 0x2f2000;
// Filled in the order in which the threads finish, so an index does not say which thread it
// belongs to.
uint32_t g_thread_results[2];
int g_thread_runs;

// Opens the folio, keeps the result and then signals the main task with a bit of its own: 0x10000
// from the first to finish, 0x20000 from the second.
void opener_thread(GuestContext* c)
{
    rt_call(c, 0x21eb0c);
    int n = g_thread_runs++;
    g_thread_results[n] = c->r[0];
    os_call(c, "SendSignal", {262, 0x10000u << n});
}

TEST(Openers, TwoThreadsOpeningAudioShareOneBase)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img, {{OPENER_THREAD, opener_thread}}), "");
    GuestContext c = guest_context();
    new_thread(&c, "first", 50, OPENER_THREAD);
    new_thread(&c, "second", 50, OPENER_THREAD);
    uint32_t got = 0;
    // One wait may return with a single signal, so the bits are collected until both have come:
    // 0x10000 | 0x20000 = 0x30000.
    while (got != 0x30000)
        got |= os_call(&c, "WaitSignal", {0x30000});
    EXPECT_EQ(g_thread_results[0], 0u);
    EXPECT_EQ(g_thread_results[1], 0u);
    uint32_t base = folio_base(2);
    EXPECT_EQ(rd32(gi_addr(img, "AudioFolio") + 4), base);
    EXPECT_EQ(item_get(int(rd32(base + 24)))->opens, 2);
}

}  // namespace
