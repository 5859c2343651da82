// The sound player: the movie thread that owns the audio clock. It builds an 8 x 2 mixer, the
// stream voice and two channel voices, each looping a 2522-byte sample of two halves, serves
// small-message commands on its command port, and plays the stream's audio chunks half buffer by
// half buffer: each half's first chunk is copied into the stream voice's free half, the chunks
// that follow it in the same timecode feed the channel voices, and one sync mark per half tells
// the video player when that half will be heard. Silence is written when the stream has no more.
//
// A report is a kprintf of a format and a message of the game image, then the system error text
// of a code; it never stops the thread.
#include <cstdint>

#include "guest/functions.h"
#include "guest/guest.h"
#include "guest/movie/sound_calls.h"

// The three words of the game image that hold the player's record.
constexpr uint32_t SOUND_STATE_WORD_A = 0x20fc1c;
constexpr uint32_t SOUND_STATE_WORD_B = 0x210cd8;
constexpr uint32_t SOUND_STATE_WORD_C = 0x211dcc;

// Other words of the game image.
constexpr uint32_t AUDIO_RATE_WORD = 0x2104f0;
constexpr uint32_t NEW_HALF_WORD = 0x210b50;       // the reader's new-half byte
constexpr uint32_t CURRENT_TIMECODE_WORD = 0x210ca8;
constexpr uint32_t READER_PORT_WORD = 0x210cac;
constexpr uint32_t RELEASE_PORT_WORD = 0x211dd0;   // the reader's port, for releases
constexpr uint32_t VIDEO_PORT_WORD = 0x210efc;
constexpr uint32_t LEFT_GAIN_NAME_WORD = 0x211788;
constexpr uint32_t RIGHT_GAIN_NAME_WORD = 0x21178c;
constexpr uint32_t LEFT_GAIN_TABLE_WORD = 0x21197c;
constexpr uint32_t RIGHT_GAIN_TABLE_WORD = 0x211980;
constexpr uint32_t LEVEL_NAME_WORD = 0x212064;
constexpr uint32_t INPUT_NAME_WORD = 0x2120dc;
constexpr uint32_t ITEM_INFO_TAGS_WORD = 0x212310;
constexpr uint32_t PAUSE_LOOKUP_TEXT_WORD = 0x211154;

// Inline strings of the game image.
constexpr uint32_t COMMAND_PORT_NAME = 0x210258;
constexpr uint32_t REPLY_PORT_NAME = 0x2102b0;
constexpr uint32_t CANCEL_PORT_NAME = 0x2102e8;
constexpr uint32_t TEMPLATE_NAME = 0x210510;
constexpr uint32_t STREAM_LEVEL_NAME = 0x2113f8;
constexpr uint32_t MIXER_NAME = 0x21163c;
constexpr uint32_t FREQUENCY_NAME = 0x212024;
constexpr uint32_t OUTPUT_NAME = 0x2122d0;

// SoundPlayerState fields.
constexpr uint32_t SS_MIXER = 56;
constexpr uint32_t SS_STREAM_INSTRUMENT = 60;
constexpr uint32_t SS_STREAM_SAMPLE = 64;
constexpr uint32_t SS_STREAM_ATTACHMENT = 68;
constexpr uint32_t SS_STREAM_DATA = 76;
constexpr uint32_t SS_TICKS_PER_SECOND = 80;
constexpr uint32_t SS_RUNNING = 84;
constexpr uint32_t SS_COMMAND_SIGNAL = 104;
constexpr uint32_t SS_REPLY_SIGNAL = 108;
constexpr uint32_t SS_COMMAND_PORT = 112;
constexpr uint32_t SS_REPLY_PORT = 116;
constexpr uint32_t SS_MARK_MSG = 120;
constexpr uint32_t SS_REQUEST_MSG = 124;
constexpr uint32_t SS_CUE = 128;
constexpr uint32_t SS_CANCEL_SIGNAL = 132;
constexpr uint32_t SS_CANCEL_MSG = 136;
constexpr uint32_t SS_CANCEL_PORT = 140;
constexpr uint32_t SS_SILENT_HALVES = 144;
constexpr uint32_t SS_TEMPLATE = 148;
constexpr uint32_t SS_UNUSED_A = 152;
constexpr uint32_t SS_UNUSED_B = 156;
constexpr uint32_t SS_VOICES = 160;
constexpr uint32_t SS_VOICE0 = 164;
constexpr uint32_t SS_CLOCK = 168;

// StreamVoice fields.
constexpr uint32_t SV_INSTRUMENT = 0;
constexpr uint32_t SV_SAMPLE = 4;
constexpr uint32_t SV_DATA = 8;
constexpr uint32_t SV_IN_USE = 12;
constexpr uint32_t SV_CHANNEL = 13;
constexpr uint32_t SV_INPUT = 14;
constexpr uint32_t SV_FED = 15;
constexpr uint32_t SV_MISSED = 16;
constexpr uint32_t SV_ATTACHMENT = 20;
constexpr uint32_t SV_NEXT = 24;
constexpr uint32_t SV_SIZE = 28;

// Audio chunk fields.
constexpr uint32_t AC_CHANNEL = 1;
constexpr uint32_t AC_LENGTH = 2;
constexpr uint32_t AC_TIMECODE = 4;
constexpr uint32_t AC_RATE = 8;
constexpr uint32_t AC_FORMAT = 10;
constexpr uint32_t AC_SAMPLES = 12;

// Sound commands (the first value word of a small message on the command port).
constexpr uint32_t CMD_PLAY = 1;
constexpr uint32_t CMD_PAUSE = 2;
constexpr uint32_t CMD_RESUME = 3;
constexpr uint32_t CMD_STOP = 7;
constexpr uint32_t CMD_RESET = 10;

// Stream reader commands, and the video player's sync mark.
constexpr uint32_t STREAM_AUDIO_GET = 5;
constexpr uint32_t STREAM_AUDIO_RELEASE = 7;
constexpr uint32_t STREAM_NEW_TIMECODE = 22;
constexpr uint32_t STREAM_CANCEL_GET = 26;
constexpr uint32_t VIDEO_SYNC_MARK = 1;

