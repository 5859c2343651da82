// The table of recompiled functions, generated at build time from the functions in guest/
// (cmake/gen_functab.cmake) and sorted by guest address.
#pragma once

#include "guest/guest.h"

struct FuncTabRow {
    uint32_t guest;  // guest address of the function (0x200000 + its offset in the game image)
    GuestFn fn;
};

extern const FuncTabRow g_functab[];
extern const int g_nfunc;
