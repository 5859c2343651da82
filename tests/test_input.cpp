// The event broker and the host input: the configure answer, event messages and their slots,
// scripted presses, the key table, the mouse and the aim written into the game's crosshair.
// Everything runs on the scheduler's virtual clock, the input poll every 16667 microseconds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/hle_input.h"
#include "devices/hle_video.h"
#include "platform/plat_window.h"
#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/audio_build.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"

constexpr uint32_t XHAIR_X = 0x2208dc;
constexpr uint32_t XHAIR_Y = 0x2208e0;

constexpr uint32_t UP = 0x40000000, DOWN = 0x80000000, LEFT = 0x10000000, RIGHT = 0x20000000;
constexpr uint32_t A = 0x08000000, B = 0x04000000, C = 0x02000000, START = 0x01000000;
constexpr uint32_t X = 0x00800000, RS = 0x00400000, LS = 0x00200000;

struct Event {
    int msg;
    uint32_t at_ms;  // the time in the event
    uint32_t bits;
};

class Broker : public testing::Test {
protected:
    GuestContext c = guest_context();
    int broker = 0;

    void start(bool headless = true)
    {
        start_input_env(headless);
        broker = int(os_call(&c, "FindItem",
                             {0x10a, guest_tags({{1, guest_string("eventbroker")}})}));
        ASSERT_GT(broker, 0);
    }

    // A client port that sent the broker a configure request; the request's message in *msg.
    int configure(int* msg = nullptr)
    {
        int port = new_port(&c, "client");
        int request = new_message(&c, port);
        os_call(&c, "SendMsg", {uint32_t(broker), uint32_t(request), guest_words({1, 0}), 108});
        if (msg)
            *msg = request;
        return port;
    }

    Event event(int msg)
    {
        uint32_t data = rd32(item_ptr(msg) + 44);
        return {msg, rd32(data + 12), rd32(data + 32)};
    }

    // The next event on the port, waiting for it.
    Event next(int port)
    {
        return event(int(os_call(&c, "WaitPort", {uint32_t(port), 0})));
    }

    // Every message now queued on the port.
    std::vector<int> queued(int port)
    {
        std::vector<int> all;
        while (int msg = int(os_call(&c, "GetMsg", {uint32_t(port)})))
            all.push_back(msg);
        return all;
    }

    void reply(int msg) { os_call(&c, "ReplyMsg", {uint32_t(msg), 0, 0, 0}); }

    // Lets the guest time pass until at least the given time.
    void sleep_until(double seconds)
    {
        uint64_t until = uint64_t(seconds * 1000000);
        uint64_t now = now_us();
        if (until > now)
            audio_call("SleepAudioTicks", uint32_t((until - now) * 240 / 1000000 + 1));
    }
};

TEST_F(Broker, ConfigureIsAnsweredAndTheFirstEventCarriesBitsZero)
{
    env_set("QV_PRESS", "0:a");  // A is held from the start
    start();
    int msg = 0;
    int port = configure(&msg);
    // The answer comes first: replied, with result 0.
    EXPECT_EQ(int(os_call(&c, "GetMsg", {uint32_t(port)})), msg);
    uint32_t request = item_ptr(msg);
    EXPECT_EQ(rd32(request + 40), 0u);
    EXPECT_EQ(rd8(request + 11) & 3, 2u);

    Event first = next(port);
    EXPECT_EQ(first.bits, 0u);
    EXPECT_EQ(now_us(), 0u);  // sent at once, before any poll
    uint32_t node = item_ptr(first.msg);
    uint32_t data = rd32(node + 44);
    EXPECT_EQ(rd32(node + 48), 48u);
    EXPECT_EQ(rd32(node + 36), uint32_t(broker));
    EXPECT_EQ(rd8(node + 11), 1u);
    struct Field {
        uint32_t offset;
        int width;
        uint32_t value;
    };
    static constexpr Field fields[] = {
        {0, 32, 3}, {4, 32, 36}, {8, 32, 0}, {12, 32, 0}, {16, 32, 0}, {20, 8, 3}, {21, 8, 0},
        {22, 8, 0}, {23, 8, 1},  {24, 8, 1}, {25, 8, 0},  {28, 32, 0}, {32, 32, 0}, {36, 32, 0},
        {40, 32, 0},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(f.width == 8 ? rd8(data + f.offset) : rd32(data + f.offset), f.value);
    }
    // The first poll sends the held button.
    Event second = next(port);
    EXPECT_EQ(second.bits, A);
    EXPECT_EQ(now_us(), 16667u);
    EXPECT_EQ(rd32(rd32(item_ptr(second.msg) + 44) + 12), 16u);  // milliseconds
}

