// GameState's routines: the random generator, the game initialisation and its seed, the slot
// reset, the new game and the stage and GameState resets over a sentinel-filled record.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "tests/support/game_rig.h"
#include "tests/support/guest_env.h"
#include "tests/support/guest_image.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

namespace {

// Runs the guest routines that initialise and reset GameState and checks their stores, their calls
// and the order of those calls. Most reset tests fill the record with a sentinel, run one routine
// and compare, so a missing store and an extra one both show. Initialisation seeds the generator,
// resets the slots and starts a new game, which selects segment 1 and then runs the stage and
// GameState resets. The called setters are mostly doubles that log their names; the last groups
// join the real wiring of other areas instead.
constexpr uint32_t G = GAME_STATE;
// Covers the record up to and including the word at offset 1956.
constexpr uint32_t G_SIZE = 1960;
// This byte differs from 0, 1 and 255, values the routines store, so a stored byte is not mistaken
// for an untouched one.
constexpr uint8_t SENTINEL = 0xa5;

class GameStateTest : public testing::Test {
protected:
    GuestImage img;
    GuestContext c{};

    void SetUp() override
    {
        ASSERT_EQ(game_rig_boot(img), "");
        game_rig_install();
        c = guest_context();
        mark = steps().size();
    }

    // The run-order log since the test began (the log lives as long as the process).
    std::string new_steps()
    {
        // The mark stays where SetUp put it, so a second call returns the earlier steps again.
        std::string all = steps().substr(mark);
        return all.empty() || all[0] != ' ' ? all : all.substr(1);
    }

    size_t mark = 0;

    // Passes r0 as the one argument and leaves the routine's result in c.r[0].
    void call(GuestFn fn, uint32_t r0 = 0)
    {
        c.r[0] = r0;
        c.r[LR] = 0x2036a0;
        fn(&c);
    }

    // Has to run before the routine under test, because expect_only takes the sentinel to mean
    // that a byte was not written.
    void fill_state()
    {
        for (uint32_t i = 0; i < G_SIZE; i++)
            wr8(G + i, SENTINEL);
    }
};

// A store the routine makes: offset, width in bytes, value.
struct Field {
    uint32_t offset;
    uint32_t width;
    uint32_t value;
};

// Every byte of GameState is either one of the fields' bytes with its value or the sentinel.
void expect_only(const std::vector<Field>& fields)
{
    // Values are split into bytes with the highest first, as guest memory holds them: {152, 4,
    // 100} puts 0 at 152 to 154 and 100 at 155. A field of width 1 says that the three bytes after
    // it stay untouched.
    std::map<uint32_t, uint8_t> want;
    for (const Field& f : fields)
        for (uint32_t i = 0; i < f.width; i++)
            want[f.offset + i] = uint8_t(f.value >> (8 * (f.width - 1 - i)));
    for (uint32_t i = 0; i < G_SIZE; i++) {
        auto it = want.find(i);
        uint8_t expected = it == want.end() ? SENTINEL : it->second;
        EXPECT_EQ(rd8(G + i), expected) << "G+" << i;
    }
}

// Model of one generator step: shift right, and XOR 0xb400 in when the bit shifted out was 1. So 1
// gives 0xb400, and 0xb400 gives 0x5a00.
uint32_t lfsr(uint32_t x)
{
    return (x & 1) ? (x >> 1) ^ 0xb400 : x >> 1;
}

TEST_F(GameStateTest, RandomGeneratorSteps)
{
    struct Case {
        uint32_t state;
        int32_t n;
        uint32_t result;
    };
    // The argument is the number of steps: 1 with two steps goes through 0xb400 to 0x5a00. Zero
    // and negative counts leave the state as it is and return it.
    static constexpr Case cases[] = {
        {1, 1, 0xb400}, {2, 1, 1},      {5, 0, 5}, {5, -1, 5},
        {5, -100, 5},   {0xb400, 1, 0x5a00}, {1, 2, 0x5a00},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        wr32(G + 36, k.state);
        call(f_12cf4, uint32_t(k.n));
        EXPECT_EQ(c.r[0], k.result);
        EXPECT_EQ(rd32(G + 36), k.result);
    }
}

TEST_F(GameStateTest, RandomGeneratorHasPeriod65535AndNeverZero)
{
    wr32(G + 36, 1);
    uint32_t model = 1;
    int period = 0;
    // Steps the guest routine and the model side by side until the state is 1 again. The limit of
    // 70000 ends the loop if the cycle never comes back.
    do {
        call(f_12cf4, 1);
        model = lfsr(model);
        ASSERT_EQ(c.r[0], model);
        ASSERT_NE(c.r[0], 0u);
        period++;
    } while (c.r[0] != 1 && period < 70000);
    // 65535 is the number of non-zero 16-bit values, so the cycle passes through all of them.
    EXPECT_EQ(period, 65535);
    // One call for a whole period must end where it began, which checks the routine's own loop
    // over a large count.
    call(f_12cf4, 65535);
    EXPECT_EQ(c.r[0], 1u);
}

TEST_F(GameStateTest, InitialisationSeedsFromTheHardwareNumber)
{
    struct Case {
        uint32_t hardware;
        uint32_t seed;
    };
    // The seed is the low 16 bits of the number: 0x12345678 gives 0x5678. When they are 0, as in
    // 0x10000, the seed is 1, since a generator state of 0 would stay 0 for ever.
    static constexpr Case cases[] = {
        {0x12345678, 0x5678}, {0xffff, 0xffff}, {0x10000, 1}, {0, 1}, {0xabcd0001, 1},
    };
    os_spy({"ReadHardwareRandomNumber"});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.hardware);
        os_spy_answer("ReadHardwareRandomNumber", k.hardware);
        call(f_12ae4);
        EXPECT_EQ(rd32(G + 36), k.seed);
    }
}

