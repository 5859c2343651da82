// The OS-call registry: names of SWIs and folio vectors, handler lookup, and the unimplemented
// path in its lenient and strict forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"

// Checks how an OS call, given as a SWI number or a vector word, becomes a name, how that name
// finds a registered handler, and what happens when there is none. Most tests register a few rows,
// call rt_swi, rt_call or hle_call with a prepared context, then read r0 and the captured stderr.
// The registry, trace flag and environment switches live outside the context, so the order of
// registering, resetting and calling matters. The last test covers folio records in guest memory,
// whose vector words have the form that rt_call takes.
static int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(Registry, SwiNumbersResolveToTheirFirstRow)
{
    struct Case {
        uint32_t number;
        const char* name;
    };
    // A number without a name of its own gets "swi_" and its hex digits, as 0x1001a and 0x7 show.
    static constexpr Case cases[] = {
        {0x10000, "CreateSizedItem"},   {0x10006, "UnlockItem"},     {0x10007, "LockItem"},
        {0x10010, "SendMsg"},           {0x10012, "ReplyMsg"},       {0x1000e, "kprintf"},
        {0x10019, "AbortIO"},           {0x1001a, "swi_1001a"},      {0x1002a, "Print3DOHeader"},
        {0x2017, "DrawScreenCels"},     {0x2027, "DrawCels"},        {0x202d, "DisplayScreen"},
        {0x2035, "GetVBLAttrs"},        {0x30000, "OpenDiskFile"},   {0x30001, "CloseDiskFile"},
        {0x3000e, "CreateLinkSWI"},     {0x40000, "TweakKnob"},      {0x4001e, "WhereAttachment"},
        {0x40026, "GetAudioFrameCount"}, {0x50000, "gMulVec3Mat33_F16"}, {0x50018, "MathError"},
        {0x50019, "swi_50019"},         {0x7, "swi_7"},
    };
    guest_reset();
    GuestContext c = guest_context();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string log = capture_stderr([&] { rt_swi(&c, k.number); });
        // Position 0 means the lenient line comes first in the log, and the "(" keeps a longer
        // name with the same beginning from passing.
        EXPECT_EQ(log.find(std::string("[lenient] ") + k.name + "("), 0u) << log;
    }
}

TEST(Registry, VectorNames)
{
    struct Case {
        uint32_t folio, index;
        const char* name;
    };
    // Index 255 of folio 0 still gets a formed name while 256 gives "?", as does a folio number
    // past the last, so a lookup yields a printable string even out of range.
    static constexpr Case cases[] = {
        {0, 7, "AllocMemFromMemLists"}, {0, 21, "__vfprintf"},     {0, 45, "NextTagArg"},
        {0, 46, "kernel.vec46"},        {0, 50, "kernel.vec50"},   {0, 255, "kernel.vec255"},
        {0, 256, "?"},                  {1, 1, "MapCel"},          {1, 40, "kDisplayScreen"},
        {1, 54, "GetVBLAttrs"},         {1, 55, "graphics.vec55"}, {1, 300, "?"},
        {2, 50, "DeleteProbe"},         {2, 0, "audio.vec0"},      {3, 2, "MulSF16"},
        {3, 8, "RecipSF16"},            {4, 14, "ExecuteAsThread"}, {4, 15, "file.vec15"},
        {5, 1, "?"},                    {0xffff, 0, "?"},
    };
    for (const Case& k : cases)
        EXPECT_STREQ(hle_name(k.folio, k.index), k.name) << k.folio << "." << k.index;
    // Formed names stay put, so a caller may keep the pointer.
    EXPECT_EQ(hle_name(0, 50), hle_name(0, 50));
}

// The two handlers leave different values in r0, which tells a test which of them ran.
static void h_a(GuestContext* c) { c->r[0] = 1; }
static void h_b(GuestContext* c) { c->r[0] = 2; }

