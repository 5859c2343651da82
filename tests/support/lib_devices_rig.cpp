/*
 * Wires a guest image with the folio variables, strings and tables that the library's device code
 * reads, then calls single routines and checks what they leave behind. lib_devices_boot starts the
 * kernel, wires the core and device areas and builds the image before it installs the caller's
 * rows. Those rows may be the seam recorders, which log a call and pass it on to the built
 * routine. libdev_call reports changes to the registers and stack words it watches.
 */
#include "tests/support/lib_devices_rig.h"

#include <cmath>
#include <string>
#include <utility>

#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Guest words are stored high byte first: 0x12345678 becomes 12 34 56 78.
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

// The library core's routines that this area calls.
constexpr uint32_t SEAM[] = {0x200164, 0x2001ac, 0x2002b4, 0x21f3b8, 0x21f480, 0x21f498, 0x21f4e8,
                             0x21f55c, 0x21f5b4, 0x21f7c8, 0x21f878, 0x21f90c, 0x21f974, 0x21f9b8};
constexpr int SEAM_COUNT = int(sizeof SEAM / sizeof SEAM[0]);

std::vector<SeamCall> g_seam_calls;

// Gives nullptr for an address without a row. The recorders call the result unchecked, so each
// recorded SEAM address needs a row in g_functab.
GuestFn built(uint32_t guest)
{
    for (int i = 0; i < g_nfunc; i++) {
        if (g_functab[i].guest == guest)
            return g_functab[i].fn;
    }
    return nullptr;
}

// A plain function pointer carries no data, so each address gets its own instance with its index
// built in. The return address is logged before the call, since the routine may change LR.
template <int N>
void seam_recorder(GuestContext* c)
{
    g_seam_calls.push_back({SEAM[N], c->r[LR]});
    built(SEAM[N])(c);
}

template <int... N>
std::vector<FuncTabRow> recorder_rows(std::integer_sequence<int, N...>)
{
    return {{SEAM[N], seam_recorder<N>}...};
}

}  // namespace

// Making the rows also empties the log, so calls recorded earlier are lost.
std::vector<FuncTabRow> seam_recorders()
{
    g_seam_calls.clear();
    return recorder_rows(std::make_integer_sequence<int, SEAM_COUNT>{});
}

std::vector<SeamCall>& seam_calls()
{
    return g_seam_calls;
}

// A quarter turn is 4096 steps and 1.0 is 2^31. Entry 4096 is therefore 0x80000000, which fits
// only as an unsigned word.
uint32_t lib_sine_entry(int i)
{
    double s = std::sin(double(i) / 4096.0 * PI / 2.0) * 2147483648.0;
    return uint32_t(std::llround(s));
}

// The index is a ratio in 1/256 steps and a full turn is 2^24. Entry 256, ratio 1, is an eighth of
// a turn: 0x200000.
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
    // The 32 bytes fill the record from offset 76 to its end at 108. Their values a0 to bf all
    // differ, so a changed or moved byte shows.
    gi_field_bytes(img, "EventConfigRequest", 76, tail);
    gi_word(img, 0x21f044, "EventConfigRequest");

    // Trigonometry tables.
    std::vector<uint32_t> atan;
    // Index 256 is ratio 1; the table runs one entry past it, as the sine table does past its
    // quarter turn at 4096.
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

// Returns the image's faults, or an empty string on success. After a fault the rows are not
// installed, so the caller must check the result before calling a routine.
std::string lib_devices_boot(GuestImage& img, const std::vector<FuncTabRow>& rows)
{
    kernel_boot();
    wire_lib_core(img);
    wire_lib_devices(img);
    std::string faults = gi_build(img);
    if (!faults.empty())
        return faults;
    install_functions_over(rows);
    return "";
}

// At most four values belong in args, because r4 to r11 are seeded afterwards; further arguments
// go in stack.
LibDevCall libdev_call(uint32_t addr, std::initializer_list<uint32_t> args,
                      std::initializer_list<uint32_t> stack)
{
    LibDevCall out{guest_context(), ""};
    GuestContext& c = out.c;
    int i = 0;
    for (uint32_t a : args)
        c.r[i++] = a;
    // Each register gets its own value, r4 0x10077 and r11 0x2c077, so registers restored in the
    // wrong order are noticed too.
    for (int r = 4; r <= 11; r++)
        c.r[r] = 0x4000 * uint32_t(r) + 0x77;
    c.r[LR] = LIB_CALLER_RET;
    GuestContext before = c;
    std::vector<uint32_t> words;
    // Words the caller did not give get a marker with their index: after two given words, word 2
    // holds 0x5eed0002. Given words beyond LIB_CALLER_WORDS are dropped.
    for (uint32_t w = 0; w < LIB_CALLER_WORDS; w++) {
        uint32_t v = w < stack.size() ? stack.begin()[w] : 0x5eed0000 + w;
        wr32(c.r[SP] + 4 * w, v);
        words.push_back(v);
    }
    rt_call(&c, addr);
    // IP is skipped because the ARM calling convention lets a routine overwrite it; SP must come
    // back unchanged.
    for (int r = 4; r <= SP; r++) {
        if (r != IP && c.r[r] != before.r[r])
            out.kept += strprintf("r%d %x -> %x; ", r, before.r[r], c.r[r]);
    }
    // The address comes from the saved SP, so the right words are checked even when the routine
    // returns with a different SP.
    for (uint32_t w = 0; w < LIB_CALLER_WORDS; w++) {
        if (rd32(before.r[SP] + 4 * w) != words[w])
            out.kept += strprintf("caller's stack word %u written; ", w);
    }
    return out;
}
