// Kernel objects: item creation and lookup, tasks with their threads, signals, message ports and
// messages, semaphores, and IO requests with their hand-over to the device layer. Every object
// is a Node in a zero-filled guest block with a row in the item table; the runtime keeps each
// thread's signal bits in its thread record, never in the guest's Task.
#include "runtime/hle_kobj.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"

// State.

int (*g_port_hook)(int port, int msg);
void (*g_dev_send)(GuestContext* c, int ior, int device);

// The guest's random numbers come from the Windows C runtime's rand(), never seeded. Its
// generator is computed here, so that every host gives the same sequence and one sequence of
// input reproduces one game.
static uint32_t g_rand_state = 1;

// A started request while no device layer is installed fails with this error, once the
// scheduler passes by, like any completion.
constexpr uint32_t IO_NO_DEVICE = 0xffffffff;
static bool g_told_no_device;

// Kernel node types.
constexpr int T_TASK = 5;
constexpr int T_SEMAPHORE = 7;
constexpr int T_MESSAGE = 9;
constexpr int T_PORT = 10;
constexpr int T_IOREQ = 14;

// Creation tags: the common ones, then per type.
constexpr uint32_t TAG_NAME = 1;
constexpr uint32_t TAG_PRI = 2;
constexpr uint32_t TAG_TASK_ENTRY = 10;
constexpr uint32_t TAG_TASK_STACK_SIZE = 12;
constexpr uint32_t TAG_TASK_STACK_TOP = 15;
constexpr uint32_t TAG_MSG_REPLY_PORT = 10;
constexpr uint32_t TAG_MSG_SMALL = 11;
constexpr uint32_t TAG_MSG_BUFFER_SIZE = 12;
constexpr uint32_t TAG_PORT_SIGNAL = 10;
constexpr uint32_t TAG_PORT_USER_DATA = 11;
constexpr uint32_t TAG_IO_REPLY_PORT = 10;
constexpr uint32_t TAG_IO_DEVICE = 11;

// Task record.
constexpr uint32_t TASK_SIZE = 256;
constexpr uint32_t TASK_PARENT = 36;
constexpr uint32_t TASK_STACK_BASE = 60;
constexpr uint32_t TASK_STACK_SIZE = 64;
constexpr uint32_t DEFAULT_STACK_SIZE = 0x4000;

// Semaphore record.
constexpr uint32_t SEM_SIZE = 80;
constexpr uint32_t SEM_HOLDER = 40;  // Task item of the holder, 0 when free
constexpr uint32_t SEM_COUNT = 44;
constexpr uint32_t SEM_WAITERS = 48;  // List, stays empty
// The awaited word of a thread waiting for a semaphore, and how long it sleeps between tries
// when a yield did not free the semaphore (the holder may be of lower priority).
constexpr uint32_t SEM_WAIT_BITS = 0x40000000;
constexpr uint64_t SEM_RETRY_US = 1000;

// Message record.
constexpr uint32_t MSG_SIZE = 68;
constexpr uint32_t MSG_REPLY_PORT = 36;
constexpr uint32_t MSG_RESULT = 40;
constexpr uint32_t MSG_DATA = 44;
constexpr uint32_t MSG_DATA_SIZE = 48;
constexpr uint32_t MSG_HOLDER = 52;  // port item while queued, else 0
constexpr uint32_t MSG_BUFFER_SIZE = 56;
constexpr uint32_t MSG_STATE = 3;  // flag bits: 1 sent, 2 replied
constexpr uint32_t MSG_SENT = 1;
constexpr uint32_t MSG_REPLIED = 2;
constexpr uint32_t MSG_SMALL = 4;
constexpr uint32_t MSG_BY_VALUE = 8;

// Message port record.
constexpr uint32_t PORT_SIZE = 80;
constexpr uint32_t PORT_SIGNAL = 36;
constexpr uint32_t PORT_MSGS = 40;  // List: first at +60, tail sentinel +64, last +68
constexpr uint32_t PORT_USER_DATA = 72;
constexpr int PORT_CHECK_LIMIT = 16;  // a longer queue counts as corrupt in the trace checks

// The signal an IO request without reply port raises in its creator.
constexpr uint32_t SIG_IO = 8;

constexpr uint32_t ERR_BAD_ITEM = 0xffffffff;  // -1
constexpr uint32_t ERR_NOT_FOUND = 0xfffffffe;  // -2

