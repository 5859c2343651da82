// Start-up: the headless test.
#include "runtime/hle_boot.h"

#include <cstdlib>

bool rt_headless()
{
    return getenv("QV_HIDDEN") || getenv("QV_HEADLESS") || getenv("QV_DUMP") || getenv("QV_WAV");
}
