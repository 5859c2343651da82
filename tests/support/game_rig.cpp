#include "tests/support/game_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"

// Wiring.

namespace {

void text(GuestImage& img, uint32_t addr, const char* s)
{
    gi_string(img, addr, s);
}

}  // namespace

// Records are named blocks of guest memory, and the words wired to them hold a record's address
// plus an optional offset. game_records reads some of these words back, so an offset changed here
// must change there too.
void wire_game_control(GuestImage& img)
{
    gi_area(img, "game_control");
    gi_record(img, "KernelBase", 4);
    gi_record(img, "StartupRecord", 1196);
    // Placed at a fixed address, which is why game_records and role_mask can use GAME_STATE
    // directly.
    gi_record(img, "GameState", 1960, GAME_STATE);
    gi_record(img, "StreamReaderState", 16);
    gi_record(img, "VideoPlayerState", 8);
    gi_record(img, "SoundPlayerState", 116);
    gi_record(img, "EventArgs", 4);
    gi_record(img, "EventScriptTable", 4 * 68);
    gi_record(img, "SegmentTable", 4 * 68);
    gi_record(img, "MainGameFlag", 4);
    gi_record(img, "ResetFlag", 4);

    for (uint32_t w : {0x20012cu, 0x21b178u, 0x200160u, 0x21f404u})
        gi_word(img, w, "KernelBase");
    gi_word(img, 0x21b17c, "StartupRecord");
    gi_word(img, 0x21c190, "StartupRecord");
    for (uint32_t w : {0x212974u, 0x21398cu, 0x215018u, 0x216104u, 0x21712cu, 0x2181a4u,
                       0x219208u, 0x21a254u})
        gi_word(img, w, "GameState");
    gi_word(img, 0x212cc0, "GameState", 40);
    gi_word(img, 0x214208, "EventArgs");
    gi_word(img, 0x212ef4, "EventArgs");
    gi_word(img, 0x21530c, "EventScriptTable");
    gi_word(img, 0x2134e0, "EventScriptTable");
    // These words, and the reader's and sound player's below, point at the port field inside each
    // record. worker() stores its port at the same offsets (reader 12, video 4, sound 112), and
    // game_records subtracts them to find the record starts.
    for (uint32_t w : {0x21b268u, 0x21c9f8u, 0x214b40u})
        gi_word(img, w, "VideoPlayerState", 4);
    gi_word(img, 0x21c9d8, "StreamReaderState", 12);
    gi_word(img, 0x21ca18, "SoundPlayerState", 112);
    // ControlSignals: the choice and pause masks and the task in GameState, the hold masks
    // (crossed: X3 is R+4, X4 is R+0) and the task in the reader's record.
    gi_word(img, 0x21c950, "GameState", 104);
    gi_word(img, 0x21c970, "GameState", 108);
    gi_word(img, 0x21c990, "StreamReaderState", 4);
    gi_word(img, 0x21c9b0, "StreamReaderState", 0);
    gi_word(img, 0x21c9d0, "GameState", 100);
    gi_word(img, 0x21c9d4, "StreamReaderState", 8);
    // The reader's timecode hand-off.
    gi_word(img, 0x200df0, "GameState", 28);
    gi_word(img, 0x200df4, "GameState", 72);
    gi_word(img, 0x200df8, "StartupRecord", 1188);
    gi_word(img, 0x200dfc, "GameState", 104);
    gi_word(img, 0x200e00, "GameState", 100);
    gi_word(img, 0x21ce54, "GameState", 64);
    gi_word(img, 0x21b2a0, "SegmentTable");
    gi_word(img, 0x21b284, "MainGameFlag");
    gi_word(img, 0x213428, "ResetFlag");

    // Main: the threads in creation order (stream reader, video player, sound player), their
    // names, the reply port's name, the report format and texts.
    gi_value(img, 0x21b198, 0x21c484, "first thread's code");
    gi_value(img, 0x21b1c4, 0x21c440, "second thread's code");
    gi_value(img, 0x21b1f0, 0x21c400, "third thread's code");
    text(img, 0x21b19c, "StreamReader");
    text(img, 0x21b1c8, "VideoPlayer");
    text(img, 0x21b1f4, "SoundPlayer");
    text(img, 0x21b230, "MainReplies");
    struct Text {
        uint32_t addr;
        const char* s;
    };
    // Each text has to end before the next wired address. The format at 0x21b194 takes four bytes
    // with its terminator and so stops right at 0x21b198, where the first thread's code word sits.
    static constexpr Text texts[] = {
        {0x21b194, "%s\n"},
        {0x21b180, "no start signal"},
        {0x21b1ac, "no first thread"},
        {0x21b1d8, "no second thread"},
        {0x21b204, "no third thread"},
        {0x21b21c, "no reply signal"},
        {0x21b244, "no port"},
        {0x21b250, "no message"},
        {0x21b26c, "no filter sent"},
        {0x21b288, "no pad client"},
        // The control loop.
        {0x21c914, "%s\n"},
        {0x21cec4, "%s\n"},
        {0x21c8f8, "alloc video-ended"},
        {0x21c918, "alloc sound-ended"},
        {0x21c934, "alloc segment-read"},
        {0x21c954, "alloc choice"},
        {0x21c974, "alloc pause"},
        {0x21c994, "alloc hold"},
        {0x21c9b4, "alloc end of hold"},
        {0x21c9dc, "first segment"},
        {0x21c9fc, "first video play"},
        {0x21ca1c, "first sound play"},
        {0x21ca38, "loop wait"},
        {0x21ca58, "hold: sound pause"},
        {0x21ca74, "hold: video hold"},
        {0x21ce34, "hold: wait"},
        {0x21ce58, "video end hold"},
        {0x21ce70, "sound resume"},
        {0x21ce8c, "menu: sound pause"},
        {0x21cea8, "menu: video hold"},
        {0x21cec8, "cut: video stop"},
        {0x21cee4, "cut: sound stop"},
        {0x21cf04, "cut: ring reset"},
        {0x21d02c, "cut: drain"},
        {0x21d048, "next segment"},
        {0x21d064, "cut: video play"},
        {0x21d12c, "video play again"},
        {0x21d140, "sound play again"},
        // The pad reader and the pause request.
        {0x212cbc, "%s\n"},
        {0x212c9c, "pad client not started"},
        {0x212cc4, "pad not read"},
        {0x214360, "%s\n"},
        {0x21434c, "no pause signal"},
        {0x214364, "pad not stopped"},
        // The menu.
        {0x214b64, "%s\n"},
        {0x21503c, "%s\n"},
        {0x214b44, "screens not cleared"},
        {0x214bfc, "text not drawn"},
        {0x214e58, "line not drawn"},
        {0x214ff8, "menu pad not started"},
        {0x215020, "menu pad not read"},
        {0x2153e0, "menu pad not stopped"},
    };
    for (const Text& t : texts)
        text(img, t.addr, t.s);
    // These two words hold the addresses of the last two control loop texts above, so moving
    // either text means changing its word as well.
    gi_value(img, 0x21d124, 0x21d12c, "text of the video re-send");
    gi_value(img, 0x21d128, 0x21d140, "text of the sound re-send");

    // The fourteen slot arrays: six and two half-word arrays, a byte array, two half-word
    // arrays, three byte arrays.
    static constexpr uint8_t widths[14] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 1, 1, 1};
    // Each array has three slots of the given width, and its address goes into one of fourteen
    // consecutive words. Array 8 has width 1, so it takes 3 bytes and its word is 0x212a98 + 32 =
    // 0x212ab8.
    for (int k = 0; k < 14; k++) {
        std::string name = "SlotArray" + std::to_string(k);
        gi_record(img, name, 3 * widths[k]);
        gi_word(img, 0x212a98 + 4 * uint32_t(k), name);
    }

    // The menu: the option items, their labels and the forced-hit texts, the segment list.
    gi_record(img, "MenuItemTable", 16);
    static constexpr uint32_t items[] = {0x215410, 0x2154c0, 0x215564, 0x21560c};
    for (uint32_t k = 0; k < 4; k++)
        gi_field(img, "MenuItemTable", 4 * k, items[k]);
    gi_word(img, 0x214ce8, "MenuItemTable");
    gi_record(img, "MenuFlag", 4);
    gi_word(img, 0x215454, "MenuFlag");
    struct Label {
        const char* record;
        const char* text;
        uint32_t chars;  // offset of the two on/off characters
        uint32_t buffer_word, label_word;
    };
    // The offset points just past the "O" of "Off": in "Flag Off" the O is at 5, so chars is 6.
    // The buffer word gets that address and the label word the start of the same record, so a
    // change made through one shows through the other.
    static constexpr Label labels[] = {
        {"MenuFlagLabel", "Flag Off", 6, 0x215450, 0x215470},
        {"MenuOverlayLabel", "Overlay Off", 9, 0x215504, 0x215520},
        {"MenuMarkerLabel", "Markers Off", 9, 0x2155a8, 0x2155c4},
    };
    for (const Label& l : labels) {
        gi_record(img, l.record, 16);
        gi_field_string(img, l.record, 0, l.text);
        gi_word(img, l.buffer_word, l.record, l.chars);
        gi_word(img, l.label_word, l.record);
    }
    gi_record(img, "MenuHitTexts", 64);
    // Here addr is the word that points at the text, not the place of the text itself; the texts
    // lie 16 bytes apart in MenuHitTexts.
    static constexpr Text hit_texts[] = {
        {0x215644, "Hit target 1"}, {0x215660, "Hit target 2"},
        {0x21567c, "Hit both"}, {0x215698, "Hit off"}};
    for (uint32_t k = 0; k < 4; k++) {
        gi_field_string(img, "MenuHitTexts", 16 * k, hit_texts[k].s);
        gi_word(img, hit_texts[k].addr, "MenuHitTexts", 16 * k);
    }
    gi_record(img, "MenuHitLabel", 16);
    gi_word(img, 0x21569c, "MenuHitLabel");
    gi_word(img, 0x2156a0, "MenuHitLabel");
    gi_record(img, "SegmentMenuTable", 53 * 8);
    gi_record(img, "SegmentMenuTexts", 53 * 12);
    // An entry is a text address followed by a segment number. Names run from "Segment 01" to
    // "Segment 53", at most 11 bytes with the terminator, which fits the 12-byte step. The number
    // in a name is one below the segment it jumps to: the last entry, "Segment 53", holds 54.
    for (uint32_t k = 0; k < 53; k++) {
        char name[12];
        snprintf(name, sizeof name, "Segment %02u", k + 1);
        gi_field_string(img, "SegmentMenuTexts", 12 * k, name);
        gi_field_ref(img, "SegmentMenuTable", 8 * k, "SegmentMenuTexts", 12 * k);
        // Entry k jumps to segment k + 2: the list skips the opening.
        gi_field(img, "SegmentMenuTable", 8 * k + 4, k + 2);
    }
    gi_word(img, 0x214bf8, "SegmentMenuTable");
}

