/*
 * Builds the guest surroundings in which tests run the HUD code: the image rows it reads, host
 * functions that stand in for game and library functions, and two worker threads that answer its
 * messages. A boot function starts the kernel, adds the wirings, builds the image and then
 * installs the doubles. The doubles keep their log, queues, counters and failure settings in
 * file-level variables, which an install resets, so a test sets them after booting.
 * hud_start_workers comes after that too, since it needs the built image and the installed thread
 * entries.
 */
#include "tests/support/hud_rig.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "guest/functab.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/lib_rig.h"

namespace {

// Splits words into bytes, most significant first, for gi_field_bytes: 0x01000100 becomes 01 00 01
// 00.
std::vector<uint8_t> be(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> v;
    for (uint32_t w : words) {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back(uint8_t(w >> s));
    }
    return v;
}

// A table record named by every word given.
void table(GuestImage& img, const char* name, uint32_t size, std::initializer_list<uint32_t> words)
{
    gi_record(img, name, size);
    for (uint32_t w : words)
        gi_word(img, w, name);
}

}  // namespace

// Adds rows to img and writes no guest memory; the addresses exist only after gi_build. A record
// wired through several words has one address in all of them, so a write made through one is seen
// through the others.
void wire_hud(GuestImage& img)
{
    gi_area(img, "hud");
    // The furthest word wired below is at offset 1192, so 1196 bytes is the least this record can
    // have.
    gi_record(img, "StartupRecord", 1196);
    gi_word(img, 0x21b17c, "StartupRecord");
    gi_record(img, "GameState", 928, 0x2207fc);
    for (uint32_t w : {0x216104u, 0x21712cu, 0x21a254u, 0x219208u})
        gi_word(img, w, "GameState");
    gi_record(img, "EventArgs", 4);
    gi_word(img, 0x21a688, "EventArgs");
    gi_word(img, 0x2193c4, "EventArgs");

    // Cel files.
    table(img, "CelFileState", 8, {0x204b64});
    gi_value(img, 0x204ca4, 0x68414e49, "animation chunk tag");
    gi_value(img, 0x204ca8, 0x68434342, "CCB chunk tag");
    gi_value(img, 0x204e28, 0x68585452, "extra chunk tag");
    gi_value(img, 0x204e2c, 0x68504c54, "PLUT chunk tag");
    gi_value(img, 0x204e5c, 0x68504958, "pixel chunk tag");
    gi_string(img, 0x204b68, "no cel memory\n");
    gi_string(img, 0x204c04, "cel file read");
    gi_string(img, 0x204c24, "%s failed\n");
    gi_string(img, 0x2052a4, "not a packed cel\n");
    gi_record(img, "StreamReaderState", 16);
    // The word points at the record's last word and not at its start. reader_worker stores its
    // port there, and hud_start_workers looks there to see whether the reader is ready.
    gi_word(img, 0x204c00, "StreamReaderState", 12);
    table(img, "DigitImages", 44, {0x205124, 0x21b8a8});
    table(img, "PointsDigits", 20, {0x205128, 0x21b904});
    table(img, "BonusDigits", 28, {0x2051bc, 0x21b954});
    std::vector<uint8_t> grey(32);
    // As 7 and 32 share no factor, the 32 results are all different: 3, 10, 17, 24, 31, 6 and so
    // on. None equals its own index, so an entry that was not translated can be told from one that
    // was.
    for (int b = 0; b < 32; b++)
        grey[size_t(b)] = uint8_t((b * 7 + 3) & 31);
    gi_record(img, "GreyTable", 32);
    gi_field_bytes(img, "GreyTable", 0, grey);
    gi_word(img, 0x205214, "GreyTable");

    // Set-up.
    table(img, "HudCelFile", 8, {0x21b868});
    gi_value(img, 0x21b870, 0x1F811F81, "PIXC of the overlay hold cel");
    gi_record(img, "VideoPlayerState", 8);
    // This points at offset 4, where video_worker stores its port.
    gi_word(img, 0x21b268, "VideoPlayerState", 4);
    gi_string(img, 0x21b194, "%s\n");
    gi_string(img, 0x21b84c, "math");
    gi_string(img, 0x21bd84, "frame cels");
    gi_string(img, 0x21bda0, "HUD %s failed\n");
    gi_string(img, 0x21bdcc, "frame cel reply");
    table(img, "OverlayCelArray", 12, {0x21b86c, 0x217f1c, 0x20676c});
    table(img, "FlyerFrames", 120, {0x21b99c, 0x2160fc});
    table(img, "FlyerCels", 12, {0x21b9ec, 0x216100});
    table(img, "ApproacherFrames", 144, {0x21bb64, 0x216eb4});
    table(img, "ApproacherCels", 16, {0x21bbb4, 0x216eb8});
    table(img, "CompanionFrames", 268, {0x21bbfc, 0x2179c4});
    table(img, "ShotAFrames", 16, {0x21ba34, 0x2172ec});
    table(img, "ShotACels", 8, {0x21ba84, 0x2172f0});
    table(img, "ShotBFrames", 16, {0x21bacc, 0x217380});
    table(img, "ShotBCels", 8, {0x21bb1c, 0x217304});
    // Offsets 1180 and 1184 hold the two cel addresses that d_set_markers reads.
    for (uint32_t w : {0x21be98u, 0x21a8d0u})
        gi_word(img, w, "StartupRecord", 1180);
    for (uint32_t w : {0x21be94u, 0x21aa5cu})
        gi_word(img, w, "StartupRecord", 1184);
    // The marker: a hollow 8 x 8 square, one bit per pixel, 8 bytes per row; PLUT entry 1 red.
    std::vector<uint8_t> square(64);
    // A row's pixels are all in its first byte; the other seven stay 0. 0xff fills the top and
    // bottom rows, and 0x81 sets just the two outer pixels of the rows between.
    for (int r = 0; r < 8; r++)
        square[size_t(8 * r)] = (r == 0 || r == 7) ? 0xff : 0x81;
    gi_record(img, "MarkerPixels", 64);
    gi_field_bytes(img, "MarkerPixels", 0, square);
    gi_word(img, 0x21d294, "MarkerPixels");
    gi_record(img, "MarkerPlut", 4);
    gi_field_bytes(img, "MarkerPlut", 0, {0x00, 0x00, 0x7c, 0x00});
    gi_word(img, 0x21d298, "MarkerPlut");
    gi_value(img, 0x21d36c, cf_ccb_flags() | 0x00800000, "marker CCB flags");
    gi_word(img, 0x217a68, "StartupRecord", 1164);
    gi_word(img, 0x2179c8, "StartupRecord", 1168);

    // Module variables.
    gi_word(img, 0x217124, "StartupRecord", 1192);
    gi_word(img, 0x217128, "StartupRecord", 956);
    gi_word(img, 0x215a50, "StartupRecord", 892);
    gi_word(img, 0x215a54, "StartupRecord", 960);
    gi_word(img, 0x217c9c, "StartupRecord", 896);
    gi_word(img, 0x217ca0, "StartupRecord", 964);
    gi_word(img, 0x215bd8, "StartupRecord", 900);
    gi_word(img, 0x215bdc, "StartupRecord", 968);
    gi_word(img, 0x217c98, "StartupRecord", 972);

    // The video player's overlay lists, mode bytes and hold cels.
    gi_word(img, 0x2066d4, "StartupRecord", 948);
    gi_word(img, 0x20665c, "StartupRecord", 952);
    gi_word(img, 0x2062c0, "GameState", 204);
    gi_word(img, 0x2062c4, "GameState", 208);
    gi_word(img, 0x206f44, "StartupRecord", 1176);
    gi_word(img, 0x2072d8, "StartupRecord", 988);

    // Data: flash table, overlay fade rows and steady row.
    gi_record(img, "FlashTable", 28);
    gi_field_bytes(img, "FlashTable", 0,
                   be({0x01000100, 0x02000200, 0x03000300, 0x04000400, 0x05000500, 0x06000600,
                       0x07000700}));
    gi_word(img, 0x217198, "FlashTable");
    // A value tells its place: row 2, column 1 holds 0x1021. The 17 rows of 3 words make the 204
    // bytes of the record, and the largest value, 0x1102, stays below the steady row's 0x1f00.
    std::vector<uint32_t> fade;
    for (uint32_t r = 0; r < 17; r++) {
        for (uint32_t k = 0; k < 3; k++)
            fade.push_back(0x1000 + r * 16 + k);
    }
    gi_record(img, "OverlayFade", 204);
    for (size_t i = 0; i < fade.size(); i++)
        gi_field(img, "OverlayFade", uint32_t(4 * i), fade[i]);
    gi_word(img, 0x217f18, "OverlayFade");
    gi_record(img, "OverlaySteady", 12);
    gi_field_bytes(img, "OverlaySteady", 0, be({0x1f00, 0x1f01, 0x1f02}));
    gi_word(img, 0x217f94, "OverlaySteady");

    // Flyer animation rows (16 bytes each): rows 0..2 loop over four steps, row 4 (the
    // explosion) runs from step 0 to step 6 and stays there.
    std::vector<uint8_t> next(80), frame(80), flip(80);
    for (int row = 0; row < 5; row++) {
        for (int s = 0; s < 16; s++) {
            size_t i = size_t(row * 16 + s);
            // In a looping row the steps past 3 lead back into the loop too: step 7 is followed by
            // 0. In row 4 step 5 leads to 6, and steps 6 to 15 all lead to 6.
            next[i] = uint8_t(row == 4 ? (s < 6 ? s + 1 : 6) : (s + 1) % 4);
            // Row 2, step 3 gives frame 11. Row 4 counts from 20 and is held at 29 from step 9 on,
            // the last index of the 30 words in FlyerFrames.
            frame[i] = uint8_t(row == 4 ? 20 + (s < 9 ? s : 9) : row * 4 + s % 4);
            flip[i] = uint8_t(row == 2 ? 1 : 0);
        }
    }
    gi_record(img, "FlyerNextStep", 80);
    gi_field_bytes(img, "FlyerNextStep", 0, next);
    gi_word(img, 0x2160f0, "FlyerNextStep");
    gi_record(img, "FlyerFrameNo", 80);
    gi_field_bytes(img, "FlyerFrameNo", 0, frame);
    gi_word(img, 0x2160f4, "FlyerFrameNo");
    gi_record(img, "FlyerFlip", 80);
    gi_field_bytes(img, "FlyerFlip", 0, flip);
    gi_word(img, 0x2160f8, "FlyerFlip");

    // Companion poses: 5 rows of 67; row 0 counts up, row 1 jumps from 9 to 26, row 2 from 16
    // to 34, rows 3 and 4 count down.
    std::vector<uint8_t> poses(335);
    for (int row = 0; row < 5; row++) {
        // Adding 66 modulo 67 steps back by one without going negative: 5 gives 4 and 0 gives 66.
        // Counting up, 66 wraps to 0. All values stay below 67, the number of words in
        // CompanionFrames.
        for (int f = 0; f < 67; f++)
            poses[size_t(row * 67 + f)] = uint8_t(row >= 3 ? (f + 66) % 67 : (f + 1) % 67);
    }
    // The two jumps overwrite single entries of the counting rows: index 67 + 9 is row 1, pose 9,
    // and 134 + 16 is row 2, pose 16.
    poses[67 + 9] = 26;
    poses[134 + 16] = 34;
    gi_record(img, "CompanionPoses", 336);
    gi_field_bytes(img, "CompanionPoses", 0, poses);
    gi_word(img, 0x2179c0, "CompanionPoses");
    gi_record(img, "PointingMask", 4);
    gi_field_bytes(img, "PointingMask", 0, {0x0f});
    gi_word(img, 0x2176e4, "PointingMask");

    // Slot tables.
    table(img, "FlyerState", 4, {0x215c74});
    table(img, "FlyerRow", 4, {0x2160e8});
    table(img, "FlyerStep", 4, {0x2160ec});
    const struct {
        const char* name;
        uint32_t word;
    } flyer16[] = {{"FlyerXStep", 0x215e68}, {"FlyerYStep", 0x215e6c}, {"FlyerShownX", 0x215e70},
                   {"FlyerFirstX", 0x215e74}, {"FlyerTargetX", 0x215e78},
                   {"FlyerShownY", 0x215e7c}, {"FlyerFirstY", 0x215e80},
                   {"FlyerTargetY", 0x215e84}, {"FlyerTimer", 0x215e88},
                   {"FlyerBudget", 0x215e8c}};
    // Eight bytes have room for up to four 16-bit values.
    for (const auto& t : flyer16)
        table(img, t.name, 8, {t.word});
    table(img, "ApproacherState", 4, {0x216b88});
    table(img, "ApproacherFrame", 4, {0x216cd8});
    const struct {
        const char* name;
        uint32_t word;
    } approacher32[] = {{"ApproacherX", 0x216cdc}, {"ApproacherY", 0x216ce0},
                        {"ApproacherHomeX", 0x216ce4}, {"ApproacherHomeY", 0x216ce8},
                        {"ApproacherSpin", 0x216cec}};
    // Sixteen bytes have room for four 32-bit values.
    for (const auto& t : approacher32)
        table(img, t.name, 16, {t.word});
    table(img, "ShotActive", 4, {0x2172dc});
    table(img, "ShotFrame", 4, {0x2172e0});
    table(img, "ShotX", 4, {0x2172e4});
    table(img, "ShotY", 4, {0x2172e8});
    table(img, "ShotHDX", 8, {0x217300});
    table(img, "ShotHDY", 8, {0x2172fc});
    table(img, "ShotVDX", 8, {0x2172f8});
    table(img, "ShotVDY", 8, {0x2172f4});
}

