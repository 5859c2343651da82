// The disc import: the CUE sheet's FILE line, the Launchme checks, the self-relocation list, the
// identity CRC, and writing "game.img" and "quillvane.bin" safely.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "devices/hle_dev.h"
#include "runtime/hle.h"
#include "tests/support/disc_builder.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"

namespace fs = std::filesystem;

// Each test builds a small Launchme with launchme_build, places it in a disc image, runs
// disc_import on it and looks at the return code, the captured stderr log and the output folder.
// The builder gives both sides of the comparison: exe.file is what goes on the disc, exe.image is
// what game.img must hold after relocation. The codes expected here are 0 for success, 2 for an
// image that cannot be read, 3 for a readable disc that is refused and 4 for output that cannot be
// written. Tests of bad input start from an accepted disc and change one thing, so the result
// points at one check.
constexpr uint32_t IDENTITY = QV_DISC_CRC;

// Pads to eight lower-case digits as the log does, so 0x1f gives "0000001f".
static std::string hex8(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// A disc holding the given Launchme (or none) and a stream file, written as path.
static void write_disc(const std::string& path, const Bytes* launchme, SectorKind kind = SECTOR_MODE1)
{
    std::vector<DiscTreeFile> tree = {{"stream.str", pattern_bytes(7000, 5)}};
    // The stream file is on the disc in either case, so leaving out Launchme still gives a
    // readable disc: the import must answer 3, not 2.
    if (launchme)
        tree.insert(tree.begin(), {"Launchme", *launchme});
    write_bytes(path, disc_sectors(opera_build(tree).blocks, kind));
}

// The baseline that passes every check; fields not set here keep the builder's defaults.
static LaunchmeSpec accepted_spec()
{
    LaunchmeSpec spec;
    spec.relocs = {8, 12, 1000, 50000};
    spec.crc = IDENTITY;
    return spec;
}

static int run_import(const std::string& image, const std::string& folder, std::string* log)
{
    // No import is expected to return -1, so a call that never set the result cannot pass for one
    // that did. The lambda hands the code out by reference because capture_stderr returns the
    // text.
    int result = -1;
    *log = capture_stderr([&] { result = disc_import(image.c_str(), folder.c_str()); });
    return result;
}

// Looks only at the folder's direct entries. The folder must exist, or the iterator throws.
static bool has_part_files(const std::string& folder)
{
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".part")
            return true;
    }
    return false;
}

TEST(Import, AcceptsTheExpectedDisc)
{
    struct Case {
        SectorKind kind;
        const char* name;
    };
    // Two sector layouts share the name disc.bin, so the import cannot tell them apart by name and
    // has to find the layout in the data.
    static constexpr Case cases[] = {{SECTOR_MODE1, "disc.bin"}, {SECTOR_ISO, "disc.iso"}, {SECTOR_MODE2, "disc.bin"}};
    Launchme exe = launchme_build(accepted_spec());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string src = temp_folder("src");
        std::string out = temp_folder("out");
        std::string image = src + "/" + k.name;
        write_disc(image, &exe.file, k.kind);
        std::string log;
        ASSERT_EQ(run_import(image, out, &log), 0) << log;
        // The whole log is compared, so an extra or reordered line fails. The byte count is that
        // of the Launchme file, which is longer than the image taken from it.
        EXPECT_EQ(log, "[import] " + image + " -> " + out + "\n[import] Launchme " +
                           std::to_string(exe.file.size()) + " bytes, image crc " + hex8(IDENTITY) +
                           "\n[import] done\n");
        EXPECT_EQ(read_bytes(out + "/game.img"), exe.image);
        // The copy must equal the source byte for byte, sector framing included; it is not
        // converted to another layout.
        EXPECT_EQ(read_bytes(out + "/quillvane.bin"), read_bytes(image));
        EXPECT_FALSE(has_part_files(out));
    }
}