// The looping sample: two halves of 1261 frames at 18900 frames per second.
constexpr uint32_t SAMPLE_BYTES = 2522;
constexpr uint32_t HALF_BYTES = 1261;
constexpr int32_t FRAMES_PER_SECOND = 18900;
constexpr uint32_t VOICE_FREQUENCY = 14043;
constexpr uint32_t VOICE_LEVEL = 0x6000;
constexpr uint32_t TICKS_PER_SECOND = 240;
constexpr uint32_t MARGIN = 2;  // audio units added to every wait and deadline

static uint32_t sound_state(uint32_t word)
{
    return ldr(word);
}

static bool small_message(uint32_t record)
{
    return (rd8(record + SND_MSG_FLAGS) & 4) != 0;
}

static uint32_t chunk_length(uint32_t chunk)
{
    return rd8(chunk + AC_LENGTH) << 8 | rd8(chunk + AC_LENGTH + 1);
}

// The sample count of a chunk cut to one half: a length below 8 gives none, and more than a
// half holds is cut, so that the copy and the fill after it never leave the half.
static uint32_t half_count(uint32_t length)
{
    int32_t n = int32_t(length) - 8;
    if (n < 0)
        return 0;
    return n > int32_t(HALF_BYTES) ? HALF_BYTES : uint32_t(n);
}

// ReplySmallMsg(message, 0, 0, 0), reported when it fails.
static void reply(GuestContext* c, uint32_t ret, uint32_t msg, uint32_t format, uint32_t text)
{
    scheck(c, swi(c, SND_SWI_REPLY_SMALL_MSG, msg, 0, 0, 0), ret, format, text);
}

// The thread body of the sound player, entered from the game's thread trampoline with r0 = the
// main task item and r1 = the start-up signal mask. It sets up its objects and the audio, resets
// the stream audio, signals main (even when r0 is 0) and serves the command port for ever; a
// play command runs the play loop, whose ending message is handled next without waiting.
void f_fb88(GuestContext* c)
{
    constexpr uint32_t E = 0x20fb88;
    constexpr uint32_t F = 0x20fc38;
    frame_enter(c, reg_range(4, 8), E + 16);
    stack_check(c, E + 20);
    c->r[SP] -= 8;  // the copy of the play command's PlayRequest
    uint32_t request = c->r[SP];
    uint32_t task = c->r[0];
    uint32_t mask = c->r[1];

    bl(c, f_ff84, E + 0x28);
    bl(c, f_11e0c, E + 0x2c);
    swi(c, SND_SWI_SEND_SIGNAL, task, mask);

    uint32_t pending = uint32_t(-1);
    for (;;) {
        uint32_t s = sound_state(SOUND_STATE_WORD_A);
        uint32_t msg;
        if (int32_t(pending) > 0) {
            msg = pending;
        } else {
            msg = call_at(c, SND_WAIT_PORT, E + 0x60, ldr(s + SS_COMMAND_PORT), 0);
            if (int32_t(msg) < 0)
                sreport(c, E + 0x70, F, 0x20fc20, msg);
        }
        pending = uint32_t(-1);
        uint32_t rec = call_at(c, SND_LOOKUP_ITEM, E + 0x90, msg);
        if (rec == 0)
            sreport(c, E + 0xa0, F, 0x20fc64, uint32_t(-1));
        //! A message that is not small is dropped without a reply.
        if (!small_message(rec)) {
            sprint(c, 0x20ff00, 0x20ff44);
            continue;
        }
        uint32_t command = ldr(rec + SND_MSG_VALUE1);
        uint32_t arg = ldr(rec + SND_MSG_VALUE2);
        switch (command) {
        case CMD_PLAY:
            call_at(c, SND_MEMCPY, E + 0x100, request, arg, 8);
            reply(c, E + 0x110, msg, F, 0x20fd2c);
            pending = call(c, f_109d8, E + 0x120, request);
            break;
        case CMD_PAUSE:
            reply(c, E + 0x140, msg, F, 0x20fe54);
            break;
        case CMD_RESUME:
            reply(c, E + 0x160, msg, F, 0x20fea8);
            break;
        case CMD_STOP:
            bl(c, f_1148c, E + 0x180);
            wr32(s + SS_SILENT_HALVES, 0);
            call(c, f_107e4, E + 0x18c, 0);
            call(c, f_107e4, E + 0x194, 1);
            reply(c, E + 0x1a0, msg, F, 0x20fda8);
            break;
        case CMD_RESET:
            bl(c, f_11e0c, E + 0x1c0);
            reply(c, E + 0x1d0, msg, F, 0x20fe00);
            break;
        //! The remaining commands are only printed, never replied: their sender waits for ever.
        case 4:
        case 8:
            sprint(c, 0x20ff00, 0x20fed8);
            break;
        default:
            sprint(c, 0x20ff00, 0x20ff14);
            break;
        }
    }
}

// Start-up of the thread's objects: the audio folio, the command, reply and cancel ports with
// their signals, the small messages for sync marks, stream requests and cancels, the audio cue,
// then the audio set-up. Each failure is reported and start-up goes on. Called by the thread
// body.
void f_ff84(GuestContext* c)
{
    constexpr uint32_t E = 0x20ff84;
    constexpr uint32_t F1 = 0x20fc38;
    constexpr uint32_t F2 = 0x210288;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_A);

    scheck(c, call_at(c, SND_OPEN_AUDIO, E + 0x20), E + 0x30, F1, 0x210230);

    uint32_t sig = swi(c, SND_SWI_ALLOC_SIGNAL, 0);
    wr32(s + SS_COMMAND_SIGNAL, sig);
    if (int32_t(sig) <= 0)
        sreport(c, E + 0x50, F1, 0x210240, sig);
    uint32_t port = call_at(c, SND_NEW_PORT, E + 0x68, COMMAND_PORT_NAME, 10, sig);
    wr32(s + SS_COMMAND_PORT, port);
    scheck(c, port, E + 0x78, F1, COMMAND_PORT_NAME);

    sig = swi(c, SND_SWI_ALLOC_SIGNAL, 0);
    wr32(s + SS_REPLY_SIGNAL, sig);
    if (int32_t(sig) <= 0)
        sreport(c, E + 0x98, F1, 0x210264, sig);
    sig = swi(c, SND_SWI_ALLOC_SIGNAL, 0);
    wr32(s + SS_CANCEL_SIGNAL, sig);
    if (int32_t(sig) <= 0)
        sreport(c, E + 0xb8, F1, 0x21028c, sig);

    port = call_at(c, SND_NEW_PORT, E + 0xd0, REPLY_PORT_NAME, 10, ldr(s + SS_REPLY_SIGNAL));
    wr32(s + SS_REPLY_PORT, port);
    scheck(c, port, E + 0xe0, F2, 0x2102c4);
    port = call_at(c, SND_NEW_PORT, E + 0xf8, CANCEL_PORT_NAME, 11, ldr(s + SS_CANCEL_SIGNAL));
    wr32(s + SS_CANCEL_PORT, port);
    scheck(c, port, E + 0x108, F2, 0x2102fc);

    uint32_t m = call_at(c, SND_NEW_SMALL_MSG, E + 0x120, ldr(s + SS_REPLY_PORT));
    wr32(s + SS_MARK_MSG, m);
    scheck(c, m, E + 0x130, F2, 0x210320);
    m = call_at(c, SND_NEW_SMALL_MSG, E + 0x148, ldr(s + SS_REPLY_PORT));
    wr32(s + SS_REQUEST_MSG, m);
    scheck(c, m, E + 0x158, F2, 0x210330);
    m = call_at(c, SND_NEW_SMALL_MSG, E + 0x170, ldr(s + SS_CANCEL_PORT));
    wr32(s + SS_CANCEL_MSG, m);
    scheck(c, m, E + 0x180, F2, 0x210330);

    uint32_t cue = swi(c, SND_SWI_CREATE_SIZED_ITEM, 0x405, 0, 0);
    wr32(s + SS_CUE, cue);
    scheck(c, cue, E + 0x1a0, F2, 0x210358);

    bl(c, f_1038c, E + 0x1b0);
    frame_leave(c, reg_range(4, 5));
}