// The runtime's own generator draws a number with low bits 0 now and then: the seed is 1.
TEST_F(GameStateTest, AZeroDrawOfTheRuntimesGeneratorSeedsOne)
{
    os_spy({"ReadHardwareRandomNumber"});
    os_spy_run("ReadHardwareRandomNumber", [](GuestContext* c) {
        // Calls the runtime's real handler again until the low 16 bits come out 0, for at most
        // 100000 draws, and leaves that number in r0 as the answer.
        GuestFn real = os_spy_handler("ReadHardwareRandomNumber");
        for (int i = 0; i < 100000; i++) {
            real(c);
            if ((c->r[0] & 0xffff) == 0)
                return;
        }
    });
    call(f_12ae4);
    EXPECT_EQ(rd32(G + 36), 1u);
}

TEST_F(GameStateTest, InitialisationClearsItsFieldsResetsSlotsAndStartsANewGame)
{
    // The sentinel makes the zeros below evidence of stores, not of memory that was clear already.
    fill_state();
    os_spy({"ReadHardwareRandomNumber"});
    os_spy_answer("ReadHardwareRandomNumber", 0x4321);
    call(f_12ae4);
    for (uint32_t off : {0u, 4u, 8u, 12u})
        EXPECT_EQ(rd8(G + off), 0u) << off;
    EXPECT_EQ(rd8(G + 112), 1u);
    for (uint32_t off : {20u, 24u, 28u, 32u})
        EXPECT_EQ(rd32(G + off), 0u) << off;
    EXPECT_EQ(rd32(G + 36), 0x4321u);
    // The slots, then the new game's selection and resets.
    EXPECT_EQ(rd32(rd32(0x212a98)), 0x01000100u);
    // The new game's segment selection comes first, and the calls after it are those of the
    // GameState reset.
    EXPECT_EQ(new_steps(), "f_13448(1) f_1a174 f_18f24(0) f_18fd8(0) f_19050(1) f_1913c(0) "
                       "f_19180(0) f_1a72c f_1a788");
    // The bytes of the initialisation's own that no reset writes keep the sentinel.
    EXPECT_EQ(rd8(G + 16), SENTINEL);
    EXPECT_EQ(rd8(G + 40), SENTINEL);
    EXPECT_TRUE(gi_stray_writes(img).empty());
    EXPECT_TRUE(gi_verify(img).empty());
}

TEST_F(GameStateTest, SlotResetWritesOneSlotOfEveryArray)
{
    // word is the guest address of a pointer to the array, not the array itself; width is the size
    // of one entry in bytes.
    struct Array {
        uint32_t word;
        uint32_t width;
        uint32_t value;
    };
    static constexpr Array arrays[] = {
        {0x212a98, 2, 256}, {0x212a9c, 2, 256}, {0x212aa0, 2, 256}, {0x212aa4, 2, 256},
        {0x212aa8, 2, 256}, {0x212aac, 2, 256}, {0x212ab0, 2, 8},   {0x212ab4, 2, 8},
        {0x212ab8, 1, 0},   {0x212abc, 2, 0},   {0x212ac0, 2, 0},   {0x212ac4, 1, 0},
        {0x212ac8, 1, 0},   {0x212acc, 1, 0},
    };
    for (uint32_t slot = 0; slot < 3; slot++) {
        SCOPED_TRACE(slot);
        // All three entries of all arrays are refilled for each slot, so the values of the
        // previous round cannot hide a missing store.
        for (const Array& a : arrays)
            for (uint32_t i = 0; i < 3 * a.width; i++)
                wr8(rd32(a.word) + i, SENTINEL);
        call(f_12988, slot);
        for (const Array& a : arrays) {
            SCOPED_TRACE(a.word);
            uint32_t base = rd32(a.word);
            for (uint32_t s = 0; s < 3; s++) {
                uint32_t at = base + a.width * s;
                // Two-byte entries are put together with the high byte first.
                uint32_t got = a.width == 2 ? uint32_t(rd8(at)) << 8 | rd8(at + 1) : rd8(at);
                uint32_t sentinel = a.width == 2 ? 0xa5a5u : SENTINEL;
                // The entry of the slot asked for has the reset value, and its two neighbours must
                // still hold the sentinel. This catches a wrong entry width or index.
                EXPECT_EQ(got, s == slot ? a.value : sentinel) << "entry " << s;
            }
        }
        EXPECT_TRUE(gi_stray_writes(img).empty());
    }
}

