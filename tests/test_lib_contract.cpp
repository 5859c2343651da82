// The calling standard of every routine of the library core: whatever path it takes, r4 to r11
// and r13 come back as the caller left them, and the stack below the caller's is all it writes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/hle_dev.h"
#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/rt_core.h"
#include "tests/support/disc_builder.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

namespace {

// Guest address handed to f_1f684 as its third argument. The test installs thread_entry there
// before the table runs.
constexpr uint32_t ENTRY = 0x3a0000;
constexpr uint32_t VRAM = 0x2010000;

// What the cases share: items and blocks made before the table runs, and what earlier cases
// leave for later ones.
struct Env {
    GuestImage img;
    uint32_t lists;
    int device;
    int port;
    int msg;
    int ior;
    // The f_1d400 case passes this record to the file open and the f_1d5a0 case further down reads
    // through it, so the order of those rows decides what the read finds here.
    uint32_t rec;
    uint32_t buf;
    uint32_t info;
    uint32_t file;
    uint32_t block;
    uint32_t checked;
    // Set while the f_1da20 case is being prepared, not by the setup, so it holds nothing usable
    // before that row.
    uint32_t vram;
    uint32_t malloced;
    uint32_t text;
};

// Runs just before the routine on the very context the routine will get, and may call other
// routines first to bring the kernel into the needed state.
typedef std::function<void(Env&, GuestContext&)> Prepare;

struct ContractCase {
    const char* name;
    GuestFn fn;
    Prepare prepare;
};

// Values land in r0 upward in list order, and registers past the list keep what they had. Four is
// the useful limit: a fifth value would land in r4, so a fifth argument goes to the stack word at
// SP instead.
void args(GuestContext& c, std::initializer_list<uint32_t> values)
{
    int i = 0;
    for (uint32_t v : values)
        c.r[i++] = v;
}

void send_to_own_port(Env& e, GuestContext& c)
{
    // The send works on a copy, so the result and scratch registers it leaves do not reach the
    // context the routine under test starts from.
    GuestContext s = c;
    args(s, {uint32_t(e.port), uint32_t(e.msg), 1, 2});
    rt_swi(&s, 0x10010);
}

const std::vector<ContractCase>& cases()
{
    // Rows run in this order against one kernel and one memory. f_17c, f_1de04 and f_1f9b8 take
    // blocks that the setup made with f_164, f_1dbc8 and f_1f974, and no other row uses those
    // blocks. The 64 given to f_17c is the size its block was made with.
    static const std::vector<ContractCase> all = {
        {"f_164", f_164, [](Env& e, GuestContext& c) { args(c, {e.lists, 64, 0}); }},
        {"f_17c", f_17c, [](Env& e, GuestContext& c) { args(c, {e.lists, e.block, 64}); }},
        {"f_1ac", f_1ac, [](Env&, GuestContext& c) { args(c, {262}); }},
        {"f_1c4", f_1c4, [](Env&, GuestContext& c) { args(c, {0}); }},
        {"f_224", f_224,
         [](Env& e, GuestContext& c) {
             // The port gets its message before f_224 asks for one, because no other thread here
             // would send it.
             send_to_own_port(e, c);
             args(c, {uint32_t(e.port), 0});
         }},
        {"f_23c", f_23c, [](Env&, GuestContext& c) { args(c, {0x200000, 0}); }},
        {"f_2b4", f_2b4, [](Env&, GuestContext& c) { args(c, {262}); }},
        {"f_f98c", f_f98c, [](Env& e, GuestContext& c) { args(c, {uint32_t(e.port)}); }},
        {"f_fa08", f_fa08,
         [](Env& e, GuestContext& c) {
             send_to_own_port(e, c);
             args(c, {uint32_t(e.msg), uint32_t(e.port)});
         }},
        {"f_fad8", f_fad8, [](Env& e, GuestContext& c) { args(c, {e.buf + 1}); }},
        {"f_fb28", f_fb28, [](Env&, GuestContext& c) { args(c, {32, 0}); }},
        {"f_1d390", f_1d390, [](Env& e, GuestContext& c) { args(c, {uint32_t(e.device), 0}); }},
        {"f_1d400", f_1d400,
         [](Env& e, GuestContext& c) { args(c, {guest_string("$boot/stream.str"), e.rec}); }},
        {"f_1d5a0", f_1d5a0,
         [](Env& e, GuestContext& c) {
             // The fifth argument, a byte offset, sits in the lowest word of the caller's frame.
             // With blocks of 2048 bytes, 4096 is the start of block 2, and 4096 + 512 = 4608
             // stays inside the 9000-byte file.
             wr32(c.r[SP], 4096);
             args(c, {e.rec, uint32_t(e.ior), e.buf, 512});
         }},
        {"f_1d6a0", f_1d6a0, [](Env& e, GuestContext& c) { args(c, {uint32_t(e.ior)}); }},
        {"f_1d6e0", f_1d6e0, [](Env&, GuestContext& c) { args(c, {0}); }},
        {"f_1d7e0", f_1d7e0, [](Env&, GuestContext& c) { args(c, {100, VRAM}); }},
        {"f_1da20", f_1da20,
         [](Env& e, GuestContext& c) {
             // f_1da20 needs an address that f_1d7e0 gave out. That call runs on a copy, so its
             // register changes stay out of the comparison.
             GuestContext a = c;
             e.vram = lib_call(&a, f_1d7e0, {200, VRAM});
             args(c, {e.vram});
         }},
        {"f_1dbc8", f_1dbc8, [](Env&, GuestContext& c) { args(c, {28, 0}); }},
        {"f_1de04", f_1de04, [](Env& e, GuestContext& c) { args(c, {e.checked}); }},
        {"f_1f3b8", f_1f3b8, [](Env&, GuestContext& c) { args(c, {0xffffffff}); }},
        {"f_1f480", f_1f480, [](Env& e, GuestContext& c) { args(c, {e.buf, 0, 16}); }},
        {"f_1f498", f_1f498, [](Env& e, GuestContext& c) { args(c, {e.buf, e.buf + 64, 16}); }},
        {"f_1f4a4", f_1f4a4, [](Env& e, GuestContext& c) { args(c, {e.buf, 16, 5}); }},
        {"f_1f4b0", f_1f4b0,
         [](Env& e, GuestContext& c) {
             wr32(c.r[SP], 0);
             args(c, {e.file, e.text, e.buf, 0});
         }},
        {"f_1f4e8", f_1f4e8, [](Env&, GuestContext& c) { args(c, {0, 1, 0}); }},
        {"f_1f55c", f_1f55c, [](Env&, GuestContext& c) { args(c, {0, 1, 0}); }},
        {"f_1f5b4", f_1f5b4, [](Env&, GuestContext& c) { args(c, {0x3000000, 0}); }},
        {"f_1f5dc", f_1f5dc, [](Env& e, GuestContext& c) { args(c, {e.buf, e.text, 1, 2}); }},
        {"f_1f66c", f_1f66c, [](Env& e, GuestContext& c) { args(c, {e.buf + 3, e.text}); }},
        {"f_1f684", f_1f684, [](Env&, GuestContext& c) { args(c, {0, 1, ENTRY, 4096}); }},
        {"f_1f7a4", f_1f7a4, [](Env& e, GuestContext& c) { args(c, {uint32_t(e.ior)}); }},
        {"f_1f7c8", f_1f7c8, [](Env& e, GuestContext& c) { args(c, {uint32_t(e.ior)}); }},
        {"f_1f848", f_1f848,
         [](Env& e, GuestContext& c) { args(c, {uint32_t(e.ior), e.info}); }},
        {"f_1f878", f_1f878, [](Env& e, GuestContext& c) { args(c, {e.text, 1, 2, 3}); }},
        {"f_1f8c0", f_1f8c0, [](Env&, GuestContext& c) { args(c, {0, 1}); }},
        {"f_1f90c", f_1f90c,
         [](Env&, GuestContext& c) { args(c, {0x10f, guest_string("timer")}); }},
        {"f_1f974", f_1f974, [](Env&, GuestContext& c) { args(c, {10}); }},
        {"f_1f9b8", f_1f9b8, [](Env& e, GuestContext& c) { args(c, {e.malloced}); }},
        {"f_1f9e0", f_1f9e0, [](Env& e, GuestContext& c) { args(c, {e.file}); }},
        {"f_1fa44", f_1fa44, [](Env&, GuestContext&) {}},
        {"f_1fbb0", f_1fbb0, [](Env& e, GuestContext& c) { args(c, {e.text, 1, 4, e.file}); }},
        {"f_1fcfc", f_1fcfc, [](Env& e, GuestContext& c) { args(c, {'x', e.file}); }},
        {"f_1fd70", f_1fd70, [](Env& e, GuestContext& c) { args(c, {e.file}); }},
        {"f_1fe08", f_1fe08, [](Env&, GuestContext&) {}},
        {"f_1fe10", f_1fe10, [](Env& e, GuestContext& c) { args(c, {e.text}); }},
    };
    return all;
}

// Returns at once, so a thread started at ENTRY ends without touching registers or memory.
void thread_entry(GuestContext*) {}

TEST(LibContract, EveryRoutineKeepsTheCallersRegisters)
{
    // Pins the size of the table, so a row that is added or dropped has to be acknowledged here.
    ASSERT_EQ(cases().size(), 46u);
    Env e;
    lib_boot(e.img);
    std::string path = temp_folder("libcontract") + "/disc.iso";
    write_bytes(path, disc_sectors(opera_build({{"stream.str", pattern_bytes(9000, 3)}}).blocks,
                                   SECTOR_ISO));
    // The disc must be open before the table runs, since the f_1d400 case opens stream.str from
    // it.
    ASSERT_EQ(disc_open(path.c_str()), 1);
    install_functions_over({{ENTRY, thread_entry}});
    FakeDevice* dev = fake_device_install();
    dev->delay_us = 300;
    dev->fill = 0;
    os_spy({"__vfprintf"});

    GuestContext c = guest_context();
    // Two loads: the word at +152 of the kernel base is an address, and the word at +168 from
    // there is the first argument of f_164 and f_17c.
    e.lists = rd32(rd32(LIB_KERNEL_BASE + 152) + 168);
    e.device = item_new(15, 0, LIB_OUTPUT_DEVICE);
    e.port = int(lib_call(&c, f_1f4e8, {0, 1, 0}));
    // The message is created for the port made on the line before, so these two calls cannot
    // change places.
    e.msg = int(lib_call(&c, f_f98c, {uint32_t(e.port)}));
    e.ior = int(lib_call(&c, f_1d390, {uint32_t(e.device), 0}));
    e.rec = g_alloc(48, 8);
    // Gives the record a block size at +12, the word in which a successful open stores it.
    put_words(e.rec + 12, {2048});
    e.buf = g_alloc(256, 8);
    e.info = g_alloc(32, 8);
    mem_fill(e.info, 0, 32);
    put_words(e.info, {0x01000000, 0, 0, 0, 0, 0, e.buf, 16});
    e.file = g_alloc(64, 8);
    mem_fill(e.file, 0, 64);
    wr8(e.file + 20, 2);
    gput_str(e.file + 32, "out");
    e.block = lib_call(&c, f_164, {e.lists, 64, 0});
    e.checked = lib_call(&c, f_1dbc8, {40, 0});
    e.malloced = lib_call(&c, f_1f974, {40});
    e.text = guest_string("text");

    for (const ContractCase& k : cases()) {
        SCOPED_TRACE(k.name);
        GuestContext g = guest_context();
        // Opens a frame of 64 bytes that belongs to the caller. It is the 16 words compared after
        // the call, and stack arguments go into its lowest words.
        g.r[SP] -= 64;
        // A different value per register shows a swapped restore as well as a lost one: r4 starts
        // as 0x40400004, r5 as 0x40400005. r10 is not seeded and is compared with the value
        // guest_context gave it.
        for (int i = 4; i <= 9; i++)
            g.r[i] = 0x40400000u + uint32_t(i);
        g.r[FP] = 0x40400011;
        mem_fill(g.r[SP], 0, 64);
        k.prepare(e, g);
        // Taken after the preparation, so the arguments and stack words it wrote count as the
        // caller's state and not as damage done by the routine.
        GuestContext before = g;
        uint32_t above[16];
        for (uint32_t i = 0; i < 16; i++)
            above[i] = rd32(before.r[SP] + 4 * i);
        // Set after the snapshot. The comparison below ends at r13, so lr may come back changed.
        g.r[LR] = 0x2fff000;
        k.fn(&g);
        for (int i = 4; i <= SP; i++) {
            if (i != IP) {  // ip is the routines' scratch register
                EXPECT_EQ(g.r[i], before.r[i]) << "r" << i;
            }
        }
        for (uint32_t i = 0; i < 16; i++)
            EXPECT_EQ(rd32(before.r[SP] + 4 * i), above[i]) << "caller's stack word " << i;
    }
    // These two look at the image once, after the whole table, so a failure here does not name the
    // routine that caused it.
    EXPECT_TRUE(gi_verify(e.img).empty());
    EXPECT_TRUE(gi_stray_writes(e.img).empty());
}

}  // namespace