// Audio set-up: the audio clock at the image's rate, 240 units a second, the mixer, the sampler
// template, the stream voice on mixer input 0 and the two channel voices on inputs 1 and 2 (the
// list then starts with input 2), the gains, and last the game's two sound-effect voices on
// inputs 7 and 6. Called by the start-up.
void f_1038c(GuestContext* c)
{
    constexpr uint32_t E = 0x21038c;
    constexpr uint32_t F = 0x210288;
    frame_enter(c, reg_range(4, 6), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_A);

    uint32_t clock = call_at(c, SND_OWN_AUDIO_CLOCK, E + 0x20);
    wr32(s + SS_CLOCK, clock);
    scheck(c, clock, E + 0x30, F, 0x2104d4);
    scheck(c, swi(c, SND_SWI_SET_AUDIO_RATE, clock, ldr(AUDIO_RATE_WORD)), E + 0x50, F,
           0x2104f4);
    wr32(s + SS_TICKS_PER_SECOND, TICKS_PER_SECOND);

    bl(c, f_115d8, E + 0x68);
    uint32_t tmpl = call_at(c, SND_LOAD_INS_TEMPLATE, E + 0x78, TEMPLATE_NAME, 0);
    wr32(s + SS_TEMPLATE, tmpl);
    scheck(c, tmpl, E + 0x88, F, 0x210520);

    uint32_t v = call(c, f_11e48, E + 0xa0, ldr(s + SS_MIXER), 0);
    wr32(s + SS_VOICE0, v);
    //! The stream voice is not checked: a voice that could not be made reads guest address 0.
    wr32(s + SS_STREAM_INSTRUMENT, ldr(v + SV_INSTRUMENT));
    wr32(s + SS_STREAM_SAMPLE, ldr(v + SV_SAMPLE));
    wr32(s + SS_STREAM_DATA, ldr(v + SV_DATA));
    wr32(s + SS_STREAM_ATTACHMENT, ldr(v + SV_ATTACHMENT));

    wr32(s + SS_VOICES, 0);
    for (uint32_t k = 0; k < 2; k++) {
        v = call(c, f_11e48, E + 0xe0, ldr(s + SS_MIXER), k + 1);
        // A voice that could not be made stays out of the list.
        if (v == 0)
            continue;
        wr32(v + SV_NEXT, ldr(s + SS_VOICES));
        wr32(s + SS_VOICES, v);
    }
    wr32(s + SS_RUNNING, 0);
    wr32(s + SS_UNUSED_A, 0);
    wr32(s + SS_UNUSED_B, 0);

    bl(c, f_11820, E + 0x120);
    call(c, f_4124, E + 0x138, ldr(s + SS_TEMPLATE), ldr(s + SS_MIXER), 7, 6);
    frame_leave(c, reg_range(4, 6));
}

// The wait before a half is written and that half's deadline. With h not 0 half 0 is written:
// wait while half 0 plays; the deadline is the wrap to half 0. With h = 0 half 1 is written:
// wait while half 1 plays; the deadline is the start of half 1. Both carry the margin, and the
// divisions are the guest's signed ones. Waits only while the stream audio runs.
static uint32_t half_wait(GuestContext* c, uint32_t s, uint32_t h, uint32_t ret)
{
    uint32_t pos = swi(c, SND_SWI_WHERE_ATTACHMENT, ldr(s + SS_STREAM_ATTACHMENT));
    uint32_t now = call_at(c, SND_AUDIO_TIME, ret);
    uint32_t playing_end = h != 0 ? HALF_BYTES : SAMPLE_BYTES;
    uint32_t written_start = h != 0 ? SAMPLE_BYTES : HALF_BYTES;
    while (ldr(s + SS_RUNNING) != 0 &&
           (h != 0 ? int32_t(pos) < int32_t(HALF_BYTES) : int32_t(pos) >= int32_t(HALF_BYTES))) {
        int32_t wait = sdiv(c, ret + 8, int32_t(playing_end - pos) *
                                            int32_t(ldr(s + SS_TICKS_PER_SECOND)),
                            FRAMES_PER_SECOND);
        call_at(c, SND_SLEEP_UNTIL, ret + 16, ldr(s + SS_CUE), now + MARGIN + uint32_t(wait));
        pos = swi(c, SND_SWI_WHERE_ATTACHMENT, ldr(s + SS_STREAM_ATTACHMENT));
        now = call_at(c, SND_AUDIO_TIME, ret + 24);
    }
    int32_t ahead = sdiv(c, ret + 32,
                         int32_t(written_start - pos) * int32_t(ldr(s + SS_TICKS_PER_SECOND)),
                         FRAMES_PER_SECOND);
    return now + MARGIN + uint32_t(ahead);
}

