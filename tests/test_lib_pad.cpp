// The library's pad client against the runtime's event broker: start, the pump, the pad read and
// shut down, with scripted presses (QV_PRESS) on the virtual clock; a crafted event message for
// the frame walk; start and shut down again and again without using up the caller's signals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/audio_build.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/os_spy.h"

namespace {

// Guest routines of the pad client are called at fixed addresses, and their results are compared
// with the client's state in guest memory and with the OS calls a spy records. Start finds the
// broker's port, makes a reply port, a message and two tables, and sends a request. Read runs the
// pump, which takes messages from the reply port into the tables, and then hands out one pad's
// bits with a mark for new data; shut down undoes the start. A start has to be followed by a shut
// down before the next one. The first event after a start answers the request itself, so most
// tests read it away before they look for presses.
constexpr uint32_t START = 0x21ee94;
// These addresses also serve as bounds: the return address of a recorded call shows which routine
// made it, so the four have to stay in ascending order.
constexpr uint32_t READ = 0x21f048;
constexpr uint32_t PUMP = 0x21f1c0;
constexpr uint32_t SHUTDOWN = 0x21f344;

constexpr uint32_t PAD_A = 0x08000000, PAD_B = 0x04000000, PAD_C = 0x02000000;
constexpr uint32_t PAD_X = 0x00800000, PAD_UP = 0x40000000, PAD_DOWN = 0x80000000;
constexpr uint32_t PAD_LEFT = 0x10000000, PAD_RIGHT = 0x20000000;

constexpr uint32_t BITS = 0x3c0000;  // where the reads store the pad bits
constexpr uint32_t MINUS_ONE = 0xffffffff;

// One read as the tests see it: 1 for a new event, 0 for nothing new, or a negative error,
// together with the word left at BITS.
struct Read {
    uint32_t result;
    uint32_t bits;
};

class PadClient : public testing::Test {
protected:
    GuestImage img;
    uint32_t state = 0;
    GuestContext c = guest_context();

    // Sets the presses before the boot, so that the broker has its script from the start. Extra
    // rows put host functions into the guest's function table. The state address can be looked up
    // only once the image is loaded.
    void boot(const char* press, const std::vector<FuncTabRow>& rows = {})
    {
        env_set("QV_PRESS", press);
        ASSERT_EQ(lib_devices_boot(img, rows), "");
        state = gi_addr(img, "EventClientState");
    }

    // By default one pad, no mouse and the focus, which is enough for every test that does not
    // look at the counts.
    uint32_t start(uint32_t pads = 1, uint32_t mice = 0, uint32_t focus = 1)
    {
        LibDevCall call = libdev_call(START, {pads, mice, focus});
        EXPECT_EQ(call.kept, "");
        return call.c.r[0];
    }

    Read read(uint32_t pad, uint32_t wait = 0)
    {
        // A pattern that no pad read gives, so a read that stores nothing can be told from one
        // that stores 0.
        wr32(BITS, 0x5a5a5a5a);
        LibDevCall call = libdev_call(READ, {pad, wait, BITS});
        EXPECT_EQ(call.kept, "");
        return {call.c.r[0], rd32(BITS)};
    }

    uint32_t shutdown() { return libdev_call(SHUTDOWN, {}).c.r[0]; }

    // A word of the client's state: pad count at 0, mouse count at 4, pad table at 8, mouse table
    // at 12, reply port at 16, broker's port at 20, message at 24 and the reply port's address at
    // 28.
    uint32_t word(uint32_t off) { return rd32(state + off); }

    // Lets guest time pass until at least the given time.
    void sleep_until(double seconds)
    {
        uint64_t until = uint64_t(seconds * 1000000);
        uint64_t now = now_us();
        // The sleep counts 240 ticks a second and the division rounds down, so one tick is added.
        // From 16667 to 300000 µs it gives 67 + 1 = 68 ticks, or 283333 µs, where 67 would end too
        // early. A time already past does not sleep at all.
        if (until > now)
            audio_call("SleepAudioTicks", uint32_t((until - now) * 240 / 1000000 + 1));
    }

