// The event broker and the host input.
//
// The game reads its control pad through the event broker: its client sends a configure
// request to the port "eventbroker" and then receives event messages with the pad bits. The
// broker is a hook in the kernel's message delivery plus a poll every 16667 microseconds that
// turns the keyboard, the mouse buttons and scripted presses (QV_PRESS) into pad bits and sends
// an event whenever they change. The aim goes around the protocol: the cursor's position over
// the picture (or a scripted aim, QV_AIMTEST) is written straight into the game's crosshair
// words.
//
// The hook and the poll run on the guest thread that holds the scheduler. The keyboard and
// mouse come from the window backend's input snapshot, which any thread may read.
#include "devices/hle_input.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/hle_video.h"
#include "platform/plat_window.h"
#include "runtime/hle.h"
#include "runtime/hle_boot.h"
#include "runtime/hle_kernel.h"
#include "runtime/hle_kobj.h"
#include "runtime/sched.h"

// State.

// Control-pad bits.
constexpr uint32_t PAD_DOWN = 0x80000000;
constexpr uint32_t PAD_UP = 0x40000000;
constexpr uint32_t PAD_RIGHT = 0x20000000;
constexpr uint32_t PAD_LEFT = 0x10000000;
constexpr uint32_t PAD_A = 0x08000000;
constexpr uint32_t PAD_B = 0x04000000;
constexpr uint32_t PAD_C = 0x02000000;
constexpr uint32_t PAD_START = 0x01000000;
constexpr uint32_t PAD_X = 0x00800000;
constexpr uint32_t PAD_RIGHT_SHIFT = 0x00400000;
constexpr uint32_t PAD_LEFT_SHIFT = 0x00200000;

// The game's crosshair position (big-endian signed words) and its aiming rectangle.
constexpr uint32_t XHAIR_X = 0x2208dc;
constexpr uint32_t XHAIR_Y = 0x2208e0;
constexpr int AIM_X_MIN = 56;
constexpr int AIM_X_MAX = 264;
constexpr int AIM_Y_MIN = 26;
constexpr int AIM_Y_MAX = 166;

constexpr uint64_t POLL_US = 16667;
constexpr double PRESS_SECONDS = 0.25;
constexpr int SCRIPT_ENTRIES = 64;
constexpr int AIM_LOG_POLLS = 64;

constexpr int SLOTS = 6;
constexpr uint32_t EVENT_BYTES = 48;
constexpr uint32_t EVENT_BUFFER_BYTES = 128;
constexpr int TYPE_MESSAGE = 9;
constexpr int TYPE_PORT = 10;
constexpr uint32_t MESSAGE_BYTES = 68;

// Message fields.
constexpr uint32_t MSG_FLAGS = 11;
constexpr uint32_t MSG_REPLY_PORT = 36;
constexpr uint32_t MSG_DATA = 44;
constexpr uint32_t MSG_DATA_SIZE = 48;
constexpr uint32_t MSG_HOLDER = 52;  // the port that holds the message while it is queued
constexpr uint32_t MSG_SENT = 1;
constexpr uint32_t PORT_MSGS = 40;  // the port's list of queued messages

// One event message the broker can have outstanding.
struct EventSlot {
    int msg;         // a kernel message made at start
    uint32_t buf;    // its 128-byte guest buffer
    bool in_flight;  // sent and not yet replied
};

struct ScriptEntry {
    double start;  // seconds
    uint32_t bits;
};

struct AimTest {
    bool on;
    double t;  // seconds
    int x1, y1, x2, y2;
};

static int g_broker;
static int g_client_port;
static EventSlot g_ev[SLOTS];
static ScriptEntry g_script[SCRIPT_ENTRIES];
static int g_nscript;
static AimTest g_aimtest;
static bool g_headless;

// The bits last sent; -1 makes the next poll send whatever it reads.
static uint32_t g_last_bits = 0xffffffff;
// The cursor position (client pixels) last written as aim.
static int g_last_mx = -99999;
static int g_last_my = -99999;
static unsigned g_polls;

// Where the keyboard, the mouse and the focus come from.
static void (*g_read_input)(PlatInput* out) = plat_input_read;

// The aim last written, for the window thread: whether it came from the cursor, and where.
static std::atomic<bool> g_cursor_aim;
static std::atomic<int32_t> g_aim_x;
static std::atomic<int32_t> g_aim_y;

struct KeyBit {
    PlatKey key;
    uint32_t bit;
};

static const KeyBit g_keys[] = {
    {PKEY_UP, PAD_UP},       {PKEY_W, PAD_UP},         {PKEY_DOWN, PAD_DOWN},
    {PKEY_S, PAD_DOWN},      {PKEY_LEFT, PAD_LEFT},    {PKEY_A, PAD_LEFT},
    {PKEY_RIGHT, PAD_RIGHT}, {PKEY_D, PAD_RIGHT},      {PKEY_Z, PAD_A},
    {PKEY_X, PAD_B},         {PKEY_C, PAD_C},          {PKEY_ENTER, PAD_START},
    {PKEY_SPACE, PAD_X},     {PKEY_Q, PAD_LEFT_SHIFT}, {PKEY_E, PAD_RIGHT_SHIFT},
};

