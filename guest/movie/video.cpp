// The video player: the movie thread that owns the display. It sets up two screens and a decode
// buffer in video memory, serves small-message commands on its command port, and plays the movie
// stream: it fetches picture records from the stream reader, decodes them into the decode buffer,
// copies each picture to the back screen, draws the overlays and fades, and shows one frame per
// sync mark of the sound player (or at a fixed rate of VBLs in free run). The overlays, holds,
// fades and text lines are in video_overlay.cpp.
//
// A report is a kprintf of a format and a message of the game image, then the system error text
// of a code; it never stops the thread.
#include <cstdint>

#include "guest/functions.h"
#include "guest/guest.h"
#include "guest/movie/video_calls.h"

// Words of the game image used only here.
constexpr uint32_t FILTER_WORD_PLAYER = 0x20589c;  // the VideoRecordFilter in use (command 11)
constexpr uint32_t FILTER_WORD_CHECK = 0x20836c;   // the same filter, for the check
constexpr uint32_t OVERLAY_LIST1_WORD = 0x20676c;
constexpr uint32_t OVERLAY_LIST2_WORD = 0x2066d4;
constexpr uint32_t OVERLAY_LIST3_WORD = 0x20665c;
constexpr uint32_t SYNC_THRESHOLD_WORD = 0x206d00;
constexpr uint32_t READER_PORT_WORD = 0x207a7c;
constexpr uint32_t HISTORY_FIRST_WORD = 0x207b00;
constexpr uint32_t HISTORY_END_WORD = 0x207b04;
constexpr uint32_t HISTORY_LAST_WORD = 0x207bac;
constexpr uint32_t STATISTICS_TEXT_WORD = 0x206858;
constexpr uint32_t STATISTICS_BYTE1_WORD = 0x2078c8;
constexpr uint32_t STATISTICS_BYTE2_WORD = 0x2078cc;
constexpr uint32_t LOOKUP_FAILED_TEXT_WORD = 0x20696c;

// Video commands (the first value word of a small message on the command port).
constexpr uint32_t CMD_SYNC_MARK = 1;
constexpr uint32_t CMD_PLAY = 2;
constexpr uint32_t CMD_CLEAR = 3;
constexpr uint32_t CMD_STOP = 4;
constexpr uint32_t CMD_SHOW = 5;
constexpr uint32_t CMD_TEXT = 6;
constexpr uint32_t CMD_VALUE = 7;
constexpr uint32_t CMD_RESET = 8;
constexpr uint32_t CMD_OVERLAY_HOLD = 9;
constexpr uint32_t CMD_END_HOLD = 10;
constexpr uint32_t CMD_FILTER = 11;
constexpr uint32_t CMD_FRAME_CELS = 12;
constexpr uint32_t CMD_PAUSE_HOLD = 13;

// Stream reader commands.
constexpr uint32_t STREAM_VIDEO_GET = 4;
constexpr uint32_t STREAM_VIDEO_RELEASE = 6;
constexpr uint32_t STREAM_LEVEL = 8;
constexpr uint32_t STREAM_END_PARK = 25;
constexpr uint32_t STREAM_CANCEL_GET = 26;

// The play's mark copy on the play loop's stack, filled by fetches: a sync mark taken during a
// fetch is replied at once and its deadline and timecode wait here for the pacing.
constexpr uint32_t MARK_SET = 0;
constexpr uint32_t MARK_TIME = 4;
constexpr uint32_t MARK_TIMECODE = 8;

static uint32_t video_state(uint32_t word)
{
    return ldr(word);
}

static uint32_t frame_buffer(uint32_t info, int screen)
{
    return ldr(ldr(info + SG_BITMAPS + 4 * uint32_t(screen)) + BITMAP_BUFFER);
}

static uint32_t vbl_count()
{
    return ldr(ldr(ldr(GRAPHICS_BASE_WORD)) + 116);
}

static bool small_message(uint32_t record)
{
    return (rd8(record + MSG_FLAGS) & 4) != 0;
}

// The thread body of the video player, entered from the game's thread trampoline with r0 = the
// main task item and r1 = the start-up signal mask. It sets up the player, signals main that it
// is ready (when r0 is not 0) and serves the command port for ever; a play command runs the play
// loop, whose ending message is handled next without waiting.
void f_539c(GuestContext* c)
{
    constexpr uint32_t E = 0x20539c;
    frame_enter(c, reg_range(4, 8), E + 16);
    stack_check(c, E + 20);
    c->r[SP] -= 20;  // the copy of the play command's VideoPlayParams
    uint32_t params = c->r[SP];
    uint32_t task = c->r[0];
    uint32_t mask = c->r[1];

    bl(c, f_59b0, E + 0x28);
    bl(c, f_60cc, E + 0x2c);
    if (task != 0)
        swi(c, SWI_SEND_SIGNAL, task, mask);

    uint32_t pending = uint32_t(-1);
    for (;;) {
        uint32_t v = video_state(VIDEO_STATE_WORD_A);
        uint32_t msg;
        if (int32_t(pending) > 0) {
            msg = pending;
        } else {
            msg = call_at(c, LIB_WAIT_PORT, E + 0x60, ldr(v + VS_COMMAND_PORT), 0);
            if (int32_t(msg) < 0)
                vreport(c, E + 0x70, 0x205454, 0x20543c, msg);
        }
        pending = uint32_t(-1);
        uint32_t rec = call_at(c, LIB_LOOKUP_ITEM, E + 0x90, msg);
        if (rec == 0)
            vreport(c, E + 0xa0, 0x205454, 0x205480, uint32_t(-1));
        if (!small_message(rec)) {
            //! A message that is not small is dropped without a reply.
            vprint(c, 0x205954, 0x205970);
            continue;
        }
        uint32_t command = ldr(rec + MSG_VALUE1);
        uint32_t arg = ldr(rec + MSG_VALUE2);
        switch (command) {
        case CMD_SYNC_MARK:
            vreply(c, E + 0x100, msg, 0, 0x205454, 0x205610);
            break;
        case CMD_PLAY:
            call_at(c, LIB_MEMCPY, E + 0x130, params, arg, 20);
            wr32(v + VS_FRAMES, 0);
            vreply(c, E + 0x150, msg, 0, 0x205454, 0x205560);
            c->r[0] = params;
            bl(c, f_6134, E + 0x168);
            pending = c->r[0];
            break;
        case CMD_CLEAR:
            bl(c, f_7504, E + 0x190);
            vreply(c, E + 0x1a0, msg, 0, 0x205454, 0x20566c);
            break;
        case CMD_STOP:
            vreply(c, E + 0x1c0, msg, 0, 0x205454, 0x2055bc);
            break;
        case CMD_SHOW:
            bl(c, f_8454, E + 0x1e0);
            vreply(c, E + 0x1f0, msg, 0, 0x205454, 0x2056c4);
            break;
        case CMD_TEXT:
            c->r[0] = arg;
            bl(c, f_8140, E + 0x210);
            vreply(c, E + 0x220, msg, 0, 0x205454, 0x205728);
            break;
        case CMD_VALUE:
            c->r[0] = arg;
            bl(c, f_8260, E + 0x240);
            vreply(c, E + 0x250, msg, 0, 0x205454, 0x205728);
            break;
        case CMD_RESET:
            bl(c, f_60cc, E + 0x270);
            vreply(c, E + 0x280, msg, 0, 0x205454, 0x2057c8);
            break;
        case CMD_OVERLAY_HOLD:
            c->r[0] = msg;
            bl(c, f_7170, E + 0x2a0);
            break;
        case CMD_END_HOLD:
            vreply(c, E + 0x2c0, msg, 0, 0x205454, 0x20581c);
            break;
        case CMD_FILTER:
            call_at(c, LIB_MEMCPY, E + 0x2e0, ldr(FILTER_WORD_PLAYER), arg, 16);
            vreply(c, E + 0x2f0, msg, 0, 0x205454, 0x2058a0);
            break;
        case CMD_FRAME_CELS: {
            bl(c, f_8560, E + 0x310);
            uint32_t cels = c->r[0];
            vreply(c, E + 0x320, msg, cels, 0x205454, 0x2058fc);
            break;
        }
        case CMD_PAUSE_HOLD:
            c->r[0] = msg;
            bl(c, f_6dfc, E + 0x340);
            pending = c->r[0];
            break;
        default:
            //! An unknown command is printed and never replied: its sender waits for good.
            vprint(c, 0x205954, 0x205934);
            break;
        }
    }
}

