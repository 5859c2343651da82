// A spy on chosen OS calls: each call of a spied name is recorded (its registers, and a copy of
// the tag list or IOInfo it was given) and then forwarded to the registered handler, answered with
// a set r0, or handed to a test function. The spy's rows stand ahead of the registry's, so the
// call reaches the spy whichever way the guest makes it (SWI or folio vector; SWIs 0x10006,
// 0x10007, 0x10010 and 0x10012 arrive under their first names UnlockItem, LockItem, SendMsg and
// ReplyMsg). A spied name without a registered handler answers 0: spying "__vfprintf" records
// the guest's formatted printing, which headless tests would otherwise end on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "guest/guest.h"

struct SpyTag {
    uint32_t tag;
    uint32_t value;
};

struct SpyCall {
    std::string name;
    uint32_t r[4];
    uint32_t sp;
    uint32_t lr;
    std::vector<SpyTag> tags;     // CreateSizedItem, CreateItem, FindItem, MakeSample: the raw
                                  // pairs at r1 before the ending tag 0 (at most 64)
    std::vector<uint32_t> ioinfo; // SendIO, DoIO: the eight words of the IOInfo at r1
    uint32_t result;              // r0 after the call
};

// Spies on these names (after kernel_boot: the registry must hold the runtime's rows). Calling it
// again adds names; the calls recorded so far are kept.
void os_spy(std::initializer_list<const char*> names);
// From now on the spied name answers r0 = value without reaching its handler.
void os_spy_answer(const char* name, uint32_t value);
// From now on the spied name runs fn (which sets r0) instead of its handler.
void os_spy_run(const char* name, GuestFn fn);
// From now on the spied name reaches its handler again.
void os_spy_forward(const char* name);
// The registered handler of a spied name (null when it had none), for test functions that wrap
// it.
GuestFn os_spy_handler(const char* name);

// The calls recorded so far, in order; their names separated by blanks; forgetting them.
const std::vector<SpyCall>& os_spy_calls();
std::string os_spy_names();
void os_spy_clear();
// The recorded calls of one name.
std::vector<SpyCall> os_spy_calls_of(const char* name);
