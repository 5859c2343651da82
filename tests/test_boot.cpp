// Start-up: the search for the game image and the disc image, the command line, the import
// command, the log, the disc dialog (with a stand-in chooser), long paths, the crash report and
// the two diagnostic threads. Most tests run a copy of the real program in a scratch folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os.h"
#include "runtime/hle_boot.h"
#include "tests/support/disc_builder.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/host.h"
#include "tests/support/program_run.h"

namespace fs = std::filesystem;

static const char* const HINT = "no disc image known: name one with QV_DISC=<image> or as the "
                                "second argument (quillvane - <image>), or import it once with "
                                "quillvane --import <image>\n";
static const char* const IMAGE_BYTES = "ABCDEFGH";

// A scratch folder with a copy of the test-guest program in it.
struct BootRun : testing::Test {
    std::string dir;
    std::string exe;

    void SetUp() override
    {
        dir = make_scratch_dir();
        ASSERT_FALSE(dir.empty());
        exe = copy_program(QV_TESTGUEST_EXE, dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string& name) const { return with_dir("{dir}/" + name, dir); }

    // Creates each space-separated name in the folder: a name ending in "/" as a folder, any
    // other as a file ("game.img" holds IMAGE_BYTES).
    void make(const std::string& names) const
    {
        size_t from = 0;
        while (from < names.size()) {
            size_t end = names.find(' ', from);
            if (end == std::string::npos)
                end = names.size();
            std::string name = names.substr(from, end - from);
            from = end + 1;
            if (name.empty())
                continue;
            if (name.back() == '/')
                fs::create_directories(at(name));
            else
                write_file(at(name), name == "game.img" ? IMAGE_BYTES : "junk");
        }
    }

    // Runs the program; "{dir}" in arguments and environment stands for the scratch folder.
    ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& cwd = "") const
    {
        std::vector<std::string> a;
        for (const std::string& s : args)
            a.push_back(with_dir(s, dir));
        std::vector<std::string> e;
        for (const std::string& s : env)
            e.push_back(with_dir(s, dir));
        return run_program(exe, a, e, cwd.empty() ? dir : with_dir(cwd, dir));
    }
};

static bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A disc whose Launchme's relocated image has the given CRC, as a CUE sheet "Quillvane.cue" with
// its BIN "QUILLVANE.BIN" in folder; returns the Launchme.
static Launchme make_disc(const std::string& folder, uint32_t crc)
{
    LaunchmeSpec spec;
    spec.relocs = {16, 1024};
    spec.crc = crc;
    Launchme exe = launchme_build(spec);
    std::vector<DiscTreeFile> tree = {{"Launchme", exe.file},
                                      {"stream.str", pattern_bytes(4000, 2)}};
    write_bytes(folder + "/QUILLVANE.BIN", disc_sectors(opera_build(tree).blocks, SECTOR_MODE1));
    write_text(folder + "/Quillvane.cue", cue_sheet("QUILLVANE.BIN"));
    return exe;
}

