// Kernel objects: item creation by type, lookup by type and name, open counts, deletion,
// signals, message ports and messages, semaphores, and the port-list checks of the trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/hle_kobj.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"

using testing::HasSubstr;

// Drives the kernel's item, signal, message and semaphore calls by name through os_call and checks
// two things: the returned value and the record left in guest memory. Each test boots the kernel
// before its first guest call, so item numbers and signal bits are predictable, and 262 is the
// running main task. item_ptr gives an item's guest record and item_get its host entry. Tests
// share g_cur, g_trace and g_port_hook with the kernel, and the steps inside a test build on each
// other, so reordering calls changes which bits and numbers come out.
constexpr uint32_t BAD = 0xffffffff;  // -1
// Guest address used as the entry of created tasks. install_functions binds it to a host lambda
// before a task that names it is made.
constexpr uint32_t ENTRY = 0x300000;

// Pass only live task items. A task's host is its own thread, but a port or request keeps its
// creator's thread in the same field, and item_get gives null for a deleted item.
static GuestThread* thread_of(int task)
{
    return static_cast<GuestThread*>(item_get(task)->host);
}

// Items.

TEST(KernelItems, FindItemMatchesTypeAndNameIgnoringCase)
{
    kernel_boot();  // the device start makes the graphics folio after the four device items
    GuestContext c = guest_context();
    int port = new_port(&c, "Reader");
    struct Case {
        uint32_t type;
        const char* name;
        int found;  // item, or the error
    };
    // The type argument packs the subsystem in the high byte and the node type in the low byte:
    // 0x104 is subsystem 1, type 4. The kernel is also found with subsystem 0. A right name under
    // the wrong type misses, and so does a prefix such as "graphic", because the whole name has to
    // match.
    const Case cases[] = {
        {0x104, "GRAPHICS", 277}, {0x104, "graphics", 277}, {0x004, "Kernel", 259},
        {0x10a, "reader", port},  {0x104, "reader", -2},    {0x105, "quillvane", 262},
        {0x104, "graphic", -2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(int(os_call(&c, "FindItem", {k.type, guest_tags({{1, guest_string(k.name)}})})),
                  k.found);
    }
    // A call with no usable name gives -1, which callers can tell from the -2 of a search that
    // found nothing. Name tag 1 with value 0 counts as no name.
    EXPECT_EQ(os_call(&c, "FindItem", {0x104, guest_tags({{2, 5}})}), BAD);  // no name
    EXPECT_EQ(os_call(&c, "FindItem", {0x104, guest_tags({{1, 0}})}), BAD);
}

TEST(KernelItems, MissesAreLoggedWithTheSwitch)
{
    env_set("HLE_MISS", "1");
    kernel_boot();
    GuestContext c = guest_context();
    std::string log = capture_stderr(
        [&] { os_call(&c, "FindItem", {0x10f, guest_tags({{1, guest_string("floppy")}})}); });
    // The whole text is compared, so any other output during the call would fail too. The type is
    // printed in hex without a prefix.
    EXPECT_EQ(log, "[kobj] FindItem(type 10f, \"floppy\") not found\n");
}

TEST(KernelItems, OpenCloseAndDelete)
{
    kernel_boot();
    GuestContext c = guest_context();
    uint32_t kernel_name = guest_tags({{1, guest_string("KERNEL")}});
    // This open counts as 1 and the next as 2. The three closes below then take the count 2, 1, 0
    // and leave it at 0, each returning 0.
    EXPECT_EQ(os_call(&c, "FindAndOpenItem", {0x104, kernel_name}), 259u);
    EXPECT_EQ(os_call(&c, "OpenItem", {259}), 259u);  // r0 kept
    EXPECT_EQ(item_get(259)->opens, 2);
    EXPECT_EQ(os_call(&c, "CloseItem", {259}), 0u);
    EXPECT_EQ(os_call(&c, "CloseItem", {259}), 0u);
    EXPECT_EQ(os_call(&c, "CloseItem", {259}), 0u);
    EXPECT_EQ(item_get(259)->opens, 0);  // not below 0
    // Closing an invalid number still returns 0, while opening the same number is an error.
    EXPECT_EQ(os_call(&c, "CloseItem", {258}), 0u);
    EXPECT_EQ(os_call(&c, "OpenItem", {258}), BAD);
    EXPECT_EQ(os_call(&c, "ItemOpened", {259}), 0u);

    int sem = new_kernel_item(&c, 7, {});
    // The address has to be read before the deletion, because afterwards the item table has no
    // entry that leads to the record.
    uint32_t record = item_ptr(sem);
    EXPECT_EQ(os_call(&c, "DeleteItem", {uint32_t(sem)}), 0u);
    EXPECT_EQ(item_get(sem), nullptr);
    EXPECT_EQ(rd8(record + NODE_TYPE), 7u);  // the record stays in guest memory
    EXPECT_EQ(os_call(&c, "DeleteItem", {uint32_t(sem)}), BAD);
    // Because numbers come back into use, one kept after a deletion can silently name a different
    // item later.
    EXPECT_EQ(new_kernel_item(&c, 7, {}), sem);  // the number is reused
}

TEST(KernelItems, CreateTaskMakesItsThreadAndRecord)
{
    kernel_boot();
    install_functions({{ENTRY, [](GuestContext*) {}}});
    GuestContext c = guest_context();
    // Tag 1 is the name, 10 the entry and 15 the top of the stack. No stack size is given, so
    // 0x4000 is used and the stack runs from 0x8fc000 up to 0x900000. With no priority tag the
    // thread gets 100.
    int task = new_kernel_item(&c, 5, {{1, guest_string("reader")}, {10, ENTRY}, {15, 0x900000}});
    ASSERT_GT(task, 0);
    uint32_t rec = item_ptr(task);
    GuestThread* t = thread_of(task);
    EXPECT_EQ(t->task_item, task);
    EXPECT_EQ(t->task, rec);
    EXPECT_EQ(t->pri, 100);
    EXPECT_STREQ(t->name, "reader");
    // Creation only makes the thread ready. The creator goes on running until it gives way.
    EXPECT_EQ(t->state, THR_READY);
    EXPECT_EQ(t->entry, ENTRY);
    EXPECT_EQ(t->stack_base, 0x900000u - 0x4000);
    EXPECT_EQ(t->ctx.r[SP], 0x900000u);
    EXPECT_EQ(t->ctx.r[9], KERNEL_BASE);
    EXPECT_EQ(t->ctx.r[SL], 0x900000u - 0x4000 + 2048);
    EXPECT_EQ(t->ctx.r[LR], 0xffff0000u);
    EXPECT_EQ(t->ctx.r[7], 0u);
    struct Field {
        uint32_t offset, width, value;
    };
    // Offsets into the task record with their widths. The one-byte fields sit side by side, so
    // reading them as words would mix in their neighbours. Words 60 and 64 are the stack's base
    // and size, and word 168 shows that the new task shares the main task's memory lists.
    const Field fields[] = {
        {8, 1, 1}, {9, 1, 5}, {10, 1, 100}, {12, 4, 256}, {24, 4, uint32_t(task)},
        {28, 4, uint32_t(task)}, {36, 4, MAIN_TASK}, {60, 4, 0x900000 - 0x4000},
        {64, 4, 0x4000}, {168, 4, rd32(MAIN_TASK + TASK_MEMLISTS)},
    };
    for (const Field& f : fields)
        EXPECT_EQ(f.width == 1 ? rd8(rec + f.offset) : rd32(rec + f.offset), f.value) << f.offset;
    EXPECT_STREQ(gstr(rd32(rec + NODE_NAME)), "reader");

    std::string log;
    // Tag 12 alone gives a stack size but no stack top. The call then fails with -1 and a log line
    // instead of making up a stack.
    log = capture_stderr([&] { EXPECT_EQ(new_kernel_item(&c, 5, {{10, ENTRY}, {12, 0x100}}), -1); });
    EXPECT_EQ(log, "[kobj] CreateItem TASK without SP (not a thread) unsupported\n");
    log = capture_stderr([&] { EXPECT_EQ(new_kernel_item(&c, 3, {}), -1); });
    EXPECT_EQ(log, "[kobj] CreateItem kernel type 3 unsupported\n");
}

TEST(KernelItems, CreateMessagesPortsAndRequests)
{
    kernel_boot();
    GuestContext c = guest_context();
    // Without this the port would get 0x40, the lowest free bit. With bits 6 and 7 taken, the
    // kernel has to move on to 0x100, which shows that it searches the mask.
    g_cur->allocated |= 0xc0;  // bits 6 and 7 in use
    int port = new_port(&c, "replies");
    uint32_t p = item_ptr(port);
    EXPECT_EQ(rd32(p + 36), 0x100u);
    EXPECT_EQ(g_cur->allocated & 0x100, 0x100u);
    // An empty list is not a null pointer: its head word holds the address of the tail word inside
    // the same list. Code that walks a port has to stop at that address.
    EXPECT_EQ(rd32(p + 40 + LIST_HEAD), p + 40 + LIST_TAIL);
    EXPECT_EQ(item_get(port)->host, g_cur);
    // For a port, tag 10 names the signal to use instead of letting the kernel choose. The value
    // of tag 11 is stored at offset 72.
    int tagged = new_kernel_item(&c, 10, {{10, 0x8000}, {11, 0xfeed}});
    EXPECT_EQ(rd32(item_ptr(tagged) + 36), 0x8000u);
    EXPECT_EQ(rd32(item_ptr(tagged) + 72), 0xfeedu);

    // Tag numbers depend on the item type: for a message, tag 10 is the reply port and 12 the size
    // of its own buffer. Having a buffer makes the message by value, flag 8, with the buffer's
    // address at 44 and its capacity at 56.
    int by_value = new_kernel_item(&c, 9, {{2, 150}, {10, uint32_t(port)}, {12, 16}});
    uint32_t m = item_ptr(by_value);
    EXPECT_EQ(rd8(m + NODE_PRI), 150u);
    EXPECT_EQ(rd8(m + NODE_FLAGS), 8u);
    EXPECT_EQ(rd32(m + 36), uint32_t(port));
    EXPECT_EQ(rd32(m + 56), 16u);
    EXPECT_EQ(gm_size(rd32(m + 44)), 16u);
    // With no buffer size the message is a small one, flag 4, and with no priority tag it gets
    // 100.
    int small = new_message(&c, 0);
    EXPECT_EQ(rd8(item_ptr(small) + NODE_FLAGS), 4u);
    EXPECT_EQ(rd8(item_ptr(small) + NODE_PRI), 100u);

    // Puts a bare device item straight into the table, since the request below needs a device to
    // refer to.
    int device = item_new(15, 0, "timer");
    int ior = new_kernel_item(&c, 14, {{10, uint32_t(port)}, {11, uint32_t(device)}});
    uint32_t r = item_ptr(ior);
    EXPECT_EQ(item_get(ior)->aux, device);
    EXPECT_EQ(item_get(ior)->host, g_cur);
    EXPECT_EQ(rd32(r + 88), 1u);  // done until started
    EXPECT_EQ(rd32(r + 100), uint32_t(port));
    // A request with a reply port gets a message item of its own, numbered at offset 104. The
    // request made without a port further down has 0 there.
    ItemEntry* reply = item_get(int(rd32(r + 104)));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type, 9);
    int plain = new_kernel_item(&c, 14, {{11, uint32_t(device)}});
    EXPECT_EQ(rd32(item_ptr(plain) + 104), 0u);

    int sem = new_kernel_item(&c, 7, {{1, guest_string("lock")}});
    uint32_t s = item_ptr(sem);
    EXPECT_EQ(rd32(s + 48 + LIST_HEAD), s + 48 + LIST_TAIL);
    EXPECT_EQ(rd32(s + NODE_OWNER), 262u);
}

