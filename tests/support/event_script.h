// Event scripts for the tests of the game's script code: records (time, channel, opcode,
// argument bytes) laid out as the game's byte stream, segments placed in the game image behind
// the script table, timecode words, a tick driver that enters the game as the stream reader's
// audio handler does, and recording doubles for the functions the script code calls.
#pragma once

#include <cstdint>
#include <vector>

#include "guest/functab.h"
#include "guest/guest.h"
#include "tests/support/guest_image.h"

// One record. args holds 0..3 bytes (the header's count); unused_bits fills header bits 5-4.
struct ScriptRecord {
    uint32_t time;
    uint32_t channel;
    uint32_t opcode;
    std::vector<uint8_t> args;
    uint32_t unused_bits = 0;
};
using ScriptSegment = std::vector<ScriptRecord>;

// The time a record needs to run in a tick: the value in 1/15 s of a record's time field.
uint32_t script_time(int minutes, int seconds, int frame);
// A stream chunk's timecode word (minutes, seconds, frames at 30 per second; top byte 0).
uint32_t timecode(int minutes, int seconds, int frame);
// The timecode word of a tick whose script time is t (frames even, so t comes back exactly).
uint32_t timecode_of(uint32_t t);

// The records as the byte stream the game reads.
std::vector<uint8_t> script_bytes(const ScriptSegment& records);

// The game's GameState, argument bytes, script table and the other records and words the script
// code reads, with the stream reader's hand-off words.
void wire_script(GuestImage& img);
// Lays out segments 1..n (segments[0] is segment 1) behind the EventScriptTable's offsets: each
// segment is followed by a record of time 0xffff that no test tick reaches, and table entries
// beyond n name such a record alone. Call before gi_build.
void script_segments(GuestImage& img, const std::vector<ScriptSegment>& segments);
// The guest address of segment n's first record (1-based), once the image is built.
uint32_t script_segment_addr(const GuestImage& img, int n);

// The GameState address, as the game image names it.
uint32_t script_state();

// Recording doubles. Each call of a double logs its address, r0, r14 and the event channel
// G+392 at the call.
struct DoubleCall {
    uint32_t addr;
    uint32_t r0;
    uint32_t r14;
    uint32_t channel;
};
const std::vector<DoubleCall>& script_calls();
// Forgets the logged calls, the doubles' actions and the scripted random values.
void script_rig_reset();
// The logged calls of one address.
std::vector<DoubleCall> script_calls_of(uint32_t addr);
void script_calls_clear();

// The functions of other parts of the game that the script code calls: the pad read, the random
// generator, the resets, the player input, the action module, the target hides, the sound play
// and the ten target handlers.
extern const std::vector<uint32_t> SCRIPT_NEIGHBOURS;
// The 80 handlers of the operation table, by opcode - 1.
extern const std::vector<uint32_t> SCRIPT_HANDLERS;
// Function-table rows with a recording double at each address (any of the two lists above).
std::vector<FuncTabRow> script_doubles(const std::vector<uint32_t>& addrs);
// From now on the double at addr runs fn after it has logged a call (fn may set r0).
void script_double_action(uint32_t addr, GuestFn fn);
// The random generator's double answers these values in turn; when they are used up it answers
// 0, 1, 2, ... (so every direction bit comes up within four draws).
void script_random(const std::vector<uint32_t>& values);

// One audio chunk as the stream reader hands it to the game: the timecode word stored through
// the word at 0x200df0 and the timecode hook called.
void script_tick(GuestContext* c, uint32_t timecode_word);
// The same, followed by the audio handler's hand-off: when the hand-off byte is set, the hard-cut
// byte is set, the hand-off signal goes to its task and the hand-off byte is cleared.
void script_tick_handoff(GuestContext* c, uint32_t timecode_word);