static uint32_t be_word(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The words the report guest prints for a loaded game image.
static std::string image_words(const Bytes& image)
{
    char text[64];
    snprintf(text, sizeof text, "image=%08x,%08x,00000000", be_word(image, 0),
             be_word(image, image.size() - 4));
    return text;
}

// Where the game image and the disc image come from. Every run is headless, so where the disc
// dialog would appear the run ends with the hint instead; a disc that is chosen shows in the
// message of the failed open (none of these files is a disc image).
TEST_F(BootRun, DecisionTable)
{
    struct Case {
        const char* name;
        const char* files;
        const char* cfg;   // the content of quillvane.cfg, or null for none
        const char* arg1;  // null: fewer arguments
        const char* arg2;
        const char* env;   // one more variable, or null
        int code;
        const char* expect;
        const char* also;  // a second expected text, or null
    };
    static constexpr Case cases[] = {
        {"nothing known asks", "", nullptr, nullptr, nullptr, nullptr, 1, HINT, nullptr},
        {"imported disc and image", "game.img quillvane.bin", nullptr, nullptr, nullptr, nullptr,
         1, "cannot read disc image {dir}/quillvane.bin\n", nullptr},
        {"imported disc without image asks", "quillvane.bin", nullptr, nullptr, nullptr, nullptr,
         1, HINT, nullptr},
        {"cfg line ending in CR LF", "game.img disc.iso", "{dir}/disc.iso\r\n", nullptr, nullptr,
         nullptr, 1, "cannot read disc image {dir}/disc.iso\n", nullptr},
        {"imported disc before cfg", "game.img quillvane.bin disc.iso", "{dir}/disc.iso\n",
         nullptr, nullptr, nullptr, 1, "cannot read disc image {dir}/quillvane.bin\n", nullptr},
        {"cfg naming nothing asks", "game.img", "{dir}/gone.iso\nsecond line\n", nullptr, nullptr,
         nullptr, 1, HINT,
         "[boot] quillvane.cfg names no existing disc image: {dir}/gone.iso\n"},
        {"cfg naming a folder asks", "game.img sub/", "{dir}/sub", nullptr, nullptr, nullptr, 1,
         HINT, nullptr},
        {"empty cfg asks", "game.img", "\r\n", nullptr, nullptr, nullptr, 1, HINT, nullptr},
        {"cfg without image asks", "disc.iso", "{dir}/disc.iso\n", nullptr, nullptr, nullptr, 1,
         HINT, nullptr},
        {"one argument still searches", "game.img quillvane.bin", nullptr, "-", nullptr, nullptr,
         1, "cannot read disc image {dir}/quillvane.bin\n", nullptr},
        {"second argument .CUE is the disc", "game.img quillvane.bin", "{dir}/disc.iso\n", "-",
         "{dir}/sub/GAME.CUE", nullptr, 1, "cannot read disc image {dir}/sub/GAME.CUE\n",
         nullptr},
        {"second argument .iso is the disc", "game.img", nullptr, "", "{dir}/x.iso", nullptr, 1,
         "cannot read disc image {dir}/x.iso\n", nullptr},
        {"folder is only the data folder", "game.img data/", nullptr, "-", "{dir}/data", nullptr,
         0, "datadir={dir}/data thread=main ", "main returned\n"},
        {"four characters are only a folder", "game.img", nullptr, "-", ".bin", nullptr, 0,
         "datadir=.bin ", nullptr},
        {"two arguments never ask", "quillvane.bin", nullptr, "-", "{dir}/data", nullptr, 1,
         "cannot open {dir}/game.img\n", nullptr},
        {"QV_DATA overrides the folder", "game.img", nullptr, "-", "{dir}/data",
         "QV_DATA={dir}/env", 0, "datadir={dir}/env ", nullptr},
        {"QV_DISC beats the imported disc", "game.img quillvane.bin", nullptr, nullptr, nullptr,
         "QV_DISC={dir}/env.cue", 1, "cannot read disc image {dir}/env.cue\n", nullptr},
        {"QV_DISC never asks", "quillvane.bin", nullptr, nullptr, nullptr, "QV_DISC={dir}/e.iso",
         1, "cannot open {dir}/game.img\n", nullptr},
        {"first argument names the image", "game.img quillvane.bin", nullptr, "{dir}/other.img",
         nullptr, nullptr, 1, "cannot open {dir}/other.img\n", nullptr},
        {"image that is a folder", "game.img/ data/", nullptr, "-", "{dir}/data", nullptr, 1,
         "cannot open {dir}/game.img\n", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        make(k.files);
        if (k.cfg)
            write_file(at("quillvane.cfg"), with_dir(k.cfg, dir));
        std::vector<std::string> args;
        if (k.arg1)
            args.push_back(k.arg1);
        if (k.arg2)
            args.push_back(k.arg2);
        std::vector<std::string> env = {"QV_TEST_GUEST=report", "QV_HEADLESS=1"};
        if (k.env)
            env.push_back(k.env);
        ProgramRun r = run(args, env);
        std::string all = r.out + r.err;
        EXPECT_TRUE(r.exited) << all;
        EXPECT_EQ(r.code, k.code) << all;
        EXPECT_TRUE(contains(all, with_dir(k.expect, dir))) << all;
        if (k.also) {
            EXPECT_TRUE(contains(all, with_dir(k.also, dir))) << all;
        }
    }
}

// The game image fills guest memory from 0x200000 with at most its 190828 bytes.
TEST_F(BootRun, GameImageLoad)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* words;
    };
    const Case cases[] = {
        {"short image, rest zero", IMAGE_BYTES, "image=41424344,00000000,00000000"},
        {"long image cut at its size", std::string(190832, '\x11'),
         "image=11111111,11111111,00000000"},
        {"empty image", "", "image=00000000,00000000,00000000"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(at("game.img"), k.bytes);
        ProgramRun r = run({"-", "{dir}"}, {"QV_TEST_GUEST=report", "QV_HEADLESS=1"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(contains(r.out, k.words)) << r.out;
    }
}

// "--import" runs only the import, with its log in the named folder or next to the program, and
// ends with the import's result.
TEST_F(BootRun, ImportCommand)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* log;  // where the log must be, or null
        int code;
        const char* err;  // expected on the standard error stream, or null for nothing
    };
    const Case cases[] = {
        {"log in the given folder", {"--import", "{dir}/none.iso", "{dir}/out"},
         "{dir}/out/quillvane.log", 2, nullptr},
        {"log next to the program", {"--import", "{dir}/none.iso"}, "{dir}/quillvane.log", 2,
         nullptr},
        {"folder that cannot take the log", {"--import", "{dir}/none.iso", "{dir}/missing"},
         nullptr, 2, "cannot write {dir}/missing/quillvane.log: "},
        {"no image named", {"--import"}, nullptr, 1,
         "--import needs a disc image: quillvane --import <image> [folder]\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        make("out/ game.img quillvane.bin");
        ProgramRun r = run(k.args, {"QV_TEST_GUEST=report"}, "/");
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, k.code) << r.err;
        // The game never starts.
        EXPECT_EQ(r.out, "");
        if (k.err) {
            EXPECT_TRUE(contains(r.err, with_dir(k.err, dir))) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        if (k.log) {
            EXPECT_TRUE(contains(read_file(with_dir(k.log, dir)), at("none.iso"))) << k.log;
        }
    }
}

// "--import" with a disc made by the builder: the expected disc is imported into the folder, any
// other is refused with 3 and leaves no game image.
TEST_F(BootRun, ImportCommandWithADisc)
{
    struct Case {
        uint32_t crc;
        int code;
        const char* line;
    };
    static constexpr Case cases[] = {
        {QV_DISC_CRC, 0, "[import] done\n"},
        {QV_DISC_CRC ^ 0x80000000u, 3, "[import] this is not the Quillvane (Europe) disc\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        TearDown();
        SetUp();
        make("src/ out/");
        Launchme exe = make_disc(at("src"), k.crc);
        ProgramRun r = run({"--import", "{dir}/src/Quillvane.cue", "{dir}/out"},
                           {"QV_TEST_GUEST=report"});
        EXPECT_EQ(r.code, k.code) << r.err;
        EXPECT_EQ(r.out, "");
        std::string log = read_file(at("out/quillvane.log"));
        EXPECT_TRUE(contains(log, k.line)) << log;
        if (k.code == 0) {
            EXPECT_EQ(read_bytes(at("out/game.img")), exe.image);
            EXPECT_EQ(read_bytes(at("out/quillvane.bin")), read_bytes(at("src/QUILLVANE.BIN")));
        } else {
            EXPECT_FALSE(fs::exists(at("out/game.img")));
        }
        EXPECT_FALSE(fs::exists(at("game.img")));
    }
}

// Unless headless the log is "quillvane.log" next to the program, started afresh; with no display
// the hint goes there and to the terminal.
TEST_F(BootRun, LogFileNextToTheProgram)
{
    write_file(at("quillvane.log"), "an old run's log\n");
    fs::create_directories(at("elsewhere"));
    ProgramRun r = run({}, {"QV_TEST_GUEST=report"}, "{dir}/elsewhere");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, HINT);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(at("quillvane.log")), HINT);
    EXPECT_FALSE(fs::exists(at("elsewhere/quillvane.log")));
}

// Any of the four switches makes the run headless: no log file, no dialog, the hint on the
// standard error stream.
TEST_F(BootRun, HeadlessSwitches)
{
    static constexpr const char* switches[] = {"QV_HIDDEN=1", "QV_HEADLESS=1", "QV_DUMP={dir}/dumps",
                                               "QV_WAV={dir}/mix.wav"};
    for (const char* sw : switches) {
        SCOPED_TRACE(sw);
        ProgramRun r = run({}, {"QV_TEST_GUEST=report", "DISPLAY=:987", sw});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, HINT);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(at("quillvane.log")));
    }
}

