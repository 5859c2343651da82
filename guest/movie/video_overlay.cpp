// The video player's drawing over the movie pictures: the pause hold and the overlay hold that
// freeze the picture under a hold cel, the text cursor with the text and value lines, the three
// frame cels that show parts of the decode buffer inside the HUD, and the grey colour ramps of
// the fades. The play loop and the command loop that call them are in video.cpp.
#include <cstdint>

#include "guest/functions.h"
#include "guest/guest.h"
#include "guest/movie/video_calls.h"

// Words of the game image used only here.
constexpr uint32_t PAUSE_HOLD_CEL_WORD = 0x206f44;
constexpr uint32_t OVERLAY_HOLD_CEL_WORD = 0x2072d8;
constexpr uint32_t TEXT_BUFFER_WORD = 0x208178;
constexpr uint32_t VALUE_BUFFER_WORD = 0x20830c;
constexpr uint32_t TEXT_FORMAT_PLAIN = 0x208248;  // inline format: no background
constexpr uint32_t TEXT_FORMAT_BACKED = 0x20817c; // inline format: with a background pen
constexpr uint32_t VALUE_FORMAT = 0x208310;       // inline format of the value line
constexpr uint32_t FRAME_CEL_FLAGS_WORD = 0x2086a4;  // the flags word itself
constexpr uint32_t FRAME_CEL_LINE_WORD = 0x2086a8;
constexpr uint32_t FRAME_CEL_COLUMN_WORD = 0x2086b0;
constexpr uint32_t FRAME_CEL_HEIGHT_WORD = 0x2086b4;
constexpr uint32_t FRAME_CEL_WIDTH_WORD = 0x2086b8;
constexpr uint32_t FRAME_CEL_QUADS_WORD = 0x2086bc;

constexpr uint32_t CMD_SYNC_MARK = 1;
constexpr uint32_t CMD_CLEAR = 3;
constexpr uint32_t CMD_TEXT = 6;
constexpr uint32_t CMD_END_HOLD = 10;

constexpr uint32_t HOLD_LIFT = 0x140000;  // 20 lines in 16.16
constexpr uint32_t FULL_LEVEL = 248;

// Grey ramp at a level on the fade screen table, for every screen of the display.
static void ramp(GuestContext* c, uint32_t ret, uint32_t level)
{
    c->r[0] = ldr(FADE_SCREEN_TABLE_WORD);
    c->r[1] = ldr(ldr(SCREEN_INFO_WORD_B) + SG_COUNT);
    c->r[2] = level;
    bl(c, f_86e0, ret);
}

// Draws a hold cel on the displayed screen; with mode byte B set the cel is drawn 20 lines
// higher and its YPos is put back afterwards.
static void draw_hold_cel(GuestContext* c, uint32_t ret, uint32_t cel_word, uint32_t text)
{
    uint32_t v = ldr(VIDEO_STATE_WORD_B);
    uint32_t cel = ldr(ldr(cel_word));
    bool lift = rd8(ldr(MODE_B_WORD)) != 0;
    if (lift)
        wr32(cel + 20, ldr(cel + 20) - HOLD_LIFT);
    uint32_t shown = 1 - ldr(v + VS_BACK_SCREEN);
    uint32_t bitmap = ldr(ldr(BITMAP_TABLE_WORD) + 4 * shown);
    uint32_t r = call_at(c, LIB_DRAW_CELS, ret, bitmap, cel);
    if (int32_t(r) < 0)
        vreport(c, ret + 0x10, 0x206f64, text, r);
    if (lift)
        wr32(cel + 20, ldr(cel + 20) + HOLD_LIFT);
}

