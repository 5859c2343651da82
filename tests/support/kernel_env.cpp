/*
 * Boots the runtime for a test, builds tag lists, strings and kernel items in guest memory, and
 * lets other guest threads run by sleeping. The item makers end in os_call, which runs the handler
 * registered under a name. The step log, its fault count and the one fake device are file-level
 * state that kernel_boot does not clear.
 */
#include "tests/support/kernel_env.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/hle_kobj.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"

void kernel_boot()
{
    // Tests run headless, the test platform: the kernel start opens no window.
    if (!getenv("QV_HIDDEN"))
        env_set("QV_HIDDEN", "1");
    guest_reset();
    // Every start registers the calls anew; tests that start the runtime several times would
    // otherwise fill the registry.
    hle_registry_reset();
    sched_use_virtual_clock();
    hle_kernel_init();
}

GuestContext run_main(uint32_t entry)
{
    GuestContext c = guest_context();
    rt_call(&c, entry);
    return c;
}

// Each pair takes 8 bytes and one more pair ends the list: three tags need 32 bytes, with the end
// pair at offset 24.
uint32_t guest_tags(std::initializer_list<Tag> tags)
{
    uint32_t at = g_alloc(8 * (tags.size() + 1), 8);
    put_tags(at, tags);
    put_words(at + 8 * uint32_t(tags.size()), {0, 0});
    return at;
}

void put_tags(uint32_t addr, std::initializer_list<Tag> tags)
{
    for (const Tag& t : tags) {
        put_words(addr, {t.tag, t.value});
        addr += 8;
    }
}

uint32_t guest_string(const char* s)
{
    uint32_t at = g_alloc(strlen(s) + 1, 8);
    gput_str(at, s);
    return at;
}

// A name without a handler fails the test but does not stop it; the result is then whatever r0
// holds, normally the first argument.
uint32_t os_call(GuestContext* c, const char* name, std::initializer_list<uint32_t> args)
{
    GuestFn fn = hle_find(name);
    EXPECT_NE(fn, nullptr) << name;
    int i = 0;
    for (uint32_t a : args)
        c->r[i++] = a;
    if (fn)
        fn(c);
    return c->r[0];
}

int new_kernel_item(GuestContext* c, int type, std::initializer_list<Tag> tags)
{
    return int(os_call(c, "CreateSizedItem", {0x100u + uint32_t(type), guest_tags(tags), 0}));
}

// The stack grows downwards, so tag 15 gets the end of the block, base + 0x2000, not its start.
int new_thread(GuestContext* c, const char* name, int pri, uint32_t entry)
{
    constexpr uint32_t stack = 0x2000;
    uint32_t base = gm_alloc(stack, 0);
    return new_kernel_item(c, 5,
                           {{1, guest_string(name)}, {2, uint32_t(pri)}, {10, entry},
                            {12, stack}, {15, base + stack}});
}

int new_port(GuestContext* c, const char* name)
{
    return new_kernel_item(c, 10, {{1, guest_string(name)}});
}

int new_message(GuestContext* c, int reply_port, uint32_t pri)
{
    return new_kernel_item(c, 9, {{2, pri}, {10, uint32_t(reply_port)}, {11, 0}});
}

// Text beyond 511 characters is cut off.
std::string strprintf(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Run-order log.

static std::mutex g_log_lock;
static std::vector<std::string> g_log;
static std::atomic<int> g_in_step;
static std::atomic<int> g_faults;
// The guest thread each host thread ran as at its first step.
static thread_local GuestThread* t_self;

void step(const std::string& what)
{
    // The exchange comes before the lock: with the lock taken first, overlapping callers would
    // queue up and the overlap would go unnoticed.
    if (g_in_step.exchange(1))
        g_faults++;
    GuestThread* cur = g_cur;
    if (!t_self)
        t_self = cur;
    if (t_self != cur || !cur || cur->state != THR_RUNNING)
        g_faults++;
    {
        std::lock_guard<std::mutex> hold(g_log_lock);
        g_log.push_back(what);
    }
    g_in_step = 0;
}

std::string steps()
{
    std::lock_guard<std::mutex> hold(g_log_lock);
    std::string all;
    for (const std::string& s : g_log)
        all += (all.empty() ? "" : " ") + s;
    return all;
}

int exclusivity_faults()
{
    return g_faults;
}

// Fake device.

static FakeDevice g_fake;

// The error and the receive length are read at completion, so changing the device's error also
// affects requests still under way.
static void fake_complete(void* arg)
{
    int ior = int(intptr_t(arg));
    io_complete(ior, g_fake.error, rd32(item_ptr(ior) + 80));
}

// The buffer is filled when the request starts; only the completion waits for delay_us.
static void fake_send(GuestContext*, int ior, int device)
{
    uint32_t r = item_ptr(ior);
    mem_fill(rd32(r + 76), g_fake.fill, rd32(r + 80));
    g_fake.requests.push_back({ior, device, rd8(r + 52), now_us()});
    ev_add(g_fake.delay_us, fake_complete, reinterpret_cast<void*>(intptr_t(ior)));
}

FakeDevice* fake_device_install()
{
    g_dev_send = fake_send;
    return &g_fake;
}

// The condition is tested before the time, so one that already holds succeeds even with a timeout
// of 0, and one met during the last sleep still counts.
bool run_until(const std::function<bool()>& cond, uint64_t timeout_us)
{
    uint64_t end = now_us() + timeout_us;
    while (!cond()) {
        if (now_us() >= end)
            return false;
        thr_sleep_us(1000);
    }
    return true;
}

// The 64-bit result keeps a reply word of 0xffffffff apart from the -1 of a timeout.
int64_t reply_result(GuestContext* c, int port, uint64_t timeout_us)
{
    int64_t value = -1;
    run_until(
        [&] {
            int m = int(os_call(c, "GetMsg", {uint32_t(port)}));
            if (m > 0)
                value = rd32(item_ptr(m) + 44);
            return m > 0;
        },
        timeout_us);
    return value;
}