struct ButtonName {
    const char* name;
    uint32_t bit;
};

static const ButtonName g_buttons[] = {
    {"start", PAD_START}, {"a", PAD_A},         {"b", PAD_B},
    {"c", PAD_C},         {"up", PAD_UP},       {"down", PAD_DOWN},
    {"left", PAD_LEFT},   {"right", PAD_RIGHT}, {"x", PAD_X},
    {"ls", PAD_LEFT_SHIFT}, {"rs", PAD_RIGHT_SHIFT},
};

// Helpers.

static bool same_ignoring_case(const char* a, const char* b)
{
    for (; *a && *b; a++, b++) {
        char ca = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
        char cb = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
        if (ca != cb)
            return false;
    }
    return *a == *b;
}

static uint32_t button_bits(const char* name)
{
    for (const ButtonName& b : g_buttons) {
        if (same_ignoring_case(name, b.name))
            return b.bit;
    }
    return 0;
}

// QV_PRESS: comma-separated "seconds:button" entries, each held for PRESS_SECONDS.
static void parse_script(const char* text)
{
    g_nscript = 0;
    if (!text)
        return;
    char buf[512];
    snprintf(buf, sizeof buf, "%s", text);
    for (char* piece = buf; piece && g_nscript < SCRIPT_ENTRIES;) {
        char* comma = strchr(piece, ',');
        if (comma)
            *comma = 0;
        if (char* colon = strchr(piece, ':'))
            g_script[g_nscript++] = {strtod(piece, nullptr), button_bits(colon + 1)};
        piece = comma ? comma + 1 : nullptr;
    }
}

static uint32_t script_bits(double now)
{
    uint32_t bits = 0;
    for (int i = 0; i < g_nscript; i++) {
        if (g_script[i].start <= now && now < g_script[i].start + PRESS_SECONDS)
            bits |= g_script[i].bits;
    }
    return bits;
}

static int clamp(int v, int lo, int hi)
{
    if (v > hi)
        v = hi;
    if (v < lo)
        v = lo;
    return v;
}

// Writes the crosshair position into the game's crosshair words.
static void aim_write(int x, int y, bool from_cursor)
{
    x = clamp(x, AIM_X_MIN, AIM_X_MAX);
    y = clamp(y, AIM_Y_MIN, AIM_Y_MAX);
    wr32(XHAIR_X, uint32_t(x));
    wr32(XHAIR_Y, uint32_t(y));
    g_aim_x.store(x);
    g_aim_y.store(y);
    g_cursor_aim.store(from_cursor);
}

// A guest word read from another host thread than the guest's, as one atomic load.
static int32_t shared_word(uint32_t a)
{
    std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(g_mem + (a & GUEST_WORD_MASK)));
    return int32_t(be32(word.load(std::memory_order_relaxed)));
}

// Unlinks a message from the list of the port that holds it, when that port still exists and
// the message is really on its list; a deleted port's memory is left alone.
static void unlink_queued(uint32_t node)
{
    const ItemEntry* holder = item_get(int(rd32(node + MSG_HOLDER)));
    wr32(node + MSG_HOLDER, 0);
    if (!holder || holder->type != TYPE_PORT)
        return;
    // A walk of at most as many messages as a port can sensibly hold guards against a list
    // that the guest has corrupted.
    uint32_t at = rd32(holder->addr + PORT_MSGS + LIST_HEAD);
    for (int steps = 0; steps < 1024 && rd32(at) != 0; steps++, at = rd32(at)) {
        if (at == node) {
            l_remove(node);
            return;
        }
    }
}

// Takes back every slot still in flight: the client that had them will never reply (its port
// is gone after a shut-down), so without this the pad would go dead after a few pauses. A slot
// still queued on a port is unlinked from it.
static void reclaim_slots()
{
    for (EventSlot& s : g_ev) {
        if (!s.in_flight)
            continue;
        uint32_t node = item_ptr(s.msg);
        if (rd32(node + MSG_HOLDER) != 0)
            unlink_queued(node);
        s.in_flight = false;
    }
}

static void fill_event(uint32_t buf, uint32_t bits)
{
    wr32(buf + 0, 3);   // the message holds event frames
    wr32(buf + 4, 36);  // size of the first frame, which starts here
    wr32(buf + 8, 0);
    wr32(buf + 12, uint32_t(now_us() / 1000));
    wr32(buf + 16, 0);
    wr8(buf + 20, 3);  // control-pad update
    wr8(buf + 21, 0);
    wr8(buf + 22, 0);
    wr8(buf + 23, 1);  // the first pad
    wr8(buf + 24, 1);
    wr32(buf + 28, 0);
    wr32(buf + 32, bits);
    wr32(buf + 36, 0);
}

