/*
 * Runs the guest's video player thread against two scripted threads, one handing it picture
 * records and one sending it sound marks, while the test body acts as main. rig_boot comes first:
 * it wires and builds the image, keeps the record addresses and lays recorders over library
 * routines; rig_start then starts the threads. Records enter through rig_offer, wait in a queue
 * the reader answers from, and leave when the player releases them. Recorders and fake threads
 * reach the rig through g_rig, so one rig is in force at a time and must outlive its threads.
 */
#include "tests/support/video_env.h"

#include <gtest/gtest.h>

#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"
#include "tests/support/picture_coder.h"

// The rig in force: the stand-ins and the fake threads log into it.
static VideoRig* g_rig;

// Folio bases of the runtime.
constexpr uint32_t KERNEL = 0x102000;
// rig_boot stores this base in the image's GraphicsFolio +4, and rig_vbl reads the VBL count at
// +116 from it.
constexpr uint32_t GRAPHICS = 0x105400;

// The image.

void wire_video(GuestImage& img)
{
    gi_area(img, "video");
    gi_record(img, "VideoPlayerState", 600);
    for (uint32_t w : {0x205438u, 0x206504u, 0x20757cu, 0x2086acu})
        gi_word(img, w, "VideoPlayerState");
    // Other areas reach the command port through words of their own.
    for (uint32_t w : {0x21c9f8u, 0x210efcu, 0x21b268u, 0x214b40u})
        gi_word(img, w, "VideoPlayerState", 4);

    gi_record(img, "ScreenGroupInfo", 88);
    gi_word(img, 0x205f54, "ScreenGroupInfo");
    gi_word(img, 0x2072d4, "ScreenGroupInfo");
    gi_word(img, 0x2084b8, "ScreenGroupInfo", 16);
    gi_word(img, 0x206790, "ScreenGroupInfo", 16);
    gi_word(img, 0x206658, "ScreenGroupInfo", 40);

    gi_record(img, "GrafCon", 64);
    gi_word(img, 0x2062bc, "GrafCon");
    gi_word(img, 0x208128, "GrafCon");
    gi_record(img, "VideoRecordFilter", 16);
    gi_word(img, 0x20589c, "VideoRecordFilter");
    gi_word(img, 0x20836c, "VideoRecordFilter");
    // The mode bytes are the game's: GameState +204 and +208.
    gi_record(img, "GameState", 212, 0x2207fc);
    gi_word(img, 0x2062c0, "GameState", 204);
    gi_word(img, 0x2062c4, "GameState", 208);
    gi_record(img, "SyncThreshold", 4);
    gi_field(img, "SyncThreshold", 0, RIG_THRESHOLD);
    gi_word(img, 0x206d00, "SyncThreshold");

    // The graphics folio's item and base variables; the base is the graphics opener's to fill.
    gi_record(img, "GraphicsFolio", 8);
    // These two words lead to the variable at +4, not to the folio itself, so the base can be
    // filled in after the image is built.
    gi_word(img, 0x206090, "GraphicsFolio", 4);
    gi_word(img, 0x21eb08, "GraphicsFolio", 4);
    gi_record(img, "KernelBase", 4);
    gi_field(img, "KernelBase", 0, KERNEL);
    gi_word(img, 0x206094, "KernelBase");
    gi_word(img, 0x20012c, "KernelBase");

    gi_record(img, "StreamReaderState", 224);
    // The word leads to the variable at +12, where h_reader stores its port; that is how the
    // player's requests find the fake reader.
    gi_word(img, 0x207a7c, "StreamReaderState", 12);

    // Eight entries of 8 bytes make 64. The three words below give the start, the end (+64, one
    // past the last entry) and the last entry (+56), so all three follow RIG_HISTORY_ENTRIES.
    gi_record(img, "VideoRecordHistory", 8 * RIG_HISTORY_ENTRIES);
    gi_word(img, 0x207b00, "VideoRecordHistory");
    gi_word(img, 0x207b04, "VideoRecordHistory", 8 * RIG_HISTORY_ENTRIES);
    gi_word(img, 0x207bac, "VideoRecordHistory", 8 * (RIG_HISTORY_ENTRIES - 1));
    gi_record(img, "VideoStatisticsText", 36);
    gi_word(img, 0x206858, "VideoStatisticsText");
    gi_record(img, "VideoStatisticsBytes", 8);
    gi_word(img, 0x2078c8, "VideoStatisticsBytes");
    gi_word(img, 0x2078cc, "VideoStatisticsBytes", 4);

    // Overlay lists and hold cels: variables of the game holding CCB addresses (the HUD's cel
    // array entry 0, StartupRecord +948 and +952; the hold cels StartupRecord +1176 and +988).
    // The rig's cels are skipped, so a draw call succeeds and draws nothing; the hold cels stand
    // at YPos 100.0.
    gi_record(img, "OverlayCelArray", 4);
    gi_record(img, "StartupRecord", 1180);
    // One row ties three things together: the image word holds the address of a variable (record +
    // offset), and that variable holds the address of the cel. A reader of the word therefore
    // follows two pointers to reach the cel.
    struct CelVariable {
        const char* cel;
        uint32_t word;
        const char* record;
        uint32_t offset;
    };
    static const CelVariable lists[3] = {{"OverlayCel1", 0x20676c, "OverlayCelArray", 0},
                                         {"OverlayCel2", 0x2066d4, "StartupRecord", 948},
                                         {"OverlayCel3", 0x20665c, "StartupRecord", 952}};
    for (const CelVariable& v : lists) {
        gi_record(img, v.cel, 68);
        gi_field(img, v.cel, 0, 0xc0000000);
        gi_field_ref(img, v.record, v.offset, v.cel);
        gi_word(img, v.word, v.record, v.offset);
    }
    static const CelVariable holds[2] = {{"PauseHoldCel", 0x206f44, "StartupRecord", 1176},
                                         {"OverlayHoldCel", 0x2072d8, "StartupRecord", 988}};
    for (const CelVariable& v : holds) {
        gi_record(img, v.cel, 68);
        gi_field(img, v.cel, 0, 0xc0000000);
        // YPos is 16.16 fixed point, so 100.0 is stored as 0x640000.
        gi_field(img, v.cel, 20, 100 << 16);
        gi_field_ref(img, v.record, v.offset, v.cel);
        gi_word(img, v.word, v.record, v.offset);
    }

    gi_record(img, "VideoTextBuffer", 128);
    gi_word(img, 0x208178, "VideoTextBuffer");
    gi_record(img, "VideoValueBuffer", 64);
    gi_word(img, 0x20830c, "VideoValueBuffer");
    gi_string(img, 0x20817c, "[%s]");
    gi_string(img, 0x208248, "%s");
    gi_string(img, 0x208310, "%d");

    // Frame cels: lines, columns, heights, widths and corner quads of three cels.
    gi_value(img, 0x2086a4, RIG_FRAME_CEL_FLAGS, "frame-cel flags");
    struct Table {
        const char* name;
        uint32_t word;
        uint32_t values[3];
    };
    static const Table tables[] = {
        {"FrameCelLines", 0x2086a8, {21, 40, 100}},
        {"FrameCelColumns", 0x2086b0, {8, 100, 300}},
        {"FrameCelHeights", 0x2086b4, {20, 64, 2}},
        {"FrameCelWidths", 0x2086b8, {16, 120, 20}},
    };
    for (const Table& t : tables) {
        gi_record(img, t.name, 12);
        for (uint32_t k = 0; k < 3; k++)
            gi_field(img, t.name, 4 * k, t.values[k]);
        gi_word(img, t.word, t.name);
    }
    gi_record(img, "FrameCelQuads", 96);
    // Each quad is four x, y pairs, 32 bytes in all, going round the corners from the top left.
    // For k = 1, x0 is 60 and the bytes from 32 on hold (60,20), (76,20), (76,30), (60,30).
    for (uint32_t k = 0; k < 3; k++) {
        int32_t x0 = 10 + 50 * int32_t(k), y0 = 20;
        int32_t pts[8] = {x0, y0, x0 + 16, y0, x0 + 16, y0 + 10, x0, y0 + 10};
        for (uint32_t i = 0; i < 8; i++)
            gi_field(img, "FrameCelQuads", 32 * k + 4 * i, uint32_t(pts[i]));
    }
    gi_word(img, 0x2086bc, "FrameCelQuads");

    // Names of the ports and messages the player makes.
    gi_string(img, 0x205bf0, "VideoReply");
    gi_string(img, 0x205c1c, "VideoCmd");
    gi_string(img, 0x205c40, "VideoMsg");
    gi_string(img, 0x207a30, "VideoAbort");
}

