// GameState: the slot reset, the game initialisation, the game's random generator, the new
// game, the stage reset and the GameState reset. These routines reach GameState through the word
// at 0x212974 of the game image.
#include "guest/game/game_calls.h"

namespace {

constexpr uint32_t W_GAMESTATE = 0x212974;
constexpr uint32_t W_RESET_FLAG = 0x213428;  // a byte flag outside GameState

// Other areas' routines the resets call.
constexpr uint32_t GA_ACTION_OFF = 0x21a174;
constexpr uint32_t GA_SET_POINTS = 0x218f24;
constexpr uint32_t GA_SET_BONUS = 0x218fd8;
constexpr uint32_t GA_SET_WEAPON = 0x219050;
constexpr uint32_t GA_SET_FLYER_RATE = 0x21913c;
constexpr uint32_t GA_SET_APPROACHER_RATE = 0x219180;
constexpr uint32_t GA_HIDE_TARGET1 = 0x21a72c;
constexpr uint32_t GA_HIDE_TARGET2 = 0x21a788;

uint32_t game_state()
{
    return ldr(W_GAMESTATE);
}

// One byte or word store in the order the reset lists give.
struct Store {
    uint16_t offset;
    uint8_t width;  // 1 byte, 2 half-word, 4 word
    uint32_t value;
};

void store_all(uint32_t g, const Store* s, int n)
{
    for (int i = 0; i < n; i++) {
        uint32_t a = g + s[i].offset;
        if (s[i].width == 1)
            wr8(a, s[i].value);
        else if (s[i].width == 2)
            wr_half(a, s[i].value);
        else
            wr32(a, s[i].value);
    }
}

}  // namespace

// Slot reset: writes the start values of one slot (r0, 0..2) into the fourteen per-slot arrays
// whose addresses the words at 0x212a98..0x212acc hold: six half-word arrays of 256, two of 8,
// a byte array of 0, two half-word arrays of 0 and three byte arrays of 0. Called three times by
// the game initialisation.
void f_12988(GuestContext* c)
{
    struct Slot {
        uint32_t word;
        uint8_t width;
        uint16_t value;
    };
    static constexpr Slot slots[] = {
        {0x212a98, 2, 256}, {0x212a9c, 2, 256}, {0x212aa0, 2, 256}, {0x212aa4, 2, 256},
        {0x212aa8, 2, 256}, {0x212aac, 2, 256}, {0x212ab0, 2, 8},   {0x212ab4, 2, 8},
        {0x212ab8, 1, 0},   {0x212abc, 2, 0},   {0x212ac0, 2, 0},   {0x212ac4, 1, 0},
        {0x212ac8, 1, 0},   {0x212acc, 1, 0},
    };
    uint32_t slot = c->r[0];
    for (const Slot& s : slots) {
        uint32_t array = ldr(s.word);
        if (s.width == 2)
            wr_half(array + 2 * slot, s.value);
        else
            wr8(array + slot, s.value);
    }
}

// Game initialisation, once from main before the control loop: clears the choice, channel and
// outcome bytes and the timecode words, sets the flag G+112, seeds the random generator from the
// hardware random number (low 16 bits, 0 becomes 1), resets the three slots and starts a new
// game.
void f_12ae4(GuestContext* c)
{
    constexpr uint32_t entry = 0x212ae4;
    game_enter(c, 0, entry);
    uint32_t g = game_state();
    static constexpr Store clears[] = {
        {0, 1, 0}, {4, 1, 0}, {8, 1, 0}, {12, 1, 0}, {112, 1, 1},
        {24, 4, 0}, {20, 4, 0}, {32, 4, 0}, {28, 4, 0},
    };
    store_all(g, clears, int(sizeof clears / sizeof clears[0]));
    uint32_t seed = swi(c, SWI_RANDOM) & 0xffff;
    wr32(g + 36, seed ? seed : 1);
    for (uint32_t slot = 0; slot < 3; slot++)
        call_fn(c, f_12988, entry + 0x60, slot);
    call_fn(c, f_12f6c, entry + 0x70);
    frame_leave(c, 0);
}

// Random generator: steps the 16-bit Galois shift register in G+36 (taps 0xB400) r0 times, a
// count of 0 or less making no step, and returns the state. Called by the player input for every
// held direction and button and by the event operations that draw a random value.
void f_12cf4(GuestContext* c)
{
    uint32_t g = game_state();
    int32_t n = int32_t(c->r[0]);
    for (int32_t i = 0; i < n; i++) {
        uint32_t x = ldr(g + 36);
        x = (x & 1) ? asr32(x, 1) ^ 0xb400 : asr32(x, 1);
        wr32(g + 36, x);
    }
    c->r[0] = ldr(g + 36);
}