TEST(KernelItems, GenericItemsKeepTheirSubsystem)
{
    env_set("HLE_LENIENT", "1");
    kernel_boot();
    GuestContext c = guest_context();
    int cue = 0;
    std::string log = capture_stderr([&] {
        // 0x405 splits into subsystem 4 and node type 5. A type with no special handling still
        // gets a generic record, 128 bytes here although the size argument is 0.
        cue = int(os_call(&c, "CreateSizedItem", {0x405, guest_tags({{1, guest_string("cue")}}), 0}));
    });
    uint32_t rec = item_ptr(cue);
    EXPECT_EQ(rd8(rec + NODE_SUBSYSTEM), 4u);
    EXPECT_EQ(rd8(rec + NODE_TYPE), 5u);
    EXPECT_EQ(rd32(rec + NODE_SIZE), 128u);
    EXPECT_EQ(rd32(rec + 36), 0x40u);  // the cue's signal
    char expected[80];
    snprintf(expected, sizeof expected, "[kobj] CreateItem sub 4 type 5 name cue -> %x (generic)\n", cue);
    EXPECT_EQ(log, expected);
    // Another generic item, of subsystem 2, gets no signal: its word at 36 stays 0. The signal
    // belongs to the cue, not to generic items as such.
    int other = int(os_call(&c, "CreateSizedItem", {0x203, guest_tags({}), 0}));
    EXPECT_EQ(rd32(item_ptr(other) + 36), 0u);
}

