/*
 * Builds a one-segment stream of ten picture and audio pairs in memory, boots a rig on it and then
 * plays the guest client: it asks for the segment and pulls records until the answer is 0, handing
 * back one record before it fetches the next. The stream has to be complete before the boot, and
 * the rig started before the first call.
 */
#include <gtest/gtest.h>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/stream_rig.h"

TEST(StreamSmoke, OneSegment)
{
    StreamFile f;
    size_t seg = sf_begin_segment(f, 0);
    uint32_t tc = sf_timecode(0, 1, 0);
    for (int i = 0; i < 10; i++) {
        sf_picture(f, tc, 3000);
        sf_audio(f, tc, 1000);
        tc = sf_timecode_add(tc, 2);
    }
    sf_end_segment(f);
    StreamRig rig;
    stream_rig_boot(rig, f);
    stream_rig_start(rig);
    GuestContext c = guest_context();
    uint32_t desc = g_alloc(8, 8);
    sf_put_descriptor(desc, f.segments[seg]);
    uint32_t req = g_alloc(16, 8);
    put_words(req, {desc, 0, 0x100, 262});
    StreamClient cl = stream_client(&c);
    EXPECT_EQ(stream_call(&c, rig, cl, 1, req), 0u);
    int n = 0;
    for (;;) {
        uint32_t a = stream_call(&c, rig, cl, 5, 0);
        if (a == 0)
            break;
        n++;
        EXPECT_EQ(rd8(a), 0xa2u);
        stream_call(&c, rig, cl, 7, a);
    }
    EXPECT_EQ(n, 10);
    EXPECT_EQ(g_stream_hook.timecodes.size(), 20u);
    EXPECT_TRUE(g_stream_reports.empty());
}
