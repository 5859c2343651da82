// The pause menu and its settings: leaving on Start, the debug grid's pages, cursor stops, picks
// and option items, the option items' labels and acts, the forced-hit cycle, the overlay and
// target-marker settings. The menu runs on the test's main thread; its video commands are
// recorded and answered at once, its pad reads wait on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/game_rig.h"
#include "tests/support/guest_env.h"
#include "tests/support/guest_image.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

namespace {

// Runs the pause menu's guest code and checks what it leaves in guest memory, in the video log and
// in the run-order log. The fixture scripts pad words against the virtual clock, a handler on
// SendMsg turns video commands into strings and replies to them, and kprintf texts are logged as
// steps. A menu test sets the stored page and line, scripts its presses, runs the menu to its end
// and compares. The script has to hold a press that closes the menu, unless the pad read is made
// to fail. The item and setting routines are also called directly, without the menu.
constexpr uint32_t G = GAME_STATE;
// Pad words are bit masks, so buttons held together are OR-ed, as in LS | RS.
constexpr uint32_t UP = 0x40000000, DOWN = 0x80000000;
constexpr uint32_t A = 0x08000000, B = 0x04000000, C = 0x02000000, START = 0x01000000;
constexpr uint32_t RS = 0x00400000, LS = 0x00200000;

// The video commands the menu sent: "clear", or a text line as "<text>@<y>/<background>".
std::vector<std::string> g_video;
// For each clear, the return address of the page drawing that sent it (the saved r14 of its
// frame).
std::vector<uint32_t> g_page_returns;

// Handles SendMsg with the message in r1, the command in r2 and its argument in r3. The reply is
// sent before the return, so the menu's wait for the message finds it answered.
void record_video(GuestContext* c)
{
    uint32_t msg = c->r[1], cmd = c->r[2], arg = c->r[3];
    if (cmd == 3) {
        g_video.push_back("clear");
        g_page_returns.push_back(rd32(c->r[FP] - 4));
    } else if (cmd == 6) {
        std::string line =
            strprintf("%s@%d/%x", gstr(rd32(arg)), int(rd32(arg + 8)), rd32(arg + 12));
        // The words at +4 and +16 are expected to be the same for all text lines. A different
        // value marks the string, so the exact comparisons in the tests fail without a check of
        // their own.
        if (rd32(arg + 4) != 24 || rd32(arg + 16) != 0x3def)
            line += "!pens";
        g_video.push_back(line);
    } else {
        // An unexpected command is logged by number rather than dropped, so it upsets the counts
        // and comparisons of the log.
        g_video.push_back(strprintf("video %u", cmd));
    }
    os_call(c, "ReplySmallMsg", {msg, 0, 0, 0});
    c->r[0] = 0;
}

class Menu : public testing::Test {
protected:
    GuestImage img;
    GuestContext c{};
    // pick is the guest address of the word that receives the chosen segment, and picked, 4 bytes
    // on, that of the byte telling whether one was chosen. sr is the startup record, which holds
    // the overlay and marker settings.
    uint32_t msg = 0, pick = 0, picked = 0, sr = 0;
    size_t mark = 0;

    void SetUp() override
    {
        ASSERT_EQ(game_rig_boot(img), "");
        pad_script() = PadScript{};
        game_rig_install();
        c = guest_context();
        msg = uint32_t(new_message(&c, new_port(&c, "menu replies")));
        pick = g_alloc(8, 8);
        picked = pick + 4;
        sr = game_records().startup;
        wr32(game_records().video + 4, 0x7777);
        g_video.clear();
        g_page_returns.clear();
        os_spy({"SendMsg", "kprintf", "__vfprintf"});
        os_spy_run("SendMsg", record_video);
        os_spy_run("kprintf", [](GuestContext* c) {
            step("kp:" + std::string(gstr(c->r[1])));
            c->r[0] = 0;
        });
        wr32(G + 500, uint32_t(-1));
        // The step log outlives a test, so the mark is set last and leaves out the steps of
        // earlier tests and of this set-up.
        mark = steps().size();
    }

