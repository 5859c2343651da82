// The audio folio, the mixer and the sound output.
#pragma once

#include <cstdint>
#include <cstdio>

// Registers the audio calls and starts the sound output (the device, or the WAV writer of
// QV_WAV).
void hle_audio_init();

// The frame numbers of a sample record: its length and its two loops [begin, end).
struct SampleLoops {
    uint32_t frames;
    uint32_t loop_begin, loop_end;
    uint32_t release_begin, release_end;
};

// The frame position to play for the unlooped position x, or -1 once the sample has ended.
double smp_pos(const SampleLoops& s, double x);

// Mixes count stereo frames (left, right) of every playing voice; frame j belongs to the time
// t0 + j * 1000000 / 44100 microseconds on the scheduler clock. Called by the output loop and
// the WAV writer on their host thread.
void mix_block(int16_t* out, int count, uint64_t t0);

// The WAV writer's step: mixes 1024 frames at t, appends them to the file and rewrites the
// header for the data bytes then written (*data_bytes, updated). False, and nothing more
// counted, once another block would pass the 4 GB that a WAV header can count or when the file
// does not take the block (a full disk); the writer then stops.
bool wav_write_block(FILE* f, uint64_t t, uint32_t* data_bytes);