// Copies a chunk's samples into the stream voice's free half: r0 the half selector (not 0:
// half 0), r1 the samples, r2 their count; the rest of the half is zeroed. Returns the audio time
// at which the half will be heard. The count is cut to one half. Called by the play loop.
void f_105cc(GuestContext* c)
{
    constexpr uint32_t E = 0x2105cc;
    frame_enter(c, reg_range(4, 8), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_B);
    uint32_t h = c->r[0];
    uint32_t src = c->r[1];
    uint32_t n = c->r[2];
    uint32_t deadline = half_wait(c, s, h, E + 0x40);
    uint32_t dest = ldr(s + SS_STREAM_DATA) + (h != 0 ? 0 : HALF_BYTES);
    n = int32_t(n) < 0 ? 0 : n > HALF_BYTES ? HALF_BYTES : n;
    if (n > 0)
        call_at(c, SND_MEMCPY, E + 0x180, dest, src, n);
    if (HALF_BYTES - n > 0)
        call_at(c, SND_MEMSET, E + 0x1a0, dest + n, 0, HALF_BYTES - n);
    c->r[0] = deadline;
    frame_leave(c, reg_range(4, 8));
}

// Writes a silent half: the same wait and deadline as a chunk's copy for the same half
// selector; the half is zeroed only while fewer than two silent halves have been written since
// the stream audio started (after two, both halves are silent). Counts the half. Called by the
// play loop and by the stop command.
void f_107e4(GuestContext* c)
{
    constexpr uint32_t E = 0x2107e4;
    frame_enter(c, reg_range(4, 6), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_B);
    uint32_t h = c->r[0];
    uint32_t deadline = half_wait(c, s, h, E + 0x40);
    uint32_t silent = ldr(s + SS_SILENT_HALVES);
    if (int32_t(silent) < 2) {
        uint32_t dest = ldr(s + SS_STREAM_DATA) + (h != 0 ? 0 : HALF_BYTES);
        call_at(c, SND_MEMSET, E + 0x180, dest, 0, HALF_BYTES);
    }
    wr32(s + SS_SILENT_HALVES, silent + 1);
    c->r[0] = deadline;
    frame_leave(c, reg_range(4, 6));
}

// The play loop's state, kept in the loop's registers.
struct PlayState {
    uint32_t request;  // the PlayRequest copy
    uint32_t marks, ended, started, h, p;
};

// A message taken during play: a pause is served here (and the half selector follows the
// started flag after it; p is set); any other command stops the stream audio and is returned for
// the command loop. Returns 0 when play goes on.
static uint32_t play_message(GuestContext* c, PlayState& st, uint32_t m, uint32_t ret)
{
    uint32_t rec = call_at(c, SND_LOOKUP_ITEM, ret, m);
    if (rec == 0)
        sreport(c, ret + 8, 0x210a7c, 0x210aa8, uint32_t(-1));
    if (ldr(rec + SND_MSG_VALUE1) == CMD_PAUSE) {
        call(c, f_10f34, ret + 16, st.started, m);
        st.h = st.started;
        st.p = 1;
        return 0;
    }
    bl(c, f_1148c, ret + 24);
    return m;
}

// The play loop of command 1: r0 the PlayRequest copy. For every half buffer it takes the first
// audio chunk of the next timecode, copies it into the stream voice's free half, feeds the
// chunks of the same timecode to the channel voices, or writes a silent half when the stream has
// none, and sends the video player the half's sync mark, waiting for its reply. The second silent
// half signals the request's task once; from then on every half is silent. Returns the message
// of the first command other than a pause. Called by the thread body.
void f_109d8(GuestContext* c)
{
    constexpr uint32_t E = 0x2109d8;
    constexpr uint32_t F = 0x210a7c;
    frame_enter(c, reg_range(4, 10), E + 16);
    stack_check(c, E + 20);
    c->r[SP] -= 16;
    uint32_t mark = c->r[SP];       // VideoSyncMark {deadline, timecode}
    uint32_t mword = c->r[SP] + 8;  // the message word of the fetches
    uint32_t s = sound_state(SOUND_STATE_WORD_B);
    PlayState st{c->r[0], 0, 0, 0, 0, 0};
    uint32_t result = 0;

    for (;;) {
        uint32_t m = swi(c, SND_SWI_GET_MSG, ldr(s + SS_COMMAND_PORT));
        if (int32_t(m) < 0)
            sreport(c, E + 0x50, F, 0x210a60, m);
        if (int32_t(m) > 0 && (result = play_message(c, st, m, E + 0x60)) != 0)
            break;
        uint32_t new_half = ldr(NEW_HALF_WORD);
        wr8(new_half, 1);

        uint32_t deadline = 0;
        uint32_t c1 = 0;
        if (st.ended == 0) {
            for (;;) {
                wr32(mword, 0);
                c1 = call(c, f_11a64, E + 0xa0, mword);
                m = ldr(mword);
                //! A command that ends play leaves unreleased a chunk that the reader had
                //! already handed out.
                if (m != 0 && (result = play_message(c, st, m, E + 0xb0)) != 0)
                    break;
                if (c1 != 0 || m == 0)
                    break;
            }
            if (result != 0)
                break;
        }

        if (c1 != 0) {
            uint32_t cur = ldr(CURRENT_TIMECODE_WORD);
            uint32_t tc = call_at(c, SND_BE_WORD, E + 0x100, c1 + AC_TIMECODE);
            if (tc != ldr(cur)) {
                wr32(cur, tc);
                scheck(c,
                       swi(c, SND_SWI_SEND_SMALL_MSG, ldr(ldr(READER_PORT_WORD)),
                           ldr(s + SS_REQUEST_MSG), STREAM_NEW_TIMECODE, 0),
                       E + 0x120, F, 0x210cb0);
                call_at(c, SND_WAIT_REPLY, E + 0x130, ldr(s + SS_REQUEST_MSG),
                        ldr(s + SS_REPLY_PORT));
            }
            if (call(c, f_119a0, E + 0x140, c1) != 0) {
                if (st.started == 0) {
                     bl(c, f_1148c, E + 0x150);
                     bl(c, f_112c4, E + 0x154);
                     st.started = 1;
                }
                deadline = call(c, f_105cc, E + 0x170, st.h, c1 + AC_SAMPLES,
                                chunk_length(c1) - 8);
                st.h = 1 - st.h;
            } else {
                deadline = call_at(c, SND_AUDIO_TIME, E + 0x180);
            }
            call(c, f_11d60, E + 0x190, c1);
            bl(c, f_128e8, E + 0x194);
            wr8(new_half, 0);
            st.p = 0;

            for (;;) {
                wr32(mword, 0);
                uint32_t c2 = call(c, f_11a64, E + 0x1b0, mword);
                m = ldr(mword);
                if (m != 0 && (result = play_message(c, st, m, E + 0x1d0)) != 0)
                    break;
                if (c2 == 0) {
                    if (m == 0)
                        break;
                    continue;
                }
                uint32_t tc2 = call_at(c, SND_BE_WORD, E + 0x200, c2 + AC_TIMECODE);
                if (tc2 != tc)
                    sprint(c, 0x210e10, tc);
                if (st.p == 0)
                    call(c, f_124e4, E + 0x220, c2, st.h);
                call(c, f_11d60, E + 0x230, c2);
            }
            if (result != 0)
                break;
            call(c, f_1272c, E + 0x240, st.h);
        } else {
            if (st.started == 0) {
                bl(c, f_1148c, E + 0x260);
                bl(c, f_112c4, E + 0x264);
                st.started = 1;
            }
            // Silent halves alternate with the chunk halves through the same selector, so that
            // the first silent half never zeroes the half that still holds the last chunk.
            deadline = call(c, f_107e4, E + 0x270, st.h);
            st.h = 1 - st.h;
            if (int32_t(ldr(s + SS_SILENT_HALVES)) >= 2 && st.ended == 0) {
                uint32_t task = ldr(st.request);
                if (int32_t(task) > 0)
                    swi(c, SND_SWI_SEND_SIGNAL, task, ldr(st.request + 4));
                st.ended = 1;
            }
        }

        wr32(mark, deadline);
        wr32(mark + 4, ldr(ldr(CURRENT_TIMECODE_WORD)));
        scheck(c,
               swi(c, SND_SWI_SEND_SMALL_MSG, ldr(ldr(VIDEO_PORT_WORD)), ldr(s + SS_MARK_MSG),
                   VIDEO_SYNC_MARK, mark),
               E + 0x2c0, 0x210f14, 0x210f00);
        call_at(c, SND_WAIT_REPLY, E + 0x2d0, ldr(s + SS_MARK_MSG), ldr(s + SS_REPLY_PORT));
        st.marks++;
    }
    c->r[0] = result;
    frame_leave(c, reg_range(4, 10));
}

