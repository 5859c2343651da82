// The disc reader: sector formats, the Opera directory walk with its limits, lookups, file
// reads, the file calls on disc and host files, and corrupt images.
#include <gtest/gtest.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "devices/hle_dev.h"
#include "runtime/hle.h"
#include "tests/support/disc_builder.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"

namespace fs = std::filesystem;

// Each test lays out an Opera file system in memory with opera_build, writes it to a temporary
// file in one of the sector layouts, and opens that file with disc_open. Results are then checked
// through disc_find, disc_count and disc_read, or through the guest's own open and close calls and
// the item table behind them. The reader keeps one open disc that the tests share, so a test that
// needs the runtime calls start_runtime first, which closes that disc, and opens its own image
// afterwards. Damaged images are made by patching or cutting the built blocks before they are
// written.
static std::vector<DiscTreeFile> sample_tree()
{
    return {
        {"Launchme", pattern_bytes(5000, 1)},
        {"data/stream.str", pattern_bytes(10000, 2)},
        {"data/sub/x.cel", pattern_bytes(100, 3)},
        {"empty", {}},
    };
}

// prefix and a number ("f12"); written out so that no string concatenation trips the
// compiler's overlap warning.
static std::string numbered(const char* prefix, int i)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%s%d", prefix, i);
    return buf;
}

// The sector layout comes from kind alone; name only sets the file name and extension, so a test
// can pair them as it likes.
static std::string put_image(const OperaImage& img, SectorKind kind, const std::string& name = "disc.bin")
{
    std::string path = temp_folder("disc") + "/" + name;
    write_bytes(path, disc_sectors(img.blocks, kind));
    return path;
}

// f must not be null, as its size is read at once. A short read fails the test but still returns a
// buffer of the full size.
static Bytes file_bytes(const DiscFile* f)
{
    Bytes out(f->size);
    EXPECT_EQ(disc_read(f, 0, out.data(), f->size), f->size);
    return out;
}

// The guest's OpenDiskFile and CloseDiskFile, by SWI as the game calls them.
static int guest_open(const char* path)
{
    // The path goes to a fixed guest address that each call overwrites, and r0 carries that
    // address in and the answer out. The cast to int turns the failure answer 0xffffffff into -1.
    GuestContext c = guest_context();
    gput_str(0x9000, path);
    c.r[0] = 0x9000;
    rt_swi(&c, 0x30000);
    return int(c.r[0]);
}

static uint32_t guest_close(int item)
{
    GuestContext c = guest_context();
    c.r[0] = uint32_t(item);
    rt_swi(&c, 0x30001);
    return c.r[0];
}

static void start_runtime()
{
    // The disc of an earlier test is closed here, so disc_open must come after this call. The host
    // file test opens none and so reaches the data folder instead.
    disc_close();
    guest_reset();
    hle_dev_init();
}

TEST(DiscFormats, EachSectorFormatOpens)
{
    struct Case {
        SectorKind kind;
        const char* name;
    };
    static constexpr Case cases[] = {
        {SECTOR_MODE1, "game.bin"},
        {SECTOR_ISO, "game.iso"},
        {SECTOR_MODE2, "game.bin"},
    };
    std::vector<DiscTreeFile> tree = sample_tree();
    OperaImage img = opera_build(tree);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        ASSERT_EQ(disc_open(put_image(img, k.kind, k.name).c_str()), 1);
        // Four files, the empty one included; the folders data and data/sub are not counted.
        EXPECT_EQ(disc_count(), 4);
        const DiscFile* f = disc_find("data/stream.str");
        ASSERT_NE(f, nullptr);
        // 10000 bytes span five blocks of 2048, so a reader that failed to skip the bytes between
        // the sectors' data would differ from the second block on.
        EXPECT_EQ(file_bytes(f), tree[1].data);
        disc_close();
    }
}

