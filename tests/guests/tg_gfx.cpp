// A guest that shows a known frame: it makes the default screen group through the graphics
// folio, writes the frame's pixels into the screen's bitmap, draws its crosshair cel (which the
// cel engine captures as the sprite), shows the screen and then stays for TG_HOLD_MS
// milliseconds (default 30000) before it returns. A program that did not start the graphics
// folio ends the run with 77.
#include <cstdio>
#include <cstdlib>

#include "guest/guest.h"
#include "platform/os.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/guests/test_guest.h"
#include "tests/support/known_frame.h"

// Graphics folio vectors by index.
constexpr uint32_t GFX_BASE = 0x105400;
constexpr int V_CREATE_SCREEN_GROUP = 12, V_DISPLAY_SCREEN = 40, V_DRAW_CELS = 43;

// Guest data of this guest.
constexpr uint32_t ITEMS = 0x3f00000, XHAIR_VAR = 0x3f00010, XHAIR_CCB = 0x3f00100,
                   XHAIR_DATA = 0x3f01000;

static void os_vector(GuestContext* c, int index)
{
    bl_ind(c, rd32(GFX_BASE - 4 * uint32_t(index)), 0x200104);
}

static void put_pixel(uint32_t buf, int width, int x, int y, uint32_t colour)
{
    wr16(buf + uint32_t(y >> 1) * uint32_t(width) * 4 + uint32_t(x) * 4 + uint32_t(y & 1) * 2,
         colour);
}

// The exit code of a run whose program did not start the graphics folio: the checks count it as
// skipped, not as failed.
constexpr int NOT_STARTED = 77;

static void entry(GuestContext* c)
{
    if (!folio_base(1)) {
        fprintf(stderr, "tg_gfx: the program did not start the graphics folio\n");
        rt_exit(NOT_STARTED);
    }
    c->r[0] = ITEMS;
    c->r[1] = 0;
    os_vector(c, V_CREATE_SCREEN_GROUP);
    int screen = int(rd32(ITEMS));
    uint32_t bm = rd32(item_ptr(screen) + 120);
    uint32_t buf = rd32(bm + 36);
    int bitmap = int(rd32(bm + 24));
    for (int y = 0; y < KNOWN_H; y++)
        for (int x = 0; x < KNOWN_W; x++)
            put_pixel(buf, KNOWN_W, x, y, known_frame_pixel(x, y));

    // The crosshair: a 64 x 64 cel of 16-bit uncoded pixels, named by the word the cel engine
    // looks for.
    for (int j = 0; j < 64; j++)
        for (int i = 0; i < 64; i++)
            wr16(XHAIR_DATA + uint32_t(j * 128 + i * 2), known_sprite_pixel(i, j));
    const uint32_t ccb[17] = {
        0x20000000 | 0x10000000 | 0x08000000 | 0x04000000 | 0x02000000 | 0x01000000 |
            0x00400000 | 0x00200000 | 0x00040000 | 0x00020000 | 0x40000000,
        0, XHAIR_DATA, 0, uint32_t(KNOWN_XHAIR_X) << 16, uint32_t(KNOWN_XHAIR_Y) << 16,
        1u << 20, 0, 0, 1u << 16, 0, 0, 0x1f001f00, 63u << 6 | 0x10 | 6, (128u / 4 - 2) << 16 | 63,
        64, 64,
    };
    for (uint32_t w = 0; w < 17; w++)
        wr32(XHAIR_CCB + 4 * w, ccb[w]);
    wr32(0x217c98, XHAIR_VAR);
    wr32(XHAIR_VAR, XHAIR_CCB);
    c->r[0] = uint32_t(bitmap);
    c->r[1] = XHAIR_CCB;
    os_vector(c, V_DRAW_CELS);

    c->r[0] = uint32_t(screen);
    os_vector(c, V_DISPLAY_SCREEN);

    const char* hold = getenv("TG_HOLD_MS");
    os_sleep_ms(hold ? atoi(hold) : 30000);
}

static const FuncTabRow rows[] = {
    {0x200100, entry},
};

extern const TestGuest tg_gfx = {"gfx", rows, 1};
