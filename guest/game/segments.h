// The number of stream segments the game's SegmentTable holds. Main passes it to the control
// loop, which drops a choice outside it; the segment selection never chooses past it.
#pragma once

#include <cstdint>

constexpr uint32_t GAME_SEGMENT_COUNT = 68;