TEST(KernelItems, ACueIsNoTaskForSignalsPriorityOrDeletion)
{
    kernel_boot();
    GuestContext c = guest_context();
    int cue = int(os_call(&c, "CreateSizedItem", {0x405, guest_tags({}), 0}));
    // Type 5 is also the node type of a task. Calls that act on tasks therefore have to look at
    // more than this field, or they would treat the cue as a thread.
    EXPECT_EQ(item_get(cue)->type, 5);  // the item table keeps the node type alone
    EXPECT_EQ(os_call(&c, "SendSignal", {uint32_t(cue), 0x40}), BAD);
    // The caller is checked as well as the result, because a cue mistaken for a task could end up
    // signalling, re-prioritising or ending the running thread.
    EXPECT_EQ(g_cur->received, 0u);
    os_call(&c, "SetItemPri", {uint32_t(cue), 7});
    EXPECT_EQ(g_cur->pri, 100);
    EXPECT_EQ(os_call(&c, "DeleteItem", {uint32_t(cue)}), 0u);  // the caller keeps running
    EXPECT_EQ(g_cur->state, THR_RUNNING);
}

TEST(KernelItems, SetItemPriChangesAThreadAtOnceWithoutHandingOver)
{
    kernel_boot();
    install_functions({{ENTRY, [](GuestContext*) { step("worker"); }}});
    GuestContext c = guest_context();
    int task = new_kernel_item(&c, 5, {{2, 20}, {10, ENTRY}, {15, 0x900000}});
    // The result is the old priority, 20, while the thread and the guest record both hold 200 at
    // once.
    EXPECT_EQ(os_call(&c, "SetItemPri", {uint32_t(task), 200}), 20u);
    EXPECT_EQ(thread_of(task)->pri, 200);
    EXPECT_EQ(rd8(item_ptr(task) + NODE_PRI), 200u);
    // The worker at 200 now outranks the caller at 100, yet it has not run. The switch happens at
    // the Yield below, so a guest can change priorities without losing the processor.
    EXPECT_EQ(steps(), "");
    os_call(&c, "Yield", {});
    EXPECT_EQ(steps(), "worker");
    EXPECT_EQ(os_call(&c, "SetItemPri", {258, 1}), BAD);
}