// Start-up of the player's objects: the audio folio, the reply and command ports with their
// signals, a message, the small message for the stream reader, the audio cue, then the display,
// the text cursor and the record history. Each failure is reported and start-up goes on. Called
// by the thread body.
void f_59b0(GuestContext* c)
{
    constexpr uint32_t E = 0x2059b0;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t v = video_state(VIDEO_STATE_WORD_A);
    constexpr uint32_t F = 0x2058bc;

    uint32_t r = call_at(c, LIB_OPEN_AUDIO, E + 0x20);
    if (int32_t(r) < 0)
        vreport(c, E + 0x30, F, 0x205bb4, r);

    r = swi(c, SWI_ALLOC_SIGNAL, 0);
    wr32(v + VS_REPLY_SIGNAL, r);
    if (int32_t(r) < 0)
        vreport(c, E + 0x50, F, 0x205bdc, r);
    r = call_at(c, LIB_NEW_PORT, E + 0x68, 0x205bf0, 10, ldr(v + VS_REPLY_SIGNAL));
    wr32(v + VS_REPLY_PORT, r);
    if (int32_t(r) < 0)
        vreport(c, E + 0x78, F, 0x205bf0, r);

    r = swi(c, SWI_ALLOC_SIGNAL, 0);
    wr32(v + VS_COMMAND_SIGNAL, r);
    if (int32_t(r) < 0)
        vreport(c, E + 0x98, F, 0x205c04, r);
    r = call_at(c, LIB_NEW_PORT, E + 0xb0, 0x205c1c, 10, ldr(v + VS_COMMAND_SIGNAL));
    wr32(v + VS_COMMAND_PORT, r);
    if (int32_t(r) < 0)
        vreport(c, E + 0xc0, F, 0x205c28, r);

    r = call_at(c, LIB_NEW_MESSAGE, E + 0xd8, 0x205c40, 10, ldr(v + VS_REPLY_PORT));
    wr32(v + VS_MESSAGE, r);
    if (int32_t(r) < 0)
        vreport(c, E + 0xe8, F, 0x205c40, r);

    r = call_at(c, LIB_NEW_SMALL_MSG, E + 0x100, ldr(v + VS_REPLY_PORT));
    wr32(v + VS_REQUEST, r);
    if (int32_t(r) < 0)
        vreport(c, E + 0x110, F, 0x205c50, r);

    r = swi(c, SWI_CREATE_SIZED_ITEM, 0x405, 0, 0);
    wr32(v + VS_CUE, r);
    if (int32_t(r) < 0)
        vreport(c, E + 0x130, F, 0x205c78, r);

    bl(c, f_5cb4, E + 0x140);
    bl(c, f_80d4, E + 0x144);
    bl(c, f_7ae0, E + 0x148);
    frame_leave(c, reg_range(4, 5));
}