// Pause until resume: r0 the started byte of the play, r1 the pause message. With the stream
// audio started, every voice is stopped and its sample zeroed; the game's effect voices stop;
// the pause is replied; then every message is replied until a resume (command 3), and only that
// one has an effect. The voices restart from frame 0 of their zeroed samples. Called by the play
// loop.
void f_10f34(GuestContext* c)
{
    constexpr uint32_t E = 0x210f34;
    constexpr uint32_t F = 0x210f14;
    frame_enter(c, reg_range(4, 7), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_B);
    uint32_t started = c->r[0] & 0xff;
    uint32_t msg = c->r[1];

    if (started) {
        scheck(c, swi(c, SND_SWI_STOP_INSTRUMENT, ldr(s + SS_STREAM_INSTRUMENT), 0), E + 0x90,
               F, 0x210fc4);
        call_at(c, SND_MEMSET, E + 0xa0, ldr(s + SS_STREAM_DATA), 0, SAMPLE_BYTES);
        for (uint32_t v = ldr(s + SS_VOICES); v != 0; v = ldr(v + SV_NEXT)) {
            scheck(c, swi(c, SND_SWI_STOP_INSTRUMENT, ldr(v + SV_INSTRUMENT), 0), E + 0x100,
                   F, 0x211034);
            call_at(c, SND_MEMSET, E + 0x110, ldr(v + SV_DATA), 0, SAMPLE_BYTES);
        }
    }
    bl(c, f_4a24, E + 0x1a0);
    reply(c, E + 0x1b0, msg, F, 0x2110ec);

    for (;;) {
        uint32_t m = call_at(c, SND_WAIT_PORT, E + 0x1d0, ldr(s + SS_COMMAND_PORT), 0);
        scheck(c, m, E + 0x1e0, F, 0x211110);
        uint32_t rec = call_at(c, SND_LOOKUP_ITEM, E + 0x1f0, m);
        if (rec == 0) {
            sprint(c, F, ldr(PAUSE_LOOKUP_TEXT_WORD));
            call_at(c, SND_PRINT_ERROR, E + 0x210, uint32_t(-1));
        }
        uint32_t command = ldr(rec + SND_MSG_VALUE1);
        //! Every other command is replied and lost: a stop or play sent during a pause has no
        //! effect.
        if (command != CMD_RESUME)
            sprint(c, 0x2111b8, command);
        reply(c, E + 0x260, m, F, 0x2110ec);
        if (command == CMD_RESUME)
            break;
    }

    if (started) {
        scheck(c, swi(c, SND_SWI_START_INSTRUMENT, ldr(s + SS_STREAM_INSTRUMENT), 0), E + 0x2e0,
               F, 0x211228);
        for (uint32_t v = ldr(s + SS_VOICES); v != 0; v = ldr(v + SV_NEXT))
            scheck(c, swi(c, SND_SWI_START_INSTRUMENT, ldr(v + SV_INSTRUMENT), 0), E + 0x330,
                   F, 0x211284);
    }
    frame_leave(c, reg_range(4, 7));
}

// Starts the stream audio when it is not running: the stream voice's level, the stream voice
// from frame 0, then every channel voice; the silent-half count starts again. Called by the play
// loop on the first half of a play.
void f_112c4(GuestContext* c)
{
    constexpr uint32_t E = 0x2112c4;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_B);
    if (ldr(s + SS_RUNNING) == 0) {
        sknob(c, E + 0x40, ldr(s + SS_STREAM_INSTRUMENT), STREAM_LEVEL_NAME, VOICE_LEVEL,
              0x210f14, 0x211404, 0x211418, 0x211434);
        scheck(c, swi(c, SND_SWI_START_INSTRUMENT, ldr(s + SS_STREAM_INSTRUMENT), 0), E + 0x90,
               0x211430, 0x21144c);
        wr32(s + SS_RUNNING, 1);
        wr32(s + SS_SILENT_HALVES, 0);
        for (uint32_t v = ldr(s + SS_VOICES); v != 0; v = ldr(v + SV_NEXT))
            scheck(c, swi(c, SND_SWI_START_INSTRUMENT, ldr(v + SV_INSTRUMENT), 0), E + 0xd0,
                   0x211430, 0x21145c);
    }
    frame_leave(c, reg_range(4, 5));
}