// add_fake_segments fills tables that wire_game_control records, so it comes after it, and the
// build comes last, once the contents are complete. The result is whatever gi_build returns.
std::string game_rig_boot(GuestImage& img)
{
    kernel_boot();
    wire_game_control(img);
    wire_lib_core(img);
    add_fake_segments(img);
    return gi_build(img);
}

// Gives each of the 68 segments a 16-byte descriptor whose address identifies it, which
// segment_index turns back into a number. The script table gets distinct made-up offsets, for
// example 0x1080 for entry 2, so a test can tell which entry was used.
void add_fake_segments(GuestImage& img)
{
    gi_area(img, "test segments");
    gi_record(img, "FakeSegmentDescriptors", 68 * 16);
    for (uint32_t k = 0; k < 68; k++) {
        gi_field_ref(img, "SegmentTable", 4 * k, "FakeSegmentDescriptors", 16 * k);
        gi_field(img, "EventScriptTable", 4 * k, 0x1000 + 0x40 * k);
    }
}

// k counts from 0, as in the segment table.
uint32_t fake_segment(const GuestImage& img, int k)
{
    return gi_addr(img, "FakeSegmentDescriptors") + 16 * uint32_t(k);
}

// Looks the addresses up in guest memory on each call, so the image must be built first.
GameRecords game_records()
{
    GameRecords r{};
    r.startup = rd32(0x21b17c);
    r.state = GAME_STATE;
    r.reader = rd32(0x21c9d8) - 12;
    r.video = rd32(0x21b268) - 4;
    r.sound = rd32(0x21ca18) - 112;
    r.segment_table = rd32(0x21b2a0);
    // Table entry 0 points at the first descriptor, which is also the start of the whole
    // descriptor array.
    r.descriptors = rd32(r.segment_table);
    r.event_args = rd32(0x214208);
    r.script_table = rd32(0x21530c);
    r.reset_flag = rd32(0x213428);
    r.main_flag = rd32(0x21b284);
    r.item_flag = rd32(0x215454);
    r.item_table = rd32(0x214ce8);
    r.segment_menu = rd32(0x214bf8);
    return r;
}