    // The broker's port, found by name in the way the client itself finds it, to compare with what
    // start has stored.
    int broker()
    {
        uint32_t tags = guest_tags({{1, guest_string("eventbroker")}});
        return int(os_call(&c, "FindItem", {0x10a, tags}));
    }
};

TEST_F(PadClient, StartFillsTheStateTablesAndRequestAndSendsIt)
{
    boot("", seam_recorders());
    uint32_t request = gi_addr(img, "EventConfigRequest");
    // The first 76 bytes are spoiled beforehand, so a word that start fails to write shows up as
    // 0xeeee.... instead of passing for a zero.
    for (uint32_t off = 0; off < 76; off += 4)
        wr32(request + off, 0xeeee0000 + off);
    os_spy({"FindItem", "CreateSizedItem", "LookupItem", "AllocMemFromMemLists", "memset",
            "SendMsg"});
    EXPECT_EQ(start(1, 0, 1), 0u);
    EXPECT_EQ(os_spy_names(),
              "FindItem CreateSizedItem LookupItem CreateSizedItem AllocMemFromMemLists memset "
              "AllocMemFromMemLists memset SendMsg");
    const std::vector<SpyCall> calls = os_spy_calls();
    EXPECT_EQ(calls[0].r[0], 0x10au);
    EXPECT_EQ(calls[0].tags[0].value, 0x21ef28u);
    // The reply port: priority 0, the task's name when it has one, no signal tag.
    EXPECT_EQ(calls[1].r[0], 0x10au);
    EXPECT_EQ(calls[1].tags[0].tag, 2u);
    EXPECT_EQ(calls[1].tags[0].value, 0u);
    for (const SpyTag& t : calls[1].tags)
        EXPECT_NE(t.tag, 10u);
    // The message: priority 0, no name, the reply port.
    EXPECT_EQ(calls[3].r[0], 0x109u);
    EXPECT_EQ(calls[3].tags.back().tag, 10u);
    EXPECT_EQ(calls[3].tags.back().value, word(16));

    EXPECT_EQ(word(0), 1u);
    EXPECT_EQ(word(4), 1u) << "no mice become one";
    EXPECT_EQ(word(20), uint32_t(broker()));
    int port = int(word(16));
    EXPECT_EQ(item_get(port)->type, 10);
    EXPECT_EQ(word(28), item_ptr(port));
    // The signal mask is at +36 of the port. It was not asked for by a tag, so it has to be
    // checked here.
    EXPECT_NE(rd32(word(28) + 36), 0u) << "a signal of the caller's";
    int msg = int(word(24));
    EXPECT_EQ(rd32(item_ptr(msg) + 36), uint32_t(port));
    std::vector<SpyCall> sets = os_spy_calls_of("memset");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].r[0], word(8));
    EXPECT_EQ(sets[0].r[1], 0u);
    // The pad table has eight bytes for each pad and eight more in front, so pad n is at 8 * n:
    // one pad makes 16.
    EXPECT_EQ(sets[0].r[2], 16u);
    EXPECT_EQ(sets[1].r[0], word(12));
    // The mouse table has the same shape with 16 bytes for each entry: one mouse makes 32.
    EXPECT_EQ(sets[1].r[2], 32u);

    // The 19 words are the 76 bytes that start writes. Word 1 is 1 with the focus and 2 without
    // it, as the end of the test shows.
    std::vector<uint32_t> want(19, 0);
    want[0] = 1;
    want[1] = 1;
    want[2] = 0x23000000;
    for (uint32_t i = 0; i < 19; i++)
        EXPECT_EQ(rd32(request + 4 * i), want[i]) << "request +" << 4 * i;
    // The 32 bytes behind them are sent as well but belong to the image; start must leave them
    // alone.
    for (uint32_t i = 76; i < 108; i++)
        EXPECT_EQ(rd8(request + i), 0xa0 + i - 76) << "request +" << i << " as the image has it";
    const SpyCall sent = os_spy_calls_of("SendMsg")[0];
    EXPECT_EQ(sent.r[0], word(20));
    EXPECT_EQ(sent.r[1], word(24));
    EXPECT_EQ(sent.r[2], request);
    EXPECT_EQ(sent.r[3], 108u);
    std::vector<uint32_t> routines;
    for (const SeamCall& s : seam_calls()) {
        routines.push_back(s.routine);
        // The return address lies inside start, so start itself made the call and not a routine
        // further down.
        EXPECT_TRUE(s.lr >= START && s.lr < READ) << std::hex << s.routine << " lr " << s.lr;
    }
    // The last two routines appear twice, once for each table.
    EXPECT_EQ(routines, (std::vector<uint32_t>{0x21f90c, 0x21f4e8, 0x2001ac, 0x21f55c, 0x21f974,
                                               0x21f480, 0x21f974, 0x21f480}));

    // Without the focus the client asks as an observer.
    EXPECT_EQ(shutdown(), 0u);
    EXPECT_EQ(start(1, 0, 0), 0u);
    EXPECT_EQ(rd32(request + 4), 2u);
    EXPECT_TRUE(gi_verify(img).empty());
    EXPECT_TRUE(gi_stray_writes(img).empty());
}

