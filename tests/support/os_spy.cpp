/*
 * Puts recording functions ahead of the real handlers in the OS call registry. A spied call lands
 * in its slot's function, which stores the registers and copies of the lists, then forwards,
 * answers or runs a test function as the slot's mode says, and fills in the resulting r0 last.
 * Slots and recorded calls are globals, so os_spy must have been given a name before its mode can
 * be set.
 */
#include "tests/support/os_spy.h"

#include <cstring>

#include <gtest/gtest.h>

#include "runtime/hle.h"

namespace {

constexpr int SPY_SLOTS = 64;

enum class SpyMode { Forward, Answer, Run };

struct SpySlot {
    std::string name;
    GuestFn handler;  // the registered handler, or null
    SpyMode mode;
    uint32_t answer;
    GuestFn run;
};

SpySlot g_slots[SPY_SLOTS];
int g_nslots;
std::vector<SpyCall> g_calls;

bool takes_tags(const std::string& name)
{
    return name == "CreateSizedItem" || name == "CreateItem" || name == "FindItem" ||
           name == "MakeSample";
}

void spy_call(int slot, GuestContext* c)
{
    SpySlot& s = g_slots[slot];
    SpyCall call{s.name, {c->r[0], c->r[1], c->r[2], c->r[3]}, c->r[SP], c->r[LR], {}, {}, 0};
    if (takes_tags(s.name) && c->r[1]) {
        // Pairs lie eight bytes apart. They are copied before the call runs, so the record shows
        // the list as the caller passed it.
        uint32_t a = c->r[1];
        for (int i = 0; i < 64 && rd32(a); i++, a += 8)
            call.tags.push_back({rd32(a), rd32(a + 4)});
    }
    if ((s.name == "SendIO" || s.name == "DoIO") && c->r[1]) {
        for (uint32_t i = 0; i < 8; i++)
            call.ioinfo.push_back(rd32(c->r[1] + 4 * i));
    }
    // The record is stored before the call: a handler that blocks lets other threads make their
    // calls, which come after this one.
    size_t at = g_calls.size();
    g_calls.push_back(call);
    switch (s.mode) {
    case SpyMode::Forward:
        if (s.handler)
            s.handler(c);
        else
            c->r[0] = 0;
        break;
    case SpyMode::Answer:
        c->r[0] = s.answer;
        break;
    case SpyMode::Run:
        s.run(c);
        break;
    }
    // The record is found by its index, because calls made meanwhile may have grown the vector and
    // moved its elements.
    g_calls[at].result = c->r[0];
}

template <int N>
void spy_fn(GuestContext* c)
{
    spy_call(N, c);
}

// A GuestFn receives only the context, so each slot needs a function of its own to know its
// number. The pack expands to one instantiation per slot, and the run-time index picks among them.
template <int... N>
constexpr GuestFn spy_fns_of(int i, std::integer_sequence<int, N...>)
{
    constexpr GuestFn fns[] = {spy_fn<N>...};
    return fns[i];
}

GuestFn spy_fn_at(int i)
{
    return spy_fns_of(i, std::make_integer_sequence<int, SPY_SLOTS>{});
}

SpySlot* find_slot(const char* name)
{
    for (int i = 0; i < g_nslots; i++) {
        if (g_slots[i].name == name)
            return &g_slots[i];
    }
    ADD_FAILURE() << "os_spy: \"" << name << "\" is not spied on";
    return nullptr;
}

}  // namespace

void os_spy(std::initializer_list<const char*> names)
{
    // A new test process (or a restarted kernel) begins without slots.
    int count = 0;
    const RegistryRow* rows = hle_registry_rows(&count);
    bool registered_here = false;
    // If slot 0's function is not among the rows, the registry was filled anew since the last
    // call, and the slots kept from before no longer apply.
    for (int i = 0; i < count && g_nslots; i++)
        registered_here |= rows[i].fn == spy_fn_at(0);
    if (!registered_here)
        g_nslots = 0;

    // A copy, since the registry is reset below while its former rows are still needed.
    std::vector<RegistryRow> old(rows, rows + count);
    for (const char* name : names) {
        if (g_nslots == SPY_SLOTS) {
            ADD_FAILURE() << "os_spy: more than " << SPY_SLOTS << " names";
            return;
        }
        bool known = false;
        for (int i = 0; i < g_nslots; i++)
            known |= g_slots[i].name == name;
        // A name already spied on keeps its slot, and with it its mode and its real handler.
        if (known)
            continue;
        // The lookup comes before the registry is rebuilt, so it finds the handler that the spy is
        // about to cover.
        g_slots[g_nslots] = {name, hle_find(name), SpyMode::Forward, 0, nullptr};
        g_nslots++;
    }
    // The spy's rows first, then every other row as it was.
    std::vector<RegistryRow> spy_rows;
    for (int i = 0; i < g_nslots; i++)
        spy_rows.push_back({g_slots[i].name.c_str(), spy_fn_at(i)});
    std::vector<RegistryRow> rest;
    // Spy rows of an earlier call are left out here, as spy_rows already holds every slot; the
    // covered handlers' own rows stay in the list.
    for (const RegistryRow& r : old) {
        bool spy = false;
        for (int i = 0; i < g_nslots; i++)
            spy |= r.fn == spy_fn_at(i);
        if (!spy)
            rest.push_back(r);
    }
    hle_registry_reset();
    hle_register(spy_rows.data(), int(spy_rows.size()));
    hle_register(rest.data(), int(rest.size()));
}

void os_spy_answer(const char* name, uint32_t value)
{
    if (SpySlot* s = find_slot(name)) {
        s->mode = SpyMode::Answer;
        s->answer = value;
    }
}

void os_spy_run(const char* name, GuestFn fn)
{
    if (SpySlot* s = find_slot(name)) {
        s->mode = SpyMode::Run;
        s->run = fn;
    }
}

void os_spy_forward(const char* name)
{
    if (SpySlot* s = find_slot(name))
        s->mode = SpyMode::Forward;
}

GuestFn os_spy_handler(const char* name)
{
    SpySlot* s = find_slot(name);
    return s ? s->handler : nullptr;
}

const std::vector<SpyCall>& os_spy_calls()
{
    return g_calls;
}

std::string os_spy_names()
{
    std::string out;
    for (const SpyCall& c : g_calls)
        out += (out.empty() ? "" : " ") + c.name;
    return out;
}

void os_spy_clear()
{
    g_calls.clear();
}

std::vector<SpyCall> os_spy_calls_of(const char* name)
{
    std::vector<SpyCall> out;
    for (const SpyCall& c : g_calls) {
        if (c.name == name)
            out.push_back(c);
    }
    return out;
}
