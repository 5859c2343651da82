// The guest-thread scheduler and the timed events. Every guest thread has a host thread of its
// own, but only the host thread of g_cur runs guest code: the others wait on their hand-over
// events. All scheduler state is changed only by that one host thread, so nothing here takes a
// lock; the hand-over events order the threads. The clock is the one word other host threads
// (the audio thread) read as well, so it is kept in atomics.
#include "runtime/sched.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os.h"
#include "runtime/rt_core.h"

// State.

GuestThread* g_cur;
GuestThread* g_all[MAX_THREADS];
std::atomic<int> g_n;
void (*g_handover_probe)();

struct TimedEvent {
    uint64_t due;  // microseconds of now_us
    EventFn fn;
    void* arg;
    TimedEvent* next;
};
// Sorted by due time; among equal due times the earlier added comes first.
static TimedEvent* g_ev;

static std::atomic<uint64_t> g_t0;
static std::atomic<bool> g_virtual;
static std::atomic<uint64_t> g_virtual_now;

// Depth of pump_events on the current thread: a callback that readies a thread of higher
// priority must not hand over from inside the pump, since the rest of the pass (and, for an
// ended thread, its host thread) would then run beside the new thread. The scheduling step that
// ran the pump picks that thread as soon as the pump is done; g_preempt tells it one was readied.
static int g_pumping;
static bool g_preempt;

// 64 MB of reserved stack: the recompiled code nests host calls as deeply as the guest nests
// guest calls.
constexpr size_t GUEST_THREAD_STACK = size_t(64) << 20;

// How long a sleeping scheduler waits at most before it looks at the clock again.
constexpr uint64_t MAX_IDLE_MS = 1000;

// Helpers.

static GuestThread* new_record(const char* name, int pri)
{
    auto* t = static_cast<GuestThread*>(calloc(1, sizeof(GuestThread)));
    if (!t) {
        fprintf(stderr, "out of host memory\n");
        rt_exit(3);
    }
    t->handover = os_event_new();
    t->pri = pri;
    t->allocated = 15;
    snprintf(t->name, sizeof t->name, "%s", name && name[0] ? name : "thread");
    return t;
}

static bool runnable(const GuestThread* t)
{
    return t->state == THR_READY || t->state == THR_RUNNING;
}

// The runnable thread of highest priority; the first in table order wins ties.
static GuestThread* best_runnable()
{
    GuestThread* pick = nullptr;
    for (int i = 0; i < g_n; i++) {
        GuestThread* t = g_all[i];
        if (runnable(t) && (!pick || t->pri > pick->pri))
            pick = t;
    }
    return pick;
}

// Round-robin pick of a yield: the threads after cur in table order, wrapping, cur itself last;
// only runnable threads of at least cur's priority qualify, and a later one replaces the first
// qualifying only with a strictly higher priority.
static GuestThread* yield_pick(GuestThread* cur)
{
    int at = 0;
    while (at < g_n && g_all[at] != cur)
        at++;
    GuestThread* pick = nullptr;
    for (int k = 1; k <= g_n; k++) {
        GuestThread* t = g_all[(at + k) % g_n];
        if (!runnable(t) || t->pri < cur->pri)
            continue;
        if (!pick || t->pri > pick->pri)
            pick = t;
    }
    return pick ? pick : cur;
}

[[noreturn]] static void deadlock()
{
    fprintf(stderr, "[sched] deadlock: all threads blocked, no events\n");
    for (int i = 0; i < g_n; i++) {
        const GuestThread* t = g_all[i];
        fprintf(stderr, "  %s state=%d waitbits=%x sigs=%x waitio=%x\n", t->name, t->state,
                t->awaited, t->received, unsigned(t->wait_id));
    }
    rt_exit(6);
}

// No thread can run: wait until the first event is due (the virtual clock jumps there).
static void idle_until_next_event()
{
    uint64_t now = now_us();
    uint64_t due = g_ev->due;
    if (due <= now)
        return;
    if (g_virtual.load(std::memory_order_relaxed)) {
        g_virtual_now.store(due, std::memory_order_relaxed);
        return;
    }
    // A sleep to the microsecond: spinning through the last millisecond would keep a core busy
    // for a game that mostly waits.
    uint64_t left = due - now;
    os_sleep_us(left < MAX_IDLE_MS * 1000 ? left : MAX_IDLE_MS * 1000);
}

