#include "tests/support/lib_rig.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"

namespace {

std::vector<uint8_t> be_words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(w >> s));
    }
    return out;
}

// A standard FILE of the image: 32 bytes of fields and its name after them.
void standard_file(GuestImage& img, const std::string& record, const std::string& name)
{
    gi_record(img, record, 64);
    gi_field_string(img, record, 32, name);
}

}  // namespace

void wire_lib_core(GuestImage& img)
{
    gi_area(img, "lib_core");

    // KernelBase: the stubs near the image start and those near its end reach it through words
    // of their own.
    gi_record(img, "KernelBase", 4);
    gi_field(img, "KernelBase", 0, LIB_KERNEL_BASE);
    gi_word(img, 0x200160, "KernelBase");
    gi_word(img, 0x21f404, "KernelBase");

    // The small-message wait's kprintf format and its two texts.
    gi_string(img, 0x20fa60, "wait failed");
    gi_string(img, 0x20fa74, "reply wait: %s\n");
    gi_string(img, 0x20faa0, "a foreign message came back");

    // The memory managers: the VRAM block table (not yet in use), its semaphore's name, and the
    // format of every report.
    gi_record(img, "MemBlockTable", 16);
    gi_field(img, "MemBlockTable", 0, 0xffffffff);
    gi_field(img, "MemBlockTable", 4, LIB_VRAM_TABLE_CAPACITY);
    gi_word(img, 0x21d728, "MemBlockTable");
    gi_string(img, 0x21d84c, "vram blocks");
    gi_record(img, "MemReportFormat", 24);
    gi_field_string(img, "MemReportFormat", 0, "memory: %x %x\n");
    gi_word(img, 0x21db64, "MemReportFormat");

    // The system-error printer: its text buffer and printf format.
    gi_record(img, "SysErrText", 128);
    gi_word(img, 0x21f3f0, "SysErrText");
    gi_string(img, 0x21f3f4, "%s\n");

    // Standard I/O.
    gi_record(img, "StdioState", 24);
    standard_file(img, "StdinFile", "stdin");
    standard_file(img, "StdoutFile", "stdout");
    standard_file(img, "StderrFile", "stderr");
    gi_field_ref(img, "StdioState", 12, "StdinFile");
    gi_field_ref(img, "StdioState", 16, "StdoutFile");
    gi_field_ref(img, "StdioState", 20, "StderrFile");
    gi_word(img, 0x21fa70, "StdioState");
    gi_word(img, 0x21f8bc, "StdioState", 16);
    gi_value(img, 0x21f664, 0x21fe08, "sprintf's fifth __vfprintf word");
    gi_value(img, 0x21f668, 0x21fcfc, "sprintf's __vfprintf r3 word");
    gi_value(img, 0x21f8b4, 0x21fe10, "printf's fifth __vfprintf word");
    gi_value(img, 0x21f8b8, 0x21fcfc, "printf's __vfprintf r3 word");
    gi_string(img, 0x21fb20, LIB_OUTPUT_DEVICE);
    gi_bytes(img, 0x21fb24, be_words({11, 0, 0, 0}), "the output request's tag template");
    gi_string(img, 0x21fcc0, "fwrite: no FILE\n");
    gi_string(img, 0x21fcd4, "fwrite: error %x\n");
    gi_string(img, 0x21fd40, "%c");
}

void lib_boot(GuestImage& img)
{
    kernel_boot();
    os_spy_clear();
    wire_lib_core(img);
    std::string faults = gi_build(img);
    EXPECT_EQ(faults, "");
}

uint32_t lib_call(GuestContext* c, GuestFn fn, std::initializer_list<uint32_t> args, uint32_t ret)
{
    int i = 0;
    for (uint32_t a : args)
        c->r[i++] = a;
    c->r[LR] = ret;
    fn(c);
    return c->r[0];
}
