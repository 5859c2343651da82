// IO requests against a fake device: start, completion by reply message or by signal 8, the
// waits, the request without a device layer, and a whole guest run from thread creation through
// messages and IO to ExitTask.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/hle_kobj.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"

using testing::HasSubstr;

// Tests here boot the kernel, build a request with new_request, describe the transfer with io_info
// and drive it by OS call name, then check the request record, the fake device's log and the
// clock. The device finishes a request a set delay after it is sent, on a simulated clock, so
// now_us can be compared exactly. The last test instead runs two guest functions as threads that
// meet through a signal, ports and one message, in a child process because ExitTask exits.
constexpr uint32_t BAD = 0xffffffff;
constexpr uint32_t WORKER = 0x300000;
constexpr uint32_t MAIN = 0x300100;

// Request record fields the tests look at.
constexpr uint32_t IO_COMMAND = 52;
// SendIO copies the 32-byte info block to IO_COMMAND, so its buffer at 24 lands at 52 + 24 = 76
// and its length at 28 lands at 80.
constexpr uint32_t IO_RECV_BUF = 76;
constexpr uint32_t IO_RECV_LEN = 80;
constexpr uint32_t IO_ACTUAL = 84;
constexpr uint32_t IO_FLAGS = 88;
constexpr uint32_t IO_ERROR = 92;
// Holds an item number, not an address: it is compared directly with what GetMsg returns.
constexpr uint32_t IO_REPLY_MSG = 104;

// An IOInfo block: command, receive buffer and length.
static uint32_t io_info(uint32_t command, uint32_t buffer, uint32_t length)
{
    uint32_t info = g_alloc(32, 8);
    wr8(info, command);
    wr32(info + 24, buffer);
    wr32(info + 28, length);
    return info;
}

// Type 14 is the IO request; tag 10 names the reply port and tag 11 the device. A reply port of 0
// makes completion raise signal 8 in the creator instead of posting a message.
static int new_request(GuestContext* c, int device, int reply_port)
{
    return new_kernel_item(c, 14, {{10, uint32_t(reply_port)}, {11, uint32_t(device)}});
}

TEST(Io, CompletionPostsTheReplyMessage)
{
    kernel_boot();
    FakeDevice* dev = fake_device_install();
    dev->delay_us = 2000;
    GuestContext c = guest_context();
    int device = item_new(15, 0, "disk");
    int replies = new_port(&c, "replies");
    int ior = new_request(&c, device, replies);
    uint32_t r = item_ptr(ior);
    uint32_t buffer = g_alloc(128, 8);
    uint32_t info = io_info(1, buffer, 100);
    wr32(info + 12, 0x77);  // offset
    EXPECT_EQ(os_call(&c, "SendIO", {uint32_t(ior), info}), 0u);
    EXPECT_EQ(os_call(&c, "externalCheckIO", {uint32_t(ior)}), 0u);
    ASSERT_EQ(dev->requests.size(), 1u);
    EXPECT_EQ(dev->requests[0].ior, ior);
    EXPECT_EQ(dev->requests[0].device, device);
    EXPECT_EQ(dev->requests[0].command, 1u);
    for (uint32_t off = 0; off < 32; off += 4)
        EXPECT_EQ(rd32(r + IO_COMMAND + off), rd32(info + off)) << off;

    thr_sleep_us(5000);  // the completion runs meanwhile
    EXPECT_EQ(os_call(&c, "externalCheckIO", {uint32_t(ior)}), 1u);
    EXPECT_EQ(rd32(r + IO_ACTUAL), 100u);
    EXPECT_EQ(rd32(r + IO_ERROR), 0u);
    EXPECT_EQ(rd8(buffer + 99), 0x5au);
    uint32_t port_signal = rd32(item_ptr(replies) + 36);
    // Posting the message also raised the port's own signal, which stays in received because
    // nothing has waited for it.
    EXPECT_EQ(g_cur->received & port_signal, port_signal);
    int msg = int(os_call(&c, "GetMsg", {uint32_t(replies)}));
    EXPECT_EQ(uint32_t(msg), rd32(r + IO_REPLY_MSG));
    EXPECT_EQ(rd32(item_ptr(msg) + 44), uint32_t(ior));
    EXPECT_EQ(rd32(item_ptr(msg) + 48), 0u);
    // Signal 8 is the other way to report completion and must stay clear when a reply port is set.
    EXPECT_EQ(g_cur->received & 8, 0u);
}

TEST(Io, CompletionWithoutAReplyPortSignalsTheCreator)
{
    kernel_boot();
    fake_device_install()->delay_us = 1500;
    GuestContext c = guest_context();
    int ior = new_request(&c, item_new(15, 0, "disk"), 0);
    os_call(&c, "SendIO", {uint32_t(ior), io_info(1, g_alloc(16, 8), 16)});
    EXPECT_EQ(os_call(&c, "WaitSignal", {8}), 8u);
    EXPECT_EQ(now_us(), 1500u);
    EXPECT_EQ(os_call(&c, "WaitIO", {uint32_t(ior)}), 0u);  // done: no waiting
    EXPECT_EQ(now_us(), 1500u);
}