// Host body of every created guest thread: it waits for its first hand-over, runs the entry and
// ends the thread when the entry returns.
static void thr_main(void* arg)
{
    auto* t = static_cast<GuestThread*>(arg);
    os_event_wait(t->handover);
    rt_call(&t->ctx, t->entry);
    t->state = THR_ENDED;
    sched();
}

static void wake_sleeper(void* arg)
{
    auto* t = static_cast<GuestThread*>(arg);
    if (t->state == THR_WAITING)
        t->state = THR_READY;
}

// Clock.

uint64_t now_us()
{
    if (g_virtual.load(std::memory_order_relaxed))
        return g_virtual_now.load(std::memory_order_relaxed);
    return os_clock_us() - g_t0.load(std::memory_order_relaxed);
}

void sched_use_virtual_clock()
{
    g_virtual_now.store(0, std::memory_order_relaxed);
    g_virtual.store(true, std::memory_order_relaxed);
}

void sched_drop_events()
{
    while (g_ev) {
        TimedEvent* e = g_ev;
        g_ev = e->next;
        free(e);
    }
}

// Timed events.

uint64_t ev_add(uint64_t delay_us, EventFn fn, void* arg)
{
    uint64_t now = now_us();
    uint64_t due = delay_us > UINT64_MAX - now ? UINT64_MAX : now + delay_us;
    auto* e = static_cast<TimedEvent*>(malloc(sizeof(TimedEvent)));
    if (!e) {
        fprintf(stderr, "out of host memory\n");
        rt_exit(3);
    }
    e->due = due;
    e->fn = fn;
    e->arg = arg;
    TimedEvent** link = &g_ev;
    while (*link && (*link)->due <= due)
        link = &(*link)->next;
    e->next = *link;
    *link = e;
    return due;
}

int pump_events()
{
    uint64_t now = now_us();
    int ran = 0;
    g_pumping++;
    while (g_ev && g_ev->due <= now) {
        TimedEvent* e = g_ev;
        g_ev = e->next;
        e->fn(e->arg);
        free(e);
        ran++;
    }
    g_pumping--;
    return ran;
}

// Threads.

void sched_init()
{
    g_t0.store(os_clock_us(), std::memory_order_relaxed);
    GuestThread* t = new_record("main", 100);
    t->state = THR_RUNNING;
    g_all[0] = t;
    g_n = 1;
    g_cur = t;
}

GuestThread* thr_create(const char* name, int pri, uint32_t entry, uint32_t sp, uint32_t stack_base)
{
    if (g_n == MAX_THREADS) {
        fprintf(stderr, "thread table full\n");
        rt_exit(3);
    }
    GuestThread* t = new_record(name, pri);
    t->state = THR_READY;
    t->entry = entry;
    t->stack_base = stack_base;
    t->ctx.r[SP] = sp;
    t->ctx.r[9] = 0x102000;
    t->ctx.r[SL] = stack_base + 2048;
    t->ctx.r[LR] = 0xffff0000;
    g_all[g_n] = t;
    g_n++;
    if (!os_thread_start(thr_main, t, GUEST_THREAD_STACK)) {
        fprintf(stderr, "cannot start a host thread for guest thread %s\n", t->name);
        rt_exit(3);
    }
    return t;
}

// Hands the processor to t; the calling host thread waits until some thread hands it back,
// unless its own thread has ended.
static void switch_to(GuestThread* t)
{
    GuestThread* old = g_cur;
    if (t == old) {
        t->state = THR_RUNNING;
        return;
    }
    // Decided before t can run: once its event is set, t may end the old thread at once, and an
    // ended thread that read its state only now would return into guest code beside t.
    bool old_waits = old->state != THR_ENDED;
    g_cur = t;
    t->state = THR_RUNNING;
    os_event_set(t->handover);
    if (g_handover_probe)
        g_handover_probe();
    if (old_waits)
        os_event_wait(old->handover);
}