// The library routines are the built ones, wired by their areas. The rig lays over them only
// recorders that log and call through, log-only doubles where the runtime has no handler
// (formatted printing and text drawing) or where a report is all that matters, and doubles of
// failures the runtime never gives.

// The built function at a guest address.
static GuestFn built(uint32_t addr)
{
    // The search relies on g_functab still giving the built function at an address that a recorder
    // covers. If it gave the recorder, through would call itself without end.
    for (int i = 0; i < g_nfunc; i++) {
        if (g_functab[i].guest == addr)
            return g_functab[i].fn;
    }
    ADD_FAILURE() << "no built function at " << std::hex << addr;
    return nullptr;
}

// Calls the built routine with the caller's own context, so arguments and results pass unchanged.
// With no such routine the test is marked failed and the registers stay as they were.
static void through(GuestContext* c, uint32_t addr)
{
    if (GuestFn fn = built(addr))
        fn(c);
}

static void s_print_error(GuestContext* c)
{
    g_rig->reports.push_back(c->r[0]);
}

// Formats nothing: the destination becomes an empty string and the length answered is 0. Tests
// judge the text by the logged format address and first argument.
static void s_sprintf(GuestContext* c)
{
    g_rig->sprintfs.push_back({c->r[0], c->r[1], c->r[2]});
    wr8(c->r[0], 0);
    c->r[0] = 0;
}

