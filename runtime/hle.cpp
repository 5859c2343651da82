// The runtime's shared core: guest heap, item table, guest strings, the OS-call registry and its
// dispatch by folio vector and SWI number, the folio records, and the program's entry.
#include "runtime/hle.h"

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/hle_dev.h"
#include "platform/os.h"
#include "runtime/hle_boot.h"
#include "runtime/hle_kernel.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"

// State.

int g_trace;

// The part of guest memory that a snapshot holds.
constexpr uint32_t MEMSNAP_BYTES = 0x1000000;
constexpr size_t DIAG_STACK_BYTES = 1 << 20;

// The bump allocator's next free address; it only grows.
static uint32_t g_brk = HEAP_START;

// Freed gm_alloc blocks, newest first. Nodes are host records, allocated singly and kept.
struct FreeBlock {
    uint32_t addr;  // the block's header
    uint32_t size;  // header included
    FreeBlock* next;
};
static FreeBlock* g_free;

static ItemEntry g_items[ITEM_ROWS];

static char g_strbuf[8][512];
static unsigned g_strnext;

static RegistryRow hle_tab[REGISTRY_ROWS];
static int hle_n;
// The handlers of recent calls, in front of the search by name: every OS call would otherwise
// compare names along the registry. A row holds for the registry's generation it was made in,
// which every change of the registry moves on. Only the guest thread that holds the processor
// makes calls, so the rows need no lock.
struct CallCacheRow {
    uintptr_t key;        // the call's name pointer (vectors) or number (SWIs)
    uint32_t generation;  // 0: empty
    GuestFn fn;
    const char* name;
};
constexpr int CALL_CACHE_ROWS = 256;
static CallCacheRow g_vector_cache[CALL_CACHE_ROWS], g_swi_cache[CALL_CACHE_ROWS];
static uint32_t g_registry_generation = 1;

static uint32_t folio_ptr[5];

struct SwiRow {
    uint32_t number;
    const char* name;
};

