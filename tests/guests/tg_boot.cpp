// Test guests for the start-up: one that reports what the start-up prepared, one that stays
// running while the diagnostic threads work, and three that crash the host.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "devices/hle_dev.h"
#include "platform/os.h"
#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/guests/test_guest.h"

// Prints the data folder, the current guest thread and three words of the loaded game image
// (its first, its last, and the one just past it), then returns.
static void report_entry(GuestContext*)
{
    printf("datadir=%s thread=%s image=%08x,%08x,%08x\n", g_datadir.c_str(), sched_cur_name(),
           rd32(0x200000), rd32(0x200000 + 190824), rd32(0x200000 + 190828));
    fflush(stdout);
}

// Whether the file the lingering guest waits for is ready: it holds the text, or, without a text,
// 16 MB (a whole snapshot).
static bool linger_file_ready(const char* path, const char* text)
{
    if (!text) {
        std::error_code err;
        return std::filesystem::file_size(path, err) >= 0x1000000 && !err;
    }
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

// Writes a marker into guest memory and then stays: with QV_TEST_LINGER_UNTIL, until that file
// holds 16 MB or, with QV_TEST_LINGER_TEXT, that text (at most 30 s); then QV_TEST_LINGER_MS
// milliseconds more.
static void linger_entry(GuestContext*)
{
    wr32(0x300000, 0x5157534e);
    if (const char* until = getenv("QV_TEST_LINGER_UNTIL")) {
        const char* text = getenv("QV_TEST_LINGER_TEXT");
        for (int waited = 0; waited < 30000 && !linger_file_ready(until, text); waited += 10)
            os_sleep_ms(10);
        // Let the diagnostic thread close its file.
        os_sleep_ms(100);
    }
    if (const char* ms = getenv("QV_TEST_LINGER_MS"))
        os_sleep_ms(atoi(ms));
}

// An address that is never mapped; volatile, so the compiler cannot see the fault coming.
static volatile uintptr_t g_unmapped = 16;

// A host memory fault: a write to an address that is never mapped.
static void segv_entry(GuestContext*)
{
    *reinterpret_cast<volatile int*>(g_unmapped) = 1;
}

// Starts the guest thread "gunner", which runs segv_entry, and waits for a signal that never
// comes, so the crash happens on the other thread.
static void thread_segv_entry(GuestContext*)
{
    thr_create("gunner", 150, 0x200200, 0x3e00000, 0x3dfe000);
    thr_wait(0x100);
}

// An illegal host instruction.
static void ill_entry(GuestContext*)
{
    __builtin_trap();
}

static const FuncTabRow report_rows[] = {{0x200100, report_entry}};
static const FuncTabRow linger_rows[] = {{0x200100, linger_entry}};
static const FuncTabRow segv_rows[] = {{0x200100, segv_entry}};
static const FuncTabRow ill_rows[] = {{0x200100, ill_entry}};
static const FuncTabRow thread_segv_rows[] = {{0x200100, thread_segv_entry}, {0x200200, segv_entry}};

extern const TestGuest tg_report = {"report", report_rows, 1};
extern const TestGuest tg_linger = {"linger", linger_rows, 1};
extern const TestGuest tg_segv = {"segv", segv_rows, 1};
extern const TestGuest tg_ill = {"ill", ill_rows, 1};
extern const TestGuest tg_thread_segv = {"thread_segv", thread_segv_rows, 2};
