// The pause menu on the main thread and its settings: the menu loop with its own pad client,
// the debug grid of text pages (four option items on page 0, the segment list on pages 1 to 3),
// the page drawing and line redraw through video commands 3 and 6, the four option items, and
// the overlay and target-marker settings kept in StartupRecord. GameState is reached through the
// word at 0x215018, StartupRecord through the word at 0x21c190.
#include "guest/game/game_calls.h"

namespace {

constexpr uint32_t W_GAMESTATE = 0x215018;
constexpr uint32_t W_STARTUP = 0x21c190;
constexpr uint32_t W_VIDEO_PORT = 0x214b40;
constexpr uint32_t W_ITEM_TABLE = 0x214ce8;
constexpr uint32_t W_SEGMENT_MENU = 0x214bf8;
constexpr uint32_t W_SCRIPT_TABLE = 0x21530c;

constexpr uint32_t GA_SET_POINTS = 0x218f24;
constexpr uint32_t GA_FLAG_B = 0x21889c;  // event operation 75
constexpr uint32_t GA_SET_FLYER_RATE = 0x21913c;
constexpr uint32_t GA_SET_APPROACHER_RATE = 0x219180;
constexpr uint32_t GA_HIDE_TARGET1 = 0x21a72c;
constexpr uint32_t GA_HIDE_TARGET2 = 0x21a788;
constexpr uint32_t GA_SHOW_CEL = 0x205038;

constexpr uint32_t VIDEO_CLEAR = 3, VIDEO_TEXT = 6;
constexpr uint32_t PEN_SELECTED = 0x3c00, PEN_TEXT = 0x3def;
constexpr int32_t LINES_PER_PAGE = 25, SEGMENT_ENTRIES = 53, OPTION_ITEMS = 4;
constexpr uint32_t CCB_SKIP = 0x80000000;
constexpr uint32_t PIXC_SECOND_SOURCE = 3u << 22;

uint32_t reply_port_of(GuestContext* c, uint32_t msg, uint32_t ret)
{
    return ldr(call_at(c, GA_LOOKUP_ITEM, ret, msg) + 36);
}

// The text of line (1-based) of a page, or 0 when the line names no item or entry: line 0 (no
// line selected) and lines past the tables would index outside them.
uint32_t line_text(GuestContext* c, int32_t page, int32_t line, uint32_t ret)
{
    if (line < 1 || line > LINES_PER_PAGE)
        return 0;
    if (page == 0) {
        if (line > OPTION_ITEMS)
            return 0;
        uint32_t item = ldr(ldr(W_ITEM_TABLE) + 4 * uint32_t(line - 1));
        return call_at(c, item, ret, 0);
    }
    int32_t index = (page - 1) * LINES_PER_PAGE + line - 1;
    if (page < 1 || index >= SEGMENT_ENTRIES)
        return 0;
    return ldr(ldr(W_SEGMENT_MENU) + 8 * uint32_t(index));
}

// One text line (video command 6) with the ScreenTextLine on the stack.
void draw_line(GuestContext* c, uint32_t msg, uint32_t reply, uint32_t text, int32_t y, uint32_t bg,
               uint32_t text_err, uint32_t ret)
{
    uint32_t block = c->r[SP];
    wr32(block + 0, text);
    wr32(block + 4, 24);
    wr32(block + 8, uint32_t(y));
    wr32(block + 12, bg);
    wr32(block + 16, PEN_TEXT);
    game_command(c, ldr(ldr(W_VIDEO_PORT)), msg, reply, VIDEO_TEXT, block, 0x214b64, text_err, ret);
}

// The two characters of an on/off label: "ff" for on, "n " for off (after the label's "O").
void write_on_off(uint32_t at, bool on)
{
    wr8(at, on ? 'f' : 'n');
    wr8(at + 1, on ? 'f' : ' ');
}

}  // namespace