// Signals and small calls.

TEST(Signals, AllocateAndFree)
{
    kernel_boot();
    GuestContext c = guest_context();
    struct Case {
        uint32_t mask, result;
    };
    // The rows run in order on one mask. Mask 0 asks for the lowest free bit: 0x80 once 0x40 is
    // gone. 0x600 is refused because 0x200 is in use, and the refusal takes nothing, so the next 0
    // still yields 0x400.
    static constexpr Case cases[] = {
        {0x40, 0x40}, {0x40, BAD}, {0, 0x80}, {0x300, 0x300}, {0x600, BAD},
        {0, 0x400},   {0x8, BAD},  // a system bit is already in use
    };
    for (const Case& k : cases)
        EXPECT_EQ(os_call(&c, "AllocSignal", {k.mask}), k.result) << std::hex << k.mask;
    EXPECT_EQ(os_call(&c, "FreeSignal", {0x80}), 0u);
    EXPECT_EQ(os_call(&c, "AllocSignal", {0}), 0x80u);
    // Only bit 31 is left free here, and it is not handed out: with bits 0 to 30 in use the choice
    // fails.
    g_cur->allocated = 0x7fffffff;
    EXPECT_EQ(os_call(&c, "AllocSignal", {0}), BAD);
    EXPECT_EQ(os_call(&c, "SendSignal", {259, 1}), BAD);  // not a task
}

