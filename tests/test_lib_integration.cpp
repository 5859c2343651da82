// The library core in one guest run: main starts a worker thread, which opens a disc file with
// its status and serves main's small-message requests by reading blocks of the file and
// answering their checksums; main then ends the run with ExitTask.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "devices/hle_dev.h"
#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/disc_builder.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"

using testing::HasSubstr;

namespace {

constexpr uint32_t MAIN = 0x3a0000;
constexpr uint32_t WORKER = 0x3a0100;
constexpr uint32_t WORKER_PORT_WORD = 0x3b0000;  // the worker publishes its port here
constexpr uint32_t READY_SIGNAL_WORD = 0x3b0004;
constexpr uint32_t FILE_SIZE = 20000;
// Rounded up so that the short tail counts as a block: (20000 + 2047) / 2048 = 10. Blocks 0 to 8
// are full and block 9 holds the last 1568 bytes.
constexpr uint32_t BLOCKS = (FILE_SIZE + 2047) / 2048;
constexpr uint32_t CMD_CHECKSUM = 1;
constexpr uint32_t CMD_STOP = 2;

// Filled by the test before the guest starts; main takes its expected sums from here while the
// worker reads the same bytes from the disc.
Bytes g_data;

// Loads the arguments into r0 upwards and returns r0. Registers past the last argument keep
// whatever they held before.
uint32_t swi(GuestContext* c, uint32_t number, std::initializer_list<uint32_t> args)
{
    int i = 0;
    for (uint32_t a : args)
        c->r[i++] = a;
    rt_swi(c, number);
    return c->r[0];
}

// The current Task's item, as the game reads it: KernelBase -> kernel +152 -> Task +24.
uint32_t main_task_item()
{
    return rd32(rd32(rd32(rd32(0x200160)) + 152) + 24);
}

void worker(GuestContext* c)
{
    int port = int(lib_call(c, f_1f4e8, {guest_string("worker"), 0, 0}));
    uint32_t rec = lib_call(c, f_fb28, {48, 0});
    uint32_t buffer = lib_call(c, f_1dbc8, {2048, 0});
    if (lib_call(c, f_1d400, {guest_string("$boot/data.bin"), rec}) != 0)
        return;
    int ior = int(lib_call(c, f_1d390, {rd32(rec), uint32_t(port)}));
    // The port must be published before the signal is sent, since main reads this word as soon as
    // it wakes.
    wr32(WORKER_PORT_WORD, uint32_t(port));
    swi(c, 0x10002, {main_task_item(), rd32(READY_SIGNAL_WORD)});
    step("worker ready");
    for (;;) {
        int msg = int(lib_call(c, f_224, {uint32_t(port), 0}));
        uint32_t m = lib_call(c, f_1ac, {uint32_t(msg)});
        uint32_t command = rd32(m + 44);
        if (command == CMD_STOP) {
            // The stop is answered too, because main waits for this reply before it ends the task.
            swi(c, 0x10012, {uint32_t(msg), 0, 0, 0});
            return;
        }
        // Start the read; its completion comes back among the commands on the same port.
        c->r[SP] -= 8;
        // The byte offset is the fifth argument, so it goes in the word at r13; block 3 starts at
        // 6144.
        wr32(c->r[SP], rd32(m + 48) * 2048);
        lib_call(c, f_1d5a0, {rec, uint32_t(ior), buffer, 2048});
        c->r[SP] += 8;
        lib_call(c, f_1d6a0, {uint32_t(ior)});
        // Main sends one request at a time and waits for its answer, so the next message here has
        // to be the completion, which carries the request's item at +44.
        int done = int(lib_call(c, f_224, {uint32_t(port), 0}));
        if (rd32(lib_call(c, f_1ac, {uint32_t(done)}) + 44) != uint32_t(ior))
            step("worker: not the completion");
        // Only the bytes really read are summed. For block 9 that must be 1568, or leftovers of
        // block 8 in the buffer would spoil the sum.
        uint32_t actual = rd32(lib_call(c, f_1ac, {uint32_t(ior)}) + 84);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < actual; i++)
            sum += rd8(buffer + i);
        swi(c, 0x10012, {uint32_t(msg), 0, sum, 0});
    }
}

void guest_main(GuestContext* c)
{
    uint32_t signal = swi(c, 0x10015, {0});
    // Stored before the worker is created, which reads it to know what to send.
    wr32(READY_SIGNAL_WORD, signal);
    int task = int(lib_call(c, f_1f684, {guest_string("worker"), 5, WORKER, 8192}));
    if (task <= 0)
        step("no worker");
    while (!(swi(c, 0x10001, {signal}) & signal)) {
    }
    int port = int(lib_call(c, f_1f4e8, {0, 10, 0}));
    int msg = int(lib_call(c, f_f98c, {uint32_t(port)}));
    uint32_t worker_port = rd32(WORKER_PORT_WORD);
    int right = 0;
    for (uint32_t n = 0; n < BLOCKS; n++) {
        // One message serves all requests, so each answer must be awaited before the next send.
        swi(c, 0x10010, {worker_port, uint32_t(msg), CMD_CHECKSUM, n});
        if (lib_call(c, f_fa08, {uint32_t(msg), uint32_t(port)}) != 0)
            step("wait failed");
        uint32_t want = 0;
        for (uint32_t i = n * 2048; i < FILE_SIZE && i < (n + 1) * 2048; i++)
            want += g_data[i];
        // The answer's sum lies at +44, where the request had its command.
        right += rd32(lib_call(c, f_1ac, {uint32_t(msg)}) + 44) == want;
    }
    swi(c, 0x10010, {worker_port, uint32_t(msg), CMD_STOP, 0});
    lib_call(c, f_fa08, {uint32_t(msg), uint32_t(port)});
    // Printed before ExitTask, as the test sees the run only through its stderr and exit code.
    fprintf(stderr, "steps: %s; checksums right %d of %u; faults %d\n", steps().c_str(), right,
            BLOCKS, exclusivity_faults());
    // ExitTask, kernel vector 37, through KernelBase.
    c->r[0] = 0;
    bl_ind(c, rd32(rd32(rd32(0x200160)) - 4 * 37), 0x3a0080);
}

TEST(LibIntegration, AWorkerServesBlockChecksumsToMain)
{
    GuestImage img;
    lib_boot(img);
    g_data = pattern_bytes(FILE_SIZE, 23);
    std::string path = temp_folder("libint") + "/disc.iso";
    write_bytes(path, disc_sectors(opera_build({{"data.bin", g_data}}).blocks, SECTOR_ISO));
    ASSERT_EQ(disc_open(path.c_str()), 1);
    install_functions_over({{MAIN, guest_main}, {WORKER, worker}});
    EXPECT_EXIT(run_main(MAIN), testing::ExitedWithCode(0),
                HasSubstr("steps: worker ready; checksums right 10 of 10; faults 0\n"
                          "ExitTask(0)\n"));
}

}  // namespace