// Finds the table entry that holds this descriptor address. An unknown address gives -1, which
// then shows up in the step log as "r1:-1".
static int segment_index(uint32_t descriptor)
{
    GameRecords r = game_records();
    for (int k = 0; k < 68; k++)
        if (rd32(r.segment_table + 4 * uint32_t(k)) == descriptor)
            return k;
    return -1;
}

// Doubles of other areas.

namespace {

// Tells whether the current function table already has a row for the address.
bool built(uint32_t addr)
{
    for (int i = 0; i < g_nfunc; i++)
        if (g_functab[i].guest == addr)
            return true;
    return false;
}

// Logs the call under its offset from 0x200000, so 0x213448 with r0 = 3 becomes "f_13448(3)". ARGS
// picks the form: 0 logs the name alone, 1 adds r0 as a signed number, 2 adds r0 in hex and r1
// signed. r0 is left as it came, so the caller gets its own first argument back as the result.
template <uint32_t A, int ARGS>
void logged(GuestContext* c)
{
    std::string s = strprintf("f_%x", A - 0x200000);
    if (ARGS == 1)
        s += strprintf("(%d)", int(c->r[0]));
    else if (ARGS == 2)
        s += strprintf("(%x,%d)", c->r[0], int(c->r[1]));
    else if (ARGS == -1)  // the jump of operation 11 takes its segment from EventArgs
        s += strprintf("(%u)", rd8(game_records().event_args));
    step(s);
}

}  // namespace

