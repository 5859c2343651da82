// The kernel folio: its records after start-up, the list calls, tag lists, the memory calls,
// the error text, kprintf and the calls that end the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"

// A kernel vector called the way guest code calls it: through the word below the folio.
static void call_vector(GuestContext* c, uint32_t index)
{
    // The word at KERNEL_BASE - 4 * index holds the handler's address, so index 37 reads the word
    // 148 bytes below the folio.
    rt_call(c, rd32(KERNEL_BASE - 4 * index));
}

TEST(KernelStart, BuildsTheFolioTheMainTaskAndTheMemoryHeaders)
{
    kernel_boot();
    // Boot gives 259 to the folio and 262 to the main task, so the two must be created in this
    // order on an empty table.
    ItemEntry* folio = item_get(259);
    ASSERT_NE(folio, nullptr);
    EXPECT_EQ(folio->type, 4);
    EXPECT_STREQ(folio->name, "kernel");
    // 45 is 0x2d: the vector word is 0xf0000000 plus its index.
    EXPECT_EQ(rd32(KERNEL_BASE - 4 * 45), 0xf000002du);

    ItemEntry* task = item_get(262);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->type, 5);
    EXPECT_STREQ(task->name, "Quillvane");
    EXPECT_EQ(task->addr, MAIN_TASK);
    EXPECT_EQ(task->host, g_all[0]);
    EXPECT_EQ(rd32(KERNEL_BASE + KERNEL_CURRENT_TASK), MAIN_TASK);
    EXPECT_EQ(rd8(MAIN_TASK + NODE_SUBSYSTEM), 1u);
    EXPECT_EQ(rd8(MAIN_TASK + NODE_TYPE), 5u);
    EXPECT_EQ(rd8(MAIN_TASK + NODE_PRI), 0u);  // although the main thread schedules at 100
    EXPECT_EQ(rd32(MAIN_TASK + NODE_SIZE), 1024u);
    EXPECT_EQ(rd32(MAIN_TASK + NODE_ITEM), 262u);

    uint32_t free_lists = rd32(KERNEL_BASE + 116);
    EXPECT_EQ(rd32(MAIN_TASK + TASK_MEMLISTS), free_lists);
    // An empty list points at itself: the head at the tail anchor and the tail's back link at the
    // head anchor.
    EXPECT_EQ(rd32(free_lists + LIST_HEAD), free_lists + LIST_TAIL);  // empty
    EXPECT_EQ(rd32(free_lists + LIST_TAILPRED), free_lists + LIST_HEAD);

    GuestThread* main = g_all[0];
    EXPECT_EQ(g_cur, main);
    EXPECT_STREQ(main->name, "main");
    EXPECT_EQ(main->pri, 100);
    EXPECT_EQ(main->state, THR_RUNNING);
    // Bits 1, 2, 4 and 8 count as allocated from the start; 8 is the one IO completion raises.
    EXPECT_EQ(main->allocated, 15u);
    EXPECT_EQ(main->task_item, 262);
    EXPECT_EQ(main->task, MAIN_TASK);

    struct Header {
        uint32_t types, first, end, flags;
    };
    // The second range lies inside the first, so a lookup by address has to prefer the second
    // header.
    static constexpr Header expected[] = {
        {0x003e0000, 0x00100000, 0x03a00000, 8},
        {0x10370000, 0x03000000, 0x03100000, 16},
    };
    uint32_t headers = rd32(KERNEL_BASE + 120);
    uint32_t h = rd32(headers + LIST_HEAD);
    for (const Header& want : expected) {
        SCOPED_TRACE(testing::Message() << std::hex << want.types);
        // A next link of 0 marks the tail anchor; reaching it here means that a header is missing.
        ASSERT_NE(rd32(h + NODE_NEXT), 0u);
        EXPECT_EQ(rd8(h + 8), 1u);
        EXPECT_EQ(rd8(h + 9), 3u);
        EXPECT_EQ(rd32(h + 20), want.types);
        // Page size and its mask come in pairs, 4096 with 0xfff and 2048 with 0x7ff; the bytes at
        // 53 and 54 hold the matching shifts, 12 and 11.
        EXPECT_EQ(rd32(h + 24), 4096u);
        EXPECT_EQ(rd32(h + 28), 0xfffu);
        EXPECT_EQ(rd32(h + 32), 2048u);
        EXPECT_EQ(rd32(h + 36), 0x7ffu);
        uint32_t bitmap = rd32(h + 40);
        for (uint32_t i = 0; i < 64; i++)
            EXPECT_EQ(rd8(bitmap + i), 0xffu);
        EXPECT_EQ(rd32(h + 44), want.first);
        EXPECT_EQ(rd32(h + 48), want.end);
        EXPECT_EQ(rd8(h + 52), want.flags);
        EXPECT_EQ(rd8(h + 53), 12u);
        EXPECT_EQ(rd8(h + 54), 11u);
        h = rd32(h + NODE_NEXT);
    }
    EXPECT_EQ(h, headers + LIST_TAIL);
}

