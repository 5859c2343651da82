// Builders for tests and benchmarks of the audio folio and the event broker: OS calls made by
// name, guest word lists, samples and voices made through the folio's own calls. They need no
// test framework, so the benchmarks use them too.
#pragma once

#include <cstdint>
#include <initializer_list>

// Zeroed guest memory, the scheduler on its virtual clock (0 at start, jumping to the next timed
// event when no thread is ready), the kernel objects and the audio folio, headless: no sound
// device is opened. The caller runs as the guest thread "main". No other timed events run, so a
// sleep of hours passes in one step.
void start_audio_env();
// The same with the event broker and its input poll started as well; with headless false the
// poll reads the keyboard and the mouse.
void start_input_env(bool headless = true);

// Runs the OS call registered under name with r0..r3 on the main thread; returns r0.
uint32_t audio_call(const char* name, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0,
                    uint32_t r3 = 0);

// Words at consecutive addresses of a fresh guest block; its address.
uint32_t guest_words(std::initializer_list<uint32_t> words);

struct FrameRange {
    uint32_t begin, end;
};

// A sample of frames bytes of one value, with a loop and a release loop ({0, 0}: none).
int constant_sample(uint32_t frames, int value, FrameRange loop = {}, FrameRange release = {});
// The guest address of a sample's data, as GetAudioItemInfo reports it.
uint32_t sample_data_of(int sample);

// An instrument made from a template of the given name.
int instrument(const char* template_name = "sampler.dsp");
// Grabs the knob of an instrument, turns it and lets it go.
void tweak(int instrument, const char* knob, int value);
// An instrument playing sample from now on at the given frequency knob value; the attachment
// into *attachment when asked for.
int start_voice(int sample, int frequency = 0x8000, int* attachment = nullptr);