TEST_F(Broker, ScriptedPressesAreHeldForAQuarterSecond)
{
    env_set("QV_PRESS",
            "0.5:start,1:A,1.5:b,2:C,2.5:Up,3:down,3.5:LEFT,4:right,4.5:x,5:ls,5.5:RS,6:fire,6.5,"
            "7:b,7.1:b");
    start();
    int port = configure();
    os_call(&c, "GetMsg", {uint32_t(port)});  // the answer
    EXPECT_EQ(next(port).bits, 0u);
    EXPECT_EQ(next(port).bits, 0u);  // the first poll
    struct Press {
        double at, until;
        uint32_t bits;
    };
    // An unknown name presses nothing and a piece without a colon is no entry; two presses of
    // one button that overlap merge.
    static constexpr Press presses[] = {
        {0.5, 0.75, START}, {1, 1.25, A},      {1.5, 1.75, B},    {2, 2.25, C},
        {2.5, 2.75, UP},    {3, 3.25, DOWN},   {3.5, 3.75, LEFT}, {4, 4.25, RIGHT},
        {4.5, 4.75, X},     {5, 5.25, LS},     {5.5, 5.75, RS},   {7, 7.35, B},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.at);
        Event down = next(port);
        EXPECT_EQ(down.bits, p.bits);
        // Seen by the first poll at or after the start, and let go by the first after the end.
        EXPECT_GE(now_us(), uint64_t(p.at * 1e6));
        EXPECT_LT(now_us(), uint64_t(p.at * 1e6) + 16667);
        Event up = next(port);
        EXPECT_EQ(up.bits, 0u);
        EXPECT_GE(now_us(), uint64_t(p.until * 1e6));
        EXPECT_LT(now_us(), uint64_t(p.until * 1e6) + 16667);
        reply(down.msg);
        reply(up.msg);
    }
}

// Whether a press of A scripted after the given number of other entries is played.
static bool press_after(int entries_before)
{
    std::string script;
    for (int i = 0; i < entries_before; i++)
        script += "9:x,";
    script += "0.1:a";
    env_set("QV_PRESS", script.c_str());
    start_input_env();
    GuestContext c = guest_context();
    uint32_t broker = os_call(&c, "FindItem",
                              {0x10a, guest_tags({{1, guest_string("eventbroker")}})});
    int port = new_port(&c, "client");
    os_call(&c, "SendMsg", {broker, uint32_t(new_message(&c, port)), guest_words({1}), 108});
    audio_call("SleepAudioTicks", 60);  // to 0.25 s
    bool pressed = false;
    while (int msg = int(os_call(&c, "GetMsg", {uint32_t(port)}))) {
        uint32_t data = rd32(item_ptr(msg) + 44);
        if (data && rd32(data) == 3 && rd32(data + 32) == A)
            pressed = true;
    }
    return pressed;
}

TEST(BrokerScript, TheSixtyFourthEntryCounts)
{
    EXPECT_TRUE(press_after(63));
}

TEST(BrokerScript, TheSixtyFifthEntryIsIgnored)
{
    EXPECT_FALSE(press_after(64));
}

