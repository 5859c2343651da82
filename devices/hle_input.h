// The event broker and the host input: control-pad events from keyboard, mouse and scripts, and
// the aim written into the game's crosshair.
#pragma once

// Makes the "eventbroker" port and the event slots, reads the scripted input and starts the
// input poll.
void hle_input_init();

// For the window thread: true while the last aim written came from the cursor and the game's
// crosshair words still hold it, so that the drawn crosshair may follow the cursor. Once the
// game moves the crosshair itself (keyboard, target pull) it is drawn where the game has it.
bool input_cursor_aims();

struct PlatInput;
// Tests only: takes the keyboard, the mouse and the focus from read instead of the window
// backend's input snapshot.
void input_use_reader(void (*read)(PlatInput* out));