    // Returns the steps logged since the last call and moves the mark past them, so calling it and
    // ignoring the result discards what came before. Steps are separated by a space, and the
    // leading one is cut off.
    std::string new_steps()
    {
        std::string all = steps().substr(mark);
        mark = steps().size();
        return all.empty() || all[0] != ' ' ? all : all.substr(1);
    }

    // Presses: each is held from its time for 500 microseconds.
    void presses(std::vector<std::pair<uint64_t, uint32_t>> list)
    {
        // Times count from the present virtual time, not from the start of the test, so a second
        // list in one test works the same way. The old words are dropped first.
        PadScript& pad = pad_script();
        pad.words.clear();
        uint64_t t0 = now_us();
        for (auto& p : list) {
            pad.words.push_back({t0 + p.first, p.second});
            pad.words.push_back({t0 + p.first + 500, 0});
        }
    }

    // Runs the menu from entry to exit with the pick word, the picked byte and the message in r0
    // to r2. It returns when a press or a failed pad read closes the menu.
    void menu()
    {
        wr32(pick, uint32_t(-1));
        wr8(picked, 0);
        // Both fields are set to non-zero values first, so the zeros checked after the run show
        // that the menu itself cleared them.
        wr8(G + 480, 1);
        wr32(G + 520, 2);
        c.r[0] = pick;
        c.r[1] = picked;
        c.r[2] = msg;
        c.r[LR] = 0x21c7e0;
        f_14efc(&c);
        EXPECT_EQ(rd8(G + 480), 0u);
        EXPECT_EQ(rd32(G + 520), 0u);
    }

    // Calls a guest routine with one argument; its result is left in c.r[0] for the test to read.
    void call(GuestFn fn, uint32_t r0 = 0)
    {
        c.r[0] = r0;
        c.r[LR] = 0x2036a0;
        fn(&c);
    }