TEST_F(Broker, SeventhEventInARowIsDropped)
{
    env_set("QV_PRESS", "0.1:a,0.4:b,0.7:c,1.5:x");
    start();
    int port = configure();
    sleep_until(1.2);
    // Six events are outstanding (bits 0 twice, A, 0, B, 0); C and its release were dropped.
    std::vector<int> msgs = queued(port);
    ASSERT_EQ(msgs.size(), 7u);  // the answer first
    static constexpr uint32_t sent[] = {0, 0, A, 0, B, 0};
    for (size_t k = 0; k < 6; k++)
        EXPECT_EQ(event(msgs[k + 1]).bits, sent[k]) << k;
    // One reply frees one slot: the next change goes out, the one after is dropped again.
    reply(msgs[3]);
    sleep_until(2.0);
    std::vector<int> later = queued(port);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(event(later[0]).bits, X);
}

TEST_F(Broker, ANewClientTakesBackTheSlotsOfAGoneOne)
{
    // The game's client shuts down (deleting its port) around every pause without replying to
    // the events still in flight; the next configure request must take them back, or the pad
    // goes dead.
    env_set("QV_PRESS", "0.1:a,0.4:b,1.0:x,2.0:a");
    start();
    int gone = configure();
    sleep_until(0.7);  // six events in flight: bits 0 twice, A, 0, B, 0
    EXPECT_EQ(queued(gone).size(), 7u);
    os_call(&c, "DeleteItem", {uint32_t(gone)});
    sleep_until(0.9);

    int port = configure();
    os_call(&c, "GetMsg", {uint32_t(port)});
    static constexpr uint32_t expected[] = {0, 0, X, 0, A, 0};
    for (uint32_t bits : expected) {
        Event e = next(port);
        EXPECT_EQ(e.bits, bits);
        reply(e.msg);
    }
}

TEST_F(Broker, EventsForADeletedPortAreNotSent)
{
    env_set("QV_PRESS", "0.1:a,0.4:b");
    start();
    int gone = configure();
    sleep_until(0.05);  // bits 0 twice and the answer queued
    uint32_t record = item_ptr(gone);
    uint32_t first = rd32(record + 60), last = rd32(record + 68);
    os_call(&c, "DeleteItem", {uint32_t(gone)});
    sleep_until(1.0);  // A, its release, B and its release: nothing goes into the deleted port
    EXPECT_EQ(rd32(record + 60), first);
    EXPECT_EQ(rd32(record + 68), last);
    // Taking the slots back leaves the deleted port's memory alone too.
    configure();
    EXPECT_EQ(rd32(record + 60), first);
    EXPECT_EQ(rd32(record + 68), last);
}

TEST_F(Broker, ANewClientUnlinksEventsStillQueuedForTheOldOne)
{
    env_set("QV_PRESS", "0.1:a,0.4:b");
    start();
    int old_port = configure();
    os_call(&c, "GetMsg", {uint32_t(old_port)});  // the answer
    sleep_until(0.2);                              // bits 0 twice and A queued, never taken
    int port = configure();
    // The old port no longer holds them, so no message is on two lists at once.
    EXPECT_TRUE(queued(old_port).empty());
    os_call(&c, "GetMsg", {uint32_t(port)});
    EXPECT_EQ(next(port).bits, 0u);
    EXPECT_EQ(next(port).bits, A);
}

TEST_F(Broker, OtherMessagesToTheBrokerAreConsumed)
{
    start();
    int port = new_port(&c, "other");
    int msg = new_message(&c, port);
    os_call(&c, "SendMsg", {uint32_t(broker), uint32_t(msg), guest_words({2}), 4});
    EXPECT_TRUE(queued(port).empty());  // not answered
    EXPECT_TRUE(queued(broker).empty());  // not queued either
    sleep_until(0.1);
    EXPECT_TRUE(queued(port).empty());  // no client: no events
}

// The window backend's input snapshot, as the test sets it.
static PlatInput g_input;

static void read_test_input(PlatInput* out)
{
    *out = g_input;
}

class HostInput : public Broker {
protected:
    int port = 0;

    void SetUp() override
    {
        g_input = PlatInput{};
        input_use_reader(read_test_input);
        start(false);
        // A 960 x 720 picture at (20, 10): three client pixels per game pixel.
        video_set_placement(VideoBox{20, 10, 960, 720}, 320, 240);
        port = configure();
        os_call(&c, "GetMsg", {uint32_t(port)});
        reply(next(port).msg);
        reply(next(port).msg);  // the first poll
    }