// Display set-up: a group of two screens with averaging on, screen 0 filled with 0 and copied to
// screen 1, the decode buffer allocated in video memory and filled with 0, then the first show.
// The display creation answers 0 when it fails: that is reported, and without a display no video
// memory is filled and no decode buffer is allocated (V+168 stays 0), since the display record
// then gives no buffer sizes to trust. Called by the start-up.
void f_5cb4(GuestContext* c)
{
    constexpr uint32_t E = 0x205cb4;
    frame_enter(c, reg_range(4, 7), E + 16);
    stack_check(c, E + 20);
    uint32_t v = video_state(VIDEO_STATE_WORD_A);
    uint32_t info = ldr(SCREEN_INFO_WORD_A);
    constexpr uint32_t F = 0x205f78;

    wr32(info + SG_COUNT, 2);
    uint32_t made = call_at(c, LIB_NEW_DISPLAY, E + 0x24, info, 2);
    if (int32_t(made) <= 0)
        vreport(c, E + 0x30, F, 0x205f58, made);

    uint32_t r = call_at(c, LIB_TIMER_IOREQ, E + 0x38);
    wr32(v + VS_TIMER_IOREQ, r);
    if (int32_t(r) < 0)
        vreport(c, E + 0x44, F, 0x205f7c, r);
    r = call_at(c, LIB_SPORT_IOREQ, E + 0x50);
    wr32(v + VS_SPORT_IOREQ, r);
    if (int32_t(r) < 0)
        vreport(c, E + 0x58, F, 0x205f9c, r);

    struct Averaging {
        uint32_t routine, screen, text;
    };
    static constexpr Averaging averaging[] = {
        {LIB_ENABLE_VAVG, SG_SCREENS, 0x205fbc},
        {LIB_ENABLE_VAVG, SG_SCREENS + 4, 0x205fe0},
        {LIB_ENABLE_HAVG, SG_SCREENS, 0x206004},
        {LIB_ENABLE_HAVG, SG_SCREENS + 4, 0x206028},
    };
    uint32_t site = E + 0x64;
    for (const Averaging& a : averaging) {
        r = call_at(c, a.routine, site, ldr(info + a.screen));
        if (int32_t(r) < 0)
            vreport(c, site + 0x10, F, a.text, r);
        site += 0x18;
    }

    if (int32_t(made) <= 0) {
        bl(c, f_8454, E + 0x170);
        frame_leave(c, reg_range(4, 7));
        return;
    }

    uint32_t pages = ldr(info + SG_PAGES);
    uint32_t screen0 = frame_buffer(info, 0);
    r = vcall5(c, LIB_FILL_PAGES, E + 0xc8, ldr(v + VS_SPORT_IOREQ), screen0, 0, pages,
               ALL_PAGES_MASK);
    if (int32_t(r) < 0)
        vreport(c, E + 0xd4, F, 0x20604c, r);
    r = vcall5(c, LIB_COPY_PAGES, E + 0xe8, ldr(v + VS_SPORT_IOREQ), frame_buffer(info, 1),
               screen0, pages, ALL_PAGES_MASK);
    if (int32_t(r) < 0)
        vreport(c, E + 0xf4, F, 0x20606c, r);

    uint32_t bits = call_at(c, LIB_BANK_BITS, E + 0x108, ldr(ldr(ldr(GRAPHICS_BASE_WORD)) + 120));
    uint32_t kernel = ldr(ldr(KERNEL_BASE_WORD));
    uint32_t lists = ldr(ldr(kernel + 152) + 168);
    uint32_t buffer = call_at(c, LIB_ALLOC_MEM, E + 0x128, lists, ldr(info + SG_BYTES),
                              (bits & 0x70000000) | 0x2050000);
    wr32(v + VS_DECODE_BUFFER, buffer);
    if (buffer != 0) {
        r = vcall5(c, LIB_FILL_PAGES, E + 0x144, ldr(v + VS_SPORT_IOREQ), buffer, 0, pages,
                   ALL_PAGES_MASK);
        if (int32_t(r) < 0)
            vreport(c, E + 0x150, F, 0x206098, r);
    }
    bl(c, f_8454, E + 0x160);
    frame_leave(c, reg_range(4, 7));
}

// Reset of the player's state: both screens cleared, the frame count, the text cursor and the
// fade bytes back to their start. Command 8 and the start-up.
void f_60cc(GuestContext* c)
{
    constexpr uint32_t E = 0x2060cc;
    frame_enter(c, regs(4), E + 16);
    stack_check(c, E + 20);
    uint32_t v = video_state(VIDEO_STATE_WORD_A);
    bl(c, f_7504, E + 0x1c);
    wr32(v + VS_FRAMES, 0);
    bl(c, f_80d4, E + 0x28);
    wr8(v + VS_DARK, 0);
    wr8(v + VS_FADING, 0);
    wr8(v + VS_FADE_RESET, 0);
    wr8(v + VS_FADE_OUT, 0);
    frame_leave(c, regs(4));
}

// The play loop's handling of one message taken while pacing or polling: the small-message check
// and the command number (a failed lookup is printed).
static uint32_t play_message_command(GuestContext* c, uint32_t ret, uint32_t msg,
                                     uint32_t* record)
{
    uint32_t rec = call_at(c, LIB_LOOKUP_ITEM, ret, msg);
    if (rec == 0) {
        vprint(c, 0x206970, ldr(LOOKUP_FAILED_TEXT_WORD));
        call_at(c, LIB_PRINT_ERROR, ret + 0x10, uint32_t(-1));
    }
    //! A message that is not small is reported and handled all the same.
    if (!small_message(rec))
        vreport(c, ret + 0x20, 0x206970, 0x2069c0, uint32_t(-1));
    *record = rec;
    return ldr(rec + MSG_VALUE1);
}

// The two kprintf lines of a record that is not decoded: the line with the frame count and the
// record's address, then the dump of its first 16 bytes (the fourth word goes on the stack).
static void report_record(GuestContext* c, uint32_t ret, uint32_t format, uint32_t frames,
                          uint32_t record)
{
    swi(c, SWI_KPRINTF, format, frames, record);
    uint32_t w0 = call_at(c, LIB_BE_WORD, ret, record);
    uint32_t w1 = call_at(c, LIB_BE_WORD, ret + 8, record + 4);
    uint32_t w2 = call_at(c, LIB_BE_WORD, ret + 16, record + 8);
    uint32_t w3 = call_at(c, LIB_BE_WORD, ret + 24, record + 12);
    c->r[SP] -= 4;
    wr32(c->r[SP], w3);
    swi(c, SWI_KPRINTF, 0x2063b4, w0, w1, w2);
    c->r[SP] += 4;
}

