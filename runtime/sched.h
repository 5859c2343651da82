// Guest threads and timed events. Every guest thread runs on a host thread of its own, but only
// the current one (g_cur) runs guest code: a thread gives up the processor only inside an OS
// call, by handing over to the ready thread of highest priority. Timed events run on whichever
// guest thread next passes through the scheduler.
#pragma once

#include <atomic>
#include <cstdint>

#include "guest/guest.h"

struct OsEvent;

enum ThreadState { THR_READY = 0, THR_RUNNING = 1, THR_WAITING = 2, THR_ENDED = 3 };

struct GuestThread {
    GuestContext ctx;     // the thread's registers (unused for the main thread)
    int task_item;        // its Task's item
    uint32_t task;        // its Task's guest address
    int pri;              // scheduling priority; higher runs first
    uint32_t received;    // signal bits received and not yet taken by a wait
    uint32_t allocated;   // signal bits in use (bits 0..3 at creation)
    uint32_t awaited;     // bits of the last signal wait
    int state;            // ThreadState
    OsEvent* handover;    // auto-reset; set when the thread is handed the processor
    uint32_t entry;
    uint32_t stack_base;
    char name[40];
    int wait_id;          // IO request item or sleep number waited for, 0 when none
};

constexpr int MAX_THREADS = 64;

extern GuestThread* g_cur;
extern GuestThread* g_all[MAX_THREADS];
// How many rows of g_all are in use. The thread dump reads the table from a host thread of its
// own, so a row is published by raising the count only after it is written.
extern std::atomic<int> g_n;

// Makes the process thread the guest thread "main" and starts the clock.
void sched_init();
// Microseconds since sched_init on the scheduler clock.
uint64_t now_us();

typedef void (*EventFn)(void* arg);
// Queues an event due delay microseconds from now, after the events due at the same time;
// returns its due time.
uint64_t ev_add(uint64_t delay_us, EventFn fn, void* arg);
// Runs every event due at the time read on entry; returns how many ran.
int pump_events();

GuestThread* thr_create(const char* name, int pri, uint32_t entry, uint32_t sp, uint32_t stack_base);
// Runs due events and hands over to the best ready thread; the caller sets its own state first.
void sched();
void thr_yield();
// The preemption point at the entry of every OS call: timed events that are due run, and a
// thread of higher priority that they readied takes over.
void sched_os_call();
void thr_signal(GuestThread* t, uint32_t bits);
uint32_t thr_wait(uint32_t bits);
// Ends the wait of every thread whose wait id is wait_id (a waiting one becomes ready); no
// hand-over.
void thr_wake_io(int wait_id);
// Puts the current thread to sleep for at least us microseconds while the others run.
void thr_sleep_us(uint64_t us);
// Ends the current thread from inside an OS call: it is never picked again, the processor goes
// to the next thread, and the calling host thread never returns into guest code.
[[noreturn]] void thr_exit();
void sched_dump();
const char* sched_cur_name();

// Tests only: called by the handing-over thread right after it has woken the new one (a test
// stalls it there to show that it no longer looks at its own state).
extern void (*g_handover_probe)();

// Tests only: replaces the host clock by a virtual one that starts at 0 and, when no guest
// thread is ready, jumps straight to the next timed event instead of sleeping.
void sched_use_virtual_clock();
// Tests only: drops every queued timed event (the devices' periodic ticks among them), so that
// a test can reach the state in which nothing is left to wake a waiting thread.
void sched_drop_events();