// Reads the record's address through the image word that wire_hud fills, so it needs a built
// image.
uint32_t hud_sr()
{
    return rd32(0x21b17c);
}

uint32_t hud_args()
{
    return rd32(0x21a688);
}

// Doubles.

namespace {

std::string g_log;
// d_random hands these out in order from g_random_next on; g_random_steps collects the arguments
// it was called with.
std::vector<uint32_t> g_random_values;
size_t g_random_next;
std::vector<uint32_t> g_random_steps;
// Calls counted so far and the number of the call that is to fail, for d_zalloc and d_ccb_copy; a
// fail number of 0 means none fails.
int g_alloc_count, g_alloc_fail, g_copy_count, g_copy_fail;
bool g_alloc_fail_all, g_copy_fail_all;
HudWorkers g_workers;
std::vector<HudAlloc> g_allocations;

// Guest addresses under which install enters the worker functions in the function table, so that
// new_thread can start them like guest code.
constexpr uint32_t READER_ENTRY = 0x230000, VIDEO_ENTRY = 0x230010;
constexpr uint32_t WORKER_LR = 0x230100;

// Entries are joined by single spaces, so a test can compare a whole sequence of calls with one
// string, such as "R5 sound 3".
void log(const std::string& s)
{
    if (!g_log.empty())
        g_log += ' ';
    g_log += s;
}

// The value is printed as signed: 0xffffffff appears as -1.
void log_n(const char* what, uint32_t v)
{
    char text[48];
    snprintf(text, sizeof text, "%s %d", what, int(int32_t(v)));
    log(text);
}

// The vectors lie below the folio's base, one word each: index 12 is read from base - 48.
uint32_t kernel_vector(int index)
{
    return rd32(folio_base(0) - 4 * uint32_t(index));
}

// A call through a folio vector with the caller's registers; r14 stays the caller's.
void vector_call(GuestContext* c, uint32_t word)
{
    uint32_t lr = c->r[LR];
    rt_call(c, word);
    c->r[LR] = lr;
}

// Counts the call even when no failure is set. With nth = 2 the second call fails; with all set,
// the second and those after it fail.
bool fails(int* count, int nth, bool all)
{
    *count += 1;
    return nth > 0 && (all ? *count >= nth : *count == nth);
}

void d_lookup(GuestContext* c)
{
    vector_call(c, kernel_vector(12));
}

void d_zalloc(GuestContext* c)
{
    uint32_t size = c->r[0];
    uint32_t flags = c->r[1];
    // The count goes up before the size is looked at, so a request for 0 bytes also uses up a
    // number. A refused request is recorded with address 0.
    if (fails(&g_alloc_count, g_alloc_fail, g_alloc_fail_all) || size == 0) {
        g_allocations.push_back({size, flags, 0});
        c->r[0] = 0;
        return;
    }
    uint32_t p = gm_alloc(size, flags);
    // The block is cleared here, so the result does not depend on what gm_alloc leaves in it.
    for (uint32_t i = 0; i < size; i++)
        wr8(p + i, 0);
    g_allocations.push_back({size, flags, p});
    c->r[0] = p;
}

void d_memcpy(GuestContext* c)
{
    vector_call(c, kernel_vector(14));
}

void d_syserr(GuestContext* c)
{
    log_n("syserr", c->r[0]);
}

// Moves the second argument to r0 and puts 0 in r1 for the vector, then compares the message it
// returns with the one waited for: 0 if they are the same, otherwise 0xffffffff.
void d_wait_reply(GuestContext* c)
{
    uint32_t msg = c->r[0];
    c->r[0] = c->r[1];
    c->r[1] = 0;
    vector_call(c, kernel_vector(24));
    c->r[0] = c->r[0] == msg ? 0 : 0xffffffff;
}

// Copies the 68 bytes (17 words) of a cel into a new block. These blocks do not appear in
// hud_allocations, and a call set to fail returns 0 without allocating.
void d_ccb_copy(GuestContext* c)
{
    uint32_t src = c->r[0];
    if (fails(&g_copy_count, g_copy_fail, g_copy_fail_all)) {
        c->r[0] = 0;
        return;
    }
    uint32_t p = gm_alloc(68, 0x40000);
    c->r[0] = p;
    c->r[1] = src;
    c->r[2] = 68;
    vector_call(c, kernel_vector(14));
    // Set again because the copy vector may have changed r0.
    c->r[0] = p;
}

void d_open_math(GuestContext* c)
{
    c->r[0] = 0;
}

void d_mulsf16(GuestContext* c)
{
    vector_call(c, rd32(folio_base(3) - 8));
}

constexpr double TAU = 6.283185307179586;

// Takes x in r0 and y in r1 and returns the angle with a full circle as 256 * 65536 units. For x =
// 0, y = 1 a quarter circle gives 0x400000. Negative angles are moved up by one turn, and the mask
// turns a result rounded up to a whole circle into 0.
void d_atan2(GuestContext* c)
{
    int32_t x = int32_t(c->r[0]), y = int32_t(c->r[1]);
    if (x == 0 && y == 0) {
        c->r[0] = 0;
        return;
    }
    double a = std::atan2(double(y), double(x));
    if (a < 0)
        a += TAU;
    c->r[0] = uint32_t(std::llround(a / TAU * 256.0 * 65536.0)) & 0xffffff;
}

// The reverse of the scale in d_atan2: 0x400000 gives a quarter circle. The signed cast keeps
// negative angles negative.
double angle_radians(uint32_t t)
{
    return double(int32_t(t)) / 65536.0 / 256.0 * TAU;
}

// The result has 16 fraction bits: an angle of 0 gives 0x10000.
void d_cos(GuestContext* c)
{
    c->r[0] = uint32_t(int32_t(std::lround(std::cos(angle_radians(c->r[0])) * 65536.0)));
}

void d_sin(GuestContext* c)
{
    c->r[0] = uint32_t(int32_t(std::lround(std::sin(angle_radians(c->r[0])) * 65536.0)));
}

void d_mapcel(GuestContext* c)
{
    vector_call(c, rd32(folio_base(1) - 4));
}

void d_random(GuestContext* c)
{
    g_random_steps.push_back(c->r[0]);
    char text[16];
    snprintf(text, sizeof text, "R%u", unsigned(c->r[0]));
    log(text);
    // Once the values set by hud_random are used up, or if none were set, the answer is 0.
    c->r[0] = g_random_next < g_random_values.size() ? g_random_values[g_random_next++] : 0;
}

void d_sound(GuestContext* c)
{
    log_n("sound", c->r[0]);
}
void d_bonus(GuestContext* c)
{
    log_n("bonus", c->r[0]);
}
void d_points(GuestContext* c)
{
    log_n("points", c->r[0]);
}
void d_rating(GuestContext*)
{
    log("rating");
}
void d_channel(GuestContext* c)
{
    log_n("channel", c->r[0]);
}
void d_seen(GuestContext* c)
{
    log_n("seen", c->r[0]);
}
// Reads the byte that d_set_markers writes, so a setting made through one double is seen through
// the other.
void d_marker_setting(GuestContext* c)
{
    c->r[0] = rd8(hud_sr() + 16);
}
// Keeps the low byte of the argument as the setting. For 0 it also sets the top bit in the first
// word of both marker cels, skipping one whose address is still 0. A setting other than 0 leaves
// the cels alone.
void d_set_markers(GuestContext* c)
{
    uint32_t v = c->r[0] & 0xff;
    log_n("markers", v);
    uint32_t sr = hud_sr();
    wr8(sr + 16, v);
    if (v == 0) {
        for (uint32_t off : {1180u, 1184u}) {
            uint32_t ccb = rd32(sr + off);
            if (ccb != 0)
                wr32(ccb, rd32(ccb) | 0x80000000u);
        }
    }
}

// The workers' OS calls carry an r14 of their own, so spies can tell them from the HUD's.
uint32_t worker_call(GuestContext* c, const char* name, std::initializer_list<uint32_t> args)
{
    // The old r14 is not restored, as serve, the caller, never returns.
    c->r[LR] = WORKER_LR;
    return os_call(c, name, args);
}

// Answers command 12 of one port for ever with answer(argument).
void serve(GuestContext* c, uint32_t port_var, uint32_t (*answer)(uint32_t))
{
    // The signal is read from the startup record, so hud_start_workers must store it before the
    // thread starts.
    uint32_t ready = rd32(hud_sr() + 12);
    int port = int(worker_call(c, "CreateSizedItem", {0x10a, guest_tags({{2, 200}}), 0}));
    wr32(port_var, uint32_t(port));
    // Sent after the port is stored: the task that wakes up checks the port variable to see which
    // worker is ready.
    worker_call(c, "SendSignal", {rd32(hud_sr() + 0), ready});
    for (;;) {
        uint32_t msg = worker_call(c, "WaitPort", {uint32_t(port), 0});
        uint32_t rec = item_ptr(int(msg));
        // The word at 44 is the command and the one at 48 its argument. Another command is
        // answered with 0, so its sender is not left waiting.
        uint32_t result = rd32(rec + 44) == 12 ? answer(rd32(rec + 48)) : 0;
        worker_call(c, "ReplySmallMsg", {msg, 0, result, 0});
    }
}

// The request holds the address of a descriptor and the destination; the descriptor's second word
// is the length.
uint32_t reader_answer(uint32_t request)
{
    g_workers.reader_requests++;
    uint32_t desc = rd32(request), dest = rd32(request + 4);
    uint32_t length = rd32(desc + 4);
    // Stops at the shorter of the requested length and the file, so bytes of the destination past
    // the file's end keep their old values.
    for (uint32_t i = 0; i < length && i < g_workers.file.size(); i++)
        wr8(dest + i, g_workers.file[i]);
    return 0;
}

// Builds three cels in one block and returns its address. With frames_fail set it returns 0, but
// the request is still counted.
uint32_t video_answer(uint32_t)
{
    g_workers.video_requests++;
    if (g_workers.frames_fail)
        return 0;
    // 272 bytes are four cels of 68; the loop fills three, at offsets 0, 68 and 136, and the
    // fourth stays zero.
    uint32_t block = gm_alloc(272, 0x40000);
    for (uint32_t i = 0; i < 272; i++)
        wr8(block + i, 0);
    for (uint32_t k = 0; k < 3; k++) {
        uint32_t pixels = gm_alloc(8 * 8 * 2, 0);
        // One colour fills the whole cel, so a pixel on the screen tells which cel it came from.
        for (uint32_t i = 0; i < 64; i++)
            wr16(pixels + 2 * i, hud_frame_cel_colour(int(k)));
        uint32_t ccb = block + 68 * k;
        uint32_t flags = cf_ccb_flags() & ~0x40000000u;
        // The 17 words fill one cel exactly. The horizontal positions are 8, 24 and 40, so the
        // three cels, 8 pixels wide, do not touch.
        const uint32_t words[17] = {flags, 0, pixels, 0, (8 + 16 * k) << 16, 8u << 16, 0x100000, 0,
                                    0, 0x10000, 0, 0, 0x1F001F00, 7 << 6 | 0x10 | 6,
                                    2 << 16 | 7, 8, 8};
        for (uint32_t i = 0; i < 17; i++)
            wr32(ccb + 4 * i, words[i]);
    }
    g_workers.frame_block = block;
    return block;
}

// The word at 0x204c00 holds the address of the port variable, so one read gives serve the place
// to write to.
void reader_worker(GuestContext* c)
{
    serve(c, rd32(0x204c00), reader_answer);
}

void video_worker(GuestContext* c)
{
    serve(c, rd32(0x21b268), video_answer);
}

}  // namespace