// The play loop, entered on command 2 with r0 = the address of the VideoPlayParams copy. Frame by
// frame: fetch a picture record (parking in the stream reader), decode it into the decode
// buffer, release it, copy the buffer to the back screen, decode further records of the same
// timecode straight onto the back screen, draw the overlay list, step the fades and the
// statistics line, then pace the frame: in sync pacing show it at its sync mark's audio time, in
// free run after a fixed number of VBLs. Sync marks and the two holds are served inside; any
// other command ends play. Returns that command's message, or 0 when the stream ran out (after
// signalling the play's task).
//
// Sync marks are replied as soon as they are taken, in the fetch too: the fetch copies a mark's
// deadline and timecode into the play's mark copy, and the pacing takes that copy as the mark it
// would have waited for. A sound player that waits for its reply therefore never waits on a
// frame, also not while the fetch is parked at the end of a stream.
void f_6134(GuestContext* c)
{
    constexpr uint32_t E = 0x206134;
    frame_enter(c, reg_range(4, 9), E + 16);
    stack_check(c, E + 20);
    // Locals: the save and end words, the mark copy and the two frame-buffer addresses.
    c->r[SP] -= 28;
    const uint32_t save_at = c->r[SP];
    const uint32_t end_at = save_at + 4;
    const uint32_t mark_at = save_at + 8;
    const uint32_t buf_at = save_at + 20;
    const uint32_t p = c->r[0];
    const uint32_t v = video_state(VIDEO_STATE_WORD_B);
    const uint32_t info = ldr(SCREEN_INFO_WORD_A);
    const uint32_t grafcon = ldr(PLAY_GRAFCON_WORD);

    call_at(c, LIB_SET_FG_PEN, E + 0x40, grafcon, 0x7fff);
    call_at(c, LIB_SET_BG_PEN, E + 0x48, grafcon, 0);

    wr32(buf_at, frame_buffer(info, 0));
    wr32(buf_at + 4, frame_buffer(info, 1));
    if (ldr(v + VS_SCREEN0_WORD) == 1)
        wr32(v + VS_SCREEN0_WORD, ldr(buf_at));
    if (ldr(v + VS_SCREEN1_WORD) == 1)
        wr32(v + VS_SCREEN1_WORD, ldr(buf_at + 4));

    uint32_t held = 0;
    bool clear = true;
    int32_t drift = 0;
    uint32_t base = 0;
    wr32(save_at, 0);
    wr32(end_at, 0);
    wr32(mark_at + MARK_SET, 0);
    const int32_t x = int32_t(ldr(p + 0));
    const int32_t pacing = int32_t(ldr(p + 8));

    // Leaves play with r0 = the message that ended it (or 0).
    auto leave = [&](uint32_t msg) {
        c->r[0] = msg;
        frame_leave(c, reg_range(4, 9));
    };
    auto fetch = [&](uint32_t park, uint32_t ret) {
        c->r[0] = park;
        c->r[1] = save_at;
        c->r[2] = end_at;
        c->r[3] = mark_at;
        bl(c, f_7be0, ret);
        return c->r[0];
    };
    auto back_buffer = [&] { return ldr(buf_at + 4 * ldr(v + VS_BACK_SCREEN)); };
    auto back_bitmap = [&] { return ldr(ldr(BITMAP_TABLE_WORD) + 4 * ldr(v + VS_BACK_SCREEN)); };
    auto decode = [&](uint32_t record, uint32_t target, int32_t y, uint32_t ret) {
        c->r[0] = record;
        c->r[1] = target;
        c->r[2] = uint32_t(x);
        c->r[3] = uint32_t(y);
        bl(c, f_8508, ret);
        return c->r[0];
    };
    // The frame is shown: the drift against the nominal rate, show_frame and the count.
    auto show = [&](uint32_t ret) {
        uint32_t frames = ldr(v + VS_FRAMES);
        uint32_t vbl = vbl_count();
        if (frames == 0)
            base = vbl;
        else
            drift = int32_t(vbl - (base + frames * (0u - uint32_t(pacing))));
        bl(c, f_8454, ret);
        wr32(v + VS_FRAMES, ldr(v + VS_FRAMES) + 1);
    };

    for (;;) {
        // The record of this frame, parking in the reader while none is there.
        if (held == 0) {
            wr32(save_at, 0);
            wr32(end_at, 0);
            held = fetch(1, E + 0x90);
        }
        if (held == 0) {
            uint32_t task = ldr(p + 12);
            if (task != 0)
                swi(c, SWI_SEND_SIGNAL, task, ldr(p + 16));
            uint32_t save = ldr(save_at);
            if (save != 0)
                vreply(c, E + 0xc0, save, 0, 0x20652c, 0x2065dc);
            leave(ldr(end_at));
            return;
        }

        bool mode_a = rd8(ldr(MODE_A_WORD)) != 0;
        bool mode_b = rd8(ldr(MODE_B_WORD)) != 0;
        const int32_t y = mode_b ? int32_t(ldr(p + 4)) : -1;
        c->r[0] = held;
        bl(c, f_8330, E + 0xe8);
        uint32_t buffer = ldr(v + VS_DECODE_BUFFER);
        if (c->r[0] == 0) {
            report_record(c, E + 0x100, 0x2064dc, ldr(v + VS_FRAMES), held);
        } else {
            if (!mode_a && !mode_b) {
                if (clear && buffer != 0) {
                    uint32_t r = vcall5(c, LIB_FILL_PAGES, E + 0x160, ldr(v + VS_SPORT_IOREQ),
                                        buffer, 0, ldr(info + SG_PAGES), ALL_PAGES_MASK);
                    if (int32_t(r) < 0)
                        vreport(c, E + 0x170, 0x205f78, 0x206098, r);
                }
                clear = false;
            } else {
                clear = true;
            }
            // Without a decode buffer nothing is decoded; the frame is still paced and shown.
            if (buffer != 0 && decode(held, buffer, y, E + 0x1a8) == 0)
                report_record(c, E + 0x1b8, 0x20637c, ldr(v + VS_FRAMES), held);
        }
        const uint32_t t = call_at(c, LIB_BE_WORD, E + 0x200, held + 4);
        c->r[0] = held;
        bl(c, f_7f1c, E + 0x208);
        held = 0;

        // The picture onto the back screen.
        buffer = ldr(v + VS_DECODE_BUFFER);
        if (buffer != 0) {
            uint32_t r = vcall5(c, LIB_COPY_PAGES, E + 0x240, ldr(v + VS_SPORT_IOREQ),
                                back_buffer(), buffer, ldr(info + SG_PAGES), ALL_PAGES_MASK);
            if (int32_t(r) < 0)
                vreport(c, E + 0x250, 0x20652c, 0x206508, r);
        }

        // Further records of the same timecode, straight onto the back screen; one of another
        // timecode stays held for the next frame.
        for (;;) {
            held = fetch(0, E + 0x280);
            if (held == 0 || call_at(c, LIB_BE_WORD, E + 0x290, held + 4) != t)
                break;
            decode(held, back_buffer(), y, E + 0x2b0);
            c->r[0] = held;
            bl(c, f_7f1c, E + 0x2b8);
            held = 0;
        }

        // Overlays.
        mode_a = rd8(ldr(MODE_A_WORD)) != 0;
        mode_b = rd8(ldr(MODE_B_WORD)) != 0;
        const uint32_t list_word =
            mode_b ? OVERLAY_LIST3_WORD : mode_a ? OVERLAY_LIST2_WORD : OVERLAY_LIST1_WORD;
        const uint32_t list_text = mode_b ? 0x206660 : mode_a ? 0x2066d8 : 0x206770;
        uint32_t r = call_at(c, LIB_DRAW_CELS, E + 0x300, back_bitmap(), ldr(ldr(list_word)));
        if (int32_t(r) < 0)
            vreport(c, E + 0x310, 0x20652c, list_text, r);

        // Fades: a fade-out request, else a fade reset, else the next step of a running fade.
        const uint32_t screens = ldr(info + SG_COUNT);
        if (rd8(v + VS_FADE_OUT) != 0) {
            c->r[0] = ldr(FADE_SCREEN_TABLE_WORD);
            c->r[1] = screens;
            c->r[2] = 31;
            bl(c, f_8788, E + 0x350);
            wr8(v + VS_FADE_OUT, 0);
        } else if (rd8(v + VS_FADE_RESET) != 0) {
            c->r[0] = ldr(FADE_SCREEN_TABLE_WORD);
            c->r[1] = screens;
            bl(c, f_88a4, E + 0x370);
            wr8(v + VS_FADE_RESET, 0);
        } else if (rd8(v + VS_FADING) != 0) {
            bl(c, f_87fc, E + 0x384);
        }

        // Statistics line, with the drift of the previous frame.
        if (rd8(v + VS_STATISTICS) != 0) {
            c->r[0] = uint32_t(drift);
            c->r[1] = t;
            bl(c, f_7594, E + 0x3a0);
            call_at(c, LIB_MOVE_TO, E + 0x3a8, grafcon, 24, 12);
            call_at(c, LIB_DRAW_TEXT, E + 0x3b8, grafcon, back_bitmap(), ldr(STATISTICS_TEXT_WORD));
        }

        if (pacing < 0) {
            // Sync pacing: wait for the mark of this frame's timecode.
            bool done = false;
            while (!done) {
                uint32_t m = 0;
                uint32_t rec = 0;
                uint32_t command;
                uint32_t deadline = 0;
                uint32_t timecode = 0;
                bool copied = false;
                if (ldr(end_at) != 0) {
                    m = ldr(end_at);
                } else if (ldr(save_at) != 0) {
                    m = ldr(save_at);
                    wr32(save_at, 0);
                } else if (ldr(mark_at + MARK_SET) != 0) {
                    copied = true;
                    wr32(mark_at + MARK_SET, 0);
                    deadline = ldr(mark_at + MARK_TIME);
                    timecode = ldr(mark_at + MARK_TIMECODE);
                } else {
                    m = call_at(c, LIB_WAIT_PORT, E + 0x440, ldr(v + VS_COMMAND_PORT), 0);
                    if (int32_t(m) < 0)
                        vreport(c, E + 0x450, 0x206970, 0x206b18, m);
                }
                command = copied ? CMD_SYNC_MARK : play_message_command(c, E + 0x470, m, &rec);
                if (command == CMD_OVERLAY_HOLD) {
                    c->r[0] = m;
                    bl(c, f_7170, E + 0x4a0);
                } else if (command == CMD_PAUSE_HOLD) {
                    c->r[0] = m;
                    bl(c, f_6dfc, E + 0x4b0);
                    wr32(save_at, c->r[0]);
                } else if (command == CMD_SYNC_MARK) {
                    if (!copied) {
                        uint32_t mark = ldr(rec + MSG_VALUE2);
                        deadline = ldr(mark);
                        timecode = ldr(mark + 4);
                        vreply(c, E + 0x4e0, m, 0, 0x206970, 0x206c38);
                        // A later mark replaces the copy of an earlier one.
                        wr32(mark_at + MARK_SET, 0);
                    }
                    if (t > timecode) {
                        vprint(c, 0x206dbc, t);
                    } else {
                        if (timecode == t) {
                            uint32_t now = call_at(c, LIB_AUDIO_TIME, E + 0x520);
                            int32_t half = int32_t(ldr(ldr(SYNC_THRESHOLD_WORD))) / 2;
                            if (deadline - now < uint32_t(half))
                                call_at(c, LIB_SLEEP_UNTIL, E + 0x540, ldr(v + VS_CUE), deadline);
                        }
                        show(E + 0x580);
                        done = true;
                    }
                } else {
                    uint32_t save = ldr(save_at);
                    if (save != 0)
                        vreply(c, E + 0x5c0, save, 0, 0x206970, 0x206c38);
                    //! A record of the next timecode that is held here is not released.
                    leave(m);
                    return;
                }
                wr32(end_at, 0);
            }
        } else {
            // Free run: what the fetches left behind, the wait of VBLs, the show, then a poll of
            // the command port. A mark copy is dropped.
            wr32(mark_at + MARK_SET, 0);
            uint32_t end = ldr(end_at);
            uint32_t save = ldr(save_at);
            if (save != 0) {
                vreply(c, E + 0x600, save, 0, 0x206970, 0x206c38);
                wr32(save_at, 0);
            }
            if (end != 0) {
                leave(end);
                return;
            }
            uint32_t frames = ldr(v + VS_FRAMES);
            uint32_t vbl = vbl_count();
            int32_t wait = 0;
            if (frames == 0)
                base = vbl;
            else
                wait = int32_t(base + uint32_t(pacing) * frames - vbl);
            if (wait <= 0) {
                drift = int32_t(0u - uint32_t(wait));
            } else {
                drift = 0;
                call_at(c, LIB_VBL_WAIT, E + 0x680, ldr(v + VS_TIMER_IOREQ), uint32_t(wait));
            }
            bl(c, f_8454, E + 0x690);
            wr32(v + VS_FRAMES, ldr(v + VS_FRAMES) + 1);
            for (;;) {
                uint32_t m = swi(c, SWI_GET_MSG, ldr(v + VS_COMMAND_PORT));
                if (int32_t(m) <= 0) {
                    if (int32_t(m) < 0)
                        vreport(c, E + 0x6c0, 0x20652c, 0x206928, m);
                    break;
                }
                uint32_t rec = 0;
                uint32_t command = play_message_command(c, E + 0x6e0, m, &rec);
                if (command == CMD_OVERLAY_HOLD) {
                    c->r[0] = m;
                    bl(c, f_7170, E + 0x710);
                } else if (command == CMD_PAUSE_HOLD) {
                    c->r[0] = m;
                    bl(c, f_6dfc, E + 0x720);
                    uint32_t kept = c->r[0];
                    if (kept != 0)
                        vreply(c, E + 0x730, kept, 0, 0x206970, 0x206a48);
                } else if (command == CMD_SYNC_MARK) {
                    vreply(c, E + 0x750, m, 0, 0x206970, 0x206a48);
                } else {
                    leave(m);
                    return;
                }
            }
        }
    }
}

