// The game control loop on the main thread: it commands the stream reader, the video player and
// the sound player with small messages, follows the signals of the event script, the pad input,
// the stream reader and the two players, switches segments (chained or with a hard cut), holds
// the picture while the stream stalls and runs the pause menu.
#include <cstdio>

#include "guest/game/game_calls.h"

namespace {

constexpr uint32_t W_GAMESTATE = 0x215018;
constexpr uint32_t W_STARTUP = 0x21c190;
constexpr uint32_t W_X1 = 0x21c950, W_X2 = 0x21c970, W_X3 = 0x21c990, W_X4 = 0x21c9b0;
constexpr uint32_t W_TASK_A = 0x21c9d0, W_TASK_B = 0x21c9d4;
constexpr uint32_t W_STREAM_PORT = 0x21c9d8, W_VIDEO_PORT = 0x21c9f8, W_SOUND_PORT = 0x21ca18;
constexpr uint32_t W_CHOICE = 0x21ce54;

constexpr uint32_t FMT_START = 0x21c914, FMT_SWITCH = 0x21cec4;
constexpr uint32_t SR_HARD_CUT = 1188;

// The loop's signals and blocks, and where it sends.
struct Loop {
    uint32_t msg, reply, task, table;
    int32_t count;
    uint32_t video_ended, sound_ended, segment_read, x1, x2, x3, x4;
    uint32_t seg_req, play_params, play_req, pick, picked;
};

enum Port { STREAM, VIDEO, SOUND };

void send(GuestContext* c, const Loop& l, Port port, uint32_t command, uint32_t arg,
          uint32_t format, uint32_t text, uint32_t ret)
{
    static constexpr uint32_t words[] = {W_STREAM_PORT, W_VIDEO_PORT, W_SOUND_PORT};
    game_command(c, ldr(ldr(words[port])), l.msg, l.reply, command, arg, format, text, ret);
}

uint32_t alloc_signal(GuestContext* c, uint32_t text, uint32_t ret)
{
    int32_t s = int32_t(swi(c, SWI_ALLOC_SIGNAL, 0));
    if (s < 0)
        game_report(c, FMT_START, text, uint32_t(s), ret);
    return uint32_t(s);
}

uint32_t wait_signal(GuestContext* c, uint32_t mask, uint32_t format, uint32_t text, uint32_t ret)
{
    int32_t got = int32_t(swi(c, SWI_WAIT_SIGNAL, mask));
    if (got < 0)
        game_report(c, format, text, uint32_t(got), ret);
    return uint32_t(got);
}

// Takes the given signals off the main task if they are pending, without waiting: they are
// raised once more and then waited for, which returns at once.
void consume(GuestContext* c, const Loop& l, uint32_t mask, uint32_t format, uint32_t text,
             uint32_t ret)
{
    int32_t r = int32_t(swi(c, SWI_SEND_SIGNAL, l.task, mask));
    if (r < 0) {
        game_report(c, format, text, uint32_t(r), ret);
        return;
    }
    wait_signal(c, mask, format, text, ret + 8);
}

}  // namespace

// Clears the event channel G+392, the choice byte G+0 and the outcome byte G+8 at a hard cut,
// before the new segment is requested. Called by the control loop.
void f_15738(GuestContext* c)
{
    (void)c;
    uint32_t g = ldr(W_GAMESTATE);
    wr8(g + 392, 0);
    wr8(g + 0, 0);
    wr8(g + 8, 0);
}