    // Turns on the debug controls (G+516) and stores the page and line the grid will open on. The
    // grid is not drawn until LS and RS are pressed together in the menu.
    void open_grid(int32_t page, int32_t line)
    {
        wr8(G + 516, 1);
        wr32(G + 1952, uint32_t(page));
        wr32(G + 1956, uint32_t(line));
    }
};

// The log shows the pad started once and stopped once, and no video command is sent when the grid
// stays closed. The second run reuses the fixture, and A, B and C held with Start set G+488.
TEST_F(Menu, StartLeavesAndWithABCAlsoRequestsARestart)
{
    presses({{1000, START}});
    menu();
    EXPECT_EQ(new_steps(), "pad+ pad-");
    EXPECT_EQ(rd8(G + 488), 0u);
    EXPECT_EQ(rd8(picked), 0u);
    EXPECT_TRUE(g_video.empty());

    presses({{1000, START | A | B | C}});
    menu();
    EXPECT_EQ(rd8(G + 488), 1u);
}

// The Start that opened the menu is still held when the menu's client starts: it does not
// close the menu; the next press does.
TEST_F(Menu, TheStartThatOpenedTheMenuDoesNotCloseIt)
{
    uint64_t t0 = now_us();
    // The first word is already down when the menu starts reading. The release at 2000 makes the
    // Start at 3000 a new press, and the menu must end at exactly that time.
    pad_script().words = {{t0, START}, {t0 + 2000, 0}, {t0 + 3000, START}, {t0 + 3500, 0}};
    menu();
    EXPECT_EQ(now_us(), t0 + 3000);
    EXPECT_EQ(pad_script().starts, 1);
    EXPECT_EQ(pad_script().stops, 1);
}

// G+516 is not set here, unlike in the tests that call open_grid, so LS and RS together draw
// nothing and Start still leaves.
TEST_F(Menu, WithoutDebugControlsTheShiftsDoNothing)
{
    presses({{1000, LS | RS}, {2000, START}});
    menu();
    EXPECT_TRUE(g_video.empty());
}

TEST_F(Menu, TheGridOpensOnTheStoredPageAndLine)
{
    open_grid(0, 2);
    presses({{1000, LS | RS}, {2000, START}});
    menu();
    std::vector<std::string> want = {"clear", "Flag On @20/0", "Overlay Off@28/3c00",
                                     "Markers On @36/0", "Hit off@44/0"};
    EXPECT_EQ(g_video, want);
}

TEST_F(Menu, CursorStopsAtEachPagesEnds)
{
    struct Case {
        int32_t page;
        int downs;
        int32_t last;
    };
    static constexpr Case cases[] = {{0, 6, 4}, {1, 30, 25}, {2, 30, 25}, {3, 6, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.page);
        open_grid(k.page, 1);
        std::vector<std::pair<uint64_t, uint32_t>> list = {{1000, LS | RS}};
        uint64_t t = 2000;
        for (int i = 0; i < k.downs; i++, t += 1000)
            list.push_back({t, DOWN});
        // Start comes 1000 microseconds after the last Down, which has been released by then, so
        // it is seen as a press of its own.
        list.push_back({t, START});
        presses(list);
        g_video.clear();
        menu();
        EXPECT_EQ(int32_t(rd32(G + 1956)), k.last);
        // The page (a clear and its lines), then two lines per step down.
        int32_t lines = k.page == 0 ? 4 : k.page == 3 ? 3 : 25;
        // A Down at the page's end must not redraw: page 0 gives 1 + 4 + 2 * 3 = 11 commands,
        // although six presses were made.
        EXPECT_EQ(g_video.size(), size_t(1 + lines + 2 * (k.last - 1)));
    }
    // Up stops at line 1.
    open_grid(1, 2);
    presses({{1000, LS | RS}, {2000, UP}, {3000, UP}, {4000, START}});
    g_video.clear();
    menu();
    EXPECT_EQ(rd32(G + 1956), 1u);
    ASSERT_EQ(g_video.size(), size_t(1 + 25 + 2));
    // The line moved to is drawn first with the highlight, then the line left is drawn again
    // without it. The second Up adds nothing.
    EXPECT_EQ(g_video[26], "Segment 01@20/3c00");
    EXPECT_EQ(g_video[27], "Segment 02@28/0");
}

TEST_F(Menu, ShiftsChangePagesAndDrawThem)
{
    open_grid(0, 3);
    presses({{1000, LS | RS}, {2000, RS}, {3000, RS}, {4000, RS}, {5000, RS}, {6000, LS},
             {7000, START}});
    menu();
    EXPECT_EQ(rd32(G + 1952), 2u);
    EXPECT_EQ(rd32(G + 1956), 1u);
    // Page 0, then pages 1, 2 and 3 (the fourth RS changes nothing), then page 2 again.
    std::vector<std::string> clears;
    // The entry after a clear is the page's first line, which tells the pages apart.
    for (size_t i = 0; i < g_video.size(); i++)
        if (g_video[i] == "clear")
            clears.push_back(g_video[i + 1]);
    std::vector<std::string> want = {"Flag On @20/0", "Segment 01@20/3c00", "Segment 26@20/3c00",
                                     "Segment 51@20/3c00", "Segment 26@20/3c00"};
    EXPECT_EQ(clears, want);
    EXPECT_EQ(g_video.back(), "Segment 50@212/0");
}

// The menu's page drawings return into its code, never into the strings and words it keeps in
// the middle (0x214ff8 to 0x21503f), and each call site has its own return address.
TEST_F(Menu, PageDrawingsReturnIntoTheMenusCode)
{
    open_grid(1, 3);
    presses({{1000, LS | RS}, {2000, RS}, {3000, LS}, {4000, START}});
    menu();
    ASSERT_EQ(g_page_returns.size(), 3u);
    for (uint32_t r : g_page_returns) {
        SCOPED_TRACE(strprintf("%x", r));
        // The bounds are the menu's own entry, f_14efc at 0x214efc, and the entry of f_15410 after
        // it.
        EXPECT_GT(r, 0x214efcu);
        EXPECT_LT(r, 0x215410u);
        EXPECT_FALSE(r >= 0x214ff8 && r < 0x215040);
    }
    EXPECT_NE(g_page_returns[0], g_page_returns[1]);
    EXPECT_NE(g_page_returns[1], g_page_returns[2]);
    EXPECT_NE(g_page_returns[0], g_page_returns[2]);
}

// The forced-hit label's copy returns after the label's literal words (0x215644 to 0x2156a3),
// which the copy's arguments come from.
TEST_F(Menu, ForcedHitLabelCopyReturnsAfterItsWords)
{
    // The replacement routine is a lambda without captures, so what it sees has to go into a
    // static, cleared here for repeated runs.
    static uint32_t seen;
    seen = 0;
    game_rig_install(false, {{0x21f66c, [](GuestContext* c) { seen = c->r[LR]; }}});
    call(f_1560c, 0);
    EXPECT_GT(seen, 0x2156a3u);
    // 0x215738 is the entry of f_15738, the upper bound of the label routine's code.
    EXPECT_LT(seen, 0x215738u);
}

TEST_F(Menu, ASegmentPickPointsTheGameAtIt)
{
    struct Case {
        int32_t page, line;
        uint32_t chosen;  // the 0-based segment: the entry's segment number - 1
    };
    static constexpr Case cases[] = {{1, 1, 1}, {2, 25, 50}, {3, 3, 53}};
    uint32_t table = game_records().script_table;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.page * 100 + k.line);
        open_grid(k.page, k.line);
        // G+92 and G+88 start non-zero so that their clearing by the pick can be seen.
        wr32(G + 92, 0x1234);
        wr8(G + 88, 1);
        // No Start is scripted: the pick has to close the menu by itself.
        presses({{1000, LS | RS}, {2000, A}});
        new_steps();
        menu();
        EXPECT_EQ(rd8(picked), 1u);
        EXPECT_EQ(rd32(pick), k.chosen);
        EXPECT_EQ(rd32(G + 64), k.chosen);
        EXPECT_EQ(rd8(G + 68), 1u);
        // The script table holds offsets from its own start, so the segment's address is the table
        // plus the word at index chosen.
        EXPECT_EQ(rd32(G + 52), table + rd32(table + 4 * k.chosen));
        EXPECT_EQ(rd32(G + 92), 0u);
        EXPECT_EQ(rd8(G + 88), 0u);
        EXPECT_EQ(new_steps(),
                  "pad+ f_1913c(0) f_19180(0) f_18f24(30000) f_1889c f_1a72c f_1a788 pad-");
    }
}