// Draws a page of the grid (r0 page, r1 selected line, r2 main's message): clears the screens
// (video 3), then one text line per item or entry of the page at y = 20 + 8 i, the selected line
// with the highlight background. Called by the menu loop when the grid opens or changes page.
void f_14a74(GuestContext* c)
{
    constexpr uint32_t entry = 0x214a74;
    int32_t page = int32_t(c->r[0]), line = int32_t(c->r[1]);
    uint32_t msg = c->r[2];
    game_enter(c, 0, entry, 20);
    uint32_t reply = reply_port_of(c, msg, entry + 0x30);
    game_command(c, ldr(ldr(W_VIDEO_PORT)), msg, reply, VIDEO_CLEAR, 0, 0x214b64, 0x214b44,
                 entry + 0x50);
    int32_t lines = 0;
    if (page == 0)
        lines = OPTION_ITEMS;
    else if (page >= 1 && (page - 1) * LINES_PER_PAGE < SEGMENT_ENTRIES)
        lines = SEGMENT_ENTRIES - (page - 1) * LINES_PER_PAGE;
    if (lines > LINES_PER_PAGE)
        lines = LINES_PER_PAGE;
    for (int32_t i = 0; i < lines; i++) {
        uint32_t text = line_text(c, page, i + 1, entry + 0x90);
        draw_line(c, msg, reply, text, 20 + 8 * i, i == line - 1 ? PEN_SELECTED : 0, 0x214bfc,
                  entry + 0xb0);
    }
    frame_leave(c, 0);
}

// Redraws two lines of a page (r0 page, r1 new line, r2 old line, r3 main's message): the new one
// highlighted, the old one plain. Line 0, the first opening's "no line", is not drawn. Called by
// the menu loop on Up and Down.
void f_14d0c(GuestContext* c)
{
    constexpr uint32_t entry = 0x214d0c;
    int32_t page = int32_t(c->r[0]), fresh = int32_t(c->r[1]), old = int32_t(c->r[2]);
    uint32_t msg = c->r[3];
    game_enter(c, 0, entry, 20);
    uint32_t reply = reply_port_of(c, msg, entry + 0x30);
    struct Line {
        int32_t line;
        uint32_t bg;
    };
    const Line lines[] = {{fresh, PEN_SELECTED}, {old, 0}};
    for (const Line& l : lines) {
        uint32_t text = line_text(c, page, l.line, entry + 0x50);
        if (text == 0)
            continue;
        draw_line(c, msg, reply, text, 8 * l.line + 12, l.bg, 0x214e58, entry + 0x70);
    }
    frame_leave(c, 0);
}

