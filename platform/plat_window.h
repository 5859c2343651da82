// The host window and its input. Window calls are made on the window thread only; the input
// snapshot is published by the window thread and can be read from any thread.
#pragma once

#include <cstdint>

// Keys the game reads.
enum PlatKey {
    PKEY_UP, PKEY_DOWN, PKEY_LEFT, PKEY_RIGHT,
    PKEY_W, PKEY_A, PKEY_S, PKEY_D,
    PKEY_Z, PKEY_X, PKEY_C, PKEY_ENTER, PKEY_SPACE, PKEY_Q, PKEY_E,
    PKEY_COUNT
};

struct PlatInput {
    bool focused;             // the window is the foreground window
    bool keys[PKEY_COUNT];    // held keys (meaningful only while focused)
    bool mouse_left, mouse_right;
    bool cursor_in_client;    // the cursor is over the client area
    int cursor_x, cursor_y;   // client coordinates
};

// The latest snapshot of keyboard, mouse and focus.
void plat_input_read(PlatInput* out);

// Opens the window with the title and a client area of the given size, shown at once. On
// failure writes the reason into why (a short text) and returns false.
bool plat_window_open(const char* title, int client_w, int client_h, char* why, int why_size);

// What the user asked for since the last pump, as bits.
enum PlatRequest {
    PREQ_QUIT = 1,         // Esc, or the window was closed
    PREQ_FULLSCREEN = 2,   // F11 or Alt+Enter: toggle full screen
};
// Handles the pending window events, publishes the input snapshot and returns the requests.
int plat_window_pump();

// The client area's size in pixels.
void plat_window_client_size(int* width, int* height);

// Makes a width x height picture of XRGB pixels (red in bits 23-16, top byte unused), row by
// row from the top, the window's content from the next presentation on.
void plat_window_show(const uint32_t* pixels, int width, int height);

// Presents the content and waits for the display's next refresh; where the display cannot pace,
// sleeps 4 ms instead.
void plat_window_wait();

// Switches between the window and borderless full screen on the display the window is on.
void plat_window_toggle_full();
bool plat_window_is_full();

// Hides the cursor while it is over the window, or shows it again.
void plat_window_hide_cursor(bool hidden);