TEST_F(Menu, AnOptionItemActsAndClosesTheMenu)
{
    open_grid(0, 1);
    uint32_t flag = game_records().item_flag;
    presses({{1000, LS | RS}, {2000, A}});
    menu();
    EXPECT_EQ(rd8(flag), 1u);
    // The picked byte stays 0 for an option item, so the caller does not take it for a segment
    // choice.
    EXPECT_EQ(rd8(picked), 0u);
    // The forced-hit item on line 4.
    open_grid(0, 4);
    wr32(G + 500, 1);
    presses({{1000, LS | RS}, {2000, A}});
    menu();
    EXPECT_EQ(rd32(G + 500), 2u);
}

// The first opening's stored line 0 selects nothing: A does nothing and the first Down redraws
// line 1 alone.
TEST_F(Menu, LineZeroSelectsNothing)
{
    open_grid(0, 0);
    uint32_t flag = game_records().item_flag;
    presses({{1000, LS | RS}, {2000, A}, {3000, DOWN}, {4000, START}});
    menu();
    EXPECT_EQ(rd8(flag), 0u);
    std::vector<std::string> want = {"clear", "Flag On @20/0", "Overlay Off@28/0",
                                     "Markers On @36/0", "Hit off@44/0", "Flag On @20/3c00"};
    EXPECT_EQ(g_video, want);
    EXPECT_EQ(rd32(G + 1956), 1u);
}