TEST(KernelStart, EveryKernelObjectAndMathCallHasItsHandler)
{
    kernel_boot();
    static const char* const names[] = {
        // kernel folio
        "internalFindMH", "GetSysErr", "InitList", "RemNode", "AddTail", "AddHead", "RemHead",
        "RemTail", "TailInsertNode", "InsertNodeFromHead", "FindNamedNode",
        "AllocMemFromMemLists", "FreeMemToMemLists", "AllocMemFromMemList", "FreeMemToMemList",
        "memcpy", "memset", "GetPageSize", "GetMemAllocAlignment", "GetMemTrackSize",
        "IsMemWritable", "IsRamAddr", "ScavengeMem", "LookupItem", "CheckItem", "cstartup",
        "ExitTask", "stackoverflow", "USec2Ticks", "FindTagArg", "kprintf",
        // kernel objects
        "CreateSizedItem", "FindItem", "FindAndOpenItem", "OpenItem", "CloseItem", "DeleteItem",
        "SetItemPri", "SetItemOwner", "Yield", "ControlMem", "AllocSignal", "FreeSignal",
        "WaitSignal", "SendSignal", "SetExitStatus", "Print3DOHeader", "SampleSystemTime",
        "ReadHardwareRandomNumber", "DiscOsVersion", "ItemOpened", "SendMsg", "SendSmallMsg",
        "PutMsg", "ReplyMsg", "ReplySmallMsg", "GetMsg", "GetThisMsg", "WaitPort", "oldWaitPort",
        "LockSemaphore", "LockItem", "UnlockSemaphore", "UnlockItem", "SendIO", "WaitIO", "DoIO",
        "AbortIO", "externalCheckIO", "CompleteIO",
        // operamath
        "MulUF16", "MulSF16", "DivUF16", "DivSF16", "DivRemUF16", "DivRemSF16", "RecipUF16",
        "RecipSF16", "MulScalarF16", "gDot3_F16", "gDot4_F16", "gMulVec3Mat33_F16",
    };
    // The sum of the three groups, 82, catches a dropped name or a missing comma that joins two
    // strings.
    EXPECT_EQ(sizeof names / sizeof names[0], 31u + 39u + 12u);
    for (const char* name : names)
        EXPECT_NE(hle_find(name), nullptr) << name;
}

// Lists.

static uint32_t new_node(uint32_t pri)
{
    uint32_t n = g_alloc(32, 16);
    wr8(n + NODE_PRI, pri);
    return n;
}

static uint32_t new_list()
{
    uint32_t list = g_alloc(64, 16);
    l_init(list);
    return list;
}

// The nodes from the head, checking that each one links back to the one before it.
static std::vector<uint32_t> walk(uint32_t list)
{
    std::vector<uint32_t> nodes;
    // The list's head anchor acts as the node before the first one, so the first back link must
    // point at it.
    uint32_t before = list + LIST_HEAD;
    // The tail anchor is recognised by its next link of 0. The limit of 64 keeps a list that loops
    // from hanging the test.
    for (uint32_t n = rd32(list + LIST_HEAD); rd32(n + NODE_NEXT) != 0 && nodes.size() < 64;
         n = rd32(n + NODE_NEXT)) {
        EXPECT_EQ(rd32(n + NODE_PREV), before);
        nodes.push_back(n);
        before = n;
    }
    // The tail's back link must name the last node, or the head anchor when the list is empty.
    EXPECT_EQ(rd32(list + LIST_TAILPRED), before);
    return nodes;
}