TEST(Signals, WaitSignalTakesOnlyTheAskedBits)
{
    kernel_boot();
    GuestContext c = guest_context();
    os_call(&c, "SendSignal", {262, 0x700});
    // The bits are already there, so the call returns without waiting. Of 0x700 it takes 0x300 and
    // leaves 0x400 for a later wait.
    EXPECT_EQ(os_call(&c, "WaitSignal", {0x300}), 0x300u);
    EXPECT_EQ(g_cur->received, 0x400u);
}

TEST(Signals, DeletingAPortGivesBackTheSignalTheKernelChose)
{
    kernel_boot();
    GuestContext c = guest_context();
    uint32_t before = g_cur->allocated;
    // Many more ports than there are signals, each deleted before the next is made: every one
    // gets the same lowest free bit.
    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE(i);
        int port = new_port(&c, "client");
        EXPECT_EQ(rd32(item_ptr(port) + 36), 0x40u);
        EXPECT_EQ(os_call(&c, "DeleteItem", {uint32_t(port)}), 0u);
        EXPECT_EQ(g_cur->allocated, before);
    }
    // A signal the creator named stays allocated when its port goes, and received bits stay.
    EXPECT_EQ(os_call(&c, "AllocSignal", {0x200}), 0x200u);
    int named = new_kernel_item(&c, 10, {{10, 0x200}});
    int chosen = new_port(&c, "chosen");
    EXPECT_EQ(rd32(item_ptr(chosen) + 36), 0x40u);
    os_call(&c, "SendSignal", {262, 0x240});
    os_call(&c, "DeleteItem", {uint32_t(named)});
    os_call(&c, "DeleteItem", {uint32_t(chosen)});
    // The chosen port gives its 0x40 back, while 0x200 stays with the guest that allocated it by
    // hand.
    EXPECT_EQ(g_cur->allocated, before | 0x200);
    EXPECT_EQ(g_cur->received & 0x240, 0x240u);
}

TEST(SmallCalls, ClockVersionAndRandomNumbers)
{
    kernel_boot();
    GuestContext c = guest_context();
    // 1500042 microseconds split into 1 whole second and 500042 microseconds, returned in two
    // registers.
    thr_sleep_us(1500042);
    os_call(&c, "SampleSystemTime", {});
    EXPECT_EQ(c.r[0], 1u);
    EXPECT_EQ(c.r[1], 500042u);
    EXPECT_EQ(os_call(&c, "DiscOsVersion", {}), 0x10000u);
    // The Windows C runtime's rand() from its unseeded state, spread by the golden ratio.
    static constexpr uint32_t draws[] = {41, 18467, 6334, 26500, 19169};
    for (uint32_t d : draws)
        EXPECT_EQ(os_call(&c, "ReadHardwareRandomNumber", {}), d * 0x9e3779b1u);
    struct Case {
        const char* call;
        uint32_t result;
    };
    // The first argument is 5, so a result of 0 shows that these calls set it, unlike OpenItem,
    // which hands its argument back.
    static constexpr Case zeros[] = {{"SetItemOwner", 0}, {"ControlMem", 0}, {"SetExitStatus", 0},
                                     {"Print3DOHeader", 0}};
    for (const Case& k : zeros)
        EXPECT_EQ(os_call(&c, k.call, {5, 6}), k.result) << k.call;
}

// Ports and messages.

TEST(Messages, QueuedByPriorityFirstAmongEqualsFirst)
{
    kernel_boot();
    GuestContext c = guest_context();
    int port = new_port(&c, "in");
    int first = new_message(&c, 0, 100);
    int second = new_message(&c, 0, 100);
    // Sent last, but its 150 puts it ahead of the two at 100, which keep the order in which they
    // were sent.
    int urgent = new_message(&c, 0, 150);
    for (int msg : {first, second, urgent})
        EXPECT_EQ(os_call(&c, "SendMsg", {uint32_t(port), uint32_t(msg), 1, 2}), 0u);
    EXPECT_EQ(g_cur->received, rd32(item_ptr(port) + 36));  // the owner was signalled
    for (int msg : {urgent, first, second}) {
        // Offset 52 names the port a message is queued on. GetMsg clears it when it unlinks the
        // message.
        EXPECT_EQ(rd32(item_ptr(msg) + 52), uint32_t(port));
        EXPECT_EQ(int(os_call(&c, "GetMsg", {uint32_t(port)})), msg);
        EXPECT_EQ(rd32(item_ptr(msg) + 52), 0u);
        EXPECT_EQ(rd8(item_ptr(msg) + NODE_FLAGS) & 3, 1u);  // sent
    }
    // An empty port and an invalid one both give 0, so a guest cannot tell them apart by GetMsg.
    // SendMsg does report bad arguments, including an item of the wrong type in place of the
    // message.
    EXPECT_EQ(os_call(&c, "GetMsg", {uint32_t(port)}), 0u);
    EXPECT_EQ(os_call(&c, "GetMsg", {258}), 0u);
    EXPECT_EQ(os_call(&c, "SendMsg", {258, uint32_t(first), 0, 0}), BAD);
    EXPECT_EQ(os_call(&c, "SendMsg", {uint32_t(port), uint32_t(port), 0, 0}), BAD);
}

