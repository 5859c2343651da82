// The disc image and its Opera file system, the file calls, the file, timer and SPORT devices,
// the device and folio set-up, and the one-time disc import.
//
// The image stays open for the whole run; its directory tree is walked once when it is opened
// and kept as a flat table of paths with their first block and size. Every IO request the kernel
// starts arrives in dev_send, which moves the data at once and completes the request after a
// fixed delay through a timed event, so the guest sees an asynchronous device.
#include "devices/hle_dev.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "devices/hle_gfx.h"
#include "platform/os.h"
#include "runtime/hle.h"
#include "runtime/hle_kobj.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"

namespace fs = std::filesystem;

// State.

std::string g_datadir = "extracted";

// Where the 2048 data bytes of a block sit in one sector of the image.
struct SectorFormat {
    uint32_t size;    // bytes per sector
    uint32_t offset;  // of the data inside a sector
};

// Tried in this order when an image is opened: raw mode 1 sectors (the BIN of a CUE sheet),
// plain 2048-byte blocks (ISO), raw mode 2 form 1 sectors.
static constexpr SectorFormat fmt[] = {{2352, 16}, {2048, 0}, {2352, 24}};

constexpr uint32_t BLOCK = 2048;

static FILE* g_bin;
static uint32_t g_secsz = 2352;
static uint32_t g_secoff = 16;

static DiscFile g_files[DISC_FILES];
static int g_nfiles;

// Log switches read once at the start: the device requests run many times a frame.
static bool g_front_log, g_disc_log;

// Directory blocks read by the current walk, kept sorted. A directory that points back at a
// block already read (itself, an ancestor, a sibling) is not walked again, and the total is
// capped, so a corrupt image can neither loop nor make the walk read without end.
constexpr size_t WALK_BLOCKS = 4096;
static std::vector<uint32_t> g_walked;
static bool g_walk_capped;

// Markers in the aux word of an open-file item.
constexpr int AUX_DISC_FILE = 0xD15C;
constexpr int AUX_HOST_FILE = 0xF11E;

constexpr int ITEM_DEVICE = 15;  // node type of devices and open files

// The largest executable the import takes from the disc, and the value that identifies the
// supported disc: the CRC-32 of the game image after relocation (a build setting).
constexpr uint32_t LAUNCHME_MAX = 0x200000;
constexpr uint32_t DISC_IDENTITY = QV_DISC_CRC;


// Commands of the file, timer and SPORT devices.
constexpr uint32_t FILE_READ = 1;
constexpr uint32_t FILE_STATUS = 2;
constexpr uint32_t TIMER_DELAY = 3;
constexpr uint32_t TIMER_UNTIL = 4;
constexpr uint32_t SPORT_CLONE = 4;
constexpr uint32_t SPORT_COPY = 5;

constexpr uint64_t VBLANK_US = 16667;
constexpr uint32_t STATUS_BYTES = 48;

// Helpers: text.

static bool same_ignoring_case(const char* a, const char* b)
{
    for (; *a && *b; a++, b++) {
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b))
            return false;
    }
    return *a == *b;
}

static bool ends_with_ignoring_case(const std::string& text, const char* tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && same_ignoring_case(text.c_str() + text.size() - n, tail);
}