// Clears both screens to 0 (command 3, the reset and the fade reset). Without video memory (no
// display or no decode buffer) nothing is filled.
void f_7504(GuestContext* c)
{
    constexpr uint32_t E = 0x207504;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t v = video_state(VIDEO_STATE_WORD_C);
    uint32_t info = ldr(SCREEN_INFO_WORD_B);
    if (ldr(v + VS_DECODE_BUFFER) != 0) {
        vcall5(c, LIB_FILL_PAGES, E + 0x40, ldr(v + VS_SPORT_IOREQ), frame_buffer(info, 0), 0,
               ldr(info + SG_PAGES), ALL_PAGES_MASK);
        vcall5(c, LIB_FILL_PAGES, E + 0x68, ldr(v + VS_SPORT_IOREQ), frame_buffer(info, 1), 0,
               ldr(info + SG_PAGES), ALL_PAGES_MASK);
    }
    frame_leave(c, reg_range(4, 5));
}

// Writes value modulo 10^n as n digit characters, most significant first; returns the next
// position.
static uint32_t put_digits(uint32_t at, uint32_t value, int n)
{
    for (int i = n - 1; i >= 0; i--) {
        wr8(at + uint32_t(i), 0x30 + value % 10);
        value /= 10;
    }
    return at + uint32_t(n);
}

