// The guest entry and the game's main function, and the entries of the three movie worker
// threads. Main starts the workers one at a time, makes its reply port and small message, sets
// the video player's record filter, runs the one-time set-ups and then the control loop.
#include "guest/game/game_calls.h"
#include "guest/game/game.h"

namespace {

constexpr uint32_t W_KERNEL_BASE_ENTRY = 0x20012c;
constexpr uint32_t W_KERNEL_BASE = 0x21b178;
constexpr uint32_t W_STARTUP_MAIN = 0x21b17c;
constexpr uint32_t W_STARTUP = 0x21c190;
constexpr uint32_t W_VIDEO_PORT = 0x21b268;
constexpr uint32_t W_GAME_FLAG = 0x21b284;
constexpr uint32_t W_SEGMENT_TABLE = 0x21b2a0;
constexpr uint32_t FMT_MAIN = 0x21b194;
constexpr uint32_t PORT_NAME = 0x21b230;

constexpr uint32_t GA_HUD_SETUP = 0x21b454;
constexpr uint32_t GA_SOUND_EFFECTS_SETUP = 0x21b2c8;
constexpr uint32_t GA_SOUND_PLAYER = 0x20fb88;
constexpr uint32_t GA_VIDEO_PLAYER = 0x20539c;
constexpr uint32_t GA_STREAM_READER = 0x2027fc;

// The guest's main function lies in the image just before its literal words at 0x21b178.
constexpr uint32_t MAIN_ENTRY = 0x21aef0;
constexpr uint32_t WORKER_STACK = 8192;
constexpr uint32_t VIDEO_SET_FILTER = 11;

void report(GuestContext* c, uint32_t text, uint32_t code, uint32_t ret)
{
    game_report(c, FMT_MAIN, text, code, ret);
}

// A thread entry: the worker body gets the main task item and the start-up signal mask.
void worker_entry(GuestContext* c, uint32_t body, uint32_t ret)
{
    push(c, regs(LR));
    uint32_t sr = ldr(W_STARTUP);
    call_at(c, body, ret, ldr(sr + 0), ldr(sr + 12));
    pop(c, regs(PC));
}

}  // namespace

// The guest entry point at 0x200100, called once by the host start-up: it stores the kernel
// base (r7) in KernelBase, calls the kernel's start-up vector and runs main, which never
// returns. Main: the current task into StartupRecord, a start-up signal, the stream, video and
// sound worker threads created one after the other (each after the last has signalled ready),
// main's reply port and small message, video command 11 (the record filter), the HUD, sound
// effect and game set-ups, the event-broker client, and the control loop for ever.
void f_100(GuestContext* c)
{
    wr32(ldr(W_KERNEL_BASE_ENTRY), c->r[7]);
    bl_ind(c, ldr(c->r[7] - 120), 0x200120);

    constexpr uint32_t entry = MAIN_ENTRY;
    game_enter(c, reg_range(4, 6), entry, 16);
    uint32_t filter = c->r[SP];
    uint32_t sr = ldr(W_STARTUP_MAIN);
    uint32_t task = ldr(ldr(ldr(W_KERNEL_BASE)) + 152);
    wr32(sr + 0, ldr(task + 24));
    uint32_t priority = rd8(task + 10);

    int32_t r = int32_t(swi(c, SWI_ALLOC_SIGNAL, 0));
    wr32(sr + 12, uint32_t(r));
    if (r < 0)
        report(c, 0x21b180, uint32_t(r), entry + 0x40);

    static constexpr uint32_t error_texts[] = {0x21b1ac, 0x21b1d8, 0x21b204};
    for (uint32_t k = 0; k < 3; k++) {
        uint32_t at = 0x21b198 + 44 * k;  // the code word, then the name
        r = int32_t(call_at(c, GA_NEW_THREAD, entry + 0x80 + 0x20 * k, at + 4, priority + 2 + k,
                            ldr(at), WORKER_STACK));
        if (r < 0) {
            // No thread was made: its readiness signal can never come.
            report(c, error_texts[k], uint32_t(r), entry + 0x90 + 0x20 * k);
            continue;
        }
        uint32_t ready = ldr(sr + 12);
        while (!(swi(c, SWI_WAIT_SIGNAL, ready) & ready)) {
        }
    }
    swi(c, SWI_FREE_SIGNAL, ldr(sr + 12));

    r = int32_t(swi(c, SWI_ALLOC_SIGNAL, 0));
    if (r < 0)
        report(c, 0x21b21c, uint32_t(r), entry + 0x120);
    r = int32_t(call_at(c, GA_NEW_PORT, entry + 0x130, PORT_NAME, 10, uint32_t(r)));
    wr32(sr + 8, uint32_t(r));
    if (r < 0)
        report(c, 0x21b244, uint32_t(r), entry + 0x140);
    r = int32_t(call_at(c, GA_SMALL_MSG, entry + 0x150, ldr(sr + 8)));
    wr32(sr + 4, uint32_t(r));
    if (r < 0)
        report(c, 0x21b250, uint32_t(r), entry + 0x160);

    static constexpr uint8_t filter_bytes[] = {1, 1, 0, 0, 0, 0x81, 1};
    for (uint32_t i = 0; i < sizeof filter_bytes; i++)
        wr8(filter + 4 + i, filter_bytes[i]);
    game_command(c, ldr(ldr(W_VIDEO_PORT)), ldr(sr + 4), ldr(sr + 8), VIDEO_SET_FILTER, filter,
                 FMT_MAIN, 0x21b26c, entry + 0x1a0);

    wr8(ldr(W_GAME_FLAG), 0);
    call_at(c, GA_HUD_SETUP, entry + 0x1c0);
    call_at(c, GA_SOUND_EFFECTS_SETUP, entry + 0x1c4);
    call_fn(c, f_12ae4, entry + 0x1c8);
    r = int32_t(call_at(c, GA_PAD_START, entry + 0x1d8, 1, 0, 1));
    if (r < 0)
        report(c, 0x21b288, uint32_t(r), entry + 0x1e0);
    for (;;)
        call_fn(c, f_1c4c4, entry + 0x200, ldr(W_SEGMENT_TABLE), uint32_t(GAME_SEGMENT_COUNT),
                ldr(sr + 4));
}

// Entry of the first worker thread: the sound player's body with the main task item and the
// start-up signal mask; returns to the thread's return address if the body ever returns.
void f_1c400(GuestContext* c)
{
    worker_entry(c, GA_SOUND_PLAYER, 0x21c41c);
}

// Entry of the second worker thread: the video player's body.
void f_1c440(GuestContext* c)
{
    worker_entry(c, GA_VIDEO_PLAYER, 0x21c45c);
}

// Entry of the third worker thread: the stream reader's body.
void f_1c484(GuestContext* c)
{
    worker_entry(c, GA_STREAM_READER, 0x21c4a0);
}