TEST_F(PadClient, CountsAreClampedToOneTo255)
{
    boot("");
    os_spy({"memset"});
    struct Case {
        uint32_t given, kept;
    };
    // 0x80000000 becomes 255 and not 1, so the count is taken as unsigned.
    static constexpr Case cases[] = {{0, 1}, {1, 1}, {255, 255}, {256, 255}, {0x80000000, 255}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.given);
        os_spy_clear();
        ASSERT_EQ(start(k.given, k.given), 0u);
        EXPECT_EQ(word(0), k.kept);
        EXPECT_EQ(word(4), k.kept);
        std::vector<SpyCall> sets = os_spy_calls_of("memset");
        ASSERT_EQ(sets.size(), 2u);
        // For 255 pads this is 2048 bytes, and for 255 mice the next line expects 4096.
        EXPECT_EQ(sets[0].r[2], k.kept * 8 + 8);
        EXPECT_EQ(sets[1].r[2], (k.kept + 1) * 16);
        // The last pad can be read; the broker's events are pad 1's.
        EXPECT_EQ(read(k.kept).result, k.kept == 1 ? 1u : 0u);
        EXPECT_EQ(read(k.kept + 1).result, MINUS_ONE);
        // Needed in each round, so that the next start makes its tables anew with the next count.
        EXPECT_EQ(shutdown(), 0u);
    }
}

TEST_F(PadClient, BadPadsAndNoTableGiveMinusOne)
{
    boot("");
    ASSERT_EQ(start(1, 0, 1), 0u);
    // With one pad, 0 is below the range, 2 is just above it, and -1 would be a very large index.
    for (uint32_t pad : {0u, 2u, MINUS_ONE}) {
        SCOPED_TRACE(pad);
        Read r = read(pad);
        EXPECT_EQ(r.result, MINUS_ONE);
        EXPECT_EQ(r.bits, 0x5a5a5a5au) << "nothing stored";
    }
    // Shut down clears the table's address, so a pad number that was good before now fails.
    shutdown();
    EXPECT_EQ(read(1).result, MINUS_ONE);
}

TEST_F(PadClient, TheFirstReadGetsTheConfiguresEventThenNothingNew)
{
    boot("0.5:a", seam_recorders());
    ASSERT_EQ(start(), 0u);
    os_spy({"GetMsg", "ReplyMsg", "WaitSignal"});
    seam_calls().clear();
    Read first = read(1);
    // The pump looks up the configure's answer and the event.
    ASSERT_EQ(seam_calls().size(), 2u);
    for (const SeamCall& s : seam_calls()) {
        EXPECT_EQ(s.routine, 0x2001acu) << "LookupItem";
        EXPECT_TRUE(s.lr > PUMP && s.lr < SHUTDOWN) << std::hex << s.lr;
    }
    EXPECT_EQ(first.result, 1u);
    EXPECT_EQ(first.bits, 0u);
    // The configure's answer was taken inside the pump, the event replied.
    EXPECT_EQ(os_spy_names(), "GetMsg GetMsg ReplyMsg");
    const SpyCall replied = os_spy_calls_of("ReplyMsg")[0];
    EXPECT_EQ(replied.r[1], 0u);
    EXPECT_EQ(replied.r[2], 0u);
    EXPECT_EQ(replied.r[3], 0u);
    Read next = read(1);
    EXPECT_EQ(next.result, 0u);
    EXPECT_EQ(next.bits, 0u);
    // Neither read waited: both messages were already on the port when start returned.
    EXPECT_EQ(now_us(), 0u);

    // A waiting read gets the first poll's event (the broker starts again from no bits sent),
    // then the first poll after the press.
    Read polled = read(1, 1);
    EXPECT_EQ(polled.result, 1u);
    EXPECT_EQ(polled.bits, 0u);
    EXPECT_EQ(now_us(), 16667u);
    Read pressed = read(1, 1);
    EXPECT_EQ(pressed.result, 1u);
    EXPECT_EQ(pressed.bits, PAD_A);
    // Polls are 16667 µs apart. The 29th is at 483343, before the press at 500000, and the 30th at
    // 500010 is the first to see it.
    EXPECT_EQ(now_us(), 30 * 16667u);
    Read held = read(1);
    // A button held down makes no new event, but its bits are still given.
    EXPECT_EQ(held.result, 0u);
    EXPECT_EQ(held.bits, PAD_A);
}