// Helpers.

// The guest record of a valid item of the given type, else 0.
static uint32_t typed(int item, int type)
{
    ItemEntry* e = item_get(item);
    return e && e->type == type ? e->addr : 0;
}

// The record of the item in r0 when it is valid and of the given type; otherwise r0 becomes -1,
// every handler's answer to a bad item, and the result is 0.
static uint32_t arg_record(GuestContext* c, int type)
{
    uint32_t rec = typed(int(c->r[0]), type);
    if (!rec)
        c->r[0] = ERR_BAD_ITEM;
    return rec;
}

struct TagSlot {
    uint32_t tag;
    uint32_t* value;
};

// Walks a tag list and stores the value of each wanted tag in its slot; a later tag of the same
// number wins, and the slot of a tag that does not occur keeps its value. Returns one bit per
// slot, in slot order (1, 2, 4, ...), for the tags that occur.
static unsigned read_tags(uint32_t tags, std::initializer_list<TagSlot> slots)
{
    unsigned found = 0;
    uint32_t tag, value;
    for (uint32_t at = tags; tag_next(&at, &tag, &value);) {
        unsigned bit = 1;
        for (const TagSlot& slot : slots) {
            if (slot.tag == tag) {
                *slot.value = value;
                found |= bit;
            }
            bit <<= 1;
        }
    }
    return found;
}

// The thread of a Task item. Audio cues share the node type number 5 with Tasks (the item table
// keeps no subsystem), so a row counts as a Task only when its thread names it back.
static GuestThread* task_thread(int item)
{
    ItemEntry* e = item_get(item);
    if (!e || e->type != T_TASK || !e->host)
        return nullptr;
    auto* t = static_cast<GuestThread*>(e->host);
    return t->task_item == item ? t : nullptr;
}

// Allocates the lowest free signal bit of 6..30 for t; 0 when none is free.
static uint32_t take_signal(GuestThread* t)
{
    if (!t)
        return 0;
    for (int bit = 6; bit <= 30; bit++) {
        uint32_t mask = 1u << bit;
        if (!(t->allocated & mask)) {
            t->allocated |= mask;
            return mask;
        }
    }
    return 0;
}