TEST(Import, LeavesNoDiscOpen)
{
    // The reset comes before the import: done afterwards, it could hide a disc that the import
    // left open.
    guest_reset();
    hle_dev_init();
    g_datadir = temp_folder("data");
    Launchme exe = launchme_build(accepted_spec());
    std::string src = temp_folder("src");
    write_disc(src + "/disc.bin", &exe.file);
    std::string log;
    ASSERT_EQ(run_import(src + "/disc.bin", temp_folder("out"), &log), 0) << log;
    // With a disc open the file call would find Launchme in its table; without one it looks in
    // the (empty) data folder.
    GuestContext c = guest_context();
    // r0 carries the address of the name in and the result out. It holds 0x9000 before the call,
    // so the -1 below must come from the call itself.
    gput_str(0x9000, "$boot/Launchme");
    c.r[0] = 0x9000;
    rt_swi(&c, 0x30000);
    EXPECT_EQ(int(c.r[0]), -1);
}

TEST(Import, RefusedDiscs)
{
    enum Change { NOT_A_DISC, MISSING, NO_LAUNCHME, SIZES, SIZES_WRAP, TINY, SHORT, WRONG_CRC, NO_INSTRUCTION };
    struct Case {
        const char* what;
        Change change;
        int result;
        const char* last_line;
        // Several refusals end with the same line, so this flag tells them apart: size checks
        // refuse before the CRC is logged, a wrong CRC or a missing list instruction only after
        // it.
        bool crc_line;
    };
    static constexpr Case cases[] = {
        {"random bytes", NOT_A_DISC, 2, "[import] not a readable 3DO disc image\n", false},
        {"no such file", MISSING, 2, "[import] not a readable 3DO disc image\n", false},
        {"no Launchme", NO_LAUNCHME, 3, "[import] no Launchme on this disc\n", false},
        {"sizes one short", SIZES, 3, "[import] this is not the Quillvane (Europe) disc\n", false},
        {"sizes wrap 32 bits", SIZES_WRAP, 3, "[import] this is not the Quillvane (Europe) disc\n", false},
        {"Launchme of 100 bytes", TINY, 3, "[import] this is not the Quillvane (Europe) disc\n", false},
        {"Launchme shorter than its sizes", SHORT, 3, "[import] this is not the Quillvane (Europe) disc\n", false},
        {"other CRC", WRONG_CRC, 3, "[import] this is not the Quillvane (Europe) disc\n", true},
        {"no list instruction", NO_INSTRUCTION, 3, "[import] this is not the Quillvane (Europe) disc\n", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LaunchmeSpec spec = accepted_spec();
        if (k.change == SIZES)
            spec.rw_size -= 1;
        // The sizes add up to 0xffffffff + GAME_IMAGE_BYTES + 1, which is exactly GAME_IMAGE_BYTES
        // once cut to 32 bits. Only a wider sum notices that they are wrong.
        if (k.change == SIZES_WRAP) {
            spec.ro_size = 0xffffffffu;
            spec.rw_size = GAME_IMAGE_BYTES + 1;
        }
        if (k.change == WRONG_CRC)
            spec.crc = IDENTITY + 1;
        Launchme exe = launchme_build(spec);
        // The cuts are made after the build, so the bytes that remain, with the sizes they state,
        // are those of an accepted Launchme.
        if (k.change == TINY)
            exe.file.resize(100);
        if (k.change == SHORT)
            exe.file.resize(GAME_IMAGE_BYTES - 4);
        // The instruction follows the image and code_words words of code. Words are big-endian, so
        // byte 2 holds bits 15 to 8 and its high nibble is the ARM destination register: 2 ^ 1 =
        // 3. The byte lies past the image, so the image's CRC is unchanged.
        if (k.change == NO_INSTRUCTION)
            exe.file[GAME_IMAGE_BYTES + 4 * spec.code_words + 2] ^= 0x10;  // add r2 becomes add r3
        std::string src = temp_folder("src");
        std::string out = temp_folder("out");
        std::string image = src + "/disc.iso";
        // MISSING writes nothing, which leaves the path naming no file.
        if (k.change == NOT_A_DISC)
            write_bytes(image, pattern_bytes(300000, 3));
        else if (k.change != MISSING)
            write_disc(image, k.change == NO_LAUNCHME ? nullptr : &exe.file, SECTOR_ISO);
        std::string log;
        EXPECT_EQ(run_import(image, out, &log), k.result);
        // Must stop the test here: with a shorter log the subtraction below would wrap and substr
        // would throw.
        ASSERT_GE(log.size(), strlen(k.last_line));
        EXPECT_EQ(log.substr(log.size() - strlen(k.last_line)), k.last_line) << log;
        EXPECT_EQ(log.find("image crc ") != std::string::npos, k.crc_line) << log;
        EXPECT_FALSE(fs::exists(out + "/game.img"));
        EXPECT_FALSE(fs::exists(out + "/quillvane.bin"));
    }
}

TEST(Import, RelocatesEachListedWordOnce)
{
    LaunchmeSpec spec;
    spec.relocs = {
        1000, 2000, 1000,            // the second 1000 is a repeat
        GAME_IMAGE_BYTES - 4,        // the last whole word
        GAME_IMAGE_BYTES - 3,        // would run past the image
        0xfffffffcu,                 // wraps to 0 in 32-bit arithmetic
        3001,                        // not word-aligned: the bytes at that offset
    };
    spec.list_gap = 0x400;  // an immediate with a rotation
    // Moves the list instruction to GAME_IMAGE_BYTES + 40, by the same sum as in the refusal test.
    spec.code_words = 10;
    spec.spare = 4000;
    spec.crc = IDENTITY;
    Launchme exe = launchme_build(spec);
    std::string src = temp_folder("src");
    std::string out = temp_folder("out");
    write_disc(src + "/disc.bin", &exe.file);
    std::string log;
    ASSERT_EQ(run_import(src + "/disc.bin", out, &log), 0) << log;
    Bytes game = read_bytes(out + "/game.img");
    ASSERT_EQ(game.size(), GAME_IMAGE_BYTES);
    // Puts the word together byte by byte, so it can also read at the odd offset 3001.
    auto word = [](const Bytes& b, size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    struct Case {
        size_t at;
        uint32_t added;
    };
    // Offset 1000 is listed twice but must gain 0x200000, not 0x400000. The rows with 0 are the
    // first word and neighbours of listed words, which must stay as they were.
    static constexpr Case cases[] = {
        {1000, 0x200000}, {2000, 0x200000}, {GAME_IMAGE_BYTES - 4, 0x200000}, {3001, 0x200000},
        {0, 0},           {996, 0},         {1004, 0},                        {2996, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.at);
        // Unsigned subtraction wraps, so the difference is right even if the relocated word
        // overflowed 32 bits.
        EXPECT_EQ(word(game, k.at) - word(exe.file, k.at), k.added);
    }
    EXPECT_EQ(game, exe.image);
}

// Running out of file is a valid end of the list: the entries read so far are applied and the
// import succeeds.
TEST(Import, ListWithoutEndMarkStopsAtTheEndOfTheFile)
{
    LaunchmeSpec spec = accepted_spec();
    spec.end_mark = false;
    Launchme exe = launchme_build(spec);
    exe.file.resize(exe.file.size() + 2);  // a partial word after the list is not an entry
    std::string src = temp_folder("src");
    std::string out = temp_folder("out");
    write_disc(src + "/disc.bin", &exe.file);
    std::string log;
    ASSERT_EQ(run_import(src + "/disc.bin", out, &log), 0) << log;
    EXPECT_EQ(read_bytes(out + "/game.img"), exe.image);
}

TEST(Import, CueSheetNamesTheImage)
{
    Launchme exe = launchme_build(accepted_spec());
    struct Case {
        const char* what;
        const char* bin;        // the image file beside the sheet
        const char* file_line;  // the name in the sheet's FILE line, or null for no FILE line
        // The full path is known only at run time, so this flag has the sheet built from src and
        // file_line is not used.
        bool absolute;
    };
    static constexpr Case cases[] = {
        {"same folder", "track.bin", "track.bin", false},
        {"absolute name", "track.bin", nullptr, true},
        {"other case in the sheet", "TRACK.BIN", "track.bin", false},
        {"no FILE line: the BIN of the sheet's name", "game.bin", nullptr, false},
        {"no FILE line, upper case", "GAME.BIN", nullptr, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string src = temp_folder("src");
        std::string out = temp_folder("out");
        write_disc(src + "/" + k.bin, &exe.file);
        // The sheet's name is upper case in every row, so with "game.bin" the fallback to the
        // sheet's own name must ignore case as well.
        std::string sheet = src + "/GAME.CUE";
        if (k.absolute)
            write_text(sheet, cue_sheet(src + "/" + k.bin));
        else if (k.file_line)
            write_text(sheet, "REM made by a test\r\n" + cue_sheet(k.file_line));
        else
            write_text(sheet, "TRACK 01 MODE1/2352\r\n");
        std::string log;
        ASSERT_EQ(run_import(sheet, out, &log), 0) << log;
        // The image is copied, never the sheet.
        EXPECT_EQ(read_bytes(out + "/quillvane.bin"), read_bytes(src + "/" + k.bin));
        EXPECT_EQ(read_bytes(out + "/game.img"), exe.image);
    }
}

TEST(Import, TheImportedImageItselfIsNotCopied)
{
    Launchme exe = launchme_build(accepted_spec());
    std::string out = temp_folder("out");
    std::string image = out + "/quillvane.bin";
    write_disc(image, &exe.file);
    // Taken before any run, since source and destination are one file and comparing it with itself
    // afterwards would prove nothing.
    Bytes before = read_bytes(image);
    struct Case {
        std::string path;
    };
    // Three spellings of one file, such as x/quillvane.bin and x/../x/quillvane.bin. Comparing the
    // path text would miss the last two.
    const Case cases[] = {{image}, {out + "/./quillvane.bin"}, {out + "/../" + fs::path(out).filename().string() + "/quillvane.bin"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        std::string log;
        ASSERT_EQ(run_import(k.path, out, &log), 0) << log;
        // The missing "done" line is what shows that the copy was skipped; the return code is 0
        // either way.
        EXPECT_EQ(log.find("[import] done"), std::string::npos) << log;
        EXPECT_EQ(read_bytes(image), before);
        EXPECT_EQ(read_bytes(out + "/game.img"), exe.image);
    }
}

TEST(Import, ReplacesEarlierFiles)
{
    Launchme exe = launchme_build(accepted_spec());
    std::string src = temp_folder("src");
    std::string out = temp_folder("out");
    write_disc(src + "/disc.bin", &exe.file);
    write_text(out + "/game.img", "old");
    write_text(out + "/quillvane.bin", "old");
    std::string log;
    ASSERT_EQ(run_import(src + "/disc.bin", out, &log), 0) << log;
    EXPECT_EQ(read_bytes(out + "/game.img"), exe.image);
    EXPECT_EQ(read_bytes(out + "/quillvane.bin"), read_bytes(src + "/disc.bin"));
}

TEST(Import, AFolderThatCannotBeWrittenGives4)
{
    Launchme exe = launchme_build(accepted_spec());
    std::string src = temp_folder("src");
    write_disc(src + "/disc.bin", &exe.file);
    std::string log;
    // The same disc imports with 0 elsewhere, so the 4 comes from the folder alone.
    EXPECT_EQ(run_import(src + "/disc.bin", host_unwritable_folder(temp_folder("ro")), &log), 4);
    EXPECT_NE(log.find("[import] cannot write game.img\n"), std::string::npos) << log;
}

TEST(Import, AFailedCopyKeepsTheEarlierFiles)
{
    Launchme exe = launchme_build(accepted_spec());
    std::string src = temp_folder("src");
    std::string out = temp_folder("out");
    write_disc(src + "/disc.bin", &exe.file);
    // This text must survive, so game.img may not be replaced until the disc copy has succeeded.
    write_text(out + "/game.img", "earlier");
    // A folder in the copy's place cannot be replaced by the copied image.
    fs::create_directories(out + "/quillvane.bin/inside");
    std::string log;
    EXPECT_EQ(run_import(src + "/disc.bin", out, &log), 4);
    // Matched only up to the error number, whose value depends on the host.
    EXPECT_NE(log.find("[import] cannot copy the disc image (error "), std::string::npos) << log;
    EXPECT_EQ(read_bytes(out + "/game.img"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_TRUE(fs::is_directory(out + "/quillvane.bin/inside"));
    EXPECT_FALSE(has_part_files(out));
}
