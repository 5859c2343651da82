// The entry of every test program.
#include <gtest/gtest.h>

#include "platform/os.h"

int main(int argc, char** argv)
{
    // The same stream bytes on every host, as the program has them.
    os_process_init();
    testing::InitGoogleTest(&argc, argv);
    // Tests that end the process run in a fresh child, which also works beside guest threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int failed = RUN_ALL_TESTS();
    // A scenario's guest threads may still be parked on their events. The process ends as the
    // program's own exit does, without the exit-time teardown that wine sometimes answers, with
    // such threads about, by killing the process.
    os_exit(failed);
}