TEST(Registry, EveryRowIsFoundAndTheFirstOfANameWins)
{
    static const RegistryRow rows[] = {{"OpenItem", h_a}, {"CloseItem", h_b}, {"OpenItem", h_b}};
    hle_register(rows, 3);
    // A count of zero adds nothing, so the lookups below see just the three rows from the call
    // before.
    hle_register(rows, 0);
    EXPECT_EQ(hle_find("OpenItem"), &h_a);
    EXPECT_EQ(hle_find("CloseItem"), &h_b);
    EXPECT_EQ(hle_find("openitem"), nullptr);  // names are case-sensitive
    EXPECT_EQ(hle_find("Nothing"), nullptr);
}

// Calls find their handlers through a cache of recent calls; a change of the registry between
// two calls takes effect at the second, for vectors and SWIs alike.
TEST(Registry, ACallAfterARegistryChangeReachesTheNewHandler)
{
    static const RegistryRow first[] = {{"kprintf", h_a}, {"MapCel", h_a}};
    static const RegistryRow second[] = {{"kprintf", h_b}, {"MapCel", h_b}};
    guest_reset();
    GuestContext c = guest_context();
    // Rows left from earlier would come first and win over the ones under test, so the registry is
    // emptied before registering.
    hle_registry_reset();
    hle_register(first, 2);
    // The second pass repeats both calls once their handlers have been looked up, so a cached
    // result is exercised as well as a first lookup.
    for (int call = 0; call < 2; call++) {
        rt_swi(&c, 0x1000e);
        EXPECT_EQ(c.r[0], 1u);
        // The low 12 bits are the vector index and the bits above them the folio: 1 << 12 | 1 is
        // folio 1, vector 1, which is MapCel.
        hle_call(&c, 1 << 12 | 1);
        EXPECT_EQ(c.r[0], 1u);
    }
    hle_registry_reset();
    hle_register(second, 2);
    rt_swi(&c, 0x1000e);
    EXPECT_EQ(c.r[0], 2u);
    hle_call(&c, 1 << 12 | 1);
    EXPECT_EQ(c.r[0], 2u);
    // Rows added behind the first of a name change nothing; a reset without them leaves none.
    hle_register(first, 2);
    rt_swi(&c, 0x1000e);
    EXPECT_EQ(c.r[0], 2u);
    hle_registry_reset();
    env_set("HLE_LENIENT", "1");
    // A nonzero r0 makes the zero expected below proof that the unimplemented path wrote it.
    c.r[0] = 7;
    std::string log = capture_stderr([&] { rt_swi(&c, 0x1000e); });
    EXPECT_NE(log.find("[lenient] kprintf("), std::string::npos) << log;
    EXPECT_EQ(c.r[0], 0u);
    env_unset("HLE_LENIENT");
}

// Whether a folio vector of that folio carries the name.
static bool is_vector_name(uint32_t folio, const char* name)
{
    // Starts at 1 because vector 0 has just a formed name, such as "audio.vec0".
    for (uint32_t index = 1; index < 128; index++) {
        if (strcmp(hle_name(folio, index), name) == 0)
            return true;
    }
    return false;
}

// The start registers each area's rows once, in the order kernel, kernel objects, file,
// graphics, audio, operamath: the first row of a name is the one that counts, so a name twice
// would leave one handler unreachable.
TEST(Registry, TheStartRegistersEveryAreaOnceInItsOrder)
{
    kernel_boot();
    int n = 0;
    const RegistryRow* rows = hle_registry_rows(&n);
    // Must stop the test on a mismatch, since the checks below index rows up to 179. The areas add
    // up as 31 + 39 + 2 + 36 + 60 + 12 = 180.
    ASSERT_EQ(n, 180);
    EXPECT_STREQ(rows[0].name, "internalFindMH");
    EXPECT_STREQ(rows[30].name, "kprintf");
    EXPECT_STREQ(rows[31].name, "CreateSizedItem");
    EXPECT_STREQ(rows[69].name, "CompleteIO");
    EXPECT_STREQ(rows[70].name, "OpenDiskFile");
    EXPECT_STREQ(rows[71].name, "CloseDiskFile");
    EXPECT_TRUE(is_vector_name(1, rows[72].name)) << rows[72].name;   // graphics, 36 rows
    EXPECT_TRUE(is_vector_name(2, rows[108].name)) << rows[108].name;  // audio, 60 rows
    EXPECT_STREQ(rows[168].name, "MulUF16");
    EXPECT_STREQ(rows[179].name, "gMulVec3Mat33_F16");
    std::set<std::string> names;
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_NE(rows[i].fn, nullptr);
        EXPECT_TRUE(names.insert(rows[i].name).second) << "registered twice";
    }
}

