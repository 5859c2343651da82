// The smallest guest: its entry returns at once.
#include "tests/guests/test_guest.h"

static void entry(GuestContext*)
{
}

static const FuncTabRow rows[] = {
    {0x200100, entry},
};

extern const TestGuest tg_return = {"return", rows, 1};
