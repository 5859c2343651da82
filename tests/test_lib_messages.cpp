// Small-message requests between guest threads (a receiver above and below the sender, a parked
// request answered by a timed event, a reply that is there before the wait, a foreign message,
// a bad port) and the IO helpers against a fake device (check, wait and do IO).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/hle_kobj.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

using testing::HasSubstr;

namespace {

// Host code calls guest routines by address and puts host functions in as guest threads, so the
// strings left by step() show the order in which the threads ran. A request travels inside its
// message item: the send leaves the command at +44 and the argument at +48, and the reply leaves
// its result at +40 and its value at +44, over the command. The IO tests start reads on a fake
// device with a set delay on the virtual clock, so now_us() tells whether a helper waited. Every
// test boots its own guest image before it calls anything in it.
constexpr uint32_t RECEIVER = 0x3a0000;
constexpr uint32_t SENDER = 0x3a0100;
constexpr uint32_t BAD = 0xffffffff;

constexpr uint32_t SWI_SEND_SMALL = 0x10010;
constexpr uint32_t SWI_REPLY_SMALL = 0x10012;
constexpr uint32_t SWI_GET_MSG = 0x10013;

// Loads the arguments into r0 upwards, makes the system call and hands back r0. Registers beyond
// the list keep what the context last held, so a value that matters has to be passed even when it
// is 0.
uint32_t swi(GuestContext* c, uint32_t number, std::initializer_list<uint32_t> args)
{
    int i = 0;
    for (uint32_t a : args)
        c->r[i++] = a;
    rt_swi(c, number);
    return c->r[0];
}

// The receiver: makes its port, then answers each request with twice its argument, unless the
// test parks it.
int g_receiver_port;
// Looked at only after a request has been taken, so a test may set it while the receiver is
// already waiting on its port.
bool g_park;
int g_parked;
// The scheduler's dump from just before the latest answer, the moment at which a sender of higher
// priority is still waiting.
std::string g_dump;

void receiver(GuestContext* c)
{
    g_receiver_port = int(lib_call(c, f_1f4e8, {guest_string("receiver"), 0, 0}));
    for (;;) {
        int msg = int(lib_call(c, f_224, {uint32_t(g_receiver_port), 0}));
        uint32_t r = item_ptr(msg);
        step(strprintf("receiver got %u", rd32(r + 44)));
        if (g_park) {
            // Going back to the wait without a reply leaves the sender blocked; the kept item
            // number shows that the request did get here.
            g_parked = msg;
            continue;
        }
        // The dump must come before the reply: a waiting sender is made ready by it, and its
        // waiting state would be gone.
        g_dump = capture_stderr([] { sched_dump(); });
        // The argument is read from the item before the reply is made. For 21 the reply carries
        // result 0 and value 42.
        swi(c, SWI_REPLY_SMALL, {uint32_t(msg), 0, 2 * rd32(r + 48), 0});
        step("receiver answered");
    }
}

// A sender thread: its own reply port and small message, one request of command 7.
uint32_t g_sender_result;
// Taken from +44 of the message after the wait, where the reply's value has replaced the command
// 7.
uint32_t g_sender_answer;

void sender(GuestContext* c)
{
    int port = int(lib_call(c, f_1f4e8, {0, 10, 0}));
    int msg = int(lib_call(c, f_f98c, {uint32_t(port)}));
    swi(c, SWI_SEND_SMALL, {uint32_t(g_receiver_port), uint32_t(msg), 7, 21});
    step("sender sent");
    g_sender_result = lib_call(c, f_fa08, {uint32_t(msg), uint32_t(port)});
    g_sender_answer = rd32(item_ptr(msg) + 44);
    step("sender has its answer");
}

// Starts the receiver at the given priority and returns once its port exists. It also clears the
// shared flags, so a test that wants its request parked has to set g_park after this call.
void start_receiver(GuestContext* c, uint32_t pri)
{
    g_receiver_port = 0;
    g_park = false;
    g_parked = 0;
    g_dump.clear();
    new_thread(c, "receiver", int(pri), RECEIVER);
    // Sleeping gives up the processor, so even a receiver of priority 5 gets to run and reach its
    // wait.
    thr_sleep_us(10);  // the receiver makes its port and waits on it
    ASSERT_GT(g_receiver_port, 0);
}

TEST(LibSmallMessages, AHigherReceiverAnswersBeforeTheSendReturns)
{
    GuestImage img;
    lib_boot(img);
    install_functions_over({{RECEIVER, receiver}});
    // The spy is in place before the receiver starts, so the receiver's first wait is recorded
    // too; the clear just before the send drops it again.
    os_spy({"oldWaitPort"});
    GuestContext c = guest_context();
    start_receiver(&c, 150);
    int port = int(lib_call(&c, f_1f4e8, {0, 10, 0}));
    int msg = int(lib_call(&c, f_f98c, {uint32_t(port)}));
    uint64_t t0 = now_us();
    os_spy_clear();
    swi(&c, SWI_SEND_SMALL, {uint32_t(g_receiver_port), uint32_t(msg), 7, 21});
    step("main sent");
    // The reply is on the reply port before the wait: it is taken without waiting.
    EXPECT_EQ(lib_call(&c, f_fa08, {uint32_t(msg), uint32_t(port)}), 0u);
    // The virtual clock has not moved, so neither the send nor the wait let time pass.
    EXPECT_EQ(now_us(), t0);
    EXPECT_EQ(rd32(item_ptr(msg) + 44), 42u);
    EXPECT_EQ(rd32(item_ptr(msg) + 40), 0u);
    EXPECT_EQ(steps(), "receiver got 7 receiver answered main sent");
    ASSERT_EQ(os_spy_calls_of("oldWaitPort").size(), 2u);  // the receiver's next wait, main's
    // Index 0 is the receiver going back to its port after the answer, which happens inside the
    // send; index 1 is the wait made by the call under test.
    SpyCall wait = os_spy_calls_of("oldWaitPort")[1];
    EXPECT_EQ(wait.r[0], uint32_t(port));
    EXPECT_EQ(wait.r[1], 0u);
    EXPECT_EQ(wait.lr, 0x200238u);
    EXPECT_EQ(exclusivity_faults(), 0);
}

TEST(LibSmallMessages, ALowerReceiverAnswersWhileTheSenderWaits)
{
    GuestImage img;
    lib_boot(img);
    install_functions_over({{RECEIVER, receiver}, {SENDER, sender}});
    GuestContext c = guest_context();
    start_receiver(&c, 5);
    new_thread(&c, "sender", 50, SENDER);
    // Main steps aside for long enough that both threads run through the whole exchange.
    thr_sleep_us(1000);
    // With priorities 50 and 5 the send returns before the receiver has run. The reply then wakes
    // the sender at once, so its last step comes before the receiver's own "answered".
    EXPECT_EQ(steps(), "sender sent receiver got 7 sender has its answer receiver answered");
    EXPECT_EQ(g_sender_result, 0u);
    EXPECT_EQ(g_sender_answer, 42u);
    // While the receiver works, the sender waits in oldWaitPort, called from the stub.
    EXPECT_THAT(g_dump, testing::ContainsRegex("sender +pri=50 state=2 .* lr=200238 "));
    EXPECT_EQ(exclusivity_faults(), 0);
}

int g_event_msg;

// Runs as a timed event, not as a guest thread, so it makes its own context and calls the ReplyMsg
// handler directly. Result and both values are 0.
void answer_parked(void*)
{
    GuestContext c = guest_context();
    c.r[0] = uint32_t(g_event_msg);
    c.r[1] = 0;
    c.r[2] = 0;
    c.r[3] = 0;
    hle_find("ReplyMsg")(&c);
}

TEST(LibSmallMessages, AParkedRequestAnsweredLaterWakesTheSender)
{
    GuestImage img;
    lib_boot(img);
    install_functions_over({{RECEIVER, receiver}});
    GuestContext c = guest_context();
    start_receiver(&c, 5);
    // Set after start_receiver(), which clears it, and before the send, so that the very first
    // request is parked.
    g_park = true;
    int port = int(lib_call(&c, f_1f4e8, {0, 10, 0}));
    int msg = int(lib_call(&c, f_f98c, {uint32_t(port)}));
    swi(&c, SWI_SEND_SMALL, {uint32_t(g_receiver_port), uint32_t(msg), 3, 9});
    // The event callback finds its message through this global, so it is stored before the event
    // is added.
    g_event_msg = msg;
    ev_add(5000, answer_parked, nullptr);
    EXPECT_EQ(lib_call(&c, f_fa08, {uint32_t(msg), uint32_t(port)}), 0u);
    EXPECT_GE(now_us(), 5000u);
    // The receiver, at priority 5, took the request while main was waiting; the answer then came
    // from the event and not from the receiver.
    EXPECT_EQ(g_parked, msg);
    // The reply's 0 has replaced the command 3 that the send had put there.
    EXPECT_EQ(rd32(item_ptr(msg) + 44), 0u);
}

TEST(LibSmallMessages, AForeignMessageIsReportedAndTaken)
{
    GuestImage img;
    lib_boot(img);
    os_spy({"oldWaitPort", "kprintf", "GetSysErr", "__vfprintf"});
    GuestContext c = guest_context();
    int port = int(lib_call(&c, f_1f4e8, {0, 10, 0}));
    int mine = int(lib_call(&c, f_f98c, {uint32_t(port)}));
    int other = int(lib_call(&c, f_f98c, {uint32_t(port)}));
    // Both messages have this port as their reply port, but the second is sent straight to it. The
    // wait for the first therefore finds a message that is not the one it was given.
    swi(&c, SWI_SEND_SMALL, {uint32_t(port), uint32_t(other), 1, 2});
    os_spy_clear();
    EXPECT_EQ(lib_call(&c, f_fa08, {uint32_t(mine), uint32_t(port)}), BAD);
    EXPECT_EQ(os_spy_names(), "oldWaitPort kprintf GetSysErr __vfprintf");
    SpyCall report = os_spy_calls_of("kprintf").at(0);
    EXPECT_EQ(report.r[0], 0x20fa74u);
    // The second argument of the print tells this case from the bad port, which has the same
    // format string and the same result of -1.
    EXPECT_EQ(report.r[1], 0x20faa0u);
    EXPECT_EQ(os_spy_calls_of("GetSysErr").at(0).r[2], BAD);
    EXPECT_EQ(swi(&c, SWI_GET_MSG, {uint32_t(port)}), 0u) << "the foreign message is not put back";
    // The error path also has to give back the stack it used.
    EXPECT_EQ(c.r[SP], guest_context().r[SP]);
}

TEST(LibSmallMessages, ABadPortIsReportedWithItsError)
{
    GuestImage img;
    lib_boot(img);
    os_spy({"oldWaitPort", "kprintf", "GetSysErr", "__vfprintf"});
    GuestContext c = guest_context();
    int msg = int(lib_call(&c, f_f98c, {0}));
    // The message is a real item and only the port number is invalid, so the error can come only
    // from the port.
    EXPECT_EQ(lib_call(&c, f_fa08, {uint32_t(msg), 0xdead}), BAD);
    EXPECT_EQ(os_spy_names(), "oldWaitPort kprintf GetSysErr __vfprintf");
    SpyCall report = os_spy_calls_of("kprintf").at(0);
    EXPECT_EQ(report.r[0], 0x20fa74u);
    EXPECT_EQ(report.r[1], 0x20fa60u);
    SpyCall syserr = os_spy_calls_of("GetSysErr").at(0);
    EXPECT_EQ(syserr.r[0], gi_addr(img, "SysErrText"));
    EXPECT_EQ(syserr.r[1], 128u);
    EXPECT_EQ(syserr.r[2], BAD);
    SpyCall print = os_spy_calls_of("__vfprintf").at(0);
    EXPECT_EQ(print.r[1], 0x21f3f4u);
    // The third argument of __vfprintf points at the argument list, whose first word is the buffer
    // that GetSysErr was given to fill.
    EXPECT_EQ(rd32(print.r[2]), gi_addr(img, "SysErrText"));
    EXPECT_EQ(std::string(gstr(gi_addr(img, "SysErrText"))), "3DO error -1");
}

TEST(LibSmallMessages, AFailedWaitGivesItsOwnError)
{
    GuestImage img;
    lib_boot(img);
    os_spy({"oldWaitPort", "GetSysErr", "__vfprintf"});
    // The answer is -11, unlike the -1 of the cases above, so the test can tell a passed-on error
    // from a fixed one.
    os_spy_answer("oldWaitPort", 0xfffffff5);
    GuestContext c = guest_context();
    EXPECT_EQ(lib_call(&c, f_fa08, {0x1234, 0x5678}), 0xfffffff5u);
    EXPECT_EQ(os_spy_calls_of("GetSysErr").at(0).r[2], 0xfffffff5u);
}

// IO helpers against the fake device.

struct IoRig {
    GuestImage img;
    FakeDevice* dev;
    int device;
    GuestContext c;
};

// Boots the image and sets up the fake device, with the given microseconds between the start of a
// request and its completion. The request list is emptied so that a test can count from zero.
void io_rig(IoRig* rig, uint64_t delay)
{
    lib_boot(rig->img);
    rig->dev = fake_device_install();
    rig->dev->delay_us = delay;
    rig->dev->requests.clear();
    rig->device = item_new(15, 0, "disk");
    rig->c = guest_context();
}

// An IOInfo block on the guest heap: a read of len bytes into a new buffer.
uint32_t read_info(uint32_t len)
{
    uint32_t info = g_alloc(32, 8);
    mem_fill(info, 0, 32);
    // Byte 0 is the command, here 1 for a read; the buffer address goes to +24 and its length to
    // +28.
    wr8(info, 1);
    wr32(info + 24, g_alloc(len, 8));
    wr32(info + 28, len);
    return info;
}

TEST(LibIo, CheckAndWaitWithoutAReplyPort)
{
    IoRig rig;
    io_rig(&rig, 3000);
    os_spy({"WaitSignal", "oldWaitPort"});
    int ior = int(lib_call(&rig.c, f_1d390, {uint32_t(rig.device), 0}));
    ASSERT_GT(ior, 0);
    // Done at creation: no wait.
    EXPECT_EQ(lib_call(&rig.c, f_1f7a4, {uint32_t(ior)}), 1u);
    EXPECT_EQ(lib_call(&rig.c, f_1f7c8, {uint32_t(ior)}), 0u);
    EXPECT_EQ(os_spy_names(), "");
    // Started: not done until the device completes, the wait takes signal 8.
    swi(&rig.c, 0x10018, {uint32_t(ior), read_info(64)});
    EXPECT_EQ(lib_call(&rig.c, f_1f7a4, {uint32_t(ior)}), 0u);
    // This wait is what moves the clock from 0 to the 3000 at which the device completes.
    EXPECT_EQ(lib_call(&rig.c, f_1f7c8, {uint32_t(ior)}), 0u);
    EXPECT_EQ(now_us(), 3000u);
    EXPECT_EQ(os_spy_names(), "WaitSignal");
    EXPECT_EQ(os_spy_calls()[0].r[0], 8u);
    EXPECT_EQ(lib_call(&rig.c, f_1f7a4, {uint32_t(ior)}), 1u);
    EXPECT_EQ(rig.c.r[SP], guest_context().r[SP]);
}

TEST(LibIo, WaitWithAReplyPortGivesMinusOneAtOnce)
{
    IoRig rig;
    io_rig(&rig, 2000);
    os_spy({"WaitSignal", "oldWaitPort"});
    int port = int(lib_call(&rig.c, f_1f4e8, {0, 1, 0}));
    int ior = int(lib_call(&rig.c, f_1d390, {uint32_t(rig.device), uint32_t(port)}));
    swi(&rig.c, 0x10018, {uint32_t(ior), read_info(16)});
    EXPECT_EQ(lib_call(&rig.c, f_1f7c8, {uint32_t(ior)}), BAD);
    // A second routine that is given the same request refuses it in the same way, with the clock
    // still at 0.
    EXPECT_EQ(lib_call(&rig.c, f_1d6a0, {uint32_t(ior)}), BAD);
    EXPECT_EQ(now_us(), 0u);
    EXPECT_EQ(os_spy_names(), "") << "nothing is waited for";
    // The completion still arrives on the reply port.
    int msg = int(lib_call(&rig.c, f_224, {uint32_t(port), 0}));
    EXPECT_EQ(now_us(), 2000u);
    // The completion message carries the number of the finished request at +44, so one port can
    // serve several requests.
    EXPECT_EQ(rd32(item_ptr(msg) + 44), uint32_t(ior));
}

TEST(LibIo, AQuickRequestAndInvalidRequests)
{
    IoRig rig;
    io_rig(&rig, 1000);
    os_spy({"WaitSignal"});
    int ior = int(lib_call(&rig.c, f_1d390, {uint32_t(rig.device), 0}));
    swi(&rig.c, 0x10018, {uint32_t(ior), read_info(16)});
    uint32_t r = item_ptr(ior);
    // With this bit set the wait returns 0 while the device, due at 1000, has not completed; the
    // clock staying at 0 shows it.
    wr32(r + 88, rd32(r + 88) | 2);  // answered at once
    EXPECT_EQ(lib_call(&rig.c, f_1f7c8, {uint32_t(ior)}), 0u);
    EXPECT_EQ(now_us(), 0u);
    // An invalid or deleted request: -1 at once rather than waiting for signal 8 for ever.
    EXPECT_EQ(lib_call(&rig.c, f_1f7c8, {0xdead}), BAD);
    int gone = int(lib_call(&rig.c, f_1d390, {uint32_t(rig.device), 0}));
    swi(&rig.c, 0x10003, {uint32_t(gone)});
    EXPECT_EQ(lib_call(&rig.c, f_1f7c8, {uint32_t(gone)}), BAD);
    EXPECT_EQ(os_spy_names(), "");
    EXPECT_EQ(now_us(), 0u);
}

TEST(LibIo, DoIOMarksTheInfoAndWaits)
{
    IoRig rig;
    io_rig(&rig, 1500);
    os_spy({"SendIO", "WaitSignal"});
    int ior = int(lib_call(&rig.c, f_1d390, {uint32_t(rig.device), 0}));
    uint32_t info = read_info(32);
    // A flag is already set, to show that bit 1 is added to the byte (0x40 becomes 0x42) and does
    // not replace it.
    wr8(info + 1, 0x40);
    EXPECT_EQ(lib_call(&rig.c, f_1f848, {uint32_t(ior), info}), 0u);
    EXPECT_EQ(now_us(), 1500u);
    EXPECT_EQ(rd8(info + 1), 0x42u);  // bit 1 set in the caller's block
    EXPECT_EQ(os_spy_names(), "SendIO WaitSignal");
    SpyCall send = os_spy_calls_of("SendIO").at(0);
    EXPECT_EQ(send.r[0], uint32_t(ior));
    EXPECT_EQ(send.r[1], info);
    // The first word of the block as SendIO saw it: command 1, flags 0x42, then two zero bytes.
    // The mark is there before the send, not after it.
    EXPECT_EQ(send.ioinfo.at(0), 0x01420000u);
    ASSERT_EQ(rig.dev->requests.size(), 1u);
    EXPECT_EQ(rig.dev->requests[0].command, 1u);
    // The last of the 32 bytes was filled, so the whole read was done by the time the call
    // returned.
    EXPECT_EQ(rd8(rd32(info + 24) + 31), rig.dev->fill);
}

TEST(LibIo, DoIOGivesSendIOsFailure)
{
    IoRig rig;
    io_rig(&rig, 1500);
    os_spy({"SendIO", "WaitSignal"});
    EXPECT_EQ(lib_call(&rig.c, f_1f848, {0xdead, read_info(8)}), BAD);
    // No WaitSignal follows a failed send: nothing was started, so no completion would ever end
    // the wait.
    EXPECT_EQ(os_spy_names(), "SendIO");
    EXPECT_EQ(now_us(), 0u);
}

}  // namespace