void sched()
{
    for (;;) {
        pump_events();
        g_preempt = false;
        GuestThread* pick = best_runnable();
        if (pick) {
            switch_to(pick);
            return;
        }
        if (!g_ev)
            deadlock();
        idle_until_next_event();
    }
}

void thr_yield()
{
    GuestThread* cur = g_cur;
    cur->state = THR_READY;
    GuestThread* pick = yield_pick(cur);
    g_preempt = false;
    pump_events();
    if (g_preempt) {
        // A due event readied a thread of higher priority: it runs first, as it would have had
        // the signal come from guest code.
        sched();
        return;
    }
    if (!runnable(pick) || pick->pri < cur->pri)
        pick = yield_pick(cur);
    if (pick == cur)
        cur->state = THR_RUNNING;
    else
        switch_to(pick);
}

// A thread gives up the processor only inside OS calls, but one whose calls never wait (a loop
// that retries a call answering an error) must not starve the timed events: the clocks of
// sleeping threads, the input poll and the sound timers. On the console the timer interrupt
// would have run them and let a thread of higher priority in, so every OS call lets them in.
void sched_os_call()
{
    GuestThread* cur = g_cur;
    if (!g_ev || g_pumping || !cur || cur->state != THR_RUNNING || g_ev->due > now_us())
        return;
    g_preempt = false;
    pump_events();
    if (g_preempt) {
        cur->state = THR_READY;
        sched();
    }
}

void thr_signal(GuestThread* t, uint32_t bits)
{
    t->received |= bits;
    if (t->state == THR_WAITING) {
        if (!(t->received & t->awaited))
            return;
        t->state = THR_READY;
    } else if (t->state != THR_READY) {
        return;
    }
    GuestThread* cur = g_cur;
    if (t == cur || !cur || t->pri <= cur->pri)
        return;
    // Only a running thread is pre-empted on the spot; inside a scheduling step (a callback in
    // the pump, where the current thread may be waiting or ended) the step itself picks t.
    if (g_pumping || cur->state != THR_RUNNING) {
        g_preempt = true;
        return;
    }
    cur->state = THR_READY;
    sched();
}

uint32_t thr_wait(uint32_t bits)
{
    GuestThread* cur = g_cur;
    while (!(cur->received & bits)) {
        cur->awaited = bits;
        cur->state = THR_WAITING;
        sched();
    }
    uint32_t got = cur->received & bits;
    cur->received &= ~bits;
    return got;
}

void thr_wake_io(int wait_id)
{
    // 0 is "waits for nothing": it must not ready the threads that wait for signals.
    if (wait_id == 0)
        return;
    for (int i = 0; i < g_n; i++) {
        GuestThread* t = g_all[i];
        if (t->wait_id != wait_id || t->state == THR_ENDED)
            continue;
        // A thread that something else readied early still gets its wait ended: it tests its
        // wait id when it runs, and would otherwise wait again for a wake-up that has passed.
        t->wait_id = 0;
        if (t->state == THR_WAITING)
            t->state = THR_READY;
    }
}

void thr_sleep_us(uint64_t us)
{
    if (us == 0)
        return;
    GuestThread* cur = g_cur;
    uint64_t due = ev_add(us, wake_sleeper, cur);
    // Anything else that readies the thread early only makes it test the time again.
    while (now_us() < due) {
        cur->state = THR_WAITING;
        sched();
    }
}

[[noreturn]] void thr_exit()
{
    GuestThread* cur = g_cur;
    cur->state = THR_ENDED;
    sched();
    // The host stack still holds the guest call chain, which must never resume: the host thread
    // stays blocked for good (nothing hands over to an ended thread).
    for (;;)
        os_event_wait(cur->handover);
}

// Diagnostics.

void sched_dump()
{
    int n = g_n;
    for (int i = 0; i < n; i++) {
        const GuestThread* t = g_all[i];
        fprintf(stderr, "[thr] %-16s pri=%d state=%d waitbits=%x sigs=%x waitio=%x lr=%x pc?=%x\n",
                t->name, t->pri, t->state, t->awaited, t->received, unsigned(t->wait_id),
                t->ctx.r[LR], t->ctx.r[PC]);
    }
}

const char* sched_cur_name()
{
    return g_cur ? g_cur->name : "(none)";
}