// Pause menu loop (r0 address of the pick word, r1 address of the picked byte, r2 main's
// message): starts a pad client and reads pad 1 waiting for each change until Start (with A, B
// and C also the restart request). With the debug controls, both shifts open the grid, whose
// shifts change page, Up and Down move the line and A acts on an option item or picks a segment
// (picked = 1, pick = segment - 1, the script pointed at it). On leaving: no pause, the client
// shut down, the pad reader to start a new one. Called by the control loop.
void f_14efc(GuestContext* c)
{
    constexpr uint32_t entry = 0x214efc;
    uint32_t pick = c->r[0], picked = c->r[1], msg = c->r[2];
    game_enter(c, reg_range(4, 6), entry);
    uint32_t g = ldr(W_GAMESTATE);
    reply_port_of(c, msg, entry + 0x30);
    int32_t r = int32_t(call_at(c, GA_PAD_START, entry + 0x40, 1, 0, 1));
    if (r < 0)
        game_report(c, 0x21503c, 0x214ff8, uint32_t(r), entry + 0x50);
    pad_filter_start();
    bool open = false;
    constexpr uint32_t ABC = PAD_A | PAD_B | PAD_C;
    for (;;) {
        uint32_t old = ldr(g + 40);
        r = int32_t(call_at(c, GA_PAD_READ, entry + 0x80, 1, 1, g + 40));
        if (r < 0) {
            // A failed read does not wait: reading on would spin without end, so the menu
            // closes and play resumes.
            game_report(c, 0x21503c, 0x215020, uint32_t(r), entry + 0x90);
            break;
        }
        uint32_t held = ldr(g + 40);
        uint32_t newly = pad_filter_newly(held, old);
        wr32(g + 44, newly);
        if (newly & PAD_START) {
            if ((held & ABC) == ABC)
                wr8(g + 488, 1);
            break;
        }
        if (open) {
            int32_t page = int32_t(ldr(g + 1952)), line = int32_t(ldr(g + 1956));
            if ((newly & PAD_LSHIFT) && page != 0) {
                page--;
                line = 1;
                wr32(g + 1952, uint32_t(page));
                wr32(g + 1956, 1);
                call_fn(c, f_14a74, entry + 0x150, page, line, msg);
            }
            if ((newly & PAD_RSHIFT) && page < 3) {
                page++;
                line = 1;
                wr32(g + 1952, uint32_t(page));
                wr32(g + 1956, 1);
                call_fn(c, f_14a74, entry + 0x170, page, line, msg);
            }
            if ((newly & PAD_UP) && line > 1) {
                line--;
                wr32(g + 1956, uint32_t(line));
                call_fn(c, f_14d0c, entry + 0x190, page, line, line + 1, msg);
            }
            int32_t last = page == 0 ? OPTION_ITEMS : SEGMENT_ENTRIES - LINES_PER_PAGE * (page - 1);
            if ((newly & PAD_DOWN) && line < LINES_PER_PAGE && line < last) {
                line++;
                wr32(g + 1956, uint32_t(line));
                call_fn(c, f_14d0c, entry + 0x1c0, page, line, line - 1, msg);
            }
            if (newly & PAD_A) {
                int32_t index = page == 0 ? line - 1 : (page - 1) * LINES_PER_PAGE + line - 1;
                // A with no line selected (line 0) or a stored cursor outside the tables does
                // nothing.
                bool valid = line >= 1 && page >= 0 &&
                             (page == 0 ? index < OPTION_ITEMS : index < SEGMENT_ENTRIES);
                if (valid && page == 0) {
                    uint32_t item = ldr(ldr(W_ITEM_TABLE) + 4 * uint32_t(index));
                    call_at(c, item, entry + 0x200, 1);
                    break;
                }
                if (valid) {
                    uint32_t segment = ldr(ldr(W_SEGMENT_MENU) + 8 * uint32_t(index) + 4);
                    uint32_t chosen = segment - 1;
                    wr8(picked, 1);
                    wr32(pick, chosen);
                    wr32(g + 64, chosen);
                    wr8(g + 68, 1);
                    uint32_t table = ldr(W_SCRIPT_TABLE);
                    wr32(g + 52, table + ldr(table + 4 * chosen));
                    wr32(g + 92, 0);
                    wr8(g + 88, 0);
                    call_at(c, GA_SET_FLYER_RATE, entry + 0x260, 0);
                    call_at(c, GA_SET_APPROACHER_RATE, entry + 0x268, 0);
                    call_at(c, GA_SET_POINTS, entry + 0x270, 30000);
                    call_at(c, GA_FLAG_B, entry + 0x278);
                    call_at(c, GA_HIDE_TARGET1, entry + 0x280);
                    call_at(c, GA_HIDE_TARGET2, entry + 0x284);
                    break;
                }
            }
        } else if (rd8(g + 516) && (held & PAD_LSHIFT) && (held & PAD_RSHIFT)) {
            open = true;
            call_fn(c, f_14a74, entry + 0x2c0, ldr(g + 1952), ldr(g + 1956), msg);
        }
    }
    wr8(g + 480, 0);
    r = int32_t(call_at(c, GA_PAD_STOP, entry + 0x300));
    if (r < 0)
        game_report(c, 0x21503c, 0x2153e0, uint32_t(r), entry + 0x310);
    wr32(g + 520, 0);
    frame_leave(c, reg_range(4, 6));
}

// Option item: a byte flag of the game (behind the word at 0x215454). Mode 0 (r0) writes the
// on/off characters into its label and returns the label; any other mode toggles the flag and
// returns 0. Called through the option-item table.
void f_15410(GuestContext* c)
{
    uint32_t flag = ldr(0x215454);
    if (c->r[0] == 0) {
        write_on_off(ldr(0x215450), rd8(flag) != 0);
        c->r[0] = ldr(0x215470);
        return;
    }
    wr8(flag, rd8(flag) == 0);
    c->r[0] = 0;
}

// Option item: the overlay. Mode 0 labels it from the overlay query; otherwise it turns a shown
// overlay off and a hidden one on. Called through the option-item table.
void f_154c0(GuestContext* c)
{
    constexpr uint32_t entry = 0x2154c0;
    uint32_t mode = c->r[0];
    game_enter(c, 0, entry);
    uint32_t shown = call_fn(c, f_1c1ac, entry + 0x20);
    if (mode == 0) {
        write_on_off(ldr(0x215504), shown != 0);
        c->r[0] = ldr(0x215520);
    } else {
        call_fn(c, shown ? f_1c2b4 : f_1c1fc, entry + 0x40);
        c->r[0] = 0;
    }
    frame_leave(c, 0);
}

