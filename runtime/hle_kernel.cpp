// The kernel folio: its record at 0x102000 with the memory headers and the main Task, the start
// of the whole runtime, and the kernel calls that do not concern items, signals, ports or IO:
// lists, memory, tag lists, kprintf, the error text and the calls that end the process.
#include "runtime/hle_kernel.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/hle_audio.h"
#include "devices/hle_dev.h"
#include "devices/hle_gfx.h"
#include "devices/hle_input.h"
#include "devices/hle_video.h"
#include "runtime/hle.h"
#include "runtime/hle_kobj.h"
#include "runtime/hle_math.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"

// State.

// HLE_KPRINTF: the guest's kprintf output goes to the log.
static bool g_kprintf;

constexpr uint32_t KERNEL_FREE_LISTS = 116;  // kernel folio word: the free-memory-lists List
constexpr uint32_t KERNEL_MEM_HEADERS = 120;  // kernel folio word: the List of memory headers

// The memory headers, told apart by internalFindMH.
static uint32_t g_dram_header;
static uint32_t g_vram_header;

struct MemHeaderLayout {
    uint32_t types;  // memory types the header's range serves
    uint32_t first;  // first address of the range
    uint32_t end;    // end of the range (exclusive)
    uint32_t flags;  // byte at +52
};
static constexpr MemHeaderLayout dram_layout = {0x003e0000, 0x00100000, 0x03a00000, 8};
static constexpr MemHeaderLayout vram_layout = {0x10370000, 0x03000000, 0x03100000, 16};

// The formatted text of one kprintf conversion is at most this long (its NUL included).
constexpr size_t KPRINTF_TEXT = 600;

// Helpers.

void l_init(uint32_t list)
{
    wr32(list + LIST_HEAD, list + LIST_TAIL);
    wr32(list + LIST_TAIL, 0);
    wr32(list + LIST_TAILPRED, list + LIST_HEAD);
}

void l_insert_before(uint32_t at, uint32_t node)
{
    uint32_t prev = rd32(at + NODE_PREV);
    wr32(node + NODE_NEXT, at);
    wr32(node + NODE_PREV, prev);
    wr32(prev + NODE_NEXT, node);
    wr32(at + NODE_PREV, node);
}

void l_addtail(uint32_t list, uint32_t node)
{
    l_insert_before(list + LIST_TAIL, node);
}

void l_remove(uint32_t node)
{
    uint32_t next = rd32(node + NODE_NEXT);
    uint32_t prev = rd32(node + NODE_PREV);
    wr32(prev + NODE_NEXT, next);
    wr32(next + NODE_PREV, prev);
}

// Unlinks and returns the node at one end of a list: end_word is the list word naming it (the
// head or the tail predecessor), outward the node's link that leads past that end. An empty list
// names its other sentinel there, whose outward link is the 0 between the two: the result is 0
// and the list stays as it was.
static uint32_t l_remove_end(uint32_t list, uint32_t end_word, uint32_t outward)
{
    uint32_t node = rd32(list + end_word);
    if (rd32(node + outward) == 0)
        return 0;
    l_remove(node);
    return node;
}

// Priority insertion: walks from the head to the first node that does not outrank the new one
// (or, with after_equals, that it outranks), comparing unsigned priority bytes.
static void l_insert_by_pri(uint32_t list, uint32_t node, bool after_equals)
{
    uint32_t pri = rd8(node + NODE_PRI);
    uint32_t at = rd32(list + LIST_HEAD);
    while (rd32(at + NODE_NEXT) != 0) {
        uint32_t other = rd8(at + NODE_PRI);
        if (after_equals ? other < pri : other <= pri)
            break;
        at = rd32(at + NODE_NEXT);
    }
    l_insert_before(at, node);
}

bool tag_next(uint32_t* cursor, uint32_t* tag, uint32_t* value)
{
    while (*cursor != 0) {
        uint32_t t = rd32(*cursor);
        uint32_t v = rd32(*cursor + 4);
        *cursor += 8;
        if (t == 0)
            break;
        if (t == 254) {
            *cursor = v;
            continue;
        }
        if (t == 255)
            continue;
        *tag = t;
        *value = v;
        return true;
    }
    // A finished list stays finished, however often it is asked again.
    *cursor = 0;
    return false;
}

static uint32_t new_list()
{
    uint32_t list = g_alloc(64, 16);
    l_init(list);
    return list;
}