namespace {

// Resets all state of the doubles first, so nothing carries over from an earlier test. Without
// library, the rows that stand in for library functions are left out; the game functions and the
// two worker entries are put in either way.
void install(bool library, const std::vector<FuncTabRow>& extra)
{
    g_log.clear();
    g_random_values.clear();
    g_random_next = 0;
    g_random_steps.clear();
    g_alloc_count = g_alloc_fail = g_copy_count = g_copy_fail = 0;
    g_alloc_fail_all = g_copy_fail_all = false;
    g_workers = HudWorkers{};
    g_allocations.clear();
    std::vector<FuncTabRow> rows = {
        {0x212cf4, d_random},     {0x204520, d_sound},         {0x218f54, d_bonus},
        {0x218ec4, d_points},     {0x218718, d_rating},        {0x219560, d_channel},
        {0x2190d4, d_seen},       {0x21c368, d_marker_setting}, {0x21c39c, d_set_markers},
        {READER_ENTRY, reader_worker}, {VIDEO_ENTRY, video_worker},
    };
    if (library) {
        const FuncTabRow lib[] = {
            {0x2001ac, d_lookup},    {0x20fb28, d_zalloc},   {0x21f498, d_memcpy},
            {0x21f3b8, d_syserr},    {0x20fa08, d_wait_reply}, {0x21e2f4, d_ccb_copy},
            {0x21e35c, d_open_math}, {0x21e438, d_mulsf16},  {0x21e450, d_atan2},
            {0x21fe28, d_cos},       {0x21fe2c, d_sin},      {0x21e538, d_mapcel},
        };
        rows.insert(rows.end(), std::begin(lib), std::end(lib));
    }
    rows.insert(rows.end(), extra.begin(), extra.end());
    install_functions_over(rows);
}

}  // namespace

