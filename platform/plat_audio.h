// Sound output to the host's default device: 44100 frames per second, 16-bit stereo.
//
// The backend owns the device and the thread that feeds it; the mixing and all of its timing
// stay in the portable output loop, which the backend calls whenever the device wants frames.
// A backend that is woken by its device and asks it how much room there is (Core Audio in
// shared mode) calls the loop with the room it found and the device's fill; a backend whose
// device calls back for a block of its own size (SDL) calls it with that block.
#pragma once

#include <cstdint>

constexpr int PLAT_AUDIO_RATE = 44100;

// What the device still held when it asked for frames, for the output loop's underrun count and
// reports. SDL does not tell, so its backend passes PLAT_AUDIO_PADDING_UNKNOWN.
constexpr uint32_t PLAT_AUDIO_PADDING_UNKNOWN = 0xffffffffu;

// Fills count frames (left then right, signed 16-bit in host byte order). padding: frames the
// device still held when it asked; buffer: the device's buffer in frames. Runs on the backend's
// thread.
typedef void (*PlatAudioFill)(int16_t* frames, uint32_t count, uint32_t padding, uint32_t buffer);

// Opens the default output device, not yet playing; with muted the device plays silence while
// fill still runs. On failure returns false and a reason in *error; the program then runs on
// without sound.
bool plat_audio_open(PlatAudioFill fill, bool muted, const char** error);
// Starts the opened device; from then on fill is called until the process ends.
void plat_audio_play();