static void s_zeroed_alloc(GuestContext* c)
{
    if (g_rig->opt.zeroed_alloc_fails) {
        c->r[0] = 0;
        return;
    }
    through(c, 0x20fb28);
}

static void s_new_display(GuestContext* c)
{
    // The failing case still writes r1 to the address in r0 before it answers 0, and the built
    // routine does not run.
    if (g_rig->opt.display_fails) {
        wr32(c->r[0], c->r[1]);
        c->r[0] = 0;
        return;
    }
    through(c, 0x21e0c8);
}

// This and the other recorders that call through log first, because the built routine works on the
// same registers and may overwrite the arguments.
static void s_move_to(GuestContext* c)
{
    g_rig->pens.push_back({"move", c->r[1], c->r[2]});
    through(c, 0x21e55c);
}

static void s_set_bg_pen(GuestContext* c)
{
    g_rig->pens.push_back({"bg", c->r[1], 0});
    through(c, 0x21e568);
}

static void s_set_fg_pen(GuestContext* c)
{
    g_rig->pens.push_back({"fg", c->r[1], 0});
    through(c, 0x21e574);
}

static void s_display_screen(GuestContext* c)
{
    // Both clocks are read before the call, so the entry gives the moment the switch was asked
    // for, not when the routine came back. rig_audio_time uses a context of its own and leaves c
    // alone.
    g_rig->shows.push_back({rig_audio_time(), rig_vbl(), c->r[0]});
    through(c, 0x21e6f8);
}