// Stops the stream audio when it runs: the stream voice, then every channel voice. Called by the
// reset, the stop command and the play loop.
void f_1148c(GuestContext* c)
{
    constexpr uint32_t E = 0x21148c;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_B);
    if (ldr(s + SS_RUNNING) != 0) {
        scheck(c, swi(c, SND_SWI_STOP_INSTRUMENT, ldr(s + SS_STREAM_INSTRUMENT), 0), E + 0x40,
               0x211430, 0x2114f4);
        for (uint32_t v = ldr(s + SS_VOICES); v != 0; v = ldr(v + SV_NEXT))
            scheck(c, swi(c, SND_SWI_STOP_INSTRUMENT, ldr(v + SV_INSTRUMENT), 0), E + 0x80,
                   0x211430, 0x2114f4);
        wr32(s + SS_RUNNING, 0);
    }
    frame_leave(c, reg_range(4, 5));
}

// The mixer: the 8 x 2 mixer instrument, both gains of its eight inputs set to 0 through knobs
// named by the input digit, then started. Called by the audio set-up.
void f_115d8(GuestContext* c)
{
    constexpr uint32_t E = 0x2115d8;
    constexpr uint32_t F = 0x211430;
    frame_enter(c, reg_range(4, 8), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_B);
    uint32_t mixer = call_at(c, SND_LOAD_INSTRUMENT, E + 0x20, MIXER_NAME, 0, 0);
    wr32(s + SS_MIXER, mixer);
    scheck(c, mixer, E + 0x30, F, 0x21164c);
    for (uint32_t k = 0; k < 8; k++) {
        uint32_t left = ldr(LEFT_GAIN_NAME_WORD);
        uint32_t right = ldr(RIGHT_GAIN_NAME_WORD);
        wr8(left + 8, 0x30 + k);
        wr8(right + 9, 0x30 + k);
        uint32_t k1 = call_at(c, SND_GRAB_KNOB, E + 0x70, ldr(s + SS_MIXER), left);
        scheck(c, k1, E + 0x80, F, 0x211790);
        uint32_t k2 = call_at(c, SND_GRAB_KNOB, E + 0x90, ldr(s + SS_MIXER), right);
        scheck(c, k2, E + 0xa0, F, 0x211790);
        scheck(c, swi(c, SND_SWI_TWEAK_KNOB, k1, 0), E + 0xc0, F, 0x2117a4);
        scheck(c, swi(c, SND_SWI_TWEAK_KNOB, k2, 0), E + 0xe0, F, 0x2117a4);
        scheck(c, call_at(c, SND_DELETE_AUDIO_ITEM, E + 0xf0, k1), E + 0x100, F, 0x2117bc);
        scheck(c, call_at(c, SND_DELETE_AUDIO_ITEM, E + 0x110, k2), E + 0x120, F, 0x2117bc);
    }
    scheck(c, swi(c, SND_SWI_START_INSTRUMENT, ldr(s + SS_MIXER), 0), E + 0x160, F, 0x21144c);
    frame_leave(c, reg_range(4, 8));
}

// The mixer's gains: both gains of each of the eight inputs from the image's two gain tables.
// Called by the audio set-up.
void f_11820(GuestContext* c)
{
    constexpr uint32_t E = 0x211820;
    constexpr uint32_t F = 0x211978;
    frame_enter(c, reg_range(4, 8), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_B);
    for (uint32_t k = 0; k < 8; k++) {
        uint32_t left = ldr(LEFT_GAIN_NAME_WORD);
        uint32_t right = ldr(RIGHT_GAIN_NAME_WORD);
        wr8(left + 8, 0x30 + k);
        wr8(right + 9, 0x30 + k);
        uint32_t k1 = call_at(c, SND_GRAB_KNOB, E + 0x50, ldr(s + SS_MIXER), left);
        scheck(c, k1, E + 0x60, F, 0x211790);
        uint32_t k2 = call_at(c, SND_GRAB_KNOB, E + 0x70, ldr(s + SS_MIXER), right);
        scheck(c, k2, E + 0x80, F, 0x211790);
        scheck(c, swi(c, SND_SWI_TWEAK_KNOB, k1, ldr(ldr(LEFT_GAIN_TABLE_WORD) + 4 * k)),
               E + 0xa0, F, 0x2117a4);
        scheck(c, swi(c, SND_SWI_TWEAK_KNOB, k2, ldr(ldr(RIGHT_GAIN_TABLE_WORD) + 4 * k)),
               E + 0xc0, F, 0x2117a4);
        scheck(c, call_at(c, SND_DELETE_AUDIO_ITEM, E + 0xd0, k1), E + 0xe0, F, 0x2117bc);
        scheck(c, call_at(c, SND_DELETE_AUDIO_ITEM, E + 0xf0, k2), E + 0x100, F, 0x2117bc);
    }
    frame_leave(c, reg_range(4, 8));
}

// The chunk check: r0 the chunk; 1 for movie audio (type 0xA2) at 18900 frames a second in the
// format byte 1, and for the types 0 and 0xA3; otherwise printed and 0. The length is not
// looked at. Called by the play loop.
void f_119a0(GuestContext* c)
{
    constexpr uint32_t E = 0x2119a0;
    frame_enter(c, regs(4), E + 16);
    stack_check(c, E + 20);
    uint32_t chunk = c->r[0];
    uint32_t type = rd8(chunk);
    uint32_t rate = rd8(chunk + AC_RATE) << 8 | rd8(chunk + AC_RATE + 1);
    uint32_t ok = 0;
    if (type == 0xa2 && rate == uint32_t(FRAMES_PER_SECOND) && rd8(chunk + AC_FORMAT) == 1)
        ok = 1;
    else if (type == 0 || type == 0xa3)
        ok = 1;
    else
        sprint(c, 0x211a3c, 0x211a28);
    c->r[0] = ok;
    frame_leave(c, regs(4));
}

