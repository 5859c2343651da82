// The scheduler: hand-over by priority, yields, signals, timed events on the virtual clock,
// threads that end, the deadlock report and the thread table's limit. Each test is one threaded
// scenario in a process of its own; test guest functions log their steps, and every step also
// checks that no other guest thread runs at the same moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/os.h"
#include "runtime/hle.h"
#include "runtime/hle_kobj.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"

using testing::HasSubstr;

constexpr int MAIN_TASK_ITEM = 262;
constexpr uint32_t MAIN_WAKE = 0x100;  // the signal that ends a scenario's wait in main

constexpr uint32_t A = 0x300000;
constexpr uint32_t B = 0x300010;
constexpr uint32_t H = 0x300020;
constexpr uint32_t T = 0x300030;

static int g_task_a, g_task_b, g_task_h, g_task_t;

static uint32_t send_signal(GuestContext* c, int task, uint32_t bits)
{
    return os_call(c, "SendSignal", {uint32_t(task), bits});
}

static uint32_t wait_signal(GuestContext* c, uint32_t bits)
{
    return os_call(c, "WaitSignal", {bits});
}

static void yield(GuestContext* c)
{
    os_call(c, "Yield", {});
}

static GuestThread* thread_of(int task)
{
    return static_cast<GuestThread*>(item_get(task)->host);
}

static void wake_main(GuestContext* c)
{
    send_signal(c, MAIN_TASK_ITEM, MAIN_WAKE);
}

TEST(Scheduler, TiesGoToTheThreadCreatedFirst)
{
    kernel_boot();
    install_functions({
        {A, [](GuestContext*) { step("A"); }},
        {B, [](GuestContext* c) { step("B"); wake_main(c); }},
    });
    GuestContext m = guest_context();
    new_thread(&m, "a", 10, A);
    new_thread(&m, "b", 10, B);
    EXPECT_EQ(steps(), "");  // a created thread waits for a hand-over
    wait_signal(&m, MAIN_WAKE);
    EXPECT_EQ(steps(), "A B");
    EXPECT_EQ(exclusivity_faults(), 0);
}

TEST(Scheduler, YieldsAlternateBetweenEqualPriorities)
{
    kernel_boot();
    install_functions({
        {A, [](GuestContext* c) {
             for (int i = 0; i < 3; i++) {
                 step(strprintf("A%d", i));
                 yield(c);
             }
         }},
        {B, [](GuestContext* c) {
             for (int i = 0; i < 3; i++) {
                 step(strprintf("B%d", i));
                 yield(c);
             }
             wake_main(c);
         }},
    });
    GuestContext m = guest_context();
    new_thread(&m, "a", 10, A);
    new_thread(&m, "b", 10, B);
    wait_signal(&m, MAIN_WAKE);
    EXPECT_EQ(steps(), "A0 B0 A1 B1 A2 B2");
    EXPECT_EQ(exclusivity_faults(), 0);
}

TEST(Scheduler, YieldPastOnlyLowerPrioritiesKeepsTheCaller)
{
    kernel_boot();
    install_functions({{A, [](GuestContext* c) { step("A"); wake_main(c); }}});
    GuestContext m = guest_context();
    new_thread(&m, "a", 10, A);
    step("m1");
    m.r[0] = 0x1234;
    yield(&m);
    EXPECT_EQ(m.r[0], 0x1234u);  // Yield keeps r0
    step("m2");
    wait_signal(&m, MAIN_WAKE);
    EXPECT_EQ(steps(), "m1 m2 A");
}

TEST(Scheduler, SignalToAHigherPriorityHandsOverBeforeItReturns)
{
    kernel_boot();
    install_functions({{H, [](GuestContext* c) {
                            step("H waits");
                            EXPECT_EQ(wait_signal(c, 0x200), 0x200u);
                            step("H got");
                        }}});
    GuestContext m = guest_context();
    g_task_h = new_thread(&m, "h", 150, H);
    step("m0");
    yield(&m);  // a yield passes to higher priorities too
    step("m1");
    EXPECT_EQ(send_signal(&m, g_task_h, 0x200), 0u);
    step("m2");
    EXPECT_EQ(steps(), "m0 H waits m1 H got m2");
    EXPECT_EQ(thread_of(g_task_h)->state, THR_ENDED);
    EXPECT_EQ(exclusivity_faults(), 0);
}

TEST(Scheduler, SignalToAnEqualPriorityDoesNotHandOver)
{
    kernel_boot();
    install_functions({{B, [](GuestContext* c) {
                            step("B waits");
                            wait_signal(c, 0x200);
                            step("B got");
                            wake_main(c);
                        }}});
    GuestContext m = guest_context();
    g_task_b = new_thread(&m, "b", 100, B);
    yield(&m);
    send_signal(&m, g_task_b, 0x200);
    step("m after");
    wait_signal(&m, MAIN_WAKE);
    EXPECT_EQ(steps(), "B waits m after B got");
}