// Every SWI number of the platform with its name, ascending; a number's first row names it.
static const SwiRow g_swinames[] = {
    {0x2000, "NULROUTINE"}, {0x2001, "SetReadAddress"}, {0x2002, "ResetReadAddress"},
    {0x2003, "SetClipOrigin"}, {0x2004, "NULROUTINE"}, {0x2005, "EnableVAVG"},
    {0x2006, "DisableVAVG"}, {0x2007, "EnableHAVG"}, {0x2008, "DisableHAVG"},
    {0x2009, "SetScreenColor"}, {0x200a, "ResetScreenColors"}, {0x200b, "NULROUTINE"},
    {0x200c, "NULROUTINE"}, {0x200d, "SetScreenColors"}, {0x200e, "SuperResetCurrentFont"},
    {0x200f, "NULROUTINE"}, {0x2010, "NULROUTINE"}, {0x2011, "AddScreenGroup"},
    {0x2012, "RemoveScreenGroup"}, {0x2013, "SetClipWidth"}, {0x2014, "SetClipHeight"},
    {0x2015, "NULROUTINE"}, {0x2016, "NULROUTINE"}, {0x2017, "DrawScreenCels"},
    {0x2017, "SWIDrawScreenCels"}, {0x2018, "NULROUTINE"}, {0x2019, "NULROUTINE"},
    {0x201a, "NULROUTINE"}, {0x201b, "SuperOpenRAMFont"}, {0x201c, "NULROUTINE"},
    {0x201d, "DrawText16"}, {0x201e, "NULROUTINE"}, {0x201f, "DrawChar"},
    {0x2020, "NULROUTINE"}, {0x2021, "DrawTo"}, {0x2022, "NULROUTINE"}, {0x2023, "FillRect"},
    {0x2024, "SetCurrentFontCCB"}, {0x2025, "GetCurrentFont"}, {0x2026, "DrawText8"},
    {0x2027, "DrawCels"}, {0x2027, "SWIDrawCels"}, {0x2028, "NULROUTINE"},
    {0x2029, "SetCEControl"}, {0x202a, "SetCEWatchDog"}, {0x202b, "NULROUTINE"},
    {0x202c, "NULROUTINE"}, {0x202d, "DisplayScreen"}, {0x202e, "NULROUTINE"},
    {0x202f, "SetVDL"}, {0x2030, "NULROUTINE"}, {0x2031, "NULROUTINE"},
    {0x2032, "CreateScreenGroup"}, {0x2033, "ModifyVDL"}, {0x2034, "SetVBLAttrs"},
    {0x2035, "GetVBLAttrs"},

    {0x10000, "CreateSizedItem"}, {0x10001, "WaitSignal"}, {0x10002, "SendSignal"},
    {0x10003, "DeleteItem"}, {0x10004, "FindItem"}, {0x10005, "OpenItem"},
    {0x10006, "UnlockItem"}, {0x10006, "UnlockSemaphore"}, {0x10007, "LockItem"},
    {0x10007, "LockSemaphore"}, {0x10008, "CloseItem"}, {0x10009, "Yield"},
    {0x1000a, "SetItemPri"}, {0x1000b, "Forbid"}, {0x1000c, "Permit"},
    {0x1000d, "AllocMemBlocks"}, {0x1000e, "kprintf"}, {0x1000f, "GetThisMsg"},
    {0x10010, "SendMsg"}, {0x10010, "SendSmallMsg"}, {0x10011, "ReadHardwareRandomNumber"},
    {0x10012, "ReplyMsg"}, {0x10012, "ReplySmallMsg"}, {0x10013, "GetMsg"},
    {0x10014, "ControlMem"}, {0x10015, "AllocSignal"}, {0x10016, "FreeSignal"},
    {0x10017, "SetFunction"}, {0x10018, "SendIO"}, {0x10019, "AbortIO"}, {0x1001b, "wcopy"},
    {0x1001c, "SetItemOwner"}, {0x1001d, "callbacksuper"}, {0x1001e, "MayGetChar"},
    {0x1001f, "illegal"}, {0x10020, "illegal"}, {0x10021, "SystemScavengeMem"},
    {0x10022, "CompleteIO"}, {0x10023, "DiscOsVersion"}, {0x10024, "FindAndOpenItem"},
    {0x10025, "DoIO"}, {0x10026, "SampleSystemTime"}, {0x10027, "SetExitStatus"},
    {0x10028, "WaitPort"}, {0x10029, "WaitIO"}, {0x1002a, "Print3DOHeader"},

    {0x30000, "OpenDiskFile"}, {0x30000, "OpenFileSWI"}, {0x30001, "CloseDiskFile"},
    {0x30001, "CloseOpenFileSWI"}, {0x30002, "FileDaemonInternals"},
    {0x30003, "UnimplementedSWI"}, {0x30004, "MountFileSystem"},
    {0x30004, "MountFileSystemSWI"}, {0x30005, "OpenDiskFileInDir"},
    {0x30005, "OpenFileInDirSWI"}, {0x30006, "MountMacFileSystem"},
    {0x30006, "MountMacFileSystemSWI"}, {0x30007, "ChangeDirectory"},
    {0x30007, "ChangeDirectorySWI"}, {0x30008, "GetDirectory"}, {0x30008, "GetDirectorySWI"},
    {0x30009, "CreateFile"}, {0x30009, "CreateFileSWI"}, {0x3000a, "DeleteFile"},
    {0x3000a, "DeleteFileSWI"}, {0x3000b, "CreateAlias"}, {0x3000b, "CreateAliasSWI"},
    {0x3000c, "LoadOverlaySWI"}, {0x3000d, "DismountFileSystem"},
    {0x3000d, "DismountFileSystemSWI"}, {0x3000e, "CreateLinkSWI"},

    {0x40000, "TweakKnob"}, {0x40001, "StartInstrument"}, {0x40002, "ReleaseInstrument"},
    {0x40003, "StopInstrument"}, {0x40004, "TuneInsTemplate"}, {0x40005, "TuneInstrument"},
    {0x40006, "PutSampleInfo"}, {0x40007, "TestHack"}, {0x40008, "ConnectInstruments"},
    {0x40009, "TraceAudio"}, {0x4000a, "AllocAmplitude"}, {0x4000b, "FreeAmplitude"},
    {0x4000c, "DisconnectInstruments"}, {0x4000d, "SignalAtTime"},
    {0x4000e, "RunAudioSignalTask"}, {0x4000f, "SetAudioRate"}, {0x40010, "SetAudioDuration"},
    {0x40011, "TweakRawKnob"}, {0x40012, "StartAttachment"}, {0x40013, "ReleaseAttachment"},
    {0x40014, "StopAttachment"}, {0x40015, "LinkAttachments"}, {0x40016, "MonitorAttachment"},
    {0x40017, "SetMasterTuning"}, {0x40018, "AbandonInstrument"},
    {0x40019, "AdoptInstrument"}, {0x4001a, "ScavengeInstrument"},
    {0x4001b, "SetAudioItemInfo"}, {0x4001c, "PauseInstrument"}, {0x4001d, "ResumeInstrument"},
    {0x4001e, "WhereAttachment"}, {0x4001f, "IncrementGlobalIndex"},
    {0x40020, "BendInstrumentPitch"}, {0x40021, "AbortTimerCue"},
    {0x40022, "EnableAudioInput"}, {0x40023, "SetAudioFolioInfo"}, {0x40024, "ReadProbe"},
    {0x40025, "NotImplemented"}, {0x40026, "GetAudioFrameCount"},
    {0x40026, "dsphGetAudioFrameCount"}, {0x40027, "GetAudioCyclesUsed"},
    {0x40027, "dsphGetAudioCyclesUsed"},

    {0x50000, "gMulVec3Mat33_F16"}, {0x50001, "gMulMat33Mat33_F16"},
    {0x50002, "gMulManyVec3Mat33_F16"}, {0x50003, "gMulObjectVec3Mat33_F16"},
    {0x50004, "gMulObjectMat33_F16"}, {0x50005, "MulManyF16"}, {0x50006, "MulScalarF16"},
    {0x50007, "gMulVec4Mat44_F16"}, {0x50008, "gMulMat44Mat44_F16"},
    {0x50009, "gMulManyVec4Mat44_F16"}, {0x5000a, "gMulObjectVec4Mat44_F16"},
    {0x5000b, "gMulObjectMat44_F16"}, {0x5000c, "gDot3_F16"}, {0x5000d, "gDot4_F16"},
    {0x5000e, "gCross3_F16"}, {0x5000f, "gAbsVec3_F16"}, {0x50010, "gAbsVec4_F16"},
    {0x50011, "gMulVec3Mat33DivZ_F16"}, {0x50012, "gMulManyVec3Mat33DivZ_F16"},
    {0x50013, "MathError"}, {0x50014, "MathError"}, {0x50015, "MathError"},
    {0x50016, "MathError"}, {0x50017, "MathError"}, {0x50018, "MathError"},

    {0, nullptr},
};

