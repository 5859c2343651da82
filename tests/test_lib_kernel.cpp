// The support library's kernel side: the vector stubs (call, tail jump and the frame of
// __vfprintf) against a fake kernel folio, the creators' tag lists and the items they make, the
// thread creator's stack, the named-item lookup, the memory bank test, and the library's part
// of the game image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

namespace {

// Image and rig.

TEST(LibImage, TheWiringBuildsAndItsWordsAlias)
{
    // Several words of the image point at one record. 0x200160 and 0x21f404 must both hold the
    // address of KernelBase, so that one store into the record redirects the stubs using either
    // word; the fake folio below depends on this.
    GuestImage img;
    lib_boot(img);
    uint32_t kb = gi_addr(img, "KernelBase");
    EXPECT_EQ(rd32(0x200160), kb);
    EXPECT_EQ(rd32(0x21f404), kb);
    EXPECT_EQ(rd32(kb), LIB_KERNEL_BASE);
    uint32_t st = gi_addr(img, "StdioState");
    EXPECT_EQ(rd32(0x21fa70), st);
    // This word points inside StdioState, at the slot 16 bytes in, and that slot in turn holds the
    // address of StdoutFile.
    EXPECT_EQ(rd32(0x21f8bc), st + 16);
    EXPECT_EQ(rd32(st + 16), gi_addr(img, "StdoutFile"));
    EXPECT_EQ(rd32(0x21d728), gi_addr(img, "MemBlockTable"));
    EXPECT_EQ(rd32(gi_addr(img, "MemBlockTable")), 0xffffffffu);
    EXPECT_TRUE(gi_verify(img).empty());
}

TEST(LibImage, AnotherAreaNamingKernelBaseOtherwiseFails)
{
    // Booted and wired by hand instead of through lib_boot, because the second area has to be
    // declared before gi_build compares the claims. Both areas claim word 0x21f404 for different
    // records, and the fault text must name each of them.
    kernel_boot();
    GuestImage img;
    wire_lib_core(img);
    gi_area(img, "game");
    gi_record(img, "StartupRecord", 64);
    gi_word(img, 0x21f404, "StartupRecord");
    std::string faults = gi_build(img);
    EXPECT_NE(faults.find("lib_core: word 0x21f404 -> KernelBase"), std::string::npos) << faults;
    EXPECT_NE(faults.find("game: word 0x21f404 -> StartupRecord"), std::string::npos) << faults;
}

// Vector stubs against a fake folio whose vectors are test functions.

constexpr uint32_t FAKE_BASE = 0x380400;
constexpr uint32_t HANDLERS = 0x390000;  // the handler of vector n at HANDLERS + 16 n

// What the last vector handler found on entry, kept for the test to compare after the stub has
// returned.
struct Seen {
    int vector;
    uint32_t r[16];
    uint32_t top[6];  // the words from r13 up
};
Seen g_seen;

// A handler receives nothing but the context, so its vector number is a template parameter. It
// records the registers and stack first and only then sets r0 and r1, for example to 0x5007 and
// 0x6007 for vector 7, which shows that both results come back through the stub.
template <int N>
void vector_handler(GuestContext* c)
{
    g_seen.vector = N;
    for (int i = 0; i < 16; i++)
        g_seen.r[i] = c->r[i];
    for (int i = 0; i < 6; i++)
        g_seen.top[i] = rd32(c->r[SP] + 4 * uint32_t(i));
    c->r[0] = 0x5000u + N;
    c->r[1] = 0x6000u + N;
}

// How a stub reaches its vector. Call saves r9 and r14, puts the kernel base in r9 and calls; Jump
// puts the base in r3 and jumps, leaving stack and r14 alone; Frame builds a stack frame and
// passes the fifth argument on.
enum class Form { Call, Jump, Frame };

struct StubCase {
    const char* name;
    GuestFn fn;
    // The stub's guest address, from which the return address seen by the handler is worked out.
    uint32_t entry;
    int vector;
    Form form;
};

const StubCase stub_cases[] = {
    {"f_164", f_164, 0x200164, 7, Form::Call},
    {"f_17c", f_17c, 0x20017c, 8, Form::Call},
    {"f_1ac", f_1ac, 0x2001ac, 12, Form::Call},
    {"f_1c4", f_1c4, 0x2001c4, 15, Form::Call},
    {"f_224", f_224, 0x200224, 24, Form::Call},
    {"f_23c", f_23c, 0x20023c, 25, Form::Call},
    {"f_2b4", f_2b4, 0x2002b4, 32, Form::Call},
    {"f_1f480", f_1f480, 0x21f480, 13, Form::Jump},
    {"f_1f498", f_1f498, 0x21f498, 14, Form::Jump},
    {"f_1f4a4", f_1f4a4, 0x21f4a4, 22, Form::Jump},
    {"f_1f4b0", f_1f4b0, 0x21f4b0, 21, Form::Frame},
};

// Call it after lib_boot, which leaves the real kernel's base in KernelBase. Every vector that
// stub_cases names needs a handler here.
void install_fake_folio(const GuestImage& img)
{
    install_functions_over({
        {HANDLERS + 16 * 7, vector_handler<7>},   {HANDLERS + 16 * 8, vector_handler<8>},
        {HANDLERS + 16 * 12, vector_handler<12>}, {HANDLERS + 16 * 13, vector_handler<13>},
        {HANDLERS + 16 * 14, vector_handler<14>}, {HANDLERS + 16 * 15, vector_handler<15>},
        {HANDLERS + 16 * 21, vector_handler<21>}, {HANDLERS + 16 * 22, vector_handler<22>},
        {HANDLERS + 16 * 24, vector_handler<24>}, {HANDLERS + 16 * 25, vector_handler<25>},
        {HANDLERS + 16 * 32, vector_handler<32>},
    });
    // Slot n lies 4 n bytes below the base: vector 24 is the word at 0x3803a0 and holds 0x390180.
    // Slots without a handler are filled as well, so a stub taking a wrong vector cannot hit one
    // of the expected handlers.
    for (uint32_t n = 1; n <= 45; n++)
        wr32(FAKE_BASE - 4 * n, HANDLERS + 16 * n);
    wr32(gi_addr(img, "KernelBase"), FAKE_BASE);
}

TEST(LibStubs, EachReachesItsVectorThroughKernelBase)
{
    GuestImage img;
    lib_boot(img);
    install_fake_folio(img);
    constexpr uint32_t CALLER_LR = 0x2abcde0;
    constexpr uint32_t CALLER_R9 = 0x99999999;
    constexpr uint32_t CALLER_FP = 0xbbbbbbb0;
    constexpr uint32_t FIFTH = 0xf1f7f1f7;
    for (const StubCase& k : stub_cases) {
        SCOPED_TRACE(k.name);
        // Cleared for each case, so that a stub reaching no handler shows vector 0, which no case
        // expects, and not the result of the case before.
        g_seen = {};
        GuestContext c = guest_context();
        // Room above r13 for the fifth argument and for the six words the handler reads: in the
        // Jump form they run up to sp + 24.
        c.r[SP] -= 64;
        uint32_t sp = c.r[SP];
        wr32(sp, FIFTH);
        for (int i = 4; i <= 9; i++)
            c.r[i] = 0x44440000u + uint32_t(i);
        c.r[9] = CALLER_R9;
        c.r[FP] = CALLER_FP;
        lib_call(&c, k.fn, {0x10, 0x11, 0x12, 0x13}, CALLER_LR);

        EXPECT_EQ(g_seen.vector, k.vector);
        EXPECT_EQ(g_seen.r[0], 0x10u);
        EXPECT_EQ(g_seen.r[1], 0x11u);  // also f_23c: r1 as the caller left it
        EXPECT_EQ(g_seen.r[2], 0x12u);
        EXPECT_EQ(c.r[0], 0x5000u + uint32_t(k.vector));
        EXPECT_EQ(c.r[1], 0x6000u + uint32_t(k.vector));
        EXPECT_EQ(c.r[SP], sp);
        // The callee-saved registers must survive, including r9, which the Call form uses for the
        // kernel base in between.
        for (int i = 4; i <= 8; i++)
            EXPECT_EQ(c.r[i], 0x44440000u + uint32_t(i)) << "r" << i;
        EXPECT_EQ(c.r[9], CALLER_R9);
        EXPECT_EQ(c.r[SL], guest_context().r[SL]);
        EXPECT_EQ(c.r[FP], CALLER_FP);
        switch (k.form) {
        case Form::Call:
            // The call's return address lies 0x14 past the entry, 0x200178 for f_164. It is still
            // in r14 afterwards, so the stub goes back through the saved copy on the stack and a
            // caller cannot count on r14.
            EXPECT_EQ(g_seen.r[LR], k.entry + 0x14);
            EXPECT_EQ(c.r[LR], k.entry + 0x14);
            EXPECT_EQ(g_seen.r[9], FAKE_BASE);
            EXPECT_EQ(g_seen.r[3], 0x13u);
            EXPECT_EQ(g_seen.r[SP], sp - 8);
            EXPECT_EQ(g_seen.top[0], CALLER_R9);
            EXPECT_EQ(g_seen.top[1], CALLER_LR);
            break;
        case Form::Jump:
            // With r14 untouched the handler returns straight to the stub's caller. The base
            // overwrites r3, so a fourth argument would not get through this form.
            EXPECT_EQ(g_seen.r[LR], CALLER_LR);
            EXPECT_EQ(c.r[LR], CALLER_LR);
            EXPECT_EQ(g_seen.r[3], FAKE_BASE);
            EXPECT_EQ(c.r[3], FAKE_BASE);
            EXPECT_EQ(g_seen.r[SP], sp);
            break;
        case Form::Frame:
            EXPECT_EQ(g_seen.r[LR], 0x21f4dcu);
            EXPECT_EQ(g_seen.r[3], 0x13u);
            // Five words are pushed: a copy of the fifth argument, then the caller's r11, r13 and
            // r14, and a code address 0x10 past the entry. The copy lies lowest, where the handler
            // looks for its own fifth argument; the caller's original is still above the frame.
            EXPECT_EQ(g_seen.r[SP], sp - 20);
            EXPECT_EQ(g_seen.top[0], FIFTH);  // the fifth word, pushed again
            EXPECT_EQ(g_seen.top[1], CALLER_FP);
            EXPECT_EQ(g_seen.top[2], sp);
            EXPECT_EQ(g_seen.top[3], CALLER_LR);
            EXPECT_EQ(g_seen.top[4], 0x21f4c0u);
            EXPECT_EQ(g_seen.top[5], FIFTH);
            break;
        }
    }
}

TEST(LibStubs, TheRealKernelAnswersThroughThem)
{
    GuestImage img;
    lib_boot(img);
    GuestContext c = guest_context();
    // The memory lists of the current Task: its address is at kernel +152 and the lists are at
    // +168 in it.
    uint32_t lists = rd32(rd32(LIB_KERNEL_BASE + 152) + 168);
    uint32_t block = lib_call(&c, f_164, {lists, 100, 0x400000});
    EXPECT_GE(block, HEAP_START);
    // 100 bytes asked give a block of 112, the next multiple of 16, and the free at the end passes
    // that size.
    EXPECT_EQ(gm_size(block), 112u);
    EXPECT_EQ(lib_call(&c, f_1c4, {0x10000}), 2048u);
    // f_1ac turns an item number into the item's address; 262 is the main Task.
    EXPECT_EQ(lib_call(&c, f_1ac, {262}), MAIN_TASK);
    lib_call(&c, f_1f480, {block, 0xab, 3});
    EXPECT_EQ(c.r[0], block);  // memset keeps r0
    // The guest is big-endian, so the three bytes set are the upper ones of the word and the
    // fourth is still 0.
    EXPECT_EQ(rd32(block), 0xababab00u);
    // 0xffffff01 is -255 as a signed number. The text takes 14 characters and its final zero,
    // which fits the 16 bytes given.
    lib_call(&c, f_1f4a4, {block, 16, 0xffffff01});
    EXPECT_EQ(std::string(gstr(block)), "3DO error -255");
    lib_call(&c, f_17c, {lists, block, 112});
    EXPECT_EQ(rd32(block - 12), HEAP_FREED);
}

// Creators.

struct CreatorCase {
    const char* what;
    GuestFn fn;
    std::vector<uint32_t> args;  // a name of 1 stands for a guest string "it"
    uint32_t type;
    std::vector<SpyTag> tags;    // tag 1's value 1 stands for the string's address
    uint32_t priority;           // the priority byte (the kernel keeps none for ports, semaphores)
};

constexpr uint32_t NAMED = 1;
// The test replaces 2 wherever it stands as an argument or tag value, so no case may use 2 as a
// plain number.
constexpr uint32_t PORT = 2;  // stands for a reply port made by the test

// Priorities are cut to a byte, 0x1ff to 0xff. Without a name, messages and semaphores put tag 255
// in the name's slot, and the tags after it still count; ports leave the tag out altogether.
const CreatorCase creator_cases[] = {
    {"port without name or signal", f_1f4e8, {0, 5, 0}, 0x10a, {{2, 5}}, 0},
    {"port named with a signal", f_1f4e8, {NAMED, 0x1ff, 0x800}, 0x10a,
     {{2, 0xff}, {1, NAMED}, {10, 0x800}}, 0},
    {"message without name", f_1f55c, {0, 7, PORT}, 0x109, {{2, 7}, {255, 0}, {10, PORT}}, 7},
    {"message named without reply port", f_1f55c, {NAMED, 0x1ff, 0}, 0x109,
     {{2, 0xff}, {1, NAMED}, {10, 0}}, 0xff},
    {"semaphore named", f_1f8c0, {NAMED, 3}, 0x107, {{2, 3}, {1, NAMED}}, 0},
    {"semaphore without name", f_1f8c0, {0, 0x1ff}, 0x107, {{2, 0xff}, {255, 0}}, 0},
    {"small message with reply port", f_f98c, {PORT}, 0x109, {{11, 8}, {10, PORT}}, 100},
    {"small message without reply port", f_f98c, {0}, 0x109, {{11, 8}}, 100},
};

TEST(LibCreators, TagListsAndTheItemsMade)
{
    for (const CreatorCase& k : creator_cases) {
        SCOPED_TRACE(k.what);
        GuestImage img;
        lib_boot(img);
        GuestContext c = guest_context();
        uint32_t name = guest_string("it");
        // Made before the spy is set, so that this port's own creation is not among the recorded
        // calls.
        int port = new_port(&c, "replies");
        os_spy({"CreateSizedItem"});
        auto stand_in = [&](uint32_t v, bool is_name) {
            return is_name && v == NAMED ? name : v == PORT ? uint32_t(port) : v;
        };
        // The first argument is a name for each creator but f_f98c, which takes the reply port
        // there.
        for (size_t i = 0; i < k.args.size(); i++)
            c.r[i] = stand_in(k.args[i], i == 0 && k.fn != f_f98c);
        c.r[LR] = 0x2fff000;
        k.fn(&c);
        int item = int(c.r[0]);
        ASSERT_GT(item, 0);
        std::vector<SpyCall> calls = os_spy_calls_of("CreateSizedItem");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].r[0], k.type);
        ASSERT_EQ(calls[0].tags.size(), k.tags.size());
        for (size_t i = 0; i < k.tags.size(); i++) {
            EXPECT_EQ(calls[0].tags[i].tag, k.tags[i].tag) << i;
            EXPECT_EQ(calls[0].tags[i].value, stand_in(k.tags[i].value, k.tags[i].tag == 1)) << i;
        }
        EXPECT_EQ(calls[0].r[1], calls[0].sp + 0) << "the tag list lies on the caller's stack";
        uint32_t r = item_ptr(item);
        // The item's type byte is the low byte of the type asked for, 0x0a for 0x10a.
        EXPECT_EQ(rd8(r + 9), k.type & 0xff);
        EXPECT_EQ(rd8(r + 10), k.priority);
        bool named = !k.tags.empty() && k.tags.size() > 1 && k.tags[1].tag == 1;
        EXPECT_EQ(std::string(item_ent(item)->name), named ? "it" : "");
        // A port uses the signal it was given. With none given the kernel picks one, which must be
        // a single bit, 0x40 or higher; signal & (signal - 1) is 0 only when at most one bit is
        // set.
        if (k.type == 0x10a) {
            uint32_t want = k.args[2] ? k.args[2] : 0;
            uint32_t signal = rd32(r + 36);
            if (want)
                EXPECT_EQ(signal, want);
            else
                EXPECT_TRUE(signal >= 0x40 && (signal & (signal - 1)) == 0) << signal;
        }
        // In a message the word at +36 is the reply port, where a port has its signal. Bit 4 of
        // the byte at +11 marks the small kind.
        if (k.type == 0x109) {
            uint32_t reply = k.fn == f_f98c ? k.args[0] : k.args[2];
            EXPECT_EQ(rd32(r + 36), stand_in(reply, false));
            EXPECT_EQ(rd8(r + 11) & 4, k.fn == f_f98c ? 4u : 0u);
        }
        EXPECT_EQ(c.r[SP], guest_context().r[SP]);
    }
}