void hud_install_doubles(const std::vector<FuncTabRow>& extra)
{
    install(true, extra);
}

void hud_install_game_doubles(const std::vector<FuncTabRow>& extra)
{
    install(false, extra);
}

std::string hud_log()
{
    return g_log;
}

// Empties the text alone; the recorded random steps and allocations stay.
void hud_log_clear()
{
    g_log.clear();
}

// Replaces the whole queue and starts again at its first value.
void hud_random(const std::vector<uint32_t>& values)
{
    g_random_values = values;
    g_random_next = 0;
}

const std::vector<uint32_t>& hud_random_steps()
{
    return g_random_steps;
}

// Counting starts again here: nth = 1 means the next allocation. An nth of 0 ends the failures.
void hud_fail_alloc(int nth, bool fail_all)
{
    g_alloc_count = 0;
    g_alloc_fail = nth;
    g_alloc_fail_all = fail_all;
}

void hud_fail_copy(int nth, bool fail_all)
{
    g_copy_count = 0;
    g_copy_fail = nth;
    g_copy_fail_all = fail_all;
}

const std::vector<HudAlloc>& hud_allocations()
{
    return g_allocations;
}

// Gives access to the shared record itself, so a test can set frames_fail before a request and
// read the counters afterwards.
HudWorkers& hud_workers()
{
    return g_workers;
}

