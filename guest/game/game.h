// Constants that more than one part of the game code shares.
#pragma once

// The number of movie segments the game plays: the control loop's segment table and the event
// script's segment table both hold this many entries, so a segment number above it names none.
constexpr int GAME_SEGMENT_COUNT = 68;
