// A guest machine for tests: zeroed guest memory, a register set with a stack, and helpers to
// put test data and test functions into it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest/functab.h"
#include "guest/guest.h"

// Zeroes guest memory (allocating it on first use).
void guest_reset();

// A register set as the guest entry gets it: sp 0x3effff0, stack limit 0x3ec0800, r7 the kernel
// base and lr 0xffff0000.
GuestContext guest_context();

// Big-endian words at consecutive addresses from a.
void put_words(uint32_t a, std::initializer_list<uint32_t> words);
void put_bytes(uint32_t a, std::initializer_list<uint8_t> bytes);

// Installs a function table of the test's own; rows need not be sorted. Only these rows are in
// force: every built function is out of reach.
void install_functions(std::initializer_list<FuncTabRow> rows);
// Installs the built function table with the test's rows laid over it: a row at the address of a
// built function replaces it (a double for another area's function), the others are added. For
// tests whose code calls across areas by guest address.
void install_functions_over(std::initializer_list<FuncTabRow> rows);
void install_functions_over(const std::vector<FuncTabRow>& rows);

// Runs body with the standard error stream captured and returns what it wrote.
template <typename Body>
std::string capture_stderr(Body body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}
