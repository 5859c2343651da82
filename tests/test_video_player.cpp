// The video player on its rig: start-up, the command loop, the play loop's fetch, pacing and
// A/V sync, the holds, fades, text and frame cels.
#include <gtest/gtest.h>

#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"
#include "tests/support/video_env.h"

TEST(VideoStart, StartsUpAndShowsTheFirstFrame)
{
    VideoRig rig;
    ASSERT_EQ(rig_boot(rig), "");
    rig_start(rig);
    EXPECT_EQ(rig.shows.size(), 1u);
    EXPECT_NE(rd32(rig.v + 168), 0u);
}