// The disc dialog through a stand-in for the desktop's chooser that records its arguments, may
// answer a path on its first call, and then ends with a chosen code.
TEST_F(BootRun, DiscDialog)
{
    if (HOST_NO_STANDIN_CHOOSER)
        GTEST_SKIP() << HOST_NO_STANDIN_CHOOSER;
    static const char* const chooser =
        "#!/bin/sh\n"
        "if [ \"$1\" != --file-selection ]; then printf '%s\\n' \"$@\" >> \"$QVT_BOX\"; exit 255; fi\n"
        "printf '%s\\n' \"$@\" >> \"$QVT_ARGS\"\n"
        "n=$(cat \"$QVT_COUNT\" 2>/dev/null || echo 0)\n"
        "echo $((n + 1)) > \"$QVT_COUNT\"\n"
        "if [ \"$n\" = 0 ] && [ -n \"$QVT_PICK\" ]; then echo \"$QVT_PICK\"; exit 0; fi\n"
        "exit \"$QVT_CODE\"\n";
    static const std::string dialog_args =
        "--file-selection\n"
        "--title=Quillvane: pick your own 3DO disc image (Europe)\n"
        "--file-filter=Quillvane 3DO disc image (*.cue;*.bin;*.iso) | *.cue *.bin *.iso\n"
        "--file-filter=All files | *\n";
    struct Case {
        const char* name;
        const char* pick;  // the path the chooser answers first, or "" for none
        const char* code;  // the chooser's exit code after that
        bool display;
        bool on_path;      // the chooser can be found
        int calls;         // how often the chooser runs
        const char* log;   // expected in the log ("" for an empty log)
        const char* out;   // expected on the terminal
    };
    static constexpr Case cases[] = {
        {"pick, refused, cancel", "{dir}/mine.iso", "1", true, true, 2,
         "That file could not be read as a 3DO disc image.\n", ""},
        {"cancel", "", "1", true, true, 1, "", ""},
        {"chooser fails", "", "3", true, true, 1, HINT, HINT},
        {"no chooser", "", "1", true, false, 0, HINT, HINT},
        {"no display", "", "1", false, true, 0, HINT, HINT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        make("mine.iso");
        write_file(at("bin/zenity"), chooser);
        fs::permissions(at("bin/zenity"), fs::perms::owner_all);
        // Without the chooser the search path holds nothing at all, so no installed one is found.
        std::string path = k.on_path ? at("bin") + ":/usr/bin:/bin" : at("nobin");
        std::vector<std::string> env = {
            "QV_TEST_GUEST=report", "PATH=" + path, "QVT_ARGS={dir}/args",
            "QVT_COUNT={dir}/count", "QVT_BOX={dir}/box", std::string("QVT_PICK=") + k.pick,
            std::string("QVT_CODE=") + k.code};
        if (k.display)
            env.push_back("DISPLAY=:987");
        ProgramRun r = run({}, env);
        std::string log = read_file(at("quillvane.log"));
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 1) << log;
        std::string expected_args;
        for (int i = 0; i < k.calls; i++)
            expected_args += dialog_args;
        EXPECT_EQ(read_file(at("args")), expected_args);
        if (*k.log) {
            EXPECT_TRUE(contains(log, k.log)) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        EXPECT_EQ(r.out, k.out);
        if (*k.pick) {
            EXPECT_TRUE(contains(log, "[import] " + at("mine.iso") + " -> " + dir + "\n")) << log;
        }
    }
}

// The first start: the chooser's disc is imported next to the program and the game starts on it;
// the next start goes straight in without a dialog.
TEST_F(BootRun, FirstStartImportsThePickedDisc)
{
    if (HOST_NO_STANDIN_CHOOSER)
        GTEST_SKIP() << HOST_NO_STANDIN_CHOOSER;
    static const char* const chooser = "#!/bin/sh\n"
                                       "echo run >> \"$QVT_CALLS\"\n"
                                       "echo \"$QVT_PICK\"\n";
    make("src/ bin/");
    Launchme exe = make_disc(at("src"), QV_DISC_CRC);
    write_file(at("bin/zenity"), chooser);
    fs::permissions(at("bin/zenity"), fs::perms::owner_all);
    std::vector<std::string> env = {"QV_TEST_GUEST=report", "PATH={dir}/bin:/usr/bin:/bin",
                                    "DISPLAY=:987", "SDL_VIDEODRIVER=dummy",
                                    "QVT_CALLS={dir}/calls", "QVT_PICK={dir}/src/Quillvane.cue"};
    for (int start = 1; start <= 2; start++) {
        SCOPED_TRACE(start);
        ProgramRun r = run({}, env);
        std::string log = read_file(at("quillvane.log"));
        EXPECT_EQ(r.code, 0) << log;
        EXPECT_TRUE(contains(r.out, "thread=main " + image_words(exe.image))) << r.out << log;
        EXPECT_EQ(read_file(at("calls")), "run\n");
        EXPECT_TRUE(contains(log, "main returned\n")) << log;
    }
    EXPECT_EQ(read_bytes(at("game.img")), exe.image);
    EXPECT_EQ(read_bytes(at("quillvane.bin")), read_bytes(at("src/QUILLVANE.BIN")));
}

// Paths keep every character; one longer than the host accepts is named in a message.
TEST_F(BootRun, LongPaths)
{
    // As deep as the host takes, with room for the file names below it (the program's too).
    size_t segment = std::min<size_t>(200, (os_path_max() - dir.size() - 40) / 4 - 1);
    std::string deep = dir;
    for (char c : std::string("abcd"))
        deep += with_dir("/", "") + std::string(segment, c);
    ASSERT_GT(deep.size(), std::min<size_t>(800, os_path_max() / 2));

    std::string deep_exe = copy_program(QV_TESTGUEST_EXE, deep);
    write_file(with_dir("{dir}/game.img", deep), IMAGE_BYTES);
    write_file(with_dir("{dir}/quillvane.bin", deep), "junk");
    ProgramRun r = run_program(deep_exe, {}, {"QV_TEST_GUEST=report", "QV_HEADLESS=1"}, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, with_dir("cannot read disc image {dir}/quillvane.bin\n", deep)))
        << r.err;

    make("game.img");
    write_file(with_dir("{dir}/disc.iso", deep), "junk");
    write_file(at("quillvane.cfg"), with_dir("{dir}/disc.iso\n", deep));
    r = run({}, {"QV_TEST_GUEST=report", "QV_HEADLESS=1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, with_dir("cannot read disc image {dir}/disc.iso\n", deep)))
        << r.err;

    std::string huge = at(std::string(5000, 'x'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool cfg;
        const char* expect;
    };
    const Case cases[] = {
        {"disc from the environment", {}, {"QV_DISC=" + huge}, false, "disc image path too long ("},
        {"game image from the command line", {huge, "{dir}"}, {}, false,
         "game image path too long ("},
        {"disc from quillvane.cfg", {}, {}, true, "quillvane.cfg: disc image path too long ("},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove(at("quillvane.cfg"));
        if (k.cfg)
            write_file(at("quillvane.cfg"), huge + "\n");
        std::vector<std::string> env = k.env;
        env.push_back("QV_TEST_GUEST=report");
        env.push_back("QV_HEADLESS=1");
        r = run(k.args, env);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(contains(r.err, k.expect)) << r.err.substr(0, 200);
        EXPECT_TRUE(contains(r.err, std::to_string(huge.size()) + " characters, at most " +
                                        std::to_string(os_path_max()) + "): " + huge + "\n"))
            << r.err.substr(0, 200);
    }
}

// A crash in guest code writes the exception, the host address and the current guest thread.
// AddressSanitizer is told to leave the crash signals to the program.
TEST_F(BootRun, CrashLines)
{
    struct Case {
        const char* guest;
        const HostCrash* crash;
        const char* access;  // the access line, or null when there is none
        const char* thread;
    };
    static const Case cases[] = {
        {"segv", &HOST_CRASH_SEGV, "[CRASH] access type 1 addr 0x10\n", "main"},
        {"ill", &HOST_CRASH_ILL, nullptr, "main"},
        {"thread_segv", &HOST_CRASH_SEGV, "[CRASH] access type 1 addr 0x10\n", "gunner"},
    };
    const std::string asan =
        "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0";
    make("game.img");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.guest);
        ProgramRun r = run({"-", "{dir}"}, {std::string("QV_TEST_GUEST=") + k.guest,
                                             "QV_HEADLESS=1", asan});
        EXPECT_TRUE(r.crashed);
        EXPECT_EQ(r.crash_code, k.crash->code);
        std::string head = std::string("\n[CRASH] exception ") + k.crash->text + " at host addr 0x";
        ASSERT_TRUE(contains(r.err, head)) << r.err;
        std::string rest = r.err.substr(r.err.find(head) + head.size());
        EXPECT_TRUE(contains(rest, std::string(", guest thread '") + k.thread + "'\n")) << r.err;
        if (k.access) {
            EXPECT_TRUE(contains(rest, k.access)) << r.err;
        } else {
            EXPECT_FALSE(contains(r.err, "access type")) << r.err;
        }
        EXPECT_FALSE(contains(r.err, "Quillvane crashed.")) << r.err;
    }

    // Without headless the lines go to the log, and so does the crash box's text when no box can
    // be shown. SDL's offscreen driver gives the window thread a window without a display.
    if (!HOST_WINDOW_WITHOUT_DISPLAY)
        GTEST_SKIP() << HOST_NO_WINDOW_WITHOUT_DISPLAY;
    ProgramRun r = run({"-", "{dir}"}, {"QV_TEST_GUEST=segv", HOST_WINDOW_WITHOUT_DISPLAY, asan});
    EXPECT_TRUE(r.crashed);
    std::string log = read_file(at("quillvane.log"));
    EXPECT_TRUE(contains(log, std::string("[CRASH] exception ") + HOST_CRASH_SEGV.text +
                                  " at host addr 0x"))
        << log;
    EXPECT_TRUE(contains(log, "[CRASH] access type 1 addr 0x10\nQuillvane crashed. Details were "
                              "written to quillvane.log next to the exe.\n"))
        << log;
}

// The crash lines' format, for records as each host reports them.
TEST(CrashFilter, Lines)
{
    struct Case {
        OsCrash crash;
        const char* text;
    };
    static const Case cases[] = {
        {{11, reinterpret_cast<const void*>(0x1234), 2, {1, 0xdead}},
         "\n[CRASH] exception 0000000b at host addr 0x1234, guest thread '(none)'\n"
         "[CRASH] access type 1 addr 0xdead\n"},
        {{0xc0000005, reinterpret_cast<const void*>(0x7ff6a0b1c2d3), 2, {0, 0}},
         "\n[CRASH] exception c0000005 at host addr 0x7ff6a0b1c2d3, guest thread '(none)'\n"
         "[CRASH] access type 0 addr (nil)\n"},
        {{4, nullptr, 0, {0, 0}},
         "\n[CRASH] exception 00000004 at host addr (nil), guest thread '(none)'\n"},
    };
    env_set("QV_HEADLESS", "1");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(capture_stderr([&] { crash_filter(&k.crash); }), k.text);
    }
}