// Both calls keep the highest priority first and differ only among equals: InsertNodeFromHead goes
// in front of them, TailInsertNode behind.
TEST(KernelLists, PriorityInsertionPlacesTheNodeAmongEquals)
{
    kernel_boot();
    GuestContext c = guest_context();
    struct Case {
        std::vector<uint32_t> existing;
        uint32_t pri;
        const char* call;
        size_t position;
    };
    // In the first case 5 goes into 9, 5, 1 at index 1, giving 9, new, 5, 1; from the tail it
    // lands at 2. Read as signed, 255 would be -1 and would not go to index 0.
    const Case cases[] = {
        {{9, 5, 1}, 5, "InsertNodeFromHead", 1},  // before the equal node
        {{9, 5, 1}, 5, "TailInsertNode", 2},      // after it
        {{5, 5}, 5, "InsertNodeFromHead", 0},
        {{5, 5}, 5, "TailInsertNode", 2},
        {{}, 7, "InsertNodeFromHead", 0},
        {{}, 7, "TailInsertNode", 0},
        {{3}, 1, "InsertNodeFromHead", 1},
        {{200, 100}, 255, "TailInsertNode", 0},  // priorities compare as unsigned bytes
        {{200, 100}, 150, "InsertNodeFromHead", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.call << " " << k.pri << " at " << k.position);
        uint32_t list = new_list();
        std::vector<uint32_t> order;
        for (uint32_t pri : k.existing) {
            order.push_back(new_node(pri));
            os_call(&c, "AddTail", {list, order.back()});
        }
        uint32_t node = new_node(k.pri);
        os_call(&c, k.call, {list, node});
        order.insert(order.begin() + long(k.position), node);
        EXPECT_EQ(walk(list), order);
    }
}

TEST(KernelLists, HeadAndTailCallsAndEmptyLists)
{
    kernel_boot();
    GuestContext c = guest_context();
    uint32_t list = g_alloc(64, 16);
    os_call(&c, "InitList", {list, 0});
    // Removing from an empty list must return 0 and leave these bytes alone, so the list is
    // compared before and after.
    std::vector<uint8_t> empty(64);
    mem_read(empty.data(), list, 64);
    EXPECT_EQ(os_call(&c, "RemHead", {list}), 0u);
    EXPECT_EQ(os_call(&c, "RemTail", {list}), 0u);
    std::vector<uint8_t> after(64);
    mem_read(after.data(), list, 64);
    EXPECT_EQ(after, empty);

    uint32_t a = new_node(0), b = new_node(0), c3 = new_node(0), d = new_node(0);
    os_call(&c, "AddTail", {list, b});
    os_call(&c, "AddHead", {list, a});
    os_call(&c, "AddTail", {list, c3});
    os_call(&c, "AddTail", {list, d});
    EXPECT_EQ(walk(list), (std::vector<uint32_t>{a, b, c3, d}));
    // RemNode gets no list: the node's own links are enough to take it out from the middle.
    os_call(&c, "RemNode", {c3});
    EXPECT_EQ(walk(list), (std::vector<uint32_t>{a, b, d}));
    EXPECT_EQ(os_call(&c, "RemTail", {list}), d);
    EXPECT_EQ(os_call(&c, "RemHead", {list}), a);
    EXPECT_EQ(os_call(&c, "RemHead", {list}), b);
    EXPECT_EQ(walk(list), std::vector<uint32_t>{});
    EXPECT_EQ(os_call(&c, "RemTail", {list}), 0u);
}

// One node is left without a name, and gstr shows a null string as "(null)"; a search for that
// text must still find nothing. Case counts here, so "BETA" does not match "beta".
TEST(KernelLists, FindNamedNodeMatchesExactly)
{
    kernel_boot();
    GuestContext c = guest_context();
    uint32_t list = new_list();
    uint32_t unnamed = new_node(0), alpha = new_node(0), beta = new_node(0);
    wr32(alpha + NODE_NAME, guest_string("alpha"));
    wr32(beta + NODE_NAME, guest_string("beta"));
    for (uint32_t n : {unnamed, alpha, beta})
        l_addtail(list, n);
    struct Case {
        const char* name;
        uint32_t found;
    };
    const Case cases[] = {{"beta", beta}, {"alpha", alpha}, {"BETA", 0}, {"(null)", 0}, {"gamma", 0}};
    for (const Case& k : cases)
        EXPECT_EQ(os_call(&c, "FindNamedNode", {list, guest_string(k.name)}), k.found) << k.name;
}

// Tag lists.

