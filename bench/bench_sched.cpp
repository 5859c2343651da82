// Guest-thread hand-over: a yield between two guest threads of equal priority, against the
// same ping-pong between two plain host threads on the host's events (the ceiling).
#include <benchmark/benchmark.h>

#include "guest/functab.h"
#include "platform/os.h"
#include "runtime/hle_kernel.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/host.h"

// Ceiling: two host threads hand one token back and forth through auto-reset events.
static OsEvent* g_ping;
static OsEvent* g_pong;

static void ponger(void*)
{
    for (;;) {
        os_event_wait(g_ping);
        os_event_set(g_pong);
    }
}

static void BM_HostEventPingPong(benchmark::State& state)
{
    if (!g_ping) {
        g_ping = os_event_new();
        g_pong = os_event_new();
        os_thread_start(ponger, nullptr, 1 << 20);
    }
    for (auto _ : state) {
        os_event_set(g_ping);
        os_event_wait(g_pong);
    }
}
BENCHMARK(BM_HostEventPingPong);

// The partner guest thread yields back for ever.
static void partner(GuestContext*)
{
    for (;;)
        thr_yield();
}

static const FuncTabRow partner_table[] = {{0x300000, partner}};

// The kernel is started once, headless, and the partner made once; its table of one row is laid
// in only while this benchmark runs, so that the benchmarks after it find the built table.
static void BM_GuestYieldPingPong(benchmark::State& state)
{
    static bool booted = false;
    rt_set_functab(partner_table, 1);
    if (!booted) {
        env_set("QV_HEADLESS", "1");
        mem_init();
        hle_kernel_init();
        thr_create("partner", 100, 0x300000, 0x900000, 0x8f0000);
        booted = true;
    }
    for (auto _ : state)
        thr_yield();  // to the partner and back
    rt_set_functab(g_functab, g_nfunc);
}
BENCHMARK(BM_GuestYieldPingPong);