static void s_draw_text(GuestContext* c)
{
    std::string bytes;
    // The copy stops at the NUL or after 64 bytes, so an unterminated text cannot run on through
    // memory.
    for (uint32_t i = 0; i < 64 && rd8(c->r[2] + i) != 0; i++)
        bytes += char(rd8(c->r[2] + i));
    g_rig->texts.push_back({c->r[0], c->r[1], c->r[2], bytes});
    c->r[0] = 0;
}

static void s_set_screen_colours(GuestContext* c)
{
    ColoursCall call{c->r[0], {}};
    // All 32 entries are copied now, as the guest may reuse the list after the call.
    for (uint32_t i = 0; i < 32; i++)
        call.entries[i] = rd32(c->r[1] + 4 * i);
    g_rig->colours.push_back(call);
    through(c, 0x21e7dc);
}

static void s_draw_cels(GuestContext* c)
{
    // A zero cel address is logged with YPos 0 instead of being read through; otherwise the word
    // at +20 of the cel is kept as it stands, in 16.16.
    g_rig->cels.push_back({c->r[0], c->r[1], c->r[1] ? rd32(c->r[1] + 20) : 0});
    through(c, 0x21e800);
}

static void s_fill_pages(GuestContext* c)
{
    g_rig->pages.push_back({false, c->r[1], c->r[2], c->r[3]});
    through(c, 0x21e824);
}

static void s_copy_pages(GuestContext* c)
{
    g_rig->pages.push_back({true, c->r[1], c->r[2], c->r[3]});
    through(c, 0x21e8f4);
}

static void s_vbl_wait(GuestContext* c)
{
    g_rig->vbl_waits.push_back(c->r[1]);
    through(c, 0x21e9e4);
}

static void s_sleep_until(GuestContext* c)
{
    g_rig->sleeps.push_back({c->r[0], c->r[1], rig_audio_time()});
    through(c, 0x21ed90);
}

static void s_decoder_double(GuestContext* c)
{
    g_rig->decodes.push_back(c->r[1]);
    c->r[0] = 1;
}

// The fake threads.

static uint32_t main_task()
{
    // Takes the first entry of the thread list for main, so it holds only while the test body's
    // thread is that entry.
    return uint32_t(g_all[0]->task_item);
}

static void answer(GuestContext* c, int msg, uint32_t value)
{
    // The value travels in the argument after the result code, which is 0 here; a record address,
    // a level or a plain 0 all go back this way.
    os_call(c, "ReplyMsg", {uint32_t(msg), 0, value, 0});
}

static bool front_available(const FakeReader& r)
{
    if (r.records.empty())
        return false;
    // The front record's index equals handed. With gate_lag 2 and three records released, the
    // fourth waits until five mark replies are in.
    return r.gate_lag <= 0 || int(g_rig->sound.replies.size()) >= r.handed + r.gate_lag;
}

// What the reader does for a parked get whenever its state may have changed.
static void serve_parked(GuestContext* c)
{
    // Runs on whichever thread changed the state: the reader after command 25, the sound thread
    // after a mark reply, or main after an offer.
    FakeReader& r = g_rig->reader;
    if (!r.parked)
        return;
    if (front_available(r)) {
        int m = r.parked;
        // The slot is emptied before the reply, since the reply may let the player run and have
        // its next get parked. Clearing it afterwards would lose that get.
        r.parked = 0;
        // The record stays at the front of the queue: handing it out does not consume it, the
        // release by command 6 does.
        answer(c, m, r.records.front());
    } else if (!r.park_byte && !r.more_coming && r.records.empty()) {
        int m = r.parked;
        r.parked = 0;
        answer(c, m, 0);
    }
}

