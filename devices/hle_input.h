// The event broker and the host input: control-pad events from keyboard, mouse and scripts, and
// the aim written into the game's crosshair.
#pragma once

void hle_input_init();