static bool same_name_ignoring_case(const char* a, const char* b)
{
    for (;; a++, b++) {
        unsigned ca = uint8_t(*a);
        unsigned cb = uint8_t(*b);
        if (ca - 'A' < 26)
            ca += 'a' - 'A';
        if (cb - 'A' < 26)
            cb += 'a' - 'A';
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

static bool held_by_other(uint32_t sem, uint32_t task_item)
{
    uint32_t holder = rd32(sem + SEM_HOLDER);
    return holder != 0 && holder != task_item;
}

static void set_msg_state(uint32_t m, uint32_t state)
{
    wr8(m + NODE_FLAGS, (rd8(m + NODE_FLAGS) & ~MSG_STATE) | state);
}

[[noreturn]] static void bad_port_list_after_put(uint32_t p, uint32_t node, bool tail)
{
    if (tail)
        fprintf(stderr, "[port] BAD tail after %s port %x\n", "put", p);
    else
        fprintf(stderr, "[port] BAD list after %s: port %x node %x prev %x item %x\n", "put", p, node,
                rd32(node + NODE_PREV), rd32(node + NODE_ITEM));
    rt_exit(9);
}

// Trace check after a put: every queued message names itself through its item, links back to
// the one before it, and the last one is the list's last word.
static void check_port_after_put(uint32_t p)
{
    uint32_t list = p + PORT_MSGS;
    uint32_t before = list + LIST_HEAD;
    uint32_t node = rd32(list + LIST_HEAD);
    for (int n = 1; rd32(node + NODE_NEXT) != 0; n++) {
        if (n > PORT_CHECK_LIMIT || item_ptr(int(rd32(node + NODE_ITEM))) != node ||
            rd32(node + NODE_PREV) != before)
            bad_port_list_after_put(p, node, false);
        before = node;
        node = rd32(node + NODE_NEXT);
    }
    if (rd32(list + LIST_TAILPRED) != before)
        bad_port_list_after_put(p, node, true);
}

// Trace check before a get: the first message names itself through its item.
static void check_port_before_get(uint32_t p, uint32_t first)
{
    if (item_ptr(int(rd32(first + NODE_ITEM))) == first)
        return;
    std::string words;
    char w[16];
    for (uint32_t off = 40; off <= 68; off += 4) {
        snprintf(w, sizeof w, " %08x", rd32(p + off));
        words += w;
    }
    fprintf(stderr, "[port] CORRUPT list: node %x item %x port %x (first=%x next=%x prev=%x)\n%s\n",
            first, rd32(first + NODE_ITEM), p, rd32(p + PORT_MSGS + LIST_HEAD),
            rd32(first + NODE_NEXT), rd32(first + NODE_PREV), words.c_str());
    rt_exit(9);
}

static void fail_without_device(void* arg)
{
    io_complete(int(intptr_t(arg)), IO_NO_DEVICE, 0);
}

uint32_t node_alloc(int subsystem, int type, uint32_t size, const char* name, int* item, void* host)
{
    uint32_t rec = gm_alloc(size, 0x100);
    wr8(rec + NODE_SUBSYSTEM, uint32_t(subsystem));
    wr8(rec + NODE_TYPE, uint32_t(type));
    wr32(rec + NODE_SIZE, size);
    if (name) {
        uint32_t copy = gm_alloc(strlen(name) + 1, 0);
        gput_str(copy, name);
        wr32(rec + NODE_NAME, copy);
    }
    int n = item_new(type, rec, name);
    item_get(n)->host = host;
    wr32(rec + NODE_ITEM, uint32_t(n));
    wr32(rec + NODE_OWNER, g_cur ? uint32_t(g_cur->task_item) : 0);
    if (item)
        *item = n;
    return rec;
}

int kobj_new_node(int subsystem, int type, uint32_t size, const char* name)
{
    int item;
    node_alloc(subsystem, type, size, name, &item, g_cur);
    return item;
}

int kobj_new_port(const char* name)
{
    int item;
    uint32_t p = node_alloc(1, T_PORT, PORT_SIZE, name, &item, nullptr);
    l_init(p + PORT_MSGS);
    return item;
}

static int create_task(uint32_t tags, const char* name, uint32_t pri)
{
    uint32_t entry = 0;
    uint32_t stack_size = DEFAULT_STACK_SIZE;
    uint32_t stack_top = 0;
    read_tags(tags, {{TAG_TASK_ENTRY, &entry},
                     {TAG_TASK_STACK_SIZE, &stack_size},
                     {TAG_TASK_STACK_TOP, &stack_top}});
    if (stack_top == 0) {
        fprintf(stderr, "[kobj] CreateItem TASK without SP (not a thread) unsupported\n");
        return -1;
    }
    uint32_t stack_base = stack_top - stack_size;
    GuestThread* t = thr_create(name, int(pri), entry, stack_top, stack_base);
    int item;
    uint32_t rec = node_alloc(1, T_TASK, TASK_SIZE, name, &item, t);
    uint32_t parent = g_cur ? g_cur->task : 0;
    wr8(rec + NODE_PRI, pri);
    wr32(rec + NODE_OWNER, uint32_t(item));
    wr32(rec + TASK_PARENT, parent);
    wr32(rec + TASK_STACK_BASE, stack_base);
    wr32(rec + TASK_STACK_SIZE, stack_size);
    wr32(rec + TASK_MEMLISTS, parent ? rd32(parent + TASK_MEMLISTS) : 0);
    t->task_item = item;
    t->task = rec;
    return item;
}

static int create_semaphore(const char* name)
{
    int item;
    uint32_t s = node_alloc(1, T_SEMAPHORE, SEM_SIZE, name, &item, g_cur);
    l_init(s + SEM_WAITERS);
    return item;
}

static int create_message(uint32_t tags, const char* name, uint32_t pri)
{
    uint32_t reply = 0;
    uint32_t small = 0;
    uint32_t buffer_size = 0;
    unsigned found = read_tags(tags, {{TAG_MSG_REPLY_PORT, &reply},
                                      {TAG_MSG_SMALL, &small},
                                      {TAG_MSG_BUFFER_SIZE, &buffer_size}});
    // The small tag and the buffer-size tag make their kind of message by being there at all.
    uint32_t flags = (found & 2 ? MSG_SMALL : 0) | (found & 4 ? MSG_BY_VALUE : 0);
    int item;
    uint32_t m = node_alloc(1, T_MESSAGE, MSG_SIZE, name, &item, g_cur);
    wr8(m + NODE_PRI, pri);
    wr8(m + NODE_FLAGS, flags);
    wr32(m + MSG_REPLY_PORT, reply);
    if (buffer_size) {
        wr32(m + MSG_DATA, gm_alloc(buffer_size, 0x100));
        wr32(m + MSG_BUFFER_SIZE, buffer_size);
    }
    return item;
}

static int create_port(uint32_t tags, const char* name)
{
    uint32_t signal = 0;
    uint32_t user = 0;
    read_tags(tags, {{TAG_PORT_SIGNAL, &signal}, {TAG_PORT_USER_DATA, &user}});
    int item;
    uint32_t p = node_alloc(1, T_PORT, PORT_SIZE, name, &item, g_cur);
    l_init(p + PORT_MSGS);
    // A signal the kernel chose is remembered in the row, so that deleting the port gives it
    // back; a signal the creator named stays the creator's.
    if (!signal) {
        signal = take_signal(g_cur);
        item_get(item)->aux = int(signal);
    }
    wr32(p + PORT_SIGNAL, signal);
    wr32(p + PORT_USER_DATA, user);
    return item;
}

static int create_ioreq(uint32_t tags, const char* name, uint32_t pri)
{
    uint32_t reply = 0;
    uint32_t device = 0;
    read_tags(tags, {{TAG_IO_REPLY_PORT, &reply}, {TAG_IO_DEVICE, &device}});
    int item;
    uint32_t r = node_alloc(1, T_IOREQ, IOR_SIZE, name, &item, g_cur);
    item_get(item)->aux = int(device);
    wr8(r + NODE_PRI, pri);
    wr32(r + IOR_DEVICE, item_ptr(int(device)));
    wr32(r + IOR_FLAGS, IOR_DONE);
    wr32(r + IOR_REPLY_PORT, reply);
    if (reply) {
        int msg;
        node_alloc(1, T_MESSAGE, MSG_SIZE, nullptr, &msg, g_cur);
        wr32(r + IOR_REPLY_MSG, uint32_t(msg));
    }
    return item;
}

static int create_generic(int subsystem, int type, const char* name)
{
    int item;
    uint32_t rec = node_alloc(subsystem, type, 128, name, &item, g_cur);
    wr8(rec + NODE_FLAGS, 0);
    // The audio folio's cue carries the signal it raises.
    if (subsystem == 4 && type == 5)
        wr32(rec + 36, take_signal(g_cur));
    if (g_trace || getenv("HLE_LENIENT"))
        fprintf(stderr, "[kobj] CreateItem sub %d type %d name %s -> %x (generic)\n", subsystem,
                type, name ? name : "-", unsigned(item));
    return item;
}

static void trace_create(uint32_t ctype, uint32_t tags)
{
    std::string line = "[kobj] CreateItem ctype=";
    char buf[32];
    snprintf(buf, sizeof buf, "%x tags:", ctype);
    line += buf;
    uint32_t tag, value;
    for (uint32_t at = tags; tag_next(&at, &tag, &value);) {
        snprintf(buf, sizeof buf, " %u=%x", tag, value);
        line += buf;
    }
    fprintf(stderr, "%s\n", line.c_str());
}

// FindItem and FindAndOpenItem: the item, -1 when the tags name nothing, -2 when no item matches.
static uint32_t find_item(uint32_t type, uint32_t tags, bool open)
{
    uint32_t name_addr = 0;
    read_tags(tags, {{TAG_NAME, &name_addr}});
    if (!name_addr)
        return ERR_BAD_ITEM;
    char name[512];
    snprintf(name, sizeof name, "%s", gstr(name_addr));
    int want = int(type & 0xff);
    for (int i = 1; i < ITEM_ROWS; i++) {
        int item = item_number(i);
        ItemEntry* e = item_get(item);
        if (e && e->type == want && same_name_ignoring_case(e->name, name)) {
            if (open)
                e->opens++;
            return uint32_t(item);
        }
    }
    if (g_trace || getenv("HLE_MISS"))
        fprintf(stderr, "[kobj] FindItem(type %x, \"%s\") not found\n", type, name);
    return ERR_NOT_FOUND;
}

void port_put(int port, int msg)
{
    if (g_port_hook && g_port_hook(port, msg))
        return;
    uint32_t p = typed(port, T_PORT);
    uint32_t m = item_ptr(msg);
    if (!p || !m)
        return;
    // A message still queued somewhere (a reused IO reply nobody took, a message sent again
    // before its reply was taken) leaves that list first, so it never sits on two.
    if (rd32(m + MSG_HOLDER) != 0)
        l_remove(m);
    wr32(m + MSG_HOLDER, uint32_t(port));
    uint32_t pri = rd8(m + NODE_PRI);
    uint32_t at = rd32(p + PORT_MSGS + LIST_HEAD);
    while (rd32(at + NODE_NEXT) != 0 && rd8(at + NODE_PRI) >= pri)
        at = rd32(at + NODE_NEXT);
    l_insert_before(at, m);
    if (g_trace)
        check_port_after_put(p);
    auto* owner = static_cast<GuestThread*>(item_get(port)->host);
    uint32_t signal = rd32(p + PORT_SIGNAL);
    if (g_trace)
        fprintf(stderr, "[port] put msg %x -> port %x (owner %s sig %x)\n", unsigned(msg),
                unsigned(port), owner ? owner->name : "?", signal);
    if (owner)
        thr_signal(owner, signal);
}

int port_get(uint32_t port_addr)
{
    uint32_t first = rd32(port_addr + PORT_MSGS + LIST_HEAD);
    if (rd32(first + NODE_NEXT) == 0)
        return 0;
    if (g_trace)
        check_port_before_get(port_addr, first);
    l_remove(first);
    wr32(first + MSG_HOLDER, 0);
    return int(rd32(first + NODE_ITEM));
}

void kobj_port_put(int port, int msg)
{
    port_put(port, msg);
}

void kobj_reply_msg(int msg, uint32_t result)
{
    uint32_t m = item_ptr(msg);
    if (!m)
        return;
    wr32(m + MSG_RESULT, result);
    set_msg_state(m, MSG_REPLIED);
    uint32_t reply = rd32(m + MSG_REPLY_PORT);
    if (reply)
        port_put(int(reply), msg);
}

void io_start(GuestContext* c, int ior, uint32_t info)
{
    ItemEntry* e = item_get(ior);
    if (!e || e->type != T_IOREQ)
        return;
    uint32_t r = e->addr;
    if (info)
        mem_move(r + IOR_INFO, info, IOR_INFO_SIZE);
    wr32(r + IOR_FLAGS, rd32(r + IOR_FLAGS) & ~IOR_DONE);
    wr32(r + IOR_ERROR, 0);
    if (g_dev_send) {
        g_dev_send(c, ior, e->aux);
        return;
    }
    if (!g_told_no_device) {
        fprintf(stderr, "[kobj] no device layer: IO requests fail with error %d\n",
                int(int32_t(IO_NO_DEVICE)));
        g_told_no_device = true;
    }
    ev_add(0, fail_without_device, reinterpret_cast<void*>(intptr_t(ior)));
}

void io_wait(int ior)
{
    uint32_t r = item_ptr(ior);
    if (!r)
        return;
    GuestThread* cur = g_cur;
    while (!(rd32(r + IOR_FLAGS) & IOR_DONE)) {
        cur->wait_id = ior;
        cur->awaited = 0;
        cur->state = THR_WAITING;
        sched();
    }
    cur->wait_id = 0;
}

void io_complete(int ior, uint32_t error, uint32_t actual)
{
    ItemEntry* e = item_get(ior);
    if (!e || e->type != T_IOREQ)
        return;
    uint32_t r = e->addr;
    wr32(r + IOR_ERROR, error);
    wr32(r + IOR_ACTUAL, actual);
    wr32(r + IOR_FLAGS, rd32(r + IOR_FLAGS) | IOR_DONE);
    uint32_t reply_port = rd32(r + IOR_REPLY_PORT);
    if (reply_port) {
        int msg = int(rd32(r + IOR_REPLY_MSG));
        uint32_t m = item_ptr(msg);
        if (m) {
            wr32(m + MSG_DATA, uint32_t(ior));
            wr32(m + MSG_DATA_SIZE, 0);
            wr32(m + MSG_REPLY_PORT, 0);
            port_put(int(reply_port), msg);
        }
    } else if (e->host) {
        thr_signal(static_cast<GuestThread*>(e->host), SIG_IO);
    }
    thr_wake_io(ior);
}

// Handlers.

static void h_CreateSizedItem(GuestContext* c)
{
    uint32_t ctype = c->r[0];
    uint32_t tags = c->r[1];
    if (g_trace)
        trace_create(ctype, tags);
    uint32_t name_addr = 0;
    uint32_t pri = 100;
    read_tags(tags, {{TAG_NAME, &name_addr}, {TAG_PRI, &pri}});
    // Names are kept to 47 characters.
    char name[48];
    if (name_addr)
        snprintf(name, sizeof name, "%s", gstr(name_addr));
    const char* nm = name_addr ? name : nullptr;
    int subsystem = int(ctype >> 8 & 0xff);
    int type = int(ctype & 0xff);
    if (subsystem != 1) {
        c->r[0] = uint32_t(create_generic(subsystem, type, nm));
        return;
    }
    int item;
    switch (type) {
    case T_TASK:
        item = create_task(tags, nm, pri);
        break;
    case T_SEMAPHORE:
        item = create_semaphore(nm);
        break;
    case T_MESSAGE:
        item = create_message(tags, nm, pri);
        break;
    case T_PORT:
        item = create_port(tags, nm);
        break;
    case T_IOREQ:
        item = create_ioreq(tags, nm, pri);
        break;
    default:
        fprintf(stderr, "[kobj] CreateItem kernel type %d unsupported\n", type);
        item = -1;
        break;
    }
    c->r[0] = uint32_t(item);
}

static void h_FindItem(GuestContext* c)
{
    c->r[0] = find_item(c->r[0], c->r[1], false);
}

static void h_FindAndOpenItem(GuestContext* c)
{
    c->r[0] = find_item(c->r[0], c->r[1], true);
}

// r0 keeps the item.
static void h_OpenItem(GuestContext* c)
{
    ItemEntry* e = item_get(int(c->r[0]));
    if (e)
        e->opens++;
    else
        c->r[0] = ERR_BAD_ITEM;
}

static void h_CloseItem(GuestContext* c)
{
    ItemEntry* e = item_get(int(c->r[0]));
    if (e && e->opens > 0)
        e->opens--;
    c->r[0] = 0;
}

static void h_DeleteItem(GuestContext* c)
{
    int item = int(c->r[0]);
    ItemEntry* e = item_get(item);
    if (!e) {
        c->r[0] = ERR_BAD_ITEM;
        return;
    }
    GuestThread* t = task_thread(item);
    // A port returns the signal the kernel chose for it to its owner, or a thread that makes and
    // deletes ports again and again would run out of signals and its last ports would never
    // wake it. Bits already received stay, as with FreeSignal.
    if (e->type == T_PORT && e->host)
        static_cast<GuestThread*>(e->host)->allocated &= ~uint32_t(e->aux);
    e->used = 0;
    c->r[0] = 0;
    if (!t)
        return;
    if (t == g_cur)
        thr_exit();
    t->state = THR_ENDED;
}

static void h_SetItemPri(GuestContext* c)
{
    int item = int(c->r[0]);
    ItemEntry* e = item_get(item);
    if (!e) {
        c->r[0] = ERR_BAD_ITEM;
        return;
    }
    uint32_t old = rd8(e->addr + NODE_PRI);
    wr8(e->addr + NODE_PRI, c->r[1]);
    if (GuestThread* t = task_thread(item))
        t->pri = int(int32_t(c->r[1]));
    c->r[0] = old;
}

static void h_Yield(GuestContext*)
{
    thr_yield();
}

static void h_AllocSignal(GuestContext* c)
{
    uint32_t mask = c->r[0];
    if (mask == 0) {
        uint32_t got = take_signal(g_cur);
        c->r[0] = got ? got : ERR_BAD_ITEM;
        return;
    }
    if (g_cur->allocated & mask) {
        c->r[0] = ERR_BAD_ITEM;
        return;
    }
    g_cur->allocated |= mask;
}

static void h_FreeSignal(GuestContext* c)
{
    g_cur->allocated &= ~c->r[0];
    c->r[0] = 0;
}

static void h_WaitSignal(GuestContext* c)
{
    c->r[0] = thr_wait(c->r[0]);
}

static void h_SendSignal(GuestContext* c)
{
    GuestThread* t = task_thread(int(c->r[0]));
    if (!t) {
        c->r[0] = ERR_BAD_ITEM;
        return;
    }
    c->r[0] = 0;
    thr_signal(t, c->r[1]);
}

static void h_SampleSystemTime(GuestContext* c)
{
    uint64_t now = now_us();
    c->r[0] = uint32_t(now / 1000000);
    c->r[1] = uint32_t(now % 1000000);
}

static void h_ReadHardwareRandomNumber(GuestContext* c)
{
    g_rand_state = g_rand_state * 214013u + 2531011u;
    uint32_t r = (g_rand_state >> 16) & 0x7fff;
    c->r[0] = r * 0x9e3779b1u;
}

static void h_DiscOsVersion(GuestContext* c)
{
    c->r[0] = 0x10000;
}

// SendMsg, SendSmallMsg and PutMsg.
static void h_SendMsg(GuestContext* c)
{
    int port = int(c->r[0]);
    int msg = int(c->r[1]);
    uint32_t data = c->r[2];
    uint32_t size = c->r[3];
    uint32_t m = typed(msg, T_MESSAGE);
    if (!typed(port, T_PORT) || !m) {
        c->r[0] = ERR_BAD_ITEM;
        return;
    }
    uint32_t buffer_size = rd32(m + MSG_BUFFER_SIZE);
    if ((rd8(m + NODE_FLAGS) & MSG_BY_VALUE) && buffer_size) {
        uint32_t n = size < buffer_size ? size : buffer_size;
        mem_move(rd32(m + MSG_DATA), data, n);
        wr32(m + MSG_DATA_SIZE, n);
    } else {
        wr32(m + MSG_DATA, data);
        wr32(m + MSG_DATA_SIZE, size);
    }
    set_msg_state(m, MSG_SENT);
    c->r[0] = 0;
    port_put(port, msg);
}

// ReplyMsg and ReplySmallMsg.
static void h_ReplyMsg(GuestContext* c)
{
    int msg = int(c->r[0]);
    uint32_t m = arg_record(c, T_MESSAGE);
    if (!m)
        return;
    wr32(m + MSG_RESULT, c->r[1]);
    if (!(rd8(m + NODE_FLAGS) & MSG_BY_VALUE)) {
        wr32(m + MSG_DATA, c->r[2]);
        wr32(m + MSG_DATA_SIZE, c->r[3]);
    }
    set_msg_state(m, MSG_REPLIED);
    c->r[0] = 0;
    uint32_t reply = rd32(m + MSG_REPLY_PORT);
    if (reply)
        port_put(int(reply), msg);
}

static void h_GetMsg(GuestContext* c)
{
    uint32_t p = typed(int(c->r[0]), T_PORT);
    c->r[0] = p ? uint32_t(port_get(p)) : 0;
}

// WaitPort and oldWaitPort; the message argument is ignored.
static void h_WaitPort(GuestContext* c)
{
    int port = int(c->r[0]);
    uint32_t p = arg_record(c, T_PORT);
    if (!p)
        return;
    GuestThread* cur = g_cur;
    int msg;
    while ((msg = port_get(p)) == 0) {
        uint32_t signal = rd32(p + PORT_SIGNAL);
        if (g_trace)
            fprintf(stderr, "[port] %s waits port %x sig %x\n", cur->name, unsigned(port), signal);
        thr_wait(signal);
    }
    if (g_trace) {
        uint32_t m = item_ptr(msg);
        fprintf(stderr, "[port] %s got msg %x (flags %x d=%x/%x)\n", cur->name, unsigned(msg),
                rd8(m + NODE_FLAGS), rd32(m + MSG_DATA), rd32(m + MSG_DATA_SIZE));
    }
    c->r[0] = uint32_t(msg);
}

// r0 is kept.
static void h_GetThisMsg(GuestContext*)
{
}

// LockSemaphore and LockItem: flags bit 0 asks to wait while another thread holds it.
static void h_LockSemaphore(GuestContext* c)
{
    uint32_t s = arg_record(c, T_SEMAPHORE);
    if (!s)
        return;
    bool wait = c->r[1] & 1;
    uint32_t me = uint32_t(g_cur->task_item);
    while (held_by_other(s, me)) {
        if (!wait) {
            c->r[0] = 0;
            return;
        }
        thr_yield();
        if (held_by_other(s, me)) {
            // A yield only passes to threads of at least this priority; sleeping lets a holder
            // of any priority run and unlock.
            g_cur->awaited = SEM_WAIT_BITS;
            thr_sleep_us(SEM_RETRY_US);
        }
    }
    wr32(s + SEM_HOLDER, me);
    wr32(s + SEM_COUNT, rd32(s + SEM_COUNT) + 1);
    c->r[0] = 1;
}

// UnlockSemaphore and UnlockItem: the caller is not checked against the holder, and no waiter
// is woken (waiters try again by themselves).
static void h_UnlockSemaphore(GuestContext* c)
{
    uint32_t s = arg_record(c, T_SEMAPHORE);
    if (!s)
        return;
    uint32_t count = rd32(s + SEM_COUNT);
    if (count <= 1)
        wr32(s + SEM_HOLDER, 0);
    wr32(s + SEM_COUNT, count > 0 ? count - 1 : 0);
    c->r[0] = 0;
}

static void h_SendIO(GuestContext* c)
{
    int ior = int(c->r[0]);
    if (!arg_record(c, T_IOREQ))
        return;
    c->r[0] = 0;
    io_start(c, ior, c->r[1]);
}

static void h_DoIO(GuestContext* c)
{
    int ior = int(c->r[0]);
    uint32_t r = arg_record(c, T_IOREQ);
    if (!r)
        return;
    io_start(c, ior, c->r[1]);
    io_wait(ior);
    c->r[0] = rd32(r + IOR_ERROR);
}

static void h_WaitIO(GuestContext* c)
{
    int ior = int(c->r[0]);
    uint32_t r = arg_record(c, T_IOREQ);
    if (!r)
        return;
    io_wait(ior);
    c->r[0] = rd32(r + IOR_ERROR);
}

static void h_externalCheckIO(GuestContext* c)
{
    uint32_t r = typed(int(c->r[0]), T_IOREQ);
    c->r[0] = r ? (rd32(r + IOR_FLAGS) & IOR_DONE) : ERR_BAD_ITEM;
}

static const RegistryRow tab[] = {
    {"CreateSizedItem", h_CreateSizedItem},
    {"FindItem", h_FindItem},
    {"FindAndOpenItem", h_FindAndOpenItem},
    {"OpenItem", h_OpenItem},
    {"CloseItem", h_CloseItem},
    {"DeleteItem", h_DeleteItem},
    {"SetItemPri", h_SetItemPri},
    {"SetItemOwner", h_Zero},
    {"Yield", h_Yield},
    {"ControlMem", h_Zero},
    {"AllocSignal", h_AllocSignal},
    {"FreeSignal", h_FreeSignal},
    {"WaitSignal", h_WaitSignal},
    {"SendSignal", h_SendSignal},
    {"SetExitStatus", h_Zero},
    {"Print3DOHeader", h_Zero},
    {"SampleSystemTime", h_SampleSystemTime},
    {"ReadHardwareRandomNumber", h_ReadHardwareRandomNumber},
    {"DiscOsVersion", h_DiscOsVersion},
    {"ItemOpened", h_Zero},  // every item counts as opened by the caller
    {"SendMsg", h_SendMsg},
    {"SendSmallMsg", h_SendMsg},
    {"PutMsg", h_SendMsg},
    {"ReplyMsg", h_ReplyMsg},
    {"ReplySmallMsg", h_ReplyMsg},
    {"GetMsg", h_GetMsg},
    {"GetThisMsg", h_GetThisMsg},
    {"WaitPort", h_WaitPort},
    {"oldWaitPort", h_WaitPort},
    {"LockSemaphore", h_LockSemaphore},
    {"LockItem", h_LockSemaphore},
    {"UnlockSemaphore", h_UnlockSemaphore},
    {"UnlockItem", h_UnlockSemaphore},
    {"SendIO", h_SendIO},
    {"WaitIO", h_WaitIO},
    {"DoIO", h_DoIO},
    {"AbortIO", h_Zero},  // the request is not aborted and completes as it would have
    {"externalCheckIO", h_externalCheckIO},
    {"CompleteIO", h_Zero},
};

void hle_kobj_init()
{
    hle_register(tab, int(sizeof tab / sizeof tab[0]));
}