static const char* const g_folio_names[5] = {"kernel", "graphics", "audio", "operamath", "file"};

// The kernel folio's vector names; slots 46..79 stay empty.
static const char* const g_kernel_user[80] = {
    nullptr, "RemHead", "AddHead", "RemTail", "AddTail", "TailInsertNode", "RemNode",
    "AllocMemFromMemLists", "FreeMemToMemLists", "InitList", "FindNamedNode", "ScavengeMem",
    "LookupItem", "memset", "memcpy", "GetPageSize", "CheckItem", "UniversalInsertNode",
    "USec2Ticks", "SetNodePri", "InsertNodeFromHead", "__vfprintf", "GetSysErr", "illegal",
    "oldWaitPort", "internalFindMH", "AllocMemFromMemList", "FreeMemToMemList", "AllocMemList",
    "FreeMemList", "cstartup", "stackoverflow", "ItemOpened", "__rt_sdiv", "__rt_udiv",
    "__rt_sdiv10", "__rt_udiv10", "ExitTask", "FindImage", "GetMemAllocAlignment",
    "GetMemTrackSize", "externalCheckIO", "IsRamAddr", "IsMemWritable", "FindTagArg",
    "NextTagArg",
};

// Vector names of folios 1..4 (row 0 is unused); slot 0 and the slots past the last name stay
// empty.
static const char* const g_vec_names[5][128] = {
    {},
    {
        nullptr, "MapCel", "ReadPixel", "ReadCLUTColor", "GetPixelAddress", "WritePixel",
        "NULROUTINE", "NULROUTINE", "NULROUTINE", "kDrawText16", "NULROUTINE",
        "ResetCurrentFont", "CreateScreenGroup", "kSetReadAddress", "kResetReadAddress",
        "kSetClipOrigin", "kEnableVAVG", "kDisableVAVG", "kEnableHAVG", "kDisableHAVG",
        "kSetScreenColor", "kResetScreenColors", "kSetScreenColors", "DeleteScreenGroup",
        "SetFGPen", "SetBGPen", "kAddScreenGroup", "kRemoveScreenGroup", "kSetClipWidth",
        "kSetClipHeight", "MoveTo", "NULROUTINE", "kDrawChar", "kDrawTo", "kFillRect",
        "kSetCurrentFontCCB", "kGetCurrentFont", "kDrawText8", "kSetCEControl", "NULROUTINE",
        "kDisplayScreen", "kSetVDL", "kSubmitVDL", "kDrawCels", "kDrawScreenCels",
        "kSetCEWatchDog", "kGetFirstDisplayInfo", "kModifyVDL", "QueryGraphics",
        "QueryGraphicsList", "DisplayOverlay", "kSetVBLAttrs", "kGetVBLAttrs", "NULROUTINE",
        "GetVBLAttrs",
    },
    {
        nullptr, "LoadInsTemplate", "AllocInstrument", "LoadSample", "GrabKnob",
        "SleepAudioTicks", "DebugSample", "GetNumKnobs", "GetKnobName", "GetAudioItemInfo",
        "LoadInstrument", "UnloadSample", "ScanSample", "DSPGetRsrcAlloc", "MakeSample",
        "GetAudioRate", "GetAudioDuration", "SleepUntilTime", "GetCueSignal", "OwnAudioClock",
        "DisownAudioClock", "DSPGetInsRsrcUsed", "DSPGetTotalRsrcUsed", "UnloadInsTemplate",
        "UnloadInstrument", "AFReserved", "DefineInsTemplate", "AFReserved", "AFReserved",
        "GetMasterTuning", "CreateTuning", "DeleteTuning", "AttachEnvelope", "DetachEnvelope",
        "CreateEnvelope", "DeleteEnvelope", "AttachSample", "DetachSample", "LoadSampleHere",
        "CreateDelayLine", "DeleteDelayLine", "DefineSampleHere", "GetAudioTime",
        "Convert12TET_F16", "CreateSample", "CreateInsTemplate", "GetAudioFolioInfo",
        "CreateInstrument", "DeleteInstrument", "CreateProbe", "DeleteProbe",
    },
    {
        nullptr, "MulUF16", "MulSF16", "DivUF16", "DivRemUF16", "DivSF16", "DivRemSF16",
        "RecipUF16", "RecipSF16",
    },
    {
        nullptr, "OpenDiskStream", "ReadDiskStream", "SeekDiskStream", "CloseDiskStream",
        "LoadProgram", "LoadProgramPrio", "OpenDirectoryItem", "OpenDirectoryPath",
        "ReadDirectory", "CloseDirectory", "LoadCode", "UnloadCode", "ExecuteAsSubroutine",
        "ExecuteAsThread",
    },
};