TEST_F(Menu, AFailedPadReadClosesTheMenu)
{
    // No press is scripted: the failed read alone must end the menu, and the pad is still stopped
    // afterwards.
    pad_script().read_result = -2;
    menu();
    EXPECT_EQ(new_steps(), "pad+ kp:menu pad not read pad-");
}

TEST_F(Menu, FailedVideoSendsAreReportedAndNotWaitedFor)
{
    // This answer replaces record_video, so no reply is ever sent and a wait for the message would
    // have nothing to end it.
    os_spy_answer("SendMsg", uint32_t(-1));
    c.r[0] = 3;
    c.r[1] = 1;
    c.r[2] = msg;
    c.r[LR] = 0x214f00;
    f_14a74(&c);
    // Page 3 has three lines, so drawing it makes one failed clear and three failed texts; the
    // drawing goes on after a failure.
    EXPECT_EQ(new_steps(), "kp:screens not cleared kp:text not drawn kp:text not drawn "
                           "kp:text not drawn");
    c.r[0] = 1;
    c.r[1] = 2;
    c.r[2] = 1;
    c.r[3] = msg;
    f_14d0c(&c);
    EXPECT_EQ(new_steps(), "kp:line not drawn kp:line not drawn");
}

TEST_F(Menu, ForcedHitCyclesAndLabelsItsValue)
{
    struct Case {
        int32_t before, after;
        const char* label;
    };
    // The cycle runs -1, 1, 2, 0 and back to -1. A value outside it, such as 7, is labelled and
    // stepped as off.
    static constexpr Case cases[] = {
        {1, 2, "Hit target 1"}, {2, 0, "Hit target 2"}, {0, -1, "Hit both"},
        {-1, 1, "Hit off"},     {7, 1, "Hit off"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.before);
        wr32(G + 500, uint32_t(k.before));
        call(f_1560c, 0);
        EXPECT_STREQ(gstr(c.r[0]), k.label);
        // An item routine called with 0 returns its label's address; called with 1 it performs the
        // act and returns 0.
        call(f_1560c, 1);
        EXPECT_EQ(c.r[0], 0u);
        EXPECT_EQ(int32_t(rd32(G + 500)), k.after);
    }
}

TEST_F(Menu, OnOffItemsLabelAndToggle)
{
    uint32_t flag = game_records().item_flag;
    wr8(flag, 0);
    call(f_15410, 0);
    // The label names what a pick will do, not the present state: a flag of 0 reads "Flag On ".
    // The trailing space makes both labels the same length.
    EXPECT_STREQ(gstr(c.r[0]), "Flag On ");
    call(f_15410, 1);
    EXPECT_EQ(rd8(flag), 1u);
    call(f_15410, 0);
    EXPECT_STREQ(gstr(c.r[0]), "Flag Off");

    uint32_t cel = g_alloc(68, 8);
    wr32(sr + 992, cel);
    // The top bit of a cel's first word makes the cel engine skip it, so a set bit means the
    // overlay is hidden and the label offers "On".
    wr32(cel, 0x80000000);
    call(f_154c0, 0);
    EXPECT_STREQ(gstr(c.r[0]), "Overlay On ");
    call(f_154c0, 1);
    EXPECT_EQ(rd32(cel), 0u);
    call(f_154c0, 0);
    EXPECT_STREQ(gstr(c.r[0]), "Overlay Off");
    call(f_154c0, 1);
    EXPECT_EQ(rd32(cel), 0x80000000u);

    wr8(sr + 16, 0);
    call(f_15564, 0);
    EXPECT_STREQ(gstr(c.r[0]), "Markers On ");
    call(f_15564, 1);
    EXPECT_EQ(rd8(sr + 16), 1u);
    // Discards the steps so far, so that the two hiding calls seen next belong to turning the
    // markers off.
    new_steps();
    call(f_15564, 1);
    EXPECT_EQ(rd8(sr + 16), 0u);
    EXPECT_EQ(new_steps(),
              strprintf("f_5038(%x,0) f_5038(%x,0)", rd32(sr + 1180), rd32(sr + 1184)));
}