TEST(Scheduler, AnUnawaitedBitStaysForALaterWait)
{
    kernel_boot();
    install_functions({{H, [](GuestContext* c) {
                            step("H");
                            step(strprintf("got %x", wait_signal(c, 0x200)));
                            step(strprintf("then %x", wait_signal(c, 0x400)));
                        }}});
    GuestContext m = guest_context();
    g_task_h = new_thread(&m, "h", 150, H);
    yield(&m);
    send_signal(&m, g_task_h, 0x400);  // not awaited: h stays waiting
    EXPECT_EQ(thread_of(g_task_h)->state, THR_WAITING);
    EXPECT_EQ(thread_of(g_task_h)->received, 0x400u);
    step("m");
    send_signal(&m, g_task_h, 0x200);
    step("m end");
    EXPECT_EQ(steps(), "H m got 200 then 400 m end");
    EXPECT_EQ(thread_of(g_task_h)->received, 0u);
}

static std::vector<std::string> g_fired;

TEST(Scheduler, EventsDueAtTheSameTimeRunInTheOrderAdded)
{
    kernel_boot();
    auto fire = [](void* name) { g_fired.push_back(static_cast<const char*>(name)); };
    ev_add(500, fire, const_cast<char*>("a"));
    ev_add(500, fire, const_cast<char*>("b"));
    ev_add(100, fire, const_cast<char*>("c"));
    ev_add(500, fire, const_cast<char*>("d"));
    ev_add(500, [](void*) { thr_signal(g_all[0], MAIN_WAKE); }, nullptr);
    GuestContext m = guest_context();
    wait_signal(&m, MAIN_WAKE);  // nothing else runs: the clock jumps from event to event
    EXPECT_EQ(g_fired, (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_EQ(now_us(), 500u);
    EXPECT_EQ(pump_events(), 0);
}

// The sleeps last far beyond the test's time limit, and nothing else is queued: a scheduler that
// slept for real would never finish.
TEST(Scheduler, SleepsEndInDueOrderOnTheVirtualClock)
{
    kernel_boot();
    sched_drop_events();
    install_functions({
        {A, [](GuestContext* c) {
             thr_sleep_us(3000000000);
             step(strprintf("A@%llu", (unsigned long long)now_us()));
             wake_main(c);
         }},
        {B, [](GuestContext*) {
             thr_sleep_us(1000000000);
             step(strprintf("B@%llu", (unsigned long long)now_us()));
         }},
    });
    GuestContext m = guest_context();
    new_thread(&m, "a", 10, A);
    new_thread(&m, "b", 10, B);
    wait_signal(&m, MAIN_WAKE);
    EXPECT_EQ(steps(), "B@1000000000 A@3000000000");
}

// A thread whose OS calls never wait (a loop retrying a call that answers an error) still lets
// due timed events in at each call, and a thread of higher priority that they ready takes over
// before the call goes on; without that, such a loop would starve every clock and timer.
TEST(Scheduler, OsCallsThatNeverWaitStillLetDueEventsAndHigherPrioritiesIn)
{
    kernel_boot();
    install_functions({{H, [](GuestContext* c) {
                            EXPECT_EQ(wait_signal(c, 0x200), 0x200u);
                            step("H");
                        }}});
    GuestContext m = guest_context();
    g_task_h = new_thread(&m, "h", 150, H);
    ev_add(0, [](void*) {
        step("E");
        thr_signal(thread_of(g_task_h), 0x200);
    }, nullptr);
    // ReadHardwareRandomNumber through the call path the game takes: it never waits.
    for (int i = 1; i <= 3; i++) {
        rt_swi(&m, 0x10011);
        step(strprintf("m%d", i));
    }
    EXPECT_EQ(steps(), "E H m1 m2 m3");
    EXPECT_EQ(thread_of(g_task_h)->state, THR_ENDED);
    EXPECT_EQ(exclusivity_faults(), 0);
}

TEST(Scheduler, ATaskThatDeletesItselfNeverRunsAgain)
{
    kernel_boot();
    install_functions({{T, [](GuestContext* c) {
                            step("T");
                            os_call(c, "DeleteItem", {uint32_t(g_task_t)});
                            step("T after delete");
                        }}});
    GuestContext m = guest_context();
    g_task_t = new_thread(&m, "t", 100, T);
    GuestThread* t = thread_of(g_task_t);
    yield(&m);
    step("m");
    yield(&m);
    yield(&m);
    EXPECT_EQ(steps(), "T m");
    EXPECT_EQ(t->state, THR_ENDED);
    EXPECT_EQ(item_get(g_task_t), nullptr);
    EXPECT_EQ(exclusivity_faults(), 0);
}

// The thread that hands over stalls right after waking the new one, which ends it at once.
static std::atomic<bool> g_stall_next_handover;

TEST(Scheduler, AThreadEndedByTheOneItWokeStaysStopped)
{
    kernel_boot();
    g_handover_probe = [] {
        if (g_stall_next_handover.exchange(false))
            os_sleep_ms(50);
    };
    install_functions({
        {A, [](GuestContext* c) {
             step("A");
             g_task_b = new_thread(c, "b", 50, B);
             g_stall_next_handover = true;
             send_signal(c, g_task_b, 0x10);  // b outranks a: a hands over here
             step("A after");
         }},
        {B, [](GuestContext* c) {
             step("B");
             os_call(c, "DeleteItem", {uint32_t(g_task_a)});
             wake_main(c);
         }},
    });
    GuestContext m = guest_context();
    g_task_a = new_thread(&m, "a", 10, A);
    GuestThread* a = thread_of(g_task_a);
    wait_signal(&m, MAIN_WAKE);
    os_sleep_ms(150);  // time for a stray host thread to show itself
    EXPECT_EQ(steps(), "A B");
    EXPECT_EQ(a->state, THR_ENDED);
    EXPECT_EQ(exclusivity_faults(), 0);
}

TEST(Scheduler, AnEventThatOutranksAnEndingThreadDoesNotRestartIt)
{
    kernel_boot();
    install_functions({
        {T, [](GuestContext*) {
             step("T");
             // Due at once: it runs in the pump of T's last scheduling step.
             ev_add(0, [](void*) { thr_signal(thread_of(g_task_h), 0x200); }, nullptr);
         }},
        {H, [](GuestContext* c) {
             wait_signal(c, 0x200);
             step("H");
             wake_main(c);
         }},
    });
    GuestContext m = guest_context();
    g_task_h = new_thread(&m, "h", 50, H);
    g_task_t = new_thread(&m, "t", 10, T);
    wait_signal(&m, MAIN_WAKE);
    EXPECT_EQ(steps(), "T H");
    EXPECT_EQ(thread_of(g_task_t)->state, THR_ENDED);
    yield(&m);
    EXPECT_EQ(exclusivity_faults(), 0);
}

TEST(Scheduler, AYieldWhosePickEndedMeanwhileDoesNotRunIt)
{
    kernel_boot();
    install_functions({
        {A, [](GuestContext* c) {
             step("A1");
             yield(c);
             // Due at once: the next yield picks b, then its pump wakes h, which ends b.
             ev_add(0, [](void*) { thr_signal(thread_of(g_task_h), 0x200); }, nullptr);
             yield(c);
             step("A2");
             wake_main(c);
         }},
        {B, [](GuestContext* c) {
             step("B1");
             yield(c);
             step("B2");
         }},
        {H, [](GuestContext* c) {
             wait_signal(c, 0x200);
             step("H");
             os_call(c, "DeleteItem", {uint32_t(g_task_b)});
         }},
    });
    GuestContext m = guest_context();
    g_task_h = new_thread(&m, "h", 50, H);
    g_task_a = new_thread(&m, "a", 10, A);
    g_task_b = new_thread(&m, "b", 10, B);
    wait_signal(&m, MAIN_WAKE);
    os_sleep_ms(50);
    EXPECT_EQ(steps(), "A1 B1 H A2");
    EXPECT_EQ(exclusivity_faults(), 0);
}

TEST(Scheduler, AHolderOfLowerPriorityGetsToUnlockASemaphore)
{
    kernel_boot();
    static int sem;
    install_functions({{A, [](GuestContext* c) {
                            EXPECT_EQ(os_call(c, "LockSemaphore", {uint32_t(sem), 1}), 1u);
                            step("A locked");
                            wake_main(c);
                            step("A unlocks");
                            os_call(c, "UnlockSemaphore", {uint32_t(sem)});
                        }}});
    GuestContext m = guest_context();
    sem = new_kernel_item(&m, 7, {});
    new_thread(&m, "a", 10, A);
    wait_signal(&m, MAIN_WAKE);
    EXPECT_EQ(os_call(&m, "LockSemaphore", {uint32_t(sem), 0}), 0u);  // busy, no waiting
    EXPECT_EQ(os_call(&m, "LockSemaphore", {uint32_t(sem), 1}), 1u);
    step("m locked");
    EXPECT_EQ(steps(), "A locked A unlocks m locked");
}

TEST(Scheduler, DeadlockReportsEveryThreadAndExits6)
{
    kernel_boot();
    sched_drop_events();  // the VBL tick would wake the scheduler for ever
    install_functions({{A, [](GuestContext* c) { wait_signal(c, 0x400); }}});
    GuestContext m = guest_context();
    new_thread(&m, "worker", 10, A);
    EXPECT_EXIT(wait_signal(&m, MAIN_WAKE), testing::ExitedWithCode(6),
                HasSubstr("[sched] deadlock: all threads blocked, no events\n"
                          "  main state=2 waitbits=100 sigs=0 waitio=0\n"
                          "  worker state=2 waitbits=400 sigs=0 waitio=0\n"));
}

TEST(Scheduler, A65thThreadEndsTheRunWithCode3)
{
    kernel_boot();
    install_functions({{A, [](GuestContext*) {}}});
    GuestContext m = guest_context();
    for (int i = 1; i < MAX_THREADS; i++)
        new_thread(&m, "t", 10, A);
    EXPECT_EQ(g_n.load(), MAX_THREADS);
    EXPECT_EXIT(new_thread(&m, "one too many", 10, A), testing::ExitedWithCode(3),
                "^thread table full\n$");
}

TEST(Scheduler, DumpListsEveryThread)
{
    kernel_boot();
    install_functions({{A, [](GuestContext* c) { wait_signal(c, 0x400); }}});
    GuestContext m = guest_context();
    new_thread(&m, "worker", 10, A);
    thr_sleep_us(10);  // the worker runs meanwhile and waits
    std::string dump = capture_stderr([] { sched_dump(); });
    EXPECT_EQ(dump,
              "[thr] main             pri=100 state=1 waitbits=0 sigs=0 waitio=0 lr=0 pc?=0\n"
              "[thr] worker           pri=10 state=2 waitbits=400 sigs=0 waitio=0 lr=ffff0000 pc?=0\n");
    EXPECT_STREQ(sched_cur_name(), "main");
}

// A timed event may ready a waiting thread that has nothing to wake for yet; each wait then
// looks again and goes on waiting.
static int g_port, g_msg, g_ior;

TEST(Waits, EveryWaitOutlastsASpuriousWake)
{
    kernel_boot();
    fake_device_install()->delay_us = 1000;
    GuestContext m = guest_context();
    g_port = new_port(&m, "in");
    g_msg = new_message(&m, 0);
    g_ior = new_kernel_item(&m, 14, {{11, uint32_t(item_new(15, 0, "disk"))}});
    struct Case {
        const char* wait;
        EventFn finish;  // what ends the wait 1000 us on, unless the wait ends by itself
        void (*run)(GuestContext* c);
    };
    static const Case cases[] = {
        {"WaitSignal", [](void*) { thr_signal(g_all[0], MAIN_WAKE); },
         [](GuestContext* c) { EXPECT_EQ(wait_signal(c, MAIN_WAKE), MAIN_WAKE); }},
        {"WaitPort", [](void*) { kobj_port_put(g_port, g_msg); },
         [](GuestContext* c) { EXPECT_EQ(int(os_call(c, "WaitPort", {uint32_t(g_port), 0})), g_msg); }},
        {"DoIO", nullptr,
         [](GuestContext* c) {
             os_call(c, "DoIO", {uint32_t(g_ior), 0});
             EXPECT_EQ(os_call(c, "externalCheckIO", {uint32_t(g_ior)}), 1u);
         }},
        {"sleep", nullptr, [](GuestContext*) { thr_sleep_us(1000); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.wait);
        uint64_t start = now_us();
        ev_add(500, [](void*) { g_all[0]->state = THR_READY; }, nullptr);
        if (k.finish)
            ev_add(1000, k.finish, nullptr);
        k.run(&m);
        EXPECT_EQ(now_us() - start, 1000u);
    }
}

TEST(Waits, AWakeForAThreadReadiedEarlyIsNotLost)
{
    kernel_boot();
    GuestThread* me = g_all[0];
    // Something readies the thread, and in the same pass its own wake-up comes: the wake-up must
    // still end the wait, though the thread is no longer waiting when it arrives.
    ev_add(1000, [](void*) { g_all[0]->state = THR_READY; }, nullptr);
    ev_add(1000, [](void*) { thr_wake_io(77); }, nullptr);
    me->wait_id = 77;
    while (me->wait_id == 77) {
        me->state = THR_WAITING;
        sched();
    }
    EXPECT_EQ(now_us(), 1000u);
    EXPECT_EQ(me->state, THR_RUNNING);
}
