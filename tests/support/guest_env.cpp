/*
 * Gives a test a fresh guest machine: zeroed memory, a starting register set, data writers and a
 * function table of its own. Both ways of installing functions fill the same static vector, sort
 * it by guest address and hand its storage to the runtime, so a later install replaces the earlier
 * one.
 */
#include "tests/support/guest_env.h"

#include <algorithm>
#include <vector>

#include "runtime/rt_core.h"

void guest_reset()
{
    mem_init();
}

GuestContext guest_context()
{
    GuestContext c{};
    c.r[SP] = 0x3effff0;
    c.r[SL] = 0x3ec0800;
    c.r[7] = 0x102000;
    c.r[LR] = 0xffff0000;
    return c;
}

void put_words(uint32_t a, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) {
        wr32(a, w);
        a += 4;
    }
}

void put_bytes(uint32_t a, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        wr8(a++, b);
}

// The table in force must outlive the test body and stay sorted for the binary search.
static std::vector<FuncTabRow> g_test_table;

static void install_sorted()
{
    std::stable_sort(g_test_table.begin(), g_test_table.end(),
                     [](const FuncTabRow& a, const FuncTabRow& b) { return a.guest < b.guest; });
    // The runtime gets a pointer to the vector's storage, so the vector must not change outside an
    // install.
    rt_set_functab(g_test_table.data(), int(g_test_table.size()));
}

void install_functions(std::initializer_list<FuncTabRow> rows)
{
    g_test_table.assign(rows.begin(), rows.end());
    install_sorted();
}

void install_functions_over(const std::vector<FuncTabRow>& rows)
{
    g_test_table.assign(rows.begin(), rows.end());
    for (int i = 0; i < g_nfunc; i++) {
        // A built row at an address the test also gives is left out, so the table holds no second
        // row that the search could find instead.
        bool replaced = false;
        for (const FuncTabRow& r : rows)
            replaced |= r.guest == g_functab[i].guest;
        if (!replaced)
            g_test_table.push_back(g_functab[i]);
    }
    install_sorted();
}

void install_functions_over(std::initializer_list<FuncTabRow> rows)
{
    install_functions_over(std::vector<FuncTabRow>(rows));
}