// Names formed as "folio.vecN" for empty slots, one buffer per folio and index so that the
// pointer handed out stays valid.
static char g_vec_fallback[5][256][40];

// Unimplemented names already logged by the lenient path.
constexpr int LENIENT_NAMES = 512;
constexpr int LENIENT_NAME_CHARS = 47;
static char g_lenient[LENIENT_NAMES][LENIENT_NAME_CHARS];
static int g_nlenient;

// Helpers.

static uint64_t round_up(uint64_t v, uint64_t to)
{
    return (v + to - 1) / to * to;
}

[[noreturn]] static void heap_exhausted()
{
    fprintf(stderr, "guest heap exhausted\n");
    rt_exit(3);
}

static void copy_name(char* dst, size_t cap, const char* src)
{
    if (!src) {
        dst[0] = 0;
        return;
    }
    snprintf(dst, cap, "%s", src);
}

// Guest heap.

uint32_t g_alloc(uint64_t size, uint64_t align)
{
    if (align < 8)
        align = 8;
    uint64_t result = round_up(g_brk, align);
    uint64_t brk = result + round_up(size, 8);
    if (brk > HEAP_END)
        heap_exhausted();
    g_brk = uint32_t(brk);
    return uint32_t(result);
}

// Data alignment chosen by the memory-type bits.
static uint64_t type_alignment(uint32_t type)
{
    if (type & 0x4000000)
        return 4096;
    if (type & 0x3000000)
        return 2048;
    return 16;
}

