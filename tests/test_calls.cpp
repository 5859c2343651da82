// Indirect calls into the recompiled code, folio vector values, the traps, and the guest
// compiler's run-time routines that sit in the function table from the start.
#include <gtest/gtest.h>

#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"

// The table test below looks these up at guest addresses 0x20013c, 0x2002cc and 0x20046c; the
// later tests call them directly as the stack check, signed division and unsigned division.
void f_13c(GuestContext* c);
void f_2cc(GuestContext* c);
void f_46c(GuestContext* c);

static int g_ran;
static void mark_ran(GuestContext* c)
{
    g_ran++;
    c->r[0] = 0x1234;
}

TEST(RtCall, FindsTheFunctionAtItsAddress)
{
    guest_reset();
    // The rows are not in address order, so the lookup has to work whatever order a caller lists
    // them in.
    install_functions({{0x200164, mark_ran}, {0x200100, mark_ran}, {0x21f66c, mark_ran}});
    GuestContext c = guest_context();
    rt_call(&c, 0x200164);
    rt_jump(&c, 0x21f66c);
    EXPECT_EQ(g_ran, 2);
    EXPECT_EQ(c.r[0], 0x1234u);
}

static void mark_other(GuestContext* c)
{
    c->r[0] = 0x5678;
}

// A target found once is found again quickly; a new table replaces what was found, and a target
// the new table lacks is unknown again.
TEST(RtCall, ANewTableReplacesTheTargetsFoundBefore)
{
    guest_reset();
    install_functions({{0x200164, mark_ran}, {0x21f66c, mark_ran}});
    GuestContext c = guest_context();
    rt_call(&c, 0x200164);
    // The repeat takes the path for a target already found. The call after it gets 0x21f66c found
    // as well, which the exit check at the end relies on.
    rt_call(&c, 0x200164);
    rt_call(&c, 0x21f66c);
    EXPECT_EQ(c.r[0], 0x1234u);
    install_functions({{0x200164, mark_other}});
    rt_call(&c, 0x200164);
    EXPECT_EQ(c.r[0], 0x5678u);
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. If the
    // old result for this target survived, mark_ran would return and the child would not exit with
    // 2.
    EXPECT_EXIT(rt_call(&c, 0x21f66c), testing::ExitedWithCode(2), "unknown target 0021f66c");
}

TEST(RtCall, UnknownTargetEndsWithCode2)
{
    guest_reset();
    install_functions({{0x200164, mark_ran}});
    GuestContext c = guest_context();
    // This is 4 bytes past the only installed function: a target must match an entry exactly, not
    // merely lie after one.
    EXPECT_EXIT(rt_call(&c, 0x200168), testing::ExitedWithCode(2),
                "^rt_call: unknown target 00200168\n$");
    EXPECT_EXIT(rt_call(&c, 0x8), testing::ExitedWithCode(2), "unknown target 00000008");
}

TEST(RtCall, TrapsEndWithCode2)
{
    GuestContext c = guest_context();
    EXPECT_EXIT(rt_unknown(&c, 0x20abcd), testing::ExitedWithCode(2), "^rt_unknown 0020abcd\n$");
    EXPECT_EXIT(rt_undef(&c, 0x201000), testing::ExitedWithCode(2), "^rt_undef 00201000\n$");
}

// Keeps the argument the handler received, because the handler then overwrites r0 with its result.
static uint32_t g_seen_r0;
static void h_kernel7(GuestContext* c)
{
    g_seen_r0 = c->r[0];
    c->r[0] = 77;
}
static void h_math2(GuestContext* c)
{
    c->r[0] = 32;
}

TEST(RtCall, VectorValuesBecomeOsCalls)
{
    guest_reset();
    static const RegistryRow rows[] = {{"AllocMemFromMemLists", h_kernel7}, {"MulSF16", h_math2}};
    hle_register(rows, 2);
    GuestContext c = guest_context();
    c.r[0] = 0xabc;
    // A vector value is 0xf0000000 + folio * 0x1000 + vector, so folio 3, vector 2 below is
    // 0xf0003002.
    rt_call(&c, 0xf0000000u + 7);  // kernel folio, vector 7
    EXPECT_EQ(g_seen_r0, 0xabcu);
    EXPECT_EQ(c.r[0], 77u);
    rt_jump(&c, 0xf0000000u + 3 * 0x1000 + 2);  // operamath folio, vector 2
    EXPECT_EQ(c.r[0], 32u);
}

TEST(RtCall, TheTableIsSortedAndHoldsTheCompilerRoutines)
{
    ASSERT_GE(g_nfunc, 3);
    // The comparison is strict, so two entries with the same guest address fail too.
    for (int i = 1; i < g_nfunc; i++)
        EXPECT_LT(g_functab[i - 1].guest, g_functab[i].guest);
    EXPECT_EQ(rt_find(0x20013c), &f_13c);
    EXPECT_EQ(rt_find(0x2002cc), &f_2cc);
    EXPECT_EQ(rt_find(0x20046c), &f_46c);
}

TEST(CompilerRoutines, StackCheckKeepsRegisters)
{
    guest_reset();
    GuestContext c = guest_context();
    c.r[0] = 0x55;
    GuestContext before = c;
    f_13c(&c);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(c.r[i], before.r[i]) << i;
}

// The divisor goes in r0 and the dividend in r1; the quotient comes back in r0 and the remainder
// in r1. A signed remainder takes the dividend's sign: -7 / 3 gives -2 and -1, since 3 * -2 - 1 =
// -7.
TEST(CompilerRoutines, Division)
{
    struct Case {
        GuestFn fn;
        uint32_t divisor, dividend, quotient, remainder;
    };
    static const Case cases[] = {
        {f_2cc, 3, 7, 2, 1},
        {f_2cc, 3, uint32_t(-7), uint32_t(-2), uint32_t(-1)},  // truncation toward zero
        {f_2cc, uint32_t(-3), 7, uint32_t(-2), 1},
        {f_2cc, 0, 9, 0, 9},                                   // divisor 0: no trap
        {f_2cc, uint32_t(-1), 0x80000000u, 0x80000000u, 0},    // INT_MIN / -1 wraps
        {f_46c, 3, 0xfffffffeu, 0x55555554u, 2},
        {f_46c, 0, 9, 0, 9},
        {f_46c, 0x80000000u, 0xffffffffu, 1, 0x7fffffffu},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.fn == f_2cc ? "signed " : "unsigned ") << std::hex
                                        << k.dividend << " / " << k.divisor);
        // A fresh zeroed context for each case keeps one result from leaking into the next.
        GuestContext c{};
        c.r[0] = k.divisor;
        c.r[1] = k.dividend;
        k.fn(&c);
        EXPECT_EQ(c.r[0], k.quotient);
        EXPECT_EQ(c.r[1], k.remainder);
    }
}

TEST(RtExit, TheHookSeesTheCode)
{
    // The hook is set inside the child process, so it does not stay installed for later tests.
    EXPECT_EXIT(
        {
            g_exit_hook = [](int code) { fprintf(stderr, "hook %d\n", code); };
            rt_exit(6);
        },
        testing::ExitedWithCode(6), "hook 6");
}
