// The folio openers of the support library and the call stubs of the audio and operamath
// folios. An opener finds the folio's node by name, opens it and keeps the folio's base in a
// library variable; a stub loads that base and jumps to the folio vector below it, so that the
// folio's handler answers the caller directly.
#include "guest/lib/lib.h"

// Words of the game image: the names of the folios, the report formats of the openers, and the
// addresses of the library's folio variables.
constexpr uint32_t MATH_NAME = 0x21e3a8;
constexpr uint32_t MATH_OPEN_FAILED = 0x21e3b4;
constexpr uint32_t MATH_BASE_VAR = 0x21e3ec;  // word: address of the operamath base variable
constexpr uint32_t GRAPHICS_NAME = 0x21eabc;
constexpr uint32_t GRAPHICS_ITEM_VAR = 0x21eac8;  // word: address of the graphics item variable
constexpr uint32_t GRAPHICS_OPEN_FAILED = 0x21eacc;
constexpr uint32_t GRAPHICS_BASE_VAR = 0x21eb08;  // word: address of the graphics base variable
constexpr uint32_t AUDIO_NAME = 0x21eb4c;
constexpr uint32_t AUDIO_FIND_FAILED = 0x21eb54;
constexpr uint32_t AUDIO_VARS = 0x21eba4;  // word: address of the audio item, then base variable
constexpr uint32_t AUDIO_OPEN_FAILED = 0x21eba8;

// Folio vectors of the calls the game makes.
constexpr uint32_t V_MUL_SF16 = 2;
constexpr uint32_t V_DIV_UF16 = 3;
constexpr uint32_t V_LOAD_INS_TEMPLATE = 1;
constexpr uint32_t V_ALLOC_INSTRUMENT = 2;
constexpr uint32_t V_GRAB_KNOB = 4;
constexpr uint32_t V_GET_AUDIO_ITEM_INFO = 9;
constexpr uint32_t V_LOAD_INSTRUMENT = 10;
constexpr uint32_t V_MAKE_SAMPLE = 14;
constexpr uint32_t V_SLEEP_UNTIL_TIME = 17;
constexpr uint32_t V_OWN_AUDIO_CLOCK = 19;
constexpr uint32_t V_ATTACH_SAMPLE = 36;
constexpr uint32_t V_DETACH_SAMPLE = 37;
constexpr uint32_t V_GET_AUDIO_TIME = 42;

// Jumps to vector index of the folio whose base is in r12; r14 stays the caller's.
static void folio_jump(GuestContext* c, uint32_t index)
{
    rt_jump(c, ldr(c->r[IP] - 4 * index));
}

static void math_stub(GuestContext* c, uint32_t index)
{
    c->r[IP] = ldr(ldr(MATH_BASE_VAR));
    folio_jump(c, index);
}

static void audio_stub(GuestContext* c, uint32_t index)
{
    c->r[IP] = ldr(ldr(AUDIO_VARS) + 4);
    folio_jump(c, index);
}

// Opens the operamath folio for the calling thread and keeps its base for the math stubs; r0 = 0,
// or the open's negative error after a report. The find's result goes to the open unchecked: a
// failed find is an invalid item, which the open refuses. Called by the HUD set-up and the
// stream reader.
void f_1e35c(GuestContext* c)
{
    lib_enter(c, regs(4), 0x21e35c);
    c->r[0] = FOLIO_NODE_TYPE;
    c->r[1] = MATH_NAME;
    bl_ind(c, LIB_FIND_ITEM, 0x21e37c);
    c->r[1] = 0;
    rt_swi(c, SWI_OPEN_ITEM);
    c->r[4] = c->r[0];
    if (int32_t(c->r[4]) < 0) {
        c->r[0] = MATH_OPEN_FAILED;
        c->r[1] = c->r[4];
        bl_ind(c, LIB_PRINTF, 0x21e394);
        c->r[0] = c->r[4];
        bl_ind(c, LIB_PRINT_SYS_ERR, 0x21e39c);
        c->r[0] = c->r[4];
        frame_leave(c, regs(4));
        return;
    }
    bl_ind(c, LIB_LOOKUP_ITEM, 0x21e388);
    wr32(ldr(MATH_BASE_VAR), c->r[0]);
    c->r[0] = 0;
    frame_leave(c, regs(4));
}

// DivUF16(a, b) through operamath vector 3: the unsigned 16.16 quotient of r0 by r1. Called by the
// arctangent.
void f_1e3f0(GuestContext* c)
{
    math_stub(c, V_DIV_UF16);
}

// MulSF16(a, b) through operamath vector 2: the signed 16.16 product of r0 and r1. Called by the
// HUD set-up.
void f_1e438(GuestContext* c)
{
    math_stub(c, V_MUL_SF16);
}

