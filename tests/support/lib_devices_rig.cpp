#include "tests/support/lib_devices_rig.h"

#include <cmath>
#include <string>

#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"

namespace {

constexpr uint32_t KERNEL = 0x102000;
constexpr double PI = 3.14159265358979323846;

std::vector<uint8_t> be_words(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        out.push_back(uint8_t(w >> 24));
        out.push_back(uint8_t(w >> 16));
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
    }
    return out;
}

// The stand-ins reach the kernel as its stubs do: a kernel vector below the kernel base, or a SWI.
void kernel_vector(GuestContext* c, uint32_t index)
{
    rt_call(c, rd32(KERNEL - 4 * index));
}

uint32_t current_lists()
{
    return rd32(rd32(KERNEL + 152) + 168);
}

// Tag pairs below sp, the ending pair included; sp is moved below them and back by the caller.
uint32_t push_tags(GuestContext* c, const std::vector<uint32_t>& words)
{
    c->r[SP] -= 4 * uint32_t(words.size() + 2);
    uint32_t at = c->r[SP];
    for (size_t i = 0; i < words.size(); i++)
        wr32(at + 4 * uint32_t(i), words[i]);
    wr32(at + 4 * uint32_t(words.size()), 0);
    wr32(at + 4 * uint32_t(words.size()) + 4, 0);
    return at;
}

void s_find_item(GuestContext* c)
{
    uint32_t sp = c->r[SP];
    c->r[1] = push_tags(c, {1, c->r[1]});
    rt_swi(c, 0x10004);
    c->r[SP] = sp;
}

void s_lookup_item(GuestContext* c)
{
    kernel_vector(c, 12);
}

void s_item_opened(GuestContext* c)
{
    kernel_vector(c, 32);
}

void s_alloc_mem(GuestContext* c)
{
    kernel_vector(c, 7);
}

void s_memset(GuestContext* c)
{
    kernel_vector(c, 13);
}

void s_memcpy(GuestContext* c)
{
    kernel_vector(c, 14);
}

void s_memory_bank(GuestContext* c)
{
    kernel_vector(c, 25);
    c->r[0] = c->r[0] ? rd32(c->r[0] + 20) : 0;
}

void s_wait_io(GuestContext* c)
{
    kernel_vector(c, 12);
    uint32_t rec = c->r[0];
    if (rd32(rec + 88) & 2) {
        c->r[0] = 0;
        return;
    }
    // The library's requests here have no reply port: their completion raises signal 8.
    while (!(rd32(rec + 88) & 1)) {
        c->r[0] = 8;
        rt_swi(c, 0x10001);
    }
    c->r[0] = 0;
}

void s_create_port(GuestContext* c)
{
    uint32_t sp = c->r[SP];
    std::vector<uint32_t> tags = {2, c->r[1] & 0xff};
    if (c->r[0])
        tags.insert(tags.end(), {1, c->r[0]});
    if (c->r[2])
        tags.insert(tags.end(), {10, c->r[2]});
    c->r[1] = push_tags(c, tags);
    c->r[0] = 0x10a;
    c->r[2] = 0;
    rt_swi(c, 0x10000);
    c->r[SP] = sp;
}

void s_create_message(GuestContext* c)
{
    uint32_t sp = c->r[SP];
    std::vector<uint32_t> tags = {2, c->r[1] & 0xff};
    if (c->r[0])
        tags.insert(tags.end(), {1, c->r[0]});
    else
        tags.insert(tags.end(), {255, 0});
    tags.insert(tags.end(), {10, c->r[2]});
    c->r[1] = push_tags(c, tags);
    c->r[0] = 0x109;
    c->r[2] = 0;
    rt_swi(c, 0x10000);
    c->r[SP] = sp;
}

void s_printf(GuestContext* c)
{
    c->r[2] = c->r[SP];
    c->r[1] = c->r[0];
    c->r[0] = 0;
    kernel_vector(c, 21);
}

void s_print_sys_err(GuestContext* c)
{
    uint32_t sp = c->r[SP];
    c->r[SP] -= 128;
    uint32_t buffer = c->r[SP];
    c->r[2] = c->r[0];
    c->r[0] = buffer;
    c->r[1] = 128;
    kernel_vector(c, 22);
    c->r[0] = buffer;
    s_printf(c);
    c->r[SP] = sp;
}

void s_malloc(GuestContext* c)
{
    c->r[1] = c->r[0] + 4;
    c->r[0] = current_lists();
    c->r[2] = 0;
    kernel_vector(c, 7);
    if (c->r[0])
        c->r[0] += 4;
}

void s_free(GuestContext* c)
{
    uint32_t p = c->r[0];
    if (!p)
        return;
    c->r[0] = current_lists();
    c->r[1] = p - 4;
    c->r[2] = rd32(p - 4);
    kernel_vector(c, 8);
}

}  // namespace

uint32_t lib_sine_entry(int i)
{
    double s = std::sin(double(i) / 4096.0 * PI / 2.0) * 2147483648.0;
    return uint32_t(std::llround(s));
}

uint32_t lib_atan_entry(int i)
{
    double a = std::atan(double(i) / 256.0) / (2.0 * PI) * 16777216.0;
    return uint32_t(std::llround(a));
}

