// The window thread: presentation of the displayed frame, full screen, and headless frame dumps.
#pragma once

void video_init();
// True while the program's window has the keyboard focus (never in headless runs).
bool video_focused();
// Game coordinates of a client point inside the picture: 1 and gx, gy; else 0.
int video_map(int x, int y, int* gx, int* gy);