// The pause hold (command 13, r0 = its message): the full grey ramp, the pause-hold cel over the
// displayed picture, the reply, then commands until command 10: clear screens and text lines are
// served, a sync mark is kept unreplied (a later one replaces it, and the replaced one is
// replied), anything else is reported and replied. Returns the kept mark, or 0. Called by the
// command loop, the play loop's pacing and the fetch.
void f_6dfc(GuestContext* c)
{
    constexpr uint32_t E = 0x206dfc;
    frame_enter(c, reg_range(4, 8), E + 16);
    stack_check(c, E + 20);
    uint32_t msg = c->r[0];
    uint32_t v = ldr(VIDEO_STATE_WORD_B);
    constexpr uint32_t F = 0x206f64;
    uint32_t saved = 0;

    ramp(c, E + 0x28, FULL_LEVEL);
    draw_hold_cel(c, E + 0x50, PAUSE_HOLD_CEL_WORD, 0x206f48);
    vreply(c, E + 0x78, msg, 0, F, 0x206f68);

    for (;;) {
        uint32_t m = call_at(c, LIB_WAIT_PORT, E + 0x94, ldr(v + VS_COMMAND_PORT), 0);
        if (int32_t(m) < 0)
            vreport(c, E + 0xa0, F, 0x206f8c, m);
        uint32_t rec = call_at(c, LIB_LOOKUP_ITEM, E + 0xac, m);
        if (rec == 0) {
            vprint(c, F, 0x206fd0);
            call_at(c, LIB_PRINT_ERROR, E + 0xc0, uint32_t(-1));
        }
        //! A message that is not small is reported and handled all the same.
        if ((rd8(rec + MSG_FLAGS) & 4) == 0)
            vreport(c, E + 0xd4, F, 0x20703c, uint32_t(-1));
        uint32_t command = ldr(rec + MSG_VALUE1);
        if (command == CMD_SYNC_MARK) {
            // Only one mark is ever outstanding; one replaced all the same is not left waiting.
            if (saved != 0)
                vreply(c, E + 0xf0, saved, 0, F, 0x207130);
            saved = m;
            continue;
        }
        if (command == CMD_CLEAR) {
            bl(c, f_7504, E + 0x108);
        } else if (command == CMD_TEXT) {
            c->r[0] = ldr(rec + MSG_VALUE2);
            bl(c, f_8140, E + 0x118);
        } else if (command != CMD_END_HOLD) {
            vreport(c, E + 0x124, F, 0x20710c, uint32_t(-1));
        }
        vreply(c, E + 0x140, m, 0, F, 0x207130);
        if (command == CMD_END_HOLD)
            break;
    }
    c->r[0] = saved;
    frame_leave(c, reg_range(4, 8));
}

// The overlay hold (command 9, r0 = its message): full brightness while a fade runs or the
// screens are dark, the overlay-hold cel over the displayed picture, the reply, then commands
// until command 10, each replied: clear screens and text lines are served, anything else (sync
// marks too) is reported. Dark screens go dark again afterwards. Called by the command loop,
// the play loop and the fetch.
void f_7170(GuestContext* c)
{
    constexpr uint32_t E = 0x207170;
    frame_enter(c, reg_range(4, 8), E + 16);
    stack_check(c, E + 20);
    uint32_t msg = c->r[0];
    uint32_t v = ldr(VIDEO_STATE_WORD_C);
    constexpr uint32_t F = 0x206f64;
    constexpr uint32_t G = 0x2073ec;

    if (rd8(v + VS_FADING) != 0 || rd8(v + VS_DARK) != 0)
        ramp(c, E + 0x38, FULL_LEVEL);
    draw_hold_cel(c, E + 0x54, OVERLAY_HOLD_CEL_WORD, 0x2072dc);
    vreply(c, E + 0x7c, msg, 0, F, 0x2072f8);

    for (;;) {
        uint32_t m = call_at(c, LIB_WAIT_PORT, E + 0x98, ldr(v + VS_COMMAND_PORT), 0);
        if (int32_t(m) < 0)
            vreport(c, E + 0xa8, F, 0x20731c, m);
        uint32_t rec = call_at(c, LIB_LOOKUP_ITEM, E + 0xb4, m);
        if (rec == 0) {
            vprint(c, F, 0x207360);
            call_at(c, LIB_PRINT_ERROR, E + 0xc8, uint32_t(-1));
        }
        if ((rd8(rec + MSG_FLAGS) & 4) == 0)
            vreport(c, E + 0xdc, G, 0x2073cc, uint32_t(-1));
        uint32_t command = ldr(rec + MSG_VALUE1);
        if (command == CMD_CLEAR) {
            bl(c, f_7504, E + 0xf8);
        } else if (command == CMD_TEXT) {
            c->r[0] = ldr(rec + MSG_VALUE2);
            bl(c, f_8140, E + 0x108);
        } else if (command != CMD_END_HOLD) {
            vreport(c, E + 0x114, G, 0x2074a4, uint32_t(-1));
        }
        vreply(c, E + 0x130, m, 0, G, 0x2074c8);
        if (command == CMD_END_HOLD)
            break;
    }
    if (rd8(v + VS_DARK) != 0)
        ramp(c, E + 0x15c, 0);
    frame_leave(c, reg_range(4, 8));
}