TEST(Messages, ByValueCopiesAtMostTheBuffer)
{
    kernel_boot();
    GuestContext c = guest_context();
    int port = new_port(&c, "in");
    int msg = new_kernel_item(&c, 9, {{12, 16}});
    uint32_t m = item_ptr(msg);
    uint32_t buffer = rd32(m + 44);
    uint32_t data = g_alloc(40, 8);
    for (uint32_t i = 0; i < 40; i++)
        wr8(data + i, 0x10 + i);
    os_call(&c, "SendMsg", {uint32_t(port), uint32_t(msg), data, 40});
    EXPECT_EQ(rd32(m + 48), 16u);
    EXPECT_EQ(rd32(m + 44), buffer);
    // The bytes count up from 0x10, so bytes 12 to 15 are 1c 1d 1e 1f, read as one big-endian
    // word. They are the last to fit: 40 bytes were offered and 16 copied.
    EXPECT_EQ(rd32(buffer + 12), 0x1c1d1e1fu);
    EXPECT_EQ(rd32(buffer + 16), 0u);  // the block's next bytes stay as they were
    // A shorter send lowers the length at 48 to 4 but keeps the buffer. The source starts at byte
    // 20, hence the 0x24 in front.
    os_call(&c, "SendMsg", {uint32_t(port), uint32_t(msg), data + 20, 4});
    EXPECT_EQ(rd32(m + 48), 4u);
    EXPECT_EQ(rd32(buffer), 0x24252627u);
    os_call(&c, "ReplyMsg", {uint32_t(msg), 7, 0x1111, 0x2222});  // by value: data stays
    EXPECT_EQ(rd32(m + 44), buffer);
    EXPECT_EQ(rd32(m + 48), 4u);
    EXPECT_EQ(rd32(m + 40), 7u);
}

TEST(Messages, ReplyWithoutAPortOnlyMarksTheMessage)
{
    kernel_boot();
    GuestContext c = guest_context();
    int msg = new_message(&c, 0);
    uint32_t m = item_ptr(msg);
    // The message was never sent, and replying still works: the result goes to 40 and the two data
    // words to 44 and 48. With no reply port it is queued nowhere, so 52 stays 0.
    EXPECT_EQ(os_call(&c, "ReplySmallMsg", {uint32_t(msg), 0xfffffff0, 3, 4}), 0u);
    EXPECT_EQ(rd32(m + 40), 0xfffffff0u);
    EXPECT_EQ(rd32(m + 44), 3u);
    EXPECT_EQ(rd32(m + 48), 4u);
    EXPECT_EQ(rd8(m + NODE_FLAGS), 4u | 2u);  // small, replied
    EXPECT_EQ(rd32(m + 52), 0u);
    EXPECT_EQ(os_call(&c, "ReplyMsg", {262, 0, 0, 0}), BAD);
    EXPECT_EQ(os_call(&c, "GetThisMsg", {uint32_t(msg)}), uint32_t(msg));  // r0 kept, nothing else
    EXPECT_EQ(rd8(m + NODE_FLAGS), 4u | 2u);
}

