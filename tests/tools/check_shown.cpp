// Checks a picture of the graphics test guest's frame: "bmp FILE" a headless frame dump
// (320 x 240, the crosshair sprite unscaled at its place), "xwd FILE" a screenshot of the
// 960 x 720 window (the frame at three times its size, the sprite scaled with it). Exits 0 when
// every pixel is as expected, 1 with a report otherwise.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/known_frame.h"

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
};

static std::vector<uint8_t> read_file(const char* path)
{
    std::vector<uint8_t> data;
    FILE* f = fopen(path, "rb");
    if (!f)
        return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

static uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

static uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

static bool load_bmp(const std::vector<uint8_t>& d, Image* img)
{
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M' || le32(&d[28]) >> 16 != 0)
        return false;
    img->width = int(le32(&d[18]));
    img->height = -int(le32(&d[22]));
    uint32_t offset = le32(&d[10]);
    if (img->width <= 0 || img->height <= 0 ||
        d.size() < offset + size_t(img->width) * size_t(img->height) * 4)
        return false;
    for (int i = 0; i < img->width * img->height; i++)
        img->rgb.push_back(le32(&d[offset + size_t(i) * 4]) & 0xffffff);
    return true;
}

// A ZPixmap window dump of 32 bits per pixel.
static bool load_xwd(const std::vector<uint8_t>& d, Image* img)
{
    if (d.size() < 100)
        return false;
    uint32_t header = be32(&d[0]), format = be32(&d[8]);
    uint32_t byte_order = be32(&d[28]), bpp = be32(&d[44]), line = be32(&d[48]);
    uint32_t rmask = be32(&d[56]), gmask = be32(&d[60]), bmask = be32(&d[64]);
    uint32_t ncolors = be32(&d[76]);
    img->width = int(be32(&d[16]));
    img->height = int(be32(&d[20]));
    size_t at = header + size_t(ncolors) * 12;
    if (format != 2 || bpp != 32 || d.size() < at + size_t(line) * size_t(img->height))
        return false;
    auto shift = [](uint32_t mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            s++;
        }
        return s;
    };
    for (int y = 0; y < img->height; y++) {
        for (int x = 0; x < img->width; x++) {
            const uint8_t* p = &d[at + size_t(y) * line + size_t(x) * 4];
            uint32_t v = byte_order ? be32(p) : le32(p);
            uint32_t r = (v & rmask) >> shift(rmask), g = (v & gmask) >> shift(gmask),
                     b = (v & bmask) >> shift(bmask);
            img->rgb.push_back(r << 16 | g << 8 | b);
        }
    }
    return true;
}

static uint32_t rgb_of(uint32_t colour)
{
    int r, g, b;
    known_rgb(colour, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// The dump: the frame with the sprite's opaque pixels over it.
static uint32_t expected_dump(int x, int y)
{
    int i = x - KNOWN_XHAIR_X, j = y - KNOWN_XHAIR_Y;
    if (i >= 0 && i < 64 && j >= 0 && j < 64 && known_sprite_pixel(i, j))
        return rgb_of(known_sprite_pixel(i, j));
    return rgb_of(known_frame_pixel(x, y));
}

// The window: each frame pixel a 3 x 3 block; the sprite centred on its game centre, each of its
// pixels the client span from trunc(left + i * 3) to trunc(left + (i + 1) * 3).
static uint32_t expected_window(int x, int y)
{
    const double m = 3;
    double px = (KNOWN_XHAIR_X + 32 + 0.5) * m, py = (KNOWN_XHAIR_Y + 32 + 0.5) * m;
    double left = px - 32 * m, top = py - 32 * m;
    for (int j = 0; j < 64; j++) {
        if (y < int(top + j * m) || y >= int(top + (j + 1) * m))
            continue;
        for (int i = 0; i < 64; i++) {
            if (x >= int(left + i * m) && x < int(left + (i + 1) * m) && known_sprite_pixel(i, j))
                return rgb_of(known_sprite_pixel(i, j));
        }
    }
    return rgb_of(known_frame_pixel(x / 3, y / 3));
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: check_shown bmp|xwd FILE\n");
        return 2;
    }
    bool window = strcmp(argv[1], "xwd") == 0;
    Image img;
    std::vector<uint8_t> data = read_file(argv[2]);
    if (!(window ? load_xwd(data, &img) : load_bmp(data, &img))) {
        fprintf(stderr, "%s: not a readable %s picture\n", argv[2], argv[1]);
        return 1;
    }
    int want_w = window ? 960 : KNOWN_W, want_h = window ? 720 : KNOWN_H;
    if (img.width != want_w || img.height != want_h) {
        fprintf(stderr, "%s: %d x %d, expected %d x %d\n", argv[2], img.width, img.height, want_w,
                want_h);
        return 1;
    }
    int wrong = 0;
    for (int y = 0; y < img.height; y++) {
        for (int x = 0; x < img.width; x++) {
            uint32_t want = window ? expected_window(x, y) : expected_dump(x, y);
            uint32_t got = img.rgb[size_t(y * img.width + x)];
            if (got != want && wrong++ < 5)
                fprintf(stderr, "(%d, %d): %06x, expected %06x\n", x, y, got, want);
        }
    }
    if (wrong) {
        fprintf(stderr, "%s: %d pixels differ\n", argv[2], wrong);
        return 1;
    }
    printf("%s: all %d pixels as expected\n", argv[2], img.width * img.height);
    return 0;
}