// Text cursor and pens to their start values: line 16, white on black. Called by the start-up
// and the reset.
void f_80d4(GuestContext* c)
{
    constexpr uint32_t E = 0x2080d4;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t v = ldr(VIDEO_STATE_WORD_C);
    uint32_t grafcon = ldr(TEXT_GRAFCON_WORD);
    wr32(v + VS_TEXT_Y, 16);
    call_at(c, LIB_MOVE_TO, E + 0x30, grafcon, 16, 16);
    call_at(c, LIB_SET_FG_PEN, E + 0x40, grafcon, 0x7fff);
    call_at(c, LIB_SET_BG_PEN, E + 0x50, grafcon, 0);
    frame_leave(c, reg_range(4, 5));
}

// The cursor moves down one text line and wraps from below line 216 to line 16.
static void next_text_line(uint32_t v)
{
    uint32_t y = ldr(v + VS_TEXT_Y) + 8;
    if (int32_t(y) > 216)
        y = 16;
    wr32(v + VS_TEXT_Y, y);
}

// The text line (command 6, r0 = a ScreenTextLine): the text formatted into the text buffer,
// the pens set, then drawn at x and the cursor line (a y of 0 or more moves the cursor there)
// on both screens; the cursor moves down a line. Called by the command loop and the holds.
void f_8140(GuestContext* c)
{
    constexpr uint32_t E = 0x208140;
    frame_enter(c, reg_range(4, 7), E + 16);
    stack_check(c, E + 20);
    uint32_t line = c->r[0];
    uint32_t v = ldr(VIDEO_STATE_WORD_C);
    uint32_t info = ldr(SCREEN_INFO_WORD_B);
    uint32_t grafcon = ldr(TEXT_GRAFCON_WORD);
    uint32_t text = ldr(TEXT_BUFFER_WORD);
    uint32_t background = ldr(line + 12);

    uint32_t format = background == 0 ? TEXT_FORMAT_PLAIN : TEXT_FORMAT_BACKED;
    call_at(c, LIB_SPRINTF, E + 0x40, text, format, ldr(line + 0));
    call_at(c, LIB_SET_FG_PEN, E + 0x50, grafcon, ldr(line + 16));
    call_at(c, LIB_SET_BG_PEN, E + 0x60, grafcon, background);
    if (int32_t(ldr(line + 8)) >= 0)
        wr32(v + VS_TEXT_Y, ldr(line + 8));
    call_at(c, LIB_MOVE_TO, E + 0x80, grafcon, ldr(line + 4), ldr(v + VS_TEXT_Y));
    call_at(c, LIB_DRAW_TEXT, E + 0x90, grafcon, ldr(info + SG_BITMAP_ITEMS), text);
    call_at(c, LIB_MOVE_TO, E + 0xa0, grafcon, ldr(line + 4), ldr(v + VS_TEXT_Y));
    call_at(c, LIB_DRAW_TEXT, E + 0xb0, grafcon, ldr(info + SG_BITMAP_ITEMS + 4), text);
    next_text_line(v);
    frame_leave(c, reg_range(4, 7));
}

