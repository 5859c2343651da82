// The synthetic game: a whole game of the project's own, played where the real disc is not at
// hand. Its game image composes the wiring of every area of the game (each area's rows as that
// area's tests use them) with the data the whole game needs: the picture decoder's tables, the
// segment table with two segments of the stream file, an event script for each, the HUD cel file
// and the ten sound effects as stretches of the stream file. Around the image it makes the stream
// file, the Launchme whose relocated image is "game.img", and a disc image holding both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/cel_file.h"
#include "tests/support/disc_builder.h"
#include "tests/support/event_script.h"
#include "tests/support/guest_image.h"
#include "tests/support/stream_file.h"

// The two segments: ticks of 1/15 s each; the first segment's timecodes run from script time 1,
// the second's follow on.
constexpr uint32_t SG_TICKS = 45;
constexpr uint32_t SG_FIRST_TIME = 1;
// The audio tone of each segment: samples per period at 18900 frames per second.
constexpr uint32_t SG_TONE_PERIOD[2] = {42, 27};  // 450 Hz and 700 Hz
// The picture colour of each segment (15-bit RGB), and the colour of the frame marker block.
constexpr uint16_t SG_LOOK[2] = {0x001f, 0x03e0};
// The points the script sets.
constexpr uint32_t SG_POINTS = 1000;
// Target 1's argument bytes (x, 255 - y, size): placed at x 128, y 164 with a half side of 16,
// under the crosshair at its rest position (160, 136), whose hit point is 32 left and 28 down.
constexpr uint8_t SG_TARGET[3] = {128, 98, 31};
// The first segment's ticks at which target 1 is set up (its penalty 100 to 227 points, its
// reward 2000 bonus points, its miss and hit sounds those of sound slots 7 and 8) and resolved.
constexpr uint32_t SG_TARGET_SET = 3, SG_TARGET_RESOLVED = 20;
// The sound effects' tones: effect k has sg_effect_period(k) samples per period at 18900 frames
// per second.
constexpr uint32_t sg_effect_period(uint32_t k)
{
    return 10 + 4 * k;
}

// How the first segment's script ends: a deferred jump (op 69, then op 25) or a hard cut (op 11).
enum class SgJump { Deferred, HardCut };

struct SyntheticOptions {
    SgJump jump = SgJump::Deferred;
    uint32_t identity = 0;  // the CRC-32 the relocated image is given (the build's disc identity)
};

struct SyntheticGame {
    SyntheticOptions opt;
    GuestImage img;
    StreamFile stream;
    CelFile hud;
    std::vector<ScriptSegment> scripts;
    std::vector<uint32_t> relocs;  // offsets of the image's words that hold image addresses
    Bytes image;                   // "game.img": the 190828 bytes from 0x200000
    Launchme launchme;
    Bytes disc;                    // an Opera disc image (raw mode 1 sectors) of it all
    // Where the pieces lie in the stream file, by index into stream.segments.
    size_t segment[2] = {};
    size_t effects[10] = {};
    size_t cel_file = 0;
};

// Builds the whole game into guest memory (the caller has booted the kernel or reset the
// memory) and into g. Returns "" or the image's faults (gi_build's, one per line).
std::string synthetic_game_build(SyntheticGame& g, const SyntheticOptions& opt = {});

// Packs the disc image again from the Launchme and the stream file (after a change to either).
void synthetic_game_pack(SyntheticGame& g);

// Writes "game.img", the stream file, "Launchme", the disc image "synthetic.bin" and its CUE
// sheet "synthetic.cue" into folder. Returns "" or what could not be written.
std::string synthetic_game_write(const SyntheticGame& g, const std::string& folder);

// The script time of the first segment's tick n (0-based) and of the second's.
inline uint32_t sg_time(int seg, uint32_t n)
{
    return SG_FIRST_TIME + uint32_t(seg) * SG_TICKS + n;
}
