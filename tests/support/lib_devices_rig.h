// The game image's rows that the library's device, folio, pad and trigonometry routines read, and
// calls of those routines as a caller makes them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "guest/functab.h"
#include "tests/support/guest_image.h"

// Records, words, strings and tables of the library's devices: the folio variables, the pad
// client's state and configure request, the display's tag template and texts, the device and
// folio names, the arctangent and sine tables.
void wire_lib_devices(GuestImage& img);

// The sine table's entries are the sine times 2^31 of i/4096 of a quarter turn; the arctangent's
// the angle of the ratio i/256 in 16.16 units of 256.0 per turn.
uint32_t lib_sine_entry(int i);
uint32_t lib_atan_entry(int i);

// Boots the kernel, builds the image with the rows of the library core and of this area (and
// any the caller added) and installs the built table with the test's rows over it. Returns "" or
// the image's faults.
std::string lib_devices_boot(GuestImage& img, const std::vector<FuncTabRow>& rows = {});

// The return address the tests' calls come from, and the words above the caller's stack pointer
// that a call may read but must not write.
constexpr uint32_t LIB_CALLER_RET = 0x2fff00;
constexpr uint32_t LIB_CALLER_WORDS = 16;

struct LibDevCall {
    GuestContext c;    // the registers after the call
    std::string kept;  // "" when r4-r11, r13 and the caller's stack words are as they were
};

// Calls the guest routine at addr as a caller at LIB_CALLER_RET would: r0.. = args, r4-r11 a
// pattern, the caller's stack words (the first of them the fifth argument) as given.
LibDevCall libdev_call(uint32_t addr, std::initializer_list<uint32_t> args,
                      std::initializer_list<uint32_t> stack = {});

// The calls this area makes into the library core, as the core's routines see them: the
// routine's guest address and the return address r14 holds. seam_recorders() gives rows that
// record each call and then run the built routine; the test lays them over the table with
// lib_devices_boot.
struct SeamCall {
    uint32_t routine;
    uint32_t lr;
};
std::vector<FuncTabRow> seam_recorders();
std::vector<SeamCall>& seam_calls();