TEST_F(PadClient, TwoEventsBeforeTheReadsComeOneByOne)
{
    boot("0.1:a,0.2:b");
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(read(1).result, 1u);     // the configure's event
    ASSERT_EQ(read(1, 1).result, 1u);  // the first poll's
    // Both polls that see a change, at 100002 and 200004 µs, pass without a read, so two messages
    // queue up on the reply port.
    sleep_until(0.3);                  // A at the poll after 0.1 s, A and B after 0.2 s
    // One read takes one event. If the pump emptied the port in one go, this read would already
    // give A and B, and the press of A alone would be lost.
    Read older = read(1);
    EXPECT_EQ(older.result, 1u);
    EXPECT_EQ(older.bits, PAD_A);
    Read newer = read(1);
    EXPECT_EQ(newer.result, 1u);
    EXPECT_EQ(newer.bits, PAD_A | PAD_B);
    Read same = read(1);
    EXPECT_EQ(same.result, 0u);
    EXPECT_EQ(same.bits, PAD_A | PAD_B);
}

TEST_F(PadClient, EightPressesReadOneByOneAllArrive)
{
    boot("0.1:a,0.4:b,0.7:c,1.0:x,1.3:up,1.6:down,1.9:left,2.2:right");
    ASSERT_EQ(start(), 0u);
    std::vector<uint32_t> pressed;
    // The time limit ends the loop if a press goes missing; eight presses are done soon after 2.2
    // s.
    while (pressed.size() < 8 && now_us() < 5000000) {
        Read r = read(1, 1);
        ASSERT_EQ(r.result, 1u);
        // Events without bits are the configure's, the first poll's and the releases between
        // presses. The presses are 0.3 s apart, so each one arrives alone.
        if (r.bits)
            pressed.push_back(r.bits);
    }
    EXPECT_EQ(pressed, (std::vector<uint32_t>{PAD_A, PAD_B, PAD_C, PAD_X, PAD_UP, PAD_DOWN,
                                              PAD_LEFT, PAD_RIGHT}));
}

// An event message of the test's own: frames for pads and mice within and beyond the counts, an
// event the client does not know, and a last frame that reaches past the message's data size,
// followed by bytes that would read as more frames.
constexpr uint32_t DATA = 0x3d0000;
constexpr uint32_t FRAME = 40;
// A leading word, six whole frames and 16 bytes of a seventh: 4 + 240 + 16 = 260.
constexpr uint32_t DATA_SIZE = 4 + 6 * FRAME + 16;

// A frame has its own size at +0, the event number at +16, the unit number counted from 1 at +19
// and three data words from +28.
void put_frame(uint32_t at, uint32_t event, uint32_t unit, uint32_t first_word)
{
    wr32(at, FRAME);
    wr8(at + 16, event);
    wr8(at + 19, unit);
    for (uint32_t i = 0; i < 12; i += 4)
        wr32(at + 28 + i, first_word + i);
}

