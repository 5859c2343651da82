// The window thread: it shows the last published frame snapshot in the window with a 4:3
// letterbox and the game's crosshair over it, redrawing only when something visible changed,
// handles the window's keys, and in headless runs writes periodic BMP frame dumps instead.
// The placement of the picture is published for the input poll's mapping of the cursor.
#include "devices/hle_video.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/hle_gfx.h"
#include "devices/hle_input.h"
#include "platform/os.h"
#include "platform/plat_window.h"
#include "runtime/hle_boot.h"
#include "runtime/rt_core.h"

// State.

constexpr const char* WINDOW_TITLE = "Quillvane (3DO native port)";
constexpr int CLIENT_W = 960, CLIENT_H = 720;
constexpr int DUMP_PERIOD_MS = 1000;

// The converted picture: a snapshot holds at most 640 x 480 pixels.
constexpr int PIX_MAX = 640 * 480;
static uint32_t g_pix[PIX_MAX];

// The picture's placement in the client area and the snapshot's size in game pixels, written by
// the window thread on every pass and read by the input poll.
static std::atomic<int> g_vx, g_vy, g_vw, g_vh;
static std::atomic<int> g_gw{320}, g_gh{240};
static std::atomic<bool> g_focused;

// The snapshot last converted into g_pix, with its crosshair.
struct Shown {
    uint32_t count;  // publish count, 0 before the first
    int width, height;
    bool xhair;
    uint16_t sprite[XHAIR_SIZE * XHAIR_SIZE];
    int xhair_x, xhair_y;
};
static Shown g_shown;

// Helpers.

static bool box_contains(VideoBox b, int x, int y)
{
    return b.w > 0 && b.h > 0 && x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
}

// Truncation towards zero of a client coordinate, kept in a range an int holds.
static int trunc_px(double v)
{
    if (v < -1e9)
        return -1000000000;
    if (v > 1e9)
        return 1000000000;
    return int(v);
}

static double clamp(double v, double lo, double hi)
{
    if (v > hi)
        v = hi;
    if (v < lo)
        v = lo;  // the lower bound wins when the bounds cross
    return v;
}

static void put_le16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

static void put_le32(uint8_t* p, uint32_t v)
{
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}

// Converts the latest snapshot into g_pix when it is not the one shown already; false when
// nothing has been published yet.
static bool take_snapshot()
{
    uint32_t count = gfx_snap_count();
    if (count == 0)
        return false;
    if (count == g_shown.count)
        return true;
    GfxSnap s;
    if (!gfx_snap_hold(&s))
        return false;
    video_convert(s.pixels, s.width, s.height, g_pix);
    g_shown.count = s.count;
    g_shown.width = s.width;
    g_shown.height = s.height;
    g_shown.xhair = s.xhair;
    if (s.xhair) {
        memcpy(g_shown.sprite, s.sprite, sizeof g_shown.sprite);
        g_shown.xhair_x = s.xhair_x;
        g_shown.xhair_y = s.xhair_y;
    }
    gfx_snap_release();
    return true;
}

// Whether the drawn crosshair follows the cursor instead of staying where the game drew it:
// only while the game still aims where the cursor last put it, so that once the keyboard moves
// the crosshair the sprite shows where the shots go.
static bool xhair_follows_cursor(const PlatInput& in, VideoBox box)
{
    return in.focused && in.cursor_in_client && box_contains(box, in.cursor_x, in.cursor_y) &&
           input_cursor_aims();
}

// Headless: a dump of the latest snapshot every period into the folder, numbered from 0 and
// wrapping at 1000. A dump that cannot be written is skipped and still counted.
static void dump_loop(const char* folder, int period_ms)
{
    for (unsigned counter = 0;; counter++) {
        do {
            os_sleep_ms(period_ms);
        } while (!take_snapshot());
        // The dump draws the sprite into the picture itself, so the next pass converts again.
        int w = g_shown.width, h = g_shown.height;
        if (g_shown.xhair)
            video_sprite_frame(g_pix, w, h, g_shown.sprite, g_shown.xhair_x, g_shown.xhair_y);
        g_shown.count = 0;
        char path[4096];
        video_dump_path(path, sizeof path, folder, counter);
        if (!video_write_bmp(path, g_pix, w, h))
            fprintf(stderr, "[video] cannot write %s\n", path);
    }
}