TEST(KernelTags, TagNextFollowsContinuationsAndSkips)
{
    kernel_boot();
    uint32_t first = g_alloc(64, 8);
    uint32_t second = g_alloc(64, 8);
    // Tag 255 is skipped with its value, 254 jumps to the list in its value and 0 ends the list.
    // The pairs 99 and 4 stand behind a jump and an end, so neither may be delivered.
    put_tags(first, {{1, 0xa}, {255, 0xdead}, {254, second}, {99, 0}});
    put_tags(second, {{2, 0xb}, {255, 0}, {3, 0xc}, {0, 0}, {4, 0xd}});
    uint32_t only_end = guest_tags({});
    struct Case {
        uint32_t list;
        std::vector<std::pair<uint32_t, uint32_t>> delivered;
    };
    const Case cases[] = {
        {first, {{1, 0xa}, {2, 0xb}, {3, 0xc}}},
        {second, {{2, 0xb}, {3, 0xc}}},
        {only_end, {}},
        {0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.list);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        uint32_t cursor = k.list, tag, value;
        while (tag_next(&cursor, &tag, &value))
            got.push_back({tag, value});
        EXPECT_EQ(got, k.delivered);
        EXPECT_FALSE(tag_next(&cursor, &tag, &value));  // a finished list stays finished
    }
}

// The result is the address of the 8-byte pair, not its value, so tag 2 in the first list is found
// at plain + 8.
TEST(KernelTags, FindTagArgGivesThePairAddress)
{
    kernel_boot();
    GuestContext c = guest_context();
    uint32_t name = guest_string("name");
    uint32_t plain = guest_tags({{1, name}, {2, 7}});
    uint32_t rest = guest_tags({{5, 1}, {6, 2}});
    // A search for 255 finds that pair itself, though tag_next passes over it; 254 still leads on,
    // here to tag 6 at rest + 8.
    uint32_t chained = guest_tags({{255, 0}, {254, rest}});
    uint32_t dead_end = guest_tags({{254, 0}});
    struct Case {
        uint32_t list, tag, found;
    };
    const Case cases[] = {
        {plain, 2, plain + 8}, {plain, 1, plain},       {plain, 3, 0},
        {chained, 6, rest + 8}, {chained, 255, chained}, {dead_end, 5, 0},
        {0, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.list << " tag " << k.tag);
        EXPECT_EQ(os_call(&c, "FindTagArg", {k.list, k.tag}), k.found);
    }
}

// Memory.

TEST(KernelMemory, AllocationsAndFrees)
{
    kernel_boot();
    GuestContext c = guest_context();
    uint32_t lists = rd32(MAIN_TASK + TASK_MEMLISTS);
    uint32_t page = os_call(&c, "AllocMemFromMemLists", {lists, 0, 0x400000});
    EXPECT_EQ(os_call(&c, "GetMemTrackSize", {page}), 4096u);  // size 0 asks for a page
    // Size 0 is treated differently by the two calls: AllocMemFromMemLists gives a whole page,
    // this one an empty block.
    uint32_t empty = os_call(&c, "AllocMemFromMemList", {lists, 0, 0});
    EXPECT_EQ(gm_size(empty), 0u);
    // 20 bytes are rounded up to 32, and the low byte of 0x1ab fills the block up to its last
    // byte, beyond the size asked for.
    uint32_t filled = os_call(&c, "AllocMemFromMemList", {lists, 20, 0x1ab});
    EXPECT_EQ(gm_size(filled), 32u);
    EXPECT_EQ(rd8(filled + 31), 0xabu);

    EXPECT_EQ(os_call(&c, "FreeMemToMemLists", {lists, filled, 20}), lists);  // r0 kept
    // The block header sits below the data, and the word 12 bytes back must now carry the freed
    // mark.
    EXPECT_EQ(rd32(filled - 12), HEAP_FREED);
    EXPECT_EQ(os_call(&c, "AllocMemFromMemList", {lists, 32, 0}), filled);  // reused
    std::string log = capture_stderr([&] { os_call(&c, "FreeMemToMemList", {lists, 0x1234560, 4}); });
    EXPECT_EQ(log, "gm_free: bad block 01234560\n");
}