static uint32_t be_word(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

static void put_be_word(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Helpers: host files.

// A path that names no file is looked for in its folder ignoring case, so that a sheet's or a
// user's spelling (GAME.bin for GAME.BIN) still finds the image on a case-sensitive file
// system. The first match in name order wins; with none the path is returned as it was.
static std::string existing_ignoring_case(const std::string& path)
{
    std::error_code ec;
    fs::path p(path);
    if (fs::exists(p, ec) || !p.has_filename())
        return path;
    fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    std::string want = p.filename().string();
    std::string best;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (same_ignoring_case(name.c_str(), want.c_str()) && (best.empty() || name < best))
            best = name;
    }
    if (best.empty())
        return path;
    return (p.parent_path() / best).string();
}

// The image file that opening path reads: a ".cue" path stands for the ".bin" of the same name.
static std::string image_file(const char* path)
{
    std::string p = path;
    size_t dot = p.rfind('.');
    if (dot != std::string::npos && same_ignoring_case(p.c_str() + dot, ".cue"))
        p.replace(dot, std::string::npos, ".bin");
    return existing_ignoring_case(p);
}

// Helpers: the disc reader.

// Reads the 2048 data bytes of a block; false unless all of them were read.
static bool disc_sector(uint32_t block, uint8_t* buf)
{
    if (!g_bin)
        return false;
    uint64_t pos = uint64_t(block) * g_secsz + g_secoff;
    return os_file_seek(g_bin, pos) && fread(buf, 1, BLOCK, g_bin) == BLOCK;
}

// Claims a directory block for the walk: false when it was read before or the cap is reached.
static bool walk_claim(uint32_t block)
{
    auto at = std::lower_bound(g_walked.begin(), g_walked.end(), block);
    if (at != g_walked.end() && *at == block) {
        fprintf(stderr, "[disc] directory block %u is walked already; skipped\n", block);
        return false;
    }
    if (g_walked.size() >= WALK_BLOCKS) {
        if (!g_walk_capped)
            fprintf(stderr, "[disc] more than %zu directory blocks; the rest is skipped\n",
                    WALK_BLOCKS);
        g_walk_capped = true;
        return false;
    }
    g_walked.insert(at, block);
    return true;
}

// Adds a directory's files to the table, and the files of its directories down to eight levels
// below the root. Entry offsets and sizes are 64-bit, so a corrupt entry can only end its
// block; at most 64 blocks of one directory are read.
static void disc_walk(uint32_t first, const std::string& prefix, int depth)
{
    if (depth > 8)
        return;
    uint8_t blk[BLOCK];
    uint32_t block = first;
    for (int i = 0; i < 64 && g_nfiles < DISC_FILES; i++) {
        if (!walk_claim(block) || !disc_sector(block, blk))
            return;
        uint32_t next = be_word(blk);
        uint64_t at = be_word(blk + 16);
        while (at + 72 <= BLOCK && g_nfiles < DISC_FILES) {
            const uint8_t* e = blk + at;
            uint32_t flags = be_word(e);
            char name[33];
            memcpy(name, e + 32, 32);
            name[32] = 0;
            std::string path = (prefix + name).substr(0, DISC_PATH - 1);
            if ((flags & 0xff) == 2) {
                DiscFile* f = &g_files[g_nfiles++];
                snprintf(f->path, sizeof f->path, "%s", path.c_str());
                f->first = be_word(e + 68);
                f->size = be_word(e + 16);
            } else if ((flags & 0xff) == 7) {
                disc_walk(be_word(e + 68), (path + "/").substr(0, DISC_PATH - 1), depth + 1);
            }
            at += 72 + 4 * uint64_t(be_word(e + 64));
            if (flags & 0x80000000u)
                break;
        }
        if (next == 0xffffffffu)
            return;
        block = first + next;
    }
}

// Copies file bytes from a byte offset block by block, handing each run to put(done, bytes, n).
template <typename Put>
static uint32_t disc_copy(const DiscFile* file, uint64_t offset, uint32_t count, Put put)
{
    uint8_t blk[BLOCK];
    uint32_t done = 0;
    while (done < count) {
        uint64_t pos = offset + done;
        if (pos >= file->size)
            break;
        uint64_t block = uint64_t(file->first) + pos / BLOCK;
        if (block > 0xffffffffu || !disc_sector(uint32_t(block), blk))
            break;
        uint32_t in = uint32_t(pos % BLOCK);
        uint32_t n = uint32_t(std::min<uint64_t>({BLOCK - in, count - done, file->size - pos}));
        put(done, blk + in, n);
        done += n;
    }
    return done;
}

int disc_open(const char* path)
{
    disc_close();
    std::string file = image_file(path);
    g_bin = fopen(file.c_str(), "rb");
    if (!g_bin)
        return 0;
    uint8_t label[BLOCK];
    bool found = false;
    for (const SectorFormat& f : fmt) {
        g_secsz = f.size;
        g_secoff = f.offset;
        if (disc_sector(0, label) && label[0] == 1 && label[1] == 0x5a && label[2] == 0x5a &&
            label[3] == 0x5a && label[4] == 0x5a && label[5] == 0x5a) {
            found = true;
            break;
        }
    }
    if (!found) {
        disc_close();
        return 0;
    }
    g_nfiles = 0;
    g_walked.clear();
    g_walk_capped = false;
    disc_walk(be_word(label + 100), "", 0);
    g_walked.clear();
    g_walked.shrink_to_fit();
    return 1;
}

void disc_close()
{
    if (g_bin)
        fclose(g_bin);
    g_bin = nullptr;
    g_secsz = fmt[0].size;
    g_secoff = fmt[0].offset;
}

int disc_init(const char* path)
{
    return disc_open(path);
}

int disc_count()
{
    return g_nfiles;
}

const DiscFile* disc_file(int index)
{
    return index >= 0 && index < g_nfiles ? &g_files[index] : nullptr;
}

const DiscFile* disc_find(const char* path)
{
    for (int i = 0; i < g_nfiles; i++) {
        if (same_ignoring_case(g_files[i].path, path))
            return &g_files[i];
    }
    return nullptr;
}

uint32_t disc_read(const DiscFile* file, uint64_t offset, uint8_t* dst, uint32_t count)
{
    return disc_copy(file, offset, count,
                     [&](uint32_t done, const uint8_t* src, uint32_t n) { memcpy(dst + done, src, n); });
}

// Helpers: the file calls.

// The guest's path without its volume: "$boot/" and "/CD-ROM/" (either case) go, and any other
// absolute path loses its first component.
static const char* reduce_path(const char* p)
{
    if (strncmp(p, "$boot/", 6) == 0)
        return p + 6;
    if (strncmp(p, "/CD-ROM/", 8) == 0 || strncmp(p, "/cd-rom/", 8) == 0)
        return p + 8;
    if (p[0] == '/') {
        const char* slash = strchr(p + 1, '/');
        return slash ? slash + 1 : p + 1;
    }
    return p;
}

// A host path stays inside the data folder: no component of it may be "..".
static bool stays_inside(const char* p)
{
    for (const char* c = p; *c;) {
        const char* end = strchr(c, '/');
        size_t n = end ? size_t(end - c) : strlen(c);
        if (n == 2 && c[0] == '.' && c[1] == '.')
            return false;
        if (!end)
            break;
        c = end + 1;
    }
    return true;
}

static bool misses_logged()
{
    return g_trace || getenv("HLE_MISS") != nullptr;
}

// A new open-file item, named by the path as the guest gave it.
static int file_item(const char* given, void* host, int aux)
{
    int item = item_new(ITEM_DEVICE, 0, given);
    ItemEntry* e = item_get(item);
    e->host = host;
    e->aux = aux;
    return item;
}

// Helpers: devices.

static void ev_done(void* arg)
{
    int ior = int(intptr_t(arg));
    uint32_t req = item_ptr(ior);
    if (req)
        io_complete(ior, 0, rd32(req + IOR_ACTUAL));
}

// Completes the request after the delay; the actual length is already in the record. Every
// completion of these devices reports success.
static void io_later(int ior, uint64_t delay_us)
{
    ev_add(delay_us, ev_done, reinterpret_cast<void*>(intptr_t(ior)));
}

static int dev_item(const char* name)
{
    return item_new(ITEM_DEVICE, 0, name);
}

// Stores the first bytes of the status block of a file of the given size; returns how many.
static uint32_t put_status(uint32_t dst, uint32_t room, uint64_t size)
{
    uint8_t st[STATUS_BYTES] = {};
    put_be_word(st + 4, STATUS_BYTES);
    put_be_word(st + 8, BLOCK);
    put_be_word(st + 12, uint32_t((size + BLOCK - 1) / BLOCK));
    put_be_word(st + 44, uint32_t(size));
    uint32_t n = std::min(room, STATUS_BYTES);
    mem_write(dst, st, n);
    return n;
}

// Reads up to n bytes of a host file from a byte position into guest memory.
static uint32_t host_read(FILE* f, uint64_t pos, uint32_t dst, uint32_t n)
{
    if (!os_file_seek(f, pos))
        return 0;
    uint8_t buf[16384];
    uint32_t done = 0;
    while (done < n) {
        size_t want = std::min<size_t>(sizeof buf, n - done);
        size_t got = fread(buf, 1, want, f);
        mem_write(dst + done, buf, got);
        done += uint32_t(got);
        if (got < want)
            break;
    }
    return done;
}

// Writes the word into each of the count words from dst, byte-exact at any alignment.
static void fill_words(uint32_t dst, uint32_t word, uint32_t count)
{
    uint8_t run[4096];
    for (uint32_t i = 0; i < sizeof run; i += 4)
        put_be_word(run + i, word);
    uint64_t left = uint64_t(count) * 4;
    while (left > 0) {
        uint32_t n = uint32_t(std::min<uint64_t>(left, sizeof run));
        mem_write(dst, run, n);
        dst += n;
        left -= n;
    }
}

// The SPORT device: video-memory copy, page clone and page fill.
static void sport_send(uint32_t req, uint32_t cmd)
{
    uint32_t src = rd32(req + IOR_SEND);
    uint32_t dst = rd32(req + IOR_RECV);
    uint32_t len = rd32(req + IOR_RECV_LEN);
    if (cmd == SPORT_COPY) {
        mem_move(dst, src, len);
    } else if (cmd == SPORT_CLONE) {
        for (uint64_t off = 0; off < len; off += BLOCK)
            mem_move(dst + uint32_t(off), src, std::min<uint64_t>(len - off, BLOCK));
    } else if (len > 3) {
        //! The write mask in the command options is not applied: the game only fills whole words.
        fill_words(dst, rd32(req + IOR_OFFSET), len / 4);
    }
    wr32(req + IOR_ACTUAL, len);
    if (g_front_log) {
        int w = 0;
        int h = 0;
        uint32_t front = gfx_front(&w, &h);
        bool shown = dst >= front && uint64_t(dst) < uint64_t(front) + uint64_t(w) * uint64_t(h) * 2;
        fprintf(stderr, "[sport] cmd %d dst=%x len=%x src=%x front=%x%s\n", int(cmd), dst, len,
                src, front, shown ? "  <-- INTO DISPLAYED" : "");
    }
}

// The timer device's delay (command 3) or wait until a time of the scheduler clock (4).
static uint64_t timer_delay(uint32_t req, uint32_t cmd)
{
    uint32_t unit = rd8(req + IOR_UNIT);
    uint32_t offset = rd32(req + IOR_OFFSET);
    uint32_t send = rd32(req + IOR_SEND);
    uint64_t t;
    if (send != 0 && rd32(req + IOR_SEND_LEN) > 7)
        t = uint64_t(rd32_bytes(send)) * 1000000 + rd32_bytes(send + 4);
    else
        t = unit != 0 ? uint64_t(offset) : uint64_t(offset) * VBLANK_US;
    if (cmd == TIMER_DELAY)
        return t;
    if (unit == 0 && send == 0)
        return uint64_t(offset) * VBLANK_US;
    uint64_t now = now_us();
    return t > now ? t - now : 0;
}

[[noreturn]] static void dev_unimplemented(uint32_t req, const char* name, uint32_t cmd)
{
    fprintf(stderr, "[dev] UNIMPLEMENTED device %s cmd %d (opt=%x off=%d send=%x/%d recv=%x/%d)\n",
            name, int(cmd), rd32(req + IOR_OPTIONS), int(rd32(req + IOR_OFFSET)),
            rd32(req + IOR_SEND), int(rd32(req + IOR_SEND_LEN)), rd32(req + IOR_RECV),
            int(rd32(req + IOR_RECV_LEN)));
    rt_exit(7);
}

// Helpers: the import.

// The standard CRC-32 (reflected polynomial 0xEDB88320).
static constexpr std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

static uint32_t crc32_of(const uint8_t* p, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++)
        c = crc_table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// The image a CUE sheet names on its first "FILE" line with a quoted name; the path itself for
// anything else. A relative name is taken from the sheet's folder.
static std::string sheet_image(const std::string& path)
{
    if (!ends_with_ignoring_case(path, ".cue"))
        return path;
    std::ifstream sheet(path, std::ios::binary);
    std::string line;
    while (sheet && std::getline(sheet, line)) {
        size_t file = line.find("FILE");
        if (file == std::string::npos)
            continue;
        size_t open = line.find('"', file + 4);
        size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos)
            continue;
        std::string name = line.substr(open + 1, close - open - 1);
        bool absolute = (name.size() > 1 && name[1] == ':') || (!name.empty() && (name[0] == '\\' || name[0] == '/'));
        if (!absolute) {
            size_t sep = path.find_last_of("\\/");
            name = (sep == std::string::npos ? std::string() : path.substr(0, sep + 1)) + name;
        }
        return existing_ignoring_case(name);
    }
    return path;
}

