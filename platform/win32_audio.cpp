// Sound output through Windows Core Audio in shared mode: one thread of our own sets up the
// default render endpoint with a 20 ms buffer and event wake-ups, and on every wake-up hands the
// portable output loop the room it finds in the buffer and the device's fill.
#include "platform/plat_audio.h"

#include <cstring>
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include "platform/os.h"

// State.

// The published identifiers of the Core Audio classes and interfaces we use.
static const GUID QV_CLSID_MMDevEnum = {
    0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
static const GUID QV_IID_MMDevEnum = {
    0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
static const GUID QV_IID_AudioClient = {
    0x1cb9ad4c, 0xdbfa, 0x4c32, {0xb1, 0x78, 0xc2, 0xf5, 0x68, 0xa7, 0x03, 0xb2}};
static const GUID QV_IID_RenderClient = {
    0xf294acfc, 0x3146, 0x4483, {0xa7, 0xbf, 0xad, 0xdc, 0xa7, 0xc2, 0x60, 0xe2}};
static const GUID QV_IID_SimpleVol = {
    0x87ce5498, 0x68d6, 0x44e5, {0x92, 0x15, 0x6d, 0xa4, 0x7e, 0xf8, 0x83, 0xd8}};

// Event callback, automatic PCM conversion, default-quality sample-rate conversion.
constexpr DWORD STREAM_FLAGS = 0x88040000;
constexpr REFERENCE_TIME BUFFER_DURATION = 200000;  // 100 ns units: 20 ms
constexpr uint32_t MAX_FRAMES = 8192;
constexpr DWORD WAKE_TIMEOUT_MS = 100;
constexpr size_t THREAD_STACK_BYTES = 1 << 20;

static PlatAudioFill g_fill;
static bool g_muted;
static const char* g_error = "";
static bool g_opened;
static OsEvent* g_ready;  // the set-up is done, g_opened tells how it went
static OsEvent* g_play;   // plat_audio_play was called

static IAudioClient* g_client;
static IAudioRenderClient* g_render;
static HANDLE g_wake;
static UINT32 g_buffer_frames;
static bool g_silence_released;  // the volume could not be set to 0: write silence instead

static int16_t g_block[MAX_FRAMES * 2];

// Helpers.

// The set-up's steps; false with g_error set at the first that fails.
static bool set_up()
{
    g_error = "COM cannot be initialised";
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return false;
    IMMDeviceEnumerator* devices = nullptr;
    g_error = "no multimedia device enumerator";
    if (FAILED(CoCreateInstance(QV_CLSID_MMDevEnum, nullptr, CLSCTX_ALL, QV_IID_MMDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return false;
    IMMDevice* device = nullptr;
    g_error = "no default output device";
    if (FAILED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)))
        return false;
    g_error = "the output device cannot be activated";
    if (FAILED(device->Activate(QV_IID_AudioClient, CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&g_client))))
        return false;

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = PLAT_AUDIO_RATE;
    format.nAvgBytesPerSec = PLAT_AUDIO_RATE * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    g_error = "the output device refuses 44100 Hz 16-bit stereo in shared mode";
    if (FAILED(g_client->Initialize(AUDCLNT_SHAREMODE_SHARED, STREAM_FLAGS, BUFFER_DURATION, 0,
                                    &format, nullptr)))
        return false;
    g_error = "no wake-up event";
    g_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!g_wake || FAILED(g_client->SetEventHandle(g_wake)))
        return false;
    g_error = "the output buffer's size is unknown";
    if (FAILED(g_client->GetBufferSize(&g_buffer_frames)) || g_buffer_frames == 0)
        return false;
    g_error = "no render client";
    if (FAILED(g_client->GetService(QV_IID_RenderClient, reinterpret_cast<void**>(&g_render))))
        return false;

    if (g_muted) {
        ISimpleAudioVolume* volume = nullptr;
        g_silence_released = true;
        if (SUCCEEDED(g_client->GetService(QV_IID_SimpleVol, reinterpret_cast<void**>(&volume))) &&
            SUCCEEDED(volume->SetMasterVolume(0.0f, nullptr)))
            g_silence_released = false;
    }
    g_error = "";
    return true;
}

// Fills the whole buffer with silence and starts the stream.
static void start_stream()
{
    BYTE* data = nullptr;
    if (SUCCEEDED(g_render->GetBuffer(g_buffer_frames, &data)))
        g_render->ReleaseBuffer(g_buffer_frames, AUDCLNT_BUFFERFLAGS_SILENT);
    g_client->Start();
}

// Wakes with the device and refills whatever room it has, for ever.
static void feed()
{
    DWORD release_flags = g_silence_released ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
    for (;;) {
        WaitForSingleObject(g_wake, WAKE_TIMEOUT_MS);
        UINT32 padding = 0;
        if (FAILED(g_client->GetCurrentPadding(&padding)) || padding > g_buffer_frames)
            continue;
        uint32_t room = g_buffer_frames - padding;
        if (room > MAX_FRAMES)
            room = MAX_FRAMES;
        if (room == 0)
            continue;
        g_fill(g_block, room, padding, g_buffer_frames);
        BYTE* data = nullptr;
        // A refused buffer drops the block; the output loop's time base has moved on already.
        if (FAILED(g_render->GetBuffer(room, &data)))
            continue;
        memcpy(data, g_block, size_t(room) * 4);
        g_render->ReleaseBuffer(room, release_flags);
    }
}

static void audio_thread(void*)
{
    g_opened = set_up();
    os_event_set(g_ready);
    // A failed set-up ends the thread; the program runs on without sound.
    if (!g_opened)
        return;
    os_event_wait(g_play);
    start_stream();
    feed();
}

// Sound output.

bool plat_audio_open(PlatAudioFill fill, bool muted, const char** error)
{
    g_fill = fill;
    g_muted = muted;
    g_ready = os_event_new();
    g_play = os_event_new();
    // COM lives on the output thread alone, so the set-up runs there too.
    if (!os_thread_start(audio_thread, nullptr, THREAD_STACK_BYTES)) {
        *error = "the output thread cannot be started";
        return false;
    }
    os_event_wait(g_ready);
    *error = g_error;
    return g_opened;
}

void plat_audio_play()
{
    os_event_set(g_play);
}