static uint32_t new_mem_header(const MemHeaderLayout& m)
{
    uint32_t h = g_alloc(64, 16);
    uint32_t bitmap = g_alloc(64, 16);
    mem_fill(bitmap, 0xff, 64);
    wr8(h + NODE_SUBSYSTEM, 1);
    wr8(h + NODE_TYPE, 3);
    wr32(h + 20, m.types);
    wr32(h + 24, 4096);
    wr32(h + 28, 0xfff);
    wr32(h + 32, 2048);
    wr32(h + 36, 0x7ff);
    wr32(h + 40, bitmap);
    wr32(h + 44, m.first);
    wr32(h + 48, m.end);
    wr8(h + 52, m.flags);
    wr8(h + 53, 12);
    wr8(h + 54, 11);
    return h;
}

// The n-th argument after the format: r1, r2, r3, then the words of the guest stack.
static uint32_t kprintf_arg(const GuestContext* c, int n)
{
    if (n < 3)
        return c->r[1 + n];
    return rd32(c->r[SP] + 4 * uint32_t(n - 3));
}

// Formats one conversion with the host formatter, but only a form it formats safely: flags, a
// width and a precision of at most five digits each, then one of d i u o x X c s. Flags the C
// formatter leaves undefined for the conversion ('#' outside o, x and X; '0' for c and s) and a
// precision for c are dropped. False when the conversion is not of that form.
static bool kprintf_conversion(const char* form, size_t len, char conv, uint32_t value, char* out)
{
    if (conv == 0 || !strchr("diuoxXcs", conv))
        return false;
    while (len > 0 && form[len - 1] == 'l')
        len--;
    bool alt_ok = conv == 'o' || conv == 'x' || conv == 'X';
    bool zero_ok = conv != 'c' && conv != 's';
    char host[64];
    size_t h = 0;
    size_t i = 0;
    host[h++] = '%';
    while (i < len && strchr("-+ #0", form[i])) {
        char flag = form[i++];
        if ((flag == '#' && !alt_ok) || (flag == '0' && !zero_ok))
            continue;
        host[h++] = flag;
    }
    for (size_t digits = 0; i < len && isdigit(uint8_t(form[i])); digits++) {
        if (digits == 5)
            return false;
        host[h++] = form[i++];
    }
    if (i < len && form[i] == '.') {
        size_t mark = h;
        host[h++] = form[i++];
        for (size_t digits = 0; i < len && isdigit(uint8_t(form[i])); digits++) {
            if (digits == 5)
                return false;
            host[h++] = form[i++];
        }
        if (conv == 'c')
            h = mark;
    }
    if (i != len)
        return false;
    host[h++] = conv;
    host[h] = 0;
    switch (conv) {
    case 'd':
    case 'i':
        snprintf(out, KPRINTF_TEXT, host, int(int32_t(value)));
        break;
    case 'c':
        snprintf(out, KPRINTF_TEXT, host, int(value & 0xff));
        break;
    case 's':
        snprintf(out, KPRINTF_TEXT, host, gstr(value));
        break;
    default:
        snprintf(out, KPRINTF_TEXT, host, unsigned(value));
        break;
    }
    return true;
}

// Writes the guest's formatted text as one piece, so that it does not interleave with lines of
// other host threads. A conversion that cannot be formatted safely is written as it stands and
// still takes its argument; a format that ends inside a conversion keeps its tail as it stands.
static void kprintf_write(const GuestContext* c)
{
    char fmt[512];
    snprintf(fmt, sizeof fmt, "%s", gstr(c->r[0]));
    std::string out = "[kprintf] ";
    int argn = 0;
    size_t i = 0;
    while (fmt[i]) {
        if (fmt[i] != '%') {
            out += fmt[i++];
            continue;
        }
        size_t start = i++;
        size_t n = 0;
        while (n < 29 && fmt[i] && strchr("-+ #0123456789.l", fmt[i])) {
            i++;
            n++;
        }
        if (!fmt[i]) {
            out.append(fmt + start);
            break;
        }
        char conv = fmt[i++];
        if (conv == '%') {
            out += '%';
            continue;
        }
        uint32_t value = kprintf_arg(c, argn++);
        char text[KPRINTF_TEXT];
        if (kprintf_conversion(fmt + start + 1, n, conv, value, text))
            out += text;
        else
            out.append(fmt + start, i - start);
    }
    fputs(out.c_str(), stderr);
    fflush(stderr);
}