// Gives 0x0300, 0x0321 and 0x0342 for cels 0, 1 and 2.
uint16_t hud_frame_cel_colour(int k)
{
    return uint16_t(0x0300 + 0x21 * k);
}

// Must run after the doubles are installed, as an install would clear the stored file. The startup
// record is filled before the threads start, because serve reads the task and the signal from it.
void hud_start_workers(GuestContext* c, const std::vector<uint8_t>& file)
{
    g_workers.file = file;
    uint32_t sr = hud_sr();
    wr32(sr + 0, 262);  // the main task
    // The reply port is made first because the message names it in its tags.
    int reply = new_kernel_item(c, 10, {{2, 10}});
    int msg = new_kernel_item(c, 9, {{11, 8}, {10, uint32_t(reply)}});
    wr32(sr + 4, uint32_t(msg));
    wr32(sr + 8, uint32_t(reply));
    uint32_t desc = rd32(0x21b868);
    wr32(desc + 0, 100);
    // reader_answer takes its length from here, so a request that uses this descriptor gets the
    // whole file.
    wr32(desc + 4, uint32_t(file.size()));
    uint32_t ready = os_call(c, "AllocSignal", {0});
    wr32(sr + 12, ready);
    new_thread(c, "reader", 150, READER_ENTRY);
    new_thread(c, "video", 150, VIDEO_ENTRY);
    os_call(c, "WaitSignal", {ready});
    // Both workers send the same signal, so two sends may be seen as one. The port variables
    // decide instead: a second wait is made only if one is still 0; otherwise it might never end.
    if (rd32(rd32(0x204c00)) == 0 || rd32(rd32(0x21b268)) == 0)
        os_call(c, "WaitSignal", {ready});
}