TEST(LibCreators, AFailedCreationGivesTheKernelsResult)
{
    GuestImage img;
    lib_boot(img);
    os_spy({"CreateSizedItem"});
    // The spy answers in place of the kernel, and each creator must hand the negative result back
    // unchanged.
    os_spy_answer("CreateSizedItem", 0xfffffff0);
    GuestContext c = guest_context();
    EXPECT_EQ(lib_call(&c, f_1f4e8, {0, 1, 0}), 0xfffffff0u);
    EXPECT_EQ(lib_call(&c, f_1f55c, {0, 1, 0}), 0xfffffff0u);
    EXPECT_EQ(lib_call(&c, f_1f8c0, {0, 1}), 0xfffffff0u);
    EXPECT_EQ(lib_call(&c, f_f98c, {0}), 0xfffffff0u);
}

// The thread creator.

uint32_t g_entry_sp;
uint32_t g_entry_r9;
int g_entry_runs;

// Notes r13 and r9 as the new thread first sees them, then returns at once.
void thread_entry(GuestContext* c)
{
    g_entry_sp = c->r[SP];
    g_entry_r9 = c->r[9];
    g_entry_runs++;
}

constexpr uint32_t ENTRY = 0x3a0000;

TEST(LibThreads, StackSizesAndTheTopAtEntry)
{
    struct Case {
        uint32_t asked;
        uint32_t size;
    };
    // Sizes are rounded up to a multiple of 16: 17 becomes 32 and 1 becomes 16, while 8192 stays
    // as it is.
    static constexpr Case cases[] = {{8192, 8192}, {8190, 8192}, {17, 32}, {1, 16}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.asked);
        GuestImage img;
        lib_boot(img);
        install_functions_over({{ENTRY, thread_entry}});
        os_spy({"AllocMemFromMemLists", "CreateSizedItem"});
        g_entry_runs = 0;
        GuestContext c = guest_context();
        uint32_t name = guest_string("worker");
        int task = int(lib_call(&c, f_1f684, {name, 0x105, ENTRY, k.asked}));
        ASSERT_GT(task, 0);
        EXPECT_EQ(os_spy_names(), "AllocMemFromMemLists CreateSizedItem");
        SpyCall alloc = os_spy_calls_of("AllocMemFromMemLists").at(0);
        EXPECT_EQ(alloc.r[0], rd32(rd32(LIB_KERNEL_BASE + 152) + 168));
        EXPECT_EQ(alloc.r[1], k.size);
        EXPECT_EQ(alloc.r[2], 0u);
        // This is the return address inside f_164 (0x200164 + 0x14), so the stack was allocated
        // through that stub.
        EXPECT_EQ(alloc.lr, 0x200178u);
        uint32_t stack = alloc.result;
        SpyCall create = os_spy_calls_of("CreateSizedItem").at(0);
        EXPECT_EQ(create.r[0], 0x105u);
        // The stack grows downwards, so tag 15 gives the block's end, its address plus the rounded
        // size. The priority 0x105 arrives as 5, cut to a byte.
        std::vector<SpyTag> want = {
            {2, 5}, {1, name}, {10, ENTRY}, {12, k.size}, {15, stack + k.size}};
        ASSERT_EQ(create.tags.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(create.tags[i].tag, want[i].tag) << i;
            EXPECT_EQ(create.tags[i].value, want[i].value) << i;
        }
        EXPECT_EQ(rd8(item_ptr(task) + 10), 5u);
        thr_sleep_us(100);  // the new thread runs while main sleeps
        EXPECT_EQ(g_entry_runs, 1);
        EXPECT_EQ(g_entry_sp, stack + k.size);
        // Thread code starts with the kernel base in r9.
        EXPECT_EQ(g_entry_r9, LIB_KERNEL_BASE);
    }
}

