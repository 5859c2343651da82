// qv_mkgame OUT [hardcut]: writes the synthetic game into the folder OUT: "game.img", the stream
// file, the Launchme and a disc image of both (with its CUE sheet), so that the program can be
// played without the real disc. With "hardcut" the first segment ends in a hard cut instead of
// a deferred jump.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/os.h"
#include "tests/support/guest_env.h"
#include "tests/support/synthetic_game.h"

int main(int argc, char** argv)
{
    os_process_init();
    if (argc < 2) {
        fprintf(stderr, "usage: qv_mkgame OUT [hardcut]\n");
        return 2;
    }
    SyntheticOptions opt;
    opt.identity = QV_DISC_CRC;
    if (argc > 2 && strcmp(argv[2], "hardcut") == 0)
        opt.jump = SgJump::HardCut;
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    guest_reset();
    SyntheticGame g;
    std::string faults = synthetic_game_build(g, opt);
    if (faults.empty())
        faults = synthetic_game_write(g, argv[1]);
    if (!faults.empty()) {
        fprintf(stderr, "qv_mkgame: %s", faults.c_str());
        return 1;
    }
    printf("synthetic game written to %s\n", argv[1]);
    return 0;
}