TEST(Registry, GraphicsSwisWithoutTheirKGoUnimplemented)
{
    // The row with the leading k serves the folio vector of that name; SWI 0x202d looks for
    // "DisplayScreen" and does not find it.
    static const RegistryRow rows[] = {{"kDisplayScreen", h_a}, {"DrawCels", h_b}};
    hle_register(rows, 2);
    guest_reset();
    GuestContext c = guest_context();
    c.r[0] = 99;
    std::string log = capture_stderr([&] { rt_swi(&c, 0x202d); });
    EXPECT_EQ(c.r[0], 0u);
    // Arguments are logged in hex, so the 99 put in r0 appears as 63.
    EXPECT_EQ(log, "[lenient] DisplayScreen(63,0,0,0) lr=ffff0000 -> 0\n");
    rt_swi(&c, 0x2027);  // this one has a handler under its SWI name
    EXPECT_EQ(c.r[0], 2u);
}

TEST(Registry, TraceLinesNameTheCall)
{
    static const RegistryRow rows[] = {{"MulSF16", h_a}};
    hle_register(rows, 1);
    guest_reset();
    g_trace = 1;
    GuestContext c = guest_context();
    c.r[0] = 0x10;
    c.r[1] = 0x20;
    std::string log = capture_stderr([&] {
        rt_call(&c, 0xf0003002u);
        // The handler of the call before left 1 in r0, hence the first argument 1 in the Yield
        // line; r1 still holds 0x20.
        rt_swi(&c, 0x10009);
    });
    EXPECT_EQ(count_of(log, "[hle] MulSF16(10,20,0,0) lr=ffff0000\n"), 1) << log;
    EXPECT_EQ(count_of(log, "[swi] Yield(1,20,0,0) lr=ffff0000\n"), 1) << log;
}

// A vector without a name goes to the unimplemented path under the name formed for it; a folio
// past the last is no index fault.
TEST(Registry, UnnamedVectorsGoUnimplementedUnderTheirFormedName)
{
    struct Case {
        uint32_t vector_word;
        const char* line;  // the start of the log line, or "" when the name was logged before
    };
    // The last three words all resolve to "?", so only the first of them logs a line; r0 must
    // become 0 for each, logged or not.
    static constexpr Case cases[] = {
        {0xf0000000u + 50, "[lenient] kernel.vec50(7,"},
        {0xf0000000u + 0x1000 + 300, "[lenient] ?(7,"},
        {0xf0000000u + 5 * 0x1000 + 1, ""},
        {0xffffffffu, ""},
    };
    guest_reset();
    GuestContext c = guest_context();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.vector_word);
        c.r[0] = 7;
        std::string log = capture_stderr([&] { rt_call(&c, k.vector_word); });
        if (*k.line) {
            EXPECT_EQ(log.find(k.line), 0u) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        EXPECT_EQ(c.r[0], 0u);
    }
}

TEST(Lenient, EachOfTheFirst512NamesIsLoggedOnce)
{
    guest_reset();
    GuestContext c = guest_context();
    std::string names[513];
    for (int i = 0; i < 513; i++)
        names[i] = "Call" + std::to_string(i);
    std::string log = capture_stderr([&] {
        for (int pass = 0; pass < 2; pass++)
            for (const std::string& n : names)
                unimpl(&c, n.c_str());
    });
    EXPECT_EQ(count_of(log, "[lenient] Call0("), 1);
    EXPECT_EQ(count_of(log, "[lenient] Call511("), 1);
    EXPECT_EQ(count_of(log, "[lenient] Call512("), 2);
    // 512 names logged once plus the 513th logged on both passes: 512 + 2 = 514.
    EXPECT_EQ(count_of(log, "[lenient] "), 514);
}