// The next audio chunk from the stream reader: r0 the address of a message word. Nothing is
// asked when the word already holds a message. Otherwise a get (stream command 5) is sent and
// the thread waits for its answer or a command: a command that arrives first cancels the get
// (stream command 26) and waits for both replies; the get's answer is then 0 or, when the reader
// answered first, a chunk; the command goes into the message word. Returns the chunk or 0.
// Called by the play loop.
void f_11a64(GuestContext* c)
{
    constexpr uint32_t E = 0x211a64;
    constexpr uint32_t F = 0x211978;
    frame_enter(c, reg_range(4, 9), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_B);
    uint32_t mword = c->r[0];
    uint32_t result = 0;
    if (ldr(mword) != 0) {
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 9));
        return;
    }
    uint32_t reader = ldr(ldr(READER_PORT_WORD));
    uint32_t req = ldr(s + SS_REQUEST_MSG);
    scheck(c, swi(c, SND_SWI_SEND_SMALL_MSG, reader, req, STREAM_AUDIO_GET, 0), E + 0x60, F,
           0x211b74);
    uint32_t masks = ldr(call_at(c, SND_LOOKUP_ITEM, E + 0x70, ldr(s + SS_COMMAND_PORT)) +
                         SND_PORT_SIGNAL) |
                     ldr(call_at(c, SND_LOOKUP_ITEM, E + 0x80, ldr(s + SS_REPLY_PORT)) +
                         SND_PORT_SIGNAL);
    while (ldr(mword) == 0) {
        scheck(c, swi(c, SND_SWI_WAIT_SIGNAL, masks), E + 0xa0, F, 0x211b94);
        uint32_t r = swi(c, SND_SWI_GET_MSG, ldr(s + SS_REPLY_PORT));
        if (r == req) {
            uint32_t rec = call_at(c, SND_LOOKUP_ITEM, E + 0xc0, req);
            if (rec == 0) {
                sprint(c, F, 0x211bd8);
                call_at(c, SND_PRINT_ERROR, E + 0xd0, uint32_t(-1));
            }
            result = ldr(rec + SND_MSG_VALUE1);
            break;
        }
        scheck(c, r, E + 0xf0, F, 0x211cc4);
        uint32_t x = swi(c, SND_SWI_GET_MSG, ldr(s + SS_COMMAND_PORT));
        if (int32_t(x) > 0) {
            scheck(c,
                   swi(c, SND_SWI_SEND_SMALL_MSG, reader, ldr(s + SS_CANCEL_MSG),
                       STREAM_CANCEL_GET, req),
                   E + 0x120, F, 0x211b74);
            call_at(c, SND_WAIT_REPLY, E + 0x130, ldr(s + SS_CANCEL_MSG), ldr(s + SS_CANCEL_PORT));
            call_at(c, SND_WAIT_REPLY, E + 0x140, req, ldr(s + SS_REPLY_PORT));
            result = ldr(call_at(c, SND_LOOKUP_ITEM, E + 0x150, req) + SND_MSG_VALUE1);
            wr32(mword, x);
        } else {
            scheck(c, x, E + 0x170, F, 0x211cc4);
        }
    }
    c->r[0] = result;
    frame_leave(c, reg_range(4, 9));
}

// Releases a chunk to the stream reader (stream command 7) and waits for the reply. Called by
// the play loop.
void f_11d60(GuestContext* c)
{
    constexpr uint32_t E = 0x211d60;
    frame_enter(c, regs(4), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_C);
    uint32_t chunk = c->r[0];
    scheck(c,
           swi(c, SND_SWI_SEND_SMALL_MSG, ldr(ldr(RELEASE_PORT_WORD)), ldr(s + SS_REQUEST_MSG),
               STREAM_AUDIO_RELEASE, chunk),
           E + 0x40, 0x211df8, 0x211dd4);
    call_at(c, SND_WAIT_REPLY, E + 0x50, ldr(s + SS_REQUEST_MSG), ldr(s + SS_REPLY_PORT));
    frame_leave(c, regs(4));
}

// Reset of the stream audio: stopped, and the silent-half count cleared. Called by the thread
// body at start-up and by command 10.
void f_11e0c(GuestContext* c)
{
    constexpr uint32_t E = 0x211e0c;
    frame_enter(c, regs(4), E + 16);
    stack_check(c, E + 20);
    bl(c, f_1148c, E + 0x18);
    wr32(sound_state(SOUND_STATE_WORD_C) + SS_SILENT_HALVES, 0);
    frame_leave(c, regs(4));
}

// Makes one voice: r0 the mixer, r1 its input. A sampler instrument at the voice frequency and
// level 0, stopped, connected to the mixer input named by the input's digits, with a zeroed
// looping sample of 2522 bytes attached and one VBL of test run; returns its StreamVoice record
// (no channel, two halves missed) or 0 when the record cannot be allocated. Called by the audio
// set-up.
void f_11e48(GuestContext* c)
{
    constexpr uint32_t E = 0x211e48;
    constexpr uint32_t F = 0x211df8;
    constexpr uint32_t F9 = 0x212358;
    frame_enter(c, reg_range(4, 9), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_C);
    uint32_t mixer = c->r[0];
    uint32_t input = c->r[1];

    uint32_t inst = call_at(c, SND_ALLOC_INSTRUMENT, E + 0x30, ldr(s + SS_TEMPLATE), 100);
    scheck(c, inst, E + 0x40, F, 0x212004);
    sknob(c, E + 0x60, inst, FREQUENCY_NAME, VOICE_FREQUENCY, F, 0x212030, 0x21203c, 0x212058);
    sknob(c, E + 0xa0, inst, ldr(LEVEL_NAME_WORD), 0, F, 0x212068, 0x212084, 0x2120a0);
    scheck(c, swi(c, SND_SWI_STOP_INSTRUMENT, inst, 0), E + 0xe0, F, 0x2120c0);

    uint32_t name = ldr(INPUT_NAME_WORD);
    if (input >= 10) {
        wr8(name + 5, 0x30 + input / 10);
        wr8(name + 6, 0x30 + input % 10);
    } else {
        wr8(name + 5, 0x30 + input);
        wr8(name + 6, 0);
    }
    scheck(c, swi(c, SND_SWI_CONNECT, inst, OUTPUT_NAME, mixer, name), E + 0x140, F, 0x2122d8);

    uint32_t sample = call_at(c, SND_MAKE_SAMPLE, E + 0x150, SAMPLE_BYTES, s);
    scheck(c, sample, E + 0x160, F, 0x2122f8);
    uint32_t tags = ldr(ITEM_INFO_TAGS_WORD);
    scheck(c, call_at(c, SND_AUDIO_ITEM_INFO, E + 0x170, sample, tags), E + 0x180, F, 0x212314);
    uint32_t data = ldr(tags + 4);
    call_at(c, SND_MEMSET, E + 0x190, data, 0, SAMPLE_BYTES);
    uint32_t att = call_at(c, SND_ATTACH_SAMPLE, E + 0x1a0, inst, sample, 0);
    scheck(c, att, E + 0x1b0, F, 0x212328);

    scheck(c, swi(c, SND_SWI_START_INSTRUMENT, inst, 0), E + 0x1d0, F9, 0x212338);
    uint32_t timer = call_at(c, SND_TIMER_IOREQ, E + 0x1e0);
    scheck(c, timer, E + 0x1f0, F9, 0x21235c);
    scheck(c, call_at(c, SND_VBL_WAIT, E + 0x200, timer, 1), E + 0x210, F9, 0x212378);
    scheck(c, call_at(c, SND_DELETE_AUDIO_ITEM, E + 0x220, timer), E + 0x230, F9, 0x212390);
    scheck(c, swi(c, SND_SWI_STOP_INSTRUMENT, inst, 0), E + 0x250, F9, 0x2123ac);

    uint32_t v = call_at(c, SND_ZEROED_ALLOC, E + 0x260, SV_SIZE, 0);
    if (v != 0) {
        wr32(v + SV_INSTRUMENT, inst);
        wr32(v + SV_SAMPLE, sample);
        wr32(v + SV_DATA, data);
        wr8(v + SV_IN_USE, 0);
        wr8(v + SV_CHANNEL, 0xff);
        wr8(v + SV_INPUT, input);
        wr8(v + SV_FED, 0);
        wr8(v + SV_MISSED, 2);
        wr32(v + SV_ATTACHMENT, att);
        wr32(v + SV_NEXT, 0);
    }
    c->r[0] = v;
    frame_leave(c, reg_range(4, 9));
}

