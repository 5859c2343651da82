// The display side of the support library: the creation of the display's screens, a CCB copier,
// the call stubs of the graphics folio, the IO requests of the VBL timer and the video-memory
// copier, the page-wise fill and copy of frame buffers and the VBL wait. The stubs jump to the
// folio vector below the graphics base that the graphics opener keeps; the requests are built on
// the caller's stack and started with SendIO.
#include "guest/lib/lib.h"

// Words of the game image. Two words lead to the graphics base: the first group of stubs reads
// the word after the graphics item variable named by 0x21e510, the other code the base variable
// named by 0x21e6dc (both name the same variable).
constexpr uint32_t GRAPHICS_VARS = 0x21e510;     // word: address of the graphics item, then base
constexpr uint32_t GRAPHICS_BASE_VAR = 0x21e6dc;  // word: address of the graphics base variable
constexpr uint32_t SCREEN_TAG_TEMPLATE = 0x21e140;  // word: address of the three tag pairs
constexpr uint32_t DISPLAY_NO_GRAPHICS = 0x21e144;  // texts of the display creation's reports
constexpr uint32_t DISPLAY_REPORT = 0x21e160;       // their kprintf format
constexpr uint32_t DISPLAY_NO_SCREENS = 0x21e1b4;
constexpr uint32_t DISPLAY_NO_SCREEN_ITEM = 0x21e214;
constexpr uint32_t TIMER_NAME = 0x21e5bc;
constexpr uint32_t SPORT_NAME = 0x21e664;

// Graphics folio vectors.
constexpr uint32_t V_MAP_CEL = 1;
constexpr uint32_t V_CREATE_SCREEN_GROUP = 12;
constexpr uint32_t V_ENABLE_VAVG = 16;
constexpr uint32_t V_ENABLE_HAVG = 18;
constexpr uint32_t V_SET_SCREEN_COLORS = 22;
constexpr uint32_t V_SET_FG_PEN = 24;
constexpr uint32_t V_SET_BG_PEN = 25;
constexpr uint32_t V_ADD_SCREEN_GROUP = 26;
constexpr uint32_t V_MOVE_TO = 30;
constexpr uint32_t V_DRAW_TEXT8 = 37;
constexpr uint32_t V_DISPLAY_SCREEN = 40;
constexpr uint32_t V_DRAW_CELS = 43;

// Graphics folio fields: the address whose memory bank the screens take, the page size.
constexpr uint32_t GFX_BANK_ADDRESS = 120;
constexpr uint32_t GFX_PAGE_SIZE = 128;
// Screen and Bitmap fields.
constexpr uint32_t SCREEN_FIRST_BITMAP = 120;
constexpr uint32_t BITMAP_ITEM = 24;
constexpr uint32_t BITMAP_WIDTH = 40;
constexpr uint32_t BITMAP_HEIGHT = 44;

// ScreenGroupInfo, the caller's record of the display: the count, a word the creation resets,
// the size of one frame buffer in pages and bytes, then three arrays of six words: the screen
// items, the items of their first bitmaps and those bitmaps' addresses.
constexpr uint32_t SGI_COUNT = 0;
constexpr uint32_t SGI_RESET = 4;
constexpr uint32_t SGI_PAGES = 8;
constexpr uint32_t SGI_BYTES = 12;
constexpr uint32_t SGI_SCREENS = 16;
constexpr uint32_t SGI_BITMAP_ITEMS = 40;
constexpr uint32_t SGI_BITMAPS = 64;
constexpr int32_t SGI_MAX_SCREENS = 6;

constexpr uint32_t MEMORY_BANK_MASK = 0x70000000;
constexpr uint32_t CCB_SIZE = 68;
constexpr uint32_t CCB_MEMORY_TYPE = 0x40000;

// The IOInfo block on the stack and the commands of the timer and the video-memory copier.
constexpr uint32_t IOINFO_SIZE = 32;
constexpr uint32_t CMD_VBL_DELAY = 3;
constexpr uint32_t CMD_PAGE_COPY = 5;
constexpr uint32_t CMD_PAGE_FILL = 6;

