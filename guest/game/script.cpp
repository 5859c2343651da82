// The event script's runner: the timecode hook through which the stream reader enters the game,
// the game tick that runs the records due at each new timecode, the dispatch of an opcode to its
// handler, and segment selection.
#include <cstdio>

#include "guest/game/game.h"
#include "guest/game/script.h"

namespace {

// Words of the game image through which the runner reaches its data.
constexpr uint32_t W_STATE = 0x212974;
constexpr uint32_t W_ARGS = 0x212ef4;
constexpr uint32_t W_SCRIPT_TABLE = 0x2134e0;

// The handlers of opcodes 1..80, by guest address.
constexpr uint32_t g_op_handlers[80] = {
    0x218838, 0x218948, 0x218a18, 0x219410, 0x2197b8, 0x2198f8, 0x219b00, 0x219b30,  // 1-8
    0x219bc0, 0x219594, 0x219df8, 0x21a0a0, 0x21a174, 0x21a1b8, 0x21a200, 0x21a26c,  // 9-16
    0x21a29c, 0x21a36c, 0x2192b8, 0x21933c, 0x2193a0, 0x219f78, 0x219750, 0x219784,  // 17-24
    0x21a034, 0x219180, 0x2130e0, 0x219cac, 0x219cec, 0x219d28, 0x219d64, 0x219000,  // 25-32
    0x21a3d4, 0x21a504, 0x21a56c, 0x219a34, 0x219080, 0x2190b0, 0x2190d4, 0x21913c,  // 33-40
    0x218a48, 0x218a88, 0x2191b0, 0x219e90, 0x218bcc, 0x218c3c, 0x218cd0, 0x218d4c,  // 41-48
    0x218dd4, 0x2189d4, 0x21a478, 0x21a2f0, 0x219f08, 0x21a0e4, 0x21a12c, 0x219638,  // 49-56
    0x219670, 0x2196d8, 0x21aaf4, 0x21ab94, 0x21ac3c, 0x21ad30, 0x21a2cc, 0x21a008,  // 57-64
    0x21886c, 0x2188cc, 0x219da4, 0x2190f8, 0x219e44, 0x21ad7c, 0x21adb4, 0x21879c,  // 65-72
    0x218800, 0x21ade8, 0x21889c, 0x21ae20, 0x21acec, 0x219fb0, 0x212fd8, 0x219a98,  // 73-80
};

// The jumps made by the records of the tick being run: immediate selections and applied pending
// scripts. Two jumps that lead to each other at one time would otherwise keep the record loop
// going for ever inside one tick: a script that jumps more often at once than the game has
// segments ends its tick instead.
bool g_in_record_loop;
int g_tick_jumps;
bool g_tick_cut_short;

}  // namespace

bool script_tick_may_jump(int n)
{
    if (!g_in_record_loop)
        return true;
    if (g_tick_jumps >= GAME_SEGMENT_COUNT) {
        if (!g_tick_cut_short)
            fprintf(stderr,
                    "[game] segment %d entered again after %d jumps in one tick: the tick ends\n",
                    n, g_tick_jumps);
        g_tick_cut_short = true;
        return false;
    }
    g_tick_jumps++;
    return true;
}

// Timecode hook: runs one game tick for every new timecode word that the stream reader's audio
// handler has stored in G+28 (a repeated word runs nothing, not even the pad read). Called by the
// audio handler on the stream reader's thread.
void f_1292c(GuestContext* c)
{
    game_enter(c, 0x21292c);
    uint32_t g = ldr(W_STATE);
    uint32_t tc = ldr(g + 28);
    if (tc != ldr(g + 32)) {
        wr32(g + 32, tc);
        bl_ind(c, ADDR_PAD_READ, call_site(0x21292c, 0));
        bl(c, f_12d88, call_site(0x21292c, 1));
    }
    game_leave(c);
}