// New game: asks for an immediate first jump (G+76, G+88), selects segment 1, turns the debug
// controls and the spawn-stop level off and runs the stage and GameState resets. Called by the
// game initialisation.
void f_12f6c(GuestContext* c)
{
    constexpr uint32_t entry = 0x212f6c;
    game_enter(c, 0, entry);
    uint32_t g = game_state();
    wr8(g + 76, 1);
    wr8(g + 88, 1);
    call_at(c, GA_SELECT_SEGMENT, entry + 0x30, 1);
    wr8(g + 516, 0);
    wr8(g + 396, 0);
    call_fn(c, f_12fd8, entry + 0x48);
    call_fn(c, f_130e0, entry + 0x4c);
    frame_leave(c, 0);
}

// Stage reset: clears the jump and rating bookkeeping and sets the HUD's shown values to -1 (and
// the gauge step and crosshair visibility to their "unknown" values) so that the HUD redraws them
// on the next tick. Called by the new game and by event operation 79.
void f_12fd8(GuestContext* c)
{
    static constexpr Store stores[] = {
        {84, 4, 0},           {80, 4, 0},           {176, 1, 0},  {92, 4, 0},
        {124, 1, 0},          {120, 4, 0xffffffff}, {96, 2, 0},   {452, 1, 0},
        {448, 1, 0},          {460, 1, 0},          {508, 1, 0},  {144, 4, 0xffffffff},
        {136, 4, 0xffffffff}, {196, 4, 0xffffffff}, {184, 4, 0xffffffff},
        {352, 2, 0xffff},     {216, 1, 255},        {212, 1, 0},  {868, 4, 0},
    };
    (void)c;
    store_all(game_state(), stores, int(sizeof stores / sizeof stores[0]));
}

// GameState reset: action modes off, points and bonus 0, weapon level 1, no spawning (through
// the event operations' setters), the rewards, the junction, tallies, gauge and companion
// fields, the crosshair at (160, 136) at rest, no forced hit, and both targets hidden. Called by
// the new game and by event operation 27.
void f_130e0(GuestContext* c)
{
    constexpr uint32_t entry = 0x2130e0;
    game_enter(c, 0, entry);
    uint32_t g = game_state();
    call_at(c, GA_ACTION_OFF, entry + 0x24);
    call_at(c, GA_SET_POINTS, entry + 0x2c, 0);
    call_at(c, GA_SET_BONUS, entry + 0x34, 0);
    call_at(c, GA_SET_WEAPON, entry + 0x3c, 1);
    call_at(c, GA_SET_FLYER_RATE, entry + 0x44, 0);
    call_at(c, GA_SET_APPROACHER_RATE, entry + 0x4c, 0);
    static constexpr Store rewards[] = {
        {148, 4, 0}, {152, 4, 100}, {156, 4, 500}, {160, 4, 2000}, {164, 4, 20000},
        {168, 4, 50000}, {0, 1, 0}, {408, 1, 0}, {404, 1, 0}, {412, 1, 0}, {416, 1, 0},
    };
    store_all(g, rewards, int(sizeof rewards / sizeof rewards[0]));
    wr8(ldr(W_RESET_FLAG), 0);
    static constexpr Store rest[] = {
        {428, 1, 0},   {432, 1, 0},   {440, 1, 0},   {456, 1, 0},   {468, 1, 0},
        {464, 1, 0},   {476, 1, 0},   {472, 1, 0},   {400, 1, 0},   {488, 1, 0},
        {480, 1, 0},   {508, 1, 0},   {436, 1, 255}, {200, 1, 0},   {192, 1, 0},
        {188, 1, 0},   {212, 1, 0},   {208, 1, 0},   {204, 1, 0},   {348, 2, 0},
        {344, 2, 0},   {356, 2, 0},   {244, 4, 0},   {240, 4, 0},   {252, 4, 0},
        {248, 4, 0},   {256, 4, 0},   {340, 2, 0},   {172, 1, 0},   {528, 1, 0},
        {524, 2, 0},   {880, 1, 0},   {920, 2, 160}, {912, 2, 160}, {904, 2, 160},
        {924, 2, 80},  {916, 2, 80},  {908, 2, 80},  {876, 1, 0},   {872, 4, 0},
        {96, 2, 0},    {224, 4, 160}, {228, 4, 136}, {236, 4, 0},   {232, 4, 0},
        {220, 1, 0},   {492, 1, 0},   {496, 1, 0},   {500, 4, 0xffffffff},
    };
    store_all(g, rest, int(sizeof rest / sizeof rest[0]));
    call_at(c, GA_HIDE_TARGET1, entry + 0x310);
    call_at(c, GA_HIDE_TARGET2, entry + 0x314);
    frame_leave(c, 0);
}