// Sends one event message to the client. Dropped without a client, with all slots in flight,
// or when the client's port no longer exists (nothing is written into a deleted port).
static void send_event(uint32_t bits)
{
    const ItemEntry* port = item_get(g_client_port);
    if (!port || port->type != TYPE_PORT)
        return;
    for (EventSlot& s : g_ev) {
        if (s.in_flight)
            continue;
        fill_event(s.buf, bits);
        uint32_t node = item_ptr(s.msg);
        wr32(node + MSG_DATA, s.buf);
        wr32(node + MSG_DATA_SIZE, EVENT_BYTES);
        wr32(node + MSG_REPLY_PORT, uint32_t(g_broker));
        wr8(node + MSG_FLAGS, MSG_SENT);
        s.in_flight = true;
        kobj_port_put(g_client_port, s.msg);
        return;
    }
}

// The keyboard and the mouse of an input snapshot taken while the window has the focus.
static uint32_t host_bits(const PlatInput& in)
{
    uint32_t bits = 0;
    for (const KeyBit& k : g_keys) {
        if (in.keys[k.key])
            bits |= k.bit;
    }
    int gx, gy;
    if (in.cursor_in_client && video_map(in.cursor_x, in.cursor_y, &gx, &gy)) {
        if (in.cursor_x != g_last_mx || in.cursor_y != g_last_my) {
            g_last_mx = in.cursor_x;
            g_last_my = in.cursor_y;
            aim_write(gx, gy, true);
        }
        if (in.mouse_left)
            bits |= PAD_A;
        if (in.mouse_right)
            bits |= PAD_B;
    }
    return bits;
}

// Handlers: the hook in the kernel's message delivery and the input poll.

// Offered every message put on any port; 1 when the broker consumed it.
static int hook(int port, int msg)
{
    if (port != g_broker)
        return 0;
    for (EventSlot& s : g_ev) {
        if (s.msg == msg) {
            s.in_flight = false;
            return 1;
        }
    }
    uint32_t node = item_ptr(msg);
    if (rd32(rd32(node + MSG_DATA)) != 1)
        return 1;
    g_client_port = int(rd32(node + MSG_REPLY_PORT));
    if (g_trace)
        fprintf(stderr, "[input] client configured, port %x\n", g_client_port);
    reclaim_slots();
    kobj_reply_msg(msg, 0);
    g_last_bits = 0xffffffff;
    send_event(0);
    return 1;
}

// The timed event that reads the input; it queues itself again after each run.
static void poll(void*)
{
    double now = double(now_us()) / 1000000;
    uint32_t bits = script_bits(now);
    if (g_aimtest.on) {
        if (now < g_aimtest.t)
            aim_write(g_aimtest.x1, g_aimtest.y1, false);
        else
            aim_write(g_aimtest.x2, g_aimtest.y2, false);
    }
    if (!g_headless) {
        PlatInput in;
        g_read_input(&in);
        if (in.focused)
            bits |= host_bits(in);
    }
    if (g_aimtest.on && g_polls % AIM_LOG_POLLS == 0)
        fprintf(stderr, "[aim] x=%d y=%d\n", int32_t(rd32(XHAIR_X)), int32_t(rd32(XHAIR_Y)));
    g_polls++;
    if (bits != g_last_bits) {
        g_last_bits = bits;
        send_event(bits);
    }
    ev_add(POLL_US, poll, nullptr);
}

// Routines of other areas.

bool input_cursor_aims()
{
    return g_cursor_aim.load() && shared_word(XHAIR_X) == g_aim_x.load() &&
           shared_word(XHAIR_Y) == g_aim_y.load();
}

void input_use_reader(void (*read)(PlatInput* out))
{
    g_read_input = read;
}

// Init.

void hle_input_init()
{
    g_headless = rt_headless();
    g_client_port = 0;
    g_last_bits = 0xffffffff;
    g_last_mx = g_last_my = -99999;
    g_polls = 0;
    g_aimtest = AimTest{};
    g_cursor_aim.store(false);
    g_broker = kobj_new_port("eventbroker");
    g_port_hook = hook;
    for (EventSlot& s : g_ev) {
        s.msg = kobj_new_node(1, TYPE_MESSAGE, MESSAGE_BYTES, nullptr);
        s.buf = gm_alloc(EVENT_BUFFER_BYTES, 0x400000);
        s.in_flight = false;
    }
    parse_script(getenv("QV_PRESS"));
    if (const char* aim = getenv("QV_AIMTEST")) {
        AimTest& a = g_aimtest;
        a.on = sscanf(aim, "%lf,%d,%d,%d,%d", &a.t, &a.x1, &a.y1, &a.x2, &a.y2) == 5;
    }
    ev_add(POLL_US, poll, nullptr);
}