TEST(Lenient, KeepsEveryRegisterButR0)
{
    guest_reset();
    GuestContext c = guest_context();
    // Distinct values in r0 to r14 would show a register overwritten with another's value; r15
    // keeps what guest_context gave it.
    for (int i = 0; i < 15; i++)
        c.r[i] = 0x40 + uint32_t(i);
    GuestContext before = c;
    capture_stderr([&] { rt_call(&c, 0xf0000000u + 21); });  // __vfprintf has no handler
    EXPECT_EQ(c.r[0], 0u);
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(c.r[i], before.r[i]) << i;
}

TEST(Strict, HeadlessWithoutLenientEndsWithCode4)
{
    guest_reset();
    env_set("QV_HEADLESS", "1");
    env_unset("HLE_LENIENT");
    GuestContext c = guest_context();
    c.r[0] = 1;
    c.r[1] = 0x22;
    c.r[2] = 0x333;
    c.r[3] = 0x4444;
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The ^
    // and $ anchors allow no other output on stderr.
    EXPECT_EXIT(rt_swi(&c, 0x202d), testing::ExitedWithCode(4),
                "^\n\\[HLE\\] UNIMPLEMENTED DisplayScreen  r0=00000001 r1=00000022 r2=00000333 "
                "r3=00004444 sp=03effff0 lr=ffff0000\n$");
}

TEST(Strict, LenientSwitchKeepsHeadlessRunsGoing)
{
    guest_reset();
    env_set("QV_DUMP", "/nonexistent");
    env_set("HLE_LENIENT", "1");
    GuestContext c = guest_context();
    c.r[0] = 5;
    capture_stderr([&] { rt_swi(&c, 0x202d); });
    EXPECT_EQ(c.r[0], 0u);
}

TEST(Registry, The1025thRowEndsWithCode3)
{
    static RegistryRow rows[REGISTRY_ROWS + 1];
    for (RegistryRow& r : rows)
        r = {"Row", h_a};
    // Fills the registry exactly, so it must be empty beforehand: a leftover row would end the
    // process here, outside EXPECT_EXIT. Rows with the same name take a slot each.
    hle_register(rows, REGISTRY_ROWS);
    EXPECT_EXIT(hle_register(rows, 1), testing::ExitedWithCode(3), "registry full");
}

TEST(Folios, RecordAndVectors)
{
    guest_reset();
    uint32_t base = folio_create(3, "operamath", 60);
    EXPECT_EQ(base, 0x107400u);
    EXPECT_EQ(folio_base(3), base);
    // Vector words lie below the base, vector n at base - 4 * n, each holding 0xf0000000 + (folio
    // << 12) + n. For vector 60 of folio 3 that is 0xf000303c, and the word below it is zero.
    EXPECT_EQ(rd32(base - 4), 0xf0003001u);
    EXPECT_EQ(rd32(base - 4 * 60), 0xf000303cu);
    EXPECT_EQ(rd32(base - 4 * 61), 0u);
    EXPECT_EQ(rd8(base + 8), 1u);
    EXPECT_EQ(rd8(base + 9), 4u);
    EXPECT_EQ(rd32(base + 12), 352u);
    EXPECT_STREQ(gstr(rd32(base + 16)), "operamath");
    // The record holds its item number and the item points back to the record, so each can be
    // reached from the other.
    int item = int(rd32(base + 24));
    ASSERT_NE(item_get(item), nullptr);
    EXPECT_EQ(item_get(item)->type, 4);
    EXPECT_EQ(item_ptr(item), base);
    EXPECT_STREQ(item_get(item)->name, "operamath");
    EXPECT_EQ(rd8(base + 42), 60u);
    // Folios 0 and 1 are created after folio 3 yet get lower bases, so addresses do not simply
    // rise in order of creation.
    EXPECT_EQ(folio_create(0, "kernel", 45), 0x102000u);
    EXPECT_EQ(folio_create(1, "graphics", 160), 0x105400u);
}