constexpr uint32_t TAG_IO_DEVICE = 11;

static uint32_t graphics_base()
{
    return ldr(ldr(GRAPHICS_BASE_VAR));
}

// The stubs: r12 = the graphics base, then a jump to vector index with the caller's registers.
static void graphics_stub_a(GuestContext* c, uint32_t index)
{
    c->r[IP] = ldr(ldr(GRAPHICS_VARS) + 4);
    rt_jump(c, ldr(c->r[IP] - 4 * index));
}

static void graphics_stub_b(GuestContext* c, uint32_t index)
{
    c->r[IP] = ldr(ldr(GRAPHICS_BASE_VAR));
    rt_jump(c, ldr(c->r[IP] - 4 * index));
}

// kprintf of the display creation's report format with one of its texts.
static void display_report(GuestContext* c, uint32_t text)
{
    c->r[0] = DISPLAY_REPORT;
    c->r[1] = text;
    rt_swi(c, SWI_KPRINTF);
}

// Creates the display: r0 the caller's ScreenGroupInfo, r1 the screen count. Opens the graphics
// folio, makes a screen group of that many screens in the memory bank of the folio's screen
// address, keeps each screen's item, first bitmap item and bitmap address in the record and
// enables its averaging; then the size of one frame buffer in pages and bytes. r0 = 1, or 0
// after a kprintf report. Called by the video player's start-up.
void f_1e0c8(GuestContext* c)
{
    constexpr uint32_t saved = reg_range(4, 7);
    lib_enter(c, saved, 0x21e0c8, 24);
    c->r[4] = c->r[0];
    c->r[5] = c->r[1];
    wr32(c->r[4] + SGI_COUNT, c->r[5]);
    uint32_t tags = c->r[SP];
    uint32_t tmpl = ldr(SCREEN_TAG_TEMPLATE);
    for (uint32_t i = 0; i < 24; i += 4)
        wr32(tags + i, ldr(tmpl + i));
    wr32(tags + 12, c->r[5]);
    bl(c, f_1ea6c, 0x21e0f4);
    if (c->r[0] != 0) {
        display_report(c, DISPLAY_NO_GRAPHICS);
        c->r[0] = 0;
        frame_leave(c, saved);
        return;
    }
    c->r[0] = ldr(graphics_base() + GFX_BANK_ADDRESS);
    bl_ind(c, LIB_MEMORY_BANK, 0x21e104);
    wr32(tags + 4, c->r[0] & MEMORY_BANK_MASK);
    // The record holds six screens: a larger count would write past it, and none would report a
    // display without a screen.
    if (int32_t(c->r[5]) < 1 || int32_t(c->r[5]) > SGI_MAX_SCREENS) {
        display_report(c, DISPLAY_NO_SCREENS);
        c->r[0] = 0;
        frame_leave(c, saved);
        return;
    }
    c->r[0] = c->r[4] + SGI_SCREENS;
    c->r[1] = tags;
    bl(c, f_1e550, 0x21e114);
    if (int32_t(c->r[0]) < 0) {
        display_report(c, DISPLAY_NO_SCREENS);
        c->r[0] = 0;
        frame_leave(c, saved);
        return;
    }
    c->r[1] = 0;
    bl(c, f_1e6d0, 0x21e11c);
    for (c->r[6] = 0; int32_t(c->r[6]) < int32_t(c->r[5]); c->r[6]++) {
        uint32_t n4 = 4 * c->r[6];
        c->r[0] = ldr(c->r[4] + SGI_SCREENS + n4);
        bl_ind(c, LIB_LOOKUP_ITEM, 0x21e124);
        if (c->r[0] == 0) {
            display_report(c, DISPLAY_NO_SCREEN_ITEM);
            c->r[0] = 0;
            frame_leave(c, saved);
            return;
        }
        c->r[7] = ldr(c->r[0] + SCREEN_FIRST_BITMAP);
        wr32(c->r[4] + SGI_BITMAP_ITEMS + n4, ldr(c->r[7] + BITMAP_ITEM));
        wr32(c->r[4] + SGI_BITMAPS + n4, c->r[7]);
        c->r[0] = ldr(c->r[4] + SGI_SCREENS + n4);
        bl(c, f_1e734, 0x21e12c);
        c->r[0] = ldr(c->r[4] + SGI_SCREENS + n4);
        bl(c, f_1e740, 0x21e134);
    }
    c->r[7] = ldr(c->r[4] + SGI_BITMAPS);
    uint32_t bytes = ldr(c->r[7] + BITMAP_WIDTH) * 2 * ldr(c->r[7] + BITMAP_HEIGHT);
    c->r[6] = ldr(graphics_base() + GFX_PAGE_SIZE);
    c->r[0] = c->r[6];
    c->r[1] = bytes + c->r[6] - 1;
    bl(c, f_46c, 0x21e13c);
    wr32(c->r[4] + SGI_PAGES, c->r[0]);
    wr32(c->r[4] + SGI_BYTES, c->r[0] * c->r[6]);
    wr32(c->r[4] + SGI_RESET, 0);
    c->r[0] = 1;
    frame_leave(c, saved);
}