TEST_F(PadClient, ACraftedMessageStoresOnlyWhatTheCountsAllowAndIsReplied)
{
    boot("");
    ASSERT_EQ(start(2, 1, 1), 0u);
    ASSERT_EQ(read(1).result, 1u);  // the configure's event
    uint32_t pads = word(8), mice = word(12);
    // With two pads and one mouse, these are the words where pad 3 and mouse 2 would be stored,
    // just behind the tables.
    uint32_t after_pads = rd32(pads + 24), after_mice = rd32(mice + 32);
    // Whatever lies past the data looks like another frame of 40 bytes, so a walk that ignores the
    // data size would go on instead of stopping at a zero.
    for (uint32_t a = DATA; a < DATA + 512; a += 4)
        wr32(a, 0x28);  // frame sizes everywhere past the data
    wr32(DATA, 3);
    put_frame(DATA + 4, 3, 2, 0x22222222);
    put_frame(DATA + 4 + FRAME, 7, 1, 0x71717171);
    put_frame(DATA + 4 + 2 * FRAME, 5, 1, 0x55555555);
    put_frame(DATA + 4 + 3 * FRAME, 3, 3, 0x33333333);
    put_frame(DATA + 4 + 4 * FRAME, 8, 2, 0x82828282);
    // Pad 1's frame comes after the unknown event and the units out of range, so it arrives only
    // if the walk steps over those.
    put_frame(DATA + 4 + 5 * FRAME, 3, 1, 0x11111111);
    // It starts at 244 with 16 bytes left of the 260, fewer than its 40. Were it taken, pad 1
    // would read 0xbad00001.
    put_frame(DATA + 4 + 6 * FRAME, 3, 1, 0xbad00001);  // reaches past the data size
    int back = new_port(&c, "back");
    int msg = new_message(&c, back, 0);
    os_call(&c, "SendMsg", {word(16), uint32_t(msg), DATA, DATA_SIZE});

    Read one = read(1);
    EXPECT_EQ(one.result, 1u);
    EXPECT_EQ(one.bits, 0x11111111u);
    // The read of pad 1 has already stored the whole message; pad 2 keeps its own mark, so its
    // data is still new here.
    Read two = read(2);
    EXPECT_EQ(two.result, 1u);
    EXPECT_EQ(two.bits, 0x22222222u);
    EXPECT_EQ(rd32(mice + 16), 1u);
    for (uint32_t i = 0; i < 12; i += 4)
        EXPECT_EQ(rd32(mice + 20 + i), 0x71717171 + i);
    EXPECT_EQ(rd32(pads + 24), after_pads) << "no pad 3";
    EXPECT_EQ(rd32(mice + 32), after_mice) << "no mouse 2";
    EXPECT_EQ(rd8(item_ptr(msg) + 11) & 3, 2u) << "replied";
    EXPECT_EQ(int(os_call(&c, "GetMsg", {uint32_t(back)})), msg);
}

TEST_F(PadClient, ANegativeConfigureAnswerIsThePumpsResult)
{
    boot("");
    ASSERT_EQ(start(), 0u);
    // Takes the configure's answer away before the client sees it, so that it can be answered
    // again with -5.
    int answer = int(os_call(&c, "GetMsg", {word(16)}));
    ASSERT_EQ(answer, int(word(24)));
    os_call(&c, "ReplyMsg", {uint32_t(answer), 0xfffffffb, 0, 0});  // back behind the event
    // The broker's event is now first on the port, so the first read still succeeds and only the
    // second one meets the -5.
    EXPECT_EQ(read(1).result, 1u);
    EXPECT_EQ(read(1).result, 0xfffffffbu);
}

// A signal of the reply port without a message: the waiting pump gives 0.
constexpr uint32_t SIGNALLER = 0x2f3000;
uint32_t g_port_signal;

void signaller(GuestContext* c)
{
    os_call(c, "SendSignal", {262, g_port_signal});
}

TEST_F(PadClient, AWaitingPumpWokenWithoutAMessageGivesZero)
{
    boot("", {{SIGNALLER, signaller}});
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(read(1).result, 1u);
    // The signal is read from the port's item before the thread is made, since the thread sends
    // whatever this global holds.
    g_port_signal = rd32(word(28) + 36);
    new_thread(&c, "signaller", 50, SIGNALLER);
    LibDevCall call = libdev_call(PUMP, {1});
    EXPECT_EQ(call.kept, "");
    EXPECT_EQ(call.c.r[0], 0u);
    EXPECT_LT(now_us(), 16667u) << "woken by the signal, not by the first poll";
}