TEST(KernelMemory, SmallMemoryCalls)
{
    kernel_boot();
    GuestContext c = guest_context();
    struct Case {
        const char* call;
        uint32_t arg, result;
    };
    // The type bits choose the page size: 0x10000 gives 2048 and 0x20004 gives 4096. cstartup
    // leaves r0 as it was, and USec2Ticks counts one tick per microsecond.
    static constexpr Case cases[] = {
        {"GetPageSize", 0x10000, 2048},  {"GetPageSize", 0x20004, 4096},
        {"GetMemAllocAlignment", 9, 16}, {"IsMemWritable", 0x12345, 1},
        {"IsRamAddr", 0, 1},             {"ScavengeMem", 5, 0},
        {"cstartup", 0x77, 0x77},        {"USec2Ticks", 1000, 1000},
    };
    for (const Case& k : cases)
        EXPECT_EQ(os_call(&c, k.call, {k.arg}), k.result) << k.call << " " << k.arg;
}

TEST(KernelMemory, MemsetAndOverlappingMemcpyKeepR0)
{
    kernel_boot();
    GuestContext c = guest_context();
    uint32_t buf = g_alloc(64, 16);
    // Only the low byte of 0x1c7 is stored, eight times; the word after it stays 0.
    EXPECT_EQ(os_call(&c, "memset", {buf, 0x1c7, 8}), buf);
    EXPECT_EQ(rd32(buf), 0xc7c7c7c7u);
    EXPECT_EQ(rd32(buf + 8), 0u);
    put_bytes(buf, {1, 2, 3, 4, 5, 6, 7, 8});
    // The target overlaps the source two bytes up. The result is 1 2 1 2 3 4 5 6, where a plain
    // byte-by-byte copy from the start would repeat 1 2 throughout.
    EXPECT_EQ(os_call(&c, "memcpy", {buf + 2, buf, 6}), buf + 2);
    EXPECT_EQ(rd32(buf), 0x01020102u);
    EXPECT_EQ(rd32(buf + 4), 0x03040506u);
    EXPECT_EQ(os_call(&c, "memcpy", {buf, buf + 1, 4}), buf);
    EXPECT_EQ(rd32(buf), 0x02010203u);
}

// The address is r1, or r0 when r1 is 0. Addresses from 0x03000000 to 0x030fffff give the VRAM
// header; the other addresses tried, even those outside both ranges, fall back to the DRAM one.
TEST(KernelMemory, FindMemHeaderByAddress)
{
    kernel_boot();
    GuestContext c = guest_context();
    uint32_t headers = rd32(KERNEL_BASE + 120);
    uint32_t dram = rd32(headers + LIST_HEAD);
    uint32_t vram = rd32(dram + NODE_NEXT);
    struct Case {
        uint32_t r0, r1;
        bool is_vram;
    };
    static constexpr Case cases[] = {
        {0, 0x03000010, true},  {0, 0x00200000, false}, {0, 0x04000000, false},
        {0x03000010, 0, true},  {0x03000010, 0x800000, false},
        {0, 0x030fffff, true},  {0, 0x03100000, false}, {0, 0x00000100, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.r0 << " " << k.r1);
        EXPECT_EQ(os_call(&c, "internalFindMH", {k.r0, k.r1}), k.is_vram ? vram : dram);
    }
}

// LookupItem turns a number into the record address, CheckItem hands the number back; both give 0
// for a number that matches no row.
TEST(KernelItemsByNumber, LookupAndCheck)
{
    kernel_boot();
    GuestContext c = guest_context();
    EXPECT_EQ(os_call(&c, "LookupItem", {262}), MAIN_TASK);
    EXPECT_EQ(os_call(&c, "LookupItem", {263}), 0u);
    EXPECT_EQ(os_call(&c, "CheckItem", {259}), 259u);
    EXPECT_EQ(os_call(&c, "CheckItem", {258}), 0u);
    EXPECT_EQ(os_call(&c, "CheckItem", {256 + 3 * 50}), 0u);  // a row not in use
}