// Game tick: applies the player's input, then (unless events are halted) runs every script
// record whose time equals this tick's time, copies the channel to G+4 and runs the action and
// HUD module. Called only by the timecode hook.
void f_12d88(GuestContext* c)
{
    game_enter(c, 0x212d88);
    uint32_t g = ldr(W_STATE);
    bl_ind(c, ADDR_PLAYER_INPUT, call_site(0x212d88, 0));
    if (rd8(g + 400) != 0) {
        game_leave(c);
        return;
    }
    // One channel decides for the whole tick, even when a record changes G+392.
    uint32_t channel = rd8(g + 392);
    uint32_t tc = ldr(g + 28);
    uint32_t time = (tc >> 16 & 0xff) * 900 + (tc >> 8 & 0xff) * 15 + (tc & 0xff) / 2;
    wr32(g + 128, time);

    g_in_record_loop = true;
    g_tick_jumps = 0;
    g_tick_cut_short = false;
    for (;;) {
        // Records lie at any alignment: every field is read byte by byte.
        uint32_t p = ldr(g + 52);
        uint32_t t = rd8(p) << 8 | rd8(p + 1);
        if (t != ldr(g + 128))
            break;
        uint32_t header = rd8(p + 2);
        uint32_t opcode = rd8(p + 3);
        uint32_t count = header >> 6;
        wr32(g + 60, count);
        wr32(g + 52, p + 4 + count);
        uint32_t record_channel = header & 15;
        if (record_channel == channel || record_channel == 0 || channel == 0) {
            uint32_t args = ldr(W_ARGS);
            for (uint32_t i = 0; i < count; i++)
                wr8(args + i, rd8(p + 4 + i));
            call1(c, f_181b8, opcode, call_site(0x212d88, 1));
            if (g_tick_cut_short)
                break;
        }
    }
    g_in_record_loop = false;

    wr8(g + 4, rd8(g + 392));
    bl_ind(c, ADDR_ACTION_TICK, call_site(0x212d88, 2));
    game_leave(c);
}

// Select segment n (1-based): points the script at the segment's first record at once when G+88
// asks for an immediate selection, or parks it in G+92 and signals the control loop's task.
// Called by the jump operations, the fail path, the new-game start and the player input.
void f_13448(GuestContext* c)
{
    game_enter(c, 0x213448);
    int32_t n = int32_t(c->r[0]);
    // Segment numbers the table does not hold are ignored like those of 0 and below: the entry
    // would lie past the table's end and the control loop would find no movie segment for it.
    if (n <= 0 || n > GAME_SEGMENT_COUNT) {
        game_leave(c);
        return;
    }
    uint32_t g = ldr(W_STATE);
    if (rd8(g + 88) != 0 && !script_tick_may_jump(n)) {
        game_leave(c);
        return;
    }
    wr32(g + 64, uint32_t(n - 1));
    wr8(g + 68, 1);
    uint32_t table = ldr(W_SCRIPT_TABLE);
    uint32_t first = table + ldr(table + 4 * uint32_t(n - 1));
    if (rd8(g + 88) != 0) {
        wr32(g + 52, first);
        wr32(g + 92, 0);
        wr8(g + 88, 0);
        if (rd8(g + 76) != 0) {
            wr8(g + 72, 0);
            wr8(g + 76, 0);
        } else {
            wr8(g + 72, 1);
        }
    } else {
        wr32(g + 92, first);
        wr8(g + 72, 0);
        // SendSignal(main task, segment-change signal); its result is not looked at.
        c->r[0] = ldr(g + 100);
        c->r[1] = ldr(g + 104);
        rt_swi(c, 0x10002);
    }
    game_leave(c);
}

// Dispatch: calls the handler of opcode 1..80 with the opcode, or with argument byte 0 for the
// six handlers that take a value (ops 2, 3, 26, 38, 39, 40); opcode 0 and those above 80 run
// nothing. Called only by the game tick.
void f_181b8(GuestContext* c)
{
    game_enter(c, 0x2181b8);
    uint32_t op = c->r[0];
    if (op != 0 && op <= 80) {
        uint32_t arg = op;
        if (op == 2 || op == 3 || op == 26 || op == 38 || op == 39 || op == 40)
            arg = op_arg(0x2181b8, 0);
        call1_ind(c, g_op_handlers[op - 1], arg, 0x2181d8 + 8 * op);
    }
    game_leave(c);
}
