// The runtime's shared core: the guest heap, the item table, guest strings, the OS-call
// registry with its dispatch, the folio records, and the program's entry.
#pragma once

#include <cstdint>

#include "guest/guest.h"

// Switches read at start-up.
extern int g_trace;  // HLE_TRACE: OS-call, SWI, port, item and device trace lines

// Guest heap.

constexpr uint32_t HEAP_START = 0x800000;
constexpr uint32_t HEAP_END = 0x3a00000;
constexpr uint32_t HEAP_MAGIC = 0xa110ca7e;  // as the bytes of the header word read big-endian
constexpr uint32_t HEAP_FREED = 0xeef4eef4;

// A record that lives for the whole run; align is raised to at least 8.
uint32_t g_alloc(uint64_t size, uint64_t align);
// A block behind a 16-byte header; type is the platform's memory-type word (alignment, fill).
uint32_t gm_alloc(uint64_t size, uint32_t type);
void gm_free(uint32_t p);
uint32_t gm_size(uint32_t p);

// Items.

constexpr int ITEM_ROWS = 4096;

struct ItemEntry {
    int used;
    int type;         // node type alone (kernel 4 folio, 5 task, ...; graphics 31..33; audio 1..7)
    uint32_t addr;    // the item's record in guest memory (0 for host-only items)
    int audio_inst;   // instrument item of an audio knob or attachment
    int opens;
    char name[40];
    void* host;       // owner or host object, set by the creator
    int aux;          // a word for the creator
};

int item_new(int type, uint32_t addr, const char* name);
ItemEntry* item_get(int item);
ItemEntry* item_ent(int item);
uint32_t item_ptr(int item);
int item_index(int item);  // table index of a valid item, else 0
int item_number(int index);

// Guest strings. gstr's result stays valid until eight later calls.
const char* gstr(uint32_t addr);
void gput_str(uint32_t addr, const char* s);

// OS-call registry and dispatch.

struct RegistryRow {
    const char* name;
    GuestFn fn;
};

constexpr int REGISTRY_ROWS = 1024;

void hle_register(const RegistryRow* rows, int count);
// Tests only: empties the registry, so that a test can start the runtime again in its process.
void hle_registry_reset();
// Tests only: the registry's rows in the order registered; *count receives how many there are.
const RegistryRow* hle_registry_rows(int* count);
GuestFn hle_find(const char* name);
const char* hle_name(uint32_t folio, uint32_t index);
void hle_call(GuestContext* c, uint32_t vector);
void unimpl(GuestContext* c, const char* name);
// Handlers shared by calls that only answer 0.
void h_Zero(GuestContext* c);

// Folios.

uint32_t folio_create(int index, const char* name, int count);
uint32_t folio_base(int index);

// The program: runs the import command, or starts the game and runs the guest entry on the
// process thread. Returns the exit code of the import; every other run ends the process itself.
int hle_main(int argc, char** argv);