static void h_reader(GuestContext* c)
{
    FakeReader& r = g_rig->reader;
    int port = new_port(c, "fake reader");
    // The port must be in the guest's variable before r.port is set, because rig_start takes a
    // nonzero r.port as leave to start the player.
    wr32(g_rig->reader_state + 12, uint32_t(port));
    r.port = port;
    for (;;) {
        int m = int(os_call(c, "WaitPort", {uint32_t(port), 0}));
        uint32_t rec = item_ptr(m);
        // A request's command and argument are SendMsg's last two values, found at +44 and +48 of
        // the message's record.
        uint32_t command = rd32(rec + 44), arg = rd32(rec + 48);
        // Sampled as the request arrives, so a test can tell whether the player had answered main
        // before it turned to the reader.
        bool replied = rd32(item_ptr(g_rig->main_msg) + 52) == uint32_t(g_rig->main_port);
        r.calls.push_back({command, arg, rig_vbl(), replied, rd32(g_rig->v + 28)});
        switch (command) {
        case 4:
            r.park_byte = (arg & 0xff) != 0;
            if (r.endless) {
                // The endless record bypasses the queue and the gate. A get without the park byte
                // is answered 0, so a caller that drains until 0 still comes to an end.
                answer(c, m, r.park_byte ? r.endless : 0);
            } else if (front_available(r)) {
                answer(c, m, r.records.front());
            } else if (r.park_byte || r.more_coming) {
                r.parked = m;
            } else {
                answer(c, m, 0);
            }
            break;
        case 6:
            r.released.push_back(arg);
            // Every release is logged, but only one naming the front record removes it and moves
            // the gate on. Releasing the endless record leaves the queue untouched.
            if (!r.records.empty() && r.records.front() == arg) {
                r.records.pop_front();
                r.handed++;
            }
            answer(c, m, 0);
            break;
        case 8:
            answer(c, m, r.level);
            break;
        case 25:
            r.park_byte = false;
            // The command's own reply goes out before the parked get's, and a get that must still
            // wait for more records stays parked.
            answer(c, m, 0);
            serve_parked(c);
            break;
        case 26:
            answer(c, m, 0);
            // The argument is the message item of the get to be ended. If that get has been served
            // already or another is parked, nothing more happens.
            if (r.parked && uint32_t(r.parked) == arg) {
                int parked = r.parked;
                r.parked = 0;
                answer(c, parked, 0);
            }
            break;
        default:
            break;  // never answered
        }
    }
}

static void h_sound(GuestContext* c)
{
    FakeSound& s = g_rig->sound;
    s.port = new_port(c, "fake sound");
    s.msg = new_kernel_item(c, 9, {{11, 8}, {10, uint32_t(s.port)}});
    s.cue = int(os_call(c, "CreateSizedItem", {0x405, 0, 0}));
    // One block serves all marks. It can be refilled because the loop waits for each mark's reply
    // before it goes on to the next.
    s.block = g_alloc(8, 8);
    for (const SoundMark& k : s.marks) {
        // The signed difference survives a wrap of the audio clock: at 0xfffffffe, a send time of
        // 5 is 7 ahead and is slept for. A time already reached is sent at once.
        if (int32_t(k.send_at - rig_audio_time()) > 0)
            os_call(c, "SleepUntilTime", {uint32_t(s.cue), k.send_at});
        put_words(s.block, {k.deadline, k.timecode});
        uint32_t sent = rig_audio_time();
        os_call(c, "SendMsg", {rd32(g_rig->v + 4), uint32_t(s.msg), 1, s.block});
        os_call(c, "WaitPort", {uint32_t(s.port), 0});
        // The reply must be recorded before serve_parked runs, since the gate counts the replies;
        // the other way round, the record it frees would stay parked.
        s.replies.push_back({k.timecode, sent, rig_audio_time()});
        // The sound player's next audio get lets the reader serve a parked video get.
        serve_parked(c);
    }
    s.done = true;
    // The thread stays here rather than returning once its marks are done; tests look at s.done.
    for (;;)
        os_call(c, "WaitSignal", {0x40000000});
}