TEST(Io, DoIOWaitsWhileAnotherThreadRuns)
{
    kernel_boot();
    FakeDevice* dev = fake_device_install();
    dev->delay_us = 3000;
    dev->error = 0xffffff01;
    install_functions({{WORKER, [](GuestContext* c) {
                            step("worker");
                            // Signals are no completion: the IO wait goes on.
                            os_call(c, "SendSignal", {262, 0xffff});
                        }}});
    GuestContext c = guest_context();
    int ior = new_request(&c, item_new(15, 0, "disk"), 0);
    // At priority 10 against main's 100 the worker gets its turn only when DoIO blocks, which
    // fixes the order of the steps.
    new_thread(&c, "worker", 10, WORKER);
    step("main before");
    EXPECT_EQ(os_call(&c, "DoIO", {uint32_t(ior), io_info(2, g_alloc(8, 8), 8)}), 0xffffff01u);
    step("main after");
    // The worker's signals arrive before this time and include signal 8, so a wait that ended on
    // signals would come back early.
    EXPECT_EQ(now_us(), 3000u);
    EXPECT_EQ(steps(), "main before worker main after");
    EXPECT_EQ(exclusivity_faults(), 0);
    EXPECT_EQ(g_cur->wait_id, 0);
}

// AbortIO does not cancel here: the request still finishes without error and fills all 16 bytes,
// so the buffer must stay valid until WaitIO returns.
TEST(Io, AbortIOLetsTheRequestComplete)
{
    kernel_boot();
    fake_device_install();
    GuestContext c = guest_context();
    int ior = new_request(&c, item_new(15, 0, "disk"), 0);
    uint32_t buffer = g_alloc(16, 8);
    os_call(&c, "SendIO", {uint32_t(ior), io_info(1, buffer, 16)});
    EXPECT_EQ(os_call(&c, "AbortIO", {uint32_t(ior)}), 0u);
    EXPECT_EQ(os_call(&c, "WaitIO", {uint32_t(ior)}), 0u);
    EXPECT_EQ(rd32(item_ptr(ior) + IO_ACTUAL), 16u);
    EXPECT_EQ(rd8(buffer + 15), 0x5au);
}

// A null info pointer skips the copy, so the command, buffer and length written into the record
// beforehand are what the request uses.
TEST(Io, SendIOWithoutInfoUsesTheRecordAsItStands)
{
    kernel_boot();
    FakeDevice* dev = fake_device_install();
    GuestContext c = guest_context();
    int ior = new_request(&c, item_new(15, 0, "disk"), 0);
    uint32_t r = item_ptr(ior);
    wr8(r + IO_COMMAND, 9);
    wr32(r + IO_RECV_BUF, g_alloc(8, 8));
    wr32(r + IO_RECV_LEN, 8);
    wr32(r + IO_ERROR, 0x55);
    os_call(&c, "SendIO", {uint32_t(ior), 0});
    EXPECT_EQ(dev->requests.at(0).command, 9u);
    EXPECT_EQ(rd32(r + IO_ERROR), 0u);  // cleared at the start
    EXPECT_EQ(rd32(r + IO_FLAGS) & 1, 0u);
}

TEST(Io, AReplyMessageNobodyTookIsRequeuedNotDoubled)
{
    kernel_boot();
    g_trace = 1;  // the port-list checks run on every put
    fake_device_install();
    GuestContext c = guest_context();
    int replies = new_port(&c, "replies");
    int ior = new_request(&c, item_new(15, 0, "disk"), replies);
    uint32_t info = io_info(1, g_alloc(8, 8), 8);
    capture_stderr([&] {
        // The second round completes while the message from the first is still queued. The request
        // has one reply message, so linking it in twice would corrupt the port's list.
        for (int round = 0; round < 2; round++) {
            os_call(&c, "SendIO", {uint32_t(ior), info});
            os_call(&c, "WaitIO", {uint32_t(ior)});
        }
    });
    EXPECT_EQ(os_call(&c, "GetMsg", {uint32_t(replies)}), rd32(item_ptr(ior) + IO_REPLY_MSG));
    EXPECT_EQ(os_call(&c, "GetMsg", {uint32_t(replies)}), 0u);
}

TEST(Io, WithoutADeviceLayerRequestsFail)
{
    kernel_boot();
    g_dev_send = nullptr;
    GuestContext c = guest_context();
    int ior = new_request(&c, item_new(15, 0, "disk"), 0);
    std::string log = capture_stderr([&] {
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(os_call(&c, "DoIO", {uint32_t(ior), io_info(1, 0, 0)}), BAD);
            EXPECT_EQ(rd32(item_ptr(ior) + IO_FLAGS) & 1, 1u);
        }
    });
    EXPECT_EQ(log, "[kobj] no device layer: IO requests fail with error -1\n");
    EXPECT_EQ(now_us(), 0u);
}