TEST(Messages, ReplyGoesToTheReplyPort)
{
    kernel_boot();
    GuestContext c = guest_context();
    int in = new_port(&c, "in");
    int back = new_port(&c, "back");
    int msg = new_message(&c, back);
    os_call(&c, "SendMsg", {uint32_t(in), uint32_t(msg), 5, 6});
    EXPECT_EQ(int(os_call(&c, "WaitPort", {uint32_t(in), 0})), msg);  // queued: no waiting
    // The host's own reply carries only a result. The data word 5 from the send survives, and the
    // message moves to its reply port with the sent bit replaced by the replied bit.
    kobj_reply_msg(msg, 42);
    EXPECT_EQ(int(os_call(&c, "GetMsg", {uint32_t(back)})), msg);
    EXPECT_EQ(rd32(item_ptr(msg) + 40), 42u);
    EXPECT_EQ(rd32(item_ptr(msg) + 44), 5u);
    EXPECT_EQ(rd8(item_ptr(msg) + NODE_FLAGS) & 3, 2u);
    EXPECT_EQ(os_call(&c, "WaitPort", {258, 0}), BAD);
}

TEST(Messages, AMessageSentAgainWhileQueuedSitsOnOneListOnly)
{
    kernel_boot();
    // The trace also turns on the list checks, which end the run on a broken link, so the sends
    // below test the lists as well as the results.
    g_trace = 1;
    GuestContext c = guest_context();
    int first = new_port(&c, "first");
    int second = new_port(&c, "second");
    int msg = new_message(&c, 0);
    int other = new_message(&c, 0);
    capture_stderr([&] {
        os_call(&c, "SendMsg", {uint32_t(first), uint32_t(msg), 0, 0});
        os_call(&c, "SendMsg", {uint32_t(first), uint32_t(other), 0, 0});
        // The message is still on the first port. It has to be unlinked there before it is linked
        // here, or both lists would share one pair of links. The next send repeats this within a
        // single port.
        os_call(&c, "SendMsg", {uint32_t(second), uint32_t(msg), 0, 0});  // checked under the trace
        os_call(&c, "SendMsg", {uint32_t(second), uint32_t(msg), 0, 0});
    });
    EXPECT_EQ(int(os_call(&c, "GetMsg", {uint32_t(first)})), other);
    EXPECT_EQ(os_call(&c, "GetMsg", {uint32_t(first)}), 0u);
    EXPECT_EQ(int(os_call(&c, "GetMsg", {uint32_t(second)})), msg);
    EXPECT_EQ(os_call(&c, "GetMsg", {uint32_t(second)}), 0u);
}

// The hook below captures nothing, so it reports what it was given through these.
static int g_hooked_port, g_hooked_msg;

TEST(Messages, ThePortHookCanTakeAMessage)
{
    kernel_boot();
    GuestContext c = guest_context();
    // A port made by the host has no owning thread and no signal, so sending to it wakes nobody.
    // That is why its host is null and its signal word 0 at the end.
    int broker = kobj_new_port("eventbroker");
    int client = new_port(&c, "client");
    int msg = new_message(&c, client);
    g_port_hook = [](int port, int m) {
        g_hooked_port = port;
        g_hooked_msg = m;
        // 1 means the hook has taken the message and it must not be queued. 0 lets the send go on
        // as usual.
        return strcmp(item_get(port)->name, "eventbroker") == 0 ? 1 : 0;
    };
    EXPECT_EQ(os_call(&c, "SendMsg", {uint32_t(broker), uint32_t(msg), 1, 0}), 0u);
    EXPECT_EQ(g_hooked_port, broker);
    EXPECT_EQ(g_hooked_msg, msg);
    EXPECT_EQ(os_call(&c, "GetMsg", {uint32_t(broker)}), 0u);  // consumed
    os_call(&c, "SendMsg", {uint32_t(client), uint32_t(msg), 1, 0});
    EXPECT_EQ(int(os_call(&c, "GetMsg", {uint32_t(client)})), msg);  // offered, not taken
    EXPECT_EQ(item_get(broker)->host, nullptr);
    EXPECT_EQ(rd32(item_ptr(broker) + 36), 0u);
}

