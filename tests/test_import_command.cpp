// "quillvane --import <image> <folder>" as a user runs it: the real executable in a subprocess,
// its exit code and the log it leaves in the folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <spawn.h>

#include <string>
#include <vector>

#include "tests/support/disc_builder.h"

// Runs the built program on two discs that differ only in the CRC their Launchme is built for,
// each named through a CUE sheet. The test spawns the process, waits for it to end, then checks
// the exit code, the log and the files in the output folder. This also covers the command line,
// which calling disc_import directly does not.
extern char** environ;

constexpr uint32_t IDENTITY = QV_DISC_CRC;

// Runs the program with the arguments; returns its exit code (-1 when it did not exit).
static int run_program(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string exe = QV_EXE;
    argv.push_back(exe.data());
    // posix_spawn takes pointers to mutable characters, so the arguments are copied. The copies
    // and exe must outlive the call, and the list must end in a null pointer.
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // Waiting also ensures that the program has finished with its log and output files before the
    // test reads them.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string text_of(const std::string& path)
{
    Bytes b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

TEST(ImportCommand, ImportsTheExpectedDiscAndRefusesAnother)
{
    struct Case {
        uint32_t crc;
        int code;
        const char* line;
    };
    // The second CRC differs in the top bit alone, which must be enough for a refusal.
    static constexpr Case cases[] = {
        {IDENTITY, 0, "[import] done\n"},
        {IDENTITY ^ 0x80000000u, 3, "[import] this is not the Quillvane (Europe) disc\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        LaunchmeSpec spec;
        spec.relocs = {16, 1024};
        spec.crc = k.crc;
        Launchme exe = launchme_build(spec);
        std::vector<DiscTreeFile> tree = {{"Launchme", exe.file}, {"stream.str", pattern_bytes(4000, 2)}};
        std::string src = temp_folder("src");
        std::string out = temp_folder("out");
        write_bytes(src + "/QUILLVANE.BIN", disc_sectors(opera_build(tree).blocks, SECTOR_MODE1));
        write_text(src + "/Quillvane.cue", cue_sheet("QUILLVANE.BIN"));
        EXPECT_EQ(run_program({"--import", src + "/Quillvane.cue", out}), k.code);
        // The log is expected in the output folder after a refusal too, so it is read for both
        // cases.
        std::string log = text_of(out + "/quillvane.log");
        EXPECT_NE(log.find(k.line), std::string::npos) << log;
        if (k.code == 0) {
            EXPECT_EQ(read_bytes(out + "/game.img"), exe.image);
            EXPECT_EQ(read_bytes(out + "/quillvane.bin"), read_bytes(src + "/QUILLVANE.BIN"));
        } else {
            EXPECT_TRUE(read_bytes(out + "/game.img").empty());
        }
    }
}