// Builds the statistics text (r0 = drift, r1 = timecode): the reader's buffer level, the frame
// count, the signed drift, two bytes of the game and the timecode as minutes, seconds and
// frames, separated by the byte 1 and ended with a NUL (34 bytes). Called by the play loop when
// the statistics switch is on.
void f_7594(GuestContext* c)
{
    constexpr uint32_t E = 0x207594;
    frame_enter(c, reg_range(4, 7), E + 16);
    stack_check(c, E + 20);
    int32_t drift = int32_t(c->r[0]);
    uint32_t t = c->r[1];
    uint32_t v = video_state(VIDEO_STATE_WORD_C);
    bl(c, f_7fc0, E + 0x24);
    uint32_t level = c->r[0];
    uint32_t at = ldr(STATISTICS_TEXT_WORD);
    at = put_digits(at, level, 3);
    wr8(at++, 1);
    at = put_digits(at, ldr(v + VS_FRAMES), 4);
    wr8(at++, 1);
    uint32_t magnitude = uint32_t(drift);
    if (drift >= 0) {
        wr8(at++, 0x2b);
    } else {
        wr8(at++, 0x2d);
        magnitude = 0u - magnitude;
    }
    at = put_digits(at, magnitude, 3);
    wr8(at++, 1);
    at = put_digits(at, rd8(ldr(STATISTICS_BYTE1_WORD)), 4);
    wr8(at++, 1);
    wr8(at++, 1);
    at = put_digits(at, (t >> 16) & 0xff, 2);
    wr8(at++, 1);
    at = put_digits(at, (t >> 8) & 0xff, 2);
    wr8(at++, 1);
    at = put_digits(at, t & 0xff, 2);
    wr8(at++, 1);
    wr8(at++, 1);
    at = put_digits(at, rd8(ldr(STATISTICS_BYTE2_WORD)), 3);
    wr8(at, 0);
    frame_leave(c, reg_range(4, 7));
}

// Ends the video get parked in the stream reader, for a stop that arrives while the fetch parks:
// on a port and small message of its own it sends stream command 25 (which ends the reader's
// waiting at an empty ring and answers the parked get when it has a chunk or 0 to give), then
// command 26 with the request message, which answers a get still parked with 0. The port, the
// message and the signal are given back. Called by the fetch.
void f_78e4(GuestContext* c)
{
    constexpr uint32_t E = 0x2078e4;
    frame_enter(c, reg_range(4, 7), E + 16);
    stack_check(c, E + 20);
    uint32_t v = video_state(VIDEO_STATE_WORD_C);
    constexpr uint32_t F = 0x207a2c;
    uint32_t reader = ldr(ldr(READER_PORT_WORD));

    uint32_t sig = swi(c, SWI_ALLOC_SIGNAL, 0);
    if (int32_t(sig) < 0)
        vreport(c, E + 0x30, F, 0x207a10, sig);
    uint32_t port = call_at(c, LIB_NEW_PORT, E + 0x48, 0x207a30, 10, sig);
    if (int32_t(port) < 0)
        vreport(c, E + 0x58, F, 0x207a40, port);
    uint32_t msg = call_at(c, LIB_NEW_SMALL_MSG, E + 0x68, port);
    if (int32_t(msg) < 0)
        vreport(c, E + 0x78, F, 0x207a5c, msg);

    uint32_t r = swi(c, SWI_SEND_SMALL_MSG, reader, msg, STREAM_END_PARK, 0);
    if (int32_t(r) < 0)
        vreport(c, E + 0x98, F, 0x207a80, r);
    call_at(c, LIB_WAIT_REPLY, E + 0xa8, msg, port);
    // Command 25 leaves the get parked when the ring is empty and still being read, or freshly
    // reset; the cancel answers it then.
    r = swi(c, SWI_SEND_SMALL_MSG, reader, msg, STREAM_CANCEL_GET, ldr(v + VS_REQUEST));
    if (int32_t(r) < 0)
        vreport(c, E + 0xc8, F, 0x207a80, r);
    call_at(c, LIB_WAIT_REPLY, E + 0xd8, msg, port);

    r = swi(c, SWI_DELETE_ITEM, msg);
    if (int32_t(r) < 0)
        vreport(c, E + 0xf0, F, 0x207a9c, r);
    r = swi(c, SWI_DELETE_ITEM, port);
    if (int32_t(r) < 0)
        vreport(c, E + 0x108, F, 0x207ab4, r);
    // The signal goes back too, so that aborts never run out of signals.
    r = swi(c, SWI_FREE_SIGNAL, sig);
    if (int32_t(r) < 0)
        vreport(c, E + 0x120, F, 0x207a10, r);
    frame_leave(c, reg_range(4, 7));
}