    // The bits after the next change.
    uint32_t bits_now()
    {
        Event e = next(port);
        reply(e.msg);
        return e.bits;
    }

    void set_keys(std::initializer_list<PlatKey> keys)
    {
        for (bool& k : g_input.keys)
            k = false;
        for (PlatKey k : keys)
            g_input.keys[k] = true;
    }

    int32_t xhair_x() { return int32_t(rd32(XHAIR_X)); }
    int32_t xhair_y() { return int32_t(rd32(XHAIR_Y)); }
};

TEST_F(HostInput, KeyTable)
{
    struct Case {
        std::initializer_list<PlatKey> keys;
        uint32_t bits;
    };
    const Case cases[] = {
        {{PKEY_UP}, UP},       {{PKEY_W}, UP},        {{PKEY_DOWN}, DOWN},
        {{PKEY_S}, DOWN},      {{PKEY_LEFT}, LEFT},   {{PKEY_A}, LEFT},
        {{PKEY_RIGHT}, RIGHT}, {{PKEY_D}, RIGHT},     {{PKEY_Z}, A},
        {{PKEY_X}, B},         {{PKEY_C}, C},         {{PKEY_ENTER}, START},
        {{PKEY_SPACE}, X},     {{PKEY_Q}, LS},        {{PKEY_E}, RS},
        {{PKEY_W, PKEY_UP}, UP}, {{PKEY_Z, PKEY_LEFT, PKEY_ENTER}, A | LEFT | START},
    };
    g_input.focused = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bits);
        set_keys(k.keys);
        EXPECT_EQ(bits_now(), k.bits);
        set_keys({});
        EXPECT_EQ(bits_now(), 0u);
    }
}

TEST_F(HostInput, ReleasingOneOfTwoKeysOfAButtonChangesNothing)
{
    g_input.focused = true;
    set_keys({PKEY_W, PKEY_UP});
    EXPECT_EQ(bits_now(), UP);
    set_keys({PKEY_W});
    sleep_until(0.5);
    EXPECT_TRUE(queued(port).empty());
    set_keys({});
    EXPECT_EQ(bits_now(), 0u);
}

TEST_F(HostInput, NothingIsReadWithoutTheFocus)
{
    set_keys({PKEY_Z});
    g_input.mouse_left = true;
    g_input.cursor_in_client = true;
    g_input.cursor_x = 500;
    g_input.cursor_y = 300;
    sleep_until(0.5);
    EXPECT_TRUE(queued(port).empty());
    EXPECT_EQ(xhair_x(), 0);
    g_input.focused = true;
    EXPECT_EQ(bits_now(), A);
}

TEST_F(HostInput, MouseButtonsCountOnlyOverThePicture)
{
    struct Case {
        int x, y;
        bool left, right;
        uint32_t bits;
    };
    static constexpr Case cases[] = {
        {500, 300, true, false, A},   {500, 300, false, true, B},
        {500, 300, true, true, A | B}, {10, 300, true, true, 0},  // left of the picture
        {500, 735, true, false, 0},    // below it
    };
    g_input.focused = true;
    g_input.cursor_in_client = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << "," << k.y);
        g_input.cursor_x = k.x;
        g_input.cursor_y = k.y;
        g_input.mouse_left = k.left;
        g_input.mouse_right = k.right;
        if (k.bits) {
            EXPECT_EQ(bits_now(), k.bits);
            g_input.mouse_left = g_input.mouse_right = false;
            EXPECT_EQ(bits_now(), 0u);
        } else {
            sleep_until(double(now_us()) / 1e6 + 0.1);
            EXPECT_TRUE(queued(port).empty());
        }
    }
}

