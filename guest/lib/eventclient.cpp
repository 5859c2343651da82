// The library's client of the event broker: the game's control pad. The client finds the broker's
// port, sends it a configure request from a reply port of its own and then takes the event
// messages that arrive there, keeping the newest bits of each pad (and data of each mouse) with a
// changed flag. One client serves every guest thread; one guest thread runs at a time.
#include <algorithm>

#include "guest/lib/lib.h"

// Words of the game image: the broker port's name, the client's state and its configure
// request.
constexpr uint32_t BROKER_NAME = 0x21ef28;
constexpr uint32_t CLIENT_STATE = 0x21ef34;  // word: address of the EventClientState
constexpr uint32_t CONFIG_REQUEST = 0x21f044;  // word: address of the EventConfigRequest

// EventClientState.
constexpr uint32_t EC_PADS = 0;
constexpr uint32_t EC_MICE = 4;
constexpr uint32_t EC_PAD_TABLE = 8;
constexpr uint32_t EC_MOUSE_TABLE = 12;
constexpr uint32_t EC_PORT = 16;
constexpr uint32_t EC_BROKER = 20;
constexpr uint32_t EC_MESSAGE = 24;
constexpr uint32_t EC_PORT_RECORD = 28;

constexpr uint32_t MAX_DEVICES = 255;
constexpr uint32_t PAD_ENTRY = 8;     // changed flag, pad bits
constexpr uint32_t MOUSE_ENTRY = 16;  // changed flag, twelve bytes of mouse data
constexpr uint32_t ENTRY_DATA = 4;
constexpr uint32_t MOUSE_DATA_BYTES = 12;

// EventConfigRequest: what the client fills in; the bytes after +76 stay as the image has them.
constexpr uint32_t CFG_COMMAND = 0;
constexpr uint32_t CFG_CATEGORY = 4;
constexpr uint32_t CFG_MASKS = 8;  // two 32-byte event masks
constexpr uint32_t CFG_MASKS_END = 72;
constexpr uint32_t CFG_TRIGGER = 72;
constexpr uint32_t CFG_SIZE = 108;
constexpr uint32_t CFG_CONFIGURE = 1;
constexpr uint32_t CATEGORY_FOCUS = 1;
constexpr uint32_t CATEGORY_OBSERVER = 2;
constexpr uint32_t PAD_EVENT_MASK = 0x23000000;

// Messages and ports.
constexpr uint32_t PORT_SIGNAL = 36;
constexpr uint32_t MSG_RESULT = 40;
constexpr uint32_t MSG_DATA = 44;
constexpr uint32_t MSG_DATA_SIZE = 48;

// Event data: a kind word, then frames that each begin with their byte size; a size of 0 ends
// them. A frame names its event and its pad or mouse and carries the event's data at +28.
constexpr uint32_t EVENT_FRAMES = 3;
constexpr uint32_t FIRST_FRAME = 4;
constexpr uint32_t FRAME_EVENT = 16;
constexpr uint32_t FRAME_UNIT = 19;
constexpr uint32_t FRAME_DATA = 28;
constexpr uint32_t FRAME_HEADER_BYTES = 20;
constexpr uint32_t EVENT_PAD = 3;
constexpr uint32_t EVENT_MOUSE_A = 7;
constexpr uint32_t EVENT_MOUSE_B = 8;

constexpr uint32_t ERR_NO_MEMORY = 0xffffffff;
constexpr uint32_t ERR_BAD_PAD = 0xffffffff;

static uint32_t client_state()
{
    return ldr(CLIENT_STATE);
}

static uint32_t clamp_count(uint32_t n)
{
    if (n == 0)
        return 1;
    return n > MAX_DEVICES ? MAX_DEVICES : n;
}

static void copy_bytes(uint32_t dst, uint32_t src, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        wr8(dst + i, rd8(src + i));
}