// Clears the record-history ring and puts its write position at the first entry. Called by the
// start-up.
void f_7ae0(GuestContext* c)
{
    constexpr uint32_t E = 0x207ae0;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t v = video_state(VIDEO_STATE_WORD_C);
    uint32_t first = ldr(HISTORY_FIRST_WORD);
    uint32_t end = ldr(HISTORY_END_WORD);
    for (uint32_t a = first; a < end; a += 8) {
        wr32(a, 0);
        wr32(a + 4, 0);
    }
    wr32(v + VS_HISTORY_POS, first);
    frame_leave(c, reg_range(4, 5));
}

// Enters one fetch result (r0 = record or 0) in the record-history ring: {channel byte,
// timecode}, or {0, 0}; the position wraps to the first entry after the last. Called by the
// fetch.
void f_7b44(GuestContext* c)
{
    constexpr uint32_t E = 0x207b44;
    frame_enter(c, reg_range(4, 6), E + 16);
    stack_check(c, E + 20);
    uint32_t record = c->r[0];
    uint32_t v = video_state(VIDEO_STATE_WORD_C);
    uint32_t at = ldr(v + VS_HISTORY_POS);
    if (record == 0) {
        wr32(at, 0);
        wr32(at + 4, 0);
    } else {
        wr32(at, rd8(record + 1));
        wr32(at + 4, call_at(c, LIB_BE_WORD, E + 0x50, record + 4));
    }
    if (at == ldr(HISTORY_LAST_WORD))
        wr32(v + VS_HISTORY_POS, ldr(HISTORY_FIRST_WORD));
    else
        wr32(v + VS_HISTORY_POS, at + 8);
    frame_leave(c, reg_range(4, 6));
}

// A sync mark taken during a fetch: its deadline and timecode go into the play's mark copy
// (replacing an earlier one) and it is replied at once.
static void take_mark(GuestContext* c, uint32_t ret, uint32_t msg, uint32_t mark_at)
{
    uint32_t rec = call_at(c, LIB_LOOKUP_ITEM, ret, msg);
    uint32_t mark = ldr(rec + MSG_VALUE2);
    wr32(mark_at + MARK_TIME, ldr(mark));
    wr32(mark_at + MARK_TIMECODE, ldr(mark + 4));
    wr32(mark_at + MARK_SET, 1);
    vreply(c, ret + 0x10, msg, 0, 0x207a2c, 0x206c38);
}

// Fetches the next picture record from the stream reader (stream command 4; r0 = park byte,
// r1 = address of save, r2 = address of end, r3 = address of the play's mark copy); returns it,
// or 0. While the request is out it serves the command port: the holds run here, sync marks
// (also one that a pause hold kept) are copied and replied, so save is left as it is, and any
// other command is stored in end (a stop while parking aborts the parked request) and ends the
// taking of commands. With end already set no request is sent. Called by the play loop.
void f_7be0(GuestContext* c)
{
    constexpr uint32_t E = 0x207be0;
    frame_enter(c, reg_range(4, 9), E + 16);
    stack_check(c, E + 20);
    const uint32_t park = c->r[0];
    const uint32_t end_at = c->r[2];
    const uint32_t mark_at = c->r[3];
    const uint32_t v = video_state(VIDEO_STATE_WORD_C);
    constexpr uint32_t F = 0x207a2c;
    uint32_t result = 0;

    if (ldr(end_at) == 0) {
        uint32_t r = swi(c, SWI_SEND_SMALL_MSG, ldr(ldr(READER_PORT_WORD)), ldr(v + VS_REQUEST),
                         STREAM_VIDEO_GET, park);
        if (int32_t(r) < 0)
            vreport(c, E + 0x34, F, 0x207d0c, r);
        uint32_t command_port = call_at(c, LIB_LOOKUP_ITEM, E + 0x3c, ldr(v + VS_COMMAND_PORT));
        uint32_t command_mask = ldr(command_port + PORT_SIGNAL);
        uint32_t reply_port = call_at(c, LIB_LOOKUP_ITEM, E + 0x44, ldr(v + VS_REPLY_PORT));
        uint32_t reply_mask = ldr(reply_port + PORT_SIGNAL);
        for (;;) {
            r = swi(c, SWI_WAIT_SIGNAL, command_mask | reply_mask);
            if (int32_t(r) < 0)
                vreport(c, E + 0x60, F, 0x207d2c, r);
            while (ldr(end_at) == 0) {
                uint32_t m = swi(c, SWI_GET_MSG, ldr(v + VS_COMMAND_PORT));
                if (int32_t(m) < 1) {
                    if (int32_t(m) < 0)
                        vreport(c, E + 0x78, F, 0x207e64, m);
                    break;
                }
                uint32_t rec = call_at(c, LIB_LOOKUP_ITEM, E + 0x84, m);
                if (rec == 0) {
                    vprint(c, F, 0x207d70);
                    call_at(c, LIB_PRINT_ERROR, E + 0x8c, uint32_t(-1));
                }
                uint32_t command = ldr(rec + MSG_VALUE1);
                if (command == CMD_OVERLAY_HOLD) {
                    c->r[0] = m;
                    bl(c, f_7170, E + 0x9c);
                } else if (command == CMD_PAUSE_HOLD) {
                    c->r[0] = m;
                    bl(c, f_6dfc, E + 0xa4);
                    uint32_t kept = c->r[0];
                    if (kept != 0)
                        take_mark(c, E + 0xac, kept, mark_at);
                } else if (command == CMD_SYNC_MARK) {
                    take_mark(c, E + 0xc0, m, mark_at);
                } else {
                    wr32(end_at, m);
                    if (command == CMD_STOP && park != 0)
                        bl(c, f_78e4, E + 0xd8);
                    break;
                }
            }
            uint32_t m = swi(c, SWI_GET_MSG, ldr(v + VS_REPLY_PORT));
            if (m != ldr(v + VS_REQUEST)) {
                if (int32_t(m) < 0)
                    vreport(c, E + 0xfc, 0x207ea4, 0x207e64, m);
                continue;
            }
            uint32_t rec = call_at(c, LIB_LOOKUP_ITEM, E + 0x104, m);
            if (rec == 0) {
                vprint(c, 0x207ea4, 0x207d70);
                call_at(c, LIB_PRINT_ERROR, E + 0x10c, uint32_t(-1));
            }
            result = ldr(rec + MSG_VALUE1);
            break;
        }
    }
    c->r[0] = result;
    bl(c, f_7b44, E + 0x120);
    c->r[0] = result;
    frame_leave(c, reg_range(4, 9));
}