// The value line (command 7, r0 = a value): formatted into the value buffer and drawn on screen
// 0 at the pen position of the previous text call and on screen 1 at the cursor line; the cursor
// moves down a line and the pen goes to its start.
void f_8260(GuestContext* c)
{
    constexpr uint32_t E = 0x208260;
    frame_enter(c, reg_range(4, 6), E + 16);
    stack_check(c, E + 20);
    uint32_t value = c->r[0];
    uint32_t v = ldr(VIDEO_STATE_WORD_C);
    uint32_t info = ldr(SCREEN_INFO_WORD_B);
    uint32_t grafcon = ldr(TEXT_GRAFCON_WORD);
    uint32_t text = ldr(VALUE_BUFFER_WORD);

    call_at(c, LIB_SPRINTF, E + 0x30, text, VALUE_FORMAT, value);
    call_at(c, LIB_DRAW_TEXT, E + 0x40, grafcon, ldr(info + SG_BITMAP_ITEMS), text);
    call_at(c, LIB_MOVE_TO, E + 0x50, grafcon, 16, ldr(v + VS_TEXT_Y));
    call_at(c, LIB_DRAW_TEXT, E + 0x60, grafcon, ldr(info + SG_BITMAP_ITEMS + 4), text);
    next_text_line(v);
    call_at(c, LIB_MOVE_TO, E + 0x80, grafcon, 16, ldr(v + VS_TEXT_Y));
    frame_leave(c, reg_range(4, 6));
}

// Makes the three frame cels (command 12): a zeroed 272-byte block of cel memory whose first
// three 68-byte slots become uncoded 16-bit cels over rectangles of the decode buffer, placed by
// MapCel on their corner quads. Returns the block, or 0 when it cannot be allocated.
void f_8560(GuestContext* c)
{
    constexpr uint32_t E = 0x208560;
    frame_enter(c, reg_range(4, 9), E + 16);
    stack_check(c, E + 20);
    uint32_t v = ldr(VIDEO_STATE_WORD_D);
    uint32_t block = call_at(c, LIB_ZEROED_ALLOC, E + 0x28, 272, 0x40000);
    if (block != 0) {
        for (uint32_t k = 0; k < 3; k++) {
            uint32_t cel = block + 68 * k;
            int32_t line = int32_t(ldr(ldr(FRAME_CEL_LINE_WORD) + 4 * k));
            uint32_t column = ldr(ldr(FRAME_CEL_COLUMN_WORD) + 4 * k);
            uint32_t height = ldr(ldr(FRAME_CEL_HEIGHT_WORD) + 4 * k);
            uint32_t width = ldr(ldr(FRAME_CEL_WIDTH_WORD) + 4 * k);
            wr32(cel + 0, ldr(FRAME_CEL_FLAGS_WORD));
            wr32(cel + 4, 0);
            wr32(cel + 12, 0);
            wr32(cel + 8, ldr(v + VS_DECODE_BUFFER) + uint32_t(vdiv(line, 2)) * 1280 + column * 4);
            wr32(cel + 48, 0x1f001f00);
            uint32_t pre0 = 0x40000000;
            pre0 |= (asr32(height, 1) - 1) << 6;
            pre0 |= 0x10;
            pre0 |= 6;
            wr32(cel + 52, pre0);
            uint32_t pre1 = 0x013e0000;
            pre1 |= 0x1000;
            pre1 |= 0x800;
            pre1 |= width - 1;
            wr32(cel + 56, pre1);
            wr32(cel + 60, width);
            wr32(cel + 64, height);
            call_at(c, LIB_MAP_CEL, E + 0x140, cel, ldr(FRAME_CEL_QUADS_WORD) + 32 * k);
        }
    }
    c->r[0] = block;
    frame_leave(c, reg_range(4, 9));
}