TEST_F(GameStateTest, StageResetStoresItsFieldsOnly)
{
    fill_state();
    call(f_12fd8);
    // The widths matter: {96, 2, 0} also states that bytes 98 and 99 are left alone, and {176, 1,
    // 0} that 177 to 179 are.
    expect_only({{84, 4, 0}, {80, 4, 0}, {176, 1, 0}, {92, 4, 0}, {124, 1, 0},
                 {120, 4, 0xffffffff}, {96, 2, 0}, {452, 1, 0}, {448, 1, 0}, {460, 1, 0},
                 {508, 1, 0}, {144, 4, 0xffffffff}, {136, 4, 0xffffffff},
                 {196, 4, 0xffffffff}, {184, 4, 0xffffffff}, {352, 2, 0xffff}, {216, 1, 255},
                 {212, 1, 0}, {868, 4, 0}});
    // The stage reset calls none of the logged routines.
    EXPECT_EQ(new_steps(), "");
}

TEST_F(GameStateTest, GameStateResetStoresItsFieldsAndCallsTheSettersInOrder)
{
    fill_state();
    uint32_t flag = game_records().reset_flag;
    // The flag is checked apart from the field list, so it gets the sentinel here to make its
    // clearing visible.
    wr8(flag, SENTINEL);
    call(f_130e0);
    std::vector<Field> fields = {
        {148, 4, 0},    {152, 4, 100},  {156, 4, 500},  {160, 4, 2000}, {164, 4, 20000},
        {168, 4, 50000}, {224, 4, 160}, {228, 4, 136},  {232, 4, 0},    {236, 4, 0},
        {240, 4, 0},    {244, 4, 0},    {248, 4, 0},    {252, 4, 0},    {256, 4, 0},
        {500, 4, 0xffffffff}, {872, 4, 0}, {96, 2, 0},  {340, 2, 0},    {344, 2, 0},
        {348, 2, 0},    {356, 2, 0},    {524, 2, 0},    {904, 2, 160},  {912, 2, 160},
        {920, 2, 160},  {908, 2, 80},   {916, 2, 80},   {924, 2, 80},   {436, 1, 255},
    };
    // These are single bytes set to 0; the bytes next to them must keep the sentinel unless
    // another field covers them.
    for (uint32_t b : {0u, 172u, 188u, 192u, 200u, 204u, 208u, 212u, 220u, 400u, 404u, 408u,
                       412u, 416u, 428u, 432u, 440u, 456u, 464u, 468u, 472u, 476u, 480u, 488u,
                       492u, 496u, 508u, 528u, 876u, 880u})
        fields.push_back({b, 1, 0});
    expect_only(fields);
    EXPECT_EQ(rd8(flag), 0u);
    EXPECT_EQ(new_steps(),
              "f_1a174 f_18f24(0) f_18fd8(0) f_19050(1) f_1913c(0) f_19180(0) f_1a72c f_1a788");
}

// The reset's calls return into its own code: the function ends with its literal words before
// the reset flag's word at 0x213428, and the segment selection follows it.
TEST_F(GameStateTest, GameStateResetCallsReturnIntoItsOwnCode)
{
    static std::vector<uint32_t> returns;
    returns.clear();
    // The replacement captures nothing, so it converts to a GuestFn; the return addresses it
    // collects go into the static vector.
    GuestFn record = [](GuestContext* c) { returns.push_back(c->r[LR]); };
    game_rig_install(false, {{0x21a174, record}, {0x218f24, record}, {0x218fd8, record},
                             {0x219050, record}, {0x21913c, record}, {0x219180, record},
                             {0x21a72c, record}, {0x21a788, record}});
    call(f_130e0);
    // One return address for each of the eight calls in the order test above.
    ASSERT_EQ(returns.size(), 8u);
    for (size_t i = 0; i < returns.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_GT(returns[i], 0x2130e0u);
        EXPECT_LT(returns[i], 0x213428u);
        if (i > 0) {
            // The addresses rise from call to call, so the calls are made in the order in which
            // they stand in the code, each from a place of its own.
            EXPECT_GT(returns[i], returns[i - 1]);
        }
    }
}