// Handlers.

// r0 is kept.
static void h_Nop(GuestContext*)
{
}

static void h_InitList(GuestContext* c)
{
    l_init(c->r[0]);
}

static void h_AddHead(GuestContext* c)
{
    l_insert_before(rd32(c->r[0] + LIST_HEAD), c->r[1]);
}

static void h_AddTail(GuestContext* c)
{
    l_addtail(c->r[0], c->r[1]);
}

static void h_RemHead(GuestContext* c)
{
    c->r[0] = l_remove_end(c->r[0], LIST_HEAD, NODE_NEXT);
}

static void h_RemTail(GuestContext* c)
{
    c->r[0] = l_remove_end(c->r[0], LIST_TAILPRED, NODE_PREV);
}

static void h_RemNode(GuestContext* c)
{
    l_remove(c->r[0]);
}

static void h_InsertNodeFromHead(GuestContext* c)
{
    l_insert_by_pri(c->r[0], c->r[1], false);
}

static void h_TailInsertNode(GuestContext* c)
{
    l_insert_by_pri(c->r[0], c->r[1], true);
}

static void h_FindNamedNode(GuestContext* c)
{
    char wanted[512];
    snprintf(wanted, sizeof wanted, "%s", gstr(c->r[1]));
    uint32_t node = rd32(c->r[0] + LIST_HEAD);
    for (; rd32(node + NODE_NEXT) != 0; node = rd32(node + NODE_NEXT)) {
        uint32_t name = rd32(node + NODE_NAME);
        if (name && strcmp(gstr(name), wanted) == 0) {
            c->r[0] = node;
            return;
        }
    }
    c->r[0] = 0;
}

static void h_AllocMemFromMemLists(GuestContext* c)
{
    uint32_t size = c->r[1];
    c->r[0] = gm_alloc(size == 0 ? 4096 : size, c->r[2]);
}

static void h_AllocMemFromMemList(GuestContext* c)
{
    c->r[0] = gm_alloc(c->r[1], c->r[2]);
}

// FreeMemToMemLists and FreeMemToMemList: r0 kept.
static void h_FreeMemToMemLists(GuestContext* c)
{
    gm_free(c->r[1]);
}

static void h_GetMemTrackSize(GuestContext* c)
{
    c->r[0] = gm_size(c->r[0]);
}

static void h_GetPageSize(GuestContext* c)
{
    c->r[0] = (c->r[0] & 0x10000) ? 2048 : 4096;
}

static void h_GetMemAllocAlignment(GuestContext* c)
{
    c->r[0] = 16;
}

// IsMemWritable and IsRamAddr: every address counts.
static void h_One(GuestContext* c)
{
    c->r[0] = 1;
}

// r0 is kept.
static void h_memset(GuestContext* c)
{
    mem_fill(c->r[0], c->r[1], c->r[2]);
}

// Overlapping ranges are copied correctly; r0 is kept.
static void h_memcpy(GuestContext* c)
{
    mem_move(c->r[0], c->r[1], c->r[2]);
}

static bool in_range(uint32_t a, const MemHeaderLayout& m)
{
    return a >= m.first && a < m.end;
}

// The header whose range holds the address (r1, or r0 when r1 is 0); the VRAM range lies inside
// the DRAM range and wins; an address in neither gets the DRAM header.
static void h_internalFindMH(GuestContext* c)
{
    uint32_t a = c->r[1] ? c->r[1] : c->r[0];
    c->r[0] = in_range(a, vram_layout) ? g_vram_header : g_dram_header;
}

static void h_LookupItem(GuestContext* c)
{
    c->r[0] = item_ptr(int(c->r[0]));
}

static void h_CheckItem(GuestContext* c)
{
    c->r[0] = item_get(int(c->r[0])) ? c->r[0] : 0;
}

static void h_FindTagArg(GuestContext* c)
{
    uint32_t at = c->r[0];
    uint32_t wanted = c->r[1];
    while (at != 0) {
        uint32_t tag = rd32(at);
        if (tag == wanted)
            break;
        if (tag == 0) {
            at = 0;
            break;
        }
        at = tag == 254 ? rd32(at + 4) : at + 8;
    }
    c->r[0] = at;
}