// Stores the frames of an event message's data (size bytes at data) in the pad and mouse tables:
// a pad event for a pad within the count, a mouse event for a mouse within the count; the rest
// is passed over. A frame that reaches past the data, with the fields its event reads, ends the
// walk, so a message without an ending frame is never read beyond its size.
static void store_frames(uint32_t state, uint32_t data, uint32_t size)
{
    uint64_t end = size;
    for (uint64_t off = FIRST_FRAME; off + 4 <= end;) {
        uint32_t frame = data + uint32_t(off);
        uint32_t frame_size = ldr(frame);
        if (frame_size == 0 || off + std::max(frame_size, FRAME_HEADER_BYTES) > end)
            return;
        uint32_t event = rd8(frame + FRAME_EVENT);
        uint32_t unit = rd8(frame + FRAME_UNIT);
        uint32_t reads = event == EVENT_PAD ? FRAME_DATA + 4
                         : event == EVENT_MOUSE_A || event == EVENT_MOUSE_B
                             ? FRAME_DATA + MOUSE_DATA_BYTES
                             : FRAME_HEADER_BYTES;
        if (off + reads > end)
            return;
        if (event == EVENT_PAD && unit >= 1 && unit <= ldr(state + EC_PADS)) {
            uint32_t entry = ldr(state + EC_PAD_TABLE) + PAD_ENTRY * unit;
            copy_bytes(entry + ENTRY_DATA, frame + FRAME_DATA, 4);
            wr32(entry, 1);
        } else if ((event == EVENT_MOUSE_A || event == EVENT_MOUSE_B) && unit >= 1 &&
                   unit <= ldr(state + EC_MICE)) {
            uint32_t entry = ldr(state + EC_MOUSE_TABLE) + MOUSE_ENTRY * unit;
            copy_bytes(entry + ENTRY_DATA, frame + FRAME_DATA, MOUSE_DATA_BYTES);
            wr32(entry, 1);
        }
        off += frame_size;
    }
}

// Allocates a zeroed table of r0 bytes with the library's malloc; r0 = the table or 0.
static void zeroed_table(GuestContext* c, uint32_t malloc_ret, uint32_t memset_ret)
{
    c->r[7] = c->r[0];
    bl_ind(c, LIB_MALLOC, malloc_ret);
    if (c->r[0] == 0)
        return;
    c->r[8] = c->r[0];
    c->r[1] = 0;
    c->r[2] = c->r[7];
    bl_ind(c, LIB_MEMSET, memset_ret);
    c->r[0] = c->r[8];
}