// Boots with doubles for both the game and the library functions. The install comes last and
// resets the doubles, so calls such as hud_random and hud_fail_alloc belong after this one.
void hud_boot(GuestImage& img)
{
    kernel_boot();
    wire_hud(img);
    std::string faults = gi_build(img);
    EXPECT_EQ(faults, "");
    hud_install_doubles();
}

// Copies a file into guest memory and sets both words of CelFileState to its start, so the cel
// code finds it without a request to the reader.
void hud_put_file(uint32_t addr, const std::vector<uint8_t>& file)
{
    for (size_t i = 0; i < file.size(); i++)
        wr8(addr + uint32_t(i), file[i]);
    uint32_t state = rd32(0x204b64);
    wr32(state + 0, addr);
    wr32(state + 4, addr);
}

// Boots with the library's own wirings and puts in doubles for the game functions alone. All three
// wirings go into one image, so gi_build also checks their rows against each other.
void hud_boot_with_library(GuestImage& img)
{
    kernel_boot();
    wire_lib_core(img);
    wire_lib_devices(img);
    wire_hud(img);
    std::string faults = gi_build(img);
    EXPECT_EQ(faults, "");
    // gi_addr knows the record's address only after the build, so this word is written here.
    wr32(gi_addr(img, "KernelBase"), LIB_KERNEL_BASE);
    hud_install_game_doubles();
}