// Opens the graphics folio for the calling thread: the open's result goes into the item variable
// even when it is an error; on success the folio's base goes into the base variable. r0 = 0, or
// the negative error after a report. Called by the display creation.
void f_1ea6c(GuestContext* c)
{
    lib_enter(c, regs(4), 0x21ea6c);
    c->r[0] = FOLIO_NODE_TYPE;
    c->r[1] = GRAPHICS_NAME;
    bl_ind(c, LIB_FIND_ITEM, 0x21ea8c);
    c->r[1] = 0;
    rt_swi(c, SWI_OPEN_ITEM);
    c->r[4] = c->r[0];
    wr32(ldr(GRAPHICS_ITEM_VAR), c->r[4]);
    if (int32_t(c->r[4]) < 0) {
        c->r[0] = GRAPHICS_OPEN_FAILED;
        c->r[1] = c->r[4];
        bl_ind(c, LIB_PRINTF, 0x21eab0);
        c->r[0] = c->r[4];
        frame_leave(c, regs(4));
        return;
    }
    bl_ind(c, LIB_LOOKUP_ITEM, 0x21eaa0);
    wr32(ldr(GRAPHICS_BASE_VAR), c->r[0]);
    c->r[0] = 0;
    frame_leave(c, regs(4));
}

// Opens the audio folio for the calling thread: the find and the open are each checked and
// reported; the open's result goes into the item variable, the folio's base into the word after
// it. r0 = 0 or the negative error. Called by the game's sound set-up, the stream reader, the
// video player and the sound player.
void f_1eb0c(GuestContext* c)
{
    lib_enter(c, regs(4), 0x21eb0c);
    c->r[0] = FOLIO_NODE_TYPE;
    c->r[1] = AUDIO_NAME;
    bl_ind(c, LIB_FIND_ITEM, 0x21eb2c);
    c->r[4] = c->r[0];
    if (int32_t(c->r[4]) < 0) {
        c->r[0] = AUDIO_FIND_FAILED;
        c->r[1] = c->r[4];
        bl_ind(c, LIB_PRINTF, 0x21eb3c);
        c->r[0] = c->r[4];
        frame_leave(c, regs(4));
        return;
    }
    c->r[1] = 0;
    rt_swi(c, SWI_OPEN_ITEM);
    c->r[4] = c->r[0];
    wr32(ldr(AUDIO_VARS), c->r[4]);
    if (int32_t(c->r[4]) < 0) {
        c->r[0] = AUDIO_OPEN_FAILED;
        c->r[1] = c->r[4];
        bl_ind(c, LIB_PRINTF, 0x21eb9c);
        c->r[0] = c->r[4];
        frame_leave(c, regs(4));
        return;
    }
    bl_ind(c, LIB_LOOKUP_ITEM, 0x21eb8c);
    wr32(ldr(AUDIO_VARS) + 4, c->r[0]);
    c->r[0] = 0;
    frame_leave(c, regs(4));
}

// LoadInstrument(name, r1, priority) through audio vector 10, the priority in r2 cut to its low
// byte: the instrument item. Called by the sound player.
void f_1ec08(GuestContext* c)
{
    c->r[2] &= 0xff;
    audio_stub(c, V_LOAD_INSTRUMENT);
}

// LoadInsTemplate(name, r1) through audio vector 1: the template item. Called by the sound
// player.
void f_1ec24(GuestContext* c)
{
    audio_stub(c, V_LOAD_INS_TEMPLATE);
}

// MakeSample(size, tags) through audio vector 14: the sample item. Called by the sound player
// and the sound effects.
void f_1eccc(GuestContext* c)
{
    audio_stub(c, V_MAKE_SAMPLE);
}

// AttachSample(instrument, sample, hook name) through audio vector 36: the attachment item.
// Called by the sound player and the sound effects.
void f_1ed14(GuestContext* c)
{
    audio_stub(c, V_ATTACH_SAMPLE);
}

// DetachSample(attachment) through audio vector 37. Called by the sound effects when they
// reuse a busy voice.
void f_1ed38(GuestContext* c)
{
    audio_stub(c, V_DETACH_SAMPLE);
}

// AllocInstrument(template, priority) through audio vector 2, the priority in r1 cut to its low
// byte: the instrument item. Called by the sound player and the sound effects.
void f_1ed5c(GuestContext* c)
{
    c->r[1] &= 0xff;
    audio_stub(c, V_ALLOC_INSTRUMENT);
}

// GrabKnob(instrument, knob name) through audio vector 4: the knob item. Called by the sound
// player and the sound effects.
void f_1ed6c(GuestContext* c)
{
    audio_stub(c, V_GRAB_KNOB);
}

// SleepUntilTime(cue, audio time) through audio vector 17. Called by the video player's A/V sync
// and the sound player's buffer feed.
void f_1ed90(GuestContext* c)
{
    audio_stub(c, V_SLEEP_UNTIL_TIME);
}

// OwnAudioClock() through audio vector 19. Called by the sound player.
void f_1edc0(GuestContext* c)
{
    audio_stub(c, V_OWN_AUDIO_CLOCK);
}

// GetAudioTime() through audio vector 42: the audio time in ticks. Called by the video player
// and the sound player.
void f_1edd8(GuestContext* c)
{
    audio_stub(c, V_GET_AUDIO_TIME);
}

// GetAudioItemInfo(item, tags) through audio vector 9. Called by the sound player and the sound
// effects.
void f_1ee14(GuestContext* c)
{
    audio_stub(c, V_GET_AUDIO_ITEM_INFO);
}

// The audio library's item deletion: the SWI DeleteItem with the item in r0, its result in r0.
// Called by the sound player.
void f_1ee8c(GuestContext* c)
{
    rt_swi(c, SWI_DELETE_ITEM);
}
