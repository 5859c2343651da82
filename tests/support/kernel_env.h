// A booted kernel for tests: the runtime started on the virtual clock, tag lists and strings in
// guest memory, OS calls by name, threads made through the kernel, a fake device, and a run-order
// log that also checks that only one guest thread runs at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "guest/guest.h"

// Fresh guest memory, the kernel started (hle_kernel_init) and the virtual clock in force: the
// test body runs as the guest thread "main".
void kernel_boot();
// Runs the guest function at entry as the guest thread "main" (registers as the guest entry gets
// them) until it returns; returns its registers.
GuestContext run_main(uint32_t entry);

struct Tag {
    uint32_t tag;
    uint32_t value;
};
// A tag list in a new guest block, ended with tag 0.
uint32_t guest_tags(std::initializer_list<Tag> tags);
// The pairs exactly as given, at addr (the caller ends or continues the list).
void put_tags(uint32_t addr, std::initializer_list<Tag> tags);
// A guest copy of the string, in a new guest block.
uint32_t guest_string(const char* s);

// Calls the OS handler registered under name with r0.. from args on c; returns r0.
uint32_t os_call(GuestContext* c, const char* name, std::initializer_list<uint32_t> args);

// CreateSizedItem of a kernel object (node type) with these tags; returns the item (or -1).
int new_kernel_item(GuestContext* c, int type, std::initializer_list<Tag> tags);
// A Task with a thread that starts at entry, its 8 KB stack from the guest heap.
int new_thread(GuestContext* c, const char* name, int pri, uint32_t entry);
// A message port named name with its signal taken from the calling thread.
int new_port(GuestContext* c, const char* name);
// A small message whose replies go to reply_port (0 for none).
int new_message(GuestContext* c, int reply_port, uint32_t pri = 100);

// Runs the other guest threads in steps of 1 ms of the calling thread's sleep until cond holds
// (true) or timeout_us have passed (false).
bool run_until(const std::function<bool()>& cond, uint64_t timeout_us);
// Waits up to timeout_us for a small message's reply on port; its result word, or -1 when none
// came.
int64_t reply_result(GuestContext* c, int port, uint64_t timeout_us);

// printf into a std::string.
std::string strprintf(const char* format, ...);

// Run-order log. step() records what, and counts a fault when the calling host thread is not the
// one of the current guest thread, or when another step is in progress at the same moment.
void step(const std::string& what);
// The steps so far, separated by blanks.
std::string steps();
int exclusivity_faults();

// A fake device layer: each started request fills its receive buffer with fill, is recorded,
// and completes delay_us later with error and the receive length as actual length.
struct FakeRequest {
    int ior;
    int device;
    uint32_t command;
    uint64_t started_us;
};
struct FakeDevice {
    uint64_t delay_us = 1000;
    uint32_t error = 0;
    uint8_t fill = 0x5a;
    std::vector<FakeRequest> requests;
};
FakeDevice* fake_device_install();
