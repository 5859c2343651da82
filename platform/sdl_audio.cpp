// Sound output through SDL2: the device calls back on SDL's audio thread for each block of
// frames, and the callback pulls them from the portable output loop.
#include "platform/plat_audio.h"

#include <cstring>

#define SDL_MAIN_HANDLED
#include <SDL.h>

// A block of 1024 frames (23 ms) keeps the latency near the 20 ms the output loop is made for.
constexpr int BLOCK_FRAMES = 1024;

static SDL_AudioDeviceID g_device;
static PlatAudioFill g_fill;
static bool g_muted;
static uint32_t g_buffer_frames;

static void callback(void*, Uint8* stream, int len)
{
    auto* frames = reinterpret_cast<int16_t*>(stream);
    g_fill(frames, uint32_t(len) / 4, PLAT_AUDIO_PADDING_UNKNOWN, g_buffer_frames);
    if (g_muted)
        memset(stream, 0, size_t(len));
}

bool plat_audio_open(PlatAudioFill fill, bool muted, const char** error)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        *error = SDL_GetError();
        return false;
    }
    g_fill = fill;
    g_muted = muted;
    SDL_AudioSpec want{};
    want.freq = PLAT_AUDIO_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = BLOCK_FRAMES;
    want.callback = callback;
    // No changes allowed: SDL converts to whatever the device really plays.
    SDL_AudioSpec have{};
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (g_device == 0) {
        *error = SDL_GetError();
        return false;
    }
    g_buffer_frames = have.samples;
    return true;
}

void plat_audio_play()
{
    SDL_PauseAudioDevice(g_device, 0);
}