static void h_video_entry(GuestContext* c)
{
    // r0 and r1 are the task and signal the player reports its start-up to. With start_signal off
    // the task is 0, and rig_start skips that wait.
    c->r[0] = g_rig->opt.start_signal ? main_task() : 0;
    c->r[1] = g_rig->start_mask;
    rt_call(c, 0x20539c);
}

// The rig.

static GuestContext g_main;

// Set rig.opt before this call: the image, the function table and the threads take their settings
// from it.
std::string rig_boot(VideoRig& rig)
{
    g_rig = &rig;
    // The ticks of an earlier boot in this process would run on beside the new ones.
    sched_drop_events();
    kernel_boot();
    rig.vbl0 = rig_vbl();
    wire_lib_core(rig.img);
    wire_lib_devices(rig.img);
    wire_video(rig.img);
    // The fixed seed gives the same picture colours on every run.
    std::mt19937 rng(7);
    install_picture_guest(standard_op_table(), distinct_colours(rng));
    // All wiring has to come before the build, and record addresses are asked for after it. On
    // faults the boot stops here, with no function table or main port set up.
    std::string faults = gi_build(rig.img);
    if (!faults.empty())
        return faults;
    rig.v = gi_addr(rig.img, "VideoPlayerState");
    rig.info = gi_addr(rig.img, "ScreenGroupInfo");
    rig.filter = gi_addr(rig.img, "VideoRecordFilter");
    rig.mode_a = gi_addr(rig.img, "GameState") + 204;
    rig.mode_b = gi_addr(rig.img, "GameState") + 208;
    rig.reader_state = gi_addr(rig.img, "StreamReaderState");
    rig.history = gi_addr(rig.img, "VideoRecordHistory");
    rig.stats_text = gi_addr(rig.img, "VideoStatisticsText");
    rig.stats_byte1 = gi_addr(rig.img, "VideoStatisticsBytes");
    rig.stats_byte2 = rig.stats_byte1 + 4;
    rig.list[0] = gi_addr(rig.img, "OverlayCel1");
    rig.list[1] = gi_addr(rig.img, "OverlayCel2");
    rig.list[2] = gi_addr(rig.img, "OverlayCel3");
    rig.pause_cel = gi_addr(rig.img, "PauseHoldCel");
    rig.overlay_cel = gi_addr(rig.img, "OverlayHoldCel");
    rig.grafcon = gi_addr(rig.img, "GrafCon");
    rig.text_buffer = gi_addr(rig.img, "VideoTextBuffer");
    rig.value_buffer = gi_addr(rig.img, "VideoValueBuffer");
    rig.frame_y = gi_addr(rig.img, "FrameCelLines");
    rig.frame_x = gi_addr(rig.img, "FrameCelColumns");
    rig.frame_h = gi_addr(rig.img, "FrameCelHeights");
    rig.frame_w = gi_addr(rig.img, "FrameCelWidths");
    rig.frame_quads = gi_addr(rig.img, "FrameCelQuads");
    wr32(rig.v + 124, rig.opt.back_screen);
    // The graphics folio is open, as the start-up of the game has it before the video player
    // runs; routines of the player called from the test body draw through it.
    wr32(gi_addr(rig.img, "GraphicsFolio") + 4, GRAPHICS);

    std::vector<FuncTabRow> rows = {
        {0x20fb28, s_zeroed_alloc},       {0x21e0c8, s_new_display},
        {0x21e55c, s_move_to},            {0x21e568, s_set_bg_pen},
        {0x21e574, s_set_fg_pen},         {0x21e6f8, s_display_screen},
        {0x21e71c, s_draw_text},          {0x21e7dc, s_set_screen_colours},
        {0x21e800, s_draw_cels},          {0x21e824, s_fill_pages},
        {0x21e8f4, s_copy_pages},         {0x21e9e4, s_vbl_wait},
        {0x21ed90, s_sleep_until},        {0x21f3b8, s_print_error},
        {0x21f5dc, s_sprintf},            {RIG_VIDEO_ENTRY, h_video_entry},
        {RIG_READER_ENTRY, h_reader},     {RIG_SOUND_ENTRY, h_sound},
    };
    // The double's row is added only on request; without it the player decodes with the built
    // routine.
    if (rig.opt.stand_in_decoder)
        rows.push_back({0x20f860, s_decoder_double});
    install_functions_over(rows);
    os_spy({"kprintf"});
    os_spy_clear();

    g_main = guest_context();
    rig.start_mask = os_call(&g_main, "AllocSignal", {0});
    rig.ended_mask = os_call(&g_main, "AllocSignal", {0});
    rig.main_port = new_port(&g_main, "main reply");
    rig.main_msg = new_kernel_item(&g_main, 9, {{11, 8}, {10, uint32_t(rig.main_port)}});
    // Five words: x, y, pacing, task and signal, filled by rig_play.
    rig.params = g_alloc(20, 8);
    return "";
}