TEST(LibThreads, WithoutANameTheSlotIsUnused)
{
    GuestImage img;
    lib_boot(img);
    install_functions_over({{ENTRY, thread_entry}});
    os_spy({"CreateSizedItem"});
    GuestContext c = guest_context();
    int task = int(lib_call(&c, f_1f684, {0, 3, ENTRY, 4096}));
    ASSERT_GT(task, 0);
    std::vector<SpyTag> tags = os_spy_calls_of("CreateSizedItem").at(0).tags;
    // Still five tags: the name's slot is kept with tag 255 and value 0, so the entry, size and
    // stack top stay in their places.
    ASSERT_EQ(tags.size(), 5u);
    EXPECT_EQ(tags[1].tag, 255u);
    EXPECT_EQ(tags[1].value, 0u);
}

TEST(LibThreads, NoStackMemoryCreatesNothing)
{
    // Rounding up can wrap past 32 bits: 0xfffffff1 + 15 is 0x100000000, which leaves 0. Such
    // sizes must fail with the same result as a refused allocation, and in neither case may
    // CreateSizedItem be called.
    struct Case {
        const char* what;
        uint32_t asked;
        bool kernel_refuses;
        const char* calls;
    };
    // Sizes that round to 0 would put the stack top at the block's start: refused before any
    // allocation.
    static constexpr Case cases[] = {
        {"size 0", 0, false, ""},
        {"size 0xfffffff1", 0xfffffff1, false, ""},
        {"size 0xffffffff", 0xffffffff, false, ""},
        {"the kernel gives no block", 8192, true, "AllocMemFromMemLists"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GuestImage img;
        lib_boot(img);
        os_spy({"AllocMemFromMemLists", "CreateSizedItem"});
        if (k.kernel_refuses)
            os_spy_answer("AllocMemFromMemLists", 0);
        GuestContext c = guest_context();
        EXPECT_EQ(lib_call(&c, f_1f684, {0, 3, ENTRY, k.asked}), 0xd57b9006u);
        EXPECT_EQ(os_spy_names(), k.calls);
        EXPECT_EQ(c.r[SP], guest_context().r[SP]);
    }
}

// Lookup and memory bank bits.

TEST(LibItems, FindNamedItem)
{
    GuestImage img;
    lib_boot(img);
    os_spy({"FindItem"});
    GuestContext c = guest_context();
    // Names are matched without regard to case: "TIMER" finds the item called "timer".
    int timer = int(lib_call(&c, f_1f90c, {0x10f, guest_string("TIMER")}));
    EXPECT_GT(timer, 0);
    EXPECT_EQ(std::string(item_ent(timer)->name), "timer");
    // A failed lookup gives a negative number, so callers can tell it from an item, which is above
    // 0.
    EXPECT_EQ(lib_call(&c, f_1f90c, {0x10f, guest_string("nothing")}), 0xfffffffeu);
    std::vector<SpyCall> calls = os_spy_calls_of("FindItem");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].r[0], 0x10fu);
    // The name travels as the sole tag of the list; the type goes in r0.
    ASSERT_EQ(calls[0].tags.size(), 1u);
    EXPECT_EQ(calls[0].tags[0].tag, 1u);
}