// The windowed loop: pace on the display, handle the window's requests, and redraw the back
// buffer only when the snapshot, the crosshair position or the client size changed.
static void window_loop()
{
    char why[256] = "";
    if (!plat_window_open(WINDOW_TITLE, CLIENT_W, CLIENT_H, why, int(sizeof why))) {
        fprintf(stderr, "cannot open the window: %s\n", why);
        rt_exit(1);
    }
    std::vector<uint32_t> back;
    bool drawn = false, cursor_hidden = false;
    uint32_t drawn_count = 0;
    int drawn_px = 0, drawn_py = 0, drawn_cw = 0, drawn_ch = 0;
    for (;;) {
        plat_window_wait();
        int requests = plat_window_pump();
        if (requests & PREQ_QUIT)
            rt_exit(0);
        if (requests & PREQ_FULLSCREEN)
            plat_window_toggle_full();
        PlatInput in;
        plat_input_read(&in);
        g_focused.store(in.focused, std::memory_order_relaxed);
        if (!take_snapshot())
            continue;
        int cw, ch;
        plat_window_client_size(&cw, &ch);
        if (cw <= 0 || ch <= 0)
            continue;
        int w = g_shown.width, h = g_shown.height;
        VideoBox box = video_letterbox(cw, ch);
        video_set_placement(box, w, h);

        bool hide = plat_window_is_full() ||
                    (in.cursor_in_client && box_contains(box, in.cursor_x, in.cursor_y));
        if (hide != cursor_hidden) {
            plat_window_hide_cursor(hide);
            cursor_hidden = hide;
        }

        double px = -99999, py = -99999;
        if (g_shown.xhair) {
            if (xhair_follows_cursor(in, box))
                video_xhair_clamp(box, w, h, in.cursor_x, in.cursor_y, &px, &py);
            else
                video_xhair_at(box, w, h, g_shown.xhair_x, g_shown.xhair_y, &px, &py);
        }
        if (drawn && g_shown.count == drawn_count && trunc_px(px) == drawn_px &&
            trunc_px(py) == drawn_py && cw == drawn_cw && ch == drawn_ch)
            continue;

        back.resize(size_t(cw) * size_t(ch));
        video_stretch(g_pix, w, h, back.data(), cw, ch, box);
        if (g_shown.xhair)
            video_sprite_scaled(back.data(), cw, box, w, px, py, g_shown.sprite);
        plat_window_show(back.data(), cw, ch);
        drawn = true;
        drawn_count = g_shown.count;
        drawn_px = trunc_px(px);
        drawn_py = trunc_px(py);
        drawn_cw = cw;
        drawn_ch = ch;
    }
}

static void vthread(void*)
{
    if (!rt_headless()) {
        window_loop();
        return;
    }
    // A period that is not a positive number keeps the default: 0 would write without a pause.
    int period = DUMP_PERIOD_MS;
    if (const char* ms = getenv("QV_DUMPMS")) {
        int v = atoi(ms);
        if (v > 0)
            period = v;
    }
    dump_loop(getenv("QV_DUMP"), period);
}

// Presentation steps.

VideoBox video_letterbox(int cw, int ch)
{
    int dw = ch * 4 / 3, dh = ch;
    if (cw < dw) {
        dw = cw;
        dh = cw * 3 / 4;
    }
    return VideoBox{(cw - dw) / 2, (ch - dh) / 2, dw, dh};
}

void video_set_placement(VideoBox box, int game_w, int game_h)
{
    g_vx.store(box.x, std::memory_order_relaxed);
    g_vy.store(box.y, std::memory_order_relaxed);
    g_vw.store(box.w, std::memory_order_relaxed);
    g_vh.store(box.h, std::memory_order_relaxed);
    g_gw.store(game_w, std::memory_order_relaxed);
    g_gh.store(game_h, std::memory_order_relaxed);
}