// Copies the 68-byte CCB at r0 into a new block from the current task's memory lists; r0 = the
// copy, or 0 when no memory was given (nothing is copied then). Called by the HUD set-up.
void f_1e2f4(GuestContext* c)
{
    constexpr uint32_t saved = regs(4, 5);
    lib_enter(c, saved, 0x21e2f4);
    c->r[4] = c->r[0];
    c->r[0] = lib_mem_lists();
    c->r[1] = CCB_SIZE;
    c->r[2] = CCB_MEMORY_TYPE;
    bl_ind(c, LIB_ALLOC_MEM, 0x21e320);
    c->r[5] = c->r[0];
    if (c->r[5] != 0) {
        c->r[1] = c->r[4];
        c->r[2] = CCB_SIZE;
        bl_ind(c, LIB_MEMCPY, 0x21e334);
    }
    c->r[0] = c->r[5];
    frame_leave(c, saved);
}

// MapCel(CCB, corner points) through graphics vector 1. Called by the overlays and the target
// markers.
void f_1e538(GuestContext* c)
{
    graphics_stub_a(c, V_MAP_CEL);
}

// CreateScreenGroup(item array, tags) through graphics vector 12: the group item. Called by the
// display creation.
void f_1e550(GuestContext* c)
{
    graphics_stub_a(c, V_CREATE_SCREEN_GROUP);
}

// MoveTo(GrafCon, x, y) through graphics vector 30. Called by the video player's text drawing.
void f_1e55c(GuestContext* c)
{
    graphics_stub_a(c, V_MOVE_TO);
}

// SetBGPen(GrafCon, colour) through graphics vector 25. Called by the video player's text
// drawing.
void f_1e568(GuestContext* c)
{
    graphics_stub_a(c, V_SET_BG_PEN);
}

// SetFGPen(GrafCon, colour) through graphics vector 24. Called by the video player's text
// drawing.
void f_1e574(GuestContext* c)
{
    graphics_stub_a(c, V_SET_FG_PEN);
}