// The channel voice for a channel byte: r0 the channel; the first voice of the list serving it,
// else the first free voice, which takes the channel; else 0. Called by the feed.
void f_12438(GuestContext* c)
{
    constexpr uint32_t E = 0x212438;
    frame_enter(c, regs(4), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_C);
    uint32_t ch = c->r[0] & 0xff;
    uint32_t found = 0;
    for (uint32_t v = ldr(s + SS_VOICES); v != 0 && found == 0; v = ldr(v + SV_NEXT))
        if (rd8(v + SV_CHANNEL) == ch)
            found = v;
    for (uint32_t v = ldr(s + SS_VOICES); v != 0 && found == 0; v = ldr(v + SV_NEXT)) {
        if (rd8(v + SV_IN_USE) == 0) {
            wr8(v + SV_CHANNEL, ch);
            found = v;
        }
    }
    c->r[0] = found;
    frame_leave(c, regs(4));
}

// Feeds a chunk into the channel voice of its channel: r0 the chunk, r1 the half selector after
// the toggle (not 0: half 1). The samples, cut to one half, go into the half and the rest of the
// half is zeroed; a voice taken into use gets the voice level. Called by the play loop.
void f_124e4(GuestContext* c)
{
    constexpr uint32_t E = 0x2124e4;
    constexpr uint32_t F = 0x212358;
    frame_enter(c, reg_range(4, 7), E + 16);
    stack_check(c, E + 20);
    uint32_t chunk = c->r[0];
    uint32_t h = c->r[1];
    uint32_t v = call(c, f_12438, E + 0x30, rd8(chunk + AC_CHANNEL));
    if (v != 0) {
        uint32_t n = half_count(chunk_length(chunk));
        uint32_t dest = ldr(v + SV_DATA) + (h != 0 ? HALF_BYTES : 0);
        if (n > 0)
            call_at(c, SND_MEMCPY, E + 0xa0, dest, chunk + AC_SAMPLES, n);
        if (HALF_BYTES - n > 0)
            call_at(c, SND_MEMSET, E + 0xc0, dest + n, 0, HALF_BYTES - n);
        if (rd8(v + SV_IN_USE) == 0) {
            wr8(v + SV_IN_USE, 1);
            wr8(v + SV_MISSED, 0);
            sknob(c, E + 0x100, ldr(v + SV_INSTRUMENT), ldr(LEVEL_NAME_WORD), VOICE_LEVEL, F,
                  0x2126a0, 0x2126c4, 0x2126e8);
        }
        wr8(v + SV_FED, 1);
    }
    frame_leave(c, reg_range(4, 7));
}

// Ages the channel voices that are in use and were not fed in this half: r0 the half selector
// after the toggle. Each such voice has its half zeroed for two halves in a row, and after the
// second its level goes to 0 and it is free again (it keeps its channel byte). Called by the
// play loop.
void f_1272c(GuestContext* c)
{
    constexpr uint32_t E = 0x21272c;
    constexpr uint32_t F = 0x212880;
    frame_enter(c, reg_range(4, 6), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_C);
    uint32_t h = c->r[0];
    for (uint32_t v = ldr(s + SS_VOICES); v != 0; v = ldr(v + SV_NEXT)) {
        if (rd8(v + SV_IN_USE) == 0 || rd8(v + SV_FED) != 0)
            continue;
        uint32_t missed = rd8(v + SV_MISSED);
        if (missed < 2) {
            call_at(c, SND_MEMSET, E + 0x80, ldr(v + SV_DATA) + (h != 0 ? HALF_BYTES : 0), 0,
                    HALF_BYTES);
            missed++;
            wr8(v + SV_MISSED, missed);
        }
        if (missed > 1) {
            sknob(c, E + 0xc0, ldr(v + SV_INSTRUMENT), ldr(LEVEL_NAME_WORD), 0, F, 0x212860,
                  0x212884, 0x2128a8);
            wr8(v + SV_IN_USE, 0);
        }
    }
    frame_leave(c, reg_range(4, 6));
}

// Clears the fed byte of every channel voice. Called by the play loop before each half's
// further chunks.
void f_128e8(GuestContext* c)
{
    constexpr uint32_t E = 0x2128e8;
    frame_enter(c, regs(4), E + 16);
    stack_check(c, E + 20);
    uint32_t s = sound_state(SOUND_STATE_WORD_C);
    for (uint32_t v = ldr(s + SS_VOICES); v != 0; v = ldr(v + SV_NEXT))
        wr8(v + SV_FED, 0);
    frame_leave(c, regs(4));
}
