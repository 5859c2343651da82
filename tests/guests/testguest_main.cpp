// The real program with a test guest in place of the recompiled game: QV_TEST_GUEST names the
// guest whose function table is installed before the program starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/guests/test_guest.h"

extern const TestGuest tg_return;
extern const TestGuest tg_gfx;
extern const TestGuest tg_report;
extern const TestGuest tg_linger;
extern const TestGuest tg_segv;
extern const TestGuest tg_ill;
extern const TestGuest tg_thread_segv;
extern const TestGuest tg_instrument;
extern const TestGuest tg_pad;
extern const TestGuest tg_movie;

static const TestGuest* const guests[] = {
    &tg_return,
    &tg_gfx,
    &tg_report,
    &tg_linger,
    &tg_segv,
    &tg_ill,
    &tg_thread_segv,
    &tg_instrument,
    &tg_pad,
    &tg_movie,
};

int main(int argc, char** argv)
{
    const char* name = getenv("QV_TEST_GUEST");
    for (const TestGuest* g : guests) {
        if (name && strcmp(name, g->name) == 0) {
            rt_set_functab(g->rows, g->count);
            return hle_main(argc, argv);
        }
    }
    fprintf(stderr, "QV_TEST_GUEST names no test guest: %s\n", name ? name : "(unset)");
    return 99;
}