TEST(LibItems, MemoryBankBits)
{
    struct Case {
        uint32_t r0, r1, types;
    };
    static constexpr Case cases[] = {
        {0x200000, 0, 0x003e0000},         // DRAM
        {0x3000010, 0, 0x10370000},        // VRAM
        {0x200000, 0x3000010, 0x10370000}, // the kernel looks at r1 first
    };
    GuestImage img;
    lib_boot(img);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.r0);
        GuestContext c = guest_context();
        // Both registers reach the kernel. With r1 as 0 the answer is for the address in r0; in
        // the last case r0 is a DRAM address, yet the VRAM bits come back because r1 is set.
        EXPECT_EQ(lib_call(&c, f_1f5b4, {k.r0, k.r1}), k.types);
    }
}

TEST(LibItems, BigEndianWordAtAnyAlignment)
{
    GuestImage img;
    lib_boot(img);
    put_bytes(0x900000, {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87});
    GuestContext c = guest_context();
    // Each result is the four bytes from the address up, the first one highest. Offset 3 gives 43
    // 54 65 76, read across the word boundary at 0x900004.
    static constexpr uint32_t want[] = {0x10213243, 0x21324354, 0x32435465, 0x43546576};
    for (uint32_t off = 0; off < 4; off++) {
        SCOPED_TRACE(off);
        EXPECT_EQ(lib_call(&c, f_fad8, {0x900000 + off}), want[off]);
    }
}

}  // namespace