TEST_F(PadClient, ShutdownFreesTheTablesAndDeletesBothItems)
{
    boot("", seam_recorders());
    ASSERT_EQ(start(), 0u);
    int port = int(word(16)), msg = int(word(24));
    os_spy({"FreeMemToMemLists", "DeleteItem"});
    seam_calls().clear();
    LibDevCall call = libdev_call(SHUTDOWN, {});
    ASSERT_EQ(seam_calls().size(), 2u);
    for (const SeamCall& s : seam_calls()) {
        EXPECT_EQ(s.routine, 0x21f9b8u) << "free";
        EXPECT_TRUE(s.lr > SHUTDOWN && s.lr < SHUTDOWN + 0x100) << std::hex << s.lr;
    }
    EXPECT_EQ(call.kept, "");
    EXPECT_EQ(call.c.r[0], 0u);
    EXPECT_EQ(os_spy_names(), "FreeMemToMemLists FreeMemToMemLists DeleteItem DeleteItem");
    // The message goes before the port it names as its reply port.
    EXPECT_EQ(os_spy_calls()[2].r[0], uint32_t(msg));
    EXPECT_EQ(os_spy_calls()[3].r[0], uint32_t(port));
    // The cleared fields are what keeps a second shut down from freeing or deleting anything
    // twice.
    for (uint32_t off : {8u, 12u, 16u, 24u})
        EXPECT_EQ(word(off), 0u) << off;
    EXPECT_EQ(item_get(port), nullptr);
    EXPECT_EQ(item_get(msg), nullptr);
    // A second shut down has nothing left to delete.
    os_spy_clear();
    EXPECT_EQ(shutdown(), 0u);
    EXPECT_EQ(os_spy_names(), "");
}

// One way for start to fail: the OS call made to fail, what it answers, what start has to return
// and which items are deleted afterwards.
struct StartFailure {
    const char* what;
    const char* call;      // the spied call that fails
    uint32_t answer;
    uint32_t result;
    const char* deleted;  // the DeleteItem calls of the shut down
};

// The rows follow the order of the calls in start. The first two fail before an item exists, so
// nothing is deleted; the last two have made both the port and the message. A refused allocation
// answers 0 and becomes -1, while the other errors come back unchanged.
const StartFailure failures[] = {
    {"no broker", "FindItem", 0xfffffffe, 0xfffffffe, ""},
    {"no port", "CreateSizedItem", 0xffffffff, 0xffffffff, ""},
    {"no memory", "AllocMemFromMemLists", 0, 0xffffffff, "DeleteItem DeleteItem"},
    {"not sent", "SendMsg", 0xfffffff3, 0xfffffff3, "DeleteItem DeleteItem"},
};

TEST_F(PadClient, AFailedStartShutsDownAndReturnsTheError)
{
    boot("");
    os_spy({"FindItem", "CreateSizedItem", "AllocMemFromMemLists", "SendMsg", "DeleteItem"});
    for (const StartFailure& f : failures) {
        SCOPED_TRACE(f.what);
        os_spy_answer(f.call, f.answer);
        EXPECT_EQ(start(), f.result);
        std::string deletes;
        for (const SpyCall& s : os_spy_calls()) {
            if (s.name == "DeleteItem")
                deletes += deletes.empty() ? s.name : " " + s.name;
        }
        EXPECT_EQ(deletes, f.deleted);
        for (uint32_t off : {8u, 12u, 16u, 24u})
            EXPECT_EQ(word(off), 0u) << off;
        // Puts the real call back, so that the next row fails at its own call and not at this one.
        os_spy_forward(f.call);
        os_spy_clear();
    }
}

TEST_F(PadClient, ManyStartsAndShutdownsKeepTheCallersSignals)
{
    boot("");
    // The signals of the current thread as a 32-bit mask. Forty rounds are more than it has bits,
    // so losing one signal a round would run out before the end.
    uint32_t before = g_cur->allocated;
    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(start(), 0u);
        ASSERT_NE(rd32(word(28) + 36), 0u);
        ASSERT_EQ(shutdown(), 0u);
    }
    EXPECT_EQ(g_cur->allocated, before);
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(read(1).result, 1u);
    // After all the rounds the port's signal still works: this read really waits and is woken by
    // the broker's poll.
    Read waited = read(1, 1);
    EXPECT_EQ(waited.result, 1u);
    EXPECT_GT(now_us(), 0u);
}

}  // namespace