// With only_missing set, addresses already in the function table are left out, so the functions
// there stay in use.
std::vector<FuncTabRow> game_doubles(bool only_missing)
{
    std::vector<FuncTabRow> all = {
        {0x213448, logged<0x213448, 1>}, {0x219df8, logged<0x219df8, -1>},
        {0x21a174, logged<0x21a174, 0>}, {0x21889c, logged<0x21889c, 0>},
        {0x218f24, logged<0x218f24, 1>}, {0x218fd8, logged<0x218fd8, 1>},
        {0x219050, logged<0x219050, 1>}, {0x21913c, logged<0x21913c, 1>},
        {0x219180, logged<0x219180, 1>}, {0x21a72c, logged<0x21a72c, 0>},
        {0x21a788, logged<0x21a788, 0>}, {0x205038, logged<0x205038, 2>},
        {0x21b454, logged<0x21b454, 0>}, {0x21b2c8, logged<0x21b2c8, 0>},
    };
    std::vector<FuncTabRow> rows;
    for (const FuncTabRow& r : all)
        if (!only_missing || !built(r.guest))
            rows.push_back(r);
    return rows;
}

// Library doubles.

namespace {

void d_lookup(GuestContext* c)
{
    os_call(c, "LookupItem", {c->r[0]});
}

// Takes name, priority, entry and stack size in r0 to r3. The size is rounded up to a multiple of
// 16, so 1000 becomes 1008, and tag 15 receives the address just past the stack's end, because the
// stack grows downwards. A null name turns tag 1 into 255.
void d_new_thread(GuestContext* c)
{
    uint32_t name = c->r[0], pri = c->r[1] & 0xff, entry = c->r[2];
    uint32_t size = (c->r[3] + 15) & ~15u;
    uint32_t stack = gm_alloc(size, 0);
    uint32_t tags = guest_tags({{2, pri}, {name ? 1u : 255u, name}, {10, entry}, {12, size},
                                {15, stack + size}});
    os_call(c, "CreateSizedItem", {0x105, tags, 0});
}

// The signal tag is added just when the caller passes a signal; 0 leaves it out.
void d_new_port(GuestContext* c)
{
    uint32_t name = c->r[0], pri = c->r[1] & 0xff, signal = c->r[2];
    uint32_t tags = signal ? guest_tags({{2, pri}, {name ? 1u : 255u, name}, {10, signal}})
                           : guest_tags({{2, pri}, {name ? 1u : 255u, name}});
    os_call(c, "CreateSizedItem", {0x10a, tags, 0});
}

void d_small_msg(GuestContext* c)
{
    uint32_t port = c->r[0];
    uint32_t tags = port ? guest_tags({{11, 8}, {10, port}}) : guest_tags({{11, 8}});
    os_call(c, "CreateSizedItem", {0x109, tags, 0});
}

// Waits on the port in r1 and answers 0 when the message that arrives is the one in r0. Another
// message or an error code gives -1.
void d_wait_reply(GuestContext* c)
{
    uint32_t msg = c->r[0];
    int32_t r = int32_t(os_call(c, "WaitPort", {c->r[1], 0}));
    c->r[0] = r == int32_t(msg) ? 0 : uint32_t(-1);
}

// Answers 0 and leaves the error unreported.
void d_syserr(GuestContext* c)
{
    c->r[0] = 0;
}

// Copies up to and including the zero byte. r0 is not touched, so the destination comes back as
// the result, as strcpy requires.
void d_strcpy(GuestContext* c)
{
    uint32_t d = c->r[0], s = c->r[1];
    for (uint32_t i = 0;; i++) {
        uint32_t b = rd8(s + i);
        wr8(d + i, b);
        if (b == 0)
            break;
    }
}

}  // namespace

