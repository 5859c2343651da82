// Test guests: small guest programs, written as recompiled functions, that stand in for the game
// in end-to-end runs of the real program. Each one is a function table whose row at 0x200100 is
// its entry.
#pragma once

#include "guest/functab.h"

struct TestGuest {
    const char* name;  // chosen with QV_TEST_GUEST
    const FuncTabRow* rows;
    int count;
};