uint32_t gm_alloc(uint64_t size, uint32_t type)
{
    uint64_t len = round_up(size, 16);
    uint64_t align = type_alignment(type);
    // A request larger than the whole heap can never be met; refusing it here also keeps the
    // header's 32-bit length exact.
    if (len > HEAP_END - HEAP_START)
        heap_exhausted();
    uint64_t need = len + 16;
    uint32_t header = 0;
    bool found = false;
    for (FreeBlock** link = &g_free; *link; link = &(*link)->next) {
        FreeBlock* node = *link;
        if (node->size < need || (uint64_t(node->addr) + 16) % align != 0)
            continue;
        header = node->addr;
        if (node->size - need < 32) {
            *link = node->next;
            free(node);
        } else {
            node->addr += uint32_t(need);
            node->size -= uint32_t(need);
        }
        found = true;
        break;
    }
    if (!found) {
        uint64_t c = g_alloc(align + need, 16);
        header = uint32_t((c + align + 15) / align * align - 16);
    }
    wr32(header, uint32_t(len));
    wr32(header + 4, HEAP_MAGIC);
    uint32_t data = header + 16;
    if (getenv("HLE_ALLOC"))
        fprintf(stderr, "[alloc] %x size=%llu type=%x\n", data, (unsigned long long)size, type);
    if (type & 0x100)
        mem_fill(data, type & 0xff, len);
    else if (type & 0x400000)
        mem_fill(data, 0, len);
    return data;
}

void gm_free(uint32_t p)
{
    if (p == 0)
        return;
    if (getenv("HLE_ALLOC"))
        fprintf(stderr, "[free] %x\n", p);
    if (rd32_bytes(p - 12) != HEAP_MAGIC) {
        fprintf(stderr, "gm_free: bad block %08x\n", p);
        return;
    }
    auto* node = static_cast<FreeBlock*>(malloc(sizeof(FreeBlock)));
    if (!node) {
        fprintf(stderr, "out of host memory\n");
        rt_exit(3);
    }
    node->addr = p - 16;
    node->size = rd32_bytes(p - 16) + 16;
    node->next = g_free;
    g_free = node;
    wr32(p - 12, HEAP_FREED);
}

uint32_t gm_size(uint32_t p)
{
    return rd32_bytes(p - 16);
}

// Items.

int item_number(int index)
{
    return index * 3 + 256;
}

int item_index(int item)
{
    if (item < 257 || (item - 256) % 3 != 0)
        return 0;
    int index = (item - 256) / 3;
    if (index < 1 || index >= ITEM_ROWS || !g_items[index].used)
        return 0;
    return index;
}

int item_new(int type, uint32_t addr, const char* name)
{
    for (int i = 1; i < ITEM_ROWS; i++) {
        ItemEntry* e = &g_items[i];
        if (e->used)
            continue;
        *e = ItemEntry{};
        e->used = 1;
        e->type = type;
        e->addr = addr;
        copy_name(e->name, sizeof e->name, name);
        return item_number(i);
    }
    fprintf(stderr, "item table full\n");
    rt_exit(3);
}