TEST(Io, InvalidRequests)
{
    kernel_boot();
    fake_device_install();
    GuestContext c = guest_context();
    int port = new_port(&c, "not a request");
    // Two kinds of bad number: a valid item of the wrong type, and 258, which is not 256 plus a
    // multiple of 3.
    for (const char* call : {"SendIO", "DoIO", "WaitIO", "externalCheckIO"}) {
        EXPECT_EQ(os_call(&c, call, {uint32_t(port), 0}), BAD) << call;
        EXPECT_EQ(os_call(&c, call, {258, 0}), BAD) << call;
    }
    EXPECT_EQ(os_call(&c, "CompleteIO", {258}), 0u);
    std::vector<uint8_t> before(128), after(128);
    mem_read(before.data(), item_ptr(port), 128);
    io_complete(port, 0, 0);  // not a request: ignored
    mem_read(after.data(), item_ptr(port), 128);
    EXPECT_EQ(after, before);
}

// A whole guest run: the main thread starts a worker, which makes its port and signals that it
// is ready; main sends it a command, the worker reads a block from the device, replies with a
// checksum, and main ends the run with ExitTask. Every OS call goes through its SWI or vector.

constexpr uint32_t SIG_READY = 0x10000;

// Puts the arguments in r0 upward, traps with the given number and returns r0. Registers beyond
// the arguments keep their old values, so a zero argument has to be passed explicitly.
static uint32_t swi(GuestContext* c, uint32_t number, std::initializer_list<uint32_t> args)
{
    int i = 0;
    for (uint32_t a : args)
        c->r[i++] = a;
    rt_swi(c, number);
    return c->r[0];
}

static void worker(GuestContext* c)
{
    int port = int(swi(c, 0x10000, {0x10a, guest_tags({{1, guest_string("worker in")}}), 0}));
    // The ready signal goes to the task named by the folio's current-task word, so the run relies
    // on that word still giving the main task while the worker executes.
    uint32_t main_task = rd32(rd32(KERNEL_BASE + KERNEL_CURRENT_TASK) + NODE_ITEM);
    step("worker ready");
    swi(c, 0x10002, {main_task, SIG_READY});
    int msg = int(swi(c, 0x10028, {uint32_t(port), 0}));
    uint32_t command = rd32(item_ptr(msg) + 44);
    uint32_t buffer = rd32(item_ptr(msg) + 48);
    step(strprintf("worker got %u", command));
    // The item was created as "disk": this lookup ignores case.
    int disk = int(swi(c, 0x10004, {0x10f, guest_tags({{1, guest_string("DISK")}})}));
    int ior = int(swi(c, 0x10000, {0x10e, guest_tags({{11, uint32_t(disk)}}), 0}));
    uint32_t error = swi(c, 0x10025, {uint32_t(ior), io_info(1, buffer, 64)});
    // 64 bytes of 0x5a add up to 64 * 90 = 5760, the number main reports.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 64; i++)
        sum += rd8(buffer + i);
    step("worker read");
    // The reply wakes main, whose priority is higher, and main prints the steps and exits before
    // this thread runs again; "worker done" is therefore absent from the expected text.
    swi(c, 0x10012, {uint32_t(msg), error == 0 ? sum : error, 0, 0});
    step("worker done");
}

static void guest_main(GuestContext* c)
{
    uint32_t stack = gm_alloc(0x2000, 0);
    int replies = int(swi(c, 0x10000, {0x10a, guest_tags({{1, guest_string("main replies")}}), 0}));
    // Tag 10 is the entry point here, though it is the reply port for messages and requests; tag
    // 15 takes the top of the stack, not its base.
    swi(c, 0x10000,
        {0x105,
         guest_tags({{1, guest_string("worker")}, {2, 50}, {10, WORKER}, {12, 0x2000}, {15, stack + 0x2000}}),
         0});
    // Without this wait the lookup below would run before the lower-priority worker had made its
    // port.
    swi(c, 0x10001, {SIG_READY});
    int port = int(swi(c, 0x10004, {0x10a, guest_tags({{1, guest_string("worker in")}})}));
    int msg = int(swi(c, 0x10000, {0x109, guest_tags({{10, uint32_t(replies)}, {11, 0}}), 0}));
    uint32_t buffer = g_alloc(64, 8);
    step("main sends");
    swi(c, 0x10010, {uint32_t(port), uint32_t(msg), 7, buffer});
    int answer = int(swi(c, 0x10028, {uint32_t(replies), 0}));
    step(strprintf("main got %u at %llu", rd32(item_ptr(answer) + 40), (unsigned long long)now_us()));
    fprintf(stderr, "steps: %s; faults %d\n", steps().c_str(), exclusivity_faults());
    c->r[0] = 0;
    rt_call(c, rd32(KERNEL_BASE - 4 * 37));  // ExitTask
    step("after ExitTask");
}

TEST(KernelRun, ThreadsMessagesAndIoRunToExitTask)
{
    kernel_boot();
    fake_device_install()->delay_us = 700;
    item_new(15, 0, "disk");
    install_functions({{WORKER, worker}, {MAIN, guest_main}});
    EXPECT_EXIT(run_main(MAIN), testing::ExitedWithCode(0),
                HasSubstr("steps: worker ready main sends worker got 7 worker read "
                          "main got 5760 at 700; faults 0\nExitTask(0)\n"));
}