// Guest-memory snapshots are named by the integer part of their time and hold the first 16 MB.
TEST_F(BootRun, MemorySnapshots)
{
    make("game.img snaps/");
    // The start on the file system's own clock: the time of a file written just before.
    write_file(at("start.mark"), "");
    int64_t before_start_us = host_file_time_us(at("start.mark"));
    ProgramRun r = run({"-", "{dir}"},
                       {"QV_TEST_GUEST=linger", "QV_HEADLESS=1", "QV_MEMSNAP=0.2,1.5",
                        "QV_MEMSNAP_DIR={dir}/snaps", "QV_TEST_LINGER_UNTIL={dir}/snaps/mem001.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* name : {"snaps/mem000.bin", "snaps/mem001.bin"}) {
        SCOPED_TRACE(name);
        std::string snap = read_file(at(name));
        ASSERT_EQ(snap.size(), 0x1000000u);
        EXPECT_EQ(snap.substr(0x200000, 8), IMAGE_BYTES);
        EXPECT_EQ(snap.substr(0x300000, 4), "QWSN");
    }
    // Each snapshot is written no sooner than its time after the start; a file's time may lag the
    // clock by a tick of the file system's coarser clock.
    struct Due {
        const char* name;
        long ms;
    };
    static constexpr Due dues[] = {{"snaps/mem000.bin", 200}, {"snaps/mem001.bin", 1500}};
    for (const Due& d : dues) {
        int64_t written_us = host_file_time_us(at(d.name)) - before_start_us;
        EXPECT_GE(written_us / 1000, d.ms - 50) << d.name;
    }
    EXPECT_FALSE(fs::exists(at("snaps/mem002.bin")));
}

TEST_F(BootRun, MemorySnapshotsWithoutFolderGoNextToTheProgram)
{
    make("game.img elsewhere/");
    ProgramRun r = run({"-", "{dir}"},
                       {"QV_TEST_GUEST=linger", "QV_HEADLESS=1", "QV_MEMSNAP=0.1",
                        "QV_TEST_LINGER_UNTIL={dir}/mem000.bin"},
                       "{dir}/elsewhere");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fs::file_size(at("mem000.bin")), 0x1000000u);
    EXPECT_FALSE(fs::exists(at("elsewhere/mem000.bin")));
}