// Starts the client: r0 pads, r1 mice, r2 whether the caller takes the focus. Finds the broker's
// port, makes a reply port (named for the current task, its signal chosen by the kernel) and the
// configure message, clamps the counts to 1..255, makes zeroed pad and mouse tables and sends
// the configure request without waiting for its answer. r0 = 0, or a negative error after the
// client was shut down again. Called by the game's main, the per-tick input and the pause menu.
void f_1ee94(GuestContext* c)
{
    constexpr uint32_t saved = reg_range(4, 9);
    lib_enter(c, saved, 0x21ee94);
    c->r[4] = c->r[0];
    c->r[5] = c->r[1];
    c->r[6] = c->r[2];
    c->r[9] = client_state();
    uint32_t s = c->r[9];

    c->r[0] = TYPE_PORT;
    c->r[1] = BROKER_NAME;
    bl_ind(c, LIB_FIND_ITEM, 0x21eec0);
    wr32(s + EC_BROKER, c->r[0]);
    if (int32_t(c->r[0]) >= 0) {
        c->r[0] = ldr(lib_current_task() + TASK_NAME);
        c->r[1] = 0;
        c->r[2] = 0;
        bl_ind(c, LIB_CREATE_PORT, 0x21eedc);
        wr32(s + EC_PORT, c->r[0]);
    }
    if (int32_t(c->r[0]) >= 0) {
        bl_ind(c, LIB_LOOKUP_ITEM, 0x21eee8);
        wr32(s + EC_PORT_RECORD, c->r[0]);
        c->r[0] = 0;
        c->r[1] = 0;
        c->r[2] = ldr(s + EC_PORT);
        bl_ind(c, LIB_CREATE_MESSAGE, 0x21eefc);
        wr32(s + EC_MESSAGE, c->r[0]);
    }
    if (int32_t(c->r[0]) >= 0) {
        c->r[4] = clamp_count(c->r[4]);
        c->r[5] = clamp_count(c->r[5]);
        wr32(s + EC_PADS, c->r[4]);
        wr32(s + EC_MICE, c->r[5]);
        c->r[0] = c->r[4] * PAD_ENTRY + PAD_ENTRY;
        zeroed_table(c, 0x21ef10, 0x21ef20);
        wr32(s + EC_PAD_TABLE, c->r[0]);
        if (c->r[0] != 0) {
            c->r[0] = (c->r[5] + 1) * MOUSE_ENTRY;
            zeroed_table(c, 0x21ef4c, 0x21ef5c);
            wr32(s + EC_MOUSE_TABLE, c->r[0]);
        }
        if (c->r[0] == 0)
            c->r[0] = ERR_NO_MEMORY;
        else
            c->r[0] = 0;
    }
    if (c->r[0] == 0) {
        uint32_t q = ldr(CONFIG_REQUEST);
        wr32(q + CFG_COMMAND, CFG_CONFIGURE);
        wr32(q + CFG_CATEGORY, c->r[6] ? CATEGORY_FOCUS : CATEGORY_OBSERVER);
        for (uint32_t off = CFG_MASKS; off < CFG_MASKS_END; off += 4)
            wr32(q + off, 0);
        wr32(q + CFG_MASKS, PAD_EVENT_MASK);
        wr32(q + CFG_TRIGGER, 0);
        c->r[0] = ldr(s + EC_BROKER);
        c->r[1] = ldr(s + EC_MESSAGE);
        c->r[2] = q;
        c->r[3] = CFG_SIZE;
        rt_swi(c, SWI_SEND_MSG);
        if (int32_t(c->r[0]) >= 0) {
            c->r[0] = 0;
            frame_leave(c, saved);
            return;
        }
    }
    c->r[4] = c->r[0];
    bl(c, f_1f344, 0x21efb8);
    c->r[0] = c->r[4];
    frame_leave(c, saved);
}

// Reads pad r0 into the word at r2: r0 = 1 with bits that changed since the last read, 0 with
// the unchanged bits when nothing new came (and r1, wait, is 0), -1 for a pad outside the count
// or no table, or the pump's negative error. With wait set it pumps until the pad changes.
// Called by the per-tick input and the pause menu.
void f_1f048(GuestContext* c)
{
    constexpr uint32_t saved = reg_range(4, 7);
    lib_enter(c, saved, 0x21f048);
    c->r[4] = c->r[0];
    c->r[5] = c->r[1];
    c->r[6] = c->r[2];
    c->r[7] = client_state();
    if (int32_t(c->r[4]) <= 0 || int32_t(c->r[4]) > int32_t(ldr(c->r[7] + EC_PADS)) ||
        ldr(c->r[7] + EC_PAD_TABLE) == 0) {
        c->r[0] = ERR_BAD_PAD;
        frame_leave(c, saved);
        return;
    }
    for (;;) {
        uint32_t entry = ldr(c->r[7] + EC_PAD_TABLE) + PAD_ENTRY * c->r[4];
        if (ldr(entry) != 0) {
            wr32(entry, 0);
            wr32(c->r[6], ldr(entry + ENTRY_DATA));
            c->r[0] = 1;
            break;
        }
        c->r[0] = c->r[5];
        bl(c, f_1f1c0, 0x21f0d8);
        if (int32_t(c->r[0]) < 0)
            break;
        entry = ldr(c->r[7] + EC_PAD_TABLE) + PAD_ENTRY * c->r[4];
        if (c->r[0] == 0 && c->r[5] == 0 && ldr(entry) == 0) {
            wr32(c->r[6], ldr(entry + ENTRY_DATA));
            c->r[0] = 0;
            break;
        }
    }
    frame_leave(c, saved);
}