// Functions that already have a row in the table keep it, so the result depends on what is
// installed at the time of the call.
std::vector<FuncTabRow> lib_doubles()
{
    std::vector<FuncTabRow> all = {
        {0x2001ac, d_lookup},     {0x21f684, d_new_thread}, {0x21f4e8, d_new_port},
        {0x20f98c, d_small_msg},  {0x20fa08, d_wait_reply}, {0x21f3b8, d_syserr},
        {0x21f66c, d_strcpy},
    };
    std::vector<FuncTabRow> rows;
    for (const FuncTabRow& r : all)
        if (!built(r.guest))
            rows.push_back(r);
    return rows;
}

// The pad script.

namespace {

PadScript g_pad;
bool g_pad_on;
bool g_pad_first;
bool g_pad_resend;
// The word last handed to the reader; d_pad_read compares against it to decide whether there is
// news.
uint32_t g_pad_last;

// The last word whose time has come wins, so the list must be in time order. With bits 1 at 1000
// us and 0 at 5000 us, time 3000 gives 1; before the first word the answer is 0.
uint32_t pad_bits_at(uint64_t t)
{
    uint32_t bits = 0;
    for (const PadWord& w : g_pad.words)
        if (w.at_us <= t)
            bits = w.bits;
    return bits;
}

// Counts the attempt even when the scripted result is a failure. After a failed start the pad
// stays off, and reads give -1 unless read_result sets another error.
void d_pad_start(GuestContext* c)
{
    g_pad.starts++;
    if (g_pad.log)
        step("pad+");
    if (g_pad.start_result < 0) {
        g_pad_on = false;
        c->r[0] = uint32_t(g_pad.start_result);
        return;
    }
    g_pad_on = true;
    g_pad_first = g_pad.broker_quirk;
    g_pad_resend = false;
    // Makes the first ordinary read count as a change, even with no button down, since the
    // scripted bits then differ from this value.
    g_pad_last = 0xffffffff;
    c->r[0] = 0;
}

// Takes the pad number in r0, a wait flag in r1 and the address for the bits in r2. The result is
// 1 for changed bits, 0 for unchanged ones and negative for a failure, in which case nothing is
// stored. Pad 1 is the one that answers.
void d_pad_read(GuestContext* c)
{
    uint32_t pad = c->r[0], wait = c->r[1], at = c->r[2];
    g_pad.reads++;
    if (g_pad.read_result < 0) {
        c->r[0] = uint32_t(g_pad.read_result);
        return;
    }
    if (!g_pad_on || pad != 1) {
        c->r[0] = uint32_t(-1);
        return;
    }
    // With the quirk on, the first read after a start reports a change to an empty word, whatever
    // the script says, and arranges for the next read to send too.
    if (g_pad_first) {
        g_pad_first = false;
        g_pad_resend = true;
        g_pad_last = 0;
        wr32(at, 0);
        c->r[0] = 1;
        return;
    }
    uint32_t cur = pad_bits_at(now_us());
    if (g_pad_resend) {
        // The broker's first poll after a configure always sends.
        g_pad_resend = false;
        // The complement always differs from cur, so the wait below is skipped and the read
        // reports a change.
        g_pad_last = ~cur;
    }
    // A waiting read sleeps until the bits really change; words that repeat the current bits are
    // passed over. With bits 1 held and later words 1 at 2000 us and 0 at 5000 us, it sleeps until
    // 5000. Asking pad_bits_at rather than the word itself lets the last of several words with the
    // same time decide.
    if (wait && cur == g_pad_last) {
        uint64_t next = 0;
        for (const PadWord& w : g_pad.words)
            if (w.at_us > now_us() && pad_bits_at(w.at_us) != cur) {
                next = w.at_us;
                break;
            }
        // 0 can mean "none", since a word that qualifies lies after now. No further change would
        // leave the caller waiting for good, so the run ends here.
        if (next == 0) {
            step("pad-end");
            game_rig_exit(c);
        }
        thr_sleep_us(next - now_us());
        cur = pad_bits_at(now_us());
    }
    wr32(at, cur);
    c->r[0] = cur != g_pad_last ? 1 : 0;
    g_pad_last = cur;
}

// The pad goes off even when the scripted result is a failure.
void d_pad_stop(GuestContext* c)
{
    g_pad.stops++;
    if (g_pad.log)
        step("pad-");
    g_pad_on = false;
    c->r[0] = uint32_t(g_pad.stop_result);
}

}  // namespace