ItemEntry* item_get(int item)
{
    int index = item_index(item);
    return index ? &g_items[index] : nullptr;
}

ItemEntry* item_ent(int item)
{
    return item_get(item);
}

uint32_t item_ptr(int item)
{
    ItemEntry* e = item_get(item);
    return e ? e->addr : 0;
}

// Guest strings.

const char* gstr(uint32_t addr)
{
    char* buf = g_strbuf[g_strnext++ % 8];
    if (addr == 0)
        return strcpy(buf, "(null)");
    int n = 0;
    while (n < 510) {
        char ch = char(rd8(addr + uint32_t(n)));
        if (!ch)
            break;
        buf[n++] = ch;
    }
    buf[n] = 0;
    return buf;
}

void gput_str(uint32_t addr, const char* s)
{
    mem_write(addr, s, strlen(s) + 1);
}

// Registry and dispatch.

void hle_register(const RegistryRow* rows, int count)
{
    for (int i = 0; i < count; i++) {
        if (hle_n == REGISTRY_ROWS) {
            fprintf(stderr, "hle_register: registry full at %s\n", rows[i].name);
            rt_exit(3);
        }
        hle_tab[hle_n++] = rows[i];
    }
    g_registry_generation++;
}

void hle_registry_reset()
{
    hle_n = 0;
    g_registry_generation++;
}

const RegistryRow* hle_registry_rows(int* count)
{
    *count = hle_n;
    return hle_tab;
}

GuestFn hle_find(const char* name)
{
    for (int i = 0; i < hle_n; i++) {
        if (strcmp(hle_tab[i].name, name) == 0)
            return hle_tab[i].fn;
    }
    return nullptr;
}

const char* hle_name(uint32_t folio, uint32_t index)
{
    if (folio == 0 && index < 80 && g_kernel_user[index])
        return g_kernel_user[index];
    if (folio >= 1 && folio <= 4 && index < 128 && g_vec_names[folio][index])
        return g_vec_names[folio][index];
    // A folio past the last has no name to form one from.
    if (index > 255 || folio > 4)
        return "?";
    char* buf = g_vec_fallback[folio][index];
    if (!buf[0])
        snprintf(buf, sizeof g_vec_fallback[0][0], "%s.vec%u", g_folio_names[folio], index);
    return buf;
}

static CallCacheRow& cache_row(CallCacheRow* cache, uintptr_t key)
{
    return cache[(key ^ key >> 8 ^ key >> 16) % CALL_CACHE_ROWS];
}

static void dispatch(GuestContext* c, const char* name, GuestFn fn, const char* tag)
{
    if (g_trace) {
        fprintf(stderr, "[%s] %s(%x,%x,%x,%x) lr=%x\n", tag, name, c->r[0], c->r[1], c->r[2],
                c->r[3], c->r[LR]);
    }
    sched_os_call();
    if (fn)
        fn(c);
    else
        unimpl(c, name);
}

void hle_call(GuestContext* c, uint32_t vector)
{
    // Every name hle_name gives lies in static storage and names one vector for good.
    const char* name = hle_name(vector >> 12, vector & 0xfff);
    CallCacheRow& row = cache_row(g_vector_cache, uintptr_t(name));
    if (row.key != uintptr_t(name) || row.generation != g_registry_generation)
        row = {uintptr_t(name), g_registry_generation, hle_find(name), name};
    dispatch(c, name, row.fn, "hle");
}

void rt_swi(GuestContext* c, uint32_t number)
{
    CallCacheRow& row = cache_row(g_swi_cache, number);
    if (row.key != number || row.generation != g_registry_generation) {
        const SwiRow* swi = g_swinames;
        while (swi->name && swi->number != number)
            swi++;
        row = {number, g_registry_generation, swi->name ? hle_find(swi->name) : nullptr,
               swi->name};
    }
    const char* name = row.name;
    char buf[32];
    if (!name) {
        snprintf(buf, sizeof buf, "swi_%x", number);
        name = buf;
        row.fn = hle_find(name);
    }
    dispatch(c, name, row.fn, "swi");
}