// Releases a picture record to the stream reader (stream command 6) and waits for the answer.
// Called by the play loop.
void f_7f1c(GuestContext* c)
{
    constexpr uint32_t E = 0x207f1c;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t record = c->r[0];
    uint32_t v = video_state(VIDEO_STATE_WORD_C);
    uint32_t r = swi(c, SWI_SEND_SMALL_MSG, ldr(ldr(READER_PORT_WORD)), ldr(v + VS_REQUEST),
                     STREAM_VIDEO_RELEASE, record);
    if (int32_t(r) < 0)
        vreport(c, E + 0x50, 0x207ea4, 0x207f88, r);
    call_at(c, LIB_WAIT_REPLY, E + 0x60, ldr(v + VS_REQUEST), ldr(v + VS_REPLY_PORT));
    frame_leave(c, reg_range(4, 5));
}

// The stream reader's buffer level in 2048-byte blocks (stream command 8). Called by the
// statistics text.
void f_7fc0(GuestContext* c)
{
    constexpr uint32_t E = 0x207fc0;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t v = video_state(VIDEO_STATE_WORD_C);
    uint32_t r = swi(c, SWI_SEND_SMALL_MSG, ldr(ldr(READER_PORT_WORD)), ldr(v + VS_REQUEST),
                     STREAM_LEVEL, 0);
    if (int32_t(r) < 0)
        vreport(c, E + 0x50, 0x207ea4, 0x208044, r);
    call_at(c, LIB_WAIT_REPLY, E + 0x60, ldr(v + VS_REQUEST), ldr(v + VS_REPLY_PORT));
    uint32_t rec = call_at(c, LIB_LOOKUP_ITEM, E + 0x70, ldr(v + VS_REQUEST));
    if (rec == 0) {
        vprint(c, 0x207ea4, 0x20808c);
        call_at(c, LIB_PRINT_ERROR, E + 0x90, uint32_t(-1));
    }
    c->r[0] = ldr(rec + MSG_VALUE1);
    frame_leave(c, reg_range(4, 5));
}

// The record filter (r0 = picture record): 1 when the record passes every check that the
// VideoRecordFilter in use switches on, else 0 (the first failing check decides). Called by the
// play loop.
void f_8330(GuestContext* c)
{
    constexpr uint32_t E = 0x208330;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t rec = c->r[0];
    uint32_t f = ldr(FILTER_WORD_CHECK);
    uint32_t length = rd8(rec + 2) << 8 | rd8(rec + 3);
    uint32_t pass = 1;
    if (rd8(f + 4) != 0 && rd8(rec + 0) != rd8(f + 9))
        pass = 0;
    else if (rd8(f + 8) != 0 && length != ldr(f + 0))
        pass = 0;
    else if (rd8(f + 5) != 0 && rd8(rec + 8) != rd8(f + 10))
        pass = 0;
    else if (rd8(f + 6) != 0 && rd8(rec + 10) != rd8(f + 11))
        pass = 0;
    else if (rd8(f + 7) != 0 && rd8(rec + 11) != rd8(f + 12))
        pass = 0;
    c->r[0] = pass;
    frame_leave(c, reg_range(4, 5));
}

// show_frame: displays the back screen and makes the other one the back screen. Called by the
// play loop, the display set-up and command 5.
void f_8454(GuestContext* c)
{
    constexpr uint32_t E = 0x208454;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t v = video_state(VIDEO_STATE_WORD_D);
    uint32_t back = ldr(v + VS_BACK_SCREEN);
    uint32_t screen = ldr(ldr(SHOW_SCREEN_TABLE_WORD) + 4 * back);
    uint32_t r = call_at(c, LIB_DISPLAY_SCREEN, E + 0x40, screen, 0);
    if (int32_t(r) < 0)
        vreport(c, E + 0x50, 0x2084e4, 0x2084bc, r);
    wr32(v + VS_BACK_SCREEN, 1 - back);
    frame_leave(c, reg_range(4, 5));
}

// Whether a picture record, placed at x and y as the picture decoder places it, lies inside a
// 320 × 240 frame buffer. The decoder is given no buffer size, so a picture that would reach
// past the buffer (a hostile or corrupt record) is not handed to it.
static bool picture_fits(uint32_t record, int32_t x, int32_t y)
{
    int64_t b8 = rd8(record + 8), b9 = rd8(record + 9), b10 = rd8(record + 10);
    int64_t b11 = rd8(record + 11);
    int64_t blocks = b11 != 0 ? b10 : b8;
    int64_t rows = b11 != 0 ? b11 : b9;
    int64_t width = 8 * blocks;   // columns
    int64_t height = 4 * rows;    // line pairs
    int64_t col = x < 0 ? (320 - width) / 2 : x;
    int64_t pair = y >= 0 ? y / 2 : (120 - height) / 2;
    if (col < 0 || pair < 0)
        return false;
    uint32_t type = rd8(record);
    if (type == 0x82 || type == 0x83) {
        // A palette picture writes B columns in each of R line pairs, a raw picture 8 × B
        // columns in each of 4 × R line pairs; both step on by 2 × x columns after a line pair.
        int64_t columns = type == 0x82 ? blocks : width;
        int64_t pairs = type == 0x82 ? rows : height;
        if (columns == 0 || pairs == 0)
            return true;
        int64_t end = pair * 320 + col + (pairs - 1) * (columns + 2 * col) + columns;
        return end <= 320 * 120;
    }
    return col + width <= 320 && pair + height <= 120;
}

// Decodes a picture record (r0) with the picture decoder into a frame buffer (r1) at x (r2) and
// y (r3); returns the decoder's result, 0 for a picture that does not fit the buffer, and 0
// without decoding when the player has no video memory. Called by the play loop.
void f_8508(GuestContext* c)
{
    constexpr uint32_t E = 0x208508;
    frame_enter(c, reg_range(4, 7), E + 16);
    stack_check(c, E + 20);
    uint32_t record = c->r[0];
    uint32_t buffer = c->r[1];
    int32_t x = int32_t(c->r[2]);
    int32_t y = int32_t(c->r[3]);
    uint32_t v = video_state(VIDEO_STATE_WORD_D);
    uint32_t result = 0;
    if (ldr(v + VS_DECODE_BUFFER) != 0 && picture_fits(record, x, y))
        result = call_at(c, LIB_DECODE_PICTURE, E + 0x40, record, buffer, uint32_t(x), uint32_t(y));
    c->r[0] = result;
    frame_leave(c, reg_range(4, 7));
}