static GuestThread* thread_of(int task)
{
    for (int i = 0; i < g_n; i++) {
        if (g_all[i]->task_item == task)
            return g_all[i];
    }
    return nullptr;
}

// A failed ASSERT_TRUE leaves only this function, so the caller goes on unless it checks for the
// failure itself.
void rig_start(VideoRig& rig)
{
    new_thread(&g_main, "fake reader", rig.opt.reader_pri, RIG_READER_ENTRY);
    ASSERT_TRUE(rig_until([&] { return rig.reader.port != 0; }));
    rig.video_task = new_thread(&g_main, "video", rig.opt.video_pri, RIG_VIDEO_ENTRY);
    if (rig.opt.start_signal) {
        // Polling first bounds the wait, so a player that does not start fails the test instead of
        // hanging it. The WaitSignal that follows returns at once and takes the signal.
        ASSERT_TRUE(rig_until([&] { return (g_cur->received & rig.start_mask) != 0; }));
        os_call(&g_main, "WaitSignal", {rig.start_mask});
    }
    // Start-up is done once the thread waits on its command port.
    ASSERT_TRUE(rig_until([&] {
        GuestThread* t = thread_of(rig.video_task);
        // Waiting alone is not enough, as the thread may wait on something else during start-up;
        // V+4 becomes nonzero when its command port exists.
        return t && t->state == THR_WAITING && rd32(rig.v + 4) != 0;
    }));
    if (!rig.sound.marks.empty())
        rig_start_sound(rig);
}

// Fill the marks before this call. The thread walks the vector across its waits, so adding a mark
// while it runs could invalidate the walk.
void rig_start_sound(VideoRig& rig)
{
    new_thread(&g_main, "fake sound", rig.opt.sound_pri, RIG_SOUND_ENTRY);
}

bool rig_until(const std::function<bool()>& cond, uint64_t timeout_us)
{
    return run_until(cond, timeout_us);
}

void rig_run(uint64_t us)
{
    thr_sleep_us(us);
}

void rig_send(VideoRig& rig, uint32_t command, uint32_t arg)
{
    // Main has a single request message, so collect the reply to one command before sending the
    // next.
    os_call(&g_main, "SendMsg", {rd32(rig.v + 4), uint32_t(rig.main_msg), command, arg});
}

int64_t rig_reply(VideoRig& rig, uint64_t timeout_us)
{
    return reply_result(&g_main, rig.main_port, timeout_us);
}

int64_t rig_command(VideoRig& rig, uint32_t command, uint32_t arg)
{
    rig_send(rig, command, arg);
    return rig_reply(rig);
}