// Option item: the target markers. Mode 0 labels it from the marker query; otherwise it flips
// the setting. Called through the option-item table.
void f_15564(GuestContext* c)
{
    constexpr uint32_t entry = 0x215564;
    uint32_t mode = c->r[0];
    game_enter(c, 0, entry);
    uint32_t on = call_fn(c, f_1c368, entry + 0x20);
    if (mode == 0) {
        write_on_off(ldr(0x2155a8), on != 0);
        c->r[0] = ldr(0x2155c4);
    } else {
        call_fn(c, f_1c39c, entry + 0x40, on == 0 ? 1 : 0);
        c->r[0] = 0;
    }
    frame_leave(c, 0);
}

// Option item: the forced hit G+500. Mode 0 copies the text of the current value (1, 2, 0, or
// any other) into the label buffer and returns the label; otherwise it steps 1 -> 2 -> 0 -> -1
// and anything else to 1. Called through the option-item table.
void f_1560c(GuestContext* c)
{
    constexpr uint32_t entry = 0x21560c;
    uint32_t mode = c->r[0];
    game_enter(c, 0, entry);
    uint32_t g = ldr(W_GAMESTATE);
    int32_t v = int32_t(ldr(g + 500));
    if (mode == 0) {
        uint32_t text = v == 1 ? ldr(0x215644) : v == 2 ? ldr(0x215660) : v == 0 ? ldr(0x21567c)
                                                                               : ldr(0x215698);
        call_at(c, GA_STRCPY, entry + 0x9c, ldr(0x21569c), text);
        c->r[0] = ldr(0x2156a0);
    } else {
        wr32(g + 500, uint32_t(v == 1 ? 2 : v == 2 ? 0 : v == 0 ? -1 : 1));
        c->r[0] = 0;
    }
    frame_leave(c, 0);
}

// Overlay query: 1 when the overlay cel (StartupRecord +992) is shown (its skip bit clear),
// else 0. Called by the overlay item and the HUD.
void f_1c1ac(GuestContext* c)
{
    uint32_t sr = ldr(W_STARTUP);
    c->r[0] = (ldr(ldr(sr + 992)) & CCB_SKIP) ? 0 : 1;
}

namespace {

// Sets or clears the skip bit of the overlay cel and of the three frame cels, leaving a cel that
// failed to load (address 0) alone, and copies the overlay PIXC word to the cel at +956.
void overlay_apply(uint32_t sr, bool shown, uint32_t pixc)
{
    uint32_t cels[4] = {ldr(sr + 992), 0, 0, 0};
    uint32_t block = ldr(sr + 1172);
    if (block != 0)
        for (uint32_t k = 0; k < 3; k++)
            cels[k + 1] = block + 68 * k;
    for (uint32_t cel : cels) {
        if (cel == 0)
            continue;
        uint32_t flags = ldr(cel);
        wr32(cel, shown ? flags & ~CCB_SKIP : flags | CCB_SKIP);
    }
    wr32(sr + 1192, pixc);
    uint32_t target = ldr(sr + 956);
    if (target != 0)
        wr32(target + 48, pixc);
}

}  // namespace

// Overlay on: shows the overlay and frame cels and sets the PIXC second-source field (bits
// 23..22) of StartupRecord +1192 to 2. Called by the overlay item and the HUD set-up.
void f_1c1fc(GuestContext* c)
{
    (void)c;
    uint32_t sr = ldr(W_STARTUP);
    overlay_apply(sr, true, (ldr(sr + 1192) & ~PIXC_SECOND_SOURCE) | (2u << 22));
}

// Overlay off: hides the overlay and frame cels and clears bits 23..22 of +1192. Called by the
// overlay item and the HUD set-up.
void f_1c2b4(GuestContext* c)
{
    (void)c;
    uint32_t sr = ldr(W_STARTUP);
    overlay_apply(sr, false, ldr(sr + 1192) & ~PIXC_SECOND_SOURCE);
}

// Target-marker query: the byte StartupRecord +16. Called by the marker item and the targets.
void f_1c368(GuestContext* c)
{
    c->r[0] = rd8(ldr(W_STARTUP) + 16);
}

// Target-marker setting (r0): stores the byte; turned off, it hides both marker cels. Called by
// the marker item and the HUD set-up.
void f_1c39c(GuestContext* c)
{
    constexpr uint32_t entry = 0x21c39c;
    uint32_t v = c->r[0];
    game_enter(c, 0, entry);
    uint32_t sr = ldr(W_STARTUP);
    wr8(sr + 16, v);
    if ((v & 0xff) == 0) {
        call_at(c, GA_SHOW_CEL, entry + 0x30, ldr(sr + 1180), 0);
        call_at(c, GA_SHOW_CEL, entry + 0x3c, ldr(sr + 1184), 0);
    }
    frame_leave(c, 0);
}