// The IO request of a device named by a string of the image: find the device, open it unless
// the kernel says the current task has it open, and create a request for it without a reply
// port. find_ret and opened_ret are the return addresses of the find and of the ItemOpened call.
static void device_request(GuestContext* c, uint32_t entry, uint32_t name, uint32_t find_ret,
                           uint32_t opened_ret)
{
    constexpr uint32_t saved = regs(4);
    lib_enter(c, saved, entry, 16);
    c->r[0] = TYPE_DEVICE;
    c->r[1] = name;
    bl_ind(c, LIB_FIND_ITEM, find_ret);
    if (int32_t(c->r[0]) < 0) {
        frame_leave(c, saved);
        return;
    }
    c->r[4] = c->r[0];
    c->r[0] = ldr(lib_current_task() + TASK_ITEM);
    c->r[1] = c->r[4];
    bl_ind(c, LIB_ITEM_OPENED, opened_ret);
    if (c->r[0] != 0) {
        c->r[0] = c->r[4];
        c->r[1] = 0;
        rt_swi(c, SWI_OPEN_ITEM);
        if (int32_t(c->r[0]) < 0) {
            frame_leave(c, saved);
            return;
        }
    }
    uint32_t tags = c->r[SP];
    lib_tag(tags, TAG_IO_DEVICE, c->r[4]);
    lib_tag(tags + 8, 0, 0);
    c->r[0] = TYPE_IOREQ;
    c->r[1] = tags;
    c->r[2] = 0;
    rt_swi(c, SWI_CREATE_SIZED_ITEM);
    frame_leave(c, saved);
}

// An IO request for the VBL timer: r0 = the request item or a negative error. Its completion
// signals the creating thread. Called by the video player and the sound player.
void f_1e580(GuestContext* c)
{
    device_request(c, 0x21e580, TIMER_NAME, 0x21e5a0, 0x21e5d8);
}

// An IO request for the video-memory copier: r0 = the request item or a negative error. Called
// by the video player.
void f_1e628(GuestContext* c)
{
    device_request(c, 0x21e628, SPORT_NAME, 0x21e648, 0x21e680);
}

// kAddScreenGroup(group, tags) through graphics vector 26. Called by the display creation.
void f_1e6d0(GuestContext* c)
{
    graphics_stub_b(c, V_ADD_SCREEN_GROUP);
}

// kDisplayScreen(screen, 0) through graphics vector 40. Called by the video play loop.
void f_1e6f8(GuestContext* c)
{
    graphics_stub_b(c, V_DISPLAY_SCREEN);
}

// kDrawText8(GrafCon, bitmap, text) through graphics vector 37. Called by the video player's
// text drawing.
void f_1e71c(GuestContext* c)
{
    graphics_stub_b(c, V_DRAW_TEXT8);
}

// kEnableHAVG(screen) through graphics vector 18. Called by the display creation and the video
// player.
void f_1e734(GuestContext* c)
{
    graphics_stub_b(c, V_ENABLE_HAVG);
}

// kEnableVAVG(screen) through graphics vector 16. Called by the display creation and the video
// player.
void f_1e740(GuestContext* c)
{
    graphics_stub_b(c, V_ENABLE_VAVG);
}

// kSetScreenColors(screen, entries, count) through graphics vector 22. Called by the video
// player's fades.
void f_1e7dc(GuestContext* c)
{
    graphics_stub_b(c, V_SET_SCREEN_COLORS);
}

// kDrawCels(bitmap item, first CCB) through graphics vector 43. Called by the video play loop
// and the overlays.
void f_1e800(GuestContext* c)
{
    graphics_stub_b(c, V_DRAW_CELS);
}

// The waiting forms: start the request with the starting form, passing the fifth argument (the
// caller's stack word) on in an outgoing slot of their own; a negative start is the result,
// otherwise the library's wait for the request.
static void start_and_wait(GuestContext* c, uint32_t entry, GuestFn start, uint32_t start_ret,
                           uint32_t wait_ret, bool fifth)
{
    constexpr uint32_t saved = regs(4);
    lib_enter(c, saved, entry, fifth ? 4 : 0);
    c->r[4] = c->r[0];
    if (fifth)
        wr32(c->r[SP], ldr(c->r[FP] + 4));
    bl(c, start, start_ret);
    if (int32_t(c->r[0]) < 0) {
        frame_leave(c, saved);
        return;
    }
    c->r[0] = c->r[4];
    bl_ind(c, LIB_WAIT_IO, wait_ret);
    frame_leave(c, saved);
}