int64_t rig_play(VideoRig& rig, int32_t x, int32_t y, int32_t pacing, bool with_task)
{
    // Negative positions are stored as two's complement words. Without a task both the task and
    // the signal are 0, and rig_ended then has nothing to report.
    put_words(rig.params, {uint32_t(x), uint32_t(y), uint32_t(pacing),
                           with_task ? main_task() : 0, with_task ? rig.ended_mask : 0});
    return rig_command(rig, 2, rig.params);
}

bool rig_ended(VideoRig& rig)
{
    // The test comes first because WaitSignal would block main if the signal had not arrived.
    // Taking it lets the next play be told from this one.
    if ((g_cur->received & rig.ended_mask) == 0)
        return false;
    os_call(&g_main, "WaitSignal", {rig.ended_mask});
    return true;
}

uint32_t rig_put_record(const std::vector<uint8_t>& bytes)
{
    // The eight bytes beyond the record are reserved but not written.
    uint32_t at = g_alloc(bytes.size() + 8, 8);
    for (size_t i = 0; i < bytes.size(); i++)
        wr8(at + uint32_t(i), bytes[i]);
    return at;
}

void rig_offer(VideoRig& rig, uint32_t record)
{
    rig.reader.records.push_back(record);
    // Main does the serving itself, so a parked get is answered within this call unless the gate
    // still holds the record back.
    serve_parked(&g_main);
}

uint32_t rig_add_record(VideoRig& rig, const std::vector<uint8_t>& bytes)
{
    uint32_t at = rig_put_record(bytes);
    rig_offer(rig, at);
    return at;
}

std::vector<uint8_t> rig_record(uint32_t timecode, uint8_t type, uint8_t byte8)
{
    // One block row of one skipped block: opcode of the skip-block operation.
    OpTable table = standard_op_table();
    uint8_t skip = 0;
    for (const BlockOpInfo& op : block_ops()) {
        if (op.kind == OpKind::SkipBlock) {
            skip = table.opcodes(op.guest).front();
            break;
        }
    }
    // Timecode and length are big-endian. The record is 16 bytes and its length leaves out the
    // first four, so bytes 2 and 3 become 0 and 12; timecode 300 is stored as 0, 0, 1, 44.
    std::vector<uint8_t> r = {type, 0, 0, 0, uint8_t(timecode >> 24), uint8_t(timecode >> 16),
                              uint8_t(timecode >> 8), uint8_t(timecode), byte8, 0, 1, 1, skip,
                              0, 0, 0};
    uint32_t length = uint32_t(r.size()) - 4;
    r[2] = uint8_t(length >> 8);
    r[3] = uint8_t(length);
    return r;
}

uint32_t rig_audio_time()
{
    GuestContext c = guest_context();
    return os_call(&c, "GetAudioTime", {});
}

uint32_t rig_vbl()
{
    return rd32(GRAPHICS + 116);
}

uint32_t rig_video_signals(const VideoRig& rig)
{
    GuestThread* t = thread_of(rig.video_task);
    // Gives 0 when the thread is not in the list, the same as for a thread with no signals
    // allocated.
    return t ? t->allocated : 0;
}

void rig_own_ports(VideoRig& rig)
{
    int port = new_port(&g_main, "test reply");
    int msg = new_kernel_item(&g_main, 9, {{11, 8}, {10, uint32_t(port)}});
    // These words replace whatever the player's start-up put there, so later replies to this
    // message arrive at main's new port.
    wr32(rig.v + 0, uint32_t(port));
    wr32(rig.v + 8, rd32(item_ptr(port) + 36));
    wr32(rig.v + 20, uint32_t(msg));
}

std::vector<uint32_t> rig_kprintf_formats()
{
    std::vector<uint32_t> out;
    for (const SpyCall& k : os_spy_calls_of("kprintf"))
        out.push_back(k.r[0]);
    return out;
}

std::vector<uint32_t> rig_kprintf_args()
{
    std::vector<uint32_t> out;
    for (const SpyCall& k : os_spy_calls_of("kprintf"))
        out.push_back(k.r[1]);
    return out;
}
