/*
 * Makes disc images and game executables for tests, in memory, with helpers to put them on disk.
 * opera_build turns a list of paths into a tree of nodes, gives every node its blocks and only
 * then writes the blocks, because directory entries name the blocks of their children;
 * disc_sectors can wrap the result in raw sectors. launchme_build produces an executable together
 * with the image it becomes once relocated, and crc_forge bends 4 bytes of that image to reach the
 * wanted CRC-32. The CRC functions share one table built at program start.
 */
#include "tests/support/disc_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/host.h"


namespace fs = std::filesystem;

namespace {

constexpr uint32_t BLOCK = 2048;
constexpr uint32_t ENTRY_START = 20;  // first entry of a directory block

void put_word(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t get_word(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Node {
    std::string name;
    std::string path;
    bool dir;
    const Bytes* data;
    std::vector<int> kids;
    uint32_t first;
    uint32_t blocks;
};

// Returns the index of the named child, adding it if there is none; dir matters only for a new
// node. Nodes are handled by index because push_back may move the vector and leave references
// dangling.
int child(std::vector<Node>& nodes, int parent, const std::string& name, bool dir)
{
    for (int k : nodes[parent].kids) {
        if (nodes[k].name == name)
            return k;
    }
    std::string path = nodes[parent].path.empty() ? name : nodes[parent].path + "/" + name;
    nodes.push_back(Node{name, path, dir, nullptr, {}, 0, 0});
    int index = int(nodes.size()) - 1;
    nodes[parent].kids.push_back(index);
    return index;
}

std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> t{};
    // Each entry is the register after 8 shifts of one byte: 128 shifts down to 1 in seven steps,
    // and the eighth turns it into 0xedb88320.
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

const std::array<uint32_t, 256> crc_table = make_crc_table();

// The table entry whose top byte is b: the top bytes of the table are all different, which is
// what lets the register be run backwards.
uint32_t crc_index_of_top(uint32_t b)
{
    for (uint32_t i = 0; i < 256; i++) {
        if (crc_table[i] >> 24 == b)
            return i;
    }
    return 0;
}

// Chooses the 4 bytes at data[at] so that the CRC-32 of all of data becomes want. The register
// is run forwards up to the bytes and backwards from the wanted end over what follows them;
// the 4 table indices that join the two states fix the bytes.
void crc_forge(Bytes& data, size_t at, uint32_t want)
{
    // Needs at + 4 <= data.size().
    uint32_t before = 0xffffffffu;
    for (size_t i = 0; i < at; i++)
        before = crc_table[(before ^ data[i]) & 0xff] ^ (before >> 8);
    uint32_t after = want ^ 0xffffffffu;
    for (size_t i = data.size(); i-- > at + 4;) {
        // A forward step XORs a table entry with the register shifted right by 8, so the top byte
        // of the result comes from the table alone and identifies the entry. Removing the entry
        // gives the upper 24 bits of the earlier register, and the index XOR the data byte gives
        // the low 8.
        uint32_t idx = crc_index_of_top(after >> 24);
        after = ((after ^ crc_table[idx]) << 8) | ((idx ^ data[i]) & 0xff);
    }
    uint32_t idx[4];
    uint32_t s = after;
    // The low byte of each earlier state is unknown here and left 0. Four steps need only the four
    // top bytes of the known state, so the unknown bits never reach the top in time to matter.
    for (int k = 3; k >= 0; k--) {
        idx[k] = crc_index_of_top(s >> 24);
        s = (s ^ crc_table[idx[k]]) << 8;
    }
    s = before;
    for (int k = 0; k < 4; k++) {
        // Picks the byte that makes the forward step use table entry idx[k].
        data[at + size_t(k)] = uint8_t((s ^ idx[k]) & 0xff);
        s = (s >> 8) ^ crc_table[idx[k]];
    }
}

// The ARM immediate operand encoding of v, or -1 when v has none.
int arm_immediate(uint32_t v)
{
    // Finds the smallest left rotation by an even count that brings v below 256; the processor
    // undoes it with a right rotation. 1024 needs 22 bits, so it encodes as 11 << 8 | 1 = 0xb01,
    // while 0x101 spans 9 bits and has no encoding. Rotation 0 is kept apart because a shift by 32
    // is undefined.
    for (uint32_t rot = 0; rot < 16; rot++) {
        uint32_t byte = rot == 0 ? v : (v << (2 * rot)) | (v >> (32 - 2 * rot));
        if (byte < 256)
            return int(rot << 8 | byte);
    }
    return -1;
}

uint8_t bcd(uint32_t v)
{
    return uint8_t((v / 10) << 4 | v % 10);
}

}  // namespace

OperaImage opera_build(const std::vector<DiscTreeFile>& files, const OperaOptions& options)
{
    std::vector<Node> nodes;
    nodes.reserve(files.size() * 2 + 1);
    nodes.push_back(Node{"", "", true, nullptr, {}, 0, 0});
    for (const DiscTreeFile& f : files) {
        int at = 0;
        size_t start = 0;
        for (size_t slash; (slash = f.path.find('/', start)) != std::string::npos; start = slash + 1)
            at = child(nodes, at, f.path.substr(start, slash - start), true);
        if (start == f.path.size())
            continue;  // "a/b/": an empty folder
        int leaf = child(nodes, at, f.path.substr(start), false);
        // Only a pointer is kept, so files must outlive the nodes. A path listed twice reuses its
        // node, and the later data wins.
        nodes[leaf].data = &f.data;
    }

    // An entry is 68 bytes and avatars + 1 block numbers. With avatars 0 that is 72 bytes, and
    // (2048 - 20) / 72 lets 28 entries into a block; an entries_per_block set by the caller must
    // not exceed what fits.
    uint32_t entry_bytes = 72 + 4 * options.avatars;
    uint32_t per_block = options.entries_per_block > 0 ? uint32_t(options.entries_per_block)
                                                       : (BLOCK - ENTRY_START) / entry_bytes;
    // Block 0 is the label, so numbering starts at 1, with all directories ahead of all files. An
    // empty directory still takes one block, for its header; an empty file takes none and shares
    // its first block number with whatever comes next.
    uint32_t next = 1;
    for (Node& n : nodes) {
        if (!n.dir)
            continue;
        n.first = next;
        n.blocks = std::max<uint32_t>(1, uint32_t((n.kids.size() + per_block - 1) / per_block));
        next += n.blocks;
    }
    for (Node& n : nodes) {
        if (n.dir)
            continue;
        n.first = next;
        n.blocks = uint32_t((n.data->size() + BLOCK - 1) / BLOCK);
        next += n.blocks;
    }

    OperaImage img;
    img.blocks.assign(size_t(next) * BLOCK, 0);
    img.root = nodes[0].first;
    uint8_t* label = img.blocks.data();
    label[0] = 1;
    memset(label + 1, 0x5a, 5);
    label[6] = 1;
    memcpy(label + 40, "CD-ROM", 6);
    put_word(label + 76, BLOCK);
    put_word(label + 80, next);
    put_word(label + 100, img.root);

    for (const Node& n : nodes) {
        if (!n.dir) {
            std::copy(n.data->begin(), n.data->end(), img.blocks.begin() + ptrdiff_t(n.first) * BLOCK);
            continue;
        }
        img.dirs.push_back(OperaDir{n.path, n.first, n.blocks});
        for (uint32_t j = 0; j < n.blocks; j++) {
            uint8_t* blk = img.blocks.data() + size_t(n.first + j) * BLOCK;
            // The links count from the directory's own first block, with 0xffffffff for no
            // neighbour: three blocks have next links 1, 2, none and previous links none, 0, 1.
            put_word(blk + 0, j + 1 < n.blocks ? j + 1 : 0xffffffffu);
            put_word(blk + 4, j == 0 ? 0xffffffffu : j - 1);
            put_word(blk + 16, ENTRY_START);
            uint32_t at = ENTRY_START;
            size_t from = size_t(j) * per_block;
            size_t to = std::min(n.kids.size(), from + per_block);
            for (size_t k = from; k < to; k++) {
                const Node& e = nodes[size_t(n.kids[k])];
                uint8_t* p = blk + at;
                uint32_t flags = e.dir ? 7 : 2;
                // The top bit marks the last entry of a block and the next bit the last of the
                // directory, so the final entry carries both.
                if (k + 1 == to)
                    flags |= 0x80000000u;
                if (k + 1 == n.kids.size())
                    flags |= 0x40000000u;
                put_word(p + 0, flags);
                put_word(p + 4, uint32_t(k) + 1);
                memcpy(p + 8, e.dir ? "*dir" : "\0\0\0\0", 4);
                put_word(p + 12, BLOCK);
                put_word(p + 16, e.dir ? e.blocks * BLOCK : uint32_t(e.data->size()));
                put_word(p + 20, e.blocks);
                // A name of 32 bytes or more fills the field with no zero after it, and the rest
                // of a longer one is cut off.
                memcpy(p + 32, e.name.data(), std::min<size_t>(32, e.name.size()));
                put_word(p + 64, options.avatars);
                for (uint32_t a = 0; a <= options.avatars; a++)
                    put_word(p + 68 + 4 * a, e.first);
                img.entries.push_back(OperaEntry{e.path, n.first + j, at, e.dir});
                at += entry_bytes;
            }
            // Offset just past the last entry: 20 in an empty directory, 164 after two entries of
            // 72 bytes.
            put_word(blk + 12, at);
        }
    }
    return img;
}

uint64_t sector_data_at(SectorKind kind, uint32_t block)
{
    switch (kind) {
    case SECTOR_MODE1:
        return uint64_t(block) * 2352 + 16;
    case SECTOR_MODE2:
        return uint64_t(block) * 2352 + 24;
    case SECTOR_ISO:
        break;
    }
    return uint64_t(block) * BLOCK;
}

Bytes disc_sectors(const Bytes& blocks, SectorKind kind)
{
    if (kind == SECTOR_ISO)
        return blocks;
    // Only whole blocks are carried over. Sector bytes not set below, including those after the
    // data, stay zero.
    size_t count = blocks.size() / BLOCK;
    Bytes out(count * 2352, 0);
    for (size_t i = 0; i < count; i++) {
        uint8_t* s = out.data() + i * 2352;
        memset(s + 1, 0xff, 10);
        // Sector addresses start 150 frames, or 2 seconds, in: block 0 is 00:02:00, and block 4500
        // is frame 4650, or 01:02:00.
        uint32_t frames = uint32_t(i) + 150;
        s[12] = bcd(frames / (75 * 60));
        s[13] = bcd(frames / 75 % 60);
        s[14] = bcd(frames % 75);
        s[15] = kind == SECTOR_MODE1 ? 1 : 2;
        if (kind == SECTOR_MODE2) {
            s[18] = s[22] = 0x08;  // subheader: data, form 1
        }
        memcpy(out.data() + sector_data_at(kind, uint32_t(i)), blocks.data() + i * BLOCK, BLOCK);
    }
    return out;
}

std::string cue_sheet(const std::string& bin_name)
{
    return "FILE \"" + bin_name + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
}

uint32_t crc32_bytes(const uint8_t* p, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++)
        c = crc_table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

Launchme launchme_build(const LaunchmeSpec& spec)
{
    Bytes file = spec.image.empty() ? pattern_bytes(GAME_IMAGE_BYTES, spec.seed) : spec.image;
    file.resize(GAME_IMAGE_BYTES);
    // A given image is wanted as it looks after relocation, so the offset is taken off here and
    // added back for out.image below. Both loops skip repeated and out-of-range entries alike,
    // which keeps them exact opposites; the 64-bit sum stops an entry near 2^32 from wrapping past
    // the check.
    if (!spec.image.empty() && spec.list_instruction) {
        // The file holds the image before relocation.
        std::vector<bool> seen(GAME_IMAGE_BYTES);
        for (uint32_t r : spec.relocs) {
            if (uint64_t(r) + 4 > GAME_IMAGE_BYTES || seen[r])
                continue;
            seen[r] = true;
            put_word(&file[r], get_word(&file[r]) - 0x200000);
        }
    }
    // The relocation code follows the image; the header's branch leads to it.
    uint32_t code = GAME_IMAGE_BYTES;
    put_word(&file[0], 0xe1a00000u);
    // A branch counts words from its own address + 8, here 12, so the code at 190828 gives (190828
    // - 12) / 4 = 0xba58.
    put_word(&file[4], 0xea000000u | ((code - 12) / 4));
    put_word(&file[20], spec.ro_size);
    put_word(&file[24], spec.rw_size);

    auto add_word = [&](uint32_t w) {
        file.resize(file.size() + 4);
        put_word(&file[file.size() - 4], w);
    };
    for (uint32_t i = 0; i < spec.code_words; i++)
        add_word(0xe1a00000u);  // mov r0, r0
    int imm = arm_immediate(spec.list_gap);
    EXPECT_GE(imm, 0) << "list gap " << spec.list_gap << " has no ARM immediate";
    if (spec.list_instruction)
        add_word(0xe28f2000u | uint32_t(imm));  // add r2, pc, #gap
    else
        add_word(0xe28f3000u | uint32_t(imm));  // add r3, pc, #gap: not the list's instruction
    // The file now ends 4 bytes past the add instruction, whose pc reads 8 past it. With the
    // default spec the instruction is at 190840, so the list starts at 190848 after one zero word.
    size_t list = file.size() + 4 + spec.list_gap;
    file.resize(list, 0);
    for (uint32_t r : spec.relocs)
        add_word(r);
    if (spec.end_mark)
        add_word(0xffffffffu);

    Launchme out;
    out.image.assign(file.begin(), file.begin() + GAME_IMAGE_BYTES);
    std::vector<bool> done(GAME_IMAGE_BYTES);
    for (uint32_t r : spec.relocs) {
        if (!spec.list_instruction)
            break;
        if (uint64_t(r) + 4 > GAME_IMAGE_BYTES || done[r])
            continue;
        // The forged bytes are copied into the file unrelocated, so a relocation touching them
        // would change them on loading and spoil the CRC.
        EXPECT_TRUE(r + 4 <= spec.spare || r >= spec.spare + 4) << "relocation " << r << " hits the spare bytes";
        done[r] = true;
        put_word(&out.image[r], get_word(&out.image[r]) + 0x200000);
    }
    // Must follow the relocations and header words, since any later change to the image would
    // alter the CRC. The default spare leaves just 4 bytes to run backwards over, each costing a
    // table search.
    crc_forge(out.image, spec.spare, spec.crc);
    std::copy(out.image.begin() + spec.spare, out.image.begin() + spec.spare + 4,
              file.begin() + spec.spare);
    EXPECT_EQ(crc32_bytes(out.image), spec.crc);
    out.file = std::move(file);
    return out;
}

std::string temp_folder(const char* tag)
{
    // The process id separates test programs running at once, and the counter separates folders
    // within one.
    static int count;
    fs::path dir = fs::path(testing::TempDir()) /
                   ("qv_" + std::string(tag) + "_" + std::to_string(host_pid()) + "_" + std::to_string(count++));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir.string();
}

void write_bytes(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Also catches a file that could not be opened; the failure is recorded and the test goes on.
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

void write_text(const std::string& path, const std::string& text)
{
    write_bytes(path, Bytes(text.begin(), text.end()));
}

Bytes read_bytes(const std::string& path)
{
    // A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes pattern_bytes(size_t n, uint32_t seed)
{
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 because the low bits of such a generator repeat after short periods.
        // The same seed always gives the same bytes, and a longer run begins with the shorter one.
        out[i] = uint8_t(x >> 16);
    }
    return out;
}