// Gives the live script: the doubles read it at each call, so a change takes effect at the next
// one.
PadScript& pad_script()
{
    return g_pad;
}

std::vector<FuncTabRow> pad_doubles()
{
    return {{0x21ee94, d_pad_start}, {0x21f048, d_pad_read}, {0x21f344, d_pad_stop}};
}

// The fake workers.

namespace {

FakeWorkers g_workers;
bool g_director_made;
// Taken from the command blocks as serve() handles them. Until a worker has received that command
// its mask is 0, and a cue that uses it signals no bits.
uint32_t g_video_mask, g_sound_mask, g_segment_mask;

// Index into worker_tags, the tables in worker() and the per-worker settings in g_workers, so the
// order must agree in all of them.
enum { READER, VIDEO, SOUND };
constexpr const char* worker_tags[] = {"r", "v", "s"};

uint32_t main_task()
{
    return rd32(game_records().startup + 0);
}

void signal(GuestContext* c, uint32_t task, uint32_t mask)
{
    os_call(c, "SendSignal", {task, mask});
}

// Joins the masks of several roles so that they can arrive in one signal. The choice mask is read
// from GameState at each call, while the other three come from served commands.
uint32_t role_mask(int32_t roles)
{
    return ((roles & ROLE_VIDEO_ENDED) ? g_video_mask : 0) |
           ((roles & ROLE_SOUND_ENDED) ? g_sound_mask : 0) |
           ((roles & ROLE_SEGMENT_READ) ? g_segment_mask : 0) |
           ((roles & ROLE_CHOICE) ? rd32(GAME_STATE + 104) : 0);
}

// What a command asks, checked against the blocks the control loop and main must send.
std::string serve(GuestContext* c, int w, uint32_t cmd, uint32_t arg)
{
    // The log text is the worker's tag and the command number, such as "v2". A block that differs
    // from what is expected adds "!block" and the run goes on, so the mismatch appears in the log.
    std::string s = strprintf("%s%u", worker_tags[w], cmd);
    uint32_t task = main_task();
    if (w == READER && cmd == 1) {
        // The block holds the descriptor's address, a zero word, the signal mask and the task to
        // signal. The mask must have exactly one bit set.
        s += strprintf(":%d", segment_index(rd32(arg)));
        g_segment_mask = rd32(arg + 8);
        if (rd32(arg + 4) != 0 || rd32(arg + 12) != task || __builtin_popcount(g_segment_mask) != 1)
            s += "!block";
    } else if (w == READER && cmd == 99) {
        // A tick runs two guest functions on the reader's thread. r14 is set by hand before each,
        // since a direct C++ call leaves it alone. The empty text keeps worker() from logging the
        // tick a second time.
        s = "";  // the director logs the tick
        c->r[LR] = 0x2036a0;
        f_12bcc(c);
        c->r[LR] = 0x2036a4;
        f_13b68(c);
    } else if (w == VIDEO && cmd == 2) {
        g_video_mask = rd32(arg + 16);
        if (rd32(arg) != 0xffffffff || rd32(arg + 4) != 20 || rd32(arg + 8) != uint32_t(-4) ||
            rd32(arg + 12) != task || __builtin_popcount(g_video_mask) != 1)
            s += "!block";
    } else if (w == VIDEO && cmd == 11) {
        // The seven bytes follow the block's first word. Each wrong byte adds its own "!block", so
        // the count in the log tells how many differ.
        static constexpr uint8_t want[] = {1, 1, 0, 0, 0, 0x81, 1};
        for (uint32_t i = 0; i < 7; i++)
            if (rd8(arg + 4 + i) != want[i])
                s += "!block";
    } else if (w == SOUND && cmd == 1) {
        g_sound_mask = rd32(arg + 4);
        if (rd32(arg) != task || __builtin_popcount(g_sound_mask) != 1)
            s += "!block";
    }
    return s;
}

// Body of all three fake threads: r0 holds the task to report to and r1 the ready signal. It
// creates a port, publishes it in its record, reports ready and then serves messages without end.
// The port is stored before the ready signal, so whoever waits for that signal can use it at once.
void worker(GuestContext* c, int w)
{
    static constexpr uint32_t port_field[] = {12, 4, 112};
    static constexpr const char* names[] = {"fake reader", "fake video", "fake sound"};
    uint32_t task = c->r[0], ready = c->r[1];
    GameRecords rec = game_records();
    uint32_t state[] = {rec.reader, rec.video, rec.sound};
    int port = new_port(c, names[w]);
    // With no_port set the field keeps its old content, although the port exists.
    if (!g_workers.no_port[w])
        wr32(state[w] + port_field[w], uint32_t(port));
    step(strprintf("%s@%d", worker_tags[w], g_cur->pri));
    bool first = !g_director_made;
    if (first) {
        g_director_made = true;
        new_thread(c, "director", g_workers.director_pri, DIRECTOR_ENTRY);
        // Sends another signal ahead of the ready one; the 1 ms sleep lets the receiver wake on it
        // alone.
        if (g_workers.foreign_signal_first) {
            signal(c, task, 0x20000000);
            thr_sleep_us(1000);
        }
    }
    // never_ready holds back the ready signal of the first worker alone; the others would still
    // send theirs.
    if (!(first && g_workers.never_ready)) {
        step(strprintf("ready-%s", worker_tags[w]));
        signal(c, task, ready);
    }
    for (;;) {
        int msg = int(os_call(c, "WaitPort", {uint32_t(port), 0}));
        uint32_t m = item_ptr(msg);
        // The command and its argument, the last two values a sender gives SendSmallMsg.
        uint32_t cmd = rd32(m + 44), arg = rd32(m + 48);
        std::string what = serve(c, w, cmd, arg);
        if (!what.empty())
            step(what);
        // The settings cover commands 0 to 15, so the tick command 99 raises nothing and has no
        // delay. Signals go out before the delay and the reply, so an "ended" signal can reach
        // main while it still waits for the answer.
        if (cmd < 16 && g_workers.raise_on[w][cmd])
            signal(c, main_task(), role_mask(g_workers.raise_on[w][cmd]));
        uint64_t delay = cmd < 16 ? g_workers.delay_us[w][cmd] : 0;
        if (delay)
            thr_sleep_us(delay);
        // Replying last keeps a sender that waits for the reply blocked for the whole delay.
        os_call(c, "ReplySmallMsg", {uint32_t(msg), 0, 0, 0});
    }
}

void d_reader(GuestContext* c)
{
    worker(c, READER);
}

void d_video(GuestContext* c)
{
    worker(c, VIDEO);
}

void d_sound(GuestContext* c)
{
    worker(c, SOUND);
}

// Plays the cues in list order. Times are absolute, and a cue whose time has passed runs at once,
// so a list out of time order would run its earlier cues late.
void director(GuestContext* c)
{
    int port = new_port(c, "director");
    int msg = new_message(c, port);
    for (const CueAt& cue : g_workers.cues) {
        if (cue.at_us > now_us())
            thr_sleep_us(cue.at_us - now_us());
        GameRecords rec = game_records();
        uint32_t task = main_task();
        switch (cue.what) {
        case Cue::VideoEnded:
            step("@ve");
            signal(c, task, g_video_mask);
            break;
        case Cue::SoundEnded:
            step("@se");
            signal(c, task, g_sound_mask);
            break;
        case Cue::SegmentRead:
            step("@sr");
            signal(c, task, g_segment_mask);
            break;
        case Cue::Hold:
            step("@x3");
            signal(c, rd32(rec.reader + 8), rd32(rec.reader + 4));
            break;
        case Cue::Unhold:
            step("@x4");
            signal(c, rd32(rec.reader + 8), rd32(rec.reader + 0));
            break;
        case Cue::Choose:
            step(strprintf("@x1:%d%s", int(cue.arg), cue.hard ? "h" : ""));
            // The segment and the hard-cut byte are written before the signal, so the task it
            // wakes finds both. Choosing segment 5 with a hard cut logs "@x1:5h".
            wr32(rec.state + 64, uint32_t(cue.arg));
            wr8(rec.startup + 1188, cue.hard);
            signal(c, rd32(rec.state + 100), rd32(rec.state + 104));
            break;
        case Cue::Tick:
            if (!g_workers.quiet_ticks)
                step("@tick");
            // Sends command 99 to the reader and waits for its reply, so the guest code of the
            // tick has finished before the next cue starts and the one message can be used again.
            os_call(c, "SendSmallMsg", {rd32(rec.reader + 12), uint32_t(msg), 99, 0});
            os_call(c, "WaitPort", {uint32_t(port), 0});
            break;
        case Cue::Signal:
            step(strprintf("@sig:%d", int(cue.arg)));
            signal(c, task, role_mask(cue.arg));
            break;
        case Cue::Poke:
            // For this cue, hard carries the byte to store at the address in arg.
            wr8(uint32_t(cue.arg), cue.hard);
            break;
        case Cue::Peek: {
            uint32_t a = uint32_t(cue.arg);
            // hard == 4 reads a word, other values a byte.
            step(strprintf("@[%x]=%d", a, cue.hard == 4 ? int(rd32(a)) : int(rd8(a))));
            break;
        }
        case Cue::Exit:
            game_rig_exit(c);
        }
    }
    // A cue list without an Exit ends the run as well.
    game_rig_exit(c);
}

}  // namespace