// A grey ramp (r0 = screen table, r1 = screen count, r2 = level): 32 colour entries built on
// the stack, entry i holding its index and the grey i × level / 31, loaded into every screen.
// Called by the holds and the fades.
void f_86e0(GuestContext* c)
{
    constexpr uint32_t E = 0x2086e0;
    frame_enter(c, reg_range(4, 7), E + 16);
    stack_check(c, E + 20);
    uint32_t table = c->r[0];
    int32_t count = int32_t(c->r[1]);
    int32_t level = int32_t(c->r[2]);
    c->r[SP] -= 128;
    uint32_t entries = c->r[SP];
    for (uint32_t i = 0; i < 32; i++) {
        uint32_t g = uint32_t(vdiv(int32_t(i * uint32_t(level)), 31)) & 0xff;
        wr32(entries + 4 * i, i << 24 | g << 16 | g << 8 | g);
    }
    for (int32_t k = 0; k < count; k++)
        call_at(c, LIB_SET_SCREEN_COLORS, E + 0x80, ldr(table + 4 * uint32_t(k)), entries, 32);
    frame_leave(c, reg_range(4, 7));
}

// Starts a fade-out (r0 = screen table, r1 = screen count, r2 = steps) and takes its first step.
// Called by the play loop.
void f_8788(GuestContext* c)
{
    constexpr uint32_t E = 0x208788;
    frame_enter(c, reg_range(4, 6), E + 16);
    stack_check(c, E + 20);
    uint32_t v = ldr(VIDEO_STATE_WORD_D);
    uint32_t steps = c->r[2];
    wr32(v + VS_FADE_STEPS, steps);
    wr32(v + VS_FADE_LEFT, steps - 1);
    wr32(v + VS_FADE_TABLE, c->r[0]);
    wr32(v + VS_FADE_SCREENS, c->r[1]);
    wr8(v + VS_FADING, 1);
    wr8(v + VS_DARK, 0);
    bl(c, f_87fc, E + 0x50);
    frame_leave(c, reg_range(4, 6));
}

// One fade step: the ramp at steps remaining × 248 / steps, one step fewer; once none is left
// the fade ends and the screens count as dark. Called by the play loop once per shown frame.
void f_87fc(GuestContext* c)
{
    constexpr uint32_t E = 0x2087fc;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t v = ldr(VIDEO_STATE_WORD_D);
    int32_t left = int32_t(ldr(v + VS_FADE_LEFT));
    if (left >= 0) {
        int32_t level = vdiv(int32_t(uint32_t(left) * FULL_LEVEL), int32_t(ldr(v + VS_FADE_STEPS)));
        wr32(v + VS_FADE_LEFT, uint32_t(left) - 1);
        c->r[0] = ldr(v + VS_FADE_TABLE);
        c->r[1] = ldr(v + VS_FADE_SCREENS);
        c->r[2] = uint32_t(level);
        bl(c, f_86e0, E + 0x60);
    }
    if (int32_t(ldr(v + VS_FADE_LEFT)) < 0) {
        wr8(v + VS_FADING, 0);
        wr8(v + VS_DARK, 1);
    }
    frame_leave(c, reg_range(4, 5));
}

// Fade reset (r0 = screen table, r1 = screen count): screens cleared, full brightness, no fade
// and no darkness. Called by the play loop.
void f_88a4(GuestContext* c)
{
    constexpr uint32_t E = 0x2088a4;
    frame_enter(c, reg_range(4, 6), E + 16);
    stack_check(c, E + 20);
    uint32_t table = c->r[0];
    uint32_t count = c->r[1];
    uint32_t v = ldr(VIDEO_STATE_WORD_D);
    bl(c, f_7504, E + 0x24);
    c->r[0] = table;
    c->r[1] = count;
    c->r[2] = FULL_LEVEL;
    bl(c, f_86e0, E + 0x38);
    wr8(v + VS_FADING, 0);
    wr8(v + VS_DARK, 0);
    frame_leave(c, reg_range(4, 6));
}