TEST_F(HostInput, CursorAimIsClampedToTheAimingRectangle)
{
    struct Case {
        int x, y;       // client pixels
        int gx, gy;     // crosshair
    };
    static constexpr Case cases[] = {
        {320, 310, 100, 100}, {20, 10, 56, 26},     {979, 729, 264, 166},
        {20, 729, 56, 166},   {650, 400, 210, 130}, {2000, 2000, 210, 130},  // outside: no write
    };
    g_input.focused = true;
    g_input.cursor_in_client = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << "," << k.y);
        g_input.cursor_x = k.x;
        g_input.cursor_y = k.y;
        sleep_until(double(now_us()) / 1e6 + 0.02);
        EXPECT_EQ(xhair_x(), k.gx);
        EXPECT_EQ(xhair_y(), k.gy);
    }
}

TEST_F(HostInput, DrawnCrosshairFollowsTheCursorOnlyWhileTheGameKeepsItsAim)
{
    g_input.focused = true;
    g_input.cursor_in_client = true;
    g_input.cursor_x = 320;
    g_input.cursor_y = 310;
    sleep_until(0.1);
    EXPECT_EQ(xhair_x(), 100);
    EXPECT_TRUE(input_cursor_aims());
    // The game moves the crosshair (the keyboard): the sprite must be drawn where the game has
    // it, also while the cursor stays where it was.
    wr32(XHAIR_X, 108);
    EXPECT_FALSE(input_cursor_aims());
    sleep_until(0.2);
    EXPECT_EQ(xhair_x(), 108);
    EXPECT_FALSE(input_cursor_aims());
    // Moving the mouse takes the aim back.
    g_input.cursor_x = 323;
    sleep_until(0.3);
    EXPECT_EQ(xhair_x(), 101);
    EXPECT_TRUE(input_cursor_aims());
    wr32(XHAIR_Y, 90);
    EXPECT_FALSE(input_cursor_aims());
}

TEST_F(Broker, HeadlessRunsReadNoKeyboardOrMouse)
{
    g_input = PlatInput{};
    g_input.focused = true;
    g_input.keys[PKEY_Z] = true;
    g_input.mouse_right = true;
    g_input.cursor_in_client = true;
    g_input.cursor_x = 500;
    g_input.cursor_y = 300;
    input_use_reader(read_test_input);
    env_set("QV_PRESS", "0.2:start");
    start(true);
    video_set_placement(VideoBox{0, 0, 960, 720}, 320, 240);
    int port = configure();
    os_call(&c, "GetMsg", {uint32_t(port)});
    EXPECT_EQ(next(port).bits, 0u);
    EXPECT_EQ(next(port).bits, 0u);
    EXPECT_EQ(next(port).bits, START);  // scripted input still works
    EXPECT_EQ(int32_t(rd32(XHAIR_X)), 0);
    EXPECT_FALSE(input_cursor_aims());
}

TEST(AimTest, ScriptedAimBeforeAndAfterItsTime)
{
    env_set("QV_AIMTEST", "5,100,100,200,120");
    start_input_env();
    audio_call("SleepAudioTicks", 4 * 240);
    EXPECT_EQ(int32_t(rd32(XHAIR_X)), 100);
    EXPECT_EQ(int32_t(rd32(XHAIR_Y)), 100);
    audio_call("SleepAudioTicks", 2 * 240);
    EXPECT_EQ(int32_t(rd32(XHAIR_X)), 200);
    EXPECT_EQ(int32_t(rd32(XHAIR_Y)), 120);
    EXPECT_FALSE(input_cursor_aims());
}

TEST(AimTest, ScriptedAimIsClampedAndLoggedEvery64Polls)
{
    env_set("QV_AIMTEST", "1,0,-20,999,999");
    start_input_env();
    // Polls 0 to 129 run by 2.18 s; 0, 64 and 128 log the crosshair words.
    std::string log = capture_stderr([] { audio_call("SleepAudioTicks", 523); });
    EXPECT_EQ(log, "[aim] x=56 y=26\n[aim] x=264 y=166\n[aim] x=264 y=166\n");
}

TEST(AimTest, AnIncompleteScriptIsIgnored)
{
    env_set("QV_AIMTEST", "5,100,100");
    start_input_env();
    wr32(XHAIR_X, 77);
    std::string log = capture_stderr([] { audio_call("SleepAudioTicks", 240); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(int32_t(rd32(XHAIR_X)), 77);
}