static void h_GetSysErr(GuestContext* c)
{
    uint32_t buf = c->r[0];
    uint32_t size = c->r[1];
    char text[32];
    int len = snprintf(text, sizeof text, "3DO error %d", int(int32_t(c->r[2])));
    if (size > 0) {
        uint32_t n = uint32_t(len) < size - 1 ? uint32_t(len) : size - 1;
        mem_write(buf, text, n);
        wr8(buf + n, 0);
    }
    c->r[0] = 0;
}

static void h_kprintf(GuestContext* c)
{
    if (g_kprintf)
        kprintf_write(c);
    c->r[0] = 0;
}

[[noreturn]] static void h_ExitTask(GuestContext* c)
{
    fprintf(stderr, "ExitTask(%d)\n", int(int32_t(c->r[0])));
    rt_exit(0);
}

[[noreturn]] static void h_stackoverflow(GuestContext*)
{
    fprintf(stderr, "stack overflow!\n");
    rt_exit(5);
}

static const RegistryRow tab[] = {
    {"internalFindMH", h_internalFindMH},
    {"GetSysErr", h_GetSysErr},
    {"InitList", h_InitList},
    {"RemNode", h_RemNode},
    {"AddTail", h_AddTail},
    {"AddHead", h_AddHead},
    {"RemHead", h_RemHead},
    {"RemTail", h_RemTail},
    {"TailInsertNode", h_TailInsertNode},
    {"InsertNodeFromHead", h_InsertNodeFromHead},
    {"FindNamedNode", h_FindNamedNode},
    {"AllocMemFromMemLists", h_AllocMemFromMemLists},
    {"FreeMemToMemLists", h_FreeMemToMemLists},
    {"AllocMemFromMemList", h_AllocMemFromMemList},
    {"FreeMemToMemList", h_FreeMemToMemLists},
    {"memcpy", h_memcpy},
    {"memset", h_memset},
    {"GetPageSize", h_GetPageSize},
    {"GetMemAllocAlignment", h_GetMemAllocAlignment},
    {"GetMemTrackSize", h_GetMemTrackSize},
    {"IsMemWritable", h_One},
    {"IsRamAddr", h_One},
    {"ScavengeMem", h_Zero},
    {"LookupItem", h_LookupItem},
    {"CheckItem", h_CheckItem},
    {"cstartup", h_Nop},
    {"ExitTask", h_ExitTask},
    {"stackoverflow", h_stackoverflow},
    {"USec2Ticks", h_Nop},
    {"FindTagArg", h_FindTagArg},
    {"kprintf", h_kprintf},
};

void hle_kernel_init()
{
    g_kprintf = getenv("HLE_KPRINTF") != nullptr;
    hle_register(tab, int(sizeof tab / sizeof tab[0]));
    folio_create(0, "kernel", 45);

    uint32_t free_lists = new_list();
    wr32(KERNEL_BASE + KERNEL_FREE_LISTS, free_lists);
    uint32_t headers = new_list();
    wr32(KERNEL_BASE + KERNEL_MEM_HEADERS, headers);
    g_dram_header = new_mem_header(dram_layout);
    l_addtail(headers, g_dram_header);
    g_vram_header = new_mem_header(vram_layout);
    l_addtail(headers, g_vram_header);

    // The main Task: its priority byte stays 0 although the main thread schedules at 100.
    wr8(MAIN_TASK + NODE_SUBSYSTEM, 1);
    wr8(MAIN_TASK + NODE_TYPE, 5);
    wr32(MAIN_TASK + NODE_SIZE, 1024);
    int task_item = item_new(5, MAIN_TASK, "Quillvane");
    wr32(MAIN_TASK + NODE_ITEM, uint32_t(task_item));
    wr32(MAIN_TASK + TASK_MEMLISTS, free_lists);
    wr32(KERNEL_BASE + KERNEL_CURRENT_TASK, MAIN_TASK);

    sched_init();
    g_cur->task_item = task_item;
    g_cur->task = MAIN_TASK;
    item_get(task_item)->host = g_cur;

    // Start order: kernel objects, devices (hle_dev_init), graphics (hle_gfx_init), audio
    // (hle_audio_init), operamath (hle_math_init), input (hle_input_init), video (video_init).
    hle_kobj_init();
    hle_dev_init();
    hle_gfx_init();
    hle_audio_init();
    hle_math_init();
    hle_input_init();
    video_init();
}