uint32_t video_pixel(uint32_t v)
{
    uint32_t r = v >> 10 & 31, g = v >> 5 & 31, b = v & 31;
    return (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

void video_convert(const uint8_t* snapshot, int width, int height, uint32_t* out)
{
    if (width <= 0 || height <= 0)
        return;
    size_t pair_bytes = size_t(width) * 4;
    for (int y = 0; y < height; y++) {
        const uint8_t* line = snapshot + size_t(y >> 1) * pair_bytes + size_t(y & 1) * 2;
        uint32_t* row = out + size_t(y) * size_t(width);
        for (int x = 0; x < width; x++)
            row[x] = video_pixel(uint32_t(line[x * 4]) << 8 | line[x * 4 + 1]);
    }
}

void video_stretch(const uint32_t* picture, int width, int height, uint32_t* back, int cw, int ch,
                   VideoBox box)
{
    std::fill(back, back + size_t(cw) * size_t(ch), 0u);
    if (box.w <= 0 || box.h <= 0 || width <= 0 || height <= 0)
        return;
    // Each client pixel takes the picture pixel under its centre.
    std::vector<int> source_x(size_t(box.w));
    for (int dx = 0; dx < box.w; dx++)
        source_x[size_t(dx)] = int((2 * int64_t(dx) + 1) * width / (2 * int64_t(box.w)));
    int last_sy = -1;
    uint32_t* last_row = nullptr;
    for (int dy = 0; dy < box.h; dy++) {
        uint32_t* row = back + size_t(box.y + dy) * size_t(cw) + size_t(box.x);
        int sy = int((2 * int64_t(dy) + 1) * height / (2 * int64_t(box.h)));
        if (sy == last_sy) {
            memcpy(row, last_row, size_t(box.w) * 4);
            continue;
        }
        const uint32_t* src = picture + size_t(sy) * size_t(width);
        for (int dx = 0; dx < box.w; dx++)
            row[dx] = src[source_x[size_t(dx)]];
        last_sy = sy;
        last_row = row;
    }
}

void video_xhair_at(VideoBox box, int width, int height, int cx, int cy, double* px, double* py)
{
    *px = box.x + (cx + 0.5) * box.w / width;
    *py = box.y + (cy + 0.5) * box.h / height;
}

void video_xhair_clamp(VideoBox box, int width, int height, int mx, int my, double* px, double* py)
{
    *px = clamp(mx, box.x + double(int64_t(box.w) * 56) / width,
                box.x + double(int64_t(box.w) * 264) / width);
    *py = clamp(my, box.y + double(int64_t(box.h) * 26) / height,
                box.y + double(int64_t(box.h) * 166) / height);
}

void video_sprite_scaled(uint32_t* back, int cw, VideoBox box, int width, double px, double py,
                         const uint16_t* sprite)
{
    double m = double(box.w) / width;
    double left = px - XHAIR_SIZE / 2 * m, top = py - XHAIR_SIZE / 2 * m;
    for (int j = 0; j < XHAIR_SIZE; j++) {
        int y0 = trunc_px(top + j * m), y1 = trunc_px(top + (j + 1) * m);
        if (y0 < box.y)
            y0 = box.y;
        if (y1 > box.y + box.h)
            y1 = box.y + box.h;
        for (int i = 0; i < XHAIR_SIZE; i++) {
            uint32_t v = sprite[j * XHAIR_SIZE + i];
            if (!v)
                continue;
            int x0 = trunc_px(left + i * m), x1 = trunc_px(left + (i + 1) * m);
            if (x0 < box.x)
                x0 = box.x;
            if (x1 > box.x + box.w)
                x1 = box.x + box.w;
            uint32_t colour = video_pixel(v);
            for (int y = y0; y < y1; y++) {
                for (int x = x0; x < x1; x++)
                    back[size_t(y) * size_t(cw) + size_t(x)] = colour;
            }
        }
    }
}

void video_sprite_frame(uint32_t* picture, int width, int height, const uint16_t* sprite, int cx,
                        int cy)
{
    int left = cx - XHAIR_SIZE / 2, top = cy - XHAIR_SIZE / 2;
    for (int j = 0; j < XHAIR_SIZE; j++) {
        int y = top + j;
        if (y < 0 || y >= height)
            continue;
        for (int i = 0; i < XHAIR_SIZE; i++) {
            int x = left + i;
            uint32_t v = sprite[j * XHAIR_SIZE + i];
            if (v && x >= 0 && x < width)
                picture[size_t(y) * size_t(width) + size_t(x)] = video_pixel(v);
        }
    }
}

void video_bmp_header(uint8_t* out, int width, int height)
{
    memset(out, 0, BMP_HEADER_BYTES);
    out[0] = 0x42;
    out[1] = 0x4d;
    put_le32(out + 2, uint32_t(width) * uint32_t(height) * 4 + BMP_HEADER_BYTES);
    put_le32(out + 10, BMP_HEADER_BYTES);
    put_le32(out + 14, 40);
    put_le32(out + 18, uint32_t(width));
    put_le32(out + 22, uint32_t(-height));  // negative: rows run from the top
    put_le16(out + 26, 1);
    put_le16(out + 28, 32);
}

bool video_write_bmp(const char* path, const uint32_t* picture, int width, int height)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    uint8_t header[BMP_HEADER_BYTES];
    video_bmp_header(header, width, height);
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    std::vector<uint8_t> row(size_t(width) * 4);
    for (int y = 0; y < height && ok; y++) {
        for (int x = 0; x < width; x++)
            put_le32(&row[size_t(x) * 4], picture[size_t(y) * size_t(width) + size_t(x)]);
        ok = fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return fclose(f) == 0 && ok;
}

void video_dump_path(char* out, size_t size, const char* folder, unsigned counter)
{
    snprintf(out, size, "%s/frame%03u.bmp", folder, counter % 1000);
}

// Accessors.

bool video_focused()
{
    return g_focused.load(std::memory_order_relaxed);
}

int video_map(int x, int y, int* gx, int* gy)
{
    VideoBox box{g_vx.load(std::memory_order_relaxed), g_vy.load(std::memory_order_relaxed),
                 g_vw.load(std::memory_order_relaxed), g_vh.load(std::memory_order_relaxed)};
    if (!box_contains(box, x, y))
        return 0;
    *gx = int(int64_t(x - box.x) * g_gw.load(std::memory_order_relaxed) / box.w);
    *gy = int(int64_t(y - box.y) * g_gh.load(std::memory_order_relaxed) / box.h);
    return 1;
}

// Set-up.

void video_init()
{
    // A headless run without a dump folder has nothing to show and nowhere to write.
    const char* dump = getenv("QV_DUMP");
    if (rt_headless() && (!dump || !*dump))
        return;
    if (!os_thread_start(vthread, nullptr, 1 << 20)) {
        fprintf(stderr, "cannot start the window thread\n");
        rt_exit(1);
    }
}