TEST(DiscFormats, RawFirstRowWinsWhenPlainBlocksAlsoMatch)
{
    OperaImage img = opera_build(sample_tree());
    Bytes raw = disc_sectors(img.blocks, SECTOR_MODE1);
    // The first bytes of the file also form a label when read as plain 2048-byte blocks.
    const uint8_t label[] = {1, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
    // A raw sector starts with 12 sync bytes, and only the first six are replaced. The real label
    // further in stays intact, so both readings match, but only the raw one leads to the real
    // directory.
    std::copy(std::begin(label), std::end(label), raw.begin());
    std::string path = temp_folder("disc") + "/both.bin";
    write_bytes(path, raw);
    ASSERT_EQ(disc_open(path.c_str()), 1);
    EXPECT_NE(disc_find("data/sub/x.cel"), nullptr);
    EXPECT_EQ(disc_count(), 4);
}

TEST(DiscFormats, RefusedImages)
{
    OperaImage img = opera_build(sample_tree());
    std::string dir = temp_folder("disc");
    Bytes iso = img.blocks;
    // The label starts with a 1 followed by five bytes of 0x5a; this breaks the run at its third
    // byte.
    iso[3] = 0x5b;  // one label byte wrong
    write_bytes(dir + "/badlabel.iso", iso);
    // 1000 bytes are less than one 2048-byte block, so the image ends inside its label block.
    write_bytes(dir + "/short.iso", Bytes(img.blocks.begin(), img.blocks.begin() + 1000));
    write_bytes(dir + "/empty.iso", {});
    struct Case {
        const char* name;
    };
    // The last name is never written, which covers a host file that cannot be opened.
    static constexpr Case cases[] = {{"badlabel.iso"}, {"short.iso"}, {"empty.iso"}, {"missing.iso"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(disc_open((dir + "/" + k.name).c_str()), 0);
        // After a refused open no file may be found, neither from the refused image nor from a
        // disc opened earlier.
        EXPECT_EQ(disc_find("Launchme"), nullptr);
    }
}

TEST(DiscFormats, CueSheetPathOpensTheBinBesideIt)
{
    OperaImage img = opera_build(sample_tree());
    Bytes raw = disc_sectors(img.blocks, SECTOR_MODE1);
    struct Case {
        const char* bin;  // the image file beside the sheet
        const char* cue;  // the path opened
    };
    // Only the bin is written, never the sheet, so the image has to be found from the sheet's path
    // alone. In the last row the stem differs in case as well as the extension.
    static constexpr Case cases[] = {
        {"GAME.bin", "GAME.CUE"},
        {"game.bin", "game.cue"},
        {"GAME.BIN", "GAME.CUE"},  // a case-sensitive file system still finds it
        {"Game.Bin", "game.cue"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cue);
        std::string dir = temp_folder("cue");
        write_bytes(dir + "/" + k.bin, raw);
        EXPECT_EQ(disc_open((dir + "/" + k.cue).c_str()), 1);
        EXPECT_NE(disc_find("Launchme"), nullptr);
    }
}

TEST(DiscWalk, LookupIgnoresCase)
{
    ASSERT_EQ(disc_open(put_image(opera_build(sample_tree()), SECTOR_ISO).c_str()), 1);
    struct Case {
        const char* asked;
        const char* found;
    };
    // A match ignores case but needs the whole path: folders are not files, with or without the
    // slash, and a shortened name finds nothing. A leading slash is not dropped here; that
    // reduction belongs to the guest's open call.
    static constexpr Case cases[] = {
        {"launchme", "Launchme"},         {"LAUNCHME", "Launchme"},
        {"DATA/Stream.STR", "data/stream.str"}, {"data/sub/X.CEL", "data/sub/x.cel"},
        {"data", nullptr},                {"data/", nullptr},
        {"/Launchme", nullptr},           {"Launchm", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.asked);
        const DiscFile* f = disc_find(k.asked);
        if (!k.found) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->path, k.found);
    }
}

TEST(DiscWalk, TheTableHolds512Files)
{
    std::vector<DiscTreeFile> tree;
    // The names run from f0 to f512, so exactly one file is too many and the last is the one left
    // out.
    for (int i = 0; i < 513; i++)
        tree.push_back({numbered("f", i), pattern_bytes(10, uint32_t(i))});
    ASSERT_EQ(disc_open(put_image(opera_build(tree), SECTOR_ISO).c_str()), 1);
    EXPECT_EQ(disc_count(), 512);
    EXPECT_NE(disc_find("f511"), nullptr);
    EXPECT_EQ(disc_find("f512"), nullptr);
}

TEST(DiscWalk, FoldersAreFollowedEightLevelsDown)
{
    // This becomes "d1/d2/" and so on to "d8/". A file in d8 is still reached, while d9 would be a
    // ninth level.
    std::string eight;
    for (int i = 1; i <= 8; i++)
        eight += numbered("d", i) + "/";
    std::vector<DiscTreeFile> tree = {
        {eight + "deep", {1, 2, 3}},
        {eight + "d9/deeper", {4}},
    };
    ASSERT_EQ(disc_open(put_image(opera_build(tree), SECTOR_ISO).c_str()), 1);
    EXPECT_NE(disc_find((eight + "deep").c_str()), nullptr);
    EXPECT_EQ(disc_find((eight + "d9/deeper").c_str()), nullptr);
    EXPECT_EQ(disc_count(), 1);
}

TEST(DiscWalk, ADirectoryOfMoreThan64BlocksLosesItsLaterBlocks)
{
    std::vector<DiscTreeFile> tree;
    // With one entry per block, file i lies in block i of the folder: blocks 0 to 63 give f0 to
    // f63, and f64 and f65 are lost.
    for (int i = 0; i < 66; i++)
        tree.push_back({numbered("big/f", i), {uint8_t(i)}});
    OperaOptions one_per_block;
    one_per_block.entries_per_block = 1;
    OperaImage img = opera_build(tree, one_per_block);
    ASSERT_EQ(disc_open(put_image(img, SECTOR_ISO).c_str()), 1);
    EXPECT_EQ(disc_count(), 64);
    EXPECT_NE(disc_find("big/f63"), nullptr);
    EXPECT_EQ(disc_find("big/f64"), nullptr);
}

TEST(DiscWalk, EntriesWithLongerBlockListsAreStepped)
{
    OperaOptions avatars;
    // A longer block list makes each entry longer, so a walk that stepped by a fixed size would
    // read the next entry from the wrong place and miss files.
    avatars.avatars = 3;
    std::vector<DiscTreeFile> tree = sample_tree();
    ASSERT_EQ(disc_open(put_image(opera_build(tree, avatars), SECTOR_MODE1).c_str()), 1);
    EXPECT_EQ(disc_count(), 4);
    EXPECT_EQ(file_bytes(disc_find("data/sub/x.cel")), tree[2].data);
}

TEST(DiscWalk, NamesKeep32CharactersAndPathsAreCutAt95)
{
    std::string name32(32, 'n');
    std::string longdir(40, 'a');
    std::string longpath = longdir + "/" + longdir.substr(0, 32) + "/" + name32;  // 40+1+32+1+32
    std::vector<DiscTreeFile> tree = {{name32, {1}}, {longpath, {2}}};
    ASSERT_EQ(disc_open(put_image(opera_build(tree), SECTOR_ISO).c_str()), 1);
    ASSERT_EQ(disc_count(), 2);
    EXPECT_NE(disc_find(name32.c_str()), nullptr);
    // The builder keeps 32 characters of the 40-character folder name.
    std::string expected = (longdir.substr(0, 32) + "/" + longdir.substr(0, 32) + "/" + name32).substr(0, 95);
    // The full path has 32+1+32+1+32 = 98 characters, so the cut at 95 drops the last three of the
    // file name. The file is then found under the cut path.
    const DiscFile* f = disc_find(expected.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(strlen(f->path), 95u);
}

TEST(DiscWalk, LoopingDirectoriesAreWalkedOnce)
{
    std::vector<DiscTreeFile> tree = {{"a", {1}}, {"sub/b", {2}}, {"sub/inner/c", {3}}};
    struct Case {
        const char* dir;  // the directory entry redirected
        const char* to;   // the directory it then names
    };
    // The empty path is the root. The rows make a folder name its parent as its own contents,
    // first at the top and then one level down, and last make it name the root from two levels
    // down.
    static constexpr Case cases[] = {{"sub", ""}, {"sub/inner", "sub"}, {"sub/inner", ""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dir);
        // The image is built anew for each case, so that no earlier redirection remains in it.
        OperaImage img = opera_build(tree);
        uint32_t target = 0;
        for (const OperaDir& d : img.dirs) {
            if (d.path == k.to)
                target = d.first;
        }
        for (const OperaEntry& e : img.entries) {
            if (e.path == k.dir) {
                // The entry's first block number lies 68 bytes into it, high byte first. An entry
                // at offset 20 of block 5 is patched at 5 * 2048 + 20 + 68 = 10328.
                uint8_t* p = img.blocks.data() + size_t(e.block) * 2048 + e.offset + 68;
                p[0] = uint8_t(target >> 24);
                p[1] = uint8_t(target >> 16);
                p[2] = uint8_t(target >> 8);
                p[3] = uint8_t(target);
            }
        }
        std::string log = capture_stderr([&] { EXPECT_EQ(disc_open(put_image(img, SECTOR_ISO).c_str()), 1); });
        EXPECT_NE(log.find("is walked already"), std::string::npos) << log;
        // The tree has three files; a directory walked again would list its files a second time
        // under longer paths and could pass that number.
        EXPECT_LE(disc_count(), 3);
        EXPECT_NE(disc_find("a"), nullptr);
    }
}

TEST(DiscWalk, ADirectoryWhoseNextBlockIsItselfEnds)
{
    OperaImage img = opera_build(sample_tree());
    uint8_t* root = img.blocks.data() + size_t(img.root) * 2048;
    root[0] = root[1] = root[2] = root[3] = 0;  // next block: offset 0, the same block again
    // A failed ASSERT inside the lambda leaves only the lambda, so the test goes on to the count
    // below.
    capture_stderr([&] { ASSERT_EQ(disc_open(put_image(img, SECTOR_ISO).c_str()), 1); });
    // Each entry is taken once although the root block names itself as its successor.
    EXPECT_EQ(disc_count(), 4);
}

TEST(DiscWalk, TheWalkReadsAtMost4096DirectoryBlocks)
{
    // 4200 empty folders in 60 folders; the one file lies in the last folder walked.
    std::vector<DiscTreeFile> tree;
    for (int d = 0; d < 60; d++) {
        // A path that ends in a slash makes an empty folder. Each has a directory block of its
        // own, so 60 * 70 = 4200 folders pass the limit of 4096 before z is reached.
        for (int e = 0; e < 70; e++)
            tree.push_back({numbered("d", d) + "/" + numbered("e", e) + "/", {}});
    }
    tree.push_back({"z/last", {1}});
    std::string log;
    log = capture_stderr([&] { ASSERT_EQ(disc_open(put_image(opera_build(tree), SECTOR_ISO).c_str()), 1); });
    // The whole output is compared, so the message must come once, however many folders are
    // skipped after it.
    EXPECT_EQ(log, "[disc] more than 4096 directory blocks; the rest is skipped\n");
    EXPECT_EQ(disc_find("z/last"), nullptr);
    EXPECT_EQ(disc_count(), 0);
}

TEST(DiscRead, CopiesWithinTheFile)
{
    std::vector<DiscTreeFile> tree = {{"f", pattern_bytes(5000, 9)}};
    ASSERT_EQ(disc_open(put_image(opera_build(tree), SECTOR_MODE2).c_str()), 1);
    const DiscFile* f = disc_find("f");
    ASSERT_NE(f, nullptr);
    struct Case {
        uint64_t offset;
        uint32_t count;
        uint32_t copied;
    };
    // A read is clipped at the file's end: from 4096 only 5000 - 4096 = 904 bytes remain. The
    // large offsets guard against 32-bit arithmetic, where 0xffffffff + 4 would wrap to 3 and
    // 0x100000000 would become 0, and both would seem to lie inside the file.
    static constexpr Case cases[] = {
        {0, 5000, 5000},    {0, 100, 100},      {2000, 100, 100},  // across a block boundary
        {4096, 2000, 904},  {4999, 10, 1},      {5000, 10, 0},
        {6000, 10, 0},      {0xffffffffull, 4, 0}, {0x100000000ull, 4, 0},
        {100, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.offset);
        // The buffer has one byte more than asked for, so the check after the copied bytes stays
        // inside it even when the full count is copied.
        Bytes out(k.count + 1, 0xee);
        ASSERT_EQ(disc_read(f, k.offset, out.data(), k.count), k.copied);
        for (uint32_t i = 0; i < k.copied; i++)
            ASSERT_EQ(out[i], tree[0].data[k.offset + i]) << i;
        EXPECT_EQ(out[k.copied], 0xee);
    }
}

TEST(DiscRead, StopsWhereTheImageEnds)
{
    std::vector<DiscTreeFile> tree = {{"f", pattern_bytes(6000, 4)}};
    OperaImage img = opera_build(tree);
    // Cut the image inside the file's second block.
    Bytes iso(img.blocks.begin(), img.blocks.end() - 2048 - 1000);
    std::string path = temp_folder("disc") + "/cut.iso";
    write_bytes(path, iso);
    ASSERT_EQ(disc_open(path.c_str()), 1);
    const DiscFile* f = disc_find("f");
    ASSERT_NE(f, nullptr);
    Bytes out(6000);
    // The file takes three blocks. The cut removes the last one and 1000 bytes of the second, and
    // the 1048 bytes left of that are not delivered: only whole blocks count.
    EXPECT_EQ(disc_read(f, 0, out.data(), 6000), 2048u);
}

TEST(FileCalls, GuestPathsAreReduced)
{
    std::vector<DiscTreeFile> tree = {{"a/b", {1}}, {"c", {2}}, {"$BOOT/a", {3}}, {"x", {4}}};
    start_runtime();
    ASSERT_EQ(disc_open(put_image(opera_build(tree), SECTOR_MODE1).c_str()), 1);
    struct Case {
        const char* given;
        const char* opens;  // the table path, or null for -1
    };
    // A leading $boot or a first folder after a slash is dropped, while "/c" has no such folder
    // and loses only its slash. "$BOOT/a" must be found as it stands, since the rest, "a", is a
    // folder here.
    static constexpr Case cases[] = {
        {"$boot/a/b", "a/b"}, {"/CD-ROM/a/b", "a/b"}, {"/cd-rom/a/b", "a/b"},
        {"/anyname/a/b", "a/b"}, {"/c", "c"},       {"$BOOT/a", "$BOOT/a"},
        {"a/b", "a/b"},       {"A/B", "a/b"},       {"/Cd-Rom/x", "x"},
        {"$boot/nothing", nullptr}, {"", nullptr},   {"/", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.given);
        int item = guest_open(k.given);
        if (!k.opens) {
            EXPECT_EQ(item, -1);
            continue;
        }
        ItemEntry* e = item_get(item);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, 15);
        // This value marks an item whose host pointer is a DiscFile, which the cast below relies
        // on; items for host files carry 0xF11E instead.
        EXPECT_EQ(e->aux, 0xD15C);
        EXPECT_EQ(e->addr, 0u);
        // The item keeps the path as the guest gave it, not the reduced one, up to 39 characters.
        EXPECT_STREQ(e->name, std::string(k.given).substr(0, 39).c_str());
        EXPECT_STREQ(static_cast<const DiscFile*>(e->host)->path, k.opens);
        EXPECT_EQ(guest_close(item), 0u);
        EXPECT_EQ(item_get(item), nullptr);
    }
}

TEST(FileCalls, MissesAreLoggedWhenAskedFor)
{
    start_runtime();
    ASSERT_EQ(disc_open(put_image(opera_build(sample_tree()), SECTOR_ISO).c_str()), 1);
    // Without the variable a miss is silent; with it, the message shows the path before its
    // reduction.
    EXPECT_EQ(capture_stderr([] { EXPECT_EQ(guest_open("$boot/none"), -1); }), "");
    env_set("HLE_MISS", "1");
    EXPECT_EQ(capture_stderr([] { EXPECT_EQ(guest_open("$boot/none"), -1); }),
              "[file] disc open failed: $boot/none\n");
}

TEST(FileCalls, ClosingTwiceOrAnythingElseAnswers0)
{
    start_runtime();
    ASSERT_EQ(disc_open(put_image(opera_build(sample_tree()), SECTOR_ISO).c_str()), 1);
    int item = guest_open("Launchme");
    ASSERT_GT(item, 0);
    EXPECT_EQ(guest_close(item), 0u);
    // Closing answers 0 whether or not it closed something, so only item_get tells what happened
    // to an item.
    EXPECT_EQ(guest_close(item), 0u);
    int timer = 259;  // the first device item
    ASSERT_STREQ(item_get(timer)->name, "timer");
    EXPECT_EQ(guest_close(timer), 0u);
    EXPECT_NE(item_get(timer), nullptr);  // a device is not an open file
    EXPECT_EQ(guest_close(12345), 0u);
}

TEST(FileCalls, HostFilesUnderTheDataFolder)
{
    start_runtime();
    std::string dir = temp_folder("data");
    fs::create_directories(dir + "/sub");
    write_bytes(dir + "/sub/f.bin", {1, 2, 3});
    write_bytes(dir + "/top", {4});
    std::string outside = temp_folder("outside");
    write_bytes(outside + "/secret", {5});
    g_datadir = dir;
    env_set("HLE_MISS", "1");
    // This leads from the data folder to a file that exists when both temporary folders share a
    // parent, so the refusal cannot then be put down to a missing file.
    std::string rel_outside = "../" + fs::path(outside).filename().string() + "/secret";
    struct Case {
        std::string given;
        bool opens;
    };
    // Parent steps are refused even where they stay inside: "sub/../top" names an existing file of
    // the data folder and still fails.
    const Case cases[] = {
        {"$boot/sub/f.bin", true}, {"/CD-ROM/top", true}, {"/x/sub/f.bin", true},
        {"sub/f.bin", true},       {"sub/none", false},   {"sub", false},  // a folder is no file
        {"$boot/" + rel_outside, false}, {"sub/../top", false}, {"/x/..", false},
        {"..", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.given);
        // A start value that is no answer of the call, so -1 below can only come from guest_open.
        int item = -2;
        std::string log = capture_stderr([&] { item = guest_open(k.given.c_str()); });
        if (!k.opens) {
            EXPECT_EQ(item, -1);
            // rfind with position 0 tests for a prefix: the host path must begin with the data
            // folder, and the rest of the line is left open.
            EXPECT_EQ(log.rfind("[file] open failed: " + k.given + " (" + dir + "/", 0), 0u) << log;
            continue;
        }
        ItemEntry* e = item_get(item);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->aux, 0xF11E);
        EXPECT_NE(e->host, nullptr);
        EXPECT_EQ(guest_close(item), 0u);
        EXPECT_EQ(item_get(item), nullptr);
    }
}