// A time that is no number and a snapshot that cannot be created (a folder stands in its place)
// are reported and skipped: the snapshot after them is still written, and the guest stays until
// it is there.
TEST_F(BootRun, MemorySnapshotProblemsAreReportedAndSkipped)
{
    make("game.img snaps/mem000.bin/");
    ProgramRun r = run({"-", "{dir}"},
                       {"QV_TEST_GUEST=linger", "QV_HEADLESS=1", "QV_MEMSNAP=soon,0.1,-1,1",
                        "QV_MEMSNAP_DIR={dir}/snaps", "QV_TEST_LINGER_UNTIL={dir}/snaps/mem001.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "[memsnap] not a time in seconds: 'soon'\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "[memsnap] cannot create " + at("snaps/mem000.bin") + "\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "[memsnap] not a time in seconds: '-1'\n")) << r.err;
    EXPECT_EQ(fs::file_size(at("snaps/mem001.bin")), 0x1000000u);
}

// QV_DUMPTHREADS writes the thread table once, after the given seconds. A time of weeks is
// honoured, not cut down to a moment by arithmetic that overflows. The run that is not headless
// sends the table to the log, where the guest waits for it; it then stays 1.5 s more, in which a
// second table would show.
TEST_F(BootRun, ThreadDump)
{
    make("game.img");
    ProgramRun r = run({"-", "{dir}"}, {"QV_TEST_GUEST=linger", "QV_HEADLESS=1",
                                        "QV_DUMPTHREADS=2147484", "QV_TEST_LINGER_MS=1000"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "[thr] ")) << r.err;
    EXPECT_FALSE(contains(r.err, "runtime error")) << r.err;

    if (!HOST_WINDOW_WITHOUT_DISPLAY)
        GTEST_SKIP() << HOST_NO_WINDOW_WITHOUT_DISPLAY;
    r = run({"-", "{dir}"},
            {"QV_TEST_GUEST=linger", HOST_WINDOW_WITHOUT_DISPLAY, "QV_DUMPTHREADS=1",
             "QV_TEST_LINGER_UNTIL={dir}/quillvane.log", "QV_TEST_LINGER_TEXT=[thr] main ",
             "QV_TEST_LINGER_MS=1500"});
    std::string log = read_file(at("quillvane.log"));
    EXPECT_EQ(r.code, 0) << log;
    EXPECT_TRUE(contains(log, "[thr] main ")) << log;
    EXPECT_EQ(log.find("[thr] main "), log.rfind("[thr] main ")) << log;
    EXPECT_TRUE(contains(log, "main returned\n")) << log;
}