void wire_lib_devices(GuestImage& img)
{
    gi_area(img, "lib_devices");

    // The kernel's base, through which the library reaches the current task.
    gi_record(img, "KernelBase", 4);
    gi_word(img, 0x21f404, "KernelBase");

    // Folio variables: the graphics item and base, the audio item and base, the operamath base.
    gi_record(img, "GraphicsFolio", 8);
    gi_word(img, 0x21e510, "GraphicsFolio", 0);
    gi_word(img, 0x21eac8, "GraphicsFolio", 0);
    gi_word(img, 0x21e6dc, "GraphicsFolio", 4);
    gi_word(img, 0x21eb08, "GraphicsFolio", 4);
    gi_record(img, "AudioFolio", 8);
    gi_word(img, 0x21eba4, "AudioFolio", 0);
    gi_record(img, "MathFolio", 4);
    gi_word(img, 0x21e3ec, "MathFolio", 0);

    // Folio names and the openers' report formats.
    gi_string(img, 0x21e3a8, "operamath");
    gi_string(img, 0x21e3b4, "Cannot open the operamath folio\n");
    gi_string(img, 0x21eabc, "graphics");
    gi_string(img, 0x21eacc, "Cannot open the graphics folio: %d\n");
    gi_string(img, 0x21eb4c, "audio");
    gi_string(img, 0x21eb54, "Cannot find the audio folio: %d\n");
    gi_string(img, 0x21eba8, "Cannot open the audio folio: %d\n");

    // The display creation: its tag template (memory bank, screen count, end) and report texts.
    gi_record(img, "ScreenTagTemplate", 24);
    gi_field_bytes(img, "ScreenTagTemplate", 0, be_words({8, 0, 2, 0, 0, 0}));
    gi_word(img, 0x21e140, "ScreenTagTemplate");
    gi_string(img, 0x21e144, "no graphics folio");
    gi_string(img, 0x21e160, "Display: %s\n");
    gi_string(img, 0x21e1b4, "cannot create the screen group");
    gi_string(img, 0x21e214, "cannot find a screen");

    // Device names.
    gi_string(img, 0x21e5bc, "timer");
    gi_string(img, 0x21e664, "SPORT");

    // The pad client: the broker's port name filling its twelve bytes, the client's state, and
    // the configure request, whose tail the client leaves as the image holds it.
    gi_string(img, 0x21ef28, "eventbroker");
    gi_record(img, "EventClientState", 32);
    gi_word(img, 0x21ef34, "EventClientState");
    gi_record(img, "EventConfigRequest", 108);
    std::vector<uint8_t> tail;
    for (uint32_t i = 0; i < 32; i++)
        tail.push_back(uint8_t(0xa0 + i));
    gi_field_bytes(img, "EventConfigRequest", 76, tail);
    gi_word(img, 0x21f044, "EventConfigRequest");

    // Trigonometry tables.
    std::vector<uint32_t> atan;
    for (int i = 0; i < 258; i++)
        atan.push_back(lib_atan_entry(i));
    gi_record(img, "AtanTable", 258 * 4);
    gi_field_bytes(img, "AtanTable", 0, be_words(atan));
    gi_word(img, 0x21e500, "AtanTable");
    std::vector<uint32_t> sine;
    for (int i = 0; i < 4098; i++)
        sine.push_back(lib_sine_entry(i));
    gi_record(img, "SineTable", 4098 * 4);
    gi_field_bytes(img, "SineTable", 0, be_words(sine));
    gi_word(img, 0x21fe78, "SineTable");
}

std::vector<FuncTabRow> lib_core_stand_ins()
{
    static const FuncTabRow all[] = {
        {0x200164, s_alloc_mem},     {0x2001ac, s_lookup_item},   {0x2002b4, s_item_opened},
        {0x21f3b8, s_print_sys_err}, {0x21f480, s_memset},        {0x21f498, s_memcpy},
        {0x21f4e8, s_create_port},   {0x21f55c, s_create_message}, {0x21f5b4, s_memory_bank},
        {0x21f7c8, s_wait_io},       {0x21f878, s_printf},        {0x21f90c, s_find_item},
        {0x21f974, s_malloc},        {0x21f9b8, s_free},
    };
    std::vector<FuncTabRow> rows;
    for (const FuncTabRow& row : all) {
        bool built = false;
        for (int i = 0; i < g_nfunc; i++)
            built |= g_functab[i].guest == row.guest;
        if (!built)
            rows.push_back(row);
    }
    return rows;
}

std::string lib_devices_boot(GuestImage& img, const std::vector<FuncTabRow>& rows)
{
    kernel_boot();
    wire_lib_devices(img);
    std::string faults = gi_build(img);
    if (!faults.empty())
        return faults;
    wr32(gi_addr(img, "KernelBase"), KERNEL);
    std::vector<FuncTabRow> all = lib_core_stand_ins();
    all.insert(all.end(), rows.begin(), rows.end());
    install_functions_over(all);
    return "";
}

LibCall lib_call(uint32_t addr, std::initializer_list<uint32_t> args,
                 std::initializer_list<uint32_t> stack)
{
    LibCall out{guest_context(), ""};
    GuestContext& c = out.c;
    int i = 0;
    for (uint32_t a : args)
        c.r[i++] = a;
    for (int r = 4; r <= 11; r++)
        c.r[r] = 0x4000 * uint32_t(r) + 0x77;
    c.r[LR] = LIB_CALLER_RET;
    GuestContext before = c;
    std::vector<uint32_t> words;
    for (uint32_t w = 0; w < LIB_CALLER_WORDS; w++) {
        uint32_t v = w < stack.size() ? stack.begin()[w] : 0x5eed0000 + w;
        wr32(c.r[SP] + 4 * w, v);
        words.push_back(v);
    }
    rt_call(&c, addr);
    for (int r = 4; r <= SP; r++) {
        if (r != IP && c.r[r] != before.r[r])
            out.kept += strprintf("r%d %x -> %x; ", r, before.r[r], c.r[r]);
    }
    for (uint32_t w = 0; w < LIB_CALLER_WORDS; w++) {
        if (rd32(before.r[SP] + 4 * w) != words[w])
            out.kept += strprintf("caller's stack word %u written; ", w);
    }
    return out;
}