TEST_F(Menu, OverlaySettingSetsSkipBitsAndThePixcField)
{
    uint32_t overlay = g_alloc(68, 8), block = g_alloc(3 * 68, 8), target = g_alloc(68, 8);
    wr32(sr + 992, overlay);
    wr32(sr + 1172, block);
    wr32(sr + 956, target);
    // The setting covers the overlay cel and a block of three cels that lie 68 bytes apart.
    uint32_t cels[] = {overlay, block, block + 68, block + 136};
    for (uint32_t cel : cels)
        wr32(cel, 0x80000011);
    // Both bits of the field are set at first. Turning the overlay on must give 0x0580, which
    // shows that the field is replaced; OR-ing the new bits in would leave 0x05c0.
    wr32(sr + 1192, 0x05c00500);
    call(f_1c1fc);
    for (uint32_t cel : cels)
        EXPECT_EQ(rd32(cel), 0x00000011u);
    EXPECT_EQ(rd32(sr + 1192), 0x05800500u);
    EXPECT_EQ(rd32(target + 48), 0x05800500u);
    call(f_1c1ac);
    EXPECT_EQ(c.r[0], 1u);
    call(f_1c2b4);
    for (uint32_t cel : cels)
        EXPECT_EQ(rd32(cel), 0x80000011u);
    EXPECT_EQ(rd32(sr + 1192), 0x05000500u);
    EXPECT_EQ(rd32(target + 48), 0x05000500u);
    call(f_1c1ac);
    EXPECT_EQ(c.r[0], 0u);
}

// Cels that failed to load (address 0) are left alone: nothing is written at guest 0, 68, 136
// or 48.
TEST_F(Menu, OverlaySettingLeavesMissingCelsAlone)
{
    // The first 256 guest bytes are filled with a pattern that covers the addresses a null cel
    // pointer would lead to.
    for (uint32_t a = 0; a < 256; a++)
        wr8(a, 0x5a);
    wr32(sr + 992, 0);
    wr32(sr + 1172, 0);
    wr32(sr + 956, 0);
    wr32(sr + 1192, 0x05000500);
    call(f_1c1fc);
    // The startup record's own word still changes when the cels are missing, so the setting is
    // kept.
    EXPECT_EQ(rd32(sr + 1192), 0x05800500u);
    call(f_1c2b4);
    EXPECT_EQ(rd32(sr + 1192), 0x05000500u);
    for (uint32_t a = 0; a < 256; a++)
        ASSERT_EQ(rd8(a), 0x5au) << a;
}

TEST_F(Menu, TargetMarkerSettingHidesTheMarkersWhenTurnedOff)
{
    wr32(sr + 1180, 0x300000);
    wr32(sr + 1184, 0x300100);
    struct Case {
        uint32_t v;
        uint32_t byte;
        const char* calls;
    };
    // Only the low byte of the argument counts: 0x100 turns the markers off and 0x101 turns them
    // on. The two hiding calls are made for off alone.
    static constexpr Case cases[] = {
        {1, 1, ""},
        {0, 0, "f_5038(300000,0) f_5038(300100,0)"},
        {0x100, 0, "f_5038(300000,0) f_5038(300100,0)"},
        {0x101, 1, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.v);
        new_steps();
        call(f_1c39c, k.v);
        EXPECT_EQ(rd8(sr + 16), k.byte);
        EXPECT_EQ(new_steps(), k.calls);
        call(f_1c368);
        EXPECT_EQ(c.r[0], k.byte);
    }
}

}  // namespace