TEST_F(GameStateTest, NewGameAsksForAnImmediateFirstJumpAndResets)
{
    fill_state();
    static std::string seen;
    seen.clear();
    // Replaces the segment selection and notes G+76 and G+88 at the moment of the call. They have
    // to be set before it, and a check after the new game would not show that order.
    game_rig_install(false, {{0x213448, [](GuestContext* c) {
                                  seen = strprintf("select %u with G+76 %u G+88 %u", c->r[0],
                                                   rd8(G + 76), rd8(G + 88));
                              }}});
    call(f_12f6c);
    EXPECT_EQ(seen, "select 1 with G+76 1 G+88 1");
    // Byte 516 is the one that turns on the menu's debug controls, so a new game starts with them
    // off.
    EXPECT_EQ(rd8(G + 516), 0u);
    EXPECT_EQ(rd8(G + 396), 0u);
    EXPECT_EQ(rd32(G + 120), 0xffffffffu);  // the stage reset ran
    EXPECT_EQ(rd32(G + 224), 160u);         // and the GameState reset
}

TEST_F(GameStateTest, HardCutClearsChannelChoiceAndOutcomeOnly)
{
    fill_state();
    call(f_15738);
    // Three single bytes are cleared; the comparison covers the rest of the record as well.
    expect_only({{392, 1, 0}, {0, 1, 0}, {8, 1, 0}});
}

}  // namespace

#include "tests/support/event_script.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/stream_rig.h"
#include "tests/support/video_env.h"

namespace {

// The game control's rows agree with every other area's: the words that name one record alias,
// and no two rows claim one address.
TEST(GameControlWiring, ComposesWithTheOtherAreas)
{
    guest_reset();
    GuestImage img;
    wire_lib_core(img);
    wire_lib_devices(img);
    wire_stream(img, STREAM_RING_FULL);
    wire_game_control(img);
    // An empty string from gi_build means that the rows fitted together; otherwise the text says
    // what went wrong and is shown by the failed check.
    EXPECT_EQ(gi_build(img), "");
}

TEST(GameControlWiring, ComposesWithTheEventScript)
{
    guest_reset();
    GuestImage img;
    wire_lib_core(img);
    wire_script(img);
    wire_game_control(img);
    EXPECT_EQ(gi_build(img), "");
}

// With the event script's own segment selection and setters: after the initialisation's new
// game the first jump has been taken without a hand-off, and the script points at segment 1.
TEST(GameInitialisation, TheNewGameSelectsSegmentOneAtOnce)
{
    kernel_boot();
    GuestImage img;
    wire_lib_core(img);
    wire_script(img);
    wire_game_control(img);
    script_segments(img, {{{script_time(0, 1, 0), 0, 70, {}}}});
    ASSERT_EQ(gi_build(img), "");
    // Only the HUD's routines are doubles here.
    std::vector<FuncTabRow> rows;
    // Takes three rows from the game doubles and leaves the rest out, so the script's own
    // selection and setters run.
    for (const FuncTabRow& r : game_doubles(false))
        if (r.guest == 0x21a72c || r.guest == 0x21a788 || r.guest == 0x205038)
            rows.push_back(r);
    install_functions_over(rows);
    os_spy({"ReadHardwareRandomNumber"});
    os_spy_answer("ReadHardwareRandomNumber", 0x1234);
    // Each of the four bytes of these words becomes 1, so the zeros checked later must have been
    // stored during the initialisation.
    for (uint32_t off : {64u, 88u, 76u, 72u})
        wr32(G + off, 0x01010101);
    GuestContext c = guest_context();
    c.r[LR] = 0x21b0b8;
    f_12ae4(&c);
    EXPECT_EQ(rd8(G + 88), 0u);
    EXPECT_EQ(rd8(G + 76), 0u);
    EXPECT_EQ(rd8(G + 72), 0u);
    EXPECT_EQ(rd32(G + 64), 0u);
    // The script pointer holds the address of segment 1 at once, with no later step needed to
    // carry out the jump.
    EXPECT_EQ(rd32(G + 52), script_segment_addr(img, 1));
    EXPECT_EQ(rd32(G + 36), 0x1234u);
    EXPECT_EQ(rd32(G + 180), 1u);  // the weapon level's setter ran
    EXPECT_TRUE(gi_verify(img).empty());
}

TEST(GameControlWiring, ComposesWithTheVideoPlayers)
{
    guest_reset();
    GuestImage img;
    wire_lib_core(img);
    // The stream is wired before the video players, and the game control is laid over both.
    wire_stream(img, STREAM_RING_FULL);
    wire_video(img);
    wire_game_control(img);
    EXPECT_EQ(gi_build(img), "");
}

}  // namespace