// A few thousand seeded corruptions of a valid image: each one opens or is refused, quickly,
// and what opens can be read (under AddressSanitizer nothing is touched outside the buffers).
// "Quickly" is measured in processor time, which other processes' load does not stretch.
TEST(DiscRobustness, CorruptImagesOpenOrAreRefused)
{
    std::vector<DiscTreeFile> tree = sample_tree();
    for (int i = 0; i < 12; i++)
        tree.push_back({numbered("data/more/m", i), pattern_bytes(3000 + size_t(i), uint32_t(i))});
    OperaOptions small_blocks;
    // Three entries per block spread the 12 files of data/more over four blocks, so the
    // corruptions also hit links between directory blocks.
    small_blocks.entries_per_block = 3;
    OperaImage img = opera_build(tree, small_blocks);
    std::vector<uint32_t> dir_blocks;
    for (const OperaDir& d : img.dirs) {
        for (uint32_t b = 0; b < d.blocks; b++)
            dir_blocks.push_back(d.first + b);
    }
    std::string path = temp_folder("fuzz") + "/disc.iso";
    // The fixed seed gives the same sequence on each run, so a failing round, named by the trace,
    // can be repeated.
    std::mt19937 rng(20240607);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 3000; round++) {
        SCOPED_TRACE(round);
        Bytes bad = img.blocks;
        // Kind 0 damages the label, 1 a byte anywhere in the directory blocks, 2 a directory
        // entry, and 3 an entry with the image cut short as well.
        int kind = round % 4;
        int flips = 1 + int(pick(8));
        for (int f = 0; f < flips; f++) {
            size_t at;
            if (kind == 0) {
                at = pick(128);  // the label, root word included
            } else if (kind == 1) {
                at = size_t(dir_blocks[pick(dir_blocks.size())]) * 2048 + pick(2048);
            } else {
                const OperaEntry& e = img.entries[pick(img.entries.size())];
                // The range covers the entry's fields and its first block number, at offset 68.
                at = size_t(e.block) * 2048 + e.offset + pick(76);
            }
            // Kind 3 always writes a random byte; the others do so half the time and otherwise
            // flip a single bit, which gives values close to valid ones.
            if (kind == 3 || rng() % 2)
                bad[at] = uint8_t(rng());
            else
                bad[at] ^= uint8_t(1u << pick(8));
        }
        // The cut comes after the changes because their positions are chosen for the full size.
        // The new length runs from 0 to one byte less than before.
        if (kind == 3)
            bad.resize(pick(bad.size()));
        write_bytes(path, bad);
        // The clock starts after the image is written, so the limit covers opening and reading
        // only.
        std::clock_t start = std::clock();
        int opened = 0;
        capture_stderr([&] { opened = disc_open(path.c_str()); });
        ASSERT_TRUE(opened == 0 || opened == 1);
        ASSERT_LE(disc_count(), 512);
        for (int i = 0; opened && i < disc_count(); i++) {
            const DiscFile* f = disc_file(i);
            // The size in a corrupt entry can be huge, so the buffer has a fixed length and the
            // reads ask for no more than that.
            Bytes out(8192);
            disc_read(f, 0, out.data(), uint32_t(out.size()));
            // This read starts 100 bytes before the stated end, or at 0 in a smaller file, so it
            // runs past the end: for a size of 5000 it asks for 8192 bytes from 4900.
            disc_read(f, f->size > 100 ? f->size - 100 : 0, out.data(), uint32_t(out.size()));
        }
        ASSERT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 2.0);
        // The disc is closed before the next round writes to the same path.
        disc_close();
    }
}