void unimpl(GuestContext* c, const char* name)
{
    if (!getenv("HLE_LENIENT") && rt_headless()) {
        fprintf(stderr, "\n[HLE] UNIMPLEMENTED %s  r0=%08x r1=%08x r2=%08x r3=%08x sp=%08x lr=%08x\n",
                name, c->r[0], c->r[1], c->r[2], c->r[3], c->r[SP], c->r[LR]);
        rt_exit(4);
    }
    bool seen = false;
    for (int i = 0; i < g_nlenient && !seen; i++)
        seen = strncmp(g_lenient[i], name, LENIENT_NAME_CHARS - 1) == 0;
    if (!seen) {
        fprintf(stderr, "[lenient] %s(%x,%x,%x,%x) lr=%x -> 0\n", name, c->r[0], c->r[1], c->r[2],
                c->r[3], c->r[LR]);
        if (g_nlenient < LENIENT_NAMES)
            copy_name(g_lenient[g_nlenient++], LENIENT_NAME_CHARS, name);
    }
    c->r[0] = 0;
}

void h_Zero(GuestContext* c)
{
    c->r[0] = 0;
}

// Folios.

uint32_t folio_create(int index, const char* name, int count)
{
    if (index < 0 || index > 4) {
        fprintf(stderr, "folio_create: no folio %d\n", index);
        rt_exit(3);
    }
    uint32_t base = index == 0 ? 0x102000 : uint32_t(index) * 0x1000 + 0x104400;
    for (int i = 1; i <= count; i++)
        wr32(base - 4 * uint32_t(i), 0xf0000000u + uint32_t(index) * 0x1000 + uint32_t(i));
    wr8(base + 8, 1);
    wr8(base + 9, 4);
    wr32(base + 12, 352);
    uint32_t copy = g_alloc(strlen(name) + 1, 8);
    gput_str(copy, name);
    wr32(base + 16, copy);
    wr32(base + 20, 0);
    wr32(base + 24, uint32_t(item_new(4, base, name)));
    wr8(base + 41, 0);
    wr8(base + 42, uint32_t(count));
    folio_ptr[index] = base;
    return base;
}

uint32_t folio_base(int index)
{
    return index >= 0 && index <= 4 ? folio_ptr[index] : 0;
}

// The program.

// Whether the second argument names a disc image (a name of at least five characters ending in
// ".bin", ".cue" or ".iso", in any case) rather than only the data folder. An ISO is a disc image
// like the other two (the dialog and QV_DISC take it), and taken for a folder it would start the
// game without its disc.
static bool is_disc_name(const char* arg)
{
    size_t n = strlen(arg);
    if (n < 5)
        return false;
    char ext[5];
    for (int i = 0; i < 4; i++)
        ext[i] = char(tolower((unsigned char)arg[n - 4 + i]));
    ext[4] = 0;
    return strcmp(ext, ".bin") == 0 || strcmp(ext, ".cue") == 0 || strcmp(ext, ".iso") == 0;
}

// Loads the game image to its guest address: at most GAME_IMAGE_SIZE, a shorter file leaves the
// rest zero.
static void load_game_image(const std::string& path)
{
    if (!boot_path_fits("game image", path))
        rt_exit(1);
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        rt_exit(1);
    }
    std::vector<uint8_t> bytes(GAME_IMAGE_SIZE);
    size_t n = fread(bytes.data(), 1, bytes.size(), f);
    // A folder opens on some hosts but yields a read error instead of bytes.
    bool failed = ferror(f);
    fclose(f);
    if (failed) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        rt_exit(1);
    }
    mem_write(GAME_IMAGE_ADDR, bytes.data(), n);
}

// Writes the thread table once, QV_DUMPTHREADS whole seconds after the start.
static void dump_thr(void*)
{
    // Second by second, so that no count of seconds overflows a count of milliseconds.
    long long seconds = strtoll(getenv("QV_DUMPTHREADS"), nullptr, 10);
    for (long long s = 0; s < seconds; s++)
        os_sleep_ms(1000);
    sched_dump();
    fflush(stderr);
}