// Builds a zeroed IOInfo below the frame and returns its address; the caller fills it in and
// sends it.
static uint32_t ioinfo_on_stack(GuestContext* c, uint32_t entry)
{
    lib_enter(c, 0, entry, IOINFO_SIZE);
    for (uint32_t i = 0; i < IOINFO_SIZE; i += 4)
        wr32(c->r[SP] + i, 0);
    return c->r[SP];
}

static void send_ioinfo(GuestContext* c, uint32_t info)
{
    c->r[1] = info;
    rt_swi(c, SWI_SEND_IO);
    frame_leave(c, 0);
}

// Fills video-memory pages and waits: r0 the SPORT request, r1 destination, r2 value, r3 pages,
// the write mask on the stack. The result is a negative start or the wait's. Called by the video
// player to clear its frame buffers.
void f_1e824(GuestContext* c)
{
    start_and_wait(c, 0x21e824, f_1e86c, 0x21e850, 0x21e864, true);
}

// Starts a fill of video-memory pages: from the start of the page holding the destination, pages
// pages of the folio's page size get the value in every word (the mask goes into the command
// options, the copier ignores it). r0 = SendIO's result. Called by the waiting form.
void f_1e86c(GuestContext* c)
{
    uint32_t mask = ldr(c->r[SP]);
    uint32_t info = ioinfo_on_stack(c, 0x21e86c);
    uint32_t page = ldr(graphics_base() + GFX_PAGE_SIZE);
    uint32_t dest = c->r[1] & (0u - page);
    wr8(info + IOI_COMMAND, CMD_PAGE_FILL);
    wr32(info + IOI_OPTIONS, mask);
    wr32(info + IOI_OFFSET, c->r[2]);
    wr32(info + IOI_SEND, dest);
    wr32(info + IOI_RECV, dest);
    wr32(info + IOI_RECV_LEN, c->r[3] * page);
    send_ioinfo(c, info);
}

// Copies video-memory pages and waits: r0 the SPORT request, r1 destination, r2 source, r3
// pages, the mask on the stack. Called by the video player and its play loop.
void f_1e8f4(GuestContext* c)
{
    start_and_wait(c, 0x21e8f4, f_1e93c, 0x21e920, 0x21e934, true);
}

// Starts a copy of video-memory pages: both addresses go down to the start of their page, pages
// pages of the folio's page size are copied; the mask goes into the offset, which a copy does
// not use. r0 = SendIO's result. Called by the waiting form.
void f_1e93c(GuestContext* c)
{
    uint32_t mask = ldr(c->r[SP]);
    uint32_t info = ioinfo_on_stack(c, 0x21e93c);
    uint32_t page = ldr(graphics_base() + GFX_PAGE_SIZE);
    uint32_t length = c->r[3] * page;
    wr8(info + IOI_COMMAND, CMD_PAGE_COPY);
    wr32(info + IOI_OFFSET, mask);
    wr32(info + IOI_RECV, c->r[1] & (0u - page));
    wr32(info + IOI_RECV_LEN, length);
    wr32(info + IOI_SEND, c->r[2] & (0u - page));
    wr32(info + IOI_SEND_LEN, length);
    send_ioinfo(c, info);
}

// Waits r1 vertical blanks with the timer request in r0; the result is a negative start or the
// wait's. Called by the video play loop and the sound player.
void f_1e9e4(GuestContext* c)
{
    start_and_wait(c, 0x21e9e4, f_1ea14, 0x21ea04, 0x21ea0c, false);
}

// Starts a wait of r1 vertical blanks with the timer request in r0 (unit 0, no buffers: the timer
// counts the offset in fields). r0 = SendIO's result. Called by the waiting form.
void f_1ea14(GuestContext* c)
{
    uint32_t info = ioinfo_on_stack(c, 0x21ea14);
    wr8(info + IOI_COMMAND, CMD_VBL_DELAY);
    wr32(info + IOI_OFFSET, c->r[1]);
    send_ioinfo(c, info);
}