FakeWorkers& fake_workers()
{
    return g_workers;
}

// DIRECTOR_ENTRY needs a row because worker() starts the director thread by that address.
std::vector<FuncTabRow> worker_doubles()
{
    return {{0x2027fc, d_reader}, {0x20539c, d_video}, {0x20fb88, d_sound},
            {DIRECTOR_ENTRY, director}};
}

// Collects the standard doubles and then applies extra, whose rows take the place of a standard
// row for the same address or are added. With real_pad set, the pad rows are left out and the
// table's own pad functions stay, unless extra names them.
void game_rig_install(bool real_pad, std::vector<FuncTabRow> extra)
{
    std::vector<FuncTabRow> rows = game_doubles(false);
    for (const FuncTabRow& r : lib_doubles())
        rows.push_back(r);
    if (!real_pad)
        for (const FuncTabRow& r : pad_doubles())
            rows.push_back(r);
    for (const FuncTabRow& r : worker_doubles())
        rows.push_back(r);
    for (const FuncTabRow& r : extra) {
        bool replaced = false;
        for (FuncTabRow& old : rows)
            if (old.guest == r.guest) {
                old.fn = r.fn;
                replaced = true;
            }
        if (!replaced)
            rows.push_back(r);
    }
    install_functions_over(rows);
}

// Prints the step log and the fault count to stderr, then ends the run through the kernel function
// found 37 words below KERNEL_BASE. Callers such as d_pad_read rely on it not returning, so
// abort() stops the process if that call ever does.
void game_rig_exit(GuestContext* c)
{
    fprintf(stderr, "log: %s\nfaults %d\n", steps().c_str(), exclusivity_faults());
    c->r[0] = 0;
    rt_call(c, rd32(KERNEL_BASE - 4 * 37));
    abort();
}
