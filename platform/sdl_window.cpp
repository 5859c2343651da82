// The window on SDL2: one resizable window with a renderer that shows the picture the window
// thread composed, vsync pacing, borderless full screen on the window's display, the cursor
// hidden on request, and the keyboard and mouse published as an input snapshot for other
// threads. Every call except plat_input_read runs on the window thread.
#include "platform/plat_window.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os.h"

static SDL_Window* g_window;
static SDL_Renderer* g_renderer;
static SDL_Texture* g_texture;
static int g_texture_w, g_texture_h;
static bool g_vsync;
static bool g_full;

static std::mutex g_input_lock;
static PlatInput g_input;

// The scancode of each key the game reads, in PlatKey order.
static const SDL_Scancode g_scancodes[PKEY_COUNT] = {
    SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
    SDL_SCANCODE_W,  SDL_SCANCODE_A,    SDL_SCANCODE_S,    SDL_SCANCODE_D,
    SDL_SCANCODE_Z,  SDL_SCANCODE_X,    SDL_SCANCODE_C,    SDL_SCANCODE_RETURN,
    SDL_SCANCODE_SPACE, SDL_SCANCODE_Q, SDL_SCANCODE_E,
};

static void publish_input()
{
    PlatInput in{};
    in.focused = (SDL_GetWindowFlags(g_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    const Uint8* state = SDL_GetKeyboardState(nullptr);
    for (int k = 0; k < PKEY_COUNT; k++)
        in.keys[k] = state[g_scancodes[k]] != 0;
    int x = 0, y = 0;
    Uint32 buttons = SDL_GetMouseState(&x, &y);
    in.cursor_in_client = SDL_GetMouseFocus() == g_window;
    in.cursor_x = x;
    in.cursor_y = y;
    in.mouse_left = in.cursor_in_client && (buttons & SDL_BUTTON(SDL_BUTTON_LEFT));
    in.mouse_right = in.cursor_in_client && (buttons & SDL_BUTTON(SDL_BUTTON_RIGHT));
    std::lock_guard<std::mutex> hold(g_input_lock);
    g_input = in;
}

void plat_input_read(PlatInput* out)
{
    std::lock_guard<std::mutex> hold(g_input_lock);
    *out = g_input;
}

bool plat_window_open(const char* title, int client_w, int client_h, char* why, int why_size)
{
    // The process keeps its own signal handling (crash report, Ctrl+C).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        snprintf(why, size_t(why_size), "%s", SDL_GetError());
        return false;
    }
    // Without a display SDL falls back to drivers that show nothing; a game nobody can see is
    // no window, unless the user asked for such a driver.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!getenv("SDL_VIDEODRIVER") && driver &&
        (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) {
        snprintf(why, size_t(why_size), "no display (set DISPLAY, or run headless)");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    g_window = SDL_CreateWindow(title, 100, 50, client_w, client_h,
                                SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!g_window) {
        snprintf(why, size_t(why_size), "%s", SDL_GetError());
        return false;
    }
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!g_renderer)
        g_renderer = SDL_CreateRenderer(g_window, -1, 0);
    if (!g_renderer) {
        snprintf(why, size_t(why_size), "%s", SDL_GetError());
        return false;
    }
    SDL_RendererInfo info;
    g_vsync = SDL_GetRendererInfo(g_renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
    publish_input();
    return true;
}

int plat_window_pump()
{
    int requests = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT)
            requests |= PREQ_QUIT;
        else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)
            requests |= PREQ_QUIT;
        else if (e.type == SDL_KEYDOWN && !e.key.repeat) {
            SDL_Keycode key = e.key.keysym.sym;
            if (key == SDLK_ESCAPE)
                requests |= PREQ_QUIT;
            else if (key == SDLK_F11)
                requests |= PREQ_FULLSCREEN;
            else if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT))
                requests |= PREQ_FULLSCREEN;
        }
    }
    publish_input();
    return requests;
}

void plat_window_client_size(int* width, int* height)
{
    SDL_GetWindowSize(g_window, width, height);
}

void plat_window_show(const uint32_t* pixels, int width, int height)
{
    if (!g_texture || width != g_texture_w || height != g_texture_h) {
        if (g_texture)
            SDL_DestroyTexture(g_texture);
        g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_RGB888,
                                      SDL_TEXTUREACCESS_STREAMING, width, height);
        g_texture_w = width;
        g_texture_h = height;
        if (!g_texture)
            return;
    }
    SDL_UpdateTexture(g_texture, nullptr, pixels, width * 4);
}

void plat_window_wait()
{
    uint64_t start = os_clock_us();
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    if (g_texture)
        SDL_RenderCopy(g_renderer, g_texture, nullptr, nullptr);
    SDL_RenderPresent(g_renderer);
    // A display that does not pace (no vsync, or a present that returns at once) must not turn
    // the loop into a busy one.
    if (!g_vsync || os_clock_us() - start < 1000)
        os_sleep_ms(4);
}

void plat_window_toggle_full()
{
    if (SDL_SetWindowFullscreen(g_window, g_full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0)
        g_full = !g_full;
}

bool plat_window_is_full()
{
    return g_full;
}

void plat_window_hide_cursor(bool hidden)
{
    SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
}