// The folder of the guest-memory snapshots: QV_MEMSNAP_DIR, else the executable's folder.
static std::string memsnap_dir()
{
    const char* dir = getenv("QV_MEMSNAP_DIR");
    return dir && *dir ? dir : os_exe_dir();
}

static void memsnap_write(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "[memsnap] cannot create %s\n", path.c_str());
        return;
    }
    // The guest threads run on while the copy is taken, so it may mix moments.
    std::vector<uint8_t> chunk(1 << 20);
    bool ok = true;
    for (uint32_t at = 0; at < MEMSNAP_BYTES && ok; at += uint32_t(chunk.size())) {
        mem_read(chunk.data(), at, chunk.size());
        ok = fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    }
    if (fclose(f) != 0 || !ok)
        fprintf(stderr, "[memsnap] cannot write %s\n", path.c_str());
}

// Writes the first 16 MB of guest memory as "mem<seconds>.bin" at each time of the comma list in
// QV_MEMSNAP (seconds after the thread's start, fractions allowed).
static void memsnap_thr(void*)
{
    std::string list = getenv("QV_MEMSNAP");
    std::string dir = memsnap_dir();
    uint64_t start = os_clock_us();
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos)
            comma = list.size();
        std::string item = list.substr(from, comma - from);
        from = comma + 1;
        char* end = nullptr;
        double t = strtod(item.c_str(), &end);
        // The integer part names the file, so it must fit the name's number.
        if (end == item.c_str() || *end || !(t >= 0 && t < 2147483648.0)) {
            fprintf(stderr, "[memsnap] not a time in seconds: '%s'\n", item.c_str());
            continue;
        }
        uint64_t due = start + uint64_t(t * 1e6);
        while (os_clock_us() < due)
            os_sleep_ms(5);
        char name[32];
        snprintf(name, sizeof name, "mem%03d.bin", int(t));
        std::string path = (std::filesystem::path(dir) / name).string();
        if (boot_path_fits("snapshot", path))
            memsnap_write(path);
    }
}

int hle_main(int argc, char** argv)
{
    os_process_init();
    int imported = boot_import(argc, argv);
    if (imported >= 0)
        return imported;
    boot_log();
    std::string image;
    std::string disc;
    boot_paths(argc, argv, &image, &disc);
    if (argc > 1 && argv[1][0] && strcmp(argv[1], "-") != 0)
        image = argv[1];
    if (argc > 2)
        g_datadir = argv[2];
    if (const char* data = getenv("QV_DATA"); data && *data)
        g_datadir = data;
    if (getenv("HLE_TRACE"))
        g_trace = 1;

    mem_init();
    load_game_image(image);

    if (const char* env_disc = getenv("QV_DISC"))
        disc = env_disc;
    else if (disc.empty() && argc > 2 && is_disc_name(argv[2]))
        disc = argv[2];
    if (!disc.empty()) {
        if (!boot_path_fits("disc image", disc))
            rt_exit(1);
        if (!disc_init(disc.c_str())) {
            fprintf(stderr, "cannot read disc image %s\n", disc.c_str());
            rt_exit(1);
        }
    }

    hle_kernel_init();
    GuestContext ctx{};
    ctx.r[SP] = 0x3effff0;
    ctx.r[SL] = 0x3ec0800;
    ctx.r[7] = 0x102000;
    ctx.r[LR] = 0xffff0000;
    if (getenv("QV_DUMPTHREADS") && !os_thread_start(dump_thr, nullptr, DIAG_STACK_BYTES))
        fprintf(stderr, "[thr] cannot start the thread dump\n");
    if (getenv("QV_MEMSNAP") && !os_thread_start(memsnap_thr, nullptr, DIAG_STACK_BYTES))
        fprintf(stderr, "[memsnap] cannot start the snapshot thread\n");
    // The process thread is now the guest thread "main"; the guest entry is f_100.
    rt_call(&ctx, GAME_IMAGE_ADDR + 0x100);
    fprintf(stderr, "main returned\n");
    rt_exit(0);
}
