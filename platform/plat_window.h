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