// Adds the load address to every word that the self-relocation list names. The list is found
// through the relocation code that the header's branch leads to: its first "add r2, pc, #imm".
static void relocate(const std::vector<uint8_t>& file, uint8_t* image)
{
    uint64_t size = file.size();
    uint64_t code = uint64_t(be_word(&file[4]) & 0xffffff) * 4 + 12;
    uint64_t list = 0;
    bool found = false;
    for (uint64_t at = code; at <= code + 252 && at + 4 <= size && !found; at += 4) {
        uint32_t w = be_word(&file[at]);
        if ((w & 0xfffff000u) == 0xe28f2000u) {
            list = at + 8 + ror32(w & 0xff, 2 * ((w >> 8) & 15));
            found = true;
        }
    }
    if (!found || list + 4 > size)
        return;
    std::vector<bool> done(GAME_IMAGE_SIZE);
    for (uint64_t at = list; at + 4 <= size; at += 4) {
        uint32_t offset = be_word(&file[at]);
        if (offset == 0xffffffffu)
            break;
        if (uint64_t(offset) + 4 > GAME_IMAGE_SIZE || done[offset])
            continue;
        done[offset] = true;
        put_be_word(image + offset, be_word(image + offset) + GAME_IMAGE_ADDR);
    }
}

// Writes bytes to a new file; false unless all of them arrived.
static bool write_file(const fs::path& path, const uint8_t* data, size_t n)
{
    FILE* f = fopen(path.string().c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

static int import_failed(const char* why, int result)
{
    disc_close();
    fprintf(stderr, "[import] %s\n", why);
    return result;
}

// Writes the image as "game.img" and copies the disc image as "quillvane.bin" into the folder.
// Both go to temporary files first and are renamed into place, "game.img" last, so that no
// failure leaves a half-written file and a failed copy leaves the earlier "game.img" as it was.
static int import_install(const std::string& disc, const fs::path& folder, const uint8_t* image)
{
    fs::path game = folder / "game.img";
    fs::path copy = folder / "quillvane.bin";
    fs::path game_tmp = folder / "game.img.part";
    fs::path copy_tmp = folder / "quillvane.bin.part";
    std::error_code ec;
    if (!write_file(game_tmp, image, GAME_IMAGE_SIZE)) {
        fs::remove(game_tmp, ec);
        fprintf(stderr, "[import] %s\n", "cannot write game.img");
        return 4;
    }
    // The same file, whatever the spelling of its path: nothing to copy, and copying it onto
    // itself would truncate it.
    bool same = fs::equivalent(disc, copy, ec);
    if (!same) {
        std::error_code copy_ec;
        if (fs::copy_file(disc, copy_tmp, fs::copy_options::overwrite_existing, copy_ec))
            fs::rename(copy_tmp, copy, copy_ec);
        if (copy_ec) {
            fs::remove(copy_tmp, ec);
            fs::remove(game_tmp, ec);
            fprintf(stderr, "[import] cannot copy the disc image (error %lu)\n",
                    (unsigned long)copy_ec.value());
            return 4;
        }
    }
    std::error_code rename_ec;
    fs::rename(game_tmp, game, rename_ec);
    if (rename_ec) {
        fs::remove(game_tmp, ec);
        fprintf(stderr, "[import] %s\n", "cannot write game.img");
        return 4;
    }
    if (!same)
        fprintf(stderr, "[import] done\n");
    return 0;
}

int disc_import(const char* image_path, const char* folder)
{
    std::string image = sheet_image(image_path);
    fprintf(stderr, "[import] %s -> %s\n", image.c_str(), folder);
    if (!disc_open(image.c_str())) {
        fprintf(stderr, "[import] not a readable 3DO disc image\n");
        return 2;
    }
    // The file actually read: without a FILE line a sheet stands for the BIN beside it.
    std::string disc = image_file(image.c_str());
    const char* wrong = "this is not the Quillvane (Europe) disc";
    const DiscFile* exe = disc_find("Launchme");
    if (!exe)
        return import_failed("no Launchme on this disc", 3);
    if (exe->size < 128 || exe->size > LAUNCHME_MAX)
        return import_failed(wrong, 3);
    std::vector<uint8_t> file(exe->size);
    if (disc_read(exe, 0, file.data(), exe->size) != exe->size)
        return import_failed(wrong, 3);
    uint64_t sizes = uint64_t(be_word(&file[20])) + be_word(&file[24]);
    if (sizes != GAME_IMAGE_SIZE || sizes > file.size())
        return import_failed(wrong, 3);
    std::vector<uint8_t> game(file.begin(), file.begin() + GAME_IMAGE_SIZE);
    relocate(file, game.data());
    uint32_t crc = crc32_of(game.data(), game.size());
    fprintf(stderr, "[import] Launchme %u bytes, image crc %08x\n", exe->size, crc);
    if (crc != DISC_IDENTITY)
        return import_failed(wrong, 3);
    disc_close();
    return import_install(disc, folder, game.data());
}

// Handlers.

// OpenDiskFile(path): a file of the disc, or with no disc a host file under the data folder;
// r0 = the new open-file item, or -1.
static void h_OpenDiskFile(GuestContext* c)
{
    const char* given = gstr(c->r[0]);
    const char* path = reduce_path(given);
    if (g_bin) {
        const DiscFile* row = disc_find(path);
        if (!row) {
            if (misses_logged())
                fprintf(stderr, "[file] disc open failed: %s\n", given);
            c->r[0] = uint32_t(-1);
            return;
        }
        c->r[0] = uint32_t(file_item(given, const_cast<DiscFile*>(row), AUX_DISC_FILE));
        return;
    }
    std::string host = g_datadir + "/" + path;
    FILE* f = nullptr;
    std::error_code ec;
    // Only regular files inside the data folder: the guest's path never climbs out of it.
    if (stays_inside(path) && fs::is_regular_file(host, ec))
        f = fopen(host.c_str(), "rb");
    if (!f) {
        if (misses_logged())
            fprintf(stderr, "[file] open failed: %s (%s)\n", given, host.c_str());
        c->r[0] = uint32_t(-1);
        return;
    }
    c->r[0] = uint32_t(file_item(given, f, AUX_HOST_FILE));
}

// CloseDiskFile(item): frees an open-file item (closing its host file); r0 = 0 always.
static void h_CloseDiskFile(GuestContext* c)
{
    ItemEntry* e = item_get(int(c->r[0]));
    c->r[0] = 0;
    if (!e || e->type != ITEM_DEVICE)
        return;
    if (e->aux == AUX_DISC_FILE) {
        e->used = 0;
    } else if (e->aux == AUX_HOST_FILE && e->host) {
        fclose(static_cast<FILE*>(e->host));
        e->host = nullptr;
        e->used = 0;
    }
}

void dev_send(GuestContext*, int ior, int device)
{
    uint32_t req = item_ptr(ior);
    ItemEntry* dev = item_get(device);
    const char* name = dev ? dev->name : "?";
    uint32_t cmd = rd8(req + IOR_COMMAND);
    if (g_trace)
        fprintf(stderr, "[dev] %s cmd=%d ior=%x\n", name, int(cmd), ior);
    if (!dev)
        dev_unimplemented(req, name, cmd);
    uint32_t offset = rd32(req + IOR_OFFSET);
    uint32_t recv = rd32(req + IOR_RECV);
    uint32_t recv_len = rd32(req + IOR_RECV_LEN);
    bool disc_file = dev->type == ITEM_DEVICE && dev->aux == AUX_DISC_FILE && dev->host;
    bool host_file = dev->type == ITEM_DEVICE && dev->aux == AUX_HOST_FILE && dev->host;
    if (disc_file || host_file) {
        // In 64 bits: a block offset of 2M or more must not wrap to the file's start.
        uint64_t pos = uint64_t(offset) * BLOCK;
        if (cmd == FILE_READ) {
            uint32_t n;
            if (disc_file) {
                auto* row = static_cast<const DiscFile*>(dev->host);
                n = disc_copy(row, pos, recv_len, [&](uint32_t done, const uint8_t* src, uint32_t k) {
                    mem_write(recv + done, src, k);
                });
                if (g_disc_log)
                    fprintf(stderr, "[disc] %llu read off=%llu len=%u buf=%x\n",
                            (unsigned long long)(now_us() / 1000), (unsigned long long)pos,
                            recv_len, recv);
            } else {
                if (g_trace)
                    fprintf(stderr, "[file] read off=%lld buf=%x len=%u opt=%x\n", (long long)pos,
                            recv, recv_len, rd32(req + IOR_OPTIONS));
                n = host_read(static_cast<FILE*>(dev->host), pos, recv, recv_len);
            }
            wr32(req + IOR_ACTUAL, n);
            io_later(ior, n / 20 + 500);
            return;
        }
        if (cmd == FILE_STATUS) {
            uint64_t size = disc_file ? static_cast<const DiscFile*>(dev->host)->size
                                      : os_file_size(static_cast<FILE*>(dev->host));
            wr32(req + IOR_ACTUAL, put_status(recv, recv_len, size));
            io_later(ior, 100);
            return;
        }
        // Any other command of a file goes on to the named devices, like every other item.
    }
    if (same_ignoring_case(name, "SPORT")) {
        sport_send(req, cmd);
        io_later(ior, 50);
        return;
    }
    if (strcmp(name, "timer") == 0 && (cmd == TIMER_DELAY || cmd == TIMER_UNTIL)) {
        uint64_t delay = timer_delay(req, cmd);
        wr32(req + IOR_ACTUAL, 0);
        io_later(ior, delay);
        return;
    }
    dev_unimplemented(req, name, cmd);
}

// The file calls' registry rows.
static const RegistryRow ftab[] = {
    {"OpenDiskFile", h_OpenDiskFile},
    {"CloseDiskFile", h_CloseDiskFile},
};

void hle_dev_init()
{
    hle_register(ftab, int(sizeof ftab / sizeof ftab[0]));
    dev_item("timer");
    dev_item("SPORT");
    dev_item("cd-rom");
    dev_item("ram");
    folio_create(1, "graphics", 160);
    folio_create(2, "audio", 120);
    folio_create(3, "operamath", 60);
    folio_create(4, "file", 60);
    g_dev_send = dev_send;
    g_front_log = getenv("FRONT_LOG") != nullptr;
    g_disc_log = getenv("DISC_LOG") != nullptr;
}