TEST(Semaphores, NestedLocksByOneThread)
{
    kernel_boot();
    GuestContext c = guest_context();
    int sem = new_kernel_item(&c, 7, {});
    uint32_t s = item_ptr(sem);
    EXPECT_EQ(os_call(&c, "LockSemaphore", {uint32_t(sem), 0}), 1u);
    // Both pairs of names work on the same lock. Offset 40 holds the owning task and 44 the
    // nesting count, which reaches 2 here. Only the unlock that brings it back to 0 clears the
    // owner.
    EXPECT_EQ(os_call(&c, "LockItem", {uint32_t(sem), 1}), 1u);
    EXPECT_EQ(rd32(s + 40), 262u);
    EXPECT_EQ(rd32(s + 44), 2u);
    EXPECT_EQ(os_call(&c, "UnlockSemaphore", {uint32_t(sem)}), 0u);
    EXPECT_EQ(rd32(s + 40), 262u);
    EXPECT_EQ(os_call(&c, "UnlockItem", {uint32_t(sem)}), 0u);
    EXPECT_EQ(rd32(s + 40), 0u);
    EXPECT_EQ(os_call(&c, "UnlockItem", {uint32_t(sem)}), 0u);
    EXPECT_EQ(rd32(s + 44), 0u);  // not below 0
    wr32(s + 40, 999);            // held by another task
    // With a second argument of 0 a lock held elsewhere gives 0 at once instead of waiting. An
    // item that is no semaphore gives -1.
    EXPECT_EQ(os_call(&c, "LockSemaphore", {uint32_t(sem), 0}), 0u);
    EXPECT_EQ(os_call(&c, "LockSemaphore", {259, 0}), BAD);
    EXPECT_EQ(os_call(&c, "UnlockSemaphore", {259}), BAD);
}

// Trace checks of the port lists.

TEST(PortChecks, ACorruptFirstMessageEndsTheRunWith9)
{
    kernel_boot();
    g_trace = 1;
    GuestContext c = guest_context();
    int port = new_port(&c, "in");
    int msg = new_message(&c, 0);
    capture_stderr([&] { os_call(&c, "SendMsg", {uint32_t(port), uint32_t(msg), 0, 0}); });
    uint32_t p = item_ptr(port);
    uint32_t m = item_ptr(msg);
    // The message stays linked but no longer carries its own item number, so the check on the
    // first message of the port has something to find.
    wr32(m + NODE_ITEM, 0x4711);
    char line[160];
    // With one message queued, its two links point back into the port itself, at p + 64 and p +
    // 60, the ends of the list that starts at p + 40.
    snprintf(line, sizeof line,
             "[port] CORRUPT list: node %x item 4711 port %x (first=%x next=%x prev=%x)\n", m, p, m,
             p + 64, p + 60);
    // The call runs in a child process, so its exit with 9 does not end the test program.
    EXPECT_EXIT(os_call(&c, "GetMsg", {uint32_t(port)}), testing::ExitedWithCode(9), HasSubstr(line));
}

TEST(PortChecks, ABrokenLinkFoundAfterAPutEndsTheRunWith9)
{
    kernel_boot();
    g_trace = 1;
    GuestContext c = guest_context();
    int port = new_port(&c, "in");
    int a = new_message(&c, 0, 200);
    // The lower priority puts b behind a, which changes a's next link but leaves its damaged
    // previous link alone. A more urgent b would go in front and overwrite the damage before the
    // check.
    int b = new_message(&c, 0, 100);
    capture_stderr([&] { os_call(&c, "SendMsg", {uint32_t(port), uint32_t(a), 0, 0}); });
    uint32_t p = item_ptr(port);
    uint32_t m = item_ptr(a);
    wr32(m + NODE_PREV, 0x1230);
    char line[160];
    snprintf(line, sizeof line, "[port] BAD list after put: port %x node %x prev 1230 item %x\n", p,
             m, unsigned(a));
    EXPECT_EXIT(os_call(&c, "SendMsg", {uint32_t(port), uint32_t(b), 0, 0}),
                testing::ExitedWithCode(9), HasSubstr(line));
}

TEST(PortChecks, TraceLinesOfPutsAndWaits)
{
    kernel_boot();
    g_trace = 1;
    GuestContext c = guest_context();
    int port = new_port(&c, "in");
    int msg = new_message(&c, 0);
    std::string log = capture_stderr([&] {
        os_call(&c, "SendMsg", {uint32_t(port), uint32_t(msg), 0xaa, 0xbb});
        os_call(&c, "WaitPort", {uint32_t(port), 0});
    });
    char expected[200];
    // Item numbers, signal and data words are printed in hex. Flags 5 is small, 4, plus sent, 1.
    snprintf(expected, sizeof expected,
             "[port] put msg %x -> port %x (owner main sig 40)\n"
             "[port] main got msg %x (flags 5 d=aa/bb)\n",
             unsigned(msg), unsigned(port), unsigned(msg));
    EXPECT_EQ(log, expected);
}