// The pump: takes the messages on the client's reply port until one event message was stored.
// The configure message coming back is consumed (its negative result returned); every event
// message is replied, which gives the broker its slot back. r0 wait: with it set, an empty port
// is waited for through its signal. r0 = 1 when an event message was taken, 0 when none was
// there (or the signal came without one), or a negative error. Called by the pad read.
void f_1f1c0(GuestContext* c)
{
    constexpr uint32_t saved = reg_range(4, 6);
    lib_enter(c, saved, 0x21f1c0);
    c->r[4] = c->r[0];
    c->r[6] = client_state();
    for (;;) {
        c->r[0] = ldr(c->r[6] + EC_PORT);
        rt_swi(c, SWI_GET_MSG);
        if (int32_t(c->r[0]) < 0)
            break;
        if (c->r[0] == 0) {
            if (c->r[4] == 0)
                break;
            uint32_t mask = ldr(ldr(c->r[6] + EC_PORT_RECORD) + PORT_SIGNAL);
            c->r[0] = mask;
            rt_swi(c, SWI_WAIT_SIGNAL);
            if ((c->r[0] & mask) == 0) {
                c->r[0] = 0;
                break;
            }
            c->r[0] = ldr(c->r[6] + EC_PORT);
            rt_swi(c, SWI_GET_MSG);
            if (int32_t(c->r[0]) <= 0)
                break;
        }
        c->r[5] = c->r[0];
        bl_ind(c, LIB_LOOKUP_ITEM, 0x21f25c);
        uint32_t m = c->r[0];
        if (c->r[5] == ldr(c->r[6] + EC_MESSAGE)) {
            c->r[0] = ldr(m + MSG_RESULT);
            if (int32_t(c->r[0]) < 0)
                break;
            continue;
        }
        uint32_t data = ldr(m + MSG_DATA);
        if (ldr(data) == EVENT_FRAMES)
            store_frames(c->r[6], data, ldr(m + MSG_DATA_SIZE));
        c->r[0] = c->r[5];
        c->r[1] = 0;
        c->r[2] = 0;
        c->r[3] = 0;
        rt_swi(c, SWI_REPLY_MSG);
        c->r[0] = 1;
        break;
    }
    frame_leave(c, saved);
}

// Shuts the client down: frees both tables, deletes the configure message and the reply port
// when there are any and clears their words; the broker is not told. r0 = 0. Called by a failed
// start, the per-tick input and the pause menu.
void f_1f344(GuestContext* c)
{
    constexpr uint32_t saved = regs(4);
    lib_enter(c, saved, 0x21f344);
    c->r[4] = client_state();
    c->r[0] = ldr(c->r[4] + EC_PAD_TABLE);
    bl_ind(c, LIB_FREE, 0x21f364);
    wr32(c->r[4] + EC_PAD_TABLE, 0);
    c->r[0] = ldr(c->r[4] + EC_MOUSE_TABLE);
    bl_ind(c, LIB_FREE, 0x21f374);
    wr32(c->r[4] + EC_MOUSE_TABLE, 0);
    c->r[0] = ldr(c->r[4] + EC_MESSAGE);
    if (int32_t(c->r[0]) > 0)
        rt_swi(c, SWI_DELETE_ITEM);
    wr32(c->r[4] + EC_MESSAGE, 0);
    c->r[0] = ldr(c->r[4] + EC_PORT);
    if (int32_t(c->r[0]) > 0)
        rt_swi(c, SWI_DELETE_ITEM);
    wr32(c->r[4] + EC_PORT, 0);
    c->r[0] = 0;
    frame_leave(c, saved);
}