// The control loop (r0 the SegmentTable, r1 its entry count, r2 main's small message), called
// last by main; it never returns. It allocates its seven signals, publishes the choice, pause,
// hold and end-of-hold masks with the main task, starts segment 1 and both players, and then
// serves each pass's signals: a stream hold, a choice, the pause menu, the segment switch (a
// chained one after the reader's segment-read, a hard cut for an immediate choice or a menu
// pick) and the players' re-sends when they ran dry.
void f_1c4c4(GuestContext* c)
{
    constexpr uint32_t entry = 0x21c4c4;
    Loop l{};
    l.table = c->r[0];
    l.count = int32_t(c->r[1]);
    l.msg = c->r[2];
    game_enter(c, reg_range(4, 9), entry, 64);
    l.seg_req = c->r[SP];
    l.play_params = c->r[SP] + 16;
    l.play_req = c->r[SP] + 36;
    l.pick = c->r[SP] + 44;
    l.picked = c->r[SP] + 48;
    uint32_t sr = ldr(W_STARTUP);

    uint32_t pending = 0;
    wr8(sr + SR_HARD_CUT, 0);
    l.reply = ldr(call_at(c, GA_LOOKUP_ITEM, 0x21c500, l.msg) + 36);
    l.video_ended = alloc_signal(c, 0x21c8f8, 0x21c510);
    l.sound_ended = alloc_signal(c, 0x21c918, 0x21c530);
    l.segment_read = alloc_signal(c, 0x21c934, 0x21c550);
    l.x1 = alloc_signal(c, 0x21c954, 0x21c570);
    l.x2 = alloc_signal(c, 0x21c974, 0x21c590);
    l.x3 = alloc_signal(c, 0x21c994, 0x21c5b0);
    l.x4 = alloc_signal(c, 0x21c9b4, 0x21c5d0);
    l.task = ldr(sr + 0);
    wr32(ldr(W_X1), l.x1);
    wr32(ldr(W_X2), l.x2);
    wr32(ldr(W_X3), l.x3);
    wr32(ldr(W_X4), l.x4);
    wr32(ldr(W_TASK_A), l.task);
    wr32(ldr(W_TASK_B), l.task);

    wr32(l.seg_req + 0, ldr(l.table));
    wr32(l.seg_req + 4, 0);
    wr32(l.seg_req + 8, l.segment_read);
    wr32(l.seg_req + 12, l.task);
    send(c, l, STREAM, 1, l.seg_req, FMT_START, 0x21c9dc, 0x21c620);
    wr32(l.play_params + 0, 0xffffffff);
    wr32(l.play_params + 4, 20);
    wr32(l.play_params + 8, uint32_t(-4));
    wr32(l.play_params + 12, l.task);
    wr32(l.play_params + 16, l.video_ended);
    send(c, l, VIDEO, 2, l.play_params, FMT_START, 0x21c9fc, 0x21c660);
    wr32(l.play_req + 0, l.task);
    wr32(l.play_req + 4, l.sound_ended);
    send(c, l, SOUND, 1, l.play_req, FMT_START, 0x21ca1c, 0x21c690);
    uint32_t deferred = 0;
    int32_t choice = -1;

    const uint32_t players = l.video_ended | l.sound_ended | l.segment_read;
    for (;;) {
        uint32_t received =
            wait_signal(c, players | l.x1 | l.x2 | l.x3, FMT_START, 0x21ca38, 0x21c6c0);
        if (received & l.x3) {
            send(c, l, SOUND, 2, 0, FMT_START, 0x21ca58, 0x21c6e0);
            send(c, l, VIDEO, 13, 0, FMT_START, 0x21ca74, 0x21c700);
            while (!(wait_signal(c, l.x4, FMT_START, 0x21ce34, 0x21c720) & l.x4)) {
            }
            // A failure raised again during the hold would otherwise stay pending and open a
            // hold that no end-of-hold ends.
            consume(c, l, l.x3, FMT_START, 0x21ce34, 0x21c730);
            send(c, l, VIDEO, 10, 0, FMT_START, 0x21ce58, 0x21c740);
            send(c, l, SOUND, 3, 0, FMT_START, 0x21ce70, 0x21c760);
        }
        if (received & l.x1) {
            choice = int32_t(ldr(ldr(W_CHOICE)));
            pending = rd8(sr + SR_HARD_CUT);
        }
        if (received & l.x2) {
            send(c, l, SOUND, 2, 0, FMT_START, 0x21ce8c, 0x21c7a0);
            send(c, l, VIDEO, 9, 0, FMT_START, 0x21cea8, 0x21c7c0);
            wr32(l.pick, 0xffffffff);
            wr8(l.picked, 0);
            call_fn(c, f_14efc, 0x21c7e0, l.pick, l.picked, l.msg);
            if (rd8(l.picked)) {
                pending = 1;
                choice = int32_t(ldr(l.pick));
            }
            send(c, l, VIDEO, 10, 0, FMT_START, 0x21ce58, 0x21c800);
            send(c, l, SOUND, 3, 0, FMT_START, 0x21ce70, 0x21c820);
        }
        if (choice != -1 && (choice < 0 || choice >= l.count)) {
            // The table has no such entry: reading past it would hand the reader a stray
            // descriptor.
            fprintf(stderr, "[game] choice %d outside the %d segments dropped\n", int(choice),
                    int(l.count));
            choice = -1;
            pending = 0;
            wr8(sr + SR_HARD_CUT, 0);
        }
        if (choice != -1 && ((received & l.segment_read) || pending || deferred)) {
            if (pending) {
                send(c, l, VIDEO, 4, 0, FMT_SWITCH, 0x21cec8, 0x21cb00);
                send(c, l, SOUND, 7, 0, FMT_SWITCH, 0x21cee4, 0x21cb20);
                send(c, l, STREAM, 2, 0, FMT_SWITCH, 0x21cf04, 0x21cb40);
                received &= ~players;
                // The players' and the reader's signals raised while they stopped belong to the
                // old segment.
                consume(c, l, players, FMT_SWITCH, 0x21d02c, 0x21cb60);
                call_fn(c, f_15738, 0x21cb80);
            }
            wr32(l.seg_req, ldr(l.table + 4 * uint32_t(choice)));
            send(c, l, STREAM, 1, l.seg_req, FMT_SWITCH, 0x21d048, 0x21cba0);
            choice = -1;
            deferred = 0;
            if (pending) {
                send(c, l, VIDEO, 2, l.play_params, FMT_SWITCH, 0x21d064, 0x21cbc0);
                send(c, l, SOUND, 1, l.play_req, FMT_SWITCH, ldr(0x21d128), 0x21cbe0);
                pending = 0;
                wr8(sr + SR_HARD_CUT, 0);
            }
        } else if ((received & l.segment_read) && choice == -1) {
            deferred = 1;
        }
        if (received & l.video_ended)
            send(c, l, VIDEO, 2, l.play_params, FMT_SWITCH, ldr(0x21d124), 0x21cc00);
        if (received & l.sound_ended)
            send(c, l, SOUND, 1, l.play_req, FMT_SWITCH, ldr(0x21d128), 0x21cc20);
    }
}