TEST(KernelErrors, GetSysErrFitsTheBuffer)
{
    kernel_boot();
    GuestContext c = guest_context();
    // The size counts the terminator: 8 leaves room for the seven characters of "3DO err" and 1
    // for an empty string.
    struct Case {
        uint32_t size;
        int32_t code;
        const char* text;
    };
    static constexpr Case cases[] = {
        {8, -5, "3DO err"},
        {100, -5, "3DO error -5"},
        {13, 1234, "3DO error 12"},
        {1, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        uint32_t buf = g_alloc(128, 8);
        // The filler shows that the call writes the terminator itself, since fresh memory may
        // already be zero.
        mem_fill(buf, '#', 128);
        EXPECT_EQ(os_call(&c, "GetSysErr", {buf, k.size, uint32_t(k.code)}), 0u);
        EXPECT_STREQ(gstr(buf), k.text);
    }
    // With size 0 there is no room even for the terminator, so nothing may be written.
    uint32_t untouched = g_alloc(8, 8);
    mem_fill(untouched, '#', 8);
    os_call(&c, "GetSysErr", {untouched, 0, 1});
    EXPECT_EQ(rd8(untouched), uint32_t('#'));
}

// kprintf.

TEST(Kprintf, FormatsOnlySafeConversions)
{
    env_set("HLE_KPRINTF", "1");
    kernel_boot();
    uint32_t hello = guest_string("hello");
    uint32_t ab = guest_string("ab");
    struct Case {
        const char* format;
        std::vector<uint32_t> args;  // r1, r2, r3, then the guest stack
        std::string text;
    };
    // %c uses the low byte, so 0x142 prints B. %5% prints one percent sign and takes no argument,
    // so the next %d gets 9. In the last case 700 digits are cut to 599, which loses the final 1
    // and leaves zeros.
    const Case cases[] = {
        {"%s and %d\n", {hello, uint32_t(-3)}, "hello and -3\n"},
        {"100%% %5.3d|%-4x|%#o|%X", {7, 0xab, 8, 0xbeef}, "100%   007|ab  |010|BEEF"},
        {"%lu %ld %lx %i", {4000000000u, uint32_t(-1), 0xff, 12}, "4000000000 -1 ff 12"},
        {"%c%c%-3c|", {0x41, 0x142, 'C'}, "ABC  |"},
        {"%d %d %d %d %d", {1, 2, 3, 4, 5}, "1 2 3 4 5"},
        {"%s", {0}, "(null)"},
        {"%5%|%d", {9}, "%|9"},
        // Not formatted: written as they stand, each still taking its argument.
        {"%n%d", {1, 2}, "%n2"},
        {"%p %d", {1, 2}, "%p 2"},
        {"%*d", {5}, "%*d"},
        {"%l5d|%d", {5, 6}, "%l5d|6"},
        {"%123456d|%d", {5, 6}, "%123456d|6"},
        {"%3.2.1d|%d", {5, 6}, "%3.2.1d|6"},
        // Flags the host formatter leaves undefined for the conversion are dropped.
        {"%#d %05s %.2c", {5, ab, 'x'}, "5    ab x"},
        // A format that ends inside a conversion.
        {"tail %-5", {}, "tail %-5"},
        {"%", {}, "%"},
        // One conversion's text is at most 599 characters.
        {"%.700d", {1}, std::string(599, '0')},
    };
    GuestContext c = guest_context();
    uint32_t stack = c.r[SP] - 64;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        c.r[SP] = stack;
        // The format is in r0, so three registers remain: of five arguments, the fourth goes to
        // stack + 0 and the fifth to stack + 4.
        for (size_t i = 0; i < k.args.size(); i++) {
            if (i < 3)
                c.r[1 + i] = k.args[i];
            else
                wr32(stack + 4 * uint32_t(i - 3), k.args[i]);
        }
        std::string out = capture_stderr([&] { os_call(&c, "kprintf", {guest_string(k.format)}); });
        EXPECT_EQ(out, "[kprintf] " + k.text);
        EXPECT_EQ(c.r[0], 0u);
    }
}

TEST(Kprintf, SilentWithoutTheSwitch)
{
    env_unset("HLE_KPRINTF");
    kernel_boot();
    GuestContext c = guest_context();
    std::string out = capture_stderr([&] { os_call(&c, "kprintf", {guest_string("hi %d\n"), 1}); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(c.r[0], 0u);
}

// The calls that end the process.

TEST(KernelExit, ExitTaskEndsTheProcessWithCode0)
{
    kernel_boot();
    GuestContext c = guest_context();
    c.r[0] = uint32_t(-2);
    // r0 is only printed: -2 appears in the text while the process exits with 0. EXPECT_EXIT runs
    // the call in a child process, so the test itself goes on.
    EXPECT_EXIT(call_vector(&c, 37), testing::ExitedWithCode(0), "^ExitTask\\(-2\\)\n$");
}

TEST(KernelExit, StackOverflowEndsTheProcessWithCode5)
{
    kernel_boot();
    GuestContext c = guest_context();
    // Vector 31 is stackoverflow; exit code 5 sets this end apart from ExitTask's 0 and the full
    // item table's 3.
    EXPECT_EXIT(call_vector(&c, 31), testing::ExitedWithCode(5), "^stack overflow!\n$");
}
